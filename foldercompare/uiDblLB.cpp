/*
 * Keeps the rows of a two-sided list and the selection on them, and passes changes on to a list
 * box if one is attached. Both are treaps held in vectors and linked by index, with -1 for no
 * node: TDisplayList orders its rows by position, and TSelectionList holds sorted, non-overlapping
 * row ranges with their sides. Inserting or deleting a row changes both trees in the same call, so
 * that row numbers in the selection keep naming the same pairs. Between BeginUpdate and EndUpdate
 * the control's item count is held back and then set once.
 */
#include "uiDblLB.h"

#include "sesCompare.h"
#include "zvExceptions.h"

#include <algorithm>
#include <climits>
#include <string>

namespace {

// Room for this many ranges before the first growth; the array doubles after.
constexpr size_t InitialRangeCapacity = 1000;
// Room for this many rows before the first growth.
constexpr size_t InitialRowCapacity = 5000;

// Advances the caller's seed in place. A seed of zero would stay zero for good, so it has to start
// nonzero.
uint32_t NextPriority(uint32_t& seed) {
    // xorshift32: treap priorities only need to look random.
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}

// Both sides, or none, come back unchanged.
int32_t SwappedSides(int32_t sides) {
    return sides == SideLeft ? SideRight : sides == SideRight ? SideLeft : sides;
}

// Adds (first, last, sides) to sorted ranges, merging as the selection rules
// say. R holds every range that ends at or after first - 1 and begins at or
// before last + 1; no other range can be touched by the addition.
void AddToRanges(std::vector<TSelRange>& R, int32_t first, int32_t last, int32_t sides) {
    const TSelRange added{first, last, sides};
    // Settles overlaps to the right of range i, which wins over what follows. With equal sides the
    // two are fused; otherwise the next one loses its front, so 1..6 followed by 4..9 with other
    // sides leaves 7..9, or it goes entirely if nothing remains. Ranges that merely touch are left
    // apart here.
    auto merge = [&R](size_t i) {
        while (i + 1 < R.size() && R[i].Last >= R[i + 1].First) {
            if (R[i].Sides == R[i + 1].Sides) {
                R[i].Last = std::max(R[i].Last, R[i + 1].Last);
                R.erase(R.begin() + static_cast<ptrdiff_t>(i + 1));
            } else {
                R[i + 1].First = R[i].Last + 1;
                if (R[i + 1].First > R[i + 1].Last)
                    R.erase(R.begin() + static_cast<ptrdiff_t>(i + 1));
                else
                    break;
            }
        }
    };
    size_t i = 0;
    // Skips ranges that end before first - 1. A range ending exactly there still counts as
    // touched: adding 5..7 stops at 1..4. The 64-bit arithmetic keeps first - 1 from overflowing.
    while (i < R.size() && static_cast<int64_t>(R[i].Last) < static_cast<int64_t>(first) - 1)
        ++i;
    if (i == R.size()) {
        R.push_back(added);
        return;
    }
    // There is a gap between the new range and the next one. For 5..7, a range starting at 9 is
    // clear of it, while one starting at 8 touches it and is handled below.
    if (static_cast<int64_t>(R[i].First) - 1 > last) {
        R.insert(R.begin() + static_cast<ptrdiff_t>(i), added);
        return;
    }
    // The new range covers the front of the old one. Equal sides stretch the old range; with other
    // sides the old one keeps only what lies past last, so adding 5..7 to 6..9 gives 5..7 and
    // 8..9.
    if (R[i].First >= first) {
        if (R[i].Sides == sides) {
            R[i].First = first;
            // The old end stands, so no overlap with later ranges can have arisen.
            if (R[i].Last >= last) return;
            R[i].Last = last;
            merge(i);
        } else if (R[i].Last > last) {
            R.insert(R.begin() + static_cast<ptrdiff_t>(i), added);
            R[i + 1].First = last + 1;
        } else {
            R[i] = added;
            merge(i);
        }
        return;
    }
    if (R[i].Sides == sides) {
        if (R[i].Last >= last) return;
        R[i].Last = last;
        merge(i);
        return;
    }
    // The old range starts earlier and has other sides, so it keeps its head and perhaps a tail:
    // adding 4..6 into 1..9 gives 1..3, 4..6 and 7..9. The end and sides are saved first because
    // the next lines shorten the range and may move the array.
    const int32_t end = R[i].Last;
    const int32_t oldSides = R[i].Sides;
    R[i].Last = first - 1;
    R.insert(R.begin() + static_cast<ptrdiff_t>(i + 1), added);
    // With a tail left over, the new range lies wholly inside the old one and cannot reach any
    // later range, so no merge is needed.
    if (end > last) {
        R.insert(R.begin() + static_cast<ptrdiff_t>(i + 2), TSelRange{last + 1, end, oldSides});
        return;
    }
    merge(i + 1);
}

// Takes first .. last out of the ranges in R, which are those overlapping it.
void RemoveFromRanges(std::vector<TSelRange>& R, int32_t first, int32_t last) {
    std::vector<TSelRange> out;
    out.reserve(R.size() + 1);
    for (const TSelRange& r : R) {
        // A range reaching over both ends splits in two: taking 4..6 out of 1..9 leaves 1..3 and
        // 7..9. A range wholly inside adds nothing to the result. One ending before first must not
        // be passed in, as its end would be moved up to first - 1.
        if (r.First < first) {
            out.push_back({r.First, first - 1, r.Sides});
            if (r.Last > last) out.push_back({last + 1, r.Last, r.Sides});
        } else if (r.Last > last) {
            out.push_back({last + 1, r.Last, r.Sides});
        }
    }
    R.swap(out);
}

} // namespace

