// The compare-contents dialog offscreen on a real comparison: the mode the
// user chose last, Start with a chosen mode, the start without a question,
// and the cancelled run that leads on to the results with "Next >".
#include "../../operations/tests/op_fixture.h"

#include "dlgOpCompare.h"
#include "entSnapshot.h"
#include "opCompare.h"
#include "opSnapshot.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvSettings.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace optest;

// Reads the whole file as bytes, without changing line ends. A file that cannot be opened gives an
// empty string, so a search in it simply finds nothing.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tests the dialog without the results window. The presenter set in SetUp stands at the place
// where that window would open and records what it is given, so a test can tell whether, when and
// with what results the dialog moved on.
class DlgOpCompareTest : public TOpFixture {
protected:
    void BuildTrees() override {
        WriteTextFile(left() / "same.txt", "abcdef");
        WriteTextFile(right() / "same.txt", "abcdef");
        // The two files have the same length and differ in the last byte only, so their sizes
        // alone cannot tell them apart.
        WriteTextFile(left() / "diff.txt", "abcdef");
        WriteTextFile(right() / "diff.txt", "abcdeX");
        // A folder found only on the left and a file found only on the right give the pair that
        // cannot be compared.
        WriteTextFile(left() / "lfolder" / "f.txt", "f");
        WriteTextFile(right() / "ronly.txt", "r");
    }
    void SetUp() override {
        TOpFixture::SetUp();
        savedType_ = Preferences.LastCompareType;
        savedConfirm_ = Preferences.ConfirmContentCompare;
        InitGlobalSettings(1, (dir_ / "zv.ini").string());
        SetCompareResultsPresenter([this](TOpCompare* op) {
            // The pointer is kept to show which operation was presented and how often. Tests
            // compare it and do not read through it.
            presented.push_back(op);
            // What the results window reads, read during the call only.
            for (const auto& line : op->ComparedPairs())
                results.push_back(line.Path + ": " + TOpCompare::ResultText(line.Result));
        });
        RegisterCompareDialog();
    }
    void TearDown() override {
        SetCompareResultsPresenter({});
        FreeGlobalSettings();
        Preferences.LastCompareType = savedType_;
        Preferences.ConfirmContentCompare = savedConfirm_;
        TOpFixture::TearDown();
    }
    // Runs the Qt events before each check of pred, since the dialog learns of the run's end and
    // closes through the event loop.
    template <class Pred> void PumpQt(Pred pred, const char* what) {
        PumpUntil(
            [&] {
                QApplication::processEvents();
                return pred();
            },
            what);
    }
    void SelectRows(const std::vector<std::string>& paths) {
        session->DisplayList->ClearSelection();
        Select(paths, SideBoth);
    }

    std::vector<TOpCompare*> presented;
    std::vector<std::string> results;
    uint8_t savedType_ = 2;
    bool savedConfirm_ = true;
};

// The stored number picks the button: 1 is CRC, 2 binary, 3 rules-based. With 0, or with a value
// out of range such as 7, none is checked, and Start is enabled all the same.
TEST_F(DlgOpCompareTest, TheLastModeIsCheckedAndTheDialogIsRegistered) {
    SelectRows({"same.txt"});
    TOpCompare op(session, cmByCriteria);
    op.Prepare();
    // The dialog class is looked up by the operation's DialogClass, which works only after
    // RegisterCompareDialog() in SetUp. The dialog made this way belongs to the caller, who
    // deletes it below.
    TOperationDlg* made = FindOperationDialog(op.DialogClass)(&op, nullptr);
    EXPECT_NE(dynamic_cast<TOpCompareDlg*>(made), nullptr);
    delete made;

    struct TCase {
        uint8_t last;
        bool crc, binary, rules;
    };
    for (const TCase& c :
         {TCase{0, false, false, false}, TCase{1, true, false, false}, TCase{2, false, true, false},
          TCase{3, false, false, true}, TCase{7, false, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.last));
        Preferences.LastCompareType = c.last;
        TOpCompareDlg dlg(&op, nullptr);
        // PrepareShow() sets up the controls without showing the dialog, so the page can be
        // checked with no run started.
        dlg.PrepareShow();
        EXPECT_EQ(dlg.CRCEdit->isChecked(), c.crc);
        EXPECT_EQ(dlg.BinaryEdit->isChecked(), c.binary);
        EXPECT_EQ(dlg.RulesBasedEdit->isChecked(), c.rules);
        EXPECT_TRUE(dlg.BinaryEdit->isEnabled()); // local files can be read
        EXPECT_EQ(dlg.windowTitle(), "Compare Contents");
        EXPECT_EQ(dlg.Label2->text(), "Compare contents of selected files, folders.");
        EXPECT_EQ(dlg.HelpTopic, "Compare_contents.html");
        EXPECT_TRUE(dlg.GoBtn->isEnabled());
    }
}

