// The folder window and its viewers: opening pairs (double click, Enter,
// Compare in Viewer, Compare To), Open With applications and the associated
// application, the Window menu, walking to the next difference, and what
// the viewers tell the window (results, closing, saving a pair).
#include "frmMain.h"

#include "dlgCommon.h"
#include "entEntries.h"
#include "entFactory.h"
#include "entLocal.h"
#include "entNotifier.h"
#include "opCompare.h"
#include "ruleManager.h"
#include "sesCurrent.h"
#include "sesRoot.h"
#include "viewManager.h"
#include "zvLayouts.h"
#include "zvLog.h"
#include "zvWindowHelpers.h"
#include "zvPrefs.h"
#include "zvProcess.h"
#include "zvShared.h"
#include "zvUtils.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QToolBar>
#include <QUrl>
#include <QWindowStateChangeEvent>

#include <cstdlib>
#include <filesystem>
#include <strings.h>
#include <memory>

namespace {

// Half the width of the listing's middle band, where a click picks no side.
constexpr int kMiddleBand = 15;
// The Window menu lists this many windows; the rest go through "More Windows".
constexpr int kListedWindows = 9;
// The buttons of the Windows bar, in order.
const char* const kWindowsBarButtons[] = {"TileHorizontallyBtn", "TileVerticallyBtn", "CascadeBtn", "NextWindowBtn",
                                          "PrevWindowBtn"};
// A difference the walk stops at.
constexpr uint8_t kDifferentStates = csDifferent | csLeftNewer | csLeftOlder | csLeftOnly | csRightOnly;

QWidget* WidgetOf(TViewerWindow window) {
    return static_cast<QWidget*>(window);
}

// A minimised window is restored first, since raising alone would leave it minimised. A null
// handle is ignored.
void BringForward(TViewerWindow window) {
    QWidget* w = WidgetOf(window);
    if (!w) return;
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// An empty name stands for a side without a file and equals just another empty one. Two real names
// are left to CompareFileNames.
bool SameName(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return CompareFileNames(a, b) == 0;
}

// Qt reads a single "&" in menu text as the mark of a shortcut letter, so "R&D" has to be passed
// as "R&&D" to appear as written.
QString DoubledAmpersands(const std::string& text) {
    return QString::fromStdString(text).replace('&', QStringLiteral("&&"));
}

// The first selected entry, left before right.
struct TPicked {
    TEntry* Entry = nullptr;
    int32_t Side = 0;
    TEntryCompare* Row = nullptr;
};

// Stops at the first selected entry that is present. sides is a bit set with 1 for left and 2 for
// right, so a side number serves as its own bit. Entry stays null if nothing suitable is selected;
// the caller must have a session.
TPicked FirstSelected() {
    TPicked picked;
    CurrentSession->DisplayList->ForEachSelected([&](int32_t, int32_t sides, bool& stop, TEntryCompare* pair) {
        for (int32_t side = 1; side <= 2; ++side)
            if ((sides & side) && PresentEntry(pair, side)) {
                picked = {PresentEntry(pair, side), side, pair};
                stop = true;
                return;
            }
    });
    return picked;
}

} // namespace

// ---- Menus

void TDirectoryViewerForm::BuildViewerMenus(QMenu* windowMenu) {
    // Open With: the Actions menu's submenu and the popup's, filled with the preferences' applications.
    openWithPopup_ = new QMenu(QStringLiteral("Open With"), this);
    openWithPopup_->setObjectName("OpenWith2");
    openWithPopup_->menuAction()->setObjectName("OpenWith2");
    actions_["OpenWith2"] = openWithPopup_->menuAction();
    // Both Open With menus get the same fixed entries: the associated application, which
    // BuildOpenWithChoices expects in first place, and a tagged separator, after which the
    // applications are added anew.
    for (QMenu* menu : {openWithMenu_, openWithPopup_}) {
        if (!menu) continue;
        auto* assoc = new QAction(QStringLiteral("Associated App"), menu);
        assoc->setObjectName(menu == openWithMenu_ ? "AssociatedApp1" : "AssociatedApp2");
        connect(assoc, &QAction::triggered, this, [this] { AssociatedAppClick(); });
        menu->addAction(assoc);
        menu->addSeparator()->setProperty(kTagProperty, kBuiltItemsTag);
        // The summary has to be brought up to date first, since the choices depend on its counts.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            UpdateSelectionSummary();
            BuildOpenWithChoices(menu);
        });
    }

    // The menu of a completed Compare To with a right click.
    compareToMenu_ = new QMenu(this);
    compareToMenu_->setObjectName("CompareToMenu");

    windowMenu_ = windowMenu;
    const auto tile = [](int32_t mode) {
        if (TZVViewerManager* vm = LoadedViewerManager(); vm && vm->GetViewerCount() > 0)
            TileViewerWindows(vm->GetViewerWindow(0), mode);
    };
    AddItem(windowMenu, "TileHorizontal1", "Tile Viewers &Horizontally", [tile] { tile(1); }, 1);
    AddItem(windowMenu, "TileVertical1", "Tile Viewers &Vertically", [tile] { tile(2); }, 2);
    AddItem(windowMenu, "Cascade1", "&Cascade Viewers", [tile] { tile(3); }, 3);
    AddItem(windowMenu, "NextWindow1", "&Next Window", [this] { GoToNextWindow(OwnerWindow(), OwnerWindow(), 0); },
            1, QKeySequence(Qt::CTRL | Qt::Key_Tab));
    AddItem(windowMenu, "PrevWindow1", "&Previous Window",
            [this] { GoToNextWindow(OwnerWindow(), OwnerWindow(), 1); }, 2,
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab));
    // FillWindowMenu puts the open windows between this tagged separator and More Windows.
    windowMenu->addSeparator()->setProperty(kTagProperty, kBuiltItemsTag);
    AddItem(windowMenu, "MoreWindows1", "&More Windows...", [this] {
        TWindowListDlg dialog(this, OwnerWindow(), this);
        if (dialog.exec() == QDialog::Accepted && dialog.Result() && dialog.Result() != OwnerWindow())
            BringForward(dialog.Result());
    });
    connect(windowMenu, &QMenu::aboutToShow, this, [this] { FillWindowMenu(); });
}

