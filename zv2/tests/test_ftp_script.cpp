// zv2 running a silent script against an FTP site served by pyftpdlib on
// 127.0.0.1: content compared by CRC, copies both ways, renames and a new
// folder, a deleted folder tree; once over active and once over passive data
// connections, chosen by the FTP preference. Then what goes wrong: a refused
// login, a folder the site will not open, a server that stops answering; and
// CR LF files, which must compare the same and travel unchanged.
#include "zv2Run.h"
#include "zvTempFolder.h"
#include "zvTestFtpServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The server accepts this password and the tests put it in the address. They also search messages,
// logs and settings for it, so it must stay a text that would not turn up there by chance.
const char* const Secret = "pw-Secret9";

// Makes missing parent folders and replaces an existing file. Binary mode keeps CR LF as given,
// and the temporary stream is closed before the call returns, so a server or program started next
// sees the full content.
void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string. Comparing the result with a text that is
// not empty therefore also checks that the file exists.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The content of stem.txt, or of stem.old after a rename.
std::string ReadEither(const fs::path& folder, const std::string& stem) {
    return fs::exists(folder / (stem + ".old")) ? ReadText(folder / (stem + ".old"))
                                                : ReadText(folder / (stem + ".txt"));
}

// Folders are listed beside files, so an expected set has to name sub and sub/deeper as well as
// what lies in them.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(e.path(), folder).string());
    return names;
}

// Called once for each side, it gives both the same content, which the CRC comparison must then
// find exact. As 7919 is odd, i * 7919 runs through all remainders of 8192, and after the shift
// each byte value occurs 32 times in 8192 bytes. CR, LF and zero are thus all in b.bin, and a
// transfer that converted line ends would change it.
void MakeTree(const fs::path& at) {
    std::string binary(200000, '\0');
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 7919) >> 5);
    Write(at / "a.txt", "one\ntwo\n");
    Write(at / "b.bin", binary);
    Write(at / "sub" / "c.dat", "c");
    Write(at / "sub" / "deeper" / "d.txt", "deep\n");
}

// One row sets both the cause and the expected effect: passive goes into the settings file, and
// command is what the log must then show. The name becomes the end of the test's name.
struct TDataConnection {
    const char* name;
    bool passive;
    const char* command; // what opens each data connection
};

class FtpScript : public testing::TestWithParam<TDataConnection> {};

