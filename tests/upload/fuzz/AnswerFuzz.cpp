// libFuzzer target for the answer reader: any bytes from a server, cut into pieces of any size.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Answer.h"
#include "Cookies.h"
#include "Upload.h"

namespace {

class Pieces : public upload::ByteSource {
public:
    Pieces(const char* data, std::size_t size, std::size_t piece)
        : data_(data), size_(size), piece_(piece) {}
    std::size_t Read(char* into, std::size_t size) override {
        std::size_t n = std::min({size, piece_, size_ - at_});
        std::copy(data_ + at_, data_ + at_ + n, into);
        at_ += n;
        return n;
    }

private:
    const char* data_;
    std::size_t size_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

bool HasControl(const std::string& s) {
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] == 0 ? 65536 : data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    Pieces source(bytes, length, piece);
    upload::Reader reader(source);
    upload::CookieStore cookies;
    std::string body;
    std::int64_t clock = 1'700'000'000;
    try {
        upload::ReadAnswer(
            reader, cookies, "img.tarnpixel.org", "/ppost.php", [&clock] { return clock++; }, body);
    } catch (const upload::Error& e) {
        // Messages are one line: a status line never carries its line end along.
        if (std::string(e.what()).find('\n') != std::string::npos) std::abort();
    }
    if (body.size() > length) std::abort();
    // Whatever the server said, our next request head must stay intact.
    if (HasControl(cookies.HeaderFor("img.tarnpixel.org", "/ppost.php", clock))) std::abort();
    if (HasControl(cookies.HeaderFor("img.tarnpixel.org", "/ppost.php", clock, true))) std::abort();

    try {
        const upload::Address a = upload::ParseAddress(std::string(bytes, length));
        if (HasControl(a.host) || HasControl(a.path) || a.host.empty() || a.path.empty() ||
            a.path[0] != '/') {
            std::abort();
        }
    } catch (const upload::Error&) {
    }
    return 0;
}
