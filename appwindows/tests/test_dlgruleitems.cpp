// The small rules dialogs offscreen: one classification, one line weight, the
// code page asked for while loading, and the plug-in rules properties.
#include "dlgCodePage.h"
#include "dlgEdtCriteria.h"
#include "dlgEdtWeight.h"
#include "dlgRuleFreeForm.h"
#include "dlgRulePlugin.h"
#include "entLocal.h"
#include "ruleBase.h"
#include "ruleClassify.h"
#include "ruleFreeForm.h"
#include "viewManager.h"
#include "zvLocation.h"
#include "zvSettings.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"
#include "zvTestDialogs.h"
#include "zvTestViewerHost.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Replaces the whole text of a line edit through simulated key presses, so a validator or a
// maximum length acts on it as on real typing: a refused key is simply missing from the result.
// Setting the text from code would not pass a validator.
void Type(QLineEdit* edit, const QString& text) {
    // Key clicks insert at the cursor, so without this an edit that already shows a value would
    // end up with old and new text mixed.
    edit->clear();
    QTest::keyClicks(edit, text);
}

// ---- Classification

TEST(EditCriteriaDlg, OKIsEnabledOnlyForAClassificationThatCanBeMade) {
    // Each row picks a category, fills its page and states whether OK must then be enabled. The
    // text in what only labels a failure.
    struct Row {
        const char* what;
        TEditCriteriaDlg::TCategory category;
        std::function<void(TEditCriteriaDlg&)> fill;
        bool enabled;
    } rows[] = {
        {"nothing typed", TEditCriteriaDlg::ctDelimited, [](TEditCriteriaDlg&) {}, false},
        {"start without a stop", TEditCriteriaDlg::ctDelimited,
         [](TEditCriteriaDlg& d) { Type(d.StartEdit, "/*"); }, false},
        {"start to the end of the line", TEditCriteriaDlg::ctDelimited,
         [](TEditCriteriaDlg& d) {
             // Same shape as the row before, a start with no stop, but the single line choice
             // supplies the end and so enables OK.
             Type(d.StartEdit, "//");
             ClickControl(d.SingleLineEdit);
         },
         true},
        {"start and stop", TEditCriteriaDlg::ctDelimited,
         [](TEditCriteriaDlg& d) {
             Type(d.StartEdit, "/*");
             Type(d.StopEdit, "*/");
         },
         true},
        {"empty expression", TEditCriteriaDlg::ctExpression, [](TEditCriteriaDlg&) {}, false},
        {"expression", TEditCriteriaDlg::ctExpression,
         [](TEditCriteriaDlg& d) { Type(d.ExpressionEdit, "a+"); }, true},
        {"columns 5 to 3", TEditCriteriaDlg::ctColumns,
         [](TEditCriteriaDlg& d) {
             // The stop may equal the start but not lie before it: 5 to 3 is refused, while 5 to 5
             // in the next row is one column wide and accepted.
             Type(d.StartColEdit, "5");
             Type(d.StopColEdit, "3");
         },
         false},
        {"columns 5 to 5", TEditCriteriaDlg::ctColumns,
         [](TEditCriteriaDlg& d) {
             Type(d.StartColEdit, "5");
             Type(d.StopColEdit, "5");
         },
         true},
        {"column 0", TEditCriteriaDlg::ctColumns,
         [](TEditCriteriaDlg& d) {
             // Columns count from 1. Running to the end of the line makes a stop unnecessary, so
             // the 0 alone keeps OK disabled.
             Type(d.StartColEdit, "0");
             ClickControl(d.ColStopAtEndEdit);
         },
         false},
        {"start column 32767 to the end", TEditCriteriaDlg::ctColumns,
         [](TEditCriteriaDlg& d) {
             // 32767 is still accepted as a start. The two rows below go past it, once in the stop
             // and once in the start.
             Type(d.StartColEdit, "32767");
             ClickControl(d.ColStopAtEndEdit);
         },
         true},
        {"stop column 32768", TEditCriteriaDlg::ctColumns,
         [](TEditCriteriaDlg& d) {
             // The start is valid here, so only the stop, one above 32767, can disable OK.
             Type(d.StartColEdit, "1");
             Type(d.StopColEdit, "32768");
         },
         false},
        {"start column 40000", TEditCriteriaDlg::ctColumns,
         [](TEditCriteriaDlg& d) {
             Type(d.StartColEdit, "40000");
             ClickControl(d.ColStopAtEndEdit);
         },
         false},
        {"no heading lines", TEditCriteriaDlg::ctHeadings,
         [](TEditCriteriaDlg& d) { Type(d.LinesAtTopEdit, "0"); }, false},
        {"three heading lines", TEditCriteriaDlg::ctHeadings,
         [](TEditCriteriaDlg& d) { Type(d.LinesAtTopEdit, "3"); }, true},
    };
    // A fresh dialog for every row keeps text typed for one case from enabling OK in the next.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TEditCriteriaDlg dlg(nullptr, nullptr);
        dlg.show();
        // The category value serves as index into the buttons and, below, as the expected page
        // index, so enumerators, buttons and pages must keep the same order.
        ClickControl(dlg.CategoryBtns[r.category]);
        EXPECT_EQ(dlg.Pages->currentIndex(), int(r.category));
        r.fill(dlg);
        EXPECT_EQ(dlg.OKBtn->isEnabled(), r.enabled);
    }
}