// ---- TSelectionList -----------------------------------------------------------

TSelectionList::TSelectionList() {
    nodes_.reserve(InitialRangeCapacity);
}

// Makes a node that is a tree of its own, reusing a freed slot if there is one. The vector may
// grow here, so references into nodes_ must not be used after this call; indices stay good.
int32_t TSelectionList::NewNode(int32_t first, int32_t last, int32_t sides) {
    TNode node{first, last, sides, NextPriority(seed_)};
    node.Total = static_cast<int64_t>(last) - first + 1;
    if (!free_.empty()) {
        const int32_t n = free_.back();
        free_.pop_back();
        nodes_[static_cast<size_t>(n)] = node;
        return n;
    }
    nodes_.push_back(node);
    return static_cast<int32_t>(nodes_.size() - 1);
}

// The slot stays in nodes_ and keeps its contents until NewNode overwrites it.
void TSelectionList::FreeNode(int32_t n) {
    free_.push_back(n);
}

void TSelectionList::FreeTree(int32_t t) {
    if (t < 0) return;
    std::vector<int32_t> stack{t};
    while (!stack.empty()) {
        const int32_t n = stack.back();
        stack.pop_back();
        const TNode& node = nodes_[static_cast<size_t>(n)];
        if (node.Left >= 0) stack.push_back(node.Left);
        if (node.Right >= 0) stack.push_back(node.Right);
        FreeNode(n);
    }
}

// Moves a whole subtree without visiting it. The node's own range is changed at once and Lazy
// records what its children are still owed, so a node's Lazy never applies to the node itself.
// Shifting 10..12 by 1 gives 11..13 with Lazy raised by 1.
void TSelectionList::Shift(int32_t n, int32_t delta) {
    if (n < 0) return;
    TNode& node = nodes_[static_cast<size_t>(n)];
    node.First += delta;
    node.Last += delta;
    node.Lazy += delta;
}

// Hands the owed shift down one level. This must happen before a child is read as absolute rows or
// linked elsewhere, or the shift would be lost or reach the wrong ranges.
void TSelectionList::Push(int32_t n) {
    TNode& node = nodes_[static_cast<size_t>(n)];
    if (node.Lazy == 0) return;
    Shift(node.Left, node.Lazy);
    Shift(node.Right, node.Lazy);
    node.Lazy = 0;
}

// Rebuilds the subtree totals from the children, and is needed after a child link or the node's
// own range length changes. A pending shift does not matter, since it leaves lengths alone.
void TSelectionList::Pull(int32_t n) {
    TNode& node = nodes_[static_cast<size_t>(n)];
    node.Count = 1;
    node.Total = static_cast<int64_t>(node.Last) - node.First + 1;
    if (node.Left >= 0) {
        node.Count += nodes_[static_cast<size_t>(node.Left)].Count;
        node.Total += nodes_[static_cast<size_t>(node.Left)].Total;
    }
    if (node.Right >= 0) {
        node.Count += nodes_[static_cast<size_t>(node.Right)].Count;
        node.Total += nodes_[static_cast<size_t>(node.Right)].Total;
    }
}

