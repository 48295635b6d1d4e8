/*
 * Feeds ReadPpm byte arrays built in memory and checks the image it returns, or the reason it
 * gives with a null image. Good input covers pixel order, rows of odd length and loose header
 * spacing; bad input pairs each broken picture with its exact message.
 */
#include <gtest/gtest.h>

#include "platform/wayland/Ppm.h"

using platform::wayland::ReadPpm;

namespace {

QByteArray Pixels(int count) {
    QByteArray b;
    // The length is given because the bytes are pixel data, three for each pixel, and not text.
    for (int i = 0; i < count; ++i) b += QByteArray::fromRawData("\x01\x80\xff", 3);
    return b;
}

TEST(Ppm, ReadsPixelsAsRgb32) {
    // The explicit length 6 matters: the fifth byte is zero, and a plain C string would end there.
    // Alpha is not in the data and comes out as 0xff.
    const QByteArray data = QByteArray("P6\n2 1\n255\n") + QByteArray("\x10\x20\x30\xfe\x00\x7f", 6);
    QString why;
    const QImage image = ReadPpm(data, &why);
    ASSERT_FALSE(image.isNull()) << why.toStdString();
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.size(), QSize(2, 1));
    EXPECT_EQ(image.pixel(0, 0), 0xff102030u);
    EXPECT_EQ(image.pixel(1, 0), 0xfffe007fu);
}

TEST(Ppm, EveryPixelOfALongRowInItsPlace) {
    // Rows read four pixels at a time and the rest one by one: seven pixels a row,
    // each channel of each its own value.
    QByteArray data("P6\n7 2\n255\n");
    // 42 bytes running from 1 to 206 in steps of 5, so no value overflows or occurs twice.
    for (int i = 0; i < 7 * 2 * 3; ++i) data += char(i * 5 + 1);
    QString why;
    const QImage image = ReadPpm(data, &why);
    ASSERT_FALSE(image.isNull()) << why.toStdString();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 7; ++x) {
            // Pixel (3, 1) is the eleventh, so i is 30 and its channels are 151, 156 and 161.
            const int i = (y * 7 + x) * 3;
            EXPECT_EQ(image.pixel(x, y), qRgb(i * 5 + 1, i * 5 + 6, i * 5 + 11)) << x << "," << y;
        }
}

TEST(Ppm, HeaderAsNetpbmWritesIt) {
    // Comments and any blanks between the numbers; one blank after the largest value,
    // even when the first pixel byte looks like a blank.
    const QByteArray data =
        QByteArray("P6 # made here\n 1\t\r\n1 # w h\n255 ") + QByteArray("\n\x0a\x0a", 3);
    QString why;
    const QImage image = ReadPpm(data, &why);
    ASSERT_FALSE(image.isNull()) << why.toStdString();
    // One blank ends the header, and the three newline bytes after it are the pixel. Skipping all
    // blanks would leave no pixels.
    EXPECT_EQ(image.pixel(0, 0), 0xff0a0a0au);
}

struct Bad {
    const char* name;
    QByteArray data;
    const char* why;
};

TEST(Ppm, RefusesWhatIsNotExactlyOnePicture) {
    // Sizes are judged before pixels are stored. 100000 x 100000 needs 30,000,000,000 bytes, so
    // one pixel is "cut short"; 2147483647 squared times 3 is past a signed 64-bit count, so it is
    // "too large". Two Pixels make the six bytes of one 16-bit pixel, which leaves the depth as
    // the only fault.
    const std::vector<Bad> cases = {
        {"plain PPM", "P3\n1 1\n255\n1 2 3\n", "not a binary PPM picture"},
        {"PNG", "\x89PNG\r\n", "not a binary PPM picture"},
        {"empty", "", "not a binary PPM picture"},
        {"no blank after the magic", "P61 1\n255\n" + Pixels(1), "no width"},
        {"width 0", "P6\n0 1\n255\n", "no width"},
        {"negative height", "P6\n1 -1\n255\n" + Pixels(1), "no height"},
        {"16 bits a channel", "P6\n1 1\n65535\n" + Pixels(2), "not 8 bits a channel"},
        {"7 bits a channel", "P6\n1 1\n127\n" + Pixels(1), "not 8 bits a channel"},
        {"largest value too large", "P6\n1 1\n99999999\n" + Pixels(1), "no largest value"},
        {"width past int", "P6\n2147483648 1\n255\n", "no width"},
        {"header only", "P6\n1 1\n255", "no pixels"},
        {"one byte short", "P6\n2 2\n255\n" + Pixels(4).chopped(1), "cut short"},
        {"one byte over", "P6\n2 2\n255\n" + Pixels(4) + "x", "more bytes than pixels"},
        {"two pictures", "P6\n1 1\n255\n" + Pixels(1) + "P6\n1 1\n255\n" + Pixels(1),
         "more bytes than pixels"},
        {"large sides, few bytes", "P6\n100000 100000\n255\n" + Pixels(1), "cut short"},
        {"sides past any memory", "P6\n2147483647 2147483647\n255\n" + Pixels(1), "too large"},
    };
    for (const Bad& c : cases) {
        QString why;
        EXPECT_TRUE(ReadPpm(c.data, &why).isNull()) << c.name;
        // Comparing the reason keeps a case from passing because it was refused for something
        // else.
        EXPECT_EQ(why.toStdString(), c.why) << c.name;
    }
}

}  // namespace