// Takes three categories through OK and checks the dynamic type of the object left in
// Classification, since each kind is a class of its own.
TEST(EditCriteriaDlg, NewClassificationsAreMadeOfTheChosenKind) {
    TTestBoxes boxes;
    // Declared after the boxes it refers to, so it is destroyed first, while they still exist.
    TTestBoxesInstalled installed(boxes);
    {
        TEditCriteriaDlg dlg(nullptr, nullptr);
        dlg.show();
        ClickControl(dlg.CategoryBtns[TEditCriteriaDlg::ctColumns]);
        Type(dlg.StartColEdit, "5");
        Type(dlg.StopColEdit, "9");
        // The 9 is already typed when the run to the end is chosen. It must not survive: the edit
        // is disabled and the result holds -1 as stop column.
        ClickControl(dlg.ColStopAtEndEdit);
        EXPECT_FALSE(dlg.StopColEdit->isEnabled());
        QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        auto* col = dynamic_cast<TColumnClassification*>(dlg.Classification.get());
        ASSERT_NE(col, nullptr);
        EXPECT_EQ(col->StartColumn, 5);
        EXPECT_EQ(col->StopColumn, -1);
    }
    {
        TEditCriteriaDlg dlg(nullptr, nullptr);
        dlg.show();
        // No category button is clicked here, so this also shows that a new dialog starts with the
        // delimited kind.
        Type(dlg.StartEdit, "\"");
        Type(dlg.StopEdit, "\"");
        // Two characters are typed, a backslash and an x. Only the first may arrive in the edit,
        // which gives the single character checked below.
        Type(dlg.EscEdit, "\\x");
        QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
        auto* d = dynamic_cast<TDelimiterClassification*>(dlg.Classification.get());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->StartText, u"\"");
        EXPECT_EQ(d->StopText, u"\"");
        EXPECT_EQ(d->Escape, u'\\'); // one character at most
        // The single line choice was left alone, and that means a multi-line classification.
        EXPECT_TRUE(d->MultiLine);
    }
    {
        TEditCriteriaDlg dlg(nullptr, nullptr);
        dlg.show();
        ClickControl(dlg.CategoryBtns[TEditCriteriaDlg::ctHeadings]);
        Type(dlg.LinesAtTopEdit, "4");
        QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
        auto* h = dynamic_cast<TPageHeadingClassification*>(dlg.Classification.get());
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->LineCount, 4);
    }
    // Valid input must go through without any message, in all three cases.
    EXPECT_EQ(boxes.shows, 0);
}

