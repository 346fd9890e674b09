/*
 * Flattens a comparison tree into one list of lines and writes that list in one of three layouts.
 * BuildMetaReport sends a TTreeWalker through the tree; it adds a line for each pair that passes
 * the display filter and goes down into expanded folders only. A line holds the state, the depth
 * and the values of both sides, and the values of unselected columns are not fetched. CreateLayout
 * then picks the side by side, summary or XML writer, all of which read those same lines. The
 * setters report changed content when a value really changes, because the lines depend on the
 * filter and the columns.
 */
#include "rptDirComp.h"

#include "rptOutput.h"
#include "sesCompare.h"
#include "sesCriteria.h"
#include "sesDisplay.h"
#include "zvFileAPI.h"
#include "zvUtils.h"

#include <algorithm>
#include <cstdio>

std::function<int(TEntryCompare* pair, int32_t side)> FolderGlyphChooser;

const TDisplayFilterRow& DisplayFilterRow(uint8_t filter) {
    // Mask goes to the tree walk and decides which pairs get a line; Categories is read by the
    // summary alone, bit n standing for State n. "Just Orphans" has 0x18, bits 3 and 4, so left
    // only and right only; "No Orphans" has 0x27, bits 0, 1, 2 and 5.
    static const TDisplayFilterRow rows[DisplayFilterCount] = {
        {"All Files", 127, 0x3F},
        {"Just Mismatches", 125, 0x3E},
        {"Just Matching Files", 3, 0x01},
        {"No Orphans", 31, 0x27},
        {"Mismatches but No Orphans", 29, 0x26},
        {"Just Orphans", 97, 0x18},
        {"Just Left Side Newer", 9, 0x02},
        {"Just Right Side Newer", 17, 0x04},
        {"Just Left Side Newer and Orphans", 41, 0x0A},
        {"Just Right Side Newer and Orphans", 81, 0x14},
    };
    // A number out of range falls back to row 0, which shows everything.
    return rows[filter < DisplayFilterCount ? filter : 0];
}

std::string ReportSizeText(int64_t size) {
    if (size < 0) return "";
    std::string digits = std::to_string(size), text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits from there to the end are a multiple of
        // three: in 1234567 at i = 1 (6 left) and i = 4 (3 left), giving "1,234,567". The test i >
        // 0 keeps 123456 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text + " ";
}

std::string ReportAttributeText(uint32_t attributes) {
    std::string text;
    if (attributes & FILE_ATTRIBUTE_ARCHIVE) text += 'a';
    if (attributes & FILE_ATTRIBUTE_SYSTEM) text += 's';
    if (attributes & FILE_ATTRIBUTE_HIDDEN) text += 'h';
    if (attributes & FILE_ATTRIBUTE_READONLY) text += 'r';
    return text;
}

