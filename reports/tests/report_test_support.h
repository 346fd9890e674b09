// Reports of files made by the test in a temporary folder, and the system
// tools (patch, diff, xmllint, python3) that check what the reports hold.
#pragma once

#include "rptFileDiff.h"
#include "rptFilePairs.h"
#include "rptOutput.h"
#include "zvDispatcher.h"
#include "zvRunProgram.h"
#include "zvTempFolder.h"
#include "zvTestTimeZone.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace reporttest {

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A shell word of a path the test made.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a command line of quoted words; its standard output, and its exit code in code.
using ::RunCapture;

inline bool HaveTool(const char* name) {
    int code = 0;
    RunCapture(std::string("command -v ") + name, code);
    return code == 0;
}

class ReportTest : public testing::Test {
protected:
    void SetUp() override { MarkMainThread(); }

    // A file report of the named pairs in the folder (an empty content
    // string with missing set leaves the file out).
    std::string SaveFileReport(TFileComparisonReport& report,
                               const std::vector<std::pair<std::string, std::string>>& pairs,
                               const std::string& outName) {
        report.ProducedUnixTime = 1700000000;
        report.ComparisonProvider = [&](TFileComparisonReport& r) {
            for (auto& [l, rn] : pairs)
                AddFilePairToReport(r, l.empty() ? "" : tmp / l, rn.empty() ? "" : tmp / rn, l, rn);
        };
        const std::string out = tmp / outName;
        report.SaveToFile(out);
        return out;
    }

    TTempFolder tmp{"zvreport"};
};

} // namespace reporttest
