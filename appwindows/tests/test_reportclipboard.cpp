// A report copied by a script command reaches the clipboard as HTML and text.
#include "rptScript.h"
#include "zvReportClipboard.h"
#include "zvScript.h"
#include "zvTempFolder.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(ReportClipboard, HtmlAndPlainTextWithoutImages) {
    TTempFolder tmp;
    std::ofstream(tmp / "a.txt") << "one\ntwo\n";
    // The second lines differ, "two" against "2", which is what produces the HasMismatch cell in
    // the HTML.
    std::ofstream(tmp / "b.txt") << "one\n2\n";
    InstallReportClipboard();
    RegisterReportCommands();
    // Both set-up calls come first; without a handler there would be nothing to call below.
    ASSERT_TRUE(ReportCommandHandler);
    TScriptRunner runner({}, nullptr);
    ReportCommandHandler(runner,
                         "file-report layout:side-by-side output-to:clipboard output-options:html-color \"" +
                             (tmp / "a.txt") + "\" \"" + (tmp / "b.txt") + "\"");
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat("text/html"));
    EXPECT_TRUE(data->hasText());
    const QString html = QString::fromUtf8(data->data("text/html"));
    EXPECT_TRUE(html.contains("<!--StartFragment-->"));
    EXPECT_TRUE(html.contains("<td class=\"HasMismatch\">"));
    EXPECT_FALSE(html.contains("charset"));
    EXPECT_FALSE(data->hasFormat("ZVImages"));
    // No image folder may be left beside the compared files either.
    EXPECT_FALSE(std::filesystem::exists(tmp / "ZVImages"));

    ReportCommandHandler(runner, "file-report layout:over-under output-to:clipboard \"" + (tmp / "a.txt") +
                                     "\" \"" + (tmp / "b.txt") + "\"");
    // Fetched anew because the second command replaced the clipboard's contents, and the earlier
    // pointer must not be used after that.
    data = QGuiApplication::clipboard()->mimeData();
    // Without the html-color option the report is plain text, and the HTML of the first command
    // must be gone as well.
    EXPECT_FALSE(data->hasFormat("text/html"));
    EXPECT_TRUE(data->text().contains("L2"));
}

} // namespace
