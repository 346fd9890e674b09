// The sync dialogs offscreen on a loaded comparison of two real folder
// trees: the types a read-only side leaves, the preview's groups and keys,
// "Nothing to do!", and a run started from the preview.
#include "../../operations/tests/op_fixture.h"
#include "dlgOpSync.h"
#include "opSettings.h"
#include "opSync.h"
#include "zvPrefs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

namespace {

using namespace optest;

// Keeps the order of the box, so comparing the result checks the sequence as well as the texts.
std::vector<std::string> ComboTexts(QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i)
        out.push_back(box->itemText(i).toStdString());
    return out;
}

// A key pressed and released on the widget, as the user would.
void KeyClick(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // sendEvent delivers straight to the widget and returns after it was handled, so the event can
    // live on the stack and the effect can be checked on the next line.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(w, &release);
}

// Reads the first column of the top-level rows, which are the group headings; the files below them
// are not included.
std::vector<std::string> Headings(QTreeWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out.push_back(list->topLevelItem(i)->text(0).toStdString());
    return out;
}

// Presses Next, then button in the preview once it is built: the preview is
// modal, so it is answered from the event loop.
void NextThenInPreview(TOpSyncDlg& dlg, QPushButton* TSyncPreviewDlg::*button) {
    // The timer is local, so it stops when the function returns and its handler cannot outlive the
    // references it captures.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Ticks before the preview exists, or while it is still being built, do nothing. The
        // member pointer lets the caller choose which button ends the preview.
        if (dlg.Preview && dlg.Preview->Built()) (dlg.Preview->*button)->click();
    });
    // Has to run before the click, because click does not return until the modal preview is
    // closed; the ticks arrive through the preview's own event loop.
    poll.start();
    dlg.GoBtn->click();
}

// Two small trees with one entry for each kind of difference, and sync preferences set to known
// values. The expected headings and counts in the tests follow from these two things, so a change
// to either changes them.
class SyncDlgTest : public TOpFixture {
protected:
    // Mirroring to the right means creating empty, copying lonly.txt and newer.txt and deleting
    // ronly.txt, which gives the counts 1, 2 and 1. same.txt has the same size on both sides and
    // appears in no group.
    void BuildTrees() override {
        WriteFile(left() / "same.txt", 10);
        WriteFile(right() / "same.txt", 10);
        WriteFile(left() / "lonly.txt", 10);
        // The size is 10 on both sides, so it is the time, one hour after BaseTime, that makes the
        // left file the one to copy. The run test looks for the same time on the right afterwards.
        WriteFile(left() / "newer.txt", 10, BaseTime + 3600);
        WriteFile(right() / "newer.txt", 10);
        WriteFile(right() / "ronly.txt", 10);
        fs::create_directories(left() / "empty");
    }
    void SetUp() override {
        TOpFixture::SetUp();
        // The values must follow the order of the fields in saved_: the four flags first, LastSync
        // at the end. The flags are all bool, so a swapped pair would compile and restore the
        // wrong preference.
        saved_ = {Preferences.SyncUseSelection, Preferences.SyncCreateEmpty, Preferences.SyncDisplayFilters,
                  Preferences.Recycle, Preferences.LastSync};
        // The boxes as the preferences hold them, so nothing is saved.
        Preferences.SyncUseSelection = false;
        Preferences.SyncCreateEmpty = true;
        Preferences.SyncDisplayFilters = false;
        Preferences.LastSync = stMirrorToRight;
        Preferences.Recycle = false;
    }
    // Preferences outlive the fixture, so the values are put back for the tests that follow. The
    // settings source is cleared as well, since ReadOnly may have replaced it.
    void TearDown() override {
        Preferences.SyncUseSelection = saved_.useSelection;
        Preferences.SyncCreateEmpty = saved_.createEmpty;
        Preferences.SyncDisplayFilters = saved_.displayFilters;
        Preferences.Recycle = saved_.recycle;
        Preferences.LastSync = saved_.lastSync;
        SetOperationSettingsSource({});
        TOpFixture::TearDown();
    }
    void ReadOnly(bool left, bool right) {
        // Captures the two flags by value, because the source is called after ReadOnly has
        // returned. The parameters hide the fixture's left() and right() in here.
        SetOperationSettingsSource([=] {
            TOperationSettings s;
            s.LeftReadOnlySwitch = left;
            s.RightReadOnlySwitch = right;
            return s;
        });
    }
    // Building goes on while events are processed, so the list and the label have their final
    // contents after Built() has turned true and not right after show().
    void BuildPreview(TSyncPreviewDlg& preview) {
        preview.show();
        PumpUntil(
            [&] {
                QCoreApplication::processEvents();
                return preview.Built();
            },
            "preview not built");
    }

