// The layouts of the file comparison report.
#pragma once

#include "rptFileDiff.h"

class TFCReportLayout : public TReportLayout {
public:
    explicit TFCReportLayout(TFileComparisonReport* report) : TReportLayout(report), FileReport(report) {}
    void WriteReportHeader() override;
    void WriteSectionHeader(bool continued) override;

protected:
    TFCComparisonHeader& Header() const;
    // The whole text of a side of a line, as in the file.
    static std::u16string_view GetLineText(const TFCMetaLine& line, int side) {
        return side == 1 ? line.LeftText : line.RightText;
    }
    // The base file-name lines of a comparison.
    void WriteFileNames(bool continued);
    TFileComparisonReport* FileReport;
};

std::unique_ptr<TReportLayout> CreateFileReportLayout(TFileComparisonReport* report);
