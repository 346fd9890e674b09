/*
 * Breaks rows into pages, writes them to a temporary file as short records and draws one loaded
 * page at a time. BeginReport comes first; the writing calls then append records, and NewPage runs
 * the footer of the old page and the heading of the new one. used_ and available_ measure the open
 * page, while pageSizes_ gives LoadPage its file offsets. LoadPage ends the report and fills the
 * buffer that RenderPage replays. Records hold layout numbers only, so drawing uses the layouts as
 * they are then.
 */
#include "zvReport.h"

#include "zvExceptions.h"
#include "zvFileAPI.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Page file records: a page starts with PageHeaderSize zero bytes; a row is
// its layout number (1..31), the text and a zero; these two mark the others.
constexpr size_t PageHeaderSize = 4;
// 'A' is 65 and 'U' is 85, both above the layout numbers, so a record's first byte tells its kind.
constexpr char RecSetPosition = 'A';
constexpr char RecUnderline = 'U';
constexpr char Escape = 27;
// Columns' text stays this far inside the column.
constexpr int ColumnTextInset = 4;

class EReportError : public EZVException {
public:
    using EZVException::EZVException;
};

[[noreturn]] void RaisePageFileError(const char* what) {
    throw EOSError(std::string("The report's page file could not be ") + what, errno ? errno : EIO);
}

int ReadNumber(const std::string& s, size_t& i) {
    int v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        v = v * 10 + (s[i++] - '0');
    return v;
}

// Hundredths of an inch to device pixels for a canvas of s = ppi / 10.
int ToDevice(int32_t v, int s, int offset) {
    // At 600 ppi s is 60, so 101 becomes (6060 + 5) / 10 = 606 pixels. At s = 10 one unit is one
    // pixel.
    return s == 10 ? v - offset : (v * s + 5) / 10 - offset;
}

} // namespace

TZVReport::TZVReport() = default;

TZVReport::~TZVReport() {
    ClosePageFile();
}

void TZVReport::ClosePageFile() {
    if (pageFile_) std::fclose(pageFile_);
    pageFile_ = nullptr;
    if (!pageFileName_.empty()) ::unlink(pageFileName_.c_str());
    pageFileName_.clear();
}

int TZVReport::CheckLayout(int n) const {
    if (n < 1 || n > MaxLayouts) throw EReportError("Report layout " + std::to_string(n) + " does not exist");
    return n - 1;
}

const TZVReport::TLayout& TZVReport::Layout(int n) const {
    return layouts_[CheckLayout(n)];
}

// Each column takes the font set last before it. "F2L100+50|R*" gives a left column 150 wide with
// a line after it, then a right-aligned shared one, both in font 2. F and W are tested before the
// general letter case, so neither can stand for a column. A missing number reads as 0.
void TZVReport::DefineLayout(int n, const std::string& format) {
    TLayout& layout = layouts_[CheckLayout(n)];
    layout = TLayout{};
    int font = 1;
    size_t i = 0;
    while (i < format.size()) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(format[i++])));
        if (c == '|') {
            if (layout.Columns.empty())
                layout.LineBefore = true;
            else
                layout.Columns.back().LineAfter = true;
        } else if (c == '~') {
            // Kept for old layouts; it has no effect.
        } else if (c == 'F') {
            font = ReadNumber(format, i);
        } else if (c == 'W') {
            layout.LineWidth = ReadNumber(format, i);
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            TColumn col;
            col.Font = font;
            col.Align = c == 'R' ? raRight : c == 'C' ? raCentre : c == 'S' ? raSkip : raLeft;
            if (i < format.size() && format[i] == '*') {
                col.Width = -1;
                ++i;
            } else {
                col.Width = ReadNumber(format, i);
                while (i < format.size() && format[i] == '+') {
                    ++i;
                    col.Width += ReadNumber(format, i);
                }
            }
            layout.Columns.push_back(col);
        }
    }
    // The tallest font sets the row height: heights of -10 and -14 give 14 + 2 = 16. Later changes
    // to Fonts do not alter it.
    int32_t height = 0;
    for (const TColumn& col : layout.Columns) {
        if (col.Font < 1 || col.Font > static_cast<int>(Fonts.size()))
            throw EReportError("Report font " + std::to_string(col.Font) + " does not exist");
        height = std::max(height, std::abs(Fonts[col.Font - 1].Height));
    }
    layout.RowHeight = height + 2;
}

