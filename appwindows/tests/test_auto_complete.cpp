// Path completion over a real temporary tree: folders only or files and
// folders, Enter in the open suggestion list, and the preference off.
#include "zvAutoComplete.h"
#include "zvPrefs.h"
#include "zvTempFolder.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Lets the file-system model's reader catch up; fails instead of hanging.
template <class Pred> bool PumpUntil(Pred pred) {
    // The steady clock keeps a change of the system time from shortening or stretching the wait.
    // The condition is tested before the first event turn, so one that already holds returns at
    // once.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Reads the completer's filtered rows, not the whole folder. They are sorted so that a test can
// compare them with a fixed list whatever order the model delivers.
QStringList Suggestions(QCompleter* completer) {
    QStringList names;
    QAbstractItemModel* model = completer->completionModel();
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, 0).data().toString();
    names.sort();
    return names;
}

// The tree is built for its prefixes: "al" matches two folders and one file, which tells the two
// modes apart, while "be" and "b" match only one folder.
class AutoCompleteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Preferences is shared by the whole test program, so the old value is kept for TearDown.
        saved_ = Preferences.AutoComplete;
        Preferences.AutoComplete = true;
        fs::create_directories(tree_.Path() / "alpha");
        fs::create_directories(tree_.Path() / "alps");
        fs::create_directories(tree_.Path() / "beta");
        std::ofstream(tree_.Path() / "alpine.txt") << "x";

        dialog_.resize(400, 80);
        auto* layout = new QHBoxLayout(&dialog_);
        edit_ = new QLineEdit(&dialog_);
        ok_ = new QPushButton(QStringLiteral("OK"), &dialog_);
        // As the default button, OK is pressed by an Enter that gets through to the dialog, which
        // makes okPresses_ the measure of leaked Enter keys.
        ok_->setDefault(true);
        layout->addWidget(edit_);
        layout->addWidget(ok_);
        QObject::connect(ok_, &QPushButton::clicked, [this] { ++okPresses_; });
    }
    void TearDown() override { Preferences.AutoComplete = saved_; }

    // Shows the dialog and types the prefix into the edit as a user would.
    void Type(const std::string& text) {
        dialog_.show();
        dialog_.activateWindow();
        // Key focus needs an active window. A failed assertion here leaves only Type, not the test
        // that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog_));
        edit_->setFocus();
        QTest::keyClicks(edit_, QString::fromStdString(text));
        // The edit must hold exactly what was typed; a completion that wrote into the edit by
        // itself would show here.
        EXPECT_EQ(edit_->text().toStdString(), text);
    }

    void EnterInTheOpenList(QWidget* control);

    TTempFolder tree_{"zvcomplete"};
    QDialog dialog_;
    QLineEdit* edit_ = nullptr;
    QPushButton* ok_ = nullptr;
    int okPresses_ = 0;
    bool saved_ = true;
};

TEST_F(AutoCompleteTest, FoldersOnlyOffersOnlyFoldersAndTheOtherModeFilesToo) {
    EnableAutoComplete(edit_, true);
    TAutoComplete* attached = FindAutoComplete(edit_);
    ASSERT_NE(attached, nullptr);
    QCompleter* completer = edit_->completer();
    ASSERT_EQ(completer, attached->Completer());
    EXPECT_TRUE(attached->FoldersOnly());

    Type(tree_.path() + "/al");
    ASSERT_TRUE(PumpUntil([&] {
        // The file-system model fills in the background, so the wait is for a minimum count; the
        // exact comparison after it then catches a file that should not be offered.
        return completer->popup()->isVisible() && Suggestions(completer).size() >= 2;
    })) << Suggestions(completer).join(",").toStdString();
    EXPECT_EQ(Suggestions(completer), (QStringList{"alpha", "alps"}));

    // A second call changes the mode of the completion already there.
    EnableAutoComplete(edit_, false);
    EXPECT_EQ(FindAutoComplete(edit_), attached);
    EXPECT_EQ(edit_->completer(), completer);
    EXPECT_FALSE(attached->FoldersOnly());
    // Asks again for the prefix already in the edit, without typing. The file now matches too, so
    // three rows are awaited instead of two.
    completer->complete();
    ASSERT_TRUE(PumpUntil([&] { return Suggestions(completer).size() >= 3; }))
        << Suggestions(completer).join(",").toStdString();
    EXPECT_EQ(Suggestions(completer), (QStringList{"alpha", "alpine.txt", "alps"}));
}

