// Shared pieces of the display tests: a listing control that records what it
// is asked to do, and comparison trees built in memory (no storage), with
// each file pair given the state its two entries produce.
#pragma once

#include "sesDisplay.h"
#include "sesRoot.h"
#include "zvDispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace displaytest {

// A listing control of ten rows' height that records the repaints asked of it.
class TFakeListBox : public IDisplayListBox {
public:
    struct TPaint {
        char kind; // 'r' one row, 'f' from a row down
        int32_t row;
        bool operator==(const TPaint&) const = default;
    };

    void SetDisplayList(TDisplayList* list) override { list_ = list; }
    void SetPaintSuppressed(bool on) override { paintSuppressed = on; }
    int32_t GetItemIndex() override { return itemIndex; }
    void SetItemIndex(int32_t row) override { itemIndex = row; }
    int32_t GetTopIndex() override { return topIndex; }
    void SetTopIndex(int32_t row) override { topIndex = row; }
    int32_t GetRowHeight() override { return rowHeight; }
    int32_t GetClientHeight() override { return clientHeight; }
    int32_t GetItemCount() override { return itemCount; }
    void SetItemCount(int32_t count) override {
        itemCount = count;
        ++itemCountSets;
    }
    void SetLastRowBound(int32_t row) override { lastRowBound = row; }
    void InvalidateRow(int32_t row) override { paints.push_back({'r', row}); }
    void InvalidateFrom(int32_t row) override { paints.push_back({'f', row}); }
    void BeginUpdate() override {
        if (updateDepth++ == 0 && list_) list_->BeginUpdate();
    }
    void EndUpdate() override {
        if (updateDepth <= 0) throw std::logic_error("Mismatched BeginUpdate/EndUpdate");
        if (--updateDepth == 0 && list_) list_->EndUpdate();
    }
    void BeginBaseUpdate() override { ++baseDepth; }
    void EndBaseUpdate() override {
        if (baseDepth <= 0) throw std::logic_error("Mismatched BeginUpdate/EndUpdate");
        --baseDepth;
    }
    int32_t GetCurrentSide() override { return currentSide; }
    void SetCurrentSide(int32_t side) override { currentSide = side; }
    int32_t GetRowSides(int32_t row) override { return list_ ? list_->Selection.SidesAt(row) : 0; }

    TDisplayList* list() const { return list_; }

    bool paintSuppressed = false;
    int32_t itemIndex = -1;
    int32_t topIndex = 0;
    int32_t rowHeight = 10;
    int32_t clientHeight = 100;
    int32_t itemCount = 0;
    int32_t itemCountSets = 0;
    int32_t lastRowBound = -1;
    int32_t updateDepth = 0;
    int32_t baseDepth = 0;
    int32_t currentSide = SideLeft;
    std::vector<TPaint> paints;

private:
    TDisplayList* list_ = nullptr;
};

// The states a file pair can be made with: 'e' exact, 'd' different (sizes),
// 'n' left newer, 'o' left older, 'l' left only, 'r' right only, 'p' pending
// (no times known).
inline constexpr int64_t TestTime = 132000000000000000; // a FILETIME count in 2019
inline constexpr int64_t OneDay = 864000000000;

inline TEntry* MakeFileEntry(const std::string& name, int64_t time, int64_t size) {
    auto* e = new TEntry(name, ekFile, nullptr);
    e->Size = size;
    e->ModifiedTime = UInt64ToFileTime(static_cast<uint64_t>(time));
    e->SetCacheFlags(static_cast<TEntryCacheFlags>(cfAttributes | cfModifiedTime | cfSize), true);
    return e;
}

