/*
 * Decides which pairs of the comparison tree get a row, and keeps those rows in tree order while
 * the tree changes. A change notice, or a folder opening or closing, reaches TDisplayHandler,
 * which asks TDisplayCriteria whether a pair passes, finds its row by tree position and calls the
 * row operations that TDblLBHandler carries out on the display list. The handlers share the pairs'
 * LineFlags and each folder's LastShownLeft and LastShownRight, so a row change and its flag
 * update belong together. ShowChildren, HideChildren and CompareChanged call RowsSettled once
 * their row changes are done. Scroll position and selection are remembered as pairs and looked up
 * again on restore, because row numbers may have changed by then.
 */
#include "sesDisplay.h"

#include "sesRoot.h"
#include "zvExceptions.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

std::atomic<bool> SuppressFilters{false};

namespace {

// Guards gSettingsSource only; the source itself is called after the lock is released.
std::mutex gSettingsLock;
TDisplayFilterSettingsSource gSettingsSource;

// Each column is its letter followed by its width. The three widths below repeat these numbers for
// Reset, so both must be changed together.
constexpr const char* DefaultColumns = "n190s90t130";
constexpr int32_t DefaultNameWidth = 190;
constexpr int32_t DefaultSizeWidth = 90;
constexpr int32_t DefaultTimeWidth = 130;
// Column numbers may carry bit 7; it names the same column.
constexpr int32_t ColumnFlagBit = 0x80;

// LineFlags bits.
constexpr uint8_t lfLeftMissing = 1;
// A shown row carries a last bit when no later shown sibling has an entry on that side; the row
// itself may lack one and then carries the missing bit too.
constexpr uint8_t lfLeftLast = 2;
constexpr uint8_t lfRightMissing = 4;
constexpr uint8_t lfRightLast = 8;
// The bits of LineFlags outside this mask are left untouched by the updates below.
constexpr uint8_t lfSideBits = 0x0F;

bool IsExpandedFolder(TEntryCompare* pair) {
    return pair->IsTFolderCompare() && static_cast<TFolderCompare*>(pair)->Expanded;
}

// The pair holds an entry on the side that is not the missing-side placeholder.
bool HasRealEntry(TEntryCompare* pair, int32_t side) {
    TEntry* e = pair->GetEntry(side);
    return e && e != MissingSideContainer();
}

// The number of ancestors: a folder's level counts them, so no walk up.
int32_t Depth(TEntryCompare* pair) {
    TFolderCompare* parent = pair->Parent;
    return parent ? parent->Level + 1 : 0;
}

// Keeps a batch of row changes balanced on every path.
class TRowBatch {
public:
    explicit TRowBatch(TDisplayHandler& handler) : handler_(handler) { handler_.BeginRowUpdate(); }
    ~TRowBatch() {
        // A destructor may run while another exception unwinds, and one escaping from here would
        // end the program.
        try {
            handler_.EndRowUpdate();
        } catch (...) {
        }
    }
    TRowBatch(const TRowBatch&) = delete;
    TRowBatch& operator=(const TRowBatch&) = delete;

private:
    TDisplayHandler& handler_;
};

} // namespace

void SetDisplayFilterSettingsSource(TDisplayFilterSettingsSource source) {
    std::lock_guard g(gSettingsLock);
    gSettingsSource = std::move(source);
}

TDisplayFilterSettings GetDisplayFilterSettings() {
    // The copy lets the source run outside the lock, so it may take its time, or install another
    // source, without blocking or deadlocking on gSettingsLock.
    TDisplayFilterSettingsSource source;
    {
        std::lock_guard g(gSettingsLock);
        source = gSettingsSource;
    }
    return source ? source() : TDisplayFilterSettings{};
}

