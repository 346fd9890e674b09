// The toolbar set-up dialog over a real window's toolbars: what it lists,
// what OK, Apply and Cancel leave behind, and the filter icon map.
#include "dlgToolbarConfig.h"

#include "zvLayouts.h"
#include "zvPrefs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

// The flag picks the direction: true turns 9 into 93, false turns 93 back into 9. Some rows pin
// that an index is mapped from one side only: 0 becomes 5 when the flag is false but stays 0 when
// it is true. Indexes with no partner, such as 3 and 15, come back unchanged.
TEST(FilterIconMap, MapsBetweenTheClassicAndTheCurrentSet) {
    struct TCase {
        int Index;
        bool Classic;
        int Expected;
    } cases[] = {
        {93, false, 9}, {9, true, 93}, {3, false, 3}, {3, true, 3},  {5, true, 0},   {7, true, 2},
        {0, false, 5},  {2, false, 7}, {8, true, 92}, {14, true, 98}, {98, false, 14}, {92, false, 8},
        {99, false, 99}, {15, true, 15}, {0, true, 0}, {9, false, 9},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MapFilterImageIndex(c.Index, c.Classic), c.Expected) << c.Index << " classic " << c.Classic;
}

// A window with a display-filter bar (a leading button, a block of four,
// an item tagged for the dialog), an ordinary customisable bar and a bar the
// dialog leaves alone.
class ToolbarConfig : public testing::Test {
protected:
    void SetUp() override {
        // Preferences is shared by the whole test program, so the values are kept here for
        // TearDown to put back; zero means that no block button starts out hidden.
        displayFilters = Preferences.DisplayFilters;
        classic = Preferences.ClassicIcons;
        Preferences.DisplayFilters = 0;
        filters = window.addToolBar("Display Filters");
        filters->setObjectName(kDisplayFilterBarName);
        filters->setProperty(kTagProperty, kCustomizableToolbarTag);
        // Stands before the first separator and carries no tag, so it belongs to neither the block
        // nor the tagged items and must not turn up in the dialog's list.
        filters->addAction("lead");
        filters->addSeparator();
        for (int i = 0; i < 4; ++i) {
            QAction* a = filters->addAction(QString("block %1").arg(i));
            a->setToolTip(QString("Block %1").arg(i));
            block.push_back(a);
        }
        filters->addSeparator();
        tagged = filters->addAction("Peek");
        tagged->setToolTip("Peek");
        tagged->setProperty(kTagProperty, kDisplayFilterItemTag);
        view = window.addToolBar("View");
        view->setObjectName("ViewBar");
        view->setProperty(kTagProperty, kCustomizableToolbarTag);
        for (const char* name : {"Expand", "Collapse", "Refresh"}) view->addAction(name)->setToolTip(name);
        other = window.addToolBar("Other");
        other->setObjectName("OtherBar");
        other->addAction("x");
        window.show();
    }
    void TearDown() override {
        Preferences.DisplayFilters = displayFilters;
        Preferences.ClassicIcons = classic;
    }
    // Changes the item itself, which signals the change as a click on its box would, so the dialog
    // hears of it and enables Apply.
    static void Uncheck(TToolbarConfigDlg& dlg, int row) {
        dlg.ButtonList->item(row)->setCheckState(Qt::Unchecked);
    }

    QMainWindow window;
    QToolBar* filters = nullptr;
    QToolBar* view = nullptr;
    QToolBar* other = nullptr;
    std::vector<QAction*> block;
    QAction* tagged = nullptr;
    int32_t displayFilters = 0;
    bool classic = false;
};

