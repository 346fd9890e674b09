// zv2 running scripts on archives as a real process, with no display: a
// damaged archive deletes nothing on the other side and ends the run with
// exit code 1; members that cannot be shown are named on standard error,
// and a mirror keeps what it would delete for want of them;
// copies into a zip are compared with what the saved zip holds.
#include "zv2Run.h"
#include "zvProcess.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Test files are written with this one time, so a pair is equal in age unless a test subtracts
// from it: T0 - 3600 makes a file one hour older.
constexpr int64_t T0 = 1622548800; // 2021-06-01 12:00:00 UTC

// Relative path to content of every file below root.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
    // Folders get no entry of their own, so an empty folder does not show in the result. Comparing
    // two such maps checks names and contents together: a deleted, added or changed file makes
    // them unequal.
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) tree[fs::relative(e.path(), root).string()] = ReadText(e.path());
    return tree;
}

// The search resumes one character after the last hit, so overlapping hits count: "aa" is found
// twice in "aaa". An empty part would count once for each position, the end included.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The temporary folder is declared before home because members are initialised in that order and
// home takes its path from it. Each test gets a fixture object of its own, so no archive or script
// carries over to the next test.
class ArchiveProcess : public testing::Test {
protected:
    TTempFolder temp{"zvarchproc"};
    const fs::path home = temp.Path();

