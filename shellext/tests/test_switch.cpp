// The switch library that zv2 asks whether the context-menu commands are
// installed, and zv2's start-up that publishes its viewer list only then.
#include "zv2Run.h"
#include "zvAtomicFile.h"
#include "zvRegistry.h"
#include "zvRunProgram.h"
#include "zvTempFolder.h"
#include "zvTestEnv.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Loads the switch library directly to install, query and remove the commands, then runs zv2
// itself to see how it acts on the answer. Both tests point XDG_DATA_HOME into a temporary folder,
// where the action file is the only state that decides between installed and not installed.
const char* const kExtensionKey = "Software\\Tresswick Software\\Zorvane\\ZVShellEx";

// Owns the library handle, so it can't be copied: two owners would close it twice. The function
// pointers are valid only while the object lives.
class TSwitch {
public:
    explicit TSwitch(const std::string& library) : handle_(::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) throw std::runtime_error(::dlerror());
        IsInstalled = reinterpret_cast<int (*)()>(::dlsym(handle_, "IsInstalled"));
        Install = reinterpret_cast<TEntry>(::dlsym(handle_, "Install"));
        Uninstall = reinterpret_cast<TEntry>(::dlsym(handle_, "Uninstall"));
        if (!IsInstalled || !Install || !Uninstall) throw std::runtime_error("exports missing");
    }
    ~TSwitch() { ::dlclose(handle_); }
    TSwitch(const TSwitch&) = delete;
    TSwitch& operator=(const TSwitch&) = delete;

    using TEntry = int (*)(void* window, void* instance, const char* commandLine, int show);
    int (*IsInstalled)() = nullptr;
    TEntry Install = nullptr;
    TEntry Uninstall = nullptr;

private:
    void* handle_;
};

class ShellExtSwitch : public ::testing::Test {
protected:
    TTempFolder tmp{"zv-switch"};
    fs::path data = tmp.Path() / "data";
    // Repeats the path the switch builds below its data folder. Nothing creates these folders
    // beforehand, so Install has to.
    fs::path actionFile = data / "file-manager" / "actions" / "zorvane-compare.desktop";
};

TEST_F(ShellExtSwitch, InstalledMeansTheFileManagersActionFileExists) {
    TEnvOverride dataHome("XDG_DATA_HOME", data.string());
    // A folder whose name needs every escape of an Exec line.
    const fs::path folder = tmp.Path() / "my \"tools\" $x\\y";
    fs::create_directories(folder);
    // Install writes the path of zv2 from the folder the library was loaded from, so the copy
    // decides what the Exec line holds.
    fs::copy_file(SWITCH_LIBRARY, folder / "ZVShellEx.so");
    TSwitch library((folder / "ZVShellEx.so").string());

    EXPECT_EQ(library.IsInstalled(), 0);
    EXPECT_EQ(library.Install(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(library.IsInstalled(), 1);
    const std::string text = ReadWholeFile(actionFile.string());
    // Each special character gets a backslash, then every backslash is doubled. In the file a
    // quote becomes two backslashes and the quote, and a backslash becomes four; the literal here
    // doubles them once more.
    const std::string quoted = "\"" + tmp.path() + "/my \\\\\"tools\\\\\" \\\\$x\\\\\\\\y/zv2\"";
    EXPECT_NE(text.find("\nExec=" + quoted + " -- %F\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);

    EXPECT_EQ(library.Uninstall(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(library.IsInstalled(), 0);
    EXPECT_FALSE(fs::exists(actionFile));
    // Removing what is already gone counts as done.
    EXPECT_EQ(library.Uninstall(nullptr, nullptr, nullptr, 0), 0);
}

// zv2 finds the switch beside it; with the commands not installed it leaves
// the extension's values alone.
TEST_F(ShellExtSwitch, StartUpPublishesTheViewerListOnlyWhenInstalled) {
    const fs::path home = tmp.Path() / "home";
    fs::create_directories(home / "config");
    const fs::path left = tmp.Path() / "left.txt", right = tmp.Path() / "right.txt";
    std::ofstream(left) << "same\n";
    std::ofstream(right) << "same\n";
    // Sets the override only while reading, so this process looks into the same configuration
    // folder as zv2.
    auto viewers = [&]() -> std::string {
        TEnvOverride config("XDG_CONFIG_HOME", (home / "config").string());
        TZVRegistry reg(HKEY_CURRENT_USER);
        if (!reg.OpenKeyReadOnly(kExtensionKey) || !reg.ValueExists("Viewers")) return "(none)";
        return reg.ReadString("Viewers");
    };
    {
        TEnvOverride config("XDG_CONFIG_HOME", (home / "config").string());
        TZVRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(kExtensionKey, true));
        // A marker that shows whether start-up rewrote the value.
        reg.WriteString("Viewers", "Old;List");
    }
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + data.string()};
    Zv2Result r = RunZv2({"/qc", left.string(), right.string()}, home, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(viewers(), "Old;List");

    fs::create_directories(actionFile.parent_path());
    // Only the existence of the file counts, so its content can be minimal.
    std::ofstream(actionFile) << "[Desktop Entry]\n";
    r = RunZv2({"/qc", left.string(), right.string()}, home, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(viewers(), "Old;List");
}

} // namespace
