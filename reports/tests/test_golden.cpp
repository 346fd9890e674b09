// The table layouts of the file report against golden files: a fixed pair
// written as plain text and HTML. ZV_UPDATE_GOLDEN=1 rewrites the files.
#include "report_test_support.h"

#include <cstdlib>

using namespace reporttest;

namespace {

// The output without its "Produced:" line, which holds the time of the run.
std::string WithoutProduced(const std::string& text) {
    const size_t at = text.find("Produced: ");
    if (at == std::string::npos) return text;
    const size_t end = text.find('\n', at);
    return text.substr(0, at) + text.substr(end + 1);
}

TEST_F(ReportTest, TableLayoutsMatchGoldenFiles) {
    WriteFile(tmp / "left.txt", "alpha\nbeta\ngamma\ndelta\n\tindented <&>\n");
    WriteFile(tmp / "right.txt", "alpha\nbeta changed\ngamma\nepsilon\nzeta\n\tindented <&>\n");
    struct Case {
        uint8_t Layout;
        uint8_t Output;
        const char* Golden;
    };
    const Case cases[] = {
        {flOverUnder, okPlainText, "over-under.txt"},
        {flSideBySideNumbered, okPlainText, "side-by-side.txt"},
        {flComposite, okPlainText, "composite.txt"},
        {flSideBySideNumbered, okHTML, "side-by-side.html"},
    };
    const bool update = std::getenv("ZV_UPDATE_GOLDEN") != nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Golden);
        TFileComparisonReport report;
        report.SetLayout(c.Layout);
        report.OutputKind = c.Output;
        const std::string text =
            WithoutProduced(ReadFile(SaveFileReport(report, {{"left.txt", "right.txt"}}, "out")));
        const std::string golden = std::string(ZV_SOURCE_DIR) + "/reports/tests/golden/" + c.Golden;
        if (update) WriteFile(golden, text);
        EXPECT_EQ(text, ReadFile(golden));
    }
}

} // namespace
