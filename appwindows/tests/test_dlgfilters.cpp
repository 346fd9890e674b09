// The File Filters dialog and its three frames on a real session's
// criteria, offscreen, driven through their controls.
#include "ZVCheckBox.h"
#include "dlgFilters.h"
#include "frameAdvancedFilters.h"
#include "frameDateFilter.h"
#include "frameFileFilter.h"
#include "sesSessions.h"
#include "zvCalendar.h"
#include "zvParamList.h"
#include "zvTestBoxes.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

namespace {

// Builds the time from its calendar parts without any time zone shift. Seconds and milliseconds
// stay zero, so an exact comparison suits cutoffs that fall on a whole minute. The conversion's
// result is not checked, so callers must pass a date that exists.
FILETIME FileTimeOf(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0) {
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    FILETIME ft{};
    SystemTimeToFileTime(st, ft);
    return ft;
}

// The tests share one path: set the session's criteria, Open the dialog on a page, work its
// controls, then ClickOK and read the criteria again. The dialog holds its changes in the controls
// until OK, so the criteria show what was really stored. Message boxes go to boxes, which counts
// them.
class FiltersDialog : public testing::Test {
protected:
    void SetUp() override {
        InitCriteriaLock();
        session = std::make_unique<TSession>(nullptr);
        // The criteria as a new session stores them.
        TParameterList none;
        // An empty parameter list gives the defaults that the first test relies on: "*.*" for
        // files, "*" for folders, seven days, and a cutoff of 1 January 2000. Modified() is false
        // afterwards, so a later true comes from the test's own changes or from OK.
        criteria().LoadFromParams(none);
        SetMessageBoxPresenter(&boxes);
    }
    void TearDown() override {
        // The dialog holds a plain pointer to the session and must go before it. The presenter
        // points to the member boxes, so it is cleared before the fixture is destroyed.
        dlg.reset();
        SetMessageBoxPresenter(nullptr);
        session.reset();
    }
    TCompareCriteria& criteria() { return *session->CompareCriteria; }

