/*
 * Writes a report as HTML or plain text, to a file or the clipboard, and hands printing to a
 * factory. A handler is opened, receives rows that it turns into lines, and gathers those lines in
 * memory until it is closed; a file reaches the disk only then. A measuring pass can run the same
 * rows first to settle column widths without writing a line. The HTML side also supplies style
 * sheets and glyph pictures, and XML helpers share the line output by marking the layout as raw.
 */
#include "rptOutput.h"

#include "zvAtomicFile.h"
#include "zvLocation.h"
#include "zvParse.h"
#include "zvProcess.h"
#include "zvShared.h"
#include "zvUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

// Empty until a printer handler is installed; CreateOutputHandler throws for the printer kind
// while it is.
std::function<std::unique_ptr<TOutputHandler>(TXXReport*)> PrintHandlerFactory;
std::function<void(TXXReport&)> ReportPrinterWriter;

// An output kind without a case gives null rather than an exception, so callers must test the
// result.
std::unique_ptr<TOutputHandler> CreateOutputHandler(TXXReport* report, uint8_t outputKind) {
    switch (outputKind) {
    case okPrinter:
        if (!PrintHandlerFactory) throw EReportError("No printer is available");
        return PrintHandlerFactory(report);
    case okHTML:
        return std::make_unique<THTMLHandler>(report);
    case okPlainText:
        return std::make_unique<TPlainTextHandler>(report);
    default:
        return nullptr;
    }
}

// Encodes one line and its line end onto bytes. Both go through the same encoding, so a UTF-16
// file never gets single-byte line ends from here.
void AppendReportLine(std::string& bytes, std::u16string_view line, int32_t codePage) {
    if (codePage == 1200) {
        AppendUtf16LE(bytes, line);
        AppendUtf16LE(bytes, ReportLineEnd);
        return;
    }
    if (codePage == 1201) {
        for (std::u16string_view part : {line, std::u16string_view(ReportLineEnd)})
            for (char16_t c : part) {
                // Big-endian order puts the high byte first: U+0041 becomes 00 41.
                bytes += static_cast<char>(c >> 8);
                bytes += static_cast<char>(c & 0xFF);
            }
        return;
    }
    // File names are UTF-8 bytes here, so the report of a folder (code page
    // 0) keeps them as they are.
    if (codePage <= 0 || codePage == 65001 || codePage == 0xFFFF) {
        // NextWideCodePoint moves i forward itself, by two units for a surrogate pair, which is
        // why the loop has no step of its own.
        for (size_t i = 0; i < line.size();)
            AppendUtf8(bytes, NextWideCodePoint(line, i));
        for (const char16_t* end = ReportLineEnd; *end; ++end)
            bytes += static_cast<char>(*end);
        return;
    }
    // A code page with shift states ends the line as one piece with its end.
    std::string encoded;
    EncodeToCodePage(codePage, std::u16string(line) + ReportLineEnd, encoded);
    bytes += encoded;
}

// ---- File handler ------------------------------------------------------------------------

void TFileHandler::OpenFile(const std::string& name, int32_t codePage) {
    // Only the state is set here; nothing touches the disk before CloseOutput. The buffer is
    // cleared first so that bytes of an earlier report cannot lead the new one.
    FileName = name;
    CodePage = codePage;
    Clipboard = false;
    writing_ = true;
    bytes_.clear();
    // The two UTF-16 code pages start with their byte order mark. UTF-8 and the other code pages
    // get none.
    if (codePage == 1200) bytes_ = "\xFF\xFE";
    if (codePage == 1201) bytes_ = "\xFE\xFF";
}

void TFileHandler::OpenClipboard() {
    // Lines are kept as UTF-16 here, so CodePage plays no part in clipboard output.
    Clipboard = true;
    writing_ = true;
    lines_.clear();
}

void TFileHandler::WriteLine(const std::u16string& text) {
    // The measuring pass runs the same row code as the real one, so its lines have to be dropped
    // at this point.
    if (Measuring || !writing_) return;
    if (Clipboard) {
        lines_.push_back(text);
        return;
    }
    AppendReportLine(bytes_, text, CodePage);
}

std::u16string TFileHandler::ClipboardText() const {
    std::u16string text;
    // The lines survive CloseOutput and are cleared by the next OpenClipboard, so the text can
    // still be fetched after closing.
    for (const auto& line : lines_)
        text += line + ReportLineEnd;
    return text;
}

void TFileHandler::CloseOutput() {
    // Taken before the flags are reset, since the choice between file and clipboard depends on
    // both.
    const bool toFile = writing_ && !Clipboard;
    writing_ = false;
    Clipboard = false;
    if (toFile) {
        std::string data;
        // The bytes and the name are moved out before writing. If the write throws, the handler is
        // already back in its closed state, and a second close writes nothing.
        data.swap(bytes_);
        const std::string name = FileName;
        FileName.clear();
        WriteFileAtomically(name, data, 0644);
    }
}

