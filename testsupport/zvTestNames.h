// Shared by the test suites of every layer.
#pragma once

#include <string>
#include <string_view>

// name followed by the number, e.g. Numbered("f", 3) == "f3". Built by
// appending: gcc 12 takes "f" + std::to_string(3) for a copy that may overlap
// itself and warns in release builds.
inline std::string Numbered(std::string_view name, long long number) {
    std::string text(name);
    text += std::to_string(number);
    return text;
}
