// The tree the results of compare contents are tried on, below one folder
// "t" of each side: a matching, a similar (a comment differs), a different
// and an unreadable pair, a left-only folder with two files, a right-only
// file and a folder "skip" for the filters to exclude on both sides.
#pragma once

#include "op_fixture.h"

namespace optest {

inline void WriteCompareResultsTree(const fs::path& left, const fs::path& right) {
    const std::pair<const char*, const char*> pairs[] = {{"same.txt", "same"},
                                                         {"sim.cpp", "int a; // one\n"},
                                                         {"diff.txt", "abcdef"},
                                                         {"unread.txt", "unread"},
                                                         {"skip/x.txt", "x"}};
    for (const auto& [name, text] : pairs) {
        WriteTextFile(left / "t" / name, text);
        WriteTextFile(right / "t" / name, text);
    }
    WriteTextFile(right / "t" / "sim.cpp", "int a; // two\n");
    WriteTextFile(right / "t" / "diff.txt", "abcdeX");
    WriteTextFile(right / "t" / "skip" / "x.txt", "y");
    WriteTextFile(left / "t" / "lonly" / "a.txt", "a");
    WriteTextFile(left / "t" / "lonly" / "b.txt", "b");
    WriteTextFile(right / "t" / "ronly.txt", "r");
}

// The unreadable pair's right file, which the tests close to the process.
inline fs::path UnreadableResultFile(const fs::path& right) {
    return right / "t" / "unread.txt";
}

} // namespace optest
