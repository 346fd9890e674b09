// Loading a pair of files from their paths into a file comparison report.
#pragma once

#include "rptFileDiff.h"

// Loads the two files (an empty or missing path is a missing side) with the
// rules their names match, aligns them and adds them to the report as one
// comparison named leftName and rightName. Throws when neither file exists
// or one cannot be read.
void AddFilePairToReport(TFileComparisonReport& report, const std::string& leftPath,
                         const std::string& rightPath, const std::string& leftName,
                         const std::string& rightName);
