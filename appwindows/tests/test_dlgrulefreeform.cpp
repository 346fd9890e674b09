// The text rules properties offscreen: filled from a set, edited as a user
// would, and stored whole on OK or not at all.
#include "dlgCodePage.h"
#include "dlgEdtCriteria.h"
#include "dlgEdtWeight.h"
#include "dlgRuleFreeForm.h"
#include "ruleClassify.h"
#include "ruleFreeForm.h"
#include "zvParamList.h"
#include "zvProcess.h"
#include "zvTempFolder.h"
#include "zvTestBoxes.h"
#include "zvTestDialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Key clicks go through the edit like real input, one character at a time. They have no effect on
// a disabled edit, so the page and state must be right first.
void Type(QLineEdit* edit, const QString& text) {
    edit->clear();
    QTest::keyClicks(edit, text);
}

// Clicks a control as the user would: on its page.
void Click(TFreeFormPropertiesDlg& dlg, QWidget* control) {
    // A control on a page that is not showing cannot be clicked, so the page holding it is brought
    // up first. A button outside the pages, such as OK, has no page as ancestor and leaves the
    // current one as it is.
    for (int i = 0; i < dlg.PageControl->count(); ++i)
        if (dlg.PageControl->widget(i)->isAncestorOf(control)) dlg.PageControl->setCurrentIndex(i);
    ClickControl(control);
}

// An empty stop text means that the classification runs to the end of the line, as its description
// "Text from // to end of line" shows.
std::unique_ptr<TDelimiterClassification> Delimited(const char16_t* start, const char16_t* stop,
                                                    uint8_t importance) {
    auto d = std::make_unique<TDelimiterClassification>();
    d->StartText = start;
    d->StopText = stop;
    d->Importance = importance;
    return d;
}

// Everything a set stores, as the rules file would hold it.
std::string Stored(const TFreeForm1Rules& rules) {
    // Taken before and after a dialog, this one string shows a change in the name, the file types,
    // the version or a stored parameter without comparing each field.
    TParameterList list;
    rules.WriteParams(list);
    std::ostringstream out;
    list.SaveToStream(out);
    return rules.GetName() + "|" + rules.GetFileTypes() + "|" + rules.Version + "|" + out.str();
}

// Provides a set in which most fields differ from one another, so that a control filled from the
// wrong field shows up.
class FreeFormDlg : public ::testing::Test {
protected:
    TTestBoxes boxes;
    TTestBoxesInstalled installed{boxes};
    TFreeForm1Rules rules;

    void SetUp() override {
        rules.SetName("C code");
        rules.SetFileTypes("*.c;*.h");
        rules.TabStop = 4;
        rules.CompareLineEndings = true;
        rules.LineEndingsUnimportant = true;
        rules.CtrlZ = true;
        rules.CodePage = 65001;
        rules.MaxLen = 2000;
        rules.IgnoreCase = false;
        rules.LeadingWhitespace = true;
        rules.EmbeddedWhitespace = true;
        rules.BlankLinesUnimportant = false;
        rules.DefaultIgnore = true;
        rules.Skew = 2400;
        rules.Closeness = true;
        rules.CharAlign = 2;
        rules.Convert = cvExternal;
        rules.InCvtCmd = "in %1 %2";
        rules.OutCvtCmd = "out %1 %2";
        rules.CvtRO = false;
        // Important and unimportant in turn.
        rules.Classifications.push_back(Delimited(u"\"", u"\"", imImportant));
        rules.Classifications.push_back(Delimited(u"//", u"", imUnimportant));
        // No importance is set here, and the dialog lists this one among the important
        // classifications, so that is its default.
        auto re = std::make_unique<TRegExpClassification>();
        re->Expression.SetExpression(u"'.'");
        rules.Classifications.push_back(std::move(re));
        auto col = std::make_unique<TColumnClassification>();
        col->StartColumn = 1;
        col->StopColumn = 6;
        col->Importance = imUnimportant;
        rules.Classifications.push_back(std::move(col));
        // The order of the weights matters: the tests refer to "^\\s*}" as row 0 and "^func" as
        // row 1.
        for (auto [expression, weight] : {std::pair{u"^\\s*}", 300}, std::pair{u"^func", 2000}}) {
            auto w = std::make_unique<TWeightClassification>();
            w->Expression.SetExpression(expression);
            w->Weight = weight;
            rules.Weights.push_back(std::move(w));
        }
    }

