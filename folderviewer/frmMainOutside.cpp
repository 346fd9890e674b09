// The folder window's answers to requests from outside its menus: a running
// copy's hand-over, dropped files and folders, and background work with its
// cancel command.
#include "frmMain.h"

#include "entEntries.h"
#include "entFactory.h"
#include "entFTP.h"
#include "sesBackground.h"
#include "sesCurrent.h"
#include "sesRoot.h"
#include "zvLog.h"
#include "zvPrefs.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <chrono>

namespace {

// Relative paths of a hand-over are taken against the sender's folder.
std::string AgainstFolder(const std::string& folder, const std::string& path) {
    // An empty path stays empty and so still means that no path was given. "a/b" against "/x"
    // gives "/x/a/b", and a folder ending in a slash gets no second one.
    if (path.empty() || path[0] == '/' || folder.empty()) return path;
    return folder + (folder.back() == '/' ? "" : "/") + path;
}

// A folder's path as it is, a file's folder; empty when nothing opens.
struct TOpened {
    // The full path of the entry itself, for a file as well; callers apply ParentPath when they
    // need its folder.
    std::string Path;
    bool Folder = false;
    bool Opened = false;
};

TOpened OpenForBase(const std::string& path) {
    TOpened result;
    if (path.empty()) return result;
    TEntry* e = TEntryFactory::Instance()->OpenPath(path);
    if (!e) return result;
    result.Opened = true;
    // Both tests must hold, so a container that is not of the folder kind counts as a file here.
    result.Folder = e->IsContainer() && (e->GetKind() & ekFolder);
    result.Path = e->GetFullPath();
    return result;
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty string.
std::string ParentPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

void TDirectoryViewerForm::InstallOutsideHandlers() {
    setAcceptDrops(true);
    cancelTimer_ = new QTimer(this);
    cancelTimer_->setObjectName("CancelTimer");
    cancelTimer_->setInterval(250);
    connect(cancelTimer_, &QTimer::timeout, this, [this] { CancelTimerTick(); });
    if (QAction* cancel = Action("CancelBtn")) {
        // Drops whatever was connected to the action before, so a click reaches CancelClick alone.
        disconnect(cancel, &QAction::triggered, nullptr, nullptr);
        connect(cancel, &QAction::triggered, this, [this] { CancelClick(); });
    }
    if (CurrentSession) {
        CurrentSession->Operations->OnAdd = [this](TActionList*) { BackgroundWorkStarted(); };
        CurrentSession->Operations->OnRemove = [this](TActionList*) { BackgroundWorkChanged(); };
    }
    SetBackgroundCompareListener([this](int32_t argument) { BackgroundCompareNotice(argument); });
    // Any thread: the site's path is taken there, the dialog shown here.
    SetFTPStateHook([this](TContainer* site, int state) {
        // Only the path text and the state travel to the form's thread; the site object is not
        // touched after the hook returns.
        const std::string path = StripFTPPassword(site->GetFullPath());
        QMetaObject::invokeMethod(this, [this, path, state] { FtpStateChanged(path, state); }, Qt::QueuedConnection);
    });
}

// The callbacks hold a bare pointer to this form, so they have to be cleared before it goes away.
void TDirectoryViewerForm::RemoveOutsideHandlers() {
    SetFTPStateHook({});
    SetBackgroundCompareListener({});
    if (CurrentSession) {
        CurrentSession->Operations->OnAdd = {};
        CurrentSession->Operations->OnRemove = {};
    }
}

// ---- Hand-over of a second copy

void TDirectoryViewerForm::HandOver(const TStringList& forwarded) {
    // A modal dialog is up: the hand-over is ignored.
    if (!isEnabled() || QApplication::activeModalWidget() || forwarded.size() < 2 || !CurrentSession) return;
    showNormal();
    raise();
    activateWindow();
    const std::string& folder = forwarded[0];
    const std::string left = forwarded[1];
    const std::string right = forwarded.size() > 2 ? forwarded[2] : std::string();
    // The left name is tried as a session name before it is tried as a path; when it matches, the
    // right name is not used.
    if (!left.empty() && CurrentSession->Manager && CurrentSession->Manager->LookupSession(left)) {
        // Taken by name now: saving the current session first would make it
        // the most recent one again.
        std::string name;
        int32_t kind = skOwn;
        CurrentSession->Manager->GetLastSession(name, kind);
        SwitchToSession(name, kind);
        return;
    }
    TOpened l = OpenForBase(AgainstFolder(folder, left)), r = OpenForBase(AgainstFolder(folder, right));
    if (!l.Opened && !r.Opened) return;
    // With no folder on either side the pair goes to a viewer, and a side that did not open is
    // passed as an empty path.
    if (!l.Folder && !r.Folder) {
        OpenInViewer(l.Path, r.Path, "", false, false);
        return;
    }
    // A file given beside a folder stands for the folder it lies in.
    if (l.Opened && !l.Folder) l.Path = ParentPath(l.Path);
    if (r.Opened && !r.Folder) r.Path = ParentPath(r.Path);
    LoadFolderPair(l.Path, r.Path);
}

// ---- Dropped files and folders

void TDirectoryViewerForm::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TDirectoryViewerForm::dropEvent(QDropEvent* event) {
    QStringList names;
    // The drag is accepted for any URL, so names that are not local are filtered out here;
    // DropNames ignores an empty list.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) names << url.toLocalFile();
    event->acceptProposedAction();
    DropNames(names, mapToGlobal(event->position().toPoint()));
}

// Halves the first of the three widgets that contains the point: in one 800 wide, x 399 is left
// and 400 is right. A point outside them counts as left.
int32_t TDirectoryViewerForm::SideUnderPoint(const QPoint& global) const {
    for (QWidget* w : {static_cast<QWidget*>(Listing), static_cast<QWidget*>(Header),
                       findChild<QWidget*>("PathBar")}) {
        if (!w) continue;
        const QPoint local = w->mapFromGlobal(global);
        if (w->rect().contains(local)) return local.x() < w->width() / 2 ? 1 : 2;
    }
    return 1;
}

void TDirectoryViewerForm::DropNames(const QStringList& names, const QPoint& global) {
    if (names.isEmpty() || !CurrentSession) return;
    raise();
    activateWindow();
    const int32_t side = SideUnderPoint(global);

    std::string paths[2];
    paths[side - 1] = names.back().toStdString();
    // The last name goes to the side under the pointer and the one before it to the other side;
    // earlier names are ignored. Dropping a, b and c on the right gives b on the left and c on the
    // right.
    if (names.size() >= 2) paths[2 - side] = names[names.size() - 2].toStdString();
    TOpened opened[2] = {OpenForBase(paths[0]), OpenForBase(paths[1])};

    if (!opened[0].Opened && !opened[1].Opened) return;
    if (!opened[0].Folder && !opened[1].Folder) {
        OpenInViewer(opened[0].Path, opened[1].Path, "", false, false);
        return;
    }
    std::string base[2];
    for (int i = 0; i < 2; ++i) {
        // A side with nothing opened keeps the session's present base, so dropping one folder
        // changes one side only.
        if (!opened[i].Opened)
            base[i] = i == 0 ? CurrentSession->LeftFolder : CurrentSession->RightFolder;
        else
            base[i] = opened[i].Folder ? opened[i].Path : ParentPath(opened[i].Path);
    }
    ChangeBaseFolders(base[0], base[1], true);
}

// ---- Background work and cancelling

void TDirectoryViewerForm::BackgroundWorkStarted() {
    QAction* cancel = Action("CancelBtn");
    // Cancel becomes available on the first tick, 250 ms later. Work that ends sooner stops the
    // timer in BackgroundWorkChanged, so the button does not flicker for short jobs.
    if (!cancelTimer_->isActive() && cancel && !cancel->isEnabled()) cancelTimer_->start();
}

void TDirectoryViewerForm::CancelTimerTick() {
    if (CurrentSession && CurrentSession->Cancelling) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QApplication::restoreOverrideCursor();
        cancelTimer_->stop();
    } else {
        // The timer is left running here; it stops on a tick that finds cancelling under way, or
        // when the work ends.
        Listing->setCursor(Qt::BusyCursor);
    }
    if (QAction* cancel = Action("CancelBtn")) cancel->setEnabled(true);
}

void TDirectoryViewerForm::BackgroundCompareNotice(int32_t argument) {
    if (argument == BackgroundRunStarted) {
        compareStarted_ = true;
        compareStart_ = std::chrono::steady_clock::now();
        BackgroundWorkStarted();
        return;
    }
    // Any argument but the start value counts as the end of a run. The flag keeps an end without a
    // noted start from logging a meaningless time.
    if (compareStarted_ && Preferences.LogMode == lmVerbose) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - compareStart_).count();
        char text[80];
        std::snprintf(text, sizeof text, "Background comparison took %.3f seconds", seconds);
        LogMessage(text, llInfo);
    }
    compareStarted_ = false;
    BackgroundWorkChanged();
}

