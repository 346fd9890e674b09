// The print preview offscreen, on the 96-dpi Letter page of no printer.
#include "prnPreview.h"
#include "prnPrintHandler.h"
#include "rptOutput.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Writes 150 plain text rows whatever the section holds, enough for at least three pages at the
// default margins.
class TTextLayout : public TReportLayout {
public:
    using TReportLayout::TReportLayout;
    void DefineColumns() override {}
    void WriteSection(TSection&) override {
        for (int i = 1; i <= 150; ++i)
            TextRow->WriteText("row " + std::to_string(i));
    }
};

class TTextReport : public TXXReport {
public:
    // One section is enough, because the layout writes all its rows on a single WriteSection call.
    void BuildMetaReport() override {
        auto section = std::make_unique<TSection>();
        section->Flags = sfEndRun;
        MetaReport->Sections.push_back(std::move(section));
    }
    std::unique_ptr<TReportLayout> CreateLayout() override { return std::make_unique<TTextLayout>(this); }
};

class PreviewTest : public testing::Test {
protected:
    // The factory has to be installed before a preview is made: the tests cast the report's
    // handler to TPrintHandler, and only this factory supplies one. The null printer selects the
    // 96-dpi Letter page, so the page count does not depend on the machine's printers.
    void SetUp() override {
        InstallPrintHandler();
        SetReportPrinter(nullptr);
        report.ProducedUnixTime = 1700000000;
    }
    void TearDown() override { PrintHandlerFactory = nullptr; }
    TTextReport report;
};

TEST_F(PreviewTest, PagesThroughAndLearnsTheCountAtTheEnd) {
    TPreviewFrm preview(report);
    preview.show();
    EXPECT_EQ(preview.windowTitle(), "Print Preview");
    EXPECT_TRUE(report.NoPrinter);
    EXPECT_EQ(preview.PageText(), "Page 1 of ??");
    EXPECT_FALSE(preview.PriorAction->isEnabled());
    EXPECT_TRUE(preview.NextAction->isEnabled());

    QTest::keyClick(&preview, Qt::Key_PageDown);
    EXPECT_EQ(preview.PageText(), "Page 2 of ??");
    EXPECT_TRUE(preview.PriorAction->isEnabled());
    EXPECT_TRUE(preview.LastAction->isEnabled()); // the count is not known yet

    // Jumping to the last page has to run the report to its end, which completes the handler and
    // makes the count known.
    QTest::keyClick(&preview, Qt::Key_End, Qt::ControlModifier);
    auto* handler = dynamic_cast<TPrintHandler*>(report.Handler.get());
    ASSERT_TRUE(handler && handler->Complete);
    const int32_t count = handler->KnownPageCount();
    // The count was still unknown on page 2, so at least one more page has to follow it.
    EXPECT_GE(count, 3);
    EXPECT_EQ(preview.Page(), count);
    EXPECT_EQ(preview.PageText(), QString("Page %1 of %1").arg(count));
    EXPECT_FALSE(preview.NextAction->isEnabled());
    EXPECT_FALSE(preview.LastAction->isEnabled());

    QTest::keyClick(&preview, Qt::Key_PageDown); // stays on the last page
    EXPECT_EQ(preview.Page(), count);
    QTest::keyClick(&preview, Qt::Key_PageUp);
    EXPECT_EQ(preview.Page(), count - 1);
    QTest::keyClick(&preview, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(preview.Page(), 1);
}

TEST_F(PreviewTest, ZoomStepsByTenBetweenTwentyAndTwoHundred) {
    TPreviewFrm preview(report);
    preview.show();
    EXPECT_EQ(preview.ZoomText(), "  100%");
    // Ten steps lead from 100 to 200, where the action disables itself; the other five triggers do
    // nothing, as Qt ignores a trigger on a disabled action.
    for (int i = 0; i < 15; ++i)
        preview.ZoomInAction->trigger();
    EXPECT_EQ(preview.Zoom(), 200);
    EXPECT_FALSE(preview.ZoomInAction->isEnabled());
    preview.ZoomOutAction->trigger();
    EXPECT_EQ(preview.ZoomText(), "  190%");
    // SetZoom is called directly because the disabled action would hide its own lower limit. From
    // 190, 17 steps reach 20 and the other 13 must stay there.
    for (int i = 0; i < 30; ++i)
        preview.SetZoom(preview.Zoom() - 10);
    EXPECT_EQ(preview.Zoom(), 20);
    EXPECT_FALSE(preview.ZoomOutAction->isEnabled());
}

TEST_F(PreviewTest, PrintClosesWithItsResultAndEscapeCloses) {
    TPreviewFrm preview(report);
    preview.show();
    // The preview only reports the choice: the caller compares the result of exec with PrintChosen
    // and starts the job itself.
    preview.PrintAction->trigger();
    EXPECT_EQ(preview.result(), TPreviewFrm::PrintChosen);
    TPreviewFrm other(report);
    other.show();
    QTest::keyClick(&other, Qt::Key_Escape);
    EXPECT_FALSE(other.isVisible());
    EXPECT_EQ(other.result(), QDialog::Rejected);
}

} // namespace

