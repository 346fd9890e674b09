// The rules-based verdict on two files whose bytes differ: the file-type
// rules of the pair decide whether the difference matters.
#pragma once

#include "ruleTextBase.h"
#include "sesCompare.h"

// Start-up installs it once; rules-based content comparisons then answer
// crSame, crSimilar or crDifferent through the text rules.
void InstallRulesFileComparer();

// A viewer type that compares two files without a window (a plug-in's);
// the viewer manager installs it, empty removes it. true with result when
// the viewer type named handledBy answered for the pair (left may be nil).
using TViewerFileComparer = std::function<bool(const std::string& handledBy, TEntry* left, TEntry* right,
                                               const TCompareControl& control, TContentResult& result)>;
void SetViewerFileComparer(TViewerFileComparer comparer);

// The comparer itself: text rules compare the two files line by line;
// plug-in rules ask the viewer comparer; other rules, or none, keep the byte result. A cancelled comparison gives crUnknown.
TContentResult CompareFilesByRules(TEntry* left, TEntry* right, TContentResult byteResult,
                                   const TCompareControl& control);

// A text comparison's result as a content result; a cancelled one is crUnknown.
TContentResult ContentResultOf(TTextCompareResult result);
