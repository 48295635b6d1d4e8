#include <gtest/gtest.h>

#include <QPainter>
#include <optional>

#include "base/Darkening.h"

namespace {

QImage Filled(const QSize& size, QRgb colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

}  // namespace

TEST(Darkening, IsQtsBlendOfBlackOverThePixels) {
    // Odd width: Qt blends most pixels several at a time and the rest one by one.
    QImage under(1031, 7, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < under.height(); ++y)
        for (int x = 0; x < under.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            under.setPixel(x, y, 0xff000000u | (seed >> 8));
        }
    for (int alpha : {100, 1, 128, 254}) {
        const std::optional<base::Darkening> dark = base::DarkeningOf(alpha);
        ASSERT_TRUE(dark.has_value()) << alpha;
        // What a translucent window paints without a compositor: the screen, then
        // its black at its opacity.
        QImage blended(under.size(), QImage::Format_RGB32);
        {
            QPainter p(&blended);
            p.drawImage(0, 0, under);
            p.setOpacity(alpha / 255.0);
            p.drawImage(0, 0, Filled(under.size(), qRgb(0, 0, 0)));
        }
        QImage darkened(under.size(), QImage::Format_RGB32);
        base::Darken(under, *dark, darkened);
        EXPECT_EQ(darkened, blended) << alpha;
    }
}
