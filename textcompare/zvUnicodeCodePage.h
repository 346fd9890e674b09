// Wide text to 8-bit text of a code page, for the clipboard and for output
// that names its code page by its Windows number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The text in the code page (0 ANSI, 1 OEM, 65001 UTF-8, ...); each character
// the page cannot hold becomes its replacement character. Empty for empty
// input. Raises EZVException for a code page that is not available.
std::string WideToCodePage(std::u16string_view text, int32_t codePage);
