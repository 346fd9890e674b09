// The folder window's reports and its re-reading of the selection: the
// folder comparison report of what the listing shows, the file differences
// report of the selected file pairs, and Refresh Selection.
#include "frmMain.h"

#include "dlgCommon.h"
#include "dlgComparisonReport.h"
#include "entEntries.h"
#include "rptDirComp.h"
#include "rptFileDiff.h"
#include "rptFilePairs.h"
#include "sesCurrent.h"
#include "sesRoot.h"
#include "sesSessions.h"
#include "zvLog.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>

#include <set>

namespace {

// One pair of the file report: its two entries (each referenced while the
// report needs it) and the names the report shows for them.
struct TReportPair {
    TEntry* Left = nullptr;
    TEntry* Right = nullptr;
    std::string LeftName, RightName;
};

class TReportPairs {
public:
    TReportPairs() = default;
    TReportPairs(const TReportPairs&) = delete;
    TReportPairs& operator=(const TReportPairs&) = delete;
    ~TReportPairs() {
        for (TReportPair& p : pairs_) {
            if (p.Left) p.Left->Release();
            if (p.Right) p.Right->Release();
        }
    }
    void Add(TEntry* left, TEntry* right, std::string leftName, std::string rightName) {
        if (left) left->AddRef();
        if (right) right->AddRef();
        pairs_.push_back({left, right, std::move(leftName), std::move(rightName)});
    }
    // Both sides of a file pair of the listing, each under its path below its base folder.
    void AddRow(TEntryCompare* pair) {
        if (!pair || pair->IsFolderPair()) return;
        TEntry* l = PresentEntry(pair, 1);
        TEntry* r = PresentEntry(pair, 2);
        if (!l && !r) return;
        Add(l, r, l ? pair->GetRelativePath(1) : std::string(), r ? pair->GetRelativePath(2) : std::string());
    }
    const std::vector<TReportPair>& Pairs() const { return pairs_; }

private:
    std::vector<TReportPair> pairs_;
};

// A base folder as the reports show it: a site's password left out, control
// characters escaped.
std::u16string ReportBase(const std::string& folder) {
    return Utf8ToWide(EscapeShownText(StripFTPPassword(folder)));
}

} // namespace

void TDirectoryViewerForm::DirectoryComparisonReportClick() {
    if (!CurrentSession || !CurrentSession->Root) return;
    TDirectoryComparisonReport report(CurrentSession->Root.get(), CurrentSession->DisplayCriteria.get());
    report.LeftBase = ReportBase(CurrentSession->LeftFolder);
    report.RightBase = ReportBase(CurrentSession->RightFolder);
    report.SetCriteriaText(CurrentSession->CompareCriteria->GetFilterString());
    // The legends under the listing, as the user sees them.
    std::string legends;
    for (const QLabel* label : {CutoffLegendLabel, SizeLegendLabel, AttribLegendLabel})
        if (label && !label->isHidden()) legends += label->text().trimmed().toStdString() + "  ";
    while (!legends.empty() && legends.back() == ' ') legends.pop_back();
    report.SetFilterText(legends);
    uint16_t columns = 0;
    for (int32_t k = 0; k <= ListColumnCount; ++k)
        if (CurrentSession->DisplayCriteria->GetColumnWidth(k) > 0) columns |= static_cast<uint16_t>(1u << k);
    report.SetColumns(columns);
    try {
        ShowFolderReportDialog(report, CurrentSession->DisplayCriteria->DisplayMask, this);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
}

void TDirectoryViewerForm::FileDifferencesReportClick() {
    if (!CurrentSession || CompareToPending()) return;
    UpdateSelectionSummary();
    TReportPairs pairs;
    TEntry* files[2] = {};
    int32_t sides[2] = {};
    const int32_t selectedFiles = summary_.Files[0] + summary_.Files[1];
    if (selectedFiles == 2 && TwoSelectedFiles(files, sides)) {
        // Two files of any rows: the first on the left, the second on the right.
        const auto nameOf = [](TEntry* e, int32_t side) {
            TEntryCompare* row = CurrentSession->Root->FindEntryCompare(e, side, 0);
            return row ? row->GetRelativePath(side) : e->GetName();
        };
        pairs.Add(files[0], files[1], nameOf(files[0], sides[0]), nameOf(files[1], sides[1]));
    } else if (summary_.Rows > 1) {
        CurrentSession->DisplayList->ForEachSelected(
            [&](int32_t, int32_t, bool&, TEntryCompare* pair) { pairs.AddRow(pair); });
    } else {
        pairs.AddRow(CurrentSession->DisplayList->GetNode(Listing->GetItemIndex()));
    }
    if (pairs.Pairs().empty()) return;
    TFileComparisonReport report;
    report.LeftBase = ReportBase(CurrentSession->LeftFolder);
    report.RightBase = ReportBase(CurrentSession->RightFolder);
    // The provider runs where the dialog builds the report: it reads only the pairs taken here.
    const std::vector<TReportPair>& list = pairs.Pairs();
    report.ComparisonProvider = [&list](TFileComparisonReport& r) {
        for (const TReportPair& p : list) AddEntryPairToReport(r, p.Left, p.Right, p.LeftName, p.RightName);
    };
    try {
        ShowFileReportDialog(report, 0, list.size() > 1, this);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
}

void TDirectoryViewerForm::LocalRefreshClick() {
    if (!CurrentSession) return;
    TEntryList entries;
    std::set<TEntry*> taken;
    CurrentSession->DisplayList->ForEachSelected([&](int32_t, int32_t sides, bool&, TEntryCompare* pair) {
        // A folder that was never read has nothing to refresh.
        if (pair->IsTFolderCompare() && !static_cast<TFolderCompare*>(pair)->Built) return;
        for (int32_t side = 1; side <= 2; ++side) {
            TEntry* e = (sides & side) ? PresentEntry(pair, side) : nullptr;
            if (!e || !taken.insert(e).second) continue;
            e->AddRef();
            entries.push_back(e);
        }
    });
    if (entries.empty()) return;
    try {
        CurrentSession->RefreshEntries(std::move(entries), false);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
}
