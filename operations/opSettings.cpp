/*
 * Keeps one settings source behind a mutex and asks it afresh on each request, so the read-only
 * check follows the current preferences.
 */
#include "opSettings.h"

#include "sesSessions.h"

#include <mutex>

namespace {
std::mutex sourceLock;
TOperationSettingsSource settingsSource;
} // namespace

void SetOperationSettingsSource(TOperationSettingsSource source) {
    std::lock_guard g(sourceLock);
    settingsSource = std::move(source);
}

TOperationSettings OperationSettings() {
    TOperationSettingsSource source;
    {
        // Only the copy is made under the lock; the source runs outside it and may call back here
        // without deadlock.
        std::lock_guard g(sourceLock);
        source = settingsSource;
    }
    return source ? source() : TOperationSettings{};
}

bool SideReadOnly(const TSession* session, int32_t side) {
    if (side != 1 && side != 2) return false;
    const TOperationSettings s = OperationSettings();
    if (side == 1 ? s.LeftReadOnlySwitch : s.RightReadOnlySwitch) return true;
    return session && session->GetSideFlag(side);
}
