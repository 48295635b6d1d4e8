#pragma once
#include <cstddef>
#include <cstdlib>
#include <memory>

#include "Picture.h"

// Compressed JPEG data in a buffer of the library's own (malloc) allocation.
class JpegData {
public:
    const unsigned char* Data() const { return bytes_.get(); }
    std::size_t Size() const { return size_; }

private:
    friend JpegData CompressJpeg(const Picture& picture);
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> bytes_;
    std::size_t size_ = 0;
};

// The picture as one baseline JFIF image: quality 80 with baseline tables, the
// floating-point DCT, otherwise the library's defaults. A picture without pixels
// gives no bytes. A fatal library error throws "JPEG error #<message number>".
JpegData CompressJpeg(const Picture& picture);