    static QStringList Rows(const QListWidget* list) {
        QStringList rows;
        for (int i = 0; i < list->count(); ++i)
            rows << list->item(i)->text();
        return rows;
    }
};

TEST_F(FreeFormDlg, FillsItsFourPagesFromTheSet) {
    TFreeFormPropertiesDlg dlg(nullptr, rules);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "File Comparison Rules - C code");
    ASSERT_EQ(dlg.PageControl->count(), 4);
    const QStringList pages{"General", "Importance", "Alignment", "Conversion"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dlg.PageControl->tabText(i), pages[i]);
    // The dialog opens on the first page with the name ready to be typed over.
    EXPECT_EQ(dlg.PageControl->currentIndex(), 0);
    EXPECT_EQ(dlg.focusWidget(), dlg.NameEdit);

    EXPECT_EQ(dlg.NameEdit->text(), "C code");
    EXPECT_EQ(dlg.FileTypesEdit->text(), "*.c;*.h");
    EXPECT_TRUE(dlg.UseTabsEdit->isChecked());
    EXPECT_EQ(dlg.TabStopEdit->text(), "4");
    EXPECT_TRUE(dlg.TabStopEdit->isEnabled());
    EXPECT_TRUE(dlg.CompareTermsEdit->isChecked());
    EXPECT_TRUE(dlg.UseCtrlZEdit->isChecked());
    EXPECT_EQ(dlg.CodePageEdit->itemText(0), "<Prompt when loading>");
    EXPECT_EQ(dlg.CodePageEdit->currentText(), "UTF-8");
    EXPECT_EQ(dlg.WrapAtEdit->text(), "2000");

    EXPECT_FALSE(dlg.CharCaseEdit->isChecked());
    EXPECT_TRUE(dlg.LeadingWSEdit->isChecked());
    // SetUp leaves trailing whitespace alone, so this shows the set's default.
    EXPECT_FALSE(dlg.TrailingWSEdit->isChecked());
    EXPECT_TRUE(dlg.EmbeddedWSEdit->isChecked());
    EXPECT_FALSE(dlg.BlankLinesEdit->isChecked());
    EXPECT_TRUE(dlg.IgnoreTermsEdit->isChecked());
    EXPECT_TRUE(dlg.IgnoreTermsEdit->isEnabled());
    EXPECT_TRUE(dlg.DefaultIgnoreEdit->isChecked());
    // List 0 holds the unimportant and list 1 the important classifications. They alternate in the
    // set, and each list keeps the order in which its own were found.
    EXPECT_EQ(Rows(dlg.ListBox[0]),
              (QStringList{"Text from // to end of line", "From column 1 to column 6"}));
    EXPECT_EQ(Rows(dlg.ListBox[1]), (QStringList{"Text from \" to \"", "Text matching '.'"}));
    for (int list = 0; list < 2; ++list) {
        // No row is selected at the start, so there is nothing to edit or delete.
        EXPECT_FALSE(dlg.EditBtn[list]->isEnabled());
        EXPECT_FALSE(dlg.DeleteBtn[list]->isEnabled());
    }

    ASSERT_EQ(dlg.WeightTable->topLevelItemCount(), 2);
    EXPECT_EQ(dlg.WeightTable->topLevelItem(1)->text(0), "^func");
    EXPECT_EQ(dlg.WeightTable->topLevelItem(1)->text(1), "2000");
    EXPECT_TRUE(dlg.StandardLineAlign->isChecked());
    // The slider moves in steps of 400, so a skew of 2400 with closeness on stands at 6.
    EXPECT_EQ(dlg.SyncSpeedEdit->value(), 6);
    EXPECT_EQ(dlg.SkewUpDown->value(), 2400);
    EXPECT_TRUE(dlg.ClosenessEdit->isChecked());
    EXPECT_FALSE(dlg.NeverAlignEdit->isChecked());
    EXPECT_TRUE(dlg.ColumnCharAlign->isChecked());

    EXPECT_TRUE(dlg.ConversionBtns[TFreeFormPropertiesDlg::ciExternal]->isChecked());
    EXPECT_EQ(dlg.InConvertCmdEdit->text(), "in %1 %2");
    EXPECT_EQ(dlg.OutConvertCmdEdit->text(), "out %1 %2");
    EXPECT_FALSE(dlg.ExternalReadonlyEdit->isChecked());
    // The command for saving back can be edited only because CvtRO is off.
    EXPECT_TRUE(dlg.OutConvertCmdEdit->isEnabled());
    EXPECT_FALSE(dlg.DFMConvertEdit->isEnabled());
}

