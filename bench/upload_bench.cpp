// Upload benchmark: our client against curl, posting the same file to the same loopback sink in
// the same run, over plain HTTP and over HTTPS through nginx, and our peak memory for a small
// against a large file.
//
//   upload_bench [--size-mb N] [--rounds N] [--dir DIR] [--curl PATH]
//   upload_bench post|post-https FILE PORT      (one upload; used by the benchmark itself)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TlsPeer.h"
#include "Upload.h"

namespace {

// Reads each request's head and Content-Length body, answers a short link and closes.
class Sink {
public:
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back.
    // Listening starts before the constructor returns, so a client that connects at once waits in
    // the backlog even if the thread is not yet polling.
    Sink() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { Run(); });
    }
    // The order matters: the thread uses fd_ until it has been joined, so the socket is closed
    // last. An idle thread notices stop_ within about 100 ms.
    ~Sink() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // Body bytes of the latest finished connection, with the multipart framing counted in. The
    // next connection overwrites it, so read it before starting another upload.
    std::uint64_t lastBody() const { return lastBody_; }

private:
    // Serves one connection at a time on the sink's own thread; others wait in the backlog.
    void Run() {
        std::vector<char> buf(1 << 18);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The timeout is what lets the loop look at stop_ again when no client comes.
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string head;
            std::uint64_t body = 0, want = 0;
            bool inBody = false;
            for (;;) {
                const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
                // Zero means the peer closed and a negative value is an error. Either way the
                // count so far is kept, so a cut-off upload shows up as too small.
                if (n <= 0) break;
                if (!inBody) {
                    head.append(buf.data(), static_cast<std::size_t>(n));
                    // The head may arrive in pieces, so the search runs over all that has been
                    // gathered, and a blank line split between two reads is still found.
                    const auto end = head.find("\r\n\r\n");
                    if (end == std::string::npos) continue;
                    // Header names are case-insensitive. Body bytes that came with the head are
                    // lowered too, which does no harm as they are only counted.
                    for (char& ch : head)
                        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    const auto at = head.find("\r\ncontent-length:");
                    // 17 is the length of the searched text, CR and LF included, so parsing starts
                    // right after the colon. A missing header gives npos, which is larger than
                    // end, and so a length of 0.
                    want = at < end ? std::strtoull(head.c_str() + at + 17, nullptr, 10) : 0;
                    // A client that sent this header may hold its body back until it gets the
                    // interim answer.
                    if (head.find("\r\nexpect: 100-continue") < end) {
                        const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
                        ::send(c, cont, sizeof cont - 1, MSG_NOSIGNAL);
                    }
                    // What follows the blank line already belongs to the body: with 5000 bytes
                    // read and end at 196, that is 5000 - 200 = 4800.
                    body = head.size() - (end + 4);
                    inBody = true;
                } else {
                    body += static_cast<std::uint64_t>(n);
                }
                if (body >= want) break;
            }
            // Stored before the answer goes out, so once a client has its answer and exits, the
            // benchmark reads the count of that very upload.
            lastBody_ = body;
            const char answer[] = "HTTP/1.0 200 OK\r\nContent-Length: 24\r\n\r\nhttp://127.0.0.1/i/x.jpg";
            ::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> lastBody_{0};
    std::thread thread_;
};

// One finished child process. peakKb is its peak resident memory in kilobytes, the unit Linux uses
// for ru_maxrss.
struct Run {
    double seconds = 0;
    long peakKb = 0;
    bool ok = false;
};

