// The Source Control submenu of the folder window and its popup twin, run
// through the proxy and the test provider on real folders of a project.
#include "folder_window_fixture.h"

#include "dlgScc.h"
#include "sccProxy.h"
#include "sesDisplay.h"
#include "zvDraw.h"
#include "zvTestDialogs.h"
#include "zvTestScc.h"

#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>

#include <sstream>

namespace foldertest {
namespace {

// Provider status words: checked in, checked out by the user, checked out
// elsewhere, deleted.
constexpr int32_t CheckedIn = 0x1;
// Differs from CheckedOutElsewhere by the single bit 0x1000, which tells the user's own checkout
// from someone else's.
constexpr int32_t CheckedOutHere = 0x1003;
constexpr int32_t CheckedOutElsewhere = 0x3;
constexpr int32_t Deleted = 0x41;
// Every capability but the history of several files, and text output.
constexpr int32_t Caps =
    sccCapRemove | sccCapDiff | sccCapHistory | sccCapProperties | sccCapRunScc | sccCapTextOut;

// The order matters: it is the order of the digits in the States strings below. Each name takes
// the suffix 1 for the menu's action and 2 for its twin in the popup.
const char* const kItems[] = {"SccAdd",          "SccRemove", "SccGetLatest", "SccCheckIn",    "SccCheckout",
                              "SccUndoCheckout", "SccDiff",   "SccHistory",   "SccProperties", "SccRunScc"};

// Files get their status from the test provider by full path, so the two sides of a pair can
// differ. The tests select rows, trigger a command and read back either the calls the provider
// received or the status column.
class SourceControlTest : public TFolderWindowFixture {
protected:
    // Both base folders lie in one project; right.txt lies in a folder no project holds.
    void BuildTrees() override {
        // Drops a proxy left by an earlier test, so that the one used here starts from this test's
        // registry.
        FreeSccProxy();
        registry_ = std::make_unique<TSccRegistry>((tmp_.Path() / "scc").string());
        provider_ = std::make_unique<TTestProvider>(registry_->Library("zv_test_scc"));
        ASSERT_TRUE(provider_->Loaded());
        provider_->Caps(Caps);
        InstallSccDialogs();
        InstallSccBridge();
        Put(left() / "a.txt", CheckedIn);
        Put(right() / "a.txt", CheckedIn);
        Put(left() / "b.txt", CheckedOutHere);
        Put(right() / "b.txt", CheckedIn);
        Put(left() / "c.txt", CheckedIn);
        Put(left() / "d.txt", CheckedOutElsewhere);
        Put(left() / "new.txt", 0);
        Put(left() / "gone.txt", Deleted);
        for (const fs::path& base : {left(), right()}) {
            // AddAssociation opens the provider dialog and blocks on it, so the answer is queued
            // first, once for each base folder.
            WhenShown<TSccChooseProviderDlg>([](TSccChooseProviderDlg* dlg) { dlg->accept(); });
            ASSERT_TRUE(GetSccProxy().AddAssociation(nullptr, base.string()));
        }
    }
    void TearDown() override {
        // The window goes first, giving back its connection uses.
        TFolderWindowFixture::TearDown();
        SetSccTextOutSink(nullptr);
        RemoveSccDialogs();
        // The provider was obtained through the registry's library, so it is released before the
        // registry.
        provider_.reset();
        registry_.reset();
    }
    void Put(const fs::path& path, int32_t status) {
        // The content is the file's own name, so files of the same name are equal on both sides
        // and differ in nothing but status.
        WriteFile(path, path.filename().string());
        provider_->Status(path.string(), status);
    }
    // Selects the rows' sides (1 left, 2 right, 3 both) and updates the commands.
    void Select(const std::vector<std::pair<std::string, int32_t>>& picks) {
        list().ClearSelection();
        for (const auto& [path, sides] : picks) {
            const int32_t row = RowOf(path);
            // A missing row ends this helper before UpdateCommands, not the calling test. An empty
            // list of picks simply clears the selection.
            ASSERT_GE(row, 0) << path;
            list().SelectRange(row, row, sides);
        }
        form->UpdateCommands();
    }
    bool Enabled(const std::string& name) const { return form->Action(name)->isEnabled(); }
    bool Visible(const std::string& name) const { return form->Action(name)->isVisible(); }
    // Reads the text the status column would show, so the tests check what the user sees and not
    // the raw status word. The widths are an argument the cell text needs.
    std::string Status(const std::string& path, int32_t side) const {
        TColumnWidths widths{};
        widths.fill(100);
        return FolderCellText(PairOf(path), side, lcStatus, widths, QFontMetrics(form->Listing->font()))
            .toStdString();
    }
    // The provider's calls of one kind since the last look.
    std::string Calls(const std::string& kind) {
        // Take hands over the provider's log and empties it, so calls of other kinds are lost as
        // well. Tests call it just before a command to drop what the selection caused. The space
        // after kind makes the whole name count: "SccGet" does not match a longer name that starts
        // with it.
        std::istringstream lines(provider_->Take());
        std::string line, out;
        while (std::getline(lines, line))
            if (line.rfind(kind + " ", 0) == 0) out += line + "\n";
        return out;
    }