    struct {
        bool useSelection, createEmpty, displayFilters, recycle;
        int32_t lastSync;
    } saved_{};
};

TEST_F(SyncDlgTest, ReadOnlySidesLeaveOnlyTheTypesThatWriteElsewhere) {
    struct TCase {
        bool left, right;
        std::vector<std::string> offered;
    };
    // A type is dropped when it writes to a read-only side. With the right side read-only, the two
    // types that write to the left remain; the bidirectional update writes to both sides and goes
    // as soon as either is read-only.
    const TCase cases[] = {
        {false,
         false,
         {"Update Target on Right", "Update Target on Left", "Bidirectional Update", "Mirror Left to Right",
          "Mirror Right to Left"}},
        {false, true, {"Update Target on Left", "Mirror Right to Left"}},
        {true, false, {"Update Target on Right", "Mirror Left to Right"}},
        {true, true, {}},
    };
    for (const TCase& c : cases) {
        // The switches are set before the operation and the dialog are made, so both see the
        // values of this case.
        ReadOnly(c.left, c.right);
        TOpSync op(session);
        TOpSyncDlg dlg(&op, nullptr);
        dlg.PrepareShow();
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Custom Sync");
        EXPECT_EQ(ComboTexts(dlg.PickSyncType), c.offered);
        EXPECT_EQ(dlg.GoBtn->text().toStdString(), "&Next >");
        // With both sides read-only the box is empty, and then the button, the box and
        // ValidateOptions must all refuse together.
        EXPECT_EQ(dlg.GoBtn->isEnabled(), !c.offered.empty());
        EXPECT_EQ(dlg.PickSyncType->isEnabled(), !c.offered.empty());
        EXPECT_EQ(dlg.ValidateOptions(), !c.offered.empty());
    }
}

TEST_F(SyncDlgTest, TypeShowsItsDescriptionAndRecycleOnlyWhenItDeletes) {
    TOpSync op(session);
    TOpSyncDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    // LastSync picks the type.
    EXPECT_EQ(dlg.ChosenType(), stMirrorToRight);
    EXPECT_EQ(dlg.DescriptionLabel->text().toStdString(), SyncOps[stMirrorToRight].Description);
    EXPECT_TRUE(dlg.RecycleBox->isVisible());
    // Both sides are writable here, so index 0 is the update to the right. It deletes nothing, and
    // the recycle choice disappears.
    dlg.PickSyncType->setCurrentIndex(0);
    EXPECT_EQ(dlg.DescriptionLabel->text().toStdString(), SyncOps[stUpdateRight].Description);
    EXPECT_FALSE(dlg.RecycleBox->isVisible());
    EXPECT_TRUE(dlg.CreateEmptyBox->isChecked());
    EXPECT_FALSE(dlg.JustSelectionBox->isChecked());
}

