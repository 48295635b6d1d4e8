#include "File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Text.h"
#include "Upload.h"

namespace upload {
namespace {

// The system's wording without the trailing full stop and white space.
std::string SystemText(int errnoValue) {
    std::string text = std::strerror(errnoValue);
    while (!text.empty() && (IsSpace(text.back()) || text.back() == '.')) text.pop_back();
    return text;
}

}  // namespace

File::File(const std::string& path) : path_(path) {
    // Non-blocking, so that a FIFO under that name cannot hang the open. The temporary folder is
    // usually shared and the name predictable: as the export writes it, never follow a link
    // planted there and never send somebody else's file.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd_ < 0) Fail("Cannot open file", errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail("Cannot open file", errno);
    if (st.st_uid != ::geteuid()) Fail("Cannot open file", EACCES);
    if (S_ISDIR(st.st_mode)) Fail("Cannot open file", EISDIR);
    // The length goes into the head before the bytes are read, so it must be knowable.
    if (!S_ISREG(st.st_mode)) Fail("Cannot open file", EINVAL);
    size_ = static_cast<std::uint64_t>(st.st_size);
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

void File::SendTo(const std::function<void(const char* data, std::size_t size)>& send) {
    std::string piece(FilePiece, '\0');
    std::uint64_t left = size_;
    while (left > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, FilePiece));
        const ssize_t n = ::read(fd_, piece.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("Cannot read file", errno);
        if (n == 0) throw Error("Cannot read file \"" + path_ + "\". It became shorter while being sent");
        send(piece.data(), static_cast<std::size_t>(n));
        left -= static_cast<std::uint64_t>(n);
    }
}

void File::Fail(const char* what, int errnoValue) {
    // The constructor may fail after the open; the destructor does not run then.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw Error(std::string(what) + " \"" + path_ + "\". " + SystemText(errnoValue));
}

}  // namespace upload
