// Single instance with real zv2 processes (offscreen) sharing one runtime
// folder: a second copy hands its pair to the first and ends; who listens
// follows the run modes; a stale socket or a silent first copy leaves the
// second copy running on its own. What a copy opens shows in the files it
// reads (inotify), so nothing in the program is there for the test.
#include "zv2Run.h"

#include "zvTempFolder.h"
#include "zvTestWatchdog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace fs = std::filesystem;

namespace {

const char* const SettingsXml = R"(<?xml version="1.0"?>
<zv_settings><preferences><key name="Software"><key name="Tresswick Software"><key name="Zorvane">
<key name="Settings"><int_val name="AllowMultiInstances" value="0"/><int_val name="ConfigMode" value="22"/></key>
</key></key></key></preferences></zv_settings>
)";

// Which of the watched files some process has read since the watch began.
class TReadWatch {
public:
    explicit TReadWatch(const std::vector<std::string>& files)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        for (const auto& f : files)
            names_[::inotify_add_watch(fd_, f.c_str(), IN_ACCESS)] = f;
    }
    ~TReadWatch() { ::close(fd_); }
    // Waits until every watched file was read; false after the limit.
    bool WaitAllRead(int limitMs = 60000) {
        while (read_.size() < names_.size()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, limitMs) <= 0) return false;
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<inotify_event*>(buffer + at);
                read_.insert(e->wd);
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return true;
    }

private:
    int fd_;
    std::map<int, std::string> names_;
    std::set<int> read_;
};

class InstanceProcess : public ::testing::Test {
protected:
    TTempFolder temp{"zv-instance-process"};
    Watchdog watchdog{std::chrono::seconds(120)};
    std::vector<pid_t> running;

    void SetUp() override {
        fs::create_directories(temp.Path() / "rt");
        fs::permissions(temp.Path() / "rt", fs::perms::owner_all, fs::perm_options::replace);
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
            std::ofstream(temp.Path() / name) << "line one\nline " << name << "\n";
        fs::create_directories(temp.Path() / "A");
        fs::create_directories(temp.Path() / "B");
    }
    void TearDown() override {
        for (pid_t pid : running) {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    std::string P(const char* name) const { return (temp.Path() / name).string(); }
    std::string Socket() const { return P("rt") + "/TresswickSoftware.Zorvane2/handover"; }

    // Each copy has its own home (its own standard error), all the same settings.
    fs::path Home(const std::string& name) {
        const fs::path home = temp.Path() / name;
        fs::create_directories(home / "config" / "Tresswick Software");
        std::ofstream(home / "config" / "Tresswick Software" / "Registry.xml") << SettingsXml;
        return home;
    }
    TProgramRunOptions Options() const {
        TProgramRunOptions options;
        options.extraEnv = {"XDG_RUNTIME_DIR=" + P("rt"), "QT_QPA_PLATFORM=offscreen"};
        return options;
    }
    pid_t Start(const std::string& name, const std::vector<std::string>& args) {
        const pid_t pid = StartProgram(ZV2_BINARY, args, Home(name), Options());
        if (pid > 0) running.push_back(pid);
        return pid;
    }
    TProgramResult Run(const std::string& name, const std::vector<std::string>& args) {
        return RunProgram(ZV2_BINARY, args, Home(name), Options());
    }

    // The run mode the listening copy greets with; -1 when none answers.
    int ListenerMode() const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, Socket().c_str(), sizeof address.sun_path - 1);
        int mode = -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            char greeting[5];
            size_t got = 0;
            pollfd p{fd, POLLIN, 0};
            while (got<sizeof greeting&& ::poll(&p, 1, 5000)> 0) {
                const ssize_t n = ::recv(fd, greeting + got, sizeof greeting - got, 0);
                if (n <= 0) break;
                got += size_t(n);
            }
            if (got == sizeof greeting && std::memcmp(greeting, "ZVH1", 4) == 0) mode = greeting[4];
        }
        ::close(fd);
        return mode;
    }
    // Waits (within the watchdog) until a copy of that run mode listens.
    void WaitForListener(int mode) {
        while (ListenerMode() != mode)
            ::usleep(20000);
    }
};

TEST_F(InstanceProcess, ASecondCopyHandsTwoAbsolutePathsToTheFirstAndEndsWithZero) {
    Start("first", {P("c.txt"), P("d.txt")});
    WaitForListener(1);
    struct stat st {};
    ASSERT_EQ(::stat((P("rt") + "/TresswickSoftware.Zorvane2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    TReadWatch watch({P("a.txt"), P("b.txt")});
    const TProgramResult second = Run("second", {P("a.txt"), P("b.txt")});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    // The first copy, which shows its own pair's comparison, opens a viewer on the handed pair.
    EXPECT_TRUE(watch.WaitAllRead());
    EXPECT_EQ(ListenerMode(), 1);
}

TEST_F(InstanceProcess, RunModesDecideWhoListensAndWhoHandsOver) {
    Start("files", {P("c.txt"), P("d.txt")});
    WaitForListener(1);
    // A folder comparison does not hand over to a file comparison: it takes the socket.
    Start("folders", {P("A"), P("B")});
    WaitForListener(0);
    // A third copy comparing files hands over to the folder comparison.
    const TProgramResult third = Run("third", {P("a.txt"), P("b.txt")});
    EXPECT_EQ(third.exitCode, 0) << third.err;

    // Quick comparisons and scripts never hand over.
    const TProgramResult quick = Run("quick", {"/qc", P("a.txt"), P("b.txt")});
    EXPECT_EQ(quick.exitCode, 2) << quick.err;
    std::ofstream(temp.Path() / "script.txt") << "copyx lt->rt\n";
    const TProgramResult script = Run("script", {"@" + P("script.txt")});
    EXPECT_EQ(script.exitCode, 1) << script.err;
    EXPECT_EQ(ListenerMode(), 0);
}

TEST_F(InstanceProcess, AStaleSocketOrASilentFirstCopyLeavesTheSecondRunningOnItsOwn) {
    // A socket left behind by a copy that died: the next copy replaces it.
    fs::create_directories(P("rt") + "/TresswickSoftware.Zorvane2");
    fs::permissions(P("rt") + "/TresswickSoftware.Zorvane2", fs::perms::owner_all, fs::perm_options::replace);
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, Socket().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    const pid_t first = Start("first", {P("c.txt"), P("d.txt")});
    WaitForListener(1);

    // The first copy stops answering: the second gets no acknowledgement and
    // compares its pair itself.
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    TReadWatch watch({P("a.txt"), P("b.txt")});
    Start("second", {P("a.txt"), P("b.txt")});
    EXPECT_TRUE(watch.WaitAllRead());
}

} // namespace
