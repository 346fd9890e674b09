// The folder window's small dialogs: Folder Not Available after a load, Find
// Filename, New Folder, the legend and the about box.
#include "frmMain.h"

#include "dlgCommon.h"
#include "dlgFindFile.h"
#include "dlgLegend.h"
#include "dlgLoadError.h"
#include "dlgNewFolder.h"
#include "dlgSettingsTransfer.h"
#include "entEntries.h"
#include "sesCurrent.h"
#include "sesRoot.h"
#include "sesSessions.h"
#include "viewManager.h"
#include "zvCmdLine.h"
#include "zvExplorerMenu.h"
#include "zvLayouts.h"
#include "zvLog.h"
#include "zvPrefs.h"
#include "zvUtils.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTimer>

namespace {

// Where the Folder Not Available dialog opens, from the path edit's left and
// the listing's top.
constexpr int LoadErrorOffsetX = 24;
// Both offsets are in the form's own coordinates; CheckBaseFolders maps the sum to the screen
// afterwards.
constexpr int LoadErrorOffsetY = 48;

} // namespace

// ---- Folder Not Available

void TDirectoryViewerForm::RequestBaseFolderCheck() {
    // A zero timer runs the check once control is back in the event loop, so the caller finishes
    // first. With the form as context, the call is dropped if the form is destroyed before then.
    QTimer::singleShot(0, this, [this] { CheckBaseFolders(); });
}

// Tests the left base (side 1), then the right (side 2), and stops after the first missing one, so
// one call shows at most one dialog.
void TDirectoryViewerForm::CheckBaseFolders() {
    if (!CurrentSession || !CurrentSession->Root || CurrentSession->Cancelling.load() || SilentMode || closing_)
        return;
    for (int32_t side = 1; side <= 2; ++side) {
        // Shown without a password; a site's password stays remembered for the run.
        const std::string stored =
            StripFTPPassword(side == 1 ? CurrentSession->LeftFolder : CurrentSession->RightFolder);
        if (stored.empty() || !IsMissingBase(side)) continue;
        TBaseLoadErrorDlg dlg(stored, this);
        QComboBox* edit = side == 1 ? LeftPathEdit : RightPathEdit;
        QPoint at(edit->mapTo(this, QPoint(0, 0)).x() + LoadErrorOffsetX,
                  Listing->mapTo(this, QPoint(0, 0)).y() + LoadErrorOffsetY);
        at = mapToGlobal(at);
        // screenAt gives null when the point lies on no screen; the form's own screen then sets
        // the limits.
        if (const QScreen* screen = QGuiApplication::screenAt(at) ? QGuiApplication::screenAt(at) : this->screen()) {
            const QRect area = screen->availableGeometry();
            // The inner min keeps the right edge on the screen, the outer max keeps the left one.
            // With an area from 0 to 1919 and a dialog 500 wide, x 1600 becomes 1419. The max
            // comes last, so a dialog wider than the area still starts at its left edge.
            at.setX(std::max(area.left(), std::min(at.x(), area.right() - dlg.width())));
            at.setY(std::max(area.top(), std::min(at.y(), area.bottom() - dlg.height())));
        }
        dlg.move(at);
        if (dlg.exec() == QDialog::Accepted) {
            // The untouched side is passed on as the session stores it, not in the form stripped
            // for display.
            const std::string other = side == 1 ? CurrentSession->RightFolder : CurrentSession->LeftFolder;
            const bool changed = CompareTextIgnoreCase(dlg.Path, stored) != 0;
            if (side == 1)
                ChangeBaseFolders(dlg.Path, other, changed);
            else
                ChangeBaseFolders(other, dlg.Path, changed);
        }
        return;
    }
}

// ---- Find Filename

