/*
 * Exercises the file layer against a real disk: attributes, links, times, searches, deletion,
 * copies, moves, temporary folders, streams and paths beyond the system limit. Each test works in
 * a folder of its own and mostly checks the outcome with plain system calls or the standard
 * library, so that the layer does not vouch for itself. Boolean calls report their reason in
 * errno, while copies, moves and streams raise exceptions. Two tests start helper programs and end
 * them by signal to see what is left on disk. Parts that need a second file system or access lists
 * are left out where there are none.
 */
#include "zvAtomicFile.h"
#include "zvFileAPI.h"
#include "zvPrivateTemp.h"
#include "zvTime.h"
#include "zvWildcards.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so no test sees another one's files.
class FileApi : public ::testing::Test {
protected:
    void TearDown() override {
        // Read-only folders left by a test must not keep their content, and
        // a tree deeper than a path may be goes by the long-path delete.
        std::error_code ec;
        // The iterator enters a folder only on the next increment, after its permissions were
        // widened here. Links are passed over because changing permissions follows them and would
        // alter the target. The error code overloads keep the cleanup from throwing.
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        LongDeleteTree(root);
    }

    std::string P(const std::string& name) const { return root + "/" + name; }
    // Returns nothing because the ASSERT macros leave the function they stand in. A failure here
    // therefore ends this helper and marks the test as failed, but the calling test runs on.
    void Write(const std::string& path, const std::string& text) const {
        // The mode counts only for a file that is created now, and the umask still narrows it. An
        // existing file keeps its mode, so tests that depend on a mode call chmod after writing.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
    }
    // Reads through the layer's own stream, which also reaches files whose path is longer than the
    // system accepts.
    static std::string Read(const std::string& path) {
        TZVFileStream s(path, fmOpenRead);
        std::string text(size_t(s.GetSize()), '\0');
        s.ReadBuffer(text.data(), int32_t(text.size()));
        return text;
    }
    // Follows links, so it tells the mode of what a link reaches. The mask keeps the permission
    // bits with set-user-ID, set-group-ID and sticky, and drops the file type.
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    // Hidden entries are included, while "." and ".." are not. A set makes the order in which the
    // disk lists them irrelevant, so tests can compare a whole folder and notice a stray temporary
    // file.
    std::set<std::string> Names(const std::string& folder) const {
        std::set<std::string> names;
        for (auto& e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    }

    // A new folder on another file system (shared memory is tmpfs where the
    // fixture is not); nullptr when there is none.
    std::unique_ptr<TTempFolder> FolderOnAnotherFileSystem() const {
        struct stat here {
        }, there{};
        // Equal device numbers mean one file system, where a move would be a plain rename and the
        // copying path would never run.
        if (::stat("/dev/shm", &there) != 0 || ::stat(root.c_str(), &here) != 0 ||
            here.st_dev == there.st_dev)
            return nullptr;
        return TTempFolder::TryIn("/dev/shm", "zv-fileapi");
    }

    // Starts a test tool with its standard output on a pipe and reads its
    // first line; -1 when it could not start.
    static pid_t StartTool(const std::vector<std::string>& arguments, char* const* env, std::string& firstLine) {
        int out[2];
        if (::pipe(out) != 0) return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the writing end of the pipe, and the child drops the
        // reading end it has no use for.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string tool = std::string(ZV_TEST_TOOLS_DIR) + "/" + arguments.front();
        std::vector<char*> args{const_cast<char*>(tool.c_str())};
        for (size_t i = 1; i < arguments.size(); ++i)
            args.push_back(const_cast<char*>(arguments[i].c_str()));
        // The argument vector must end with a null pointer. The strings behind the pointers belong
        // to the caller and to the local tool path, and both outlive the spawn call.
        args.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawn returns the error number itself instead of setting errno, so zero is the
        // only success.
        const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, args.data(), env);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        firstLine.clear();
        char c;
        // Blocks until the tool has printed its line, which tells the caller that the tool has
        // reached that point. The parent closed its own writing end before this loop, or a tool
        // that died silently would leave the read waiting for ever.
        while (spawned == 0 && ::read(out[0], &c, 1) == 1) {
            firstLine += c;
            if (c == '\n') break;
        }
        ::close(out[0]);
        // On success the caller owns the child and has to wait for it, or it stays as a zombie.
        // The pipe is closed by now, so a tool that prints more than one line has no reader.
        return spawned == 0 ? pid : -1;
    }

    // Must be declared before the path below, since members are initialised in order of
    // declaration. TearDown runs before this member is destroyed, so permissions are already
    // restored when the folder goes.
    TTempFolder temp{"zv-fileapi"};
    const std::string root = temp.path();
};

// A local time: 2021-06-15 10:20:30.5 as FILETIME fields.
FILETIME SomeLocalTime(int secondsOffset = 0) {
    SYSTEMTIME st;
    st.wYear = 2021;
    st.wMonth = 6;
    st.wDay = 15;
    st.wHour = 10;
    st.wMinute = 20;
    st.wSecond = 30;
    st.wMilliseconds = 500;
    FILETIME t;
    EXPECT_TRUE(SystemTimeToFileTime(st, t));
    // A negative offset also works: the product is signed, and its conversion to unsigned wraps,
    // so that adding it subtracts. With -3600 the result is 09:20:30.5.
    return UInt64ToFileTime(FileTimeToUInt64(t) + uint64_t(int64_t(secondsOffset) * OneSecond));
}

