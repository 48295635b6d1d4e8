#include "Ppm.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "base/Exception.h"
#include "base/PictureMemory.h"

namespace platform::wayland {

namespace {

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

class Header {
public:
    explicit Header(const QByteArray& data) : d_(data) {}

    // Blanks and comments before a number: at least one blank or comment.
    bool SkipSeparator() {
        const qsizetype start = at_;
        while (at_ < d_.size()) {
            if (Space(d_[at_])) {
                ++at_;
            } else if (d_[at_] == '#') {
                while (at_ < d_.size() && d_[at_] != '\n' && d_[at_] != '\r') ++at_;
            } else {
                break;
            }
        }
        return at_ > start;
    }

    // A decimal number above 0 and at most `most`.
    bool Number(int64_t most, int64_t* value) {
        int64_t v = 0;
        const qsizetype start = at_;
        while (at_ < d_.size() && d_[at_] >= '0' && d_[at_] <= '9') {
            v = v * 10 + (d_[at_] - '0');
            if (v > most) return false;
            ++at_;
        }
        *value = v;
        return at_ > start && v > 0;
    }

    qsizetype& At() { return at_; }

private:
    const QByteArray& d_;
    qsizetype at_ = 0;
};

// One row of pixels, three bytes each, into RGB32: four pixels from three words
// at a time, each pixel's bytes turned around (red first in the file, last in
// memory), half the time of one byte at a time.
void Row(const uint8_t* from, uint32_t* to, int width) {
    int x = 0;
    for (; x + 4 <= width; x += 4, from += 12) {
        uint32_t a, b, c;  // r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3, lowest byte first
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + 4, 4);
        std::memcpy(&c, from + 8, 4);
        to[x] = 0xff000000u | __builtin_bswap32(a << 8);
        to[x + 1] = 0xff000000u | (a >> 24) << 16 | (b & 0xffu) << 8 | ((b >> 8) & 0xffu);
        to[x + 2] = 0xff000000u | ((b >> 16) & 0xffu) << 16 | (b >> 24) << 8 | (c & 0xffu);
        to[x + 3] = 0xff000000u | __builtin_bswap32(c & 0xffffff00u);
    }
    for (; x < width; ++x, from += 3)
        to[x] = 0xff000000u | uint32_t(from[0]) << 16 | uint32_t(from[1]) << 8 | from[2];
}

}  // namespace

QImage ReadPpm(const QByteArray& data, QString* why) {
    const auto fail = [why](const char* reason) {
        if (why) *why = QString::fromLatin1(reason);
        return QImage();
    };
    if (!data.startsWith("P6")) return fail("not a binary PPM picture");
    Header h(data);
    h.At() = 2;
    int64_t width = 0, height = 0, maxval = 0;
    constexpr int64_t Side = std::numeric_limits<int>::max();
    if (!h.SkipSeparator() || !h.Number(Side, &width)) return fail("no width");
    if (!h.SkipSeparator() || !h.Number(Side, &height)) return fail("no height");
    if (!h.SkipSeparator() || !h.Number(65535, &maxval)) return fail("no largest value");
    if (maxval != 255) return fail("not 8 bits a channel");
    // Exactly one blank ends the header; the pixels follow.
    qsizetype& at = h.At();
    if (at >= data.size() || !Space(data[at])) return fail("no pixels");
    ++at;
    const int64_t rowBytes = width * 3;
    if (height > (std::numeric_limits<int64_t>::max() / rowBytes)) return fail("too large");
    if (int64_t(data.size()) - at != rowBytes * height)
        return fail(int64_t(data.size()) - at < rowBytes * height ? "cut short" : "more bytes than pixels");
    // Picture memory: its pages are there at once, or a spare's from the last capture.
    QImage image;
    try {
        image = base::NewPicture(QSize(int(width), int(height)));
    } catch (const base::Exception&) {
        return fail("too large for the memory");
    }
    const auto* from = reinterpret_cast<const uint8_t*>(data.constData() + at);
    for (int y = 0; y < int(height); ++y, from += rowBytes)
        Row(from, reinterpret_cast<uint32_t*>(image.scanLine(y)), int(width));
    return image;
}

}  // namespace platform::wayland