void TDirectoryViewerForm::UpdateViewerCommands() {
    // While an entry is marked, nothing but the Compare To pick goes on.
    if (QMenu* actions = findChild<QMenu*>("Actions1")) actions->menuAction()->setEnabled(!CompareToPending());
    const bool local = summary_.AllItems() > 0 && summary_.Local;
    for (QMenu* menu : {openWithMenu_, openWithPopup_})
        if (menu) menu->menuAction()->setVisible(local);
    // Built now so that the applications' shortcuts follow the selection.
    if (openWithMenu_) BuildOpenWithChoices(openWithMenu_);
}

// Rebuilds the entries after the fixed ones from summary_, which must be current. Archives count
// as files here, whereas DefaultClick counts them with the folders.
void TDirectoryViewerForm::BuildOpenWithChoices(QMenu* menu) {
    const TSelectionSummary& s = summary_;
    RemoveBuiltItems(menu);
    const int32_t f = s.Files[0] + s.Files[1] + s.Archives[0] + s.Archives[1];
    const int32_t d = s.Folders[0] + s.Folders[1];
    if (QAction* assoc = menu->actions().value(0)) {
        assoc->setVisible(s.Rows == 1 && s.AllItems() >= 1 && s.Local);
        assoc->setText(f == 0 && d > 0 ? QStringLiteral("Explore") : QStringLiteral("Associated App"));
    }
    if (s.AllItems() >= 1 && s.Local)
        for (size_t i = 0; i < Preferences.OpenWith.size(); ++i) {
            const TOpenWithRec& rec = Preferences.OpenWith[i];
            // Accepts 1 wants files and no folder, Accepts 2 does not take files alone, and a
            // program without MultipleInstances takes two entries at most. With two files and one
            // folder, an Accepts 1 program is left out; an Accepts 2 program passes, but without
            // MultipleInstances it is dropped too, as 3 is more than 2.
            if (rec.Accepts == 1 && (f == 0 || d > 0)) continue;
            if (rec.Accepts == 2 && f > 0 && d == 0) continue;
            if (!rec.MultipleInstances && f + d > 2) continue;
            QAction* item = menu->addAction(DoubledAmpersands(rec.Description));
            item->setObjectName(QStringLiteral("OpenWithItem%1").arg(i));
            item->setProperty(kTagProperty, static_cast<int>(i));
            // The Actions menu's items answer to the applications' keys.
            if (menu == openWithMenu_ && rec.Shortcut) {
                // The same key on two actions of one window would be ambiguous to Qt, so the
                // popup's copy gets none.
                item->setShortcut(ShortCutToKeySequence(rec.Shortcut));
                item->setShortcutContext(Qt::WindowShortcut);
            }
            const int32_t index = static_cast<int32_t>(i);
            connect(item, &QAction::triggered, this, [this, index] { RunOpenWith(index); });
        }
    // Files alone may go to any viewer type.
    TZVViewerManager* vm = LoadedViewerManager();
    // Viewer types are listed if there are at least two to choose from and the selection is plain
    // files alone. An archive makes f larger than the count of files and ends the method here.
    if (!vm || vm->GetHandlerCount() < 2 || s.Files[0] + s.Files[1] == 0 || f != s.Files[0] + s.Files[1] || d > 0)
        return;
    menu->addSeparator();
    for (int32_t i = 0; i < vm->GetHandlerCount(); ++i) {
        const std::string type = vm->GetHandlerName(i);
        QAction* item = menu->addAction(DoubledAmpersands(type));
        item->setObjectName(QStringLiteral("ViewerTypeItem%1").arg(i));
        connect(item, &QAction::triggered, this, [this, type] { OpenSelectionInViewer(type); });
    }
}

// Takes the first two present entries, left before right within a row, whatever their kind; the
// caller has checked the number of selected files. Returns true once both places are filled.
bool TDirectoryViewerForm::TwoSelectedFiles(TEntry* (&entries)[2], int32_t (&sides)[2]) const {
    int n = 0;
    CurrentSession->DisplayList->ForEachSelected([&](int32_t, int32_t rowSides, bool& stop, TEntryCompare* pair) {
        for (int32_t side = 1; side <= 2 && n < 2; ++side)
            if ((rowSides & side) && PresentEntry(pair, side)) {
                entries[n] = PresentEntry(pair, side);
                sides[n++] = side;
            }
        stop = n >= 2;
    });
    return n == 2;
}