// a gets the leading ranges for which goesLeft holds, b the rest; goesLeft
// must hold for a prefix of the ranges. Nothing is allocated meanwhile.
template <class Pred> void TSelectionList::Split(int32_t t, const Pred& goesLeft, int32_t& a, int32_t& b) {
    if (t < 0) {
        a = b = -1;
        return;
    }
    // Pushed first so that the child tested next already holds its real row numbers.
    Push(t);
    if (goesLeft(nodes_[static_cast<size_t>(t)])) {
        // The node and its left subtree belong to a, so only the right subtree is left to cut. The
        // results are written straight into the node's link by reference, which holds only because
        // nodes_ cannot be reallocated during the split.
        Split(nodes_[static_cast<size_t>(t)].Right, goesLeft, nodes_[static_cast<size_t>(t)].Right, b);
        a = t;
    } else {
        Split(nodes_[static_cast<size_t>(t)].Left, goesLeft, a, nodes_[static_cast<size_t>(t)].Left);
        b = t;
    }
    Pull(t);
}

// Joins two trees where every range in a comes before those in b; the order is not checked. The
// root with the higher priority stays on top, and only that one needs a Push, because only its
// child is relinked.
int32_t TSelectionList::Merge(int32_t a, int32_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    if (nodes_[static_cast<size_t>(a)].Priority > nodes_[static_cast<size_t>(b)].Priority) {
        Push(a);
        const int32_t r = Merge(nodes_[static_cast<size_t>(a)].Right, b);
        nodes_[static_cast<size_t>(a)].Right = r;
        Pull(a);
        return a;
    }
    Push(b);
    const int32_t l = Merge(a, nodes_[static_cast<size_t>(b)].Left);
    nodes_[static_cast<size_t>(b)].Left = l;
    Pull(b);
    return b;
}

// Appends the ranges in row order, pushing shifts on the way down so that the stored numbers are
// final. The nodes remain allocated; the callers free them with FreeTree.
void TSelectionList::Collect(int32_t t, std::vector<TSelRange>& out) {
    if (t < 0) return;
    Push(t);
    Collect(nodes_[static_cast<size_t>(t)].Left, out);
    const TNode& node = nodes_[static_cast<size_t>(t)];
    out.push_back({node.First, node.Last, node.Sides});
    Collect(nodes_[static_cast<size_t>(t)].Right, out);
}

// Appends each range at the right end, so the input must already be sorted. An empty input gives
// -1, the empty tree.
int32_t TSelectionList::BuildFrom(const std::vector<TSelRange>& ranges) {
    int32_t t = -1;
    for (const TSelRange& r : ranges)
        t = Merge(t, NewNode(r.First, r.Last, r.Sides));
    return t;
}

// Counts rows, once each whatever their sides. The total is 64-bit because a single range over the
// whole int32_t span holds more rows than an int32_t can express.
int64_t TSelectionList::SelectedCount() const {
    return root_ < 0 ? 0 : nodes_[static_cast<size_t>(root_)].Total;
}

// Counts ranges, not rows. Touching ranges are not always fused, so the same selected rows can
// give different counts.
int32_t TSelectionList::Count() const {
    return root_ < 0 ? 0 : nodes_[static_cast<size_t>(root_)].Count;
}

std::vector<TSelRange> TSelectionList::Ranges() const {
    std::vector<TSelRange> out;
    out.reserve(static_cast<size_t>(Count()));
    // In order, adding the shifts still owed by the ancestors.
    std::vector<std::pair<int32_t, int32_t>> stack;
    int32_t n = root_;
    int32_t offset = 0;
    while (n >= 0 || !stack.empty()) {
        while (n >= 0) {
            // The saved offset is the one due to this node from its ancestors; its own Lazy is
            // added only for its children. With offset 1 and Lazy 2, a stored 10..12 is reported
            // as 11..13, and both children get offset 3. Push is no option here, as the method is
            // const.
            stack.push_back({n, offset});
            offset += nodes_[static_cast<size_t>(n)].Lazy;
            n = nodes_[static_cast<size_t>(n)].Left;
        }
        auto [m, off] = stack.back();
        stack.pop_back();
        const TNode& node = nodes_[static_cast<size_t>(m)];
        out.push_back({node.First + off, node.Last + off, node.Sides});
        offset = off + node.Lazy;
        n = node.Right;
    }
    return out;
}

