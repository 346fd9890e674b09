// Lumetta.zvp loaded by the program's plug-in host and driven through the
// viewer manager as the program drives it.
#include "zvColorButton.h"
#include "zvTestPluginProgram.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Each pixel depends only on its position: (5, 5) is red 185, green 265 % 256 = 9 and blue 0.
// Patterns of different sizes therefore agree wherever they overlap and differ in size alone.
QImage Pattern(int w, int h) {
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor((x * 37) % 256, (y * 53) % 256, (x ^ y) % 256));
    return image;
}

// Takes the first action whose text matches exactly, ampersand included, and gives null when there
// is none, so callers must pass a caption that exists.
QAction* MenuItem(QWidget* form, const QString& text) {
    for (QAction* a : form->findChildren<QAction*>())
        if (a->text() == text) return a;
    return nullptr;
}

class LumettaPlugin : public TPluginProgramTest {
protected:
    TPluginBoxes pluginBoxes;

    void SetUp() override {
        OpenProgram(ZV_LUMETTA_PLUGIN, "Lumetta.zvp");
        StartHost();
    }
    std::string Png(const std::string& name, const QImage& image) {
        const std::string path = temp / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
        return path;
    }
    // A value that was never written reads as -1, so a check for an expected number fails instead
    // of passing on a default of 0.
    int32_t Stored(const std::string& name) {
        TSettingsKeyGuard key(*GlobalSettings, "\\Plugins\\Lumetta");
        const int32_t value = GlobalSettings->ValueExists(name) ? GlobalSettings->ReadInteger(name) : -1;
        key.Close();
        return value;
    }
    // Keeps the results in the order they reached the owner, so tests can compare the whole
    // sequence. A message value of 0 stands for code 1.
    std::vector<int> Results() const {
        std::vector<int> codes;
        for (const auto& m : owner.messages)
            if (m.Message == MsgComparisonResult) codes.push_back(static_cast<int>(m.LParam) + 1); // the host sends code - 1
        return codes;
    }
    // The viewer is shown before the files are opened, and the events are run so that what the
    // opening posted is handled before a test looks at labels or messages.
    TViewerWindow Open(const std::string& left, const std::string& right) {
        TZVViewerManager& vm = *host->viewers;
        TViewerWindow w = vm.CreateViewer(&owner, "Lumetta");
        EXPECT_NE(w, nullptr);
        vm.ShowViewer(w);
        vm.OpenFiles(w, {left, right}, true);
        QCoreApplication::processEvents();
        return w;
    }
    // The viewer is closed first and freed after. Closing is also what saves its settings, so
    // Stored is read after this call.
    void Close(TViewerWindow w) {
        EXPECT_TRUE(host->viewers->CloseViewer(w));
        host->viewers->FreeViewer(w);
    }
    // The label must exist: the result of findChild is used without a test.
    static std::string Label(TViewerWindow w, const char* name) {
        return static_cast<QWidget*>(w)->findChild<QLabel*>(name)->text().toStdString();
    }
    static QWidget* Child(TViewerWindow w, const char* name) { return static_cast<QWidget*>(w)->findChild<QWidget*>(name); }
};

TEST_F(LumettaPlugin, TheRecordsCarryLumettasValues) {
    EXPECT_STREQ(viewer->Name, "Lumetta");
    EXPECT_STREQ(viewer->RulesName, "Image Files");
    // rfind with position 0 looks only at the start, so this checks how the mask list begins and
    // leaves its end free.
    EXPECT_EQ(std::string(viewer->FileMasks).rfind("*.jfif;*.jpg;", 0), 0u);
    EXPECT_NE(viewer->CompareFiles, nullptr);
    EXPECT_STREQ(plugin->Name.c_str(), "Lumetta");
}

