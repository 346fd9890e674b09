// The rows a text comparison window shows: which aligned rows pass the
// display filter (with context rows and section marks), the state the
// window keeps between runs, the saved view position, and the status texts.
// Plain data, so a script or a test can drive it without a window.
#pragma once

#include "ruleTextBase.h"
#include "sesRulesCompare.h"
#include "textFileComp.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One shown item: a comparison row and its marks.
struct TRowItem {
    int32_t Row = 0;
    bool SectionStart = false; // the row begins a run of matching or of non-matching rows
    bool GapBefore = false;    // rows the filter hides lie between the previous item and this one
};

// Bits of the display filter: bit n for TRowChange n.
using TRowKinds = uint8_t;
enum : TRowKinds { rkSame = 1, rkLeftOnly = 2, rkRightOnly = 4, rkChanged = 8, rkAll = 15, rkDifferences = 14 };

enum TDisplayPreset : uint8_t {
    dpShowAll = 0,
    dpJustDifferences = 1,
    dpDiffsWithContext = 2,
    dpJustMatching = 3,
    dpCustom = 4
};

struct TDisplayFilter {
    TRowKinds Kinds = rkAll;
    bool Context = false;
    bool operator==(const TDisplayFilter&) const = default;
};

TDisplayFilter PresetFilter(TDisplayPreset preset);
TDisplayPreset ClassifyDisplayFilter(const TDisplayFilter& filter);

// The items of the display filter over the rows of one comparison, appended
// as the aligner delivers rows.
class TDisplayRows {
public:
    using TChangeOf = std::function<TRowChange(int32_t row)>;

    // Empties the items and the append state.
    void Reset();
    // Passes rows RowsShown .. rowCount - 1 through the filter. contextLines
    // counts only while the filter shows context. Returns the item to move
    // to when OpenToFirstDiff found its difference, else -1.
    int32_t Append(int32_t rowCount, const TChangeOf& changeOf, int32_t contextLines);

    const std::vector<TRowItem>& Items() const { return items_; }
    // First and last item of the run around item: from the nearest section
    // start at or before it to the item before the next section start.
    std::pair<int32_t, int32_t> SectionBlock(int32_t item) const;
    int32_t ItemCount() const { return static_cast<int32_t>(items_.size()); }
    // Counts the resets: after one, the items stand for other rows.
    uint32_t Generation() const { return generation_; }
    int32_t RowsShown() const { return rowsShown_; }
    int32_t SectionCount() const { return sectionCount_; }
    // A row the viewer inserted at row, shown at item index: later items
    // move one row down.
    void InsertItem(int32_t index, int32_t row);
    // The comparison inserted or removed a row (undo and redo): the item
    // showing it comes or goes, the rows of later items follow.
    void RowInserted(int32_t row);
    void RowDeleted(int32_t row);
    // The first item whose row is row or more; ItemCount when none.
    int32_t FirstItemFrom(int32_t row) const;

    TDisplayFilter Filter;
    // Moves the view to the first difference once, as soon as it is aligned.
    bool OpenToFirstDiff = false;

private:
    std::vector<TRowItem> items_;
    int32_t rowsShown_ = 0;
    int32_t sectionCount_ = 0;
    bool inSameRun_ = true;
    int32_t lastShownRow_ = -1;
    int32_t contextCountdown_ = 0;
    uint32_t generation_ = 0;
};

// ---- State kept between runs

// Bits of the StateFlags preference.
enum TViewerStateBits : int32_t {
    vsShowAll = 1,
    vsJustDifferences = 2,
    vsDiffsWithContext = 4,
    vsJustMatching = 8,
    vsKindShift = 4, // the kinds of a component filter, bits 4..7
    vsImportantOnly = 256, // "Ignore Unimportant Differences" is off
    vsSideBySide = 512,
    vsOverUnder = 1024,
    vsComponentToolbar = 4096,
    vsContext = 8192,
    vsShowWhitespace = 0x10000,
    vsShowLineNumbers = 0x20000,
    vsLineDetails = 0x40000,
    vsThumbnailHidden = 0x80000,
    vsRuler = 0x100000,
    vsMask = 0x1FFFFF
};

struct TViewerState {
    TDisplayFilter Filter;
    TDisplayPreset Preset = dpShowAll; // the checked preset item
    bool IgnoreUnimportant = true;
    bool OverUnder = false;
    bool ComponentToolbar = false;
    bool ShowWhitespace = false;
    bool ShowLineNumbers = false;
    bool LineDetails = true;
    bool Thumbnail = true;
    bool Ruler = false;
    bool operator==(const TViewerState&) const = default;
};

// The state a new window starts with; flags 0 is a value never stored.
TViewerState RestoreViewerState(bool saveState, int32_t stateFlags);
int32_t ComposeStateFlags(const TViewerState& state);

// ---- View position across a rebuild or reload

// The line numbers of an item's row; 0 when the side has no line there.
using TLineNumberOf = std::function<int32_t(int32_t row, int32_t side)>;

struct TViewPosition {
    int32_t Side = 1;
    int32_t Offset = 0; // current item minus top item
    int32_t LeftLine = 0;
    int32_t RightLine = 0;
    bool UserMoved = false;

    // current < 0: no current item.
    void Save(const std::vector<TRowItem>& items, int32_t focusedSide, int32_t current, int32_t top,
              const TLineNumberOf& lineOf);
    // The item to make current (top = item - Offset), or -1 when the
    // position is not to be restored.
    int32_t Find(const std::vector<TRowItem>& items, const TLineNumberOf& lineOf) const;
    void Clear() { *this = TViewPosition{}; }
};

// The item whose line on side is line, by a binary search over the items'
// increasing line numbers (a stretch without lines on the side is scanned);
// -1 when no item shows that line.
int32_t FindItemOfLine(const std::vector<TRowItem>& items, int32_t side, int32_t line, const TLineNumberOf& lineOf);

// Walking the differences: isDifference tells whether a row differs. With
// walkSection only section starts count, so each block is one stop. -1 when
// there is none in that direction.
using TIsDifference = std::function<bool(int32_t row)>;
int32_t FindNextDifference(const std::vector<TRowItem>& items, int32_t current, bool walkSection,
                           const TIsDifference& isDifference);
int32_t FindPrevDifference(const std::vector<TRowItem>& items, int32_t current, bool walkSection,
                           const TIsDifference& isDifference);

// ---- Results and status texts

// The result panel: "Terminated", "Exact", "Unimportant Differences" or
// "%d Section(s) Different".
std::string ResultStatusText(bool cancelled, TTextCompareResult result, int32_t sectionCount);
std::string SectionsDifferentText(int32_t sectionCount);
// The line status of a row kind; empty for an edited row.
std::string LineStatusText(TLineMatchKind kind);

// ---- Metrics

// Rows snap to a multiple of 8 pixels when the font's line height is just
// off one, so that 9-point fonts give 16 and not 18.
int32_t RowHeightForLineHeight(int32_t lineHeight);
// The number column: digit width × (digits of the largest number + 1); 0
// when line numbers are off.
int32_t LineNumberWidth(bool shown, int32_t digitWidth, int32_t largestLineNumber);
// The gutter leaves 2 pixels before the text.
constexpr int32_t GutterMargin = 2;