// Walks a copy of the ranges, so the callback may change the selection without upsetting the loop.
// The row counter is 64-bit so that a range ending at the largest int32_t still terminates.
void TSelectionList::ForEach(const TWalk& callback) const {
    const std::vector<TSelRange> ranges = Ranges();
    bool stop = false;
    for (const TSelRange& r : ranges)
        for (int64_t row = r.First; row <= r.Last; ++row) {
            callback(static_cast<int32_t>(row), r.Sides, stop);
            if (stop) return;
        }
}

// Gives the rows exactly these sides, replacing what they had rather than adding to it. An empty
// range, or one with no valid side, changes nothing.
void TSelectionList::AddRange(int32_t first, int32_t last, int32_t sides) {
    sides &= SideBoth;
    if (last < first || sides == 0) return;
    const int64_t lo = static_cast<int64_t>(first) - 1;
    const int64_t hi = static_cast<int64_t>(last) + 1;
    int32_t a, rest, b, c;
    // Two cuts leave a with the ranges clear of the addition on the left, c with those clear on
    // the right, and b with the few that overlap or touch it. Only b is taken apart and rebuilt.
    Split(
        root_, [lo](const TNode& n) { return n.Last < lo; }, a, rest);
    Split(
        rest, [hi](const TNode& n) { return n.First <= hi; }, b, c);
    std::vector<TSelRange> slice;
    Collect(b, slice);
    // Freed before BuildFrom runs, so that the rebuilt ranges can reuse these slots.
    FreeTree(b);
    AddToRanges(slice, first, last, sides);
    const int32_t built = BuildFrom(slice);
    root_ = Merge(Merge(a, built), c);
}

void TSelectionList::RemoveRange(int32_t first, int32_t last) {
    if (last < first) return;
    int32_t a, rest, b, c;
    // Unlike in AddRange, b takes only ranges that really overlap, as RemoveFromRanges requires; a
    // range that just touches stays in a or c.
    Split(
        root_, [first](const TNode& n) { return n.Last < first; }, a, rest);
    Split(
        rest, [last](const TNode& n) { return n.First <= last; }, b, c);
    std::vector<TSelRange> slice;
    Collect(b, slice);
    FreeTree(b);
    RemoveFromRanges(slice, first, last);
    const int32_t built = BuildFrom(slice);
    root_ = Merge(Merge(a, built), c);
}

// Makes room for an unselected row. Ranges starting at or after it move down by one, and a range
// that spans it is cut: inserting at 5 turns 3..8 into 3..4 and 6..9.
void TSelectionList::InsertRow(int32_t row) {
    int32_t a, c, a1, a2;
    Split(
        root_, [row](const TNode& n) { return n.First < row; }, a, c);
    Shift(c, 1);
    // At most one range begins before the row and reaches it.
    Split(
        a, [row](const TNode& n) { return n.Last < row; }, a1, a2);
    int32_t tail = -1;
    if (a2 >= 0) {
        TNode& split = nodes_[static_cast<size_t>(a2)];
        // Copied out because NewNode below may move the array and leave the reference dangling.
        const int32_t end = split.Last;
        const int32_t sides = split.Sides;
        split.Last = row - 1;
        Pull(a2);
        tail = NewNode(row + 1, end + 1, sides);
    }
    root_ = Merge(Merge(a1, a2), Merge(tail, c));
}

// Closes the gap left by a row. Ranges starting after it move up by one, and the range holding it
// loses one row at its end, whichever row went: deleting 5 turns 3..8 into 3..7. Neighbours that
// come to touch, such as 1..4 and 6..9, are not fused.
void TSelectionList::DeleteRow(int32_t row) {
    int32_t a, c, a1, a2;
    Split(
        root_, [row](const TNode& n) { return n.First <= row; }, a, c);
    Shift(c, -1);
    // At most one range begins at or before the row and holds it.
    Split(
        a, [row](const TNode& n) { return n.Last < row; }, a1, a2);
    if (a2 >= 0) {
        TNode& node = nodes_[static_cast<size_t>(a2)];
        --node.Last;
        // The range held only the deleted row. The second split left it without children, so
        // freeing this one node is enough.
        if (node.Last < node.First) {
            FreeNode(a2);
            a2 = -1;
        } else {
            Pull(a2);
        }
    }
    root_ = Merge(Merge(a1, a2), c);
}