// Runs a block with TZ set, then puts the old value back.
class ScopedTZ {
public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // tzset makes the C library take up the new zone at once.
    explicit ScopedTZ(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTZ() {
        if (had_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string saved_;
    // Tells an unset variable from one set to empty text. The first has to be removed again, not
    // set to "".
    bool had_ = false;
};

} // namespace

TEST_F(FileApi, AttributesAreMappedFromModeNameAndKind) {
    Write(P("plain"), "x");
    Write(P("locked"), "x");
    ::chmod(P("locked").c_str(), 0444);
    Write(P("groupwrite"), "x");
    ::chmod(P("groupwrite").c_str(), 0464); // owner cannot write: read-only
    Write(P(".dotfile"), "x");
    fs::create_directory(P("dir"));
    fs::create_directory(P(".dotdir"));
    fs::create_directory_symlink(P("dir"), P("linkdir"));
    fs::create_symlink(P("plain"), P("linkfile"));
    fs::create_symlink(P("missing"), P("dangling"));

    const uint32_t RO = FILE_ATTRIBUTE_READONLY, H = FILE_ATTRIBUTE_HIDDEN, D = FILE_ATTRIBUTE_DIRECTORY,
                   L = FILE_ATTRIBUTE_REPARSE_POINT;
    // The dot rule looks at the entry's own name: ".dotdir/" stays hidden despite the slash, while
    // "dir/." and "dir/.." are not hidden although they end in dots. A path below a plain file and
    // an empty path give the same invalid value as a missing one.
    struct Row {
        std::string path;
        uint32_t attributes;
    } rows[] = {
        {P("plain"), 0},
        {P("locked"), RO},
        {P("groupwrite"), RO},
        {P(".dotfile"), H},
        {P("dir"), D},
        {P("dir/"), D},
        {P(".dotdir"), D | H},
        {P(".dotdir/"), D | H},
        {P("linkdir"), D | L},
        {P("linkfile"), L},
        {P("dangling"), L},
        {P("dir/."), D},
        {P("dir/.."), D},
        {P("missing"), INVALID_FILE_ATTRIBUTES},
        {P("plain/child"), INVALID_FILE_ATTRIBUTES},
        {"", INVALID_FILE_ATTRIBUTES},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(LongGetFileAttributes(r.path), r.attributes) << r.path;
        // The signed variant returns the same bits, so the invalid value with all bits set reads
        // as -1.
        EXPECT_EQ(LongFileGetAttr(r.path), int32_t(r.attributes)) << r.path;
        bool exists = r.attributes != INVALID_FILE_ATTRIBUTES;
        // Any entry that is not a folder counts as a file, even a dangling link, because the link
        // itself exists. A link to a folder carries the folder bit and so counts as a folder.
        EXPECT_EQ(LongFileExists(r.path), exists && !(r.attributes & D)) << r.path;
        EXPECT_EQ(LongDirectoryExists(r.path), exists && (r.attributes & D)) << r.path;
    }
}

TEST_F(FileApi, ALinkTakesTimesItselfRefusesModesAndKnowsWhatItReaches) {
    Write(P("target"), "x");
    fs::create_directory(P("dir"));
    fs::create_symlink("target", P("flink"));
    fs::create_directory_symlink("dir", P("dlink"));
    // Nothing lies behind this link, so setting its time can only succeed by working on the link
    // itself.
    fs::create_symlink("missing", P("dangling"));
    ::chmod(P("target").c_str(), 0444);
    struct stat before {};
    ASSERT_EQ(::stat(P("target").c_str(), &before), 0);
    const FILETIME write = SomeLocalTime();

    for (const std::string& link : {P("flink"), P("dlink"), P("dangling")}) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(LongIsSymbolicLink(link));
        ASSERT_TRUE(SetFileTimes(link, nullptr, nullptr, &write));
        // lstat looks at the link, where stat would follow it. The half second comes from the
        // sample time.
        struct stat own {};
        ASSERT_EQ(::lstat(link.c_str(), &own), 0);
        EXPECT_EQ(own.st_mtim.tv_nsec, 500'000'000) << "the link's own time";
        // Whatever it shows, the other read-only state is refused.
        const uint32_t flipped =
            (LongGetFileAttributes(link) & FILE_ATTRIBUTE_READONLY) ^ FILE_ATTRIBUTE_READONLY;
        // Cleared first, so that the value checked below comes from this call and not from an
        // earlier one.
        errno = 0;
        EXPECT_FALSE(LongSetFileAttributes(link, flipped));
        EXPECT_EQ(errno, EOPNOTSUPP);
    }
    // The three rounds must not have reached through a link: the target keeps its times to the
    // nanosecond and its mode of 0444.
    struct stat after {};
    ASSERT_EQ(::stat(P("target").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mode & 07777, 0444u);

    EXPECT_FALSE(LongIsSymbolicLink(P("target")));
    EXPECT_FALSE(LongIsSymbolicLink(P("missing")));
    // Identity follows links, unlike the time and mode calls above. A link to a folder therefore
    // equals the folder, even when that is named with a trailing slash, and a dangling link has no
    // identity to give.
    TZVFileIdentity viaLink, real;
    ASSERT_TRUE(LongGetFileIdentity(P("dlink"), viaLink));
    ASSERT_TRUE(LongGetFileIdentity(P("dir") + "/", real));
    EXPECT_EQ(viaLink, real);
    ASSERT_TRUE(LongGetFileIdentity(P("target"), real));
    EXPECT_FALSE(viaLink == real);
    EXPECT_FALSE(LongGetFileIdentity(P("dangling"), real));
}

TEST_F(FileApi, ReadOnlyIsSetAndClearedThroughTheWritePermissions) {
    Write(P("f"), "x");
    ::chmod(P("f").c_str(), 0664);
    // This variant returns an error number with 0 for success, where LongSetFileAttributes returns
    // true. Setting read-only removes the write bits of owner, group and others, so 0664 becomes
    // 0444.
    EXPECT_EQ(LongFileSetAttr(P("f"), FILE_ATTRIBUTE_READONLY), 0);
    EXPECT_EQ(Mode(P("f")), 0444u);
    EXPECT_EQ(LongGetFileAttributes(P("f")), FILE_ATTRIBUTE_READONLY);
    // Clearing gives write permission back to the owner only.
    EXPECT_TRUE(LongSetFileAttributes(P("f"), FILE_ATTRIBUTE_NORMAL));
    // The group had write permission at first (0664) and does not get it back, because the earlier
    // mode is not remembered.
    EXPECT_EQ(Mode(P("f")), 0644u);
    EXPECT_EQ(LongGetFileAttributes(P("f")), 0u);

    fs::create_directory(P(".d"));
    ::chmod(P(".d").c_str(), 0755);
    // A request describes the whole attribute set. The folder and hidden bits have to be in it,
    // since they follow from the entry's kind and its leading dot and cannot be changed by this
    // call.
    EXPECT_TRUE(LongSetFileAttributes(P(".d"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                                                   FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Mode(P(".d")), 0555u);
    EXPECT_TRUE(LongSetFileAttributes(P(".d"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(Mode(P(".d")), 0755u);
}

TEST_F(FileApi, AttributesTheDiskCannotHoldFailTheRequestAndChangeNothing) {
    Write(P("f"), "x");
    Write(P(".hidden"), "x");
    ::chmod(P("f").c_str(), 0644);
    ::chmod(P(".hidden").c_str(), 0644);
    struct Row {
        std::string path;
        uint32_t attributes;
        // The bits of the request that the disk cannot satisfy. Hidden is among them in both
        // directions: "f" cannot become hidden, and ".hidden" cannot stop being so, as either
        // would need another name.
        uint32_t unsupported;
    } rows[] = {
        {P("f"), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_SYSTEM},
        {P("f"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_ARCHIVE},
        {P("f"), FILE_ATTRIBUTE_TEMPORARY, FILE_ATTRIBUTE_TEMPORARY},
        {P("f"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN},
        {P(".hidden"), FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(UnsupportedAttributes(r.path, r.attributes), r.unsupported)
            << r.path << " " << r.attributes;
        EXPECT_EQ(LongFileSetAttr(r.path, int32_t(r.attributes)), EOPNOTSUPP)
            << r.path << " " << r.attributes;
        // Read-only on its own could have been set in several rows. The unchanged 0644 shows that
        // a request is refused as a whole and not carried out in part.
        EXPECT_EQ(Mode(r.path), 0644u) << r.path;
    }
    EXPECT_EQ(LongFileSetAttr(P("missing"), 0), ENOENT);
    EXPECT_EQ(LongFileSetAttr(P("f/x"), 0), ENOTDIR);
    EXPECT_EQ(std::string(SystemErrorMessage(EOPNOTSUPP)), "Operation not supported");
}

TEST_F(FileApi, SearchListsAFolderAndFindsSingleEntries) {
    Write(P("a.txt"), "12345");
    Write(P(".hid"), "");
    fs::create_directory(P("sub"));
    fs::create_directory_symlink(P("sub"), P("lnk"));
    fs::create_symlink(P("nowhere"), P("dead"));

    struct Want {
        uint32_t attributes;
        int64_t size;
    };
    // A dangling link reports the length of the path stored in it as its size, while folders and
    // links to folders report 0.
    std::map<std::string, Want> want = {
        {"a.txt", {0, 5}},
        {".hid", {FILE_ATTRIBUTE_HIDDEN, 0}},
        {"sub", {FILE_ATTRIBUTE_DIRECTORY, 0}},
        {"lnk", {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0}},
        {"dead", {FILE_ATTRIBUTE_REPARSE_POINT, int64_t(P("nowhere").size())}},
    };
    // Both patterns must find names without a dot, such as "sub", so "*.*" means everything here
    // and does not ask for a dot.
    for (const char* pattern : {"/*.*", "/*"}) {
        TZVFindData data;
        std::map<std::string, Want> found;
        for (bool ok = LongFindFirst(root + pattern, data); ok; ok = LongFindNext(data))
            found[data.Name] = {data.Attributes, data.Size};
        LongFindClose(data);
        EXPECT_EQ(data.FindHandle, nullptr);
        // An assertion, because the loop below indexes the map and would quietly add an entry for
        // each missing name. The equal count also shows that "." and ".." are not reported.
        ASSERT_EQ(found.size(), want.size()) << pattern;
        for (auto& [name, w] : want) {
            EXPECT_EQ(found[name].attributes, w.attributes) << name;
            EXPECT_EQ(found[name].size, w.size) << name;
        }
    }

    TZVFindData one;
    ASSERT_TRUE(LongFindFirst(P("a.txt"), one));
    EXPECT_EQ(one.Name, "a.txt");
    EXPECT_EQ(one.Size, 5);
    // A path without wildcards is a single lookup: no handle stays open, there is nothing to
    // close, and asking for the next entry fails at once.
    EXPECT_EQ(one.FindHandle, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(P("a.txt").c_str(), &st), 0);
    FILETIME expected;
    // The expected time is converted straight from the Unix time, so a search reports times
    // without a shift to the local zone.
    ASSERT_TRUE(UnixTimeToFileTime(st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec), expected));
    EXPECT_EQ(one.LastWriteTime, expected);
    EXPECT_FALSE(LongFindNext(one));

    // Empty folder: nothing found and no error; missing folder: the reason.
    TZVFindData none;
    // Set to an unrelated error so that the 0 checked below proves the search cleared it. This is
    // how a caller tells an empty folder from a failed search, as both return false.
    errno = EBADF;
    EXPECT_FALSE(LongFindFirst(P("sub/*.*"), none));
    EXPECT_EQ(errno, 0);
    EXPECT_FALSE(LongFindFirst(P("nofolder/*.*"), none));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(LongFindFirst(P("a.txt/*"), none));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(LongFindFirst(P("missing"), none));
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(LongFileSize(P("a.txt")), 5);
    EXPECT_EQ(LongFileSize(P("missing")), -1);
}

TEST_F(FileApi, TimesOfFilesAndFoldersAreSetFromLocalTime) {
    // POSIX counts zones west of Greenwich as positive, which is why the offset carries a minus
    // sign.
    ScopedTZ tz("<+03>-3"); // three hours ahead of UTC, no daylight saving
    Write(P("f"), "x");
    fs::create_directory(P("d"));
    const FILETIME write = SomeLocalTime();
    const FILETIME access = SomeLocalTime(-3600);
    int64_t utcSeconds;
    uint32_t ns;
    // The conversion takes the local fields as if they were UTC, so the three hours are subtracted
    // afterwards: 10:20:30 local time is 07:20:30 UTC, which is what the disk must hold.
    FileTimeToUnixTime(write, utcSeconds, ns);
    utcSeconds -= 3 * 3600;

    for (const std::string& path : {P("f"), P("d")}) {
        ASSERT_TRUE(SetFileTimes(path, nullptr, &access, &write)) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, utcSeconds) << path;
        EXPECT_EQ(st.st_mtim.tv_nsec, 500'000'000) << path;
        EXPECT_EQ(st.st_atim.tv_sec, utcSeconds - 3600) << path;
        EXPECT_EQ(GetFileTimeLocal(path), write) << path;

        // Times not given stay; a creation time has nowhere to go.
        const FILETIME later = SomeLocalTime(60);
        // The access time is passed as null and must stay an hour before the first write time,
        // while the write time moves on by 60 seconds.
        ASSERT_TRUE(SetFileTimes(path, &later, nullptr, &later));
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, utcSeconds + 60);
        EXPECT_EQ(st.st_atim.tv_sec, utcSeconds - 3600);
        // Only a creation time is given: the call succeeds and the write time stays where the
        // previous call put it.
        ASSERT_TRUE(SetFileTimes(path, &later, nullptr, nullptr));
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, utcSeconds + 60);
    }

    errno = 0;
    EXPECT_FALSE(SetFileTimes(P("missing"), nullptr, nullptr, &write));
    EXPECT_EQ(errno, ENOENT);
    // A missing file yields a zero time instead of an exception.
    EXPECT_EQ(GetFileTimeLocal(P("missing")), FILETIME{});
}

TEST_F(FileApi, TemporaryFilesArePrivateAndUnpredictable) {
    std::string folder = GetTempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // While the folder is still private, later calls return the same one.
    EXPECT_EQ(GetTempFolder(), folder);

    std::set<std::string> made;
    for (int i = 0; i < 20; ++i) {
        // An empty folder argument selects the private temporary folder, and the names there begin
        // with "ZV2".
        std::string name = CreateTempFileName("");
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(name.rfind(folder + "ZV2", 0), 0u) << name;
        EXPECT_EQ(Mode(name), 0600u);
        // insert reports false for a name already in the set. The files are not deleted in
        // between, so twenty different files exist at the end.
        EXPECT_TRUE(made.insert(name).second) << "repeated name " << name;
    }
    std::string inFolder = CreateTempFileName(root, "ABC");
    EXPECT_EQ(inFolder.rfind(root + "/ABC", 0), 0u) << inFolder;
    EXPECT_EQ(Mode(inFolder), 0600u);

    errno = 0;
    EXPECT_EQ(CreateTempFileName(P("missing")), "");
    EXPECT_EQ(errno, ENOENT);

    // A folder someone opened up is not used again.
    ::chmod(folder.c_str(), 0755);
    std::string second = GetTempFolder();
    EXPECT_NE(second, folder);
    EXPECT_EQ(Mode(second), 0700u);
    ::chmod(folder.c_str(), 0700);
    // This folder has been given up for the second one, so the test deletes it itself. The removal
    // call further down is checked only against the second.
    EXPECT_TRUE(LongDeleteTree(folder));

    RemovePrivateTempFolder();
    EXPECT_FALSE(fs::exists(second));
    std::string third = GetTempFolder();
    // After the removal the next request makes a new folder instead of returning the old path.
    EXPECT_NE(third, second);
    RemovePrivateTempFolder();
}

TEST_F(FileApi, TemporaryFolderFollowsTMPDIR) {
    // The private folder is kept between calls, so it has to go first, or the changed TMPDIR would
    // not be looked at.
    RemovePrivateTempFolder();
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", (root + "/").c_str(), 1);
    std::string folder = GetTempFolder();
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    // TMPDIR was given with a trailing slash, and the result must still have a single one before
    // the folder name.
    EXPECT_EQ(folder.rfind(root + "/zv2-", 0), 0u) << folder;
    RemovePrivateTempFolder();
    EXPECT_TRUE(Names(root).empty());

    // A TMPDIR that is not there: the default place.
    ::setenv("TMPDIR", P("missing").c_str(), 1);
    folder = GetTempFolder();
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(folder.rfind("/tmp/zv2-", 0), 0u) << folder;
    RemovePrivateTempFolder();
}

TEST_F(FileApi, DeletingATreeRemovesLinksButNeverWhatTheyPointAt) {
    fs::create_directories(P("outside/deep"));
    Write(P("outside/keep.txt"), "keep");
    Write(P("outside/deep/keep2.txt"), "keep");
    fs::create_directories(P("tree/a/b/c"));
    Write(P("tree/a/b/c/f.txt"), "x");
    // Removing a file needs write permission on its folder, not on the file, so a read-only file
    // must not stop the deletion.
    Write(P("tree/a/ro.txt"), "x");
    ::chmod(P("tree/a/ro.txt").c_str(), 0444);
    Write(P("tree/.hidden"), "x");
    fs::create_directory_symlink(P("outside"), P("tree/a/linkdir"));
    fs::create_symlink(P("outside/keep.txt"), P("tree/linkfile"));
    fs::create_symlink(P("nowhere"), P("tree/dangling"));

    errno = 0;
    // The trailing slash is accepted here, and errno is still 0 after a complete deletion.
    EXPECT_TRUE(LongDeleteTree(P("tree") + "/"));
    EXPECT_EQ(errno, 0);
    // symlink_status does not follow links, so even a dangling link left under this name would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(P("tree"))));
    EXPECT_EQ(ReadWholeFile(P("outside/keep.txt")), "keep");
    EXPECT_EQ(ReadWholeFile(P("outside/deep/keep2.txt")), "keep");

    // The path itself a link to a folder: only the link goes.
    fs::create_directory_symlink(P("outside"), P("toplink"));
    EXPECT_TRUE(LongDeleteTree(P("toplink")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(P("toplink"))));
    EXPECT_EQ(Names(P("outside")), (std::set<std::string>{"deep", "keep.txt"}));

    // A path ending in "." or ".." is refused with EINVAL instead of emptying the folder it
    // resolves to. A plain file is not a tree and gives ENOTDIR, and the last check confirms that
    // the content is still there.
    struct Row {
        std::string path;
        int error;
    } failures[] = {
        {P("missing"), ENOENT},   {P("outside/keep.txt"), ENOTDIR}, {P("outside/keep.txt/x"), ENOTDIR},
        {P("outside/."), EINVAL}, {P("outside/deep/.."), EINVAL},   {"", ENOENT},
    };
    for (const Row& r : failures) {
        errno = 0;
        EXPECT_FALSE(LongDeleteTree(r.path)) << r.path;
        EXPECT_EQ(errno, r.error) << r.path;
    }
    EXPECT_EQ(ReadWholeFile(P("outside/deep/keep2.txt")), "keep");
}

TEST_F(FileApi, SingleEntryChangesReportTheirFailures) {
    Write(P("f"), "x");
    Write(P("g"), "y");
    fs::create_directories(P("d/inner"));
    fs::create_directory_symlink(P("d"), P("ld"));

    // Each call must return false and leave exactly this reason in errno. Moving onto an existing
    // file is refused, whereas a plain rename on POSIX would replace it.
    struct Row {
        const char* what;
        std::function<bool()> call;
        int error;
    } rows[] = {
        {"delete a folder as a file", [&] { return LongDeleteFile(P("d")); }, EISDIR},
        {"delete a missing file", [&] { return LongDeleteFile(P("missing")); }, ENOENT},
        {"remove a link as a folder", [&] { return LongRemoveDir(P("ld")); }, ENOTDIR},
        {"remove a full folder", [&] { return LongRemoveDir(P("d")); }, ENOTEMPTY},
        {"create an existing folder", [&] { return LongCreateDir(P("d")); }, EEXIST},
        {"create a folder below a file", [&] { return LongCreateDir(P("f/x")); }, ENOTDIR},
        {"move onto an existing file", [&] { return LongMoveFile(P("f"), P("g")); }, EEXIST},
        {"rename a missing file", [&] { return LongRenameFile(P("missing"), P("h")); }, ENOENT},
        {"open a folder", [&] { return LongOpenFile(P("d"), fmOpenRead) >= 0; }, EISDIR},
        {"open below a file", [&] { return LongOpenFile(P("f/x"), fmOpenRead) >= 0; }, ENOTDIR},
        {"create a file in place of a folder", [&] { return LongCreateFile(P("d")) >= 0; }, EISDIR},
    };
    for (const Row& r : rows) {
        errno = 0;
        EXPECT_FALSE(r.call()) << r.what;
        EXPECT_EQ(errno, r.error) << r.what << ": " << SystemErrorMessage(errno);
    }
    EXPECT_EQ(ReadWholeFile(P("f")), "x");
    EXPECT_EQ(ReadWholeFile(P("g")), "y");
    EXPECT_TRUE(fs::is_directory(P("d/inner")));

    // A pipe is opened without waiting for a writer.
    ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
    // An ordinary read-only open of a pipe blocks until a writer comes, which would hang the test
    // at this point.
    int fd = LongOpenFile(P("fifo"), fmOpenRead);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);

    EXPECT_TRUE(LongRenameFile(P("f"), P("h")));
    // A link to a folder is deleted like a file, the counterpart of the row above where removing
    // it as a folder gives ENOTDIR. The folder behind it stays.
    EXPECT_TRUE(LongDeleteFile(P("ld")));
    EXPECT_TRUE(fs::is_directory(P("d/inner")));
    EXPECT_TRUE(LongRemoveDir(P("d/inner")));
}

TEST_F(FileApi, CopyKeepsContentModeAndTimesAndReportsProgress) {
    // The 17 extra bytes keep the size from being a multiple of a usual block size, so the copy
    // has to handle a short last part.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    Write(P("src"), content);
    ::chmod(P("src").c_str(), 0751);
    // utimensat takes the access time first and the modification time second. The nanoseconds are
    // a multiple of 100, so they would also survive a conversion to FILETIME units.
    const struct timespec times[2] = {{1'500'000'000, 0}, {1'600'000'000, 123'456'700}};
    ASSERT_EQ(::utimensat(AT_FDCWD, P("src").c_str(), times, 0), 0);
    Write(P("dst"), "old");

    std::vector<std::pair<int64_t, int64_t>> calls;
    LongCopyFileWithProgress(P("src"), P("dst"), [&](int fd, int64_t done, int64_t total) {
        EXPECT_GE(fd, 0);
        calls.emplace_back(done, total);
        // False lets the copy go on, and true stops it.
        return false;
    });
    EXPECT_EQ(ReadWholeFile(P("dst")), content);
    EXPECT_EQ(Mode(P("dst")), 0751u);
    struct stat st {};
    ASSERT_EQ(::stat(P("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'700);
    // There is one call with nothing done, before the data, and a last one with everything done.
    // How many come between them is left open.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), std::make_pair(int64_t(0), int64_t(content.size())));
    EXPECT_EQ(calls.back(), std::make_pair(int64_t(content.size()), int64_t(content.size())));
    // The exact set shows that no temporary file is left beside the target.
    EXPECT_EQ(Names(root), (std::set<std::string>{"src", "dst"}));

    // No progress routine; an empty file.
    Write(P("empty"), "");
    LongCopyFileWithProgress(P("empty"), P("empty2"), nullptr);
    EXPECT_EQ(ReadWholeFile(P("empty2")), "");
}

TEST_F(FileApi, StoppedOrFailedCopiesLeaveTheTargetAsItWas) {
    Write(P("src"), std::string(5 * 1024 * 1024, 'n'));
    Write(P("dst"), "old");
    fs::create_directories(P("folder/inside"));
    ::mkfifo(P("fifo").c_str(), 0600);

    try {
        // The first call reports 0 bytes and passes, so the copy is stopped after data has been
        // written and not before it starts.
        LongCopyFileWithProgress(P("src"), P("dst"), [](int, int64_t done, int64_t) { return done > 0; });
        ADD_FAILURE() << "a stopped copy must raise";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), ECANCELED);
    }
    EXPECT_EQ(ReadWholeFile(P("dst")), "old");

    struct Row {
        std::string from, to;
        int error;
    } rows[] = {
        {P("missing"), P("x"), ENOENT},  {"", P("x"), ENOENT},
        {P("src"), "", ENOENT},          {P("folder"), P("x"), EISDIR},
        {P("fifo"), P("x"), EINVAL},     {P("src"), P("nofolder/x"), ENOENT},
        {P("src"), P("dst/x"), ENOTDIR}, {P("src"), P("folder"), EISDIR},
    };
    for (const Row& r : rows) {
        try {
            LongCopyFileWithProgress(r.from, r.to, nullptr);
            ADD_FAILURE() << r.from << " -> " << r.to;
        } catch (const EOSError& e) {
            EXPECT_EQ(e.Code(), r.error) << r.from << " -> " << r.to;
        }
    }
    // None of the failed rows may leave a new target or a temporary file, neither here nor inside
    // the folder that was named as a target.
    EXPECT_EQ(Names(root), (std::set<std::string>{"src", "dst", "folder", "fifo"}));
    EXPECT_EQ(Names(P("folder")), (std::set<std::string>{"inside"}));
}

TEST_F(FileApi, MoveWithProgressRenamesOrCopiesAcrossFileSystems) {
    Write(P("a"), "alpha");
    Write(P("b"), "beta");
    LongMoveFileWithProgress(P("a"), P("c"), nullptr);
    EXPECT_EQ(ReadWholeFile(P("c")), "alpha");
    EXPECT_FALSE(fs::exists(P("a")));
    // Moving does not replace an existing file, and both files keep their content. Copying, by
    // contrast, does replace its target.
    EXPECT_THROW(LongMoveFileWithProgress(P("c"), P("b"), nullptr), EOSError);
    EXPECT_EQ(ReadWholeFile(P("b")), "beta");
    EXPECT_EQ(ReadWholeFile(P("c")), "alpha");

    const auto otherFolder = FolderOnAnotherFileSystem();
    const std::string other = otherFolder ? otherFolder->path() : std::string();
    // The rest needs two devices. What was checked up to here still ran, although the test is
    // reported as skipped.
    if (other.empty()) GTEST_SKIP() << "no second file system";
    ::chmod(P("c").c_str(), 0640);
    const struct timespec times[2] = {{1'500'000'000, 0}, {1'600'000'000, 0}};
    ::utimensat(AT_FDCWD, P("c").c_str(), times, 0);
    int64_t last = -1;
    LongMoveFileWithProgress(P("c"), other + "/c", [&](int, int64_t done, int64_t) {
        last = done;
        return false;
    });
    EXPECT_FALSE(fs::exists(P("c")));
    EXPECT_EQ(ReadWholeFile(other + "/c"), "alpha");
    // "alpha" has 5 bytes, so the last progress call must have reported all of them. A plain
    // rename could not have done this move, so content, mode and time must have been carried over
    // by a copy.
    EXPECT_EQ(last, 5);
    EXPECT_EQ(Mode(other + "/c"), 0640u);
    struct stat st {};
    ::stat((other + "/c").c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);

    // The link's text names nothing that exists, so the move can only succeed by making the link
    // anew instead of following it.
    fs::create_symlink("somewhere", P("link"));
    LongMoveFileWithProgress(P("link"), other + "/link", nullptr);
    EXPECT_EQ(fs::read_symlink(other + "/link"), "somewhere");
    EXPECT_FALSE(fs::exists(fs::symlink_status(P("link"))));

    fs::create_directory(P("dir"));
    try {
        LongMoveFileWithProgress(P("dir"), other + "/dir", nullptr);
        ADD_FAILURE() << "folders do not move between file systems";
    } catch (const EOSError& e) {
        // Between devices files and links are moved, but a folder is refused with the system's own
        // error and stays in place.
        EXPECT_EQ(e.Code(), EXDEV);
    }
    EXPECT_TRUE(fs::is_directory(P("dir")));
    // The existing target is not replaced when copying either.
    try {
        LongMoveFileWithProgress(P("b"), other + "/c", nullptr);
        ADD_FAILURE() << "an existing target must not be replaced";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), EEXIST);
    }
    EXPECT_EQ(ReadWholeFile(P("b")), "beta");
    EXPECT_EQ(ReadWholeFile(other + "/c"), "alpha");
}

TEST_F(FileApi, ASourceThatChangesWhileItIsCopiedNeverLandsAsACopy) {
    const auto otherFolder = FolderOnAnotherFileSystem();
    const std::string other = otherFolder ? otherFolder->path() : std::string();
    const std::string content(3 * 1024 * 1024 + 5, 's');
    // Each change runs on the first progress call, after the copy looked at
    // the source and before it read a byte.
    struct Change {
        const char* name;
        std::function<void(const std::string&)> apply;
    };
    // The first two changes alter the size. The last one keeps it, so only the modification time
    // can give it away.
    const Change changes[] = {
        {"cut short", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 1000), 0); }},
        {"grown", [&](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }},
        // The fixture's time lies in the past, so the rewrite always moves it.
        {"rewritten in place", [&](const std::string& p) { Write(p, std::string(content.size(), 'r')); }},
    };
    enum Way { CopyHere, CopyElsewhere, MoveElsewhere };
    for (const Change& change : changes) {
        for (Way way : {CopyHere, CopyElsewhere, MoveElsewhere}) {
            if (way != CopyHere && other.empty()) continue;
            SCOPED_TRACE(std::string(change.name) + " / way " + std::to_string(way));
            const std::string from = P("source.bin");
            const std::string folder = way == CopyHere ? root : other;
            const std::string to = folder + "/target.bin";
            Write(from, content);
            // The source is dated well back, so rewriting it during the copy gives a clearly
            // different time, even on a disk with coarse time stamps.
            const struct timespec past[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), past, 0), 0);
            // A move refuses an existing target and would fail for that reason instead, so only
            // the copies start with an old file.
            if (way != MoveElsewhere) Write(to, "old");
            bool first = true;
            auto progress = [&](int, int64_t, int64_t) {
                // The change is made once. A later progress call must not apply it again.
                if (first) change.apply(from);
                first = false;
                return false;
            };
            try {
                if (way == MoveElsewhere)
                    LongMoveFileWithProgress(from, to, progress);
                else
                    LongCopyFileWithProgress(from, to, progress);
                ADD_FAILURE() << "the copy must fail";
            } catch (const ESourceChangedError& e) {
                EXPECT_STREQ(e.what(), ("The file " + from + " changed while it was being copied").c_str());
            }
            // Proves that progress was called and the change was really made, so the failure has
            // the intended cause.
            EXPECT_FALSE(first);
            // The old target as it was, no temporary file, and the source kept.
            const std::set<std::string> left = way == CopyHere
                                                   ? std::set<std::string>{"source.bin", "target.bin"}
                                                   : std::set<std::string>{"source.bin"};
            EXPECT_EQ(Names(root), left);
            if (way == MoveElsewhere)
                EXPECT_TRUE(Names(other).empty());
            else
                EXPECT_EQ(Read(to), "old");
            // Clears the way for the next round. Removing a name that does not exist is no error
            // here, which covers the move that made no target.
            fs::remove(to);
            fs::remove(from);
        }
    }

    // A file whose size says nothing of its content reads as changed too.
    if (fs::exists("/proc/version")) {
        // Files under /proc report a size of 0 and still deliver content, so what is read does not
        // match the size seen at the start.
        Write(P("target.txt"), "old");
        EXPECT_THROW(LongCopyFileWithProgress("/proc/version", P("target.txt"), nullptr),
                     ESourceChangedError);
        EXPECT_EQ(Read(P("target.txt")), "old");
        EXPECT_EQ(Names(root), std::set<std::string>{"target.txt"});
    }
}