TEST(EditCriteriaDlg, EditingShowsTheClassificationAndKeepsItsKind) {
    // Passed by pointer as the classification to edit. The dialog reads from it but hands back its
    // changes in a separate object.
    TDelimiterClassification d;
    d.StartText = u"'";
    d.StopText = u"'";
    d.Escape = u'\\';
    d.MultiLine = false;
    d.Importance = imUnimportant;
    TEditCriteriaDlg dlg(nullptr, &d);
    dlg.show();
    EXPECT_TRUE(dlg.CategoryBtns[TEditCriteriaDlg::ctDelimited]->isChecked());
    // An existing classification can't change its kind, so every button is disabled, the checked
    // one included.
    for (QRadioButton* button : dlg.CategoryBtns)
        EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(dlg.StartEdit->text(), "'");
    EXPECT_EQ(dlg.EscEdit->text(), "\\");
    EXPECT_TRUE(dlg.SingleLineEdit->isChecked());
    Type(dlg.StopEdit, "\"");
    QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
    auto* result = dynamic_cast<TDelimiterClassification*>(dlg.Classification.get());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->StopText, u"\"");
    EXPECT_EQ(result->Escape, u'\\');
    // Nothing in this test sets the importance through the dialog, so the value has to be carried
    // over from the edited object. A result built from the visible fields alone would lose it.
    EXPECT_EQ(result->Importance, imUnimportant);
    EXPECT_EQ(d.StopText, u"'"); // the one shown is left to the caller

    TColumnClassification col;
    col.StartColumn = 3;
    col.StopColumn = 7;
    // Never shown: the page and the fields must already be filled when the constructor returns.
    TEditCriteriaDlg cols(nullptr, &col);
    EXPECT_EQ(cols.Pages->currentIndex(), int(TEditCriteriaDlg::ctColumns));
    EXPECT_EQ(cols.StartColEdit->text(), "3");
    EXPECT_EQ(cols.StopColEdit->text(), "7");
    EXPECT_FALSE(cols.ColStopAtEndEdit->isChecked());
}

// OK does not wait for a correct expression while typing. The fault is found on the click,
// reported as a warning, and the same dialog can then be corrected and accepted.
TEST(EditCriteriaDlg, AFaultyExpressionIsShownAndTheDialogStaysOpen) {
    TTestBoxes boxes;
    TTestBoxesInstalled installed(boxes);
    TRegExpClassification re;
    re.Expression.SetExpression(u"abc");
    TEditCriteriaDlg dlg(nullptr, &re);
    dlg.show();
    // The group is never closed, so the expression can't be compiled.
    Type(dlg.ExpressionEdit, "a(b");
    QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());
    // 0 is also the result of a dialog that was never finished, and equals Rejected, so visibility
    // is checked as well to tell staying open from closing.
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_FALSE(dlg.Classification);
    ASSERT_EQ(boxes.shows, 1);
    EXPECT_EQ(boxes.kinds[0], mtWarning);
    // The failed attempt must leave the caller's expression as it was.
    EXPECT_EQ(re.Expression.GetExpression(), u"abc");
    Type(dlg.ExpressionEdit, "a(b)");
    QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    auto* result = dynamic_cast<TRegExpClassification*>(dlg.Classification.get());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Expression.GetExpression(), u"a(b)");
}

// ---- Weight

TEST(EditWeightDlg, ANewWeightStartsAt100AndAnEditedOneShowsItsOwn) {
    {
        // A null pointer asks for a new weight, which starts from the default of 100.
        TEditWeightDlg dlg(nullptr, nullptr);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), "Edit Weight");
        EXPECT_EQ(dlg.WeightSpin->value(), 100);
        EXPECT_EQ(dlg.WeightSpin->maximum(), 30000);
        EXPECT_EQ(dlg.WeightSpin->minimum(), 0);
        // A faulty expression is accepted: it matches nothing later.
        Type(dlg.ExpressionEdit, "^(begin");
        QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
        ASSERT_TRUE(dlg.Weight);
        EXPECT_EQ(dlg.Weight->Weight, 100);
        EXPECT_EQ(dlg.Weight->Expression.GetExpression(), u"^(begin");
    }
    TWeightClassification w;
    w.Expression.SetExpression(u"^end");
    w.Weight = 2500;
    TEditWeightDlg dlg(nullptr, &w);
    dlg.show();
    EXPECT_EQ(dlg.ExpressionEdit->text(), "^end");
    EXPECT_EQ(dlg.WeightSpin->value(), 2500);
    // The spin box clamps to its maximum, so 40000 becomes 30000 before OK reads it.
    dlg.WeightSpin->setValue(40000);
    QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
    ASSERT_TRUE(dlg.Weight);
    EXPECT_EQ(dlg.Weight->Weight, 30000);
    EXPECT_EQ(w.Weight, 2500);
}

// ---- Code page