// Changes the sides of ranges already selected and selects no further rows. Zero has to clear
// instead, since a range without sides must not exist. Row numbers and totals do not depend on
// sides, so neither Push nor Pull is needed.
void TSelectionList::SetAllSides(int32_t sides) {
    sides &= SideBoth;
    if (sides == 0) {
        Clear();
        return;
    }
    std::vector<int32_t> stack;
    if (root_ >= 0) stack.push_back(root_);
    while (!stack.empty()) {
        TNode& node = nodes_[static_cast<size_t>(stack.back())];
        stack.pop_back();
        node.Sides = sides;
        if (node.Left >= 0) stack.push_back(node.Left);
        if (node.Right >= 0) stack.push_back(node.Right);
    }
}

void TSelectionList::SwapSides() {
    std::vector<int32_t> stack;
    if (root_ >= 0) stack.push_back(root_);
    while (!stack.empty()) {
        TNode& node = nodes_[static_cast<size_t>(stack.back())];
        stack.pop_back();
        node.Sides = SwappedSides(node.Sides);
        if (node.Left >= 0) stack.push_back(node.Left);
        if (node.Right >= 0) stack.push_back(node.Right);
    }
}

// Descends with the shifts owed by the ancestors added up in offset, since a const method cannot
// push them. An unselected row gives 0.
int32_t TSelectionList::SidesAt(int32_t row) const {
    int32_t n = root_;
    int32_t offset = 0;
    while (n >= 0) {
        const TNode& node = nodes_[static_cast<size_t>(n)];
        if (row < node.First + offset) {
            offset += node.Lazy;
            n = node.Left;
        } else if (row > node.Last + offset) {
            offset += node.Lazy;
            n = node.Right;
        } else {
            return node.Sides;
        }
    }
    return 0;
}

// No removal is needed before adding, because AddRange overrides the sides a row already has.
void TSelectionList::SetRowSides(int32_t row, int32_t sides) {
    if (sides != 0)
        AddRange(row, row, sides);
    else
        RemoveRange(row, row);
}

// The free list must go with the nodes: its indices would otherwise name slots that no longer
// exist.
void TSelectionList::Clear() {
    nodes_.clear();
    free_.clear();
    root_ = -1;
}

// ---- TDisplayList: row tree ------------------------------------------------------

void TDisplayList::Pull(int32_t n) {
    // Also points the children back at n. The Parent of n itself is left to whoever links n next.
    TRowNode& node = rows_[static_cast<size_t>(n)];
    node.Size = 1 + Size(node.Left) + Size(node.Right);
    if (node.Left >= 0) rows_[static_cast<size_t>(node.Left)].Parent = n;
    if (node.Right >= 0) rows_[static_cast<size_t>(node.Right)].Parent = n;
}

// Puts the first k rows in a and the rest in b. With 3 rows on the left and k = 5, the node goes
// to a and 5 - 3 - 1 = 1 more row is taken from its right subtree.
void TDisplayList::SplitAt(int32_t t, int32_t k, int32_t& a, int32_t& b) {
    if (t < 0) {
        a = b = -1;
        return;
    }
    TRowNode& node = rows_[static_cast<size_t>(t)];
    if (Size(node.Left) < k) {
        int32_t r = -1;
        SplitAt(node.Right, k - Size(node.Left) - 1, r, b);
        rows_[static_cast<size_t>(t)].Right = r;
        a = t;
    } else {
        int32_t l = -1;
        SplitAt(node.Left, k, a, l);
        rows_[static_cast<size_t>(t)].Left = l;
        b = t;
    }
    Pull(t);
    // A cut-off root would still name its former parent, and IndexOfNode would then climb into the
    // wrong tree.
    if (a >= 0) rows_[static_cast<size_t>(a)].Parent = -1;
    if (b >= 0) rows_[static_cast<size_t>(b)].Parent = -1;
}

// The rows of a come before those of b. The new root gets Parent -1 in case it ends up on top; if
// it becomes a child instead, the caller's Pull sets the link.
int32_t TDisplayList::Merge(int32_t a, int32_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    if (rows_[static_cast<size_t>(a)].Priority > rows_[static_cast<size_t>(b)].Priority) {
        const int32_t r = Merge(rows_[static_cast<size_t>(a)].Right, b);
        rows_[static_cast<size_t>(a)].Right = r;
        Pull(a);
        rows_[static_cast<size_t>(a)].Parent = -1;
        return a;
    }
    const int32_t l = Merge(a, rows_[static_cast<size_t>(b)].Left);
    rows_[static_cast<size_t>(b)].Left = l;
    Pull(b);
    rows_[static_cast<size_t>(b)].Parent = -1;
    return b;
}