TTreePosition TreePosition(TEntryCompare* q, TEntryCompare* p) {
    if (q == p) return tpSame;
    int32_t dq = Depth(q);
    int32_t dp = Depth(p);
    TEntryCompare* a = q;
    TEntryCompare* b = p;
    // The deeper pair is lifted to the other's depth first. Reaching the other pair on the way
    // means one is an ancestor: q below p is inside it, while q above p is listed before it, since
    // a folder precedes its children.
    for (; dq > dp; --dq)
        a = a->Parent;
    if (a == p) return tpInside;
    for (; dp > dq; --dp)
        b = b->Parent;
    if (b == q) return tpBefore;
    // Both are now equally deep and distinct, so climbing in step ends at two siblings, whose
    // Index decides. For q = A/x and p = B/y the comparison is between A and B. Two roots also end
    // the loop, as both parents are null.
    while (a->Parent != b->Parent) {
        a = a->Parent;
        b = b->Parent;
    }
    // Pairs of two different trees have no order; put q after.
    if (!a->Parent) return tpAfter;
    return a->Index < b->Index ? tpBefore : tpAfter;
}

// ---- TDisplayCriteria ------------------------------------------------------------------

TDisplayCriteria::TDisplayCriteria() {
    Reset();
}

void TDisplayCriteria::Reset() {
    DisplayMask = DefaultDisplayMask;
    ColumnWidths.fill(0);
    ColumnWidths[lcName] = DefaultNameWidth;
    ColumnWidths[lcSize] = DefaultSizeWidth;
    ColumnWidths[lcTime] = DefaultTimeWidth;
    Modified = false;
}

void TDisplayCriteria::LoadFromParams(const TParameterList& params) {
    DisplayMask = static_cast<uint8_t>(params.GetIntegerDef("Display", DefaultDisplayMask) & 0xFF);
    SortBy = params.GetIntegerDef("SortBy", 0);
    ColumnWidths.fill(0);
    const std::string cols = params.GetStringDef("Cols", DefaultColumns);
    size_t i = 0;
    while (i < cols.size()) {
        // strchr also finds the terminating zero, so a zero character in the text must be ruled
        // out first; it would otherwise give index 9, one past the end of ColumnWidths.
        const char* letter = cols[i] ? std::strchr(ColumnLetters, cols[i]) : nullptr;
        ++i;
        if (!letter) continue;
        // In "n190s90t130" the letter s stands at offset 4 of ColumnLetters, so 90 goes to column
        // 5. A letter without digits gets width 0, a repeated letter keeps its last width, and
        // unknown characters are skipped.
        int64_t width = 0;
        while (i < cols.size() && cols[i] >= '0' && cols[i] <= '9') {
            // Saturates: a stored width never wraps round to a small or negative one.
            width = std::min<int64_t>(width * 10 + (cols[i] - '0'), INT32_MAX);
            ++i;
        }
        ColumnWidths[static_cast<size_t>(letter - ColumnLetters + 1)] = static_cast<int32_t>(width);
    }
    // A sort column that is out of range or hidden falls back to the name, while the side byte
    // stays: 0x0205 becomes 0x0201 when the size column has no width.
    const int32_t column = SortBy & 0xFF;
    if (column < lcName || column > ListColumnCount || ColumnWidths[static_cast<size_t>(column)] == 0)
        SortBy = (SortBy & ~0xFF) | lcName;
    Modified = false;
}

void TDisplayCriteria::SaveToParams(TParameterList& params) {
    params.SetInteger("Display", DisplayMask);
    params.SetInteger("SortBy", SortBy);
    std::string cols;
    // Hidden columns are left out, which works because loading starts from all zero widths.
    for (int32_t c = lcName; c <= ListColumnCount; ++c)
        if (ColumnWidths[static_cast<size_t>(c)] > 0) {
            cols += ColumnLetters[c - 1];
            cols += std::to_string(ColumnWidths[static_cast<size_t>(c)]);
        }
    params.SetString("Cols", cols);
    Modified = false;
}

uint8_t TDisplayCriteria::SetDisplayMask(uint8_t mask) {
    if (mask != DisplayMask) {
        DisplayMask = mask;
        Modified = true;
    }
    return mask;
}

void TDisplayCriteria::SetSortBy(int32_t sortBy) {
    if (sortBy != SortBy) {
        SortBy = sortBy;
        Modified = true;
    }
}

