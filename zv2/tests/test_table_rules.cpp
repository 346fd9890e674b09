// zv2 started as a real process comparing table pairs by a rules set that the
// data plug-in in the program folder handles: its verdict is the run's, and a
// script's zvcl command hands it the data rules file to compare by.
#include "clSettings.h"
#include "zv2Run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The reference table, already in order of id. The other tables differ from it in a single cell or
// in the order of rows.
const char* const Base = "id,name,amount\n1,apple,1.5\n2,pear,2\n3,plum,3.25\n";

// Within this namespace it hides the Write of zv2Run.h that takes a time, so these files keep the
// time at which they were written.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Each test has a home of its own, named after the process and the test, so test processes running
// side by side do not share files. The settings in it assign *.csv to the plug-in and must be
// written before zv2 starts.
class TableRules : public ::testing::Test {
protected:
    fs::path home;
    void SetUp() override {
        home = fs::temp_directory_path() / ("zv-tablerules-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so leftovers of an earlier run under the same name
        // are cleared first.
        fs::remove_all(home);
        Write(home / "config/Tresswick Software/Zorvane/Rules.xml",
              "<?xml version=\"1.0\"?>\n<zv_settings><rules><list name=\"Tables\">"
              "<str_val name=\"RulesClass\" value=\"TRegulor\" />"
              "<str_val name=\"FileTypes\" value=\"*.csv\" />"
              "<str_val name=\"HandledBy\" value=\"Cellara\" />"
              "</list></rules></zv_settings>\n");
    }
    void TearDown() override { fs::remove_all(home); }

    // Column 0 the key, sorted, the name column removed, the amount numeric
    // within the tolerance.
    fs::path RulesFile(long double tolerance) {
        TRules rules;
        // Both sides get the same format, so a difference found later comes from the cells and not
        // from how they were split.
        for (int s = 0; s < 2; ++s)
            rules.Side[size_t(s)] = {65001, tmDelimited, u',', u'"', {}, true};
        const TColumnType types[3] = {ctText, ctText, ctNumeric};
        // The index decides the role: 0 is the text key, 1 is the removed name column, 2 is the
        // numeric amount. ColNo pairs each column with the same position on the other side.
        for (int32_t i = 0; i < 3; ++i) {
            TCompareColumn& c = rules.AddColumn();
            c.Heading = ColumnLetters(i);
            c.Handling = i == 0 ? chKey : i == 1 ? chRemoved : chStandard;
            c.ColNo = {i, i};
            c.ColumnType = types[i];
            c.SetTolerance(tolerance);
        }
        // Lets rows in a different order meet by their key; the shuffled table depends on it.
        rules.Sort = true;
        const fs::path path = home / "rules.zvcl";
        rules.SaveToFile(path.string());
        return path;
    }
};

// No data rules file is given here, so the verdict rests on the rules set in the settings alone.
// The second table changes one amount from 2 to 2.5, which must give exit code 2.
TEST_F(TableRules, TheQuickComparisonTakesThePluginsVerdict) {
    struct Row {
        const char* name;
        std::string right;
        int exitCode; // 0 same, 2 different, 3 error
    } rows[] = {
        {"the same rows", Base, 0},
        {"a changed amount", "id,name,amount\n1,apple,1.5\n2,pear,2.5\n3,plum,3.25\n", 2},
    };
    Write(home / "left.csv", Base);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Write(home / "right.csv", row.right);
        Zv2Result r = RunZv2({"/qc=rules", (home / "left.csv").string(), (home / "right.csv").string()}, home);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    }
    // A side that cannot be read: unknown, never the same.
    Zv2Result r = RunZv2({"/qc=rules", (home / "left.csv").string(), (home / "missing.csv").string()}, home);
    EXPECT_EQ(r.exitCode, 3) << r.err;
}

// The verdicts are read from where the files end up: the script copies exact files to one folder
// and different ones to another. The shuffled table holds rows 3, 1, 2 and is equal once sorted.
TEST_F(TableRules, TheBackgroundComparisonOfAFolderPairTakesTheScriptsDataRules) {
    const fs::path L = home / "L", R = home / "R";
    Write(L / "shuffled.csv", Base);
    Write(R / "shuffled.csv", "id,name,amount\n3,plum,3.25\n1,apple,1.5\n2,pear,2\n");
    // Only the removed column differs: the same by the rules, not without them.
    Write(L / "renamed.csv", Base);
    Write(R / "renamed.csv", "id,name,amount\n1,APPLE,1.5\n2,pear,2\n3,plum,3.25\n");
    Write(L / "changed.csv", Base);
    Write(R / "changed.csv", "id,name,amount\n1,apple,1.5\n2,pear,2.5\n3,plum,3.25\n");
    // Both target folders are made beforehand, so the copyto commands find them whatever the
    // comparison decides.
    fs::create_directories(home / "exact");
    fs::create_directories(home / "diff");
    // The changed amount differs by 0.5, well over the tolerance of 0.1, so the tolerance cannot
    // hide it.
    const fs::path rules = RulesFile(0.1L);
    const fs::path script = home / "compare.txt";
    // The zvcl line comes before the comparison, which needs the data rules already in place.
    std::ofstream(script) << "zvcl \"" << rules.string() << "\"\n"
                          << "load %1 %2\nexpand all\nselect all.files\ncompare rules-based\n"
                             "select lt.exact.files\ncopyto lt path:relative \"%HOME%/exact\"\n"
                             "select lt.diff.files\ncopyto lt path:relative \"%HOME%/diff\"\n";
    Zv2Result r = RunZv2({"--silent", "@" + script.native(), L.string(), R.string()}, home);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(home / "exact/shuffled.csv")) << "the same rows sorted on the key";
    EXPECT_TRUE(fs::exists(home / "exact/renamed.csv")) << "the removed column is not compared";
    EXPECT_TRUE(fs::exists(home / "diff/changed.csv"));
    EXPECT_FALSE(fs::exists(home / "exact/changed.csv"));
}

} // namespace
