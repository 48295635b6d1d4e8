// The picture file as the upload reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace upload {

// The body is never held whole: the file goes out in pieces of at most this many bytes.
inline constexpr std::size_t FilePiece = 32768;

// Open from before anything is sent until the answer has been read.
class File {
public:
    // Throws Error "Cannot open file ..." when the path names no readable regular file of this
    // user's own; a symbolic link is not followed.
    explicit File(const std::string& path);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    std::uint64_t size() const { return size_; }

    // Passes exactly size() bytes, as many as were announced, to `send`, each piece read when
    // it is due.
    void SendTo(const std::function<void(const char* data, std::size_t size)>& send);

private:
    [[noreturn]] void Fail(const char* what, int errnoValue);

    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace upload