// The selection pairs a folder on the left with a file on the right. Prepare makes no item from
// that, and without items Start is disabled.
TEST_F(DlgOpCompareTest, FolderAgainstFileGivesNothingToStart) {
    SelectRows({"lfolder", "ronly.txt"});
    TOpCompare op(session, cmByCriteria);
    op.Prepare();
    EXPECT_EQ(op.ItemCount(), 0);
    TOpCompareDlg dlg(&op, nullptr);
    dlg.PrepareShow();
    EXPECT_FALSE(dlg.GoBtn->isEnabled());
}

TEST_F(DlgOpCompareTest, AgainstASnapshotOnlyTheCRCComparisonCanBeChosen) {
    // The right side recorded in a snapshot: its files have no readable content.
    TEntryFactory::Instance()->RegisterClass(TSnapshotContainer::Class, fcFile);
    // The snapshot is stored with CRCs. They are all that is left to compare by, as the recorded
    // files have no content to read.
    const std::string path = (dir_ / "right.zvss").string();
    ASSERT_TRUE(
        SaveSnapshotFile(path, session->Root->GetEntry(2)->AsContainer(), soSubfolders | soStoreCRCs));
    auto* snap = dynamic_cast<TSnapshotContainer*>(FactoryOpenPath(path));
    ASSERT_NE(snap, nullptr);
    // Keeps the container alive while recorded, one of its children, is in use. It is declared
    // before the operation and the dialog, so it is released after them.
    TEntryRef hold(snap);
    const int32_t index = snap->IndexOfName("same.txt");
    ASSERT_GE(index, 0);
    TEntry* recorded = snap->GetChild(index);

    // Binary was the last mode, but it needs the content of both files. The dialog must fall back
    // to CRC instead of checking a button that is disabled.
    Preferences.LastCompareType = 2;
    auto op = TOpCompare::CreateForEntries(
        session, session->DisplayList->GetNode(RowOf("same.txt"))->GetEntry(1), recorded);
    op->Prepare();
    ASSERT_EQ(op->ItemCount(), 1);
    TOpCompareDlg dlg(op.get(), nullptr);
    dlg.PrepareShow();
    EXPECT_TRUE(dlg.CRCEdit->isChecked());
    EXPECT_TRUE(dlg.CRCEdit->isEnabled());
    EXPECT_FALSE(dlg.BinaryEdit->isEnabled());
    EXPECT_FALSE(dlg.RulesBasedEdit->isEnabled());
}