void TDirectoryViewerForm::BackgroundWorkChanged() {
    UpdateCommands();
    if (!CurrentSession) return;
    TEntryCompareThread* thread = CompareThread();
    // Both the operations and the compare thread must be idle; while either still works, the
    // Cancel button, the cursor and the aborts stay as they are.
    if (CurrentSession->Operations->GetCount() > 0 || (thread && thread->IsBusy())) return;
    cancelTimer_->stop();
    if (QAction* cancel = Action("CancelBtn")) cancel->setEnabled(false);
    Listing->unsetCursor();
    TEntryFactory::Instance()->ResetAborts();
}

void TDirectoryViewerForm::CancelClick() {
    if (!CurrentSession) return;
    // Keeps input out while the work is being cancelled; HandOver also tests this state and
    // ignores requests meanwhile.
    setEnabled(false);
    // Read before CancelAll, so the test further down uses the value from before the cancel.
    const bool contentWanted = ContentCompareWanted.load();
    try {
        CurrentSession->CancelAll();
        Listing->viewport()->update();
        // Pairs left undecided are tested again by their other criteria.
        if (contentWanted && CurrentSession->Root) CurrentSession->Root->RecompareWithoutContent();
    } catch (const std::exception& e) {
        ShowExceptionMessage(e);
    }
    // Placed after the catch so that a failed cancel does not leave the window disabled.
    setEnabled(true);
    BackgroundWorkChanged();
}
