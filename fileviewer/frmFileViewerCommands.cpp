// The text window's commands that bring in another pair or change how it is
// compared: opening a file for a side, the clipboard's text, the file
// differences report, editing and making rules sets, and help.
#include "frmFileViewer.h"

#include "dlgCommon.h"
#include "dlgComparisonReport.h"
#include "dlgTips.h"
#include "entEntries.h"
#include "fvClipboardEntry.h"
#include "fvRowWidgets.h"
#include "ruleFreeForm.h"
#include "ruleManager.h"
#include "rptFileDiff.h"
#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvProcess.h"
#include "zvUnicode.h"
#include "zvWindowHelpers.h"

#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>

#include <array>
#include <optional>
#include <tuple>
#include <utility>

namespace {

// What the open dialog starts with.
struct TOpenProposal {
    std::string Name;
    std::string Folder;
};

// A typed path cut back at its separators until what is left exists: a
// folder gives the folder, a file its name and folder.
TOpenProposal ExistingPartOf(std::string text) {
    while (!text.empty()) {
        if (LongDirectoryExists(text)) return {{}, text};
        if (LongFileExists(text)) {
            const size_t slash = text.rfind('/');
            if (slash == std::string::npos) return {text, {}};
            return {text.substr(slash + 1), slash == 0 ? "/" : text.substr(0, slash)};
        }
        const size_t cut = text.find_last_of("/\\:");
        if (cut == std::string::npos) break;
        text.erase(cut);
    }
    return {};
}

// Both lists' row kinds in the low byte and the context flag in the high
// byte, as the report's line filters are made.
uint16_t ReportLineFilter(const TDisplayFilter& filter) {
    return static_cast<uint16_t>(filter.Kinds | (filter.Context ? lfContext : 0));
}

} // namespace

// ---- Opening a file or the clipboard

void TFileViewerForm::OpenClick(int32_t side) {
    EndLineEdit(true);
    const auto proposalOf = [this](int32_t s) {
        const TSide& at = Side(s);
        const std::string typed = at.Header->currentText().toStdString();
        if (at.Header->hasFocus() && !typed.empty()) return ExistingPartOf(typed);
        if (at.Entry) return TOpenProposal{at.Entry->GetName(), at.Entry->Parent ? at.Entry->Parent->GetFullPath() : ""};
        const size_t slash = at.PathText.rfind('/');
        if (slash == std::string::npos) return TOpenProposal{at.PathText, {}};
        return TOpenProposal{at.PathText.substr(slash + 1), at.PathText.substr(0, slash == 0 ? 1 : slash)};
    };
    // The chosen side proposes; the other fills in what it left empty.
    TOpenProposal proposal = proposalOf(side);
    const TOpenProposal other = proposalOf(3 - side);
    if (proposal.Name.empty()) proposal.Name = other.Name;
    if (proposal.Folder.empty()) proposal.Folder = other.Folder;

    QFileDialog dialog(this, side == 1 ? QStringLiteral("Open File - Left Side") : QStringLiteral("Open File - Right Side"));
    dialog.setObjectName("OpenDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("All files (*)"));
    if (!proposal.Folder.empty()) dialog.setDirectory(QString::fromStdString(proposal.Folder));
    if (!proposal.Name.empty()) dialog.selectFile(QString::fromStdString(proposal.Name));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const std::string chosen = dialog.selectedFiles().front().toStdString();

    TEntryRef left(Side(1).Entry), right(Side(2).Entry);
    if (!CloseFiles()) return;
    savedPosition_.Clear();
    TEntry* opened = nullptr;
    try {
        opened = FactoryOpenPath(chosen);
    } catch (const std::exception& e) {
        LogException(e, llInfo);
    }
    TEntryRef hold(opened);
    Side(side).RequestedName = chosen;
    LoadEntries(side == 1 ? opened : left.get(), side == 2 ? opened : right.get(), Preferences.OpenToFirstDiff,
                nullptr);
}

void TFileViewerForm::OpenClipboardClick() {
    EndLineEdit(true);
    // Checked first: without text the pair shown stays.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) {
        ShowMessageDlg("No text found on clipboard", mtError, mbOK);
        return;
    }
    const int32_t side = focusedSide_;
    TEntryRef left(Side(1).Entry), right(Side(2).Entry);
    if (!CloseFiles()) return;
    savedPosition_.Clear();
    TEntryRef clip(new TClipboardEntry(GetClipboardWideText()));
    Side(side).RequestedName = "<clipboard>";
    LoadEntries(side == 1 ? clip.get() : left.get(), side == 2 ? clip.get() : right.get(),
                Preferences.OpenToFirstDiff, rules_);
}