// The two entries of a file pair in state code; nullptr for a missing side.
inline std::pair<TEntry*, TEntry*> FileEntries(const std::string& name, char code) {
    switch (code) {
    case 'e':
        return {MakeFileEntry(name, TestTime, 10), MakeFileEntry(name, TestTime, 10)};
    case 'd':
        return {MakeFileEntry(name, TestTime, 10), MakeFileEntry(name, TestTime, 20)};
    case 'n':
        return {MakeFileEntry(name, TestTime + OneDay, 10), MakeFileEntry(name, TestTime, 10)};
    case 'o':
        return {MakeFileEntry(name, TestTime, 10), MakeFileEntry(name, TestTime + OneDay, 10)};
    case 'l':
        return {MakeFileEntry(name, TestTime, 10), nullptr};
    case 'r':
        return {nullptr, MakeFileEntry(name, TestTime, 10)};
    case 'p':
        return {MakeFileEntry(name, 0, 10), MakeFileEntry(name, 0, 10)};
    default:
        throw std::invalid_argument("unknown state code");
    }
}

inline TCompareState StateOfCode(char code) {
    switch (code) {
    case 'e':
        return csExact;
    case 'd':
        return csDifferent;
    case 'n':
        return csLeftNewer;
    case 'o':
        return csLeftOlder;
    case 'l':
        return csLeftOnly;
    case 'r':
        return csRightOnly;
    default:
        return csPending;
    }
}

// A folder pair whose listing is given by the test: built at once, so its
// state is the union of its children's as after a real build.
class TTestFolder : public TFolderCompare {
public:
    static TTestFolder* Make(TFolderCompare* parent, const std::string& name, bool left = true,
                             bool right = true) {
        auto* folder = new TTestFolder(parent, left ? new TEntry(name, ekFolder, nullptr) : nullptr,
                                       right ? new TEntry(name, ekFolder, nullptr) : nullptr);
        folder->Attach();
        folder->SetInitialState();
        folder->PropagateUp();
        if (folder->selfBit_ >= 0) folder->AddCounter(folder->selfBit_, -1);
        folder->selfBit_ = -1;
        folder->Built = true;
        folder->PropagateUp();
        return folder;
    }

private:
    TTestFolder(TFolderCompare* parent, TEntry* left, TEntry* right) : TFolderCompare(parent, left, right) {}
};

class DisplayTreeTest : public testing::Test {
protected:
    void SetUp() override {
        SuppressFilters = false;
        SetDisplayFilterSettingsSource(nullptr);
        root = std::make_unique<TBaseFolderCompare>(&criteria);
        root->Built = true;
    }
    void TearDown() override {
        if (root) root->SetDisplayListener(nullptr);
        root.reset();
        SuppressFilters = false;
        SetDisplayFilterSettingsSource(nullptr);
    }

    // The handler and the control over the tree; the root's children shown.
    void Attach(bool withControl = true, bool showRoot = true) {
        handler = std::make_unique<TDblLBHandler>(&display, &list);
        if (withControl) list.SetListBox(&box);
        root->SetDisplayListener(handler.get());
        if (showRoot) handler->ShowChildren(root.get());
    }

    TFolderCompare* Folder(TFolderCompare* parent, const std::string& name, bool left = true,
                           bool right = true) {
        return TTestFolder::Make(parent ? parent : root.get(), name, left, right);
    }
    TEntryCompare* File(TFolderCompare* parent, const std::string& name, char code) {
        auto [l, r] = FileEntries(name, code);
        TEntryCompare* pair = TEntryCompare::Create(parent ? parent : root.get(), l, r);
        pair->Recompare();
        return pair;
    }

    // Gives both entries of a file pair new times and sizes (a state change
    // as the background comparison or a change notice makes it).
    void Restate(TEntryCompare* pair, char code) {
        auto [l, r] = FileEntries(pair->GetName(), code);
        pair->SetEntry(1, l);
        pair->SetEntry(2, r);
        pair->Content = crUnknown;
        pair->Recompare();
    }

