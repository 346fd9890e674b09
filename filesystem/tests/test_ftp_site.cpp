// An FTP site as a folder, against a real server (pyftpdlib) on 127.0.0.1:
// listing, content by CRC, copies both ways, rename, delete, make folder,
// passive and active data connections, and what the log shows.
#include "ent_test_storage.h"
#include "entAbArchiveContainer.h"
#include "entFTP.h"
#include "entFactory.h"
#include "entLocal.h"
#include "entStreamCache.h"
#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvProcess.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"
#include "zvTestFtpServer.h"
#include "zvTestLogLines.h"
#include "zvUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char* const User = "user";
const char* const Secret = "pw-Secret9";

// Missing parent folders are made first, so a test can name a nested path in one call. An existing
// file is replaced, and binary mode writes CR LF unchanged. The stream is a temporary that closes
// at the end of the statement, so the bytes are on disk when the function returns.
void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Comparing with
// a non-empty literal therefore also proves that the file exists, which comparing two results of
// this function does not.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tree both sides start from.
void MakeTree(const fs::path& at) {
    // The fixed seed gives the same bytes on each call. SetUp calls MakeTree once for the server
    // and once for the local side, and the CRC comparisons need b.bin to be equal on both.
    std::mt19937 random(3);
    // Each byte value turns up about 300000 / 256 = 1170 times, so b.bin holds many CR and LF
    // bytes and a transfer that rewrote line ends would change its CRC.
    std::string binary(300000, '\0');
    for (char& c : binary)
        c = static_cast<char>(random());
    WriteFile(at / "a.txt", "line one\nline two\n\nend\n");
    WriteFile(at / "b.bin", binary);
    WriteFile(at / "sub name" / "c.dat", "c");
    // An empty file still counts as a pair, so the tree has four files: a.txt, b.bin, c.dat and
    // d.txt.
    WriteFile(at / "sub name" / "deeper" / "d.txt", "");
    // A folder without files adds nothing to the pair count, but CompareByCRC still checks that it
    // exists on the other side as a folder.
    fs::create_directories(at / "empty");
}