void TDirectoryViewerForm::FindFilenameClick(const QString& firstCharacter) {
    if (!CurrentSession) return;
    // The dialog is made on first use and kept, so it can outlive the session it was made for.
    // That is why the next line hands it the current display list on each call.
    if (!findDlg_) findDlg_ = new TFindFileDlg(CurrentSession->DisplayList.get(), this);
    findDlg_->SetDisplayList(CurrentSession->DisplayList.get());
    findDlg_->show();
    findDlg_->raise();
    findDlg_->activateWindow();
    // An empty argument leaves the dialog's search text as it is.
    if (!firstCharacter.isEmpty()) findDlg_->SetSearchText(firstCharacter);
    findDlg_->FilenameEdit->setFocus();
}

// Accepts exactly one UTF-16 unit from the listed ASCII ranges. The gaps are deliberate parts of
// the test: '*' to '/', ':' to '?', '[' to '^' and the backquote give false, as do blanks and
// characters beyond ASCII.
bool TDirectoryViewerForm::OpensFindDialog(const QString& text) {
    if (text.size() != 1) return false;
    const char16_t c = text[0].unicode();
    return (c >= '!' && c <= ')') || (c >= '0' && c <= '9') || (c >= '@' && c <= 'Z') || c == '_' ||
           (c >= 'a' && c <= 'z');
}

// ---- New Folder

void TDirectoryViewerForm::NewFolderClick() {
    // Works out one parent folder per side, asks for a name, then creates the child on each side
    // that has a folder. Sides are bits here: 1 is left, 2 is right, 3 is both.
    if (!CurrentSession) return;
    TDisplayList& list = *CurrentSession->DisplayList;
    const int32_t row = Listing->GetItemIndex();
    TEntryCompare* current = list.GetNode(row);
    if (!current) return;
    const int32_t sides = list.GetRowSides(row);
    bool entryOnSelectedSide = false;
    for (int32_t side = 1; side <= 2; ++side)
        if ((sides & side) && PresentEntry(current, side)) entryOnSelectedSide = true;
    const bool openFolder = current->IsTFolderCompare() && static_cast<TFolderCompare*>(current)->Expanded;
    // An entry present on a chosen side gets the new folder beside it, in its parent, unless it is
    // an expanded folder, which takes the new folder inside. A row with nothing on the chosen side
    // stays the target itself, which leads to the search below.
    TEntryCompare* target = entryOnSelectedSide && !openFolder ? current->Parent : current;
    if (!target) target = CurrentSession->Root.get();

    std::array<TEntry*, 2> folders{};
    for (int32_t side = 1; side <= 2; ++side)
        if (sides & side) folders[static_cast<size_t>(side - 1)] = PresentEntry(target, side);
    // Sides with no folder stay null, and one filled side is enough to go on.
    if (!folders[0] && !folders[1]) {
        // One side chosen and no folder there: the next row below with an
        // entry on that side gives its parent.
        if (sides != 1 && sides != 2) return;
        TEntryCompare* below = nullptr;
        // With a single side chosen, the bit value equals the side number, so it can be passed to
        // PresentEntry directly.
        for (int32_t r = row + 1; r < list.Count() && !below; ++r)
            if (PresentEntry(list.GetNode(r), sides)) below = list.GetNode(r);
        // With no entry further down, or one without a parent, the session's root is used.
        TEntryCompare* parent = below && below->Parent ? static_cast<TFolderCompare*>(below->Parent) : CurrentSession->Root.get();
        folders[static_cast<size_t>(sides - 1)] = PresentEntry(parent, sides);
        if (!folders[static_cast<size_t>(sides - 1)]) return;
    }
    TNewFolderDlg dlg(folders[0] ? folders[0]->GetFullPath() : std::string(),
                      folders[1] ? folders[1]->GetFullPath() : std::string(), this);
    if (dlg.exec() != QDialog::Accepted) return;
    const std::string name = dlg.Name();
    // A name that fits the archive masks is created as a file, so the new container is an archive
    // and not a directory.
    const TEntryKind kind = Preferences.ArchiveMasks.Matches(name) ? ekFile : ekFolder;
    for (int32_t side = 1; side <= 2; ++side) {
        TEntry* folder = folders[static_cast<size_t>(side - 1)];
        if (!folder || !folder->IsContainer()) continue;
        // The try block is inside the loop, so a failure on the left is shown and the right side
        // is still attempted.
        try {
            TContainer* container = folder->AsContainer();
            TEntry* created = container->CreateChild(name, container, kind);
            if (created) CurrentSession->Root->ApplyChange(created, ecAdded, side);
        } catch (const std::exception& e) {
            ShowExceptionMessage(e);
        }
    }
    UpdateCommands();
}