    // The file has one fixed name, so a second call replaces the first script. The stream is a
    // temporary that closes at the end of its statement, which puts the whole text on disk before
    // a process is started to read it.
    fs::path Script(const std::string& text) {
        const fs::path p = home / "script.txt";
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Makes test data with an outside tool, run in the given folder so that relative names such as
    // ../t.tar work. A failed ASSERT in here leaves this helper and marks the test as failed, but
    // the calling test goes on to its next line.
    void Run(const std::vector<std::string>& args, const fs::path& where) {
        ASSERT_EQ(ExecuteProcess(args, where.string(), true, true), 0) << args.front();
    }
    // The same seed gives the same bytes on each run, and different seeds keep the files apart.
    // Random bytes hardly compress, so half of a compressed archive really lacks member data.
    static std::string Noise(size_t size, unsigned seed) {
        std::mt19937 gen(seed);
        std::string s(size, '\0');
        for (char& c : s)
            c = static_cast<char>(gen());
        return s;
    }
};

TEST_F(ArchiveProcess, AMirrorFromADamagedArchiveDeletesNothingAndEndsWithExitCodeOne) {
    const fs::path src = home / "src";
    for (int i = 1; i <= 3; ++i)
        Write(src / ("f" + std::to_string(i) + ".bin"), Noise(30000, static_cast<unsigned>(i)), T0);
    Run({"tar", "-cf", "../t.tar", "f1.bin", "f2.bin", "f3.bin"}, src);
    Run({"tar", "-czf", "../t.tgz", "f1.bin", "f2.bin", "f3.bin"}, src);
    Run({"zip", "-q", "-X", "../t.zip", "f1.bin", "f2.bin", "f3.bin"}, src);
    // With -k the source stays for the later copies to the right side. With -n no file name is
    // stored in the gzip, which leaves the archive's own name, f1.gz, to name the member; the
    // right side therefore gets a file f1.
    Run({"gzip", "-k", "-n", "f1.bin"}, src);
    fs::rename(src / "f1.bin.gz", home / "f1.gz");
    const std::string tar = ReadText(home / "t.tar");
    const std::string tgz = ReadText(home / "t.tgz");
    const std::string zip = ReadText(home / "t.zip");
    const std::string gz = ReadText(home / "f1.gz");
    // The tar cut falls exactly between members: a 512 byte header, then 30000 bytes padded to 59
    // blocks of 512, which is 30208. What remains is well formed but lacks two members and the end
    // marker. The gzip loses its 8 byte trailer and 12 bytes of data. Half a zip has lost the
    // central directory at its end, hence the other message.
    struct Row {
        const char* name;
        std::string bytes;
        const char* message;
    } rows[] = {
        // Cut after its first member, as a download that stopped there.
        {"cut.tar", tar.substr(0, 512 + 30208), "is damaged or incomplete"},
        {"cut.tgz", tgz.substr(0, tgz.size() / 2), "is damaged or incomplete"},
        {"f1.gz", gz.substr(0, gz.size() - 20), "is damaged or incomplete"},
        {"cut.zip", zip.substr(0, zip.size() / 2), "does not appear to be a valid zip archive"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path right = home / (std::string("right-") + row.name);
        for (int i = 1; i <= 3; ++i)
            Write(right / ("f" + std::to_string(i) + ".bin"), ReadText(src / ("f" + std::to_string(i) + ".bin")), T0);
        // Besides the copies of the members, the right side gets files that the source archives
        // lack. A mirror that took the shortened archive at its word would have f2.bin, f3.bin and
        // these to delete.
        Write(right / "f1", "the gzip's member", T0);
        Write(right / "keep.txt", "only on the right", T0);
        Write(right / "sub" / "deep.txt", "deep on the right", T0);
        const auto before = TreeOf(right);
        const fs::path archive = home / row.name;
        // The f1.gz row overwrites the intact file of that name, which is why the good bytes of
        // all four archives were read before the loop.
        std::ofstream(archive, std::ios::binary) << row.bytes;
        const fs::path script = Script("option confirm:yes-to-all\nload %1 %2\nexpand all\nsync mirror:lt->rt\n");
        const Zv2Result r = RunZv2({"--silent", "@" + script.string(), archive.string(), right.string()}, home);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(archive.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        EXPECT_EQ(TreeOf(right), before);
    }
}

TEST_F(ArchiveProcess, MembersThatCannotBeShownAreNamedOnStandardError) {
    Write(home / "one" / "same", "a file", T0);
    Write(home / "one" / "inner.txt", "top", T0);
    Write(home / "two" / "same" / "inner.txt", "below a file", T0);
    // Two -C options join two folders in one archive, so that same is stored as a file and
    // same/inner.txt as a member below it. No single folder on disk could hold both names.
    Run({"tar", "-cf", "t.tar", "-C", (home / "one").string(), "same", "inner.txt", "-C", (home / "two").string(),
         "same/inner.txt"},
        home);
    Write(home / "R" / "inner.txt", "top", T0);
    const fs::path script = Script("log normal %HOME%/log.txt\nload %1 %2\nexpand all\n");
    const Zv2Result r = RunZv2({"--silent", "@" + script.string(), (home / "t.tar").string(), (home / "R").string()},
                               home);
    // Loading alone succeeds although a member is left out: the message is a notice here, while a
    // mirror that has to keep something because of it ends with 1.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string line = (home / "t.tar").string() + "/same/inner.txt cannot be shown: a file of that name is in the way";
    EXPECT_EQ(Count(r.err, line), 1u) << r.err;
    EXPECT_EQ(Count(ReadText(home / "log.txt"), line), 1u) << ReadText(home / "log.txt");
}

TEST_F(ArchiveProcess, AMirrorKeepsWhatTheArchiveHoldsButCannotShow) {
    // Members that cannot be placed or shown: same/inner.txt below the file
    // same, and a FIFO. The other side's items of their names stay.
    Write(home / "one" / "same", "a file", T0);
    Write(home / "one" / "inner.txt", "top", T0);
    Write(home / "two" / "same" / "inner.txt", "below a file", T0);
    // tar stores a FIFO as a member of that type without opening it, so creating the archive does
    // not wait for a writer.
    Run({"mkfifo", (home / "one" / "pipe").string()}, home);
    Run({"tar", "-cf", "t.tar", "-C", (home / "one").string(), "same", "inner.txt", "pipe", "-C",
         (home / "two").string(), "same/inner.txt"},
        home);
    const fs::path R = home / "R";
    Write(R / "same" / "inner.txt", "below a file", T0);
    Write(R / "pipe", "a file on the right", T0);
    // An hour older than the archive's inner.txt and different in content, so the mirror has a
    // file to replace as well as one to delete.
    Write(R / "inner.txt", "older top", T0 - 3600);
    Write(R / "other.txt", "only on the right", T0);
    const fs::path script = Script("option confirm:yes-to-all\nload %1 %2\nexpand all\nsync mirror:lt->rt\n");
    const Zv2Result r = RunZv2({"--silent", "@" + script.string(), (home / "t.tar").string(), R.string()}, home);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(Count(r.err, "Not deleted: same/: the other side holds same/inner.txt, which cannot be shown: a file of "
                           "that name is in the way"),
              1u)
        << r.err;
    EXPECT_EQ(Count(r.err, "Not deleted: pipe: the other side holds pipe, which cannot be shown: it is a FIFO"), 1u)
        << r.err;
    EXPECT_EQ(ReadText(R / "same" / "inner.txt"), "below a file");
    EXPECT_EQ(ReadText(R / "pipe"), "a file on the right");
    // The rest of the mirror is done.
    EXPECT_EQ(ReadText(R / "inner.txt"), "top");
    EXPECT_FALSE(fs::exists(R / "other.txt"));
}

TEST_F(ArchiveProcess, FilesWrittenIntoAZipAreComparedWithTheSavedZipWithoutFalseErrors) {
    const fs::path L = home / "L";
    for (int i = 1; i <= 11; ++i) {
        Write(L / ("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i) + "\n", T0);
        Write(L / "sub" / ("g" + std::to_string(i) + ".txt"), Noise(100 + 37 * i, static_cast<unsigned>(i)), T0);
    }
    // These permissions are 0750, which the listing at the end must show as drwxr-x---.
    fs::permissions(L / "sub", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    struct Row {
        const char* label;
        const char* command;
    } rows[] = {{"copy", "select lt.orphan\ncopy lt->rt"}, {"mirror", "sync mirror:lt->rt"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const fs::path zip = home / (std::string(row.label) + ".zip");
        std::ofstream(zip, std::ios::binary).flush(); // an empty file is an empty zip
        if (std::string(row.label) == "mirror") {
            // The mirror also replaces and deletes members.
            Write(home / "old" / "f1.txt", "older content", T0 - 3600);
            Write(home / "old" / "gone.txt", "to be deleted", T0);
            // The empty file is removed first so that the zip tool creates an archive instead of
            // updating one. The mirror then starts with an older f1.txt to replace and gone.txt to
            // delete.
            fs::remove(zip);
            Run({"zip", "-q", "-X", zip.string(), "f1.txt", "gone.txt"}, home / "old");
        }
        const fs::path log = home / (std::string(row.label) + ".log");
        const fs::path report = home / (std::string(row.label) + ".xml");
        const fs::path script = Script("log verbose " + log.string() +
                                       "\noption confirm:yes-to-all\ncriteria binary\nload %1 %2\nexpand all\n" +
                                       row.command + "\nfolder-report layout:xml output-to:\"" + report.string() +
                                       "\"\n");
        const Zv2Result r = RunZv2({"--silent", "@" + script.string(), L.string(), zip.string()}, home);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string text = ReadText(log);
        EXPECT_EQ(Count(text, "Entry has been changed"), 0u) << text;
        EXPECT_EQ(Count(text, "Error extracting"), 0u) << text;
        EXPECT_EQ(Count(r.err, "Error"), 0u) << r.err;
        // Every pair, read back from the saved zip, matches.
        const std::string xml = ReadText(report);
        // There are 11 files at the top and 11 in sub, so 22 pairs. The first count asks for 22
        // matches and the second for 22 pairs in total; together they rule out an orphan or a pair
        // with another status, such as a gone.txt left behind.
        EXPECT_EQ(Count(xml, "<filecomp status=\"match\">"), 22u) << xml;
        EXPECT_EQ(Count(xml, "<filecomp "), 22u) << xml;
        EXPECT_EQ(ExecuteProcess({"unzip", "-tq", zip.string()}, home.string(), true, true), 0);
        // The folder made for the copies stores the source folder's mode.
        const fs::path listing = home / (std::string(row.label) + ".list");
        // The arguments after the command text become $0 and $1, so the shell never parses the
        // paths themselves. The listing of a named member has no heading, and its line begins with
        // ten characters of type and mode.
        ASSERT_EQ(ExecuteProcess({"sh", "-c", "unzip -Z \"$0\" sub/ > \"$1\"", zip.string(), listing.string()},
                                 home.string(), true, true),
                  0);
        EXPECT_EQ(ReadText(listing).substr(0, 10), "drwxr-x---") << ReadText(listing);
    }
}

} // namespace
