/*
 * Saves a picture as JPEG through a descriptor whose owner closes it on every way out, exceptions
 * included. The destination is opened and checked before anything is compressed, so an unusable
 * path fails early, while an error in compression leaves an empty file behind.
 */
#include "JpegFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "Jpeg.h"
#include "base/Exception.h"

namespace {

class File {
public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The source is left with -1, so only one of the two closes the descriptor.
    File(File&& other) noexcept : fd_(other.Release()) {}
    File& operator=(File&&) = delete;
    int Fd() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

[[noreturn]] void CannotCreate(const std::string& path, int error) {
    throw base::Exception("EFCreateError", "Cannot create file \"" + path + "\". " + std::strerror(error));
}

[[noreturn]] void CannotWrite(const std::string& path, const std::string& why) {
    throw base::Exception("EWriteError", "Cannot write file \"" + path + "\". " + why);
}

// The directory is usually shared (/tmp) and the name predictable: never follow a
// link planted there, and never write into somebody else's file.
File CreateFile(const std::string& path) {
    File file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    // errno is passed by value, before building the message or closing the file can change it.
    if (file.Fd() < 0) CannotCreate(path, errno);
    struct stat st;
    if (::fstat(file.Fd(), &st) != 0) CannotCreate(path, errno);
    // fstat succeeded and set no errno, so the refusal borrows the code for denied permission.
    if (st.st_uid != ::geteuid()) CannotCreate(path, EACCES);
    // Emptied only once we know it is ours.
    if (::ftruncate(file.Fd(), 0) != 0) CannotCreate(path, errno);
    return file;
}

}  // namespace

void SaveJpegFile(const Picture& picture, const std::string& path) {
    File file = CreateFile(path);
    const JpegData data = CompressJpeg(picture);
    if (data.Size() > 0) {
        const ssize_t written = ::write(file.Fd(), data.Data(), data.Size());
        if (written < 0) CannotWrite(path, std::strerror(errno));
        // A short write sets no errno, so the message gives the counts instead.
        if (static_cast<std::size_t>(written) != data.Size())
            CannotWrite(path, "Only " + std::to_string(written) + " of " + std::to_string(data.Size()) +
                                  " bytes were written");
    }
    // Closed by hand because close can still report a failed write; Release first keeps the
    // destructor from closing again.
    if (::close(file.Release()) != 0) CannotWrite(path, std::strerror(errno));
}
