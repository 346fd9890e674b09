// The options dialog over an open text window: what the window takes after OK.
#include "test_file_viewer_support.h"

#include "dlgOptions.h"
#include "zvTestDialogs.h"
#include "zvWindowHelpers.h"

#include <QPushButton>
#include <QSpinBox>

using namespace viewertest;

TEST_F(FileViewerTest, OptionsOkGivesTheWindowTheNewFontAndContextCount) {
    // S S S S D S S S S.
    const std::string left = Write("l.txt", "a\nb\nc\nd\ne\nf\ng\nh\ni\n");
    const std::string right = Write("r.txt", "a\nb\nc\nd\nE\nf\ng\nh\ni\n");
    Preferences.ContextLines = 1;
    TFileViewerForm& viewer = OpenAndWait(left, right);
    viewer.ApplyPreset(dpDiffsWithContext);
    ASSERT_EQ(viewer.Rows().ItemCount(), 3);

    QFont font("Monospace");
    font.setPointSize(17);
    WhenShown<TOptionsDlg>([&](TOptionsDlg* dlg) {
        EXPECT_EQ(dlg->PageCaption(dlg->CurrentPage()), "File Viewer|File Viewer Settings");
        dlg->FontChosen(1, font);
        dlg->ContextLinesEdit->setValue(3);
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    viewer.OptionsClick();
    EXPECT_EQ(viewer.ViewerFont().pointSize(), 17);
    EXPECT_EQ(viewer.List(1)->font().pointSize(), 17);
    EXPECT_EQ(viewer.Rows().ItemCount(), 7); // rebuilt with three lines each side

    // Without context showing, a new count leaves the rows as they are.
    viewer.ApplyPreset(dpShowAll);
    WhenShown<TOptionsDlg>([&](TOptionsDlg* dlg) {
        dlg->ContextLinesEdit->setValue(2);
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    viewer.OptionsClick();
    EXPECT_EQ(viewer.Rows().ItemCount(), 9);
    EXPECT_EQ(Preferences.ContextLines, 2);
}
