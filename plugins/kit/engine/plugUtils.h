// Small helpers every viewer plug-in shares: fields of delimited texts,
// fonts kept as text, window placement texts, row heights and the recent
// lists kept in the host's settings store.
#pragma once

#include "zvPluginApi.h"

#include <cstdint>
#include <string>
#include <vector>

// The n-th (from 1) delimiter-separated field; empty past the end.
std::string GetField(int n, const std::string& text, char delimiter);

// A font as the settings keep it. Color is the stored colour number
// (0x00BBGGRR: red is 0x0000FF).
struct TFontDesc {
    std::string Name;
    int32_t Size = 8; // points
    bool Bold = false, Italic = false;
    uint32_t Color = 0;
    int32_t Charset = 0;
    bool operator==(const TFontDesc&) const = default;
};
// "face;size[;styles[;$colour[;charset]]]": "Courier New;9", "Courier New;9;BI;$00FF".
std::string FontToText(const TFontDesc& font);
// Reads the fields in order; a field that does not read stops there and
// leaves the fields read so far.
void TextToFont(const std::string& text, TFontDesc& font);

// |height| + |height| / 4 + 2, made even.
int32_t RowHeightForFont(int32_t fontHeight);

// Every "&" doubled, so a file name shows as it is in a caption or a menu.
std::string DoubleAmpersands(const std::string& text);
// The part after, or up to and including, the last "/", "\" or ":".
std::string ExtractNamePart(const std::string& path);
std::string ExtractFolderPart(const std::string& path);

// A window's placement as "left,top,right,bottom,show,flags,ppi".
struct TViewerPlacement {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int32_t ShowCommand = 1; // 2 or 6 minimised, 3 maximised, else normal
    int32_t Flags = 0;
    int32_t PixelsPerInch = 96;
};
std::string FormatViewerPos(const TViewerPlacement& placement);
// False for a text with a blank or one saved at another pixel density; the
// fields missing from the text keep those of current. centre > 0 moves the
// rectangle to be centred on that x (left at least 1).
bool ParseViewerPos(const std::string& text, int32_t pixelsPerInch, const TViewerPlacement& current,
                    int32_t centre, TViewerPlacement& placement);

// Values "1" .. "10" of the section, in order; errors leave what was read.
std::vector<std::string> LoadRecentList(const TSettingsServicesRec* services, const std::string& section);
// The section emptied, then the first 10 entries as "1" .. "10".
void SaveRecentList(const TSettingsServicesRec* services, const std::string& section,
                    const std::vector<std::string>& entries);
