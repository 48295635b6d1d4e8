/*
 * Checks that ReadPng gives the same RGB32 bytes as Qt's own reader, and that damaged or
 * incomplete data gives a null picture and a reason. Written makes the test pictures with libpng,
 * in memory, for a given colour type, depth and interlacing. The first test compares both readers
 * over several kinds and sizes; the second takes one good picture, breaks it in different ways and
 * looks at the refusals.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <QImage>
#include <vector>

#include "platform/wayland/Png.h"

using platform::wayland::ReadPng;

namespace {

struct Kind {
    const char* what;
    int type;  // PNG_COLOR_TYPE_*
    // Bits per sample, not per pixel.
    int depth;
    bool interlaced;
    bool opaque = false;  // every alpha sample at its largest
};

// Called by libpng many times for one picture, each time with the next piece, so the bytes are
// added at the end. The pointer is the QByteArray given to png_set_write_fn.
void Append(png_structp png, png_bytep data, size_t bytes) {
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), qsizetype(bytes));
}

// A PNG of `kind` whose every sample tells where it is, written by libpng: Qt's
// writer makes neither interlaced pictures nor every kind asked for here.
QByteArray Written(const Kind& kind, int w, int h) {
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here with a value other than zero. The result is
    // then empty, which the caller asserts against.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, Append, nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), kind.depth, kind.type,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (kind.type == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> palette(256);
        std::vector<png_byte> alpha(256);
        for (int i = 0; i < 256; ++i) {
            // The products wrap at 256, so blue and alpha jump about instead of rising evenly:
            // entry 86 has alpha 258 - 256 = 2.
            palette[size_t(i)] = {png_byte(i), png_byte(255 - i), png_byte(i * 7)};
            alpha[size_t(i)] = png_byte(i * 3);
        }
        png_set_PLTE(png, info, palette.data(), 256);
        png_set_tRNS(png, info, alpha.data(), 256, nullptr);
    }
    // Writes the header chunks, so the palette and its transparency must be set before it.
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    // Two bytes for 16-bit samples, one otherwise.
    const int bytes = kind.depth / 8 > 0 ? kind.depth / 8 : 1;
    std::vector<png_byte> pixels(size_t(w) * size_t(channels) * size_t(bytes) * size_t(h));
    std::vector<png_bytep> rows;
    for (int y = 0; y < h; ++y) {
        png_bytep row = pixels.data() + size_t(y) * size_t(w) * size_t(channels) * size_t(bytes);
        rows.push_back(row);
        for (int i = 0; i < w * channels * bytes; ++i) {
            // Alpha is the last channel of a pixel. Dividing by the bytes per sample first makes
            // both bytes of a 16-bit alpha count, so an opaque one becomes 0xffff.
            const bool alpha = kind.type & PNG_COLOR_MASK_ALPHA && (i / bytes) % channels == channels - 1;
            // The value depends on column and row, so a shifted or swapped row shows up. Byte 10
            // of row 2 is 370 + 202 + 1 = 573, kept as 61.
            row[i] = alpha && kind.opaque ? 0xff : png_byte((i * 37 + y * 101 + (i >> 3)) & 0xff);
        }
    }
    // Takes whole rows and makes the interlacing passes itself, so both layouts are written from
    // the same buffer.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(Png, GivesThePixelsQtReadsAsRgb32) {
    const Kind kinds[] = {
        {"RGB", PNG_COLOR_TYPE_RGB, 8, false},
        {"RGBA, some pixels not opaque", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
        {"RGBA interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
        {"RGB interlaced", PNG_COLOR_TYPE_RGB, 8, true},
        {"RGB 16-bit", PNG_COLOR_TYPE_RGB, 16, false},
        // Qt reads a translucent one premultiplied, which loses bits of its colours.
        {"RGBA 16-bit, opaque", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, true},
        {"grey", PNG_COLOR_TYPE_GRAY, 8, false},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
        {"palette with transparency", PNG_COLOR_TYPE_PALETTE, 8, false},
    };
    for (const Kind& kind : kinds) {
        // An interlaced picture of 1 × 1 has a pixel in its first pass only, and one of two rows
        // leaves some passes empty too; a reader must skip those.
        for (const QSize size : {QSize(37, 23), QSize(1, 1), QSize(300, 2)}) {
            SCOPED_TRACE(testing::Message() << kind.what << " " << size.width() << "x" << size.height());
            const QByteArray data = Written(kind, size.width(), size.height());
            ASSERT_FALSE(data.isEmpty());
            QString why;
            const QImage got = ReadPng(data, &why);
            ASSERT_FALSE(got.isNull()) << why.toStdString();
            EXPECT_EQ(got.format(), QImage::Format_RGB32);
            // The conversion drops alpha without blending, so a translucent pixel is expected with
            // its stored colours.
            const QImage want = QImage::fromData(data).convertToFormat(QImage::Format_RGB32);
            // Must hold before the rows are compared, which reads as many bytes as the expected
            // picture has.
            ASSERT_EQ(got.size(), want.size());
            // Every byte, the unused alpha byte of RGB32 too.
            for (int y = 0; y < want.height(); ++y)
                ASSERT_EQ(
                    std::memcmp(got.constScanLine(y), want.constScanLine(y), size_t(want.width()) * 4), 0)
                    << "row " << y;
        }
    }
}

// Where a chunk's bytes begin, after its length and type.
qsizetype ChunkData(const QByteArray& png, const char* type) { return png.indexOf(type) + 4; }

TEST(Png, TellsWhyWhatIsNotOneWholePictureIsRefused) {
    const QByteArray good = Written({"RGB", PNG_COLOR_TYPE_RGB, 8, false}, 64, 64);
    // The untouched picture has to be accepted first, or the refusals below would prove nothing.
    // It also shows that the reason may be left out.
    ASSERT_FALSE(ReadPng(good, nullptr).isNull());
    QByteArray badCrc = good;
    // Flipping a bit is sure to change the byte, whatever it was, so the chunk's checksum no
    // longer fits.
    badCrc[ChunkData(good, "IDAT") + 5] = char(badCrc[ChunkData(good, "IDAT") + 5] ^ 0x40);
    QByteArray badSize = good;
    // The width is stored in four bytes, highest first, so 64 sits in the last of them.
    badSize[ChunkData(good, "IHDR") + 3] = 0;  // width 0, the header's checksum left as it was
    // The signature takes 8 bytes and a chunk's length and type 8 more, so 20 bytes end inside the
    // header's data. The closing chunk is 12 bytes long; without it the pixels are complete, but
    // the picture is still refused.
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"a PPM", QByteArray("P6\n1 1\n255\nabc")},
        {"the signature alone", good.left(8)},
        {"cut in the header", good.left(20)},
        {"cut in the pixels", good.left(ChunkData(good, "IDAT") + 40)},
        {"without its end", good.left(good.size() - 12)},
        {"a changed byte in the pixels", badCrc},
        {"a changed byte in the header", badSize},
    };
    for (const auto& c : cases) {
        QString why;
        EXPECT_TRUE(ReadPng(c.data, &why).isNull()) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
        // The reason is meant for the user, so it must not name the library.
        EXPECT_FALSE(why.contains("libpng")) << c.what << ": " << why.toStdString();
    }
}

}  // namespace
