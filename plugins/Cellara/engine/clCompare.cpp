/*
 * Aligns the rows of two tables and keeps two bits per column for each aligned pair: the cell
 * differs, and the difference is more than a similar one. Setters compare nothing; they raise a
 * pending level and mark columns with a Dirty value. Compare then runs the stages from that level
 * on: load and align, recompare stale fields, fix up the heading lines, summarize. Row and cell
 * queries read the bits through masks of column handling, so many setting changes need no new
 * reading. The last part writes the differences as text lines and offers a whole comparison in one
 * call.
 */
#include "clCompare.h"

#include "clCodePage.h"
#include "DiffUnit.h"
#include "plugUtils.h"
#include "zvAtomicFile.h"
#include "zvParse.h"
#include "zvProgress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

// ---- Bit lists

void TBitList::SetSize(int32_t count) {
    if (count == size_) return;
    size_ = std::max(count, 0);
    // Rounds up to whole words: 32 bits take one word, 33 take two. Words added by growing start
    // at zero.
    words_.resize(size_t((size_ + 31) / 32), 0);
    // Bits past the new end are cleared, so that a later growth reads zeros.
    if (size_ % 32 && !words_.empty()) words_.back() &= (1u << (size_ % 32)) - 1;
}

// Writing past the end grows the list, even when the value written is false. Index 37 is bit 5 of
// word 1.
void TBitList::SetBit(int32_t index, bool value) {
    if (index < 0) throw std::out_of_range("Bits index out of range");
    if (index >= size_) SetSize(index + 1);
    const uint32_t mask = 1u << (index % 32);
    if (value) words_[size_t(index / 32)] |= mask;
    else words_[size_t(index / 32)] &= ~mask;
}

// Reading past the end throws instead of growing, so callers that cannot be sure of the length
// test Size() first.
bool TBitList::GetBit(int32_t index) const {
    if (index < 0 || index >= size_) throw std::out_of_range("Bits index out of range");
    return (words_[size_t(index / 32)] >> (index % 32)) & 1;
}

// ---- Progress of one comparison: the caller's, plus the comparison's own
// cancel flag, which the window may set from elsewhere.

class TCompareProgress : public TProgress {
public:
    // Neither the outer progress nor the flag is owned, so both must outlive this object. The
    // outer one may be null; then reports go nowhere and the flag alone can cancel.
    TCompareProgress(TProgress* outer, std::atomic<bool>& cancel) : outer_(outer), cancel_(cancel) {}
    void SetPercent(int32_t percent) override {
        if (outer_) outer_->SetPercent(percent);
    }
    void SetCaption(const std::string& text) override {
        if (outer_) outer_->SetCaption(text);
    }
    void SetDescription(const std::string& text) override {
        if (outer_) outer_->SetDescription(text);
    }
    bool IsCancelled() override { return cancel_.load() || (outer_ && outer_->IsCancelled()); }

private:
    TProgress* outer_;
    std::atomic<bool>& cancel_;
};

// The right side's loader on its own thread reports nothing and only
// follows the comparison's cancel flag.
class TSilentProgress : public TProgress {
public:
    // With this in place of the caller's progress, that object is called from the comparing thread
    // alone and not from two threads at once.
    explicit TSilentProgress(std::atomic<bool>& cancel) : cancel_(cancel) {}
    void SetPercent(int32_t) override {}
    void SetCaption(const std::string&) override {}
    void SetDescription(const std::string&) override {}
    bool IsCancelled() override { return cancel_.load(); }

private:
    std::atomic<bool>& cancel_;
};

// ---- The comparison

TComparison::TComparison(TProgress* progress)
    : progress_(progress), ownProgress_(std::make_unique<TCompareProgress>(progress, cancel_)) {}

TComparison::~TComparison() = default;

// Sides are numbered 1 and 2 but stored at 0 and 1. Any other side gives nullptr, as does a side
// without a reader, so callers need just one test.
TCLReader* TComparison::GetReader(int side) const {
    return side == 1 || side == 2 ? readers_[size_t(side - 1)].get() : nullptr;
}

// Puts a reader on one side, or empties the side when given null. Columns that exist already keep
// their settings, but those beyond the widest reader are dropped. A new reader also brings its
// headings and, when no key is set, makes a standard first column the key.
void TComparison::SetReader(int side, std::unique_ptr<TCLReader> reader) {
    if (side != 1 && side != 2) return;
    auto& slot = readers_[size_t(side - 1)];
    // Must be asked before the move below, which leaves reader null.
    const bool isNew = reader != nullptr;
    // The rows of the old reader go with it.
    ClearResults();
    slot = std::move(reader);
    if (slot) {
        slot->Progress = ownProgress_.get();
        slot->CaseImportant = caseImportant_;
    }
    RaisePending(plReload);
    SyncColumns(true);
    if (!isNew) return;
    // Recount ran inside SyncColumns, so the count is adjusted by hand. The number of compared
    // columns does not change, since standard and key columns both belong to it.
    if (keyCount_ == 0 && !columns_.empty() && columns_[0].Handling == chStandard) {
        columns_[0].Handling = chKey;
        keyCount_ = 1;
    }
    TCLReader& r = *slot;
    // A later reader overwrites headings taken from an earlier one. The field is found through
    // ColNo because a column need not show the field of its own number.
    if (r.HasHeading)
        for (TCompareColumn& c : columns_) {
            const int32_t f = c.ColNo[size_t(side - 1)];
            if (c.Handling != chRemoved && f >= 0 && f < r.FieldCount()) c.Heading = r.GetColumn(f).Heading;
        }
}

// Keeps the reader object and reads its source again. Unlike SetReader it chooses no key and
// leaves the headings of existing columns alone. The results go first, because their row numbers
// refer to the rows being replaced.
void TComparison::ReloadReader(int side) {
    TCLReader* r = GetReader(side);
    if (!r) return;
    ClearResults();
    r->Reload();
    RaisePending(plReload);
    SyncColumns(true);
}

void TComparison::ClearResults() {
    // Swapping with an empty vector gives the memory back, which clear() would not promise.
    std::vector<TResultRow>().swap(results_);
    std::vector<uint32_t>().swap(differs_);
    std::vector<uint32_t>().swap(important_);
    headingResult_ = {-1, -1};
}

// Levels rise from none through summary, headings and recompare to reload, and each includes the
// stages below it. Setters go through here so that a small change cannot hide a larger one still
// waiting; the stages lower the level by assigning it directly.
void TComparison::RaisePending(TPendingLevel level) {
    pending_ = std::max(pending_, level);
}

// Key columns count in both numbers. This has to run after a change of Handling, since other
// methods choose between recompare and reload by keyCount_.
void TComparison::Recount() {
    compareCount_ = keyCount_ = 0;
    for (const TCompareColumn& c : columns_) {
        if (c.Handling != chRemoved) ++compareCount_;
        if (c.Handling == chKey) ++keyCount_;
    }
}