namespace {

// Indexed by category, which is the State of a line, so the order must stay that of State and of
// the bits in Categories.
const char* const CategoryNames[] = {"Matching Files",    "Left Side Newer Files", "Right Side Newer Files",
                                     "Left Side Orphans", "Right Side Orphans",    "Contents Differ"};

std::string TimeText(FILETIME t) {
    if (IsFileTimeZero(t)) return "";
    std::string text = FileTimeToText(t);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 would be where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Pads to eight digits, so 255 gives "000000ff". The XML layout asks for capitals, the other two
// for small letters.
std::string CrcText(uint32_t crc, bool upper) {
    char text[16];
    std::snprintf(text, sizeof text, upper ? "%08X" : "%08x", crc);
    return text;
}

// The cast is unchecked: it holds because TTreeWalker::AddLine puts nothing but TDCMetaLine
// objects into the section.
const TDCMetaLine& Line(const std::unique_ptr<TMetaLine>& line) {
    return static_cast<const TDCMetaLine&>(*line);
}

// The selected detail columns, in their order.
struct TColumn {
    uint16_t Bit;
    const char* Caption;
};
// Captions, cells and values are all produced by walking this table and skipping unselected bits,
// which is what keeps their cell indexes in step. A new column also needs its own case in
// ColumnWidth and DetailText, since their default branches treat an unknown bit as the attributes.
const TColumn DetailColumns[] = {{dcVersion, "Version"},
                                 {dcSize, "Size"},
                                 {dcCRC, "CRC"},
                                 {dcModified, "Modified"},
                                 {dcAttributes, "Attr"}};

// The side is 0 or 1 here, unlike GetEntry, which counts from 1. An empty result means that the
// cell stays blank.
std::string DetailText(const TDCMetaLine& l, int side, uint16_t bit, bool upperCrc) {
    const TDCMetaLine::TSide& s = l.Side[side];
    switch (bit) {
    case dcVersion:
        return s.Version;
    case dcSize:
        return ReportSizeText(s.Size);
    case dcCRC:
        // A folder has no CRC read for it; without this test its default of 0 would print as
        // "00000000".
        return l.IsFile ? CrcText(s.CRC, upperCrc) : "";
    case dcModified:
        return TimeText(s.Modified);
    default:
        return ReportAttributeText(s.Attributes);
    }
}

class TDCLayout : public TReportLayout {
public:
    explicit TDCLayout(TDirectoryComparisonReport* report) : TReportLayout(report), DC(report) {}

protected:
    void WriteHeaderLines() {
        TextRow->WriteText(u"");
        TextRow->WriteText("Mode:  " + std::string(DisplayFilterRow(DC->DisplayFilter).Name));
        // The name filter "*.*" lets everything through, so it gets no line. The two filter texts
        // are independent, and both lines appear when both are set.
        if (DC->CriteriaText != "*.*") TextRow->WriteText("Filters:  " + DC->CriteriaText);
        if (!DC->FilterText.empty()) TextRow->WriteText("Filters:  " + DC->FilterText);
        // One known base folder is enough to print both lines, so the missing side shows as an
        // empty one.
        if (!Report->LeftBase.empty() || !Report->RightBase.empty()) {
            TextRow->WriteText(u"Left base folder: " + Report->LeftBase);
            TextRow->WriteText(u"Right base folder: " + Report->RightBase);
        }
    }
    bool Has(uint16_t bit) const { return (DC->Columns & bit) != 0; }
    int32_t ColumnWidth(uint16_t bit, bool summary) const {
        switch (bit) {
        case dcVersion:
            return InchesToPixels(summary ? 0.65 : 0.6);
        case dcSize:
            // The size column gets the larger width in the summary and also when Orientation is 1;
            // otherwise it is 0.65 inch.
            return InchesToPixels(summary || Report->Orientation == 1 ? 0.8 : 0.65);
        case dcCRC:
            return InchesToPixels(0.6);
        case dcModified:
            return InchesToPixels(1.3);
        default:
            return InchesToPixels(summary ? 0.4 : 0.3);
        }
    }
    // The caption and content rows, with the cells of one side.
    void DefineTable(bool summary) {
        WideRules = true;
        caption_ = NewRow();
        content_ = NewRow();
        AddSideCells(summary);
    }
    // Adds the name and the selected columns of one side to the caption and content rows.
    void AddSideCells(bool summary) {
        AddCell(caption_, csCaption, -1);
        // The content cell is tied to the caption cell added just before it, so the index has to
        // be taken after that AddCell.
        AddCellWithData(content_, csAlignLeft, &caption_->GetCell(caption_->Cells.size() - 1), -1);
        for (const TColumn& c : DetailColumns) {
            if (!Has(c.Bit)) continue;
            const int32_t w = ColumnWidth(c.Bit, summary);
            AddCell(caption_, csCaption, w);
            AddCellWithData(content_, c.Bit == dcSize ? csAlignRight : csAlignLeft,
                            &caption_->GetCell(caption_->Cells.size() - 1), w);
        }
    }
    TDirectoryComparisonReport* DC;
    TRow* caption_ = nullptr;
    TRow* content_ = nullptr;
};

// ---- Side by side -----------------------------------------------------------------------------

class TSBSLayout : public TDCLayout {
public:
    using TDCLayout::TDCLayout;
    // The cell order is left name, left columns, middle, right name, right columns. With the
    // default columns, size and modified, the middle is cell 3 and the right name cell 4.
    // WriteSectionHeader and WriteSection count through the cells in this same order.
    void DefineColumns() override {
        DefineTable(false);
        AddCell(caption_, csCaption, InchesToPixels(0.3));
        middle_ = AddCellWithData(content_, csAlignCenter, &caption_->GetCell(caption_->Cells.size() - 1),
                                  InchesToPixels(0.3));
        AddSideCells(false);
    }
    // The argument is ignored, so a continued section gets the header lines and the column
    // captions again, not just its first page.
    void WriteSectionHeader(bool) override {
        WriteHeaderLines();
        caption_->ClearCells();
        caption_->RowClass = rrSecAll;
        size_t i = 0;
        for (int side = 0; side < 2; ++side) {
            caption_->GetCell(i++).AddText("Name", ttPlain);
            for (const TColumn& c : DetailColumns)
                if (Has(c.Bit)) caption_->GetCell(i++).AddText(c.Caption, ttPlain);
            // Steps over the middle cell, which has no caption.
            if (side == 0) ++i;
        }
        caption_->Write();
    }
    void WriteSection(TSection& section) override {
        const size_t n = section.Lines.size();
        for (size_t r = 0; r < n; ++r) {
            const TDCMetaLine& l = Line(section.Lines[r]);
            content_->ClearCells();
            content_->RowClass = BlockRowClass(r, n);
            size_t i = 0;
            for (int side = 0; side < 2; ++side) {
                const TDCMetaLine::TSide& s = l.Side[side];
                const uint8_t kind = NameKind(l, side);
                std::string name = EscapeShownText(s.Name);
                // Without an attributes column the system, hidden and read-only letters follow the
                // name, as in "name (hr)". The archive bit is left out here, though the column
                // shows it.
                if (!s.Name.empty() && !Has(dcAttributes)) {
                    std::string flags;
                    if (s.Attributes & FILE_ATTRIBUTE_SYSTEM) flags += 's';
                    if (s.Attributes & FILE_ATTRIBUTE_HIDDEN) flags += 'h';
                    if (s.Attributes & FILE_ATTRIBUTE_READONLY) flags += 'r';
                    if (!flags.empty()) name += " (" + flags + ")";
                }
                // The tree lines also stand where a side has no entry.
                const std::u16string prefix = Utf8ToWide(s.TreePrefix);
                // The text is the tree characters followed by the name, and the first argument
                // tells how many of its characters are tree. A side without an entry or without a
                // picture gets NoGlyph.
                content_->GetCell(i++).SetTreeText(
                    static_cast<uint8_t>(prefix.size()),
                    s.Name.empty() || s.Glyph < 0 ? NoGlyph : static_cast<uint8_t>(s.Glyph), kind,
                    prefix + Utf8ToWide(name));
                for (const TColumn& c : DetailColumns) {
                    if (!Has(c.Bit)) continue;
                    if (!s.Name.empty()) {
                        const std::string text = DetailText(l, side, c.Bit, false);
                        if (!text.empty()) content_->GetCell(i).AddText(text, l.IsFolder ? uint8_t{ttGhosted} : kind);
                    }
                    // Counts on even if the cell stayed blank; otherwise the values of a missing
                    // side would shift those that follow into the wrong columns.
                    ++i;
                }
                if (side == 0) {
                    if (l.IsFile) {
                        // Indexed by State. The arrows point away from the newer or the only file:
                        // states 1 and 3 give ">>", states 2 and 4 give "<<". Folder rows get no
                        // mark.
                        static const char* const marks[] = {"=", ">>", "<<", ">>", "<<", "<>"};
                        content_->GetCell(middle_).AddText(marks[l.State], ttPlain);
                    }
                    ++i;
                }
            }
            content_->Write();
        }
    }

private:
    // The text kind of a name depends on the side for states 1 and 2, where one side is newer and
    // the other older. In the remaining states both sides get the same kind, and folders are plain
    // throughout.
    static uint8_t NameKind(const TDCMetaLine& l, int side) {
        if (!l.IsFile) return ttPlain;
        switch (l.State) {
        case 1:
            return side == 0 ? ttNewer : ttOlder;
        case 2:
            return side == 0 ? ttOlder : ttNewer;
        case 3:
        case 4:
            return ttOrphan;
        case 5:
            return ttSigDiff;
        default:
            return ttPlain;
        }
    }
    size_t middle_ = 0;
};

// ---- Summary ----------------------------------------------------------------------------------

class TSummaryLayout : public TDCLayout {
public:
    using TDCLayout::TDCLayout;
    void DefineColumns() override { DefineTable(true); }
    void WriteReportHeader() override { WriteHeaderLines(); }
    // Works in two passes. The first rebuilds the full path of each file from the depths and sorts
    // the files by State; the second writes the categories in turn. The collected pointers refer
    // to lines the section owns, so the section must not change in between.
    void WriteSection(TSection& section) override {
        const uint8_t shown = DisplayFilterRow(DC->DisplayFilter).Categories;
        std::vector<std::pair<std::string, const TDCMetaLine*>> byCategory[6];
        std::vector<std::string> path; // one component per depth
        for (auto& ml : section.Lines) {
            const TDCMetaLine& l = Line(ml);
            // Drops the folders that the walk has left. With path {a, b}, a line at depth 1 cuts
            // it to {a} and a file there becomes "a/file"; a line at depth 0 empties it.
            path.resize(std::min<size_t>(path.size(), l.Depth));
            const std::string name = EscapeShownText(l.Side[0].Name.empty() ? l.Side[1].Name : l.Side[0].Name);
            std::string text;
            for (const std::string& p : path)
                text += p + "/";
            text += name;
            if (l.IsFolder) {
                // A folder must stand at the index equal to its depth, so that its children, one
                // deeper, keep it when the path is cut.
                path.resize(l.Depth);
                path.push_back(name);
            } else if (l.IsFile && (shown >> l.State & 1)) {
                byCategory[l.State].emplace_back(text, &l);
            }
        }
        // Tells whether a second row would have anything to show. The two lowest bits do not count
        // as details, and dcNoColumns rules the second row out altogether; the default columns
        // give true.
        const bool anyDetail =
            (DC->Columns & ~uint16_t(dcNoColumns | 0x0001)) != 0 && !(DC->Columns & dcNoColumns);
        for (uint8_t cat = 0; cat < 6; ++cat) {
            // A category the filter shows is written even when it has no files; its caption then
            // stands alone.
            if (!(shown >> cat & 1)) continue;
            if (Report->OutputKind != okHTML) TextRow->WriteText(u"");
            caption_->ClearCells();
            caption_->RowClass = rrSecAll;
            size_t ci = 0;
            caption_->GetCell(ci++).AddText(CategoryNames[cat], ttPlain);
            for (const TColumn& c : DetailColumns)
                if (Has(c.Bit)) caption_->GetCell(ci++).AddText(c.Caption, ttPlain);
            caption_->Write();
            // In these categories both sides exist and may differ, so a pair takes two rows: the
            // left side's details, then the right side's. Matching files and orphans need one.
            const bool twoRows = (cat == 1 || cat == 2 || cat == 5) && anyDetail;
            // Counts rows, not pairs, because BlockRowClass is given the place within the whole
            // block: three mismatches with details make 6 rows, and r runs from 0 to 5.
            const size_t rows = byCategory[cat].size() * (twoRows ? 2 : 1);
            size_t r = 0;
            for (auto& [text, l] : byCategory[cat]) {
                for (int k = 0; k < (twoRows ? 2 : 1); ++k, ++r) {
                    // A single row takes its details from the left, except for right orphans
                    // (category 4), whose left side is empty.
                    const int side = twoRows ? k : (cat == 4 ? 1 : 0);
                    content_->ClearCells();
                    content_->RowClass = BlockRowClass(r, rows);
                    size_t i = 0;
                    // The second row of a pair leaves the name cell empty, as it belongs to the
                    // path above it.
                    if (k == 0) content_->GetCell(i).AddText(text, ttPlain);
                    ++i;
                    for (const TColumn& c : DetailColumns) {
                        if (!Has(c.Bit)) continue;
                        const std::string detail = DetailText(*l, side, c.Bit, false);
                        if (!detail.empty()) content_->GetCell(i).AddText(detail, ttPlain);
                        ++i;
                    }
                    content_->Write();
                }
            }
        }
    }
};

// ---- XML --------------------------------------------------------------------------------------

class TXMLLayout : public TDCLayout {
public:
    using TDCLayout::TDCLayout;
    void DefineColumns() override { row_ = DefineXmlRow(*this); }
    void WriteReportHeader() override { WriteXmlReportStart(*row_); }
    void WriteSectionHeader(bool continued) override {
        // The root element must be opened once only, so a page break inside the section writes
        // nothing here.
        if (continued) return;
        level_ = 1;
        Write(u"<foldercomp>");
        level_ = 2;
        Value("ltpath", WideToUtf8(Report->LeftBase));
        Value("rtpath", WideToUtf8(Report->RightBase));
        if (DC->DisplayFilter != 0) Value("mode", DisplayFilterRow(DC->DisplayFilter).Name);
        if (DC->CriteriaText != "*.*") Value("filters", DC->CriteriaText);
        if (!DC->FilterText.empty()) Value("advfilters", DC->FilterText);
    }
    // Rebuilds the nesting from the flat list. The variable open counts the folder elements not
    // yet closed, and a line at depth d belongs inside d of them. After a folder at depth 0 open
    // is 1: a file at depth 1 is written inside it, while a line at depth 0 first closes it.
    void WriteSection(TSection& section) override {
        level_ = 2;
        int open = 0;
        for (auto& ml : section.Lines) {
            const TDCMetaLine& l = Line(ml);
            while (open > l.Depth) {
                Close("foldercomp");
                --open;
            }
            if (l.IsFolder) {
                Open("foldercomp");
                Sides(l);
                ++open;
            } else {
                static const char* const status[] = {"match",  "ltnewer", "rtnewer",
                                                     "ltonly", "rtonly",  "mismatch"};
                Open(std::string("filecomp status=\"") + status[l.State] + "\"", "filecomp");
                Sides(l);
                Close("filecomp");
            }
        }
        // Folders that are still open when the lines run out are closed here, before
        // WriteSectionEnd closes the root.
        while (open-- > 0)
            Close("foldercomp");
    }
    void WriteSectionEnd() override {
        level_ = 1;
        Write(u"</foldercomp>");
    }
    void WriteReportEnd() override { row_->WriteText(u"</zvreport>"); }

private:
    void Write(const std::u16string& text) { WriteXmlLine(*row_, level_, text); }
    // The tag is written as given and may carry attributes, while Close takes the bare element
    // name. The two must be paired, because they move level_ up and down.
    void Open(const std::string& tag, const std::string& = {}) {
        Write(u"<" + Utf8ToWide(tag) + u">");
        ++level_;
    }
    void Close(const std::string& tag) {
        --level_;
        Write(u"</" + Utf8ToWide(tag) + u">");
    }
    // Escapes the value itself, so callers pass plain text. An empty value still produces an
    // element, in its self-closing form.
    void Value(const std::string& element, const std::string& value) {
        const std::u16string e = Utf8ToWide(element);
        if (value.empty())
            Write(u"<" + e + u" />");
        else
            Write(u"<" + e + u">" + XmlEscape(Utf8ToWide(value)) + u"</" + e + u">");
    }
    // Writes one element for each side that has an entry. Which children it gets follows the
    // selected columns; version and CRC are for files only.
    void Sides(const TDCMetaLine& l) {
        for (int side = 0; side < 2; ++side) {
            if ((side == 0 && l.State == 4 && l.IsFile) || (side == 1 && l.State == 3 && l.IsFile)) continue;
            if (l.Side[side].Name.empty()) continue;
            Open(side == 0 ? "lt" : "rt");
            Value("name", EscapeShownText(l.Side[side].Name));
            // The size of a folder is -1, which becomes an empty element instead of a negative
            // number.
            if (Has(dcSize)) Value("size", l.Side[side].Size < 0 ? "" : std::to_string(l.Side[side].Size));
            if (Has(dcModified)) Value("time", TimeText(l.Side[side].Modified));
            if (l.IsFile && Has(dcVersion)) Value("version", l.Side[side].Version);
            if (l.IsFile && Has(dcCRC)) Value("crc", CrcText(l.Side[side].CRC, true));
            if (Has(dcAttributes)) Value("attr", ReportAttributeText(l.Side[side].Attributes));
            Close(side == 0 ? "lt" : "rt");
        }
    }
    TRow* row_ = nullptr;
    int level_ = 0;
};

} // namespace

// ---- The report -------------------------------------------------------------------------------

TDirectoryComparisonReport::TDirectoryComparisonReport(TFolderCompare* root, const TDisplayCriteria* display)
    : root_(root), display_(display) {
    ReportClass = "dc";
    CodePage = 0;
    Title = u"FOLDER COMPARISON";
}

void TDirectoryComparisonReport::SetDisplayFilter(uint8_t filter) {
    if (filter == DisplayFilter) return;
    DisplayFilter = filter;
    ContentChanged();
}

// A change of columns needs new lines and not just a new layout, since AddLine fetches the values
// of the selected columns alone.
void TDirectoryComparisonReport::SetColumns(uint16_t columns) {
    if (columns == Columns) return;
    Columns = columns;
    ContentChanged();
}

void TDirectoryComparisonReport::SetCriteriaText(const std::string& text) {
    if (text == CriteriaText) return;
    CriteriaText = text;
    ContentChanged();
}

void TDirectoryComparisonReport::SetFilterText(const std::string& text) {
    if (text == FilterText) return;
    FilterText = text;
    ContentChanged();
}

namespace {

struct TTreeWalker {
    const TDisplayCriteria* Display;
    uint8_t Mask;
    uint16_t Columns;
    TSection* Section;