TEST_F(FreeFormDlg, EachConversionShowsItsOwnFields) {
    // One conversion with what its fields should show. The expected texts are empty wherever the
    // conversion does not use a field, even though the set holds a value for it.
    struct Row {
        uint8_t convert;
        TFreeFormPropertiesDlg::TConversionItem item;
        bool readOnly; // as shown
        QString dfm, in, out;
        bool dfmOn, inOn, outOn;
    } rows[] = {
        {cvNone, TFreeFormPropertiesDlg::ciNone, true, "", "", "", false, false, false},
        {cvDetect, TFreeFormPropertiesDlg::ciDetect, true, "/opt/conv", "", "", true, false, false},
        {cvStripRTF, TFreeFormPropertiesDlg::ciStripRTF, true, "", "", "", false, false, false},
        {cvExternal, TFreeFormPropertiesDlg::ciExternal, true, "", "in %1 %2", "out %1 %2", false, true,
         false},
    };
    rules.DFMPath = "/opt/conv";
    // Set for the whole table, so the saving command stays disabled even in the external row.
    rules.CvtRO = true;
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.convert));
        rules.Convert = r.convert;
        TFreeFormPropertiesDlg dlg(nullptr, rules);
        EXPECT_EQ(dlg.ConversionTypeEdit->checkedId(), int(r.item));
        EXPECT_EQ(dlg.ExternalReadonlyEdit->isChecked(), r.readOnly);
        EXPECT_EQ(dlg.DFMConvertEdit->text(), r.dfm);
        EXPECT_EQ(dlg.InConvertCmdEdit->text(), r.in);
        EXPECT_EQ(dlg.OutConvertCmdEdit->text(), r.out);
        EXPECT_EQ(dlg.DFMConvertEdit->isEnabled(), r.dfmOn);
        EXPECT_EQ(dlg.DFMBrowseBtn->isEnabled(), r.dfmOn);
        EXPECT_EQ(dlg.InConvertCmdEdit->isEnabled(), r.inOn);
        EXPECT_EQ(dlg.ExternalReadonlyEdit->isEnabled(), r.inOn);
        EXPECT_EQ(dlg.OutConvertCmdEdit->isEnabled(), r.outOn);
        EXPECT_EQ(dlg.ExtCmdBrowseBtn2->isEnabled(), r.outOn);
    }
    // Clearing "Read-only" opens the saving command.
    TFreeFormPropertiesDlg dlg(nullptr, rules);
    dlg.show();
    Click(dlg, dlg.ExternalReadonlyEdit);
    EXPECT_TRUE(dlg.OutConvertCmdEdit->isEnabled());
    // Another conversion stores none of the external fields.
    Click(dlg, dlg.ConversionBtns[TFreeFormPropertiesDlg::ciStripRTF]);
    EXPECT_FALSE(dlg.InConvertCmdEdit->isEnabled());
    Click(dlg, dlg.OKBtn);
    EXPECT_EQ(rules.Convert, cvStripRTF);
    // The commands and the path were in the set until now; OK clears what the chosen conversion
    // does not use.
    EXPECT_EQ(rules.InCvtCmd, "");
    EXPECT_EQ(rules.OutCvtCmd, "");
    EXPECT_EQ(rules.DFMPath, "");
    EXPECT_FALSE(rules.CvtRO);
}