// Fits the columns to the readers, first the length of the list and then the field that each
// column shows on each side. With fresh the list takes the width of the widest reader and may
// shrink; otherwise it can only grow. Settings of columns that remain are kept in both cases.
void TComparison::SyncColumns(bool fresh) {
    int32_t n = fresh ? 0 : ColumnCount();
    for (const auto& r : readers_)
        if (r) n = std::max(n, r->FieldCount());
    const int32_t old = std::min(ColumnCount(), n);
    columns_.resize(size_t(n));
    for (int32_t k = old; k < n; ++k) {
        TCompareColumn& c = columns_[size_t(k)];
        c = TCompareColumn{};
        c.Heading = ColumnLetters(k);
        for (const auto& r : readers_)
            if (r && r->HasHeading && k < r->FieldCount()) {
                c.Heading = r->GetColumn(k).Heading;
                break;
            }
        // A column that turns up after the first set-up starts as removed, so it neither shifts
        // the numbers of the visible columns nor calls for a new comparison.
        c.Handling = fresh ? chStandard : chRemoved;
        c.ColNo = {k, k};
        const bool inLeft = readers_[0] && k < readers_[0]->FieldCount();
        const bool inRight = readers_[1] && k < readers_[1]->FieldCount();
        if (inLeft && inRight) {
            const TColumnType a = readers_[0]->GetColumn(k).ColumnType, b = readers_[1]->GetColumn(k).ColumnType;
            // When the two sides disagree the column is compared as text, which works for whatever
            // the fields hold.
            c.ColumnType = a == b ? a : ctText;
        } else if (inLeft || inRight) {
            c.ColumnType = (inLeft ? readers_[0] : readers_[1])->GetColumn(k).ColumnType;
        }
        // Dirty tells how stale a column is. At 3 its bits are worthless and each cell is
        // compared; at 2 only cells marked as differing are looked at again; at 1 just the summary
        // is out of date; 0 is current.
        c.Dirty = 3;
    }
    for (size_t s = 0; s < 2; ++s) {
        // On each side a field may belong to one column only. The first column holding it keeps
        // it; a later duplicate, or a number past the end, becomes -1, meaning no field.
        std::vector<bool> claimed(size_t(n), false);
        for (TCompareColumn& c : columns_) {
            int32_t& f = c.ColNo[s];
            if (f < 0) continue;
            if (f >= n || claimed[size_t(f)]) {
                f = -1;
                c.Width = 0;
                c.Dirty = 3;
            } else {
                claimed[size_t(f)] = true;
            }
        }
        // Hands the unclaimed numbers to the free columns. Numbers run up to the shared width n,
        // so one may lie past this side's own field count, which is why other methods test against
        // FieldCount.
        for (int32_t f = 0; f < n; ++f) {
            if (claimed[size_t(f)]) continue;
            TCompareColumn* target = nullptr;
            // Prefers the column that already shows the same field on the other side, else takes
            // the first free one. With left {0, -1, -1} and right {0, 2, 1}, left field 1 passes
            // over column 1 and goes to column 2, and field 2 then lands in column 1.
            for (TCompareColumn& c : columns_)
                if (c.ColNo[s] < 0 && (!target || (c.ColNo[1 - s] == f && target->ColNo[1 - s] != f))) {
                    target = &c;
                    if (c.ColNo[1 - s] == f) break;
                }
            if (!target) break;
            target->ColNo[s] = f;
            // Zero stands for "not measured yet"; the next load or recompare then works out a
            // width.
            target->Width = 0;
            target->Dirty = 3;
        }
    }
    Recount();
    // Without keys whole rows are matched, so a change in a compared column can alter the
    // alignment just as a change in a key can. Otherwise the rows stay paired and only their
    // fields are compared again.
    for (const TCompareColumn& c : columns_)
        if (c.Handling != chRemoved && c.Dirty == 3) RaisePending(c.Handling == chKey || keyCount_ == 0 ? plReload : plRecompare);
    ResizeBits();
}

// The bits of one row take a whole number of words, at least one, so the layout changes only when
// the column count crosses a multiple of 32: 32 columns need one word, 33 need two.
void TComparison::ResizeBits() {
    const int32_t words = std::max<int32_t>(1, (ColumnCount() + 31) / 32);
    if (words == wordsPerRow_) return;
    std::vector<uint32_t> d(results_.size() * size_t(words), 0), i(results_.size() * size_t(words), 0);
    const int32_t keep = std::min(words, wordsPerRow_);
    // Words must be moved row by row because the distance between rows changes: going from one
    // word to two, the word of row 3 moves from position 3 to 6. Added words read as zero.
    for (size_t r = 0; r < results_.size(); ++r)
        for (int32_t w = 0; w < keep; ++w) {
            d[r * size_t(words) + size_t(w)] = differs_[r * size_t(wordsPerRow_) + size_t(w)];
            i[r * size_t(words) + size_t(w)] = important_[r * size_t(wordsPerRow_) + size_t(w)];
        }
    differs_.swap(d);
    important_.swap(i);
    wordsPerRow_ = words;
}

// Takes the raw result index and the raw column index, not the visible row and column. With two
// words per row, result 3 and column 37 lead to word 3 * 2 + 1 = 7, bit 5.
bool TComparison::Differs(int32_t result, int32_t column) const {
    if (result < 0 || result >= ResultCount() || column < 0 || column >= ColumnCount()) return false;
    return (differs_[size_t(result) * size_t(wordsPerRow_) + size_t(column / 32)] >> (column % 32)) & 1;
}

bool TComparison::Important(int32_t result, int32_t column) const {
    if (result < 0 || result >= ResultCount() || column < 0 || column >= ColumnCount()) return false;
    return (important_[size_t(result) * size_t(wordsPerRow_) + size_t(column / 32)] >> (column % 32)) & 1;
}

// Sets or clears both bits, so a new comparison also takes back old marks. There is no range
// check; both indexes must be valid.
void TComparison::SetBits(int32_t result, int32_t column, bool differs, bool important) {
    const size_t w = size_t(result) * size_t(wordsPerRow_) + size_t(column / 32);
    const uint32_t mask = 1u << (column % 32);
    differs_[w] = differs ? differs_[w] | mask : differs_[w] & ~mask;
    important_[w] = important ? important_[w] | mask : important_[w] & ~mask;
}

// ---- Rules