// Runs a command to its end and measures it from before the fork until it is reaped. The argv
// pointers refer to the strings in args, which must stay unchanged meanwhile; the last one has to
// be null for execvp.
Run Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);  // else the child's freopen writes what is buffered a second time
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only standard output is silenced; error messages of the child still reach the terminal.
        std::freopen("/dev/null", "w", stdout);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest
    // peak of all children so far.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKb = usage.ru_maxrss;
    // Death by a signal and the 127 of a failed exec both count as not ok.
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Fills the file with xorshift output, the same bytes on each run. The state must not start at
// zero, since shifts and xors would keep it there.
void MakeFile(const std::string& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(8192);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t done = 0; done < size;) {
        for (auto& v : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        // A block is 8192 * 8 = 65536 bytes, so 1 MiB takes 16 full blocks; for other sizes the
        // last write is cut to what remains.
        const std::uint64_t n = std::min<std::uint64_t>(size - done, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

// The child's side of a measurement: one upload in a fresh process, with the result handed back as
// the exit status. An empty answer counts as a failure even when nothing was thrown.
int Post(const char* file, const char* port, upload::Scheme scheme) {
    upload::Client client;
    std::string answer;
    // The certificate made in main is issued for localhost, so HTTPS has to use that name rather
    // than the address.
    const std::string host = scheme == upload::Scheme::Https ? "localhost" : "127.0.0.1";
    try {
        client.PostFile({host, static_cast<std::uint16_t>(std::atoi(port)), "/ppost.php", scheme}, file,
                        answer);
    } catch (const upload::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return answer.empty() ? 1 : 0;
}

// ours and curl hold the fastest round with the large file, while ok covers all the timed rounds
// and the small upload.
struct Comparison {
    Run ours, curl, oursSmall;
    bool ok = true;
};

// Our client and curl posting the large file, interleaved, so drift on the machine hits both
// alike; then our client once with the small file.
Comparison Compare(const std::string& exe, const std::string& curl, const std::string& mode,
                   const std::string& url, const std::string& port,
                   const std::vector<std::string>& curlExtra, const std::string& small,
                   const std::string& large, std::uint64_t sizeMb, int rounds, const Sink& sink) {
    // Our side is this same program started in its post mode, so the peak memory is that of one
    // upload alone and not of the benchmark.
    const std::vector<std::string> ours = {exe, mode, large, port};
    // The empty Expect header stops curl from asking for 100 Continue and waiting for it. With -f
    // an HTTP error gives a failing exit status.
    std::vector<std::string> theirs = {curl, "-s", "-S", "-f", "-o", "/dev/null", "-H", "Expect:"};
    theirs.insert(theirs.end(), curlExtra.begin(), curlExtra.end());
    theirs.insert(theirs.end(), {"-F", "File=@" + large, "-F", "param1=value1", url});

    // One untimed round each, so both read the file from the page cache.
    Spawn(ours);
    Spawn(theirs);
    Comparison c;
    for (int r = 0; r < rounds; ++r) {
        const Run a = Spawn(ours);
        // The sink must have seen more than the file's size, as the multipart framing comes on
        // top: for 100 MB, more than 104857600 bytes. This catches a client that exits with 0
        // after a short upload.
        c.ok = c.ok && a.ok && sink.lastBody() > (sizeMb << 20);
        const Run b = Spawn(theirs);
        c.ok = c.ok && b.ok && sink.lastBody() > (sizeMb << 20);
        // The first round is taken as it is, because the default of 0 seconds could never be
        // beaten. The whole Run is kept, so the peak memory reported belongs to the fastest round.
        if (r == 0 || a.seconds < c.ours.seconds) c.ours = a;
        if (r == 0 || b.seconds < c.curl.seconds) c.curl = b;
    }
    c.oursSmall = Spawn({exe, mode, small, port});
    c.ok = c.ok && c.oursSmall.ok;
    return c;
}

// Prints the figures; false when our memory grows with the file.
double Mb(long kb) { return static_cast<double>(kb) / 1024.0; }

bool Report(const char* what, const Comparison& c, std::uint64_t sizeMb, int rounds) {
    const double mb = static_cast<double>(sizeMb);
    std::printf("upload of %llu MB %s, best of %d rounds\n", static_cast<unsigned long long>(sizeMb), what,
                rounds);
    std::printf("  tarnpixel %8.1f MB/s   peak RSS %6.1f MB\n", mb / c.ours.seconds, Mb(c.ours.peakKb));
    std::printf("  curl      %8.1f MB/s   peak RSS %6.1f MB\n", mb / c.curl.seconds, Mb(c.curl.peakKb));
    // Times are inverse to throughput, so curl's stands on top: 0.20 s against our 0.10 s prints
    // 2.00, twice curl's speed.
    std::printf("throughput ratio tarnpixel/curl: %.2f\n", c.curl.seconds / c.ours.seconds);
    const double rssRatio = static_cast<double>(c.ours.peakKb) / static_cast<double>(c.oursSmall.peakKb);
    std::printf("peak RSS ratio tarnpixel %llu MB file / 1 MB file: %.2f (%.1f MB / %.1f MB)\n",
                static_cast<unsigned long long>(sizeMb), rssRatio, Mb(c.ours.peakKb),
                Mb(c.oursSmall.peakKb));
    // Leaves room for noise: 12 MB against 9 MB is 1.33 and passes, while holding a 100 MB file in
    // memory would go far beyond 1.5.
    return rssRatio <= 1.5;
}

}  // namespace

int main(int argc, char** argv) {
    // The post modes come before the option parsing, since Spawn starts this program again with
    // exactly these arguments.
    if (argc == 4 && std::strcmp(argv[1], "post") == 0) return Post(argv[2], argv[3], upload::Scheme::Http);
    if (argc == 4 && std::strcmp(argv[1], "post-https") == 0) {
        return Post(argv[2], argv[3], upload::Scheme::Https);
    }

    std::uint64_t sizeMb = 100;
    int rounds = 5;
    std::string dir = "/tmp", curl = "curl";
    // Options come in pairs of key and value. A last key without a value is ignored, and an
    // unknown key is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--size-mb")
            sizeMb = std::strtoull(argv[i + 1], nullptr, 10);
        else if (key == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (key == "--dir")
            dir = argv[i + 1];
        else if (key == "--curl")
            curl = argv[i + 1];
    }
    const std::string self = "/proc/self/exe";
    // readlink writes no terminator; the zeroed buffer and the byte held back provide it.
    char exe[4096] = {};
    if (::readlink(self.c_str(), exe, sizeof exe - 1) <= 0) return 2;

    const std::string small = dir + "/upload-bench-1m.bin", large = dir + "/upload-bench-large.bin";
    MakeFile(small, 1u << 20);
    MakeFile(large, sizeMb << 20);

    // Lives until main returns, so the direct and the HTTPS comparison post to the same sink.
    Sink sink;
    const std::string port = std::to_string(sink.port());
    const Comparison plain = Compare(exe, curl, "post", "http://127.0.0.1:" + port + "/ppost.php", port, {},
                                     small, large, sizeMb, rounds, sink);
    bool flat = Report("to a loopback sink", plain, sizeMb, rounds);
    bool allOk = plain.ok;

    // The same over HTTPS: nginx ends TLS with a certificate from an authority made here and
    // hands the bytes on to the same sink; both clients trust that authority alone.
    if (const std::string missing = upload_test::NginxMissing(); !missing.empty()) {
        // A missing nginx only skips this part and leaves the result as it is; one that is present
        // but does not start fails the benchmark.
        std::printf("HTTPS skipped: %s\n", missing.c_str());
    } else {
        // Declared ahead of the authority and nginx, which both use its path, so it is destroyed
        // after them.
        const upload_test::ScratchDir scratch("upload-bench-tls");
        const upload_test::TestCa ca(scratch.path(), "ca");
        const auto leaf = ca.Issue("localhost", "DNS:localhost", 2);
        ::setenv("SSL_CERT_FILE", ca.file().c_str(), 1);
        ::setenv("SSL_CERT_DIR", scratch.path().c_str(), 1);
        const upload_test::Nginx nginx(scratch.path(),
                                       "server {\n listen 127.0.0.1:PORT ssl;\n ssl_certificate " +
                                           leaf.certificate + ";\n ssl_certificate_key " + leaf.key +
                                           ";\n proxy_pass 127.0.0.1:" + port + ";\n}\n",
                                       "");
        if (!nginx.running()) {
            std::printf("FAIL: nginx did not start: %s\n", nginx.log().c_str());
            allOk = false;
        } else {
            const std::string tlsPort = std::to_string(nginx.port());
            const Comparison tls =
                Compare(exe, curl, "post-https", "https://localhost:" + tlsPort + "/ppost.php", tlsPort,
                        {"--cacert", ca.file()}, small, large, sizeMb, rounds, sink);
            // Report stands first in the condition so that it prints its figures even when the
            // plain run has already failed the memory limit.
            flat = Report("over HTTPS through nginx to the same sink", tls, sizeMb, rounds) && flat;
            allOk = allOk && tls.ok;
        }
    }

    // The files go before the verdict, so a failing run removes them too.
    std::remove(small.c_str());
    std::remove(large.c_str());
    if (!allOk) {
        std::printf("FAIL: an upload did not complete\n");
        return 1;
    }
    // Memory is the one hard limit: the body is streamed, so it must not grow with the file.
    if (!flat) {
        std::printf("FAIL: peak memory grows with the file\n");
        return 1;
    }
    return 0;
}