TEST_F(FreeFormDlg, TheSliderShowsTheSpeedScaleAndMovingItSetsTheSkew) {
    // On the scale, 1200, 2000, 2400 and 4000 stand at skew / 400, which is 3, 5, 6 and 10. Small
    // values, 30 and 400, show at 2. A skew between two steps, 2450, shows at 5, and so does the
    // alternate line alignment whatever its skew.
    struct Row {
        int32_t skew;
        bool closeness;
        uint8_t lineAlign;
        int slider;
    } rows[] = {
        {2400, true, 0, 6},  {2450, true, 0, 5},  {30, false, 0, 2},   {400, false, 0, 2},
        {4000, true, 0, 10}, {1200, false, 0, 3}, {2000, false, 0, 5}, {2400, true, 1, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.skew);
        rules.Skew = r.skew;
        rules.Closeness = r.closeness;
        rules.LineAlign = r.lineAlign;
        // The two options exclude each other, so the set is given one or the other and not both.
        rules.NoAlignMM = !r.closeness;
        TFreeFormPropertiesDlg dlg(nullptr, rules);
        EXPECT_EQ(dlg.SyncSpeedEdit->value(), r.slider);
        EXPECT_EQ(dlg.SkewUpDown->value(), r.skew); // the set's values win over the slider's
        EXPECT_EQ(dlg.ClosenessEdit->isChecked(), r.closeness);
        EXPECT_EQ(dlg.NeverAlignEdit->isChecked(), !r.closeness);
        // The slider and the skew belong to the standard alignment, so they are disabled for the
        // other one.
        EXPECT_EQ(dlg.SyncSpeedEdit->isEnabled(), r.lineAlign == 0);
        EXPECT_EQ(dlg.SkewUpDown->isEnabled(), r.lineAlign == 0);
    }

    rules.LineAlign = 0;
    rules.NoAlignMM = true;
    rules.Closeness = false;
    TFreeFormPropertiesDlg dlg(nullptr, rules);
    dlg.show();
    for (auto [position, skew, closeness] :
         {std::tuple{3, 1200, false}, std::tuple{9, 3600, true}, std::tuple{2, 800, false}}) {
        // Ticked again before each move, to show that moving the slider clears it and does not
        // merely find it cleared.
        dlg.NeverAlignEdit->setChecked(true);
        // Each position sets the skew to 400 times its value: 3 gives 1200, 9 gives 3600 and 2
        // gives 800. Closeness is on at 9 and off at 2 and 3.
        dlg.SyncSpeedEdit->setValue(position);
        EXPECT_EQ(dlg.SkewUpDown->value(), skew);
        EXPECT_EQ(dlg.ClosenessEdit->isChecked(), closeness);
        EXPECT_FALSE(dlg.NeverAlignEdit->isChecked());
    }
    // The two check boxes exclude each other.
    Click(dlg, dlg.NeverAlignEdit);
    EXPECT_FALSE(dlg.ClosenessEdit->isChecked());
    Click(dlg, dlg.ClosenessEdit);
    EXPECT_FALSE(dlg.NeverAlignEdit->isChecked());
    Click(dlg, dlg.AlternateLineAlign);
    // The alternate alignment disables the controls but does not reset them, so OK below still
    // stores the skew of 800 from the last slider move and the closeness ticked just before.
    EXPECT_FALSE(dlg.SyncSpeedEdit->isEnabled());
    EXPECT_FALSE(dlg.ClosenessEdit->isEnabled());
    Click(dlg, dlg.OKBtn);
    EXPECT_EQ(rules.LineAlign, 1);
    EXPECT_EQ(rules.Skew, 800);
    EXPECT_TRUE(rules.Closeness);
}

