// Saving edited sides of the text comparison window: what to save, the save
// prompt, "Save As" with its line-end and encoding choices, and the write.
#include "frmFileViewer.h"

#include "dlgSaveFiles.h"
#include "entLinks.h"
#include "entLocal.h"
#include "entStreams.h"
#include "fvSave.h"
#include "zvCmdLine.h"
#include "zvFileAPI.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvShared.h"
#include "zvUtils.h"
#include "zvWindowHelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

#include <sys/stat.h>

namespace {

struct TFormatChoice {
    const char* Caption;
    TLineEndKind LineEnd;
};
const TFormatChoice FormatChoices[] = {
    {"No change", leNone}, {"Windows/DOS", leCRLF}, {"Unix", leLF}, {"Macintosh", leCR}};

// The side has no file: its code page reads 0xFFFF.
constexpr int32_t NoFileCodePage = 0xFFFF;
constexpr int32_t UnicodeCodePage = 1200;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A file in a folder of this computer: written beside the old one and renamed over it.
bool IsLocalTarget(const std::string& path) {
    return !path.empty() && path[0] == '/' && LongDirectoryExists(FolderOf(path));
}

// The two names reach one file: by spelling, or by a link to it.
bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

bool TFileViewerForm::CanSaveInPlace(int32_t side) const {
    const TSide& s = Side(side);
    // A real file: a local one, an archive member or a remote file, not a stand-in.
    const bool placeholder = dynamic_cast<const TNilContainer*>(s.Entry) ||
                             (s.Entry && dynamic_cast<const TNilContainer*>(s.Entry->Parent));
    return comparison_->HasEdits(side) && loaded_ && s.Entry && !placeholder && !SaveName(side).empty();
}

void TFileViewerForm::SendPairMessage(int32_t message) {
    if (!owner_ || RunMode == rmFileCompare) return;
    TEntry* pair[2] = {Side(1).Entry, Side(2).Entry};
    owner_->ViewerMessage(message, message == MsgSavingPair ? reinterpret_cast<uintptr_t>(pair) : 0, 0);
}

void TFileViewerForm::SaveClick() {
    EndLineEdit(true);
    DoSave(ssSave);
}

void TFileViewerForm::SaveAsClick() {
    EndLineEdit(true);
    DoSave(ssSaveAs);
}

void TFileViewerForm::SaveSideClick(int32_t side) {
    EndLineEdit(true);
    DoSave(side == 1 ? ssSaveLeft : ssSaveRight);
}

bool TFileViewerForm::OfferEditsBeforeReload() {
    try {
        return DoSave(ssClose) != mrCancel;
    } catch (const std::exception& e) {
        saving_ = false;
        ShowExceptionMessage(e);
        return false;
    }
}

int TFileViewerForm::DoSave(TSaveSender sender) {
    // Letting go of a pair without edits saves nothing and tells nobody.
    if (sender == ssClose && !comparison_->HasEdits(3)) return mrOk;
    // A Replace All waiting for its next step must not change the text
    // while the user decides what to save.
    StopReplaceAll();
    saving_ = true;
    for (int32_t s = 1; s <= 2; ++s)
        saveNames_[static_cast<size_t>(s - 1)] = !SaveTarget.empty() ? SaveTarget : Side(s).PathText;
    SendPairMessage(MsgSavingPair);
    const bool command = sender != ssClose;
    const bool reportAfter = !command && loaded_ && !comparison_->HasLoadFlags(3);
    const TTextCompareResult after = reportAfter ? comparison_->GetResultAfterEdits() : tcrCancelled;
    // A side whose check-out is being undone is not offered: its edits go.
    const int32_t edited = (comparison_->HasEdits(1) && !Side(1).UndoingCheckOut ? 1 : 0) |
                           (comparison_->HasEdits(2) && !Side(2).UndoingCheckOut ? 2 : 0);
    const int32_t other = 3 - focusedSide_;
    int answer = mrOk;
    int32_t chosen = 0;
    bool saved = false;
    if ((!command && edited) || edited == 3 || (sender == ssSaveAs && (edited & other))) {
        answer = AskSaveFiles(sender, edited, chosen);
        while (answer == mrOk && chosen && !(saved = SaveSides(chosen)))
            answer = AskSaveFiles(sender, edited, chosen);
    } else {
        // A header's button saves its own side, and only when that is edited.
        const int32_t side = sender == ssSaveAs    ? focusedSide_
                             : sender == ssSaveLeft  ? edited & 1
                             : sender == ssSaveRight ? edited & 2
                                                     : edited;
        if (side == 1 || side == 2) {
            if (sender == ssSaveAs || !CanSaveInPlace(side)) answer = AskSaveAs(side);
            if (answer == mrOk) {
                chosen = side;
                while (!(saved = SaveSides(side))) {
                    // Another try only with the side still chosen.
                    if (AskSaveFiles(sender, side, chosen) != mrOk || !(chosen & side)) break;
                }
                // Edits that reached no file stay; nothing reloads.
                if (!saved) answer = mrCancel;
            }
        }
    }
    SendPairMessage(MsgPairSaved);
    // The title names the saved file now, not once the comparison is done again.
    if (saved) UpdateCaption();
    // The saved files are compared afresh.
    if (command && answer == mrOk && saved) ReloadFiles();
    if (!command && answer == mrOk && chosen == edited && edited && reportAfter) ReportResult(after, true);
    saving_ = false;
    return answer;
}

int TFileViewerForm::AskSaveFiles(TSaveSender sender, int32_t edited, int32_t& chosen) {
    if (isMinimized()) showNormal();
    raise();
    for (;;) {
        TSaveFilesDlg dialog(this);
        for (int32_t s = 1; s <= 2; ++s) {
            const size_t i = static_cast<size_t>(s - 1);
            const bool isEdited = edited & s;
            dialog.CanSave[i] = isEdited && CanSaveInPlace(s);
            dialog.CanSaveAs[i] = sender == ssSaveAs || (isEdited && !dialog.CanSave[i]);
        }
        if (sender == ssSaveAs)
            dialog.StartSaveAs = static_cast<uint8_t>(focusedSide_ | (edited & (3 - focusedSide_)));
        dialog.OfferDiscardAll = sender == ssClose;
        dialog.AdjustChoices();
        if (dialog.exec() != QDialog::Accepted) return mrCancel;
        chosen = (dialog.SaveLeft ? 1 : 0) | (dialog.SaveRight ? 2 : 0);
        bool named = true;
        for (int32_t s = 1; s <= 2 && named; ++s)
            if ((chosen & s) && (dialog.SaveAsFlags & s)) named = AskSaveAs(s) == mrOk;
        if (named) return mrOk;
    }
}

int TFileViewerForm::AskSaveAs(int32_t side) {
    std::string& name = saveNames_[static_cast<size_t>(side - 1)];
    auto panel = std::make_unique<QWidget>();
    auto* form = new QFormLayout(panel.get());
    form->setContentsMargins(0, 0, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto* format = new QComboBox(panel.get());
    format->setObjectName("FileFormat");
    for (const TFormatChoice& choice : FormatChoices)
        format->addItem(QString::fromUtf8(choice.Caption), static_cast<int>(choice.LineEnd));
    format->setCurrentIndex(std::max(0, format->findData(static_cast<int>(comparison_->GetLineEnding(side)))));
    auto* encoding = new QComboBox(panel.get());
    encoding->setObjectName("Encoding");
    for (const TCodePageListEntry& entry : GetCodePageList()) {
        if (entry.Text == " ")
            encoding->insertSeparator(encoding->count());
        else
            encoding->addItem(QString::fromStdString(entry.Text), entry.CodePage);
    }
    int32_t codePage = comparison_->GetCodePage(side);
    if (codePage == NoFileCodePage) codePage = comparison_->GetCodePage(3 - side);
    if (codePage == NoFileCodePage) codePage = UnicodeCodePage;
    encoding->setCurrentIndex(std::max(0, encoding->findData(static_cast<uint32_t>(codePage))));
    form->addRow(QStringLiteral("File format:"), format);
    form->addRow(QStringLiteral("Encoding:"), encoding);
    panel->resize(panel->sizeHint());

    TZVSaveDialog dialog(this, TZVSaveDialog::alBottom, panel.get());
    dialog.setWindowTitle(side == 1 ? QStringLiteral("Save Left Side As") : QStringLiteral("Save Right Side As"));
    const std::string fileName = ExtractNameAfterSeparator(name);
    const size_t dot = fileName.rfind('.');
    QStringList filters;
    if (dot != std::string::npos && dot + 1 < fileName.size()) {
        const QString ext = QString::fromStdString(fileName.substr(dot + 1));
        filters << QStringLiteral("%1 files (*.%2)").arg(ext.toUpper(), ext);
    }
    filters << QStringLiteral("All files (*)");
    dialog.setNameFilters(filters);
    std::string folder = name.empty() || name[0] != '/' ? std::string() : FolderOf(name);
    while (!folder.empty() && !LongDirectoryExists(folder))
        folder = folder == "/" ? std::string() : FolderOf(folder);
    if (!folder.empty()) dialog.setDirectory(QString::fromStdString(folder));
    if (!Side(side).EffectiveReadOnly && !fileName.empty()) dialog.selectFile(QString::fromStdString(fileName));
    if (!dialog.Execute()) return mrCancel;
    name = dialog.selectedFiles().first().toStdString();
    comparison_->SetLineEnding(side, static_cast<TLineEndKind>(format->currentData().toInt()));
    comparison_->SetCodePage(side, static_cast<int32_t>(encoding->currentData().toUInt()));
    return mrOk;
}

bool TFileViewerForm::ConfirmOverwrite(const std::string& target, uint32_t attributes) {
    const std::string name = EscapeAmpersands(target);
    const std::string question =
        (attributes & FILE_ATTRIBUTE_SYSTEM)
            ? name + " is a system file.  If you change it, your computer or one of its programs may no longer "
                     "work correctly.  Are you sure you want to overwrite it?"
            : name + " is read-only.  Are you sure you want to overwrite it?";
    return ShowMessageDlg(question, mtConfirmation, mbYes | mbCancel) == mrYes;
}

bool TFileViewerForm::SaveSides(int32_t mask) {
    // The second side's text would replace the first's in the one file.
    if ((mask & 3) == 3 && SameFile(SaveName(1), SaveName(2))) {
        ShowMessageDlg("Unable to save both sides to " + SaveName(1) + ": choose one side or another name",
                       mtError, mbOK);
        return false;
    }
    PushCursor(Qt::WaitCursor);
    bool ok = true;
    for (int32_t s = 1; s <= 2 && ok; ++s) {
        if (!(mask & s)) continue;
        const std::string& target = SaveName(s);
        try {
            if (!loaded_ || target.empty()) throw EZVException("Unable to save " + target + ": the files are not loaded");
            // An archive member or a remote file is written through its storage.
            if (!IsLocalTarget(target)) {
                PopCursor();
                ok = SaveSideThroughEntries(s);
                PushCursor(Qt::WaitCursor);
                continue;
            }
            struct stat st {};
            const bool exists = ::stat(target.c_str(), &st) == 0;
            const bool readOnly = exists && !(st.st_mode & S_IWUSR);
            if (readOnly) {
                PopCursor();
                const bool confirmed = ConfirmOverwrite(target, FILE_ATTRIBUTE_READONLY);
                PushCursor(Qt::WaitCursor);
                if (!confirmed) {
                    ok = false;
                    break;
                }
            }
            if (exists && Preferences.BackupOnSave) {
                // A copy: the file keeps its name until the new text replaces it.
                TEntryRef original(FactoryOpenPath(target));
                PopCursor();
                const int answer = original.get() ? BackupBeforeOverwrite(original.get(), false, true) : mrNo;
                PushCursor(Qt::WaitCursor);
                if (answer != mrYes) {
                    ok = false;
                    break;
                }
            }
            // The new file keeps the old one's mode.
            SaveSideToFile(*comparison_, s, target);
            if (readOnly && !Preferences.KeepReadonlyOnSave) ::chmod(target.c_str(), (st.st_mode & 07777) | S_IWUSR);
            AdoptSavedTarget(s);
        } catch (const std::exception& e) {
            ok = false;
            PopCursor();
            ShowMessageDlg(e.what(), mtError, mbOK);
            PushCursor(Qt::WaitCursor);
        }
    }
    PopCursor();
    return ok;
}

void TFileViewerForm::AdoptSavedTarget(int32_t side) {
    const std::string& target = SaveName(side);
    TSide& s = Side(side);
    // A member of a rewritten archive, or a remote file, is looked up afresh.
    if (target != s.PathText || (s.Entry && !IsLocalDiskEntry(s.Entry))) {
        TEntryRef saved(FactoryOpenPath(target));
        if (saved.get() || target != s.PathText) SetEntry(side, saved.get());
        s.PathText = target;
    }
    if (s.Entry) {
        // Our own write is no change on disk to ask about.
        RefreshEntry(s.Entry);
        s.LoadedTime = s.Entry->GetModifiedTime();
        s.LoadedSize = s.Entry->GetSize();
    }
}
