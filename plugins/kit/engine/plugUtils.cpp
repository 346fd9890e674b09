/*
 * Converts fonts and window placements to and from delimited settings text, splits paths and keeps
 * recent lists. Both parsers take their fields with GetField and their numbers with ReadNumber, so
 * the field order written by FontToText and FormatViewerPos must stay in step with TextToFont and
 * ParseViewerPos. The recent list functions swallow exceptions, so a caller is not told when
 * settings can't be read or written.
 */
#include "plugUtils.h"

#include "zvPluginBase.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace {

// Recent lists keep this many entries.
constexpr int RecentListLength = 10;

// Accepts a text only if all of it is a number: "12" and "$1F" pass, while "$", " 12", "12x" and a
// value too large for 64 bits fail. On failure value may still have been changed, as "12x" leaves
// 12 in it.
bool ReadNumber(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    const bool hex = text[0] == '$';
    const char* first = text.data() + (hex ? 1 : 0);
    const char* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    return ec == std::errc() && end == last && first != last;
}

} // namespace

// Fields count from 1. A missing field and an empty one both give an empty string: in "a;;c" field
// 3 is "c", and fields 2 and 4 are empty.
std::string GetField(int n, const std::string& text, char delimiter) {
    if (n < 1) return {};
    size_t start = 0;
    for (int i = 1; i < n; ++i) {
        const size_t next = text.find(delimiter, start);
        if (next == std::string::npos) return {};
        start = next + 1;
    }
    const size_t end = text.find(delimiter, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Later parts are left out when they hold defaults, but the separators before a part that is
// written stay, so that each keeps its position. A font Mono of size 8 with charset 2 alone gives
// "Mono;8;;;2".
std::string FontToText(const TFontDesc& font) {
    std::string text = font.Name + ";" + std::to_string(font.Size);
    const bool styled = font.Bold || font.Italic;
    if (styled || font.Color != 0 || font.Charset != 0) {
        text += ";";
        if (font.Bold) text += "B";
        if (font.Italic) text += "I";
    }
    if (font.Color != 0 || font.Charset != 0) {
        text += ";";
        if (font.Color != 0) {
            char hex[16];
            // The $ makes ReadNumber take the digits as hex. At least four are written, so 0xFF
            // becomes "$00FF".
            std::snprintf(hex, sizeof hex, "$%.4X", static_cast<unsigned>(font.Color));
            text += hex;
        }
    }
    if (font.Charset != 0) {
        text += ';';
        text += std::to_string(font.Charset);
    }
    return text;
}

// Empty parts take defaults, so "Mono" alone gives size 8, no styles, colour 0 and charset 0. A
// part that is not a number ends the reading: what was set before it stays, and later fields keep
// the values they came with.
void TextToFont(const std::string& text, TFontDesc& font) {
    font.Name = GetField(1, text, ';');
    int64_t v = 0;
    const std::string size = GetField(2, text, ';');
    if (size.empty())
        v = 8;
    else if (!ReadNumber(size, v))
        return;
    font.Size = static_cast<int32_t>(v);
    const std::string styles = GetField(3, text, ';');
    font.Bold = styles.find('B') != std::string::npos;
    font.Italic = styles.find('I') != std::string::npos;
    const std::string color = GetField(4, text, ';');
    if (color.empty())
        v = 0;
    else if (!ReadNumber(color, v))
        return;
    font.Color = static_cast<uint32_t>(v);
    const std::string charset = GetField(5, text, ';');
    if (charset.empty())
        v = 0;
    else if (!ReadNumber(charset, v))
        return;
    font.Charset = static_cast<int32_t>(v);
}

// Adds a quarter of the height and 2, then rounds up to an even number: 12 gives 12 + 3 + 2 = 17,
// so 18. The sign is dropped, since font heights may be negative.
int32_t RowHeightForFont(int32_t fontHeight) {
    const int32_t h = std::abs(fontHeight);
    const int32_t r = h + h / 4 + 2;
    return r % 2 ? r + 1 : r;
}

// A single ampersand in a menu or label marks the shortcut letter, so "A&B" becomes "A&&B" to be
// shown as written.
std::string DoubleAmpersands(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

// A colon also ends the folder, so "C:a.txt" gives "a.txt". A path ending in a separator gives an
// empty name.
std::string ExtractNamePart(const std::string& path) {
    const size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The separator stays on the folder, so this result followed by that of ExtractNamePart is the
// path again.
std::string ExtractFolderPart(const std::string& path) {
    const size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string FormatViewerPos(const TViewerPlacement& p) {
    char text[128];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d,%d", p.Left, p.Top, p.Right, p.Bottom, p.ShowCommand,
                  p.Flags, p.PixelsPerInch);
    return text;
}

// False means the text can't be used. The check for Left and Right comes after placement has been
// filled in, so a caller must not use placement on false.
bool ParseViewerPos(const std::string& text, int32_t pixelsPerInch, const TViewerPlacement& current,
                    int32_t centre, TViewerPlacement& placement) {
    if (text.find(' ') != std::string::npos) return false;
    auto field = [&](int n, int32_t def) {
        int64_t v = 0;
        return ReadNumber(GetField(n, text, ','), v) ? static_cast<int32_t>(v) : def;
    };
    // A text without a seventh field counts as saved at 96 pixels per inch. Positions saved at
    // another density are refused, not rescaled.
    if (field(7, 96) != pixelsPerInch) return false;
    placement = current;
    placement.Flags = field(6, current.Flags);
    placement.Left = field(1, current.Left);
    placement.Top = field(2, current.Top);
    placement.Right = field(3, current.Right);
    placement.Bottom = field(4, current.Bottom);
    placement.ShowCommand = field(5, current.ShowCommand);
    placement.PixelsPerInch = pixelsPerInch;
    if (placement.Left >= placement.Right) return false;
    // Keeps the width and moves the window around centre, but not left of 1: centre 960 and width
    // 800 give 560 to 1360, centre 100 and width 300 give 1 to 301.
    if (centre > 0) {
        const int32_t width = placement.Right - placement.Left;
        placement.Left = std::max(1, centre - width / 2);
        placement.Right = placement.Left + width;
    }
    return true;
}

// Numbers missing between 1 and 10 are skipped, so the result has no gaps. If reading fails
// midway, the entries read so far are returned.
std::vector<std::string> LoadRecentList(const TSettingsServicesRec* services, const std::string& section) {
    std::vector<std::string> list;
    try {
        TPluginSettingsKey key(services, section);
        for (int i = 1; i <= RecentListLength; ++i)
            if (key.ValueExists(std::to_string(i))) list.push_back(key.ReadString(std::to_string(i)));
    } catch (...) {
    }
    return list;
}

void SaveRecentList(const TSettingsServicesRec* services, const std::string& section,
                    const std::vector<std::string>& entries) {
    // The old section is deleted first, or a shorter list would leave old entries behind its end.
    // A failure after that leaves the stored list cut short or empty.
    try {
        { TPluginSettingsKey(services, "").DeleteKey(section); }
        TPluginSettingsKey key(services, section);
        const size_t n = std::min<size_t>(entries.size(), RecentListLength);
        for (size_t i = 0; i < n; ++i)
            key.WriteString(std::to_string(i + 1), entries[i]);
    } catch (...) {
    }
}