TEST_F(LumettaPlugin, TheComparisonWithoutWindowAnswersThroughTheHost) {
    QImage same = Pattern(30, 20);
    // The pixel is set to an even grey so the distance is exact: blue 125 is 25 away from 100 and
    // still similar, while 126 is 26 away and different.
    same.setPixelColor(4, 4, QColor(100, 100, 100));
    QImage similar = same, different = same;
    similar.setPixelColor(4, 4, QColor(100, 100, 125));
    different.setPixelColor(4, 4, QColor(100, 100, 126));
    const std::string a = Png("a.png", same), b = Png("b.png", same), s = Png("s.png", similar);
    const std::string d = Png("d.png", different), wide = Png("wide.png", Pattern(31, 20));
    const std::string corrupt = temp / "corrupt.png";
    std::ofstream(corrupt) << "no picture here";
    // The wide picture agrees with the first in its 30 shared columns, so its size alone makes it
    // different. Two unreadable files give unknown even when they are the same file, since bytes
    // are not compared in place of pictures.
    struct Row {
        std::string left, right;
        uint16_t mode, answer;
    } rows[] = {
        {a, b, ZV_OM_LOCAL_FILES, ZV_PCR_SAME},
        {a, s, ZV_OM_LOCAL_FILES, ZV_PCR_SIMILAR},
        {a, d, ZV_OM_LOCAL_FILES, ZV_PCR_DIFFERENT},
        {a, wide, ZV_OM_LOCAL_FILES, ZV_PCR_DIFFERENT},
        {a, b, ZV_OM_HOST_FILES, ZV_PCR_SAME},
        {a, corrupt, ZV_OM_LOCAL_FILES, ZV_PCR_UNKNOWN},
        {corrupt, corrupt, ZV_OM_LOCAL_FILES, ZV_PCR_UNKNOWN},
        {a, temp / "missing.png", ZV_OM_HOST_FILES, ZV_PCR_UNKNOWN},
        {temp / "gone.png", temp / "missing.png", ZV_OM_LOCAL_FILES, ZV_PCR_UNKNOWN},
    };
    int32_t percent = 0, cancel = 0;
    for (const Row& row : rows)
        EXPECT_EQ(viewer->CompareFiles(row.left.c_str(), row.right.c_str(), row.mode, &percent, &cancel), row.answer)
            << row.left << " " << row.right << " " << row.mode;
    // The host's handler of the type: the same answers as content results.
    auto* handler = dynamic_cast<TPluginViewerHandler*>(host->viewers->FindHandler("Lumetta"));
    ASSERT_NE(handler, nullptr);
    ASSERT_TRUE(handler->CanCompareFiles());
    // The handler takes cancel before percent, the reverse of the plug-in call above. Both have
    // the same type here, so a swap would compile unnoticed.
    std::atomic<int32_t> hostCancel{0}, hostPercent{0};
    EXPECT_EQ(handler->CompareFiles(a, b, &hostCancel, &hostPercent), crSame);
    EXPECT_EQ(handler->CompareFiles(a, s, &hostCancel, &hostPercent), crSimilar);
    EXPECT_EQ(handler->CompareFiles(a, corrupt, &hostCancel, &hostPercent), crUnknown);
    EXPECT_TRUE(pluginBoxes.texts.empty()); // worker threads show no boxes
}

