// The rows follow real folders: files created and deleted on disk reach the
// handler through the change notifier and the comparison root.
#include "sesDisplay.h"
#include "test_pairs_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace pairtest;

class DisplayDiskTest : public PairTreeTest {
protected:
    void TearDown() override {
        if (root_) root_->SetDisplayListener(nullptr);
        PairTreeTest::TearDown();
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int32_t r = 0; r < list.Count(); ++r) {
            TEntryCompare* pair = list.GetNode(r);
            rows.push_back(std::string(static_cast<size_t>(pair->GetDepth()) * 2, ' ') + pair->GetName());
        }
        return rows;
    }
    void Refresh(TEntryCompare* pair, int32_t side) {
        pair->GetEntry(side)->AsContainer()->Refresh();
        Deliver();
    }

    TDisplayCriteria display;
    TDisplayList list;
};

TEST_F(DisplayDiskTest, FilesAddedAndDeletedOnDiskChangeTheRows) {
    WriteFile(left() / "a.txt", "1");
    WriteFile(right() / "a.txt", "1");
    WriteFile(left() / "sub" / "x.txt", "1");
    WriteFile(right() / "sub" / "x.txt", "22");
    WriteFile(right() / "sub" / "y.txt", "1");
    TBaseFolderCompare* root = Compare();
    display.SetDisplayMask(125); // only mismatches: a.txt is exact
    TDblLBHandler handler(&display, &list);
    root->SetDisplayListener(&handler);
    handler.ShowChildren(root);
    handler.ShowChildren(static_cast<TFolderCompare*>(Find("sub")));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"sub", "  x.txt", "  y.txt"}));

    WriteFile(left() / "b.txt", "1");
    Refresh(root, 1);
    std::filesystem::remove(right() / "sub" / "y.txt");
    Refresh(Find("sub"), 2);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"sub", "  x.txt", "b.txt"}));

    // The last difference in sub goes: the folder leaves the listing with it.
    WriteFile(right() / "sub" / "x.txt", "1");
    std::filesystem::remove(left() / "b.txt");
    Refresh(Find("sub"), 2);
    Refresh(root, 1);
    EXPECT_EQ(Rows(), std::vector<std::string>{});
    for (int32_t r = 0; r < list.Count(); ++r)
        EXPECT_EQ(list.RowOf(list.GetNode(r)), r);
}

} // namespace
