// Text comparison windows on files made in a temporary folder, with an owner
// that records the messages the window sends.
#pragma once

#include "dlgSaveFiles.h"
#include "entFactory.h"
#include "frmFileViewer.h"
#include "fvRowWidgets.h"
#include "ruleManager.h"
#include "zvPrefs.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestDialogs.h"
#include "zvTestBoxes.h"
#include "zvTestViewerHost.h"
#include "zvTestWatchdog.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace viewertest {

// "prefix1\nprefix2\n..." of count lines.
inline std::string Numbered(int count, const std::string& prefix = "line ") {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += prefix + std::to_string(i) + "\n";
    return text;
}

// The text of a list item's line on one side (ASCII), or "<none>" where
// the side has no line there and "<deleted>" for a deleted one.
inline std::string Text(TFileViewerForm& viewer, int32_t item, int32_t side = 1) {
    TFileComparison& c = viewer.Comparison();
    const int32_t row = viewer.Rows().Items().at(static_cast<size_t>(item)).Row;
    if (side == 1 ? c.IsLeftEmpty(row) : c.IsRightEmpty(row)) return "<none>";
    if (c.IsLineDeleted(row, side)) return "<deleted>";
    std::u16string text;
    c.Lock();
    c.GetLineText(*c.GetRow(row), side, text);
    c.Unlock();
    return std::string(text.begin(), text.end());
}

// A key pressed where the focus is (on the window when nothing has it).
inline void Key(TFileViewerForm& viewer, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &viewer;
    QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
    QCoreApplication::processEvents();
}

// The side's list focused, its current item at item.
inline void Focus(TFileViewerForm& viewer, int32_t side, int32_t item) {
    viewer.activateWindow();
    viewer.List(side)->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    viewer.GoToItem(item, false);
}

// The shared search settings, fresh, for text on the sides from the first row.
inline TSearchData& NewSearch(const std::u16string& text, uint32_t sides) {
    TSearchData& data = TFileViewerForm::SearchData();
    data = TSearchData{};
    data.FindText = text;
    data.Sides = sides;
    data.EntireScope = true;
    return data;
}

// What read() gives after a Find and after each of nexts Find Nexts (F3).
template <class TRead>
std::vector<int32_t> FindThenNext(TFileViewerForm& viewer, int nexts, TRead read) {
    viewer.FindMatch(true);
    std::vector<int32_t> out{read()};
    for (int i = 0; i < nexts; ++i) {
        Key(viewer, Qt::Key_F3);
        out.push_back(read());
    }
    return out;
}

// The current search run as a Replace All from the first row that asks nothing.
inline void ReplaceAllQuietly(TFileViewerForm& viewer, const std::u16string& with) {
    TSearchData& data = TFileViewerForm::SearchData();
    data.ReplaceMode = true;
    data.ReplaceText = with;
    data.EntireScope = true;
    data.Prompt = false;
    data.ReplaceAll = true;
    viewer.FindMatch(true);
}

// Picks the format and encoding in the save dialog's panel and a new name.
inline void AnswerSaveAs(const std::string& caption, const QString& format, const QString& encoding,
                         const std::string& name) {
    WhenShown<TZVSaveDialog>([=](TZVSaveDialog* d) {
        EXPECT_EQ(d->windowTitle().toStdString(), caption);
        auto* formats = d->findChild<QComboBox*>("FileFormat");
        auto* encodings = d->findChild<QComboBox*>("Encoding");
        if (!formats || !encodings) {
            ADD_FAILURE() << "no options panel";
            d->reject();
            return;
        }
        EXPECT_GE(formats->findText(format), 0) << format.toStdString();
        EXPECT_GE(encodings->findText(encoding), 0) << encoding.toStdString();
        formats->setCurrentIndex(formats->findText(format));
        encodings->setCurrentIndex(encodings->findText(encoding));
        ChooseFileWhenListed(d, QString::fromStdString(name));
        EXPECT_EQ(d->selectedFiles().value(0).toStdString(), name);
        // The dialog's Save button.
        QMetaObject::invokeMethod(d, "accept");
    });
}