    // Without display criteria a pair passes as soon as one side has an entry. GetEntry counts its
    // sides from 1: 1 is left, 2 is right.
    bool Passes(TEntryCompare* pair) const {
        return Display ? Display->PassesDisplayFilter(pair, Mask, false)
                       : pair->GetEntry(1) || pair->GetEntry(2);
    }

    void AddLine(TEntryCompare* pair, const std::string& leftPrefix, const std::string& rightPrefix,
                 uint8_t depth) {
        auto line = std::make_unique<TDCMetaLine>();
        const bool folder = pair->IsFolderPair();
        TEntry* entries[2] = {pair->GetEntry(1), pair->GetEntry(2)};
        line->IsFolder = folder;
        line->IsFile = !folder;
        line->Depth = depth;
        if (folder) {
            // A folder's state says only which sides exist: 3 without a right side, 4 without a
            // left one and 0 with both, even if the contents differ.
            line->State = !entries[1] ? 3 : entries[0] ? 0 : 4;
        } else {
            // The state is read once, so the tests below judge the same value even if it is
            // changed meanwhile.
            const TCompareState s = pair->State.load();
            // The order of the tests decides when several bits are set: a pair marked both
            // different and left newer becomes 5, a mismatch. With none of these bits set it
            // counts as a match.
            line->State = (s & csDifferent)   ? 5
                          : (s & csLeftNewer) ? 1
                          : (s & csLeftOlder) ? 2
                          : (s & csLeftOnly)  ? 3
                          : (s & csRightOnly) ? 4
                                              : 0;
        }
        line->Side[0].TreePrefix = leftPrefix;
        line->Side[1].TreePrefix = rightPrefix;
        for (int side = 0; side < 2; ++side) {
            TEntry* e = entries[side];
            // A missing side keeps its defaults. The layouts recognize it by its empty name, so a
            // line must not get a name without an entry.
            if (!e) continue;
            TDCMetaLine::TSide& s = line->Side[side];
            s.Name = e->GetName();
            // The chooser counts sides from 1. For files, or when no chooser is set, -1 stands for
            // no picture.
            s.Glyph = folder && FolderGlyphChooser ? FolderGlyphChooser(pair, side + 1) : -1;
            s.Attributes = e->GetAttributes();
            if (Columns & dcSize) s.Size = folder ? -1 : e->GetSize();
            if (Columns & dcModified) s.Modified = e->GetModifiedTime();
            if ((Columns & dcVersion) && !folder) s.Version = e->GetVersion();
            if ((Columns & dcCRC) && !folder) s.CRC = e->GetCRC();
        }
        Section->Lines.push_back(std::move(line));
    }