// Ends the output without creating a file: the gathered bytes are dropped and writing_ is off, so
// a later CloseOutput does nothing on disk.
void TFileHandler::AbandonOutput() {
    writing_ = false;
    Clipboard = false;
    bytes_.clear();
    FileName.clear();
}

// ---- View in browser ---------------------------------------------------------------------

namespace {
// Path of the page last made for the browser, or empty when there is none. One is kept at a time:
// ViewInBrowser deletes the former page before making the next.
std::string TempReportFile;
} // namespace

// Kept as a replaceable function, so another way of opening the page can be put in its place.
std::function<void(const std::string& path)> BrowserOpener = [](const std::string& path) {
    ShellOpenDocument(path, "");
};

std::string TempReportName() {
    return TempReportFile;
}

void DeleteTempReport() {
    if (TempReportFile.empty()) return;
    namespace fs = std::filesystem;
    const fs::path file(TempReportFile);
    const fs::path folder = file.parent_path();
    // Forgotten before the removal starts, so a second call returns at once whatever happens to
    // the files.
    TempReportFile.clear();
    // Only what the report wrote: its page and its pictures, then its own folders.
    std::error_code ec;
    const fs::path images = folder / ReportImageFolder;
    // Every possible picture name is tried; one that was not written is no error. The error code
    // overload keeps a failed removal from throwing, which matters when this runs while another
    // exception is being handled.
    for (uint8_t g = 1; g <= 44; ++g)
        fs::remove(images / GlyphFileName(g), ec);
    // remove takes a folder away only when it is empty, so a file someone else put there keeps its
    // folder. Pictures must go before their folder, and the page and picture folder before the
    // outer one.
    fs::remove(images, ec);
    fs::remove(file, ec);
    fs::remove(folder, ec);
}

