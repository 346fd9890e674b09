// The folder window's view commands on real trees: display filters, the file
// filter box and refreshing.
#include "folder_window_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QToolBar>

namespace foldertest {
namespace {

// Drives the folder window over small trees written to disk and checks which file rows remain and
// what the session's criteria hold. FileStates and FileNames read the listing as it stands,
// leaving folder rows out, so a test has to let the window settle before calling them. TypeFilter
// and Pick do that themselves: they work the filter box as a user would and end with WaitIdle. The
// display filter tests act on the mask in DisplayCriteria, the filter box tests on the name lists
// in CompareCriteria, and the refresh test on files rewritten behind the window's back.
class ViewCommandsTest : public TFolderWindowFixture {
protected:
    void BuildTrees() override {
        WriteStateFiles();
        // Both texts of c.txt are five bytes long, so size cannot tell the sides apart; the right
        // file's later time does.
        WriteFile(left() / "c.txt", "older", BaseTime);
        WriteFile(right() / "c.txt", "newer", BaseTime + 3600);
        WriteFile(left() / "d.txt", "short");
        WriteFile(right() / "d.txt", "longer");
        WriteFile(left() / "notes.md", "same");
        WriteFile(right() / "notes.md", "same");
    }
    // The states of the shown file pairs.
    std::vector<uint8_t> FileStates() {
        std::vector<uint8_t> states;
        for (int32_t r = 0; r < list().Count(); ++r) {
            TEntryCompare* pair = list().GetNode(r);
            if (!pair->IsFolderPair()) states.push_back(pair->State.load());
        }
        return states;
    }
    std::vector<std::string> FileNames() {
        std::vector<std::string> names;
        for (int32_t r = 0; r < list().Count(); ++r)
            if (!list().GetNode(r)->IsFolderPair()) names.push_back(list().GetNode(r)->GetName());
        return names;
    }
    bool Shows(const std::string& name) {
        const std::vector<std::string> names = FileNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    void TypeFilter(const std::string& text) {
        QLineEdit* edit = form->FilterSummary->lineEdit();
        edit->setFocus();
        // Selecting all and pressing Backspace empties the box through key events. With an empty
        // text nothing further is typed, so Return is then pressed on an empty box.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QString::fromStdString(text));
        QTest::keyClick(edit, Qt::Key_Return);
        WaitIdle();
    }
    void Pick(const QString& item) {
        const int index = form->FilterSummary->findText(item);
        // A failed ASSERT leaves just this helper and not the test that called it; the test goes
        // on with the filter unchanged.
        ASSERT_GE(index, 0) << item.toStdString();
        form->FilterSummary->setCurrentIndex(index);
        // Qt sends activated for a choice made by the user but not for setCurrentIndex, so the
        // signal is emitted by hand.
        emit form->FilterSummary->activated(index);
        ASSERT_TRUE(PumpUntil([] { return true; }));
        QApplication::processEvents();
        WaitIdle();
    }
};

TEST_F(ViewCommandsTest, EachNamedDisplayFilterShowsExactlyItsStates) {
    // Read before the first filter is triggered, because the expected count for each mask is
    // worked out from these unfiltered states.
    const std::vector<uint8_t> all = FileStates();
    ASSERT_EQ(all.size(), 7u);
    struct TCase {
        const char* item;
        uint8_t mask;
    } cases[] = {{"OnlyMismatches1", 125}, {"OnlyMatches1", 3},     {"NoOrphans1", 31},
                 {"MismatchesButNoOrphans1", 29}, {"OnlyOrphans1", 97}, {"OnlyLeftSideNewer1", 9},
                 {"OnlyRightSideNewer1", 17}, {"LeftSideNewerAndOrphans1", 41},
                 {"RightSideNewerAndOrphans1", 81}, {"All1", 127}};
    for (const TCase& c : cases) {
        form->Action(c.item)->trigger();
        WaitIdle();
        EXPECT_EQ(CurrentSession->DisplayCriteria->DisplayMask, c.mask) << c.item;
        EXPECT_TRUE(form->Action(c.item)->isChecked()) << c.item;
        size_t expected = 0;
        // A pair is shown when its state shares a bit with the mask. A state of 8 counts under 125
        // (125 & 8 = 8) but not under 3 (3 & 8 = 0).
        for (uint8_t st : all) expected += (st & c.mask) ? 1 : 0;
        const std::vector<uint8_t> shown = FileStates();
        EXPECT_EQ(shown.size(), expected) << c.item;
        for (uint8_t st : shown) EXPECT_TRUE(st & c.mask) << c.item << " state " << int(st);
    }
}

TEST_F(ViewCommandsTest, AMaskThatNoNamedFilterHasIsResetToShowAllInTheDropdownStyle) {
    Preferences.DisplayFilterStyle = 0;
    form->LayoutDisplayFilterBar();
    // The mask 1 is not among the ten masks of the named filters, so no item could be checked for
    // it; UpdateDisplayFilterChecks falls back to 127.
    CurrentSession->DisplayCriteria->SetDisplayMask(1);
    form->UpdateDisplayFilterChecks();
    WaitIdle();
    EXPECT_EQ(CurrentSession->DisplayCriteria->DisplayMask, 127);
    EXPECT_TRUE(form->Action("XAllBtn")->isChecked());
    // The state buttons of the component style keep any mask.
    Preferences.DisplayFilterStyle = 2;
    form->LayoutDisplayFilterBar();
    for (const char* name : {"ShowExactBtn", "ShowDifferentBtn", "ShowLtOrphanBtn", "ShowRtOrphanBtn",
                             "ShowLtOlderBtn", "ShowLtNewerBtn"})
        form->Action(name)->setChecked(false);
    // setChecked does not send triggered, so the mask has to be collected by this call. With six
    // buttons off, 127 loses 126 and bit 1 is left, which no file in these trees has.
    form->DisplayMaskClick();
    WaitIdle();
    EXPECT_EQ(CurrentSession->DisplayCriteria->DisplayMask, 1);
    EXPECT_TRUE(FileStates().empty());
    Preferences.DisplayFilterStyle = 0;
}

TEST_F(ViewCommandsTest, ChoosingTheStyleInForceHidesTheDisplayFilterBar) {
    Preferences.DisplayFilterStyle = 1;
    form->LayoutDisplayFilterBar();
    QToolBar* bar = form->findChild<QToolBar*>("DisplayFilterBar");
    EXPECT_TRUE(form->Action("AllBtn")->isVisible());
    EXPECT_FALSE(form->Action("XAllBtn")->isVisible());
    // Composite1 stands for style 1, which is already in force, so triggering it switches the bar
    // off and stores -1. Dropdown1 is not in force after that, so it selects style 0 and the bar
    // returns.
    form->Action("Composite1")->trigger();
    EXPECT_EQ(Preferences.DisplayFilterStyle, -1);
    EXPECT_TRUE(bar->isHidden());
    form->Action("Dropdown1")->trigger();
    EXPECT_EQ(Preferences.DisplayFilterStyle, 0);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(form->Action("XAllBtn")->isVisible());
}

TEST_F(ViewCommandsTest, TypingAFilterAndEnterShowsOnlyItsFiles) {
    TypeFilter("*.txt");
    EXPECT_EQ(CurrentSession->CompareCriteria->IncludeFiles, (TStringList{"*.txt"}));
    const std::vector<std::string> names = FileNames();
    // Without this check the loop below would also pass on an empty listing.
    EXPECT_FALSE(names.empty());
    for (const std::string& n : names) EXPECT_EQ(n.substr(n.size() - 4), ".txt") << n;
    EXPECT_TRUE(form->Listing->hasFocus());
}

TEST_F(ViewCommandsTest, PickingAllFilesAppliesItAndRestorePriorBringsTheTypedFilterBack) {
    TypeFilter("*.txt");
    Pick(QStringLiteral("All files (*.*)"));
    EXPECT_EQ(CurrentSession->CompareCriteria->IncludeFiles, (TStringList{"*.*"}));
    EXPECT_TRUE(Shows("notes.md"));
    Pick(QStringLiteral("<restore prior>"));
    EXPECT_EQ(CurrentSession->CompareCriteria->IncludeFiles, (TStringList{"*.txt"}));
    EXPECT_FALSE(Shows("notes.md"));
}

TEST_F(ViewCommandsTest, AnEmptyFilterIncludesEveryFileAndFolder) {
    TypeFilter("*.txt");
    // The box is emptied after a real filter was applied, so the "*.*" found below must come from
    // the empty entry and not from the starting state.
    TypeFilter("");
    EXPECT_EQ(CurrentSession->CompareCriteria->IncludeFiles, (TStringList{"*.*"}));
    EXPECT_EQ(CurrentSession->CompareCriteria->IncludeFolders, (TStringList{"*"}));
}

TEST_F(ViewCommandsTest, RefreshShowsAFileChangedOnDiskAndFullRefreshReloads) {
    ASSERT_EQ(PairOf("a.txt")->State.load(), csExact);
    WriteFile(right() / "a.txt", "changed on disk", BaseTime + 7200);
    QTest::keyClick(form.get(), Qt::Key_F5);
    // The pair is looked up again on each pass and tested for null first, since a refresh may take
    // rows away or replace them while the events run.
    ASSERT_TRUE(PumpUntil([&] { return PairOf("a.txt") && PairOf("a.txt")->State.load() == csLeftOlder; }));
    EXPECT_TRUE(form->LogDisplay->Lines().join('\n').contains(QStringLiteral("Fast Refresh")));
    // The keyboard's refresh key does the same.
    form->LogDisplay->ClearMessages();
    QTest::keyClick(form.get(), Qt::Key_Refresh);
    WaitIdle();
    form->LogDisplay->Drain();
    EXPECT_TRUE(form->LogDisplay->Lines().join('\n').contains(QStringLiteral("Fast Refresh")));
    // Cleared so that the "Fast Refresh" lines of the two earlier keys cannot be taken for output
    // of the full refresh, which must not write one.
    form->LogDisplay->ClearMessages();
    // The left file gets the same text and time as the right one got above, so the pair has to
    // come back as exact.
    WriteFile(left() / "a.txt", "changed on disk", BaseTime + 7200);
    QTest::keyClick(form.get(), Qt::Key_F5, Qt::ControlModifier);
    WaitLoaded();
    ASSERT_TRUE(PumpUntil([&] { return PairOf("a.txt") && PairOf("a.txt")->State.load() == csExact; }));
    form->LogDisplay->Drain();
    EXPECT_FALSE(form->LogDisplay->Lines().join('\n').contains(QStringLiteral("Fast Refresh")));
}

} // namespace
} // namespace foldertest