TEST_F(FileApi, ASignalDuringACopyRemovesItsTemporaryFileBeforeTheProgramEnds) {
    const auto otherFolder = FolderOnAnotherFileSystem();
    const std::string other = otherFolder ? otherFolder->path() : std::string();
    struct Row {
        const char* how;
        int signal;
        bool elsewhere;
    } rows[] = {{"copy", SIGTERM, false}, {"copy", SIGINT, false}, {"move", SIGTERM, true}};
    for (const Row& row : rows) {
        if (row.elsewhere && other.empty()) continue;
        SCOPED_TRACE(std::string(row.how) + " ended by signal " + std::to_string(row.signal));
        const std::string from = P("source.bin");
        const std::string folder = row.elsewhere ? other : root;
        const std::string to = folder + "/target.bin";
        Write(from, std::string(2 * 1024 * 1024, 's'));
        if (!row.elsewhere) Write(to, "old");

        std::string said;
        // Returns only after the tool has printed its line, so the signal below arrives during the
        // copy. The tool inherits this process's environment.
        const pid_t pid = StartTool({"slow_copy", row.how, from, to}, environ, said);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(said, "copying\n");

        // Under way: its temporary file lies beside the target.
        size_t temporary = 0;
        for (const std::string& name : Names(folder))
            temporary += IsOwnTemporaryName(name) ? 1 : 0;
        EXPECT_EQ(temporary, 1u);
        ::kill(pid, row.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The program must have died from the signal itself. Had it cleaned up and then exited
        // normally, a parent process could not see that it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << status;

        // waitpid has already returned, so the tool can do no more cleaning up and this is the
        // final state. The source must be kept in both cases.
        const std::set<std::string> left = row.elsewhere ? std::set<std::string>{"source.bin"}
                                                         : std::set<std::string>{"source.bin", "target.bin"};
        EXPECT_EQ(Names(root), left);
        if (row.elsewhere)
            EXPECT_TRUE(Names(other).empty());
        else
            EXPECT_EQ(Read(to), "old");
        fs::remove(to);
    }
}

TEST_F(FileApi, ASignalRemovesThePrivateTemporaryFolderBeforeTheProgramEnds) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const std::string tmpdir = "TMPDIR=" + root;
        // TMPDIR is the child's whole environment, so its private folder is made below the
        // fixture's root. The string must live until the child has been spawned, because the
        // vector only points at its text.
        std::vector<char*> env{const_cast<char*>(tmpdir.c_str()), nullptr};
        std::string folder;
        const pid_t pid = StartTool({"hold_temp_folder"}, env.data(), folder);
        ASSERT_GT(pid, 0);
        ASSERT_FALSE(folder.empty());
        folder.pop_back(); // the line end
        ASSERT_EQ(folder.compare(0, root.size(), root), 0) << folder;
        // The cache copy and the work folder with its file are there.
        EXPECT_EQ(Mode(folder), 0700u);
        EXPECT_EQ(Names(folder).size(), 2u);
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        // The folder was not empty, so the cleanup on a signal has to delete its content too.
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_TRUE(Names(root).empty());
    }
}

