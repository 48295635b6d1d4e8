/*
 * Checks the static functions of base::Canvas against tables of cases. The expected rectangles of
 * a drag are written out by hand, while the answers about solid areas and changed regions are held
 * against real pixels: Render paints the same list of operations into a small image and the tests
 * walk over it. A new case therefore needs only its input and, for solidity, a yes or no; the
 * colour itself is read from the drawing.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "base/Canvas.h"

TEST(Canvas, RectangleCoversFromTheSmallerToTheLargerCoordinateMinusOne) {
    struct Case {
        int x1, y1, x2, y2;
        QRect cover;
    };
    // The end coordinate is left out: from x 10 to 30 the cover is 20 wide and its last column is
    // 29. Swapped corners must give the same rectangle.
    const std::vector<Case> cases = {
        {10, 20, 30, 25, QRect(10, 20, 20, 5)},
        {30, 25, 10, 20, QRect(10, 20, 20, 5)},  // dragged up and to the left
        {-5, -5, 5, 5, QRect(-5, -5, 10, 10)},
        {7, 7, 7, 7, QRect()},  // a click: nothing
        {7, 3, 7, 9, QRect()},  // purely vertical: nothing
        {7, 3, 8, 9, QRect(7, 3, 1, 6)},
    };
    for (const Case& k : cases) {
        const QRect got = base::Canvas::RectangleCover(k.x1, k.y1, k.x2, k.y2);
        // Only emptiness is asked for here, as a vertical drag may come back with a height but no
        // width, which is empty yet not equal to QRect().
        if (k.cover.isNull())
            EXPECT_TRUE(got.isEmpty());
        else
            EXPECT_EQ(got, k.cover) << k.x1 << "," << k.y1 << " " << k.x2 << "," << k.y2;
    }
}

namespace {

QImage Render(const std::vector<base::Canvas::Op>& ops) {
    // The gray ground must stay the same colour as the one handed to SolidIn below, or the case
    // without operations would fail.
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::gray);
    QPainter p(&img);
    for (const auto& op : ops) base::Canvas::Draw(p, op);
    return img;
}

}  // namespace

TEST(Canvas, SolidOnlyWhereEveryPixelHasTheOneColour) {
    using Op = base::Canvas::Op;
    const Op black{QRect(0, 0, 40, 30), QColor(), Qt::black};
    const Op frame{QRect(5, 5, 10, 10), Qt::red, QColor(239, 239, 239)};
    const Op blue{QRect(0, 20, 40, 10), QColor(), Qt::blue};
    struct Case {
        std::vector<Op> ops;
        QRect r;
        bool solid;
    };
    // The frame starts at row 5, so the strip of rows 0 to 4 is solid, while rows 4 and 5 together
    // hold both black and red.
    const std::vector<Case> cases = {
        {{}, QRect(0, 0, 40, 30), true},               // the ground
        {{black}, QRect(0, 0, 40, 30), true},          // a band of the overlay
        {{black, frame}, QRect(0, 0, 40, 5), true},    // above the frame
        {{black, frame}, QRect(0, 4, 40, 2), false},   // its top edge
        {{black, frame}, QRect(20, 0, 20, 30), true},  // beside it
        {{black, blue}, QRect(0, 20, 40, 5), true},    // a later fill over all of it
        {{black, blue}, QRect(0, 15, 40, 10), false},  // partly
        {{black, blue, frame}, QRect(0, 22, 40, 8), true},
        {{blue}, QRect(0, 10, 40, 20), false},  // partly on the ground
    };
    for (const Case& k : cases) {
        const std::optional<QColor> solid = base::Canvas::SolidIn(k.ops, k.r, Qt::gray);
        EXPECT_EQ(solid.has_value(), k.solid)
            << k.r.x() << "," << k.r.y() << " " << k.r.width() << "x" << k.r.height();
        if (!solid) continue;
        const QImage drawn = Render(k.ops);
        for (int y = k.r.top(); y <= k.r.bottom(); ++y)
            for (int x = k.r.left(); x <= k.r.right(); ++x)
                ASSERT_EQ(drawn.pixelColor(x, y), *solid) << x << "," << y;
    }
}

TEST(Canvas, ChangedRegionHoldsEveryPixelThatDiffers) {
    using Op = base::Canvas::Op;
    const Op black{QRect(0, 0, 40, 30), QColor(), Qt::black};
    auto rect = [](QRect r) { return Op{r, Qt::red, QColor(239, 239, 239)}; };
    // The second case both grows and shrinks: the rectangle gains columns 15 and 16 and uncovers
    // rows 13 and 14.
    const std::vector<std::pair<std::vector<Op>, std::vector<Op>>> cases = {
        {{black}, {black, rect(QRect(5, 5, 10, 10))}},
        {{black, rect(QRect(5, 5, 10, 10))}, {black, rect(QRect(5, 5, 12, 8))}},
        {{black, rect(QRect(5, 5, 10, 10))}, {black, rect(QRect(20, 1, 2, 2))}},
        {{black, rect(QRect(5, 5, 10, 10))}, {black}},
        {{}, {black}},
    };
    for (const auto& [before, after] : cases) {
        const QImage a = Render(before), b = Render(after);
        const QRegion changed = base::Canvas::Changed(before, after);
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) {
                    // Checked one way only: the region may hold pixels that stayed the same, but
                    // may not miss one that differs.
                    ASSERT_TRUE(changed.contains(QPoint(x, y))) << x << "," << y;
                }
    }
    EXPECT_TRUE(base::Canvas::Changed({black}, {black}).isEmpty());
}
