// How a session shows its comparison (the display criteria and the display
// filter), and the display handler that keeps the rows of the display list in
// step with the comparison tree: folders opening and closing, pairs starting
// or stopping to pass the filter, entries coming and going.
//
// Rows are numbered by the display list itself: a pair's row is looked up
// there (TDisplayList::RowOf), never shifted pair by pair, so a change costs
// O(log n) in the rows whatever lies after it. A pair's RowIndex is -1 while
// it has no row; otherwise it holds the row it was last seen at, kept exact
// for the rows in view, and TDisplayList::RowOf gives the current row.
//
// Main thread only.
#pragma once

#include "TWSyncObjs.h"
#include "sesCompare.h"
#include "uiDblLB.h"
#include "zvParamList.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// While on, every pair with at least one side passes the display filter
// (the folder window's "&Suppress Filters").
extern std::atomic<bool> SuppressFilters;

// What the display filter reads of the preferences and the run mode; the
// start-up installs a source.
struct TDisplayFilterSettings {
    // The preference ShowEmpties: folders are shown even when nothing in them would be.
    bool ShowEmpties = false;
    // The program runs the folder window (run mode 0).
    bool FolderWindowRun = true;
};
using TDisplayFilterSettingsSource = std::function<TDisplayFilterSettings()>;
void SetDisplayFilterSettingsSource(TDisplayFilterSettingsSource source);
TDisplayFilterSettings GetDisplayFilterSettings();

// Listing columns, in the order of their stored letters.
enum TListColumn : int32_t {
    lcName = 1,
    lcExtension = 2,
    lcStatus = 3,
    lcVersion = 4,
    lcSize = 5,
    lcCRC = 6,
    lcTime = 7,
    lcAttributes = 8
};
inline constexpr int32_t ListColumnCount = 8;
inline constexpr char ColumnLetters[] = "nexvscta";
inline constexpr uint8_t DefaultDisplayMask = 127;

class TDisplayCriteria {
public:
    TDisplayCriteria();

    // Mask 127 and the default widths; SortBy is kept.
    void Reset();
    void LoadFromParams(const TParameterList& params);
    void SaveToParams(TParameterList& params);

    uint8_t SetDisplayMask(uint8_t mask);
    void SetSortBy(int32_t sortBy);
    // Bit 7 of the column is ignored. Raises EZVException "Bad column size"
    // for width 0 on the name column.
    void SetColumnWidth(int32_t column, int32_t width);
    // 0 for a column outside 1-8.
    int32_t GetColumnWidth(int32_t column) const;
    // The sides exchanged: the sort side and the left/right bits of the mask.
    void SwapSides();

    bool ApplyTo(TEntryCompare* pair) const { return PassesDisplayFilter(pair, DisplayMask, true); }
    // With apply, the pair's DisplayFiltered records the outcome (before
    // SuppressFilters is taken into account).
    bool PassesDisplayFilter(TEntryCompare* pair, uint8_t mask, bool apply) const;

    // Fields.
    bool Modified = false;
    uint8_t DisplayMask = DefaultDisplayMask;
    // Low byte the sort column (1-8), second byte the side (1 left, 2 right).
    int32_t SortBy = 0;
    // Indexed by column; index 0 is not used. 0 hides the column.
    std::array<int32_t, ListColumnCount + 1> ColumnWidths{};
};

// The tree logic of the display; the row operations are left to a
// descendant that owns the rows.
class TDisplayHandler : public ICompareListener {
public:
    // criteria is not owned.
    explicit TDisplayHandler(TDisplayCriteria* criteria);
    ~TDisplayHandler() override = default;
    TDisplayHandler(const TDisplayHandler&) = delete;
    TDisplayHandler& operator=(const TDisplayHandler&) = delete;

    // The root's display listener: kind 0 state, 1 entry removed on side,
    // 2 entry added on side, 3-5 content, attributes, time; others change no row.
    void CompareChanged(TEntryCompare* pair, TCompareNotice kind, int32_t side) override;
    // A quiet state update: repaints the row.
    void InvalidateRow(int32_t row) override;
    void PairLeaving(TEntryCompare* pair) override;

