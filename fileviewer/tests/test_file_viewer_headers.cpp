// The side headers driven by keyboard and mouse: typing a name and loading it,
// each side's open and save buttons, the recent names in the drop-down,
// titles in place of paths, and a run without editing whose sides take no change.
#include "test_file_viewer_support.h"

#include "dlgSaveFiles.h"
#include "zvAtomicFile.h"
#include "zvCmdLine.h"
#include "zvTestDialogs.h"

#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace viewertest;

namespace {

// Finds the side's combo box by its object name, "Header1" or "Header2", and returns its items
// from the top down. A box that isn't found gives an empty list, so the comparison in the test
// fails instead of the helper crashing.
std::vector<std::string> DropDown(TFileViewerForm& viewer, int32_t side) {
    auto* header = viewer.findChild<QComboBox*>(QStringLiteral("Header%1").arg(side));
    std::vector<std::string> items;
    for (int i = 0; header && i < header->count(); ++i) items.push_back(header->itemText(i).toStdString());
    return items;
}

} // namespace

class FileViewerHeaderTest : public FileViewerTest {
protected:
    // Returns null when the window has no child of that name. The result is a plain pointer into
    // the window, so it must not be used once that window is gone.
    static QComboBox* Header(TFileViewerForm& viewer, int32_t side) {
        return viewer.findChild<QComboBox*>(QStringLiteral("Header%1").arg(side));
    }
};

// Takes one window through three loads: the opening pair, a good name confirmed with Enter, and a
// name that doesn't exist confirmed with Go. The steps build on each other, because the last
// checks still expect the right file and the results of the earlier ones.
TEST_F(FileViewerHeaderTest, ANameTypedInAHeaderLoadsWithEnterOrGo) {
    const std::string left = Write("l.txt", "a\n");
    const std::string right = Write("r.txt", "b\n");
    const std::string other = Write("other.txt", "a\n");
    TFileViewerForm& viewer = Shown(OpenAndWait(left, right));
    // Results grows by one value for each pair compared. The texts "a" and "b" differ and give 2.
    // Once other.txt with the text "a" is loaded on the right, the sides match and 4 is added.
    ASSERT_EQ(Results(), std::vector<int32_t>{2});
    QComboBox* header = Header(viewer, 2);
    ASSERT_TRUE(header);
    EXPECT_FALSE(viewer.GoButton(2)->isEnabled());
    // Laid out, a header wide enough for the path shows it whole.
    ASSERT_GT(header->width(), header->fontMetrics().horizontalAdvance(QString::fromStdString(right)) + 40);
    EXPECT_EQ(viewer.HeaderText(2), right);

    // Entering shows the whole path; Go waits for a different name.
    QTest::mouseClick(header->lineEdit(), Qt::LeftButton);
    EXPECT_TRUE(viewer.HeaderFocused(2));
    EXPECT_EQ(viewer.HeaderText(2), right);
    EXPECT_FALSE(viewer.GoButton(2)->isEnabled());
    // Without the selection the typed characters would go into the path already there instead of
    // replacing it, and the name loaded would be a mix of both.
    header->lineEdit()->selectAll();
    QTest::keyClicks(header->lineEdit(), QString::fromStdString(other));
    EXPECT_TRUE(viewer.GoButton(2)->isEnabled());
    QTest::keyClick(header->lineEdit(), Qt::Key_Return);
    // The load runs on after the key press, so the entries and results can be read only after this
    // wait.
    WaitDone(viewer);
    EXPECT_EQ(viewer.GetEntry(2)->GetFullPath(), other);
    EXPECT_EQ(viewer.GetEntry(1)->GetFullPath(), left);
    EXPECT_EQ(Results(), (std::vector<int32_t>{2, 4}));

    // Back in a list, the headers give up their focus and Go its use.
    viewer.List(1)->setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(viewer.HeaderFocused(2));
    EXPECT_FALSE(viewer.GoButton(2)->isEnabled());

    // A name that does not open leaves the side without a file, shown in its header.
    QTest::mouseClick(Header(viewer, 1)->lineEdit(), Qt::LeftButton);
    Header(viewer, 1)->lineEdit()->selectAll();
    QTest::keyClicks(Header(viewer, 1)->lineEdit(), QString::fromStdString((tmp.Path() / "none.txt").string()));
    QTest::mouseClick(viewer.GoButton(1), Qt::LeftButton);
    WaitDone(viewer);
    EXPECT_EQ(viewer.GetEntry(1), nullptr);
    EXPECT_EQ(viewer.GetEntry(2)->GetFullPath(), other);
    // The failed name adds no result, so the count stays at the two from the pairs that did load.
    EXPECT_EQ(Results().size(), 2u);
}

