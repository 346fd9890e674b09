// A small paged report: rows of up to 31 column layouts are broken into
// pages by height, the finished pages kept in a page file in the private
// temporary folder, and any page read back alone and drawn on a canvas. A
// report of any length prints in constant memory.
//
// All lengths are hundredths of an inch; font heights too (negative as
// usual for a character height).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct TReportFont {
    std::string Name = "Courier New";
    int32_t Height = -10;
    bool Bold = false, Italic = false, StrikeOut = false;
    bool FixedPitch = false;
    uint32_t Color = 0; // 0xRRGGBB
};

// Where a page is drawn: the printer's page or a preview.
class IReportCanvas {
public:
    virtual ~IReportCanvas() = default;
    virtual int PixelsPerInchX() = 0;
    virtual int PixelsPerInchY() = 0;
    virtual void SetPenWidth(int width) = 0;
    virtual void Line(int x1, int y1, int x2, int y2) = 0;
    // pixelHeight is the character height in device pixels.
    virtual void SetFont(const TReportFont& font, int pixelHeight) = 0;
    virtual void SetTextColor(uint32_t rgb) = 0;
    virtual void SetTextStyle(bool bold, bool italic, bool strikeOut) = 0;
    virtual int TextWidth(const std::string& text) = 0;
    // One line, bottom-aligned, no mnemonic prefixes; alignment 0 left,
    // 1 centre, 2 right.
    virtual void DrawText(int left, int top, int right, int bottom, const std::string& text,
                          int alignment) = 0;
};

class TZVReport {
public:
    static constexpr int MaxLayouts = 31;
    // A page read back must fit this buffer.
    static constexpr size_t PageBufferSize = 1000001;
    enum TAlign : uint8_t { raLeft = 0, raCentre = 1, raRight = 2, raSkip = 128 };
    struct TColumn {
        int Font = 1;
        TAlign Align = raLeft;
        int32_t Width = 0; // -1: a share of what the fixed columns leave
        bool LineAfter = false;
    };
    struct TLayout {
        int32_t RowHeight = 2;
        int32_t LineWidth = 10; // thousandths of an inch
        bool LineBefore = false;
        std::vector<TColumn> Columns;
    };

    TZVReport();
    ~TZVReport();
    TZVReport(const TZVReport&) = delete;
    TZVReport& operator=(const TZVReport&) = delete;

    uint32_t AltColor1 = 0x0000FF, AltColor2 = 0xFF0000, AltColor3 = 0x808080;
    int32_t TopMargin = 50, BottomMargin = 50, LeftMargin = 100, RightMargin = 100;
    int32_t PageHeight = 1100, PageWidth = 850, FooterHeight = 0;
    bool TildeForTab = true;
    std::string Title;
    std::vector<TReportFont> Fonts; // font 1 is item 0
    std::function<void(TZVReport&)> OnHeading, OnFooter;

    // "|" a line (after the last column, or before the first), "F<n>" the
    // font of the following columns, "W<n>" the line width, "~" nothing; any
    // other letter a column: "R" right, "C" centre, "S" skip, else left, then
    // "*" or a width as numbers joined by "+". Raises for a layout number
    // outside 1..31 or a font that is not in Fonts.
    void DefineLayout(int n, const std::string& format);
    const TLayout& Layout(int n) const;

    // Drops an earlier report; layout i + 1 becomes one column of font i + 1;
    // makes the page file. Raises when the page file cannot be made.
    void BeginReport();
    void NewPage();
    int32_t RemainingHeight() const { return available_ - used_; }
    void EnsureRoom(int layout, int rows);
    // Fields separated by tab (or "~" with TildeForTab).
    void WriteRow(int layout, const std::string& text);
    // Columns from 1; a negative number counts from the end (-1 the last).
    void WriteUnderline(int layout, int first, int last);
    void SetPosition(int32_t y);
    // Ends the last page: its footer runs. Reading a page ends the report.
    void EndReport();

    int PageCount() const { return static_cast<int>(pageSizes_.size()); }
    int CurrentPage() const { return currentPage_; }
    // Limited to 1 .. PageCount; nothing without pages. Raises "Page buffer
    // overflow" for a page that does not fit the buffer.
    void LoadPage(int n);
    // Draws the loaded page; offsets in device pixels.
    void RenderPage(IReportCanvas& canvas, int offsetX, int offsetY);
    const std::string& PageFileName() const { return pageFileName_; }

private:
    void Append(const void* data, size_t size);
    void ClosePageFile();
    void RunFooter();
    int CheckLayout(int n) const;

    TLayout layouts_[MaxLayouts];
    std::vector<int64_t> pageSizes_;
    int currentPage_ = 0;
    int32_t used_ = 0, available_ = 0;
    bool inHeading_ = false, inFooter_ = false, ended_ = false;
    std::vector<char> buffer_;
    size_t loadedSize_ = 0;
    std::string pageFileName_;
    std::FILE* pageFile_ = nullptr;
};
