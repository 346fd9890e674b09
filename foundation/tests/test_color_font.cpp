/*
 * Checks how a font is turned into semicolon-separated text and read back, including text that
 * breaks off or holds a bad field. Each sample is parsed, compared field by field and written
 * again, and the splitter underneath is tested on its own.
 */
#include "zvColorFont.h"

#include <gtest/gtest.h>

#include <string>

TEST(FontText, StoredFormsReadAndWriteBack) {
    TFontSpec arial;
    arial.Name = "Arial";
    arial.Size = 10;
    arial.Style = fsBold;
    EXPECT_EQ(FontSpecToText(arial), "Arial;10;B");
    arial.Color = 255;
    // Colours are written in hex, padded to at least four digits, so 255 becomes $00FF.
    EXPECT_EQ(FontSpecToText(arial), "Arial;10;B;$00FF");

    const struct {
        std::string text;
        std::string name;
        int32_t size;
        TFontStyles style;
        TColor color;
        int charset;
        // What writing the parsed font gives: "Tahoma;" comes back as "Tahoma;8" because the
        // default size is filled in.
        std::string back;
    } rows[] = {
        {"Courier New;9", "Courier New", 9, 0, 0, 0, "Courier New;9"},
        {"Arial;10;BI;$FF;2", "Arial", 10, fsBold | fsItalic, 255, 2, "Arial;10;BI;$00FF;2"},
        {"Tahoma;", "Tahoma", 8, 0, 0, 0, "Tahoma;8"},
        {"Tahoma;abc;B", "Tahoma", 8, 0, 0, 0, "Tahoma;8"}, // stops at the size
        {"Sans;12;I;;7", "Sans", 12, fsItalic, 0, 7, "Sans;12;I;;7"},
        {"Sans;12;;$1x", "Sans", 12, 0, 0, 0, "Sans;12"},
    };
    for (const auto& row : rows) {
        TFontSpec font = FontPreferenceToSpec(row.text);
        EXPECT_EQ(font.System, TSystemFont::None) << row.text;
        EXPECT_EQ(font.Name, row.name) << row.text;
        EXPECT_EQ(font.Size, row.size) << row.text;
        EXPECT_EQ(font.Style, row.style) << row.text;
        EXPECT_EQ(font.Color, row.color) << row.text;
        EXPECT_EQ(font.Charset, row.charset) << row.text;
        EXPECT_EQ(FontSpecToPreference(font), row.back) << row.text;
    }
    EXPECT_EQ(FontPreferenceToSpec("").System, TSystemFont::Icon);
    EXPECT_EQ(FontPreferenceToSpec("gui").System, TSystemFont::Gui);
    EXPECT_EQ(FontPreferenceToSpec("GUI").System, TSystemFont::None);
}

// The splitter shortens its argument: "a;;b" gives "a" and leaves ";b". Exhausted text keeps
// giving empty fields.
TEST(FontText, TakeFontFieldSplitsAtSemicolons) {
    std::string text = "a;;b";
    EXPECT_EQ(TakeFontField(text), "a");
    EXPECT_EQ(TakeFontField(text), "");
    EXPECT_EQ(TakeFontField(text), "b");
    EXPECT_EQ(text, "");
    EXPECT_EQ(TakeFontField(text), "");
}
