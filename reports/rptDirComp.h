// The folder comparison report: the pairs of a comparison tree that pass a
// display filter, as far as folders are expanded, side by side, as a summary
// by result or as an XML dump.
#pragma once

#include "rptBase.h"
#include "zvTime.h"

#include <array>
#include <functional>

class TCompareCriteria;
class TEntryCompare;
class TFolderCompare;
class TDisplayCriteria;

enum TFolderReportLayout : uint8_t { dlSideBySide = 0, dlSummary = 1, dlXML = 2 };

// Columns bits: as the listing numbers its columns.
inline constexpr uint16_t dcNoColumns = 0x0002;
inline constexpr uint16_t dcVersion = 0x0010;
inline constexpr uint16_t dcSize = 0x0020;
inline constexpr uint16_t dcCRC = 0x0040;
inline constexpr uint16_t dcModified = 0x0080;
inline constexpr uint16_t dcAttributes = 0x0100;
inline constexpr uint16_t dcDefaultColumns = dcSize | dcModified;

struct TDisplayFilterRow {
    const char* Name;
    uint8_t Mask;
    uint8_t Categories; // bit n: summary category n
};
// The ten display filters, by number.
const TDisplayFilterRow& DisplayFilterRow(uint8_t filter);
inline constexpr uint8_t DisplayFilterCount = 10;

class TDCMetaLine : public TMetaLine {
public:
    struct TSide {
        std::string Name; // empty when the side has no entry
        std::string TreePrefix;
        int32_t Glyph = -1;
        int64_t Size = -1;
        FILETIME Modified{};
        std::string Version;
        uint32_t CRC = 0;
        uint32_t Attributes = 0;
    };
    uint8_t State = 0; // 0 match, 1 left newer, 2 right newer, 3 left only, 4 right only, 5 mismatch
    uint8_t Depth = 0;
    bool IsFile = false, IsFolder = false;
    TSide Side[2];
};

class TDirectoryComparisonReport : public TXXReport {
public:
    // root and display are the session's; neither is owned.
    TDirectoryComparisonReport(TFolderCompare* root, const TDisplayCriteria* display);

    void SetDisplayFilter(uint8_t filter);
    void SetColumns(uint16_t columns);
    void SetCriteriaText(const std::string& text);
    void SetFilterText(const std::string& text);

    void BuildMetaReport() override;
    std::unique_ptr<TReportLayout> CreateLayout() override;

    uint8_t DisplayFilter = 0;
    uint16_t Columns = dcDefaultColumns;
    std::string CriteriaText = "*.*";
    std::string FilterText;
    uint8_t LayoutKind = dlSideBySide;

private:
    TFolderCompare* root_;
    const TDisplayCriteria* display_;
};

// The folder glyph (1-40) of a folder pair's side as the listing would show
// it were the pair not hidden; set by the layer that paints the listing.
// Without it folder lines carry no picture.
extern std::function<int(TEntryCompare* pair, int32_t side)> FolderGlyphChooser;

// "1,234 "; empty for an unknown size.
std::string ReportSizeText(int64_t size);
// The letters of the archive, system, hidden and read-only bits.
std::string ReportAttributeText(uint32_t attributes);

// The sentences of the filters the names do not show: the date cut-off, the
// size limit and the attributes; each empty while its filter is off.
std::array<std::string, 3> FilterLegendSentences(const TCompareCriteria& criteria);
// The sentences that are not empty, joined by two blanks: a folder report's
// further filters.
std::string FilterSentences(const TCompareCriteria& criteria);