class CodePageDlgTest : public ::testing::Test {
protected:
    // Builds a folder entry with one real file in it and rules that ask for the code page on
    // loading. The file has to exist before the folder is read, or it would not be found.
    void SetUp() override {
        root = new TLocalDiskContainer(tmp.path(), ekRoot, nullptr);
        // Paired with the Release in TearDown, which is how the container is given up; it is not
        // deleted directly.
        root->AddRef();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the folder is read.
        std::ofstream(tmp / "plain.txt") << "plain text\n";
        root->EnsureLoaded();
        int32_t index = 0;
        // A fatal failure here ends SetUp and the test body is skipped, so no test runs with a
        // null file. TearDown still runs.
        ASSERT_TRUE(root->FindExactName("plain.txt", index));
        file = root->GetChild(index);
        InstallRulesDialogs();
        // This value stands for asking at load time, so each OpenForLoading needs an answer from
        // the dialog.
        rules.CodePage = PromptCodePage;
    }
    void TearDown() override {
        RemoveRulesDialogs();
        // file was obtained through root and must not be used after this.
        root->Release();
    }
    TTempFolder tmp{"zv-codepage"};
    TLocalDiskContainer* root = nullptr;
    TEntry* file = nullptr;
    TFreeForm1Rules rules;
};

TEST_F(CodePageDlgTest, ShowsTheListWithANSIChosen) {
    TCodePageDlg dlg(nullptr, tmp / "plain.txt");
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Select Code Page");
    EXPECT_EQ(dlg.CodePage, PromptCodePage);
    EXPECT_EQ(dlg.CodePageEdit->currentText(), "ANSI");
    EXPECT_TRUE(dlg.FNLabel->text().endsWith("plain.txt"));
    // The path has to fit the label in pixels, measured with the label's own font.
    EXPECT_LE(dlg.FNLabel->fontMetrics().horizontalAdvance(dlg.FNLabel->text()), dlg.FNLabel->width());
    const QStringList fixed{"ANSI", "DOS/OEM", "Unicode", "Unicode (Big Endian)", "UTF-8", " "};
    for (int i = 0; i < fixed.size(); ++i)
        EXPECT_EQ(dlg.CodePageEdit->itemText(i), fixed[i]);
    auto* model = qobject_cast<QStandardItemModel*>(dlg.CodePageEdit->model());
    ASSERT_NE(model, nullptr);
    // The entry with the blank text divides the fixed choices from the ones after it and must not
    // be selectable.
    EXPECT_FALSE(model->item(5)->isEnabled()); // the separator
    EXPECT_GT(dlg.CodePageEdit->count(), 6);

    // 101 characters, meant to be too wide for the label. The dialog must shorten it yet keep the
    // file name at the end, the part that tells the user which file is meant.
    const std::string longPath =
        "/home/user/" + std::string(40, 'd') + "/" + std::string(40, 'e') + "/file.txt";
    TCodePageDlg deep(nullptr, longPath);
    deep.show();
    EXPECT_NE(deep.FNLabel->text().toStdString(), longPath);
    EXPECT_TRUE(deep.FNLabel->text().endsWith("/file.txt"));
    EXPECT_LE(deep.FNLabel->fontMetrics().horizontalAdvance(deep.FNLabel->text()), deep.FNLabel->width());
}

