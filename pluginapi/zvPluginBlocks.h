// Strings blocks as they cross the plug-in interface: a 32-bit count, then
// each text with its NUL, in one malloc block. Header-only so that the host
// and every plug-in build the one form.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// nullptr when the memory cannot be had.
inline void* StringsToBlock(const std::vector<std::string>& strings) noexcept {
    size_t size = sizeof(uint32_t);
    for (const auto& s : strings)
        size += s.size() + 1;
    auto* block = static_cast<char*>(std::malloc(size));
    if (!block) return nullptr;
    const auto count = static_cast<uint32_t>(strings.size());
    std::memcpy(block, &count, sizeof count);
    char* p = block + sizeof count;
    for (const auto& s : strings) {
        std::memcpy(p, s.c_str(), s.size() + 1);
        p += s.size() + 1;
    }
    return block;
}

// Unpacks and frees the block; nullptr gives an empty list.
inline std::vector<std::string> BlockToStrings(void* block) {
    std::vector<std::string> result;
    if (!block) return result;
    std::unique_ptr<void, decltype(&std::free)> owner(block, &std::free);
    uint32_t count = 0;
    std::memcpy(&count, block, sizeof count);
    const char* p = static_cast<const char*>(block) + sizeof count;
    for (uint32_t i = 0; i < count; ++i) {
        result.emplace_back(p);
        p += result.back().size() + 1;
    }
    return result;
}