// ---- The desktop's menu

void TDirectoryViewerForm::ExplorerPopup(QMenu* menu) {
    // Fills only an empty menu; one that already has items is left alone.
    if (!CurrentSession || !menu->isEmpty()) return;
    std::vector<TEntry*> entries;
    CurrentSession->DisplayList->ForEachSelected([&](int32_t, int32_t sides, bool&, TEntryCompare* pair) {
        for (int32_t side = 1; side <= 2; ++side)
            if (TEntry* e = (sides & side) ? PresentEntry(pair, side) : nullptr) entries.push_back(e);
    });
    if (entries.empty()) return;
    // The deepest container that holds every selected entry.
    auto holds = [](TContainer* container, TEntry* entry) {
        for (TContainer* c = entry->Parent; c; c = c->Parent)
            if (c == container) return true;
        return false;
    };
    // Starts at the first entry's parent and climbs until it holds them all. For /a/b/x and
    // /a/c/y, /a/b fails on the second entry and /a is taken, giving the names b/x and c/y.
    TContainer* folder = entries.front()->Parent;
    while (folder && !std::all_of(entries.begin(), entries.end(), [&](TEntry* e) { return holds(folder, e); }))
        folder = folder->Parent;
    // Entries without a common container, such as two from separate trees, get no menu.
    if (!folder) return;
    const std::string base = folder->GetFullPath();
    // The closing slash makes the comparison stop at a whole path part: base /a must not match
    // /ab/x. A path outside the base keeps its full form.
    const std::string prefix = base.empty() || base.back() != '/' ? base + "/" : base;
    TStringList names;
    for (TEntry* e : entries) {
        const std::string path = e->GetFullPath();
        names.push_back(path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path);
    }
    if (!explorerMenu_) explorerMenu_ = new TExplorerMenuController(this);
    explorerMenu_->SetFolder(base);
    explorerMenu_->SetItemNames(names);
    explorerMenu_->Popup(menu);
}

// ---- Legend and about

void TDirectoryViewerForm::LegendClick() {
    ToggleLegend(Listing->font(), this);
}

void TDirectoryViewerForm::AboutClick() {
    TAboutDlg dlg(this);
    dlg.exec();
}

// ---- Settings export and import

void TDirectoryViewerForm::ExportSettingsClick() {
    ExecuteExportDialog(this);
}

void TDirectoryViewerForm::ImportSettingsClick() {
    ApplyImportedSettings(ExecuteImportDialog(this));
}

// The flags are bits telling which parts were imported. The menu bit counts only together with the
// options bit, and menus and toolbars are loaded before ApplyOptions runs.
void TDirectoryViewerForm::ApplyImportedSettings(uintptr_t flags) {
    if (flags & isfOptions) {
        if (flags & isfMenus) {
            LoadMenuCustomization(this, menuDefaults_, kFolderViewerKey);
            LoadToolbarPositions(std::string(kFolderViewerKey) + "\\Toolbars", this);
        }
        ApplyOptions();
    }
    if (flags & isfSessions) FillSessionPicker();
    TZVViewerManager* vm = LoadedViewerManager();
    if (!vm) return;
    // The windows are collected before any message is sent, so a viewer that closes while handling
    // it cannot shift the indexes of the loop above.
    std::vector<TViewerWindow> viewers;
    for (int32_t i = 0; i < vm->GetViewerCount(); ++i)
        if (CompareTextIgnoreCase(vm->GetViewerTypeName(i), "File Viewer") == 0)
            viewers.push_back(vm->GetViewerWindow(i));
    for (TViewerWindow viewer : viewers)
        vm->SendViewerMessage(viewer, MsgSettingsImported, flags, 0);
}

void TDirectoryViewerForm::SupportClick() {
    TSupportDlg dlg(this);
    dlg.exec();
}