void ViewInBrowser(TXXReport& report) {
    DeleteTempReport();
    // A private folder: no other user can guess, replace or read the page.
    std::string folder = (std::filesystem::temp_directory_path() / "zv2-report-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and folder then holds the real name.
    if (!::mkdtemp(folder.data())) throw EOSError("Cannot create a folder for the report", errno);
    // Set before saving, so that the failure path below can find and delete a half-made report.
    TempReportFile = folder + "/report.htm";
    // SaveToFile works from the report's own output kind, so it is switched to HTML for this call
    // and put back on both the normal and the failing path.
    const uint8_t kind = report.OutputKind;
    report.OutputKind = okHTML;
    try {
        report.SaveToFile(TempReportFile);
    } catch (...) {
        report.OutputKind = kind;
        DeleteTempReport();
        throw;
    }
    report.OutputKind = kind;
    // The page stays on disk after this, as the browser may read it later. It goes with the next
    // view or a call of DeleteTempReport.
    BrowserOpener(TempReportFile);
}

// ---- Style sheets ------------------------------------------------------------------------

namespace {

// One entry for each line of the sheet. ReportStyleSheet replaces a placeholder once per line, so
// a line must not hold the same placeholder twice.
const char* const StyleTemplate[] = {
    "/* Default heading font (outside of tables) */",
    "body { font-family: sans-serif; font-size: 11pt; }",
    "td { vertical-align: top; padding-left: 4px; padding-right: 4px; }",
    "/* File Difference Report styles - $KIND$ */",
    "table.fc { border-top: 1px solid Black; border-left: 1px solid Black; width: 100%; font-family: "
    "monospace; "
    "font-size: 10pt; }",
    "tr.secBegin td, tr.secMiddle td { border-left: none; border-top: none; border-right: 1px solid Black; }",
    "tr.secEnd td, tr.secAll td { border-left: none; border-top: none; border-right: 1px solid Black; "
    "border-bottom: 1px solid Black; }",
    "tr.secSubEnd td, tr.secSubAll td { border-left: none; border-top: none; border-right: 1px solid Black; "
    "border-bottom: 1px solid Gray; }",
    "tr.secGap td { font-size: 4px; border-left: none; border-top: none; border-bottom: 1px solid Black; "
    "border-right: 1px solid Black; }",
    "td.LineNum { text-align: right; }",
    "td.LineRange { font-family: sans-serif; }",
    "td.SubLineRange { font-family: sans-serif; border-bottom: none; }",
    "td.AlignLeft { text-align: left; $WRAP$}",
    "td.AlignRight { text-align: right; $WRAP$}",
    "td.AlignCenter { text-align: center; $WRAP$}",
    "td.Caption { text-align: left; background-color: #E7E7E7; padding-top: 8px; }",
    "td.Normal { $WRAP$}",
    "td.HasSimilar, td.UAdded { $SIMILARBG$$WRAP$}",
    "td.HasMismatch, td.HasOrphan, td.Added { $DIFFERENTBG$$WRAP$}",
    "td.Deleted { text-decoration: line-through; $DIFFERENTBG$$WRAP$}",
    "td.UDeleted { text-decoration: line-through; $SIMILARBG$$WRAP$}",
    ".ttSigDiff, .ttAdded { $DIFFERENTTEXT$ }",
    ".ttInsigDiff { $SIMILARTEXT$ }",
    ".ttDeleted { text-decoration: line-through; }",
    "/* Directory Comparison Report styles - $KIND$ */",
    "table.dc { border-top: 1px solid Black; border-left: 1px solid Black; width: 100%; font-family: "
    "sans-serif; "
    "font-size: 10pt; }",
    "table.dc tr.secBegin td, table.dc tr.secMiddle td { border-bottom: 1px solid Silver; }",
    ".ttNewer { $NEWERTEXT$ }",
    ".ttOlder { $OLDERTEXT$ }",
    ".ttOrphan { $ORPHANTEXT$ }",
    ".ttGhosted { $GHOSTTEXT$ }",
};

// A placeholder and its two texts: Mono is used for style kind 1, Color for the other kinds that
// reach the sheet.
struct TStyleFill {
    const char* Placeholder;
    const char* Color;
    const char* Mono;
};
// The viewers' default colours.
const TStyleFill StyleFills[] = {
    {"$KIND$", "Color", "Monochrome"},
    {"$SIMILARBG$", "background-color: #E0E0FF; ", "background-color: #F0F0F0; "},
    {"$DIFFERENTBG$", "background-color: #FFE0E0; ", "background-color: #E5E5E5; "},
    {"$DIFFERENTTEXT$", "color: #FF0000; font-weight: bold;", "font-weight: bold;"},
    {"$SIMILARTEXT$", "color: #0000FF;", "font-style: italic;"},
    {"$NEWERTEXT$", "color: #FF0000;", "font-weight: bold;"},
    {"$OLDERTEXT$", "color: #808080;", "color: Gray;"},
    {"$ORPHANTEXT$", "color: #0000FF;", "font-weight: bold;"},
    {"$GHOSTTEXT$", "color: #C0C0C0;", "color: Silver;"},
};

// Changes the first match alone and leaves a line without the placeholder untouched.
void ReplaceFirst(std::string& line, const std::string& find, const std::string& with) {
    const size_t at = line.find(find);
    if (at != std::string::npos) line.replace(at, find.size(), with);
}

} // namespace

// Returns the sheet line by line with its placeholders filled in. An empty result means that the
// user's own sheet could not be read, and BeginReport then writes no style element.
std::vector<std::u16string> ReportStyleSheet(uint8_t styleKind, bool htmlWrap) {
    std::vector<std::u16string> lines;
    // A style sheet of the user's own in the program folder takes the place of the built-in one.
    std::string custom;
    try {
        const std::string file = ProgramFolder() + (styleKind == 1 ? "HTMLMono.css" : "HTMLColor.css");
        // A custom file that exists but is empty leaves custom empty, so the built-in sheet is
        // used.
        if (FileExists(file)) custom = ReadWholeFile(file, 1 << 20);
    } catch (const std::exception&) {
        return lines;
    }
    std::vector<std::string> source;
    if (!custom.empty()) {
        size_t from = 0;
        // Splits at line feeds and drops a carriage return before them. "a\r\nb" gives "a" and
        // "b"; a line feed at the very end adds no empty line, while empty lines in between are
        // kept.
        while (from < custom.size()) {
            size_t end = custom.find('\n', from);
            if (end == std::string::npos) end = custom.size();
            std::string line = custom.substr(from, end - from);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            source.push_back(line);
            from = end + 1;
        }
    } else {
        source.assign(std::begin(StyleTemplate), std::end(StyleTemplate));
    }
    for (std::string line : source) {
        // Run for a custom sheet as well, so it may use the same placeholders as the built-in one.
        for (const TStyleFill& fill : StyleFills)
            ReplaceFirst(line, fill.Placeholder, styleKind == 1 ? fill.Mono : fill.Color);
        // With wrapping on, the placeholder vanishes; otherwise the cells are told to stay on one
        // line.
        ReplaceFirst(line, "$WRAP$", htmlWrap ? "" : "white-space: nowrap; ");
        lines.push_back(Utf8ToWide(line));
    }
    return lines;
}

// ---- Glyph pictures ----------------------------------------------------------------------

const char* GlyphFileName(uint8_t glyph) {
    // Indexed by glyph number less one: 1 to 40 are folder pictures in closed and open pairs, 41
    // to 44 the tree lines. The order must match the glyph numbers, and a change in the count must
    // also reach the loops that run to 44.
    static const char* const names[] = {"YellowClosed.gif",
                                        "YellowOpen.gif",
                                        "HollowClosed.gif",
                                        "HollowOpen.gif",
                                        "DkGreyClosed.gif",
                                        "DkGreyOpen.gif",
                                        "RedClosed.gif",
                                        "RedOpen.gif",
                                        "BlueClosed.gif",
                                        "BlueOpen.gif",
                                        "SilverClosed.gif",
                                        "SilverOpen.gif",
                                        "RedBlueClosed.gif",
                                        "RedBlueOpen.gif",
                                        "RedSilverClosed.gif",
                                        "RedSilverOpen.gif",
                                        "BlueSilverClosed.gif",
                                        "BlueSilverOpen.gif",
                                        "TealClosed2.gif",
                                        "TealOpen2.gif",
                                        "YellowZipClosed.gif",
                                        "YellowZipOpen.gif",
                                        "HollowZipClosed.gif",
                                        "HollowZipOpen.gif",
                                        "DkGreyZipClosed.gif",
                                        "DkGreyZipOpen.gif",
                                        "RedZipClosed.gif",
                                        "RedZipOpen.gif",
                                        "BlueZipClosed.gif",
                                        "BlueZipOpen.gif",
                                        "SilverZipClosed.gif",
                                        "SilverZipOpen.gif",
                                        "RedBlueZipClosed.gif",
                                        "RedBlueZipOpen.gif",
                                        "RedSilverZipClosed.gif",
                                        "RedSilverZipOpen.gif",
                                        "BlueSilverZipClosed.gif",
                                        "BlueSilverZipOpen.gif",
                                        "TealZipClosed.gif",
                                        "TealZipOpen.gif",
                                        "ln_T.gif",
                                        "ln_I.gif",
                                        "ln_L.gif",
                                        "ln_X.gif"};
    // A number outside the table gives an empty name.
    return glyph >= 1 && glyph <= 44 ? names[glyph - 1] : "";
}

namespace {

// Tree-line pictures: one column of a folder tree drawn in grey on white.
constexpr int TreeImageWidth = 16, TreeImageHeight = 18;

// A GIF of palette indices; transparent is the index shown as clear, or -1.
// Every pixel is a literal code, with a clear code often enough that the
// code width never grows.
std::string PaletteGif(const std::vector<uint8_t>& pixels, std::vector<uint32_t> palette, int width,
                       int height, int transparent) {
    // Finds the smallest power of two that holds the palette: 2 colours need 1 bit, 3 need 2, 256
    // need 8. The palette is then padded with black to that size, because the format only knows
    // such table sizes.
    int tableBits = 1;
    while ((size_t{1} << tableBits) < palette.size())
        ++tableBits;
    palette.resize(size_t{1} << tableBits, 0);
    // GIF demands a minimum code size of at least 2, even for a two-colour picture.
    const int minCode = std::max(2, tableBits);
    const uint32_t clear = 1u << minCode;
    const int codeBits = minCode + 1;
    // After a clear code the decoder adds one table entry for each literal but the first, starting
    // at clear + 2. With minCode 2, clear is 4 and codes are 3 bits wide; two literals fill entry
    // 6 alone, and the width would grow only once entry 7 was filled. Clearing after clear - 2
    // literals therefore keeps codeBits constant.
    const size_t literalsPerClear = clear - 2;
    std::string gif = "GIF89a";
    // GIF stores its numbers low byte first: 16 becomes 10 00.
    auto put16 = [&](int v) {
        gif += static_cast<char>(v & 0xFF);
        gif += static_cast<char>(v >> 8);
    };
    put16(width);
    put16(height);
    // The low three bits hold the table size as its bit count less one, so two colours give 0x80
    // and 256 give 0x87. The two zero bytes after it are the background index and the pixel aspect
    // ratio.
    gif += static_cast<char>(0x80 | (tableBits - 1)); // a global colour table
    gif += '\0';
    gif += '\0';
    for (uint32_t rgb : palette) {
        gif += static_cast<char>((rgb >> 16) & 0xFF);
        gif += static_cast<char>((rgb >> 8) & 0xFF);
        gif += static_cast<char>(rgb & 0xFF);
    }
    if (transparent >= 0) {
        // The graphic control block that marks one index as clear. The length is given explicitly
        // because the literal contains zero bytes, which would otherwise end the string early.
        gif += std::string("\x21\xF9\x04\x01\0\0", 6);
        gif += static_cast<char>(transparent);
        gif += '\0';
    }
    gif += ',';
    put16(0);
    put16(0);
    put16(width);
    put16(height);
    // No local colour table and no interlacing, so the global table and plain row order apply.
    gif += '\0';
    gif += static_cast<char>(minCode);
    std::string data;
    uint32_t acc = 0;
    int bits = 0;
    // Packs codes from the lowest bit up and passes on each full byte. With 3-bit codes, clear (4)
    // followed by pixels 0 and 0 makes 9 bits: the byte 04 goes out and one bit waits in acc.
    auto code = [&](uint32_t c) {
        acc |= c << bits;
        bits += codeBits;
        while (bits >= 8) {
            data += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    };
    for (size_t i = 0; i < pixels.size(); ++i) {
        // True for the first pixel too, so the stream opens with the clear code that decoders
        // expect.
        if (i % literalsPerClear == 0) code(clear);
        code(pixels[i]);
    }
    // The code after clear ends the picture data. Bits still waiting are then written as a last
    // byte padded with zeros.
    code(clear + 1);
    if (bits > 0) data += static_cast<char>(acc & 0xFF);
    // Picture data is stored in blocks of up to 255 bytes, each led by its length: 300 bytes
    // become blocks of 255 and 45. A block of length zero closes the series, and the semicolon
    // closes the file.
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        gif += static_cast<char>(n);
        gif += data.substr(at, n);
    }
    gif += '\0';
    gif += ';';
    return gif;
}

// A folder glyph's pixels as a GIF: a clear index for transparent pixels,
// one palette entry for each colour (up to 255).
std::string FolderGlyphGif(const TGlyphPixels& glyph) {
    // Index 0 is reserved for transparent pixels. The search below starts after it, so an opaque
    // white pixel gets an entry of its own and does not turn clear.
    std::vector<uint32_t> palette{0xFFFFFF};
    std::vector<uint8_t> pixels;
    pixels.reserve(glyph.Argb.size());
    for (uint32_t argb : glyph.Argb) {
        // GIF has no partial transparency: alpha below 128 becomes clear, and anything above is
        // drawn fully opaque.
        if ((argb >> 24) < 0x80) {
            pixels.push_back(0);
            continue;
        }
        const uint32_t rgb = argb & 0xFFFFFF;
        auto at = std::find(palette.begin() + 1, palette.end(), rgb);
        if (at == palette.end()) {
            // With all 256 entries taken, a further colour falls back to the last entry, which
            // keeps every index within a byte.
            if (palette.size() == 256) at = palette.end() - 1;
            else at = palette.insert(palette.end(), rgb);
        }
        pixels.push_back(static_cast<uint8_t>(at - palette.begin()));
    }
    return PaletteGif(pixels, std::move(palette), glyph.Width, glyph.Height, 0);
}

std::string TreeLineImage(uint8_t glyph) {
    // Pixels are stored row by row: 0 is the white ground, 1 the grey line.
    std::vector<uint8_t> px(TreeImageWidth * TreeImageHeight, 0);
    const int midX = TreeImageWidth / 2, midY = TreeImageHeight / 2;
    // Glyph 41 is a branch (up, down and across), 42 a passing line (up and down), 43 a last
    // branch (up and across) and 44 a blank column.
    const bool up = glyph != 44, down = glyph == 41 || glyph == 42, across = glyph == 41 || glyph == 43;
    // With a height of 18 the middle row is 9. Glyph 43 fills column 8 from row 0 to row 9 and
    // then runs right along row 9 to column 15, while 42 fills all of column 8, so stacked
    // pictures join without a break.
    for (int y = 0; y < TreeImageHeight; ++y)
        if ((up && y <= midY) || (down && y >= midY)) px[y * TreeImageWidth + midX] = 1;
    if (across)
        for (int x = midX; x < TreeImageWidth; ++x)
            px[midY * TreeImageWidth + x] = 1;
    return PaletteGif(px, {0xFFFFFF, 0x808080}, TreeImageWidth, TreeImageHeight, -1);
}

} // namespace

// Source of the folder pictures. While it is empty only the tree lines can be made.
std::function<TGlyphPixels(uint8_t glyph)> FolderGlyphPixels;

// Returns the bytes of a GIF, or an empty string when there is no picture for the number. Image
// writes no file for an empty result.
std::string GlyphImageFile(uint8_t glyph) {
    if (glyph >= 41 && glyph <= 44) return TreeLineImage(glyph);
    if (glyph < 1 || glyph > 40 || !FolderGlyphPixels) return {};
    const TGlyphPixels pixels = FolderGlyphPixels(glyph);
    // The encoder writes Width and Height as given and never compares them with the pixel count,
    // so a mismatch has to be turned away here.
    if (pixels.Width <= 0 || pixels.Height <= 0 ||
        pixels.Argb.size() != static_cast<size_t>(pixels.Width) * static_cast<size_t>(pixels.Height))
        return {};
    return FolderGlyphGif(pixels);
}

std::u16string XmlEscape(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        switch (c) {
        case u'&':
            out += u"&amp;";
            // Inside the switch, continue goes on with the next character of the loop, so the
            // checks below see only characters without an entity.
            continue;
        case u'<':
            out += u"&lt;";
            continue;
        case u'>':
            out += u"&gt;";
            continue;
        case u'"':
            out += u"&quot;";
            continue;
        default:
            break;
        }
        const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
        // A high surrogate followed by a low one is copied as a pair and the index skips the
        // second unit. A surrogate left alone falls through to the replacement.
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out += c;
            out += text[++i];
        } else if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || high || low || c == 0xFFFE ||
                   c == 0xFFFF) {
            out += MissingCharacter;
        } else {
            out += c;
        }
    }
    return out;
}