    // Declared before provider_, so that it is also destroyed after it if TearDown has not reset
    // them.
    std::unique_ptr<TSccRegistry> registry_;
    std::unique_ptr<TTestProvider> provider_;
};

} // namespace

TEST_F(SourceControlTest, TheItemsFollowTheSelectedEntriesStatusesAndTheProvidersCapabilities) {
    ASSERT_TRUE(CurrentSession->Root->IsSourceControlled(1));
    ASSERT_TRUE(CurrentSession->Root->IsSourceControlled(2));
    // A digit is 1 where the item at that position in kItems is enabled. For one checked-in file,
    // "0110101111" offers Remove, Get Latest, Check Out, Diff, History, Properties and Run. The
    // same file on both sides loses Diff, History and Properties. Files in different states keep
    // just the items that suit them all.
    const struct {
        const char* Case;
        std::vector<std::pair<std::string, int32_t>> Picks;
        bool Silent;
        // Add, Remove, Get Latest, Check In, Check Out, Undo, Diff, History, Properties, Run.
        std::string States;
    } rows[] = {
        {"one checked-in file", {{"a.txt", 1}}, false, "0110101111"},
        {"a checked-in pair", {{"a.txt", 3}}, true, "0110100001"},
        {"a file checked out here", {{"b.txt", 1}}, false, "0111011111"},
        {"checked out here and checked in", {{"b.txt", 3}}, false, "0110000001"},
        {"a file under no control", {{"new.txt", 1}}, false, "1000000000"},
        {"a deleted file", {{"gone.txt", 1}}, false, "0001001111"},
        {"checked in and under no control", {{"c.txt", 1}, {"new.txt", 1}}, false, "0000000001"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        // Set before Select, whose UpdateCommands puts the new caption on the item. A silent
        // check-out asks nothing, so its caption loses the dots.
        Preferences.SccSilentCheckout = row.Silent;
        Select(row.Picks);
        EXPECT_TRUE(Visible("SourceControl1"));
        EXPECT_TRUE(Visible("SourceControl2"));
        std::string menu, popup;
        for (const char* item : kItems) {
            menu += Enabled(std::string(item) + "1") ? '1' : '0';
            popup += Enabled(std::string(item) + "2") ? '1' : '0';
        }
        EXPECT_EQ(menu, row.States);
        EXPECT_EQ(popup, row.States);
        const std::string checkOut = row.Silent ? "Check Out" : "Check Out...";
        EXPECT_EQ(form->Action("SccCheckout1")->text().toStdString(), checkOut);
        EXPECT_EQ(form->Action("SccCheckout2")->text().toStdString(), checkOut);
    }
    // Nothing selected: no submenu.
    Select({});
    EXPECT_FALSE(Visible("SourceControl1"));
    EXPECT_FALSE(Visible("SourceControl2"));
}

TEST_F(SourceControlTest, TheSubmenuAndItsTwinHoldTheItemsWithTheirCaptions) {
    // A disabled item is still visible, so Add is among the captions although a checked-in file
    // cannot be added.
    Select({{"a.txt", 1}});
    auto* menu = form->findChild<QMenu*>("SourceControl1");
    auto* popup = form->findChild<QMenu*>("SourceControl2");
    ASSERT_TRUE(menu && popup);
    const auto captions = [](QMenu* m) {
        std::vector<std::string> out;
        for (QAction* a : m->actions())
            if (a->isVisible()) out.push_back(a->text().toStdString());
        return out;
    };
    EXPECT_EQ(captions(menu), (std::vector<std::string>{
                                  "Add to Source Control", "Remove from Source Control", "Get Latest Version",
                                  "Check In", "Check Out...", "Undo Check Out", "Show Differences",
                                  "Show History", "Show Properties", "Run Source Control Application"}));
    // The twin's captions differ from the menu's in two places: Add and Check In end in dots here.
    EXPECT_EQ(captions(popup),
              (std::vector<std::string>{"Add to Source Control...", "Remove from Source Control",
                                        "Get Latest Version", "Check In...", "Check Out...", "Undo Check Out",
                                        "Show Differences", "Show History", "Show Properties",
                                        "Run Source Control Application"}));
    EXPECT_FALSE(Visible("SccGet1"));
    EXPECT_FALSE(Visible("SccGet2"));
    // The submenu sits in the Actions menu and the twin in the listing's popup.
    auto* actions = form->menuBar()->findChild<QMenu*>("Actions1");
    EXPECT_TRUE(actions->actions().contains(menu->menuAction()));
    auto* listingPopup = form->findChild<QMenu*>("PopupMenu");
    EXPECT_TRUE(listingPopup->actions().contains(popup->menuAction()));

    // The Actions menu open on the submenu, as the user sees it.
    form->Listing->SetCurrentSide(SideLeft);
    // popup returns at once, unlike exec, so the test goes on while both menus are open.
    actions->popup(form->mapToGlobal(QPoint(60, 30)));
    QApplication::processEvents();
    menu->popup(actions->mapToGlobal(actions->actionGeometry(menu->menuAction()).topRight()));
    QApplication::processEvents();
    // The menus are windows of their own: drawn over the window's picture where they stand.
    QPixmap shot = form->grab();
    {
        QPainter painter(&shot);
        for (QMenu* m : {actions, menu})
            painter.drawPixmap(form->mapFromGlobal(m->pos()), m->grab());
    }
    // The picture is for looking at; no check depends on it or on whether it could be saved.
    shot.save("/tmp/zv_folder_scc_window.png");
    menu->hide();
    actions->hide();
}

TEST_F(SourceControlTest, CheckOutRunsTheProviderOnTheSelectedFilesLeftBeforeRightAndShowsTheirNewStatus) {
    Preferences.SccSilentCheckout = true;
    form->LogDisplay->ClearMessages();
    Select({{"a.txt", 3}});
    provider_->Take();
    form->Action("SccCheckout1")->trigger();
    // One call carries both files, the left one first. The silent check-out passes no comment,
    // hence "null".
    EXPECT_EQ(Calls("SccCheckout"), "SccCheckout " + (left() / "a.txt").string() + "|" +
                                        (right() / "a.txt").string() + " null flags=0\n");
    // The statuses are read again after the command returns, so the new text is waited for on both
    // sides.
    ASSERT_TRUE(PumpUntil([&] {
        return Status("a.txt", 1) == "checked out" && Status("a.txt", 2) == "checked out";
    })) << Status("a.txt", 1)
        << " / " << Status("a.txt", 2);
    // The provider's message went to the log.
    ASSERT_TRUE(
        PumpUntil([&] { return form->LogDisplay->Lines().join("\n").contains("Checked out 2 file(s)"); }));
    // Checked out now: Check In and Undo Check Out are offered, Check Out is not.
    Select({{"a.txt", 3}});
    EXPECT_TRUE(Enabled("SccCheckIn1"));
    EXPECT_TRUE(Enabled("SccUndoCheckout1"));
    EXPECT_FALSE(Enabled("SccCheckout1"));
}

TEST_F(SourceControlTest, MoreThanTwoEntriesAreReadAgainThroughTheirFolders) {
    Preferences.SccSilentCheckout = true;
    // Two rows but three entries, as a.txt counts once for each side.
    Select({{"a.txt", 3}, {"c.txt", 1}});
    provider_->Take();
    form->Action("SccCheckout2")->trigger();
    // The files go in row order, and within a row left before right.
    EXPECT_EQ(Calls("SccCheckout"), "SccCheckout " + (left() / "a.txt").string() + "|" +
                                        (right() / "a.txt").string() + "|" + (left() / "c.txt").string() +
                                        " null flags=0\n");
    ASSERT_TRUE(PumpUntil([&] {
        return Status("a.txt", 1) == "checked out" && Status("a.txt", 2) == "checked out" &&
               Status("c.txt", 1) == "checked out";
    }));
}

TEST_F(SourceControlTest, CheckInPassesOnlyFilesCheckedOutByTheUserOrDeleted) {
    // d.txt is checked out by someone else.
    Select({{"b.txt", 1}, {"d.txt", 1}, {"gone.txt", 1}});
    // The item is enabled although d.txt cannot be checked in; such files are left out when the
    // command runs.
    ASSERT_TRUE(Enabled("SccCheckIn1"));
    WhenShown<TSccCommentDlg>([](TSccCommentDlg* dlg) { dlg->accept(); });
    provider_->Take();
    form->Action("SccCheckIn1")->trigger();
    // d.txt is missing from the call. The comment is empty because the dialog was accepted without
    // typing.
    EXPECT_EQ(Calls("SccCheckin"), "SccCheckin " + (left() / "b.txt").string() + "|" +
                                       (left() / "gone.txt").string() + " '' flags=0\n");
}

TEST_F(SourceControlTest, AFailedCommandLeavesTheStatusesAsTheyWere) {
    Preferences.SccSilentCheckout = true;
    provider_->Result("SccCheckout", -1);
    Select({{"c.txt", 1}});
    form->Action("SccCheckout1")->trigger();
    // Gives a queued update the chance to run, so that the unchanged status below means something.
    QApplication::processEvents();
    EXPECT_EQ(Status("c.txt", 1), "controlled");
}

TEST_F(SourceControlTest, RunTakesTheFirstSelectedEntryLeftBeforeRight) {
    Select({{"a.txt", 3}, {"c.txt", 1}});
    provider_->Take();
    form->Action("SccRunScc1")->trigger();
    // Three entries are selected, yet the application is started with one: the left a.txt.
    EXPECT_EQ(Calls("SccRunScc"), "SccRunScc n=1 " + (left() / "a.txt").string() + "\n");
}

TEST_F(SourceControlTest, GetLatestAsksForNoOptions) {
    Select({{"a.txt", 3}});
    provider_->Take();
    // No answer is queued here: an options dialog would stay open and hold up the command.
    form->Action("SccGetLatest1")->trigger();
    EXPECT_EQ(Calls("SccGet"),
              "SccGet " + (left() / "a.txt").string() + "|" + (right() / "a.txt").string() + " flags=0\n");
}

// Only the left base folder lies in a project.
class SourceControlOneSideTest : public SourceControlTest {
protected:
    void BuildTrees() override {
        SourceControlTest::BuildTrees();
        // Both sides are set up first and the right one is then taken out, so its files keep their
        // provider status and differ only in belonging to no project.
        GetSccProxy().RemoveAssociation(right().string());
    }
};

TEST_F(SourceControlOneSideTest, TheSubmenuShowsOnlyWhileEverySideWithSelectedItemsIsControlled) {
    ASSERT_TRUE(CurrentSession->Root->IsSourceControlled(1));
    ASSERT_FALSE(CurrentSession->Root->IsSourceControlled(2));
    const struct {
        // With 3 the left side is controlled, but the right one is not, and a single such side
        // hides the submenu.
        int32_t Sides;
        bool Shown;
    } rows[] = {{1, true}, {2, false}, {3, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Sides);
        Select({{"a.txt", row.Sides}});
        EXPECT_EQ(Visible("SourceControl1"), row.Shown);
        EXPECT_EQ(Visible("SourceControl2"), row.Shown);
    }
}

// No provider is installed: nothing is under source control.
class NoSourceControlTest : public TFolderWindowFixture {
protected:
    void BuildTrees() override {
        FreeSccProxy();
        // The user's configuration and the machine's are both pointed into the temporary folder,
        // so a provider registered on the computer running the test is not found. The override
        // lasts as long as config_ does.
        config_ = std::make_unique<TEnvOverride>("XDG_CONFIG_HOME", (tmp_.Path() / "config").string());
        SetMachineHiveFolder((tmp_.Path() / "machine").string());
        InstallSccBridge();
        WriteStateFiles();
    }
    void TearDown() override {
        TFolderWindowFixture::TearDown();
        SetSccTextOutSink(nullptr);
        // The proxy is dropped along with the settings it was made under, so that a later test
        // does not inherit one without providers.
        FreeSccProxy();
        SetMachineHiveFolder({});
        config_.reset();
    }
    std::unique_ptr<TEnvOverride> config_;
};

TEST_F(NoSourceControlTest, WithoutAProviderTheSubmenuStaysHidden) {
    // Makes sure that the hidden submenu below comes from there being no provider, not from the
    // selection.
    EXPECT_EQ(GetSccProxy().ProviderCount(), 0);
    list().ClearSelection();
    list().SelectRange(RowOf("a.txt"), RowOf("a.txt"), 3);
    form->UpdateCommands();
    EXPECT_FALSE(form->Action("SourceControl1")->isVisible());
    EXPECT_FALSE(form->Action("SourceControl2")->isVisible());
}

} // namespace foldertest