// The typed "al" fits alpha.txt and the folder alps but neither l.txt nor r.txt, so exactly two
// entries are expected, one of each kind.
TEST_F(FileViewerHeaderTest, APathTypedInAHeaderCompletesToFilesAndFolders) {
    TFileViewerForm& viewer = Shown(OpenAndWait(Write("l.txt", "a\n"), Write("r.txt", "b\n")));
    Write("alpha.txt", "x\n");
    std::filesystem::create_directories(tmp.Path() / "alps");
    viewer.activateWindow();
    QComboBox* header = Header(viewer, 1);
    QTest::mouseClick(header->lineEdit(), Qt::LeftButton);
    header->lineEdit()->selectAll();
    QTest::keyClicks(header->lineEdit(), QString::fromStdString((tmp.Path() / "al").string()));
    QCompleter* completer = header->lineEdit()->completer();
    ASSERT_NE(completer, nullptr);
    // Reads what the completer offers at the moment of the call, so it can be asked again while
    // the list fills. The names are sorted so that the check doesn't depend on the order in which
    // the model holds them.
    const auto offered = [completer] {
        QStringList items;
        QAbstractItemModel* model = completer->completionModel();
        for (int row = 0; row < model->rowCount(); ++row)
            items << model->index(row, 0).data().toString();
        items.sort();
        return items;
    };
    // The entries may arrive only while events are processed, so the loop keeps them running until
    // two are there. After five seconds it gives up, and the check below then reports what was
    // offered so far.
    QElapsedTimer clock;
    clock.start();
    while (offered().size() < 2 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(offered(), (QStringList{"alpha.txt", "alps"}));
}

// Runs once per side with the focus placed on the opposite list, so a button that followed the
// focus would load into the wrong side. The other side is 3 - side throughout: 2 for side 1, and 1
// for side 2.
TEST_F(FileViewerHeaderTest, EachHeadersOpenFileButtonOpensAFileForItsOwnSideWhereverTheFocusIs) {
    for (int32_t side : {1, 2}) {
        SCOPED_TRACE(side);
        const std::string left = Write("l.txt", "a\nb\n");
        const std::string right = Write("r.txt", "a\nc\n");
        const std::string chosen = Write("chosen.txt", "a\nb\nc\n");
        TFileViewerForm& viewer = Shown(OpenAndWait(left, right));
        viewer.List(3 - side)->setFocus();
        QCoreApplication::processEvents();
        QToolButton* open = viewer.OpenButton(side);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->toolTip(), "Open File");
        EXPECT_FALSE(open->icon().isNull());
        EXPECT_TRUE(open->isVisible());
        EXPECT_TRUE(open->isEnabled());
        std::string title, proposed;
        // Set up before the click, because the dialog appears during it and has to be answered
        // from inside. What the handler reads is kept in title and proposed and checked once the
        // dialog has closed.
        WhenShown<QFileDialog>([&](QFileDialog* d) {
            title = d->windowTitle().toStdString();
            // The edit is looked up by the name it has in Qt's own file dialog. If it is missing,
            // proposed stays empty and the check on the proposed name fails.
            if (auto* edit = d->findChild<QLineEdit*>("fileNameEdit")) proposed = edit->text().toStdString();
            ChooseFileWhenListed(d, QString::fromStdString(chosen));
            // QFileDialog makes accept protected, while in QDialog it is public, so the call goes
            // through the base class.
            static_cast<QDialog*>(d)->accept();
        });
        QTest::mouseClick(open, Qt::LeftButton);
        WaitDone(viewer);
        EXPECT_EQ(title, side == 1 ? "Open File - Left Side" : "Open File - Right Side");
        EXPECT_EQ(proposed, side == 1 ? "l.txt" : "r.txt") << "the button's side proposes its file";
        ASSERT_NE(viewer.GetEntry(side), nullptr);
        EXPECT_EQ(viewer.GetEntry(side)->GetFullPath(), chosen);
        EXPECT_EQ(viewer.GetEntry(3 - side)->GetFullPath(), side == 1 ? right : left);
        viewers.clear();
    }
}

