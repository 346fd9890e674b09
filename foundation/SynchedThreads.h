// Runs one job on a worker thread, either detached or while the calling
// thread waits and keeps the main thread's work flowing.
#pragma once

#include "TWSyncObjs.h"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

using TThreadJob = std::function<void(void* argument)>;

// Called while the main thread waits, so the window layer can let its event
// loop run; empty to remove.
void SetMessagePumpHook(std::function<void()> hook);

// On the main thread: runs the pump hook and the dispatcher's queue once.
// Elsewhere: does nothing. Exceptions of the pumped calls are logged.
void PumpMessages();

// Waits for the object; on the main thread keeps pumping meanwhile. Returns
// the first result that is not a time-out.
TWaitResult WaitWithMessageLoop(THandleObject& handle);

class TSimpleThread {
public:
    // A thread made here frees itself when its job ends; when suspended it
    // runs after Start. Do not touch it after it was started.
    static TSimpleThread* Create(bool createSuspended, TThreadJob job, void* argument);

    TSimpleThread(const TSimpleThread&) = delete;
    TSimpleThread& operator=(const TSimpleThread&) = delete;
    virtual ~TSimpleThread();

    // Starts a suspended thread; later calls do nothing.
    void Start();

    TThreadJob Job;
    void* Argument = nullptr;
    // The exception that ended the job, if any.
    std::exception_ptr FatalException;

protected:
    TSimpleThread(TThreadJob job, void* argument, bool freeOnTerminate);
    virtual void Execute();

    // Set (manual reset) once the job has ended.
    TEvent finished_{true, false};

private:
    void Body() noexcept;

    bool freeOnTerminate_;
    bool started_ = false;
    std::thread thread_;
};

// Run by its owner, who waits for it and frees it.
class TWaitThread : public TSimpleThread {
public:
    TWaitThread(void* argument, TThreadJob job);

    // Starts the thread and waits for its end, pumping on the main thread when
    // asked. Throws EAbort when cancellation was requested during the wait.
    TWaitResult Wait(bool pumpMessages);
    TWaitResult RunAndWait() { return Wait(true); }

    // Asks the running job to stop; the job polls CancelRequested. Does
    // nothing outside a wait.
    void Cancel();
    bool CancelRequested();

private:
    std::mutex cancelLock_;
    // Points at the waiting routine's flag; null outside a wait.
    std::atomic<bool>* CancelFlag = nullptr;
};

// Runs job(argument) on a wait thread while pumping; thread holds the thread
// while it runs, so others can cancel it, and is null again afterwards. An
// exception of the job is rethrown here; a cancelled run throws EAbort.
void RunInThreadAndWait(TWaitThread*& thread, void* argument, TThreadJob job);

// The same, with the thread itself as the job's argument.
void RunProcInThreadAndWait(TThreadJob job);
