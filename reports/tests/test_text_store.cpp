// The store that keeps a report's line texts in blocks.
#include "rptBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each text is kept where it was put while the store fills block after
// block: short lines, empty ones, and texts too long to share a block.
TEST(TextStoreTest, KeptTextsStayWholeAcrossBlocks) {
    TTextStore store;
    std::vector<std::u16string> texts;
    std::vector<std::u16string_view> kept;
    for (int i = 0; i < 40000; ++i) {
        const size_t length = i % 1000 == 999 ? 70000 + i : i % 97 == 0 ? 0 : 1 + (i * 37) % 130;
        std::u16string text(length, u' ');
        for (size_t k = 0; k < length; ++k)
            text[k] = static_cast<char16_t>(u'A' + (i + k) % 50);
        kept.push_back(store.Keep(text));
        texts.push_back(std::move(text));
    }
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(kept[i], texts[i]) << "text " << i;
}

} // namespace