TEST_P(FtpScript, ASilentScriptComparesAndChangesAnFtpSite) {
    if (!TTestFtpServer::Available()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    TTempFolder tmp;
    const fs::path home = tmp.Path() / "home";
    const fs::path srv = tmp.Path() / "srv";
    const fs::path local = tmp.Path() / "local";
    // The settings file the program finds in its data folder.
    Write(home / "config" / "Tresswick Software" / "Zorvane" / "ZV2.ini",
          std::string("[FTP]\r\nPASVMode=") + (GetParam().passive ? "1" : "0") + "\r\n");
    // After this the two sides share four files. What is added next exists on one side each:
    // remote-only.dat and gone on the site, local-only.txt and newdir on the disk.
    MakeTree(srv / "tree");
    MakeTree(local);
    Write(srv / "tree" / "remote-only.dat", "from the site");
    Write(srv / "tree" / "gone" / "deep" / "g.txt", "deleted with its folder\n");
    Write(local / "local-only.txt", "from the disk\n");
    Write(local / "newdir" / "x.txt", "in a new folder\n");
    TTestFtpServer server(srv.string(), tmp.path(), "user", Secret);

    // The site is the left side and the disk the right. The order of the steps matters: the exact
    // files are copied out before any change, so same holds just the four shared ones. The folder
    // gone is deleted before the left orphans are copied, so g.txt does not reach the disk. The
    // rename comes last and acts on the left selection, turning the site's a.txt into a.old while
    // the local a.txt keeps its name.
    Write(home / "script.txt", "log verbose %HOME%/log.txt\n"
                               "option confirm:yes-to-all\n"
                               "load %1 %2\n"
                               "expand all\n"
                               "compare crc\n"
                               "select lt.exact.files\n"
                               "copyto lt path:relative \"%HOME%/same\"\n"
                               "select rt.orphan.files\n"
                               "copy rt->lt\n"
                               "select rt.orphan.folders\n"
                               "copy rt->lt\n"
                               "select lt.orphan.folders\n"
                               "delete recyclebin=no lt\n"
                               "select lt.orphan.files\n"
                               "copy lt->rt\n"
                               "select lt.exact.files\n"
                               "rename *.old\n");
    const std::string url =
        "ftp://user:" + std::string(Secret) + "@127.0.0.1:" + std::to_string(server.Port()) + "/tree";
    Zv2Result r = RunZv2({"--silent", "@" + (home / "script.txt").string(), url, local.string()}, home);
    const std::string log = ReadText(home / "log.txt");
    // The checks below depend on a finished script, so a failed run stops here and shows its
    // messages and log.
    ASSERT_EQ(r.exitCode, 0) << r.err << log;

    // Every pair compared the same: each FTP file was copied out as exact.
    EXPECT_EQ(Names(home / "same"),
              (std::set<std::string>{"a.txt", "b.bin", "sub", "sub/c.dat", "sub/deeper", "sub/deeper/d.txt"}))
        << log;
    // The site's file has its new name by now. Its content must equal the copy fetched before the
    // rename, which checks the binary download byte for byte.
    EXPECT_EQ(ReadText(home / "same" / "b.bin"), ReadText(srv / "tree" / "b.old"));

    // Copies both ways, a new folder on the site, and the renames on both sides.
    // The server cannot set times: whether an upload then counts as the same
    // or as newer depends on when its folder is listed again, so either name.
    EXPECT_EQ(ReadEither(srv / "tree" / "newdir", "x"), "in a new folder\n") << log;
    EXPECT_EQ(ReadText(local / "remote-only.dat"), "from the site");
    // Gone from the site by the delete step, and absent on the disk because that step ran before
    // the copy of the remaining orphans.
    EXPECT_FALSE(fs::exists(srv / "tree" / "gone"));
    EXPECT_FALSE(fs::exists(local / "gone"));
    EXPECT_EQ(ReadText(srv / "tree" / "a.old"), "one\ntwo\n") << log;
    EXPECT_EQ(ReadEither(srv / "tree", "local-only"), "from the disk\n");
    EXPECT_FALSE(fs::exists(srv / "tree" / "a.txt"));
    EXPECT_EQ(ReadText(local / "a.txt"), "one\ntwo\n") << "only the site's side was selected";

    // The password is in no log line and no settings file; the verbose log
    // holds the command channel, the password as a fixed row of stars.
    EXPECT_EQ(log.find(Secret), std::string::npos);
    const size_t pass = log.find("Sent> PASS");
    ASSERT_NE(pass, std::string::npos) << log;
    // The rest of the line up to its CR or LF is compared whole, so nothing may follow the stars.
    // Four stars for a password of ten characters also keep its length out of the log.
    EXPECT_EQ(log.substr(pass, log.find_first_of("\r\n", pass) - pass), "Sent> PASS ****");
    // Searched after the run, so that settings written by the program itself are covered and not
    // just the file the test made.
    for (const auto& e : fs::recursive_directory_iterator(home / "config"))
        if (e.is_regular_file()) {
            EXPECT_EQ(ReadText(e.path()).find(Secret), std::string::npos) << e.path();
        }

    // Every data connection of the run was of the chosen kind.
    const char* other = GetParam().passive ? "Sent> PORT" : "Sent> PASV";
    EXPECT_NE(log.find(std::string("Sent> ") + GetParam().command), std::string::npos) << log;
    EXPECT_EQ(log.find(other), std::string::npos) << log;
}

// Each row runs the whole scenario once, with its own folders and server. The last argument makes
// the tests end in Active and Passive instead of a number.
INSTANTIATE_TEST_SUITE_P(DataConnections, FtpScript,
                         testing::Values(TDataConnection{"Active", false, "PORT"},
                                         TDataConnection{"Passive", true, "PASV"}),
                         [](const testing::TestParamInfo<TDataConnection>& info) { return info.param.name; });

// The settings file the program finds in its data folder, with these [FTP] lines.
void WriteFtpSettings(const fs::path& home, const std::string& lines) {
    Write(home / "config" / "Tresswick Software" / "Zorvane" / "ZV2.ini", "[FTP]\r\n" + lines);
}

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address asks for port 0, for which the system picks a free port; getsockname then
    // tells which. The socket is closed without having listened, so a connection to that number is
    // refused at once instead of waiting for an answer.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST(FtpScriptErrors, LoginFailuresSayWhyOnStandardErrorAndNeverShowThePassword) {
    if (!TTestFtpServer::Available()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    TTempFolder tmp;
    const fs::path home = tmp.Path() / "home";
    const fs::path local = tmp.Path() / "local";
    Write(tmp.Path() / "srv" / "a.txt", "a\n");
    Write(local / "a.txt", "a\n");
    Write(home / "script.txt", "load %1 %2\ncompare crc\n");
    TTestFtpServer server((tmp.Path() / "srv").string(), tmp.path(), "user", Secret);
    // Differs from the password the server accepts, so the login is refused. It is this text, the
    // one in the address, that the messages must not repeat.
    const std::string wrong = "Not-the-pw-3";
    const std::string refused = std::to_string(ClosedPort());
    const std::string port = std::to_string(server.Port());
    // Failure is the part that both kinds of run must print. It names the user and the port but no
    // password. After the reply code 530 and a space it stops, so the wording of the server's own
    // reply does not matter.
    struct TCase {
        std::string Site;
        std::string Failure;
    } cases[] = {
        {"127.0.0.1:" + port, "ftp://user@127.0.0.1:" + port + ": Authentication failed: 530 "},
        {"127.0.0.1:" + refused, "ftp://user@127.0.0.1:" + refused + ": Connection refused"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Failure);
        // The closing slash lets the same address serve as a base folder for the script and, with
        // a.txt added, as a file for the quick comparison.
        const std::string url = "ftp://user:" + wrong + "@" + c.Site + "/";
        Zv2Result r = RunZv2({"--silent", "@" + (home / "script.txt").string(), url, local.string()}, home);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("Unable to load base folder: " + c.Failure), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(wrong), std::string::npos) << r.err;
        Zv2Result q = RunZv2({"/qc=crc", url + "a.txt", (local / "a.txt").string()}, home);
        // Both a.txt files hold the same text, so a code other than 0 can come from the failed
        // connection but not from a difference.
        EXPECT_NE(q.exitCode, 0);
        EXPECT_NE(q.err.find("zv2: " + c.Failure), std::string::npos) << q.err;
        EXPECT_EQ(q.err.find(wrong), std::string::npos) << q.err;
        // A site that could not be asked must not be reported as one that lacks the file.
        EXPECT_EQ(q.err.find("does not exist"), std::string::npos) << q.err;
    }
}

