/*
 * Runs the session's operations, each on a thread of its own: loading the two sides, sorting and
 * opening folder rows, the background scan and plain callbacks. Launch enters an operation in its
 * TActionList and starts the thread; Execute calls Run, then posts OpTerminated to the main
 * thread, which takes the operation off the list and frees it. Folder locks are taken on the
 * operation's thread, while changes to children and rows are handed to the main thread and waited
 * for. Cancelling sets a flag that Run polls and also reaches into the open or build under way.
 * The window hooks and the scan stack are shared by all operations, under a lock of their own.
 */
#include "sesOps.h"

#include "SynchedThreads.h"
#include "entFactory.h"
#include "sesCurrent.h"
#include "sesDisplay.h"
#include "zvDispatcher.h"
#include "zvLog.h"

#include <algorithm>
#include <iterator>

namespace {

// Guards both hooks below. They are copied out under it and called after it is let go, so a hook
// may itself set a hook without locking this mutex twice.
std::mutex gHooksLock;
std::function<void(bool)> gWindowEnabler;
std::function<void()> gEmptyFolderTip;

void EnableFolderWindow(bool enabled) {
    std::function<void(bool)> enabler;
    {
        std::lock_guard g(gHooksLock);
        enabler = gWindowEnabler;
    }
    if (enabler) enabler(enabled);
}

void ShowEmptyFolderTip() {
    std::function<void()> handler;
    {
        std::lock_guard g(gHooksLock);
        handler = gEmptyFolderTip;
    }
    if (handler) handler();
}

// The child folder pairs of a folder, read on the main thread where the
// children change, and held: a change may take one out of the tree before
// the caller reaches it.
std::vector<TFolderHold> ChildFolders(TFolderCompare* folder) {
    std::vector<TFolderHold> folders;
    // The detached check and the reading share one trip to the main thread, so the folder cannot
    // leave the tree between them. A detached folder gives an empty list.
    RunOnMainThreadAndWait([&] {
        if (!folder->IsDetached()) folders = HoldChildFolders(folder);
    });
    return folders;
}

// Must run on the main thread, since it reorders children. Folders still to sort are kept in a
// list, so a deep tree does not deepen the call stack. Child folders not yet built are passed
// over.
void SortTree(TFolderCompare* top, int32_t key) {
    std::vector<TFolderCompare*> pending{top};
    while (!pending.empty()) {
        TFolderCompare* folder = pending.back();
        pending.pop_back();
        folder->SortChildren(key);
        for (TEntryCompare* child : folder->Children)
            if (child->IsTFolderCompare() && static_cast<TFolderCompare*>(child)->Built)
                pending.push_back(static_cast<TFolderCompare*>(child));
    }
}

} // namespace

void SetFolderWindowEnabler(std::function<void(bool)> enabler) {
    std::lock_guard g(gHooksLock);
    gWindowEnabler = std::move(enabler);
}

void SetEmptyFolderTipHandler(std::function<void()> handler) {
    std::lock_guard g(gHooksLock);
    gEmptyFolderTip = std::move(handler);
}

// A failure to log is swallowed too, so callers can use this inside a catch block, in a loop that
// must go on, or in the noexcept Execute.
void HandleOperationException(const std::exception& e) {
    try {
        LogException(e, llError);
    } catch (...) {
    }
}

// ---- TActionList ---------------------------------------------------------------------------

TSessionOp* TActionList::GetItem(int32_t index) const {
    // An index out of range gives null. The lock is gone when the pointer is returned, so it stays
    // good only as long as the operation is not freed, which happens on the main thread.
    std::lock_guard g(lock_);
    if (index < 0 || index >= static_cast<int32_t>(items_.size())) return nullptr;
    return *std::next(items_.begin(), index);
}

int32_t TActionList::GetCount() const {
    std::lock_guard g(lock_);
    return static_cast<int32_t>(items_.size());
}

void TActionList::Add(TSessionOp* op) {
    {
        std::lock_guard g(lock_);
        // Tested under the lock that CancelAll takes to copy the list. An operation added before
        // that copy is in it and gets cancelled; one that comes later finds the flag set and is
        // refused here.
        if (Cancelling) throw ECanceledActionError();
        if (where_.count(op)) return;
        where_[op] = items_.insert(items_.end(), op);
        // The event changes under the same lock as the list, so it is set when the last operation
        // goes and reset when one comes in. Changed outside the lock, a late reset could follow
        // the last removal and leave a waiter hanging.
        IdleEvent.ResetEvent();
    }
    // Called without the lock, so that the handler can ask for GetCount or GetItem. An operation
    // already listed returns earlier and does not fire it.
    if (OnAdd) OnAdd(this);
}