    // Raises EZVException "Internal Error: Attempt to open an unbuilt folder".
    void ShowChildren(TFolderCompare* folder);
    void HideChildren(TFolderCompare* folder);

    // Row operations, in slot order.
    virtual void ShowRow(TEntryCompare* pair, int32_t row, bool repaint) = 0;
    virtual void HideRow(TEntryCompare* pair, bool repaint) = 0;
    virtual void RepaintRow(int32_t row) = 0;
    // -1: from the top row of the view.
    virtual void RepaintFrom(int32_t row) = 0;
    virtual void RepaintRange(int32_t first, int32_t last) = 0;
    virtual void BeginRowUpdate() = 0;
    virtual void EndRowUpdate() = 0;
    virtual void SaveScrollPosition() = 0;
    virtual void RestoreScrollPosition() = 0;
    virtual void SaveSelection() = 0;
    virtual void RestoreSelection() = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    // Row look-ups of the rows' owner: the pair's row (-1 none), and the
    // number of leading rows whose pair satisfies leading.
    virtual int32_t RowOf(TEntryCompare* pair) = 0;
    virtual int32_t CountLeadingRows(const std::function<bool(TEntryCompare*)>& leading) = 0;
    // A change is complete.
    virtual void RowsSettled() {}

    // Fields.
    TDisplayCriteria* Criteria;
    TCriticalSection Lock;

protected:
    bool Shown(TEntryCompare* pair) { return pair->Parent && RowOf(pair) >= 0; }
    // -1 for the root (its children start at row 0).
    int32_t PairRow(TEntryCompare* pair) { return pair->Parent ? RowOf(pair) : -1; }
    // Rows added.
    int32_t InsertVisibleChildren(TFolderCompare* folder);
    // Minus the rows removed.
    int32_t HideDescendants(TFolderCompare* folder);
    // The first row after the pair and its shown descendants.
    int32_t RowAfterSubtree(TEntryCompare* pair);
    // The row a pair that is not shown would get.
    int32_t InsertionRow(TEntryCompare* pair);
    void ShowPair(TEntryCompare* pair);
    void HidePair(TEntryCompare* pair);
    void UpdateLineFlagsOnShow(TEntryCompare* pair, int32_t side);
    void UpdateLineFlagsOnHide(TEntryCompare* pair, int32_t side);
    // The row of the parent's last shown child with an entry on side, or the
    // parent's row + 1 when it has none.
    int32_t LastShownRow(TFolderCompare* parent, int32_t side);

private:
    int32_t InsertChildrenAt(TFolderCompare* folder, int32_t row);
};

class TDblLBHandler : public TDisplayHandler {
public:
    // Switches the list's repaint suppression on. Neither is owned.
    TDblLBHandler(TDisplayCriteria* criteria, TDisplayList* displayList);

    void ShowRow(TEntryCompare* pair, int32_t row, bool repaint) override;
    void HideRow(TEntryCompare* pair, bool repaint) override;
    void RepaintRow(int32_t row) override;
    void RepaintFrom(int32_t row) override;
    void RepaintRange(int32_t first, int32_t last) override;
    void BeginRowUpdate() override;
    void EndRowUpdate() override;
    void SaveScrollPosition() override;
    void RestoreScrollPosition() override;
    void SaveSelection() override;
    void RestoreSelection() override;
    void BeginUpdate() override;
    void EndUpdate() override;
    int32_t RowOf(TEntryCompare* pair) override;
    int32_t CountLeadingRows(const std::function<bool(TEntryCompare*)>& leading) override;
    void RowsSettled() override;

    struct TSavedSelection {
        TEntryCompare* Pair;
        int32_t Sides;
    };

    // Fields.
    TDisplayList* DisplayList;
    TEntryCompare* SavedPair = nullptr;
    int32_t SavedOffset = 0;
    // Pairs are only looked up in the list, never reached, so one freed
    // meanwhile is simply dropped.
    std::vector<TSavedSelection> SavedSelection;
    bool HasSavedSelection = false;
};

// Where q lies relative to p in the listing's order (each folder, then its
// children in order): before p, p itself, inside p's subtree, or after it.
enum TTreePosition : uint8_t { tpBefore, tpSame, tpInside, tpAfter };
TTreePosition TreePosition(TEntryCompare* q, TEntryCompare* p);
