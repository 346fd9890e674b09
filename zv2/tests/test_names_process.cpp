// Names from outside on their way to the log, standard error and reports: a
// real zv2 run compares, reports and copies files whose names hold line
// breaks, escape sequences and bytes that are not UTF-8.
#include "zv2Run.h"
#include "zvTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int64_t T0 = 1622548800; // 2021-06-01 12:00:00 UTC
// The user of nobody on Debian: root would read the locked folder.
constexpr int NobodyId = 65534;

struct TName {
    std::string raw, shown;
};
// The log keeps a TAB (it shows it as four blanks); reports escape it.
const std::vector<TName> Names = {
    {"lf\nname.txt", "lf\\nname.txt"},
    {"cr\rname.txt", "cr\\rname.txt"},
    {"esc\x1b[31mred.txt", "esc\\x1b[31mred.txt"},
    {"tab\tname.txt", "tab\\tname.txt"},
    {"bad\xff.txt", "bad\\xff.txt"},
    {"bad\xfe.txt", "bad\\xfe.txt"},
};
const TName Locked = {"locked\x1b]0;title\x07\ndir", "locked\\x1b]0;title\\x07\\ndir"};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Every character that could break or steer a line, or stand for another byte.
void ExpectNothingRaw(const std::string& what, const std::string& text, bool tabAllowed) {
    for (const std::string& line : Lines(text)) {
        for (unsigned char c : line) {
            const bool control = c < 0x20 || c == 0x7F;
            if ((control && !(tabAllowed && c == '\t')) || c == 0xFE || c == 0xFF) {
                ADD_FAILURE() << what << ": byte " << int(c) << " in the line: " << line;
                break;
            }
        }
    }
}

// A name cut by its line break would leave a line that holds its second half
// without the first.
void ExpectWholeNames(const std::string& what, const std::string& text) {
    for (const std::string& line : Lines(text)) {
        if (line.find("name.txt") == std::string::npos) continue;
        const bool whole = line.find("lf\\nname.txt") != std::string::npos ||
                           line.find("cr\\rname.txt") != std::string::npos ||
                           line.find("tab\\tname.txt") != std::string::npos ||
                           line.find("tab    name.txt") != std::string::npos;
        EXPECT_TRUE(whole) << what << ": " << line;
    }
}

TEST(NamesProcess, NamesFromAFolderStayDataInTheLogStandardErrorAndReports) {
    TTempFolder temp{"zvnames"};
    const fs::path home = temp.Path();
    const fs::path L = home / "left", R = home / "right", out = home / "out";
    for (const TName& n : Names)
        Write(L / n.raw, "content of " + n.shown, T0);
    Write(L / Locked.raw / "inner.txt", "hidden", T0);
    fs::create_directories(R);
    fs::create_directories(out);
    const fs::path script = home / "script.txt";
    std::ofstream(script, std::ios::binary)
        << "log verbose \"" << (home / "log.txt").string() << "\"\n"
        << "option confirm:yes-to-all\n"
        << "load \"" << L.string() << "\" \"" << R.string() << "\"\n"
        << "expand all\n"
        << "folder-report layout:side-by-side options:display-all output-to:\"" << (out / "sbs.txt").string()
        << "\"\n"
        << "folder-report layout:side-by-side options:display-all output-to:\"" << (out / "sbs.html").string()
        << "\" output-options:html-color\n"
        << "folder-report layout:summary options:display-all output-to:\"" << (out / "sum.txt").string()
        << "\"\n"
        << "select lt.orphan.files\n"
        << "copy lt->rt\n";

    // The locked folder keeps root out only when zv2 runs as someone else.
    int user = -1;
    if (::geteuid() == 0) {
        user = NobodyId;
        for (const auto& e : fs::recursive_directory_iterator(home))
            ASSERT_EQ(::lchown(e.path().c_str(), NobodyId, NobodyId), 0) << e.path();
        ASSERT_EQ(::lchown(home.c_str(), NobodyId, NobodyId), 0);
    }
    ASSERT_EQ(::chmod((L / Locked.raw).c_str(), 0), 0);
    const Zv2Result r = RunZv2({"--silent", "@" + script.string()}, home, {}, user);
    ::chmod((L / Locked.raw).c_str(), 0755);
    const std::string log = ReadText(home / "log.txt");
    ASSERT_FALSE(log.empty()) << r.err;

    // The copies carry the names byte for byte: only what is shown is escaped.
    for (const TName& n : Names)
        EXPECT_EQ(ReadText(R / n.raw), "content of " + n.shown) << n.shown << "\n" << r.err << log;

    // The folder that could not be read is named, escaped, on standard error
    // and in the log.
    ExpectNothingRaw("standard error", r.err, false);
    EXPECT_NE(r.err.find("Unable to read " + (L / Locked.shown).string()), std::string::npos) << r.err;
    ExpectNothingRaw("log", log, true);
    EXPECT_NE(log.find("Unable to read " + (L / Locked.shown).string()), std::string::npos) << log;
    ExpectWholeNames("log", log);
    // Every log line starts with its time: no name began a line of its own.
    for (const std::string& line : Lines(log))
        EXPECT_TRUE(!line.empty() && line[0] >= '0' && line[0] <= '9') << line;

    for (const char* file : {"sbs.txt", "sbs.html", "sum.txt"}) {
        SCOPED_TRACE(file);
        const std::string report = ReadText(out / file);
        ExpectNothingRaw(file, report, false);
        ExpectWholeNames(file, report);
        // The two names in another encoding stay two names.
        for (const TName& n : Names)
            EXPECT_NE(report.find(n.shown), std::string::npos) << n.shown << "\n" << report;
    }
}

} // namespace
