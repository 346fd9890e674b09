// The entry change notifier: containers notice changes on whatever thread
// does the work; the folder comparison hears of them on the main thread, and
// only for the trees it shows. Any thread posts (entry, change kind); one
// background thread takes the changes in order and hands each, on the main
// thread, to every subscriber whose watched container is the changed entry
// or one of its ancestors.
#pragma once

#include "entEntries.h"

#include <functional>
#include <memory>

using TEntryChangeHandler = std::function<void(TEntry* entry, TEntryChangeKind kind)>;

class TEntryChangeNotifier {
public:
    TEntryChangeNotifier();
    // Ends and joins the thread and drops what is queued; never raises.
    ~TEntryChangeNotifier();
    TEntryChangeNotifier(const TEntryChangeNotifier&) = delete;
    TEntryChangeNotifier& operator=(const TEntryChangeNotifier&) = delete;

    // Main thread. owner and watched identify the subscription; the notifier
    // holds a reference on watched until it is unsubscribed.
    void Subscribe(TContainer* watched, const void* owner, TEntryChangeHandler handler);
    // Main thread. Removes every subscription of owner on watched; once
    // Unsubscribe returns, none of them is called again. With the last one
    // gone the notifier ends: its thread is joined and queued changes dropped.
    void Unsubscribe(TContainer* watched, const void* owner);

    // Any thread; nothing when there are no subscribers or the notifier ended.
    void PostChange(TEntry* entry, TEntryChangeKind kind);

    // Returns once every change posted so far has been delivered or dropped.
    // On the main thread the deliveries run meanwhile (pumpMessages: the
    // window events too); elsewhere it waits without a time limit.
    void WaitUntilIdle(bool pumpMessages);

    // Ends the thread and drops queued changes; subscriptions are given up.
    void Shutdown();

private:
    struct TState;
    std::shared_ptr<TState> state_;
};

// The program's notifier, made (and its thread started) on the first call;
// nullptr after DoneEntryChangeNotifierLock.
std::shared_ptr<TEntryChangeNotifier> EntryChangeNotifier();

// Start-up and shutdown: the lock around the program's notifier; the
// shutdown also ends the notifier and joins its thread.
void InitEntryChangeNotifierLock();
void DoneEntryChangeNotifierLock();