// An operation that is not listed is ignored, with no OnRemove. The iterator kept in where_ finds
// its place without searching the list.
void TActionList::Remove(TSessionOp* op) {
    {
        std::lock_guard g(lock_);
        auto it = where_.find(op);
        if (it == where_.end()) return;
        items_.erase(it->second);
        where_.erase(it);
        if (items_.empty()) IdleEvent.SetEvent();
    }
    if (OnRemove) OnRemove(this);
}

void TActionList::WaitUntilIdle() {
    // Operations leave the list through OpTerminated, which is posted to the main thread. The wait
    // therefore has to keep dispatching messages: a plain blocking wait there would hold up the
    // very removals it waits for.
    if (GetCount() > 0) WaitWithMessageLoop(IdleEvent);
}

void TActionList::CancelAll() {
    // The old value is kept because a second CancelAll can start from the message loop of the
    // first. The inner one saves true and puts true back, so new operations stay refused until the
    // outer one restores false.
    const bool wasCancelling = Cancelling.exchange(true);
    struct TRestore {
        std::atomic<bool>& flag;
        bool value;
        ~TRestore() { flag = value; }
    } restore{Cancelling, wasCancelling};
    std::vector<TSessionOp*> ops;
    {
        std::lock_guard g(lock_);
        // Newest first: operations added as A, B, C are cancelled as C, B, A. The copy lets Cancel
        // run without the list's lock.
        ops.assign(items_.rbegin(), items_.rend());
    }
    // An operation is freed only on the main thread, by OpTerminated, which
    // cannot run before this loop ends: none of these is freed meanwhile.
    for (TSessionOp* op : ops) {
        try {
            op->Cancel();
        } catch (const std::exception& e) {
            // One Cancel that fails is logged, and the remaining operations are still cancelled.
            HandleOperationException(e);
        }
    }
    WaitUntilIdle();
}

// ---- TSessionOp -----------------------------------------------------------------------------

TSessionOp::~TSessionOp() {
    // Destroying a std::thread that is still joinable ends the program, so it is joined first. A
    // thread cannot join itself, hence the detach when the destructor runs on the operation's own
    // thread.
    try {
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                thread_.join();
        }
    } catch (...) {
    }
}

// Takes ownership of op. The order matters: listed first, then the registered callback, then the
// thread, so whatever the callback sets up is in place before Run starts. If the list refuses the
// operation, the callback is not called and op is freed.
void TSessionOp::Launch(std::unique_ptr<TSessionOp> op, const std::function<void()>& registered) {
    TActionList* owner = op->Owner;
    owner->Add(op.get());
    try {
        if (registered) registered();
        TSessionOp* self = op.get();
        op->thread_ = std::thread([self] { self->Execute(); });
    } catch (...) {
        // Taken off the list before the exception leaves, as op is freed on the way out and the
        // list must not keep a dangling pointer.
        owner->Remove(op.get());
        throw;
    }
    // From here the operation belongs to OpTerminated, which deletes it.
    op.release();
}

void TSessionOp::Execute() noexcept {
    threadId_ = std::this_thread::get_id();
    try {
        Run();
    } catch (const std::exception& e) {
        HandleOperationException(e);
    } catch (...) {
    }
    // Posted however Run ended, so that a failed operation leaves the list as well. It comes last
    // because the destructor that follows on the main thread joins this thread.
    try {
        PostToMainThread([this] { OpTerminated(); });
    } catch (...) {
    }
}

void TSessionOp::OpTerminated() {
    try {
        // Leaves the list before being deleted. An exception from an OnRemove handler is logged,
        // so the delete below still happens.
        Owner->Remove(this);
    } catch (const std::exception& e) {
        HandleOperationException(e);
    }
    // The thread has only its return left to run.
    delete this;
}

// ---- TDisplayOp ------------------------------------------------------------------------------

TDisplayOp::TDisplayOp(TActionList* owner, TDisplayHandler* handler, TDisplayOpKind kind,
                       TFolderCompare* folder, int32_t argument)
    : TSessionOp(owner), Kind(kind), Handler(handler), Folder(folder), Argument(argument), hold_(folder) {}

void TDisplayOp::Start(TActionList* owner, TDisplayHandler* handler, TDisplayOpKind kind,
                       TFolderCompare* folder, int32_t argument) {
    Launch(std::unique_ptr<TSessionOp>(new TDisplayOp(owner, handler, kind, folder, argument)));
}

