#include "PictureMemory.h"

#include <sys/mman.h>
#include <algorithm>
#include <array>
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
// the first pictures had gone), but for the spares that the next pictures of about
// their size take: fresh memory costs a fault on each page's first touch, and large
// pages may have the system tidy its memory first, tens of milliseconds at times. As
// many spares as a capture holds pictures at once: the overlay's copy of the screen
// and its darkened copy. A picture's memory is spare only once nothing holds the
// picture any more.
class PictureMemory {
public:
    static constexpr std::size_t Spares = 2;

    static PictureMemory& Instance() {
        static PictureMemory memory;
        return memory;
    }

    Mapping Take(size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (Mapping* spare = FittingSpare(bytes)) return std::exchange(*spare, Mapping{});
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

    // How many spares a picture of `bytes` would take.
    std::size_t Fitting(size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::size_t(std::count_if(spares_.begin(), spares_.end(),
                                         [&](const Mapping& m) { return Fits(m, bytes); }));
    }

    void GiveBackSpares() {
        std::array<Mapping, Spares> spares;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            spares = std::exchange(spares_, {});
        }
        for (const Mapping& m : spares)
            if (m.at) munmap(m.at, m.bytes);
    }

    void Give(Mapping m) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // In place of an empty place, else of the smallest spare, if larger.
            Mapping* smallest =
                &*std::min_element(spares_.begin(), spares_.end(),
                                   [](const Mapping& a, const Mapping& b) { return a.bytes < b.bytes; });
            if (m.bytes > smallest->bytes) std::swap(m, *smallest);
        }
        if (m.at) munmap(m.at, m.bytes);
    }

private:
    static bool Fits(const Mapping& m, size_t bytes) {
        return m.at && m.bytes >= bytes && m.bytes / 2 <= bytes;
    }

    // The smallest spare that would do.
    Mapping* FittingSpare(size_t bytes) {
        Mapping* best = nullptr;
        for (Mapping& m : spares_)
            if (Fits(m, bytes) && (!best || m.bytes < best->bytes)) best = &m;
        return best;
    }

    std::mutex mutex_;
    std::array<Mapping, Spares> spares_;
};

}  // namespace

void GiveBackSparePictures() { PictureMemory::Instance().GiveBackSpares(); }

void KeepSparePictures(const QSize& size) {
    if (size.width() <= 0 || size.height() <= 0) return;
    PictureMemory& memory = PictureMemory::Instance();
    const std::size_t made = memory.Fitting(size_t(size.width()) * 4 * size_t(size.height()));
    try {
        // Held together, so that the second is not made in the memory of the first;
        // gone at once, they are the spares.
        std::array<QImage, PictureMemory::Spares> pictures;
        for (std::size_t i = made; i < pictures.size(); ++i) pictures[i] = NewPicture(size);
    } catch (const Exception&) {
        // No memory for them now: the pictures themselves will say so if they come.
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
