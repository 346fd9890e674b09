#include "sesScriptText.h"

#include <atomic>
#include <forward_list>
#include <mutex>

namespace {
std::mutex PublishLock;
// Never shrinks: readers may still hold any text that was ever current.
std::forward_list<std::string> Published;
std::atomic<const char*> Current{nullptr};
} // namespace

const char* PublishPluginScriptText(const std::string& text) {
    std::lock_guard g(PublishLock);
    const char* kept = Published.emplace_front(text).c_str();
    Current.store(kept, std::memory_order_release);
    return kept;
}

void ClearPluginScriptText() {
    Current.store(nullptr, std::memory_order_release);
}

const char* PluginScriptText() {
    return Current.load(std::memory_order_acquire);
}