// The flag is set first, so a walk stops at its next check even when no load is there to cancel.
// Folder moves along with ExpandWalk, so it is read once into a local for both the test and the
// call.
void TDisplayOp::Cancel() {
    Terminate();
    if (TFolderCompare* folder = Folder.load()) folder->CancelLoad();
}

// Runs body with the folder's rows hidden and the window disabled, then puts rows, selection and
// scroll position back. An exception from body is kept until all that is done and then thrown on.
void TDisplayOp::RebuildBracket(TFolderCompare* folder, const std::function<void()>& body) {
    // A folder that was closed stays closed.
    bool wasExpanded = true;
    RunOnMainThreadAndWait([&] {
        wasExpanded = folder->Expanded;
        try {
            EnableFolderWindow(false);
            Handler->BeginUpdate();
            Handler->SaveSelection();
            Handler->SaveScrollPosition();
            if (!folder->IsDetached()) Handler->HideChildren(folder);
        } catch (...) {
        }
    });
    std::exception_ptr failure;
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    // Each group has its own try, so rows that cannot be shown do not leave the update open or the
    // window disabled.
    RunOnMainThreadAndWait([&] {
        try {
            if (wasExpanded && !folder->IsDetached()) Handler->ShowChildren(folder);
        } catch (...) {
        }
        try {
            Handler->RestoreScrollPosition();
            Handler->RestoreSelection();
        } catch (...) {
        }
        try {
            Handler->EndUpdate();
        } catch (...) {
        }
        try {
            EnableFolderWindow(true);
        } catch (...) {
        }
    });
    if (failure) std::rethrow_exception(failure);
}

void TDisplayOp::Run() {
    if (Kind > dokExpandDiffs) return;
    TFolderCompare* folder = Folder.load();
    if (!folder) return;
    try {
        switch (Kind) {
        case dokSort: {
            TFolderLockGuard guard(folder);
            // Children change on the main thread only, so the sort runs there.
            if (folder->Built)
                RebuildBracket(folder, [&] { RunOnMainThreadAndWait([&] { SortTree(folder, Argument); }); });
            break;
        }
        // Argument 0 only rebuilds the rows. Otherwise the filters are refreshed from the root,
        // not just from this folder, and the background scan is queued again. A folder not built
        // yet has no rows, so only its name filters are updated.
        case dokRefresh: {
            TFolderLockGuard guard(folder);
            if (folder->Built) {
                RebuildBracket(folder, [&] {
                    if (Argument == 0) return;
                    RunOnMainThreadAndWait([&] {
                        if (TBaseFolderCompare* root = folder->Root()) root->RefreshFilters(true);
                        if (BackgroundScanning && CurrentSession)
                            CurrentSession->StartBackgroundScan(nullptr);
                    });
                });
            } else if (Argument != 0) {
                if (TCompareCriteria* criteria = folder->GetCriteria()) criteria->UpdateNameFilters();
            }
            break;
        }
        case dokExpand: {
            {
                TFolderLockGuard guard(folder);
                try {
                    if (!folder->Built) BuildFolderCompare(folder);
                } catch (const ELoadCanceledError&) {
                    // Thrown on to the outer handler, so that a cancelled build is not reported as
                    // an unreadable folder.
                    throw;
                } catch (const std::exception& e) {
                    LogProblem(UnreadFolderText(folder, e));
                    // Leaves the switch, so a folder that could not be read gets no empty-folder
                    // tip.
                    break;
                }
                // A folder that left the tree meanwhile has no rows to show.
                RunOnMainThreadAndWait([&] {
                    if (!folder->IsDetached()) Handler->ShowChildren(folder);
                });
            }
            EmptyFolderTipCheck(folder);
            break;
        }
        case dokCollapse: {
            TFolderLockGuard guard(folder);
            RunOnMainThreadAndWait([&] {
                if (!folder->IsDetached()) Handler->HideChildren(folder);
            });
            break;
        }
        case dokCollapseAll: {
            TFolderLockGuard guard(folder);
            RebuildBracket(folder, [&] {
                for (TFolderHold& child : ChildFolders(folder)) {
                    if (Terminated()) break;
                    if (child->Built) CollapseWalk(child.get());
                    child.Release();
                }
            });
            break;
        }
        case dokExpandAll:
        case dokExpandDiffs: {
            bool topFiltered = false;
            // When the starting folder is itself filtered out, the walk ignores the filters below
            // it, or it would pass over everything. A root has no parent and counts as not
            // filtered.
            topFiltered = folder->Parent && folder->IsFiltered(3);
            {
                // The scope ends the reading ahead, and joins its threads, before the tip is
                // checked. listAhead_ is cleared first, as it points to this local.
                TListAhead ahead(TListAhead::DefaultThreads());
                listAhead_ = &ahead;
                try {
                    ExpandWalk(folder, topFiltered);
                } catch (const ELoadCanceledError&) {
                } catch (const std::exception& e) {
                    LogProblem(UnreadFolderText(folder, e));
                }
                listAhead_ = nullptr;
            }
            Folder = folder;
            EmptyFolderTipCheck(folder);
            break;
        }
        }
    } catch (const EZVException&) {
        // Cancelled builds and failed listings end the operation quietly.
    }
}

