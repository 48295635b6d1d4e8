// What an upload holds in memory, counted by the allocator on the uploading thread. A binary of
// its own, since it replaces the global allocation functions.
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include <gtest/gtest.h>

#include "ScriptedServer.h"
#include "Upload.h"

namespace {

// Only the test's own thread counts; the server's thread keeps whole requests.
thread_local bool counting = false;
thread_local std::int64_t live = 0;
thread_local std::int64_t peak = 0;

void Counted(void* p, std::int64_t sign) {
    if (!counting || !p) return;
    live += sign * static_cast<std::int64_t>(malloc_usable_size(p));
    if (live > peak) peak = live;
}

// The most the calls made inside `run` hold at once, in bytes.
template <typename Run>
std::int64_t PeakOf(Run run) {
    live = peak = 0;
    counting = true;
    run();
    counting = false;
    return peak;
}

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    Counted(p, +1);
    return p;
}

void operator delete(void* p) noexcept {
    Counted(p, -1);
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using upload_test::Reply;
using upload_test::ScriptedServer;

TEST(UploadMemory, CountingSeesWhatIsHeld) {
    const std::int64_t held = PeakOf([] {
        std::string big(1 << 20, 'x');
        ASSERT_EQ(big.size(), 1u << 20);
    });
    EXPECT_GE(held, 1 << 20);
}

TEST(UploadMemory, DoesNotGrowWithTheFile) {
    std::string dir = (std::filesystem::temp_directory_path() / "tp-memory-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string file = dir + "/tarnpixel.jpg";
    {
        std::ofstream out(file, std::ios::binary);
        const std::string block(1 << 20, 'j');
        for (int i = 0; i < 16; ++i) out << block;
    }
    ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\nlink", Reply::End::Close}});
    upload::Client client;
    std::string answer;
    const std::int64_t held = PeakOf([&] {
        client.PostFile({"127.0.0.1", server.port(), "/ppost.php"}, file, answer);
    });
    server.Stop();
    std::filesystem::remove_all(dir);
    EXPECT_EQ(answer, "link");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_GT(server.requests()[0].size(), 16u << 20);
    // A piece of the file and the answer's read buffer, never the body.
    EXPECT_LT(held, 256 << 10);
}

}  // namespace