TEST(FtpScriptErrors, AFolderTheSiteWillNotOpenIsNeverMirroredAway) {
    if (!TTestFtpServer::Available()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    TTempFolder tmp;
    const fs::path home = tmp.Path() / "home";
    const fs::path srv = tmp.Path() / "srv";
    const fs::path local = tmp.Path() / "local";
    Write(srv / "tree" / "a.txt", "the site's a\n");
    Write(srv / "tree" / "new.txt", "only on the site\n");
    Write(srv / "tree" / "locked" / "secret.txt", "never listed\n");
    Write(local / "a.txt", "an older a\n");
    Write(local / "stale.txt", "only here\n");
    // To the mirror these would look like files missing on the site if the refused listing were
    // taken for an empty folder, and it would delete them.
    Write(local / "locked" / "keep.txt", "kept\n");
    Write(local / "locked" / "deeper" / "keep2.txt", "kept too\n");
    // The last argument names the folder that the server refuses to open, relative to its root.
    TTestFtpServer server(srv.string(), tmp.path(), "user", Secret, "tree/locked");
    Write(home / "script.txt", "option confirm:yes-to-all\nload %1 %2\nsync mirror:lt->rt\n");
    // The address as messages print it, with the user but without the password. The address given
    // to the program is built separately and does contain it.
    const std::string site = "ftp://user@127.0.0.1:" + std::to_string(server.Port());
    Zv2Result r = RunZv2({"--silent", "@" + (home / "script.txt").string(),
                          "ftp://user:" + std::string(Secret) + "@127.0.0.1:" + std::to_string(server.Port()) +
                              "/tree",
                          local.string()},
                         home);
    // The refused folder makes the run end with 1 although the rest of the mirror is carried out,
    // as the checks below show for a.txt, new.txt and stale.txt.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Unable to read " + site + "/tree/locked: 550 "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(Secret), std::string::npos) << r.err;
    // Nothing below the folder that could not be read is deleted; the rest is mirrored.
    EXPECT_EQ(ReadText(local / "locked" / "keep.txt"), "kept\n");
    EXPECT_EQ(ReadText(local / "locked" / "deeper" / "keep2.txt"), "kept too\n");
    EXPECT_EQ(ReadText(local / "a.txt"), "the site's a\n");
    EXPECT_EQ(ReadText(local / "new.txt"), "only on the site\n");
    EXPECT_FALSE(fs::exists(local / "stale.txt"));
    EXPECT_FALSE(fs::exists(local / "locked" / "secret.txt"));

    // The folder itself as a base folder: not loaded, nothing mirrored away.
    r = RunZv2({"--silent", "@" + (home / "script.txt").string(),
                "ftp://user:" + std::string(Secret) + "@127.0.0.1:" + std::to_string(server.Port()) + "/tree/locked",
                (local / "locked").string()},
               home);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Unable to load base folder: Unable to read " + site + "/tree/locked: 550 "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadText(local / "locked" / "keep.txt"), "kept\n");
    EXPECT_EQ(ReadText(local / "locked" / "deeper" / "keep2.txt"), "kept too\n");
}

TEST(FtpScriptErrors, AServerThatStopsAnsweringFailsOnceAfterTheTimeout) {
    if (!TTestFtpServer::Available()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    TTempFolder tmp;
    const fs::path home = tmp.Path() / "home";
    const fs::path srv = tmp.Path() / "srv";
    const fs::path local = tmp.Path() / "local";
    // Three seconds keep the test short, and the number comes back in the expected message, so the
    // two have to be changed together.
    WriteFtpSettings(home, "Timeout=3\r\nAutoReconnect=1\r\n");
    // Both sides get equal files, so a failure in this test cannot come from differing content.
    for (const fs::path& side : {srv, local}) {
        Write(side / "stall.bin", std::string(5000, 's'));
        Write(side / "ok.txt", "fine\n");
    }
    TTestFtpServer server(srv.string(), tmp.path(), "user", Secret);
    // A listener that never answers: the greeting never comes.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Connections are completed by the system and wait in the queue without an accept call, so the
    // program connects and then waits for a greeting. The queue of 4 leaves room for repeated
    // attempts. The socket must stay open until the loop is done, as a closed one would refuse
    // instead of staying silent.
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string silentPort = std::to_string(ntohs(a.sin_port));
    // Loading and expanding need just the listings. The binary comparison of the selected files is
    // what makes the program fetch content from the site.
    Write(home / "script.txt", "load %1 %2\nexpand all\nselect all.files\ncompare binary\n");
    struct TCase {
        std::string Port;
        const char* What;
    } cases[] = {{std::to_string(server.Port()), "the data connection stalls"}, {silentPort, "no greeting"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string url = "ftp://user:" + std::string(Secret) + "@127.0.0.1:" + c.Port + "/";
        Zv2Result r = RunZv2({"--silent", "@" + (home / "script.txt").string(), url, local.string()}, home);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const std::string noAnswer = "ftp://user@127.0.0.1:" + c.Port + ": no answer for 3 seconds";
        EXPECT_NE(r.err.find(noAnswer), std::string::npos) << r.err;
    }
    ::close(silent);
}

TEST(FtpScriptBytes, CrLfFilesCompareTheSameAndTravelByteForByte) {
    if (!TTestFtpServer::Available()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
    TTempFolder tmp;
    const fs::path home = tmp.Path() / "home";
    const fs::path srv = tmp.Path() / "srv";
    const fs::path mine = tmp.Path() / "mine";
    // The samples cover a file in a subfolder and one whose last line has no line end. A transfer
    // that rewrote or added line ends would change at least one of them.
    const std::map<std::string, std::string> files = {
        {"run.bat", "@echo off\r\nset A=1\r\necho %A%\r\n"},
        {"src/main.c", "#include <stdio.h>\r\nint main(void)\r\n{\r\n    return 0;\r\n}\r\n"},
        {"notes.txt", "first line\r\nsecond line\r\nno line end at the end"},
    };
    // Three equal sets: crlf on the site and mine on the disk are compared with each other, and up
    // is the source of the upload.
    for (const auto& [name, text] : files) {
        Write(srv / "crlf" / name, text);
        Write(mine / name, text);
        Write(tmp.Path() / "up" / name, text);
    }
    // copyto makes no folders: the relative paths' folders are there.
    for (const char* folder : {"crc/src", "binary/src", "down"})
        fs::create_directories(home / folder);
    // Starts empty, so the mirror has to send all the files to the site.
    fs::create_directories(srv / "uploaded");
    TTestFtpServer server(srv.string(), tmp.path(), "user", Secret);
    const std::string site = "ftp://user:" + std::string(Secret) + "@127.0.0.1:" + std::to_string(server.Port());
    // Compared by CRC and byte for byte: every file the same, so each is copied out as exact.
    Zv2Result r;
    for (const char* kind : {"crc", "binary"}) {
        SCOPED_TRACE(kind);
        // The word in kind is both the comparison to run and the folder that receives the files
        // found exact. A file that compared as different would be missing from that folder in the
        // last loop.
        Write(home / "compare.txt", std::string("load %1 %2\nexpand all\nselect all.files\ncompare ") + kind +
                                        "\nselect lt.exact.files\ncopyto lt path:relative \"%HOME%/" + kind + "\"\n");
        r = RunZv2({"--silent", "@" + (home / "compare.txt").string(), site + "/crlf", mine.string()}, home);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Even a notice that leaves the exit code at 0 would fail here.
        EXPECT_EQ(r.err, "");
    }
    // Mirrored down and up: byte-identical.
    Write(home / "mirror.txt", "option confirm:yes-to-all\nload %1 %2\nsync mirror:lt->rt\n");
    r = RunZv2({"--silent", "@" + (home / "mirror.txt").string(), site + "/crlf", (home / "down").string()}, home);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The script copies from left to right, so swapping the arguments turns the download into an
    // upload: the site is now on the right.
    r = RunZv2({"--silent", "@" + (home / "mirror.txt").string(), (tmp.Path() / "up").string(), site + "/uploaded"},
               home);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each copy is checked against the original text and not against another copy. The uploaded
    // files are read straight from the server's folder, so a change made on the way up cannot be
    // hidden by the reverse change on a way down.
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadText(home / "crc" / name), text);
        EXPECT_EQ(ReadText(home / "binary" / name), text);
        EXPECT_EQ(ReadText(home / "down" / name), text);
        EXPECT_EQ(ReadText(srv / "uploaded" / name), text);
    }
}

} // namespace
