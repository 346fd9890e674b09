// Saved FTP passwords: in a secret service (gnome-keyring in a D-Bus session
// of the test's own) and never in the settings file; without one, scrambled
// in a settings file of mode 0600; a password from a URL only for the run.
#include "entFTP.h"
#include "zvFTPPasswords.h"
#include "zvPrefs.h"
#include "zvProcess.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestEnv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
}

class FtpPasswords : public testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the locks of GLib, which libsecret runs on, are invisible to ThreadSanitizer";
#endif
        store = CreateSettingsStore(ssXML, settingsFile);
        previous = GlobalSettings;
        GlobalSettings = store.get();
        Preferences.FTPPasswords.Clear();
        Preferences.ProxyPassword.clear();
        SetFTPPasswordStore(nullptr);
    }
    void TearDown() override {
        if (!store) return;
        SetFTPPasswordStore(nullptr);
        SetSecretKeeper(nullptr);
        ClearRunOnlyFTPPasswords();
        Preferences.FTPPasswords.Clear();
        Preferences.ProxyPassword.clear();
        GlobalSettings = previous;
    }
    // The password a settings file holds for the site, read back as a run reads it.
    std::string Saved(const std::string& site, const std::string& file = {}) {
        auto from = CreateSettingsStore(ssXML, file.empty() ? settingsFile : file);
        TZVPreferences p;
        p.Load(from.get());
        return p.FTPPasswords.IndexOfName(site) < 0 ? std::string() : p.FTPPasswords.GetString(site);
    }
    void Install(TLibsecretKeeper& keeper) {
        InstallFTPPasswordStore();
        SetSecretKeeper(&keeper); // a keeper of the test's own asks the service afresh
    }

    TTempFolder tmp;
    const std::string settingsFile = tmp / "ZV2.xml";
    std::unique_ptr<TZVSettings> store;
    TZVSettings* previous = nullptr;
};

TEST_F(FtpPasswords, WithoutASecretServiceTheyAreStoredScrambled) {
    TEnvOverride bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus"));
    TEnvOverride display("DISPLAY", "");
    TLibsecretKeeper keeper;
    Install(keeper);
    ASSERT_FALSE(keeper.Available());

    RememberFTPPassword("u@host", "Plain-Secret1", false);
    std::string back;
    ASSERT_TRUE(GetFTPPassword("u@host", back));
    EXPECT_EQ(back, "Plain-Secret1");
    const std::string text = ReadText(settingsFile);
    EXPECT_EQ(text.find("Plain-Secret1"), std::string::npos);
    EXPECT_EQ(Saved("u@host"), "Plain-Secret1") << text;
    struct stat st {};
    ASSERT_EQ(::stat(settingsFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A password given in a URL lives for the run: it is dropped from the saved ones.
    RememberFTPPassword("u@host", "From-Url2", true);
    EXPECT_EQ(Saved("u@host"), "");
    ASSERT_TRUE(GetFTPPassword("u@host", back));
    EXPECT_EQ(back, "From-Url2");
    EXPECT_EQ(ReadText(settingsFile).find("From-Url2"), std::string::npos);
}

TEST_F(FtpPasswords, ASecretServiceKeepsThemOutOfTheSettingsFile) {
    if (::system(
            "command -v gnome-keyring-daemon >/dev/null 2>&1 && command -v dbus-daemon >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gnome-keyring or dbus-daemon is not installed";
    const std::string runtime = tmp / "run";
    ::mkdir(runtime.c_str(), 0700);
    TEnvOverride data("XDG_DATA_HOME", tmp / "data");
    TEnvOverride run("XDG_RUNTIME_DIR", runtime);
    TEnvOverride bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "bus"));
    const pid_t dbus = SpawnProcess(
        {"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + (tmp / "bus")}, tmp.path());
    struct TStopAll {
        std::vector<pid_t> pids;
        ~TStopAll() {
            for (auto it = pids.rbegin(); it != pids.rend(); ++it)
                Stop(*it);
        }
    } stopAll{{dbus}};
    for (int i = 0; i < 500 && ::access((tmp / "bus").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The login keyring is made and unlocked with the password on its input.
    stopAll.pids.push_back(SpawnProcess(
        {"sh", "-c",
         "printf keyring-pw | exec gnome-keyring-daemon --foreground --components=secrets --unlock"},
        tmp.path()));
    // Asked only once the daemon holds the bus name: before that, a question
    // would start another daemon through the bus, which has no keyring open.
    const std::string loginKeyring = tmp / "data/keyrings/login.keyring";
    for (int i = 0; i < 1000 && ::access(loginKeyring.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    TLibsecretKeeper keeper;
    ASSERT_TRUE(keeper.Available() && keeper.Put("probe", "x")) << "the test's secret service did not start";
    Install(keeper);
    ASSERT_TRUE(keeper.Available());

    RememberFTPPassword("u@host:2121", "Site-Secret3", false);
    Preferences.ProxyPassword = "Proxy-Secret4";
    Preferences.SaveFTP();
    std::string back;
    ASSERT_TRUE(keeper.Get("u@host:2121", back));
    EXPECT_EQ(back, "Site-Secret3");
    ASSERT_TRUE(keeper.Get(ProxySecretKey, back));
    EXPECT_EQ(back, "Proxy-Secret4");
    const std::string text = ReadText(settingsFile);
    for (const char* secret : {"Site-Secret3", "Proxy-Secret4"}) {
        EXPECT_EQ(text.find(secret), std::string::npos);
    }
    EXPECT_EQ(Saved("u@host:2121"), "");

    // The proxy password comes back from the service on loading.
    Preferences.ProxyPassword.clear();
    Preferences.Load();
    EXPECT_EQ(Preferences.ProxyPassword, "Proxy-Secret4");

    // A later run finds them in the service; an export carries them scrambled.
    Preferences.FTPPasswords.Clear();
    Preferences.Load();
    EXPECT_EQ(Preferences.FTPPasswords.GetString("u@host:2121"), "Site-Secret3");
    auto exported = CreateSettingsStore(ssXML, tmp / "export.xml");
    Preferences.SaveAll(exported.get(), true);
    EXPECT_EQ(Saved("u@host:2121", tmp / "export.xml"), "Site-Secret3");

    // A password arriving through SaveAll (an import, the options) goes to the service.
    Preferences.FTPPasswords.SetString("v@other", "Imported-Secret5");
    Preferences.SaveAll(nullptr, true);
    ASSERT_TRUE(keeper.Get("v@other", back));
    EXPECT_EQ(Saved("v@other"), "");

    // Clear Passwords empties the site items, not the proxy's.
    ClearSavedFTPPasswords();
    EXPECT_FALSE(keeper.Get("u@host:2121", back));
    EXPECT_FALSE(keeper.Get("v@other", back));
    EXPECT_TRUE(keeper.Get(ProxySecretKey, back));
}

} // namespace
