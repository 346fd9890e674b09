#include "zvColorFont.h"

#include <cctype>
#include <cstdio>

namespace {

bool IsHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The integer syntax of stored texts: decimal, or hexadecimal after "$" or
// "0x", with an optional sign; hexadecimal fills all 32 bits.
bool ParseInt32(const std::string& text, int32_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == text.size()) return false;
    uint64_t n = 0;
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    for (; i < text.size(); ++i) {
        char c = text[i];
        unsigned digit;
        if (hex && IsHexDigit(c))
            digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
        else if (!hex && c >= '0' && c <= '9')
            digit = c - '0';
        else
            return false;
        n = n * (hex ? 16 : 10) + digit;
        if (n > limit) return false;
    }
    uint32_t bits = static_cast<uint32_t>(n);
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
}

std::string HexColor(TColor color, int minDigits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", minDigits, static_cast<unsigned>(static_cast<uint32_t>(color)));
    return buf;
}

} // namespace

std::string TakeFontField(std::string& text) {
    size_t pos = text.find(';');
    std::string field = text.substr(0, pos);
    text = pos == std::string::npos ? std::string() : text.substr(pos + 1);
    return field;
}

// ---- Fonts

std::string FontSpecToText(const TFontSpec& font) {
    std::string text = font.Name + ";" + std::to_string(font.Size);
    if (font.Style != 0 || font.Color != 0 || font.Charset != 0) {
        text += ';';
        if (font.Style & fsBold) text += 'B';
        if (font.Style & fsItalic) text += 'I';
    }
    if (font.Color != 0 || font.Charset != 0) {
        text += ';';
        if (font.Color != 0) text += "$" + HexColor(font.Color, 4);
    }
    if (font.Charset != 0) text += ";" + std::to_string(font.Charset);
    return text;
}

void TextToFontSpec(const std::string& text, TFontSpec& font) {
    std::string rest = text;
    font.System = TSystemFont::None;
    font.Name = TakeFontField(rest);
    std::string field = TakeFontField(rest);
    int32_t n = 8;
    if (!field.empty() && !ParseInt32(field, n)) return;
    font.Size = n;
    field = TakeFontField(rest);
    font.Style = 0;
    if (field.find('B') != std::string::npos) font.Style |= fsBold;
    if (field.find('I') != std::string::npos) font.Style |= fsItalic;
    field = TakeFontField(rest);
    n = 0;
    if (!field.empty() && !ParseInt32(field, n)) return;
    font.Color = n;
    field = TakeFontField(rest);
    n = 0;
    if (!field.empty() && (!ParseInt32(field, n) || n < 0 || n > 255)) return;
    font.Charset = static_cast<uint8_t>(n);
}

TFontSpec FontPreferenceToSpec(const std::string& text) {
    TFontSpec font;
    if (text.empty() || text == "icon")
        font.System = TSystemFont::Icon;
    else if (text == "gui")
        font.System = TSystemFont::Gui;
    else
        TextToFontSpec(text, font);
    return font;
}

std::string FontSpecToPreference(const TFontSpec& font) {
    switch (font.System) {
    case TSystemFont::Icon:
        return std::string();
    case TSystemFont::Gui:
        return "gui";
    case TSystemFont::None:
        break;
    }
    return FontSpecToText(font);
}

// ---- Text styles

std::string TextStyleToText(const TTextStyle& style) {
    std::string text = "$" + HexColor(style.Foreground, 6) + ";$" + HexColor(style.Background, 6);
    if (style.Bold || style.Italic) {
        text += ';';
        if (style.Bold) text += 'B';
        if (style.Italic) text += 'I';
    }
    return text;
}

TTextStyle TextToTextStyle(const std::string& text) {
    TTextStyle style;
    std::string rest = text;
    if (!ParseInt32(TakeFontField(rest), style.Foreground)) style.Foreground = clWindowText;
    if (!ParseInt32(TakeFontField(rest), style.Background)) style.Background = clWindow;
    style.Bold = rest.find('B') != std::string::npos;
    style.Italic = rest.find('I') != std::string::npos;
    return style;
}