// Two selected files form the pair, and the first one found goes left even if it comes from the
// right side. Otherwise the current row is used; a folder row or no row gives a beep. The
// read-only flags travel with the files and are passed right before left, as OpenEntriesInViewer
// takes them.
void TDirectoryViewerForm::OpenSelectionInViewer(const std::string& viewerType) {
    if (!CurrentSession) return;
    UpdateSelectionSummary();
    TEntry* picked[2] = {nullptr, nullptr};
    int32_t sides[2] = {0, 0};
    TEntryCompare* current = CurrentSession->DisplayList->GetNode(Listing->GetItemIndex());
    if (summary_.Files[0] + summary_.Files[1] == 2 && TwoSelectedFiles(picked, sides))
        OpenEntriesInViewer(picked[0], picked[1], viewerType, SideReadOnly(sides[1]), SideReadOnly(sides[0]));
    else if (current && !current->IsFolderPair())
        OpenEntriesInViewer(PresentEntry(current, 1), PresentEntry(current, 2), viewerType, SideReadOnly(2), SideReadOnly(1));
    else
        QApplication::beep();
}

// ---- Double click, Enter and Compare in Viewer

void TDirectoryViewerForm::DefaultClick() {
    if (!CurrentSession) return;
    UpdateSelectionSummary();
    const TSelectionSummary& s = summary_;
    // Archives are counted with the folders: with one selected, the current folder pair is
    // expanded or collapsed and no viewer opens.
    const int32_t folders = s.Folders[0] + s.Folders[1] + s.Archives[0] + s.Archives[1];
    const int32_t files = s.Files[0] + s.Files[1];
    TEntryCompare* current = CurrentSession->DisplayList->GetNode(Listing->GetItemIndex());
    if (folders > 0) {
        if (TFolderCompare* folder = CurrentFolderPair()) {
            if (folder->Expanded)
                CurrentSession->CollapseFolder(folder);
            else
                CurrentSession->ExpandFolder(folder);
        }
    } else if (files <= 2 && current) {
        // Three or more files open nothing.
        OpenSelectionInViewer("");
    }
    UpdateCommands();
}

// A missing entry becomes an empty path, which stands for a side without a file.
void TDirectoryViewerForm::OpenEntriesInViewer(TEntry* left, TEntry* right, const std::string& viewerName,
                                               bool rightReadOnly, bool leftReadOnly) {
    OpenInViewer(left ? left->GetFullPath() : "", right ? right->GetFullPath() : "", viewerName, rightReadOnly,
                 leftReadOnly);
}

// Works in three steps: settle the viewer type, bring forward a viewer that already shows the
// pair, and failing that reuse or create one. Without a loaded viewer manager nothing opens.
void TDirectoryViewerForm::OpenInViewer(const std::string& left, const std::string& right,
                                        const std::string& viewerName, bool rightReadOnly, bool leftReadOnly) {
    TZVViewerManager* vm = LoadedViewerManager();
    if (!vm) return;
    ShowWindowCommands(true);
    std::string type = viewerName;
    // Without a given type the rules for the files decide. No rule, or a rule that names a type
    // without a handler, leads to "File Viewer".
    if (type.empty()) {
        TStringList paths;
        for (const std::string* p : {&left, &right})
            if (!p->empty()) paths.push_back(*p);
        std::shared_ptr<const TRules> rules = paths.empty() ? nullptr : FindRulesForFiles(paths);
        if (rules) type = rules->GetViewerName();
        if (type.empty() || !vm->FindHandler(type)) type = "File Viewer";
    }
    // A viewer that shows this pair already comes forward.
    for (int32_t i = 0; i < vm->GetViewerCount(); ++i) {
        if (!SameTextIgnoringCase(vm->GetViewerTypeName(i), type)) continue;
        TStringList files;
        vm->GetFiles(vm->GetViewerWindow(i), files);
        // A viewer may report fewer than two names. The missing ones become empty, so both indexes
        // exist and a side without a file matches an empty path.
        files.resize(2);
        if (SameName(files[0], left) && SameName(files[1], right)) {
            BringForward(vm->GetViewerWindow(i));
            return;
        }
    }
    TViewerWindow viewer = nullptr;
    if (!Preferences.AllowMultipleViewers)
        for (int32_t i = 0; i < vm->GetViewerCount() && !viewer; ++i)
            if (vm->GetViewerTypeName(i) == type) viewer = vm->GetViewerWindow(i);
    if (viewer) {
        BringForward(viewer);
        // The new pair's read-only sides must not reach a pair the user keeps.
        if (!vm->CloseCurrentPair(viewer)) return;
    } else {
        viewer = vm->CreateViewer(this, type);
        vm->ShowViewer(viewer);
    }
    vm->SetReadOnly(viewer, 1, leftReadOnly);
    vm->SetReadOnly(viewer, 2, rightReadOnly);
    vm->OpenFiles(viewer, {left, right}, Preferences.OpenToFirstDiff);
}

// ---- Compare To