// Each folder stays locked while the folders below it are walked; the path
// is kept in a list rather than on the stack, as deep as the tree goes.
void TDisplayOp::CollapseWalk(TFolderCompare* top) {
    struct TLevel {
        std::unique_ptr<TFolderLockGuard> guard;
        std::vector<TFolderHold> children;
        size_t next = 0;
    };
    std::vector<TLevel> path;
    // Locks the folder, hides its rows, then reads its children. Leaving a level drops its guard,
    // so a folder stays locked until those below it are done.
    auto enter = [&](TFolderCompare* folder) {
        auto guard = std::make_unique<TFolderLockGuard>(folder);
        RunOnMainThreadAndWait([&] {
            if (!folder->IsDetached()) Handler->HideChildren(folder);
        });
        path.push_back({std::move(guard), ChildFolders(folder), 0});
    };
    enter(top);
    while (!path.empty()) {
        TLevel& level = path.back();
        if (Terminated() || level.next >= level.children.size()) {
            path.pop_back();
            // next was already advanced when the child was entered, so the child just left is at
            // next - 1: with next at 3 it is children[2]. Its lock went with the popped level,
            // before this hold on it ends.
            if (!path.empty()) path.back().children[path.back().next - 1].Release();
            continue;
        }
        TFolderHold& child = level.children[level.next++];
        if (child->Built)
            enter(child.get());
        else
            child.Release();
    }
}

// Holds the folders of the path locked while it walks below them; the
// main thread keeps dispatching while it waits for any of them, so the
// walk's own main-thread steps always run. The path is kept in a list
// rather than on the stack: a chain of folders thousands deep is walked too.
void TDisplayOp::ExpandWalk(TFolderCompare* top, bool topFiltered) {
    struct TLevel {
        TFolderCompare* folder;
        std::unique_ptr<TFolderLockGuard> guard;
        std::vector<TFolderHold> children;
        size_t next = 0;
    };
    std::vector<TLevel> path;
    // Builds and shows the folder and goes down into it; false when it is
    // passed over.
    auto enter = [&](TFolderCompare* folder, bool start) {
        if (Terminated()) return false;
        if (!start && folder->IsFilePair()) return false;
        auto guard = std::make_unique<TFolderLockGuard>(folder);
        if (!topFiltered && folder->IsFiltered(3) && folder->Parent) return false;
        std::vector<TFolderHold> children;
        bool shown = false;
        // Runs on the main thread, either inside the build's own trip or in the one made below for
        // a folder already built. shown records that it ran, so it is not run twice.
        auto show = [&] {
            shown = true;
            Folder = folder;
            // Left the tree while it was built: nothing of it is shown or walked.
            if (folder->IsDetached()) return;
            if (Kind == dokExpandAll) {
                // In dokExpandDiffs a folder is shown only if its State has a bit besides
                // csPending and csExact. One with csExact alone is not opened, yet its children
                // are still read and walked.
                Handler->ShowChildren(folder);
            } else if (folder->State.load() & ~(csPending | csExact)) {
                // Outermost first: a folder's rows appear only below a shown
                // parent. Above an open folder whose row shows, all is open.
                std::vector<TFolderCompare*> chain;
                // With an open root R, a closed A below it and a closed B below that, the climb
                // from B collects B and A and stops at R. Going backwards then shows A before B.
                for (TFolderCompare* f = folder; f; f = f->Parent) {
                    if (f->Expanded && (!f->Parent || Handler->RowOf(f) >= 0)) break;
                    chain.push_back(f);
                }
                for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                    if (!(*it)->Expanded) Handler->ShowChildren(*it);
            }
            children = HoldChildFolders(folder);
            // The walk reads these next, in this order.
            if (listAhead_) {
                std::vector<TEntry*> sides;
                for (TFolderHold& child : children) {
                    // The same tests that enter makes, so nothing is listed ahead for folders the
                    // walk will pass over.
                    if (child->IsFilePair() || (!topFiltered && child->IsFiltered(3))) continue;
                    sides.push_back(child->GetEntry(1));
                    sides.push_back(child->GetEntry(2));
                }
                listAhead_->Add(sides);
            }
        };
        // A folder built now is shown in the build's own trip to the main thread.
        try {
            if (!folder->Built)
                BuildFolderCompare(folder, [&] {
                    if (!Terminated()) show();
                });
        } catch (...) {
            // Cancel reaches Folder: it goes back to this folder before the hold ends.
            if (shown) Folder = folder;
            throw;
        }
        if (Terminated()) {
            if (shown) Folder = folder;
            return false;
        }
        if (!shown) RunOnMainThreadAndWait(show);
        path.push_back({folder, std::move(guard), std::move(children), 0});
        return true;
    };
    // Every folder of the path goes back to being Folder as the walk leaves it.
    struct TRestore {
        // Matters when an exception leaves the walk; after a normal end the path is already empty.
        // Levels go innermost first, so Folder finishes at the top, and being declared after path
        // it runs while path still exists.
        TDisplayOp* op;
        std::vector<TLevel>& path;
        ~TRestore() {
            while (!path.empty()) {
                op->Folder = path.back().folder;
                path.pop_back();
            }
        }
    } restore{this, path};
    // If the top is passed over, path stays empty and the loop does not run. A failure to read the
    // top goes to Run, which reports it.
    enter(top, true);
    while (!path.empty()) {
        TLevel& level = path.back();
        if (Terminated() || level.next >= level.children.size()) {
            Folder = level.folder;
            path.pop_back();
            if (!path.empty()) {
                // Folder moves to the parent before the child's hold ends, so a Cancel at this
                // moment does not reach a folder that may be freed.
                Folder = path.back().folder;
                path.back().children[path.back().next - 1].Release();
            }
            continue;
        }
        TFolderHold& child = level.children[level.next++];
        // Copied now because enter can grow path and move its levels, which would leave the level
        // reference dangling. child stays good, since a moved vector keeps its elements where they
        // are.
        TFolderCompare* parent = level.folder;
        bool entered = false;
        // One folder that cannot be read is reported and passed over: its
        // siblings and every later folder are still walked.
        try {
            entered = enter(child.get(), false);
        } catch (const ELoadCanceledError&) {
            throw;
        } catch (const std::exception& e) {
            LogProblem(UnreadFolderText(child.get(), e));
        }
        if (!entered) {
            Folder = parent;
            child.Release();
        }
    }
}