// The bool parameter selects passive or active data connections, so each TEST_P body runs twice.
// SetUp builds equal trees in srv/tree and local, serves srv, and points the process-wide log,
// message box and settings hooks at members of the fixture; TearDown has to take those hooks back
// before the members die.
class FtpSiteTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Skipping returns from SetUp at once, with the server pointer still null. GoogleTest
        // calls TearDown even then, and TearDown uses the null pointer to tell that there is
        // nothing to undo.
        if (!TTestFtpServer::Available()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
        MarkMainThread();
        SetMessageBoxPresenter(&boxes);
        // These globals outlive a test, so they are put to known values here instead of relying on
        // what an earlier test left.
        ScriptConfirmMode = cmNoToAll;
        OperationCancelled = false;
        OperationAnswers = 0;
        CaseSensitiveNames = true;
        SetLogMode(2);
        SetLogTarget(&log);
        settings.PASVMode = GetParam();
        // The lambda hands out a copy of the member at the moment it is called. A test can
        // therefore change settings after SetUp, as long as it does so before it opens the site.
        // It captures this, so TearDown must unset it.
        SetFTPSettingsSource([this] { return settings; });
        MakeTree(tmp.Path() / "srv" / "tree");
        MakeTree(tmp.Path() / "local");
        // srv is the root the URLs start from, which is why Url("tree") reaches srv/tree.
        server = std::make_unique<TTestFtpServer>(tmp / "srv", tmp.path(), User, Secret);
        CreateEntryFactory();
        TEntryFactory::Instance()->RegisterDefaultClasses();
    }
    void TearDown() override {
        if (!server) return;
        // The factory and the stream cache are freed while the server still runs and the log and
        // settings hooks are still set, so whatever they do while closing still finds them.
        FreeEntryFactory();
        FreeStreamCache();
        ClearRunOnlyFTPPasswords();
        SetFTPSettingsSource(nullptr);
        SetLogTarget(nullptr);
        SetLogMode(1);
        SetMessageBoxPresenter(nullptr);
        ScriptConfirmMode = cmPrompt;
        server.reset();
    }
    std::string Url(const std::string& path, bool withPassword = true) {
        return "ftp://" + std::string(User) + (withPassword ? ":" + std::string(Secret) : "") +
               "@127.0.0.1:" + std::to_string(server->Port()) + "/" + path;
    }
    // The result is null when the path does not open, so callers assert on it before using it.
    TContainer* OpenFolder(const std::string& path) {
        TEntry* entry = FactoryOpenPath(path);
        return entry ? entry->AsContainer() : nullptr;
    }
    // The folder is listed first if it has not been yet; a folder already loaded is not asked
    // again, so changes made behind its back need a Refresh. Null means no such child, which tests
    // also use to prove absence. Callers do not release the result.
    static TEntry* Child(TContainer* c, const std::string& name) {
        c->EnsureLoaded();
        const int32_t index = c->IndexOfName(name);
        return index >= 0 ? c->GetChild(index) : nullptr;
    }
    // Pairs every file below local with the FTP side's; counts the pairs.
    int CompareByCRC(TContainer* local, TContainer* remote) {
        int pairs = 0;
        local->EnsureLoaded();
        // These children arrive with a reference each, given back by the Release at the end of the
        // loop body. A continue or return added inside the loop would leak one.
        for (TEntry* l : local->ReferencedChildren()) {
            // The lookup runs from local to remote, so extra entries on the remote side go
            // unnoticed; tests that care check the names or the count themselves.
            TEntry* r = Child(remote, l->Name);
            EXPECT_NE(r, nullptr) << l->Name;
            // A failed EXPECT does not stop the function, so r is tested again before it is used.
            if (r && l->IsContainer()) {
                EXPECT_TRUE(r->GetKind() & ekFolder) << l->Name;
                // Folders add the pairs found below them and do not count themselves.
                pairs += CompareByCRC(l->AsContainer(), r->AsContainer());
            } else if (r) {
                EXPECT_EQ(l->GetCRC(), r->GetCRC()) << l->Name;
                EXPECT_EQ(l->GetSize(), r->GetSize()) << l->Name;
                ++pairs;
            }
            l->Release();
        }
        return pairs;
    }

    // Members are destroyed in reverse order, so this folder, declared first, outlives the server
    // that serves files from it.
    TTempFolder tmp;
    TTestBoxes boxes{mrNo};
    TTestLogLines log;
    TFTPSettings settings;
    std::unique_ptr<TTestFtpServer> server;
};

