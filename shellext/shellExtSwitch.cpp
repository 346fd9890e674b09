// ZVShellEx: the switch zv2 asks whether the context-menu commands are
// installed, and that installs and removes them. On this desktop they are
// installed when the file manager's action file for them exists.
#include "zvAtomicFile.h"
#include "zvLibraryFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kActionFileName = "file-manager/actions/zorvane-compare.desktop";

std::string DataHome() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share";
    return {};
}

std::string ActionFile() {
    const std::string home = DataHome();
    return home.empty() ? std::string() : home + "/" + kActionFileName;
}

std::string LibraryFolder() {
    return LibraryFolderOf(reinterpret_cast<const void*>(&LibraryFolder));
}

// An argument of an Exec line: quoted, with the characters the quotes do not
// cover escaped, then the backslashes doubled as every value of the file
// doubles them.
std::string ExecArgument(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

void MakeFolders(const std::string& folder) {
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/') continue;
        const std::string part = folder.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw EOSError("Unable to create " + part, errno);
    }
}

} // namespace

#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

ZV_EXPORT int IsInstalled() {
    const std::string file = ActionFile();
    return !file.empty() && FileExists(file) ? 1 : 0;
}

// The arguments are those of the system's install entries and are unused.
// 0 when done; otherwise the reason goes to standard error.
ZV_EXPORT int Install(void*, void*, const char*, int) {
    try {
        const std::string file = ActionFile();
        const std::string folder = LibraryFolder();
        if (file.empty() || folder.empty()) throw EZVException("No folder for the file manager's actions");
        MakeFolders(file.substr(0, file.rfind('/')));
        WriteFileAtomically(file,
                            "[Desktop Entry]\n"
                            "Type=Action\n"
                            "Name=Compare with Zorvane\n"
                            "Profiles=selection;\n"
                            "\n"
                            "[X-Action-Profile selection]\n"
                            "SelectionCount=<3\n"
                            "Exec=" +
                                ExecArgument(folder + "zv2") + " -- %F\n",
                            0644);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ZVShellEx: %s\n", e.what());
        return 1;
    }
}

ZV_EXPORT int Uninstall(void*, void*, const char*, int) {
    const std::string file = ActionFile();
    if (file.empty() || ::unlink(file.c_str()) == 0 || errno == ENOENT) return 0;
    std::fprintf(stderr, "ZVShellEx: Unable to remove %s: %s\n", file.c_str(),
                 SystemErrorMessage(errno).c_str());
    return 1;
}