// The tip is for a folder that has no row although all its ancestors are open. If an ancestor is
// closed, that alone explains the absent row and nothing is shown. A root is left out.
void TDisplayOp::EmptyFolderTipCheck(TFolderCompare* folder) {
    if (Terminated()) return;
    // The parent is read where it changes; a folder that left the tree has none.
    RunOnMainThreadAndWait([&] {
        if (!folder->Parent || Handler->RowOf(folder) >= 0) return;
        for (TFolderCompare* a = folder->Parent; a; a = a->Parent)
            if (!a->Expanded) return;
        ShowEmptyFolderTip();
    });
}

// ---- TLoadSession ----------------------------------------------------------------------------

TLoadSession::TLoadSession(TActionList* owner, TCurrentSession* session, std::string leftPath,
                           std::string rightPath)
    : TSessionOp(owner), Session(session), LeftPath(std::move(leftPath)), RightPath(std::move(rightPath)) {}

void TLoadSession::Start(TActionList* owner, TCurrentSession* session, const std::string& leftPath,
                         const std::string& rightPath) {
    Launch(std::unique_ptr<TSessionOp>(new TLoadSession(owner, session, leftPath, rightPath)));
}

// The entries are put in place before the thread starts, and the paths are empty. OpenSide then
// finds a side already filled and leaves it alone.
void TLoadSession::Start(TActionList* owner, TCurrentSession* session, TEntry* left, TEntry* right) {
    Launch(std::unique_ptr<TSessionOp>(new TLoadSession(owner, session, {}, {})), [&] {
        session->Root->SetEntry(1, left);
        session->Root->SetEntry(2, right);
    });
}

// What there is to interrupt depends on the phase: an open is cancelled in the factory by thread
// id, a build through its folder. Building can already be null if the build ended after Phase was
// read.
void TLoadSession::Cancel() {
    Terminate();
    switch (Phase.load()) {
    case lpOpening:
        if (TEntryFactory* factory = TEntryFactory::Instance()) factory->Cancel(ThreadId());
        break;
    case lpBuilding: {
        std::lock_guard g(Lock);
        if (Building) Building->CancelLoad();
        break;
    }
    default:
        break;
    }
}

