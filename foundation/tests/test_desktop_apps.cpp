// Argument vectors of desktop entries' Exec lines: field codes, quoting and
// one run per file for entries that take a single file.
#include "zvDesktopApps.h"

#include <gtest/gtest.h>

namespace {

TEST(DesktopApps, ExecLinesBecomeArgumentVectors) {
    const TStringList two = {"/d/a b.txt", "/e/c.txt"};
    struct TCase {
        const char* Exec;
        std::vector<TStringList> Runs;
    } cases[] = {
        {"viewer %F", {{"viewer", "/d/a b.txt", "/e/c.txt"}}},
        {"viewer --new %U", {{"viewer", "--new", "/d/a b.txt", "/e/c.txt"}}},
        {"viewer %f", {{"viewer", "/d/a b.txt"}, {"viewer", "/e/c.txt"}}},
        {"viewer --file=%f", {{"viewer", "--file=/d/a b.txt"}, {"viewer", "--file=/e/c.txt"}}},
        {"\"/opt/my app/run\" %i %c %k %F", {{"/opt/my app/run", "/d/a b.txt", "/e/c.txt"}}},
        {"viewer 100%% %F", {{"viewer", "100%", "/d/a b.txt", "/e/c.txt"}}},
        {"viewer", {{"viewer"}}},
        {"viewer \"unclosed", {}},
        {"", {}},
    };
    for (const TCase& c : cases) EXPECT_EQ(DesktopAppArgumentVectors(c.Exec, two), c.Runs) << c.Exec;
    // A file name is one argument whatever it holds: nothing is read by a shell.
    const std::vector<TStringList> odd = DesktopAppArgumentVectors("viewer %F", {"/x/$(rm -rf ~);.txt"});
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0], (TStringList{"viewer", "/x/$(rm -rf ~);.txt"}));
}

} // namespace