TEST_F(SyncDlgTest, PreviewGroupsCountWhatWillHappenAndKeysExpandThem) {
    TOpSync op(session);
    // The selection page is bypassed: the test fills in the actions and the empty-folder choice
    // itself before it builds the preview.
    op.Actions = SyncOps[stMirrorToRight].Actions;
    op.CreateEmpty = true;
    // The second argument decides whether there is a Previous button; the test with nothing to do
    // passes false and finds it hidden.
    TSyncPreviewDlg preview(&op, true, nullptr);
    BuildPreview(preview);
    EXPECT_TRUE(preview.PreviousBtn->isVisible());
    EXPECT_TRUE(preview.StartBtn->isVisible());
    EXPECT_TRUE(preview.StartBtn->isEnabled());
    // The wording does not change for a count of one, hence "1 folders". A group without entries
    // gets no heading, as the preset test shows, where nothing is deleted.
    EXPECT_EQ(Headings(preview.List),
              (std::vector<std::string>{"create 1 folders on right", "copy 2 files to right",
                                        "delete 1 files/folders on right"}));
    QTreeWidgetItem* copies = preview.List->topLevelItem(1);
    // Checked with an assertion because the next lines dereference both children.
    ASSERT_EQ(copies->childCount(), 2);
    EXPECT_EQ(copies->child(0)->text(0).toStdString(), "lonly.txt");
    EXPECT_EQ(copies->child(1)->text(0).toStdString(), "newer.txt");
    EXPECT_EQ(preview.List->topLevelItem(0)->child(0)->text(0).toStdString(), "empty/");

    // Collapsed at first; Right expands, Left on a row goes to its heading,
    // Left collapses; the keypad's plus and minus do the same.
    preview.List->setFocus();
    preview.List->setCurrentItem(copies);
    EXPECT_FALSE(copies->isExpanded());
    KeyClick(preview.List, Qt::Key_Right);
    EXPECT_TRUE(copies->isExpanded());
    // From a file row the first Left moves to the heading and leaves the group open; it takes the
    // second Left to close it.
    preview.List->setCurrentItem(copies->child(1));
    KeyClick(preview.List, Qt::Key_Left);
    EXPECT_EQ(preview.List->currentItem(), copies);
    KeyClick(preview.List, Qt::Key_Left);
    EXPECT_FALSE(copies->isExpanded());
    KeyClick(preview.List, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_TRUE(copies->isExpanded());
    KeyClick(preview.List, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_FALSE(copies->isExpanded());
}

TEST_F(SyncDlgTest, NothingToDoHidesStart) {
    TOpSync op(session);
    // The trees still differ, but with all seven actions zero no difference leads to any work. An
    // empty preview therefore depends on the actions as well as on the comparison.
    op.Actions = {0, 0, 0, 0, 0, 0, 0};
    TSyncPreviewDlg preview(&op, false, nullptr);
    BuildPreview(preview);
    EXPECT_FALSE(preview.PreviousBtn->isVisible());
    EXPECT_EQ(preview.List->topLevelItemCount(), 0);
    // The label used during the building stays visible and carries the final message, in place of
    // a list with no rows.
    EXPECT_EQ(preview.BuildingLabel->text().toStdString(), "Nothing to do!");
    EXPECT_TRUE(preview.BuildingLabel->isVisible());
    EXPECT_FALSE(preview.StartBtn->isVisible());
    EXPECT_FALSE(preview.List->isEnabled());
}

TEST_F(SyncDlgTest, RunStartedFromThePreview) {
    TOpSync op(session);
    TOpSyncDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    ASSERT_EQ(dlg.ChosenType(), stMirrorToRight);
    // The preview is modal: it is answered from the event loop once built.
    bool clicked = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (dlg.Preview && dlg.Preview->Built() && !clicked) {
            // Set before the click, so that a tick arriving while the preview closes does not
            // press Start again. It also proves below that the preview really came up.
            clicked = true;
            EXPECT_EQ(Headings(dlg.Preview->List),
                      (std::vector<std::string>{"create 1 folders on right", "copy 2 files to right",
                                                "delete 1 files/folders on right"}));
            dlg.Preview->StartBtn->click();
        }
    });
    poll.start();
    dlg.GoBtn->click();
    // The click returned once the preview had closed. Polling ends here so that no tick looks at
    // the preview during the run.
    poll.stop();
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(dlg.OnProgressPage());
    // The title changes from "Custom Sync" to the name of the chosen type once the run is on.
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Mirror Left to Right");
    PumpUntil(
        [&] {
            QCoreApplication::processEvents();
            return dlg.RunFinished();
        },
        "sync did not end");
    EXPECT_FALSE(op.HadErrors.load());
    EXPECT_TRUE(fs::is_directory(right() / "empty"));
    EXPECT_TRUE(fs::exists(right() / "lonly.txt"));
    // The copy carries over the modification time of the source and does not take the time of the
    // copying.
    EXPECT_EQ(MTime(right() / "newer.txt"), BaseTime + 3600);
    EXPECT_FALSE(fs::exists(right() / "ronly.txt"));
    // A mirror to the right must leave the left side as it was.
    EXPECT_TRUE(fs::exists(left() / "same.txt"));
}