TEST_F(CodePageDlgTest, CancelLoadsWithCodePage0AndOKWithTheChosenOne) {
    // Registered before the load, because OpenForLoading does not return until the dialog it opens
    // has been answered.
    WhenShown<TCodePageDlg>([](TCodePageDlg* dlg) { QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton); });
    // Cancel does not stop the load: it goes on with code page 0 and has to be closed like any
    // other.
    EXPECT_EQ(rules.OpenForLoading(file, true), 0);
    rules.CloseLoading();

    WhenShown<TCodePageDlg>([](TCodePageDlg* dlg) {
        dlg->CodePageEdit->setCurrentIndex(dlg->CodePageEdit->findText("UTF-8"));
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    // 65001 is the code page number of UTF-8. The dialog coming up a second time also shows that
    // an earlier answer is not kept in the rules.
    EXPECT_EQ(rules.OpenForLoading(file, true), 65001);
    rules.CloseLoading();
}

// ---- Plug-in rules

class PluginRulesDlg : public ::testing::Test {
protected:
    TTempFolder temp{"zv-pluginrules"};
    std::unique_ptr<TTestViewerHost> host;
    TTestBoxes boxes;
    std::unique_ptr<TTestBoxesInstalled> installed;
    TRegulor rules;
    // Order matters: the plug-in is copied and the program folder set before the viewer host is
    // created, so that its viewer manager can offer the plug-in's viewer.
    void SetUp() override {
        const std::string program = temp / "program";
        fs::create_directories(program);
        fs::copy_file(std::string(ZV_FIXTURE_PLUGINS_DIR) + "/fixture_alpha.zvp",
                      program + "/fixture_alpha.zvp");
        SetProgramFolderForTesting(program);
        InitGlobalSettings(ssIni, temp / "ZV2.ini");
        host = std::make_unique<TTestViewerHost>();
        installed = std::make_unique<TTestBoxesInstalled>(boxes);
        // A set for a viewer type the loaded plug-in offers.
        TZVViewerManager* viewers = host->viewers.get();
        // The viewer is set only if the manager really offers it. If the plug-in did not load, the
        // rules stay without it and the check on GetHandledBy fails.
        for (int32_t i = 0; i < viewers->GetHandlerCount(); ++i)
            if (viewers->GetHandlerName(i) == "Alpha Viewer") rules.SetHandledBy(viewers->GetHandlerName(i));
        rules.SetName("Fixture files");
        rules.SetFileTypes("*.fix");
    }
    // Undoes SetUp in reverse: the host goes before the global settings it was created under are
    // freed.
    void TearDown() override {
        installed.reset();
        host.reset();
        FreeGlobalSettings();
        SetProgramFolderForTesting("");
    }
};

TEST_F(PluginRulesDlg, OKStoresNameAndMasksAndKeepsTheViewer) {
    ASSERT_EQ(rules.GetHandledBy(), "Alpha Viewer");
    TPluginPropertiesDlg dlg(nullptr, rules);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Plug-in Comparison Rules - Fixture files");
    EXPECT_EQ(dlg.PageControl->tabText(0), "General");
    EXPECT_EQ(dlg.ViewerLabel->text(), "Alpha Viewer");
    EXPECT_EQ(dlg.NameEdit->text(), "Fixture files");
    EXPECT_EQ(dlg.FileTypesEdit->text(), "*.fix");
    Type(dlg.NameEdit, "Alpha files");
    Type(dlg.FileTypesEdit, "*.fix;*.alp");
    QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(rules.GetName(), "Alpha files");
    EXPECT_EQ(rules.GetFileTypes(), "*.fix;*.alp");
    // The viewer is shown as a label and not edited, so storing the name and masks must leave it
    // unchanged.
    EXPECT_EQ(rules.GetHandledBy(), "Alpha Viewer");
    // Matches only through the second mask: the semicolon separates masks, and the old "*.fix"
    // alone would not cover this name.
    EXPECT_TRUE(rules.MatchesFile("x.alp"));
    EXPECT_EQ(boxes.shows, 0);
}

TEST_F(PluginRulesDlg, AnEmptyNameIsRefusedAndCancelChangesNothing) {
    TPluginPropertiesDlg dlg(nullptr, rules);
    dlg.show();
    dlg.NameEdit->clear();
    // Gives both the refused OK and the later Cancel a change to discard. Refusal must not store
    // the masks while rejecting the name.
    Type(dlg.FileTypesEdit, "*.other");
    QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Rules must have a non-empty name"});
    EXPECT_EQ(boxes.kinds[0], mtError);
    // After the message the focus is on the field that has to be corrected.
    EXPECT_EQ(dlg.focusWidget(), dlg.NameEdit);
    QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(rules.GetName(), "Fixture files");
    EXPECT_EQ(rules.GetFileTypes(), "*.fix");
}

TEST_F(PluginRulesDlg, EditOpensTheInstalledDialog) {
    // The fixture leaves the dialogs uninstalled, and in that state Edit throws instead of
    // returning false.
    EXPECT_THROW(rules.Edit(), ERulesNotAvailable);
    InstallRulesDialogs();
    // Has to be set up before Edit, which returns only once the dialog is closed.
    WhenShown<TPluginPropertiesDlg>([](TPluginPropertiesDlg* dlg) {
        Type(dlg->NameEdit, "Renamed");
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    EXPECT_TRUE(rules.Edit());
    // Takes the dialogs out again, so later tests start without them, as the throw above requires.
    RemoveRulesDialogs();
    EXPECT_EQ(rules.GetName(), "Renamed");
    EXPECT_EQ(rules.GetHandledBy(), "Alpha Viewer");
}

} // namespace
