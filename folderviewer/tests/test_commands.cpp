// The folder window's commands on real trees: read-only sides, selection
// commands, the file operations with their dialogs, and exclusions.
#include "folder_window_fixture.h"

#include "dlgOpSync.h"
#include "dlgOperation.h"
#include "zvTestBoxes.h"

#include <QTimer>

namespace foldertest {
namespace {

// Presses Start in every operation dialog that comes up and closes one that
// stays open once its run has ended.
class TDialogDriver : public QObject {
public:
    // An operation dialog is modal and may hold the test inside its own event loop, so the driver
    // works from a timer, which keeps firing there. Create the driver before the command is
    // triggered.
    TDialogDriver() {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_.start();
    }
    // Counts dialogs, not ticks: Tick raises it when the active operation dialog differs from the
    // one it saw last.
    int dialogs = 0;
    int previews = 0;

private:
    // Does one step per tick. A dialog seen for the first time is counted and started; the same
    // dialog on a later tick is closed once its run has finished.
    void Tick() {
        // A synchronisation first previews what it will do.
        if (auto* preview = dynamic_cast<TSyncPreviewDlg*>(QApplication::activeModalWidget())) {
            // An unfinished preview is left for a later tick. Remembering the pointer keeps Start
            // from being clicked twice on the same preview.
            if (preview->Built() && preview != preview_) {
                preview_ = preview;
                ++previews;
                preview->StartBtn->click();
            }
            return;
        }
        auto* dlg = dynamic_cast<TOperationDlg*>(QApplication::activeModalWidget());
        if (!dlg) return;
        if (dlg != current_) {
            current_ = dlg;
            ++dialogs;
            // A preset synchronisation opens on its preview by itself.
            if (!dynamic_cast<TOpSyncDlg*>(dlg)) dlg->GoBtn->click();
        } else if (dlg->RunFinished()) {
            // QDialog::done is public and virtual, so the call through the base still runs any
            // override.
            static_cast<QDialog*>(dlg)->done(QDialog::Accepted);
        }
    }
    QTimer timer_;
    TOperationDlg* current_ = nullptr;
    TSyncPreviewDlg* preview_ = nullptr;
};

class CommandsTest : public TOperationWindowFixture {
protected:
    // As a mask, "x?" would match "xy" too, so having both files shows whether a name was taken
    // literally. The right c.txt is newer by 3600, the opposite of b.txt, whose left side is the
    // newer one.
    void BuildTrees() override {
        WriteStateFiles();
        WriteFile(left() / "c.txt", "older", BaseTime);
        WriteFile(right() / "c.txt", "newer", BaseTime + 3600);
        WriteFile(left() / "a[b/in.txt", "1");
        WriteFile(right() / "a[b/in.txt", "1");
        WriteFile(left() / "ab/in.txt", "1");
        WriteFile(right() / "ab/in.txt", "1");
        WriteFile(left() / "x?", "q");
        WriteFile(left() / "xy", "y");
    }
    // Sets one row and leaves the selection of the others, so calls add up. UpdateCommands must
    // follow before Enabled is asked. A failed assertion here leaves this helper, not the calling
    // test.
    void Select(const std::string& path, int32_t sides) {
        const int32_t row = RowOf(path);
        ASSERT_GE(row, 0) << path;
        list().SetRowSides(row, sides);
        form->UpdateCommands();
    }
    bool Enabled(const char* name) { return form->Action(name)->isEnabled(); }
};

TEST_F(CommandsTest, WithTheLeftSideReadOnlyAndOnlyRightItemsNoCopyIsOfferedOrRun) {
    // The single selected item exists on the right: copying right has no source and copying left
    // has no writable target, so the general Copy commands go too.
    LeftReadOnly = true;
    Select("ronly.txt", SideRight);
    EXPECT_FALSE(Enabled("Copy1"));
    EXPECT_FALSE(Enabled("CopyToRight1"));
    EXPECT_FALSE(Enabled("CopyToLeft1"));
    EXPECT_FALSE(Enabled("CopyBtn"));
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    EXPECT_EQ(form->StatusPanels[0]->text().toStdString().rfind("(Read-only)  ", 0), 0u);
    TDialogDriver driver;
    // Calls the operation directly, past the disabled actions, to show that it refuses by itself.
    // The driver is there to count a dialog if one came up.
    form->RunOperation(opCopy);
    EXPECT_EQ(driver.dialogs, 0);
    EXPECT_FALSE(fs::exists(left() / "ronly.txt"));
    // With a left item as well, the copy can only go right.
    Select("only.txt", SideLeft);
    EXPECT_TRUE(Enabled("Copy1"));
    EXPECT_TRUE(Enabled("CopyToRight1"));
    EXPECT_FALSE(Enabled("CopyToLeft1"));
}

TEST_F(CommandsTest, SelectNewerOnTheRightSelectsOnlyRightEntriesOfPairsWhoseLeftIsOlder) {
    form->SelectNewerClick(SideRight);
    EXPECT_EQ(list().SelectedCount(), 1);
    EXPECT_EQ(list().GetRowSides(RowOf("c.txt")), SideRight);
    // With both sides asked for, each pair is selected on its newer side: b.txt left, c.txt right.
    form->SelectNewerClick(SideBoth);
    EXPECT_EQ(list().GetRowSides(RowOf("b.txt")), SideLeft);
    EXPECT_EQ(list().GetRowSides(RowOf("c.txt")), SideRight);
    form->SelectOrphansClick(SideLeft);
    // The three are only.txt, x? and xy, so the earlier selection of b.txt and c.txt has been
    // replaced.
    EXPECT_EQ(list().SelectedCount(), 3);
    EXPECT_EQ(list().GetRowSides(RowOf("only.txt")), SideLeft);
    EXPECT_EQ(list().GetRowSides(RowOf("x?")), SideLeft);
}

TEST_F(CommandsTest, CopyToRightRunsTheCopyWithItsDialog) {
    Select("only.txt", SideLeft);
    ASSERT_TRUE(Enabled("CopyToRight1"));
    TDialogDriver driver;
    QTest::keyClick(form.get(), Qt::Key_R, Qt::ControlModifier);
    WaitIdle();
    EXPECT_EQ(driver.dialogs, 1);
    EXPECT_EQ(ReadFile(right() / "only.txt"), "left only");
    // The listing catches up after the copy, and the pair is looked up anew on each try because it
    // may not be there yet.
    ASSERT_TRUE(PumpUntil([&] { return PairOf("only.txt") && PairOf("only.txt")->State == csExact; }));
}

TEST_F(CommandsTest, TheDeleteKeyRunsTheDeleteWithItsDialog) {
    TTestBoxes boxes(mrYes);
    TTestBoxesInstalled installed(boxes);
    Select("ronly.txt", SideRight);
    form->Listing->setFocus();
    TDialogDriver driver;
    QTest::keyClick(form->Listing, Qt::Key_Delete);
    WaitIdle();
    EXPECT_EQ(driver.dialogs, 1);
    EXPECT_FALSE(fs::exists(right() / "ronly.txt"));
    // The file existed on the right alone, so deleting it takes away the whole row.
    ASSERT_TRUE(PumpUntil([&] { return RowOf("ronly.txt") < 0; }));
}

TEST_F(CommandsTest, SynchronizeToRightMakesTheRightSideLikeTheLeft) {
    TTestBoxes boxes(mrYes);
    TTestBoxesInstalled installed(boxes);
    ASSERT_TRUE(Enabled("SyncRight1"));
    QTest::keyClick(form.get(), Qt::Key_A, Qt::ControlModifier);
    // The synchronisation works on the selection, so the test first makes sure that it covers all
    // rows.
    ASSERT_EQ(list().SelectedCount(), list().Count());
    TDialogDriver driver;
    form->Action("SyncRightBtn")->trigger();
    WaitIdle();
    EXPECT_EQ(driver.dialogs, 1);
    EXPECT_EQ(driver.previews, 1);
    EXPECT_EQ(ReadFile(right() / "only.txt"), "left only");
    EXPECT_EQ(ReadFile(right() / "b.txt"), "newer");
    // Age does not matter here: the left c.txt is older than the right one and still stays as it
    // was, because the left is the source.
    EXPECT_EQ(ReadFile(left() / "c.txt"), "older");
}

TEST_F(CommandsTest, ExcludeTakesNamesWithWildcardCharactersLiterally) {
    Select("a[b", SideLeft);
    form->ExcludeClick();
    WaitIdle();
    const TStringList& folders = CurrentSession->CompareCriteria->ExcludeFolders;
    // A bracket is made literal by putting it in a set of its own, so "[" becomes "[[]".
    EXPECT_EQ(folders, (TStringList{"./a[[]b"}));
    EXPECT_LT(RowOf("a[b"), 0);
    EXPECT_GE(RowOf("ab"), 0);
    list().ClearSelection();
    Select("x?", SideLeft);
    form->ExcludeClick();
    WaitIdle();
    EXPECT_EQ(CurrentSession->CompareCriteria->ExcludeFiles, (TStringList{"./x[?]"}));
    EXPECT_LT(RowOf("x?"), 0);
    EXPECT_GE(RowOf("xy"), 0);
    // The comparison is modified: its caption says so once it is named.
    EXPECT_TRUE(CurrentSession->IsChanged());
}

TEST_F(CommandsTest, PropertiesWithoutAFileManagerSaysSo) {
    TTestBoxes boxes;
    TTestBoxesInstalled installed(boxes);
    // No session bus: nobody can show the properties.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-bus");
    Select("a.txt", SideLeft);
    ASSERT_TRUE(Enabled("Properties1"));
    form->Action("Properties1")->trigger();
    EXPECT_EQ(boxes.LastText(), "Unable to display properties dialog for selected items.");
    // A null result means the variable was not set, so it is removed again instead of being left
    // as an empty value.
    if (bus.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

TEST(ExcludeMask, EscapesEveryWildcardCharacterAndUsesSlashes) {
    struct TCase {
        const char* in;
        const char* out;
    } cases[] = {{"a[b", "a[[]b"}, {"x*y", "x[*]y"}, {"q?", "q[?]"}, {"d\\e/f", "d/e/f"}, {"plain", "plain"}};
    for (const auto& c : cases) EXPECT_EQ(EscapeMaskText(c.in), c.out) << c.in;
}

} // namespace
} // namespace foldertest
