// Version texts: parsed into four numbers and compared.
#include "sesCompare.h"

#include <array>
#include <cstdint>
#include <string>

// ---- Versions ------------------------------------------------------------------------------

bool ParseVersion(const std::string& text, std::array<uint64_t, 4>& parts) {
    // Parts not given stay zero, so "1.2" gives 1, 2, 0, 0. After a false return the array may
    // hold the numbers read so far.
    parts = {};
    size_t i = 0;
    int32_t part = 0;
    for (;;) {
        // Rejects an empty text, a fifth number and a closing dot, since a digit must follow here.
        if (part >= 4 || i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        uint64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // A number too long for 64 bits is no version number.
            if (value > (UINT64_MAX - 9) / 10) return false;
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
            ++i;
        }
        parts[static_cast<size_t>(part++)] = value;
        if (i == text.size()) return true;
        if (text[i] != '.') return false;
        ++i;
    }
}

int32_t CompareVersions(const std::string& a, const std::string& b) {
    // An empty version sorts before one with text.
    if (a.empty()) return b.empty() ? 0 : -1;
    if (b.empty()) return 1;
    const int c = a.compare(b);
    if (c == 0) return 0;
    std::array<uint64_t, 4> pa;
    std::array<uint64_t, 4> pb;
    // Numbers decide first: "1.10" is above "1.9", though as text it sorts below.
    if (ParseVersion(a, pa) && ParseVersion(b, pb)) {
        for (size_t k = 0; k < 4; ++k)
            if (pa[k] != pb[k]) return pa[k] < pb[k] ? -1 : 1;
    }
    // Reached when a text does not parse or the numbers are equal, as with "1.0" and "1.00"; text
    // order then decides, so 0 means identical texts.
    return c < 0 ? -1 : 1;
}
