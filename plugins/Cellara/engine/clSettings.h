// The data rules (how each file is read, which columns are compared how),
// their rules file, and the plug-in's settings in the host's store.
#pragma once

#include "zvColorFont.h"
#include "zvPluginApi.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using TWideArray = std::u16string;

enum TTableMode : uint8_t { tmDelimited = 0, tmFixed = 1, tmHTML = 2 };
enum TColumnHandling : uint8_t { chStandard = 0, chKey = 1, chUnimportant = 2, chRemoved = 3 };
enum TColumnType : uint8_t { ctUnknown = 0, ctNumeric = 1, ctText = 2 };

// One comparison column; the rules file stores the same record.
struct TCompareColumn {
    std::u16string Heading;
    int32_t Width = 0; // pixels, 0 = not yet measured
    bool Hidden = false;
    TColumnHandling Handling = chStandard;
    std::array<int32_t, 2> ColNo{0, 0}; // field index per side (0 left, 1 right), -1 none
    TColumnType ColumnType = ctUnknown;
    long double Tolerance = 0;
    long double ToleranceLimit = 0; // always Tolerance * 1.001
    uint8_t Dirty = 0;   // 3 compare all rows, 2 only differing rows, 1 summary, 0 nothing
    uint8_t Summary = 0; // 0 same, 1 unimportant only, 2 one side, 3 important

    void SetTolerance(long double tolerance);
};

// How one side's file is read.
struct TSideFormat {
    int32_t CodePage = 0;
    TTableMode Mode = tmDelimited;
    char16_t Delimiter = u','; // 0 = whitespace
    char16_t Escape = u'"';
    std::vector<int32_t> FixedWidths;
    bool AsHeading = false;
};

// The program's text rules are a class TRules too: this one links under its own name.
class TDataRules;
using TRules = TDataRules;
class TDataRules {
public:
    std::array<TSideFormat, 2> Side; // 0 left, 1 right
    bool Sort = true;
    bool CaseImportant = false;
    std::vector<TCompareColumn> Columns;

    void Clear() { Columns.clear(); }
    // A zero-filled column, or a copy of column, appended.
    TCompareColumn& AddColumn(const TCompareColumn* column = nullptr);
    TCompareColumn& GetColumn(int32_t index) { return Columns.at(static_cast<size_t>(index)); }
    int32_t ColumnCount() const { return static_cast<int32_t>(Columns.size()); }

    // Reads the rules file over the current values (callers use a new
    // TRules). A local file is read from disk; otherwise through the host's
    // file services when given. Raises the file layer's error when the file
    // cannot be read.
    void LoadFromFile(const std::string& name, const TFileServicesRec* services = nullptr);
    // Writes a local file through a temporary file beside it, renamed over
    // the old one; sections and keys that are not the rules' own are kept.
    // Without a local file and with services, the text goes through them.
    void SaveToFile(const std::string& name, const TFileServicesRec* services = nullptr) const;
    // The text SaveToFile writes for a new file.
    std::string Text() const;
};

// Colours are Windows colour values ($00BBGGRR).
inline constexpr int32_t clBlack = 0x000000;
inline constexpr int32_t clWhite = 0xFFFFFF;
inline constexpr int32_t clSilver = 0xC0C0C0;

struct TColorPair {
    int32_t Text = clWindowText;
    int32_t Background = clWindow;
    bool Bold = false;
    bool Italic = false;
    bool operator==(const TColorPair&) const = default;
};
// "$RRGGBB"-style texts as the settings keep them (digits are the colour
// value's hexadecimal form), ";B" / ";I" for the style.
TColorPair ParseColorText(const std::string& text);
std::string ColorText(const TColorPair& pair);

// Swatch order of the option page.
enum TSwatch : uint8_t { swExact = 0, swSimilar = 1, swOrphan = 2, swMismatch = 3 };
// Display filter bits.
inline constexpr uint8_t dfMatch = 1, dfLeftOnly = 2, dfRightOnly = 4, dfMismatch = 8;

struct TCellaraSettings {
    // Display settings ("Text0" .. "AutoReportFolder").
    std::array<TColorPair, 4> Colors{TColorPair{0x000000, 0xFFFFFF}, TColorPair{0xFF0000, 0xFFF0F0},
                                     TColorPair{0x006C00, 0xEFFAF1}, TColorPair{0x0000FF, 0xF0F0FF}};
    int32_t NotDifferentFG = clWindowText;
    int32_t SelectedBG = 13434828;
    int32_t StripeColor = 14680040;
    int32_t MissingColor = clSilver;
    bool UseStripes = false;
    bool Crosshatch = true;
    bool HorizLines = false;
    std::string ViewerFont = "Courier New;9";
    std::string AutoReportFolder;
    // Viewer settings ("ShowWhitespace" .. "ReportFont2").
    bool ShowWhitespace = false;
    bool ShowDetails = true;
    uint8_t DisplayFilter = 15;
    bool UseComponent = false;
    bool SimilarAreExact = false;
    char16_t OtherDelimiter = u';';
    char16_t OtherEscape = u'\'';
    std::string ReportFont1 = "Arial;10";
    std::string ReportFont2 = "Arial;10";
    // The host's own values shared with the text viewer.
    char16_t VisSpace = 126;
    char16_t VisTab = 187;
    int32_t BeepType = 0;
    int32_t WalkMode = 2;
    bool WalkBeep = false;
    bool WalkConfirm = true;
    bool WalkSection = true;
    bool WalkSelect = false;
};

// The plug-in's settings live in one place guarded by a lock: callers on any
// thread take a copy, and a change replaces the whole record.
TCellaraSettings CellaraSettings();
void SetCellaraSettings(const TCellaraSettings& settings);

// Each reads the host's store (nil: nothing read) into the shared settings;
// an absent value keeps its current value. Errors are swallowed.
void LoadDisplaySettings(const TSettingsServicesRec* services);
void SaveDisplaySettings(const TSettingsServicesRec* services);
void LoadViewerSettings(const TSettingsServicesRec* services);
void SaveViewerSettings(const TSettingsServicesRec* services);
void LoadHostSettings(const TSettingsServicesRec* services);

// Spreadsheet column letters: 0 "A", 25 "Z", 26 "AA", 702 "AAA".
std::u16string ColumnLetters(int32_t n);