void TComparison::ApplyRules(const TRules& rules) {
    for (int s = 0; s < 2; ++s) {
        TCLReader* r = readers_[size_t(s)].get();
        if (!r) continue;
        // Moving the first line between heading and data needs no new alignment, only the heading
        // stage.
        if (pending_ < plHeadings && rules.Side[size_t(s)].AsHeading != r->HasHeading) pending_ = plHeadings;
        // The reader's generation number is read before and after ApplyFormat; a change is taken
        // to mean that the rows must be loaded again.
        const uint32_t generation = r->FormatGeneration();
        r->ApplyFormat(rules, s);
        if (r->FormatGeneration() != generation) RaisePending(plReload);
    }
    // Comes before the alignment test, since a changed sort setting already forces a reload and
    // makes that test pointless.
    SetSort(rules.Sort);
    std::vector<TCompareColumn> incoming = rules.Columns;
    if (pending_ < plReload) {
        // The alignment stays only when the columns it rests on are the same.
        const auto pick = [&](const std::vector<TCompareColumn>& list, bool keysOnly) {
            std::vector<const TCompareColumn*> out;
            for (const TCompareColumn& c : list)
                if (keysOnly ? c.Handling == chKey : c.Handling != chRemoved) out.push_back(&c);
            return out;
        };
        // With keys the alignment rests on the key columns alone, without them on each column that
        // is not removed. The lists are compared position by position, so the same keys in another
        // order count as a change, as does a first key where there was none.
        const bool keysOnly = keyCount_ > 0;
        const auto mine = pick(columns_, keysOnly), theirs = pick(incoming, keysOnly);
        bool same = mine.size() == theirs.size();
        for (size_t i = 0; same && i < mine.size(); ++i)
            same = mine[i]->ColumnType == theirs[i]->ColumnType && mine[i]->ColNo == theirs[i]->ColNo &&
                   (keysOnly || theirs[i]->Handling != chKey);
        if (!same) RaisePending(plReload);
    }
    // Carries Dirty over by position and raises it where a setting changed. When a reload is
    // pending this is skipped, because Compare then sets it to 3 for the whole list.
    if (pending_ <= plRecompare) {
        for (size_t i = 0; i < incoming.size(); ++i) {
            TCompareColumn& n = incoming[i];
            if (i >= columns_.size()) {
                n.Dirty = 3;
            } else {
                const TCompareColumn& c = columns_[i];
                n.Dirty = c.Dirty;
                // A new tolerance needs only level 2: exactly equal numbers are never marked and
                // stay equal under any tolerance, so just the marked cells can change between
                // similar and different. Another field or type makes the old bits useless.
                if (c.ColNo != n.ColNo || c.ColumnType != n.ColumnType) n.Dirty = 3;
                else if (c.Dirty < 2 && c.Tolerance != n.Tolerance) n.Dirty = 2;
                else if (c.Dirty == 0 && n.Handling != chRemoved && c.Handling != n.Handling) n.Dirty = 1;
            }
            if (n.Handling == chRemoved) RaisePending(plSummary);
            if (n.Dirty >= 2) RaisePending(plRecompare);
            else if (n.Dirty == 1) RaisePending(plSummary);
        }
    }
    columns_ = std::move(incoming);
    // The small margin lets a difference that rounding pushed just over the tolerance still pass:
    // 0.1 gives a limit of 0.1001.
    for (TCompareColumn& c : columns_)
        c.ToleranceLimit = c.Tolerance * 1.001L;
    Recount();
    SyncColumns(false);
    // Runs last so that it marks the columns now in force, judged by their new types.
    SetCaseImportant(rules.CaseImportant);
}

void TComparison::SaveToRules(TRules& rules) const {
    // The rules are updated in place, so a side without a reader keeps the format that was already
    // in them.
    for (int s = 0; s < 2; ++s)
        if (readers_[size_t(s)]) readers_[size_t(s)]->ReadFormat(rules, s);
    rules.Columns = columns_;
    rules.Sort = sort_;
    rules.CaseImportant = caseImportant_;
}

// ---- Column settings

void TComparison::SetSort(bool sort) {
    // Sorted and unsorted files are aligned by different methods, so changing this always means a
    // reload.
    if (sort == sort_) return;
    sort_ = sort;
    RaisePending(plReload);
}

void TComparison::SetCaseImportant(bool on) {
    for (auto& r : readers_)
        if (r) r->CaseImportant = on;
    if (on == caseImportant_) return;
    caseImportant_ = on;
    // Level 2 is enough for text: cells that matched unit for unit match under either setting.
    // Numeric columns do not look at case and are passed over. For a key, or for whole rows
    // without keys, the pairing itself may change.
    for (TCompareColumn& c : columns_) {
        if (c.ColumnType == ctNumeric) continue;
        c.Dirty = std::max<uint8_t>(c.Dirty, 2);
        if (c.Handling != chRemoved) RaisePending(keyCount_ == 0 || c.Handling == chKey ? plReload : plRecompare);
    }
}

// The line stays in the results either way; CompareHeadings later switches that side of its row
// between -1 and the first line's row number.
void TComparison::SetFirstLineIsData(int side, bool isData) {
    TCLReader* r = GetReader(side);
    if (!r || r->HasHeading == !isData) return;
    r->HasHeading = !isData;
    RaisePending(plHeadings);
}

// Picks the cheapest stage that is still right. Anything that touches a key, or the set of
// compared columns when there is no key, changes the alignment. Removing another column only needs
// a new summary, and bits that are still current can be used as they are.
void TComparison::SetColumnHandling(int32_t visible, TColumnHandling handling) {
    const int32_t index = ColumnIndex(visible);
    if (index < 0) return;
    TCompareColumn& c = columns_[size_t(index)];
    const TColumnHandling old = c.Handling;
    if (old == handling) return;
    if (old == chKey || handling == chKey || (keyCount_ == 0 && (old == chRemoved || handling == chRemoved)))
        RaisePending(plReload);
    else if (handling == chRemoved)
        RaisePending(plSummary);
    else if (c.Dirty < 2) {
        RaisePending(plSummary);
        if (old != chRemoved) c.Dirty = std::max<uint8_t>(c.Dirty, 1);
    } else
        RaisePending(plRecompare);
    c.Handling = handling;
    Recount();
    // The masks are changed at once, so row and cell queries follow the new handling before the
    // next Compare. Only standard and key columns count as important; a column handled otherwise
    // makes a row similar at most.
    notRemovedMask_.SetBit(index, handling != chRemoved);
    importantMask_.SetBit(index, handling == chStandard || handling == chKey);
}

void TComparison::SetColumnNumeric(int32_t visible, bool numeric) {
    const int32_t index = ColumnIndex(visible);
    if (index < 0) return;
    TCompareColumn& c = columns_[size_t(index)];
    const TColumnType type = numeric ? ctNumeric : ctText;
    if (c.ColumnType == type) return;
    c.ColumnType = type;
    // The bits for equal cells cannot be kept either: "1" and "1.0" differ as text but are the
    // same number.
    c.Dirty = 3;
    RaisePending(keyCount_ == 0 || c.Handling == chKey ? plReload : plRecompare);
    for (size_t s = 0; s < 2; ++s)
        if (readers_[s] && c.ColNo[s] >= 0 && c.ColNo[s] < readers_[s]->FieldCount())
            readers_[s]->GetColumn(c.ColNo[s]).ColumnType = type;
}

