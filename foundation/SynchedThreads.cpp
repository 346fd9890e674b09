/*
 * Runs jobs on worker threads and lets the main thread wait for them without stalling its own
 * work. A waiting main thread alternates between PumpMessages, which runs the hook and the queued
 * calls, and a short sleep; other threads simply block. Body is the common thread routine: it runs
 * the job, stores any exception, signals finished_ and deletes the object if it owns itself.
 * Cancelling a TWaitThread goes through a flag on the waiter's stack, reached under cancelLock_.
 */
#include "SynchedThreads.h"

#include "zvDispatcher.h"
#include "zvExceptions.h"
#include "zvLog.h"

#include <memory>

namespace {

// How long the main thread sleeps between looks at the waited-for object
// when no work arrives; short enough that a finished job is seen at once by
// a user, long enough not to spin.
constexpr int kPumpSliceMs = 10;

std::mutex& HookLock() {
    static std::mutex m;
    return m;
}
std::function<void()>& Hook() {
    static std::function<void()> hook;
    return hook;
}

void LogPumpFailure(const char* where) noexcept {
    try {
        // Rethrows the exception being handled to learn its type, so this may be called only from
        // inside a catch block.
        throw;
    } catch (const std::exception& e) {
        try {
            LogException(e, llError);
        } catch (...) {
        }
    } catch (...) {
        try {
            LogMessage(std::string("Unknown error in ") + where, llError);
        } catch (...) {
        }
    }
}

} // namespace

void SetMessagePumpHook(std::function<void()> hook) {
    std::lock_guard g(HookLock());
    Hook() = std::move(hook);
}

void PumpMessages() {
    if (!IsMainThread()) return;
    std::function<void()> hook;
    {
        // Copied under the lock and called outside it, so the hook may itself call
        // SetMessagePumpHook without deadlocking.
        std::lock_guard g(HookLock());
        hook = Hook();
    }
    if (hook) {
        try {
            hook();
        } catch (...) {
            LogPumpFailure("the message pump");
        }
    }
    // A call that throws leaves the rest queued: keep draining.
    for (;;) {
        try {
            ProcessMainThreadQueue();
            return;
        } catch (...) {
            LogPumpFailure("a main-thread call");
        }
    }
}

TWaitResult WaitWithMessageLoop(THandleObject& handle) {
    if (!IsMainThread()) return handle.WaitFor(INFINITE_WAIT);
    for (;;) {
        PumpMessages();
        // Only looks at the object; the sleeping is done below, where queued work can end it
        // early.
        TWaitResult r = handle.WaitFor(0);
        if (r != wrTimeout) return r;
        // Returns as soon as a worker queues work for the main thread.
        WaitForMainThreadWork(kPumpSliceMs);
    }
}

TSimpleThread* TSimpleThread::Create(bool createSuspended, TThreadJob job, void* argument) {
    // Held by unique_ptr so that a failing Start frees the object. Afterwards release() touches
    // only the pointer, since the thread may already have deleted itself.
    auto t = std::unique_ptr<TSimpleThread>(new TSimpleThread(std::move(job), argument, true));
    if (!createSuspended) t->Start();
    return t.release();
}

TSimpleThread::TSimpleThread(TThreadJob job, void* argument, bool freeOnTerminate)
    : Job(std::move(job)), Argument(argument), freeOnTerminate_(freeOnTerminate) {}

TSimpleThread::~TSimpleThread() {
    try {
        if (thread_.joinable()) {
            // A thread cannot join itself, so when the destructor runs on the worker the handle is
            // detached.
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();
            else
                thread_.join();
        }
    } catch (...) {
    }
}

void TSimpleThread::Start() {
    if (started_) return;
    started_ = true;
    if (freeOnTerminate_) {
        // Detached at once: the body may free this object before we return.
        std::thread([this] { Body(); }).detach();
    } else {
        thread_ = std::thread([this] { Body(); });
    }
}

void TSimpleThread::Execute() {
    if (Job) Job(Argument);
}

void TSimpleThread::Body() noexcept {
    try {
        Execute();
    } catch (...) {
        FatalException = std::current_exception();
    }
    // Set after FatalException is stored, so whoever wakes on the event can read it.
    finished_.SetEvent();
    if (freeOnTerminate_) delete this;
}

TWaitThread::TWaitThread(void* argument, TThreadJob job) : TSimpleThread(std::move(job), argument, false) {}

TWaitResult TWaitThread::Wait(bool pumpMessages) {
    std::atomic<bool> cancelled{false};
    {
        std::lock_guard g(cancelLock_);
        CancelFlag = &cancelled;
    }
    // Declared after the flag and so destroyed before it; the pointer is cleared even when Wait
    // throws, and Cancel never writes to a dead stack variable.
    struct Unpoint {
        TWaitThread* t;
        ~Unpoint() {
            std::lock_guard g(t->cancelLock_);
            t->CancelFlag = nullptr;
        }
    } unpoint{this};

    Start();
    TWaitResult r = pumpMessages ? WaitWithMessageLoop(finished_) : finished_.WaitFor(INFINITE_WAIT);
    // Thrown before the callers look at FatalException, so a cancelled run ends in EAbort even if
    // the job failed too.
    if (cancelled.load()) throw EAbort();
    return r;
}

void TWaitThread::Cancel() {
    std::lock_guard g(cancelLock_);
    if (CancelFlag) CancelFlag->store(true);
}

bool TWaitThread::CancelRequested() {
    std::lock_guard g(cancelLock_);
    return CancelFlag && CancelFlag->load();
}

void RunInThreadAndWait(TWaitThread*& thread, void* argument, TThreadJob job) {
    auto t = std::make_unique<TWaitThread>(argument, std::move(job));
    thread = t.get();
    // Cleared before the thread is freed, so no one reaches a freed thread.
    struct Forget {
        TWaitThread*& v;
        ~Forget() { v = nullptr; }
    } forget{thread};
    t->RunAndWait();
    if (t->FatalException) std::rethrow_exception(t->FatalException);
}

void RunProcInThreadAndWait(TThreadJob job) {
    TWaitThread t(nullptr, std::move(job));
    // The thread's address is known only after construction, and the argument must be in place
    // before RunAndWait starts the job.
    t.Argument = &t;
    t.RunAndWait();
    if (t.FatalException) std::rethrow_exception(t.FatalException);
}