namespace {

TEST_F(PreviewTest, ConfirmedSetupRebuildsFromPageOne) {
    TPreviewFrm preview(report);
    preview.show();
    QTest::keyClick(&preview, Qt::Key_End, Qt::ControlModifier);
    // The count is read now, because the set-up below prepares the report again.
    const int32_t before = dynamic_cast<TPrintHandler*>(report.Handler.get())->KnownPageCount();
    // Replaces the set-up dialog. It prepares the report itself, as the changed margin needs a new
    // layout, and returns true for a confirmed set-up.
    preview.PageSetup = [](TXXReport& r) {
        r.TopMargin = 4;
        r.Prepare();
        return true;
    };
    preview.SetupAction->trigger();
    EXPECT_EQ(preview.Page(), 1);
    // The count of the former layout no longer holds, so the total is unknown again until the end
    // is reached.
    EXPECT_EQ(preview.PageText(), "Page 1 of ??");
    QTest::keyClick(&preview, Qt::Key_End, Qt::ControlModifier);
    EXPECT_GT(preview.Page(), before); // less room on each page
}

} // namespace

#include "zvSettings.h"
#include "zvTempFolder.h"

namespace {

TEST_F(PreviewTest, PlacementIsStoredAndRestored) {
    TTempFolder tmp{"zvpreviewpos"};
    // The settings must exist before the first preview is made and outlast the second one.
    InitGlobalSettings(ssIni, tmp / "settings.ini");
    {
        // The block destroys the preview, so its placement has to be stored by the time the key is
        // read below.
        TPreviewFrm preview(report);
        preview.show();
        preview.setGeometry(40, 50, 600, 400);
    }
    {
        // The guard ends with this block, before the second preview reads its placement.
        TSettingsKeyGuard key(*GlobalSettings, "Reports");
        EXPECT_FALSE(GlobalSettings->ReadString("PreviewPos").empty());
    }
    {
        TPreviewFrm preview(report);
        // Only the size is compared, not the position.
        EXPECT_EQ(preview.size(), QSize(600, 400));
    }
    // Freed after both previews are gone and while the temporary folder still exists.
    FreeGlobalSettings();
}

} // namespace

namespace {

TEST_F(PreviewTest, CtrlWheelZoomsByTen) {
    TPreviewFrm preview(report);
    preview.resize(400, 300);
    preview.show();
    // An angle delta of 120 is one notch of a usual wheel. One notch up gives 110, and the two
    // notches down sent afterwards give 90.
    QWheelEvent in(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&preview, &in);
    EXPECT_EQ(preview.Zoom(), 110);
    QWheelEvent out(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&preview, &out);
    QApplication::sendEvent(&preview, &out);
    EXPECT_EQ(preview.Zoom(), 90);
}

} // namespace
