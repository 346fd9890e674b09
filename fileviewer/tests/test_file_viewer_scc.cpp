// Source control from the text window, through the proxy and the test
// provider, on real files of a project folder.
#include "test_file_viewer_support.h"

#include "dlgSaveFiles.h"
#include "dlgScc.h"
#include "zvAtomicFile.h"
#include "zvFileAPI.h"
#include "zvTestDialogs.h"
#include "zvTestScc.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

using namespace viewertest;

namespace {

namespace fs = std::filesystem;

// Provider status words: controlled, and controlled and checked out.
constexpr int32_t CheckedIn = 0x1;
// Contains the CheckedIn bit plus 0x2, so a checked-out file still counts as controlled.
constexpr int32_t CheckedOut = 0x3;

// A dialog of that class that comes within a moment is refused and fails the test.
template <typename T> void NeverShown(const char* what) {
    // Looks once, 50 ms after the call, and needs a running event loop to do so; a modal dialog
    // that comes up brings its own. Rejecting the dialog ends that loop, so the test fails instead
    // of hanging. Only the pointer is captured, so what must outlive the timer, as a string
    // literal does.
    QTimer::singleShot(50, [what] {
        if (T* dlg = Showing<T>()) {
            ADD_FAILURE() << what;
            dlg->reject();
        }
    });
}

// Gives each test its own provider registry and a project folder tied to the test provider. Put
// creates files with a status the provider will report, Focused chooses the side that the source
// control actions work on, and Calls reads back what the provider was asked to do. Side 1 is the
// left side, side 2 the right.
class FileViewerSccTest : public FileViewerTest {
protected:
    void SetUp() override {
        FileViewerTest::SetUp();
        // A proxy of an earlier test read another registry.
        FreeSccProxy();
        // The order matters from here on: the provider is loaded from a library the registry
        // names, and the dialogs must be installed before AddAssociation, which asks for a
        // provider through one of them.
        registry_ = std::make_unique<TSccRegistry>((tmp.Path() / "scc").string());
        provider_ = std::make_unique<TTestProvider>(registry_->Library("zv_test_scc"));
        // A failed ASSERT in SetUp keeps the test body from running, so no test works with a
        // provider that did not load.
        ASSERT_TRUE(provider_->Loaded());
        InstallSccDialogs();
        fs::create_directories(Project());
        WhenShown<TSccChooseProviderDlg>([](TSccChooseProviderDlg* dlg) { dlg->accept(); });
        // Must follow the handler above, which accepts the provider choice while this call is
        // running.
        ASSERT_TRUE(GetSccProxy().AddAssociation(nullptr, Project()));
    }
    void TearDown() override {
        // The windows go first, giving back their connection uses.
        FileViewerTest::TearDown();
        RemoveSccDialogs();
        // The provider goes before the registry it was loaded from, the reverse of SetUp.
        provider_.reset();
        registry_.reset();
    }
    std::string Project() const { return (tmp.Path() / "project").string(); }
    // A file with its provider status and write permission.
    std::string Put(const std::string& name, const std::string& text, int32_t status, bool writable) {
        const std::string path = Write(name, text);
        // Replaces the whole mode, so group and others lose their rights too. It follows the write
        // because a file made read-only first could not be filled by an ordinary user.
        fs::permissions(path, writable ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_read);
        provider_->Status(path, status);
        return path;
    }
    // Looks at the owner's write bit instead of trying to write, so the answer is the same when
    // the tests run as root. A missing file counts as not writable.
    static bool Writable(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
    }
    // The provider's calls of one kind since the last look ("SccCheckout", ...).
    std::string Calls(const std::string& kind) {
        // Take empties the provider's log, so calls of other kinds are lost with this look; a
        // second question about the same action would find nothing. Tests also call Take alone to
        // drop the calls made while opening.
        std::istringstream lines(provider_->Take());
        std::string line, out;
        // The kind must be the whole first word of the line: SccCheckout matches a line with
        // arguments after a space, but not a longer name that begins the same way.
        while (std::getline(lines, line))
            if (line == kind || line.rfind(kind + " ", 0) == 0) out += line + "\n";
        return out;
    }
    TFileViewerForm& Focused(TFileViewerForm& viewer, int32_t side) {
        viewer.show();
        QCoreApplication::processEvents();
        viewer.List(side)->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        // The actions follow the focused side, so a focus that did not arrive would make the later
        // checks speak about the wrong file.
        EXPECT_EQ(viewer.FocusedSide(), side);
        // Brings the actions up to date at once, so their visible and enabled states can be read
        // right after this helper.
        viewer.UpdateControls();
        return viewer;
    }
    static bool Shown(TFileViewerForm& viewer, const char* name) { return viewer.Action(name)->isVisible(); }
    static bool Enabled(TFileViewerForm& viewer, const char* name) { return viewer.Action(name)->isEnabled(); }
    // Deletes a line of the focused side as the user does.
    static void DeleteLine(TFileViewerForm& viewer, int32_t item) {
        // The Delete action works on the current item of the focused side, so the item is chosen
        // first and the caller must have focused that side. Items count from 0.
        viewer.GoToItem(item, false);
        viewer.Action("Delete")->trigger();
    }