void TLoadSession::CheckStop() {
    if (Terminated()) throw ESessionOpError("Session load cancelled");
}

// Fills one side unless it already has a real entry. An open that returns false and one that
// throws both leave the side missing, with the reason in OpenFailures; an empty path leaves it
// missing with no reason.
void TLoadSession::OpenSide(int32_t side, const std::string& path) {
    TBaseFolderCompare* root = Session->Root.get();
    TEntry* current = root->GetEntry(side);
    if (current && current != MissingSideContainer()) return;
    TEntry* entry = nullptr;
    std::string failure;
    if (!path.empty()) {
        Phase = lpOpening;
        try {
            if (!FactoryOpenPathEx(path, ekFolder, efoNone, entry)) {
                entry = nullptr;
                failure = TEntryFactory::LastOpenFailure();
            }
        } catch (const std::exception& e) {
            // The side stays missing; the reason goes to the log.
            entry = nullptr;
            failure = e.what();
            LogException(e, llInfo);
        }
        Phase = lpIdle;
    }
    if (entry && IsFolderContainer(entry) && !(entry->GetKind() & ekPlaceholder)) {
        RunOnMainThreadAndWait([&] { root->SetEntry(side, entry); });
        return;
    }
    // An entry opened but not used is freed.
    if (entry) {
        // Takes a reference and drops it again, since no reference was taken on the entry here
        // that a lone Release could give back.
        entry->AddRef();
        entry->Release();
    }
    RunOnMainThreadAndWait([&] {
        root->SetEntry(side, nullptr);
        Session->OpenFailures[side - 1] = failure;
    });
}

void TLoadSession::BuildRoot() {
    TBaseFolderCompare* root = Session->Root.get();
    {
        std::lock_guard g(Lock);
        // Set before Phase turns to lpBuilding, so a Cancel that sees the new phase finds the
        // folder. At the end the phase goes back first, then the pointer.
        Building = root;
    }
    Phase = lpBuilding;
    struct TEndBuild {
        TLoadSession* op;
        ~TEndBuild() {
            op->Phase = lpIdle;
            std::lock_guard g(op->Lock);
            op->Building = nullptr;
        }
    };
    try {
        TEndBuild end{this};
        try {
            BuildFolderCompare(root);
        } catch (...) {
            Terminate();
            throw;
        }
    } catch (const EContainerError& e) {
        LogException(e, llInfo);
        throw;
    }
    // The children change on the main thread only.
    RunOnMainThreadAndWait([&] { root->SortChildren(Session->DisplayCriteria->SortBy); });
    if (Terminated()) return;
    bool empty = true;
    RunOnMainThreadAndWait([&] {
        if (!root->Expanded) Session->DisplayHandler->ShowChildren(root);
        empty = root->GetChildCount() == 0;
    });
    if (Terminated() || empty) return;
    RunOnMainThreadAndWait([&] {
        const bool expandAll = ExpandAllOnLoad.load();
        if (Session->ExpandOnLoad || expandAll) {
            // ExpandAllOnLoad wins over ExpandDiffsOnly: with both set the kind is dokExpandAll.
            // With only ExpandOnLoad and ExpandDiffsOnly set it is dokExpandDiffs.
            const TDisplayOpKind kind =
                expandAll || !Session->ExpandDiffsOnly ? dokExpandAll : dokExpandDiffs;
            try {
                // Runs as a separate operation that locks the root, which this load still holds. A
                // list that is being cancelled refuses it, and the load simply ends without
                // expanding.
                TDisplayOp::Start(Session->Operations.get(), Session->DisplayHandler.get(), kind, root, 0);
            } catch (const ECanceledActionError&) {
            }
        }
        if (BackgroundScanning) Session->StartBackgroundScan(nullptr);
        if (ContentCompareWanted)
            if (IContentCompareQueue* queue = ContentCompareQueue()) queue->Enqueue(root);
    });
}

