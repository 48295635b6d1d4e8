#include "Png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/PictureMemory.h"

namespace platform::wayland {

namespace {

// libpng's state for one picture, read from memory. Its errors jump back to the
// setjmp in Decode, through libpng's C frames only, with the reason kept here.
struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const QByteArray* data = nullptr;
    size_t at = 0;
    char why[200] = {};

    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }

    static void Read(png_structp png, png_bytep to, size_t bytes) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(png));
        if (bytes > size_t(r->data->size()) - r->at) png_error(png, "cut short");
        std::memcpy(to, r->data->constData() + r->at, bytes);
        r->at += bytes;
    }
    static void Error(png_structp png, png_const_charp message) {
        auto* r = static_cast<Reader*>(png_get_error_ptr(png));
        std::snprintf(r->why, sizeof r->why, "%s", message);
        png_longjmp(png, 1);
    }
    static void Warning(png_structp, png_const_charp) {}
};

// An opaque pixel, as Qt's conversion from ARGB32 to RGB32 makes it.
void Opaque(uchar* row, int width) {
    auto* p = reinterpret_cast<uint32_t*>(row);
    for (int x = 0; x < width; ++x) p[x] |= 0xff000000u;
}

// Everything libpng may jump out of, with nothing in this frame that needs its
// destructor between the setjmp and a jump; `picture` and `rows` are made before.
bool Decode(Reader& r, QImage& picture, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_read_fn(r.png, &r, &Reader::Read);
    // The chunks' checksums still guard the compressed pixels; zlib's second one,
    // over all of the pixels, is a tenth of the time of the decoding.
#ifdef PNG_IGNORE_ADLER32
    png_set_option(r.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_read_info(r.png, r.info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(r.png, r.info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
    // As 8-bit BGRA, the bytes of Format_RGB32 on a little-endian machine.
    png_set_expand(r.png);
    png_set_scale_16(r.png);
    png_set_gray_to_rgb(r.png);
    png_set_bgr(r.png);
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(r.png, r.info, PNG_INFO_tRNS);
    if (!alpha) png_set_filler(r.png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    if (png_get_rowbytes(r.png, r.info) != size_t(width) * 4) png_error(r.png, "unexpected pixel layout");
    picture = base::NewPicture(QSize(int(width), int(height)));
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = picture.scanLine(int(y));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(r.png, rows[y], nullptr);
            if (alpha && pass == passes - 1) Opaque(rows[y], int(width));
        }
    png_read_end(r.png, nullptr);
    return true;
}

}  // namespace

QImage ReadPng(const QByteArray& data, QString* why) {
    const auto fail = [why](const char* reason) {
        if (why) *why = QString::fromUtf8(reason);
        return QImage();
    };
    if (data.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(data.constData()), 0, 8) != 0)
        return fail("not a PNG picture");
    Reader r;
    r.data = &data;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, &Reader::Error, &Reader::Warning);
    if (r.png) r.info = png_create_info_struct(r.png);
    if (!r.info) return fail("out of memory");
    // Pictures of a few screens, not of a poster.
    png_set_user_limits(r.png, 1 << 16, 1 << 16);
    QImage picture;
    std::vector<png_bytep> rows;
    if (!Decode(r, picture, rows)) return fail(r.why);
    return picture;
}

}  // namespace platform::wayland
