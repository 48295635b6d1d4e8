#pragma once
// Test helpers: a picture of known pixels, what cjpeg makes of the same pixels,
// and a decoder for checking colours.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "editor/Picture.h"

using Bytes = std::vector<unsigned char>;

// Noise plus gradients, the same for the same size: every kind of block content.
inline Picture NoisePicture(int width, int height, unsigned seed = 1) {
    Picture p{QSize(width, height), QImage(width, height, QImage::Format_RGB32)};
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(p.pixels.scanLine(y));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int n = (seed >> 16) & 0x3f;
            row[x] = qRgb((x * 7 + n) & 0xff, (y * 5 + 2 * n) & 0xff, ((x + y) * 3 + n) & 0xff);
        }
    }
    return p;
}

inline std::string TestDirectory() {
    const char* d = std::getenv("TMPDIR");
    std::string base = d && *d ? d : "/tmp";
    std::string templ = base + "/tarnpixel-test-XXXXXX";
    if (!mkdtemp(templ.data())) ADD_FAILURE() << "mkdtemp " << templ;
    return templ;
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// cjpeg with the export's settings on a PPM of the picture's pixels.
inline Bytes CjpegOf(const Picture& p, const std::string& dir) {
    const std::string ppm = dir + "/in.ppm", jpg = dir + "/cjpeg.jpg";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << p.pixels.width() << ' ' << p.pixels.height() << "\n255\n";
        for (int y = 0; y < p.pixels.height(); ++y)
            for (int x = 0; x < p.pixels.width(); ++x) {
                const QRgb c = p.pixels.pixel(x, y);
                const char rgb[3] = {char(qRed(c)), char(qGreen(c)), char(qBlue(c))};
                out.write(rgb, 3);
            }
    }
    const std::string cmd = "cjpeg -quality 80 -baseline -dct float -outfile '" + jpg + "' '" + ppm + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return ReadFile(jpg);
}

// Decoded by Qt's own reader, which is independent of the export.
inline QImage Decode(const Bytes& data) {
    return QImage::fromData(data.data(), int(data.size()), "JPEG").convertToFormat(QImage::Format_RGB32);
}
