// The main-thread dispatcher: the one way worker threads get code run on
// the main thread. Window runs drain it from the Qt event loop (the window
// layer installs a wake-up that posts an event); headless runs drain it in
// their own loop, or while the main thread waits for a worker.
#pragma once

#include <functional>

// Records the calling thread as the main thread; called once at start-up
// (tests call it from their main thread too).
void MarkMainThread();
bool IsMainThread();

// Queues fn for the main thread and returns at once.
void PostToMainThread(std::function<void()> fn);

// Runs fn on the main thread and waits until it has run; on the main thread
// it runs directly. An exception thrown by fn is rethrown in the caller.
void RunOnMainThreadAndWait(const std::function<void()>& fn);

// Runs everything queued so far; returns how many calls ran. Main thread only.
int ProcessMainThreadQueue();

// Blocks the main thread up to timeoutMs (negative: no limit) until work is
// queued; returns true when there is work.
bool WaitForMainThreadWork(int timeoutMs);

// Called (from any thread) each time work is queued, so an event loop can
// wake up and call ProcessMainThreadQueue. Empty to remove.
void SetMainThreadWakeup(std::function<void()> wake);