TEST_F(FreeFormDlg, CancelAfterEditingClassificationsLeavesTheSetAsItWas) {
    const std::string before = Stored(rules);
    // The address is compared as well as the content: a cancelled dialog must leave the very same
    // object in the set, which means its edits were made on copies.
    const TClassification* first = rules.Classifications[0].get();
    {
        TFreeFormPropertiesDlg dlg(nullptr, rules);
        dlg.show();
        // Delete a row with the Delete key.
        dlg.PageControl->setCurrentIndex(1);
        dlg.ListBox[0]->setCurrentRow(0);
        dlg.ListBox[0]->setFocus();
        QTest::keyClick(dlg.ListBox[0], Qt::Key_Delete);
        EXPECT_EQ(dlg.ListBox[0]->count(), 1);
        // Edit a row through its dialog.
        dlg.ListBox[1]->setFocus();
        dlg.ListBox[1]->setCurrentRow(0);
        // Queued before the click, because the edit dialog is modal and the click does not return
        // until it has been answered.
        WhenShown<TEditCriteriaDlg>([](TEditCriteriaDlg* e) {
            EXPECT_EQ(e->windowTitle(), "String Literals");
            Type(e->StopEdit, "'");
            QTest::mouseClick(e->OKBtn, Qt::LeftButton);
        });
        Click(dlg, dlg.EditBtn[1]);
        EXPECT_EQ(dlg.ListBox[1]->item(0)->text(), "Text from \" to '");
        EXPECT_EQ(dlg.ListBox[1]->currentRow(), 0);
        // Add one.
        WhenShown<TEditCriteriaDlg>([](TEditCriteriaDlg* e) {
            // A new classification takes its kind from the list whose button was pressed, and the
            // title tells which: list 0 is the unimportant one.
            EXPECT_EQ(e->windowTitle(), "Unimportant Text");
            ClickControl(e->CategoryBtns[TEditCriteriaDlg::ctHeadings]);
            Type(e->LinesAtTopEdit, "2");
            QTest::mouseClick(e->OKBtn, Qt::LeftButton);
        });
        Click(dlg, dlg.NewBtn[0]);
        EXPECT_EQ(dlg.ListBox[0]->count(), 2);
        // The delete left one row, so the added one is at index 1, and it becomes the selected
        // row.
        EXPECT_EQ(dlg.ListBox[0]->currentRow(), 1);
        // Change a weight and delete the other.
        dlg.WeightTable->setCurrentItem(dlg.WeightTable->topLevelItem(0));
        WhenShown<TEditWeightDlg>([](TEditWeightDlg* e) {
            e->WeightSpin->setValue(999);
            QTest::mouseClick(e->OKBtn, Qt::LeftButton);
        });
        Click(dlg, dlg.EditWeightBtn);
        // The table shows the new weight at once although the set still holds 300.
        EXPECT_EQ(dlg.WeightTable->topLevelItem(0)->text(1), "999");
        dlg.WeightTable->setCurrentItem(dlg.WeightTable->topLevelItem(1));
        Click(dlg, dlg.DeleteWeightBtn);
        EXPECT_EQ(dlg.WeightTable->topLevelItemCount(), 1);
        Click(dlg, dlg.CancelBtn);
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    // Compared after the dialog has been destroyed, so that a change made while closing would be
    // seen as well.
    EXPECT_EQ(Stored(rules), before);
    EXPECT_EQ(rules.Classifications[0].get(), first);
    EXPECT_EQ(boxes.shows, 0);
}

TEST_F(FreeFormDlg, OKStoresEverySettingWithUnimportantClassificationsFirst) {
    TFreeFormPropertiesDlg dlg(nullptr, rules);
    dlg.show();
    Type(dlg.NameEdit, "C sources");
    Type(dlg.FileTypesEdit, "*.c");
    Type(dlg.TabStopEdit, "3");
    // The boxes are toggled from the values in SetUp, so this one goes from on to off while the
    // case, trailing space and blank line boxes go on.
    Click(dlg, dlg.UseCtrlZEdit);
    // Row 0 is "<Prompt when loading>", which is stored as PromptCodePage.
    dlg.CodePageEdit->setCurrentIndex(0);
    Type(dlg.WrapAtEdit, "300");
    Click(dlg, dlg.CharCaseEdit);
    Click(dlg, dlg.TrailingWSEdit);
    Click(dlg, dlg.BlankLinesEdit);
    Click(dlg, dlg.SimpleCharAlign);
    // Set directly and not by the slider, so a value between two steps must be stored exactly.
    dlg.SkewUpDown->setValue(1234);
    Click(dlg, dlg.OKBtn);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    EXPECT_EQ(rules.GetName(), "C sources");
    EXPECT_EQ(rules.GetFileTypes(), "*.c");
    // Accepting the dialog gives the set this version mark; a refused or cancelled dialog leaves
    // the version as it was.
    EXPECT_EQ(rules.Version, "###");
    EXPECT_EQ(rules.TabStop, 3);
    EXPECT_TRUE(rules.CompareLineEndings);
    EXPECT_TRUE(rules.LineEndingsUnimportant);
    EXPECT_FALSE(rules.CtrlZ);
    EXPECT_EQ(rules.CodePage, PromptCodePage);
    EXPECT_EQ(rules.MaxLen, 300);
    EXPECT_TRUE(rules.IgnoreCase);
    EXPECT_TRUE(rules.TrailingWhitespace);
    EXPECT_TRUE(rules.BlankLinesUnimportant);
    EXPECT_EQ(rules.CharAlign, 1);
    EXPECT_EQ(rules.Skew, 1234);
    EXPECT_EQ(rules.Convert, cvExternal);
    // Fields that were not touched must come through OK unchanged, too.
    EXPECT_EQ(rules.InCvtCmd, "in %1 %2");
    ASSERT_EQ(rules.Classifications.size(), 4u);
    const char* const expected[] = {"Text from // to end of line", "From column 1 to column 6",
                                    "Text from \" to \"", "Text matching '.'"};
    // The set held important and unimportant in turn. OK writes list 0 and then list 1, so the
    // unimportant ones come first and each group keeps its order.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rules.Classifications[i]->GetDescription(), expected[i]);
        EXPECT_EQ(rules.Classifications[i]->Importance, i < 2 ? imUnimportant : imImportant);
    }
    ASSERT_EQ(rules.Weights.size(), 2u);
    EXPECT_EQ(rules.Weights[1]->Weight, 2000);
}

