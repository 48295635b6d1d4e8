// A real multipart parser as the peer: PHP's built-in server running server/ppost.php.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "Upload.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tries each PATH directory in order and gives the first executable match, or an empty string when
// there is none.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The bound is inclusive and a missing colon counts as the end of the string, so the last
    // directory is tried too. With "/usr/bin:/bin", 13 characters long, start goes 0, 9, then 14,
    // which ends the loop.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Binding to port 0 makes the kernel choose a port, which getsockname then reads back. The socket
// is closed before returning because PHP has to bind the same port itself.
std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool Accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Owns one PHP process: the constructor forks it and waits until the port answers, and the
// destructor ends it and reaps it.
class PhpServer {
public:
    PhpServer(const std::string& php, const fs::path& store) : port_(FreePort()) {
        const std::string listen = "127.0.0.1:" + std::to_string(port_);
        const std::string root = TARNPIXEL_SOURCE_DIR "/server";
        // putenv keeps the pointer instead of copying, so this string must stay alive in the child
        // until execl has taken the environment.
        const std::string env = "TARNPIXEL_UPLOAD_STORE=" + store.string();
        const std::string log = (store.parent_path() / "php.log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::putenv(const_cast<char*>(env.c_str()));
            ::execl(php.c_str(), php.c_str(), "-n", "-d", "upload_max_filesize=16M", "-d",
                    "post_max_size=16M", "-S", listen.c_str(), "-t", root.c_str(), nullptr);
            ::_exit(127);
        }
        // Up to 200 tries 25 ms apart, so about 5 s. If PHP never listens the constructor still
        // returns, and the upload's own error reports it.
        for (int i = 0; i < 200 && !Accepts(port_); ++i) ::usleep(25'000);
    }
    ~PhpServer() {
        // A failed fork leaves -1 here, and kill with -1 would signal every process the user may
        // signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    pid_t pid_ = -1;
};

TEST(UploadPhpServer, PictureArrivesWholeWithTheField) {
    const std::string php = FindProgram("php");
    if (php.empty()) GTEST_SKIP() << "php is not installed";

    std::string pattern = (fs::temp_directory_path() / "tp-php-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    const fs::path store = dir / "store";
    const std::string picture = ReadAll(TARNPIXEL_SOURCE_DIR "/tests/upload/data/picture.jpg");
    ASSERT_GT(picture.size(), 32768u);  // more than one piece
    std::ofstream(dir / "tarnpixel.jpg", std::ios::binary) << picture;
    // POSIX reads the doubled slash as one, so this names the file just written while giving the
    // client an unusual path.
    const std::string path = dir.string() + "//tarnpixel.jpg";

    std::string answer, error;
    std::uint16_t port = 0;
    {
        // The inner block ends the server before its log and store are read; the port is copied
        // out because the expected link needs it afterwards.
        PhpServer server(php, store);
        port = server.port();
        upload::Client client;
        try {
            client.PostFile({"127.0.0.1", server.port(), "/ppost.php"}, path, answer);
        } catch (const upload::Error& e) {
            error = e.Message();
        }
    }
    EXPECT_EQ(error, "") << ReadAll(dir / "php.log");

    std::vector<fs::path> kept;
    // If the store was never created, kept stays empty and the size check below fails with the
    // server's answer as its message.
    if (fs::exists(store)) {
        for (const auto& entry : fs::directory_iterator(store)) {
            if (entry.path().extension() == ".jpg") kept.push_back(entry.path());
        }
    }
    ASSERT_EQ(kept.size(), 1u) << answer;
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print two binary pictures.
    EXPECT_TRUE(ReadAll(kept[0]) == picture) << "the stored picture differs from the sent one";
    // The server answers a link only for the part "File" with a whole JPEG in it and the
    // field "param1" = "value1"; it keeps nothing else of the form.
    EXPECT_EQ(answer,
              "http://127.0.0.1:" + std::to_string(port) + "/ppost.php?i=" + kept[0].filename().string());
    fs::remove_all(dir);
}

}  // namespace