// The steps build on one another: the final set of names is the result of the uploads, the rename,
// the deletion and the new folder, so a step added or moved here changes the expectations at the
// end.
TEST_P(FtpSiteTest, ListsComparesCopiesRenamesDeletesAndMakesFolders) {
    TContainer* remote = OpenFolder(Url("tree"));
    ASSERT_NE(remote, nullptr);
    TContainer* local = OpenFolder(tmp / "local");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(remote->GetFullPath(), Url("tree", false)); // no password in a path
    EXPECT_EQ(CompareByCRC(local, remote), 4);

    // Local to FTP, twice: the server cannot set times, which is logged once.
    WriteFile(tmp.Path() / "local" / "new.txt", "new\n");
    WriteFile(tmp.Path() / "local" / "new2.bin", std::string(70000, 'n'));
    // CompareByCRC has already loaded this folder, so files written straight to disk stay unknown
    // to it until the refresh.
    local->Refresh();
    CopyEntryTo(Child(local, "new.txt"), remote);
    CopyEntryTo(Child(local, "new2.bin"), remote);
    EXPECT_EQ(ReadFile(tmp.Path() / "srv" / "tree" / "new.txt"), "new\n");
    EXPECT_EQ(ReadFile(tmp.Path() / "srv" / "tree" / "new2.bin"), std::string(70000, 'n'));
    EXPECT_EQ(log.Count("Unable to set the time"), 1u);

    // A folder tree from FTP to local.
    CopyEntryTo(Child(remote, "sub name"), local->AsContainer());
    // The target is a subfolder, so the copy lands in local/empty and leaves local/b.bin alone.
    CopyEntryTo(Child(remote, "b.bin"), Child(local, "empty")->AsContainer());
    EXPECT_EQ(ReadFile(tmp.Path() / "local" / "empty" / "b.bin"),
              ReadFile(tmp.Path() / "srv" / "tree" / "b.bin"));

    Child(remote, "a.txt")->Rename("renamed.txt");
    EXPECT_FALSE(fs::exists(tmp.Path() / "srv" / "tree" / "a.txt"));
    EXPECT_EQ(ReadFile(tmp.Path() / "srv" / "tree" / "renamed.txt"), "line one\nline two\n\nend\n");

    {
        // Held, as the operations hold what they delete: freed after the folder's lock is given back.
        TEntryRef deleted(Child(remote, "sub name"));
        deleted.get()->Delete();
    }
    EXPECT_FALSE(fs::exists(tmp.Path() / "srv" / "tree" / "sub name"));
    // There is no Refresh before this, so it shows that the deletion also took the entry out of
    // the listing already loaded.
    EXPECT_EQ(Child(remote, "sub name"), nullptr);

    ASSERT_NE(remote->CreateChild("made", remote, ekFolder), nullptr);
    EXPECT_TRUE(fs::is_directory(tmp.Path() / "srv" / "tree" / "made"));

    // What the server's folder holds now, and that a fresh listing agrees.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp.Path() / "srv" / "tree"))
        names.insert(e.path().filename().string());
    // Of the four starting entries, "sub name" is gone and a.txt has a new name; two uploads and
    // one new folder are added: 4 - 1 + 2 + 1 = 6.
    EXPECT_EQ(names, (std::set<std::string>{"renamed.txt", "b.bin", "empty", "new.txt", "new2.bin", "made"}));
    // Without the refresh, the count would come from the list kept up to date by the operations,
    // not from the server.
    remote->Refresh();
    EXPECT_EQ(remote->GetChildCount(), 6);

    // The password never reaches the log; its command shows stars.
    EXPECT_EQ(log.Count(Secret), 0u);
    // Exactly one PASS for the whole test also means that one login served the listings, copies,
    // rename, deletion and folder creation.
    EXPECT_EQ(log.Count(std::string("Sent> PASS ") + MaskedSecret), 1u);
    EXPECT_GE(log.Count("Sent> MLSD"), 1u);
    EXPECT_EQ(log.Count(GetParam() ? "Sent> PASV" : "Sent> PORT") > 0, true);
}

