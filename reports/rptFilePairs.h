// Loading a pair of files from their paths into a file comparison report.
#pragma once

#include "rptFileDiff.h"

class TEntry;

// Loads the two entries (either may be missing) with the rules their paths
// match, aligns them and adds them to the report as one comparison named
// leftName and rightName.
void AddEntryPairToReport(TFileComparisonReport& report, TEntry* left, TEntry* right, const std::string& leftName,
                          const std::string& rightName);
// Loads the two files (an empty or missing path is a missing side) with the
// rules their names match, aligns them and adds them to the report as one
// comparison named leftName and rightName. Throws when neither file exists
// or one cannot be read.
void AddFilePairToReport(TFileComparisonReport& report, const std::string& leftPath,
                         const std::string& rightPath, const std::string& leftName,
                         const std::string& rightName);