void TDirectoryViewerForm::CompareToClick() {
    // Marks the first selected entry; a later key or click picks its partner through CompareToKey
    // or CompareToMouse.
    if (!CurrentSession) return;
    TEntryCompare* current = CurrentSession->DisplayList->GetNode(Listing->GetItemIndex());
    if (!current) return;
    const TPicked picked = FirstSelected();
    if (!picked.Entry) return;
    ClearCompareTo();
    // This reference keeps the entry alive while it is marked; ClearCompareTo gives it back.
    picked.Entry->AddRef();
    compareTo_.Entry = picked.Entry;
    compareTo_.Side = PresentEntry(current, 1) == picked.Entry ? 1 : 2;
    compareTo_.ReadOnly = SideReadOnly(compareTo_.Side);
    compareTo_.FilePair = picked.Row->IsFilePair();
    compareTo_.FolderPair = picked.Row->IsFolderPair();
    Listing->setCursor(Qt::WhatsThisCursor);
    Listing->viewport()->update();
    UpdateCommands();
}

void TDirectoryViewerForm::ClearCompareTo() {
    // The reset below empties Entry, so a second call returns here and the reference is released
    // just once.
    if (!compareTo_.Entry) return;
    compareTo_.Entry->Release();
    compareTo_ = TCompareToState{};
    Listing->unsetCursor();
    Listing->viewport()->update();
    UpdateCommands();
}

// Returns true when the pending mark has used up the key. With no other entry selected, or with
// the marked one itself, the key cancels the mark.
bool TDirectoryViewerForm::CompareToKey() {
    if (!CompareToPending()) return false;
    const TPicked partner = FirstSelected();
    if (!partner.Entry || partner.Entry == compareTo_.Entry) {
        ClearCompareTo();
        return true;
    }
    CompletePartner(partner.Entry, partner.Side, SideReadOnly(partner.Side), partner.Row, nullptr);
    return true;
}

// Returns true for a click that the pending mark uses up. A left click that hits no partner is
// swallowed and the mark stays; a right click opens the menu even then, to offer Cancel.
bool TDirectoryViewerForm::CompareToMouse(QMouseEvent* event) {
    if (!CompareToPending()) return false;
    const QPoint at = event->position().toPoint();
    const int32_t row = Listing->RowAt(at.y());
    TEntryCompare* pair = CurrentSession->DisplayList->GetNode(row);
    // In a viewport 600 wide mid is 300: x from 285 to 315 picks no side, 316 and up the right,
    // 284 and down the left.
    const int mid = Listing->viewport()->width() / 2;
    const int32_t side = at.x() > mid + kMiddleBand ? 2 : at.x() < mid - kMiddleBand ? 1 : 0;
    TEntry* partner = side ? PresentEntry(pair, side) : nullptr;
    if (event->button() == Qt::RightButton) {
        CompletePartner(partner, side, side ? SideReadOnly(side) : false, pair, compareToMenu_);
        return true;
    }
    if (event->button() != Qt::LeftButton) return false;
    if (partner && partner != compareTo_.Entry) CompletePartner(partner, side, SideReadOnly(side), pair, nullptr);
    return true;
}

void TDirectoryViewerForm::CompletePartner(TEntry* partner, int32_t side, bool readOnly, TEntryCompare* row,
                                           QMenu* menu) {
    // Only a row of the same kind pairs with the marked one.
    if (partner && row && row->IsFilePair() != compareTo_.FilePair && row->IsFolderPair() != compareTo_.FolderPair)
        partner = nullptr;
    // ClearCompareTo gives up the mark's reference before a and b are used, so these two
    // references keep the entries alive to the end of the method. The flags and kinds are copied
    // because it also resets compareTo_.
    TEntryRef first(compareTo_.Entry), second(partner);
    bool firstReadOnly = compareTo_.ReadOnly, secondReadOnly = readOnly;
    // The marked entry goes left unless it came from the right and its partner from the left. Then
    // the two change places together with their read-only flags, and both keep their sides.
    const bool swap = compareTo_.Side == 2 && side == 1;
    const bool containers = compareTo_.FolderPair;
    const bool filePair = compareTo_.FilePair;
    TEntry* a = swap ? partner : compareTo_.Entry;
    TEntry* b = swap ? compareTo_.Entry : partner;
    if (swap) std::swap(firstReadOnly, secondReadOnly);
    auto open = [&](const std::string& viewerName) {
        if (!a || !b) return;
        if (containers) {
            // The two folders become the window's base folders, so their read-only flags are
            // stored for the sides first.
            CurrentSession->SetSideFlag(1, firstReadOnly);
            CurrentSession->SetSideFlag(2, secondReadOnly);
            ChangeBaseFolders(a->GetFullPath(), b->GetFullPath(), true);
        } else
            OpenEntriesInViewer(a, b, viewerName, secondReadOnly, firstReadOnly);
    };
    if (!menu) {
        if (!partner) return;
        ClearCompareTo();
        open("");
        return;
    }
    // The right-click menu: the pick, a content comparison, other viewer types, or cancel.
    menu->clear();
    QAction* inViewer = nullptr;
    QAction* contents = nullptr;
    std::vector<std::pair<QAction*, std::string>> types;
    if (partner && partner != compareTo_.Entry) {
        inViewer = menu->addAction(QStringLiteral("Compare in File Viewer"));
        inViewer->setObjectName("CompareTo3");
        // The other viewer types follow the first item.
        if (TZVViewerManager* vm = LoadedViewerManager(); vm && filePair && row && row->IsFilePair())
            for (int32_t i = 0; i < vm->GetHandlerCount(); ++i)
                if (vm->GetHandlerName(i) != "File Viewer")
                    types.emplace_back(menu->addAction(QStringLiteral("Compare in %1").arg(
                                           DoubledAmpersands(vm->GetHandlerName(i)))),
                                       vm->GetHandlerName(i));
        contents = menu->addAction(QStringLiteral("Compare Contents"));
        contents->setObjectName("QuickCompareTo3");
        menu->addSeparator();
    }
    QAction* cancel =
        menu->addAction(QStringLiteral("Cancel \"Compare To %1\"").arg(DoubledAmpersands(compareTo_.Entry->GetName())));
    cancel->setObjectName("CancelCompareTo3");
    QAction* chosen = menu->exec(QCursor::pos());
    // Closing the menu without a choice keeps the mark.
    if (!chosen) return;
    ClearCompareTo();
    // chosen is not null here, so an action that was not added, whose pointer is null, cannot
    // match. Cancel needs no branch: the mark is already cleared, and it matches no viewer type
    // below.
    if (chosen == inViewer) {
        open("File Viewer");
    } else if (chosen == contents && a && b) {
        try {
            if (std::unique_ptr<TOpCompare> op = TOpCompare::CreateForEntries(CurrentSession, a, b))
                op->RunInteractive();
        } catch (const std::exception& e) {
            ShowExceptionMessage(e);
        }
    } else {
        for (const auto& [item, name] : types)
            if (chosen == item) open(name);
    }
}

