// The desktop's applications for files: the ones its application database
// (desktop entries under the XDG data folders, read through GIO) registers
// for the files' content types, and the argument vectors that start them.
#pragma once

#include <string>
#include <vector>

using TStringList = std::vector<std::string>;

struct TDesktopApp {
    std::string Id;          // the desktop entry's id ("viewer.desktop")
    std::string Name;        // shown in menus
    std::string Description; // the entry's comment; may be empty
    std::string CommandLine; // the entry's Exec line
};

// The content type of a local file, guessed from its name and first bytes.
std::string ContentTypeOfFile(const std::string& path);
// The applications registered for the types of all of the files (each
// application must take every file's type), in the database's order.
std::vector<TDesktopApp> DesktopAppsForFiles(const TStringList& paths);

// The argument vectors that open the files with the application: its Exec
// line split as the desktop entry format quotes it, then %F and %U replaced
// by all the paths, %f and %u by one path (one run per file); %i, %c and %k
// dropped, "%%" a single "%". Without a file code, one run with no files.
// An Exec line that does not split gives no runs.
std::vector<TStringList> DesktopAppArgumentVectors(const std::string& commandLine, const TStringList& paths);