std::u16string XmlDeclaration(int32_t codePage) {
    // Has to name the encoding AppendReportLine uses for the same code page, including UTF-8 for
    // zero and negative values.
    std::string encoding = codePage == 1200   ? "UTF-16LE"
                           : codePage == 1201 ? "UTF-16BE"
                           : codePage <= 0 || codePage == 65001 || codePage == 0xFFFF
                               ? "UTF-8"
                               : CodePageToCharset(static_cast<uint32_t>(codePage));
    return u"<?xml version=\"1.0\" encoding=\"" + Utf8ToWide(encoding) + u"\"?>";
}

// XML lines are written through a row with a single cell, which the plain text handler passes on
// without padding or trimming.
TRow* DefineXmlRow(TReportLayout& layout) {
    TRow* row = layout.NewRow();
    layout.AddCell(row, csNormal, -1);
    // Keeps the handlers from writing their title and date lines, which would come before the XML
    // declaration, and spares plain text the measuring pass.
    layout.RawOutput = true;
    return row;
}

void WriteXmlReportStart(TRow& row) {
    row.WriteText(XmlDeclaration(row.Report->CodePage));
    row.WriteText(u"<zvreport created=\"" + XmlEscape(Utf8ToWide(row.Report->Produced)) + u"\">");
}

