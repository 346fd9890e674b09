// The display handler over comparison trees: rows as folders open and close,
// as pairs change state under the display filter, as entries come and go;
// tree-line marks, repaints, and the rebuild bracket that keeps the focused
// pair and the selection across a sort.
#include "test_display_fixture.h"
#include "zvTestNames.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace displaytest;

namespace {

using TRows = std::vector<std::string>;
using TPaints = std::vector<TFakeListBox::TPaint>;

class DisplayHandlerTest : public DisplayTreeTest {
protected:
    // fa/ (fb/ (b1 left only), a1 exact, a2 different), fe/ (empty), c left newer, d exact
    void BuildSample() {
        TFolderCompare* fa = Folder(nullptr, "fa");
        TFolderCompare* fb = Folder(fa, "fb");
        File(fb, "b1", 'l');
        File(fa, "a1", 'e');
        File(fa, "a2", 'd');
        Folder(nullptr, "fe");
        File(nullptr, "c", 'n');
        File(nullptr, "d", 'e');
    }

    // What a display operation does around a rebuild of every row.
    void Rebuild(const std::function<void()>& change = {}) {
        handler->BeginUpdate();
        handler->SaveSelection();
        handler->SaveScrollPosition();
        handler->HideChildren(root.get());
        if (change) change();
        handler->ShowChildren(root.get());
        handler->RestoreScrollPosition();
        handler->RestoreSelection();
        handler->EndUpdate();
    }
    void Refilter(uint8_t mask) {
        Rebuild([&] { display.SetDisplayMask(mask); });
    }
    static void SortAll(TFolderCompare* folder, int32_t key) {
        folder->SortChildren(key);
        for (int32_t i = 0; i < folder->GetChildCount(); ++i)
            if (folder->GetChild(i)->IsTFolderCompare())
                SortAll(static_cast<TFolderCompare*>(folder->GetChild(i)), key);
    }
    // The expand-all walk: each folder, then its child folders.
    void ExpandAll(TFolderCompare* folder) {
        handler->ShowChildren(folder);
        for (int32_t i = 0; i < folder->GetChildCount(); ++i)
            if (TEntryCompare* c = folder->GetChild(i); c->IsTFolderCompare())
                ExpandAll(static_cast<TFolderCompare*>(c));
    }
    int32_t Row(const std::string& path) { return list.RowOf(Find(path)); }
};

TEST_F(DisplayHandlerTest, FoldersOpenAndCloseInTreeOrder) {
    BuildSample();
    Attach();
    struct TStep {
        const char* action; // "+" open, "-" close, "m" mask
        const char* path;
        uint8_t mask;
        TRows rows;
    };
    const TStep steps[] = {
        {"+", "fa", 0, {"fa", "  fb", "  a1", "  a2", "c", "d"}},
        {"+", "fa/fb", 0, {"fa", "  fb", "    b1", "  a1", "  a2", "c", "d"}},
        {"-", "fa", 0, {"fa", "c", "d"}},
        {"+", "fa", 0, {"fa", "  fb", "    b1", "  a1", "  a2", "c", "d"}}, // fb stayed open
        {"-", "", 0, {}},
        {"+", "", 0, {"fa", "  fb", "    b1", "  a1", "  a2", "c", "d"}},
        {"m", "", 125, {"fa", "  fb", "    b1", "  a2", "c"}},
        {"m", "", 3, {"fa", "  a1", "d"}}, // fb holds only an orphan
        {"m", "", 97, {"fa", "  fb", "    b1"}},
        {"-", "fa/fb", 0, {"fa", "  fb"}},
        {"m", "", 127, {"fa", "  fb", "  a1", "  a2", "c", "d"}},
    };
    for (const TStep& s : steps) {
        TFolderCompare* folder = *s.path ? FindFolder(s.path) : root.get();
        if (*s.action == '+')
            handler->ShowChildren(folder);
        else if (*s.action == '-')
            handler->HideChildren(folder);
        else
            Refilter(s.mask);
        EXPECT_EQ(Rows(), s.rows) << s.action << s.path << int(s.mask);
        EXPECT_EQ(CheckRows(), "") << s.action << s.path;
        EXPECT_EQ(box.itemCount, list.Count());
    }
}

TEST_F(DisplayHandlerTest, AFolderOpenedWhileHiddenShowsItsRowsWhenItAppears) {
    BuildSample();
    Attach();
    handler->ShowChildren(FindFolder("fa/fb")); // fa is closed: nothing to show yet
    EXPECT_EQ(Rows(), (TRows{"fa", "c", "d"}));
    EXPECT_TRUE(FindFolder("fa/fb")->Expanded.load());
    handler->ShowChildren(FindFolder("fa"));
    EXPECT_EQ(Rows(), (TRows{"fa", "  fb", "    b1", "  a1", "  a2", "c", "d"}));
    EXPECT_EQ(CheckRows(), "");
}

// A pair taken out of the tree while shown (by whatever frees it) takes its
// rows and those of its open descendants with it, so no row is left pointing
// at a freed pair when the next row is placed.
TEST_F(DisplayHandlerTest, APairLeavingTheTreeTakesItsRowsWithIt) {
    BuildSample();
    Attach();
    handler->ShowChildren(FindFolder("fa"));
    handler->ShowChildren(FindFolder("fa/fb"));
    ASSERT_EQ(Rows(), (TRows{"fa", "  fb", "    b1", "  a1", "  a2", "c", "d"}));
    FreePair(FindFolder("fa/fb"));
    EXPECT_EQ(Rows(), (TRows{"fa", "  a1", "  a2", "c", "d"}));
    EXPECT_EQ(CheckRows(), "");
    FreePair(Find("c"));
    File(nullptr, "e", 'l'); // placed after walking every remaining row
    EXPECT_EQ(CheckRows(), "");
    EXPECT_EQ(Rows(), (TRows{"fa", "  a1", "  a2", "d", "e"}));
}

TEST_F(DisplayHandlerTest, StateChangesShowAndHideRowsUnderTheFilter) {
    BuildSample();
    display.SetDisplayMask(125); // only mismatches
    Attach();
    ExpandAll(root.get());
    EXPECT_EQ(Rows(), (TRows{"fa", "  fb", "    b1", "  a2", "c"}));
    struct TStep {
        const char* path;
        char state;
        TRows rows;
    };
    const TStep steps[] = {
        {"c", 'e', {"fa", "  fb", "    b1", "  a2"}},
        {"d", 'd', {"fa", "  fb", "    b1", "  a2", "d"}},
        {"fa/a1", 'o', {"fa", "  fb", "    b1", "  a1", "  a2", "d"}},
        {"fa/a2", 'e', {"fa", "  fb", "    b1", "  a1", "d"}},
        {"fa/a1", 'e', {"fa", "  fb", "    b1", "d"}},
        {"fa/a1", 'p', {"fa", "  fb", "    b1", "  a1", "d"}},
        {"fa/a1", 'n', {"fa", "  fb", "    b1", "  a1", "d"}},
    };
    for (const TStep& s : steps) {
        Restate(Find(s.path), s.state);
        EXPECT_EQ(Rows(), s.rows) << s.path << " " << s.state;
        EXPECT_EQ(CheckRows(), "") << s.path << " " << s.state;
    }
    // A folder whose last difference goes hides with its open subtree and
    // comes back with it.
    TFolderCompare* fb = FindFolder("fa/fb");
    TEntryCompare* b1 = Find("fa/fb/b1");
    AddSide(b1, 2); // now exact
    Restate(Find("fa/a1"), 'e');
    EXPECT_EQ(Rows(), (TRows{"d"}));
    Restate(b1, 'd');
    EXPECT_EQ(Rows(), (TRows{"fa", "  fb", "    b1", "d"}));
    EXPECT_TRUE(fb->Expanded.load());
    EXPECT_EQ(CheckRows(), "");
}

TEST_F(DisplayHandlerTest, APairPassingInsideAClosedFolderWaitsForItToOpen) {
    BuildSample();
    display.SetDisplayMask(125);
    Attach();
    EXPECT_EQ(Rows(), (TRows{"fa", "c"}));
    Restate(Find("fa/a1"), 'd');
    EXPECT_EQ(Rows(), (TRows{"fa", "c"}));
    handler->ShowChildren(FindFolder("fa"));
    EXPECT_EQ(Rows(), (TRows{"fa", "  fb", "  a1", "  a2", "c"}));
}

TEST_F(DisplayHandlerTest, TreeLinesFollowTheLastShownChildOnEachSide) {
    TFolderCompare* f = Folder(nullptr, "f");
    File(f, "a", 'e');
    File(f, "b", 'l');
    File(f, "c", 'e');
    Attach();
    handler->ShowChildren(f);
    TEntryCompare* a = Find("f/a");
    TEntryCompare* b = Find("f/b");
    TEntryCompare* c = Find("f/c");
    // 1 left missing, 2 last on the left, 4 right missing, 8 last on the right.
    EXPECT_EQ(a->LineFlags, 0);
    EXPECT_EQ(b->LineFlags, 4);
    EXPECT_EQ(c->LineFlags, 10);
    EXPECT_EQ(f->LastShownLeft, 2);
    EXPECT_EQ(f->LastShownRight, 2);

    // c loses its left entry: b becomes the last one on the left and the rows
    // from b to c are repainted.
    box.paints.clear();
    RemoveSide(c, 1);
    EXPECT_EQ(b->LineFlags, 6);
    EXPECT_EQ(c->LineFlags, 11);
    EXPECT_EQ(f->LastShownLeft, 1);
    EXPECT_EQ(f->LastShownRight, 2);
    ASSERT_FALSE(box.paints.empty());
    EXPECT_EQ(box.paints.front(), (TFakeListBox::TPaint{'f', Row("f/b")}));

    AddSide(c, 1);
    EXPECT_EQ(b->LineFlags, 4);
    EXPECT_EQ(c->LineFlags, 10);
    EXPECT_EQ(f->LastShownLeft, 2);

    // A right-only newcomer at the end takes the right-hand mark.
    TEntryCompare* d = AddFile(f, "d", 2);
    EXPECT_EQ(Rows(), (TRows{"f", "  a", "  b", "  c", "  d"}));
    EXPECT_EQ(d->LineFlags, 11);
    EXPECT_EQ(c->LineFlags, 2);
    EXPECT_EQ(f->LastShownRight, 3);
    // ...and gives it back when it goes.
    RemoveSide(d, 2);
    EXPECT_EQ(Rows(), (TRows{"f", "  a", "  b", "  c"}));
    EXPECT_EQ(c->LineFlags, 10);
    EXPECT_EQ(f->LastShownRight, 2);
    EXPECT_EQ(CheckRows(), "");
}

TEST_F(DisplayHandlerTest, OnlyTheRowsAChangeTouchesAreRepainted) {
    BuildSample();
    TFolderCompare* w = Folder(nullptr, "w");
    File(w, "p1", 'p');
    // A script run: pending files do not pass a state mask without the pending bit.
    SetDisplayFilterSettingsSource([] { return TDisplayFilterSettings{false, false}; });
    display.SetDisplayMask(csExact | csDifferent | csLeftNewer);
    Attach(true, false);

    handler->ShowChildren(root.get());
    EXPECT_EQ(list.GetNode(0)->GetName(), "fa");
    EXPECT_EQ(box.paints, (TPaints{{'f', -1}}));

    // Opening a folder none of whose children pass: its own row only.
    box.paints.clear();
    handler->ShowChildren(w);
    EXPECT_EQ(box.paints, (TPaints{{'r', Row("w")}}));

    // A state change of a shown pair: its row only.
    box.paints.clear();
    Restate(Find("c"), 'd');
    EXPECT_EQ(box.paints, (TPaints{{'r', Row("c")}}));

    // Renaming changes no row.
    box.paints.clear();
    const TRows before = Rows();
    handler->CompareChanged(Find("c"), cnRenamed, 0);
    EXPECT_TRUE(box.paints.empty());
    EXPECT_EQ(Rows(), before);

    // Closing the root repaints from the top of the view.
    box.paints.clear();
    handler->HideChildren(root.get());
    EXPECT_EQ(box.paints, (TPaints{{'f', -1}}));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(box.itemCount, 0);
}

TEST_F(DisplayHandlerTest, SortingKeepsTheSelectedPairsAndTheFocusedPairInPlace) {
    for (int32_t i = 0; i < 30; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%02d", i);
        File(nullptr, name, 'e');
    }
    Attach();
    box.topIndex = 10;
    box.itemIndex = 15;
    list.SelectRange(3, 5, SideLeft);
    list.SelectRange(6, 6, SideBoth);
    list.SelectRange(20, 20, SideRight);
    Rebuild([&] { SortAll(root.get(), lcName | 0x10000); });

    EXPECT_EQ(list.GetNode(0)->GetName(), "f29");
    // f15 stays focused 5 rows below the top.
    EXPECT_EQ(list.GetNode(box.itemIndex)->GetName(), "f15");
    EXPECT_EQ(box.itemIndex, 14);
    EXPECT_EQ(box.topIndex, 9);
    EXPECT_EQ(box.lastRowBound, 29);
    // f03-f05 left, f06 both, f20 right, at their new rows and merged where they can be.
    std::vector<TSelRange> expected{{9, 9, SideRight}, {23, 23, SideBoth}, {24, 26, SideLeft}};
    EXPECT_EQ(list.Selection.Ranges(), expected);
    EXPECT_EQ(box.updateDepth, 0);
    EXPECT_EQ(box.baseDepth, 0);

    // Without a focused row the top row's pair stays at the top; a selected
    // pair that is filtered out meanwhile is dropped.
    box.itemIndex = -1;
    box.topIndex = 12;
    const std::string topName = list.GetNode(12)->GetName();
    Restate(Find("f20"), 'd');
    Rebuild([&] {
        display.SetDisplayMask(127 & ~csDifferent);
        SortAll(root.get(), lcName);
    });
    EXPECT_EQ(list.Count(), 29);
    EXPECT_EQ(box.itemIndex, -1);
    EXPECT_EQ(list.GetNode(box.topIndex)->GetName(), topName);
    expected = {{3, 5, SideLeft}, {6, 6, SideBoth}};
    EXPECT_EQ(list.Selection.Ranges(), expected);
}

TEST_F(DisplayHandlerTest, AnUnbuiltFolderCannotBeOpenedAndBatchesStayBalanced) {
    BuildSample();
    auto* unbuilt = TFolderCompare::Create(root.get(), new TEntry("u", ekFolder, nullptr),
                                           new TEntry("u", ekFolder, nullptr));
    Attach();
    try {
        handler->ShowChildren(unbuilt);
        FAIL() << "no exception";
    } catch (const EZVException& e) {
        EXPECT_STREQ(e.what(), "Internal Error: Attempt to open an unbuilt folder");
    }
    EXPECT_EQ(list.GetBatchDepth(), 0);

    // A row operation failing halfway through still closes the batch.
    class TFailingHandler : public TDblLBHandler {
    public:
        using TDblLBHandler::TDblLBHandler;
        void ShowRow(TEntryCompare* pair, int32_t row, bool repaint) override {
            if (pair->GetName() == "a1") throw EZVException("boom");
            TDblLBHandler::ShowRow(pair, row, repaint);
        }
    };
    TFailingHandler failing(&display, &list);
    EXPECT_THROW(failing.ShowChildren(FindFolder("fa")), EZVException);
    EXPECT_EQ(list.GetBatchDepth(), 0);
    EXPECT_EQ(box.baseDepth, 0);
    EXPECT_EQ(box.itemCount, list.Count());
}

TEST_F(DisplayHandlerTest, WorksWithoutAListingControl) {
    BuildSample();
    Attach(false);
    ExpandAll(root.get());
    EXPECT_EQ(Rows(), (TRows{"fa", "  fb", "    b1", "  a1", "  a2", "c", "d"}));
    Restate(Find("d"), 'n');
    handler->HideChildren(FindFolder("fa"));
    EXPECT_EQ(Rows(), (TRows{"fa", "c", "d"}));
    handler->SaveScrollPosition();
    handler->RestoreScrollPosition();
    EXPECT_EQ(CheckRows(), "");
}

// Expand-all of a tree of about 20,000 pairs, then the background
// comparison finishing every file under "only mismatches": each step must
// stay logarithmic in the rows, or this test takes minutes.
TEST_F(DisplayHandlerTest, ExpandAllAndDifferencesOnlyOnALargeTree) {
    constexpr int32_t TopFolders = 40;
    constexpr int32_t SubFolders = 50;
    constexpr int32_t Files = 9;
    std::vector<TEntryCompare*> files;
    for (int32_t t = 0; t < TopFolders; ++t) {
        TFolderCompare* top = Folder(nullptr, Numbered("t", t));
        for (int32_t s = 0; s < SubFolders; ++s) {
            TFolderCompare* sub = Folder(top, Numbered("s", s));
            for (int32_t f = 0; f < Files; ++f)
                files.push_back(File(sub, Numbered("f", f), 'p'));
        }
    }
    const int32_t total = TopFolders + TopFolders * SubFolders + static_cast<int32_t>(files.size());
    ASSERT_GT(total, 20000);
    display.SetDisplayMask(125);
    Attach();
    ExpandAll(root.get());
    ASSERT_EQ(list.Count(), total);
    ASSERT_EQ(CheckRows(), "");

    // Every other row selected: thousands of ranges that must shift as rows go.
    std::set<TEntryCompare*> selected;
    for (int32_t r = 0; r < list.Count(); r += 2) {
        list.SelectRange(r, r, SideLeft);
        selected.insert(list.GetNode(r));
    }
    box.topIndex = 100;

    // Two files in three turn out the same and leave the listing one by one.
    int32_t differing = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const bool same = i % 3 != 0;
        Restate(files[i], same ? 'e' : 'd');
        differing += !same;
    }
    ASSERT_EQ(list.Count(), TopFolders + TopFolders * SubFolders + differing);
    ASSERT_EQ(CheckRows(), "");
    int32_t stillSelected = 0;
    list.ForEachSelected([&](int32_t, int32_t sides, bool&, TEntryCompare* pair) {
        EXPECT_EQ(sides, SideLeft);
        EXPECT_TRUE(selected.count(pair));
        ++stillSelected;
    });
    int32_t expectedSelected = 0;
    for (TEntryCompare* p : selected)
        expectedSelected += list.RowOf(p) >= 0;
    EXPECT_EQ(stillSelected, expectedSelected);

    handler->HideChildren(root.get());
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.SelectedCount(), 0);
}

} // namespace
