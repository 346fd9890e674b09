// The pixel comparison on small pictures made here.
#include "lmPixelCompare.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Channels stand in the order of the bytes in a picture, blue first. They are ints so that sums
// such as 100 + 39 can be written without casts; Set narrows them to bytes.
struct TBgr {
    int b, g, r;
    bool operator==(const TBgr&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TBgr& c) {
    return os << "(" << c.b << "," << c.g << "," << c.r << ")";
}

// A picture of its own, with a padded stride so rows are not assumed packed.
struct TPic {
    int32_t w = 0, h = 0;
    // Bytes from one row to the next, not pixels: a picture 4 wide has 12 bytes of colour and a
    // stride of 17.
    ptrdiff_t stride = 0;
    std::vector<uint8_t> px;
    // The five spare bytes of each row keep the value 0xEE, since the fill touches pixels only.
    // One row is allocated even at height 0, so the views of an empty picture still carry a real
    // pointer.
    TPic(int32_t width, int32_t height, TBgr fill = {0, 0, 0}) : w(width), h(height), stride(width * 3 + 5) {
        px.assign(static_cast<size_t>(stride * std::max(height, 1)), 0xEE);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                Set(x, y, fill);
    }
    // There is no range check; x and y must lie inside the picture.
    void Set(int32_t x, int32_t y, TBgr c) {
        uint8_t* p = px.data() + y * stride + 3 * x;
        p[0] = static_cast<uint8_t>(c.b);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(c.r);
    }
    TBgr At(int32_t x, int32_t y) const {
        const uint8_t* p = px.data() + y * stride + 3 * x;
        return {p[0], p[1], p[2]};
    }
    // Both views borrow px, so they hold only while this picture lives and is not assigned anew.
    TPixelView View() const { return {w, h, stride, px.data()}; }
    TMutablePixelView Mutable() { return {w, h, stride, px.data()}; }
};

// Makes diff afresh, as wide and as high as the larger of the two pictures; an offset does not
// enlarge it. The fill {1, 2, 3} is a colour no test expects, so a pixel the comparison forgot to
// write shows up.
TPictureVerdict Drawn(const TPic& l, const TPic& r, const TPixelCompareOptions& o, TPic& diff) {
    diff = TPic(std::max(l.w, r.w), std::max(l.h, r.h), {1, 2, 3});
    return ComparePixels(l.View(), r.View(), o, diff.Mutable());
}

// Passes an output view without pixels, which asks for the verdict alone. Tests run it beside
// Drawn, as both must come to the same answer.
TPictureVerdict VerdictOnly(const TPic& l, const TPic& r, const TPixelCompareOptions& o) {
    return ComparePixels(l.View(), r.View(), o, TMutablePixelView{});
}

TEST(PixelCompare, OnePixelPairInEveryStyle) {
    struct Row {
        const char* name;
        int style, tolerance;
        bool similarAsExact, exactScale, similarScale, mismatchScale;
        int binaryOp;
        TBgr left, right;
        TPictureVerdict verdict;
        TBgr output;
    };
    const TBgr base{100, 100, 100};
    // The limit is inclusive: with tolerance 25, a channel 25 off is similar and one 26 off is
    // different. In the range style the channels weigh differently, as red 40 off gives 78 and
    // blue 40 off only 48. The binary rows work on the bits, 0x0F XOR 0xFF being 0xF0, and
    // disregard the tolerance: at 255 a difference of 1 still counts.
    const std::vector<Row> rows = {
        {"equal, tolerance mode", 1, 25, false, false, false, false, 0, base, base, pvSame, {0, 0, 0}},
        {"25 off, tolerance 25", 1, 25, false, false, false, false, 0, base, {100, 125, 100}, pvSimilar, {255, 0, 0}},
        {"26 off, tolerance 25", 1, 25, false, false, false, false, 0, base, {100, 100, 74}, pvDifferent, {0, 0, 255}},
        {"25 off, similar as exact", 1, 25, true, false, false, false, 0, base, {125, 100, 100}, pvSame, {0, 0, 0}},
        {"26 off, similar as exact", 1, 25, true, false, false, false, 0, base, {126, 100, 100}, pvDifferent, {0, 0, 255}},
        {"raw, 25 off, similar as exact", 0, 25, true, false, false, false, 0, base, {100, 100, 125}, pvSame, {0, 0, 25}},
        {"raw, 25 off", 0, 25, false, false, false, false, 0, base, {100, 100, 125}, pvDifferent, {0, 0, 25}},
        {"raw, equal", 0, 25, false, false, false, false, 0, base, base, pvSame, {0, 0, 0}},
        {"range, red 40 off", 2, 25, false, false, false, false, 0, base, {100, 100, 140}, pvDifferent, {0, 78, 78}},
        {"range, blue 40 off", 2, 25, false, false, false, false, 0, base, {140, 100, 100}, pvDifferent, {0, 48, 48}},
        {"range, equal", 2, 25, false, false, false, false, 0, base, base, pvSame, {0, 0, 0}},
        {"range, red 255 off", 2, 25, false, false, false, false, 0, {0, 0, 0}, {0, 0, 255}, pvDifferent, {0, 239, 239}},
        {"range knows no similar", 2, 25, false, false, false, false, 0, base, {100, 110, 100}, pvDifferent, {0, 48, 48}},
        {"XOR of equal pixels", 3, 25, false, false, false, false, 0, base, base, pvSame, {0, 0, 0}},
        {"XOR of unequal pixels", 3, 25, false, false, false, false, 0, {0x0F, 0, 0}, {0xFF, 0, 0}, pvDifferent, {0xF0, 0, 0}},
        {"AND", 3, 25, false, false, false, false, 1, {0x0F, 0, 0}, {0xFF, 0, 0}, pvDifferent, {0x0F, 0, 0}},
        {"OR", 3, 25, false, false, false, false, 2, {0x0F, 1, 0}, {0xF0, 0, 0}, pvDifferent, {0xFF, 1, 0}},
        {"binary is exact only", 3, 255, true, false, false, false, 0, base, {101, 100, 100}, pvDifferent, {1, 0, 0}},
        {"grey scale", 1, 25, false, true, false, false, 0, {10, 20, 30}, {10, 20, 30}, pvSame, {71, 71, 71}},
        {"grey scale of white", 1, 25, false, true, false, false, 0, {255, 255, 255}, {255, 255, 255}, pvSame, {247, 247, 247}},
        {"blue scale", 1, 25, false, false, true, false, 0, {200, 200, 200}, {200, 210, 200}, pvSimilar, {200, 0, 0}},
        {"blue scale at least 96", 1, 25, false, false, true, false, 0, {0, 0, 0}, {0, 10, 0}, pvSimilar, {96, 0, 0}},
        {"red scale", 1, 25, false, false, false, true, 0, {150, 150, 150}, {0, 0, 0}, pvDifferent, {0, 0, 150}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TPixelCompareOptions o;
        o.Style = row.style;
        o.Tolerance = row.tolerance;
        o.SimilarAsExact = row.similarAsExact;
        o.ExactScale = row.exactScale;
        o.SimilarScale = row.similarScale;
        o.MismatchScale = row.mismatchScale;
        o.BinaryOp = row.binaryOp;
        // Both pictures start out equal in all four pixels, so the one changed below decides the
        // verdict alone.
        TPic l(2, 2, row.left), r(2, 2, row.left), diff(0, 0);
        // The last pixel of the last row is reached only if the comparison steps by the stride and
        // goes on to the end.
        r.Set(1, 1, row.right);
        EXPECT_EQ(Drawn(l, r, o, diff), row.verdict);
        EXPECT_EQ(diff.At(1, 1), row.output);
        EXPECT_EQ(VerdictOnly(l, r, o), row.verdict);
    }
}

TEST(PixelCompare, TheColoursOfTheSettingsReachThePicture) {
    TPixelCompareOptions o;
    // The low byte is red, so the number read from left to right has the same order as TBgr:
    // 0x112233 becomes {0x11, 0x22, 0x33}.
    o.Exact = 0x112233;    // red 0x33, green 0x22, blue 0x11
    o.Similar = 0x445566;
    o.Mismatch = 0x778899;
    TPic l(3, 1, {50, 50, 50}), r(3, 1, {50, 50, 50}), diff(0, 0);
    // Blue 10 off stays within the default tolerance and red 150 off does not. One row thus holds
    // an exact, a similar and a different pixel, and the worst of them gives the verdict.
    r.Set(1, 0, {60, 50, 50});
    r.Set(2, 0, {50, 50, 200});
    EXPECT_EQ(Drawn(l, r, o, diff), pvDifferent);
    EXPECT_EQ(diff.At(0, 0), (TBgr{0x11, 0x22, 0x33}));
    EXPECT_EQ(diff.At(1, 0), (TBgr{0x44, 0x55, 0x66}));
    EXPECT_EQ(diff.At(2, 0), (TBgr{0x77, 0x88, 0x99}));
}

TEST(PixelCompare, PicturesOfDifferentSizesDifferWhereTheyAgree) {
    const TBgr grey{90, 90, 90}, back{0xD0, 0xE0, 0xF0};
    TPixelCompareOptions o;
    o.Background = 0xD0E0F0;
    for (int style = 0; style <= 3; ++style) {
        SCOPED_TRACE(style);
        o.Style = style;
        // The pictures agree on the 3 x 2 pixels they share. The drawing is 4 x 3, the larger
        // width and the larger height, and has one corner that belongs to neither.
        TPic l(4, 2, grey), r(3, 3, grey), diff(0, 0);
        EXPECT_EQ(Drawn(l, r, o, diff), pvDifferent);
        EXPECT_EQ(VerdictOnly(l, r, o), pvDifferent);
        ASSERT_EQ(diff.w, 4);
        ASSERT_EQ(diff.h, 3);
        // Only the left lies at (3,0); only the right at (0,2); neither at (3,2).
        EXPECT_EQ(diff.At(3, 0), grey);
        EXPECT_EQ(diff.At(3, 2), back);
        // The pixel only the right picture covers is checked for styles 0 to 2; the test asks
        // nothing of the binary style there.
        if (style != 3) {
            EXPECT_EQ(diff.At(0, 2), grey);
        }
    }
}

TEST(PixelCompare, TheOffsetMovesTheRightPicture) {
    // The right picture is the left one moved one pixel right and down.
    TPic l(4, 3), r(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            // The colour tells the position, so a pixel fetched from the wrong place cannot match
            // by chance.
            l.Set(x, y, {x * 40, y * 40, 7});
            // r(x, y) holds what l has at (x + 1, y + 1). The last column and row have no such
            // partner and stay black.
            if (x + 1 < 4 && y + 1 < 3) r.Set(x, y, {x * 40 + 40, y * 40 + 40, 7});
        }
    TPixelCompareOptions o;
    o.OffsetX = 1;
    o.OffsetY = 1;
    TPic diff(0, 0);
    // Where both lie they agree, but a moved picture never compares the same.
    EXPECT_EQ(Drawn(l, r, o, diff), pvDifferent);
    // With offset 1,1 the left pixel (2,2) meets the right pixel (1,1), and both are {80, 80, 7}.
    EXPECT_EQ(diff.At(2, 2), (TBgr{0, 0, 0}));
    EXPECT_EQ(diff.At(0, 0), l.At(0, 0)); // only the left lies there
    o.OffsetX = o.OffsetY = 0;
    EXPECT_EQ(Drawn(l, r, o, diff), pvDifferent);
    // Without the offset {80, 80, 7} meets the black (2,2) of the right picture, 80 off and far
    // over the tolerance.
    EXPECT_EQ(diff.At(2, 2), (TBgr{0, 0, 255}));
    // Far off either way: nothing overlaps and nothing is read outside the pictures.
    for (auto [x, y] : {std::pair{100, 0}, {-100, 0}, {0, 100}, {0, -100}, {-2, -1}}) {
        // The last pair moves the picture by less than its size, so a negative offset with a
        // partial overlap is run too.
        o.OffsetX = x;
        o.OffsetY = y;
        for (int style = 0; style <= 3; ++style) {
            o.Style = style;
            EXPECT_EQ(Drawn(l, r, o, diff), pvDifferent);
        }
    }
}

TEST(PixelCompare, TheVerdictAloneMatchesTheDrawnOne) {
    // The fixed seed gives the same run of numbers each time, so a round named in a failure can be
    // run again.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const int w = 1 + static_cast<int>(rng() % 5), h = 1 + static_cast<int>(rng() % 4);
        TPic l(w, h, {100, 100, 100}), r(w, h, {100, 100, 100}), diff(0, 0);
        // Between zero and two pixels change, so equal pictures come up too. Blue rises and red
        // falls by 0 to 39, the same span the tolerance is drawn from, which puts the changes on
        // both sides of the limit.
        for (int k = static_cast<int>(rng() % 3); k > 0; --k)
            r.Set(static_cast<int>(rng() % w), static_cast<int>(rng() % h),
                  {100 + static_cast<int>(rng() % 40), 100, 100 - static_cast<int>(rng() % 40)});
        TPixelCompareOptions o;
        o.Style = static_cast<int>(rng() % 4);
        o.Tolerance = static_cast<int>(rng() % 40);
        o.SimilarAsExact = rng() % 2;
        SCOPED_TRACE(round);
        EXPECT_EQ(VerdictOnly(l, r, o), Drawn(l, r, o, diff));
    }
}

TEST(PixelCompare, EmptyPicturesCompareTheSame) {
    TPic l(0, 0), r(0, 0), diff(0, 0);
    for (int style = 0; style <= 3; ++style) {
        TPixelCompareOptions o;
        o.Style = style;
        // With no pixel to disagree and equal sizes, the verdict is the same in every style.
        EXPECT_EQ(Drawn(l, r, o, diff), pvSame);
    }
}

} // namespace