void TDisplayCriteria::SetColumnWidth(int32_t column, int32_t width) {
    column &= ~ColumnFlagBit;
    // Tested after bit 7 is removed, so column 0x81 with width 0 raises as well. Columns out of
    // range are ignored without an exception.
    if (column == lcName && width == 0) throw EZVException("Bad column size");
    if (column < lcName || column > ListColumnCount) return;
    if (ColumnWidths[static_cast<size_t>(column)] != width) {
        ColumnWidths[static_cast<size_t>(column)] = width;
        Modified = true;
    }
}

int32_t TDisplayCriteria::GetColumnWidth(int32_t column) const {
    column &= ~ColumnFlagBit;
    return column < lcName || column > ListColumnCount ? 0 : ColumnWidths[static_cast<size_t>(column)];
}

void TDisplayCriteria::SwapSides() {
    const int32_t side = (SortBy >> 8) & 0xFF;
    // Side 1 becomes 2, and any other value becomes 1, so 0x0105 turns into 0x0205 but a SortBy
    // with no side set turns to the left side.
    SetSortBy((SortBy & ~0xFF00) | ((side == 1 ? 2 : 1) << 8));
    // The bits that do not depend on a side are copied, and the paired ones are built into a new
    // mask from the unchanged DisplayMask, so that the first exchange cannot disturb the second.
    uint8_t mask = DisplayMask & static_cast<uint8_t>(csPending | csExact | csDifferent);
    if (DisplayMask & csLeftNewer) mask |= csLeftOlder;
    if (DisplayMask & csLeftOlder) mask |= csLeftNewer;
    if (DisplayMask & csLeftOnly) mask |= csRightOnly;
    if (DisplayMask & csRightOnly) mask |= csLeftOnly;
    mask |= DisplayMask & 0x80;
    SetDisplayMask(mask);
}

bool TDisplayCriteria::PassesDisplayFilter(TEntryCompare* pair, uint8_t mask, bool apply) const {
    if (!pair) return false;
    TEntry* left = pair->GetEntry(1);
    TEntry* right = pair->GetEntry(2);
    // A pair with neither entry fails even while SuppressFilters is on, because this return comes
    // before that flag is read.
    if (!left && !right) {
        if (apply) pair->DisplayFiltered = true;
        return false;
    }
    bool passes = !pair->IsFiltered(3);
    if (passes)
        if (TFolderCompare* parent = pair->Parent) passes = !parent->FilteredOnPath();

    const TDisplayFilterSettings settings = GetDisplayFilterSettings();
    // The state is read once, so all the tests below judge the same value even if it changes
    // meanwhile.
    const TCompareState state = pair->State.load();
    if (pair->IsFolderPair()) {
        // With ShowEmpties the mask and the emptiness tests are skipped for folders, but only when
        // applying; a mere query ignores the preference.
        if (!(apply && settings.ShowEmpties)) {
            auto* folder = pair->IsTFolderCompare() ? static_cast<TFolderCompare*>(pair) : nullptr;
            // A built folder without children, or with state csNone, has nothing to show. An
            // unbuilt one is not judged empty, and while a folder is pending its state is not held
            // against the mask.
            if (folder && folder->Built && (folder->GetChildCount() == 0 || state == csNone))
                passes = false;
            else if (!(state & csPending))
                passes = passes && (mask & state) != 0;
        }
    } else {
        // With any of these bits in the mask, a file pair is matched by its state, and in the
        // folder window a pair that is only pending passes too. With none of them, just the
        // missing side counts: csLeftOnly lets a pair through when the right entry is absent.
        constexpr uint8_t stateBits = csExact | csDifferent | csLeftNewer | csLeftOlder;
        if (mask & stateBits)
            passes = passes && ((mask & state) != 0 || (settings.FolderWindowRun && state == csPending));
        else
            passes = passes && (((mask & csRightOnly) && !left) || ((mask & csLeftOnly) && !right));
    }
    if (apply) pair->DisplayFiltered = !passes;
    return passes || SuppressFilters.load();
}

// ---- TDisplayHandler --------------------------------------------------------------------

TDisplayHandler::TDisplayHandler(TDisplayCriteria* criteria) : Criteria(criteria) {}

