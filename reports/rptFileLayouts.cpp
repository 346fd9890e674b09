/*
 * Turns the aligned lines or patch sections of a file comparison report into output rows, with a
 * layout class for each format. CreateFileReportLayout picks the class from the report's settings,
 * and TFCReportLayout supplies the heading, file names and notes that the layouts share or
 * override. DefineColumns has to run first: it creates the rows that the writing methods use
 * through raw pointers, null until then, and sets flags that shape the heading. The file names and
 * counts come from the report's current header, so that must be set before anything of a
 * comparison is written. Rows are reused, so their cells are cleared before each refill.
 */
#include "rptFileLayouts.h"

#include "rptOutput.h"
#include "zvScript.h"
#include "zvShared.h"
#include "zvUtils.h"

namespace {

// The cast is unchecked: it holds only for sections whose Lines are TFCMetaLine objects, as a file
// comparison report has them.
const TFCMetaLine& Line(const std::unique_ptr<TMetaLine>& line) {
    return static_cast<const TFCMetaLine&>(*line);
}

std::u16string Number(int64_t n) {
    return Utf8ToWide(std::to_string(n));
}

} // namespace

// CurrentHeader is dereferenced and cast without a check, so call this only while the report has a
// comparison, or the totals, as its current header.
TFCComparisonHeader& TFCReportLayout::Header() const {
    return static_cast<TFCComparisonHeader&>(*Report->CurrentHeader);
}

// RawOutput and NoModeLine are read here, so a layout that wants to drop the blank row or the mode
// line must set them in DefineColumns, before the heading is written.
void TFCReportLayout::WriteReportHeader() {
    if (!RawOutput) TextRow->WriteText(u"");
    if (!NoModeLine) {
        const std::string mode = LineFilterText(FileReport->LineFilter);
        if (!mode.empty()) TextRow->WriteText("Mode:  " + mode);
    }
    // One base folder is enough to write both rows; the other then shows its caption with an empty
    // path.
    if (!Report->LeftBase.empty() || !Report->RightBase.empty()) {
        for (auto [caption, path] : {std::pair{"Left base folder: ", &Report->LeftBase},
                                     std::pair{"Right base folder: ", &Report->RightBase}}) {
            PathRow->ClearCells();
            PathRow->GetCell(0).SetPath(caption, WideToUtf8(*path));
            PathRow->Write();
        }
    }
}

// Gives the names in one of two shapes. Short names are joined into one Caption with an empty
// Path; once either name exceeds 40 bytes after escaping, each name gets an entry with its own
// Path. A left name of 45 bytes and a different right name of 10 thus give two entries, "Left
// file: " and "Right file: ". Callers tell the shapes apart by whether Path is empty.
std::vector<TFileNameLine> TFCReportLayout::FileNameLines(bool continued) const {
    const TFCComparisonHeader& h = Header();
    const std::string left = EscapeShownText(h.LeftDisplayName.empty() ? h.LeftName : h.LeftDisplayName);
    const std::string right = EscapeShownText(h.RightDisplayName.empty() ? h.RightName : h.RightDisplayName);
    // A missing right name counts as the same, so a left file on its own is captioned "File: "
    // rather than "Left file: ".
    const bool same = right.empty() || ScriptSameText(left, right);
    std::vector<TFileNameLine> lines;
    if (left.size() > 40 || right.size() > 40) {
        if (!left.empty()) lines.push_back({same ? "File: " : "Left file: ", left});
        if (!right.empty() && !same) lines.push_back({left.empty() ? "File: " : "Right file: ", right});
        // Here the mark needs an entry of its own, since appending it to a path would make it part
        // of the name.
        if (continued) lines.push_back({"(continued)", {}});
        return lines;
    }
    std::string text;
    if (!left.empty() && !right.empty() && !same)
        text = "Left file: " + left + "     Right file: " + right;
    else if (left.empty())
        text = "File: " + right;
    else
        text = "File: " + left;
    if (continued) text += " (continued)";
    lines.push_back({text, {}});
    return lines;
}

