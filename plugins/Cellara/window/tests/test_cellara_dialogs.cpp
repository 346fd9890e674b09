// The data viewer's dialogs on their own: the configure-file dialog over a
// real reader, the rules dialog's column editing and the go-to dialog.
#include "TWLisTab.h"
#include "clReader.h"
#include "dlgConfig.h"
#include "dlgRules.h"
#include "dlgSmall.h"
#include "zvPluginViewer.h"
#include "zvTempFolder.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabBar>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

std::string File(const TTempFolder& temp, const std::string& name, const std::string& text) {
    const std::string path = temp / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(CellaraDialogs, TheConfigureDialogReformatsTheReaderAtOnce) {
    TTempFolder temp{"zv-celdlg"};
    TCellaraSettings settings;
    settings.OtherDelimiter = u'|';
    SetCellaraSettings(settings);
    TCLReader reader(File(temp, "t.txt", "a;b;c\n1;2;3\n4;5;6\n"), true, nullptr, u'|', u'\'');
    TConfigDlg dialog(nullptr, reader);
    dialog.show();
    // The other delimiter's button applies the stored one; a semicolon typed
    // into its edit replaces it and becomes the stored one.
    dialog.CommaBtn->setChecked(true);
    ASSERT_EQ(reader.Delimiter(), u',');
    EXPECT_FALSE(dialog.DelimEdit->isEnabled());
    dialog.OtherDelimBtn->setChecked(true);
    EXPECT_EQ(reader.Delimiter(), u'|');
    EXPECT_TRUE(dialog.DelimEdit->isEnabled());
    dialog.DelimEdit->selectAll();
    QTest::keyClicks(dialog.DelimEdit, ";");
    EXPECT_EQ(dialog.DelimEdit->text(), ";");
    EXPECT_TRUE(dialog.OtherDelimBtn->isChecked());
    EXPECT_EQ(reader.Delimiter(), u';');
    EXPECT_EQ(CellaraSettings().OtherDelimiter, u';');
    EXPECT_EQ(reader.FieldCount(), 3);

    // HTML for a file without tags: no table.
    dialog.Mode->setCurrentIndex(2);
    EXPECT_EQ(reader.Mode(), tmHTML);
    EXPECT_TRUE(dialog.NotFoundLabel->isVisibleTo(&dialog));
    EXPECT_EQ(reader.RowCount(), 0);
    dialog.Mode->setCurrentIndex(1);
    EXPECT_EQ(reader.Mode(), tmFixed);
    EXPECT_FALSE(dialog.NotFoundLabel->isVisibleTo(&dialog));
    // Fixed width: the first column's right edge dragged to 3 characters.
    reader.SetFieldCount(2);
    dialog.Mode->setCurrentIndex(0);
    dialog.Mode->setCurrentIndex(1);
    auto* preview = dialog.findChild<QAbstractScrollArea*>("Preview");
    ASSERT_NE(preview, nullptr);
    const double charWidth = QFontMetricsF(preview->font()).horizontalAdvance('T');
    QWidget* area = preview->viewport();
    // The column's right edge: the last point of the first place where the pointer turns into the sizing cursor.
    int edge = -1;
    for (int x = 1; x < area->width(); ++x) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 5), area->mapToGlobal(QPointF(x, 5)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(area, &move);
        if (area->cursor().shape() == Qt::SplitHCursor)
            edge = x;
        else if (edge >= 0)
            break;
    }
    ASSERT_GT(edge, 0);
    const int before = reader.GetColumn(0).Width;
    // Every character of the widest value fits left of the edge.
    EXPECT_GE(edge, std::ceil(before * charWidth) + 2);
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(edge, 5));
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(edge + static_cast<int>(std::lround(2 * charWidth)), 5));
    EXPECT_EQ(reader.GetColumn(0).Width, before + 2);
    EXPECT_EQ(reader.Mode(), tmFixed);
    dialog.Mode->setCurrentIndex(0);
    dialog.HasHeading->setChecked(false);
    dialog.accept();
    EXPECT_FALSE(reader.HasHeading);
    SetCellaraSettings(TCellaraSettings());
}

TRules ThreeColumns() {
    TRules rules;
    const char16_t* headings[3] = {u"id", u"name", u"amount"};
    for (int k = 0; k < 3; ++k) {
        TCompareColumn& c = rules.AddColumn();
        c.Heading = headings[k];
        c.ColNo = {k, k};
        c.ColumnType = ctText;
    }
    rules.Columns[0].Handling = chKey;
    return rules;
}

TEST(CellaraDialogs, TheConfigurePreviewShowsEachValueWholeAndScrollsOnlyWhatDoesNotFit) {
    TTempFolder temp{"zv-celdlg"};
    SetCellaraSettings(TCellaraSettings());
    struct TCase {
        const char* what;
        std::string text;
        bool wide, tall;
    };
    std::string wideRow, tallText = "a,b\n";
    for (int c = 0; c < 60; ++c)
        wideRow += (c ? "," : "") + std::string("column") + std::to_string(c);
    for (int r = 0; r < 40; ++r)
        tallText += std::to_string(r) + ",x\n";
    const TCase cases[] = {
        {"a small table", "Name,City\nWilliam Wordsworth,Manchester\nMia,Oslo\n", false, false},
        {"many columns", wideRow + "\n" + wideRow + "\n", true, false},
        {"many rows", tallText, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TCLReader reader(File(temp, "t.csv", c.text), true, nullptr, u'|', u'\'');
        TConfigDlg dialog(nullptr, reader);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* preview = dialog.findChild<QAbstractScrollArea*>("Preview");
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->horizontalScrollBar()->isVisible(), c.wide);
        EXPECT_EQ(preview->verticalScrollBar()->isVisible(), c.tall);
        // The widest value of the first column is drawn whole: its last character ends before the next column.
        if (!c.wide && !c.tall) {
            const QImage shown = preview->viewport()->grab().toImage();
            const int textEnd = 1 + QFontMetrics(preview->font()).horizontalAdvance("William Wordsworth");
            // The first column's separator: the first mark on the row's top line, above the letters.
            const QColor background = shown.pixelColor(shown.width() - 1, 1);
            int line = -1;
            for (int x = 1; x < shown.width() && line < 0; ++x)
                if (shown.pixelColor(x, 1) != background) line = x;
            EXPECT_GT(line, textEnd);
        }
    }
}