TEST_F(FreeFormDlg, NothingIsStoredWhileAFieldIsRefused) {
    const std::string before = Stored(rules);
    TFreeFormPropertiesDlg dlg(nullptr, rules);
    dlg.show();

    // A valid change made along with the invalid one; it must not reach the set while the name is
    // refused.
    Type(dlg.FileTypesEdit, "*.x");
    dlg.NameEdit->clear();
    // OK is pressed from another page, so the dialog has to go back to the page with the refused
    // field before it can give it the focus.
    dlg.PageControl->setCurrentIndex(2);
    Click(dlg, dlg.OKBtn);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(boxes.LastText(), "Rules must have a non-empty name");
    EXPECT_EQ(dlg.PageControl->currentIndex(), 0);
    EXPECT_EQ(dlg.focusWidget(), dlg.NameEdit);
    EXPECT_EQ(Stored(rules), before);

    // A tab width that is not a number stops OK before the name or anything else is stored.
    Type(dlg.NameEdit, "Renamed");
    Type(dlg.TabStopEdit, "4a");
    // Another valid edit on another page. It has to survive the refusal and be stored by the OK
    // that succeeds.
    Click(dlg, dlg.DefaultIgnoreEdit);
    dlg.PageControl->setCurrentIndex(3);
    Click(dlg, dlg.OKBtn);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(boxes.LastText(), "'4a' is not a valid integer value");
    EXPECT_EQ(dlg.PageControl->currentIndex(), 0);
    EXPECT_EQ(dlg.focusWidget(), dlg.TabStopEdit);
    EXPECT_EQ(Stored(rules), before);
    // The version is marked only when the set is stored, so it is still empty after two refusals.
    EXPECT_EQ(rules.Version, "");

    Type(dlg.TabStopEdit, "2");
    Click(dlg, dlg.OKBtn);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(rules.GetName(), "Renamed");
    // The file types were typed before the first refusal, so the edits stayed in the dialog all
    // along and are stored together now.
    EXPECT_EQ(rules.GetFileTypes(), "*.x");
    EXPECT_EQ(rules.TabStop, 2);
    EXPECT_FALSE(rules.DefaultIgnore);
    // One message for the empty name and one for the tab width; the last OK shows none.
    EXPECT_EQ(boxes.shows, 2);
}

TEST_F(FreeFormDlg, TabWidthsLengthsAndLineEndingsAreStoredAsTheirRulesSay) {
    // Tab widths are held between 1 and MaxTabStop, so "0" and "-3" give 1, while " 6 " is read
    // without its spaces. Lengths above the limit become TextMaxLineLength, but "abc" and "0" keep
    // the old 2000. "Only spaces" stores a tab stop of 0.
    struct Row {
        bool tabs;
        QString tab, wrap;
        bool compareTerms;
        int32_t tabStop, maxLen;
        bool endingsUnimportant;
    } rows[] = {
        {false, "4", "100", true, 0, 100, true},  // "Only spaces"
        {true, "0", "abc", true, 1, 2000, true},  // a length that is no number keeps the old one
        {true, "-3", "0", false, 1, 2000, false}, // no usable length either
        {true, " 6 ", "99999999", true, 6, TextMaxLineLength, true},
        {true, "5000", "64", true, MaxTabStop, 64, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tab.toStdString() + " " + r.wrap.toStdString());
        // The rounds share one set, so the fields that the previous OK stored are put back first.
        rules.MaxLen = 2000;
        rules.CompareLineEndings = true;
        rules.LineEndingsUnimportant = true;
        TFreeFormPropertiesDlg dlg(nullptr, rules);
        dlg.show();
        Click(dlg, r.tabs ? dlg.UseTabsEdit : dlg.DontUseTabsEdit);
        EXPECT_EQ(dlg.TabStopEdit->isEnabled(), r.tabs);
        // The text is set directly, because key clicks would not reach the tab edit when "Only
        // spaces" has disabled it.
        dlg.TabStopEdit->setText(r.tab);
        dlg.WrapAtEdit->setText(r.wrap);
        if (!r.compareTerms) Click(dlg, dlg.CompareTermsEdit);
        // Ignoring line endings makes sense only while they are compared, so the box follows the
        // other one, and the stored option goes off with it.
        EXPECT_EQ(dlg.IgnoreTermsEdit->isEnabled(), r.compareTerms);
        Click(dlg, dlg.OKBtn);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(rules.TabStop, r.tabStop);
        EXPECT_EQ(rules.MaxLen, r.maxLen);
        EXPECT_EQ(rules.CompareLineEndings, r.compareTerms);
        EXPECT_EQ(rules.LineEndingsUnimportant, r.endingsUnimportant);
    }
    // Unlike "4a" in the tab width, an unusable length is replaced without a message.
    EXPECT_EQ(boxes.shows, 0);

    // Leaving the length edit holds it to the program's longest line.
    TFreeFormPropertiesDlg dlg(nullptr, rules);
    dlg.show();
    dlg.activateWindow();
    // Without an active window the focus changes below would not deliver the focus events that the
    // check depends on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.WrapAtEdit->setFocus();
    dlg.WrapAtEdit->setText(QString::number(TextMaxLineLength + 1));
    // Moving the focus away is what triggers the correction; the text one above the limit was
    // accepted until then.
    dlg.TabStopEdit->setFocus();
    EXPECT_EQ(dlg.WrapAtEdit->text(), QString::number(TextMaxLineLength));
}

