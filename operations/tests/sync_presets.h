// The preset a script's sync command hands the operation, for the sync tests.
#pragma once

#include "opSync.h"

namespace optest {

inline TSyncPreset ScriptPreset(TSyncType type, bool createEmpty = false) {
    TSyncPreset p;
    p.Actions = SyncOps[type].Actions;
    p.CreateEmpty = createEmpty;
    p.Defined = 1;
    return p;
}

} // namespace optest