int32_t TDisplayHandler::InsertVisibleChildren(TFolderCompare* folder) {
    // The root has row -1, so its children start at row 0 by the same sum.
    return InsertChildrenAt(folder, PairRow(folder) + 1);
}

// The open folders below are walked from a list rather than the stack, as
// deep as the tree goes.
int32_t TDisplayHandler::InsertChildrenAt(TFolderCompare* top, int32_t row) {
    const int32_t start = row;
    // Each element holds an open folder and the index of its next child to visit.
    std::vector<std::pair<TFolderCompare*, int32_t>> path{{top, 0}};
    while (!path.empty()) {
        auto& [folder, next] = path.back();
        if (next >= folder->GetChildCount()) {
            path.pop_back();
            continue;
        }
        // The index must advance before the emplace_back below, which may move the vector's
        // storage and leave folder and next dangling.
        TEntryCompare* child = folder->GetChild(next++);
        // A child that fails is skipped with its whole subtree, even when it is an expanded
        // folder.
        if (Criteria && !Criteria->ApplyTo(child)) continue;
        ShowRow(child, row, false);
        ++row;
        if (IsExpandedFolder(child)) path.emplace_back(static_cast<TFolderCompare*>(child), 0);
    }
    return row - start;
}

int32_t TDisplayHandler::HideDescendants(TFolderCompare* top) {
    int32_t removed = 0;
    // Last child first; an open folder's row goes after the rows below it.
    struct TLevel {
        TFolderCompare* folder;
        int32_t next;
    };
    std::vector<TLevel> path{{top, top->GetChildCount() - 1}};
    while (!path.empty()) {
        TLevel& level = path.back();
        // The folder's children are done. Its own row goes now, except for the top folder, which
        // leaves the path empty and keeps its row.
        if (level.next < 0) {
            TFolderCompare* done = level.folder;
            path.pop_back();
            if (!path.empty()) {
                HideRow(done, false);
                --removed;
            }
            continue;
        }
        TEntryCompare* child = level.folder->GetChild(level.next--);
        // A child without a row has no shown descendants either, so nothing below it needs
        // visiting.
        if (!child || !Shown(child)) continue;
        if (IsExpandedFolder(child)) {
            auto* folder = static_cast<TFolderCompare*>(child);
            path.push_back({folder, folder->GetChildCount() - 1});
            continue;
        }
        HideRow(child, false);
        --removed;
    }
    return removed;
}

int32_t TDisplayHandler::RowAfterSubtree(TEntryCompare* pair) {
    // The search relies on the rows standing in tree order, so that the matching ones form a
    // leading run. For rows A, A/x, A/y, B and pair A, three rows match and the result is 3.
    return CountLeadingRows([pair](TEntryCompare* q) { return TreePosition(q, pair) != tpAfter; });
}

int32_t TDisplayHandler::InsertionRow(TEntryCompare* pair) {
    // Position in the tree is used rather than the sibling index, because filtered siblings have
    // no row and open ones have several.
    return CountLeadingRows([pair](TEntryCompare* q) { return TreePosition(q, pair) == tpBefore; });
}

int32_t TDisplayHandler::LastShownRow(TFolderCompare* parent, int32_t side) {
    TEntryCompare* last = parent->GetChild(side == 2 ? parent->LastShownRight : parent->LastShownLeft);
    const int32_t row = last ? RowOf(last) : -1;
    return row >= 0 ? row : PairRow(parent) + 1;
}

void TDisplayHandler::ShowChildren(TFolderCompare* folder) {
    TCriticalSectionGuard guard(Lock);
    if (!folder->Built) throw EZVException("Internal Error: Attempt to open an unbuilt folder");
    if (folder->Expanded) return;
    const bool root = !folder->Parent;
    // A folder without a row only remembers that it is open; ShowPair inserts its children when
    // the folder itself gets a row.
    if (!root && !Shown(folder)) {
        folder->Expanded = true;
        return;
    }
    int32_t n = 0;
    {
        // The inner scope ends the batch before the repaints below, so they work on the finished
        // rows.
        TRowBatch batch(*this);
        folder->Expanded = true;
        n = InsertVisibleChildren(folder);
    }
    const int32_t row = PairRow(folder);
    if (n == 0)
        RepaintRow(row);
    else if (root)
        RepaintFrom(-1);
    else
        RepaintRange(row, row + n);
    RowsSettled();
}