    // Adds the passing children of a folder and, recursively, those of expanded folders. The
    // parameters l and r are the tree characters inherited from the levels above; each child adds
    // one more of its own per side.
    void AddChildren(TFolderCompare* folder, const std::string& l, const std::string& r, uint8_t depth) {
        const int32_t n = folder->GetChildCount();
        int32_t lastL = -1, lastR = -1;
        // Looks from the end for the last passing child of each side, because a branch can only be
        // drawn once it is known whether another follows. A side that has none keeps -1.
        for (int32_t i = n - 1; i >= 0 && (lastL < 0 || lastR < 0); --i) {
            TEntryCompare* child = folder->GetChild(i);
            if (!Passes(child)) continue;
            if (lastL < 0 && child->GetEntry(1)) lastL = i;
            if (lastR < 0 && child->GetEntry(2)) lastR = i;
        }
        // After the later of the two no passing child has an entry on either side. If neither side
        // has one this is -1 and the loop does not run.
        const int32_t end = std::max(lastL, lastR);
        for (int32_t i = 0; i <= end; ++i) {
            TEntryCompare* child = folder->GetChild(i);
            if (!Passes(child)) continue;
            // An entry gets '+', or '\' if it is the side's last; a gap gets '|' while more
            // entries follow and a blank after that. For three children on both sides, right only
            // and left only, lastL is 2 and lastR is 1: the left column reads '+', '|', '\' and
            // the right one '+', '\', blank.
            auto mark = [&](int side, int32_t last) {
                if (child->GetEntry(side)) return i == last ? '\\' : '+';
                return i < last ? '|' : ' ';
            };
            const char lc = mark(1, lastL), rc = mark(2, lastR);
            AddLine(child, l + lc, r + rc, depth);
            if (child->IsFolderPair() && child->IsTFolderCompare()) {
                auto* sub = static_cast<TFolderCompare*>(child);
                // A collapsed folder keeps its own line, but nothing below it is reported.
                if (!sub->Expanded.load()) continue;
                // Below a branch that goes on, the line runs down past the children; below a last
                // entry or a blank there is nothing to continue.
                auto cont = [](char c) { return c == '+' || c == '|' ? '|' : ' '; };
                AddChildren(sub, l + cont(lc), r + cont(rc), static_cast<uint8_t>(depth + 1));
            }
        }
    }
};

} // namespace

void TDirectoryComparisonReport::BuildMetaReport() {
    MetaReport->Sections.push_back(std::make_unique<TComparisonHeader>());
    auto section = std::make_unique<TSection>();
    TTreeWalker walker{display_, DisplayFilterRow(DisplayFilter).Mask, Columns, section.get()};
    // Without a root the report still gets its header and one empty section, which carries the end
    // flag.
    if (root_) {
        for (int32_t i = 0; i < root_->GetChildCount(); ++i) {
            TEntryCompare* child = root_->GetChild(i);
            if (!walker.Passes(child)) continue;
            // Top-level pairs have no tree characters. Their children start at depth 1 with one
            // character per side, so the prefix of a line is as long as its depth.
            walker.AddLine(child, "", "", 0);
            if (child->IsFolderPair() && child->IsTFolderCompare() &&
                static_cast<TFolderCompare*>(child)->Expanded.load())
                walker.AddChildren(static_cast<TFolderCompare*>(child), "", "", 1);
        }
    }
    section->Flags = sfEndComparison;
    MetaReport->Sections.push_back(std::move(section));
}

std::unique_ptr<TReportLayout> TDirectoryComparisonReport::CreateLayout() {
    switch (LayoutKind) {
    case dlSideBySide:
        return std::make_unique<TSBSLayout>(this);
    case dlSummary:
        return std::make_unique<TSummaryLayout>(this);
    case dlXML:
        return std::make_unique<TXMLLayout>(this);
    default:
        throw EReportError("Unsupported report layout");
    }
}

// The place in the array tells the filter: 0 the date cut-off, 1 the size limit, 2 the attributes.
// Size mode 1 is a lower limit and mode 2 an upper one, so mode 1 with 1024 gives "Files smaller
// than 1024 bytes are excluded."
std::array<std::string, 3> FilterLegendSentences(const TCompareCriteria& criteria) {
    std::array<std::string, 3> text;
    const char* which = criteria.CutoffNewer() ? "newer" : "older";
    if (criteria.UseCutoff()) {
        if (criteria.UseDaysAgo())
            text[0] = std::string("Files ") + which + " than " + std::to_string(criteria.DaysAgo()) +
                      " day(s) ago are excluded.";
        else
            text[0] = std::string("Files ") + which + " than " + FileTimeToText(criteria.CutoffTime()) + " are excluded.";
    }
    if (criteria.SizeFilterMode() == 1)
        text[1] = "Files smaller than " + std::to_string(criteria.SizeFilter()) + " bytes are excluded.";
    else if (criteria.SizeFilterMode() == 2)
        text[1] = "Files larger than " + std::to_string(criteria.SizeFilter()) + " bytes are excluded.";
    if (criteria.IncludeAttributes() || criteria.ExcludeAttributes()) text[2] = "File exclusion based on attributes.";
    return text;
}

std::string FilterSentences(const TCompareCriteria& criteria) {
    std::string text;
    // The two blanks go in front of a sentence once there is text before it, so an unused filter
    // leaves no gap.
    for (const std::string& sentence : FilterLegendSentences(criteria))
        if (!sentence.empty()) text += (text.empty() ? "" : "  ") + sentence;
    return text;
}