class FileViewerTest : public testing::Test {
protected:
    void SetUp() override {
        MarkMainThread();
        CreateEntryFactory();
        InitGlobalSettings(ssIni, (tmp.Path() / "zv.ini").string());
        Preferences.SetDefaults();
        // The built-in rules sets, as a run without a rules file has them.
        GlobalRulesManager().LoadFromFile((tmp.Path() / "none.zvru").string());
        SetMessageBoxPresenter(&boxes);
    }
    void TearDown() override {
        viewers.clear();
        TFileViewerForm::SearchData() = TSearchData{};
        QCoreApplication::processEvents();
        SetMessageBoxPresenter(nullptr);
        Preferences.SetDefaults();
        FreeGlobalSettings();
        FreeEntryFactory();
    }

    std::string Write(const std::string& name, const std::string& content) {
        std::ofstream(tmp.Path() / name, std::ios::binary) << content;
        return (tmp.Path() / name).string();
    }

    TFileViewerForm& Open(const std::string& left, const std::string& right) {
        viewers.push_back(std::make_unique<TFileViewerForm>(left, right, &owner));
        return *viewers.back();
    }

    // Runs the event loop until the comparison has ended.
    static void WaitDone(TFileViewerForm& viewer) {
        while (viewer.IsComparing())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();
    }

    // Runs the event loop until a Replace All has made its last step. A busy
    // machine with sanitizers takes a long while over hundreds of steps.
    static void WaitReplaced(TFileViewerForm& viewer) {
        QElapsedTimer time;
        time.start();
        while (viewer.ReplaceContinuing() && time.elapsed() < 600000)
            QCoreApplication::processEvents();
        EXPECT_FALSE(viewer.ReplaceContinuing()) << "the Replace All ended";
    }

    TFileViewerForm& OpenAndWait(const std::string& left, const std::string& right) {
        TFileViewerForm& viewer = Open(left, right);
        WaitDone(viewer);
        return viewer;
    }

    // A shown window on two files of these texts, its left list focused.
    TFileViewerForm& ShowFocused(const std::string& leftText, const std::string& rightText) {
        return FocusLeft(OpenAndWait(Write("left.txt", leftText), Write("right.txt", rightText)));
    }
    // The window shown, its left list focused.
    static TFileViewerForm& FocusLeft(TFileViewerForm& viewer) {
        viewer.show();
        QCoreApplication::processEvents();
        viewer.List(1)->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        return viewer;
    }

    // A failed save of the left side's cut at item 1 kept everything: the
    // edits stay, nothing loads again and no new result is reported.
    void ExpectLeftEditsKept(TFileViewerForm& viewer, size_t messagesBefore) {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(viewer.IsComparing()) << "nothing reloads";
        EXPECT_TRUE(viewer.Comparison().HasEdits(1)) << "the edits stay";
        EXPECT_TRUE(viewer.Comparison().IsLineDeleted(viewer.Rows().Items().at(1).Row, 1));
        for (size_t i = messagesBefore; i < messages.size(); ++i)
            EXPECT_NE(messages[i].Message, MsgComparisonResult) << "no new result is reported";
    }

    // The window on the screen, as the user sees it.
    static TFileViewerForm& Shown(TFileViewerForm& viewer) {
        viewer.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&viewer));
        return viewer;
    }

    std::vector<int32_t> Results() const {
        std::vector<int32_t> out;
        for (const auto& m : messages)
            if (m.Message == MsgComparisonResult) out.push_back(static_cast<int32_t>(m.LParam));
        return out;
    }

    TTempFolder tmp;
    TTestBoxes boxes{mrNo};
    // Records what the windows send their owner.
    TRecordingViewerOwner owner;
    std::vector<TRecordingViewerOwner::TMessage>& messages = owner.messages;
    std::vector<std::unique_ptr<TFileViewerForm>> viewers;
    Watchdog watchdog{std::chrono::seconds(120)};
};

} // namespace viewertest