// ---- File differences report

void TFileViewerForm::FileDifferencesReportClick() {
    EndLineEdit(true);
    // The sync thread must be done with the rows the report reads.
    if (comparing_ || (!loaded_ && !comparison_->IsCancelled())) return;
    TFileComparisonReport report;
    // Each run of consecutive selected items is one range of rows.
    const std::vector<int32_t> selected = SelectedItems(focusedSide_);
    const auto& items = rows_.Items();
    for (size_t i = 0; i < selected.size(); ++i) {
        const int32_t row = items[static_cast<size_t>(selected[i])].Row;
        if (i > 0 && selected[i] == selected[i - 1] + 1)
            report.SelectionRanges.back().second = row;
        else
            report.SelectionRanges.emplace_back(row, row);
    }
    report.SetIgnoreUnimportant(state_.IgnoreUnimportant);
    // Taken here: the provider may run on the dialog's worker thread.
    std::array<std::optional<std::pair<std::string, FILETIME>>, 2> named;
    for (int32_t s = 1; s <= 2; ++s)
        if (TEntry* entry = Side(s).Entry)
            named[static_cast<size_t>(s - 1)].emplace(Side(s).PathText, entry->GetModifiedTime());
    TFileComparison& comparison = *comparison_;
    report.ComparisonProvider = [&named, &comparison](TFileComparisonReport& r) {
        auto header = std::make_unique<TFCComparisonHeader>();
        if (const auto& left = named[0]) {
            std::tie(header->LeftName, header->LeftTime) = *left;
            header->HasLeftEntry = true;
        }
        if (const auto& right = named[1]) {
            std::tie(header->RightName, header->RightTime) = *right;
            header->HasRightEntry = true;
        }
        r.AddComparison(std::move(header), comparison);
    };
    try {
        ShowFileReportDialog(report, ReportLineFilter(state_.Filter), false, this);
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
}

// ---- Rules

void TFileViewerForm::EditRulesClick() {
    if (!rules_) return;
    try {
        TRulesManager& manager = GlobalRulesManager();
        std::unique_ptr<TRules> edited = rules_->Clone();
        if (!edited->Edit()) return;
        int32_t index = manager.IndexOf(rules_.get());
        if (index >= 0) {
            manager.Replace(index, std::move(edited));
        } else {
            // The set in use left the list meanwhile: the edited one comes back first.
            manager.Move(manager.Add(std::move(edited)), 0);
            index = 0;
        }
        manager.SaveToFile();
        ChangeRulesClick(manager.GetItem(index));
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
}

void TFileViewerForm::NewRulesClick() {
    try {
        TRulesManager& manager = GlobalRulesManager();
        std::unique_ptr<TRules> created = TFreeForm1Rules().Create();
        created->SetName("");
        created->SetFileTypes("*.*");
        // Listed only once accepted: comparisons running meanwhile never
        // pick up a set for every file that is not finished.
        if (!created->Edit()) return;
        manager.Move(manager.Add(std::move(created)), 0);
        manager.SaveToFile();
        std::shared_ptr<const TRules> rules = manager.GetItem(0);
        if (rules->GetFileTypes() == "*.*" && TipPending(tipRulesOrdering)) {
            try {
                ShowTip(tipRulesOrdering, this);
            } catch (const std::exception& e) {
                LogException(e, llInfo);
            }
        }
        ChangeRulesClick(std::move(rules));
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
}

// ---- Help

void TFileViewerForm::ContentsClick() {
    ShowHelpTopic("Overview_of_Zorvane.html");
}

void TFileViewerForm::AboutClick() {
    TAboutDlg dialog(this);
    dialog.exec();
}