void TDisplayHandler::HideChildren(TFolderCompare* folder) {
    TCriticalSectionGuard guard(Lock);
    if (!folder->Expanded) return;
    const bool root = !folder->Parent;
    if (!root && !Shown(folder)) {
        folder->Expanded = false;
        return;
    }
    int32_t n = 0;
    {
        TRowBatch batch(*this);
        folder->Expanded = false;
        // HideDescendants does not look at the top folder's Expanded, so clearing it first is
        // harmless. The result is zero or negative, hence the repaint runs from the folder's row
        // down instead of over a counted range.
        n = HideDescendants(folder);
    }
    const int32_t row = PairRow(folder);
    if (n == 0)
        RepaintRow(row);
    else if (root)
        RepaintFrom(-1);
    else
        RepaintFrom(row);
    RowsSettled();
}

void TDisplayHandler::ShowPair(TEntryCompare* pair) {
    TFolderCompare* parent = pair->Parent;
    if (!parent) return;
    // The pair can only get a row when its parent is the root or has a row itself, and is open.
    if (parent->Parent && !Shown(parent)) return;
    if (!parent->Expanded || Shown(pair)) return;
    if (Criteria && !Criteria->ApplyTo(pair)) return;
    const int32_t row = InsertionRow(pair);
    ShowRow(pair, row, true);
    // A folder that was open when the filter hid it has kept Expanded, so its passing descendants
    // come back with it. They are inserted without repainting, and one repaint covers them.
    if (IsExpandedFolder(pair)) {
        InsertChildrenAt(static_cast<TFolderCompare*>(pair), row + 1);
        RepaintFrom(row + 1);
    }
}

void TDisplayHandler::PairLeaving(TEntryCompare* pair) {
    TCriticalSectionGuard guard(Lock);
    if (Shown(pair)) HidePair(pair);
}

void TDisplayHandler::HidePair(TEntryCompare* pair) {
    const int32_t r = RowOf(pair);
    if (r < 0) return;
    // Measured while all the rows are still there. For a folder at row 4 with two shown
    // descendants it gives 7, which could not be found after the deletions.
    const int32_t e = RowAfterSubtree(pair);
    if (IsExpandedFolder(pair)) HideDescendants(static_cast<TFolderCompare*>(pair));
    HideRow(pair, true);
    if (r != e) RepaintRange(r, e);
}

void TDisplayHandler::UpdateLineFlagsOnShow(TEntryCompare* pair, int32_t side) {
    TFolderCompare* parent = pair->Parent;
    if (!parent) return;
    const int32_t i = pair->Index;
    // When only one side changed, the other side's two bits are kept as they are; side 0 works out
    // all four anew.
    const uint8_t kept = side == 1   ? (lfRightMissing | lfRightLast)
                         : side == 2 ? (lfLeftMissing | lfLeftLast)
                                     : 0;
    uint8_t flags = static_cast<uint8_t>(pair->LineFlags & (kept | ~lfSideBits));
    auto part = [&](int32_t s, uint8_t missingBit, uint8_t lastBit, int32_t& lastShown) {
        const bool present = pair->GetEntry(s) != nullptr;
        if (!present) flags |= missingBit;
        // A later sibling is already last on this side, so this row gets no last bit and the
        // record stays.
        if (i < lastShown) return;
        flags |= lastBit;
        if (!present) return;
        // The pair becomes the last one with an entry, so the siblings from the old last up to it
        // lose the bit. With lastShown 2 and a pair at index 5, children 4, 3 and 2 are cleared
        // and lastShown becomes 5; with -1 the loop runs down to child 0.
        for (int32_t k = i - 1; k >= std::max(lastShown, 0); --k)
            if (TEntryCompare* sibling = parent->GetChild(k))
                sibling->LineFlags = static_cast<uint8_t>(sibling->LineFlags & ~lastBit);
        lastShown = i;
    };
    if (side == 0 || side == 1) part(1, lfLeftMissing, lfLeftLast, parent->LastShownLeft);
    if (side == 0 || side == 2) part(2, lfRightMissing, lfRightLast, parent->LastShownRight);
    pair->LineFlags = flags;
}

