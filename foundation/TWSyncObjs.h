// The program's own synchronisation objects, with one result type for waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

enum TWaitResult : uint8_t { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3 };

// Waits without a time-out.
constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

class TSynchroObject {
public:
    virtual ~TSynchroObject() = default;
    virtual void Acquire() {}
    virtual void Release() {}
};

class THandleObject : public TSynchroObject {
public:
    virtual TWaitResult WaitFor(uint32_t milliseconds) = 0;
    int32_t LastError = 0;
};

class TEvent : public THandleObject {
public:
    // The name is accepted for the designed signature; events are never shared
    // between processes here.
    TEvent(bool manualReset, bool initialState, const std::string& name = {});
    void SetEvent();
    void ResetEvent();
    TWaitResult WaitFor(uint32_t milliseconds) override;

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool manualReset_;
    bool signaled_;
};

class TSemaphore : public THandleObject {
public:
    // Throws EZVException "Unable to create semaphore: ..." for a bad count.
    TSemaphore(int32_t initialCount, int32_t maximumCount, const std::string& name = {});
    void Acquire() override;  // "Unable to acquire semaphore: ..." on failure
    void Release() override;  // "Unable to release semaphore: ..." past the maximum
    TWaitResult WaitFor(uint32_t milliseconds) override;

private:
    std::mutex lock_;
    std::condition_variable cv_;
    int32_t count_;
    int32_t max_;
};

// Re-entrant for the thread that holds it, like a system critical section.
class TCriticalSection {
public:
    void Enter() { m_.lock(); }
    void Leave() { m_.unlock(); }
    bool TryEnter() { return m_.try_lock(); }
    void Acquire() { Enter(); }
    void Release() { Leave(); }

private:
    std::recursive_mutex m_;
};

// Holds a critical section for a scope, so no path leaves it entered.
class TCriticalSectionGuard {
public:
    explicit TCriticalSectionGuard(TCriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~TCriticalSectionGuard() { cs_.Leave(); }
    TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
    TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

private:
    TCriticalSection& cs_;
};

// Which of count locks guards an object that has no room for a lock of its
// own. The address is mixed first: heap blocks share their low bits, so a
// plain remainder would leave most of the locks unused.
size_t AddressStripe(const void* object, size_t count);
