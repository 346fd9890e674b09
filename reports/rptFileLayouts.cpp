#include "rptFileLayouts.h"

#include "rptOutput.h"
#include "zvScript.h"
#include "zvShared.h"
#include "zvUtils.h"

namespace {

const TFCMetaLine& Line(const std::unique_ptr<TMetaLine>& line) {
    return static_cast<const TFCMetaLine&>(*line);
}

std::u16string Number(int64_t n) {
    return Utf8ToWide(std::to_string(n));
}

} // namespace

TFCComparisonHeader& TFCReportLayout::Header() const {
    return static_cast<TFCComparisonHeader&>(*Report->CurrentHeader);
}

void TFCReportLayout::WriteReportHeader() {
    if (!RawOutput) TextRow->WriteText(u"");
    if (!NoModeLine) {
        const std::string mode = LineFilterText(FileReport->LineFilter);
        if (!mode.empty()) TextRow->WriteText("Mode:  " + mode);
    }
    if (!Report->LeftBase.empty() || !Report->RightBase.empty()) {
        for (auto [caption, path] : {std::pair{"Left base folder: ", &Report->LeftBase},
                                     std::pair{"Right base folder: ", &Report->RightBase}}) {
            PathRow->ClearCells();
            PathRow->GetCell(0).SetPath(caption, WideToUtf8(*path));
            PathRow->Write();
        }
    }
}

void TFCReportLayout::WriteFileNames(bool continued) {
    const TFCComparisonHeader& h = Header();
    TextRow->WriteText(u"");
    const std::string left = EscapeShownText(h.LeftDisplayName.empty() ? h.LeftName : h.LeftDisplayName);
    const std::string right = EscapeShownText(h.RightDisplayName.empty() ? h.RightName : h.RightDisplayName);
    const bool same = right.empty() || ScriptSameText(left, right);
    if (left.size() > 40 || right.size() > 40) {
        auto pathRow = [&](const std::string& caption, const std::string& path) {
            PathRow->ClearCells();
            PathRow->GetCell(0).SetPath(caption, path);
            PathRow->Write();
        };
        if (!left.empty()) pathRow(same ? "File: " : "Left file: ", left);
        if (!right.empty() && !same) pathRow(left.empty() ? "File: " : "Right file: ", right);
        if (continued) TextRow->WriteText(u"(continued)");
        return;
    }
    std::string text;
    if (!left.empty() && !right.empty() && !same)
        text = "Left file: " + left + "     Right file: " + right;
    else if (left.empty())
        text = "File: " + right;
    else
        text = "File: " + left;
    if (continued) text += " (continued)";
    TextRow->WriteText(text);
}

void TFCReportLayout::WriteSectionHeader(bool continued) {
    WriteFileNames(continued);
}

