// The rules-based verdict on two files whose bytes differ: the file-type
// rules of the pair decide whether the difference matters.
#pragma once

#include "ruleTextBase.h"
#include "sesCompare.h"

// Start-up installs it once; rules-based content comparisons then answer
// crSame, crSimilar or crDifferent through the text rules.
void InstallRulesFileComparer();

// The comparer itself: text rules compare the two files line by line;
// other rules, or none, keep the byte result. A cancelled comparison gives crUnknown.
TContentResult CompareFilesByRules(TEntry* left, TEntry* right, TContentResult byteResult,
                                   const TCompareControl& control);

// A text comparison's result as a content result; a cancelled one is crUnknown.
TContentResult ContentResultOf(TTextCompareResult result);
