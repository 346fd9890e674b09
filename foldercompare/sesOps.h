// Session operations: everything long in the current session (loading a
// comparison, building and showing folders, the background scan, generic
// jobs such as re-reading changed entries) runs on a short-lived thread of
// its own, registered in the session's operation list while it runs, so that
// the session can cancel them all and wait until none is left.
//
// An operation changes the comparison tree only under the folder lock and
// only through the main thread; it frees itself when it ends and is taken
// off its list on the main thread.
#pragma once

#include "TWSyncObjs.h"
#include "sesCompare.h"
#include "sesListAhead.h"
#include "zvExceptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class TCurrentSession;
class TDisplayHandler;
class TSessionOp;

// An operation was started while all of them are being cancelled.
class ECanceledActionError : public EZVException {
public:
    ECanceledActionError() : EZVException("System cancel in progress") {}
};

class ESessionOpError : public EZVException {
public:
    using EZVException::EZVException;
};

// ---- Hooks of the folder window -------------------------------------------------------
// Main thread; empty to remove. Without them nothing is shown or disabled.

// Disables (false) and enables (true) the folder window around a rebuild of the rows.
void SetFolderWindowEnabler(std::function<void(bool enabled)> enabler);
// A folder opened by the user shows nothing because the filters leave it
// empty; the window offers its tip (and decides whether it still may).
void SetEmptyFolderTipHandler(std::function<void()> handler);

// ---- Operation list ----------------------------------------------------------------------

class TActionList {
public:
    TActionList() = default;
    TActionList(const TActionList&) = delete;
    TActionList& operator=(const TActionList&) = delete;

    // nullptr outside 0..count-1.
    TSessionOp* GetItem(int32_t index) const;
    int32_t GetCount() const;

    // Raises ECanceledActionError while CancelAll runs.
    void Add(TSessionOp* op);
    void Remove(TSessionOp* op);
    // Returns when no operation is registered; the main thread keeps
    // dispatching meanwhile, so the operations' main-thread steps still run.
    void WaitUntilIdle();
    // Cancels every operation, the last first, and waits until none is left.
    // No operation can register meanwhile.
    void CancelAll();

    std::atomic<bool> Cancelling{false};
    // Set exactly while no operation is registered.
    TEvent IdleEvent{true, true};
    // Called on the main thread after an operation was added or removed.
    std::function<void(TActionList* sender)> OnAdd;
    std::function<void(TActionList* sender)> OnRemove;

private:
    mutable std::mutex lock_;
    std::list<TSessionOp*> items_;
    std::unordered_map<TSessionOp*, std::list<TSessionOp*>::iterator> where_;
};

// ---- Operations -----------------------------------------------------------------------------

class TSessionOp {
public:
    explicit TSessionOp(TActionList* owner) : Owner(owner) {}
    virtual ~TSessionOp();
    TSessionOp(const TSessionOp&) = delete;
    TSessionOp& operator=(const TSessionOp&) = delete;

    // Main thread. Stops the operation as soon as it can.
    virtual void Cancel() = 0;

    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_.load(); }
    std::thread::id ThreadId() const { return threadId_.load(); }

    TActionList* const Owner;

protected:
    // Registers op on its list (which may raise: op is then freed and
    // nothing is registered), runs registered() (a raise there unregisters
    // and frees it too) and starts its thread. The operation frees itself.
    static void Launch(std::unique_ptr<TSessionOp> op, const std::function<void()>& registered = {});

    virtual void Run() = 0;

private:
    void Execute() noexcept;
    // Main thread, after the thread has ended its work.
    void OpTerminated();

    std::atomic<bool> terminated_{false};
    std::atomic<std::thread::id> threadId_{};
    std::thread thread_;
};

enum TDisplayOpKind : uint8_t {
    dokSort = 0,
    dokRefresh = 1,
    dokExpand = 2,
    dokExpandAll = 3,
    dokCollapse = 4,
    dokCollapseAll = 5,
    dokExpandDiffs = 6
};

class TDisplayOp : public TSessionOp {
public:
    // Main thread. argument: the sort key for dokSort; non-zero re-applies
    // the filters for dokRefresh. Raises ECanceledActionError.
    static void Start(TActionList* owner, TDisplayHandler* handler, TDisplayOpKind kind,
                      TFolderCompare* folder, int32_t argument);

