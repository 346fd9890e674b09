// Tools > Options from the folder window: what two OKs leave in the store,
// and a shortcut set on the Keyboard page after the window is made again.
#include "folder_window_fixture.h"

#include "TWLisTab.h"
#include "dlgOptions.h"
#include "zvTestDialogs.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

using namespace foldertest;

namespace {

// The tests open the Options dialog through the window's own menu action, act on it while it is
// up, press OK and then read the settings file or the window's shortcuts. Options wraps that
// sequence, and its step runs inside the trigger call, before OK is pressed.
class OptionsFromFolderWindow : public TFolderWindowFixture {
protected:
    void BuildTrees() override { WriteStateFiles(); }
    std::string Ini() const { return (tmp_.Path() / "ZV2.ini").string(); }
    // Runs Options, does step on the dialog, then presses OK.
    void Options(std::function<void(TOptionsDlg*)> step = {}) {
        bool shown = false;
        // The handler is set up before the trigger because the dialog must be answered while that
        // call runs. It captures locals by reference, so it has to run before Options returns.
        WhenShown<TOptionsDlg>([&](TOptionsDlg* dlg) {
            shown = true;
            if (step) step(dlg);
            QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        });
        form->Action("Options1")->trigger();
        EXPECT_TRUE(shown);
    }
};

TEST_F(OptionsFromFolderWindow, ASecondOkWithoutChangesLeavesTheStoreByteIdentical) {
    Options([this](TOptionsDlg* dlg) {
        EXPECT_EQ(dlg->parentWidget(), form.get());
        QTreeWidget* tree = dlg->OptionsTree;
        EXPECT_EQ(tree->topLevelItem(tree->topLevelItemCount() - 1)->text(0), "Keyboard");
    });
    // The first OK may still write settings the file lacked, so its result is the baseline. It
    // must not be empty, or two empty reads would count as equal.
    const std::string first = ReadFile(Ini());
    ASSERT_FALSE(first.empty());
    Options();
    EXPECT_EQ(ReadFile(Ini()), first);
}

TEST_F(OptionsFromFolderWindow, AShortcutSetOnTheKeyboardPageIsTheCommandsAfterARestart) {
    Options([](TOptionsDlg* dlg) {
        dlg->ShowPage(dlg->PageIndex("tsShortcutsPage"));
        EXPECT_EQ(dlg->Heading->text(), "Folder Viewer Keyboard Shortcuts");
        TListTable* list = dlg->CommandList;
        int row = -1;
        // Each item is a tab-separated row whose first field is the command's name. The search
        // ends at the first match, and row stays -1 without one.
        for (int i = 0; i < list->Items().Count() && row < 0; ++i)
            if (list->Items().Get(i).section('\t', 0, 0) == "Compare Contents") row = i;
        ASSERT_GE(row, 0);
        list->SetItemIndex(row);
        list->ListBox()->setFocus();
        QTest::keyClick(list->ListBox(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    });
    EXPECT_EQ(form->Action("CompareContents1")->shortcut(), QKeySequence("Ctrl+Shift+K"));
    CloseWindow();
    // The settings are read again from the file between closing and opening, so the new window's
    // shortcut comes from the store and not from memory.
    InitGlobalSettings(1, Ini());
    OpenWindow();
    EXPECT_EQ(form->Action("CompareContents1")->shortcut(), QKeySequence("Ctrl+Shift+K"));
}

} // namespace