void TDisplayHandler::UpdateLineFlagsOnHide(TEntryCompare* pair, int32_t side) {
    TFolderCompare* parent = pair->Parent;
    if (!parent) return;
    const int32_t i = pair->Index;
    auto part = [&](int32_t s, uint8_t missingBit, uint8_t lastBit, int32_t& lastShown) {
        // Only a pair that was itself the last one with an entry on this side changes anything;
        // the others leave siblings and record alone.
        if ((pair->LineFlags & (missingBit | lastBit)) != lastBit) return;
        // Walks back and gives the last bit to each shown sibling until one has an entry. If
        // children 0, 1 and 2 are shown, 1 is right-only and 2 goes, then on the left both 1 and 0
        // get the bit and LastShownLeft becomes 0, while on the right the walk ends at 1.
        for (int32_t k = std::min(i, parent->GetChildCount()) - 1; k >= 0; --k) {
            TEntryCompare* sibling = parent->GetChild(k);
            if (!sibling || !Shown(sibling)) continue;
            sibling->LineFlags = static_cast<uint8_t>(sibling->LineFlags | lastBit);
            if (sibling->GetEntry(s)) {
                lastShown = k;
                return;
            }
        }
        lastShown = -1;
    };
    if (side == 0 || side == 1) part(1, lfLeftMissing, lfLeftLast, parent->LastShownLeft);
    if (side == 0 || side == 2) part(2, lfRightMissing, lfRightLast, parent->LastShownRight);
    // With a side given, the pair stays shown and has lost just that entry. The missing bit is set
    // only now because part reads the old flags to learn whether the pair was last.
    if (side == 1) pair->LineFlags = static_cast<uint8_t>(pair->LineFlags | lfLeftMissing);
    if (side == 2) pair->LineFlags = static_cast<uint8_t>(pair->LineFlags | lfRightMissing);
}

void TDisplayHandler::CompareChanged(TEntryCompare* pair, TCompareNotice kind, int32_t side) {
    TCriticalSectionGuard guard(Lock);
    // The root has no row, so notices about it change nothing here.
    if (!pair || !pair->Parent) return;
    TFolderCompare* parent = pair->Parent;
    const int32_t lastSide = side == 2 ? 2 : 1;
    switch (kind) {
    case cnEntryRemoved: {
        if (!Shown(pair)) return;
        // The row goes when both entries are gone, or when the loss of one makes the pair fail the
        // filter; otherwise it stays with a side missing.
        if ((!pair->GetEntry(1) && !pair->GetEntry(2)) || (Criteria && !Criteria->ApplyTo(pair))) {
            HidePair(pair);
            break;
        }
        UpdateLineFlagsOnHide(pair, side);
        const int32_t row = RowOf(pair);
        // Read after the flags were updated, so this is the new last child. The rows from it down
        // to the pair may have gained the last bit and are repainted together; with no such child,
        // the repaint starts right below the parent.
        TEntryCompare* last =
            parent->GetChild(lastSide == 1 ? parent->LastShownLeft : parent->LastShownRight);
        const int32_t lastRow = last ? RowOf(last) : -1;
        if (lastRow < 0)
            RepaintRange(PairRow(parent) + 1, row);
        else if (lastRow < row)
            RepaintRange(lastRow, row);
        else
            RepaintRow(row);
        break;
    }
    case cnStateChanged:
    case cnEntryAdded:
    case cnContent:
    case cnAttributes:
    case cnModifiedTime: {
        // A change can also make a hidden pair pass the filter, so every kind handled here may
        // bring in a row.
        if (!Shown(pair)) {
            ShowPair(pair);
            break;
        }
        if (Criteria && !Criteria->ApplyTo(pair)) {
            HidePair(pair);
            break;
        }
        const int32_t row = RowOf(pair);
        if (kind != cnEntryAdded) {
            RepaintRow(row);
            break;
        }
        // The last shown child on that side before the change.
        TEntryCompare* last =
            parent->GetChild(lastSide == 1 ? parent->LastShownLeft : parent->LastShownRight);
        // This moves LastShownLeft or LastShownRight, which is why last was fetched before it. The
        // rows from the old last child down to this pair may have lost the last bit.
        UpdateLineFlagsOnShow(pair, side);
        const int32_t lastRow = last ? RowOf(last) : -1;
        if (lastRow < 0)
            RepaintRange(PairRow(parent) + 1, row);
        else if (lastRow < row)
            RepaintRange(lastRow, row);
        else
            RepaintFrom(row);
        break;
    }
    default:
        return;
    }
    RowsSettled();
}