    // An entry went away on a side, as change handling reports it.
    void RemoveSide(TEntryCompare* pair, int32_t side) {
        pair->SetEntry(side, nullptr);
        pair->NotifyDisplay(cnEntryRemoved, side);
        if (!pair->IsFolderPair()) pair->Recompare();
        if (!pair->GetEntry(1) && !pair->GetEntry(2)) FreePair(pair);
    }
    // An entry appeared on a side of an existing pair.
    void AddSide(TEntryCompare* pair, int32_t side) {
        pair->SetEntry(side, MakeFileEntry(pair->GetName(), TestTime, 10));
        pair->NotifyDisplay(cnEntryAdded, side);
        pair->Recompare();
    }
    // A new file pair appeared with an entry on one side.
    TEntryCompare* AddFile(TFolderCompare* parent, const std::string& name, int32_t side) {
        TEntry* e = MakeFileEntry(name, TestTime, 10);
        TEntryCompare* pair = TEntryCompare::Create(parent ? parent : root.get(), side == 1 ? e : nullptr,
                                                    side == 2 ? e : nullptr);
        pair->NotifyDisplay(cnEntryAdded, side);
        pair->Recompare();
        return pair;
    }

    // The pair at a "/"-separated path of names.
    TEntryCompare* Find(const std::string& path) {
        TFolderCompare* folder = root.get();
        size_t start = 0;
        for (;;) {
            const size_t end = path.find('/', start);
            const std::string name =
                path.substr(start, end == std::string::npos ? std::string::npos : end - start);
            TEntryCompare* found = nullptr;
            for (int32_t i = 0; i < folder->GetChildCount(); ++i)
                if (folder->GetChild(i)->GetName() == name) found = folder->GetChild(i);
            if (!found) throw std::invalid_argument("no pair " + path);
            if (end == std::string::npos) return found;
            folder = static_cast<TFolderCompare*>(found);
            start = end + 1;
        }
    }
    TFolderCompare* FindFolder(const std::string& path) { return static_cast<TFolderCompare*>(Find(path)); }

    // Each row as its pair's name indented by two blanks per level.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int32_t r = 0; r < list.Count(); ++r) {
            TEntryCompare* pair = list.GetNode(r);
            rows.push_back(std::string(static_cast<size_t>(pair->GetDepth()) * 2, ' ') + pair->GetName());
        }
        return rows;
    }

    // The rows are the shown pairs in tree order, every shown pair's parent
    // is shown (or the root) and open, and each knows its own row.
    std::string CheckRows() {
        std::vector<TEntryCompare*> shown;
        std::string problem;
        std::function<void(TFolderCompare*, bool)> walk = [&](TFolderCompare* folder, bool visible) {
            for (int32_t i = 0; i < folder->GetChildCount(); ++i) {
                TEntryCompare* c = folder->GetChild(i);
                const bool isShown = list.RowOf(c) >= 0;
                if (isShown && !(visible && folder->Expanded)) problem = "row for hidden " + c->GetName();
                if (isShown) shown.push_back(c);
                if ((c->RowIndex != -1) != isShown) problem = "RowIndex of " + c->GetName();
                if (c->IsTFolderCompare()) walk(static_cast<TFolderCompare*>(c), isShown);
            }
        };
        walk(root.get(), true);
        if (!problem.empty()) return problem;
        if (static_cast<int32_t>(shown.size()) != list.Count()) return "row count";
        for (int32_t r = 0; r < list.Count(); ++r) {
            if (list.GetNode(r) != shown[static_cast<size_t>(r)]) return "order at row " + std::to_string(r);
            if (list.RowOf(shown[static_cast<size_t>(r)]) != r) return "RowOf at row " + std::to_string(r);
        }
        return {};
    }

    struct TLockInit {
        TLockInit() {
            MarkMainThread();
            InitCompareLocks();
        }
    } lockInit_;
    TCompareCriteria criteria;
    TDisplayCriteria display;
    std::unique_ptr<TBaseFolderCompare> root;
    // Before the list, which lets go of it when destroyed.
    TFakeListBox box;
    TDisplayList list;
    std::unique_ptr<TDblLBHandler> handler;
};

} // namespace displaytest
