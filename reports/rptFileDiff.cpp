/*
 * Builds the lines of one or more file comparisons for a layout that is created elsewhere.
 * AddComparison takes one pair, resets the per-pair state and then goes one of three ways:
 * statistics count the rows without keeping them, patches are built from the saved bytes in
 * AddPatch, and the other layouts let AddRanges choose rows with their context and AddRows group
 * them into sections. The header comes before its rows in the section list, and header_ points at
 * it while MakeLine counts. How much a line holds depends on LayoutKind, so the layout has to be
 * set before the content is built.
 */
#include "rptFileDiff.h"

#include "UnicodeUtils.h"
#include "rptFileLayouts.h"
#include "ruleFreeForm.h"
#include "textFileComp.h"
#include "zvBlockPool.h"
#include "zvPrefs.h"
#include "zvUtils.h"

#include <cstdio>

// A filter equal to one of the four presets gets that name. Other values are spelled out bit by
// bit in table order, joined by commas; with no known bit set the text is empty.
std::string LineFilterText(uint16_t filter) {
    switch (filter) {
    case lfAllLines:
        return "All Lines";
    case lfJustDifferences:
        return "Just Differences";
    case lfDifferencesWithContext:
        return "Differences with Context";
    case lfJustMatching:
        return "Just Matching Text";
    default:
        break;
    }
    static const std::pair<uint16_t, const char*> names[] = {{1 << rcSame, "Matching"},
                                                             {1 << rcChanged, "Differences"},
                                                             {1 << rcLeftOnly, "Left Only"},
                                                             {1 << rcRightOnly, "Right Only"},
                                                             {lfContext, "Context"}};
    std::string text;
    for (const auto& [bit, name] : names) {
        if (!(filter & bit)) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// Writes a local file time with its offset from UTC. A zero time, or one that cannot be converted,
// gives an empty text.
std::string PatchTimeText(FILETIME local) {
    if (IsFileTimeZero(local)) return "";
    FILETIME utc{};
    SYSTEMTIME st{};
    if (!LocalFileTimeToFileTime(local, utc) || !FileTimeToSystemTime(local, st)) return "";
    // The bias of that instant, not of the time the report is written.
    const int32_t bias = LocalTimeBiasMinutes(utc);
    // The bias is what must be added to local time to get UTC, so its sign is the reverse of the
    // printed one: -120 gives "+0200" and 210 gives "-0330". The absolute value is taken first to
    // keep the division and the remainder from going negative.
    const int32_t offset = bias < 0 ? -bias : bias;
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.000000000 %c%02d%02d", st.wYear,
                  st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, bias <= 0 ? '+' : '-', offset / 60,
                  offset % 60);
    return text;
}

// Quotes the field whatever it holds, so separators and line breaks inside it do no harm. Quotes
// within it are doubled: a"b becomes "a""b".
std::u16string CsvField(const std::u16string& text) {
    std::u16string out = u"\"";
    for (char16_t c : text) {
        if (c == u'"') out += u'"';
        out += c;
    }
    return out + u"\"";
}

// ---- The report ----------------------------------------------------------------------------

namespace {
using TMetaLinePool = TBlockPool<sizeof(TFCMetaLine), alignof(TFCMetaLine), HugeSlabBytes>;
} // namespace

// The lines come from a shared pool whose blocks are cut to the size of TFCMetaLine, so a larger
// derived class would not fit them.
void* TFCMetaLine::operator new(size_t size) {
    return TMetaLinePool::Shared().Allocate(size);
}

// Has to return the block to the same pool that operator new took it from.
void TFCMetaLine::operator delete(void* block, size_t size) noexcept {
    TMetaLinePool::Shared().Free(block, size);
}

TFileComparisonReport::TFileComparisonReport() {
    ReportClass = "fc";
    Title = u"FILE COMPARISON";
    // A preference of zero or less falls back to three lines of context.
    ContextLines = Preferences.ContextLines > 0 ? Preferences.ContextLines : 3;
}

void TFileComparisonReport::SetLineFilter(uint16_t filter) {
    const bool named = filter == lfAllLines || filter == lfJustDifferences ||
                       filter == lfDifferencesWithContext || filter == lfJustMatching;
    // Stored before the early return, so that it stays in step even if the filter itself is
    // unchanged. Presets leave it at 0.
    CustomLineFilter = named ? 0 : filter;
    if (filter == LineFilter) return;
    LineFilter = filter;
    ContentChanged();
}

void TFileComparisonReport::SetIgnoreUnimportant(bool ignore) {
    if (ignore == IgnoreUnimportant) return;
    IgnoreUnimportant = ignore;
    ContentChanged();
}

void TFileComparisonReport::SetJustSelection(bool just) {
    if (just == JustSelection) return;
    JustSelection = just;
    ContentChanged();
}

namespace {
// What a layout reads of the lines: 0 the line counters alone (statistics),
// 1 the texts alone (patch, XML), 2 the texts and their compared segments.
int LineContentOf(uint8_t layout) {
    return layout == flStatistics ? 0 : layout == flPatch || layout == flXML ? 1 : 2;
}
} // namespace

void TFileComparisonReport::SetLayout(uint8_t layout) {
    // The content holds what the layout reads; another layout may need more.
    if (LineContentOf(layout) != LineContentOf(LayoutKind)) ContentChanged();
    LayoutKind = layout;
}

void TFileComparisonReport::Prepare() {
    // A patch consists of differences with their context, whatever filter was chosen. It must be
    // set before the base class prepares the report, as the filter decides which rows become
    // content.
    if (LayoutKind == flPatch) SetLineFilter(lfDifferencesWithContext);
    TXXReport::Prepare();
}

void TFileComparisonReport::BuildMetaReport() {
    if (ComparisonProvider) ComparisonProvider(*this);
    std::vector<TFCComparisonHeader*> headers;
    // The list mixes headers with sections of lines, so the headers are picked out by type. The
    // totals made below are not among them and do not add themselves in.
    for (auto& section : MetaReport->Sections)
        if (auto* h = dynamic_cast<TFCComparisonHeader*>(section.get())) headers.push_back(h);
    // A single comparison needs no totals, which would only repeat its own counters.
    if (headers.size() > 1) {
        MultipleComparisons = true;
        auto totals = std::make_unique<TFCComparisonHeader>();
        for (const TFCComparisonHeader* h : headers) {
            totals->ISource += h->ISource;
            totals->IAdded += h->IAdded;
            totals->IDeleted += h->IDeleted;
            totals->IChanged += h->IChanged;
            totals->USource += h->USource;
            totals->UAdded += h->UAdded;
            totals->UDeleted += h->UDeleted;
            totals->UChanged += h->UChanged;
        }
        totals->Flags = sfEndComparison | sfTotals;
        MetaReport->Sections.push_back(std::move(totals));
    }
}

// Finds the number of the last line that the side has above the given row, or 0 if there is none.
// It is what a row shows on the side where its line is missing.
int32_t TFileComparisonReport::NumberBefore(TFileComparison& comparison, int32_t side, int32_t row) {
    const int s = side - 1;
    // Rows come in order, so the last search answers most of the next one.
    int32_t from = row - 1, stop = -1, found = 0;
    // A remembered result answers for everything up to its row. If row 10 left searchRow_ at 9 and
    // the number 7, a call for row 12 looks at rows 11 and 10 only and otherwise returns 7. A call
    // for an earlier row ignores the memory and searches down to row 0.
    if (searchRow_[s] >= 0 && searchRow_[s] < row) {
        stop = searchRow_[s];
        found = searchNumber_[s];
    }
    for (int32_t r = from; r > stop; --r) {
        const int32_t n = side == 1 ? comparison.GetLeftLineNumber(r) : comparison.GetRightLineNumber(r);
        if (n > 0 && !(side == 1 ? comparison.IsLeftEmpty(r) : comparison.IsRightEmpty(r))) {
            found = n;
            break;
        }
    }
    searchRow_[s] = row - 1;
    searchNumber_[s] = found;
    return found;
}

// Fills a line from a row and adds the row to the header's counters. With counted set, the line
// serves the counters alone and no text is stored for it. AddComparison must have set header_ and
// cleared the search memory first.
void TFileComparisonReport::MakeLine(TFileComparison& comparison, int32_t row, TFCMetaLine& line, bool counted) {
    TLineEndKind lineEnd{};
    line.LeftMissing = comparison.IsLeftEmpty(row);
    line.RightMissing = comparison.IsRightEmpty(row);
    const int content = LineContentOf(LayoutKind);
    // Comparing the two sides within the line is the costly part: only for
    // layouts that show it, and for the counters.
    if (content != 1) {
        if (!line.LeftMissing) comparison.GetSegments(1, row, line.LeftLine, lineEnd);
        if (!line.RightMissing) comparison.GetSegments(2, row, line.RightLine, lineEnd);
    }
    const TDisplayNode* node = comparison.GetRow(row);
    if (content != 0 && !counted) {
        // The text goes into the store of the meta report, which a line merely being counted must
        // not fill.
        TTextStore& texts = MetaReport->Texts;
        if (!line.LeftMissing) {
            comparison.GetLineText(*node, 1, text_);
            line.LeftText = texts.Keep(text_);
        }
        if (!line.RightMissing) {
            comparison.GetLineText(*node, 2, text_);
            // Most rows shown are context, the same text on both sides: kept once.
            line.RightText = text_ == line.LeftText ? line.LeftText : texts.Keep(text_);
        }
    }
    line.LeftNumber = line.LeftMissing ? NumberBefore(comparison, 1, row) : comparison.GetLeftLineNumber(row);
    line.RightNumber =
        line.RightMissing ? NumberBefore(comparison, 2, row) : comparison.GetRightLineNumber(row);
    line.Kind = comparison.GetRowKind(row);
    // These two kinds are reported as plain differences, so that the sections and the IChanged
    // counter treat them like lmDifferent.
    if (line.Kind == lmEdited || line.Kind == lmNone) line.Kind = lmDifferent;
    // Without segments nobody can tell whether a line is important, so patches and XML leave the
    // counters alone.
    if (content == 1) return;

    // One non-empty segment of an important kind is enough. The test relies on the important kinds
    // having values below skUnimportantSame. An empty line has no such segment and is unimportant.
    auto important = [](const TSegmentedLine& l) {
        for (int32_t i = 0; i < l.GetSegmentCount(); ++i)
            if (l.GetSegment(i).Kind < skUnimportantSame && !l.GetSegment(i).Text.empty()) return true;
        return false;
    };
    TFCComparisonHeader& h = *header_;
    if (line.RightMissing) {
        if (important(line.LeftLine)) {
            ++h.ISource;
            ++h.IDeleted;
        } else {
            ++h.USource;
            ++h.UDeleted;
        }
    } else if (line.LeftMissing) {
        ++(important(line.RightLine) ? h.IAdded : h.UAdded);
    } else {
        const bool l = important(line.LeftLine), r = important(line.RightLine);
        ++(l ? h.ISource : h.USource);
        // If both sides weigh the same, the row is one change, counted by its kind. If not, it
        // counts as one deletion and one addition: an important left line against an unimportant
        // right one raises ISource, IDeleted and UAdded.
        if (l == r) {
            if (line.Kind == lmUnimportant) ++h.UChanged;
            if (line.Kind == lmDifferent) ++h.IChanged;
        } else if (l) {
            ++h.IDeleted;
            ++h.UAdded;
        } else {
            ++h.IAdded;
            ++h.UDeleted;
        }
    }
}

void TFileComparisonReport::AddRows(TFileComparison& comparison, int32_t first, int32_t last, bool keep) {
    // Rows left out only feed the line counters, which only the statistics
    // layout shows, and its content is built apart (SetLayout).
    if (!keep && LayoutKind != flStatistics) return;
    auto& sections = MetaReport->Sections;
    // The first row of a call opens a section of its own, so rows from two calls never share one,
    // even if they are of the same kind.
    bool started = false;
    for (int32_t row = first; row <= last; ++row) {
        if (!keep) {
            TFCMetaLine counted;
            MakeLine(comparison, row, counted, true);
            continue;
        }
        auto line = std::make_unique<TFCMetaLine>();
        MakeLine(comparison, row, *line);
        TSection* section = started ? sections.back().get() : nullptr;
        // A section ends where matching rows meet other rows. Different kinds of non-matching rows
        // stay together: an unimportant row followed by a different one makes one section, whose
        // kind becomes lmDifferent.
        if (!section || (section->Kind != line->Kind && (section->Kind == lmSame || line->Kind == lmSame))) {
            sections.push_back(std::make_unique<TSection>());
            section = sections.back().get();
            section->Kind = line->Kind;
            started = true;
        } else if (section->Kind != line->Kind) {
            section->Kind = lmDifferent;
        }
        section->Lines.push_back(std::move(line));
    }
}

// Walks each range and hands it to add in consecutive stretches, kept or left out. Rows from p on
// have not been handed over yet, open is set inside a shown run, and countdown tells how much
// longer a gap may grow and still be kept whole. The section list must not be empty, as its last
// entry is flagged here.
void TFileComparisonReport::AddRanges(const std::vector<std::pair<int32_t, int32_t>>& ranges,
                                      const std::function<bool(int32_t)>& shown,
                                      const std::function<void(int32_t, int32_t, bool)>& add) {
    auto& sections = MetaReport->Sections;
    const int32_t c = (LineFilter & lfContext) ? ContextLines : 0;
    for (auto [first, last] : ranges) {
        if (first > last) continue;
        int32_t p = first, countdown = 0;
        bool open = false;
        for (int32_t row = first; row <= last; ++row) {
            const bool isShown = shown(row);
            if (isShown && !open) {
                // With 3 context lines and a run ending at row 10, countdown starts at 6. If row
                // 17 is shown again, it is still 1 and rows 11 to 16 are kept whole. If row 18 is
                // the next, rows 11 to 13 have been kept as context, row 14 is left out and rows
                // 15 to 17 lead into the new run.
                if (countdown == 0 && p < row - c) {
                    add(p, row - c - 1, false);
                    // The gap ends the run before it. If the header is still the last section,
                    // nothing precedes the gap and there is no run to end.
                    if (!dynamic_cast<TComparisonHeader*>(sections.back().get()))
                        sections.back()->Flags |= sfEndRun;
                    p = row - c;
                }
                // This stretch is empty if the run starts right at p; both add functions then do
                // nothing.
                add(p, row - 1, true);
                p = row;
                countdown = 0;
                open = true;
            } else if (!isShown && open) {
                add(p, row - 1, true);
                p = row;
                // Twice the context, since a gap can hold the rows after one run and those before
                // the next without losing any.
                countdown = 2 * c;
                open = false;
            } else if (!isShown && countdown > 0) {
                if (countdown == 1) {
                    add(p, p + c - 1, true);
                    p += c;
                }
                --countdown;
            }
        }
        if (open) {
            add(p, last, true);
        } else {
            // Only c rows of context follow the last shown row.
            const int32_t contextEnd = countdown > 0 ? std::min(last, p + c - 1) : p - 1;
            add(p, contextEnd, true);
            add(contextEnd + 1, last, false);
        }
        // Selected ranges need not touch, so a range ends its run even if nothing was left out
        // after it.
        if (JustSelection && !dynamic_cast<TComparisonHeader*>(sections.back().get()))
            sections.back()->Flags |= sfEndRun;
    }
}

void TFileComparisonReport::AddComparison(std::unique_ptr<TFCComparisonHeader> header,
                                          TFileComparison& comparison) {
    const bool statistics = LayoutKind == flStatistics;
    const bool oldIgnore = comparison.IgnoreUnimportant;
    // Statistics count important and unimportant changes separately, so for them the comparison
    // has to report both.
    comparison.IgnoreUnimportant = statistics ? false : IgnoreUnimportant;
    // Puts the comparison's own setting back on every way out, including the exceptions that
    // AddPatch throws.
    struct TRestore {
        TFileComparison& c;
        bool v;
        ~TRestore() { c.IgnoreUnimportant = v; }
    } restore{comparison, oldIgnore};

    for (int32_t side = 1; side <= 2; ++side) {
        const bool present = !(side == 1 ? header->LeftName : header->RightName).empty();
        const int32_t cp = comparison.GetCodePage(side);
        (side == 1 ? header->LeftCodePage : header->RightCodePage) =
            cp == MissingSideCodePage ? 0 : ResolveCodePage(cp);
        (side == 1 ? header->LeftUnreadable : header->RightUnreadable) =
            present && (comparison.GetLoadFlags(side) & lfUnconvertibleChars) != 0;
    }
    const int32_t leftCp = comparison.GetCodePage(1);
    // The report takes the code page of the left side, or of the right one if there is no left.
    // With several comparisons the last one added decides.
    CodePage = ResolveCodePage(
        header->LeftName.empty() || leftCp == MissingSideCodePage ? comparison.GetCodePage(2) : leftCp);
    // The pointer stays valid when the header moves into the section list, because only its
    // ownership changes.
    header_ = header.get();
    CurrentHeader = header.get();
    // The remembered rows belong to the previous comparison and would give wrong numbers in this
    // one.
    searchRow_[0] = searchRow_[1] = -1;

    const int32_t lastRow = comparison.GetRowCount() - 1;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    // Selected ranges are cut to the rows that exist. One that lies outside ends up with its first
    // row after its last and is passed over, as is the full range of an empty comparison.
    if (!JustSelection)
        ranges.emplace_back(0, lastRow);
    else
        for (auto [a, b] : SelectionRanges)
            ranges.emplace_back(std::max(0, a), std::min(b, lastRow));

    if (LayoutKind == flPatch) {
        AddPatch(std::move(header), comparison, std::move(ranges));
        return;
    }
    auto& sections = MetaReport->Sections;
    sections.push_back(std::move(header));
    if (statistics) {
        for (auto [first, last] : ranges)
            if (first <= last) AddRows(comparison, first, last, false);
    } else {
        // The change of a row is the number of its bit in the line filter, so the shift picks the
        // bit that decides whether it is shown.
        AddRanges(
            ranges, [&](int32_t row) { return ((LineFilter >> comparison.GetRowChange(row)) & 1) != 0; },
            [&](int32_t first, int32_t last, bool keep) { AddRows(comparison, first, last, keep); });
    }
    // If no rows were kept, the last section is the header itself, and it takes the flag.
    sections.back()->Flags |= sfEndComparison;
}

// ---- Patches ---------------------------------------------------------------------------------

namespace {

// As the system's diff decides: a NUL among the first bytes is a binary file.
constexpr size_t BinaryTestBytes = 8000;

// A side's bytes as the comparison saves them, taken apart into the lines
// of the system's tools: a line the parser ended at a lone CR, or cut at the
// line limit, is one with the next.
struct TSideBytes {
    std::shared_ptr<TPatchSide> Bytes = std::make_shared<TPatchSide>();
    std::vector<std::pair<int32_t, size_t>> Saved; // the row and end of each saved line
    size_t Next = 0;                               // the next saved line to take
    bool HasOpen = false;                          // a line begun and not yet ended
};

// One line of a patch: the lines of each side it stands for (one and one
// for a matching line, any number for a change), as ranges of the sides' lines.
struct TPatchPiece {
    int32_t FirstRow = 0, LastRow = 0;
    size_t First[2] = {0, 0}, Count[2] = {0, 0};
};

} // namespace

// Works from the saved bytes and not from the displayed text. It collects both sides, settles
// binary files and refuses text that is not the file's own. Then it joins rows into pieces of
// whole lines, translates the row ranges into piece ranges and lets AddRanges pick pieces as it
// otherwise picks rows.
void TFileComparisonReport::AddPatch(std::unique_ptr<TFCComparisonHeader> header, TFileComparison& comparison,
                                     std::vector<std::pair<int32_t, int32_t>> ranges) {
    TFCComparisonHeader& h = *header;
    // A pair left out keeps no pointers to its header.
    auto leaveOut = [this] {
        header_ = nullptr;
        CurrentHeader = nullptr;
    };
    TSideBytes sides[2];
    for (int32_t side = 1; side <= 2; ++side) {
        if ((side == 1 ? h.LeftName : h.RightName).empty()) continue;
        TSideBytes& s = sides[side - 1];
        comparison.GetSavedBytes(side, [&s](int32_t row, std::string_view bytes) {
            s.Bytes->All += bytes;
            // Records where the bytes of a row end, so the lines can be cut out later without
            // copying them.
            s.Saved.emplace_back(row, s.Bytes->All.size());
        });
    }
    const std::string& all0 = sides[0].Bytes->All;
    const std::string& all1 = sides[1].Bytes->All;
    // When there is no NUL, find returns npos, which is larger than either limit. A NUL at offset
    // 9000 lies outside the tested part and does not count.
    auto binary = [](const std::string& all) { return all.find('\0') < std::min(all.size(), BinaryTestBytes); };
    auto& sections = MetaReport->Sections;
    if (binary(all0) || binary(all1)) {
        // Bytes that did not convert stand replaced here: equal texts may be other bytes.
        if (all0 == all1 && !h.LeftUnreadable && !h.RightUnreadable) return leaveOut();
        h.BinaryFiles = true;
        h.Flags |= sfEndComparison;
        sections.push_back(std::move(header));
        return;
    }
    for (int32_t side = 1; side <= 2; ++side) {
        if ((side == 1 ? h.LeftName : h.RightName).empty()) continue;
        const std::string& shownName = side == 1
                                           ? (h.LeftDisplayName.empty() ? h.LeftName : h.LeftDisplayName)
                                           : (h.RightDisplayName.empty() ? h.RightName : h.RightDisplayName);
        const uint8_t flags = comparison.GetLoadFlags(side);
        // A patch must rebuild the file: text that is not the file's own cannot.
        if (flags & lfUnconvertibleChars)
            throw EReportError("Cannot write an exact patch of " + shownName +
                               ": it holds bytes that code page " +
                               std::to_string(side == 1 ? h.LeftCodePage : h.RightCodePage) + " cannot read");
        // The cast gives null for other kinds of rules, and the question about the text is then
        // not asked.
        const auto* rules = dynamic_cast<const TFreeForm1Rules*>(comparison.GetRules(side));
        if ((flags & lfConversionFailed) || (rules && !rules->TextIsFileContent()))
            throw EReportError("Cannot write an exact patch of " + shownName +
                               ": its text is not the file's content but a conversion of it");
    }
    // Files that are the same byte for byte need no patch.
    if (all0 == all1) return leaveOut();
    sections.push_back(std::move(header));

    // The pieces: rows taken together until both sides stand at the end of a line.
    std::vector<TPatchPiece> pieces;
    TPatchPiece piece;
    bool started = false;
    const int32_t rowCount = comparison.GetRowCount();
    for (int32_t row = 0; row < rowCount; ++row) {
        bool open = false;
        for (int s = 0; s < 2; ++s) {
            TSideBytes& b = sides[s];
            // A row need not have a line on both sides. The side without one takes nothing here
            // and keeps its place.
            if (b.Next < b.Saved.size() && b.Saved[b.Next].first == row) {
                if (!started) {
                    piece.FirstRow = row;
                    // Both sides note how many lines they have completed so far, even if only one
                    // has a line in this row; the counts below are differences from these.
                    piece.First[0] = sides[0].Bytes->LineEnds.size();
                    piece.First[1] = sides[1].Bytes->LineEnds.size();
                }
                started = true;
                TPatchSide& bytes = *b.Bytes;
                const size_t end = b.Saved[b.Next].second;
                ++b.Next;
                const bool last = b.Next == b.Saved.size();
                // A saved line that added no bytes has no last character of its own. Testing the
                // byte before end would look at the previous line, or before the start of the
                // text.
                const bool empty = end == bytes.LineStart(bytes.LineEnds.size());
                // The line stays open until a '\n' ends it. If row 4 holds "a" with a lone CR and
                // row 5 holds "b" with '\n', they form one line and one piece of rows 4 to 5. The
                // side's last line is closed even without a '\n'.
                b.HasOpen = !last && (empty || bytes.All[end - 1] != '\n');
                if (!b.HasOpen) bytes.LineEnds.push_back(end);
            }
            open = open || b.HasOpen;
        }
        if (started && !open) {
            piece.LastRow = row;
            for (int s = 0; s < 2; ++s)
                piece.Count[s] = sides[s].Bytes->LineEnds.size() - piece.First[s];
            pieces.push_back(piece);
            started = false;
        }
    }
    if (started) {
        piece.LastRow = rowCount - 1;
        for (int s = 0; s < 2; ++s)
            piece.Count[s] = sides[s].Bytes->LineEnds.size() - piece.First[s];
        pieces.push_back(piece);
    }
    // The pieces' lines stay where they are; the sections refer to them.
    const std::shared_ptr<const TPatchSide> left = std::move(sides[0].Bytes), right = std::move(sides[1].Bytes);
    for (TSideBytes& b : sides)
        b.Saved = {};
    // A match needs exactly one line on each side with the same content. A piece that joins
    // several lines of a side counts as a change.
    const auto matching = [&](const TPatchPiece& p) {
        return p.Count[0] == 1 && p.Count[1] == 1 && left->Line(p.First[0]) == right->Line(p.First[1]);
    };

    // Selected rows select the pieces they fall in.
    const int32_t lastPiece = static_cast<int32_t>(pieces.size()) - 1;
    // A range becomes the pieces that it touches, and a piece touched in part is taken whole. With
    // pieces on rows 0, 1 to 3 and 4, selecting row 2 gives piece 1 alone. Without pieces the
    // result is 0 to -1, which AddRanges skips.
    for (auto& [first, last] : ranges) {
        int32_t a = 0;
        while (a <= lastPiece && pieces[static_cast<size_t>(a)].LastRow < first)
            ++a;
        int32_t b = lastPiece;
        while (b >= 0 && pieces[static_cast<size_t>(b)].FirstRow > last)
            --b;
        first = a;
        last = b;
    }

    // From here the ranges count pieces, so the context is measured in pieces too.
    AddRanges(
        ranges, [&](int32_t i) { return !matching(pieces[static_cast<size_t>(i)]); },
        [&](int32_t first, int32_t last, bool keep) {
            if (!keep) return;
            for (int32_t i = first; i <= last; ++i) {
                const TPatchPiece& p = pieces[static_cast<size_t>(i)];
                const uint8_t kind = matching(p) ? lmSame : lmDifferent;
                auto* section = dynamic_cast<TFCPatchSection*>(sections.back().get());
                // A new section starts with each stretch and at each change between matching and
                // differing. The start lines are set once and only the counts grow, which works
                // because neighbouring pieces hold neighbouring lines.
                if (i == first || !section || section->Kind != kind) {
                    auto added = std::make_unique<TFCPatchSection>();
                    section = added.get();
                    sections.push_back(std::move(added));
                    section->Kind = kind;
                    section->Sides[0] = left;
                    section->Sides[1] = right;
                    section->First[0] = p.First[0];
                    section->First[1] = p.First[1];
                }
                section->Count[0] += p.Count[0];
                section->Count[1] += p.Count[1];
            }
        });
    sections.back()->Flags |= sfEndComparison;
}

std::unique_ptr<TReportLayout> TFileComparisonReport::CreateLayout() {
    return CreateFileReportLayout(this);
}
