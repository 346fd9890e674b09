/*
 * Builds an event and a counting semaphore, each from a mutex and a condition variable, and maps
 * addresses to lock numbers. Both WaitFor methods go through WaitOn, which tests the state under
 * the object's lock; before that lock is let go, an auto-reset event clears its flag and a
 * semaphore lowers its count. SetEvent and Release change the same state under the same lock and
 * then wake waiters.
 */
#include "TWSyncObjs.h"

#include "zvExceptions.h"

#include <cerrno>
#include <chrono>

namespace {

// The caller must hold g. The predicate is tested again after every wake-up, so a spurious one
// does not end the wait.
template <class Pred>
TWaitResult WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& g, uint32_t ms, Pred ready) {
    // Tested first, because as a number the constant would be a time-out of about 49.7 days.
    if (ms == INFINITE_WAIT) {
        cv.wait(g, ready);
        return wrSignaled;
    }
    // A look without waiting needs no timed wait (a system call each time).
    if (ms == 0) return ready() ? wrSignaled : wrTimeout;
    return cv.wait_for(g, std::chrono::milliseconds(ms), ready) ? wrSignaled : wrTimeout;
}

} // namespace

TEvent::TEvent(bool manualReset, bool initialState, const std::string&)
    : manualReset_(manualReset), signaled_(initialState) {}

void TEvent::SetEvent() {
    std::lock_guard g(lock_);
    signaled_ = true;
    // A manual-reset event stays signalled, so all waiters may pass; an auto-reset one admits a
    // single waiter, and others woken would only go back to sleep.
    if (manualReset_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void TEvent::ResetEvent() {
    std::lock_guard g(lock_);
    signaled_ = false;
}

TWaitResult TEvent::WaitFor(uint32_t milliseconds) {
    std::unique_lock g(lock_);
    TWaitResult r = WaitOn(cv_, g, milliseconds, [this] { return signaled_; });
    if (r == wrSignaled && !manualReset_) signaled_ = false; // auto-reset releases one waiter
    return r;
}

TSemaphore::TSemaphore(int32_t initialCount, int32_t maximumCount, const std::string&)
    : count_(initialCount), max_(maximumCount) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        LastError = EINVAL;
        throw EZVException("Unable to create semaphore: " + SystemErrorMessage(EINVAL));
    }
}

void TSemaphore::Acquire() {
    if (WaitFor(INFINITE_WAIT) != wrSignaled)
        throw EZVException("Unable to acquire semaphore: " + SystemErrorMessage(LastError));
}

void TSemaphore::Release() {
    std::lock_guard g(lock_);
    if (count_ >= max_) {
        LastError = EOVERFLOW;
        throw EZVException("Unable to release semaphore: " + SystemErrorMessage(EOVERFLOW));
    }
    ++count_;
    cv_.notify_one();
}

TWaitResult TSemaphore::WaitFor(uint32_t milliseconds) {
    std::unique_lock g(lock_);
    TWaitResult r = WaitOn(cv_, g, milliseconds, [this] { return count_ > 0; });
    if (r == wrSignaled) --count_;
    return r;
}

size_t AddressStripe(const void* object, size_t count) {
    uint64_t a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)) >> 4;
    a ^= a >> 17;
    // The product carries bits upwards, so the remainder is taken from its upper half.
    a *= 0x9E3779B97F4A7C15ull;
    return count ? static_cast<size_t>((a >> 32) % count) : 0;
}
