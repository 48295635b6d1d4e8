#include <gtest/gtest.h>

#include <QRect>

#include "about/About.h"

TEST(AboutBoxPlace, CentredFirstThenKeptOrCarriedToTheFocusedMonitor) {
    const QRect left(0, 0, 1280, 800), right(1280, 0, 1920, 1080), above(-1024, -768, 1024, 768);
    const QSize box(304, 240);
    struct Case {
        const char* what;
        bool first;
        QPoint at;
        QRect target, current, desktop;
        QPoint want;
    } cases[] = {
        {"first, one monitor: remainder dropped", true, {0, 0}, left, left, left, {488, 280}},
        {"first, on the focused window's monitor",
         true,
         {0, 0},
         right,
         left,
         QRect(0, 0, 3200, 1080),
         {1280 + 808, 420}},
        {"first, monitor smaller than the box: not off the desktop",
         true,
         {0, 0},
         QRect(0, 0, 200, 100),
         QRect(0, 0, 200, 100),
         QRect(0, 0, 200, 100),
         {0, 0}},
        {"first, negative origin",
         true,
         {0, 0},
         above,
         above,
         QRect(-1024, -768, 2304, 1568),
         {-1024 + 360, -768 + 264}},
        {"later, same monitor: where it was left", false, {1000, 700}, left, left, left, {1000, 700}},
        {"later, other monitor: same offset",
         false,
         {100, 50},
         right,
         left,
         QRect(0, 0, 3200, 1080),
         {1380, 50}},
        {"later, offset kept inside the smaller monitor",
         false,
         {1700, 900},
         left,
         right,
         QRect(0, 0, 3200, 1080),
         {420, 800 - 240}},
        {"later, to a monitor left of and above the origin",
         false,
         {10, 20},
         above,
         left,
         QRect(-1024, -768, 2304, 1568),
         {-1014, -748}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AboutBoxPlace(c.first, QRect(c.at, box), c.target, c.current, c.desktop), c.want);
    }
}