// Here n counts the removed columns from 0, the same numbering as in RemovedColumnTitle. The
// column returns as a standard one, whatever it was before its removal.
void TComparison::RestoreColumn(int32_t n) {
    int32_t seen = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
        TCompareColumn& c = columns_[i];
        // The counter moves only for removed columns, as the second half of the test is not
        // evaluated for the others.
        if (c.Handling != chRemoved || seen++ != n) continue;
        c.Handling = chStandard;
        if (keyCount_ == 0) RaisePending(plReload);
        else if (c.Dirty >= 2) RaisePending(plRecompare);
        else RaisePending(plSummary);
        Recount();
        notRemovedMask_.SetBit(int32_t(i), true);
        importantMask_.SetBit(int32_t(i), true);
        return;
    }
}

// ---- Column queries

int32_t TComparison::ColumnIndex(int32_t visible) const {
    // Turns the number of a visible column into its place in the list by counting columns that are
    // not removed; hidden ones do count. With a key, a removed and a standard column, visible 1 is
    // index 2. A number past the end gives -1.
    if (visible < 0) return -1;
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].Handling != chRemoved && visible-- == 0) return int32_t(i);
    return -1;
}

// A heading equal to the letters is the one SyncColumns gives a column without a name, so it is
// not shown twice. With letters B and heading Price the title is "B: Price"; an empty heading
// gives "B:".
std::u16string TComparison::ColumnTitle(int32_t index) const {
    if (index < 0 || index >= ColumnCount()) return {};
    const std::u16string letters = ColumnLetters(index);
    const std::u16string& heading = columns_[size_t(index)].Heading;
    if (heading.empty()) return letters + u":";
    if (heading == letters) return letters;
    return letters + u": " + heading;
}

std::u16string TComparison::ColumnHeading(int32_t visible) const {
    const int32_t i = ColumnIndex(visible);
    return i < 0 ? std::u16string() : columns_[size_t(i)].Heading;
}

int32_t TComparison::ColumnWidth(int32_t visible) const {
    const int32_t i = ColumnIndex(visible);
    return i < 0 ? 0 : columns_[size_t(i)].Width;
}

void TComparison::SetColumnWidth(int32_t visible, int32_t width) {
    const int32_t i = ColumnIndex(visible);
    if (i >= 0) columns_[size_t(i)].Width = std::max(width, minWidth_);
}

bool TComparison::ColumnVisible(int32_t visible) const {
    const int32_t i = ColumnIndex(visible);
    return i >= 0 && !columns_[size_t(i)].Hidden;
}

void TComparison::SetColumnVisible(int32_t visible, bool on) {
    const int32_t i = ColumnIndex(visible);
    if (i >= 0) columns_[size_t(i)].Hidden = !on;
}

TColumnHandling TComparison::ColumnHandling(int32_t visible) const {
    const int32_t i = ColumnIndex(visible);
    return i < 0 ? chRemoved : columns_[size_t(i)].Handling;
}

bool TComparison::ColumnNumeric(int32_t visible) const {
    const int32_t i = ColumnIndex(visible);
    return i >= 0 && columns_[size_t(i)].ColumnType == ctNumeric;
}

// The scale is 0 for equal, 1 for similar, 2 for one side only and 3 for different. Similar is
// turned into equal on reading, so changing that option needs no new summary.
uint8_t TComparison::ColumnSummary(int32_t visible) const {
    const int32_t i = ColumnIndex(visible);
    if (i < 0) return 0;
    const uint8_t s = columns_[size_t(i)].Summary;
    return s == 1 && similarAreExact_ ? 0 : s;
}

// A side other than 1 or 2 has no reader and returns early, which keeps the index into ColNo
// within its two entries.
bool TComparison::ColumnMissing(int side, int32_t visible) const {
    const int32_t i = ColumnIndex(visible);
    const TCLReader* r = GetReader(side);
    if (i < 0 || !r) return true;
    const int32_t f = columns_[size_t(i)].ColNo[size_t(side - 1)];
    return f < 0 || f >= r->FieldCount();
}

int32_t TComparison::HiddenColumnCount() const {
    return int32_t(std::count_if(columns_.begin(), columns_.end(),
                                 [](const TCompareColumn& c) { return c.Handling != chRemoved && c.Hidden; }));
}

// Hidden columns are still compared, unlike removed ones. n drops by one at each hidden column
// until it reaches the wanted one.
std::u16string TComparison::HiddenColumnTitle(int32_t n) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].Handling != chRemoved && columns_[i].Hidden && n-- == 0) return ColumnTitle(int32_t(i));
    return {};
}

std::u16string TComparison::RemovedColumnTitle(int32_t n) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].Handling == chRemoved && n-- == 0) return ColumnTitle(int32_t(i));
    return {};
}

// ---- Sizing

void TComparison::SetColumnMetrics(int32_t charWidth, int32_t minWidth) {
    // The width is kept at 1 or more because the next call divides by it.
    charWidth = std::max(charWidth, 1);
    // Multiplying before dividing keeps the precision: a width of 80 going from 8 to 10 per
    // character becomes 80 * 10 / 8 = 100. Columns at zero are still unmeasured and stay so.
    for (TCompareColumn& c : columns_)
        if (c.Width > 0) c.Width = std::max(c.Width * charWidth / charWidth_, minWidth);
    charWidth_ = charWidth;
    minWidth_ = minWidth;
}

// Takes the raw index and must get a valid one. The larger of both readers' widths plus one is
// scaled to display units: 9 at 8 per character gives 80, unless the minimum is larger.
void TComparison::MeasureColumn(int32_t index) {
    TCompareColumn& c = columns_[size_t(index)];
    int32_t longest = 1;
    for (size_t s = 0; s < 2; ++s) {
        const TCLReader* r = readers_[s].get();
        if (r && c.ColNo[s] >= 0 && c.ColNo[s] < r->FieldCount())
            longest = std::max(longest, const_cast<TCLReader*>(r)->GetColumn(c.ColNo[s]).Width);
    }
    c.Width = std::max((longest + 1) * charWidth_, minWidth_);
}

void TComparison::AutoSizeAll() {
    for (int32_t i = 0; i < ColumnCount(); ++i)
        if (columns_[size_t(i)].Handling != chRemoved) MeasureColumn(i);
}

void TComparison::AutoSizeColumn(int32_t visible) {
    const int32_t i = ColumnIndex(visible);
    if (i >= 0) MeasureColumn(i);
}

// ---- Comparing

