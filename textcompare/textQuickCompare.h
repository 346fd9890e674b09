// The quick comparison: same, similar or different, read line after line
// without aligning, for the rules-based content comparison of folders.
#pragma once

#include "ruleTextBase.h"

#include <atomic>
#include <cstdint>

class TEntry;
class TLineList;

// Progress is reported once per this many line steps, so the position is
// read rarely.
inline constexpr int32_t QuickCompareProgressSteps = 51;
// The right side is read on a thread of its own from this size of the left
// file on; below it a thread costs more than it saves.
inline constexpr int64_t QuickCompareReadAheadSize = 64 * 1024;

// Compares two lists opened with their rules, from their first lines on.
// tcrCancelled when cancel became non-zero or the program is closing, or
// when unconvertible characters leave no verdict but "different".
// fileSize is the left file's (for progress); below 0: no progress.
TTextCompareResult QuickCompareLists(TLineList& left, TLineList& right, const TTextRules& leftRules,
                                     const TTextRules& rightRules, bool ignoreCase, int64_t fileSize,
                                     const std::atomic<int32_t>* cancel, std::atomic<int32_t>* itemPercent);

// The quick comparison of two files by a rules set (which is cloned, never
// changed). tcrCancelled when cancel is non-zero before or after. Errors of
// loading pass to the caller.
TTextCompareResult CompareTextFiles(const TTextRules& rules, TEntry* left, TEntry* right,
                                    const std::atomic<int32_t>* cancel, std::atomic<int32_t>* itemPercent);
