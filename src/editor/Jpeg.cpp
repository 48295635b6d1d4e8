#include "Jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "base/Exception.h"

namespace {

constexpr int Quality = 80;

// The library's failures come back here; nothing may unwind through its C frames,
// so error_exit jumps back to Compress, which returns the message number.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void IgnoreMessage(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}

// Owns the compressor for the length of one compression.
struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    unsigned char* out = nullptr;  // malloc'd by the library, handed on or freed here
    unsigned long outSize = 0;

    Compressor() {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = ErrorExit;
        err.pub.emit_message = IgnoreMessage;
        err.pub.output_message = IgnoreOutput;
    }
    ~Compressor() {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

// Picture rows as they lie in memory: Format_RGB32 words are 0xffRRGGBB.
constexpr J_COLOR_SPACE InputColourSpace = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// Only C objects live in this frame, so a longjmp out of the library skips no destructor.
// Returns 0, or the message number of the fatal error.
int Compress(Compressor* c, JSAMPROW* rows, JDIMENSION width, JDIMENSION height) {
    jpeg_compress_struct* cinfo = &c->cinfo;
    if (setjmp(c->err.jump)) return c->err.pub.msg_code;
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, &c->out, &c->outSize);
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = 4;
    cinfo->in_color_space = InputColourSpace;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, Quality, TRUE);
    cinfo->dct_method = JDCT_FLOAT;
    cinfo->smoothing_factor = 0;
    cinfo->restart_interval = 0;
    cinfo->restart_in_rows = 0;
    cinfo->write_JFIF_header = TRUE;
    cinfo->JFIF_major_version = 1;
    cinfo->JFIF_minor_version = 1;
    cinfo->density_unit = 0;
    cinfo->X_density = 1;
    cinfo->Y_density = 1;
    cinfo->write_Adobe_marker = FALSE;
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height)
        jpeg_write_scanlines(cinfo, rows + cinfo->next_scanline,
                             cinfo->image_height - cinfo->next_scanline);
    jpeg_finish_compress(cinfo);
    return 0;
}

}  // namespace

JpegData CompressJpeg(const Picture& picture) {
    JpegData result;
    if (!picture.HasPixels()) return result;
    // Pictures are Format_RGB32; anything else gets a copy in that layout.
    const QImage image = picture.pixels.format() == QImage::Format_RGB32
                             ? picture.pixels
                             : picture.pixels.convertToFormat(QImage::Format_RGB32);
    // The library only reads the rows; constScanLine keeps the shared pixels undetached.
    std::vector<JSAMPROW> rows(image.height());
    for (int y = 0; y < image.height(); ++y) rows[y] = const_cast<JSAMPROW>(image.constScanLine(y));

    Compressor c;
    if (const int code = Compress(&c, rows.data(), image.width(), image.height()))
        throw base::Exception("EJPEG", "JPEG error #" + std::to_string(code));
    result.bytes_.reset(c.out);
    result.size_ = c.outSize;
    c.out = nullptr;
    return result;
}
