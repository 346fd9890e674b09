// The rows of the two-pane folder listing and their selection: one row per
// shown pair, in tree order, each selectable on its left side, its right side
// or both. The listing control paints them and attaches through
// IDisplayListBox; without a control the list still works (scripts, reports).
//
// Rows and selection ranges live in balanced trees, so inserting or deleting
// a row, finding a pair's row and shifting the selection cost O(log n)
// whatever the size of the listing: opening every folder of a large tree or
// hiding thousands of rows one by one stays linear overall.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

class TEntryCompare;
class TDisplayList;

// Selection sides.
inline constexpr int32_t SideLeft = 1;
inline constexpr int32_t SideRight = 2;
inline constexpr int32_t SideBoth = 3;

struct TSelRange {
    int32_t First = 0;
    int32_t Last = 0;
    int32_t Sides = 0;
    bool operator==(const TSelRange&) const = default;
};

// The selection as sorted, non-overlapping ranges of rows, each with sides
// 1, 2 or 3. Neighbouring ranges may touch, even with equal sides.
class TSelectionList {
public:
    TSelectionList();

    // Rows selected: the sum of the ranges' lengths.
    int64_t SelectedCount() const;
    // Ranges in use.
    int32_t Count() const;
    // The ranges in row order.
    std::vector<TSelRange> Ranges() const;

    using TWalk = std::function<void(int32_t row, int32_t sides, bool& stop)>;
    // Every selected row in order, from a copy of the ranges: changes the
    // callback makes do not affect the walk.
    void ForEach(const TWalk& callback) const;

    // Sides outside 1-3 are masked to them; 0 adds nothing.
    void AddRange(int32_t first, int32_t last, int32_t sides);
    void RemoveRange(int32_t first, int32_t last);
    // Keep the ranges on the same rows when a row is inserted or deleted.
    void InsertRow(int32_t row);
    void DeleteRow(int32_t row);
    void SetAllSides(int32_t sides);
    // Left and right exchanged; both stays.
    void SwapSides();
    // 0 when unselected.
    int32_t SidesAt(int32_t row) const;
    void SetRowSides(int32_t row, int32_t sides);
    void Clear();

private:
    // A treap ordered by First; lazy holds a shift still owed to the children.
    struct TNode {
        int32_t First;
        int32_t Last;
        int32_t Sides;
        uint32_t Priority;
        int32_t Left = -1;
        int32_t Right = -1;
        int32_t Lazy = 0;
        int32_t Count = 1;
        int64_t Total = 0;
    };
    int32_t NewNode(int32_t first, int32_t last, int32_t sides);
    void FreeNode(int32_t n);
    void Shift(int32_t n, int32_t delta);
    void Push(int32_t n);
    void Pull(int32_t n);
    template <class Pred> void Split(int32_t t, const Pred& goesLeft, int32_t& a, int32_t& b);
    int32_t Merge(int32_t a, int32_t b);
    void Collect(int32_t t, std::vector<TSelRange>& out);
    void FreeTree(int32_t t);
    int32_t BuildFrom(const std::vector<TSelRange>& ranges);

    std::vector<TNode> nodes_;
    std::vector<int32_t> free_;
    int32_t root_ = -1;
    uint32_t seed_ = 0x9E3779B9u;
};

// What the display list needs of the listing control that shows it.
class IDisplayListBox {
public:
    virtual ~IDisplayListBox() = default;
    // The link back; nullptr when the list lets go of the control.
    virtual void SetDisplayList(TDisplayList* list) = 0;
    // While on, ending the control's own update bracket and changing the
    // item count do not repaint the whole listing.
    virtual void SetPaintSuppressed(bool on) = 0;
    // The focused row, -1 none.
    virtual int32_t GetItemIndex() = 0;
    virtual void SetItemIndex(int32_t row) = 0;
    // The first visible row; setting it scrolls.
    virtual int32_t GetTopIndex() = 0;
    virtual void SetTopIndex(int32_t row) = 0;
    virtual int32_t GetRowHeight() = 0;
    virtual int32_t GetClientHeight() = 0;
    virtual int32_t GetItemCount() = 0;
    // Updates the scroll range.
    virtual void SetItemCount(int32_t count) = 0;
    virtual void SetLastRowBound(int32_t row) = 0;
    // Repaints one row when it is at or below the top row.
    virtual void InvalidateRow(int32_t row) = 0;
    // Repaints from the row (-1 the top row) to the bottom of the view when
    // the row lies in the view.
    virtual void InvalidateFrom(int32_t row) = 0;
    // The control's nested update bracket: the first opens a batch of the
    // display list and collects painting, the outermost end closes both.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    // The list box base's own bracket (a nesting counter, no painting),
    // which the display list's batch uses.
    virtual void BeginBaseUpdate() = 0;
    virtual void EndBaseUpdate() = 0;
    // The side (1 left, 2 right) mouse and keyboard selection act on.
    virtual int32_t GetCurrentSide() = 0;
    virtual void SetCurrentSide(int32_t side) = 0;
    // The row's sides as the control shows them (a mouse drag in progress
    // adds or removes the current side).
    virtual int32_t GetRowSides(int32_t row) = 0;
};