    // Session and StartPage are set before show(), so they are there when the dialog fills its
    // pages. Page 0 holds the masks, page 1 the date filter, page 2 attributes and size. A second
    // call replaces the earlier dialog with a fresh one that reads the criteria again. A failed
    // ASSERT here leaves only this helper, not the test that called it.
    void Open(int page = 0) {
        dlg = std::make_unique<TFiltersDlg>();
        dlg->Session = session.get();
        dlg->StartPage = page;
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    // The dialog object survives the click, so its result() can still be read.
    void ClickOK() { QTest::mouseClick(dlg->OKBtn, Qt::LeftButton); }
    TDateFilterFrame& date() { return *dlg->DateFilterFrame; }
    TAdvancedFiltersFrame& other() { return *dlg->AdvancedFiltersFrame; }

    TTestBoxes boxes;
    std::unique_ptr<TSession> session;
    std::unique_ptr<TFiltersDlg> dlg;
};

TEST_F(FiltersDialog, ConfirmingTheDefaultsChangesNothingAndOpensOnTheAskedTab) {
    Open(2);
    EXPECT_EQ(dlg->windowTitle(), "File Filters");
    EXPECT_EQ(dlg->PageControl->currentIndex(), 2);
    EXPECT_EQ(dlg->FileFilterFrame->IncludeFilesEdit->toPlainText(), "*.*");
    EXPECT_EQ(dlg->FileFilterFrame->IncludeFoldersEdit->toPlainText(), "*");
    EXPECT_TRUE(date().UseDaysAgo->isChecked());
    EXPECT_EQ(date().DaysAgoEdit->value(), 7);
    EXPECT_FALSE(date().DaysAgoEdit->isEnabled()) << "the date filter is off";
    ClickOK();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(criteria().Modified());
    // Counting days is checked, but the date filter as a whole is off. OK must then leave the
    // stored cutoff alone instead of replacing it with the date seven days back.
    EXPECT_EQ(criteria().CutoffTime(), FileTimeOf(2000, 1, 1));
}

// Every filter starts with a value other than its default, so each one that is cleared shows. For
// dates only the switch goes off: the direction, the choice of a fixed date, the 30 days and the
// picked time must survive, ready for when the filter is turned on again.
TEST_F(FiltersDialog, IncludeAllClearsEveryFilterButKeepsTheOtherDateSettings) {
    criteria().ExcludeFiles = {"*.o", "*.tmp"};
    criteria().IncludeFiles = {"*.c"};
    criteria().IncludeFolders = {"src"};
    criteria().ExcludeFolders = {".git"};
    criteria().SetUseCutoff(true);
    criteria().SetCutoffNewer(true);
    criteria().SetUseDaysAgo(false);
    criteria().SetDaysAgo(30);
    const FILETIME picked = FileTimeOf(2019, 5, 17, 13, 45);
    criteria().SetCutoffTime(picked);
    criteria().SetIncludeAttributes(0x01);
    criteria().SetExcludeAttributes(0x02 | 0x04);
    criteria().SetSizeFilterMode(sfmExcludeLarger);
    criteria().SetSizeFilter(4096);
    Open();
    QTest::mouseClick(dlg->IncludeAllBtn, Qt::LeftButton);
    EXPECT_EQ(criteria().IncludeFiles, TStringList{"*.c"}) << "nothing is stored before OK";
    ClickOK();
    const TCompareCriteria& c = criteria();
    EXPECT_EQ(c.IncludeFiles, TStringList{"*.*"});
    EXPECT_EQ(c.IncludeFolders, TStringList{"*"});
    EXPECT_TRUE(c.ExcludeFiles.empty());
    EXPECT_TRUE(c.ExcludeFolders.empty());
    EXPECT_FALSE(c.UseCutoff());
    EXPECT_TRUE(c.CutoffNewer());
    EXPECT_FALSE(c.UseDaysAgo());
    EXPECT_EQ(c.DaysAgo(), 30);
    EXPECT_EQ(c.CutoffTime(), picked);
    EXPECT_EQ(c.IncludeAttributes(), 0);
    EXPECT_EQ(c.ExcludeAttributes(), 0);
    EXPECT_EQ(c.SizeFilterMode(), sfmOff);
    EXPECT_TRUE(c.Modified());
}

// The first half types two masks and leaves with Escape. The second half types them again and ends
// each with Return, so the text finishes with an empty line. That line must not become a mask of
// its own, hence exactly two entries.
TEST_F(FiltersDialog, MasksAreOnePerLineAndCancelOrEscapeStoresNothing) {
    Open();
    dlg->FileFilterFrame->ExcludeFilesEdit->setFocus();
    QTest::keyClicks(dlg->FileFilterFrame->ExcludeFilesEdit, "*.bak");
    QTest::keyClick(dlg->FileFilterFrame->ExcludeFilesEdit, Qt::Key_Return);
    QTest::keyClicks(dlg->FileFilterFrame->ExcludeFilesEdit, "core");
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_TRUE(criteria().ExcludeFiles.empty());
    EXPECT_FALSE(criteria().Modified());

    Open();
    for (const char* mask : {"*.bak", "core"}) {
        QTest::keyClicks(dlg->FileFilterFrame->ExcludeFilesEdit, mask);
        QTest::keyClick(dlg->FileFilterFrame->ExcludeFilesEdit, Qt::Key_Return);
    }
    ClickOK();
    EXPECT_EQ(criteria().ExcludeFiles, (TStringList{"*.bak", "core"}));
    EXPECT_TRUE(criteria().Modified());
}

// Index 2 is the hidden attribute in both columns, stored as 0x02. The clicks go exclude, include,
// exclude, and each one takes the check away from the other column. What remains is the exclude
// box, so OK stores 0 for include and 0x02 for exclude.
TEST_F(FiltersDialog, AnAttributeCheckedInOneColumnIsUncheckedInTheOther) {
    Open(2);
    TZVCheckBox* incHidden = other().IncludeBoxes[2];
    TZVCheckBox* exHidden = other().ExcludeBoxes[2];
    QTest::mouseClick(exHidden, Qt::LeftButton);
    ASSERT_TRUE(exHidden->isChecked());
    QTest::mouseClick(incHidden, Qt::LeftButton);
    EXPECT_TRUE(incHidden->isChecked());
    EXPECT_FALSE(exHidden->isChecked());
    QTest::mouseClick(exHidden, Qt::LeftButton);
    EXPECT_FALSE(incHidden->isChecked());
    // Linux files never carry system or archive: shown, but not offered.
    EXPECT_FALSE(other().IncludeBoxes[0]->isEnabled());
    EXPECT_FALSE(other().ExcludeBoxes[1]->isEnabled());
    ClickOK();
    EXPECT_EQ(criteria().IncludeAttributes(), 0);
    EXPECT_EQ(criteria().ExcludeAttributes(), 0x02);
}

// Boxes that cannot be clicked still show and carry their stored bits. OK has to write them back,
// or opening and confirming the dialog would silently drop them: 0x20 stays in include, and 0x04
// with 0x01 stays 0x05 in exclude.
TEST_F(FiltersDialog, StoredSystemAndArchiveBitsAreKept) {
    criteria().SetIncludeAttributes(0x20);
    criteria().SetExcludeAttributes(0x04 | 0x01);
    Open(2);
    EXPECT_TRUE(other().IncludeBoxes[0]->isChecked());
    ClickOK();
    EXPECT_EQ(criteria().IncludeAttributes(), 0x20);
    EXPECT_EQ(criteria().ExcludeAttributes(), 0x05);
}

// Each row types a text over the stored limit of 500 and picks a direction. Text that is no
// number, empty text and a number beyond 64 bits turn the filter off and leave 500 in place.
// 9223372036854775807 is the largest value that fits and is accepted.
TEST_F(FiltersDialog, SizeLimitIsADecimal64BitNumberElseTheSizeFilterGoesOff) {
    const struct {
        const char* text;
        bool larger;
        uint8_t mode;
        int64_t limit;
    } cases[] = {
        {"12abc", false, sfmOff, 500},
        {"", true, sfmOff, 500},
        {"99999999999999999999", true, sfmOff, 500},
        {"9223372036854775807", true, sfmExcludeLarger, INT64_MAX},
        {"2048", false, sfmExcludeSmaller, 2048},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        // The row before may have turned the filter off or changed the limit, so both are reset.
        // With the filter off, SizeEdit would be disabled and could not take the typing.
        criteria().SetSizeFilterMode(sfmExcludeSmaller);
        criteria().SetSizeFilter(500);
        Open(2);
        EXPECT_TRUE(other().SizeEdit->isEnabled());
        EXPECT_EQ(other().SizeEdit->text(), "500");
        other().SizeEdit->selectAll();
        QTest::keyClick(other().SizeEdit, Qt::Key_Delete);
        QTest::keyClicks(other().SizeEdit, row.text);
        QTest::mouseClick(row.larger ? static_cast<QWidget*>(other().LargerEdit) : other().SmallerEdit,
                          Qt::LeftButton);
        ClickOK();
        EXPECT_EQ(criteria().SizeFilterMode(), row.mode);
        EXPECT_EQ(criteria().SizeFilter(), row.limit);
    }
    EXPECT_EQ(boxes.shows, 0) << "a bad limit brings no message";
}

// The criteria have no separate switch for the size filter. Unchecking it is stored as the mode
// sfmOff, whichever direction was chosen before.
TEST_F(FiltersDialog, UncheckingTheSizeFilterDisablesItsControls) {
    criteria().SetSizeFilterMode(sfmExcludeLarger);
    criteria().SetSizeFilter(10);
    Open(2);
    EXPECT_TRUE(other().LargerEdit->isChecked());
    QTest::mouseClick(other().FilterSizeEdit, Qt::LeftButton);
    EXPECT_FALSE(other().SizeEdit->isEnabled());
    EXPECT_FALSE(other().LargerEdit->isEnabled());
    ClickOK();
    EXPECT_EQ(criteria().SizeFilterMode(), sfmOff);
}

// A FILETIME counts from the year 1601, so 1600 cannot be stored and the calendar stays on 2012.
// Going to 1601 turns 29 February into the 28th, and choosing December keeps that 28. The time of
// 8:30 is not touched, so OK stores 28 December 1601, 8:30.
TEST_F(FiltersDialog, YearsUpTo1600DoNotMoveTheCalendar) {
    criteria().SetUseCutoff(true);
    criteria().SetUseDaysAgo(false);
    criteria().SetCutoffTime(FileTimeOf(2012, 2, 29, 8, 30));
    Open(1);
    ASSERT_TRUE(date().YearPick->isEnabled());
    EXPECT_EQ(date().MonthPick->currentText(), "February");
    date().YearPick->setValue(1600);
    EXPECT_EQ(date().Calendar->Date().wYear, 2012);
    date().YearPick->setValue(1601);
    EXPECT_EQ(date().Calendar->Date().wYear, 1601);
    EXPECT_EQ(date().Calendar->Date().wDay, 28) << "no 29 February in 1601";
    date().MonthPick->setCurrentIndex(11);
    EXPECT_EQ(date().Calendar->Date().wMonth, 12);
    ClickOK();
    EXPECT_EQ(criteria().CutoffTime(), FileTimeOf(1601, 12, 28, 8, 30));
}

TEST_F(FiltersDialog, ThirtyDaysAgoShowsTheUtcDateAtMidnight) {
    criteria().SetUseCutoff(true);
    Open(1);
    ASSERT_TRUE(date().DaysAgoEdit->isEnabled());
    EXPECT_FALSE(date().Calendar->isEnabled());
    date().DaysAgoEdit->setValue(30);
    SYSTEMTIME expected{};
    FileTimeToSystemTime(NowFileTime(), expected);
    // The time of day is cut off before the days are subtracted, so the expected value is a
    // midnight, as the dialog shows it.
    expected.wHour = expected.wMinute = expected.wSecond = expected.wMilliseconds = 0;
    IncSystemTimeDays(expected, -30);
    const SYSTEMTIME shown = date().ShownCutoff();
    EXPECT_EQ(shown.wYear, expected.wYear);
    EXPECT_EQ(shown.wMonth, expected.wMonth);
    EXPECT_EQ(shown.wDay, expected.wDay);
    EXPECT_EQ(date().TimePick->time(), QTime(0, 0));
    ClickOK();
    EXPECT_EQ(criteria().DaysAgo(), 30);
}

TEST_F(FiltersDialog, AZeroCutoffOpensOnNowAndIsStoredOnOK) {
    criteria().SetCutoffTime(FILETIME{});
    const FILETIME before = NowLocalFileTime();
    Open(1);
    FILETIME shown{};
    ASSERT_TRUE(SystemTimeToFileTime(date().ShownCutoff(), shown));
    // FILETIME counts in steps of 100 nanoseconds, so 10'000'000 is one second. It allows for a
    // shown time that has lost its fraction of a second. The upper bound needs no allowance, since
    // the dialog read the clock earlier than this line does.
    EXPECT_GE(FileTimeToUInt64(shown) + 10'000'000, FileTimeToUInt64(before));
    EXPECT_LE(FileTimeToUInt64(shown), FileTimeToUInt64(NowLocalFileTime()));
    ClickOK();
    // The date filter is still off, yet the time shown is stored, unlike a cutoff that already had
    // a value. A zero cutoff therefore makes a plain OK count as a change.
    EXPECT_FALSE(IsFileTimeZero(criteria().CutoffTime()));
    EXPECT_TRUE(criteria().Modified());
}

// Follows the controls from the filter being off. Enabling it frees the two ways of giving a date,
// choosing the calendar disables the day count, and the other direction changes the explanation.
// Going back to counting days sets the time to midnight again.
TEST_F(FiltersDialog, DateOptionsEnableTheirControlsAndExplainTheDirection) {
    Open(1);
    int changes = 0;
    date().OnChange = [&](QObject*) { ++changes; };
    QTest::mouseClick(date().EnableCutoff, Qt::LeftButton);
    EXPECT_TRUE(date().UseCalendar->isEnabled());
    EXPECT_TRUE(date().Explanation->text().startsWith("Files the same as or older than this cutoff"));
    QTest::mouseClick(date().UseCalendar, Qt::LeftButton);
    EXPECT_TRUE(date().Calendar->isEnabled());
    EXPECT_FALSE(date().DaysAgoEdit->isEnabled());
    QTest::mouseClick(date().CutoffNewerThan, Qt::LeftButton);
    EXPECT_TRUE(date().Explanation->text().contains("newer than this cutoff will be excluded"));
    EXPECT_TRUE(date().Explanation->text().contains("cutoff.  In that case"));
    // The label beside the day count picks counting days.
    QTest::mouseClick(date().Label5, Qt::LeftButton);
    EXPECT_TRUE(date().UseDaysAgo->isChecked());
    EXPECT_EQ(date().TimePick->time(), QTime(0, 0));
    // There were four clicks and each must report at least one change. More are allowed, because
    // one click can alter several controls.
    EXPECT_GE(changes, 4);
    ClickOK();
    EXPECT_TRUE(criteria().UseCutoff());
    EXPECT_TRUE(criteria().CutoffNewer());
    EXPECT_TRUE(criteria().UseDaysAgo());
}

} // namespace
