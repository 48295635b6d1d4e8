// What an upload holds in memory, counted by the allocator on the uploading thread, OpenSSL's
// allocations included. A binary of its own, since it replaces the global allocation functions.
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "ScriptedServer.h"
#include "TlsPeer.h"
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

void* CountedMalloc(std::size_t size, const char*, int) {
    void* p = std::malloc(size);
    Counted(p, +1);
    return p;
}

void* CountedRealloc(void* old, std::size_t size, const char*, int) {
    Counted(old, -1);
    void* p = std::realloc(old, size);
    Counted(p ? p : old, +1);
    return p;
}

void CountedFree(void* p, const char*, int) {
    Counted(p, -1);
    std::free(p);
}

// OpenSSL takes its memory through these once set, which works only before its first allocation.
const bool openSslCounted = CRYPTO_set_mem_functions(CountedMalloc, CountedRealloc, CountedFree) == 1;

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

// Inside TLS as well: the library's buffers come on top, a fixed amount. The library's one-time
// set-up happens in a first upload that is not counted.
TEST(UploadMemory, DoesNotGrowWithTheFileOverTls) {
    ASSERT_TRUE(openSslCounted) << "OpenSSL had allocated before the counting was set";
    if (const std::string missing = upload_test::NginxMissing(); !missing.empty()) GTEST_SKIP() << missing;
    upload_test::ScratchDir dir("tp-memory-tls");
    const upload_test::TestCa ca(dir.path(), "ca");
    const upload_test::TestCa::Leaf leaf = ca.Issue("localhost", "DNS:localhost", 2);
    upload_test::ScopedEnv trust("SSL_CERT_FILE", ca.file());
    upload_test::ScopedEnv noDir("SSL_CERT_DIR", dir.path());
    const std::string small = dir.path() + "/small.jpg", large = dir.path() + "/large.jpg";
    std::ofstream(small, std::ios::binary) << std::string(1000, 'j');
    {
        std::ofstream out(large, std::ios::binary);
        const std::string block(1 << 20, 'j');
        for (int i = 0; i < 16; ++i) out << block;
    }
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\nlink";
    ScriptedServer server(
        {{reply, Reply::End::Close}, {reply, Reply::End::Close}, {reply, Reply::End::Close}});
    upload_test::Nginx nginx(dir.path(),
                             "server {\n listen 127.0.0.1:PORT ssl;\n ssl_certificate " + leaf.certificate +
                                 ";\n ssl_certificate_key " + leaf.key +
                                 ";\n proxy_pass 127.0.0.1:" + std::to_string(server.port()) + ";\n}\n",
                             "");
    ASSERT_TRUE(nginx.running()) << nginx.log();
    const upload::Address to{"localhost", nginx.port(), "/ppost.php", upload::Scheme::Https};

    upload::Client client;
    std::string answer;
    client.PostFile(to, small, answer);
    const std::int64_t heldSmall = PeakOf([&] { client.PostFile(to, small, answer); });
    const std::int64_t heldLarge = PeakOf([&] { client.PostFile(to, large, answer); });
    server.Stop();
    EXPECT_EQ(answer, "link");
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_GT(server.requests()[2].size(), 16u << 20);
    EXPECT_LT(heldLarge, heldSmall + (32 << 10)) << "small " << heldSmall << ", large " << heldLarge;
    EXPECT_LT(heldLarge, 512 << 10) << "small " << heldSmall << ", large " << heldLarge;
    std::cout << "[  NOTE    ] held over TLS: " << heldSmall << " bytes for 1000 bytes, " << heldLarge
              << " for 16 MiB\n";
}

}  // namespace