namespace {

// ---- Over-under -------------------------------------------------------------------------------

class TOverUnderLayout : public TFCReportLayout {
public:
    using TFCReportLayout::TFCReportLayout;
    void DefineColumns() override {
        row_ = NewRow();
        AddCell(row_, csLineRange, InchesToPixels(0.9));
        AddCell(row_, csNormal, -1);
    }
    void WriteSection(TSection& section) override {
        std::vector<const TFCMetaLine*> left, right;
        for (auto& l : section.Lines) {
            if (!Line(l).LeftMissing) left.push_back(&Line(l));
            if (section.Kind != lmSame && !Line(l).RightMissing) right.push_back(&Line(l));
        }
        const size_t k = left.size(), j = right.size();
        for (size_t i = 0; i < k; ++i) {
            row_->ClearCells();
            if (i == 0) {
                std::u16string range(1, u'L');
                range += Number(left[0]->LeftNumber);
                if (section.Kind == lmSame) {
                    range += u"=R";
                    range += Number(left[0]->RightNumber);
                }
                row_->GetCell(0).AddWideText(range, ttPlain);
            }
            row_->GetCell(1).SetLine(left[i]->LeftLine, left[i]->Kind, 0);
            if (k == 1)
                row_->RowClass = j == 0 ? rrSecAll : rrSecSubAll;
            else if (i == 0)
                row_->RowClass = rrSecBegin;
            else if (i + 1 == k)
                row_->RowClass = j == 0 ? rrSecEnd : rrSecSubEnd;
            else
                row_->RowClass = rrSecMiddle;
            row_->Write();
        }
        for (size_t i = 0; i < j; ++i) {
            row_->ClearCells();
            if (i == 0) {
                const std::u16string number = Number(right[0]->RightNumber);
                row_->GetCell(0).AddWideText(u"R" + number, ttPlain);
            }
            row_->GetCell(1).SetLine(right[i]->RightLine, right[i]->Kind, 0);
            if (j == 1)
                row_->RowClass = rrSecAll;
            else if (i + 1 == j)
                row_->RowClass = rrSecEnd;
            else
                row_->RowClass = i == 0 && k == 0 ? rrSecBegin : rrSecMiddle;
            row_->Write();
        }
        if (section.Flags & sfEndRun) WriteGap();
    }

private:
    TRow* row_ = nullptr;
};

// ---- Side by side -----------------------------------------------------------------------------

class TFileSBSLayout : public TFCReportLayout {
public:
    TFileSBSLayout(TFileComparisonReport* report, bool numbers)
        : TFCReportLayout(report), numbers_(numbers) {}
    void DefineColumns() override {
        row_ = NewRow();
        if (numbers_) leftNum_ = AddCell(row_, csLineNum, InchesToPixels(0.5));
        left_ = AddCell(row_, csNormal, -1);
        middle_ = AddCell(row_, csAlignCenter, InchesToPixels(0.25));
        if (numbers_) rightNum_ = AddCell(row_, csLineNum, InchesToPixels(0.5));
        right_ = AddCell(row_, csNormal, -1);
    }
    void WriteSection(TSection& section) override {
        const size_t n = section.Lines.size();
        for (size_t i = 0; i < n; ++i) {
            const TFCMetaLine& l = Line(section.Lines[i]);
            row_->ClearCells();
            row_->RowClass = BlockRowClass(i, n);
            if (numbers_ && !l.LeftMissing && l.LeftNumber)
                row_->GetCell(leftNum_).AddWideText(Number(l.LeftNumber), ttPlain);
            if (numbers_ && !l.RightMissing && l.RightNumber)
                row_->GetCell(rightNum_).AddWideText(Number(l.RightNumber), ttPlain);
            TCell& left = row_->GetCell(left_);
            TCell& right = row_->GetCell(right_);
            if (l.LeftMissing)
                left.Style = csNormal;
            else
                left.SetLine(l.LeftLine, l.Kind, 0);
            if (l.RightMissing)
                right.Style = csNormal;
            else
                right.SetLine(l.RightLine, l.Kind, 0);
            if (i == 0) {
                const char16_t* mark = section.Kind == lmSame                                         ? u"="
                                       : section.Kind == lmUnimportant || section.Kind == lmDifferent ? u"<>"
                                       : l.RightMissing                                               ? u"+-"
                                                                                                      : u"-+";
                row_->GetCell(middle_).AddWideText(mark, ttPlain);
            }
            row_->Write();
        }
        if (section.Flags & sfEndRun) WriteGap();
    }

private:
    bool numbers_;
    TRow* row_ = nullptr;
    size_t leftNum_ = 0, left_ = 0, middle_ = 0, rightNum_ = 0, right_ = 0;
};

// ---- Composite --------------------------------------------------------------------------------

class TCompositeLayout : public TFCReportLayout {
public:
    using TFCReportLayout::TFCReportLayout;
    void DefineColumns() override {
        row_ = NewRow();
        AddCell(row_, csLineNum, InchesToPixels(0.5));
        AddCell(row_, csLineNum, InchesToPixels(0.5));
        AddCell(row_, csNormal, -1);
    }
    void WriteSection(TSection& section) override {
        if (section.Kind == lmSame || section.Kind == lmUnimportant) {
            const size_t n = section.Lines.size();
            for (size_t i = 0; i < n; ++i) {
                const TFCMetaLine& l = Line(section.Lines[i]);
                row_->ClearCells();
                row_->RowClass = BlockRowClass(i, n);
                row_->GetCell(0).AddWideText(Number(l.LeftNumber), ttPlain);
                row_->GetCell(1).AddWideText(Number(l.RightNumber), ttPlain);
                row_->GetCell(2).SetLine(l.RightLine, l.Kind, 0);
                row_->Write();
            }
        } else {
            for (int side = 1; side <= 2; ++side) {
                std::vector<const TFCMetaLine*> block;
                for (auto& l : section.Lines)
                    if (!(side == 1 ? Line(l).LeftMissing : Line(l).RightMissing)) block.push_back(&Line(l));
                for (size_t i = 0; i < block.size(); ++i) {
                    const TFCMetaLine& l = *block[i];
                    row_->ClearCells();
                    row_->RowClass = BlockRowClass(i, block.size());
                    row_->GetCell(side == 1 ? 0 : 1)
                        .AddWideText(Number(side == 1 ? l.LeftNumber : l.RightNumber), ttPlain);
                    const bool similar = l.Kind == lmUnimportant;
                    const uint8_t style =
                        side == 1 ? (similar ? csUDeleted : csDeleted) : (similar ? csUAdded : csAdded);
                    row_->GetCell(2).SetSegments(side == 1 ? l.LeftLine : l.RightLine, style, 0);
                    row_->Write();
                }
            }
        }
        if (section.Flags & sfEndRun) WriteGap();
    }

private:
    TRow* row_ = nullptr;
};

// ---- Patches ----------------------------------------------------------------------------------

class TPatchLayout : public TFCReportLayout {
public:
    TPatchLayout(TFileComparisonReport* report, int32_t style) : TFCReportLayout(report), style_(style) {
        if (style < psNormal || style > psClassic) throw EReportError("Unsupported patch format");
    }
    void DefineColumns() override {
        row_ = NewRow();
        AddCell(row_, csNormal, -1);
        RawOutput = true;
        NoModeLine = true;
    }
    void WriteSectionHeader(bool continued) override {
        if (style_ == psNormal || style_ == psClassic) {
            WriteFileNames(continued);
            return;
        }
        if (continued) return;
        const TFCComparisonHeader& h = Header();
        const bool unified = style_ == psUnified;
        auto name = [&](const char* mark, const std::string& display, const std::string& file, FILETIME time,
                        bool has) {
            // A tab ends the name, so that names holding blanks are found.
            if (!display.empty()) return std::string(mark) + display;
            return std::string(mark) + file + "\t" + (has ? PatchTimeText(time) : std::string());
        };
        row_->WriteText(
            name(unified ? "--- " : "*** ", h.LeftDisplayName, h.LeftName, h.LeftTime, h.HasLeftEntry));
        row_->WriteText(
            name(unified ? "+++ " : "--- ", h.RightDisplayName, h.RightName, h.RightTime, h.HasRightEntry));
    }
    void WriteSections(size_t first, size_t last) override {
        if (style_ == psNormal || style_ == psClassic) {
            TFCReportLayout::WriteSections(first, last);
            return;
        }
        std::vector<const TSection*> run;
        bool changes = false;
        for (size_t i = first; i <= last; ++i) {
            run.push_back(Report->MetaReport->Sections[i].get());
            changes = changes || run.back()->Kind != lmSame;
        }
        if (!changes) return;
        if (style_ == psContext)
            WriteContextHunk(run);
        else
            WriteUnifiedHunk(run);
    }
    void WriteSection(TSection& section) override {
        if (style_ == psNormal)
            WriteNormal(section);
        else
            WriteClassic(section);
    }

private:
    // The numbers of the lines that have the side, else the number of the line before.
    struct TRange {
        int32_t First = 0, Last = 0, Count = 0;
        bool Changes = false;
    };
    template <class Lines> static TRange SideRange(const Lines& lines, int side) {
        TRange r;
        bool any = false;
        for (const TFCMetaLine* l : lines) {
            const bool missing = side == 1 ? l->LeftMissing : l->RightMissing;
            const int32_t n = side == 1 ? l->LeftNumber : l->RightNumber;
            if (missing) {
                if (!any && r.Count == 0) r.First = r.Last = n;
                continue;
            }
            if (!any) r.First = n;
            any = true;
            r.Last = n;
            ++r.Count;
            if (l->Kind != lmSame) r.Changes = true;
        }
        return r;
    }
    static std::vector<const TFCMetaLine*> Lines(const std::vector<const TSection*>& run) {
        std::vector<const TFCMetaLine*> lines;
        for (const TSection* s : run)
            for (auto& l : s->Lines)
                lines.push_back(&Line(l));
        return lines;
    }
    static std::string NormalRange(const TRange& r) {
        return r.Count > 1 ? std::to_string(r.First) + "," + std::to_string(r.Last) : std::to_string(r.First);
    }
    void WriteNormal(const TSection& section) {
        if (section.Kind == lmSame) return;
        std::vector<const TFCMetaLine*> lines;
        for (auto& l : section.Lines)
            lines.push_back(&Line(l));
        const TRange left = SideRange(lines, 1), right = SideRange(lines, 2);
        const char letter = left.Count == 0 ? 'a' : right.Count == 0 ? 'd' : 'c';
        row_->WriteText(NormalRange(left) + letter + NormalRange(right));
        if (letter != 'a')
            for (const TFCMetaLine* l : lines)
                if (!l->LeftMissing) WriteMarked(u"< ", l->LeftText);
        if (letter == 'c') row_->WriteText(u"---");
        if (letter != 'd')
            for (const TFCMetaLine* l : lines)
                if (!l->RightMissing) WriteMarked(u"> ", l->RightText);
    }
    void WriteContextHunk(const std::vector<const TSection*>& run) {
        const auto lines = Lines(run);
        const TRange left = SideRange(lines, 1), right = SideRange(lines, 2);
        row_->WriteText(u"***************");
        auto range = [](const TRange& r) {
            return r.Count > 1 ? std::to_string(r.First) + "," + std::to_string(r.Last)
                               : std::to_string(r.First);
        };
        row_->WriteText("*** " + range(left) + " ****");
        if (left.Changes)
            for (const TSection* s : run)
                for (auto& ml : s->Lines) {
                    const TFCMetaLine& l = Line(ml);
                    if (l.LeftMissing) continue;
                    const char16_t* mark = l.Kind == lmSame                        ? u"  "
                                           : s->Kind == lmOrphan && l.RightMissing ? u"- "
                                                                                   : u"! ";
                    WriteMarked(mark, l.LeftText);
                }
        row_->WriteText("--- " + range(right) + " ----");
        if (right.Changes)
            for (const TSection* s : run)
                for (auto& ml : s->Lines) {
                    const TFCMetaLine& l = Line(ml);
                    if (l.RightMissing) continue;
                    const char16_t* mark = l.Kind == lmSame                       ? u"  "
                                           : s->Kind == lmOrphan && l.LeftMissing ? u"+ "
                                                                                  : u"! ";
                    WriteMarked(mark, l.RightText);
                }
    }
    void WriteUnifiedHunk(const std::vector<const TSection*>& run) {
        const auto lines = Lines(run);
        const TRange left = SideRange(lines, 1), right = SideRange(lines, 2);
        auto range = [](const TRange& r) {
            std::string text = std::to_string(r.First);
            if (r.Count != 1) {
                text += ',';
                text += std::to_string(r.Count);
            }
            return text;
        };
        row_->WriteText("@@ -" + range(left) + " +" + range(right) + " @@");
        for (const TSection* s : run) {
            if (s->Kind == lmSame) {
                for (auto& l : s->Lines)
                    WriteMarked(u" ", Line(l).LeftText);
                continue;
            }
            for (auto& l : s->Lines)
                if (!Line(l).LeftMissing) WriteMarked(u"-", Line(l).LeftText);
            for (auto& l : s->Lines)
                if (!Line(l).RightMissing) WriteMarked(u"+", Line(l).RightText);
        }
    }
    void WriteClassic(const TSection& section) {
        int32_t l = 0, r = 0;
        for (auto& ml : section.Lines) {
            l += Line(ml).LeftMissing ? 0 : 1;
            r += Line(ml).RightMissing ? 0 : 1;
        }
        if (section.Kind == lmSame) {
            row_->WriteText("copy " + std::to_string(l));
            return;
        }
        if (r == 0)
            row_->WriteText("delete " + std::to_string(l));
        else if (l == 0)
            row_->WriteText("add " + std::to_string(r));
        else if (l == r)
            row_->WriteText("replace " + std::to_string(l));
        else {
            row_->WriteText("delete " + std::to_string(l));
            row_->WriteText("add " + std::to_string(r));
        }
        for (auto& ml : section.Lines)
            if (!Line(ml).RightMissing) WriteMarked(u"", Line(ml).RightText);
    }