int32_t TDisplayList::NodeAt(int32_t row) const {
    if (row < 0 || row >= Count()) return -1;
    int32_t n = rowRoot_;
    while (n >= 0) {
        const TRowNode& node = rows_[static_cast<size_t>(n)];
        const int32_t left = Size(node.Left);
        if (row < left) {
            n = node.Left;
        } else if (row == left) {
            return n;
        } else {
            // Makes the row relative to the right subtree: with 3 rows on the left, row 5 becomes
            // row 1 there.
            row -= left + 1;
            n = node.Right;
        }
    }
    return -1;
}

int32_t TDisplayList::IndexOfNode(int32_t n) const {
    int32_t index = Size(rows_[static_cast<size_t>(n)].Left);
    while (rows_[static_cast<size_t>(n)].Parent >= 0) {
        const int32_t p = rows_[static_cast<size_t>(n)].Parent;
        // Coming up from the right means that the parent and its whole left subtree precede this
        // node. Coming up from the left adds nothing.
        if (rows_[static_cast<size_t>(p)].Right == n) index += Size(rows_[static_cast<size_t>(p)].Left) + 1;
        n = p;
    }
    return index;
}

// ---- TDisplayList ---------------------------------------------------------------------

TDisplayList::TDisplayList() {
    rows_.reserve(InitialRowCapacity);
    nodeOf_.reserve(InitialRowCapacity);
}

TDisplayList::~TDisplayList() {
    try {
        // The control is only told to let go of this list, never deleted here. An exception
        // leaving a destructor would end the program, hence the catch.
        if (listBox_) listBox_->SetDisplayList(nullptr);
    } catch (...) {
    }
}

void TDisplayList::SetListBox(IDisplayListBox* control) {
    if (listBox_ == control) return;
    IDisplayListBox* old = listBox_;
    // Cleared before the old control is told, so that a call back into SetListBox(nullptr) from
    // there returns at once. For the same reason the new control is stored before it is given this
    // list.
    listBox_ = nullptr;
    if (old) old->SetDisplayList(nullptr);
    listBox_ = control;
    if (listBox_) {
        listBox_->SetDisplayList(this);
        listBox_->SetPaintSuppressed(paintSuppressed_);
    }
}

int32_t TDisplayList::Count() const {
    return Size(rowRoot_);
}

// Returns null for a row outside the list. The row noted in the pair is right only as of this
// lookup, because InsertRow and DeleteRow do not renumber the pairs.
TEntryCompare* TDisplayList::GetNode(int32_t row) {
    const int32_t n = NodeAt(row);
    if (n < 0) return nullptr;
    TEntryCompare* pair = rows_[static_cast<size_t>(n)].Pair;
    if (pair) pair->RowIndex.store(row, std::memory_order_relaxed);
    return pair;
}

// Finds the pair's node through the map and works out its row by climbing the tree, so inserting
// rows needs no renumbering. A pair not in the list gives -1.
int32_t TDisplayList::RowOf(TEntryCompare* pair) const {
    auto it = nodeOf_.find(pair);
    if (it == nodeOf_.end()) return -1;
    const int32_t row = IndexOfNode(it->second);
    if (pair) pair->RowIndex.store(row, std::memory_order_relaxed);
    return row;
}

// Returns the first row for which before is false, or Count() if it holds throughout. The rows
// must be sorted so that before holds for a leading run of them only.
int32_t TDisplayList::LowerBound(const std::function<bool(TEntryCompare*)>& before) const {
    int32_t count = 0;
    int32_t n = rowRoot_;
    while (n >= 0) {
        const TRowNode& node = rows_[static_cast<size_t>(n)];
        if (before(node.Pair)) {
            count += Size(node.Left) + 1;
            n = node.Right;
        } else {
            n = node.Left;
        }
    }
    return count;
}

int32_t TDisplayList::GetFocusedRow() {
    return listBox_ ? listBox_->GetItemIndex() : focusedRow_;
}

void TDisplayList::SetFocusedRow(int32_t row) {
    focusedRow_ = row;
    if (listBox_) listBox_->SetItemIndex(row);
}

int32_t TDisplayList::GetTopRow() {
    return listBox_ ? listBox_->GetTopIndex() : 0;
}

void TDisplayList::SetTopRow(int32_t row) {
    if (listBox_) listBox_->SetTopIndex(row);
}