TEST_F(FileApi, AtStartTheFoldersOfKilledRunsAreRemovedAndNoOtherOne) {
    const time_t now = std::time(nullptr);
    const time_t old = now - 2 * 24 * 60 * 60;
    // Each row after the first differs from it in one respect that must save the folder: a lock, a
    // recent time, a wider mode, seven characters instead of six after the prefix, or another
    // prefix.
    struct Row {
        const char* name;
        mode_t mode;
        time_t touched;
        bool held;
        bool removed;
    } rows[] = {
        {"zv2-a1B2c3", 0700, old, false, true},   // a killed run's
        {"zv2-held01", 0700, old, true, false},   // a running copy holds it
        {"zv2-young1", 0700, now, false, false},  // touched within the day
        {"zv2-open01", 0755, old, false, false},  // not a private folder
        {"zv2-longer1", 0700, old, false, false}, // not our name
        {"other-x1y2z3", 0700, old, false, false},
    };
    std::vector<int> holds;
    for (const Row& row : rows) {
        const std::string folder = P(row.name);
        ASSERT_TRUE(LongCreateDir(folder));
        Write(folder + "/cache.tmp", "cached");
        ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
        // The times are set last because creating the file inside has just moved the folder's
        // modification time to the present.
        const struct timespec times[2] = {{row.touched, 0}, {row.touched, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
        if (row.held) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(fd, 0);
            // A shared lock on the folder itself marks it as in use. The descriptor stays open
            // until the checks are over, since closing it would release the lock.
            ASSERT_EQ(::flock(fd, LOCK_SH), 0);
            holds.push_back(fd);
        }
    }
    RemoveStalePrivateTempFolders(root, now);
    for (const Row& row : rows)
        EXPECT_EQ(fs::exists(P(row.name)), !row.removed) << row.name;
    for (int fd : holds)
        ::close(fd);
}

TEST_F(FileApi, PathsLongerThanTheSystemLimitWork) {
    const std::string piece(200, 'p');
    std::string deep = root;
    // Each round adds 201 bytes. With Linux's PATH_MAX of 4096 the loop runs until the path has at
    // least 4896, which takes about 25 folders. Each name stays below the usual limit of 255
    // bytes, so only the total length is extreme.
    while (deep.size() < PATH_MAX + 800) {
        deep += "/" + piece;
        ASSERT_TRUE(LongCreateDir(deep)) << SystemErrorMessage(errno) << " at " << deep.size();
    }
    // The system alone cannot reach it.
    struct stat st {};
    // Confirms the premise: if a plain call could reach the folder, the checks below would prove
    // nothing about long paths.
    EXPECT_EQ(::stat(deep.c_str(), &st), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);

    const std::string file = deep + "/file.txt";
    {
        // The block closes the stream before the file is read back.
        TZVFileStream s(file, fmCreate);
        s.WriteBuffer("deep data", 9);
    }
    EXPECT_EQ(Read(file), "deep data");
    EXPECT_EQ(LongGetFileAttributes(file), 0u);
    EXPECT_TRUE(LongFileExists(file));
    EXPECT_TRUE(LongDirectoryExists(deep));
    EXPECT_EQ(LongFileSize(file), 9);
    EXPECT_TRUE(LongSetFileAttributes(file, FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(LongGetFileAttributes(file), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(LongSetFileAttributes(file, 0));
    const FILETIME t = SomeLocalTime();
    EXPECT_TRUE(SetFileTimes(file, nullptr, nullptr, &t));
    EXPECT_EQ(GetFileTimeLocal(file), t);

    TZVFindData data;
    std::set<std::string> names;
    for (bool ok = LongFindFirst(deep + "/*.*", data); ok; ok = LongFindNext(data))
        names.insert(data.Name);
    EXPECT_EQ(names, (std::set<std::string>{"file.txt"}));

    LongCopyFileWithProgress(file, deep + "/copy.txt", nullptr);
    EXPECT_EQ(Read(deep + "/copy.txt"), "deep data");
    EXPECT_TRUE(LongMoveFile(deep + "/copy.txt", deep + "/moved.txt"));
    std::string temp = CreateTempFileName(deep);
    EXPECT_FALSE(temp.empty());
    EXPECT_TRUE(LongDeleteFile(temp));
    {
        TZVUnbufferedFileStream u(deep + "/moved.txt", 512, fmOpenRead);
        char text[9];
        EXPECT_EQ(u.Read(text, 9), 9);
        EXPECT_EQ(std::string(text, 9), "deep data");
    }
    EXPECT_TRUE(LongDeleteFile(deep + "/moved.txt"));
    // Raises an exception on failure, so returning at all is the check. The file takes over the
    // folder's mode.
    CopySecurityDescriptor(deep, file);
    EXPECT_GT(GetVolumeInformationOf(deep).MaxComponentLength, 0u);

    // A name longer than any file system allows.
    errno = 0;
    // The excess lies in a single name here. Walking down the path piece by piece cannot help with
    // that, so the system's error must come through.
    EXPECT_FALSE(LongCreateDir(root + "/" + std::string(PATH_MAX + 10, 'n')));
    EXPECT_EQ(errno, ENAMETOOLONG);

    // Starts at the first long folder, whose own path is still short, and has to go down through
    // all the levels below it.
    EXPECT_TRUE(LongDeleteTree(root + "/" + piece)) << SystemErrorMessage(errno);
    EXPECT_TRUE(Names(root).empty());
}

TEST_F(FileApi, SecurityCopiesOwnerGroupModeAndAccessLists) {
    Write(P("src"), "s");
    Write(P("dst"), "d");
    ::chmod(P("src").c_str(), 02750);
    ::chmod(P("dst").c_str(), 0600);
    const bool root_ = ::geteuid() == 0;
    // Only root may give a file to other owners. Without that right, source and target have the
    // same owner and the owner checks hold trivially.
    if (root_) {
        ASSERT_EQ(::chown(P("src").c_str(), 1234, 5678), 0);
    }

    // An access list with a named user (version 2 of the kernel's layout).
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    std::vector<char> acl(4);
    const uint32_t version = 2;
    std::memcpy(acl.data(), &version, 4);
    for (Entry e : {Entry{0x01, 6, 0xFFFFFFFF}, Entry{0x02, 4, 4321}, Entry{0x04, 5, 0xFFFFFFFF},
                    Entry{0x10, 5, 0xFFFFFFFF}, Entry{0x20, 0, 0xFFFFFFFF}}) {
        const size_t at = acl.size();
        acl.resize(at + sizeof e);
        std::memcpy(acl.data() + at, &e, sizeof e);
    }
    // Fails where the file system has no access lists. Then only the mode and the owners are
    // compared.
    const bool acls = ::setxattr(P("src").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;

    CopySecurityDescriptor(P("src"), P("dst"));
    struct stat s {
    }, d{};
    ASSERT_EQ(::stat(P("src").c_str(), &s), 0);
    ASSERT_EQ(::stat(P("dst").c_str(), &d), 0);
    // Compared with what the source has now and not with 02750, since both a change of owner and
    // an access list can alter the mode set above.
    EXPECT_EQ(d.st_mode & 07777, s.st_mode & 07777);
    EXPECT_EQ(d.st_uid, s.st_uid);
    EXPECT_EQ(d.st_gid, s.st_gid);
    if (acls) {
        // The spare room lets a list that came out too long be read whole and caught by the size
        // check, instead of failing for lack of space.
        std::vector<char> copied(acl.size() + 64);
        ssize_t n = ::getxattr(P("dst").c_str(), "system.posix_acl_access", copied.data(), copied.size());
        ASSERT_EQ(n, ssize_t(acl.size()));
        copied.resize(size_t(n));
        EXPECT_EQ(copied, acl);

        // A source without a list takes the target's away.
        Write(P("plain"), "p");
        ::chmod(P("plain").c_str(), 0644);
        CopySecurityDescriptor(P("plain"), P("dst"));
        // With a size of 0 the call only asks for the length, and a negative result here means
        // that the attribute is gone.
        EXPECT_LT(::getxattr(P("dst").c_str(), "system.posix_acl_access", nullptr, 0), 0);
        EXPECT_EQ(Mode(P("dst")), 0644u);
    }

    // The beginning of the message tells which side failed: reading from the source or writing to
    // the target.
    struct Row {
        std::string from, to, message;
    } rows[] = {
        {P("missing"), P("dst"), "GetNamedSecurityInfo failed: No such file or directory"},
        {P("src"), P("missing"), "SetNamedSecurityInfo failed: No such file or directory"},
        {P("src/x"), P("dst"), "GetNamedSecurityInfo failed: Not a directory"},
    };
    for (const Row& r : rows) {
        try {
            CopySecurityDescriptor(r.from, r.to);
            ADD_FAILURE() << r.from << " -> " << r.to;
        } catch (const EOSError& e) {
            EXPECT_EQ(std::string(e.what()), r.message);
        }
    }
}

TEST_F(FileApi, FileStreamsCreateOpenAndRaiseTheClassLibraryErrors) {
    {
        TZVFileStream s(P("f"), fmCreate);
        s.WriteBuffer("hello world", 11);
        EXPECT_EQ(s.GetSize(), 11);
        s.SetPosition(6);
        char w[5];
        s.ReadBuffer(w, 5);
        EXPECT_EQ(std::string(w, 5), "world");
        s.SetSize(5);
        EXPECT_EQ(s.GetSize(), 5);
        // ReadBuffer insists on the full count, and after the cut there is no byte left at the
        // position, so it raises instead of returning less.
        EXPECT_THROW(s.ReadBuffer(w, 1), EReadError);
    }
    EXPECT_EQ(ReadWholeFile(P("f")), "hello");
    {
        TZVFileStream in(P("f"), fmOpenRead | fmShareDenyNone | fmSequentialScan);
        TZVFileStream out(P("g"), fmCreate);
        // A count of 0 means the whole source, hence 5 bytes for "hello".
        EXPECT_EQ(out.CopyFrom(in, 0), 5);
        EXPECT_THROW(in.WriteBuffer("x", 1), EWriteError);
    }
    EXPECT_EQ(ReadWholeFile(P("g")), "hello");
    fs::create_directory(P("d"));

    struct Row {
        std::string path;
        TOpenMode mode;
        // Which of the two exception types must arrive: one for creating, the other for opening.
        // Each handler checks this flag.
        bool create;
        std::string message;
    } rows[] = {
        {P("missing"), fmOpenRead, false,
         "Cannot open file \"" + P("missing") + "\". No such file or directory"},
        {P("d"), fmOpenRead, false, "Cannot open file \"" + P("d") + "\". Is a directory"},
        {P("f/x"), fmOpenReadWrite, false, "Cannot open file \"" + P("f/x") + "\". Not a directory"},
        {P("no/x"), fmCreate, true, "Cannot create file \"" + P("no/x") + "\". No such file or directory"},
        {P("d"), fmCreate, true, "Cannot create file \"" + P("d") + "\". Is a directory"},
    };
    for (const Row& r : rows) {
        try {
            TZVFileStream s(r.path, r.mode);
            ADD_FAILURE() << r.path;
        } catch (const EFCreateError& e) {
            EXPECT_TRUE(r.create) << r.path;
            EXPECT_EQ(std::string(e.what()), r.message);
        } catch (const EFOpenError& e) {
            EXPECT_FALSE(r.create) << r.path;
            EXPECT_EQ(std::string(e.what()), r.message);
        }
    }
}

TEST_F(FileApi, DeleteOnCloseStreamRemovesOnlyItsOwnFile) {
    {
        TZVDeleteFileStream s(P("t"), fmCreate);
        s.WriteBuffer("abc", 3);
        EXPECT_TRUE(fs::exists(P("t")));
        // The file is readable by its owner alone, although no mode was asked for.
        EXPECT_EQ(Mode(P("t")), 0600u);
    }
    EXPECT_FALSE(fs::exists(P("t")));

    Write(P("u"), "keep?");
    {
        // The deletion also applies to a file that existed before. Once the file is renamed,
        // deleting by name alone would take the unrelated one that now has this name.
        TZVDeleteFileStream s(P("u"), fmOpenRead | fmSequentialScan);
        // The name now belongs to another file, which must survive.
        ASSERT_EQ(::rename(P("u").c_str(), P("u.old").c_str()), 0);
        Write(P("u"), "other");
    }
    EXPECT_EQ(ReadWholeFile(P("u")), "other");
    EXPECT_THROW(TZVDeleteFileStream(P("missing"), fmOpenRead), EFOpenError);
}

TEST_F(FileApi, UnbufferedStreamReadsWholeSectorsAndCopiesTheWantedBytes) {
    std::string content(20000, '\0');
    // The pattern repeats after 91 bytes and no sector size below is a multiple of that, so data
    // taken from the wrong sector would not match.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char('a' + (i * 31 + i / 7) % 26);
    Write(P("f"), content);

    struct Row {
        int32_t sector;
        int64_t position;
        int32_t count;
        int32_t expected;
    } rows[] = {
        {512, 5000, 10, 10},      // inside one sector
        {512, 0, 512, 512},       // exactly one sector
        {512, 511, 2, 2},         // across a sector boundary
        {512, 100, 9000, 9000},   // more than the buffer
        {512, 8000, 8192, 8192},  // a whole buffer, unaligned
        {512, 19990, 100, 10},    // runs past the end
        {512, 20000, 5, 0},       // at the end
        {512, 25000, 5, 0},       // beyond the end
        {4096, 4095, 4098, 4098}, // larger sectors
        {3000, 2999, 7002, 7002}, // sectors that are no power of two
        {4096, 0, 20000, 20000},  // the whole file
    };
    for (const Row& r : rows) {
        TZVUnbufferedFileStream s(P("f"), r.sector, fmOpenRead);
        // The buffer is the smallest whole number of sectors that holds at least 8192 bytes: 8192
        // for sectors of 512 and 4096, but 9000 for sectors of 3000.
        EXPECT_GE(s.GetBufferSize(), 8192);
        EXPECT_EQ(s.GetBufferSize() % r.sector, 0);
        EXPECT_LT(s.GetBufferSize() - r.sector, 8192);
        EXPECT_EQ(s.Seek(r.position, TSeekOrigin::soBeginning), r.position);
        std::string got(size_t(r.count), '\0');
        EXPECT_EQ(s.Read(got.data(), r.count), r.expected) << r.sector << " " << r.position;
        got.resize(size_t(r.expected));
        // The guard is needed for the row at 25000, where substr would throw because the start
        // lies beyond the content.
        if (r.expected > 0) {
            EXPECT_EQ(got, content.substr(size_t(r.position), size_t(r.expected)));
        }
        // The position moves by the bytes delivered, not by those asked for: reading 100 at 19990
        // ends at 20000, and a read beyond the end stays at 25000.
        EXPECT_EQ(s.GetPosition(), r.position + r.expected);
    }

    TZVUnbufferedFileStream s(P("f"), 512, fmOpenRead);
    EXPECT_EQ(s.GetSize(), 20000);
    EXPECT_EQ(s.Seek(0, TSeekOrigin::soEnd), 20000);
    EXPECT_EQ(s.GetPosition(), 0); // asking for the end does not move
    // With an offset, seeking from the end does move, unlike the plain question for the end above.
    // It lands at 20000 - 10.
    EXPECT_EQ(s.Seek(-10, TSeekOrigin::soEnd), 19990);
    char tail[20];
    EXPECT_EQ(s.Read(tail, 20), 10);
    EXPECT_EQ(s.Read(tail, 20), 0); // at the end until it moves
    EXPECT_EQ(s.Seek(-5, TSeekOrigin::soCurrent), 19995);
    EXPECT_EQ(s.Read(tail, 20), 5);
    EXPECT_EQ(std::string(tail, 5), content.substr(19995));
    // The stream is for reading only: writing and resizing raise an error instead of returning a
    // count of 0.
    EXPECT_THROW(s.Write("x", 1), EWriteError);
    EXPECT_THROW(s.SetSize(0), EWriteError);
    EXPECT_THROW(TZVUnbufferedFileStream(P("missing"), 512, fmOpenRead), EFOpenError);
    EXPECT_THROW(TZVUnbufferedFileStream(root, 512, fmOpenRead), EFOpenError);
}

TEST_F(FileApi, VolumeInformationOfAPath) {
    TZVVolumeInfo info = GetVolumeInformationOf(root);
    EXPECT_EQ(info.MaxComponentLength, 255u);
    EXPECT_FALSE(info.FileSystemName.empty());
    EXPECT_EQ(GetVolumeInformationOf(root + "/").SerialNumber, info.SerialNumber);
    // A path that does not exist raises no error and gives the largest 32-bit signed value, so a
    // caller comparing name lengths meets no practical limit.
    EXPECT_EQ(GetVolumeInformationOf(P("missing")).MaxComponentLength, 2147483647u);
}