// Indents by one tab for each level, or by two blanks when printing: level 3 gives three tabs or
// six blanks. Since levels is converted to an unsigned size, it must not be negative.
void WriteXmlLine(TRow& row, int levels, const std::u16string& text) {
    const bool printer = row.Report->OutputKind == okPrinter;
    row.WriteText(std::u16string(static_cast<size_t>(printer ? levels * 2 : levels), printer ? u' ' : u'\t') +
                  text);
}

// ---- HTML --------------------------------------------------------------------------------

void THTMLHandler::BeginReport() {
    // Writes everything up to the first row. No table is opened yet; WriteRow does that when a row
    // needs one.
    InTable = false;
    WriteLine(u"<html><head>");
    // Clipboard text is always turned into UTF-8 by ClipboardHtmlFormat, so a charset taken from
    // CodePage could contradict it.
    if (!Clipboard) {
        const int32_t cp = CodePage < 0 ? 0 : CodePage;
        const std::string charset =
            cp == 0 || cp == 65001 ? "utf-8" : CodePageToCharset(static_cast<uint32_t>(cp));
        // A code page without a known charset name gets no declaration rather than an empty one.
        if (!charset.empty())
            WriteLine(u"<META http-equiv=\"Content-Type\" content=\"text/html; charset=" +
                      Utf8ToWide(charset) + u"\">");
    }
    // Style kind 2 links to the sheet at StyleURL; the other kinds embed theirs, so the page needs
    // no second file for its styles.
    if (Report->StyleKind == 2) {
        WriteLine(u"<link rel=\"stylesheet\" type=\"text/css\" href=\"" +
                  HtmlEscape(Utf8ToWide(Report->StyleURL)) + u"\">");
    } else {
        const auto lines = ReportStyleSheet(Report->StyleKind, Report->HTMLWrap);
        if (!lines.empty()) {
            WriteLine(u"<style>");
            for (const auto& line : lines)
                WriteLine(line);
            WriteLine(u"</style>");
        }
    }
    WriteLine(u"</head><body>");
    // ClipboardHtmlFormat looks for this mark and the one from EndReport to find the part to
    // paste.
    if (Clipboard) WriteLine(u"<!--StartFragment-->");
    if (!Report->Layout->RawOutput) {
        WriteLine(HtmlEscape(Report->Title) + u"<br />");
        WriteLine(u"Produced: " + HtmlEscape(Utf8ToWide(Report->Produced)) + u"<br />");
    }
    TOutputHandler::BeginReport();
}