// Fonts must be filled before this call. It overwrites the layouts with the fonts' numbers, so
// custom ones are defined after it.
void TZVReport::BeginReport() {
    ClosePageFile();
    buffer_.assign(PageBufferSize, 0);
    loadedSize_ = 0;
    for (size_t i = 0; i < Fonts.size() && i < MaxLayouts; ++i) {
        const std::string number = std::to_string(i + 1);
        DefineLayout(static_cast<int>(i) + 1, "F" + number + "L*");
    }
    pageSizes_.clear();
    currentPage_ = 0;
    inHeading_ = inFooter_ = ended_ = false;
    available_ = PageHeight - TopMargin - BottomMargin - FooterHeight;
    used_ = available_ + 1; // the first row starts a page
    // Only the private folder: never the current one.
    const std::string name = CreateTempFileName(GetTempFolder(), "CU");
    if (name.empty()) RaisePageFileError("created");
    // Stored before fopen, so that ClosePageFile removes the file even when opening fails.
    pageFileName_ = name;
    pageFile_ = std::fopen(name.c_str(), "w+b");
    if (!pageFile_) RaisePageFileError("opened");
}

// Needs an existing page to count the bytes for: EnsureRoom and SetPosition open the first one,
// and WriteUnderline returns without one.
void TZVReport::Append(const void* data, size_t size) {
    if (!pageFile_) throw EReportError("The report has not begun");
    if (ended_) throw EReportError("The report has ended");
    errno = 0;
    if (std::fwrite(data, 1, size, pageFile_) != size) RaisePageFileError("written");
    pageSizes_.back() += static_cast<int64_t>(size);
}

// Gives OnFooter the strip kept free at the bottom. With a page of 1100, a margin of 50 and a
// footer of 40 it starts at y = 1010. inFooter_ stops the handler's rows from starting a page,
// which would run the footer again.
void TZVReport::RunFooter() {
    if (pageSizes_.empty() || FooterHeight <= 0 || !OnFooter) return;
    inFooter_ = true;
    available_ = PageHeight - TopMargin - BottomMargin;
    SetPosition(PageHeight - BottomMargin - FooterHeight);
    OnFooter(*this);
    inFooter_ = false;
}

// The footer runs before push_back because its bytes belong to the old page. available_ is set
// again since RunFooter enlarged it. inHeading_ keeps a tall heading from coming back here through
// EnsureRoom.
void TZVReport::NewPage() {
    if (!pageFile_) throw EReportError("The report has not begun");
    RunFooter();
    pageSizes_.push_back(0);
    currentPage_ = PageCount();
    const char header[PageHeaderSize] = {};
    Append(header, sizeof header);
    used_ = 0;
    available_ = PageHeight - TopMargin - BottomMargin - FooterHeight;
    inHeading_ = true;
    if (OnHeading) OnHeading(*this);
    inHeading_ = false;
}

// Pass more than one row to keep a group together. An exact fit stays on the page; with 1000
// available and rows of 12, 83 rows use 996 and the 84th starts a new page.
void TZVReport::EnsureRoom(int layout, int rows) {
    const int32_t height = layouts_[CheckLayout(layout)].RowHeight;
    // Headings and footers never break their page.
    if (used_ + rows * height > available_ && !inHeading_ && !inFooter_) NewPage();
}

// EnsureRoom must come first: it rejects a bad layout number before the table is indexed, and a
// new page resets used_.
void TZVReport::WriteRow(int layout, const std::string& text) {
    EnsureRoom(layout, 1);
    used_ += layouts_[layout - 1].RowHeight;
    const char n = static_cast<char>(layout);
    Append(&n, 1);
    // A zero ends the record.
    Append(text.c_str(), std::strlen(text.c_str()) + 1);
}

// Takes one unit of height without checking for room. With 3 columns, -1 becomes 3 + 1 - 1 = 3.
// Both ends are limited to 0..255 because each is stored in one byte.
void TZVReport::WriteUnderline(int layout, int first, int last) {
    const TLayout& l = layouts_[CheckLayout(layout)];
    if (pageSizes_.empty()) return;
    used_ += 1;
    const int count = static_cast<int>(l.Columns.size());
    if (first < 0) first = count + 1 + first;
    if (last < 0) last = count + 1 + last;
    first = std::clamp(first, 0, 255);
    last = std::clamp(last, 0, 255);
    const char record[5] = {RecUnderline, static_cast<char>(layout), static_cast<char>(first),
                            static_cast<char>(last), 0};
    Append(record, sizeof record);
}