TEST_F(FreeFormDlg, TheCodePageListSelectsTheSetsCodePage) {
    // 99999 is in no row of the list, so nothing is selected and the text is empty.
    for (auto [codePage, text] :
         {std::pair{int32_t(PromptCodePage), "<Prompt when loading>"}, std::pair{0, "ANSI"},
          std::pair{1201, "Unicode (Big Endian)"}, std::pair{99999, ""}}) {
        SCOPED_TRACE(codePage);
        rules.CodePage = codePage;
        TFreeFormPropertiesDlg dlg(nullptr, rules);
        EXPECT_EQ(dlg.CodePageEdit->currentText(), text);
        dlg.show();
        Click(dlg, dlg.OKBtn);
        EXPECT_EQ(rules.CodePage, codePage); // no row chosen keeps the set's own
    }
}

TEST_F(FreeFormDlg, TheListsShareOneSelection) {
    TFreeFormPropertiesDlg dlg(nullptr, rules);
    dlg.show();
    dlg.activateWindow();
    // The shared selection is driven by focus, and focus events arrive only in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    dlg.PageControl->setCurrentIndex(1);
    dlg.ListBox[0]->setFocus();
    dlg.ListBox[0]->setCurrentRow(1);
    EXPECT_TRUE(dlg.EditBtn[0]->isEnabled());
    EXPECT_TRUE(dlg.DeleteBtn[0]->isEnabled());
    EXPECT_FALSE(dlg.EditBtn[1]->isEnabled());
    dlg.ListBox[1]->setFocus();
    dlg.ListBox[1]->setCurrentRow(0);
    // Choosing a row in the second list clears the first, so at most one pair of edit and delete
    // buttons is enabled.
    EXPECT_TRUE(dlg.ListBox[0]->selectedItems().isEmpty());
    EXPECT_FALSE(dlg.EditBtn[0]->isEnabled());
    EXPECT_TRUE(dlg.EditBtn[1]->isEnabled());
    // Pressing a button of the first list clears the second's selection too.
    dlg.NewBtn[0]->setFocus();
    EXPECT_TRUE(dlg.ListBox[1]->selectedItems().isEmpty());
    EXPECT_FALSE(dlg.DeleteBtn[1]->isEnabled());
}