// Returns no note, one or two, the left side's first. The name in a note follows the same choice
// as the file names above it: the display name when there is one.
std::vector<std::string> TFCReportLayout::UnreadableNotes() const {
    const TFCComparisonHeader& h = Header();
    std::vector<std::string> notes;
    for (int side = 1; side <= 2; ++side) {
        if (!(side == 1 ? h.LeftUnreadable : h.RightUnreadable)) continue;
        const std::string& display = side == 1 ? h.LeftDisplayName : h.RightDisplayName;
        const std::string& name = display.empty() ? (side == 1 ? h.LeftName : h.RightName) : display;
        notes.push_back("Note: " + EscapeShownText(name) + " holds bytes that code page " +
                        std::to_string(side == 1 ? h.LeftCodePage : h.RightCodePage) +
                        " cannot read; they are shown replaced.");
    }
    return notes;
}

// The notes are written again on a continued heading, so each heading carries the warning along
// with the names.
void TFCReportLayout::WriteFileNames(bool continued) {
    TextRow->WriteText(u"");
    for (const TFileNameLine& line : FileNameLines(continued)) {
        if (line.Path.empty()) {
            TextRow->WriteText(line.Caption);
            continue;
        }
        // A path of its own, so that printing can shorten it to fit.
        PathRow->ClearCells();
        PathRow->GetCell(0).SetPath(line.Caption, line.Path);
        PathRow->Write();
    }
    for (const std::string& note : UnreadableNotes())
        TextRow->WriteText(note);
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
    // Writes a section as one block: its left lines, then its right lines. Matching sections leave
    // the right list empty, so their text appears once, taken from the left. The row classes join
    // the halves: with 3 left and 2 right lines they run rrSecBegin, rrSecMiddle, rrSecSubEnd,
    // then rrSecMiddle, rrSecEnd.
    void WriteSection(TSection& section) override {
        std::vector<const TFCMetaLine*> left, right;
        for (auto& l : section.Lines) {
            // Rows missing on a side are dropped here, so the first, middle and last rows below
            // are counted among the lines really written, not among the section's rows.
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
            // A right half of several lines begins with rrSecBegin only when no left lines came
            // before it; otherwise it continues the block already begun.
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
    // The numbers flag has to be fixed before DefineColumns runs, because it decides how many
    // cells the row gets.
    TFileSBSLayout(TFileComparisonReport* report, bool numbers)
        : TFCReportLayout(report), numbers_(numbers) {}
    // The cell positions are kept because they shift with the number columns: the texts sit in
    // cells 1 and 4 with numbers, and in cells 0 and 2 without.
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
            // The test of numbers_ also guards the index: without number columns leftNum_ stays 0,
            // which is then the left text cell. A line number of 0 is left blank.
            if (numbers_ && !l.LeftMissing && l.LeftNumber)
                row_->GetCell(leftNum_).AddWideText(Number(l.LeftNumber), ttPlain);
            if (numbers_ && !l.RightMissing && l.RightNumber)
                row_->GetCell(rightNum_).AddWideText(Number(l.RightNumber), ttPlain);
            TCell& left = row_->GetCell(left_);
            TCell& right = row_->GetCell(right_);
            // A missing side stays without text and gets the normal style, so the row's kind does
            // not colour a line that is not there.
            if (l.LeftMissing)
                left.Style = csNormal;
            else
                left.SetLine(l.LeftLine, l.Kind, 0);
            if (l.RightMissing)
                right.Style = csNormal;
            else
                right.SetLine(l.RightLine, l.Kind, 0);
            if (i == 0) {
                // The section's kind is tested before the missing flags, so "=" and "<>" do not
                // depend on which sides are present. For the remaining kinds the first row decides
                // for the whole section: "+-" when the right side is missing, else "-+".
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
    // Matching and unimportant sections take one row per pair; other sections are written as a
    // left block followed by a right block.
    void WriteSection(TSection& section) override {
        if (section.Kind == lmSame || section.Kind == lmUnimportant) {
            const size_t n = section.Lines.size();
            for (size_t i = 0; i < n; ++i) {
                const TFCMetaLine& l = Line(section.Lines[i]);
                row_->ClearCells();
                row_->RowClass = BlockRowClass(i, n);
                // Both numbers appear but only the right text, so an unimportant difference is
                // shown as the right file has it. The missing flags are not looked at, which
                // relies on such sections having both sides in each row.
                row_->GetCell(0).AddWideText(Number(l.LeftNumber), ttPlain);
                row_->GetCell(1).AddWideText(Number(l.RightNumber), ttPlain);
                row_->GetCell(2).SetLine(l.RightLine, l.Kind, 0);
                row_->Write();
            }
        } else {
            // Each pass gathers just the lines its side has and frames them as a separate block.
            // For three rows of which one lacks a left line, the left block has two rows and the
            // right block three.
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
                    // This is the line's own kind, which can differ from the section's: an
                    // unimportant line within a changed section gets the csU styles.
                    const bool similar = l.Kind == lmUnimportant;
                    const uint8_t style =
                        side == 1 ? (similar ? csUDeleted : csDeleted) : (similar ? csUAdded : csAdded);
                    // The style is passed explicitly, because here it must tell the side, deleted
                    // or added, which the line's kind alone does not.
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
        // PatchStyle is a plain integer, so it is checked once here. The other methods rely on
        // that: they test for some styles and let a final else stand for the one left over.
        if (style < psNormal || style > psClassic) throw EReportError("Unsupported patch format");
    }
    void DefineColumns() override {
        row_ = NewRow();
        AddCell(row_, csNormal, -1);
        // With both flags set, the inherited heading leaves out the blank row and the "Mode:"
        // line, neither of which belongs to a patch.
        RawOutput = true;
        NoModeLine = true;
        // A patch holds each file's own bytes: a UTF-16 report file would
        // encode them again, and GNU patch reads no UTF-16.
        if (Report->CodePage == 1200 || Report->CodePage == 1201) Report->CodePage = 65001;
    }
    // The heading depends on the kind of patch: one sentence for binary files, captioned names for
    // the normal and classic styles, and a pair of marked name lines for context and unified.
    void WriteSectionHeader(bool continued) override {
        const TFCComparisonHeader& h = Header();
        if (h.BinaryFiles) {
            if (!continued)
                WriteBytes("Binary files " + (h.LeftDisplayName.empty() ? h.LeftName : h.LeftDisplayName) +
                           " and " + (h.RightDisplayName.empty() ? h.RightName : h.RightDisplayName) +
                           " differ");
            return;
        }
        if (style_ == psNormal || style_ == psClassic) {
            WriteBytes("");
            for (const TFileNameLine& line : FileNameLines(continued))
                WriteBytes(line.Caption + line.Path);
            return;
        }
        // The pair of name lines starts a new file for a program reading the patch, so it must not
        // be repeated in the middle of one.
        if (continued) return;
        const bool unified = style_ == psUnified;
        // A display name is written alone, without tab or time. A file name is always followed by
        // the tab, and by a time only if the side has an entry.
        auto name = [&](const char* mark, const std::string& display, const std::string& file, FILETIME time,
                        bool has) {
            // A tab ends the name, so that names holding blanks are found.
            if (!display.empty()) return std::string(mark) + display;
            return std::string(mark) + file + "\t" + (has ? PatchTimeText(time) : std::string());
        };
        // The mark "---" stands for the left file in a unified patch but for the right file in a
        // context patch, where the left one has "***".
        WriteBytes(
            name(unified ? "--- " : "*** ", h.LeftDisplayName, h.LeftName, h.LeftTime, h.HasLeftEntry));
        WriteBytes(
            name(unified ? "+++ " : "--- ", h.RightDisplayName, h.RightName, h.RightTime, h.HasRightEntry));
    }
    // Context and unified hunks state their line ranges before any line, so the sections from
    // first to last, both included, are gathered and written together. The normal and classic
    // styles need no such view and go through WriteSection one section at a time.
    void WriteSections(size_t first, size_t last) override {
        if (style_ == psNormal || style_ == psClassic) {
            TFCReportLayout::WriteSections(first, last);
            return;
        }
        std::vector<const TFCPatchSection*> run;
        bool changes = false;
        for (size_t i = first; i <= last; ++i)
            if (const auto* s = dynamic_cast<const TFCPatchSection*>(Report->MetaReport->Sections[i].get())) {
                // The run only borrows the sections, which stay owned by the meta report, so it
                // must not be kept beyond this call.
                run.push_back(s);
                changes = changes || s->Kind != lmSame;
            }
        // A run of matching lines alone makes no hunk. This also covers an empty run, so the hunk
        // writers get at least one changed section.
        if (!changes) return;
        if (style_ == psContext)
            WriteContextHunk(run);
        else
            WriteUnifiedHunk(run);
    }
    // WriteSections sends context and unified runs elsewhere, so the else branch here means
    // classic.
    void WriteSection(TSection& section) override {
        const auto* patch = dynamic_cast<const TFCPatchSection*>(&section);
        if (!patch) return;
        if (style_ == psNormal)
            WriteNormal(*patch);
        else
            WriteClassic(*patch);
    }

private:
    using TRun = std::vector<const TFCPatchSection*>;
    // The numbers of a side's lines in the run, or without any the number of
    // the line before.
    struct TRange {
        // First and Last are 1-based and inclusive. With Count 0 both hold the number of the line
        // before, which is 0 at the start of the file.
        size_t First = 0, Last = 0, Count = 0;
    };
    // Only the first section's start is used and the counts are added to it, so the sections of a
    // run must follow one another without a gap on each side. A start of 4 with counts 3 and 2
    // gives First 5, Last 9, Count 5; the same start with no lines gives First 4, Last 4.
    static TRange SideRange(const TRun& run, int s) {
        TRange r;
        if (run.empty()) return r;
        for (const TFCPatchSection* section : run)
            r.Count += section->Count[s];
        const size_t before = run.front()->First[s];
        r.First = r.Count > 0 ? before + 1 : before;
        r.Last = before + r.Count;
        return r;
    }
    // Consecutive changed sections [first, end) of a run, between matching ones.
    static size_t GroupEnd(const TRun& run, size_t first) {
        // For a matching section the result is first itself. The hunk loops therefore call this
        // only on a changed section, which guarantees that they move forward.
        size_t end = first;
        while (end < run.size() && run[end]->Kind != lmSame)
            ++end;
        return end;
    }
    static bool HasLines(const TRun& run, size_t first, size_t end, int s) {
        for (size_t i = first; i < end; ++i)
            if (run[i]->Count[s] > 0) return true;
        return false;
    }
    // "first,last", or "first" for one line (also the line before an empty range).
    static std::string NormalRange(const TRange& r) {
        return r.Count > 1 ? std::to_string(r.First) + "," + std::to_string(r.Last) : std::to_string(r.First);
    }
    // Each of a side's lines in sections [first, end) after its mark.
    void WriteLines(const TRun& run, size_t first, size_t end, int s, std::string_view mark) {
        for (size_t i = first; i < end; ++i) {
            const TFCPatchSection& section = *run[i];
            // Sides are numbered 0 and 1 in the sections but 1 and 2 in WriteMarked, hence the s +
            // 1 in the call.
            for (size_t k = 0; k < section.Count[s]; ++k)
                WriteMarked(mark, section.Sides[s]->Line(section.First[s] + k), s + 1);
        }
    }
    void WriteNormal(const TFCPatchSection& section) {
        if (section.Kind == lmSame) return;
        const TRun run{&section};
        const TRange left = SideRange(run, 0), right = SideRange(run, 1);
        const char letter = left.Count == 0 ? 'a' : right.Count == 0 ? 'd' : 'c';
        WriteBytes(NormalRange(left) + letter + NormalRange(right));
        if (letter != 'a') WriteLines(run, 0, 1, 0, "< ");
        if (letter == 'c') WriteBytes("---");
        if (letter != 'd') WriteLines(run, 0, 1, 1, "> ");
    }
    // As the system's diff marks them: a group that removes and adds lines
    // is a change ("!" on both halves), else a deletion or an insertion.
    void WriteContextHunk(const TRun& run) {
        // The ranges cover the whole run, context included, and both are written even when a
        // half's lines are left out below.
        const TRange left = SideRange(run, 0), right = SideRange(run, 1);
        WriteBytes("***************");
        for (int s = 0; s < 2; ++s) {
            WriteBytes(s == 0 ? "*** " + NormalRange(left) + " ****" : "--- " + NormalRange(right) + " ----");
            bool shown = false;
            // A half is written only if some changed section has lines on its side. For a pure
            // insertion the left half is just its range line, since its context lines appear in
            // the right half anyway.
            for (size_t i = 0; i < run.size() && !shown; ++i)
                shown = run[i]->Kind != lmSame && run[i]->Count[s] > 0;
            if (!shown) continue;
            for (size_t i = 0; i < run.size();) {
                if (run[i]->Kind == lmSame) {
                    WriteLines(run, i, i + 1, s, "  ");
                    ++i;
                    continue;
                }
                const size_t end = GroupEnd(run, i);
                // Both sides are tested whichever half is being written, so a group gets "!" in
                // both halves or in neither. A section that only deletes, directly followed by one
                // that only adds, counts as a change too.
                const bool change = HasLines(run, i, end, 0) && HasLines(run, i, end, 1);
                WriteLines(run, i, end, s, change ? "! " : s == 0 ? "- " : "+ ");
                i = end;
            }
        }
    }
    void WriteUnifiedHunk(const TRun& run) {
        const TRange left = SideRange(run, 0), right = SideRange(run, 1);
        auto range = [](const TRange& r) {
            std::string text = std::to_string(r.First);
            if (r.Count != 1) {
                text += ',';
                text += std::to_string(r.Count);
            }
            return text;
        };
        WriteBytes("@@ -" + range(left) + " +" + range(right) + " @@");
        for (size_t i = 0; i < run.size();) {
            if (run[i]->Kind == lmSame) {
                // Context is taken from the left side alone, which is enough because matching
                // lines are the same byte for byte.
                WriteLines(run, i, i + 1, 0, " ");
                ++i;
                continue;
            }
            const size_t end = GroupEnd(run, i);
            // The deletions of the whole group come before its additions, even when the group
            // consists of several sections.
            WriteLines(run, i, end, 0, "-");
            WriteLines(run, i, end, 1, "+");
            i = end;
        }
    }
    // Each section becomes a command with a line count, followed by the right side's lines where
    // they are new. Two left lines against three right ones give "delete 2" and "add 3", two
    // against two give "replace 2". Text of the left file is never written.
    void WriteClassic(const TFCPatchSection& section) {
        const size_t l = section.Count[0], r = section.Count[1];
        if (section.Kind == lmSame) {
            // Only the count is needed here, since the lines can be copied from the left file.
            WriteBytes("copy " + std::to_string(l));
            return;
        }
        if (r == 0)
            WriteBytes("delete " + std::to_string(l));
        else if (l == 0)
            WriteBytes("add " + std::to_string(r));
        else if (l == r)
            WriteBytes("replace " + std::to_string(l));
        else {
            WriteBytes("delete " + std::to_string(l));
            WriteBytes("add " + std::to_string(r));
        }
        // After a delete the right side has no lines, so this call writes nothing.
        WriteLines({&section}, 0, 1, 1, "");
    }

    // A line of the patch's own (ASCII and UTF-8 names).
    void WriteBytes(const std::string& text) { row_->WriteBytes(text, 65001); }
    // A line of a file after its mark, with its own line end: the report's
    // line end stands for its LF, and a last line without one is followed
    // by the note the system's patch reads.
    void WriteMarked(std::string_view mark, std::string_view bytes, int side) {
        // line_ is a member so that its storage can be reused from line to line.
        line_.assign(mark);
        line_ += bytes;
        // The size test makes sure that the LF comes from the file's bytes and not from the mark.
        // Only the LF is removed: a CR before it stays part of the line, so "abc\r\n" is written
        // as "abc\r" and the report's line end.
        const bool ended = !line_.empty() && line_.back() == '\n' && line_.size() > mark.size();
        if (ended) line_.pop_back();
        const TFCComparisonHeader& h = Header();
        // The bytes are passed on unconverted together with the code page of the side they came
        // from, so left and right lines may differ in encoding within one patch.
        row_->WriteBytes(line_, side == 1 ? h.LeftCodePage : h.RightCodePage);
        if (!ended && style_ != psClassic) WriteBytes("\\ No newline at end of file");
    }

    int32_t style_;
    TRow* row_ = nullptr;
    std::string line_;
};

// ---- Statistics -------------------------------------------------------------------------------

std::string ComparisonName(const TFCComparisonHeader& h) {
    // A header without any name stands for the totals, which the statistics layouts ask for with
    // IncludeTotals.
    if (h.LeftName.empty() && h.RightName.empty()) return "Comparison Total";
    const std::string left = EscapeShownText(h.LeftName), right = EscapeShownText(h.RightName);
    if (h.RightName.empty()) return "Deleted file \"" + left + "\"";
    if (h.LeftName.empty()) return "Added file \"" + right + "\"";
    // The raw names are compared, while the escaped ones are shown. Display names play no part
    // here.
    if (ScriptSameText(h.LeftName, h.RightName)) return "Comparison of \"" + left + "\"";
    return "Comparison of \"" + left + "\" and \"" + right + "\"";
}

class TStatisticsLayout : public TFCReportLayout {
public:
    using TFCReportLayout::TFCReportLayout;
    // Two row shapes are needed: four cells for a pair of counts with their labels, and two wider
    // ones for the captions above them.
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
        for (const std::string& note : UnreadableNotes())
            TextRow->WriteText(note);
        // The captions are part of the section header, so a continued heading repeats them above
        // the rows that follow.
        caption_->ClearCells();
        caption_->GetCell(0).AddText("Important Lines", ttPlain);
        caption_->GetCell(1).AddText("Unimportant Lines", ttPlain);
        caption_->Write();
    }
    // The lines themselves are not shown; the figures come from the header's counters.
    void WriteSection(TSection&) override {}
    // The counters are read only here, after the sections, so they must be complete by then.
    void WriteSectionEnd() override {
        const TFCComparisonHeader& h = Header();
        // Each entry makes one row with the important count on the left and the unimportant one on
        // the right, the label repeated after both, as in "12 line(s) added" beside "3 line(s)
        // added".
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

// Writes the statistics as CSV: one line of column names, then one record for each comparison and
// one for the totals.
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
    // This replaces the inherited heading altogether, so no blank row, mode line or base folder
    // comes before the column names.
    void WriteReportHeader() override {
        row_->WriteText(
            u"SourceFile,CompareFile,ISource,IAdded,IDeleted,IChanged,USource,UAdded,UDeleted,UChanged");
    }
    // Any heading, note or section row would break the table for a program that reads it, so
    // records come from WriteSectionEnd alone.
    void WriteSectionHeader(bool) override {}
    void WriteSection(TSection&) override {}
    void WriteSectionEnd() override {
        const TFCComparisonHeader& h = Header();
        std::u16string line;
        // The totals have no names, but still fill two fields, the second one empty, so that the
        // counts stay in their columns.
        if (!h.LeftName.empty() || !h.RightName.empty())
            line = CsvField(Utf8ToWide(EscapeShownText(h.LeftName))) + u"," +
                   CsvField(Utf8ToWide(EscapeShownText(h.RightName))) + u",";
        else
            line = u"\"Comparison Total\",\"\",";
        // The order must match the column names in WriteReportHeader: the four important counts,
        // then the four unimportant ones.
        const int64_t counts[] = {h.ISource, h.IAdded, h.IDeleted, h.IChanged,
                                  h.USource, h.UAdded, h.UDeleted, h.UChanged};
        for (size_t i = 0; i < std::size(counts); ++i) {
            // The names part already ends in a comma, so none goes before the first count.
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
    // The base folders are written even when empty, so both elements are present in each report.
    void WriteReportHeader() override {
        WriteXmlReportStart(*row_);
        Write(1, u"<ltpath>" + XmlEscape(Report->LeftBase) + u"</ltpath>");
        Write(1, u"<rtpath>" + XmlEscape(Report->RightBase) + u"</rtpath>");
    }
    void WriteSectionHeader(bool continued) override {
        // A continued page must not open the element again, as it would then need a second closing
        // tag.
        if (continued) return;
        const TFCComparisonHeader& h = Header();
        Write(1, u"<filecomparison created=\"" + XmlEscape(Utf8ToWide(Report->Produced)) + u"\">");
        Write(2, u"<filename1>" + XmlEscape(Utf8ToWide(EscapeShownText(h.LeftName))) + u"</filename1>");
        Write(2, u"<filename2>" + XmlEscape(Utf8ToWide(EscapeShownText(h.RightName))) + u"</filename2>");
    }
    // Each row becomes a linecomp element with one or two text elements inside. Whole line texts
    // are used here, not the segments that the visual layouts show.
    void WriteSection(TSection& section) override {
        for (auto& ml : section.Lines) {
            const TFCMetaLine& l = Line(ml);
            // The missing flags are tested first, so a one-sided row is "rtonly" or "ltonly"
            // whatever its kind.
            const char16_t* status = l.LeftMissing             ? u"rtonly"
                                     : l.RightMissing          ? u"ltonly"
                                     : l.Kind == lmSame        ? u"exact"
                                     : l.Kind == lmUnimportant ? u"similar"
                                     : l.Kind == lmDifferent   ? u"different"
                                                               : u"??";
            Write(2, u"<linecomp status=\"" + std::u16string(status) + u"\">");
            // An exact match needs its text only once, with both numbers on it, such as ltid 12
            // and rtid 14. Other rows give a separate text for each side they have, including
            // those with unimportant differences.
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
    // Closes the root element. Its opening tag is not written by this class itself, so it has to
    // come from WriteXmlReportStart.
    void WriteReportEnd() override { row_->WriteText(u"</zvreport>"); }

private:
    void Write(int indent, const std::u16string& text) { WriteXmlLine(*row_, indent, text); }
    TRow* row_ = nullptr;
};

} // namespace

// The layout keeps the report pointer and reads through it while writing, so the report must
// outlive the layout. Unknown layout kinds throw here, and unknown patch styles throw in the
// constructor of TPatchLayout.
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
        // Any style other than ssDescriptive gives CSV; unlike the patch style, it is not checked.
        if (report->StatsStyle == ssDescriptive) return std::make_unique<TStatisticsLayout>(report);
        return std::make_unique<TLOSLayout>(report);
    case flXML:
        return std::make_unique<TFileXMLLayout>(report);
    default:
        throw EReportError("Unsupported report layout");
    }
}