void TLoadSession::Run() {
    TBaseFolderCompare* root = Session->Root.get();
    try {
        TFolderLockGuard guard(root);
        try {
            CheckStop();
            // Kept rather than thrown at once, so that LoadDone runs on the main thread even when
            // a side failed or the load was cancelled between the sides.
            std::exception_ptr openFailure;
            try {
                OpenSide(1, LeftPath);
                CheckStop();
                OpenSide(2, RightPath);
            } catch (...) {
                openFailure = std::current_exception();
            }
            RunOnMainThreadAndWait([&] { Session->LoadDone(); });
            if (openFailure) std::rethrow_exception(openFailure);
            CheckStop();
            // Reasons left from before are taken and dropped, so that those taken after the build
            // belong to it.
            for (int32_t side = 1; side <= 2; ++side)
                TakeRootListingFailure(side);
            BuildRoot();
            // A side whose listing failed is left missing; the script says why.
            for (int32_t side = 1; side <= 2; ++side)
                if (std::string why = TakeRootListingFailure(side); !why.empty())
                    RunOnMainThreadAndWait([&] { Session->OpenFailures[side - 1] = why; });
            CheckStop();
            const TEntryRef left = root->HoldEntry(1);
            const TEntryRef right = root->HoldEntry(2);
            LogMessage("Load Comparison: " + left->GetFullPath() + " <-> " + right->GetFullPath(), llInfo);
        } catch (const std::exception& e) {
            LogException(e, llInfo);
            RunOnMainThreadAndWait([&] {
                for (int32_t side = 1; side <= 2; ++side) {
                    TEntry* entry = root->GetEntry(side);
                    // A side that was opened but has no children cached was not read, so it
                    // becomes missing; a side already listed is kept. A reason recorded earlier is
                    // not overwritten by this one.
                    if (entry && entry != MissingSideContainer() && !entry->HasCache(cfChildren)) {
                        root->SetEntry(side, nullptr);
                        // A base folder that opened but could not be read.
                        if (Session->OpenFailures[side - 1].empty()) Session->OpenFailures[side - 1] = e.what();
                    }
                }
                Session->LoadDone();
            });
        }
        // Reached after success and failure alike, with the root still locked.
        RunOnMainThreadAndWait([&] { Session->FireLoadDone(); });
    } catch (const std::exception& e) {
        HandleOperationException(e);
    }
}

// ---- Background scan ------------------------------------------------------------------------

namespace {

// The scan and its stack: the top is the end of the list; each pair's
// place is kept in an index so moving or removing one costs O(1).
std::mutex gScanLock;
// Does not own the scan. Null means that the next QueueForBackgroundScan starts a new one; the
// stack outlives any single scan.
TAutoLoad* gScan = nullptr;
std::list<TFolderCompare*> gStack;
std::unordered_map<TFolderCompare*, std::list<TFolderCompare*>::iterator> gStackIndex;

// Under gScanLock.
void PushOnTop(TFolderCompare* folder) {
    if (auto it = gStackIndex.find(folder); it != gStackIndex.end()) {
        // splice moves the node without invalidating its iterator, so the index entry needs no
        // update.
        gStack.splice(gStack.end(), gStack, it->second);
        return;
    }
    gStackIndex[folder] = gStack.insert(gStack.end(), folder);
}

TFolderCompare* PopTop() {
    if (gStack.empty()) return nullptr;
    TFolderCompare* folder = gStack.back();
    gStack.pop_back();
    gStackIndex.erase(folder);
    return folder;
}

// The root is taken in all cases. Directly below it a pair needs two different entries, so a
// folder present on one side alone is skipped there; deeper down such a pair is accepted.
bool Eligible(TFolderCompare* folder) {
    if (folder->IsComparisonRoot()) return true;
    if (folder->IsFiltered(3) || folder->IsFilePair()) return false;
    if (folder->Parent && folder->Parent->IsComparisonRoot()) {
        TEntry* left = folder->GetEntry(1);
        TEntry* right = folder->GetEntry(2);
        if (!left || !right || left == right) return false;
    }
    return true;
}

} // namespace

TAutoLoad::TAutoLoad(TActionList* owner, TCurrentSession* session) : TSessionOp(owner), Session(session) {}

void QueueForBackgroundScan(TFolderCompare* folder) {
    TCurrentSession* session = CurrentSession;
    if (!session) return;
    // Held through the launch and the push. The new thread needs this lock to take its first
    // folder, so it cannot find the stack empty and quit before the push. Launch also calls OnAdd
    // while it is held, so that handler must not call anything here that takes it.
    std::lock_guard g(gScanLock);
    if (!gScan) {
        BackgroundScanning = true;
        auto* scan = new TAutoLoad(session->Operations.get(), session);
        try {
            TAutoLoad::Launch(std::unique_ptr<TSessionOp>(scan), [&] { gScan = scan; });
        } catch (const ECanceledActionError&) {
            // Launch has already freed the scan, so the pointer must not stay. The folder is not
            // queued in this case.
            gScan = nullptr;
            return;
        } catch (...) {
            gScan = nullptr;
            throw;
        }
    }
    if (folder) {
        PushOnTop(folder);
    } else if (TFolderCompare* root = session->Root.get(); !gStackIndex.count(root)) {
        // A null folder stands for the root, which goes to the bottom: pairs already waiting are
        // scanned before it. If it is already queued it keeps its place.
        gStackIndex[root] = gStack.insert(gStack.begin(), root);
    }
}