// Returns the picture's tag, and on first use in a file report also writes the picture files. alt
// goes into the tag as it is, so callers must pass it already escaped, as with "&lt;DIR&gt;".
std::u16string THTMLHandler::Image(uint8_t glyph, const char16_t* alt) {
    if (!Clipboard && !GlyphsWritten && !Measuring) {
        namespace fs = std::filesystem;
        // The folder lies beside the report, which lets the tag use a relative address and the two
        // be moved together.
        const fs::path folder = fs::path(FileName).parent_path() / ReportImageFolder;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder)) throw EReportError("Unable to create image directory");
        for (uint8_t g = 1; g <= 44; ++g) {
            const std::string file = (folder / GlyphFileName(g)).string();
            const std::string picture = GlyphImageFile(g);
            // A picture already in the folder is kept, so reports saved side by side share one
            // set.
            if (picture.empty() || FileExists(file)) continue;
            WriteFileAtomically(file, picture, 0644);
        }
        // Set after the whole loop, so a failure part way leaves the pictures to be tried again.
        GlyphsWritten = true;
    }
    return u"<img src=\"" + Utf8ToWide(std::string(ReportImageFolder) + "/" + GlyphFileName(glyph)) +
           u"\" alt=\"" + alt + u"\" align=\"middle\">";
}

