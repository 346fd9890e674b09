// The copy-to-folder, attributes and touch dialogs offscreen on a real
// comparison: what they offer for the selection, what they refuse, and the
// run they start.
#include "../../operations/tests/op_fixture.h"

#include "dlgBrowse.h"
#include "dlgOpAttrib.h"
#include "dlgOpCopyTo.h"
#include "opAttrib.h"
#include "opCopyTo.h"
#include "zvCalendar.h"
#include "zvAutoComplete.h"
#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvRecent.h"
#include "zvSettings.h"
#include "zvTestBoxes.h"
#include "zvTestCaptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QCompleter>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <ctime>
#include <deque>

namespace {

using namespace optest;

// The dialogs here read and write process-wide state, namely Preferences and GlobalSettings, so
// the fixture saves the old values, puts a settings store in the temporary folder and restores
// everything afterwards. Tests build the dialog on a prepared operation, work its widgets as a
// user would, and check both the widgets and the files the run leaves behind.
class DlgCopyToAttribTest : public TOpFixture {
protected:
    // f1 and f2 share the folder a/b, with f2 one level deeper, which gives the structure choices
    // something to keep. rw.txt exists on both sides, and the right one carries a time of BaseTime
    // plus 7200 seconds, so a copied time can be recognised.
    void BuildTrees() override {
        WriteFile(left() / "a" / "b" / "f1", 11);
        WriteFile(left() / "a" / "b" / "c" / "f2", 12);
        WriteFile(left() / "top.txt", 5);
        WriteFile(left() / "rw.txt", 2);
        WriteFile(left() / "ro.txt", 3);
        WriteFile(right() / "rw.txt", 4, BaseTime + 7200);
        WriteFile(right() / "r.txt", 7);
        ::chmod((left() / "ro.txt").c_str(), 0444);
    }
    void SetUp() override {
        TOpFixture::SetUp();
        ScriptConfirmMode = cmPrompt;
        SetMessageBoxPresenter(&boxes);
        store_ = CreateSettingsStore(3, (dir_ / "settings.xml").string());
        oldStore_ = GlobalSettings;
        // GlobalSettings is a plain pointer into store_, which keeps ownership. The store must
        // therefore live until the old pointer is back.
        GlobalSettings = store_.get();
        oldPathType_ = Preferences.LastPathType;
        RegisterCopyToAttribDialogs();
        fs::create_directories(target());
    }
    // The old settings pointer returns before store_ is reset; the other order would leave
    // GlobalSettings pointing at a freed store for a moment.
    void TearDown() override {
        Preferences.LastPathType = oldPathType_;
        GlobalSettings = oldStore_;
        store_.reset();
        SetMessageBoxPresenter(nullptr);
        ::chmod((left() / "ro.txt").c_str(), 0644);
        TOpFixture::TearDown();
    }
    void PumpUntilDone(TOperationDlg& dlg) {
        PumpUntil(
            [&] {
                // Qt events are handled on each check, because the dialog learns of the run's
                // progress only while its events are delivered.
                QApplication::processEvents();
                return dlg.RunFinished();
            },
            "the run did not end");
    }
    static void ClickLabel(QLabel* label) { ClickAt(label, QPoint(2, 2)); }
    // sendEvent delivers at once, so the widget has handled the click when this returns. The
    // release reports no pressed buttons, since the left one is already up by then.
    static void ClickAt(QWidget* w, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), w->mapToGlobal(QPointF(at)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
    // The key goes straight to the widget, whichever widget has the focus.
    static void KeyTo(QWidget* w, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
    }
    fs::path target() const { return dir_ / "T"; }

    TTestBoxes boxes;
    std::unique_ptr<TZVSettings> store_;
    TZVSettings* oldStore_ = nullptr;
    int32_t oldPathType_ = 0;
};

TEST_F(DlgCopyToAttribTest, CopyToRefusesAnEmptyPathAndCopiesFlatFromTheBaseFolders) {
    Select({"top.txt", "rw.txt"}, SideLeft);
    TOpCopyTo op(session);
    op.Prepare();
    TOperationDlg* made = FindOperationDialog(op.DialogClass)(&op, nullptr);
    ASSERT_NE(dynamic_cast<TOpCopyToDlg*>(made), nullptr);
    delete made;

    // The stored choice is set before the dialog is built, which then opens with the base folder
    // option checked.
    Preferences.LastPathType = 2;
    TOpCopyToDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Copy to Folder");
    EXPECT_TRUE(dlg.BaseRadio->isChecked());
    // Every item lies in the base folder: no structure to keep.
    EXPECT_FALSE(dlg.RelativeRadio->isEnabled());
    EXPECT_FALSE(dlg.BaseRadio->isEnabled());
    EXPECT_FALSE(dlg.FlatRadio->isEnabled());

    // A path of blanks counts as no path. The refusal leaves the dialog on its first page, so the
    // same dialog can be used for the second attempt below.
    dlg.PickPath->setEditText("   ");
    dlg.GoBtn->click();
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"You must specify a path"}));
    EXPECT_EQ(boxes.kinds, (std::vector<TMsgDlgType>{mtWarning}));
    EXPECT_FALSE(dlg.OnProgressPage());
    EXPECT_FALSE(op.Started());

    dlg.PickPath->setEditText(QString::fromStdString(target().string()));
    dlg.GoBtn->click();
    ASSERT_TRUE(dlg.OnProgressPage());
    PumpUntilDone(dlg);
    // The base option was checked but disabled, and the run does not follow it: both files land
    // directly in the target.
    EXPECT_FALSE(op.KeepBase);
    EXPECT_EQ(fs::file_size(target() / "top.txt"), 5u);
    EXPECT_EQ(fs::file_size(target() / "rw.txt"), 2u);
    // The stored choice stays 2, so a choice the user could not make does not overwrite the
    // preference.
    EXPECT_EQ(Preferences.LastPathType, 2);
    TStringList recent;
    LoadMRUList("\\Recent\\CopyTo", recent);
    // Exactly one entry: the blank path refused earlier was not remembered.
    EXPECT_EQ(recent, (TStringList{target().string()}));

    // The next dialog offers the folder first.
    TOpCopyTo again(session);
    again.Prepare();
    TOpCopyToDlg next(&again, nullptr);
    // The text is there right after construction, without PrepareShow.
    EXPECT_EQ(next.PickPath->currentText().toStdString(), target().string());
}

