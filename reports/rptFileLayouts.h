// The layouts of the file comparison report.
#pragma once

#include "rptFileDiff.h"

// A line naming a comparison's files: a caption and a path, or (no path)
// the whole line in Caption.
struct TFileNameLine {
    std::string Caption, Path;
};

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
    // The base file-name lines of a comparison, with the notes of
    // UnreadableNotes after them.
    void WriteFileNames(bool continued);
    std::vector<TFileNameLine> FileNameLines(bool continued) const;
    // One line for each side that holds bytes its code page cannot read.
    std::vector<std::string> UnreadableNotes() const;
    TFileComparisonReport* FileReport;
};

std::unique_ptr<TReportLayout> CreateFileReportLayout(TFileComparisonReport* report);