// Each round edits one side, saves it with its button while the other list has the focus, then
// makes the same side read-only and tries the edit again. A last window with both sides edited
// covers the question about which to save.
TEST_F(FileViewerHeaderTest, EachHeadersSaveFileButtonSavesItsOwnEditedSideOnly) {
    const std::string before = "one\ntwo\nthree\n";
    const std::string after = "one\nthree\n";
    // Cuts the row at item 1 with Ctrl+X. Items count from 0, so "one, two, three" loses "two",
    // which gives the text in after. The list needs the focus first, since the key acts on the
    // focused side's current row.
    const auto cut = [](TFileViewerForm& viewer, int32_t side) {
        viewer.List(side)->setFocus();
        QCoreApplication::processEvents();
        viewer.GoToItem(1, false);
        QTest::keyClick(viewer.List(side), Qt::Key_X, Qt::ControlModifier);
        QCoreApplication::processEvents();
    };
    for (int32_t side : {1, 2}) {
        SCOPED_TRACE(side);
        const std::string names[2] = {Write("l.txt", before), Write("r.txt", before)};
        // names counts from 0 and sides from 1. Side 1 takes names[0] as mine and names[1] as
        // other; side 2 takes them the other way round.
        const std::string& mine = names[side - 1];
        const std::string& other = names[2 - side];
        TFileViewerForm& viewer = Shown(OpenAndWait(names[0], names[1]));
        for (int32_t s : {1, 2}) {
            ASSERT_NE(viewer.SaveButton(s), nullptr);
            EXPECT_EQ(viewer.SaveButton(s)->toolTip(), "Save File");
            EXPECT_FALSE(viewer.SaveButton(s)->icon().isNull());
            EXPECT_TRUE(viewer.SaveButton(s)->isVisible());
            EXPECT_FALSE(viewer.SaveButton(s)->isEnabled()) << "nothing edited";
        }
        cut(viewer, side);
        ASSERT_TRUE(viewer.Comparison().HasEdits(side));
        EXPECT_TRUE(viewer.SaveButton(side)->isEnabled());
        EXPECT_FALSE(viewer.SaveButton(3 - side)->isEnabled());
        // The focus on the other side, whose Save has nothing to do: the button still saves its side.
        viewer.List(3 - side)->setFocus();
        QCoreApplication::processEvents();
        // Brings the actions up to date with the new focus before the state of Save is read.
        viewer.UpdateControls();
        EXPECT_FALSE(viewer.Action("Save")->isEnabled());
        QTest::mouseClick(viewer.SaveButton(side), Qt::LeftButton);
        EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
        EXPECT_EQ(ReadWholeFile(mine), after);
        EXPECT_EQ(ReadWholeFile(other), before);
        // Lets a load that the save has posted begin, so that the wait after it has something to
        // wait for.
        QCoreApplication::processEvents();
        WaitDone(viewer);
        EXPECT_FALSE(viewer.Comparison().HasEdits(3)) << "loaded again from the saved file";
        EXPECT_FALSE(viewer.SaveButton(side)->isEnabled());

        // A side kept as it is takes no edit, so its button stays off.
        viewer.SetReadOnly(side, true);
        cut(viewer, side);
        EXPECT_FALSE(viewer.Comparison().HasEdits(side));
        EXPECT_FALSE(viewer.SaveButton(side)->isEnabled());
        viewers.clear();
        // Emptied so that the next round's count of message boxes starts from 0.
        boxes.Clear();
    }

    // With both sides edited a button asks which to save, as Ctrl+S does; Cancel keeps all.
    const std::string left = Write("l.txt", before), right = Write("r.txt", before);
    TFileViewerForm& viewer = Shown(OpenAndWait(left, right));
    cut(viewer, 1);
    cut(viewer, 2);
    ASSERT_TRUE(viewer.Comparison().HasEdits(1) && viewer.Comparison().HasEdits(2));
    EXPECT_TRUE(viewer.SaveButton(1)->isEnabled() && viewer.SaveButton(2)->isEnabled());
    bool asked = false;
    WhenShown<TSaveFilesDlg>([&](TSaveFilesDlg* d) {
        asked = true;
        QTest::mouseClick(d->CancelBtn, Qt::LeftButton);
    });
    QTest::mouseClick(viewer.SaveButton(1), Qt::LeftButton);
    // Needed beside the file checks: if no dialog came up and nothing was saved, the files would
    // be unchanged too.
    EXPECT_TRUE(asked);
    EXPECT_EQ(ReadWholeFile(left), before);
    EXPECT_EQ(ReadWholeFile(right), before);
    EXPECT_TRUE(viewer.Comparison().HasEdits(1) && viewer.Comparison().HasEdits(2));
}