// y counts from the paper's top edge, used_ from the margin. The low byte goes first: 1000
// (0x03E8) is stored as E8, 03. A byte may be 0, so the record is read by length.
void TZVReport::SetPosition(int32_t y) {
    if (pageSizes_.empty()) NewPage();
    used_ = y - TopMargin;
    const uint16_t v = static_cast<uint16_t>(std::clamp(y, 0, 0xFFFF));
    const char record[3] = {RecSetPosition, static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    Append(record, sizeof record);
}

// A second call does nothing. The flush matters because LoadPage reads with pread, which does not
// see data still in the stdio buffer. ended_ is set last, as Append refuses writes after it.
void TZVReport::EndReport() {
    if (!pageFile_ || ended_) return;
    // The last page gets its footer like every other page.
    RunFooter();
    errno = 0;
    if (std::fflush(pageFile_) != 0) RaisePageFileError("written");
    ended_ = true;
}

// EndReport runs before the size is read, since the footer adds to the last page. With pages of
// 300, 500 and 200 bytes, page 3 starts at offset 800.
void TZVReport::LoadPage(int n) {
    if (pageSizes_.empty()) return;
    EndReport();
    n = std::clamp(n, 1, PageCount());
    const int64_t size = pageSizes_[n - 1];
    if (size > static_cast<int64_t>(PageBufferSize - 1)) throw EReportError("Page buffer overflow");
    int64_t offset = 0;
    for (int i = 0; i < n - 1; ++i)
        offset += pageSizes_[i];
    size_t done = 0;
    // pread may return less than asked, so reading goes on from done. 0 bytes means the file ended
    // too early and raises an error.
    while (done < static_cast<size_t>(size)) {
        errno = 0;
        const ssize_t got =
            ::pread(::fileno(pageFile_), buffer_.data() + done, static_cast<size_t>(size) - done,
                    static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) RaisePageFileError("read");
        done += static_cast<size_t>(got);
    }
    loadedSize_ = done;
    currentPage_ = n;
}

void TZVReport::RenderPage(IReportCanvas& canvas, int offsetX, int offsetY) {
    const int sx = canvas.PixelsPerInchX() / 10;
    const int sy = canvas.PixelsPerInchY() / 10;
    const int32_t marginsWidth = PageWidth - RightMargin - LeftMargin;
    // Shared columns split what the fixed ones leave, in order.
    std::vector<std::vector<int32_t>> widths(MaxLayouts);
    // The default page leaves 650 between the margins. Columns of 200, * and * leave 450, so 225
    // each. Dividing anew for each column gives the remainder to the last: 451 becomes 225 and
    // 226.
    for (int l = 0; l < MaxLayouts; ++l) {
        int32_t rest = marginsWidth;
        int shared = 0;
        for (const TColumn& c : layouts_[l].Columns) {
            if (c.Width < 0)
                ++shared;
            else
                rest -= c.Width;
        }
        for (const TColumn& c : layouts_[l].Columns) {
            if (c.Width >= 0) {
                widths[l].push_back(c.Width);
            } else {
                const int32_t w = rest / shared;
                widths[l].push_back(w);
                rest -= w;
                --shared;
            }
        }
    }
    canvas.SetPenWidth(1);
    const char fieldSeparator = TildeForTab ? '~' : '\t';
    int32_t top = TopMargin;
    size_t p = std::min(PageHeaderSize, loadedSize_);
    while (p < loadedSize_) {
        const char kind = buffer_[p];
        if (kind == RecSetPosition) {
            if (p + 3 > loadedSize_) break;
            top = static_cast<uint8_t>(buffer_[p + 1]) | (static_cast<uint8_t>(buffer_[p + 2]) << 8);
            p += 3;
        } else if (kind == RecUnderline) {
            if (p + 5 > loadedSize_) break;
            const int l = static_cast<uint8_t>(buffer_[p + 1]) - 1;
            const int first = static_cast<uint8_t>(buffer_[p + 2]),
                      last = static_cast<uint8_t>(buffer_[p + 3]);
            p += 5;
            if (l < 0 || l >= MaxLayouts) continue;
            // LineWidth 10 at 600 ppi gives (10 * 60 + 5) / 100 = 6 pixels; a thin line still gets
            // 1.
            canvas.SetPenWidth(std::max(1, (layouts_[l].LineWidth * sx + 5) / 100));
            int32_t x = LeftMargin;
            const int y = ToDevice(top, sy, offsetY);
            for (size_t c = 0; c < layouts_[l].Columns.size(); ++c) {
                const int col = static_cast<int>(c) + 1;
                if (col >= first && col <= last && layouts_[l].Columns[c].Align != raSkip)
                    canvas.Line(ToDevice(x, sx, offsetX), y, ToDevice(x + widths[l][c], sx, offsetX), y);
                x += widths[l][c];
            }
            canvas.SetPenWidth(1);
            top += 1;
        } else {
            const int l = static_cast<uint8_t>(kind) - 1;
            const char* text = buffer_.data() + p + 1;
            // The search stops at the end of the loaded data. p then passes the layout byte, text
            // and zero: "ab" takes 4 bytes.
            const size_t length = ::strnlen(text, loadedSize_ - p - 1);
            p += length + 2;
            if (l < 0 || l >= MaxLayouts) continue;
            const TLayout& layout = layouts_[l];
            const int32_t bottom = top + layout.RowHeight;
            const int devTop = ToDevice(top, sy, offsetY), devBottom = ToDevice(bottom, sy, offsetY);
            std::string_view rest(text, length);
            int32_t x = LeftMargin + ColumnTextInset;
            int lastFont = 0;
            uint32_t baseColor = 0;
            if (layout.LineBefore)
                canvas.Line(ToDevice(x, sx, offsetX), devTop, ToDevice(x, sx, offsetX), devBottom);
            // A skip column takes up width but no field: in "L100S50L*" the text "a~b" puts b in
            // column 3. Missing fields count as empty.
            for (size_t c = 0; c < layout.Columns.size(); ++c) {
                const TColumn& col = layout.Columns[c];
                const int32_t width = widths[l][c];
                if (col.Align != raSkip) {
                    const size_t cut = rest.find(fieldSeparator);
                    const std::string field(rest.substr(0, cut));
                    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
                    // lastFont is 0 at the start of each row, so the font is set again there and
                    // afterwards only when it changes.
                    if (col.Font != lastFont && col.Font >= 1 && col.Font <= static_cast<int>(Fonts.size())) {
                        const TReportFont& f = Fonts[col.Font - 1];
                        canvas.SetFont(f, (std::abs(f.Height) * sy + 5) / 10);
                        baseColor = f.Color;
                        lastFont = col.Font;
                    }
                    if (!field.empty()) {
                        // x already holds the inset of 4, so 8 comes off: a column from 100 to 300
                        // has text from 104 to 296.
                        const int left = ToDevice(x, sx, offsetX),
                                  right = ToDevice(x + width - 8, sx, offsetX);
                        const TReportFont* f = lastFont ? &Fonts[lastFont - 1] : nullptr;
                        bool bold = f && f->Bold, italic = f && f->Italic, strike = f && f->StrikeOut;
                        canvas.SetTextColor(baseColor);
                        canvas.SetTextStyle(bold, italic, strike);
                        int segLeft = left;
                        size_t start = 0;
                        // Draws the field in pieces split at Escape, each starting where the last
                        // one ended. "ab", Escape, "1cd" draws ab in the base colour and cd in
                        // AltColor1. Pieces starting past the right edge are dropped, and an
                        // Escape without a letter ends the field.
                        while (start <= field.size() && segLeft <= right) {
                            const size_t esc = field.find(Escape, start);
                            const std::string segment = field.substr(
                                start, esc == std::string::npos ? std::string::npos : esc - start);
                            if (!segment.empty()) {
                                canvas.DrawText(segLeft, devTop, right, devBottom, segment, col.Align);
                                segLeft += canvas.TextWidth(segment);
                            }
                            if (esc == std::string::npos || esc + 1 >= field.size()) break;
                            start = esc + 2;
                            switch (field[esc + 1]) {
                            case '1':
                                canvas.SetTextColor(AltColor1);
                                break;
                            case '2':
                                canvas.SetTextColor(AltColor2);
                                break;
                            case '3':
                                canvas.SetTextColor(AltColor3);
                                break;
                            case 'c':
                                canvas.SetTextColor(baseColor);
                                break;
                            case 'B':
                                bold = true;
                                break;
                            case 'b':
                                bold = false;
                                break;
                            case 'I':
                                italic = true;
                                break;
                            case 'i':
                                italic = false;
                                break;
                            case 'S':
                                strike = true;
                                break;
                            case 's':
                                strike = false;
                                break;
                            default:
                                start = esc + 1; // an unknown letter stays in the text
                            }
                            canvas.SetTextStyle(bold, italic, strike);
                        }
                    }
                }
                if (col.LineAfter)
                    canvas.Line(ToDevice(x + width, sx, offsetX), devTop, ToDevice(x + width, sx, offsetX),
                                devBottom);
                x += width;
            }
            top = bottom;
        }
    }
}