// With a row height of 20 and a client height of 110, top row 10 gives 10 + 5 = 15, the partly
// visible row. If the height divides evenly the result is one row past the view, and it can also
// exceed the list, so callers compare it with the row count.
int32_t TDisplayList::GetBottomRow() {
    if (!listBox_) return -1;
    const int32_t height = listBox_->GetRowHeight();
    // A control not laid out yet has no row height: its view holds the top row only.
    const int32_t visible = height > 0 ? listBox_->GetClientHeight() / height : 0;
    return listBox_->GetTopIndex() + visible;
}

int32_t TDisplayList::GetRowSides(int32_t row) {
    return listBox_ ? listBox_->GetRowSides(row) : Selection.SidesAt(row);
}

void TDisplayList::SetRowSides(int32_t row, int32_t sides) {
    // Compares the masked value, since stray bits would make an unchanged row look changed and
    // repaint it.
    if (Selection.SidesAt(row) == (sides & SideBoth)) return;
    Selection.SetRowSides(row, sides & SideBoth);
    InvalidateRow(row);
}

// Changes the selection only; repainting the rows is left to the caller.
void TDisplayList::SelectRange(int32_t first, int32_t last, int32_t sides) {
    Selection.AddRange(first, last, sides);
}

void TDisplayList::SetRowSelected(int32_t row, bool selected) {
    if (IsRowSelected(row) == selected) return;
    Selection.SetRowSides(row, selected ? SideBoth : 0);
    InvalidateRow(row);
}

void TDisplayList::ClearSelection() {
    if (!listBox_) {
        Selection.Clear();
        return;
    }
    if (Selection.Count() == 0) return;
    const int32_t focused = GetFocusedRow();
    // If only the focused row is selected, SetRowSides clears it and repaints that single row.
    if (Selection.SelectedCount() == 1 && IsRowSelected(focused)) {
        SetRowSides(focused, 0);
        return;
    }
    // Cleared at once; only the selected rows in view need repainting.
    const std::vector<TSelRange> ranges = Selection.Ranges();
    // The ranges were copied first, because after this nothing tells which rows were selected and
    // need painting.
    Selection.Clear();
    const int32_t top = GetTopRow();
    const int32_t bottom = std::min(GetBottomRow(), Count() - 1);
    for (const TSelRange& r : ranges)
        for (int32_t row = std::max(r.First, top); row <= std::min(r.Last, bottom); ++row)
            InvalidateRow(row);
}

void TDisplayList::SetAllSides(int32_t sides) {
    Selection.SetAllSides(sides);
}

void TDisplayList::SwapSides() {
    // A current side other than left becomes left, so this is a plain toggle only between left and
    // right.
    if (listBox_) listBox_->SetCurrentSide(listBox_->GetCurrentSide() == SideLeft ? SideRight : SideLeft);
    Selection.SwapSides();
}

// The map and the free list hold indices into rows_, so all of them have to be emptied together.
// The pairs themselves are not deleted, and the control is not told; Clear does that.
void TDisplayList::ClearRows() {
    rows_.clear();
    freeRows_.clear();
    rowRoot_ = -1;
    nodeOf_.clear();
    Selection.Clear();
}

void TDisplayList::Clear() {
    ClearRows();
    if (listBox_) {
        listBox_->SetItemCount(0);
        listBox_->SetTopIndex(0);
    }
}

// Calls may nest. While the depth is above zero, InsertRow and DeleteRow leave the control's item
// count alone, and the outermost EndUpdate sets it.
void TDisplayList::BeginUpdate() {
    ++batchDepth_;
    if (listBox_) listBox_->BeginBaseUpdate();
}

void TDisplayList::EndUpdate() {
    if (batchDepth_ <= 0) throw EZVException("Mismatched BeginUpdate/EndUpdate");
    --batchDepth_;
    if (listBox_) listBox_->EndBaseUpdate();
    if (batchDepth_ > 0) return;
    if (listBox_) {
        listBox_->SetItemCount(Count());
        // Makes up for the repaint that DeleteRow put off during the batch.
        if (repaintPending_) listBox_->InvalidateFrom(-1);
    }
    repaintPending_ = false;
}

void TDisplayList::BeginListBoxUpdate() {
    if (listBox_) listBox_->BeginUpdate();
}

void TDisplayList::EndListBoxUpdate() {
    if (listBox_) listBox_->EndUpdate();
}

// Remembered as well as forwarded, so that SetListBox can apply it to a control attached later.
void TDisplayList::SetPaintSuppressed(bool on) {
    paintSuppressed_ = on;
    if (listBox_) listBox_->SetPaintSuppressed(on);
}

