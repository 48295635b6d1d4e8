/*
 * Checks the encoder behind CompressJpeg from several sides: byte for byte against what CjpegOf
 * gives for the same picture, by decoding and comparing colours, by walking the marker segments,
 * and by what happens with empty and oversized pictures. Compress turns a result into plain Bytes,
 * which the comparisons, Decode and Segments all take. Segments cuts a file into its markers and
 * their bodies, so that the structure test can address each one by index.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <cstdio>
#include <filesystem>

#include <jerror.h>
#include <jpeglib.h>

#include "JpegTools.h"
#include "base/Exception.h"
#include "editor/Jpeg.h"

namespace {

// The bytes are copied out while data is still alive, so the result owns its memory and compares
// with ==.
Bytes Compress(const Picture& p) {
    const JpegData data = CompressJpeg(p);
    return Bytes(data.Data(), data.Data() + data.Size());
}

// SOI and EOI carry no length field and are stored with an empty body. The compressed data that
// follows SOS is not kept.
struct Segment {
    int marker;
    Bytes body;  // without the length field
};

// The file's marker segments in order; the entropy-coded data is checked on the
// way (no restart markers in it) and EOI must end the file.
std::vector<Segment> Segments(const Bytes& f) {
    std::vector<Segment> out;
    size_t i = 0;
    // Records a failure without ending the test and returns the segments found so far. The caller
    // therefore has to check the list before it uses an index.
    auto fail = [&](const char* why) {
        ADD_FAILURE() << why << " at " << i;
        return out;
    };
    if (f.size() < 4 || f[0] != 0xff || f[1] != 0xd8) return fail("no SOI");
    out.push_back({0xd8, {}});
    i = 2;
    // A header needs four bytes: 0xff, the marker and a length of two bytes.
    while (i + 4 <= f.size()) {
        if (f[i] != 0xff) return fail("not a marker");
        const int marker = f[i + 1];
        // The length is big-endian and counts its own two bytes but not the two of the marker. A
        // body of 14 bytes has length 16 and takes 18 bytes in the file: the body starts at i + 4
        // and the next marker is at i + 18.
        const size_t len = f[i + 2] << 8 | f[i + 3];
        if (i + 2 + len > f.size()) return fail("segment overruns the file");
        out.push_back({marker, Bytes(f.begin() + i + 4, f.begin() + i + 2 + len)});
        i += 2 + len;
        // Only SOS is followed by data without a length, so its end has to be searched for.
        if (marker != 0xda) continue;
        for (; i + 1 < f.size(); ++i) {
            // A 0xff inside the compressed data is followed by a stuffed 0x00, so that pair is
            // data and not a marker.
            if (f[i] != 0xff || f[i + 1] == 0x00) continue;
            if (f[i + 1] >= 0xd0 && f[i + 1] <= 0xd7) return fail("restart marker in the scan");
            // The first real marker after the scan must be EOI and fill the last two bytes. A
            // second scan or a byte after EOI fails here.
            if (f[i + 1] != 0xd9 || i + 2 != f.size()) return fail("scan not ended by EOI at the end");
            out.push_back({0xd9, {}});
            return out;
        }
        return fail("scan without EOI");
    }
    return fail("file ends inside the headers");
}

}  // namespace

// The luma is sampled 2x2, so the encoder works in blocks of 16 x 16 pixels, and sizes around 16
// test the filling of partial blocks. A width of 17 needs two blocks, the second with one real
// column.
TEST(Jpeg, SameBytesAsCjpegWithTheSameSettings) {
    struct Case {
        int width, height;
        QImage::Format format;
        int padding;  // extra bytes at the end of every row in memory
    } cases[] = {
        {1, 1, QImage::Format_RGB32, 0},     {1, 37, QImage::Format_RGB32, 0},
        {37, 1, QImage::Format_RGB32, 0},    {17, 9, QImage::Format_RGB32, 0},
        {15, 16, QImage::Format_RGB32, 0},   {16, 15, QImage::Format_RGB32, 0},
        {273, 263, QImage::Format_RGB32, 0}, {31, 33, QImage::Format_RGB32, 12},
        {31, 33, QImage::Format_ARGB32, 0},
    };
    const std::string dir = TestDirectory();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " format " << c.format << " padding " << c.padding);
        // The third argument follows from the size, 17009 for 17 x 9, so both 31 x 33 cases start
        // from the same arguments and differ only in memory layout.
        const Picture noise = NoisePicture(c.width, c.height, c.width * 1000 + c.height);
        Picture p = noise;
        std::vector<uchar> buffer;
        if (c.padding) {
            const int stride = c.width * 4 + c.padding;
            // With 31 pixels and 12 bytes of padding a row takes 136 bytes, not 124. The filler
            // 0xa5 would show up in the output if the encoder took rows as packed.
            buffer.assign(size_t(stride) * c.height, 0xa5);
            // The view does not own its pixels. The buffer is declared outside this block because
            // p still points into it when it is compressed.
            QImage view(buffer.data(), c.width, c.height, stride, QImage::Format_RGB32);
            for (int y = 0; y < c.height; ++y)
                std::memcpy(view.scanLine(y), noise.pixels.constScanLine(y), c.width * 4);
            p.pixels = view;
        } else if (c.format != QImage::Format_RGB32) {
            p.pixels = noise.pixels.convertToFormat(c.format);
        }
        const Bytes ours = Compress(p);
        ASSERT_FALSE(ours.empty());
        // The reference comes from noise, not from p, so padding and alpha format must leave no
        // trace in the output. EXPECT_TRUE keeps a mismatch from printing both files.
        EXPECT_TRUE(ours == CjpegOf(noise, dir)) << "differs from cjpeg, " << ours.size() << " bytes";
        const QImage decoded = Decode(ours);
        EXPECT_EQ(decoded.size(), QSize(c.width, c.height));
    }
    std::filesystem::remove_all(dir);
}

// Each mark is sampled from x = 20 to 100, well inside its ends at 10 and 110 and on the middle of
// its 6 pixel width.
TEST(Jpeg, MarksKeepTheirColours) {
    Picture p{QSize(120, 80), QImage(120, 80, QImage::Format_RGB32)};
    p.pixels.fill(QColor(200, 200, 200));
    QPainter painter(&p.pixels);
    const struct Mark {
        QColor colour;
        int y;
    } marks[] = {{Qt::red, 15}, {Qt::blue, 35}, {Qt::green, 55}};
    for (const Mark& m : marks) {
        painter.setPen(QPen(m.colour, 6));
        painter.drawLine(10, m.y, 110, m.y);
    }
    // Painting has to end before the encoder reads the image.
    painter.end();

    const Bytes ours = Compress(p);
    const std::string dir = TestDirectory();
    EXPECT_TRUE(ours == CjpegOf(p, dir));
    std::filesystem::remove_all(dir);

    const QImage decoded = Decode(ours);
    ASSERT_EQ(decoded.size(), p.size);
    for (const Mark& m : marks)
        for (int x = 20; x <= 100; x += 20) {
            const QColor got = decoded.pixelColor(x, m.y);
            SCOPED_TRACE(testing::Message() << m.colour.name().toStdString() << " at " << x << "," << m.y
                                            << " decodes to " << got.name().toStdString());
            // The compression is lossy and blurs colour at the edges, hence the wide margin. Red
            // and blue swapped would still be off by 255.
            EXPECT_LE(std::abs(got.red() - m.colour.red()), 40);
            EXPECT_LE(std::abs(got.green() - m.colour.green()), 40);
            EXPECT_LE(std::abs(got.blue() - m.colour.blue()), 40);
        }
    // Row 70 lies in the blocks of rows 64 to 79, which no mark touches, so the margin can be
    // tight.
    EXPECT_LE(std::abs(decoded.pixelColor(60, 70).red() - 200), 8) << "the background stays grey";
}

TEST(Jpeg, BaselineJfifStructure) {
    // Both sides are below 256 and differ, so in SOF0 their high bytes are 0 and a swap of height
    // and width would be noticed.
    const Bytes f = Compress(NoisePicture(70, 45));
    const std::vector<Segment> s = Segments(f);
    std::vector<int> markers;
    for (const Segment& seg : s) markers.push_back(seg.marker);
    // This must stop the test on a mismatch, since the checks below index s up to 9.
    ASSERT_EQ(markers,
              (std::vector<int>{0xd8, 0xe0, 0xdb, 0xdb, 0xc0, 0xc4, 0xc4, 0xc4, 0xc4, 0xda, 0xd9}));

    // JFIF 1.01, no unit, density 1:1, no thumbnail.
    EXPECT_EQ(s[1].body, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
    // 8-bit tables 0 and 1, their first entries 16 and 17 of the standard tables at quality 80.
    ASSERT_EQ(s[2].body.size(), 65u);
    // One byte for precision and table number, then 64 entries of one byte.
    ASSERT_EQ(s[3].body.size(), 65u);
    EXPECT_EQ(s[2].body[0], 0x00);
    // Quality 80 scales the tables to 200 - 2 * 80 = 40 percent. With rounding, 16 becomes 690 /
    // 100 = 6 and 17 below becomes 730 / 100 = 7.
    EXPECT_EQ(s[2].body[1], (16 * 40 + 50) / 100);
    EXPECT_EQ(s[3].body[0], 0x01);
    EXPECT_EQ(s[3].body[1], (17 * 40 + 50) / 100);
    // SOF0: 8 bits, 45 x 70, components 1 2x2 table 0, 2 and 3 1x1 table 1.
    EXPECT_EQ(s[4].body, (Bytes{8, 0, 45, 0, 70, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
    // DC 0, AC 0, DC 1, AC 1.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s[5 + k].body.at(0), (Bytes{0x00, 0x10, 0x01, 0x11}[k]));
    // One interleaved scan of all three components, the whole spectrum.
    EXPECT_EQ(s[9].body, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

// A picture with a zero side comes with a null image and must give an empty result, not an
// exception.
TEST(Jpeg, NoPixelsNoBytes) {
    for (QSize size : {QSize(0, 0), QSize(0, 5), QSize(5, 0)}) {
        const JpegData data = CompressJpeg(Picture{size, QImage()});
        EXPECT_EQ(data.Size(), 0u) << size.width() << "x" << size.height();
    }
}

TEST(Jpeg, FatalLibraryErrorCarriesItsNumber) {
    // Wider than the format allows: refused when the compression starts.
    const Picture tooWide{QSize(JPEG_MAX_DIMENSION + 1, 1),
                          QImage(JPEG_MAX_DIMENSION + 1, 1, QImage::Format_RGB32)};
    try {
        CompressJpeg(tooWide);
        // Reached only if nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const base::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG));
        EXPECT_EQ(e.ClassName(), "EJPEG");
    }
    // The failed run was broken off midway, so this shows that nothing of it disturbs a later one.
    EXPECT_GT(CompressJpeg(NoisePicture(8, 8)).Size(), 0u) << "the next compression works";
}
