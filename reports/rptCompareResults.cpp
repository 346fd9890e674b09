/*
 * Turns compare results into a printed list in two stages. BuildMetaReport puts a header section
 * first and then one section for each non-empty group, whose lines hold their group number and
 * their escaped text. The layout later reads the group back from a section's first line, writes
 * its caption and then one row per line. The layout's group_ tells the page-break code whether a
 * caption has to be repeated.
 */
#include "rptCompareResults.h"

#include "zvUtils.h"

namespace {

// The group a section lists: the group of its first line.
int32_t GroupOf(const TSection& section) {
    if (section.Lines.empty()) return -1;
    // The unchecked cast relies on BuildMetaReport, which fills its sections with TCCMetaLine
    // objects alone.
    return static_cast<const TCCMetaLine&>(*section.Lines.front()).Group;
}

class TCompareResultsLayout : public TReportLayout {
public:
    explicit TCompareResultsLayout(TCompareResultsReport* report) : TReportLayout(report), CR(report) {}

    void DefineColumns() override {
        caption_ = NewRow();
        AddCell(caption_, csCaption, -1);
        content_ = NewRow();
        AddCellWithData(content_, csAlignLeft, &caption_->GetCell(0), -1);
    }
    void WriteReportHeader() override {
        TextRow->WriteText(u"");
        TextRow->WriteText(CR->Caption1);
        TextRow->WriteText(CR->Caption2);
    }
    // A page that begins inside a group repeats its caption.
    void WriteSectionHeader(bool continued) override {
        if (continued && group_ >= 0) WriteCaption(CR->GroupCaption(group_) + " (continued)");
    }
    void WriteSection(TSection& section) override {
        // Cleared before the blank line and the caption go out: if one of them starts a new page,
        // no "(continued)" caption may come before the group's first one.
        group_ = -1;
        TextRow->WriteText(u"");
        WriteCaption(CR->GroupCaption(GroupOf(section)));
        // Set once the caption is written; from here on a page break repeats it.
        group_ = GroupOf(section);
        const size_t n = section.Lines.size();
        for (size_t i = 0; i < n; ++i) {
            content_->ClearCells();
            content_->RowClass = BlockRowClass(i, n);
            content_->GetCell(0).AddText(static_cast<const TCCMetaLine&>(*section.Lines[i]).Text, ttPlain);
            content_->Write();
        }
    }
    void WriteSectionEnd() override { group_ = -1; }

private:
    void WriteCaption(const std::string& text) {
        caption_->ClearCells();
        caption_->RowClass = rrSecAll;
        caption_->GetCell(0).AddText(text, ttPlain);
        caption_->Write();
    }

    TCompareResultsReport* CR;
    TRow* caption_ = nullptr;
    TRow* content_ = nullptr;
    int32_t group_ = -1;
};

} // namespace

TCompareResultsReport::TCompareResultsReport(const TCompareResults& results)
    : Caption1(EscapeShownText(results.Caption1)), Caption2(results.Caption2), results_(results) {
    ReportClass = "cr";
    Title = u"COMPARE RESULTS";
}

void TCompareResultsReport::BuildMetaReport() {
    MetaReport->Sections.push_back(std::make_unique<TComparisonHeader>());
    TSection* last = nullptr;
    for (int32_t g = 0; g < CompareResultGroupCount; ++g) {
        if (results_.Empty(g)) continue;
        auto section = std::make_unique<TSection>();
        for (const TCompareResultEntry& e : results_.Groups[g]) {
            auto line = std::make_unique<TCCMetaLine>();
            line->Group = static_cast<uint8_t>(g);
            line->Text = EscapeShownText(e.Text());
            section->Lines.push_back(std::move(line));
        }
        // The raw pointer outlives the move below, which hands over ownership but leaves the
        // section where it is.
        last = section.get();
        MetaReport->Sections.push_back(std::move(section));
    }
    // With no entries in any group there is no last section, and the report is the header section
    // alone.
    if (last) last->Flags |= sfEndComparison;
}

std::unique_ptr<TReportLayout> TCompareResultsReport::CreateLayout() {
    return std::make_unique<TCompareResultsLayout>(this);
}
