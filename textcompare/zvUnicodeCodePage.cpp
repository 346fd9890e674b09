#include "zvUnicodeCodePage.h"

#include "zvParse.h"

std::string WideToCodePage(std::u16string_view text, int32_t codePage) {
    std::string bytes;
    // A lost character is not an error here: it was replaced.
    EncodeToCodePage(codePage, text, bytes);
    return bytes;
}
