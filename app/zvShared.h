// Utilities that several windows share, without any window: Open With
// command lines, code page names, line-filter classes, and the stored form of
// menu shortcuts, hidden toolbar items and toolbar positions. The windows
// read their menus and toolbars into these plain values and apply them back.
#pragma once

#include "zvPrefs.h"
#include "zvProcess.h"
#include "zvSettings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// ---- Open With

// One entry handed to an Open With command.
struct TOpenWithTarget {
    std::string FullPath;   // a local path; a folder may end with "/"
    int32_t LineNumber = 1; // the line shown for it in a text window, 1 elsewhere
};

// Whether the command refers to two entries: a second %F or %f, or a macro
// letter followed by the digit 2.
bool CommandUsesBothFiles(const std::string& commandLine);
// Whether the command uses paths relative to a working folder (%F or %P).
bool CommandUsesRelativePaths(const std::string& commandLine);

// The folder an Open With run starts in: none when the record names none and
// uses no relative path; parentFolder or baseFolder for "<parent folder>" and
// "<base folder>" (either empty when there is none); a named folder as it
// opens (empty when it does not); else the process's current folder.
std::string OpenWithWorkingFolder(const TOpenWithRec& rec, const std::string& parentFolder,
                                  const std::string& baseFolder);

// The path of fullPath relative to baseFolder ("../" per level of the base
// below the common part); the full path when there is no base.
std::string OpenWithRelativePath(const std::string& fullPath, const std::string& baseFolder);

// The program and arguments for one run of the record. The command line is
// split into arguments first (SplitCommandTemplate); then macros are filled in
// argument by argument, so a file name always stays within its argument:
//   %F %P  path relative to baseFolder with / without the name
//   %f %p  full path / its folder with a trailing "/"
//   %n %b %x  name / name without extension / extension with its dot
//   %l  line number;  %%  one "%";  %NAME%  a set environment variable
// A macro letter followed by 1 or 2 takes e1 or e2; without a digit, a second
// %f or %l takes e2. A missing entry gives empty text. The program argument
// takes only "%%" and environment variables, so no file name chooses what
// runs. When no macro was used, e1's full path is added as the last argument.
// The record's path delimiter replaces every "/" of %F %P %f %p. A %F %P %n
// or %b that starts an argument and would start it with "-" gets "./" first.
TStringList ExpandOpenWithCommand(const TOpenWithRec& rec, const TOpenWithTarget* e1,
                                  const TOpenWithTarget* e2, const std::string& baseFolder);

// ---- Line filters

// 0 all lines, 1 just differences, 2 differences with context, 3 just
// matching lines, 4 custom.
uint8_t ClassifyLineFilter(uint16_t lineFilter);

// ---- Code pages

struct TCodePageRow {
    uint16_t CodePage;
    const char* Name;    // descriptive name
    const char* Charset; // web charset name; "" when there is none
};

// The built-in table, ordered by code page.
const std::vector<TCodePageRow>& CodePageTable();
// The web charset name; empty when the code page is not in the table or has none.
std::string CodePageToCharset(uint32_t codePage);

struct TCodePageListEntry {
    std::string Text;
    uint32_t CodePage;
    bool operator==(const TCodePageListEntry&) const = default;
};

// The six fixed entries, then one entry per table row that isValid accepts,
// as "00437  (name)" in numeric order.
std::vector<TCodePageListEntry> BuildCodePageList(const std::function<bool(uint32_t)>& isValid);
// Whether the system's converter knows the code page (by its charset name or
// number).
bool IsCodePageInstalled(uint32_t codePage);
// BuildCodePageList with the installed code pages, built on first use and
// kept for the run.
const std::vector<TCodePageListEntry>& GetCodePageList();

// ---- Menu shortcuts and hidden toolbar items

// One entry per item name: bits 0-15 the shortcut, 16-23 the visibility
// (0xFF hidden), bit 24 visibility built-in, bit 25 shortcut built-in.
using TMenuCustomization = std::vector<std::pair<std::string, int32_t>>;

constexpr int32_t kMenuShortcutMask = 0xFFFF;
constexpr int32_t kMenuVisibilityMask = 0xFF0000;
constexpr int32_t kMenuHidden = 0xFF0000;
constexpr int32_t kMenuBuiltInVisibility = 0x1000000;
constexpr int32_t kMenuBuiltInShortcut = 0x2000000;

// The entry name of a menu item (one trailing "1" removed) or of a toolbar
// item (a trailing "Btn" removed), so that the two share one entry.
std::string MenuItemEntryName(const std::string& componentName, bool toolbarItem);
// The entry of name; nullptr when there is none. Names ignore letter case.
const int32_t* FindMenuEntry(const TMenuCustomization& list, const std::string& name);

// Stored values laid over a copy of the defaults.
TMenuCustomization MergeMenuCustomization(const TMenuCustomization& defaults,
                                          const TMenuCustomization& stored);
// What differs from the defaults, in the stored form.
TMenuCustomization DiffMenuCustomization(const TMenuCustomization& defaults,
                                         const TMenuCustomization& current);

// Reads windowKey + "\Menu" and merges it over the defaults; values that
// cannot be read are skipped, a key that cannot be read gives the defaults.
TMenuCustomization LoadMenuCustomization(const TMenuCustomization& defaults, const std::string& windowKey,
                                         TZVSettings* store = nullptr);
// Replaces windowKey + "\Menu" with what differs from the defaults; errors go
// to ReportSettingsError.
void SaveMenuCustomization(const TMenuCustomization& defaults, const TMenuCustomization& current,
                           const std::string& windowKey, TZVSettings* store = nullptr);

// The "Labels" option of a toolbar: captions under its images.
bool ReadToolbarLabels(const std::string& windowKey, const std::string& toolbarName,
                       TZVSettings* store = nullptr);
void WriteToolbarLabels(const std::string& windowKey, const std::string& toolbarName, bool labels,
                        TZVSettings* store = nullptr);
// Minimum width of a toolbar item in pixels.
int32_t ToolbarItemMinWidth(bool captionsUnderImages, bool submenuItem);

// ---- Toolbar positions: the value callbacks of the toolbar layout saver,
// keeping one key open at a time (windowKey + "\" + sub-key).
class TToolbarPositionStore {
public:
    TToolbarPositionStore(TZVSettings& store, const std::string& windowKey);
    ~TToolbarPositionStore();
    TToolbarPositionStore(const TToolbarPositionStore&) = delete;
    TToolbarPositionStore& operator=(const TToolbarPositionStore&) = delete;

    // Integers are stored as decimal texts; absent or not a number: the default.
    int32_t ReadInt(const std::string& subKey, const std::string& name, int32_t def);
    std::string ReadString(const std::string& subKey, const std::string& name, const std::string& def);
    void WriteInt(const std::string& subKey, const std::string& name, int32_t value);
    void WriteString(const std::string& subKey, const std::string& name, const std::string& value);
    // Closes the open key, so a failure to save reaches the caller.
    void Close();

private:
    void Use(const std::string& subKey);

    TZVSettings& store_;
    std::string windowKey_;
    std::optional<std::string> openKey_;
};