TEST(CellaraDialogs, TheRulesDialogEditsColumns) {
    std::vector<std::string> boxes;
    SetPluginBoxPresenter([&](TPluginBox, const std::string& text) { boxes.push_back(text); });
    TRules rules = ThreeColumns();
    TRulesDlg dialog(nullptr, rules, {"A: id", "B: name", "C: amount"}, {"A: key", "B: label", "C: sum"});
    dialog.show();
    EXPECT_EQ(dialog.RowText(0).toStdString(), "id\tKey\tA: id\tA: key\tNo\t0");
    EXPECT_EQ(dialog.ColumnGroup->title(), "Comparison Column 1");

    // Taking a left field another column has swaps the two.
    dialog.Select(2);
    dialog.ChooseField(1, 0);
    EXPECT_EQ(rules.Columns[2].ColNo, (std::array<int32_t, 2>{0, 2}));
    EXPECT_EQ(rules.Columns[0].ColNo, (std::array<int32_t, 2>{2, 0}));
    // A column without a field on either side can only be removed.
    rules.Columns[1].ColNo = {-1, -1};
    dialog.Select(1);
    dialog.HandlingEdit[chUnimportant]->click();
    EXPECT_EQ(rules.Columns[1].Handling, chRemoved);
    EXPECT_TRUE(dialog.HandlingEdit[chRemoved]->isChecked());

    // Numeric with a tolerance; the edit refuses letters and a second period.
    dialog.Select(2);
    dialog.NumericEdit->click();
    EXPECT_EQ(rules.Columns[2].ColumnType, ctNumeric);
    EXPECT_TRUE(dialog.ToleranceEdit->isVisibleTo(&dialog));
    dialog.ToleranceEdit->clear();
    QTest::keyClicks(dialog.ToleranceEdit, "0.0x0.5");
    EXPECT_EQ(dialog.ToleranceEdit->text(), "0.005");
    emit dialog.ToleranceEdit->editingFinished();
    EXPECT_EQ(rules.Columns[2].Tolerance, 0.005L);
    EXPECT_EQ(rules.Columns[2].ToleranceLimit, 0.005L * 1.001L);
    dialog.ToleranceEdit->setText(".");
    emit dialog.ToleranceEdit->editingFinished();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(rules.Columns[2].Tolerance, 0.005L);

    // Headings from a side's fields, moving, and OK storing the flags.
    dialog.UseHeadings(2);
    EXPECT_EQ(rules.Columns[0].Heading, u"key");
    EXPECT_EQ(rules.Columns[1].Heading, u"B");
    dialog.UseHeadings(0);
    EXPECT_EQ(rules.Columns[2].Heading, u"C");
    dialog.Select(2);
    dialog.MoveColumn(-1);
    EXPECT_EQ(dialog.Selected(), 1);
    EXPECT_EQ(rules.Columns[1].ColumnType, ctNumeric);
    EXPECT_FALSE(dialog.MoveUpBtn->isEnabled() && dialog.Selected() == 0);
    // A row dropped on the first row moves there; one dropped past the end goes last.
    QAbstractItemModel* model = dialog.ColumnTable->ListBox()->model();
    ASSERT_TRUE(model->moveRow(QModelIndex(), 2, QModelIndex(), 0));
    EXPECT_EQ(rules.Columns[0].Heading, u"B");
    EXPECT_EQ(rules.Columns[1].Heading, u"A");
    EXPECT_EQ(dialog.RowText(0).left(2), "B\t");
    EXPECT_EQ(dialog.Selected(), 0);
    ASSERT_TRUE(model->moveRow(QModelIndex(), 0, QModelIndex(), 3));
    EXPECT_EQ(rules.Columns[2].Heading, u"B");
    ASSERT_EQ(rules.Columns[1].ColumnType, ctNumeric);
    dialog.Select(1);
    dialog.SortEdit->setChecked(false);
    dialog.CaseImportantEdit->setChecked(true);
    dialog.HeadingEdit->setText("Total");
    dialog.ToleranceEdit->setText("0.25");
    dialog.OKBtn->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(rules.Columns[1].Heading, u"Total");
    EXPECT_EQ(rules.Columns[1].Tolerance, 0.25L);
    EXPECT_FALSE(rules.Sort);
    EXPECT_TRUE(rules.CaseImportant);
    SetPluginBoxPresenter(nullptr);
}

TEST(CellaraDialogs, TheGoToDialogTakesOnlyWholeNumbers) {
    TGoToDlg dialog(nullptr, 2, 1);
    dialog.show();
    EXPECT_TRUE(dialog.RightBtn->isChecked());
    EXPECT_EQ(dialog.GoToEdit->text(), "1");
    dialog.GoToEdit->selectAll();
    QTest::keyClicks(dialog.GoToEdit, "5a7");
    EXPECT_EQ(dialog.GoToEdit->text(), "57");
    EXPECT_EQ(dialog.RowNumber(), 57);
    dialog.GoToEdit->clear();
    EXPECT_FALSE(dialog.OKBtn->isEnabled());
}

} // namespace