TEST_F(DlgCopyToAttribTest, CopyToBrowsesFromThePathTyped) {
    Select({"top.txt"}, SideLeft);
    TOpCopyTo op(session);
    op.Prepare();
    TOpCopyToDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    fs::create_directories(target());
    // Neither not nor yet exists. The browser has to climb two levels, from T/not/yet to T, to
    // find a folder it can show.
    dlg.PickPath->setEditText(QString::fromStdString((target() / "not" / "yet").string()));
    std::string started;
    // The timer is set before the click because the click does not return until the modal browser
    // closes. The callback runs inside that dialog's event loop and closes it with OKClick.
    QTimer::singleShot(0, [&] {
        auto* browse = dynamic_cast<TBrowseDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(browse, nullptr);
        started = browse->TreeFolder();
        browse->OKClick();
    });
    dlg.BrowseBtn->click();
    // started is empty until the callback fills it, so this also fails if the browser never
    // opened.
    EXPECT_EQ(started, target().string());
    EXPECT_EQ(dlg.PickPath->currentText().toStdString(), target().string());
}

TEST_F(DlgCopyToAttribTest, CopyToCompletesFoldersUnlessThePreferenceIsOff) {
    Select({"top.txt"}, SideLeft);
    TOpCopyTo op(session);
    op.Prepare();
    const bool saved = Preferences.AutoComplete;
    // A new dialog is built in each pass, after the preference is set, so each one meets the value
    // under test.
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        Preferences.AutoComplete = on;
        TOpCopyToDlg dlg(&op, nullptr);
        dlg.PrepareShow();
        TAutoComplete* completion = FindAutoComplete(dlg.PickPath);
        ASSERT_EQ(completion != nullptr, on);
        // With the preference off, no completion is the expected result and there is nothing more
        // to look at.
        if (!completion) continue;
        EXPECT_TRUE(completion->FoldersOnly());
        EXPECT_EQ(dlg.PickPath->completer(), completion->Completer());
    }
    // Preferences outlives the test, so the value is put back for the tests that follow.
    Preferences.AutoComplete = saved;
}