TEST_F(FreeFormDlg, BrowsePutsTheChosenProgramInItsEdit) {
    QStringList initials;
    QString answer = "/opt/my tools/conv%1";
    // Takes the place of the file dialog. It refers to answer, so each new value below is the next
    // reply, and it records the text that the dialog passes in as the starting point.
    SetProgramBrowser([&](QWidget*, const QString& initial) {
        initials << initial;
        return answer;
    });
    rules.Convert = cvExternal;
    TFreeFormPropertiesDlg dlg(nullptr, rules);
    dlg.show();
    Click(dlg, dlg.ExtCmdBrowseBtn);
    // A command is split into arguments: the program stays one, its "%" a "%".
    EXPECT_EQ(dlg.InConvertCmdEdit->text(), "\"/opt/my tools/conv%%1\"");
    // Splitting removes the quotes but leaves "%%" as it is; only expanding the command turns it
    // into a single "%".
    EXPECT_EQ(SplitCommandTemplate(dlg.InConvertCmdEdit->text().toStdString()),
              TStringList{"/opt/my tools/conv%%1"});
    EXPECT_EQ(ExpandConvertCommand(dlg.InConvertCmdEdit->text().toStdString(), "in", "out", "n"),
              TStringList{"/opt/my tools/conv%1"});
    answer = "/usr/bin/unrtf";
    Click(dlg, dlg.ExtCmdBrowseBtn);
    // A path without spaces or percent signs is put in as it is, with no quotes.
    EXPECT_EQ(dlg.InConvertCmdEdit->text(), "/usr/bin/unrtf");
    answer.clear(); // cancelled
    Click(dlg, dlg.ExtCmdBrowseBtn);
    EXPECT_EQ(dlg.InConvertCmdEdit->text(), "/usr/bin/unrtf");
    Click(dlg, dlg.ConversionBtns[TFreeFormPropertiesDlg::ciDetect]);
    answer = "/opt/form conv";
    Click(dlg, dlg.DFMBrowseBtn);
    EXPECT_EQ(dlg.DFMConvertEdit->text(), "/opt/form conv"); // a path, never split
    // Taken away before the local variables it refers to go out of scope.
    SetProgramBrowser(nullptr);
    // Four calls for four clicks: each starts from what its own edit held at that time, including
    // the one that was cancelled, and the last from the empty path edit.
    EXPECT_EQ(initials, (QStringList{"in %1 %2", "\"/opt/my tools/conv%%1\"", "/usr/bin/unrtf", ""}));
}

TEST(ProgramBrowser, OffersExecutableFilesThenAllFiles) {
    TTempFolder temp{"zv-browse"};
    QFileDialog dialog;
    // The file does not exist, but its folder does, and the dialog opens there.
    SetUpProgramBrowser(dialog, QString::fromStdString(temp / "conv"));
    EXPECT_EQ(dialog.nameFilters(), (QStringList{"Executable files (*)", "All files (*)"}));
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.directory().absolutePath(), QString::fromStdString(temp.path()));
    EXPECT_TRUE(dialog.filter() & QDir::Executable);
    dialog.selectNameFilter("All files (*)");
    // Selecting the filter in code does not stand for a user's choice, so the signal that the
    // set-up code listens to is sent by hand.
    emit dialog.filterSelected("All files (*)");
    EXPECT_FALSE(dialog.filter() & QDir::Executable);
    EXPECT_TRUE(dialog.filter() & QDir::Files);
}

TEST_F(FreeFormDlg, HelpOpensThePageOfTheActivePage) {
    TTempFolder temp{"zv-rulehelp"};
    // A folder that does not exist, so the Help button ends in a message and opens nothing outside
    // the test.
    SetHelpFolder(temp / "nohelp");
    TFreeFormPropertiesDlg dlg(nullptr, rules);
    const char* const topics[] = {"Rules_general.html", "Rules_importance.html", "Rules_alignment.html",
                                  "Rules_conversion.html"};
    for (int page = 0; page < 4; ++page) {
        dlg.PageControl->setCurrentIndex(page);
        // The topic follows the current page and can be asked for before the dialog is shown.
        EXPECT_STREQ(dlg.HelpTopic(), topics[page]);
    }
    dlg.show();
    Click(dlg, dlg.HelpBtn);
    EXPECT_EQ(boxes.LastText(), "HTML help not installed");
    EXPECT_TRUE(dlg.isVisible());
    // The help folder is shared by the whole program, so it must not stay pointed at this test's
    // folder.
    SetHelpFolder("");
}

TEST_F(FreeFormDlg, EditOpensTheInstalledDialog) {
    // Edit on a set knows no dialog by itself; it opens the one installed here, which is taken
    // away again at the end so that other tests start without it.
    InstallRulesDialogs();
    WhenShown<TFreeFormPropertiesDlg>(
        [](TFreeFormPropertiesDlg* dlg) { QTest::mouseClick(dlg->OKBtn, Qt::LeftButton); });
    // Edit runs the dialog to its end and returns true for OK and false for Cancel, so its answer
    // has to be queued beforehand.
    EXPECT_TRUE(rules.Edit());
    EXPECT_EQ(rules.Version, "###");
    WhenShown<TFreeFormPropertiesDlg>([](TFreeFormPropertiesDlg* dlg) {
        Type(dlg->NameEdit, "Other");
        QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
    });
    EXPECT_FALSE(rules.Edit());
    // The name typed before Cancel stays in the dialog and does not reach the set.
    EXPECT_EQ(rules.GetName(), "C code");
    RemoveRulesDialogs();
}

} // namespace