TEST_F(AutoCompleteTest, EnterInTheOpenListClosesItWithoutPressingTheDefaultButton) {
    // The plain edit has to come first, because the combo pass deletes it.
    for (bool inCombo : {false, true}) {
        SCOPED_TRACE(inCombo ? "combo box" : "edit box");
        okPresses_ = 0;
        QComboBox* combo = nullptr;
        if (inCombo) {
            combo = new QComboBox(&dialog_);
            combo->setEditable(true);
            dialog_.layout()->addWidget(combo);
            // From here edit_ is the combo's own line edit, so Type and the checks work unchanged
            // for both controls.
            delete edit_;
            edit_ = combo->lineEdit();
        }
        EnterInTheOpenList(combo ? static_cast<QWidget*>(combo) : edit_);
    }
}

// Completion is attached to control, but keys and text go through edit_, which is either control
// itself or the edit part of the combo.
void AutoCompleteTest::EnterInTheOpenList(QWidget* control) {
    EnableAutoComplete(control, true);
    QCompleter* completer = edit_->completer();
    ASSERT_NE(completer, nullptr);
    // Type compares the whole text, so nothing may be left from before.
    edit_->clear();
    Type(tree_.path() + "/be");
    ASSERT_TRUE(
        PumpUntil([&] { return completer->popup()->isVisible() && Suggestions(completer).size() == 1; }));
    QAbstractItemView* list = completer->popup();
    // Enter takes the current row, so the only match is made current first.
    list->setCurrentIndex(completer->completionModel()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(okPresses_, 0);
    EXPECT_TRUE(dialog_.isVisible());
    EXPECT_EQ(edit_->text().toStdString(), tree_.path() + "/beta");

    // Escape in the open list closes only the list.
    edit_->clear();
    // The dialog is already active from Type above, so the keys go straight to the edit.
    QTest::keyClicks(edit_, QString::fromStdString(tree_.path() + "/b"));
    ASSERT_TRUE(PumpUntil([&] { return list->isVisible(); }));
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(dialog_.isVisible());
    // Escape must not take over the suggestion "beta": the text stays as typed.
    EXPECT_EQ(edit_->text().toStdString(), tree_.path() + "/b");

    // With the list closed, Enter is the dialog's again.
    QTest::keyClick(edit_, Qt::Key_Return);
    // The count was set to 0 before this helper ran and was still 0 after the Enter in the list,
    // so 1 means this key press alone.
    EXPECT_EQ(okPresses_, 1);
}

TEST_F(AutoCompleteTest, WithThePreferenceOffNothingIsAttached) {
    Preferences.AutoComplete = false;
    EnableAutoComplete(edit_, true);
    EXPECT_EQ(FindAutoComplete(edit_), nullptr);
    EXPECT_EQ(edit_->completer(), nullptr);

    QComboBox combo;
    combo.setEditable(true);
    // An editable combo box brings a completer of its own, which must stay in place while the
    // preference is off.
    QCompleter* own = combo.completer();
    EnableAutoComplete(&combo, true);
    EXPECT_EQ(FindAutoComplete(&combo), nullptr);
    EXPECT_EQ(combo.completer(), own);

    // On again: an editable combo's edit part completes paths; a fixed list has none.
    Preferences.AutoComplete = true;
    EnableAutoComplete(&combo, true);
    ASSERT_NE(FindAutoComplete(&combo), nullptr);
    EXPECT_EQ(combo.lineEdit()->completer(), FindAutoComplete(&combo)->Completer());
    // The model's type proves that the combo's built-in completer was replaced by one over the
    // file system.
    EXPECT_NE(qobject_cast<QFileSystemModel*>(combo.completer()->model()), nullptr);
    QComboBox fixed;
    EnableAutoComplete(&fixed, true);
    EXPECT_EQ(FindAutoComplete(&fixed), nullptr);
}

} // namespace
