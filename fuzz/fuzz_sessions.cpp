// libFuzzer target for the sessions files: any bytes as the own sessions file
// (binary or XML, told by its first bytes) or as a shared one must load or be
// refused, and every session that loads must give its settings.
#include "fuzz_support.h"
#include "sesSessions.h"

#include <cstdint>
#include <vector>

namespace {

void ReadEverySession(TSessionManager& manager) {
    std::vector<TSessionListItem> items;
    manager.ListSessions(items, true);
    TSession session(&manager);
    for (int32_t kind : {int32_t{skOwn}, int32_t{skShared}}) {
        for (int32_t i = 0; i < manager.GetSessionCount(kind); ++i) {
            const std::string name = manager.GetSessionName(i, kind);
            (void)manager.GetLeftBaseFolder(name, kind);
            (void)manager.GetRightBaseFolder(name, kind);
            fuzzsupport::Tolerate([&] { session.Load(name, kind); });
        }
    }
    fuzzsupport::Tolerate([&] { session.LoadDefaults(); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        InitCriteriaLock(); // a session's criteria need it
        return true;
    }();
    (void)ready;
    static fuzzsupport::TFuzzFolder folder;
    fuzzsupport::SilenceBoxes();
    for (const char* name : {"Session.zvse", "Sessions.xml"}) {
        const std::string file = folder.Put(name, data, size);
        TSessionManager manager(true);
        manager.ReadOnly = true; // nothing the walk does may write the file back
        fuzzsupport::Tolerate([&] { manager.LoadFromFile(file); });
        fuzzsupport::Tolerate([&] { manager.LoadSharedSessions(file); });
        ReadEverySession(manager);
    }
    return 0;
}