// The stack holds plain pointers, so a pair must be taken out before it is freed. One that is not
// queued is ignored.
void RemoveFromBackgroundScan(TFolderCompare* folder) {
    std::lock_guard g(gScanLock);
    auto it = gStackIndex.find(folder);
    if (it == gStackIndex.end()) return;
    gStack.erase(it->second);
    gStackIndex.erase(it);
}

std::vector<TFolderCompare*> BackgroundScanStack() {
    std::lock_guard g(gScanLock);
    return std::vector<TFolderCompare*>(gStack.rbegin(), gStack.rend());
}

bool BackgroundScanRunning() {
    std::lock_guard g(gScanLock);
    return gScan != nullptr;
}

void TAutoLoad::Cancel() {
    Terminate();
    std::lock_guard g(gScanLock);
    if (Building) Building->CancelLoad();
    // Cleared at once, so a new scan can start while this one is still winding down. The stack is
    // left as it is for the next scan.
    if (gScan == this) gScan = nullptr;
}

void TAutoLoad::Run() {
    struct TForget {
        TAutoLoad* self;
        ~TForget() {
            std::lock_guard g(gScanLock);
            // A newer scan may have taken the place by now; its pointer must stay.
            if (gScan == self) gScan = nullptr;
        }
    } forget{this};
    while (BackgroundScanning && !Terminated()) {
        // Held from the moment it leaves the stack, which a pair leaves
        // before it can be freed.
        TFolderHold folder;
        {
            std::lock_guard g(gScanLock);
            while (TFolderCompare* top = PopTop()) {
                const bool eligible = Eligible(top);
                top->ScanSkipped = !eligible;
                if (eligible) {
                    folder = TFolderHold(top);
                    break;
                }
            }
            if (!folder.get()) {
                // Done under the same lock that found the stack empty. A folder queued just
                // afterwards then starts a new scan instead of being pushed for one that is about
                // to end.
                if (gScan == this) gScan = nullptr;
                break;
            }
            Building = folder.get();
        }
        try {
            TFolderLockGuard guard(folder.get());
            if (!folder->Built) BuildFolderCompare(folder.get());
        } catch (...) {
        }
        {
            std::lock_guard g(gScanLock);
            Building = nullptr;
        }
        // A folder that could not be built is dropped and the next one is taken. When the scan was
        // stopped, the loop's own test ends it.
        if (Terminated() || !BackgroundScanning || !folder->Built) continue;
        // Pushed on the main thread, where the children cannot leave the tree
        // between being read and being put on the stack.
        bool ours = true;
        RunOnMainThreadAndWait([&] {
            // Locked inside the main-thread step, not around the wait: the main thread takes this
            // lock too, and would block if the scan held it while waiting for that thread.
            std::lock_guard g(gScanLock);
            ours = gScan == this;
            if (!ours || folder->IsDetached()) return;
            const std::vector<TEntryCompare*>& children = folder->Children;
            // Pushed last to first, so that for children A, B, C the next one popped is A. The
            // scan thus goes depth first in the children's own order.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                if ((*it)->IsTFolderCompare()) PushOnTop(static_cast<TFolderCompare*>(*it));
        });
        if (!ours) break;
    }
    BackgroundScanDone = true;
}

// ---- TGenericFunctionOp ----------------------------------------------------------------------

TGenericFunctionOp::TGenericFunctionOp(TActionList* owner, TCallback callback, void* job,
                                       std::shared_ptr<TEvent> doneEvent)
    : TSessionOp(owner), Callback(std::move(callback)), Job(job), DoneEvent(std::move(doneEvent)) {}

void TGenericFunctionOp::Start(TActionList* owner, TCallback callback, void* job,
                               std::shared_ptr<TEvent> doneEvent) {
    Launch(std::unique_ptr<TSessionOp>(
        new TGenericFunctionOp(owner, std::move(callback), job, std::move(doneEvent))));
}

// The callback gets the address of CancelFlag and has to poll it to stop early. DoneEvent is
// signalled even after the callback throws a standard exception, so a waiter is released; being
// shared, the event lives on if that waiter has already gone.
void TGenericFunctionOp::Run() {
    try {
        if (Callback) Callback(Job, &CancelFlag);
    } catch (const std::exception& e) {
        HandleOperationException(e);
    }
    try {
        if (DoneEvent) DoneEvent->SetEvent();
    } catch (const std::exception& e) {
        HandleOperationException(e);
    }
}