// Each side keeps its own list, newest first. Opening a and b, then c and a, gives c, a on the
// left and b pushed below a on the right, although a was opened on both sides.
TEST_F(FileViewerHeaderTest, TheDropDownHoldsEachSidesRecentFilesAcrossWindows) {
    const std::string a = Write("a.txt", "a\n");
    const std::string b = Write("b.txt", "b\n");
    const std::string c = Write("c.txt", "c\n");
    TFileViewerForm& viewer = OpenAndWait(a, b);
    viewer.OpenFiles(c, a, false, nullptr);
    WaitDone(viewer);
    EXPECT_EQ(DropDown(viewer, 1), (std::vector<std::string>{c, a}));
    EXPECT_EQ(DropDown(viewer, 2), (std::vector<std::string>{a, b}));
    // The same name again moves to the top; a missing file is no recent file.
    viewer.OpenFiles(a, (tmp.Path() / "gone.txt").string(), false, nullptr);
    WaitDone(viewer);
    EXPECT_EQ(DropDown(viewer, 1), (std::vector<std::string>{a, c}));
    EXPECT_EQ(DropDown(viewer, 2), (std::vector<std::string>{a, b}));
    // A header that shows its path whole may have an empty hint; otherwise the hint carries the
    // full path. Taking whichever applies keeps the check independent of the header's width.
    EXPECT_EQ(viewer.HeaderHint(2).empty() ? viewer.HeaderText(2) : viewer.HeaderHint(2),
              (tmp.Path() / "gone.txt").string());

    // A new window starts from the lists the first one left: b goes on top of a, c on the left,
    // and c on top of a, b on the right. The missing file appears in neither.
    TFileViewerForm& second = OpenAndWait(b, c);
    EXPECT_EQ(DropDown(second, 1), (std::vector<std::string>{b, a, c}));
    EXPECT_EQ(DropDown(second, 2), (std::vector<std::string>{c, a, b}));
}