// ---- Open With and the associated application

void TDirectoryViewerForm::RunOpenWith(int32_t index) {
    if (!CurrentSession || index < 0 || static_cast<size_t>(index) >= Preferences.OpenWith.size()) return;
    const TOpenWithRec rec = Preferences.OpenWith[static_cast<size_t>(index)];
    // A program that runs once, or whose command line uses both files, gets left and right
    // together. Others get one start for each entry.
    const bool pairs = !rec.MultipleInstances || CommandUsesBothFiles(rec.CommandLine);
    // One start of the program. First is set in each item, Second only for a pair; the references
    // keep the entries alive until the loop is done.
    struct TItem {
        std::unique_ptr<TEntryRef> First, Second;
        int32_t Side = 1;
    };
    std::vector<TItem> items;
    CurrentSession->DisplayList->ForEachSelected([&](int32_t, int32_t sides, bool&, TEntryCompare* pair) {
        bool gaveLeft = false;
        if ((sides & 1) && PresentEntry(pair, 1)) {
            items.push_back({std::make_unique<TEntryRef>(PresentEntry(pair, 1)), nullptr, 1});
            gaveLeft = true;
        }
        if ((sides & 2) && PresentEntry(pair, 2)) {
            if (gaveLeft && pairs)
                items.back().Second = std::make_unique<TEntryRef>(PresentEntry(pair, 2));
            else
                items.push_back({std::make_unique<TEntryRef>(PresentEntry(pair, 2)), nullptr, 2});
        }
    });
    // Two single entries from different rows also make a pair: the left of row 3 and the right of
    // row 8 give two items, which become one start with both paths. Three such entries stay three
    // starts.
    if (pairs && items.size() == 2 && !items[0].Second && !items[1].Second) {
        items[0].Second = std::move(items[1].First);
        items.pop_back();
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setEnabled(false);
    for (size_t i = 0; i < items.size(); ++i) {
        TEntry* e1 = items[i].First->get();
        TEntry* e2 = items[i].Second ? items[i].Second->get() : nullptr;
        const std::string folder = OpenWithWorkingFolder(
            rec, e1->Parent ? e1->Parent->GetFullPath() : std::string(),
            IsMissingBase(items[i].Side) ? std::string() : CurrentSession->Root->GetEntry(items[i].Side)->GetFullPath());
        const TOpenWithTarget t1{e1->GetFullPath(), 1};
        const TOpenWithTarget t2{e2 ? e2->GetFullPath() : std::string(), 1};
        const TStringList args = ExpandOpenWithCommand(rec, &t1, e2 ? &t2 : nullptr, folder);
        // If a refresh follows, the last program is waited for even without WaitForPrevious, so
        // that the refresh finds what it changed.
        const bool wait = rec.WaitForPrevious || (rec.Refresh && i + 1 == items.size());
        // Failures are shown per item, so one program that does not start does not keep the rest
        // from running.
        try {
            if (args.empty() || args[0].empty()) throw EZVException("No program to run for \"" + rec.Description + "\"");
            ExecuteProcess(args, folder, wait, false);
        } catch (const std::exception& e) {
            ShowMessageDlg(e.what(), mtError, mbOK);
        }
    }
    items.clear();
    setEnabled(true);
    QApplication::restoreOverrideCursor();
    if (rec.Refresh) RefreshClick(false);
}

void TDirectoryViewerForm::AssociatedAppClick() {
    if (!CurrentSession) return;
    // Handles two entries at most. One that is not on the local disk gives a beep and still counts
    // towards the two.
    int n = 0;
    CurrentSession->DisplayList->ForEachSelected([&](int32_t, int32_t sides, bool& stop, TEntryCompare* pair) {
        for (int32_t side = 1; side <= 2 && n < 2; ++side) {
            TEntry* e = (sides & side) ? PresentEntry(pair, side) : nullptr;
            if (!e) continue;
            ++n;
            if (!IsLocalDiskEntry(e)) {
                QApplication::beep();
                continue;
            }
            const std::string path = e->GetFullPath();
            try {
                StartDetachedProcess({"xdg-open", PathAsArgument(path)}, e->Parent ? e->Parent->GetFullPath() : "");
            } catch (const std::exception& ex) {
                ShowMessageDlg(ex.what(), mtError, mbOK);
            }
        }
        stop = n >= 2;
    });
    UpdateCommands();
}

// ---- Window menu

void TDirectoryViewerForm::FillWindowMenu() {
    if (!windowMenu_) return;
    QAction* more = Action("MoreWindows1");
    RemoveBuiltItems(windowMenu_, more);
    // The answer is an array that ends with a null handle. It belongs to this method, which frees
    // it below with std::free.
    auto* list = reinterpret_cast<TViewerWindow*>(ViewerMessage(MsgGetWindowList, 0, 0));
    if (!list) return;
    int count = 0;
    for (TViewerWindow* w = list; *w; ++w, ++count) {
        // Counting goes on past the ninth window, because the total decides below whether More
        // Windows is shown.
        if (count >= kListedWindows) continue;
        QWidget* widget = WidgetOf(*w);
        auto* item = new QAction(QStringLiteral("&%1 %2").arg(count + 1).arg(
                                     widget->windowTitle().replace('&', QStringLiteral("&&"))),
                                 windowMenu_);
        item->setObjectName(QStringLiteral("WindowItem%1").arg(count + 1));
        item->setCheckable(true);
        item->setChecked(*w == OwnerWindow());
        // The viewer can close between the filling of the menu and the click, so the handler asks
        // the manager whether it still knows the handle before using it as a widget.
        const TViewerWindow target = *w;
        connect(item, &QAction::triggered, this, [this, target] {
            if (target == OwnerWindow()) return;
            if (TZVViewerManager* vm = LoadedViewerManager(); vm && vm->IndexOfViewer(target) >= 0)
                BringForward(target);
        });
        windowMenu_->insertAction(more, item);
    }
    std::free(list);
    if (more) more->setVisible(count > kListedWindows);
}

// ---- Walking to a difference

bool TDirectoryViewerForm::WalkToDifference(int32_t direction, bool withinFolder) {
    if (!CurrentSession) return false;
    // Direction 0 walks down, another value up, and the result tells whether a difference was
    // found. Without a current row, at index -1, the way down starts at row 0; the way up is
    // refused from row 0 or less.
    TDisplayList* list = CurrentSession->DisplayList.get();
    int32_t row = Listing->GetItemIndex();
    if (direction != 0 && row <= 0) {
        if (Preferences.WalkBeep) QApplication::beep();
        return false;
    }
    TEntryCompare* start = list->GetNode(row);
    TFolderCompare* parent = start ? static_cast<TFolderCompare*>(start->Parent) : CurrentSession->Root.get();
    const int32_t step = direction == 0 ? 1 : -1;
    for (row += step; row >= 0 && row < list->Count(); row += step) {
        TEntryCompare* pair = list->GetNode(row);
        if (!pair) continue;
        if (withinFolder && static_cast<TFolderCompare*>(pair->Parent) != parent) break;
        // A collapsed folder hides the differences inside it, so it counts as a stop. An expanded
        // one is passed over, because its own rows are in the list.
        const bool closedFolder = pair->IsTFolderCompare() && !static_cast<TFolderCompare*>(pair)->Expanded;
        if ((pair->State.load() & kDifferentStates) && (pair->IsFilePair() || closedFolder)) {
            list->ClearSelection();
            Listing->MoveCurrentRow(row);
            Listing->SetAnchorToCurrent();
            Listing->viewport()->update();
            UpdateCommands();
            return true;
        }
    }
    if (Preferences.WalkBeep) QApplication::beep();
    return false;
}

// ---- Messages of the viewers

intptr_t TDirectoryViewerForm::ViewerMessage(int32_t message, uintptr_t wParam, intptr_t lParam) {
    // Exceptions are shown here and do not pass on to the caller. Messages other than
    // MsgGetWindowList answer 0.
    try {
        switch (message) {
        case MsgViewerClosed: ViewerClosed(reinterpret_cast<TViewerWindow>(wParam)); break;
        case MsgNextDifferentFile: NextDifferentFile(reinterpret_cast<TViewerWindow>(wParam), lParam); break;
        case MsgNextWindow:
            GoToNextWindow(OwnerWindow(), reinterpret_cast<TViewerWindow>(wParam), lParam);
            break;
        case MsgComparisonResult: {
            // wParam is the address of two entry pointers, left then right; lParam carries the
            // result with its sign.
            auto* const* pair = reinterpret_cast<TEntry* const*>(wParam);
            if (pair) ComparisonResult(pair[0], pair[1], lParam);
            break;
        }
        case MsgGetWindowList: return reinterpret_cast<intptr_t>(MakeViewerWindowList(OwnerWindow()));
        case MsgSavingPair: SavingPair(reinterpret_cast<TEntry* const*>(wParam)); break;
        case MsgPairSaved: PairSaved(); break;
        case MsgSettingsImported: ApplyImportedSettings(wParam); break;
        default: break;
        }
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    return 0;
}

void TDirectoryViewerForm::ViewerClosed(TViewerWindow viewer) {
    TZVViewerManager* vm = LoadedViewerManager();
    if (!vm) return;
    // A viewer the manager no longer lists is not freed again. Counting after the release lets the
    // Window menu disappear with the last viewer.
    if (vm->IndexOfViewer(viewer) >= 0) vm->FreeViewer(viewer);
    ShowWindowCommands(vm->GetViewerCount() > 0);
}

void TDirectoryViewerForm::ShowWindowCommands(bool viewersOpen) {
    if (windowMenu_) {
        windowMenu_->menuAction()->setVisible(viewersOpen);
        windowMenu_->menuAction()->setEnabled(viewersOpen);
    }
    for (const char* name : kWindowsBarButtons)
        if (QAction* button = Action(name)) button->setEnabled(viewersOpen);
}

void TDirectoryViewerForm::BuildWindowsBar() {
    QToolBar* bar = addToolBar(QStringLiteral("Windows"));
    bar->setObjectName("WindowsBar");
    bar->setProperty(kTagProperty, kCustomizableToolbarTag);
    const struct {
        const char* Item;
        const char* Caption;
        const char* Hint;
        TToolGlyph Glyph;
    } buttons[] = {{"TileHorizontal1", "Tile Horiz", "Tile Viewers Horizontally", TToolGlyph::TileHorizontal},
                   {"TileVertical1", "Tile Vert", "Tile Viewers Vertically", TToolGlyph::TileVertical},
                   {"Cascade1", "Cascade", "Cascade Viewers", TToolGlyph::Cascade},
                   {"NextWindow1", "Next", "Next Window", TToolGlyph::NextWindow},
                   {"PrevWindow1", "Prev", "Previous Window", TToolGlyph::PrevWindow}};
    static_assert(std::size(buttons) == std::size(kWindowsBarButtons));
    for (size_t i = 0; i < std::size(buttons); ++i) {
        // The button triggers the Window menu's action and copies its tag, so the behaviour is
        // defined in one place. BuildViewerMenus must have made these actions before.
        QAction* item = Action(buttons[i].Item);
        QAction* button = bar->addAction(ToolGlyph(buttons[i].Glyph), QString::fromLatin1(buttons[i].Caption));
        button->setObjectName(QString::fromLatin1(kWindowsBarButtons[i]));
        button->setToolTip(QString::fromLatin1(buttons[i].Hint));
        button->setProperty(kTagProperty, item->property(kTagProperty));
        connect(button, &QAction::triggered, item, &QAction::trigger);
        actions_[kWindowsBarButtons[i]] = button;
    }
    // Shown through the Toolbars menu, as in the text window; enabled while viewers are open.
    bar->setVisible(false);
    ShowWindowCommands(false);
}

// Walks the listing on a viewer's behalf and loads the row found into that same viewer. If no
// difference is found, or the walk stops at a folder, the viewer is closed.
void TDirectoryViewerForm::NextDifferentFile(TViewerWindow viewer, intptr_t direction) {
    TZVViewerManager* vm = LoadedViewerManager();
    if (!vm || vm->IndexOfViewer(viewer) < 0 || (direction != 0 && direction != 1)) return;
    TEntryCompare* found = nullptr;
    if (WalkToDifference(static_cast<int32_t>(direction), Preferences.Walk1Folder))
        found = CurrentSession->DisplayList->GetNode(Listing->GetItemIndex());
    if (found && !found->IsFolderPair()) {
        BringForward(viewer);
        TEntry* l = PresentEntry(found, 1);
        TEntry* r = PresentEntry(found, 2);
        vm->OpenFiles(viewer, {l ? l->GetFullPath() : "", r ? r->GetFullPath() : ""}, true);
        return;
    }
    vm->CloseViewer(viewer);
}

// Takes over the result a viewer has found for a pair. The absolute value is the content result
// and a negative sign tells that the files were saved; values above crSame are ignored.
void TDirectoryViewerForm::ComparisonResult(TEntry* left, TEntry* right, intptr_t result) {
    if (!CurrentSession || !CurrentSession->Root || !left || !right) return;
    // The pair is looked up by its left entry, and its right entry has to match as well; otherwise
    // the result belongs to no pair of this comparison.
    TEntryCompare* pair = CurrentSession->Root->FindEntryCompare(left, 1, 0);
    if (!pair || pair->GetEntry(2) != right || !pair->IsFilePair() || pair->IsFolderPair()) return;
    const intptr_t value = result < 0 ? -result : result;
    if (value > crSame) return;
    if (result < 0) {
        // Saved from the viewer: the files' times and sizes changed.
        RefreshEntry(left);
        RefreshEntry(right);
    }
    const uint8_t before = pair->State.load();
    pair->Content = static_cast<TContentResult>(value);
    pair->Recompare();
    // Content can change while State stays the same; the row is then asked to repaint here.
    if (pair->State.load() == before) pair->NotifyRepaint();
    Listing->viewport()->update();
}

// ---- Saving a pair from a viewer keeps the rows selected

void TDirectoryViewerForm::SavingPair(TEntry* const* entries) {
    for (TSavingSlot& slot : saving_) {
        if (slot.Container) slot.Container->Release();
        slot = TSavingSlot{};
    }
    savingFocused_ = 0;
    if (!entries || !CurrentSession || !CurrentSession->Root) return;
    TDisplayList* list = CurrentSession->DisplayList.get();
    TEntryCompare* previous = nullptr;
    size_t next = 0;
    for (int32_t i = 0; i < 2; ++i) {
        TEntry* entry = entries[i];
        if (!entry) continue;
        TEntryCompare* pair = nullptr;
        int32_t side = 0;
        // The second entry is tried first in the row found for the first one, which saves a search
        // when the two form a pair. Otherwise it is looked up as a left entry and then as a right
        // one.
        if (previous && previous->GetEntry(1) == entry) {
            pair = previous, side = 1;
        } else if (previous && previous->GetEntry(2) == entry) {
            pair = previous, side = 2;
        } else if ((pair = CurrentSession->Root->FindEntryCompare(entry, 1, 0))) {
            side = 1;
        } else if ((pair = CurrentSession->Root->FindEntryCompare(entry, 2, 0))) {
            side = 2;
        }
        previous = pair;
        if (!pair || !entry->Parent) continue;
        const int32_t row = list->RowOf(pair);
        // An entry needs restoring only if it has a row in the list and its own side is selected
        // there.
        if (row < 0 || !(list->Selection.SidesAt(row) & side)) continue;
        TSavingSlot& slot = saving_[next++];
        // Container, name and side are stored instead of the entry, because PairSaved finds the
        // file again by name. The reference keeps the container alive until then.
        slot.Container = entry->Parent;
        slot.Container->AddRef();
        slot.Name = entry->GetName();
        slot.Side = side;
        // next has already been raised, so this is the slot number counted from 1, and 0 means
        // that no slot has the focus. The first slot gives 1, which PairSaved matches with i + 1.
        if (row == Listing->GetItemIndex() && savingFocused_ == 0) savingFocused_ = static_cast<int32_t>(next);
    }
    // The flag keeps BeginUpdate from being called twice if a second save starts before PairSaved,
    // whose single EndUpdate then still balances it.
    if (next > 0 && !savingUpdate_) {
        list->BeginUpdate();
        savingUpdate_ = true;
    }
}

void TDirectoryViewerForm::PairSaved() {
    if (!savingUpdate_ || !CurrentSession) return;
    // Pending changes to the entries have to be taken in first, or the names below would be looked
    // up in old data.
    if (auto notifier = EntryChangeNotifier()) notifier->WaitUntilIdle(true);
    TDisplayList* list = CurrentSession->DisplayList.get();
    savingUpdate_ = false;
    // Rows are looked up after this call, because positions from before the end of the update
    // could be out of date.
    list->EndUpdate();
    for (size_t i = 0; i < saving_.size(); ++i) {
        TSavingSlot& slot = saving_[i];
        if (!slot.Container) continue;
        TContainer* container = slot.Container->AsContainer();
        // A file that is gone gives index -1 and through it row -1; its slot is then just
        // released.
        const int32_t index = container ? container->IndexOfName(slot.Name) : -1;
        TEntry* child = index >= 0 ? container->GetChild(index) : nullptr;
        TEntryCompare* pair = child ? CurrentSession->Root->FindEntryCompare(child, slot.Side, 0) : nullptr;
        const int32_t row = pair ? list->RowOf(pair) : -1;
        if (row >= 0) {
            if (savingFocused_ == static_cast<int32_t>(i + 1)) Listing->SetItemIndex(row);
            // The side is added to those already selected. If both files of one row were saved and
            // nothing is selected yet, the first slot gives 1 and the second 1 | 2 = 3.
            list->SetRowSides(row, list->Selection.SidesAt(row) | slot.Side);
        }
        slot.Container->Release();
        slot = TSavingSlot{};
    }
    savingFocused_ = 0;
    Listing->viewport()->update();
    UpdateCommands();
}

// ---- Activation, minimising and restoring

void TDirectoryViewerForm::AppActivate() {
    // activating_ keeps the method from starting again inside itself, should a check of a viewer
    // cause another activation.
    if (closing_ || activating_) return;
    UpdateCommands();
    TZVViewerManager* vm = LoadedViewerManager();
    if (!vm) return;
    activating_ = true;
    for (int32_t i = 0; i < vm->GetViewerCount(); ++i) {
        try {
            vm->CheckForChanges(vm->GetViewerWindow(i));
        } catch (const std::exception& e) {
            LogException(e, llError);
        }
    }
    activating_ = false;
}

void TDirectoryViewerForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The cast to QWindowStateChangeEvent further down relies on this test of the event type.
    if (event->type() != QEvent::WindowStateChange || closing_) return;
    TZVViewerManager* vm = LoadedViewerManager();
    if (!vm) return;
    if (isMinimized()) {
        // The viewers go down with the main window and come back with it.
        minimised_.clear();
        for (int32_t i = 0; i < vm->GetViewerCount(); ++i) {
            QWidget* w = WidgetOf(vm->GetViewerWindow(i));
            // Viewers that were already minimised are not recorded, so they stay minimised when
            // the main window returns.
            if (w && w->isVisible() && !w->isMinimized()) {
                minimised_.emplace_back(w);
                w->showMinimized();
            }
        }
    } else if (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) {
        // Going backwards raises the first recorded viewer last, above the others; the main window
        // is then raised over them. Viewers closed in the meantime are passed over.
        for (auto it = minimised_.rbegin(); it != minimised_.rend(); ++it)
            if (*it && vm->IndexOfViewer(static_cast<QWidget*>(*it)) >= 0) {
                (*it)->showNormal();
                (*it)->raise();
            }
        minimised_.clear();
        raise();
    }
}
