// The page set-up dialog offscreen, without a printer.
#include "prnPageSetup.h"
#include "prnPrintHandler.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A report without sections or a layout: the dialog is tested on the page settings alone, so
// nothing has to be rendered.
class TEmptyReport : public TXXReport {
public:
    void BuildMetaReport() override {}
    std::unique_ptr<TReportLayout> CreateLayout() override { return nullptr; }
};

class PageSetupTest : public testing::Test {
protected:
    // With no report printer the paper is the Letter page, which the sizes expected below rely on.
    void SetUp() override { SetReportPrinter(nullptr); }
    // The default locale belongs to the whole process and decides the unit of the margins, so it
    // must not leak into other tests.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
    TEmptyReport report;
};

TEST_F(PageSetupTest, InchesEditedAndEmptyEditKeepsItsMargin) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TPageSetupDlg dialog(report);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Page Setup");
    EXPECT_EQ(dialog.MarginBox->title(), "Margins (inches)");
    EXPECT_EQ(dialog.LeftEdit->text(), "0.500000");
    EXPECT_EQ(dialog.BottomEdit->text(), "0.300000");
    EXPECT_FALSE(dialog.PageBreaks->isEnabled()); // one comparison
    // The size is in tenths of an inch: Letter is 8.5 by 11 inches, which gives 85 by 110, and
    // landscape swaps the two.
    EXPECT_EQ(dialog.PageTenths(), QSize(85, 110));

    dialog.LeftEdit->setText("1.25");
    dialog.RightEdit->clear();
    dialog.TopEdit->setText("abc");
    dialog.Landscape->setChecked(true);
    EXPECT_EQ(dialog.PageTenths(), QSize(110, 85));
    QTest::mouseClick(dialog.OkButton, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(report.LeftMargin, 1.25);
    // Neither the empty right edit nor the unreadable "abc" in the top one replaces the margin of
    // 0.5 that the report already had.
    EXPECT_DOUBLE_EQ(report.RightMargin, 0.5);
    EXPECT_DOUBLE_EQ(report.TopMargin, 0.5);
    EXPECT_EQ(report.Orientation, 1);
}

TEST_F(PageSetupTest, MillimetresInAMetricLocale) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TPageSetupDlg dialog(report);
    dialog.show();
    EXPECT_EQ(dialog.MarginBox->title(), "Margins (mm)");
    // The report keeps inches and only the edits show millimetres: 0.5 * 25.4 = 12.7. On
    // accepting, 25.4 mm goes back as 1.0 inch, and the untouched left margin returns as 0.5.
    EXPECT_EQ(dialog.LeftEdit->text(), "12.700000");
    dialog.TopEdit->setText("25.4");
    dialog.accept();
    EXPECT_DOUBLE_EQ(report.TopMargin, 1.0);
    EXPECT_DOUBLE_EQ(report.LeftMargin, 0.5);
}

TEST_F(PageSetupTest, CancelChangesNothing) {
    report.MultipleComparisons = true;
    TPageSetupDlg dialog(report);
    dialog.show();
    // Page breaks separate comparisons, so the box is enabled only for a report with several of
    // them.
    EXPECT_TRUE(dialog.PageBreaks->isEnabled());
    dialog.PageBreaks->setChecked(true);
    dialog.LeftEdit->setText("2");
    dialog.Landscape->setChecked(true);
    QTest::mouseClick(dialog.CancelButton, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The edits live in the dialog's controls until it is accepted, so a cancelled dialog leaves
    // the report as it was.
    EXPECT_FALSE(report.PageBreaks);
    EXPECT_DOUBLE_EQ(report.LeftMargin, 0.5);
    EXPECT_EQ(report.Orientation, 0);
}

} // namespace