TEST_F(ToolbarConfig, ListsTheCustomisableToolbarsWithTheCompositeBlock) {
    TToolbarConfigDlg dlg(&window);
    dlg.FillFromOwner();
    ASSERT_EQ(dlg.ToolbarList->count(), 2);
    // The filter bar is listed under a caption of its own, not under its window title "Display
    // Filters".
    EXPECT_EQ(dlg.ToolbarList->itemText(0).toStdString(), "Composite Filters");
    EXPECT_EQ(dlg.ToolbarList->itemText(1).toStdString(), "View");
    ASSERT_EQ(dlg.ButtonList->count(), 5);
    EXPECT_EQ(dlg.ButtonList->item(0)->text().toStdString(), "Block 0");
    EXPECT_EQ(dlg.ButtonList->item(4)->text().toStdString(), "Peek");
    // Filling the lists sets check boxes too, and that must not count as a change by the user.
    EXPECT_FALSE(dlg.ApplyBtn->isEnabled());
    // isVisible is false for children of a window not yet shown, so the dialog has to be up before
    // the check.
    dlg.show();
    EXPECT_TRUE(dlg.ClassicIcons->isVisible());
    dlg.ToolbarList->setCurrentIndex(1);
    EXPECT_FALSE(dlg.ClassicIcons->isVisible());
    EXPECT_EQ(dlg.ButtonList->count(), 3);
}

TEST_F(ToolbarConfig, UncheckingTheSecondOfFourBlockButtonsStoresDisplayFilters2) {
    int applied = 0;
    TToolbarConfigDlg dlg(&window);
    dlg.OnToolbarsApplied = [&](TToolbarConfigDlg* sender) {
        EXPECT_EQ(sender, &dlg);
        ++applied;
    };
    // Showing the dialog fills its lists: no FillFromOwner call comes before the rows are used.
    dlg.show();
    Uncheck(dlg, 1);
    EXPECT_TRUE(dlg.ApplyBtn->isEnabled());
    QTest::mouseClick(dlg.ApplyBtn, Qt::LeftButton);
    // Row 1 maps to bit 1, so hiding it alone gives 1 << 1 = 2; a set bit means hidden.
    EXPECT_EQ(Preferences.DisplayFilters, 2);
    EXPECT_EQ(applied, 1);
    EXPECT_FALSE(dlg.ApplyBtn->isEnabled());

    // The tagged item follows its box; the ordinary bar its boxes and size.
    Uncheck(dlg, 4);
    // The change to the filter bar has to survive this switch, which refills the button list for
    // the other bar.
    dlg.ToolbarList->setCurrentIndex(1);
    Uncheck(dlg, 2);
    dlg.BigButtonsEdit->setChecked(true);
    dlg.ToolbarPositions->setCurrentIndex(1);
    QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
    EXPECT_EQ(applied, 2);
    EXPECT_FALSE(tagged->isVisible());
    EXPECT_FALSE(view->actions()[2]->isVisible());
    EXPECT_TRUE(view->actions()[0]->isVisible());
    EXPECT_EQ(view->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    // Locking the positions reaches the untagged bar as well, though its items are left alone.
    EXPECT_FALSE(filters->isMovable() || view->isMovable() || other->isMovable());
    EXPECT_TRUE(other->actions()[0]->isVisible());
}

TEST_F(ToolbarConfig, CancelLeavesToolbarsAndPreferencesAsTheyWere) {
    // 8 is 1 << 3, so the fourth block button starts out hidden.
    Preferences.DisplayFilters = 8;
    {
        // The inner scope destroys the dialog before the checks, so a late write from its
        // destructor would be caught too.
        TToolbarConfigDlg dlg(&window);
        dlg.show();
        // The stored bit shows as an unchecked box.
        EXPECT_EQ(dlg.ButtonList->item(3)->checkState(), Qt::Unchecked);
        Uncheck(dlg, 0);
        dlg.ToolbarList->setCurrentIndex(1);
        Uncheck(dlg, 0);
        dlg.BigButtonsEdit->setChecked(true);
        QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton);
    }
    EXPECT_EQ(Preferences.DisplayFilters, 8);
    for (QAction* a : view->actions()) EXPECT_TRUE(a->isVisible());
    EXPECT_NE(view->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_TRUE(view->isMovable());
    // Nothing of the dialog stays on the items: a new one reads the same state.
    TToolbarConfigDlg again(&window);
    again.FillFromOwner();
    EXPECT_EQ(again.ButtonList->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(again.ButtonList->item(3)->checkState(), Qt::Unchecked);
}

} // namespace