    // Declared before the provider, so that it is also destroyed after it if TearDown does not get
    // that far.
    std::unique_ptr<TSccRegistry> registry_;
    std::unique_ptr<TTestProvider> provider_;
};

TEST_F(FileViewerSccTest, TheItemsFollowTheFocusedSidesFileAndItsStatus) {
    fs::create_directories(tmp.Path() / "elsewhere");
    // The last two rows separate the two conditions for the items: one file is in the project but
    // has status 0, the other has a controlled status but lies outside the project. Both must hide
    // them. The silent preference shows in the caption, which loses its dots when no dialog will
    // follow.
    const struct {
        const char* Case;
        std::string Name;
        int32_t Status;
        bool Writable;
        bool Silent;
        bool Visible;
        bool CheckOut, CheckIn;
        const char* CheckOutCaption;
        const char* FileStatus;
    } rows[] = {
        {"checked in, read-only", "project/a.txt", CheckedIn, false, false, true, true, false, "Check Out...",
         "Checked in / Read-only"},
        {"checked in, silent check-out", "project/b.txt", CheckedIn, true, true, true, true, false, "Check Out",
         "Checked in"},
        {"checked out", "project/c.txt", CheckedOut, true, false, true, false, true, "Check Out...", "Checked out"},
        {"not controlled", "project/d.txt", 0, true, false, false, false, false, "", ""},
        {"outside every project", "elsewhere/e.txt", CheckedIn, true, false, false, false, false, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        Preferences.SccSilentCheckout = row.Silent;
        const std::string left = Put(row.Name, "a\n", row.Status, row.Writable);
        TFileViewerForm& viewer = Focused(OpenAndWait(left, Write("other.txt", "b\n")), 1);
        EXPECT_EQ(viewer.IsSccControlled(1), row.Visible);
        const QMenu* popup = viewer.findChild<QMenu*>("FunctionsPopup");
        for (const char* name : {"SccSeparator", "SccCheckOut", "SccCheckIn", "SccUnCheckOut"}) {
            EXPECT_EQ(Shown(viewer, name), row.Visible) << name;
            // The functions pop-up holds the same items, with the same states.
            EXPECT_TRUE(popup && popup->actions().contains(viewer.Action(name))) << name;
        }
        // Caption and enabled states are checked only where the items are visible; the hidden rows
        // leave those columns empty.
        if (row.Visible) {
            EXPECT_EQ(Enabled(viewer, "SccCheckOut"), row.CheckOut);
            EXPECT_EQ(Enabled(viewer, "SccCheckIn"), row.CheckIn);
            // Undoing a check-out is possible in the same state as a check-in, so both share one
            // column.
            EXPECT_EQ(Enabled(viewer, "SccUnCheckOut"), row.CheckIn);
            EXPECT_EQ(viewer.Action("SccCheckOut")->text().toStdString(), row.CheckOutCaption);
        }
        EXPECT_EQ(viewer.FileStatusText(1), row.FileStatus);
        // The other side's file is under no source control: its focus hides them.
        Focused(viewer, 2);
        EXPECT_FALSE(Shown(viewer, "SccCheckOut"));
        EXPECT_EQ(viewer.FileStatusText(2), "");
        viewers.clear();
    }
}

TEST_F(FileViewerSccTest, WithoutAProviderNothingIsShown) {
    // No project folder and no provider listed at all.
    registry_.reset();
    // Points to a folder without any provider entries, so the proxy has nothing to list.
    SetMachineHiveFolder((tmp.Path() / "empty-machine").string());
    TFileViewerForm& viewer = Focused(OpenAndWait(Write("l.txt", "a\n"), Write("r.txt", "b\n")), 1);
    EXPECT_EQ(GetSccProxy().ProviderCount(), 0);
    for (const char* name : {"SccSeparator", "SccCheckOut", "SccCheckIn", "SccUnCheckOut"})
        EXPECT_FALSE(Shown(viewer, name)) << name;
    EXPECT_EQ(viewer.FileStatusText(1), "");
    // The window goes before the proxy, since windows hold uses of its connections. The hive
    // folder is put back last, so later tests do not look in the empty one.
    viewers.clear();
    FreeSccProxy();
    SetMachineHiveFolder({});
}

TEST_F(FileViewerSccTest, CheckOutGoesToTheFocusedFileWhichBecomesWritableWhenTheProviderAgrees) {
    // 0 is the provider's success code; 1 stands for a refusal.
    for (const int32_t result : {0, 1}) {
        SCOPED_TRACE(result == 0 ? "done" : "refused");
        const std::string left = Put("project/l.txt", "a\n", CheckedIn, false);
        const std::string right = Put("project/r.txt", "b\n", CheckedIn, false);
        provider_->Result("SccCheckout", result);
        TFileViewerForm& viewer = Focused(OpenAndWait(left, right), 2);
        // Drops the calls made while the pair was opened, so that the next look shows the
        // check-out alone.
        provider_->Take();
        viewer.Action("SccCheckOut")->trigger();
        // Exactly one call, naming the right file only; null in the log means that no comment was
        // passed.
        EXPECT_EQ(Calls("SccCheckout"), "SccCheckout " + right + " null flags=0\n");
        EXPECT_FALSE(Writable(left));
        EXPECT_EQ(viewer.FileStatusText(1), "Checked in / Read-only");
        if (result == 0) {
            EXPECT_TRUE(Writable(right));
            EXPECT_EQ(viewer.FileStatusText(2), "Checked out");
            EXPECT_FALSE(Enabled(viewer, "SccCheckOut"));
            EXPECT_TRUE(Enabled(viewer, "SccCheckIn"));
            EXPECT_TRUE(Enabled(viewer, "SccUnCheckOut"));
        } else {
            EXPECT_FALSE(Writable(right));
            EXPECT_EQ(viewer.FileStatusText(2), "Checked in / Read-only");
            EXPECT_TRUE(Enabled(viewer, "SccCheckOut"));
            EXPECT_FALSE(Enabled(viewer, "SccCheckIn"));
        }
        viewers.clear();
        // Takes the refusal back so that it does not outlast its round.
        provider_->Result("SccCheckout", 0);
    }
}

TEST_F(FileViewerSccTest, AFileTheCheckOutRewroteIsNoChangeOnDiskToAskAbout) {
    // With this capability the check-out asks for a comment; meanwhile the file gets a new text.
    provider_->Caps(0x800);
    const std::string left = Put("project/l.txt", "a\n", CheckedIn, false);
    TFileViewerForm& viewer = Focused(OpenAndWait(left, Write("r.txt", "b\n")), 1);
    WhenShown<TSccCommentDlg>([&](TSccCommentDlg* dlg) {
        std::ofstream(left, std::ios::binary | std::ios::trunc) << "a fetched text\n";
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    viewer.Action("SccCheckOut")->trigger();
    // Without a check-out that really happened, the absence of a box below would prove nothing.
    ASSERT_TRUE(viewer.IsSccCheckedOut(1));
    boxes.Clear();
    // The direct check and the activation of the window are both run, followed by the waiting
    // events, before the boxes are counted.
    viewer.CheckForChanges();
    viewer.FormActivate();
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
}

TEST_F(FileViewerSccTest, EditingAReadOnlyFileUnderSourceControlOffersACheckOutFirst) {
    // In the writable row the queued No would stop the edit if a question came up, so its Edited
    // value of true also shows that none did.
    const struct {
        const char* Case;
        bool Writable;
        int Answer;
        bool Asked, CheckedOut, Edited;
    } rows[] = {
        {"read-only, answered Yes", false, mrYes, true, true, true},
        {"read-only, answered No", false, mrNo, true, false, false},
        {"already writable", true, mrNo, false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        const std::string left = Put("project/l.txt", "a\nb\n", CheckedIn, row.Writable);
        TFileViewerForm& viewer = Focused(OpenAndWait(left, Write("r.txt", "a\nb\n")), 1);
        provider_->Take();
        boxes.Clear();
        boxes.answers = {row.Answer};
        DeleteLine(viewer, 1);
        // Compares two truth values: when the question is expected, the text must match
        // completely, and otherwise the last box must not be this one.
        EXPECT_EQ(boxes.LastText() ==
                      left + "\rThe file is under source control and is read-only.\rWould you like to check it out?",
                  row.Asked);
        // Silent: no comment is asked for.
        EXPECT_EQ(Calls("SccCheckout"), row.CheckedOut ? "SccCheckout " + left + " null flags=0\n" : "");
        EXPECT_EQ(Writable(left), row.Writable || row.CheckedOut);
        // After No the line must still be there, so the deletion waits for the answer instead of
        // being taken back later.
        EXPECT_EQ(viewer.Comparison().HasEdits(1), row.Edited);
        if (row.CheckedOut) {
            EXPECT_TRUE(viewer.IsSccCheckedOut(1));
            EXPECT_EQ(viewer.FileStatusText(1), "Checked out / Modified");
        }
        // The writable row never uses its queued answer; it must not be left for a box that comes
        // later.
        boxes.answers.clear();
        boxes.fallback = mrNo;
        viewers.clear();
    }
}

TEST_F(FileViewerSccTest, CheckInSavesTheEditedSideFirstAndAFileTheProviderTookAwayLeavesItsSide) {
    for (const bool takenAway : {false, true}) {
        SCOPED_TRACE(takenAway ? "file taken away" : "file stays");
        const std::string left = Put("project/l.txt", "a\nb\nc\n", CheckedOut, true);
        // The compared rows are a, b and c, with b missing on the right, so deleting item 1 makes
        // the left side equal to the right.
        TFileViewerForm& viewer = Focused(OpenAndWait(left, Write("r.txt", "a\nc\n")), 1);
        DeleteLine(viewer, 1);
        ASSERT_TRUE(viewer.Comparison().HasEdits(1));
        provider_->Take();
        std::string onDiskAtCheckIn;
        WhenShown<TSccCommentDlg>([&](TSccCommentDlg* dlg) {
            // The disk is read while the comment dialog is open, before the provider is called.
            // Finding the edited text here proves that the save came first.
            onDiskAtCheckIn = ReadWholeFile(left);
            dlg->CommentEdit->setFocus();
            // Emptied first, so a comment already in the field cannot end up in the expected call.
            dlg->CommentEdit->clear();
            QTest::keyClicks(dlg->CommentEdit, "why");
            // Plays the part of a provider that removes the local file on check-in; it is gone
            // before OK lets the check-in continue.
            if (takenAway) fs::remove(left);
            QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        });
        viewer.Action("SccCheckIn")->trigger();
        EXPECT_EQ(onDiskAtCheckIn, "a\nc\n");
        EXPECT_EQ(Calls("SccCheckin"), "SccCheckin " + left + " 'why' flags=0\n");
        QCoreApplication::processEvents();
        WaitDone(viewer);
        EXPECT_FALSE(viewer.Comparison().HasEdits(3));
        if (takenAway) {
            EXPECT_EQ(viewer.GetEntry(1), nullptr);
            // The side still names the lost file. The full path is taken from the hint when there
            // is one, otherwise from the header itself.
            EXPECT_EQ(viewer.HeaderHint(1).empty() ? viewer.HeaderText(1) : viewer.HeaderHint(1), left);
        } else {
            EXPECT_NE(viewer.GetEntry(1), nullptr);
        }
        viewers.clear();
    }
}

// The checked-in file taken away reloads the pair: the other side's edits,
// not offered before the check-in, are offered first.
TEST_F(FileViewerSccTest, AFileTakenAwayByTheCheckInOffersTheOtherSidesEditsBeforeTheReload) {
    struct TCase {
        const char* what;
        bool save; // OK on the prompt, else Cancel
        std::string rightAfter;
        bool reloaded;
    };
    const TCase cases[] = {
        {"saved", true, "c\n", true},
        {"cancelled: edits and pair kept", false, "b\nc\n", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string left = Put("project/l.txt", "a\nb\nc\n", CheckedOut, true);
        const std::string right = Write("r.txt", "b\nc\n");
        // The right side is focused first because the deletion works on the focused side. Its rows
        // are an empty one, b and c, so item 1 is b and c alone remains.
        TFileViewerForm& viewer = Focused(OpenAndWait(left, right), 2);
        DeleteLine(viewer, 1);
        ASSERT_TRUE(viewer.Comparison().HasEdits(2));
        // The check-in takes the focused file, so the focus moves to the unedited left side. The
        // right side's edits are thus pending when the reload comes.
        Focused(viewer, 1);
        ASSERT_FALSE(viewer.Comparison().HasEdits(1));
        provider_->Take();
        bool prompted = false;
        WhenShown<TSccCommentDlg>([&](TSccCommentDlg* dlg) {
            fs::remove(left);
            QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
            // Set up after the click but still in time: the check-in goes on only when this
            // handler has returned, and the save prompt comes after that.
            WhenShown<TSaveFilesDlg>([&](TSaveFilesDlg* d) {
                // The expectations in this handler would pass unnoticed if the prompt never came,
                // so its arrival is recorded and checked at the end.
                prompted = true;
                EXPECT_FALSE(d->Group(0)->isEnabled()) << "the checked-in side has nothing to save";
                EXPECT_TRUE(d->Group(1)->isEnabled());
                QTest::mouseClick(c.save ? d->OKBtn : d->CancelBtn, Qt::LeftButton);
            });
        });
        viewer.Action("SccCheckIn")->trigger();
        QCoreApplication::processEvents();
        WaitDone(viewer);
        EXPECT_TRUE(prompted);
        EXPECT_FALSE(Calls("SccCheckin").empty());
        EXPECT_EQ(ReadWholeFile(right), c.rightAfter);
        EXPECT_EQ(viewer.Comparison().HasEdits(2), !c.save) << "edits go only once saved";
        // After Cancel the left side keeps its entry although the file is gone from disk, because
        // a reload would have thrown away the right side's edits.
        EXPECT_EQ(viewer.GetEntry(1) == nullptr, c.reloaded);
        viewers.clear();
    }
}

TEST_F(FileViewerSccTest, ALineBeingEditedIsSavedAndCheckedInWithTheRest) {
    const std::string left = Put("project/l.txt", "a\nb\n", CheckedOut, true);
    TFileViewerForm& viewer = Focused(OpenAndWait(left, Write("r.txt", "a\nb\n")), 1);
    viewer.GoToItem(1, false);
    // Opens the editor on the line. No Enter follows the typing, so the new text exists only in
    // the editor when the check-in starts.
    QTest::keyClick(viewer.List(1), Qt::Key_F2);
    ASSERT_TRUE(viewer.IsEditingLine());
    QTest::keyClick(viewer.LineEditor(), Qt::Key_End);
    QTest::keyClicks(viewer.LineEditor(), "!");
    std::string onDiskAtCheckIn;
    WhenShown<TSccCommentDlg>([&](TSccCommentDlg* dlg) {
        onDiskAtCheckIn = ReadWholeFile(left);
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    viewer.Action("SccCheckIn")->trigger();
    // The pending text was taken over and saved before the comment dialog opened: b with the typed
    // mark at its end.
    EXPECT_EQ(onDiskAtCheckIn, "a\nb!\n");
    QCoreApplication::processEvents();
    WaitDone(viewer);
    EXPECT_EQ(ReadWholeFile(left), "a\nb!\n");
    EXPECT_FALSE(viewer.Comparison().HasEdits(3));
}

TEST_F(FileViewerSccTest, ACancelledSavePromptEndsTheCheckInWithTheEditsKept) {
    const std::string left = Put("project/l.txt", "a\nb\n", CheckedOut, true);
    const std::string right = Write("r.txt", "a\nb\n");
    TFileViewerForm& viewer = Focused(OpenAndWait(left, right), 2);
    // One line goes on each side, a on the right and b on the left, so that both sides hold edits
    // of their own.
    DeleteLine(viewer, 0);
    Focused(viewer, 1);
    DeleteLine(viewer, 1);
    provider_->Take();
    // Both sides edited: the prompt comes, and is cancelled.
    bool prompted = false;
    WhenShown<TSaveFilesDlg>([&](TSaveFilesDlg* dlg) {
        prompted = true;
        QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
        // Started from within the cancelled prompt, so the 50 ms run from the moment at which a
        // continuing check-in would open its comment dialog.
        NeverShown<TSccCommentDlg>("the check-in went on");
    });
    viewer.Action("SccCheckIn")->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompted);
    // Neither the provider nor the disk may have seen anything: both files keep their first text
    // and both sides keep their edits.
    EXPECT_EQ(Calls("SccCheckin"), "");
    EXPECT_EQ(ReadWholeFile(left), "a\nb\n");
    EXPECT_EQ(ReadWholeFile(right), "a\nb\n");
    EXPECT_TRUE(viewer.Comparison().HasEdits(1));
    EXPECT_TRUE(viewer.Comparison().HasEdits(2));
}

TEST_F(FileViewerSccTest, UndoCheckOutOffersOnlyTheOtherSidesEditsThenReloads) {
    for (const int answer : {mrYes, mrNo}) {
        SCOPED_TRACE(answer == mrYes ? "Yes" : "No");
        const std::string left = Put("project/l.txt", "a\nb\n", CheckedOut, true);
        const std::string right = Write("r.txt", "a\nx\n");
        TFileViewerForm& viewer = Focused(OpenAndWait(left, right), 2);
        DeleteLine(viewer, 1);
        Focused(viewer, 1);
        DeleteLine(viewer, 1);
        provider_->Take();
        boxes.Clear();
        boxes.answers = {answer};
        // Starts as true so that the check for false below also fails when the prompt never
        // appears.
        bool leftOffered = true;
        if (answer == mrYes)
            WhenShown<TSaveFilesDlg>([&](TSaveFilesDlg* dlg) {
                leftOffered = dlg->Group(0)->isEnabled();
                EXPECT_TRUE(dlg->Group(1)->isEnabled());
                QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
            });
        else
            NeverShown<TSaveFilesDlg>("a save was offered after No");
        viewer.Action("SccUnCheckOut")->trigger();
        QCoreApplication::processEvents();
        // Exactly one box, and an ASSERT because texts[0] is read next.
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], left +
                                      "\rAre you sure you want to restore this file to its previous state?\r"
                                      "All edits made since check-out will be lost.");
        EXPECT_EQ(ReadWholeFile(left), "a\nb\n") << "the undone side is never saved";
        if (answer == mrYes) {
            EXPECT_FALSE(leftOffered);
            EXPECT_EQ(ReadWholeFile(right), "a\n") << "the other side was saved as chosen";
            EXPECT_EQ(Calls("SccUncheckout"), "SccUncheckout " + left + " flags=0\n");
            WaitDone(viewer);
            // The left side's edits are gone without having been saved, the right side's because
            // they were written.
            EXPECT_FALSE(viewer.Comparison().HasEdits(3));
        } else {
            // After No the provider is not called at all, and the edits of both sides stay.
            EXPECT_EQ(Calls("SccUncheckout"), "");
            EXPECT_TRUE(viewer.Comparison().HasEdits(1));
            EXPECT_TRUE(viewer.Comparison().HasEdits(2));
        }
        boxes.answers.clear();
        viewers.clear();
    }
}

TEST_F(FileViewerSccTest, SwapMovesTheStatusAndTheWindowGivesBackItsConnectionUses) {
    const std::string left = Put("project/l.txt", "a\n", CheckedIn, false);
    const std::string right = Write("r.txt", "b\n");
    TFileViewerForm& viewer = Focused(OpenAndWait(left, right), 1);
    // Side numbers belong to places, not files: the controlled file moves from 1 to 2 and takes
    // its status and the focus along.
    viewer.SwapClick();
    EXPECT_FALSE(viewer.IsSccControlled(1));
    EXPECT_TRUE(viewer.IsSccControlled(2));
    EXPECT_EQ(viewer.FocusedSide(), 2);
    EXPECT_TRUE(Shown(viewer, "SccCheckOut"));
    EXPECT_EQ(viewer.FileStatusText(2), "Checked in / Read-only");
    // A second window on the same project holds its own use.
    TFileViewerForm& second = OpenAndWait(Put("project/m.txt", "c\n", CheckedIn, true), right);
    provider_->Take();
    // Destroys the first window, so the reference viewer must not be used from here on; second
    // refers to another window and stays valid.
    viewers.erase(viewers.begin());
    QCoreApplication::processEvents();
    EXPECT_EQ(Calls("SccCloseProject"), "") << "the other window still uses the project";
    EXPECT_TRUE(second.IsSccControlled(1));
    viewers.clear();
    QCoreApplication::processEvents();
    // The last window closes the project, and just once: a close for each window would give two
    // lines here.
    EXPECT_EQ(Calls("SccCloseProject"), "SccCloseProject\n");
}

} // namespace