class TDisplayList {
public:
    TDisplayList();
    // Lets go of the control; never raises.
    ~TDisplayList();
    TDisplayList(const TDisplayList&) = delete;
    TDisplayList& operator=(const TDisplayList&) = delete;

    // Detaches the previous control, links the new one (or none) both ways
    // and passes the repaint suppression to it.
    void SetListBox(IDisplayListBox* control);
    IDisplayListBox* GetListBox() const { return listBox_; }

    int32_t Count() const;
    // The pair shown in the row, nullptr outside the list. Also brings the
    // pair's RowIndex up to date.
    TEntryCompare* GetNode(int32_t row);
    // The pair's row, -1 when it has none. The pointer is only looked up, so
    // a pair that may have been freed meanwhile can be asked about.
    int32_t RowOf(TEntryCompare* pair) const;
    // The number of leading rows whose pair satisfies before; the rows must
    // be partitioned by it (all that satisfy it first).
    int32_t LowerBound(const std::function<bool(TEntryCompare*)>& before) const;

    int32_t GetFocusedRow();
    void SetFocusedRow(int32_t row);
    // 0 when detached.
    int32_t GetTopRow();
    void SetTopRow(int32_t row);
    // Top row + the rows the view holds; -1 when detached.
    int32_t GetBottomRow();

    int32_t GetRowSides(int32_t row);
    void SetRowSides(int32_t row, int32_t sides);
    // Adds to the selection without repainting.
    void SelectRange(int32_t first, int32_t last, int32_t sides);
    int64_t SelectedCount() const { return Selection.SelectedCount(); }
    bool IsRowSelected(int32_t row) const { return Selection.SidesAt(row) != 0; }
    void SetRowSelected(int32_t row, bool selected);
    void ClearSelection();
    void SetAllSides(int32_t sides);
    void SwapSides();

    void ClearRows();
    void Clear();

    // A batch of row changes: the control's item count is set once, at the end.
    void BeginUpdate();
    // Raises EZVException "Mismatched BeginUpdate/EndUpdate" without a batch.
    void EndUpdate();
    void BeginListBoxUpdate();
    void EndListBoxUpdate();
    void SetPaintSuppressed(bool on);
    bool GetPaintSuppressed() const { return paintSuppressed_; }
    int32_t GetBatchDepth() const { return batchDepth_; }
    bool GetRepaintPending() const { return repaintPending_; }

    // Raises EZVException "List index out of bounds (%d)" outside 0..Count.
    void InsertRow(int32_t row, TEntryCompare* pair);
    // Raises EZVException "List index out of bounds (%d)" outside 0..Count-1.
    void DeleteRow(int32_t row);

    using TSelectedWalk = std::function<void(int32_t row, int32_t sides, bool& stop, TEntryCompare* pair)>;
    // Every selected row that lies in the list, in order.
    void ForEachSelected(const TSelectedWalk& callback);

    void InvalidateRow(int32_t row);
    // -1: from the top row.
    void InvalidateFromRow(int32_t row);

    TSelectionList Selection;

private:
    // An implicit treap of the rows with parent links, so a pair's row is
    // found by climbing from its node.
    struct TRowNode {
        TEntryCompare* Pair;
        uint32_t Priority;
        int32_t Left = -1;
        int32_t Right = -1;
        int32_t Parent = -1;
        int32_t Size = 1;
    };
    int32_t Size(int32_t n) const { return n < 0 ? 0 : rows_[static_cast<size_t>(n)].Size; }
    void Pull(int32_t n);
    void SplitAt(int32_t t, int32_t k, int32_t& a, int32_t& b);
    int32_t Merge(int32_t a, int32_t b);
    int32_t NodeAt(int32_t row) const;
    int32_t IndexOfNode(int32_t n) const;

    std::vector<TRowNode> rows_;
    std::vector<int32_t> freeRows_;
    int32_t rowRoot_ = -1;
    uint32_t seed_ = 0x2545F491u;
    std::unordered_map<TEntryCompare*, int32_t> nodeOf_;

    int32_t focusedRow_ = -1;
    int32_t batchDepth_ = 0;
    bool repaintPending_ = false;
    bool paintSuppressed_ = false;
    IDisplayListBox* listBox_ = nullptr;
};