void TDisplayHandler::InvalidateRow(int32_t row) {
    RepaintRow(row);
}

// ---- TDblLBHandler ---------------------------------------------------------------------

TDblLBHandler::TDblLBHandler(TDisplayCriteria* criteria, TDisplayList* displayList)
    : TDisplayHandler(criteria), DisplayList(displayList) {
    if (DisplayList) DisplayList->SetPaintSuppressed(true);
}

void TDblLBHandler::ShowRow(TEntryCompare* pair, int32_t row, bool repaint) {
    TFolderCompare* parent = pair->Parent;
    int32_t first = row;
    // Found before the insertion, as UpdateLineFlagsOnShow makes the new pair the last child and
    // the old one's row would be lost. If the last left child is at row 5, the last right one at 7
    // and the pair goes in at 8, the repaint starts at 5.
    if (repaint && parent)
        for (int32_t side = 1; side <= 2; ++side)
            if (HasRealEntry(parent, side)) first = std::min(first, LastShownRow(parent, side));
    DisplayList->InsertRow(row, pair);
    pair->RowIndex = row;
    UpdateLineFlagsOnShow(pair, 0);
    if (!repaint) return;
    if (first == row)
        RepaintFrom(row);
    else
        RepaintRange(first, row);
}

void TDblLBHandler::HideRow(TEntryCompare* pair, bool repaint) {
    // The row must be looked up before it is deleted. The flags follow the deletion, and only then
    // does LastShownRow give the children that are last now, the reverse of the order in ShowRow.
    const int32_t row = DisplayList->RowOf(pair);
    if (row >= 0) DisplayList->DeleteRow(row);
    pair->RowIndex = -1;
    UpdateLineFlagsOnHide(pair, 0);
    if (!repaint || row < 0) return;
    int32_t first = row;
    if (TFolderCompare* parent = pair->Parent)
        for (int32_t side = 1; side <= 2; ++side)
            if (HasRealEntry(parent, side)) first = std::min(first, LastShownRow(parent, side));
    if (first == row)
        RepaintFrom(row);
    else
        RepaintRange(first, row);
}

void TDblLBHandler::RepaintRow(int32_t row) {
    DisplayList->InvalidateRow(row);
}

void TDblLBHandler::RepaintFrom(int32_t row) {
    DisplayList->InvalidateFromRow(row);
}

void TDblLBHandler::RepaintRange(int32_t first, int32_t last) {
    const int32_t top = DisplayList->GetTopRow();
    const int32_t bottom = DisplayList->GetBottomRow();
    // The range only decides whether the view is touched; the repaint then runs to the end,
    // because rows below may have moved. With rows 10 to 30 in view, 5 to 12 repaints from 10, 12
    // to 14 from 12, and 35 to 40 nothing.
    if ((first >= top && first <= bottom) || (first < top && top <= last))
        DisplayList->InvalidateFromRow(std::max(first, top));
}

void TDblLBHandler::BeginRowUpdate() {
    DisplayList->BeginUpdate();
}

void TDblLBHandler::EndRowUpdate() {
    DisplayList->EndUpdate();
}

void TDblLBHandler::BeginUpdate() {
    DisplayList->BeginListBoxUpdate();
}

void TDblLBHandler::EndUpdate() {
    DisplayList->EndListBoxUpdate();
}