// The dialog opens with binary as the last mode and the test picks CRC before Start. The click on
// Start sets the operation's Mode and stores the 1 in Preferences and in the settings file at
// once, before the run has ended.
TEST_F(DlgOpCompareTest, StartWithTheChosenModeShowsTheResultsAndCloses) {
    Preferences.LastCompareType = 2;
    Preferences.ConfirmContentCompare = true;
    SelectRows({"diff.txt", "same.txt"});
    TOpCompare op(session, cmByCriteria);
    op.Prepare();
    TOpCompareDlg dlg(&op, nullptr);
    ASSERT_TRUE(dlg.CanShow());
    dlg.show();
    QApplication::processEvents();
    EXPECT_FALSE(dlg.OnProgressPage()); // waits for Start
    EXPECT_TRUE(dlg.ExtraBtn->isVisible());
    dlg.CRCEdit->click();
    dlg.GoBtn->click();
    EXPECT_TRUE(dlg.OnProgressPage());
    EXPECT_EQ(op.Mode, cmCRC);
    EXPECT_EQ(Preferences.LastCompareType, 1);
    EXPECT_NE(ReadAll(dir_ / "zv.ini").find("LastCompareType=1"), std::string::npos);
    // Waits for both the presenter's call and the closing of the dialog, so the checks below do
    // not depend on which comes first.
    PumpQt([&] { return !presented.empty() && !dlg.isVisible(); }, "no results");
    EXPECT_EQ(presented, (std::vector<TOpCompare*>{&op}));
    EXPECT_EQ(results, (std::vector<std::string>{"diff.txt: Different", "same.txt: Same"}));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// Nothing is clicked here, so the mode has to come from the preference: the stored 2 makes the run
// binary.
TEST_F(DlgOpCompareTest, WithoutConfirmationTheProgressPageComesAtOnce) {
    Preferences.LastCompareType = 2;
    Preferences.ConfirmContentCompare = false;
    SelectRows({"same.txt"});
    TOpCompare op(session, cmByCriteria);
    op.Prepare();
    TOpCompareDlg dlg(&op, nullptr);
    ASSERT_TRUE(dlg.CanShow());
    dlg.show();
    QApplication::processEvents();
    EXPECT_TRUE(dlg.OnProgressPage());
    EXPECT_FALSE(dlg.ExtraBtn->isVisible()); // the minimise button instead of help
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
    PumpQt([&] { return !presented.empty() && !dlg.isVisible(); }, "no results");
    EXPECT_EQ(op.Mode, cmBinary);
    EXPECT_EQ(results, (std::vector<std::string>{"same.txt: Same"}));
}

// Only the trees differ from the base class: one pair of equal files of 32 MiB each takes the
// place of the small ones.
class DlgOpCompareLargeTest : public DlgOpCompareTest {
protected:
    void BuildTrees() override {
        const std::string big(32 << 20, 'z');
        WriteTextFile(left() / "big.bin", big);
        WriteTextFile(right() / "big.bin", big);
    }
};

// Holds its first item until the test lets it go, so the cancel surely
// comes while the run is on.
class TGatedCompare : public TOpCompare {
public:
    using TOpCompare::TOpCompare;
    // A test that stops early would leave the worker waiting in Perform. The gate is opened first
    // and then the run is waited for. Both must happen here, because Perform uses members of this
    // class that are gone once this destructor has finished.
    ~TGatedCompare() override {
        release = true;
        WaitFor();
    }
    // Sets entered before it waits, so the test knows that the run has reached an item. The real
    // comparison starts only after release.
    void Perform(TOpItem* item) override {
        entered = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        TOpCompare::Perform(item);
    }
    // Both flags are shared between the test's thread and the one that runs Perform, hence atomic.
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
};

// One button leads through the whole dialog: it starts the run, then reads "Cancel", and after the
// cancelled run "&Next >". The dialog stays open at that point and presents nothing until Next is
// clicked.
TEST_F(DlgOpCompareLargeTest, AfterACancelNextLeadsToTheResults) {
    Preferences.LastCompareType = 2;
    Preferences.ConfirmContentCompare = true;
    SelectRows({"big.bin"});
    TGatedCompare op(session, cmByCriteria);
    op.Prepare();
    TOpCompareDlg dlg(&op, nullptr);
    dlg.show();
    QApplication::processEvents();
    dlg.GoBtn->click();
    PumpQt([&] { return op.entered.load(); }, "the comparison did not start");
    ASSERT_FALSE(dlg.RunFinished());
    EXPECT_EQ(dlg.GoBtn->text(), "Cancel");
    // The cancel must come before the gate opens. The other way round, the pair could be compared
    // before the cancel arrived, and the results would not be empty.
    dlg.GoBtn->click();
    op.release = true;
    PumpQt([&] { return dlg.RunFinished(); }, "the run did not end");
    QApplication::processEvents();
    EXPECT_TRUE(op.Cancelled.load());
    EXPECT_EQ(dlg.CurrentItem->text(), "Canceled");
    EXPECT_EQ(dlg.TotalCount->text(), "Canceled");
    EXPECT_EQ(dlg.GoBtn->text(), "&Next >");
    EXPECT_TRUE(dlg.GoBtn->isEnabled());
    EXPECT_EQ(dlg.GoBtn->property("HelpContext").toInt(), 23013);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(presented.empty());

    // Next presents the operation although no pair was compared: the presenter is called, its list
    // of results is empty and the item is marked isCanceled. The dialog still ends as accepted.
    dlg.GoBtn->click();
    PumpQt([&] { return !presented.empty() && !dlg.isVisible(); }, "no results after Next");
    EXPECT_TRUE(results.empty()) << "cancelled before it began, the pair was not compared";
    EXPECT_EQ(op.GetItem(0)->Status, isCanceled);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

} // namespace
