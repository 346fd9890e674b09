// The switch of the desktop shell extension, asked through the exports of
// its real library: whether it is installed, installing and removing it,
// and the error for a library or export that is not there.
#include "zvServices.h"
#include "zvTempFolder.h"
#include "zvTestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(ShellExtensionSwitch, InstallAndUninstallGoThroughTheLibrarysExports) {
    TTempFolder tmp("zv-switch-app");
    TEnvOverride dataHome("XDG_DATA_HOME", (tmp.Path() / "data").string());
    EXPECT_FALSE(IsShellExtensionInstalled(ZV_SWITCH_LIBRARY));
    CallShellExtensionExport(ZV_SWITCH_LIBRARY, "Install");
    EXPECT_TRUE(IsShellExtensionInstalled(ZV_SWITCH_LIBRARY));
    CallShellExtensionExport(ZV_SWITCH_LIBRARY, "Uninstall");
    EXPECT_FALSE(IsShellExtensionInstalled(ZV_SWITCH_LIBRARY));
}

TEST(ShellExtensionSwitch, AMissingLibraryOrExportIsAnErrorAndCountsAsNotInstalled) {
    TTempFolder tmp("zv-switch-app");
    const std::string missing = (tmp.Path() / "ZVShellEx.so").string();
    EXPECT_FALSE(IsShellExtensionInstalled(missing));
    EXPECT_EQ(ErrorOf([&] { CallShellExtensionExport(missing, "Install"); }),
              "The file " + missing + " was not found.  Reinstall Zorvane to install shell extension.");
    // A library without the exports: the C library.
    EXPECT_FALSE(IsShellExtensionInstalled("libc.so.6"));
    EXPECT_EQ(ErrorOf([] { CallShellExtensionExport("libc.so.6", "Uninstall"); }),
              "The file libc.so.6 was not found.  Reinstall Zorvane to install shell extension.");
}

TEST(ShellExtensionSwitch, AnExportThatFailsIsReportedAsAFailure) {
    TTempFolder tmp("zv-switch-app");
    // A regular file where the action file's folder must go.
    const fs::path data = tmp.Path() / "data";
    fs::create_directories(data);
    { std::ofstream(data / "file-manager") << "x"; }
    TEnvOverride dataHome("XDG_DATA_HOME", data.string());
    EXPECT_NE(ErrorOf([] { CallShellExtensionExport(ZV_SWITCH_LIBRARY, "Install"); }), "");
    EXPECT_FALSE(IsShellExtensionInstalled(ZV_SWITCH_LIBRARY));
}

} // namespace