// A row equal to Count() appends; anything beyond that throws before the list is changed.
void TDisplayList::InsertRow(int32_t row, TEntryCompare* pair) {
    if (row < 0 || row > Count())
        throw EZVException("List index out of bounds (" + std::to_string(row) + ")");
    int32_t n;
    if (!freeRows_.empty()) {
        n = freeRows_.back();
        freeRows_.pop_back();
        rows_[static_cast<size_t>(n)] = TRowNode{pair, NextPriority(seed_)};
    } else {
        rows_.push_back(TRowNode{pair, NextPriority(seed_)});
        n = static_cast<int32_t>(rows_.size() - 1);
    }
    int32_t a, b;
    SplitAt(rowRoot_, row, a, b);
    rowRoot_ = Merge(Merge(a, n), b);
    // A pair listed twice keeps its first row for RowOf.
    nodeOf_.emplace(pair, n);
    Selection.InsertRow(row);

    if (!listBox_) return;
    const int32_t top = GetTopRow();
    // Keeps the rows on screen in place when one is added above them: with top row 10, an insert
    // at 4 makes it 11. A view at the very top stays there, so a row inserted at 0 comes into
    // sight.
    if (top > 0 && top >= row) listBox_->SetTopIndex(top + 1);
    if (batchDepth_ == 0) listBox_->SetItemCount(Count());
    const int32_t focused = listBox_->GetItemIndex();
    // Keeps the focus on the same pair. Outside a batch the count was raised first, so a focus on
    // the last row moves to an index the control already has.
    if (focused >= row) listBox_->SetItemIndex(focused + 1);
}

void TDisplayList::DeleteRow(int32_t row) {
    if (row < 0 || row >= Count())
        throw EZVException("List index out of bounds (" + std::to_string(row) + ")");
    int32_t a, rest, m, b;
    // The first cut separates the rows before this one, the second takes exactly one node off the
    // rest.
    SplitAt(rowRoot_, row, a, rest);
    SplitAt(rest, 1, m, b);
    rowRoot_ = Merge(a, b);
    TEntryCompare* pair = rows_[static_cast<size_t>(m)].Pair;
    // If the pair is listed twice, the map may name its other node, and that entry must survive.
    if (auto it = nodeOf_.find(pair); it != nodeOf_.end() && it->second == m) nodeOf_.erase(it);
    rows_[static_cast<size_t>(m)].Pair = nullptr;
    freeRows_.push_back(m);
    Selection.DeleteRow(row);

    if (!listBox_) return;
    const int32_t top = GetTopRow();
    if (top > 0) {
        if (row < top) {
            listBox_->SetTopIndex(top - 1);
        } else if (GetBottomRow() >= listBox_->GetItemCount()) {
            listBox_->SetTopIndex(top - 1);
            if (batchDepth_ > 0)
                repaintPending_ = true;
            else
                listBox_->InvalidateFrom(-1);
        }
    }
    if (batchDepth_ == 0) {
        listBox_->SetItemCount(Count());
        if (GetBottomRow() >= Count()) listBox_->InvalidateFrom(-1);
    }
    const int32_t focused = listBox_->GetItemIndex();
    // A focus below the deleted row follows its pair, and a focus on the deleted row goes to the
    // one before it: with focus 5, deleting row 2 or row 5 gives 4. Focus 0 stays.
    if (focused > 0 && focused >= row) listBox_->SetItemIndex(focused - 1);
}

void TDisplayList::ForEachSelected(const TSelectedWalk& callback) {
    // Ranges may name rows past the end of the list: only listed rows are visited.
    const std::vector<TSelRange> ranges = Selection.Ranges();
    bool stop = false;
    for (const TSelRange& r : ranges) {
        // The row numbers come from the copied ranges and do not follow rows that the callback
        // inserts or deletes. Count() is read again at each step, so a list that shrinks meanwhile
        // ends the walk in time.
        for (int64_t row = std::max(r.First, 0); row <= r.Last; ++row) {
            if (row >= Count()) break;
            const auto at = static_cast<int32_t>(row);
            callback(at, r.Sides, stop, GetNode(at));
            if (stop) return;
        }
    }
}

void TDisplayList::InvalidateRow(int32_t row) {
    if (listBox_) listBox_->InvalidateRow(row);
}

void TDisplayList::InvalidateFromRow(int32_t row) {
    if (listBox_) listBox_->InvalidateFrom(row);
}