void TDblLBHandler::SaveScrollPosition() {
    const int32_t count = DisplayList->Count();
    if (count == 0) {
        SavedPair = nullptr;
        SavedOffset = 0;
        return;
    }
    const int32_t focused = DisplayList->GetFocusedRow();
    const int32_t top = DisplayList->GetTopRow();
    // With a focused row its distance from the top is kept: focus 40 and top 30 give offset 10.
    // Without one the top pair is saved, and INT32_MAX marks that case for the restore.
    if (focused >= 0 && focused < count) {
        SavedPair = DisplayList->GetNode(focused);
        SavedOffset = focused - top;
    } else {
        SavedPair = DisplayList->GetNode(top);
        SavedOffset = INT32_MAX;
    }
}

void TDblLBHandler::RestoreScrollPosition() {
    IDisplayListBox* box = DisplayList->GetListBox();
    // Looked up, not reached: the pair may have left the tree meanwhile.
    const int32_t row = SavedPair ? DisplayList->RowOf(SavedPair) : -1;
    if (row >= 0 && box) {
        const int32_t count = DisplayList->Count();
        box->SetLastRowBound(count - 1);
        const int32_t height = box->GetRowHeight();
        const int32_t visible = height > 0 ? box->GetClientHeight() / height : 0;
        int32_t top;
        if (SavedOffset == INT32_MAX) {
            DisplayList->SetFocusedRow(-1);
            // The top is limited so that the view does not run past the last row: with 60 rows, 20
            // of them visible, and the pair now at row 52 with offset 10, it is 40 rather than 42.
            // A list shorter than the view gives a negative number, raised to 0 below.
            top = std::min(count - visible, row);
        } else {
            DisplayList->SetFocusedRow(row);
            top = std::min(count - visible, row - SavedOffset);
        }
        DisplayList->SetTopRow(std::max(0, top));
    }
    SavedPair = nullptr;
    SavedOffset = 0;
}

void TDblLBHandler::SaveSelection() {
    SavedSelection.clear();
    // Set even when nothing is selected, so that restoring brings back an empty selection too.
    HasSavedSelection = true;
    DisplayList->ForEachSelected([this](int32_t, int32_t sides, bool&, TEntryCompare* pair) {
        SavedSelection.push_back({pair, sides});
    });
    DisplayList->ClearSelection();
}

void TDblLBHandler::RestoreSelection() {
    if (!HasSavedSelection) return;
    DisplayList->ClearSelection();
    std::vector<std::pair<int32_t, int32_t>> rows;
    rows.reserve(SavedSelection.size());
    for (const TSavedSelection& saved : SavedSelection) {
        const int32_t row = DisplayList->RowOf(saved.Pair);
        if (row >= 0) rows.emplace_back(row, saved.Sides);
    }
    // Neighbouring rows with equal sides are selected as one range, which needs them in row order.
    // Rows 3, 4 and 5 with sides 3 and row 6 with sides 1 make two calls, 3 to 5 and 6 to 6.
    std::sort(rows.begin(), rows.end());
    for (size_t i = 0; i < rows.size();) {
        size_t j = i + 1;
        while (j < rows.size() && rows[j].first == rows[j - 1].first + 1 && rows[j].second == rows[i].second)
            ++j;
        DisplayList->SelectRange(rows[i].first, rows[j - 1].first, rows[i].second);
        i = j;
    }
    RepaintFrom(-1);
    SavedSelection.clear();
    HasSavedSelection = false;
}

int32_t TDblLBHandler::RowOf(TEntryCompare* pair) {
    return DisplayList->RowOf(pair);
}

int32_t TDblLBHandler::CountLeadingRows(const std::function<bool(TEntryCompare*)>& leading) {
    return DisplayList->LowerBound(leading);
}

void TDblLBHandler::RowsSettled() {
    if (!DisplayList->GetListBox()) return;
    // The bottom row is clipped to the last existing one, so an empty list gives -1 and the loop
    // does not run. The nodes returned are not used.
    const int32_t last = std::min(DisplayList->GetBottomRow(), DisplayList->Count() - 1);
    for (int32_t row = std::max(DisplayList->GetTopRow(), 0); row <= last; ++row)
        DisplayList->GetNode(row);
}