    void Cancel() override;

    const TDisplayOpKind Kind;
    TDisplayHandler* const Handler;
    // During the expand walks: the folder being shown. Always a folder the
    // operation holds, so Cancel can reach it.
    std::atomic<TFolderCompare*> Folder;
    const int32_t Argument;

protected:
    void Run() override;

private:
    TDisplayOp(TActionList* owner, TDisplayHandler* handler, TDisplayOpKind kind, TFolderCompare* folder,
               int32_t argument);
    // Runs body on the main thread between the steps that take the folder's
    // rows down and put them back.
    void RebuildBracket(TFolderCompare* folder, const std::function<void()>& body);
    // The walks' folder is held by their caller.
    void ExpandWalk(TFolderCompare* top, bool topFiltered);
    void CollapseWalk(TFolderCompare* folder);
    void EmptyFolderTipCheck(TFolderCompare* folder);

    // The folder it was started on, held from the start (main thread) until
    // the operation is freed.
    TFolderHold hold_;
    // While an expand walk runs: lists the folders it reaches next.
    TListAhead* listAhead_ = nullptr;
};

// Why the last build on this thread could not list a side of a comparison
// root (which it then left missing); empty when it could. Read once.
std::string TakeRootListingFailure(int32_t side);

class TLoadSession : public TSessionOp {
public:
    // Main thread. Raises ECanceledActionError.
    static void Start(TActionList* owner, TCurrentSession* session, const std::string& leftPath,
                      const std::string& rightPath);
    // The two entries go into the root at once; the paths stay empty.
    static void Start(TActionList* owner, TCurrentSession* session, TEntry* left, TEntry* right);

    void Cancel() override;

    enum TPhase : uint8_t { lpIdle = 0, lpOpening = 1, lpBuilding = 2 };

    std::mutex Lock;
    TFolderCompare* Building = nullptr; // under Lock
    TCurrentSession* const Session;
    const std::string LeftPath;
    const std::string RightPath;
    std::atomic<uint8_t> Phase{lpIdle};

protected:
    void Run() override;

private:
    TLoadSession(TActionList* owner, TCurrentSession* session, std::string leftPath, std::string rightPath);
    void CheckStop();
    void OpenSide(int32_t side, const std::string& path);
    void BuildRoot();
};

// The background scan: builds the folders of the comparison that are not
// built yet, depth first, while BackgroundScanning is on. One at most runs.
class TAutoLoad : public TSessionOp {
public:
    void Cancel() override;

protected:
    void Run() override;

private:
    friend void QueueForBackgroundScan(TFolderCompare* folder);
    TAutoLoad(TActionList* owner, TCurrentSession* session);

    TCurrentSession* const Session;
    TFolderCompare* Building = nullptr; // under the scan lock
};

// Main thread. Queues a folder pair for the background scan on top of the
// stack (moving it there when it is queued already), starting the scan when
// none runs; nullptr queues the root at the bottom unless it is queued.
void QueueForBackgroundScan(TFolderCompare* folder);
// Main thread (before the pair is freed): takes it off the stack.
void RemoveFromBackgroundScan(TFolderCompare* folder);
// For tests: the folder pairs on the stack, the top first.
std::vector<TFolderCompare*> BackgroundScanStack();
// Whether a scan runs.
bool BackgroundScanRunning();

class TGenericFunctionOp : public TSessionOp {
public:
    // job is handed to the callback with the address of the cancel flag,
    // which becomes non-zero when the operation is cancelled.
    using TCallback = std::function<void(void* job, std::atomic<uint8_t>* cancelFlag)>;

    // Main thread. doneEvent (may be empty) is set when the callback has
    // returned. Raises ECanceledActionError.
    static void Start(TActionList* owner, TCallback callback, void* job, std::shared_ptr<TEvent> doneEvent);

    void Cancel() override { CancelFlag = 1; }

    const TCallback Callback;
    void* const Job;
    std::atomic<uint8_t> CancelFlag{0};
    // Shared with the caller, so it lives until both let go.
    const std::shared_ptr<TEvent> DoneEvent;

protected:
    void Run() override;

private:
    TGenericFunctionOp(TActionList* owner, TCallback callback, void* job, std::shared_ptr<TEvent> doneEvent);
};

// An exception that escaped an operation: logged as an error.
void HandleOperationException(const std::exception& e);
