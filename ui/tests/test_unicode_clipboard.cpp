// Wide text on the offscreen platform's clipboard.
#include "zvFileAPI.h"
#include "zvTempFolder.h"
#include "zvUnicode.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

QStringList Formats() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // mimeData() may return null; that counts as no formats.
    return data ? data->formats() : QStringList();
}

std::string ReadBytes(const std::string& path) {
    // Binary mode keeps zero bytes and line breaks as they are on disk.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(Clipboard, WideTextIsOneTextEntry) {
    SetClipboardWideText(u"abc");
    EXPECT_EQ(Formats(), QStringList{"text/plain"});
    EXPECT_EQ(GetClipboardWideText(), u"abc");

    // Empty text leaves the clipboard without any entry, not with an empty one.
    SetClipboardWideText(u"");
    EXPECT_TRUE(Formats().isEmpty());
    EXPECT_EQ(GetClipboardWideText(), u"");

    // The length 7 is needed because the literal contains a zero, where the constructor would
    // otherwise stop.
    const std::u16string text = std::u16string(u"nul\0ff\f", 7) + u"\U0001F600\u05E9\r\n";
    SetClipboardWideText(text);
    EXPECT_EQ(GetClipboardWideText(), text);
}

TEST(Clipboard, TextToStreamAppendsUtf16WithoutTerminator) {
    TTempFolder dir;
    const std::string path = dir / "clip.bin";
    SetClipboardWideText(u"a\U0001F600");
    {
        TZVFileStream stream(path, fmCreate);
        // Two bytes written first show that the text is added at the stream's position.
        stream.WriteBuffer("P\0", 2);
        EXPECT_TRUE(ClipboardTextToStream(stream));
    }
    // Low byte first: "a" is 61 00 and U+1F600 the pair D83D DE00, so 2 + 2 + 4 = 8 bytes.
    EXPECT_EQ(ReadBytes(path), std::string("P\0a\0\x3D\xD8\x00\xDE", 8));

    SetClipboardWideText(u"");
    {
        // fmCreate empties the file left from above.
        TZVFileStream stream(path, fmCreate);
        EXPECT_FALSE(ClipboardTextToStream(stream));
    }
    EXPECT_EQ(ReadBytes(path), "");
}

TEST(Clipboard, SeveralFormatsAtOnce) {
    PutClipboardFormats({{"text/html", "<b>x</b>"}, {"text/plain", "x"}});
    EXPECT_EQ(Formats(), (QStringList{"text/html", "text/plain"}));
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->html(), "<b>x</b>");
    EXPECT_EQ(GetClipboardWideText(), u"x");
    PutClipboardFormats({});
    EXPECT_TRUE(Formats().isEmpty());
}