TEST_F(LumettaPlugin, TheWindowReportsEachNewResult) {
    QImage picture = Pattern(40, 30);
    picture.setPixelColor(2, 2, QColor(100, 100, 100));
    QImage similar = picture;
    // Red goes from 100 to 130, a distance of 30: beyond the tolerance at first, and within it
    // once the spin box is set to 30.
    similar.setPixelColor(2, 2, QColor(130, 100, 100));
    TViewerWindow w = Open(Png("a.png", picture), Png("b.png", similar));
    auto* form = static_cast<QWidget*>(w);
    EXPECT_EQ(form->windowTitle(), "a.png [Lumetta]");
    EXPECT_EQ(Label(w, "StatusText"), "Images do not match");
    EXPECT_EQ(Label(w, "Info1"), "40 x 30 x 24");
    form->findChild<QSpinBox*>("ToleranceEdit")->setValue(30);
    EXPECT_EQ(Label(w, "StatusText"), "Images are similar");
    MenuItem(form, "&Ignore Unimportant Differences")->trigger();
    EXPECT_EQ(Label(w, "StatusText"), "Images match");
    MenuItem(form, "&Binary Operation Mode")->trigger();
    EXPECT_EQ(Label(w, "StatusText"), "Images do not match");
    MenuItem(form, "&Tolerance Mode")->trigger();
    // The offset dragged in the difference pane.
    QWidget* diff = Child(w, "Image0");
    // The press is at x 10 and the moves go to 14 and 17, yet the offset is 3, not 7: only the
    // step from 14 to 17 counts, the first move merely begins the drag.
    QTest::mousePress(diff, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(diff, QPoint(14, 10));
    QTest::mouseMove(diff, QPoint(17, 10));
    QTest::mouseRelease(diff, Qt::LeftButton, Qt::NoModifier, QPoint(17, 10));
    EXPECT_EQ(Label(w, "Info0"), "Offset (3,0)");
    EXPECT_TRUE(MenuItem(form, "&Reset Differences Offset")->isEnabled());
    // A click on the offset label is a second way to reset, beside the menu command.
    QTest::mouseClick(Child(w, "Info0"), Qt::LeftButton);
    EXPECT_EQ(Label(w, "Info0"), "Offset (0,0)");
    QCoreApplication::processEvents();
    // In order: opened, tolerance 30, similar counted as matching, binary mode, back to tolerance
    // mode, dragged by 3, offset reset. The ignore setting stays on throughout, which is why the
    // fifth result is the same and not similar.
    EXPECT_EQ(Results(), (std::vector<int>{ZV_PCR_DIFFERENT, ZV_PCR_SIMILAR, ZV_PCR_SAME, ZV_PCR_DIFFERENT,
                                           ZV_PCR_SAME, ZV_PCR_DIFFERENT, ZV_PCR_SAME}));
    // The viewer settings are kept when the window closes.
    Close(w);
    EXPECT_EQ(Stored("Tolerance"), 30);
    EXPECT_EQ(Stored("CompareStyle"), 1);
    EXPECT_NE(Stored("SimilarAsExact"), 0);
}

TEST_F(LumettaPlugin, ANamedSideThatCannotBeReadReportsNothing) {
    const std::string corrupt = temp / "corrupt.png";
    std::ofstream(corrupt) << "no picture here";
    const std::string other = temp / "other.png";
    // This file has a PNG signature with no valid data after it, so it fails later in reading than
    // the plain text does.
    std::ofstream(other) << "\x89PNG\r\n\x1a\n cut short";
    TViewerWindow w = Open(corrupt, other);
    EXPECT_EQ(Label(w, "StatusText"), "");
    EXPECT_TRUE(Results().empty());
    // One box for each side that failed. The count must hold before the first text is read.
    ASSERT_EQ(pluginBoxes.texts.size(), 2u);
    EXPECT_EQ(pluginBoxes.texts[0].rfind("Error loading " + corrupt, 0), 0u) << pluginBoxes.texts[0];
    // No names at all: two empty pictures match.
    host->viewers->OpenFiles(w, {"", ""}, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(Label(w, "StatusText"), "Images match");
    Close(w);
}

TEST_F(LumettaPlugin, TheOptionPageRecoloursEveryOpenWindowAndIsKept) {
    QImage right = Pattern(20, 20);
    // The pattern has (185, 9, 0) at (5, 5) and (222, 62, 0) at (6, 6), so black and white there
    // are clear mismatches. The two windows open the files in opposite order to try both sides.
    right.setPixelColor(5, 5, QColor(0, 0, 0));
    right.setPixelColor(6, 6, QColor(255, 255, 255));
    const std::string a = Png("a.png", Pattern(20, 20)), b = Png("b.png", right);
    TViewerWindow w1 = Open(a, b), w2 = Open(b, a);
    TPropertiesInfoRec* props = plugin->Properties;
    QWidget sheet;
    sheet.resize(417, 311);
    auto* page = static_cast<QWidget*>(props->CreatePage(&sheet, 0));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->windowTitle(), "Lumetta|Lumetta Settings");
    // The plug-in carries its own copy of the button's class: found by name.
    std::vector<TWin95ColorButton*> buttons;
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>())
        if (std::string(button->metaObject()->className()) == "TWin95ColorButton")
            buttons.push_back(static_cast<TWin95ColorButton*>(button));
    // The children are found in the order the page creates them, so the indices follow its
    // constructor. A colour button added there shifts these numbers.
    ASSERT_EQ(buttons.size(), 4u); // exact, mismatch, similar, background
    // The cast on the last return gives both returns one type, which the lambda needs to deduce
    // its result.
    auto radio = [&](const QString& text) {
        for (QRadioButton* r : page->findChildren<QRadioButton*>())
            if (r->text() == text) return r;
        return static_cast<QRadioButton*>(nullptr);
    };
    EXPECT_TRUE(radio("XOR")->isChecked());
    buttons[0]->SetColor(0x00FF00);       // matching pixels green
    // The lowest byte is red: 0x808000 is red 0, green 0x80 and blue 0x80, the colour expected of
    // the viewport below.
    buttons[3]->SetColor(0x808000);       // background teal
    // click() sends the signal that refreshes the colour buttons; setChecked would leave the
    // button below enabled.
    radio("Red Scale")->click();          // mismatches shaded by the left picture
    EXPECT_FALSE(buttons[1]->isEnabled()); // its solid colour is off
    radio("OR")->click();
    props->ApplyPages();
    for (TViewerWindow w : {w1, w2}) {
        const QImage diff = Child(w, "Image0")->grab().toImage();
        EXPECT_EQ(diff.pixelColor(0, 0), QColor(0, 255, 0));
        EXPECT_EQ(diff.pixelColor(5, 5).green(), 0);
        EXPECT_EQ(diff.pixelColor(5, 5).blue(), 0);
        // In the second window the left pixel is black, so the red scale must keep a floor of at
        // least 96 for a mismatch to stay visible.
        EXPECT_GE(diff.pixelColor(5, 5).red(), 96);
        auto* box = static_cast<QScrollArea*>(Child(w, "ScrollBox1"));
        EXPECT_EQ(box->viewport()->palette().color(QPalette::Window), QColor(0, 0x80, 0x80));
    }
    EXPECT_EQ(Stored("ExactColor"), 0x00FF00);
    EXPECT_EQ(Stored("BackgroundColor"), 0x808000);
    EXPECT_NE(Stored("MismatchScale"), 0);
    EXPECT_EQ(Stored("BinaryOp"), 2);
    // The page and both windows are given up before the host starts again, since they belong to
    // the plug-in as loaded so far.
    props->FreePage(0);
    Close(w1);
    Close(w2);
    // The colours come back with the plug-in.
    StartHost();
    TViewerWindow w3 = Open(a, a);
    EXPECT_EQ(Child(w3, "Image0")->grab().toImage().pixelColor(3, 3), QColor(0, 255, 0));
    Close(w3);
}