// Reading the CRC brings the file over, so the cache has a local copy whose permissions can be
// looked at.
TEST_P(FtpSiteTest, DownloadedCopiesArePrivate) {
    TContainer* remote = OpenFolder(Url("tree"));
    ASSERT_NE(remote, nullptr);
    TEntry* file = Child(remote, "b.bin");
    ASSERT_NE(file, nullptr);
    (void)file->GetCRC();
    std::string copy;
    // On success the path of the cached copy is stored in the last argument.
    ASSERT_TRUE(StreamCache().GetCacheFile(file, 0, copy));
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // The mask drops the file type bits that stat returns in the same field. 0600 lets the owner
    // read and write and gives the group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The folder is checked as well: 0700 keeps other users from listing it or reaching the names
    // inside.
    ASSERT_EQ(::stat(fs::path(copy).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_P(FtpSiteTest, AnUploadTheSiteRefusesLeavesItsFileAndIsNotReadBackFromTheLocalCopy) {
    // The anonymous login may only read.
    TContainer* remote = OpenFolder("ftp://127.0.0.1:" + std::to_string(server->Port()) + "/tree");
    ASSERT_NE(remote, nullptr);
    TEntry* file = Child(remote, "a.txt");
    ASSERT_NE(file, nullptr);
    // Taken from the server's disk before the attempt, so both later checks compare with content
    // that did not pass through the FTP code.
    const std::string original = ReadFile(tmp.Path() / "srv" / "tree" / "a.txt");
    {
        std::unique_ptr<TStream> out = file->OpenWrite();
        const std::string text = "refused text\n";
        out->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
        // Writing to the stream succeeds and the refusal comes out at the commit, so code that
        // skipped CommitStream would not learn that the upload failed.
        EXPECT_THROW(CommitStream(*out), std::exception);
    }
    EXPECT_EQ(ReadFile(tmp.Path() / "srv" / "tree" / "a.txt"), original);
    // The same entry is read again: it has to give the site's content, not the refused text that
    // was written on this side.
    std::unique_ptr<TStream> in = file->OpenRead();
    std::string read(static_cast<size_t>(in->GetSize()), '\0');
    in->ReadBuffer(read.data(), static_cast<int32_t>(read.size()));
    EXPECT_EQ(read, original);
}

TEST_P(FtpSiteTest, ListOptsListsWithLIST) {
    // Has to be set before the folder is opened and listed. With 3 the listing goes out as "LIST
    // -la" and MLSD is not tried first.
    settings.ListOpts = 3;
    TContainer* remote = OpenFolder(Url("tree"));
    ASSERT_NE(remote, nullptr);
    EXPECT_NE(Child(remote, "b.bin"), nullptr);
    EXPECT_EQ(log.Count("Sent> MLSD"), 0u);
    // One listing is enough for OpenFolder and Child together, as the loaded folder is not asked
    // again.
    EXPECT_EQ(log.Count("Sent> LIST -la"), 1u);
}

// The server refuses MODE Z. The four files must still compare equal, and the refusal is
// remembered: one attempt and one log line cover the listings and the downloads.
TEST_P(FtpSiteTest, RefusedCompressionFallsBackToStreamMode) {
    settings.UseCompression = true;
    TContainer* remote = OpenFolder(Url("tree"));
    ASSERT_NE(remote, nullptr);
    TContainer* local = OpenFolder(tmp / "local");
    EXPECT_EQ(CompareByCRC(local, remote), 4);
    EXPECT_EQ(log.Count("Sent> MODE Z"), 1u);
    EXPECT_EQ(log.Count("stream mode is used"), 1u);
}

// FTP commands end at a line break, so this name put into a command would be read as two, the
// second being "DELE b.bin". The checks cover copying, creating and renaming, and the count of
// sent commands shows that the refusal comes before anything goes out.
TEST_P(FtpSiteTest, NamesWithLineBreaksAreRefusedBeforeSending) {
    TContainer* remote = OpenFolder(Url("tree"));
    ASSERT_NE(remote, nullptr);
    WriteFile(tmp.Path() / "local" / "evil\r\nDELE b.bin", "x");
    TContainer* local = OpenFolder(tmp / "local");
    local->Refresh();
    TEntry* evil = Child(local, "evil\r\nDELE b.bin");
    ASSERT_NE(evil, nullptr);
    ASSERT_NE(Child(remote, "b.bin"), nullptr); // listed before counting
    // The login and the listing have sent commands already, so the later count is compared with
    // this one and not with zero.
    const size_t sent = log.Count("Sent> ");
    try {
        CopyEntryTo(evil, remote);
        FAIL() << "copied";
    } catch (const EContainerError& e) {
        EXPECT_NE(std::string(e.what()).find("line break"), std::string::npos) << e.what();
    }
    // A lone LF is refused too, not just the CR LF pair.
    EXPECT_THROW(remote->CreateChild("a\nb", remote, ekFolder), EContainerError);
    EXPECT_THROW(Child(remote, "b.bin")->Rename("x\ny"), EContainerError);
    EXPECT_EQ(log.Count("Sent> "), sent);
    EXPECT_TRUE(fs::exists(tmp.Path() / "srv" / "tree" / "b.bin"));
}

TEST_P(FtpSiteTest, MalformedAndAnonymousUrls) {
    // A URL without a host has no root to name, so asking for its key throws.
    EXPECT_THROW(TFTPSiteContainer::GetRootKey("ftp://"), EContainerError);
    // The URL is well formed but the folder is missing on the server: that gives null, where a
    // malformed URL throws.
    EXPECT_EQ(FactoryOpenPath("ftp://" + std::string(User) + ":" + Secret +
                              "@127.0.0.1:" + std::to_string(server->Port()) + "/no such/x"),
              nullptr);
    try {
        // 99999 is above the highest port number, 65535, so the URL is refused as malformed before
        // a connection is tried.
        FactoryOpenPath("ftp://u@h:99999/");
        FAIL() << "opened";
    } catch (const EContainerError& e) {
        EXPECT_STREQ(e.what(), "Invalid URL format");
    }
    // The part before the @ is the user, empty here; the path does not belong to the key.
    EXPECT_EQ(TFTPSiteContainer::GetRootKey("ftp://127.0.0.1/x"), "@127.0.0.1");
    TContainer* anonymous = OpenFolder("ftp://127.0.0.1:" + std::to_string(server->Port()) + "/tree");
    ASSERT_NE(anonymous, nullptr);
    EXPECT_NE(Child(anonymous, "a.txt"), nullptr);
    // Without a password and with no one to ask, nothing opens.
    EXPECT_EQ(FactoryOpenPath("ftp://other@127.0.0.1:" + std::to_string(server->Port()) + "/tree"), nullptr);
}

// Reads an entry from start to end through its own stream, without making a copy in a folder.
// Callers compare the result with whole files, so the 0 passed to CopyStreamData has to stand for
// the complete stream.
std::string Content(TEntry* e) {
    std::unique_ptr<TStream> s = e->OpenRead();
    enttest::TMemStream m;
    CopyStreamData(*s, m, 0);
    return m.Data();
}

TEST_P(FtpSiteTest, AFailedLoginSaysWhyAndNeverShowsThePassword) {
    const std::string wrong = "Wrong-pw-7";
    // A port nothing listens on: bound, then closed.
    int closedPort = 0;
    {
        // The address is zeroed, so the port asked for is 0 and the system picks a free one.
        // getsockname then tells which, and closing the socket leaves a port where a connection is
        // refused.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        // sin_port is in network byte order and has to be turned round before it goes into a URL.
        closedPort = ntohs(a.sin_port);
        ::close(fd);
    }
    // A name with a label longer than 63 characters is refused without asking a name server.
    const std::string noHost = std::string(64, 'h') + ".invalid";
    const std::string port = std::to_string(server->Port());
    // Failure is the beginning of the expected message, with the user but not the password. What
    // follows it, such as the server's own words after 530, is left open.
    struct TCase {
        std::string Url;
        std::string Failure;
    } cases[] = {
        {"ftp://user:" + wrong + "@127.0.0.1:" + port + "/tree",
         "ftp://user@127.0.0.1:" + port + ": Authentication failed: 530 "},
        {"ftp://user:" + wrong + "@127.0.0.1:" + std::to_string(closedPort) + "/tree",
         "ftp://user@127.0.0.1:" + std::to_string(closedPort) + ": Connection refused"},
        {"ftp://user:" + wrong + "@" + noHost + "/tree", "ftp://user@" + noHost + ": Host not found"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Failure);
        EXPECT_EQ(FactoryOpenPath(c.Url), nullptr);
        // Read straight after the failed open, before another open can replace it.
        const std::string failure = TEntryFactory::LastOpenFailure();
        // rfind with position 0 looks at the start alone, so this is a "starts with" test.
        EXPECT_EQ(failure.rfind(c.Failure, 0), 0u) << failure;
        EXPECT_EQ(failure.find(wrong), std::string::npos);
        EXPECT_GE(log.Count(c.Failure), 1u);
    }
    EXPECT_EQ(log.Count(wrong), 0u);
}

// Files whose lines end in CR LF, as a Windows user keeps them: on the site
// (srv/crlf, returned) and in "mine"; and an empty "down" to copy into.
fs::path MakeCrLfFiles(const fs::path& root) {
    // The same three files go to both places, which is why comparing mine with the site gives 3
    // pairs. notes.txt ends without a line end, so adding one in transit would show.
    const fs::path site = root / "srv" / "crlf";
    for (const fs::path& at : {site, root / "mine"}) {
        WriteFile(at / "run.bat", "@echo off\r\nset A=1\r\necho %A%\r\n");
        WriteFile(at / "main.c", "#include <stdio.h>\r\nint main(void)\r\n{\r\n    return 0;\r\n}\r\n");
        WriteFile(at / "notes.txt", "first line\r\nsecond line\r\nno line end at the end");
    }
    fs::create_directories(root / "down");
    return site;
}

TEST_P(FtpSiteTest, CrLfFilesKeepTheirBytesOverBinaryTransfers) {
    // The files must be on the server's disk before the folder is opened and listed.
    const fs::path site = MakeCrLfFiles(tmp.Path());
    TContainer* remote = OpenFolder(Url("crlf"));
    ASSERT_NE(remote, nullptr);
    TContainer* mine = OpenFolder(tmp / "mine");
    ASSERT_NE(mine, nullptr);
    // Compared by CRC and byte for byte: the same.
    EXPECT_EQ(CompareByCRC(mine, remote), 3);
    for (const char* name : {"run.bat", "main.c", "notes.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Content(Child(remote, name)), ReadFile(tmp.Path() / "mine" / name));
    }
    // Copied down and up: byte-identical.
    TContainer* down = OpenFolder(tmp / "down");
    ASSERT_NE(down, nullptr);
    for (const char* name : {"run.bat", "main.c", "notes.txt"}) {
        SCOPED_TRACE(name);
        CopyEntryTo(Child(remote, name), down);
        EXPECT_EQ(ReadFile(tmp.Path() / "down" / name), ReadFile(site / name));
    }
    WriteFile(tmp.Path() / "mine" / "up.bat", "rem uploaded\r\ncall run.bat\r\n");
    // The folder was loaded by the comparison, so up.bat has to be picked up before Child can find
    // it.
    mine->Refresh();
    CopyEntryTo(Child(mine, "up.bat"), remote);
    EXPECT_EQ(ReadFile(site / "up.bat"), "rem uploaded\r\ncall run.bat\r\n");
    // ASCII mode is requested with TYPE A; with the default settings no transfer in this test may
    // ask for it.
    EXPECT_EQ(log.Count("Sent> TYPE A"), 0u);
}

TEST_P(FtpSiteTest, ChosenAsciiTransfersChangeCopiesButNeverComparisons) {
    // A user who chose ASCII for the masks keeps it.
    settings.TransferType = 2;
    const fs::path site = MakeCrLfFiles(tmp.Path());
    WriteFile(site / "data.bin", "binary\r\nstays\r\n");
    TContainer* remote = OpenFolder(Url("crlf"));
    ASSERT_NE(remote, nullptr);
    TContainer* mine = OpenFolder(tmp / "mine");
    ASSERT_NE(mine, nullptr);
    // Comparing reads the exact bytes even now. If it used the converted text, files that are
    // equal would differ by their CR bytes.
    EXPECT_EQ(CompareByCRC(mine, remote), 3);
    EXPECT_EQ(Content(Child(remote, "run.bat")), ReadFile(tmp.Path() / "mine" / "run.bat"));
    // A copy out is the ASCII transfer asked for: the lines end in LF here.
    TContainer* down = OpenFolder(tmp / "down");
    ASSERT_NE(down, nullptr);
    CopyEntryTo(Child(remote, "run.bat"), down);
    // Three lines lose one CR each; nothing else changes.
    EXPECT_EQ(ReadFile(tmp.Path() / "down" / "run.bat"), "@echo off\nset A=1\necho %A%\n");
    CopyEntryTo(Child(remote, "data.bin"), down);
    EXPECT_EQ(ReadFile(tmp.Path() / "down" / "data.bin"), "binary\r\nstays\r\n");
    // Lines that cross the pieces a copy reads: a lone CR that ends one
    // piece stays before the full piece after it; a CR LF split between
    // two pieces still becomes LF.
    const size_t piece = CopyChunkSize;
    // With a piece of 4 this would be "xxx\r", "yyyy", "\r\n". The first piece ends in a CR whose
    // successor is not known yet; the next piece starts with y, so the CR is kept, and the final
    // CR LF becomes LF.
    const std::string lone = std::string(piece - 1, 'x') + "\r" + std::string(piece, 'y') + "\r\n";
    // With a piece of 4 this would be "xxx\r" and then "\nend\r\n". The CR must be held back until
    // the next piece shows the LF, or it would be written out.
    const std::string split = std::string(piece - 1, 'x') + "\r\nend\r\n";
    WriteFile(site / "lone.txt", lone);
    WriteFile(site / "split.txt", split);
    remote->Refresh();
    CopyEntryTo(Child(remote, "lone.txt"), down);
    // Compared with == inside EXPECT_TRUE, so a failure does not print two texts of more than two
    // pieces each.
    EXPECT_TRUE(ReadFile(tmp.Path() / "down" / "lone.txt") == lone.substr(0, lone.size() - 2) + "\n");
    CopyEntryTo(Child(remote, "split.txt"), down);
    EXPECT_TRUE(ReadFile(tmp.Path() / "down" / "split.txt") == std::string(piece - 1, 'x') + "\nend\n");
    // The site's own copy is untouched, and still compares the same.
    EXPECT_EQ(Content(Child(remote, "run.bat")), ReadFile(site / "run.bat"));
}

// A zip on the site opens as a folder through one local copy, downloaded again
// only when the site lists the zip with another size or time; a change saved
// into it is stored on the site as a whole, sound archive.
TEST_P(FtpSiteTest, AZipOnTheSiteIsReadAndWrittenThroughOneLocalCopy) {
    const fs::path site = tmp.Path() / "srv" / "tree";
    WriteFile(tmp.Path() / "zsrc" / "a.txt", "alpha\n");
    WriteFile(tmp.Path() / "zsrc" / "sub" / "b.bin", ReadFile(site / "b.bin"));
    // The archive is made directly in the served folder before the site is opened, so the first
    // listing already has it.
    const std::string zipFile = (site / "t.zip").string();
    // Run inside zsrc, so the member names are relative: a.txt and sub/b.bin.
    ASSERT_EQ(ExecuteProcess({"zip", "-q", "-r", "-X", zipFile, "."}, tmp / "zsrc", true, true), 0);

    TContainer* remote = OpenFolder(Url("tree"));
    ASSERT_NE(remote, nullptr);
    auto* zip = dynamic_cast<TAbArchiveContainer*>(Child(remote, "t.zip"));
    ASSERT_NE(zip, nullptr);
    // Refreshing the remote folder may drop or replace its children; the reference keeps this
    // pointer valid for the rest of the test.
    TEntryRef holdZip(zip);
    // Splits at the first slash, so it reaches one folder deep: "sub/b.bin" looks up sub and then
    // b.bin in it. The lookup is repeated on each call because a refresh may replace the entries.
    // A missing folder or member gives null.
    auto member = [&](const std::string& path) -> TEntry* {
        const size_t slash = path.find('/');
        if (slash == std::string::npos) return Child(zip, path);
        TEntry* folder = Child(zip, path.substr(0, slash));
        return folder ? Child(folder->AsContainer(), path.substr(slash + 1)) : nullptr;
    };
    ASSERT_NE(member("a.txt"), nullptr);
    ASSERT_NE(member("sub/b.bin"), nullptr);
    EXPECT_EQ(Content(member("a.txt")), "alpha\n");
    EXPECT_EQ(Content(member("sub/b.bin")), ReadFile(site / "b.bin"));
    EXPECT_EQ(log.Count("Sent> RETR t.zip"), 1u);

    // Listed again unchanged: the members come from the same copy.
    remote->Refresh();
    // The site's folder is refreshed first, since its listing supplies the size and time that
    // decide whether the local copy still holds.
    zip->Refresh();
    EXPECT_EQ(Content(member("a.txt")), "alpha\n");
    EXPECT_EQ(Content(member("sub/b.bin")), ReadFile(site / "b.bin"));
    EXPECT_EQ(log.Count("Sent> RETR t.zip"), 1u);

    // A change saved into the zip lands on the site, once, as an archive unzip accepts.
    WriteFile(tmp.Path() / "local" / "new.txt", "added through the site\n");
    TContainer* local = OpenFolder(tmp / "local");
    ASSERT_NE(local, nullptr);
    zip->BeginFileOp(2);
    TEntry* added = zip->CopyEntryIn(Child(local, "new.txt"), zip);
    // The saved archive goes to the site once the bracket is closed; the check below expects a
    // single STOR for it.
    zip->EndFileOp();
    // CopyEntryIn returns the new entry with a reference for the caller, or null.
    if (added) added->Release();
    EXPECT_EQ(log.Count("Sent> STOR t.zip"), 1u);
    // unzip -t reads the members and checks their CRCs, so a cut or damaged upload fails here.
    EXPECT_EQ(ExecuteProcess({"unzip", "-tq", zipFile}, tmp.path(), true, true), 0);
    const fs::path out = tmp.Path() / "unzipped";
    fs::create_directories(out);
    ASSERT_EQ(ExecuteProcess({"unzip", "-q", zipFile, "-d", out.string()}, tmp.path(), true, true), 0);
    EXPECT_EQ(ReadFile(out / "new.txt"), "added through the site\n");
    EXPECT_EQ(ReadFile(out / "a.txt"), "alpha\n");
    EXPECT_EQ(ReadFile(out / "sub" / "b.bin"), ReadFile(site / "b.bin"));

    remote->Refresh();
    zip->Refresh();
    ASSERT_NE(member("new.txt"), nullptr);
    EXPECT_EQ(Content(member("new.txt")), "added through the site\n");

    // Changed on the site by someone else: listed with another size, so copied again.
    const size_t downloads = log.Count("Sent> RETR t.zip");
    WriteFile(tmp.Path() / "zsrc" / "other.txt", "from elsewhere\n");
    ASSERT_EQ(ExecuteProcess({"zip", "-q", "-X", zipFile, "other.txt"}, tmp / "zsrc", true, true), 0);
    remote->Refresh();
    zip->Refresh();
    ASSERT_NE(member("other.txt"), nullptr);
    EXPECT_EQ(Content(member("other.txt")), "from elsewhere\n");
    EXPECT_EQ(Content(member("new.txt")), "added through the site\n");
    // Several members are read after the change, yet the archive is fetched one more time, not
    // once for each member.
    EXPECT_EQ(log.Count("Sent> RETR t.zip"), downloads + 1);
}

// The names replace the default /0 and /1, so a failing run tells which kind of data connection it
// used.
INSTANTIATE_TEST_SUITE_P(DataConnections, FtpSiteTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Passive" : "Active";
                         });

TEST(FtpUrl, PartsAndBuiltPaths) {
    // The last @ ends the password, so "u:p@ss@host" has the password "p@ss", and a slash before
    // that @ belongs to it too. The host stops at the first character that cannot be part of it,
    // and the rest becomes the path: "host:/x" gives the path ":/x" with port 21, "bad host/"
    // gives " host/".
    struct TCase {
        std::string Url;
        bool Ok;
        std::string Host = {}, User = {}, Path = {}, Password = {};
        int32_t Port = 21;
    } cases[] = {
        {"ftp://u:p@host:2121/a/b", true, "host", "u", "a/b", "p", 2121},
        {"FTP://host/a", true, "host", "", "a", "", 21},
        {"ftp://host", true, "host", "", "", "", 21},
        {"ftp://u@host/", true, "host", "u", "", "", 21},
        {"ftp://u:p@ss@host/x", true, "host", "u", "x", "p@ss", 21},
        {"ftp://u:se/cret@host/x", true, "host", "u", "x", "se/cret", 21},
        {"ftp://", false},
        {"ftp://host:99999/", false},
        {"ftp://host:/x", true, "host", "", ":/x", "", 21},
        {"ftp://bad host/", true, "bad", "", " host/", "", 21},
        {"http://host/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        std::string host, user, path, password;
        int32_t port;
        ASSERT_EQ(ParseFTPURL(c.Url, host, user, path, port, password), c.Ok);
        // The outputs of a refused URL are not looked at; port has no value of its own before the
        // call.
        if (!c.Ok) continue;
        EXPECT_EQ(host, c.Host);
        EXPECT_EQ(user, c.User);
        EXPECT_EQ(path, c.Path);
        EXPECT_EQ(password, c.Password);
        EXPECT_EQ(port, c.Port);
    }
    // The anonymous user and the default port 21 are left out of the built URL; another user or
    // port is written, and an empty host gives an empty string.
    EXPECT_EQ(BuildFTPURL("anonymous", "", "h", "p", 21), "ftp://h/p");
    EXPECT_EQ(BuildFTPURL("u", "", "h", "p", 2121), "ftp://u@h:2121/p");
    EXPECT_EQ(BuildFTPURL("u", "", "", "p", 21), "");
}

} // namespace
