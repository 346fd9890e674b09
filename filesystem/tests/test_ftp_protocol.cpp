// The FTP site against a server scripted by the test: what each FEAT answer
// switches on, compressed transfers, a dropped connection and the reconnect
// question, transfers cut or aborted, the firewall logins, SOCKS, keep-alive.
#include "ftp_scripted_server.h"

#include "entFTP.h"
#include "entFactory.h"
#include "entLocal.h"
#include "entStreamCache.h"
#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"
#include "zvTestLogLines.h"
#include "zvUtils.h"

#include <gtest/gtest.h>

#include "zvProcess.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <netdb.h>
#include <sys/wait.h>

namespace {

using ftptest::TScriptedFtpServer;

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7919) >> 3);
    return s;
}

std::string ReadAll(TEntry* entry) {
    std::unique_ptr<TStream> in = entry->OpenRead();
    std::string out;
    char buf[65536];
    for (int32_t n; (n = in->Read(buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

class FtpProtocolTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        SetMessageBoxPresenter(&boxes);
        ScriptConfirmMode = cmNoToAll;
        OperationCancelled = false;
        SetLogMode(2);
        SetLogTarget(&log);
        settings.PASVMode = true;
        settings.TransferType = 0;
        SetFTPSettingsSource([this] { return settings; });
        CreateEntryFactory();
        TEntryFactory::Instance()->RegisterDefaultClasses();
    }
    void TearDown() override {
        FreeEntryFactory();
        FreeStreamCache();
        ClearRunOnlyFTPPasswords();
        SetFTPSettingsSource(nullptr);
        SetFTPTickSource(nullptr);
        SetLogTarget(nullptr);
        SetLogMode(1);
        SetMessageBoxPresenter(nullptr);
        ScriptConfirmMode = cmPrompt;
        OperationCancelled = false;
    }
    TFTPSiteContainer* Open(TScriptedFtpServer& server, const std::string& host = "127.0.0.1") {
        TEntry* entry = FactoryOpenPath("ftp://u:pw1@" + host + ":" + std::to_string(server.Port()) + "/");
        return entry ? dynamic_cast<TFTPSiteContainer*>(RootContainerOf(entry)) : nullptr;
    }
    // The folder the site opens in (on servers without "/" paths not the site itself).
    TContainer* OpenFolder(TScriptedFtpServer& server) {
        TEntry* entry = FactoryOpenPath("ftp://u:pw1@127.0.0.1:" + std::to_string(server.Port()) + "/");
        return entry ? entry->AsContainer() : nullptr;
    }
    static TEntry* Child(TContainer* c, const std::string& name) {
        c->EnsureLoaded();
        const int32_t index = c->IndexOfName(name);
        return index >= 0 ? c->GetChild(index) : nullptr;
    }

    TTempFolder tmp;
    TTestBoxes boxes{mrNo};
    TTestLogLines log;
    TFTPSettings settings;
};

TEST_F(FtpProtocolTest, FeatureRepliesSwitchListingTimesAndCRC) {
    struct TCase {
        const char* What;
        bool Feat;
        std::vector<std::string> Features;
        bool MLSD;
        size_t Opts;
        bool XCRC;
        bool MDTMSets;
    } cases[] = {
        {"FEAT refused", false, {}, false, 0, false, true},
        {"MLST with starred facts", true, {"MLST type*;size*;modify*;"}, true, 0, false, false},
        {"MLST facts without stars", true, {"MLST type;size;modify;"}, true, 1, false, false},
        {"MLST without modify", true, {"MLST type*;size*;"}, false, 0, false, false},
        {"XCRC and MDTM", true, {"XCRC", "MDTM"}, false, 0, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TScriptedFtpServer server;
        server.Feat = c.Feat;
        server.Features = c.Features;
        TFTPSiteContainer* site = Open(server);
        ASSERT_NE(site, nullptr);
        EXPECT_EQ(site->UseMLSD, c.MLSD);
        EXPECT_EQ(server.Count("OPTS MLST"), c.Opts);
        EXPECT_EQ(site->HasXCRC, c.XCRC);
        EXPECT_EQ(site->MDTMSetsTime, c.MDTMSets);
        site->EnsureLoaded();
        EXPECT_EQ(server.Count("MLSD"), c.MLSD ? 1u : 0u);
        EXPECT_EQ(server.Count("LIST"), c.MLSD ? 0u : 1u);
        TEntryFactory::Instance()->CloseAllRoots();
    }
}

TEST_F(FtpProtocolTest, DecliningTheConnectQuestionOpensNothing) {
    TScriptedFtpServer server;
    ScriptConfirmMode = cmPrompt;
    ConnectPrompt = true;
    boxes.answers.push_back(mrNo);
    EXPECT_EQ(Open(server), nullptr);
    ConnectPrompt = false;
    EXPECT_TRUE(ConnectDeclined);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Connect to u@127.0.0.1:" + std::to_string(server.Port()) + "?");
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(FtpProtocolTest, MidnightTimesAreAskedOfTheServerUntilItRefusesMDTM) {
    settings.DetailedTimestamps = true;
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        TScriptedFtpServer server;
        server.Feat = false; // MDTM is then assumed
        server.MdtmRefused = refused;
        server.Files["f.bin"] = "x";
        server.Files["g.bin"] = "y";
        TFTPSiteContainer* site = Open(server);
        ASSERT_NE(site, nullptr);
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(Child(site, "f.bin")->ModifiedTime.load(), st));
        EXPECT_EQ(st.wHour, refused ? 0 : 3);
        EXPECT_EQ(st.wSecond, refused ? 0 : 5);
        // A refusal switches MDTM off for listings and for setting times.
        EXPECT_EQ(server.Count("MDTM"), refused ? 1u : 2u);
        EXPECT_EQ(site->MDTMSetsTime, !refused);
        TEntryFactory::Instance()->CloseAllRoots();
    }
}

TEST_F(FtpProtocolTest, TheServersCRCIsUsedWhenOffered) {
    TScriptedFtpServer server;
    server.Features = {"XCRC"};
    server.Files["f.bin"] = Pattern(70000);
    TFTPSiteContainer* site = Open(server);
    ASSERT_NE(site, nullptr);
    const std::string content = Pattern(70000);
    EXPECT_EQ(Child(site, "f.bin")->GetCRC(), UpdateCRC32(0, content.data(), content.size()));
    EXPECT_EQ(server.Count("XCRC f.bin 0 70000"), 1u);
    EXPECT_EQ(server.Count("RETR"), 0u);
}

TEST_F(FtpProtocolTest, TransfersWeighAtLeastAFileEachInTheProgress) {
    TScriptedFtpServer server;
    server.Files["small.bin"] = Pattern(1000);
    server.Files["large.bin"] = Pattern(100000);
    TFTPSiteContainer* site = Open(server);
    ASSERT_NE(site, nullptr);
    ByteCountingOn = true;
    for (const auto& [name, weight] :
         {std::pair<const char*, int64_t>{"small.bin", 16384}, {"large.bin", 100000}}) {
        SCOPED_TRACE(name);
        TEntry* file = Child(site, name);
        OperationProgress.Reset();
        ReadAll(file);
        EXPECT_EQ(OperationProgress.BytesDone.load(), weight);
    }
}

TEST_F(FtpProtocolTest, CompressedTransfersBothWays) {
    TScriptedFtpServer server;
    server.AcceptModeZ = true;
    server.Files["f.bin"] = Pattern(200000);
    settings.UseCompression = true;
    TFTPSiteContainer* site = Open(server);
    ASSERT_NE(site, nullptr);
    EXPECT_TRUE(site->Client().Compressing());
    EXPECT_EQ(ReadAll(Child(site, "f.bin")), Pattern(200000));

    std::ofstream(tmp / "up.bin", std::ios::binary) << Pattern(150000);
    TEntry* local = FactoryOpenPath(tmp / "up.bin");
    ASSERT_NE(local, nullptr);
    CopyEntryTo(local, site);
    EXPECT_TRUE(server.StoredCompressed);
    EXPECT_EQ(server.File("up.bin"), Pattern(150000));
    EXPECT_EQ(log.Count("stream mode is used"), 0u);
}

// Downloads into a file move the bytes without passing them through a
// buffer here; more than one pipe's worth must arrive whole, and a file that
// takes nothing gives the write error and leaves the connection usable.
TEST_F(FtpProtocolTest, DownloadsIntoAFileArriveWholeOrFailWithTheWriteError) {
    TScriptedFtpServer server;
    const std::string content = Pattern(3000000);
    server.Files["big.bin"] = content;
    TFTPSiteContainer* site = Open(server);
    ASSERT_NE(site, nullptr);
    site->EnsureLoaded();
    TFtpClient& client = site->Client();
    client.SetType('I');
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_THROW(client.RetrieveToFile("RETR big.bin", full), EWriteError);
    ::close(full);

    // A file the kernel will not splice into (O_APPEND) is written by copying.
    for (const int append : {0, O_APPEND}) {
        SCOPED_TRACE(append ? "appending" : "spliced");
        const std::string copy = tmp / "copy.bin";
        const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | append, 0600);
        ASSERT_GE(out, 0);
        EXPECT_EQ(client.RetrieveToFile("RETR big.bin", out), static_cast<int64_t>(content.size()));
        ::close(out);
        std::ifstream in(copy, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(got == content) << got.size() << " bytes";
    }
}

TEST_F(FtpProtocolTest, DroppedConnectionAsksToReconnect) {
    TScriptedFtpServer server;
    server.Files["a.bin"] = Pattern(5000);
    server.Files["b.bin"] = Pattern(6000);
    TFTPSiteContainer* site = Open(server);
    ASSERT_NE(site, nullptr);
    site->EnsureLoaded();

    // Yes: the operation reconnects and goes on.
    ScriptConfirmMode = cmPrompt;
    boxes.answers.push_back(mrYes);
    server.SetDropOn("RETR");
    EXPECT_EQ(ReadAll(Child(site, "a.bin")), Pattern(5000));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Connection to 127.0.0.1 terminated.  Reconnect?");
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(log.Count("Connection to u@127.0.0.1:" + std::to_string(server.Port()) + " closed"), 1u);

    // A silent script answers No: the operation fails with the exchange's error.
    ScriptConfirmMode = cmNoToAll;
    server.SetDropOn("RETR");
    try {
        ReadAll(Child(site, "b.bin"));
        FAIL() << "read";
    } catch (const EFtpReplyError& e) {
        EXPECT_EQ(e.Code, 421);
    }
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(FtpProtocolTest, CutTransfersLeaveNoCopy) {
    for (const char* reply : {"426 Connection closed; transfer aborted.", "226 Transfer complete."}) {
        SCOPED_TRACE(reply);
        TScriptedFtpServer server;
        server.Files["f.bin"] = Pattern(100000);
        TFTPSiteContainer* site = Open(server);
        ASSERT_NE(site, nullptr);
        TEntry* file = Child(site, "f.bin");
        ASSERT_NE(file, nullptr);
        server.SetCutReply(reply);
        EXPECT_ANY_THROW(ReadAll(file));
        int32_t index;
        EXPECT_FALSE(StreamCache().Find(file->GetFullPath(), index));
        // Served whole once the server sends it all.
        server.SetCutReply("");
        EXPECT_EQ(ReadAll(file), Pattern(100000));
        TEntryFactory::Instance()->CloseAllRoots();
    }
}

TEST_F(FtpProtocolTest, AbortEndsTheTransferAndTheSiteWaitsForTheMarksToClear) {
    TScriptedFtpServer server;
    server.Files["big.bin"] = Pattern(800000);
    server.SlowRetrMs = 5;
    TFTPSiteContainer* site = Open(server);
    ASSERT_NE(site, nullptr);
    TEntry* file = Child(site, "big.bin");
    auto reading = std::async(std::launch::async, [&] {
        try {
            ReadAll(file);
            return std::string("read whole");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
    while (server.Count("RETR") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    site->Abort();
    EXPECT_EQ(reading.get(), "Transfer Canceled");
    EXPECT_THROW(site->RunOperation([] {}), EZVFtpAbortError);
    ClearContainerAbort(site);
    server.SlowRetrMs = 0;
    EXPECT_EQ(ReadAll(file), Pattern(800000));
}

TEST_F(FtpProtocolTest, FirewallLoginsSendTheirCommands) {
    struct TCase {
        TFtpProxyType Type;
        std::vector<std::string> Login;
    } cases[] = {
        {ptTransparent, {"USER fw", "PASS fwpass", "USER u", "PASS pw1"}},
        {ptUserAtHost, {"USER fw", "PASS fwpass", "USER u@target.invalid:2100", "PASS pw1"}},
        {ptSite, {"USER fw", "PASS fwpass", "SITE target.invalid:2100", "USER u", "PASS pw1"}},
        {ptOpen, {"USER fw", "PASS fwpass", "OPEN target.invalid:2100", "USER u", "PASS pw1"}},
        {ptUserAtProxyAtHost, {"USER u@fw@target.invalid:2100", "PASS pw1@fwpass"}},
        {ptUserPassAcct, {"USER u@target.invalid:2100 fw", "PASS pw1", "ACCT fwpass"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Type));
        TScriptedFtpServer proxy;
        proxy.AccountNeeded = c.Type == ptUserPassAcct;
        settings.UseFirewall = true;
        settings.Proxy = TFtpProxySettings{c.Type, "127.0.0.1", proxy.Port(), "fw", "fwpass"};
        TEntry* entry = FactoryOpenPath("ftp://u:pw1@target.invalid:2100/");
        ASSERT_NE(entry, nullptr);
        const std::vector<std::string> commands = proxy.Commands();
        ASSERT_GE(commands.size(), c.Login.size());
        EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + c.Login.size()), c.Login);
        EXPECT_EQ(log.Count("fwpass"), 0u);
        EXPECT_EQ(log.Count("pw1"), 0u);
        TEntryFactory::Instance()->CloseAllRoots();
    }
}

// A SOCKS 4 and 4A relay: records the request and joins the two connections.
class TSocks4Relay {
public:
    TSocks4Relay() {
        listener_ = ftptest::ListenOnLoopback(port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~TSocks4Relay() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }

private:
    void Run() {
        std::vector<std::thread> pipes;
        while (!stop_) {
            const int client = ftptest::AcceptOrStop(listener_, stop_);
            if (client < 0) continue;
            pipes.emplace_back([this, client] { Serve(client); });
        }
        for (auto& t : pipes)
            t.join();
    }
    static bool ReadZ(int fd, std::string& out) {
        char c;
        while (::recv(fd, &c, 1, 0) == 1) {
            if (c == '\0') return true;
            out += c;
        }
        return false;
    }
    void Serve(int client) {
        unsigned char head[8];
        std::string user, host;
        if (::recv(client, head, 8, MSG_WAITALL) != 8 || !ReadZ(client, user)) {
            ::close(client);
            return;
        }
        const int port = head[2] * 256 + head[3];
        const bool named = head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] != 0;
        if (named)
            ReadZ(client, host);
        else
            host = std::to_string(head[4]) + "." + std::to_string(head[5]) + "." + std::to_string(head[6]) +
                   "." + std::to_string(head[7]);
        {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(std::string(named ? "4A " : "4 ") + user + " " + host + ":" +
                                std::to_string(port));
        }
        addrinfo hints{}, *list = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0) {
            a.sin_addr = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
            ::freeaddrinfo(list);
        }
        const bool ok = ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        const unsigned char reply[8] = {0, static_cast<unsigned char>(ok ? 90 : 91), 0, 0, 0, 0, 0, 0};
        ::send(client, reply, 8, MSG_NOSIGNAL);
        while (ok && !stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            char buf[65536];
            const int from = (p[0].revents & (POLLIN | POLLHUP)) ? client : server;
            const ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n <= 0) break;
            ::send(from == client ? server : client, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
        ::close(server);
        ::close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> requests_;
};

TEST_F(FtpProtocolTest, Socks4And4AThroughARelay) {
    for (TFtpProxyType type : {ptSocks4, ptSocks4A}) {
        SCOPED_TRACE(static_cast<int>(type));
        TScriptedFtpServer server;
        server.Files["f.bin"] = Pattern(30000);
        TSocks4Relay relay;
        settings.UseFirewall = true;
        settings.Proxy = TFtpProxySettings{type, "127.0.0.1", relay.Port(), "fw", "ignored"};
        TFTPSiteContainer* site = Open(server, "localhost");
        ASSERT_NE(site, nullptr);
        EXPECT_EQ(ReadAll(Child(site, "f.bin")), Pattern(30000));
        const auto requests = relay.Requests();
        ASSERT_GE(requests.size(), 2u); // control and at least one data connection
        const std::string expected = type == ptSocks4 ? "4 fw 127.0.0.1:" : "4A fw localhost:";
        EXPECT_EQ(requests[0], expected + std::to_string(server.Port()));
        TEntryFactory::Instance()->CloseAllRoots();
    }
}

TEST_F(FtpProtocolTest, Socks5ThroughMicrosocks) {
    if (::system("command -v microsocks >/dev/null 2>&1") != 0) GTEST_SKIP() << "microsocks is not installed";
    int port;
    ::close(ftptest::ListenOnLoopback(port));
    const pid_t socks = SpawnProcess(
        {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "fw", "-P", "fwpass"},
        tmp.path());
    struct TStop {
        pid_t pid;
        ~TStop() {
            ::kill(-pid, SIGTERM);
            int status;
            ::waitpid(pid, &status, 0);
        }
    } stop{socks};
    // Listening once a connection is taken.
    for (int i = 0; i < 500; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    TScriptedFtpServer server;
    server.Files["f.bin"] = Pattern(30000);
    settings.UseFirewall = true;
    settings.Proxy = TFtpProxySettings{ptSocks5, "127.0.0.1", port, "fw", "fwpass"};
    TFTPSiteContainer* site = Open(server);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(ReadAll(Child(site, "f.bin")), Pattern(30000));
    EXPECT_EQ(log.Count("fwpass"), 0u);

    // A wrong proxy password opens nothing.
    TEntryFactory::Instance()->CloseAllRoots();
    settings.Proxy.Password = "wrong";
    EXPECT_EQ(Open(server), nullptr);
}

TEST_F(FtpProtocolTest, KeepAliveSpeaksOnlyAfterAnIdleInterval) {
    std::atomic<uint64_t> now{1000000};
    SetFTPTickSource([&] { return now.load(); });
    settings.KeepAliveInterval = 60;
    settings.KeepAliveCommands = " NOOP ";
    TScriptedFtpServer server;
    server.Files["f.bin"] = Pattern(1000);
    TFTPSiteContainer* site = Open(server);
    ASSERT_NE(site, nullptr);
    site->EnsureLoaded();
    // Traffic every 40 seconds keeps it silent.
    for (int i = 0; i < 3; ++i) {
        now += 40000;
        site->Refresh();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(server.Count("NOOP"), 0u);
    // A whole interval without traffic: one command.
    now += 61000;
    for (int i = 0; i < 400 && server.Count("NOOP") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.Count("NOOP"), 1u);
}

// What a folder of these servers lists, one line per entry, as LIST sends it.
std::string Lines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r\n";
    return text;
}

TEST_F(FtpProtocolTest, VmsFoldersArePathsLearnedFromTheServer) {
    for (bool strip : {false, true}) {
        SCOPED_TRACE(strip);
        settings.FTPStripVMSVersions = strip;
        TScriptedFtpServer server;
        server.System = "VMS OpenVMS V7.3 is the operating system of this server.";
        server.Feat = false;
        server.LoginFolder = "DISK$USER:[USER]";
        server.Cwd = [](const std::string& current, const std::string& arg) -> std::string {
            if (arg == "DISK$USER:[USER]" || arg == "DISK$USER:[USER.SUB]") return arg;
            if (arg == "[.SUB]" && current == "DISK$USER:[USER]") return "DISK$USER:[USER.SUB]";
            if (arg == "DISK$USER:[000000]" || (arg == ".." && current == "DISK$USER:[USER]"))
                return "DISK$USER:[000000]";
            return {};
        };
        server.Listings["DISK$USER:[USER]"] = Lines({
            "Directory DISK$USER:[USER]",
            "",
            "00README.TXT;3          4   9-SEP-1996 16:10 [USER] (RWED,RWED,RE,)",
            "00README.TXT;1          2   8-SEP-1996 16:09 [USER] (RWED,RWED,RE,)",
            "A_NAME_LONG_ENOUGH_TO_WRAP_ITS_LINE.DAT;2",
            "                        3  10-SEP-1996 10:00 [USER] (RWED,RWED,RE,)",
            "SUB.DIR;1               1   8-SEP-1996 16:09 [USER] (RWED,RWED,RE,)",
            "",
            "Total of 4 files, 10 blocks.",
        });
        server.Listings["DISK$USER:[USER.SUB]"] =
            Lines({"INNER.TXT;1   1   8-SEP-1996 16:09 [USER] (RWED,RWED,RE,)"});
        server.Files[strip ? "INNER.TXT" : "INNER.TXT;1"] = "inner\n";
        TContainer* root = OpenFolder(server);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetName(), "DISK$USER:[USER]");
        EXPECT_EQ(dynamic_cast<TFTPSiteContainer*>(RootContainerOf(root))->ServerSystem, ssVMS);

        std::vector<std::string> names;
        root->EnsureLoaded();
        for (TEntry* e : root->ReferencedChildren()) {
            names.push_back(e->GetName());
            e->Release();
        }
        const std::string readme = strip ? "00README.TXT" : "00README.TXT;3";
        const std::string wrapped = strip ? "A_NAME_LONG_ENOUGH_TO_WRAP_ITS_LINE.DAT"
                                          : "A_NAME_LONG_ENOUGH_TO_WRAP_ITS_LINE.DAT;2";
        if (strip)
            EXPECT_EQ(names, (std::vector<std::string>{readme, wrapped, "SUB"}));
        else
            EXPECT_EQ(names, (std::vector<std::string>{"00README.TXT;1", readme, wrapped, "SUB"}));
        // The highest version's data, whatever the order of the lines.
        EXPECT_EQ(Child(root, readme)->GetSize(), 4 * 512);
        EXPECT_EQ(Child(root, wrapped)->GetSize(), 3 * 512);

        // The sub-folder's path is asked of the server once.
        TContainer* sub = Child(root, "SUB")->AsContainer();
        ASSERT_NE(sub, nullptr);
        TEntry* inner = Child(sub, strip ? "INNER.TXT" : "INNER.TXT;1");
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(ReadAll(inner), "inner\n");
        EXPECT_EQ(server.Count("CWD [.SUB]"), 1u);
        EXPECT_EQ(server.Count("LIST"), 2u);
        // Its full path opens it again.
        EXPECT_EQ(FactoryOpenPath(sub->GetFullPath()), sub);

        // Up from the folder opened: the server names its parent; above the top there is none.
        TEntry* up = UpFolderOf(root);
        ASSERT_NE(up, root);
        EXPECT_EQ(up->GetName(), "DISK$USER:[000000]");
        EXPECT_EQ(up->Parent, root->Parent);
        EXPECT_EQ(UpFolderOf(up->AsContainer()), up);
        EXPECT_EQ(FactoryOpenPath(up->GetFullPath()), up);

        // A file named without its version is deleted in all its versions.
        TEntryRef held(Child(root, readme));
        held.get()->Delete();
        EXPECT_EQ(server.Count(strip ? "DELE 00README.TXT;*" : "DELE 00README.TXT;3"), 1u);
        // Moved by VMS file names: the folder's path, then the name.
        MoveEntryTo(Child(root, wrapped), sub);
        EXPECT_EQ(server.Count("RNFR DISK$USER:[USER]" + wrapped), 1u);
        EXPECT_EQ(server.Count("RNTO DISK$USER:[USER.SUB]" + wrapped), 1u);
        TEntryFactory::Instance()->CloseAllRoots();
    }
}

TEST_F(FtpProtocolTest, MvsDataSetsAndMembers) {
    TScriptedFtpServer server;
    server.System = "MVS is the operating system of this server. FTP Server is running on z/OS.";
    server.Feat = false;
    server.LoginFolder = "'USER.'";
    server.Cwd = [](const std::string& current, const std::string& arg) -> std::string {
        if (arg == "'USER.'" || arg == "'USER.PDS.'") return arg;
        if (arg == "PDS" && current == "'USER.'") return "'USER.PDS.'";
        return {};
    };
    server.Listings["'USER.'"] = Lines({
        "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname",
        "WRK101 3390   2004/06/23  1   15  FB      80  6160  PO  PDS",
        "WRK102 3390   2004/06/22  1    1  FB      80  6160  PS  SEQ.DATA",
        "Migrated                                                HSM.FILE",
    });
    server.Listings["'USER.PDS.'"] = Lines({
        " Name     VV.MM   Created       Changed      Size  Init   Mod   Id",
        " MEMBER1   01.01 2004/06/23 2004/06/24 10:11    10    10     0 USER",
    });
    server.Files["MEMBER1"] = "member\n";
    TContainer* root = OpenFolder(server);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), "'USER.'");
    ASSERT_NE(Child(root, "PDS"), nullptr);
    EXPECT_TRUE(Child(root, "PDS")->GetKind() & ekFolder);
    EXPECT_TRUE(Child(root, "SEQ.DATA")->GetKind() & ekFile);
    EXPECT_TRUE(Child(root, "HSM.FILE")->GetKind() & ekFile);
    TEntry* member = Child(Child(root, "PDS")->AsContainer(), "MEMBER1");
    ASSERT_NE(member, nullptr);
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(member->GetModifiedTime(), st));
    EXPECT_EQ(std::vector<int>({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute}),
              (std::vector<int>{2004, 6, 24, 10, 11}));
    EXPECT_EQ(ReadAll(member), "member\n");
    EXPECT_EQ(server.Count("CWD PDS"), 1u);
}

TEST_F(FtpProtocolTest, ZvmCommandsNameFullPaths) {
    TScriptedFtpServer server;
    server.System = "z/VM Version 5 Release 4.0";
    server.Feat = false;
    server.LoginFolder = "USER.191";
    server.Cwd = [](const std::string&, const std::string& arg) -> std::string {
        return arg == "USER.191" ? arg : std::string();
    };
    server.Listings["USER.191"] = Lines({"-rw-r--r-- 1 o g 5 Jan 02  2020 F.TXT"});
    server.Files["USER.191/F.TXT"] = "five\n";
    TContainer* root = OpenFolder(server);
    ASSERT_NE(root, nullptr);
    auto* site = dynamic_cast<TFTPSiteContainer*>(RootContainerOf(root));
    EXPECT_TRUE(site->UseFullPaths);
    EXPECT_EQ(ReadAll(Child(root, "F.TXT")), "five\n");
    ASSERT_NE(root->CreateChild("NEW", root, ekFolder), nullptr);
    Child(root, "F.TXT")->Rename("G.TXT");
    EXPECT_EQ(server.Count("RETR USER.191/F.TXT"), 1u);
    EXPECT_EQ(server.Count("MKD USER.191/NEW"), 1u);
    EXPECT_EQ(server.Count("RNFR USER.191/F.TXT"), 1u);
    EXPECT_EQ(server.Count("RNTO USER.191/G.TXT"), 1u);
    EXPECT_EQ(server.File("USER.191/G.TXT"), "five\n");
}

TEST_F(FtpProtocolTest, RecursiveListingsFillEveryFolderAtOnce) {
    settings.ListOpts = 16;
    settings.DetailedTimestamps = true;
    for (const std::string prefix : {"./", "", "/"}) {
        SCOPED_TRACE(prefix);
        TScriptedFtpServer server;
        server.Features = {"MDTM"};
        server.Cwd = [](const std::string&, const std::string& arg) -> std::string {
            return arg == "/" || arg == "/sub" || arg == "/sub/deeper" ? arg : std::string();
        };
        const std::string full = Lines({
            "-rw-r--r-- 1 o g 3 Jan 02  2020 top.txt",
            "drwxr-xr-x 2 o g 0 Jan 02  2020 sub",
            "-rw-r--r-- 1 o g 22 Jan 02  2020 t.zip",
            "",
            (prefix + "sub:").c_str(),
            "-rw-r--r-- 1 o g 5 Jan 02  2020 inner.txt",
            "drwxr-xr-x 2 o g 0 Jan 02  2020 deeper",
            "",
            (prefix + "sub/deeper:").c_str(),
            "-rw-r--r-- 1 o g 7 Jan 02  2020 leaf.txt",
            "",
            (prefix + "ghost:").c_str(),
            "-rw-r--r-- 1 o g 9 Jan 02  2020 stray.txt",
            "",
            (prefix + "t.zip:").c_str(),
            "-rw-r--r-- 1 o g 9 Jan 02  2020 inzip.txt",
        });
        server.Listings["/"] = full;
        TFTPSiteContainer* site = Open(server);
        ASSERT_NE(site, nullptr);
        TContainer* sub = Child(site, "sub")->AsContainer();
        ASSERT_NE(sub, nullptr);
        ASSERT_TRUE(sub->HasCache(cfChildren));
        EXPECT_EQ(sub->GetChildCount(), 2);
        ASSERT_NE(Child(sub, "inner.txt"), nullptr);
        EXPECT_EQ(Child(sub, "inner.txt")->GetSize(), 5);
        TContainer* deeper = Child(sub, "deeper")->AsContainer();
        ASSERT_NE(Child(deeper, "leaf.txt"), nullptr);
        EXPECT_EQ(deeper->GetChildCount(), 1);
        // Midnight times are asked for in the folder the header named.
        const std::vector<std::string> sent = server.Commands();
        const auto at = [&](const std::string& command) {
            return std::find(sent.begin(), sent.end(), command) - sent.begin();
        };
        EXPECT_LT(at("CWD /sub"), at("MDTM inner.txt"));
        EXPECT_LT(at("CWD /sub/deeper"), at("MDTM leaf.txt"));
        EXPECT_LT(at("MDTM leaf.txt"), static_cast<std::ptrdiff_t>(sent.size()));
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(Child(deeper, "leaf.txt")->ModifiedTime.load(), st));
        EXPECT_EQ(st.wHour, 3);
        // A header naming no listed folder, or an archive, puts its lines nowhere.
        EXPECT_EQ(site->GetChildCount(), 3);
        int32_t zip;
        ASSERT_TRUE(site->FindExactName("t.zip", zip));
        EXPECT_FALSE(site->GetChild(zip)->HasCache(cfChildren));
        EXPECT_EQ(server.Count("LIST -R"), 1u);
        EXPECT_EQ(server.Count("LIST"), 1u);

        // A refresh drops what the server no longer lists, also below.
        std::string changed = full;
        const std::string gone = "-rw-r--r-- 1 o g 5 Jan 02  2020 inner.txt\r\n";
        changed.erase(changed.find(gone), gone.size());
        server.SetListing("/", changed);
        site->Refresh();
        EXPECT_EQ(Child(sub, "inner.txt"), nullptr);
        EXPECT_NE(Child(deeper, "leaf.txt"), nullptr);
        TEntryFactory::Instance()->CloseAllRoots();
    }
}

TEST_F(FtpProtocolTest, GreetingsOfOlderServersTurnMachineListingsOff) {
    struct TCase {
        const char* Greeting;
        bool MLSD;
        const char* List;
    } cases[] = {
        {"Serv-U FTP Server v6.4 for WinSock ready...", false, "LIST -T"},
        {"Serv-U FTP Server v2.3 for WinSock ready...", true, ""},
        {"GlobalSCAPE Secure FTP Server (v. 2.0.2)", false, "LIST"},
        {"GlobalSCAPE Secure FTP Server (v. 2.0.3)", true, ""},
        {"GlobalSCAPE Secure FTP Server (v. 2.1)", true, ""},
        {"GlobalSCAPE Secure FTP Server (v. 3.0)", true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Greeting);
        TScriptedFtpServer server;
        server.Greeting = {c.Greeting};
        server.Files["f.bin"] = "x";
        TFTPSiteContainer* site = Open(server);
        ASSERT_NE(site, nullptr);
        EXPECT_EQ(site->UseMLSD, c.MLSD);
        ASSERT_NE(Child(site, "f.bin"), nullptr);
        if (c.MLSD)
            EXPECT_EQ(server.Count("MLSD"), 1u);
        else
            EXPECT_EQ(server.Commands().back().rfind(c.List, 0), 0u) << server.Commands().back();
        TEntryFactory::Instance()->CloseAllRoots();
    }
}

TEST_F(FtpProtocolTest, BackupOnCopyKeepsTheReplacedFileOnTheSite) {
    SetDiskSettingsSource([] {
        TDiskSettings s;
        s.BackupOnCopy = true;
        return s;
    });
    struct TEnd {
        ~TEnd() { SetDiskSettingsSource(nullptr); }
    } end;
    TScriptedFtpServer server;
    server.Files["f.txt"] = "old";
    TFTPSiteContainer* site = Open(server);
    ASSERT_NE(site, nullptr);
    ASSERT_EQ(ReadAll(Child(site, "f.txt")), "old");
    std::ofstream(tmp / "f.txt", std::ios::binary) << "new";
    TEntry* local = FactoryOpenPath(tmp / "f.txt");
    ASSERT_NE(local, nullptr);
    CopyEntryTo(local, site);
    EXPECT_EQ(server.File("f.~txt"), "old");
    EXPECT_EQ(server.File("f.txt"), "new");
    ASSERT_NE(Child(site, "f.~txt"), nullptr);
    EXPECT_EQ(ReadAll(Child(site, "f.txt")), "new");
}

TEST_F(FtpProtocolTest, CopiesPairedWithoutRegardToCaseKeepTheSitesSpelling) {
    struct TEnd {
        ~TEnd() { CaseSensitiveNames = true; }
    } end;
    for (bool sensitive : {false, true}) {
        SCOPED_TRACE(sensitive);
        CaseSensitiveNames = sensitive;
        TScriptedFtpServer server;
        server.Files["f.txt"] = "old";
        TFTPSiteContainer* site = Open(server);
        ASSERT_NE(site, nullptr);
        site->EnsureLoaded();
        std::ofstream(tmp / "F.TXT", std::ios::binary) << "new";
        TEntry* local = FactoryOpenPath(tmp / "F.TXT");
        ASSERT_NE(local, nullptr);
        CopyEntryTo(local, site);
        EXPECT_EQ(server.File("f.txt"), sensitive ? "old" : "new");
        EXPECT_EQ(server.Count("STOR F.TXT"), sensitive ? 1u : 0u);
        TEntryFactory::Instance()->CloseAllRoots();
    }
}

} // namespace

namespace {

// The text a failed listing of the folder raises; empty when it listed.
std::string ListingFailure(TContainer* folder) {
    try {
        folder->EnsureLoaded();
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

} // namespace

TEST_F(FtpProtocolTest, AFolderThatWillNotOpenOrListIsUnreadableNeverEmpty) {
    struct TCase {
        const char* What;
        bool Machine;      // listed by MLSD
        bool CwdRefused;   // CWD /locked answers 550
        bool ListRefused;  // LIST (or MLSD) of /locked answers 550
        bool RootRefused;  // LIST of the login folder answers 550
        bool ListUnknown;  // every LIST answers 500
    } cases[] = {
        {"CWD refused", false, true, false, false, false},
        {"LIST refused", false, false, true, false, false},
        {"MLSD refused", true, false, true, false, false},
        {"the login folder's LIST refused", false, false, false, true, false},
        {"LIST not understood, twice", false, false, false, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TScriptedFtpServer server;
        server.Features = c.Machine ? std::vector<std::string>{"MLST type*;size*;modify*;"}
                                    : std::vector<std::string>{"MDTM"};
        server.Cwd = [&c](const std::string&, const std::string& arg) -> std::string {
            if (arg == "/locked" && c.CwdRefused) return {};
            return arg == "/" || arg == "/locked" ? arg : std::string();
        };
        server.Listings["/"] = c.Machine ? Lines({"type=dir;modify=20200102030405; locked",
                                                  "type=file;size=3;modify=20200102030405; a.txt"})
                                         : Lines({"drwxr-xr-x 2 o g 0 Jan 02  2020 locked",
                                                  "-rw-r--r-- 1 o g 3 Jan 02  2020 a.txt"});
        server.Listings["/locked"] = c.Machine ? Lines({"type=file;size=5;modify=20200102030405; in.txt"})
                                               : Lines({"-rw-r--r-- 1 o g 5 Jan 02  2020 in.txt"});
        if (c.ListRefused) server.ListRefused.insert("/locked");
        if (c.RootRefused) server.ListRefused.insert("/");
        server.ListUnknown = c.ListUnknown;
        TFTPSiteContainer* site = Open(server);
        ASSERT_NE(site, nullptr);
        const std::string url = "ftp://u@127.0.0.1:" + std::to_string(server.Port()) + "/";
        const std::string refusal = c.ListUnknown ? ": 500 Unknown command."
                                    : c.CwdRefused ? ": 550 no"
                                                   : ": 550 Permission denied.";
        if (c.RootRefused || c.ListUnknown) {
            EXPECT_EQ(ListingFailure(site), "Unable to read " + url + refusal);
            EXPECT_FALSE(site->HasCache(cfChildren));
        } else {
            ASSERT_EQ(ListingFailure(site), "");
            TContainer* locked = Child(site, "locked")->AsContainer();
            ASSERT_NE(locked, nullptr);
            EXPECT_EQ(ListingFailure(locked), "Unable to read " + url + "locked" + refusal);
            EXPECT_FALSE(locked->HasCache(cfChildren));
            // Asked again when next used, and listed once the server lets it.
            server.ListRefused.clear();
            server.Cwd = [](const std::string&, const std::string& arg) {
                return arg == "/" || arg == "/locked" ? arg : std::string();
            };
            EXPECT_EQ(ListingFailure(locked), "");
            EXPECT_NE(Child(locked, "in.txt"), nullptr);
            // A folder that is gone is found so by its parent's listing.
            server.SetListing("/", c.Machine ? Lines({"type=file;size=3;modify=20200102030405; a.txt"})
                                             : Lines({"-rw-r--r-- 1 o g 3 Jan 02  2020 a.txt"}));
            site->Refresh();
            EXPECT_EQ(Child(site, "locked"), nullptr);
            EXPECT_NE(Child(site, "a.txt"), nullptr);
        }
        TEntryFactory::Instance()->CloseAllRoots();
    }
}

TEST_F(FtpProtocolTest, AServerThatStopsAnsweringFailsOnceAfterTheTimeout) {
    settings.Timeout = 2;
    settings.AutoReconnect = true;
    struct TCase {
        const char* What;
        bool Greeting;     // no greeting at all
        const char* Stall; // the command left unanswered
        bool Data;         // RETR's data stops
    } cases[] = {
        {"no greeting", true, "", false},
        {"no answer to PASS", false, "PASS", false},
        {"no answer to LIST", false, "LIST", false},
        {"no answer to RETR", false, "RETR", false},
        {"the data connection stalls", false, "", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TScriptedFtpServer server;
        server.Features = {"MDTM"};
        server.Files["f.bin"] = Pattern(50000);
        const bool atLogin = c.Greeting || std::string(c.Stall) == "PASS";
        server.StallGreeting = c.Greeting;
        if (atLogin) server.StallOn = c.Stall;
        const std::string expected =
            "ftp://u@127.0.0.1:" + std::to_string(server.Port()) + ": no answer for 2 seconds";
        const auto start = std::chrono::steady_clock::now();
        if (atLogin) {
            EXPECT_EQ(Open(server), nullptr);
            EXPECT_EQ(TEntryFactory::LastOpenFailure(), expected);
            EXPECT_GE(log.Count(expected), 1u);
        } else {
            TFTPSiteContainer* site = Open(server);
            ASSERT_NE(site, nullptr);
            TEntry* file = nullptr;
            if (std::string(c.Stall) != "LIST") file = Child(site, "f.bin");
            server.StallOn = c.Stall;
            server.StallData = c.Data;
            try {
                if (file)
                    ReadAll(file);
                else
                    site->EnsureLoaded();
                FAIL() << "no failure";
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
            }
            // The next operation fails at once with the same reason: no reconnect, no second wait.
            const size_t sent = server.Commands().size();
            EXPECT_THROW(site->RunOperation([] {}), EFtpTimeoutError);
            EXPECT_EQ(server.Commands().size(), sent);
            EXPECT_EQ(server.Connections(), 1);
            // The user's next operation tries the server again, once.
            server.StallOn.clear();
            server.StallData = false;
            TEntryFactory::Instance()->ResetAborts();
            EXPECT_NO_THROW(site->RunOperation([] {}));
            EXPECT_EQ(server.Connections(), 2);
        }
        if (atLogin) {
            EXPECT_EQ(server.Connections(), 1);
        }
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        TEntryFactory::Instance()->CloseAllRoots();
    }
}

TEST_F(FtpProtocolTest, ClosingASiteWaitsForTheAnswerToQuitOnlyBriefly) {
    // A long read time-out, which closing must not wait out.
    settings.Timeout = 60;
    TScriptedFtpServer server;
    server.QuitUnanswered = true;
    TFTPSiteContainer* site = Open(server);
    ASSERT_NE(site, nullptr);
    site->EnsureLoaded();
    const auto start = std::chrono::steady_clock::now();
    TEntryFactory::Instance()->CloseAllRoots();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(server.Count("QUIT"), 1u);
}

TEST_F(FtpProtocolTest, AConnectionDroppedAgainAfterAReconnectEndsTheOperation) {
    settings.AutoReconnect = true;
    TScriptedFtpServer server;
    server.Files["a.bin"] = Pattern(5000);
    TFTPSiteContainer* site = Open(server);
    ASSERT_NE(site, nullptr);
    TEntry* file = Child(site, "a.bin");
    // The reconnected session drops as well: one reconnect, then the failure.
    server.SetDropOn("RETR", 5);
    EXPECT_THROW(ReadAll(file), EFtpReplyError);
    EXPECT_EQ(server.Connections(), 2);
}

TEST(FtpLog, PasswordsAndAccountsShowTheSameStarsWhateverTheirLength) {
    for (const char* sent : {"PASS x", "PASS a-much-longer-password-than-that", "pass  two words ", "ACCT 1234"}) {
        SCOPED_TRACE(sent);
        const std::string line = TFTPLog::SentLine(sent);
        EXPECT_EQ(line, "Sent> " + std::string(sent).substr(0, 4) + " " + MaskedSecret);
    }
    EXPECT_EQ(TFTPLog::SentLine("USER someone"), "Sent> USER someone");
}