TEST_F(LumettaPlugin, AFileChangedOnDiskAsksOnceWhenTheViewerIsNextActive) {
    const std::string a = Png("a.png", Pattern(10, 10)), b = Png("b.png", Pattern(10, 10));
    TViewerWindow w = Open(a, b);
    auto* form = static_cast<QWidget*>(w);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow() && !form->isActiveWindow(); }));
    // The width changes from 10 to 12, so the size label tells whether the file was read again.
    Png("b.png", Pattern(12, 10));
    host->viewers->CheckForChanges(w);
    QCoreApplication::processEvents();
    EXPECT_TRUE(pluginBoxes.texts.empty()); // not while another window is in front
    // The answer is set before the form comes to the front, because the question can appear as
    // soon as it is active.
    pluginBoxes.answer = QMessageBox::No;
    other.hide();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pluginBoxes.texts.empty(); }));
    EXPECT_EQ(pluginBoxes.texts, (std::vector<std::string>{"File(s) changed on disk.  Reload?"}));
    EXPECT_EQ(Label(w, "Info2"), "10 x 10 x 24"); // not reloaded
    // Asked again without a new change: no question.
    host->viewers->CheckForChanges(w);
    // The wait gives a late second question time to appear; without it the count would be checked
    // too early to prove anything.
    QTest::qWait(50);
    EXPECT_EQ(pluginBoxes.texts.size(), 1u);
    // A new change, answered Yes: the file is read again.
    pluginBoxes.answer = QMessageBox::Yes;
    // The width is 14 and not the 12 that was declined, so the label can only come from this last
    // change.
    Png("b.png", Pattern(14, 10));
    host->viewers->CheckForChanges(w);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pluginBoxes.texts.size() == 2; }));
    EXPECT_EQ(Label(w, "Info2"), "14 x 10 x 24") << pluginBoxes.texts.back();
    Close(w);
}

// The files are equal, so a comparison at offset zero must answer the same. If the window's
// dragged offset reached a worker, the shifted pictures would differ and be counted as wrong.
TEST_F(LumettaPlugin, WorkerComparisonsKeepToOffsetZeroWhileTheOffsetIsDragged) {
    const std::string a = Png("a.png", Pattern(40, 30)), b = Png("b.png", Pattern(40, 30));
    TViewerWindow w = Open(a, b);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, runs{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 2; ++t)
        workers.emplace_back([&] {
            // Each worker has its own progress and cancel values, so the threads share only the
            // stop flag and the counters.
            int32_t percent = 0, cancel = 0;
            while (!stop) {
                if (viewer->CompareFiles(a.c_str(), b.c_str(), ZV_OM_LOCAL_FILES, &percent, &cancel) != ZV_PCR_SAME)
                    ++wrong;
                ++runs;
            }
        });
    QWidget* diff = Child(w, "Image0");
    QTest::mousePress(diff, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // Runs for at least 40 moves and until 20 comparisons are done, so dragging and comparing
    // really overlap. The pointer swings between x 5 and 17, which keeps the offset changing.
    for (int step = 0; step < 40 || runs < 20; ++step)
        QTest::mouseMove(diff, QPoint(5 + (step % 2 ? 12 : 0), 5 + step % 3));
    QTest::mouseRelease(diff, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // The workers use this test's locals by reference and must be joined before it returns. An
    // ASSERT between their start and the join could leave early and end the program, so none
    // belongs there.
    stop = true;
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    Close(w);
}

} // namespace