void TComparison::Compare() {
    busy_ = true;
    // A cancel request from before this call is forgotten here; it must be made while the
    // comparison runs.
    cancel_ = false;
    // The destructor clears the flag on each way out, early returns and exceptions included.
    struct TNotBusy {
        std::atomic<bool>& busy;
        ~TNotBusy() { busy = false; }
    } notBusy{busy_};
    if (!readers_[0] && !readers_[1]) {
        pending_ = plNone;
        return;
    }
    if (pending_ == plNone) return;
    result_ = drSame;
    newColumns_ = false;
    // Holds raw indexes in order, so the position of an entry is that column's visible number, the
    // same one ColumnIndex takes.
    std::vector<int32_t> compared;
    for (int32_t i = 0; i < ColumnCount(); ++i)
        if (columns_[size_t(i)].Handling != chRemoved) compared.push_back(i);
    for (size_t s = 0; s < 2; ++s) {
        TCLReader* r = readers_[s].get();
        if (!r) continue;
        // Gives the reader the field for each visible column, with -1 where this side has none.
        // CompareRow and the results lines can then ask a row for its field by visible number.
        std::vector<int32_t> map;
        for (int32_t i : compared) {
            const int32_t f = columns_[size_t(i)].ColNo[s];
            map.push_back(f < r->FieldCount() ? f : -1);
            if (f >= 0 && f < r->FieldCount()) r->GetColumn(f).ColumnType = columns_[size_t(i)].ColumnType;
        }
        r->SetColumnMap(map);
    }
    if (pending_ >= plSummary) {
        notRemovedMask_ = TBitList();
        importantMask_ = TBitList();
        notRemovedMask_.SetSize(ColumnCount());
        importantMask_.SetSize(ColumnCount());
        for (int32_t i = 0; i < ColumnCount(); ++i) {
            const TColumnHandling h = columns_[size_t(i)].Handling;
            notRemovedMask_.SetBit(i, h != chRemoved);
            importantMask_.SetBit(i, h == chStandard || h == chKey);
        }
    }
    // Keys are listed by visible number, not raw index. When no column is a key, each compared
    // column becomes part of it, so a row is matched as a whole.
    std::vector<int32_t> keys;
    if (pending_ == plReload) {
        ClearResults();
        for (TCompareColumn& c : columns_)
            c.Dirty = 3;
        for (size_t v = 0; v < compared.size(); ++v)
            if (columns_[size_t(compared[v])].Handling == chKey) keys.push_back(int32_t(v));
        if (keys.empty())
            for (size_t v = 0; v < compared.size(); ++v)
                keys.push_back(int32_t(v));
    }
    int32_t steps = 0;
    if (pending_ >= plRecompare) ++steps;
    if (pending_ == plReload) {
        ++steps;
        for (const auto& r : readers_)
            if (r) steps += sort_ ? 2 : 1;
    }
    if (steps > 0) ownProgress_->Start("", 100, steps);
    // The level is still plReload after a failed load, so the next call begins from the start.
    if (pending_ == plReload && !Load(keys)) {
        // A load that did not finish leaves no rows.
        ClearResults();
        return;
    }
    // Each stage sets the level to the next one down, so these tests run through in order after
    // any start. A cancelled recompare leaves level and Dirty as they were and is simply done
    // again.
    if (pending_ == plRecompare && !CompareFields()) return;
    if (pending_ == plHeadings) CompareHeadings();
    if (pending_ == plSummary) Summarize();
    if (steps > 0) ownProgress_->Finish();
}

bool TComparison::Cancelled() {
    return ownProgress_->IsCancelled();
}

// Adds one aligned pair, with -1 for a side that has no row. The zeroed bits must be in place
// before the fields are compared, as the marks are written straight into them.
void TComparison::AddResult(int32_t left, int32_t right) {
    const int32_t index = ResultCount();
    results_.push_back({{left, right}});
    differs_.resize(differs_.size() + size_t(wordsPerRow_), 0);
    important_.resize(important_.size() + size_t(wordsPerRow_), 0);
    for (size_t s = 0; s < 2; ++s) {
        const int32_t row = s == 0 ? left : right;
        // Remembers which result holds each side's first line, so that CompareHeadings can find it
        // without a search.
        if (row >= 0 && readers_[s] && row == readers_[s]->FirstLineRow) headingResult_[s] = index;
    }
    // The rows were just read for the alignment: their fields are compared
    // now rather than read again in a pass of their own.
    CompareRow(index, loadWork_);
    if (index % 512 == 511) {
        const double estimate = std::max(1.0, estimate_);
        ownProgress_->SetValue(std::llround(index / estimate * 100));
    }
}

