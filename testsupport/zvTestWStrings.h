// The strings of a wide list as a vector, for comparing in one assertion.
// Shared by the test suites of every layer.
#pragma once

#include "WStrings.h"

#include <string>
#include <vector>

using TWideItems = std::vector<std::u16string>;

inline TWideItems WideItems(const TWStrings& list) {
    TWideItems out;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        out.push_back(list.Get(i));
    return out;
}