void THTMLHandler::WriteRow(TRow& row) {
    // The table starts with the first row that is not plain. Plain rows before it become text
    // lines, but once a table is open a plain row is written as a table row too.
    if (!InTable && row.RowClass != rrPlain) {
        WriteLine(u"<table class=\"" + Utf8ToWide(Report->ReportClass) +
                  u"\" cellspacing=\"0\" cellpadding=\"0\">");
        InTable = true;
    }
    if (InTable) WriteLine(u"<tr class=\"" + Utf8ToWide(RowClassName(row.RowClass)) + u"\">");
    for (auto& cellPtr : row.Cells) {
        TCell& cell = *cellPtr;
        std::u16string text;
        for (size_t s = 0; s < cell.Segments.size(); ++s) {
            std::u16string segment = cell.Segments[s].Text;
            std::u16string piece;
            if (s == 0 && cell.TreePrefixLength > 0) {
                // Guards against a prefix length beyond the text.
                const size_t n = std::min<size_t>(cell.TreePrefixLength, segment.size());
                for (size_t i = 0; i < n; ++i) {
                    switch (segment[i]) {
                    case u'+':
                        text += Image(41, u"+");
                        break;
                    case u'|':
                        text += Image(42, u"|");
                        break;
                    case u'\\':
                        text += Image(43, u"\\");
                        break;
                    case u' ':
                        text += Image(44, u" ");
                        break;
                    default:
                        break;
                    }
                }
                segment.erase(0, n);
            }
            piece = HtmlEscape(segment);
            if (!piece.empty() && piece[0] == u' ') {
                // Two blanks in a row across segments: the first must not collapse.
                if (!text.empty() && text.back() == u' ') {
                    text.replace(text.size() - 1, 1, u"&nbsp;");
                } else if (const size_t at = text.find(u" </span>");
                           at != std::u16string::npos && at + 8 == text.size()) {
                    text.replace(at, 1, u"&nbsp;");
                }
            }
            // The folder picture comes after the tree lines and before the name.
            if (s == 0 && cell.Glyph != NoGlyph) text += Image(cell.Glyph, u"&lt;DIR&gt;") + u" ";
            if (!piece.empty() && cell.Segments[s].Kind != ttPlain)
                text += u"<span class=\"" + Utf8ToWide(TextKindName(cell.Segments[s].Kind)) + u"\">" + piece +
                        u"</span>";
            else
                text += piece;
        }
        // The loop does not run for a cell without segments, so its picture is added here.
        if (cell.Segments.empty() && cell.Glyph != NoGlyph) text += Image(cell.Glyph, u"&lt;DIR&gt;") + u" ";
        // Browsers may leave out the borders or height of an empty cell; the hard blank gives it
        // content.
        if (text.empty()) text = u"&nbsp;";
        if (InTable)
            WriteLine(u"<td class=\"" + Utf8ToWide(CellStyleName(cell.Style)) + u"\">" + text + u"</td>");
        else
            WriteLine(text + u" &nbsp;");
    }
    // Remembered for WriteGap, whose single cell has to span the columns of the row before it.
    LastCellCount = row.Cells.size();
    WriteLine(InTable ? u"</tr>" : u"<br />");
}

void THTMLHandler::WriteGap() {
    if (InTable)
        WriteLine(u"<tr class=\"secGap\"><td colspan=\"" + Utf8ToWide(std::to_string(LastCellCount)) +
                  u"\">&nbsp;</td></tr>");
    else
        WriteLine(u"<br />");
}

void THTMLHandler::EndSection() {
    // Closing the table here makes the next section open a new one with its first row that is not
    // plain.
    if (InTable) {
        WriteLine(u"</table>");
        InTable = false;
    }
    TOutputHandler::EndSection();
}

void THTMLHandler::EndReport() {
    // The base call runs while the table may still be open, so rows it writes would land inside
    // that table; the closing tags come after it.
    TOutputHandler::EndReport();
    if (InTable) {
        WriteLine(u"</table>");
        InTable = false;
    }
    if (Clipboard) WriteLine(u"<!--EndFragment-->");
    WriteLine(u"</body></html>");
}