// Reads both sides and pairs their rows, either by merging sorted keys or by a diff over row
// hashes. Returns false when cancelled or when a side could not be loaded, and the caller then
// drops the partial results.
bool TComparison::Load(const std::vector<int32_t>& keys) {
    std::array<std::vector<uint32_t>, 2> hashes;
    const char* names[2] = {"Loading File - Left Side", "Loading File - Right Side"};
    const auto load = [&](size_t s) {
        return sort_ ? readers_[s]->SortByKeys(keys) : readers_[s]->HashRows(&hashes[s], keys);
    };
    if (readers_[0] && readers_[1]) {
        // The two files load side by side: the right one on a thread of its
        // own, which touches nothing but its reader; this thread reports.
        TSilentProgress silent(cancel_);
        readers_[1]->Progress = &silent;
        std::atomic<bool> done{false};
        std::exception_ptr error;
        bool rightOk = false;
        std::thread worker([&] {
            // An exception leaving a thread's function would end the program, so it is kept and
            // thrown again on the calling thread after the join.
            try {
                rightOk = load(1);
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        });
        bool leftOk = false;
        try {
            ownProgress_->NextPass(names[0], 100);
            if (sort_) ownProgress_->NextPass(names[0], 100);
            leftOk = load(0);
        } catch (...) {
            // The flag makes the right loader stop early. The join cannot be left out: the thread
            // uses local variables by reference, and destroying a thread not yet joined ends the
            // program.
            cancel_ = true;
            worker.join();
            readers_[1]->Progress = ownProgress_.get();
            throw;
        }
        ownProgress_->NextPass(names[1], 100);
        if (sort_) ownProgress_->NextPass(names[1], 100);
        // The right loader sees only cancel_, so a cancel from the caller's progress has to be
        // passed on from here while waiting.
        while (!done) {
            if (ownProgress_->IsCancelled()) cancel_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        worker.join();
        // The silent progress is a local object, so the reader must let go of it before this block
        // ends.
        readers_[1]->Progress = ownProgress_.get();
        if (error) std::rethrow_exception(error);
        if (!leftOk || !rightOk || Cancelled()) return false;
    } else {
        for (size_t s = 0; s < 2; ++s) {
            if (!readers_[s]) continue;
            ownProgress_->NextPass(names[s], 100);
            if (sort_) ownProgress_->NextPass(names[s], 100);
            if (!load(s) || Cancelled()) return false;
        }
    }
    TCLReader* left = readers_[0].get();
    TCLReader* right = readers_[1].get();
    ownProgress_->NextPass(left && right ? "Comparing Files.." : "Formatting for Display..", 100);
    // Lists the visible numbers of the compared columns for AddResult, so each row is compared in
    // full as it is added.
    loadWork_.clear();
    for (int32_t i = 0, v = 0; i < ColumnCount(); ++i) {
        if (columns_[size_t(i)].Handling == chRemoved) continue;
        if (columns_[size_t(i)].Width == 0) MeasureColumn(i);
        loadWork_.push_back(v++);
    }
    const int32_t leftRows = left ? left->RowCount() : 0, rightRows = right ? right->RowCount() : 0;
    estimate_ = double(leftRows) + double(rightRows);
    if (!left || !right) {
        const int32_t n = left ? leftRows : rightRows;
        results_.reserve(size_t(n));
        for (int32_t i = 0; i < n; ++i)
            left ? AddResult(i, -1) : AddResult(-1, i);
    } else if (sort_) {
        // Only a first guess for a mostly matching pair of files; the vector still grows when it
        // is too small.
        results_.reserve(size_t(leftRows) + size_t(rightRows) / 8 + 100);
        int32_t l = 0, r = 0;
        TRow* a = left->FirstKeyRow();
        TRow* b = right->FirstKeyRow();
        // An ordinary merge in which l and r count rows in step with the key rows. Keys 1, 2, 4
        // against 2, 3 give 1 left only, 2 paired, 3 right only, then 4 left only from the loop
        // after it. Of two equal keys on one side against one on the other, the first is paired
        // and the second stands alone.
        while (a && b) {
            const int d = right->CompareKeys(*a, *b);
            if (d < 0) {
                AddResult(l++, -1);
                a = left->NextKeyRow();
            } else if (d > 0) {
                AddResult(-1, r++);
                b = right->NextKeyRow();
            } else {
                AddResult(l++, r++);
                a = left->NextKeyRow();
                b = right->NextKeyRow();
            }
            if ((l + r) % 512 == 0 && Cancelled()) return false;
        }
        for (; l < leftRows; ++l)
            AddResult(l, -1);
        for (; r < rightRows; ++r)
            AddResult(-1, r);
    } else if (leftRows == 0 || rightRows == 0) {
        for (int32_t i = 0; i < leftRows; ++i)
            AddResult(i, -1);
        for (int32_t i = 0; i < rightRows; ++i)
            AddResult(-1, i);
    } else {
        DiffUnit::TDiff diff;
        // The callback is used only to pass a cancel on to the diff.
        diff.OnProgress = [this](DiffUnit::TDiff* sender, int32_t) {
            if (Cancelled()) sender->Cancel();
        };
        const bool done = diff.Execute(hashes[0].data(), hashes[1].data(), leftRows, rightRows);
        if (!done || Cancelled()) return false;
        // The hashes are no longer needed and are freed before the results take up memory.
        std::vector<uint32_t>().swap(hashes[0]);
        std::vector<uint32_t>().swap(hashes[1]);
        // Each left row gives one result; added rows come on top, and so do the right rows of a
        // change when keys split it. Ten left rows, three added and a keyed change of two make 15.
        int64_t total = leftRows;
        for (int32_t i = 0; i < diff.GetChangeCount(); ++i) {
            DiffUnit::TDiffChange ch;
            diff.GetChange(i, ch);
            if (ch.Kind == DiffUnit::dkAdd || (ch.Kind == DiffUnit::dkModify && keyCount_ > 0)) total += ch.Count;
        }
        results_.reserve(size_t(total));
        estimate_ = double(total);
        int32_t l = 0, r = 0;
        for (int32_t i = 0; i < diff.GetChangeCount(); ++i) {
            DiffUnit::TDiffChange ch;
            diff.GetChange(i, ch);
            // Rows before the next change matched, so both sides move on together.
            while (l < ch.Index1)
                AddResult(l++, r++);
            if (ch.Kind == DiffUnit::dkAdd) {
                for (int32_t k = 0; k < ch.Count; ++k)
                    AddResult(-1, r++);
            } else if (ch.Kind == DiffUnit::dkDelete) {
                for (int32_t k = 0; k < ch.Count; ++k)
                    AddResult(l++, -1);
            } else if (keyCount_ > 0) {
                // With keys, a changed stretch means other keys, thus other records, and each row
                // stands alone. Without keys the rows are paired one by one so that their cells
                // can be compared.
                for (int32_t k = 0; k < ch.Count; ++k)
                    AddResult(l++, -1);
                for (int32_t k = 0; k < ch.Count; ++k)
                    AddResult(-1, r++);
            } else {
                for (int32_t k = 0; k < ch.Count; ++k)
                    AddResult(l++, r++);
            }
            if (Cancelled()) return false;
        }
        while (l < leftRows && r < rightRows)
            AddResult(l++, r++);
        while (l < leftRows)
            AddResult(l++, -1);
        while (r < rightRows)
            AddResult(-1, r++);
    }
    loadWork_.clear();
    // Has to run before the level is set below: the compared columns still have Dirty at 3, so
    // this call raises the level again, and the assignment takes that back.
    SyncColumns(false);
    newColumns_ = (left && left->ExtraFields) || (right && right->ExtraFields);
    // Every row's fields were compared while aligning.
    pending_ = plHeadings;
    return true;
}

// Compares only columns with Dirty at 2 or more, over the alignment already there. Dirty is not
// lowered here but in Summarize, so nothing is lost when this is cancelled halfway.
bool TComparison::CompareFields() {
    std::vector<int32_t> work;
    for (int32_t i = 0, v = 0; i < ColumnCount(); ++i) {
        TCompareColumn& c = columns_[size_t(i)];
        if (c.Handling == chRemoved) continue;
        if (c.Dirty >= 2) work.push_back(v);
        if (c.Width == 0) MeasureColumn(i);
        ++v;
    }
    ownProgress_->NextPass("Formatting for Display..", std::max(ResultCount(), 1));
    for (int32_t i = 0; i < ResultCount(); ++i) {
        CompareRow(i, work);
        if (i % 512 == 511) {
            ownProgress_->SetValue(i);
            if (Cancelled()) return false;
        }
    }
    pending_ = plHeadings;
    return true;
}

void TComparison::CompareRow(int32_t result, const std::vector<int32_t>& work) {
    // A first look at the bits alone avoids fetching rows in which no listed cell needs comparing.
    bool any = false;
    for (int32_t v : work) {
        const int32_t c = ColumnIndex(v);
        if (columns_[size_t(c)].Dirty == 3 || Differs(result, c)) any = true;
    }
    if (!any) return;
    const TResultRow& rr = results_[size_t(result)];
    TRow* rows[2] = {nullptr, nullptr};
    for (size_t s = 0; s < 2; ++s)
        if (rr.Row[s] >= 0 && readers_[s]) rows[s] = &readers_[s]->GetRow(rr.Row[s]);
    for (int32_t v : work) {
        const int32_t c = ColumnIndex(v);
        const TCompareColumn& col = columns_[size_t(c)];
        if (col.Dirty != 3 && !Differs(result, c)) continue;
        const bool hasLeft = rows[0] && col.ColNo[0] >= 0, hasRight = rows[1] && col.ColNo[1] >= 0;
        static const TWideArray none;
        const TWideArray& a = hasLeft ? rows[0]->GetField(v) : none;
        const TWideArray& b = hasRight ? rows[1]->GetField(v) : none;
        int code = 0;
        // A cell missing on one side is similar when the other side's value is empty and different
        // when it is not. Missing on both sides counts as equal.
        if (!hasLeft) {
            if (hasRight) code = b.empty() ? 1 : 3;
        } else if (!hasRight) {
            code = a.empty() ? 1 : 3;
        } else if (col.ColumnType == ctNumeric) {
            // Text that is not a number counts as 0, so an empty field equals "0". With a
            // tolerance of 0.5, 1 against 1.5 is similar and 1 against 2 is different.
            const long double x = WideArrayToFloatDef(a, 0), y = WideArrayToFloatDef(b, 0);
            code = x == y ? 0 : std::fabs(x - y) <= col.ToleranceLimit ? 1 : 3;
        } else if (a.size() != b.size()) {
            code = 3;
        } else {
            // A mere case difference does not end the loop, because a real one may follow: "aBx"
            // against "aby" is first similar, then different.
            for (size_t k = 0; k < a.size(); ++k) {
                if (a[k] == b[k]) continue;
                if (UpCaseAscii(a[k]) == UpCaseAscii(b[k]) && !caseImportant_) {
                    code = 1;
                    continue;
                }
                code = 3;
                break;
            }
        }
        // The second bit records the kind of difference, not the column's handling. Handling comes
        // in through the masks, so changing it leaves the bits valid.
        SetBits(result, c, code != 0, code == 3);
    }
}

void TComparison::CompareHeadings() {
    if (!results_.empty()) {
        std::vector<int32_t> all;
        for (int32_t i = 0, v = 0; i < ColumnCount(); ++i) {
            if (columns_[size_t(i)].Handling == chRemoved) continue;
            // Forces the heading rows to be compared cell by cell, since their row numbers change
            // just below; it also makes Summarize work out these columns anew.
            columns_[size_t(i)].Dirty = 3;
            all.push_back(v++);
        }
        for (size_t s = 0; s < 2; ++s) {
            const int32_t h = headingResult_[s];
            if (h < 0 || !readers_[s]) continue;
            results_[size_t(h)].Row[s] = readers_[s]->HasHeading ? -1 : readers_[s]->FirstLineRow;
        }
        // When both first lines share one result it is compared once only. If both are headings
        // the result has no rows left, and comparing it clears its bits.
        for (size_t s = 0; s < 2; ++s)
            if (headingResult_[s] >= 0 && (s == 0 || headingResult_[1] != headingResult_[0]))
                CompareRow(headingResult_[s], all);
    }
    pending_ = plSummary;
}

// True as soon as one bit survives the masks, not when all of them do. Working by words tests 32
// columns at a time.
bool TComparison::MeetsAll(const uint32_t* bits, bool important) const {
    for (int32_t w = 0; w < wordsPerRow_; ++w) {
        uint32_t m = bits[w] & notRemovedMask_.GetWord(w);
        if (important) m &= importantMask_.GetWord(w);
        if (m) return true;
    }
    return false;
}

void TComparison::Summarize() {
    const bool oneSide = !readers_[0] || !readers_[1];
    if (oneSide) {
        for (TCompareColumn& c : columns_) {
            c.Summary = 2;
            c.Dirty = 0;
        }
        result_ = drOneSide;
        pending_ = plNone;
        return;
    }
    const int32_t rows = RowCount();
    for (int32_t i = 0; i < ColumnCount(); ++i) {
        TCompareColumn& c = columns_[size_t(i)];
        // A removed column keeps its Dirty value, so after being restored it is still known how
        // stale it is.
        if (c.Handling == chRemoved || c.Dirty == 0) continue;
        const bool important = importantMask_.Size() > i && importantMask_.GetBit(i);
        uint8_t summary = 0;
        for (int32_t row = 0; row < rows && summary < 3; ++row) {
            const int32_t r = ResultIndex(row);
            // Rows found on one side only do not count towards a column's summary, though the loop
            // further down does count them in the overall result.
            if (results_[size_t(r)].Row[0] < 0 || results_[size_t(r)].Row[1] < 0) continue;
            if (important && Important(r, i)) summary = 3;
            else if (Differs(r, i)) summary = 1;
        }
        c.Summary = summary;
        c.Dirty = 0;
    }
    result_ = drSame;
    // One important difference settles the answer, while a similar row lets the search go on for
    // something worse.
    for (int32_t row = 0; row < rows; ++row) {
        const int32_t r = ResultIndex(row);
        if (!MeetsAll(&differs_[size_t(r) * size_t(wordsPerRow_)], false)) continue;
        if (MeetsAll(&important_[size_t(r) * size_t(wordsPerRow_)], true)) {
            result_ = drDifferent;
            break;
        }
        result_ = drSimilar;
    }
    pending_ = plNone;
}

// ---- Rows

std::array<int32_t, 2> TComparison::HiddenResults() const {
    // A result without a row on either side is a pair of heading lines and is not shown. There are
    // two at most, and they come back in ascending order because ResultIndex depends on it.
    std::array<int32_t, 2> hidden{-1, -1};
    int n = 0;
    for (int32_t h : headingResult_)
        if (h >= 0 && h < ResultCount() && results_[size_t(h)].Row[0] < 0 && results_[size_t(h)].Row[1] < 0 &&
            (n == 0 || hidden[0] != h))
            hidden[size_t(n++)] = h;
    if (n == 2 && hidden[0] > hidden[1]) std::swap(hidden[0], hidden[1]);
    return hidden;
}

int32_t TComparison::RowCount() const {
    const auto hidden = HiddenResults();
    return ResultCount() - (hidden[0] >= 0) - (hidden[1] >= 0);
}

// Steps over the hidden results from the lowest up. With 0 and 3 hidden, row 2 becomes 3 at the
// first step and 4 at the second.
int32_t TComparison::ResultIndex(int32_t row) const {
    for (int32_t h : HiddenResults())
        if (h >= 0 && row >= h) ++row;
    return row;
}

const TResultRow& TComparison::GetResult(int32_t row) const {
    return results_.at(size_t(ResultIndex(row)));
}

TRow* TComparison::GetRow(int side, int32_t row) {
    TCLReader* r = GetReader(side);
    const int32_t index = r ? GetResult(row).Row[size_t(side - 1)] : -1;
    return index >= 0 ? &r->GetRow(index) : nullptr;
}

// Unlike GetRow, this does not check the side, which must be 1 or 2.
bool TComparison::IsMissing(int side, int32_t row) const {
    return GetResult(row).Row[size_t(side - 1)] < 0;
}

// Points at wordsPerRow_ words inside the bit array; the pointer is good only until the results or
// the number of words change.
const uint32_t* TComparison::DiffersWords(int32_t row) const {
    return &differs_[size_t(ResultIndex(row)) * size_t(wordsPerRow_)];
}

const uint32_t* TComparison::ImportantWords(int32_t row) const {
    return &important_[size_t(ResultIndex(row)) * size_t(wordsPerRow_)];
}

// Uses the same scale as ColumnSummary, but for one row. A row on one side only whose compared
// fields are empty is just similar and so gives 1, not 2.
uint8_t TComparison::RowClass(int32_t row) const {
    if (!MeetsAll(DiffersWords(row), false)) return 0;
    if (!MeetsAll(ImportantWords(row), true)) return similarAreExact_ ? 0 : 1;
    const TResultRow& r = GetResult(row);
    return r.Row[0] < 0 || r.Row[1] < 0 ? 2 : 3;
}

bool TComparison::RowShowsEqual(int32_t row) const {
    return similarAreExact_ ? !MeetsAll(ImportantWords(row), true) : !MeetsAll(DiffersWords(row), false);
}

TRowKind TComparison::RowKind(int32_t row) const {
    if (!MeetsAll(DiffersWords(row), false)) return rkMatch;
    if (!MeetsAll(ImportantWords(row), true)) return similarAreExact_ ? rkMatch : rkMismatch;
    const TResultRow& r = GetResult(row);
    if (r.Row[0] < 0) return rkRightOnly;
    if (r.Row[1] < 0) return rkLeftOnly;
    return rkMismatch;
}

// ResultIndex does no range check, but Differs returns false for a row or column outside the
// results, which ends this early.
uint8_t TComparison::CellClass(int32_t row, int32_t visible) const {
    const int32_t c = ColumnIndex(visible);
    const int32_t r = ResultIndex(row);
    if (c < 0 || !Differs(r, c)) return 0;
    if (Important(r, c) && importantMask_.Size() > c && importantMask_.GetBit(c)) {
        const TResultRow& rr = results_[size_t(r)];
        return rr.Row[0] < 0 || rr.Row[1] < 0 ? 2 : 3;
    }
    return similarAreExact_ ? 0 : 1;
}

bool TComparison::CellShowsEqual(int32_t row, int32_t visible) const {
    const int32_t c = ColumnIndex(visible);
    const int32_t r = ResultIndex(row);
    if (c < 0 || !Differs(r, c)) return true;
    return similarAreExact_ && !(Important(r, c) && importantMask_.Size() > c && importantMask_.GetBit(c));
}

// ---- The results file

std::vector<std::string> TComparison::ResultsFileLines() {
    std::vector<std::string> lines;
    const auto text = [](const TWideArray& v) {
        std::string bytes;
        EncodeToCodePage(CP_ANSI, v, bytes);
        return CsvQuote(bytes, true);
    };
    // Writes one line per row not shown as equal: D for left only, A for right only, M for
    // changed. D gives the key values alone, A each value, M the keys and the changed cells from
    // the right. With key 7, a second column now 6 and an unchanged third, the line is "M,7,6,".
    for (int32_t row = 0; row < RowCount(); ++row) {
        if (RowShowsEqual(row)) continue;
        const TResultRow& r = GetResult(row);
        TRow* left = GetRow(1, row);
        TRow* right = GetRow(2, row);
        std::string line;
        if (r.Row[1] < 0) {
            line = "D";
            for (int32_t v = 0; v < compareCount_; ++v) {
                line += ",";
                if (ColumnHandling(v) != chKey) continue;
                const TWideArray& value = left ? left->GetField(v) : TWideArray();
                line += value.empty() ? "nul" : text(value);
            }
        } else if (r.Row[0] < 0) {
            line = "A";
            for (int32_t v = 0; v < compareCount_; ++v)
            {
                line += ',';
                line += text(right ? right->GetField(v) : TWideArray());
            }
        } else {
            line = "M";
            for (int32_t v = 0; v < compareCount_; ++v) {
                line += ",";
                if (ColumnHandling(v) != chKey && CellShowsEqual(row, v)) continue;
                const TWideArray& value = right ? right->GetField(v) : TWideArray();
                // In M and D lines "nul" marks a value that is really empty, as an empty place
                // there means a column left out.
                line += value.empty() ? "nul" : text(value);
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

namespace {

// Compares device and inode instead of names, so links and different spellings of a path are
// recognised as the same file.
bool SameFile(const struct stat& a, const std::string& path) {
    struct stat b {};
    return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string NamePart(const std::string& name, bool local) {
    if (!local) return ExtractNamePart(name);
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

} // namespace

// A path that does not exist yet cannot be a compared file, so a failing stat gives false. Empty
// names are passed over.
bool IsComparedFile(const std::string& path, const std::string& left, const std::string& right) {
    struct stat target {};
    return ::stat(path.c_str(), &target) == 0 &&
           ((!left.empty() && SameFile(target, left)) || (!right.empty() && SameFile(target, right)));
}

std::string WriteResultsFile(TComparison& comparison, const std::string& folder, const std::string& left,
                             const std::string& right, bool localFiles) {
    // The file is named after the left side, or the right one when there is no left. Without a
    // usable name nothing is written and the path returned is empty.
    std::string name = NamePart(left.empty() ? right : left, localFiles);
    if (name.empty()) return {};
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    if (localFiles && IsComparedFile(path, left, right))
        throw EZVException("The results file would replace a compared file: " + path);
    std::string text;
    for (const std::string& line : comparison.ResultsFileLines())
        text += line + "\r\n";
    WriteFileAtomically(path, text, 0644);
    return path;
}

uint16_t QuickCompareFiles(const std::string& left, const std::string& right, bool localFiles, TProgress* progress,
                           const TCellaraSettings& settings, const std::string& rulesFile,
                           const TFileServicesRec* files) {
    uint16_t answer = ZV_PCR_UNKNOWN;
    TComparison comparison(progress);
    comparison.SetSimilarAreExact(settings.SimilarAreExact);
    const std::string names[2] = {left, right};
    for (int s = 0; s < 2; ++s)
        if (!names[s].empty())
            comparison.SetReader(s + 1, std::make_unique<TCLReader>(names[s], localFiles, files,
                                                                    settings.OtherDelimiter, settings.OtherEscape));
    // The readers have to be set first, because ApplyRules hands the format only to readers that
    // exist.
    if (!rulesFile.empty()) {
        TRules rules;
        rules.LoadFromFile(rulesFile, files);
        comparison.ApplyRules(rules);
    }
    comparison.Compare();
    // A level still pending means that the comparison did not finish; the answer stays unknown and
    // no report is written.
    if (comparison.Pending() != plNone) return answer;
    switch (comparison.Result()) {
    case drSame: answer = ZV_PCR_SAME; break;
    case drSimilar: answer = ZV_PCR_SIMILAR; break;
    case drDifferent: answer = ZV_PCR_DIFFERENT; break;
    default: break;
    }
    // A comparison with one side only also reaches this point, so its report is written although
    // the answer is unknown.
    if (!settings.AutoReportFolder.empty())
        WriteResultsFile(comparison, settings.AutoReportFolder, left, right, localFiles);
    return answer;
}

uint16_t QuickCompareFiles(const std::string& left, const std::string& right, bool localFiles, TProgress* progress,
                           const TQuickCompareHost& host) {
    // A null script becomes an empty name, which means comparing without rules.
    const char* script = host.ScriptText ? ZVScriptText(host.ScriptText) : nullptr;
    return QuickCompareFiles(left, right, localFiles, progress, CellaraSettings(), script ? script : "", host.Files);
}
