// The printed list of compare-contents results: the two header lines, then
// each non-empty result group under its caption, one row per entry.
#pragma once

#include "opCompareResults.h"
#include "rptBase.h"

class TCCMetaLine : public TMetaLine {
public:
    uint8_t Group = 0;
    std::string Text;
};

class TCompareResultsReport : public TXXReport {
public:
    // The results are shared with their window, not owned; they must stay
    // unchanged while the report lives.
    explicit TCompareResultsReport(const TCompareResults& results);

    void BuildMetaReport() override;
    std::unique_ptr<TReportLayout> CreateLayout() override;
    // The caption of a group as the window shows it.
    std::string GroupCaption(int32_t group) const { return results_.GroupCaption(group); }

    std::string Caption1, Caption2;

private:
    const TCompareResults& results_;
};