TEST_F(SyncDlgTest, CancelInThePreviewClosesTheSyncDialog) {
    TOpSync op(session);
    TOpSyncDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    // Cancel ends both dialogs, not just the preview. ronly.txt, which the mirror would have
    // deleted, shows that nothing ran.
    NextThenInPreview(dlg, &TSyncPreviewDlg::CancelBtn);
    EXPECT_FALSE(dlg.OnProgressPage());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(op.Started());
    EXPECT_TRUE(fs::exists(right() / "ronly.txt"));
}

TEST_F(SyncDlgTest, PresetDirectionOpensOnItsPreviewAndRuns) {
    // Declared before the dialog, which gets a raw pointer to it, so the dialog is destroyed
    // first.
    std::unique_ptr<TOpSync> op = TOpSync::CreatePreset(session, 1);
    TOpSyncDlg dlg(op.get(), nullptr);
    // Starts as true so that the later check for false passes only if the handler has really
    // looked at the button.
    bool previous = true;
    std::vector<std::string> headings;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The empty list doubles as the guard against a second click: it is filled before Start is
        // pressed.
        if (dlg.Preview && dlg.Preview->Built() && headings.empty()) {
            previous = dlg.Preview->PreviousBtn->isVisible();
            headings = Headings(dlg.Preview->List);
            dlg.Preview->StartBtn->click();
        }
    });
    // No Next click opens the preview here, so the polling has to be running before the dialog is
    // prepared and shown.
    poll.start();
    dlg.PrepareShow();
    dlg.show();
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Synchronize to Right");
    PumpUntil(
        [&] {
            QCoreApplication::processEvents();
            return dlg.RunFinished();
        },
        "preset sync did not end");
    poll.stop();
    EXPECT_FALSE(previous);
    // The right-hand preset of the preferences: update the right, create empty folders.
    EXPECT_EQ(headings, (std::vector<std::string>{"create 1 folders on right", "copy 2 files to right"}));
    EXPECT_TRUE(fs::is_directory(right() / "empty"));
    EXPECT_TRUE(fs::exists(right() / "lonly.txt"));
    // An update does not delete, so the file found only on the right stays. This is the visible
    // difference from the mirror.
    EXPECT_TRUE(fs::exists(right() / "ronly.txt"));
}

TEST_F(SyncDlgTest, PreviousReturnsToTheSelectionPage) {
    TOpSync op(session);
    TOpSyncDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    // The preview closes, but the sync dialog stays open with its Next button, so another type
    // could be chosen and nothing has started.
    NextThenInPreview(dlg, &TSyncPreviewDlg::PreviousBtn);
    EXPECT_FALSE(dlg.OnProgressPage());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(op.Started());
    EXPECT_EQ(dlg.GoBtn->text().toStdString(), "&Next >");
}

} // namespace
