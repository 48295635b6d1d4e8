#include "PictureMemory.h"

#include <sys/mman.h>
#include <cerrno>
#include <limits>
#include <mutex>
#include <utility>

#include "Exception.h"

namespace base {

namespace {

[[noreturn]] void OutOfResources() { throw base::Exception("EOutOfResources", "Out of system resources"); }

struct Mapping {
    void* at = nullptr;
    size_t bytes = 0;
};

// Memory for pictures, mapped for them alone and given back to the system when a
// picture goes (from the heap, the allocator kept a screen-sized block or two after
// the first pictures had gone), but for one spare that the next picture of about
// its size takes: the pages of fresh memory cost a fault each on first touch. A
// picture's memory is spare only once nothing holds the picture any more.
class PictureMemory {
public:
    static PictureMemory& Instance() {
        static PictureMemory memory;
        return memory;
    }

    Mapping Take(size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (spare_.at && spare_.bytes >= bytes && spare_.bytes / 2 <= bytes)
                return std::exchange(spare_, Mapping{});
        }
        void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) return {};
        // Large pages and all of them now: a few dozen faults in place of thousands,
        // and memory the system cannot give is known here, not at the first write.
        madvise(at, bytes, MADV_HUGEPAGE);
        if (madvise(at, bytes, MADV_POPULATE_WRITE) != 0 && errno != EINVAL) {
            munmap(at, bytes);
            return {};
        }
        return {at, bytes};
    }

    // Whether the spare would be taken for a picture of `bytes`.
    bool Fits(size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        return spare_.at && spare_.bytes >= bytes && spare_.bytes / 2 <= bytes;
    }

    void GiveBackSpare() {
        Mapping spare;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            spare = std::exchange(spare_, Mapping{});
        }
        if (spare.at) munmap(spare.at, spare.bytes);
    }

    void Give(Mapping m) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (m.bytes > spare_.bytes) std::swap(m, spare_);
        }
        if (m.at) munmap(m.at, m.bytes);
    }

private:
    std::mutex mutex_;
    Mapping spare_;
};

}  // namespace

void GiveBackSparePicture() { PictureMemory::Instance().GiveBackSpare(); }

void KeepSparePicture(const QSize& size) {
    if (size.width() <= 0 || size.height() <= 0) return;
    if (PictureMemory::Instance().Fits(size_t(size.width()) * 4 * size_t(size.height()))) return;
    try {
        NewPicture(size);  // gone at once, it is the spare
    } catch (const Exception&) {
        // No memory for it now: the picture itself will say so if it comes.
    }
}

QImage NewPicture(const QSize& size) {
    const size_t row = size_t(size.width()) * 4;
    if (size.width() <= 0 || size.height() <= 0 || row > size_t(std::numeric_limits<int>::max()) ||
        size_t(size.height()) > std::numeric_limits<size_t>::max() / row)
        OutOfResources();
    const Mapping m = PictureMemory::Instance().Take(row * size_t(size.height()));
    if (!m.at) OutOfResources();
    auto* mapping = new Mapping(m);
    QImage image(
        static_cast<uchar*>(m.at), size.width(), size.height(), qsizetype(row), QImage::Format_RGB32,
        [](void* info) {
            auto* held = static_cast<Mapping*>(info);
            PictureMemory::Instance().Give(*held);
            delete held;
        },
        mapping);
    if (image.isNull()) {
        PictureMemory::Instance().Give(m);
        delete mapping;
        OutOfResources();
    }
    return image;
}

}  // namespace base