// Puts the clipboard's HTML header before the page. The header gives byte positions, so the text
// is turned into UTF-8 before anything is measured.
std::string ClipboardHtmlFormat(const std::u16string& text) {
    const std::string body = WideToUtf8(text);
    // The length of the header printed below, whose numbers are padded to eight places so that it
    // does not vary. Changing the format text means changing this value, and a position of more
    // than eight digits would break it.
    constexpr size_t headerLength = 92;
    const std::string startMark = "<!--StartFragment-->", endMark = "<!--EndFragment-->";
    size_t start = body.find(startMark);
    // The fragment begins after its start mark. Without marks the whole body counts: 200 bytes
    // give StartHTML and StartFragment 92, EndHTML and EndFragment 292.
    start = start == std::string::npos ? 0 : start + startMark.size();
    size_t end = body.find(endMark);
    if (end == std::string::npos) end = body.size();
    char header[128];
    std::snprintf(header, sizeof header,
                  "Version:0.9\nStartHTML:%8zu\nEndHTML:%8zu\nStartFragment:%8zu\nEndFragment:%8zu\n",
                  headerLength, headerLength + body.size(), headerLength + start, headerLength + end);
    return header + body;
}

// ---- Plain text --------------------------------------------------------------------------

void TPlainTextHandler::BeginReport() {
    // Raw output such as XML must begin with its own first line, so title and date are left out.
    if (!Report->Layout->RawOutput) {
        WriteLine(Report->Title);
        WriteLine(u"Produced: " + Utf8ToWide(Report->Produced));
    }
    TOutputHandler::BeginReport();
}

bool TPlainTextHandler::TakesMeasuringPass() const {
    // Raw lines have no columns to align, so their widths need no pass of their own. A report
    // without a layout still takes it.
    return !Report->Layout || !Report->Layout->RawOutput;
}

void TPlainTextHandler::WriteRow(TRow& row) {
    // Runs in both passes. The measuring pass only widens the cells' columns, so that the writing
    // pass can pad each row to the widest text seen.
    std::vector<std::u16string> texts;
    texts.reserve(row.Cells.size());
    for (auto& cell : row.Cells) {
        texts.push_back(cell->Text());
        // Widths count UTF-16 units and only ever grow.
        cell->Columns = std::max<int32_t>(cell->Columns, static_cast<int32_t>(texts.back().size()));
        // A cell linked to another shares its width: both take the larger one, so a heading of 4
        // over data of 10 is padded to 10.
        if (cell->Data) {
            const int32_t widest = std::max(cell->Columns, cell->Data->Columns);
            cell->Columns = cell->Data->Columns = widest;
        }
    }
    if (Measuring) return;
    std::u16string line;
    // A single cell keeps its text exactly, trailing blanks included.
    if (row.Cells.size() == 1) {
        line.swap(texts[0]);
    } else {
        // Pads all cells but the last and puts one blank between them. With widths 5 and 3, "ab"
        // and "xyz" become "ab", four blanks and "xyz". Blanks left at the end by empty cells are
        // then removed.
        for (size_t i = 0; i < texts.size(); ++i) {
            line += texts[i];
            if (i + 1 < texts.size()) {
                const size_t width = static_cast<size_t>(row.Cells[i]->Columns);
                if (texts[i].size() < width) line.append(width - texts[i].size(), u' ');
                line += u' ';
            }
        }
        while (!line.empty() && line.back() == u' ')
            line.pop_back();
    }
    WriteLine(line);
    if (row.RowClass == rrSecEnd || row.RowClass == rrSecAll) {
        // The rule is as long as a full row: the columns plus one blank between each two. Widths 5
        // and 3 give 1 + 5 + 3 = 9 dashes.
        int32_t width = static_cast<int32_t>(row.Cells.size()) - 1;
        for (auto& cell : row.Cells)
            width += cell->Columns;
        // Unless the layout asks for wide rules, the rule stops at NarrowRuleWidth even when the
        // rows are longer.
        if (!Report->Layout->WideRules) width = std::min(width, NarrowRuleWidth);
        // Kept so that WriteGap can draw a rule of the same length.
        RuleWidth = width;
        WriteLine(std::u16string(static_cast<size_t>(std::max(0, RuleWidth)), u'-'));
    }
}

void TPlainTextHandler::WriteByteRow(TRow& row, std::string_view bytes, int32_t codePage) {
    // UTF-16 output has no room for bytes of another code page.
    if (Clipboard || CodePage == 1200 || CodePage == 1201) {
        TFileHandler::WriteByteRow(row, bytes, codePage);
        return;
    }
    // The bytes go straight to the buffer and not through WriteLine, so its check is repeated
    // here.
    if (Measuring || !writing_) return;
    bytes_ += bytes;
    // The empty line adds just the line end, as single bytes to go with the bytes before it.
    AppendReportLine(bytes_, u"", 65001);
}

void TPlainTextHandler::WriteGap() {
    // Repeats the rule of the last finished section; a width of zero or less gives an empty line.
    WriteLine(std::u16string(static_cast<size_t>(std::max(0, RuleWidth)), u'-'));
}
