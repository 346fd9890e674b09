// Tiling viewer windows over the screen's available area.
#include "zvViewerWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Modes 1 and 2 split the height and the width: 600 / 3 = 200 puts index 2 at 20 + 400 = 420. Mode
// 3 gives a window three quarters of both sides and shifts it by 28 per step; with 600 - 450 = 150
// to spare, five shifts fit and a sixth would not.
TEST(ViewerTiling, RectanglesFillTheArea) {
    const QRect area(10, 20, 900, 600);
    struct Row {
        int mode, index, count;
        QRect expected;
    } rows[] = {
        {1, 0, 3, QRect(10, 20, 900, 200)},  {1, 2, 3, QRect(10, 420, 900, 200)},
        {2, 0, 2, QRect(10, 20, 450, 600)},  {2, 1, 2, QRect(460, 20, 450, 600)},
        {3, 0, 4, QRect(10, 20, 675, 450)},  {3, 1, 4, QRect(38, 48, 675, 450)},
        {1, 0, 1, QRect(10, 20, 900, 600)},
    };
    for (const Row& r : rows) EXPECT_EQ(ViewerTileRect(area, r.mode, r.index, r.count), r.expected) << r.mode << r.index;
    // Cascading starts again at the corner before a window leaves the area.
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(area.contains(ViewerTileRect(area, 3, i, 40))) << i;
}

TEST(ViewerTiling, WindowsTakeTheirPlaces) {
    QWidget a, b;
    a.showMaximized();
    b.show();
    TQtViewerWindowSystem system;
    // The maximised window is brought back to normal first, so that Tile can place it.
    system.Restore(&a);
    EXPECT_FALSE(a.isMaximized());
    system.Tile({&a, &b}, 2);
    const QRect area = a.screen()->availableGeometry();
    EXPECT_EQ(a.geometry(), ViewerTileRect(area, 2, 0, 2));
    EXPECT_EQ(b.geometry(), ViewerTileRect(area, 2, 1, 2));
}

} // namespace