TEST_F(DlgCopyToAttribTest, CopyToStructureFollowsTheCheckedSides) {
    Select({"a/b/f1", "a/b/c/f2"}, SideLeft);
    Select({"r.txt"}, SideRight);
    TOpCopyTo op(session);
    op.Prepare();
    TOpCopyToDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    ASSERT_TRUE(dlg.LeftSideBox->isVisible());
    // The first item lies below the base, one item in it: relative is no choice.
    EXPECT_FALSE(dlg.RelativeRadio->isEnabled());
    EXPECT_TRUE(dlg.BaseRadio->isEnabled());
    // Both sides start checked, so this click drops r.txt. What remains is a/b/f1 and a/b/c/f2,
    // which share the folder a/b, and relative paths become a choice.
    dlg.RightSideBox->click();
    EXPECT_TRUE(dlg.RelativeRadio->isEnabled());
    EXPECT_TRUE(dlg.FlatRadio->isEnabled());
    // These two clicks swap the sides: left off, right on. Only r.txt is left, and it lies in the
    // base folder, so there is no structure to keep.
    dlg.LeftSideBox->click();
    dlg.RightSideBox->click();
    EXPECT_FALSE(dlg.BaseRadio->isEnabled());
    // The swap back leaves left on and right off, the state the run below starts from.
    dlg.LeftSideBox->click();
    dlg.RightSideBox->click();

    dlg.RelativeRadio->click();
    dlg.PickPath->setEditText(QString::fromStdString(target().string()));
    // The answer is queued before Start, so that a question asked along the way finds it waiting.
    boxes.answers = {mrYes};
    dlg.GoBtn->click();
    PumpUntilDone(dlg);
    // The shared a/b is cut from each path: a/b/f1 becomes f1 and a/b/c/f2 becomes c/f2.
    EXPECT_EQ(op.CommonPrefix, "a/b");
    EXPECT_TRUE(fs::exists(target() / "f1"));
    EXPECT_TRUE(fs::exists(target() / "c" / "f2"));
    EXPECT_FALSE(fs::exists(target() / "r.txt"));
    // Relative is stored as 1, in place of what the preference held before.
    EXPECT_EQ(Preferences.LastPathType, 1);
}