TEST_F(FileViewerHeaderTest, TitlesOfAFilesOnlyRunStandForThePathsAndFollowASwap) {
    // The run mode and titles are globals, so they are saved here and put back as soon as the
    // window is open. The checks after that also show that the window keeps the titles it was
    // opened with.
    const TRunMode savedMode = RunMode;
    const std::string savedLeft = LeftTitle, savedRight = RightTitle;
    RunMode = rmFileCompare;
    LeftTitle = "Theirs";
    RightTitle = "Mine";
    const std::string left = Write("l.txt", "a\nb\n");
    const std::string right = Write("r.txt", "a\nc\n");
    TFileViewerForm& viewer = Shown(OpenAndWait(left, right));
    EXPECT_TRUE(viewer.List(1)->hasFocus());
    RunMode = savedMode;
    LeftTitle = savedLeft;
    RightTitle = savedRight;

    EXPECT_EQ(viewer.windowTitle().toStdString(), "Theirs  [Zorvane]");
    EXPECT_EQ(viewer.HeaderText(1), "Theirs");
    EXPECT_EQ(viewer.HeaderHint(1), left);
    EXPECT_EQ(viewer.HeaderText(2), "Mine");
    // Entering a header shows the path that can be edited.
    QTest::mouseClick(Header(viewer, 1)->lineEdit(), Qt::LeftButton);
    EXPECT_EQ(viewer.HeaderText(1), left);
    viewer.List(1)->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer.HeaderText(1), "Theirs");

    // Title and path move together: "Theirs" and the path of l.txt are both found on side 2
    // afterwards.
    viewer.SwapClick();
    EXPECT_EQ(viewer.Title(1), "Mine");
    EXPECT_EQ(viewer.HeaderText(2), "Theirs");
    EXPECT_EQ(viewer.HeaderHint(2), left);
}

TEST_F(FileViewerHeaderTest, WithoutEditingNoKeyChangesASide) {
    // The flag is global and is put back before the keys are pressed, so the read-only state
    // checked from then on belongs to the window itself.
    const bool saved = NoEditArgument;
    NoEditArgument = true;
    const std::string left = Write("l.txt", "a\nb\n");
    const std::string right = Write("r.txt", "a\nc\n");
    TFileViewerForm& viewer = Shown(OpenAndWait(left, right));
    // Other files can be opened, but nothing offers a save.
    for (int32_t s : {1, 2}) {
        EXPECT_TRUE(viewer.OpenButton(s)->isVisible());
        EXPECT_TRUE(viewer.SaveButton(s)->isHidden());
    }
    NoEditArgument = saved;
    EXPECT_TRUE(viewer.IsReadOnly(1));
    EXPECT_TRUE(viewer.IsReadOnly(2));
    viewer.List(1)->setFocus();
    // Item 1 is the row where the sides differ, "b" against "c", so a key that copied, deleted or
    // edited it would leave a visible change.
    viewer.GoToItem(1, false);
    for (const auto& [key, mods] : {std::pair{Qt::Key_R, Qt::ControlModifier}, std::pair{Qt::Key_L, Qt::ControlModifier},
                                    std::pair{Qt::Key_Delete, Qt::NoModifier}, std::pair{Qt::Key_F2, Qt::NoModifier}}) {
        QTest::keyClick(viewer.List(1), key, mods);
        QCoreApplication::processEvents();
        EXPECT_FALSE(viewer.IsEditingLine()) << key;
        EXPECT_FALSE(viewer.Comparison().HasEdits(3)) << key;
    }
    // Closing has nothing to save and asks nothing.
    EXPECT_TRUE(viewer.close());
    EXPECT_TRUE(boxes.texts.empty());
}

// The pair is loaded twice with the left side read-only, first with a right file and then without
// one. The focus is set back to the left list before each load, so where it ends up is the work of
// that load.
TEST_F(FileViewerHeaderTest, ALeftSideKeptAsItIsHandsTheKeysToTheRightList) {
    const std::string left = Write("l.txt", "a\n");
    const std::string right = Write("r.txt", "b\n");
    TFileViewerForm& viewer = Shown(OpenAndWait(left, right));
    viewer.activateWindow();
    viewer.List(1)->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(viewer.List(1)->hasFocus());
    viewer.SetReadOnly(1, true);
    // The same names are opened again because the focus is checked after a load, not right after
    // the side is made read-only.
    viewer.OpenFiles(left, right, false, nullptr);
    WaitDone(viewer);
    EXPECT_TRUE(viewer.List(2)->hasFocus());
    EXPECT_EQ(viewer.FocusedSide(), 2);

    // Without a right file the keys stay on the left.
    viewer.List(1)->setFocus();
    QCoreApplication::processEvents();
    viewer.OpenFiles(left, (tmp.Path() / "none.txt").string(), false, nullptr);
    WaitDone(viewer);
    EXPECT_TRUE(viewer.List(1)->hasFocus());
}
