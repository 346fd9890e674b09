// The services and switches the folder pairs share.
#include "sesCompare.h"

// ---- Services and switches -----------------------------------------------------------

std::atomic<bool> ContentCompareWanted{false};
std::atomic<bool> AutoContentCompare{false};
std::atomic<bool> BackgroundScanning{false};
std::atomic<bool> BackgroundScanDone{false};

namespace {
std::atomic<IContentCompareQueue*> gCompareQueue{nullptr};
std::atomic<ISessionServices*> gSessionServices{nullptr};
std::mutex gSettingsLock;
TPairSettingsSource gSettingsSource;
} // namespace

void SetContentCompareQueue(IContentCompareQueue* queue) {
    gCompareQueue = queue;
}
IContentCompareQueue* ContentCompareQueue() {
    return gCompareQueue.load();
}
void SetSessionServices(ISessionServices* services) {
    gSessionServices = services;
}
ISessionServices* SessionServices() {
    return gSessionServices.load();
}
void SetPairSettingsSource(TPairSettingsSource source) {
    std::lock_guard g(gSettingsLock);
    gSettingsSource = std::move(source);
}
// The source is copied under the lock but called after it is released, so a slow source blocks
// nobody and one that calls SetPairSettingsSource does not deadlock on the non-recursive mutex.
// Without a source the default settings are returned.
TPairSettings GetPairSettings() {
    TPairSettingsSource source;
    {
        std::lock_guard g(gSettingsLock);
        source = gSettingsSource;
    }
    return source ? source() : TPairSettings{};
}

// Gives the state as seen with the two sides exchanged. The tests read the untouched state, not s,
// so one swap cannot undo another: csDifferent | csLeftNewer becomes csDifferent | csLeftOlder.
// Bits not named here are dropped.
TCompareState SwapCompareState(TCompareState state) {
    uint8_t s = state & (csPending | csExact | csDifferent);
    if (state & csLeftNewer) s |= csLeftOlder;
    if (state & csLeftOlder) s |= csLeftNewer;
    if (state & csLeftOnly) s |= csRightOnly;
    if (state & csRightOnly) s |= csLeftOnly;
    return static_cast<TCompareState>(s);
}