TEST_F(DlgCopyToAttribTest, AttribStartsMixedAndSetsWhatIsChecked) {
    Select({"ro.txt", "rw.txt"}, SideLeft);
    TOpAttrib op(session);
    op.Prepare();
    TOpAttribDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    // ro.txt is read-only and rw.txt is not, so the box starts between the two states. Neither
    // file is hidden, so that box is plainly off and offers no third state.
    EXPECT_EQ(dlg.ReadOnlyBox->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(dlg.HiddenBox->checkState(), Qt::Unchecked);
    EXPECT_FALSE(dlg.HiddenBox->isTristate());
    dlg.ReadOnlyBox->setCheckState(Qt::Checked);
    dlg.GoBtn->click();
    PumpUntilDone(dlg);
    EXPECT_EQ(ItemsOf(op), (std::vector<std::string>{"ro.txt:1:2", "rw.txt:1:1"}));
    // The mask leaves only the read-only bit, so other attributes of the file do not matter.
    EXPECT_EQ(LongGetFileAttributes((left() / "rw.txt").string()) & FILE_ATTRIBUTE_READONLY,
              FILE_ATTRIBUTE_READONLY);
    ::chmod((left() / "rw.txt").c_str(), 0644);
}

TEST_F(DlgCopyToAttribTest, AttributesShowsItsWholeHelpTextInEveryFontSize) {
    Select({"ro.txt", "rw.txt"}, SideLeft);
    TOpAttrib op(session);
    op.Prepare();
    const QFont font = QApplication::font();
    for (int points : {8, 9, 11, 14}) {
        SCOPED_TRACE(points);
        // The font is set before the dialog is built, so its layout is made for this size. It
        // applies to the whole application and is restored after the loop.
        QApplication::setFont(QFont(font.family(), points));
        TOpAttribDlg dlg(&op, nullptr);
        dlg.PrepareShow();
        dlg.show();
        // Text is measured only once the window is exposed and its events are handled, when the
        // widgets have their real sizes.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        QApplication::processEvents();
        const std::vector<std::string> clipped = captiontest::ClippedTexts(&dlg);
        // The message after the check is evaluated only on failure, so front() is not reached with
        // an empty list.
        EXPECT_TRUE(clipped.empty()) << clipped.front();
        // The size is part of the name, for example attributes-8pt, so the pictures do not
        // overwrite each other.
        KeepShot(&dlg, QString("attributes-%1pt").arg(points));
    }
    QApplication::setFont(font);
}

// TZ for one test, restored afterwards.
class TZone {
public:
    explicit TZone(const char* zone) {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may not survive the change.
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (old) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A variable that was not set before is removed again, not left empty, since the two can mean
    // different zones. tzset then makes the C library read the restored value.
    ~TZone() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

TEST_F(DlgCopyToAttribTest, TouchSetsTheTimeChosenInTheCalendar) {
    // The zone is switched before the operation and the dialog exist, so the local time picked
    // below is read as Berlin time. It lasts until the end of the test.
    TZone zone("Europe/Berlin");
    Select({"rw.txt"}, SideLeft);
    TOpTouch op(session);
    op.Prepare();
    TOpTouchDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    EXPECT_TRUE(dlg.CopyRadio->isChecked());
    EXPECT_FALSE(dlg.Calendar->isEnabled());
    // The calendar is disabled while times are copied from the other side, and this click enables
    // it. No arrow is shown then, as no time passes between the sides.
    dlg.SetRadio->click();
    EXPECT_TRUE(dlg.LeftSideBox->isVisible());
    EXPECT_TRUE(dlg.Calendar->isEnabled());
    EXPECT_TRUE(dlg.ToLeftArrow->isHidden());
    dlg.YearEdit->setValue(2021);
    // The list counts from 0, so index 5 is June, which the calendar reports as month 6.
    dlg.MonthList->setCurrentIndex(5);
    EXPECT_EQ(dlg.Calendar->Date().wMonth, 6);
    // June 2021 starts on a Tuesday: the 14th is cell 2 + 13. A click there,
    // then Page Down and Right in the calendar, as a user picks 15 July.
    ClickAt(dlg.Calendar, dlg.Calendar->CellRect(2 + 13).center());
    // Page Down goes from 14 June to 14 July, and Right goes on to the 15th.
    KeyTo(dlg.Calendar, Qt::Key_PageDown);
    KeyTo(dlg.Calendar, Qt::Key_Right);
    // The link works in this direction too: moving in the calendar updates the month list, where
    // index 6 is July.
    EXPECT_EQ(dlg.MonthList->currentIndex(), 6);
    EXPECT_EQ(dlg.YearEdit->value(), 2021);
    dlg.TimePicker->setTime(QTime(14, 30, 0));
    // A year of 1600 or less does not move the calendar.
    dlg.YearEdit->setValue(1600);
    EXPECT_EQ(dlg.Calendar->Date().wYear, 2021);
    EXPECT_EQ(dlg.Calendar->Date().wMonth, 7);
    EXPECT_EQ(dlg.Calendar->Date().wDay, 15);
    dlg.GoBtn->click();
    PumpUntilDone(dlg);
    EXPECT_EQ(op.TouchAction, taSetTime);
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0, so 121 and 6 mean July 2021.
    utc.tm_year = 121;
    utc.tm_mon = 6;
    utc.tm_mday = 15;
    utc.tm_hour = 12; // two hours behind summer time
    utc.tm_min = 30;
    // timegm takes the fields as UTC, whatever TZ says. 14:30 in Berlin in July is therefore
    // expected as 12:30 here.
    EXPECT_EQ(MTime(left() / "rw.txt"), static_cast<int64_t>(::timegm(&utc)));
    // Only the left file was selected, so the right one keeps its time.
    EXPECT_EQ(MTime(right() / "rw.txt"), BaseTime + 7200);
    EXPECT_TRUE(op.GetProblems().empty());

    // The next dialog remembers set mode and the last touch.
    TOpTouch again(session);
    again.Prepare();
    TOpTouchDlg next(&again, nullptr);
    next.PrepareShow();
    EXPECT_TRUE(next.SetRadio->isChecked());
    EXPECT_EQ(next.LastTouch, op.TouchTime);
}

TEST_F(DlgCopyToAttribTest, TouchArrowReversesTheCopy) {
    Select({"rw.txt"}, SideBoth);
    TOpTouch op(session);
    op.Prepare();
    TOpTouchDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    dlg.show();
    // When times are copied, just one side can receive them, so the sides are offered as radio
    // buttons.
    ASSERT_TRUE(dlg.LeftSideRadio->isVisible());
    EXPECT_TRUE(dlg.LeftSideRadio->isChecked());
    EXPECT_FALSE(dlg.ToLeftArrow->isHidden());
    EXPECT_TRUE(dlg.ToRightArrow->isHidden());
    // The checked side is the one that receives: with left checked, the time comes from the right.
    EXPECT_EQ(op.TouchAction, taCopyFromRight);
    // A click on the visible arrow turns the direction round: the other side becomes the receiver,
    // the other arrow appears and the action follows.
    ClickLabel(dlg.ToLeftArrow);
    EXPECT_TRUE(dlg.RightSideRadio->isChecked());
    EXPECT_FALSE(dlg.ToRightArrow->isHidden());
    EXPECT_EQ(op.TouchAction, taCopyFromLeft);
    ClickLabel(dlg.ToRightArrow);
    EXPECT_TRUE(dlg.LeftSideRadio->isChecked());
    dlg.GoBtn->click();
    PumpUntilDone(dlg);
    // After two reversals the left file is the receiver again and has taken over the right file's
    // time, BaseTime plus 7200 seconds.
    EXPECT_EQ(MTime(left() / "rw.txt"), BaseTime + 7200);
}

} // namespace
