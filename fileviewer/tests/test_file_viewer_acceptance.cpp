// The text window's edge cases as the user meets them: indenting by a tab
// stop of 4, a search pattern that matches at the start of every line, and a
// format chosen in "Save As" that later saves keep.
#include "test_file_viewer_support.h"

#include "dlgCommon.h"
#include "dlgSaveFiles.h"
#include "ruleFreeForm.h"
#include "zvAtomicFile.h"
#include "zvTestDialogs.h"
#include "zvTestUnreadable.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <deque>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace viewertest;

namespace {

class FileViewerAcceptanceTest : public FileViewerTest {
protected:
    void TearDown() override {
        TFileViewerForm::SearchData() = TSearchData{};
        FileViewerTest::TearDown();
    }
    static void Focus(TFileViewerForm& viewer, int32_t side, int32_t item) {
        viewer.activateWindow();
        viewer.List(side)->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        viewer.GoToItem(item, false);
    }
    static void Key(TFileViewerForm& viewer, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &viewer;
        QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
        QCoreApplication::processEvents();
    }
    // Runs the event loop until the pair loaded again after a save.
    static void Reloaded(TFileViewerForm& viewer) {
        QCoreApplication::processEvents();
        for (int i = 0; i < 500 && (viewer.IsComparing() || !viewer.IsLoaded()); ++i)
            QTest::qWait(20);
        ASSERT_TRUE(viewer.IsLoaded()) << viewer.IsComparing() << " " << viewer.Rows().ItemCount();
    }
};

TEST_F(FileViewerAcceptanceTest, DecreaseIndentWithTabStopFourTakesOneStopOffEachLine) {
    const std::string left = Write("left.txt", "  \tx\n      x\n");
    const std::string right = Write("right.txt", "q\n");
    std::unique_ptr<TRules> rules = FindRulesForFiles({left, right})->Clone();
    auto* text = dynamic_cast<TFreeForm1Rules*>(rules.get());
    ASSERT_NE(text, nullptr);
    text->TabStop = 4;
    TFileViewerForm& viewer = Open("", "");
    viewer.OpenFiles(left, right, false, std::shared_ptr<const TRules>(std::move(rules)));
    WaitDone(viewer);
    viewer.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(viewer.Comparison().GetRules(1)->GetTabStop(), 4);
    Focus(viewer, 1, 0);
    Key(viewer, Qt::Key_Down, Qt::ShiftModifier);
    viewer.IndentClick(false);
    EXPECT_EQ(Text(viewer, 0), "x");
    EXPECT_EQ(Text(viewer, 1), "  x");
}

TEST_F(FileViewerAcceptanceTest, RedoOfALineInsertedNextToAHiddenRowKeepsEachItemOnItsOwnRow) {
    TFileViewerForm& viewer = ShowFocused("a\nb\nX\nc\nd\nZ\ne\n", "a\nb\nY\nc\nd\nW\ne\n");
    // Only the differences are shown: the rows around each one are hidden.
    viewer.ToggleKind(rkSame);
    ASSERT_EQ(viewer.Rows().ItemCount(), 2);
    const auto shown = [&] {
        std::string out;
        for (int32_t item = 0; item < viewer.Rows().ItemCount(); ++item)
            out += Text(viewer, item, 1) + "/" + Text(viewer, item, 2) + ";";
        return out;
    };
    const auto rowsAscend = [&] {
        const auto& items = viewer.Rows().Items();
        for (size_t i = 1; i < items.size(); ++i)
            if (items[i].Row <= items[i - 1].Row) return false;
        return true;
    };
    Focus(viewer, 1, 0);
    Key(viewer, Qt::Key_Insert);
    const std::string inserted = shown();
    ASSERT_EQ(inserted, "/<none>;X/Y;Z/W;");
    Key(viewer, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(shown(), "X/Y;Z/W;");
    Key(viewer, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shown(), inserted);
    EXPECT_TRUE(rowsAscend());
    EXPECT_EQ(viewer.List(1)->Count(), viewer.Rows().ItemCount());
    EXPECT_EQ(viewer.List(2)->Count(), viewer.Rows().ItemCount());
}

TEST_F(FileViewerAcceptanceTest, PickRulesComparesThePairAgainUnderTheChosenSet) {
    TFileViewerForm& viewer = ShowFocused("int a; // one\n", "int a; // two\n");
    const auto kind = [&] { return viewer.Comparison().GetRowKind(viewer.Rows().Items().at(0).Row); };
    ASSERT_EQ(kind(), lmDifferent) << "as general text the comments differ";
    viewer.BuildPickRulesMenu();
    QAction* source = nullptr;
    for (QAction* a : viewer.PickRulesMenu()->actions())
        if (a->text() == "C/C++/C# Source") source = a;
    ASSERT_NE(source, nullptr);
    source->trigger();
    WaitDone(viewer);
    EXPECT_EQ(viewer.Comparison().GetRules(1)->GetName(), "C/C++/C# Source");
    EXPECT_NE(kind(), lmDifferent) << "under the source set only a comment differs";
}

TEST_F(FileViewerAcceptanceTest, AStartOfLinePatternMovesOnAtEachFindNextAndItsReplaceAllEnds) {
    TFileViewerForm& viewer = ShowFocused("one\ntwo\nthree\n", "zzz\n");
    TSearchData& data = TFileViewerForm::SearchData();
    data = TSearchData{};
    data.FindText = u"^";
    data.RegularExpression = true;
    data.Sides = 1;
    data.EntireScope = true;
    viewer.FindMatch(true);
    std::vector<int32_t> items{viewer.List(1)->CurrentItem()};
    for (int i = 0; i < 2; ++i) {
        Key(viewer, Qt::Key_F3);
        items.push_back(viewer.List(1)->CurrentItem());
    }
    EXPECT_EQ(items, (std::vector<int32_t>{0, 1, 2})) << "each Find Next goes to the next line";
    boxes.Clear();
    Key(viewer, Qt::Key_F3);
    EXPECT_EQ(boxes.LastText(), "Match not found");

    data.ReplaceMode = true;
    data.ReplaceText = u"> ";
    data.EntireScope = true;
    data.Prompt = false;
    data.ReplaceAll = true;
    viewer.FindMatch(true);
    WaitReplaced(viewer);
    EXPECT_EQ(Text(viewer, 0), "> one");
    EXPECT_EQ(Text(viewer, 1), "> two");
    EXPECT_EQ(Text(viewer, 2), "> three") << "one replacement a line, and the Replace All ended";
}

// "Replace All" from the dialog asks at each match, left before right in a
// row, goes on after Yes and No, and one Undo takes its replacements back.
TEST_F(FileViewerAcceptanceTest, AnAskingReplaceAllGoesFromMatchToMatchLeftFirst) {
    struct TCase {
        const char* what;
        std::deque<int> answers;
        size_t asked;
        std::string left0, right0, left1, right1;
    };
    const TCase cases[] = {
        {"Yes, No, Yes, then Cancel", {mrYes, mrNo, mrYes, mrCancel}, 4, "cow", "cat", "cow", "cat"},
        {"Yes to each, ending quietly", {mrYes, mrYes, mrYes, mrYes}, 4, "cow", "cow", "cow", "cow"},
        {"No, then All", {mrNo, mrAll}, 2, "cat", "cow", "cow", "cow"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TFileViewerForm& viewer = ShowFocused("cat\ncat\n", "cat\ncat\n");
        TSearchData& data = TFileViewerForm::SearchData();
        data = TSearchData{};
        data.FindText = u"cat";
        data.ReplaceText = u"cow";
        data.Sides = 3;
        data.ReplaceMode = true;
        data.EntireScope = true;
        data.Prompt = true;
        data.ReplaceAll = true;
        boxes.answers = c.answers;
        viewer.FindMatch(true);
        WaitReplaced(viewer);
        ASSERT_EQ(boxes.texts.size(), c.asked) << boxes.LastText();
        for (const std::string& text : boxes.texts)
            EXPECT_EQ(text, "Replace this occurrence?");
        EXPECT_EQ(Text(viewer, 0, 1), c.left0);
        EXPECT_EQ(Text(viewer, 0, 2), c.right0);
        EXPECT_EQ(Text(viewer, 1, 1), c.left1);
        EXPECT_EQ(Text(viewer, 1, 2), c.right1);
        Key(viewer, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_FALSE(viewer.Comparison().HasEdits(3)) << "one Undo takes the run back";
        viewers.clear();
        boxes.Clear();
    }
}

TEST_F(FileViewerAcceptanceTest, WithABackupMadeAFailingRenameStillLeavesTheOriginalUnderItsName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the target to another user";
    Preferences.BackupOnSave = true;
    // In a sticky folder another user's file cannot be replaced: the backup
    // copy and the temporary file are written beside it, the rename is refused.
    const std::filesystem::path sticky = tmp.Path() / "sticky";
    std::filesystem::create_directory(sticky);
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string before = "one\ntwo\nthree\n";
    TFileViewerForm& viewer = OpenAndWait(Write("sticky/left.txt", before), Write("right.txt", "other\n"));
    viewer.show();
    Focus(viewer, 1, 1);
    Key(viewer, Qt::Key_X, Qt::ControlModifier);
    ASSERT_TRUE(viewer.Comparison().HasEdits(1));
    const size_t messagesBefore = messages.size();
    {
        std::filesystem::create_directories(tmp.Path() / "identity" / "blocked");
        TUnreadableFolder asNobody(tmp.Path() / "identity", tmp.Path() / "identity" / "blocked");
        WhenShown<TSaveFilesDlg>([](TSaveFilesDlg* d) { QTest::mouseClick(d->CancelBtn, Qt::LeftButton); });
        viewer.SaveClick();
    }
    EXPECT_EQ(boxes.shows, 1);
    EXPECT_NE(boxes.LastText().find("left.txt"), std::string::npos) << boxes.LastText();
    EXPECT_EQ(ReadWholeFile((sticky / "left.txt").string()), before) << "the original keeps its name";
    for (const auto& e : std::filesystem::directory_iterator(sticky)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "left.txt" || name == "left.~txt") << name << " is left behind";
    }
    ExpectLeftEditsKept(viewer, messagesBefore);
}

TEST_F(FileViewerAcceptanceTest, TheFormatChosenInSaveAsIsWhatCtrlSWritesLater) {
    struct TCase {
        const char* format;
        const char* encoding;
        std::string first;  // after Save As, with "two" cut
        std::string second; // after Ctrl+S, with "three" cut too
    };
    const TCase cases[] = {
        {"Unix", "UTF-8", "one\nthr\xC3\xA9" "e\nfour\n", "one\nfour\n"},
        {"Macintosh", "UTF-8", "one\rthr\xC3\xA9" "e\rfour\r", "one\rfour\r"},
        {"Windows/DOS", "Unicode", std::string("\xFF\xFEo\0n\0e\0\r\0\n\0t\0h\0r\0\xE9\0e\0\r\0\n\0f\0o\0u\0r\0\r\0\n\0", 38),
         std::string("\xFF\xFEo\0n\0e\0\r\0\n\0f\0o\0u\0r\0\r\0\n\0", 24)},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.encoding);
        // Windows-1252 "é" on the left.
        TFileViewerForm& viewer = ShowFocused("one\r\ntwo\r\nthr\xE9" "e\r\nfour\r\n", "other\n");
        Focus(viewer, 1, 1);
        Key(viewer, Qt::Key_X, Qt::ControlModifier);
        ASSERT_TRUE(viewer.Comparison().HasEdits(1));
        const std::string name = (tmp.Path() / ("saved" + std::to_string(++n) + ".txt")).string();
        WhenShown<TZVSaveDialog>([&](TZVSaveDialog* d) {
            auto* formats = d->findChild<QComboBox*>("FileFormat");
            auto* encodings = d->findChild<QComboBox*>("Encoding");
            if (!formats || !encodings) {
                ADD_FAILURE() << "no options panel";
                d->reject();
                return;
            }
            const int format = formats->findText(c.format);
            const int encoding = encodings->findText(c.encoding);
            EXPECT_GE(format, 0);
            EXPECT_GE(encoding, 0);
            formats->setCurrentIndex(format);
            encodings->setCurrentIndex(encoding);
            ChooseFileWhenListed(d, QString::fromStdString(name));
            QMetaObject::invokeMethod(d, "accept");
        });
        viewer.SaveAsClick();
        EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
        EXPECT_EQ(ReadWholeFile(name), c.first);
        Reloaded(viewer);
        for (auto& t : boxes.texts) std::cerr << "BOX " << t << "\n";
        ASSERT_EQ(viewer.GetEntry(1)->GetFullPath(), name);

        Focus(viewer, 1, 1);
        ASSERT_EQ(Text(viewer, 1), "thr\xE9" "e") << "the saved file reads back in its encoding";
        Key(viewer, Qt::Key_X, Qt::ControlModifier);
        ASSERT_TRUE(viewer.Comparison().HasEdits(1));
        Key(viewer, Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(boxes.shows, 0) << boxes.LastText();
        EXPECT_EQ(ReadWholeFile(name), c.second);
        EXPECT_EQ(ReadWholeFile((tmp.Path() / "left.txt").string()), "one\r\ntwo\r\nthr\xE9" "e\r\nfour\r\n");
        Reloaded(viewer);
        EXPECT_FALSE(viewer.Comparison().HasEdits(3));
        viewers.clear();
        boxes.Clear();
    }
}

} // namespace
