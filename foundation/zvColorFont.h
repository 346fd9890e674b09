// Colours and fonts as plain values, with the texts settings keep them as.
// The window layers turn them into real colours and fonts; the engine, the
// preferences and the plug-ins keep them without any window.
#pragma once

#include <cstdint>
#include <string>

// Colour values are 0x00BBGGRR, or a system colour constant (high byte 0xFF).
using TColor = int32_t;
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;

// ---- Fonts

using TFontStyles = uint8_t;
enum : TFontStyles { fsBold = 1 << 0, fsItalic = 1 << 1 };

// Which system font stands in when the preference names none.
enum class TSystemFont : uint8_t { None = 0, Icon = 1, Gui = 2 };

struct TFontSpec {
    TSystemFont System = TSystemFont::None; // not None: the other fields are unused
    std::string Name;
    int32_t Size = 8; // points
    TFontStyles Style = 0;
    TColor Color = 0;
    uint8_t Charset = 0;
    bool operator==(const TFontSpec&) const = default;
};

// The stored font text: "name;size[;styles[;$colour[;charset]]]".
std::string FontSpecToText(const TFontSpec& font);
// Parses field by field into font; a field that does not convert ends the
// parse and leaves the font as far as it got.
void TextToFontSpec(const std::string& text, TFontSpec& font);
// A font preference: empty or "icon" is the icon font, "gui" the GUI font,
// anything else a font text.
TFontSpec FontPreferenceToSpec(const std::string& text);
std::string FontSpecToPreference(const TFontSpec& font);
// The text up to the next ";" (taken off text with the ";"), or all of it.
std::string TakeFontField(std::string& text);

// ---- Text styles: a colour pair with bold and italic.

struct TTextStyle {
    TColor Foreground = 0;
    TColor Background = 0;
    bool Bold = false;
    bool Italic = false;
    bool operator==(const TTextStyle&) const = default;
};

std::string TextStyleToText(const TTextStyle& style);
// Foreground ";" background (clWindowText, clWindow where a field does not
// read as a number), then bold for a "B" and italic for an "I" in the rest.
TTextStyle TextToTextStyle(const std::string& text);
