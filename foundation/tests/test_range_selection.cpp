// A selection with a fixed room: the insert that would pass it raises and
// leaves the selection as it was.
#include "zvExceptions.h"
#include "zvRangeSelection.h"

#include <gtest/gtest.h>

namespace {

TEST(RangeSelection, FixedRoomRefusesTheOneTooMany) {
    TRangeSelection s(1000);
    for (int32_t i = 0; i < 1000; ++i)
        s.IncludeRange(i * 4, i * 4);
    ASSERT_EQ(s.Ranges().size(), 1000u);
    const auto before = s.Ranges();
    struct {
        const char* what;
        std::function<void()> change;
    } rows[] = {
        {"a new range past the end", [&] { s.IncludeRange(5000, 5001); }},
        {"a new range between two", [&] { s.SetSelected(2, true); }},
        {"a split of one range",
         [&] {
             s.IncludeRange(40, 42); // widens [40,40]: still 1000 ranges
             s.ExcludeRange(41, 41);
         }},
    };
    for (auto& r : rows) {
        try {
            r.change();
            ADD_FAILURE() << r.what;
        } catch (const EZVException& e) {
            EXPECT_STREQ(e.what(), "Selection too complex") << r.what;
        }
        EXPECT_EQ(s.Ranges().size(), 1000u) << r.what;
    }
    EXPECT_FALSE(s.IsSelected(2));
    EXPECT_TRUE(s.IsSelected(41)); // the refused split left the range whole
    // Changes that need no new range still work.
    s.ExcludeRange(0, 0);
    s.IncludeRange(5000, 5000);
    EXPECT_EQ(s.Ranges().back(), (TRangeSelection::TRange{5000, 5000}));
    EXPECT_EQ(s.Ranges().front(), before[1]);
}

} // namespace