    // A line of the patch: its mark, then the text.
    void WriteMarked(std::u16string_view mark, std::u16string_view text) {
        line_.resize(mark.size() + text.size());
        std::copy(text.begin(), text.end(), std::copy(mark.begin(), mark.end(), line_.begin()));
        row_->WriteText(line_);
    }

    int32_t style_;
    TRow* row_ = nullptr;
    std::u16string line_;
};

// ---- Statistics -------------------------------------------------------------------------------

std::string ComparisonName(const TFCComparisonHeader& h) {
    if (h.LeftName.empty() && h.RightName.empty()) return "Comparison Total";
    const std::string left = EscapeShownText(h.LeftName), right = EscapeShownText(h.RightName);
    if (h.RightName.empty()) return "Deleted file \"" + left + "\"";
    if (h.LeftName.empty()) return "Added file \"" + right + "\"";
    if (ScriptSameText(h.LeftName, h.RightName)) return "Comparison of \"" + left + "\"";
    return "Comparison of \"" + left + "\" and \"" + right + "\"";
}

class TStatisticsLayout : public TFCReportLayout {
public:
    using TFCReportLayout::TFCReportLayout;
    void DefineColumns() override {
        numbers_ = NewRow();
        AddCell(numbers_, csAlignRight, InchesToPixels(0.5));
        AddCell(numbers_, csNormal, -1);
        AddCell(numbers_, csAlignRight, InchesToPixels(0.5));
        AddCell(numbers_, csNormal, -1);
        caption_ = NewRow();
        AddCell(caption_, csNormal, -1);
        AddCell(caption_, csNormal, -1);
        IncludeTotals = true;
        NoModeLine = true;
    }
    void WriteSectionHeader(bool continued) override {
        TextRow->WriteText(u"");
        std::string name = ComparisonName(Header());
        if (continued) name += " (continued)";
        TextRow->WriteText(name);
        caption_->ClearCells();
        caption_->GetCell(0).AddText("Important Lines", ttPlain);
        caption_->GetCell(1).AddText("Unimportant Lines", ttPlain);
        caption_->Write();
    }
    void WriteSection(TSection&) override {}
    void WriteSectionEnd() override {
        const TFCComparisonHeader& h = Header();
        const std::tuple<int64_t, int64_t, const char*> rows[] = {
            {h.ISource, h.USource, "original line(s)"},
            {h.IAdded, h.UAdded, "line(s) added"},
            {h.IDeleted, h.UDeleted, "line(s) deleted"},
            {h.IChanged, h.UChanged, "line(s) modified"}};
        for (auto [i, u, text] : rows) {
            numbers_->ClearCells();
            numbers_->GetCell(0).AddWideText(Number(i), ttPlain);
            numbers_->GetCell(1).AddText(text, ttPlain);
            numbers_->GetCell(2).AddWideText(Number(u), ttPlain);
            numbers_->GetCell(3).AddText(text, ttPlain);
            numbers_->Write();
        }
    }

private:
    TRow* numbers_ = nullptr;
    TRow* caption_ = nullptr;
};

class TLOSLayout : public TFCReportLayout {
public:
    using TFCReportLayout::TFCReportLayout;
    void DefineColumns() override {
        row_ = NewRow();
        AddCell(row_, csNormal, -1);
        IncludeTotals = true;
        NoPageBreaks = true;
        NoModeLine = true;
    }
    void WriteReportHeader() override {
        row_->WriteText(
            u"SourceFile,CompareFile,ISource,IAdded,IDeleted,IChanged,USource,UAdded,UDeleted,UChanged");
    }
    void WriteSectionHeader(bool) override {}
    void WriteSection(TSection&) override {}
    void WriteSectionEnd() override {
        const TFCComparisonHeader& h = Header();
        std::u16string line;
        if (!h.LeftName.empty() || !h.RightName.empty())
            line = CsvField(Utf8ToWide(EscapeShownText(h.LeftName))) + u"," +
                   CsvField(Utf8ToWide(EscapeShownText(h.RightName))) + u",";
        else
            line = u"\"Comparison Total\",\"\",";
        const int64_t counts[] = {h.ISource, h.IAdded, h.IDeleted, h.IChanged,
                                  h.USource, h.UAdded, h.UDeleted, h.UChanged};
        for (size_t i = 0; i < std::size(counts); ++i) {
            if (i) line += u',';
            line += Number(counts[i]);
        }
        row_->WriteText(line);
    }

private:
    TRow* row_ = nullptr;
};

// ---- XML --------------------------------------------------------------------------------------

class TFileXMLLayout : public TFCReportLayout {
public:
    using TFCReportLayout::TFCReportLayout;
    void DefineColumns() override { row_ = DefineXmlRow(*this); }
    void WriteReportHeader() override {
        WriteXmlReportStart(*row_);
        Write(1, u"<ltpath>" + XmlEscape(Report->LeftBase) + u"</ltpath>");
        Write(1, u"<rtpath>" + XmlEscape(Report->RightBase) + u"</rtpath>");
    }
    void WriteSectionHeader(bool continued) override {
        if (continued) return;
        const TFCComparisonHeader& h = Header();
        Write(1, u"<filecomparison created=\"" + XmlEscape(Utf8ToWide(Report->Produced)) + u"\">");
        Write(2, u"<filename1>" + XmlEscape(Utf8ToWide(EscapeShownText(h.LeftName))) + u"</filename1>");
        Write(2, u"<filename2>" + XmlEscape(Utf8ToWide(EscapeShownText(h.RightName))) + u"</filename2>");
    }
    void WriteSection(TSection& section) override {
        for (auto& ml : section.Lines) {
            const TFCMetaLine& l = Line(ml);
            const char16_t* status = l.LeftMissing             ? u"rtonly"
                                     : l.RightMissing          ? u"ltonly"
                                     : l.Kind == lmSame        ? u"exact"
                                     : l.Kind == lmUnimportant ? u"similar"
                                     : l.Kind == lmDifferent   ? u"different"
                                                               : u"??";
            Write(2, u"<linecomp status=\"" + std::u16string(status) + u"\">");
            if (l.Kind == lmSame && !l.LeftMissing && !l.RightMissing) {
                Write(3, u"<text ltid=\"" + Number(l.LeftNumber) + u"\" rtid=\"" + Number(l.RightNumber) +
                             u"\">" + XmlEscape(l.LeftText) + u"</text>");
            } else {
                if (!l.LeftMissing)
                    Write(3, u"<text ltid=\"" + Number(l.LeftNumber) + u"\">" + XmlEscape(l.LeftText) +
                                 u"</text>");
                if (!l.RightMissing)
                    Write(3, u"<text rtid=\"" + Number(l.RightNumber) + u"\">" + XmlEscape(l.RightText) +
                                 u"</text>");
            }
            Write(2, u"</linecomp>");
        }
    }
    void WriteSectionEnd() override { Write(1, u"</filecomparison>"); }
    void WriteReportEnd() override { row_->WriteText(u"</zvreport>"); }

private:
    void Write(int indent, const std::u16string& text) { WriteXmlLine(*row_, indent, text); }
    TRow* row_ = nullptr;
};

} // namespace

std::unique_ptr<TReportLayout> CreateFileReportLayout(TFileComparisonReport* report) {
    switch (report->LayoutKind) {
    case flOverUnder:
        return std::make_unique<TOverUnderLayout>(report);
    case flSideBySideNumbered:
    case flSideBySide:
        return std::make_unique<TFileSBSLayout>(report, report->LayoutKind == flSideBySideNumbered);
    case flComposite:
        return std::make_unique<TCompositeLayout>(report);
    case flPatch:
        return std::make_unique<TPatchLayout>(report, report->PatchStyle);
    case flStatistics:
        if (report->StatsStyle == ssDescriptive) return std::make_unique<TStatisticsLayout>(report);
        return std::make_unique<TLOSLayout>(report);
    case flXML:
        return std::make_unique<TFileXMLLayout>(report);
    default:
        throw EReportError("Unsupported report layout");
    }
}
