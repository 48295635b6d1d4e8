/*
 * Builds throwaway TLS test surroundings on loopback: certificates from the openssl command, nginx
 * and PHP-FPM as child processes, and a small TLS server on a thread that drops its connection
 * unannounced. Programs go through one path: Spawn forks them, then Run waits for their end or
 * WaitUntil for a sign that they are up, and Stop ends the long-running ones. The certificate
 * files written by TestCa must exist before a server that names them starts. Nginx and PhpFpm
 * don't throw when their program fails to come up; their pid stays -1, which running() reports.
 */
#include "TlsPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "ScriptedServer.h"

namespace upload_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto Patience = 20s;  // for any one program to finish or come up

const char StreamModule[] = "/usr/lib/nginx/modules/ngx_stream_module.so";

// A file that can't be opened reads as empty, so this can go into failure messages without a check
// first.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before a program is started to read it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Starts `argv` with its output going to `log`; `env` is added to this process's environment.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log,
            const std::vector<std::string>& env = {}) {
    // All made before the fork: other threads run here, so the child only calls what is safe.
    std::vector<char*> args;
    // These pointers refer to the caller's strings, which stay alive through the fork. The first
    // one must be a full path, because execve doesn't search PATH; hence the FindProgram calls at
    // the callers.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;  // the first of a name counts
    for (const std::string& e : env) vars.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) vars.push_back(*e);
    vars.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Appending matters as several runs share one log: all openssl commands of a folder, and
        // nginx's repeated attempts.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // With an empty standard input, a program that asks a question meets the end of input
        // instead of waiting for a terminal.
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::execve(args[0], args.data(), vars.data());
        ::_exit(127);
    }
    // A failed execve isn't known here. The child then exits with 127, which Run takes for a
    // failure and WaitUntil for a process that has ended.
    return pid;
}

// Waits for the process within `patience`; false (and the process killed) when it takes longer.
bool Reap(pid_t pid, std::chrono::milliseconds patience, int* status = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int s = 0;
    while (::waitpid(pid, &s, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &s, 0);
            // SIGKILL can't be caught, so the blocking wait before this ends soon and leaves no
            // zombie. `status` stays unwritten in this case.
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (status) *status = s;
    return true;
}

void Stop(pid_t pid) {
    // An object whose program never came up still holds -1, and kill would take that for every
    // process it may signal; 0 would mean this whole process group.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!Reap(pid, 10s)) return;  // killed there
}

// Runs a command to its end; throws with its output when it fails.
void Run(const std::vector<std::string>& argv, const std::string& log,
         const std::vector<std::string>& env = {}) {
    int status = 0;
    // The order counts: `status` is only meaningful once Reap has returned true. WIFEXITED comes
    // before WEXITSTATUS because a process ended by a signal has no exit code.
    if (!Reap(Spawn(argv, log, env), Patience, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed: " + ReadAll(log));
    }
}

// Polls `ready` until it holds or the process ends or time is up.
bool WaitUntil(pid_t pid, const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!ready()) {
        // A nonzero result means the process is no longer running, so there is no point in waiting
        // out the deadline. On a timeout the process is left running, and the caller has to stop
        // it.
        if (::waitpid(pid, nullptr, WNOHANG) != 0 || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a `to` that contains `from` isn't replaced
    // again. `from` must not be empty, as that matches everywhere.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        // The last folder has no colon after it: find gives npos, min makes that the string's
        // length, and the next start, one past it, ends the loop.
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        // An empty PATH entry, as in "/usr/bin::/bin", is skipped and not read as the current
        // folder.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

ScratchDir::ScratchDir(const std::string& prefix) {
    // mkdtemp writes the chosen letters over the six X in place, so it needs this writable copy.
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // With an error code remove_all reports a failure there and doesn't throw it out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

TestCa::TestCa(const std::string& dir, const std::string& name)
    : dir_(dir), certificate_(dir + "/" + name + ".pem"), key_(dir + "/" + name + ".key") {
    // The empty OPENSSL_CONF keeps the machine's own settings out, so the extensions asked for
    // here don't mix with configured ones. Names within one folder must differ, leaves included,
    // or a later key overwrites an earlier one.
    Run({FindProgram("openssl"),
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:P-256",
         "-nodes",
         "-keyout",
         key_,
         "-out",
         certificate_,
         "-subj",
         "/CN=Tarnpixel test authority " + name,
         "-days",
         "2",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        dir_ + "/openssl.log", {"OPENSSL_CONF=/dev/null"});
}

// Works in two steps: a new key with a signing request, then the authority's signature over that
// request. Run throws if either fails, so a returned Leaf names files that openssl reported as
// made.
TestCa::Leaf TestCa::Issue(const std::string& name, const std::string& altNames, int days) const {
    const std::string base = dir_ + "/" + name;
    const Leaf leaf{base + ".pem", base + ".key"};
    Run({FindProgram("openssl"), "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", leaf.key, "-out", base + ".csr", "-subj", "/CN=" + name},
        dir_ + "/openssl.log", {"OPENSSL_CONF=/dev/null"});
    // The extensions are given at signing, since x509 -req doesn't take them over from the request
    // by default. "DNS:localhost" becomes the line "subjectAltName=DNS:localhost"; with no names
    // the line is left out altogether.
    WriteAll(base + ".ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" +
                                (altNames.empty() ? "" : "subjectAltName=" + altNames + "\n"));
    Run({FindProgram("openssl"), "x509", "-req", "-in", base + ".csr", "-CA", certificate_, "-CAkey", key_,
         "-out", leaf.certificate, "-days", std::to_string(days), "-extfile", base + ".ext"},
        dir_ + "/openssl.log", {"OPENSSL_CONF=/dev/null"});
    return leaf;
}

// A single command makes key and certificate, with no use of the authority's key. `altNames` must
// not be empty here, because the extension is always passed.
TestCa::Leaf TestCa::SelfSigned(const std::string& name, const std::string& altNames) const {
    const std::string base = dir_ + "/" + name;
    const Leaf leaf{base + ".pem", base + ".key"};
    Run({FindProgram("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", leaf.key, "-out", leaf.certificate, "-subj", "/CN=" + name, "-days", "2",
         "-addext", "subjectAltName=" + altNames},
        dir_ + "/openssl.log", {"OPENSSL_CONF=/dev/null"});
    return leaf;
}

CuttingTlsServer::CuttingTlsServer(const TestCa::Leaf& leaf, std::string bytes, bool awaitClient)
    : bytes_(std::move(bytes)), awaitClient_(awaitClient) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = BindLoopback(listen_);
    ::listen(listen_, 1);
    // Started last, when the socket listens and the members Serve reads are set. A client may
    // connect at once, as the kernel queues it until accept. The leaf is copied because the thread
    // can outlive the argument.
    thread_ = std::thread([this, leaf] { Serve(leaf); });
}

CuttingTlsServer::~CuttingTlsServer() {
    // The thread still uses the listening socket, so it must end before that is closed. If no
    // client ever came, this takes up to the 10 seconds of Serve's poll.
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
}

std::string CuttingTlsServer::Request() {
    // The join is also what makes `request_` readable without a lock. A second call finds nothing
    // to join and returns the same text.
    if (thread_.joinable()) thread_.join();
    return request_;
}

bool CuttingTlsServer::ClientClosedTheSession() {
    // The client should be gone before this is called with `awaitClient`; one that stays idle
    // holds the join until the receive timeout, and the answer is then false.
    if (thread_.joinable()) thread_.join();
    return clientClosedTheSession_;
}

void CuttingTlsServer::Serve(const TestCa::Leaf& leaf) {
    pollfd p{listen_, POLLIN, 0};
    // accept has no time limit of its own here, so poll bounds the wait for a client that never
    // connects.
    if (::poll(&p, 1, 10'000) <= 0) return;
    const int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    const timeval patience{10, 0};  // blocking, but never for ever
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context, leaf.certificate.c_str());
    SSL_CTX_use_PrivateKey_file(context, leaf.key.c_str(), SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        char buffer[65536];
        // npos stands for a length not known yet, and the loop reads on until the head has told
        // it.
        std::size_t want = std::string::npos;
        for (int n; request_.size() < want && (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) {
            request_.append(buffer, static_cast<std::size_t>(n));
            const auto end = request_.find("\r\n\r\n");
            const auto at = request_.find("\r\nContent-Length: ");
            if (want == std::string::npos && end != std::string::npos && at < end) {
                // 4 is the length of the blank line's "\r\n\r\n" and 18 that of
                // "\r\nContent-Length: ". With the head's end found at 200 and a length of 500,
                // reading stops at 704 bytes. Without the header `at` is npos, never below `end`,
                // so reading goes on until SSL_read fails.
                want = end + 4 + std::strtoull(request_.c_str() + at + 18, nullptr, 10);
            }
        }
        if (!bytes_.empty()) SSL_write(ssl, bytes_.data(), static_cast<int>(bytes_.size()));
        if (awaitClient_) {
            char byte;
            const int n = SSL_read(ssl, &byte, 1);
            // Only a received close_notify gives SSL_ERROR_ZERO_RETURN. A bare end of the
            // connection, a timeout or a further byte of data all leave the result false.
            clientClosedTheSession_ = n <= 0 && SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
        }
    }
    // No SSL_shutdown: the session is never closed, the connection just ends.
    ::close(fd);
    // SSL_free sends no close_notify, and it doesn't close a descriptor given by SSL_set_fd, which
    // is why that is closed by hand.
    SSL_free(ssl);
    SSL_CTX_free(context);
    ERR_clear_error();
}

std::string NginxMissing() {
    if (FindProgram("nginx").empty()) return "nginx is not installed";
    if (::access(StreamModule, R_OK) != 0) return "nginx's stream module is not installed";
    if (FindProgram("openssl").empty()) return "the openssl command is not installed";
    return {};
}

Nginx::Nginx(const std::string& dir, const std::string& stream, const std::string& http) : dir_(dir) {
    const std::string conf = dir_ + "/nginx.conf", pid = dir_ + "/nginx.pid";
    // Another test may take the port between our look and nginx's bind: then another port.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
        port_ = UnusedPort();
        const std::string port = std::to_string(port_);
        // Without daemon and master process the spawned pid is the very process that serves, so
        // Stop reaches it.
        std::string text = "daemon off;\nmaster_process off;\npid " + pid + ";\nerror_log " + dir_ +
                           "/error.log info;\nevents { worker_connections 64; }\n";
        if (!stream.empty()) {
            // nginx accepts load_module only ahead of the blocks such as events, so it is put in
            // front of the text made so far.
            text = "load_module " + std::string(StreamModule) + ";\n" + text + "stream {\n" +
                   Replace(stream, "PORT", port) + "\n}\n";
        }
        if (!http.empty()) {
            text += "http {\n    access_log off;\n";
            // nginx's built-in places for these may not be writable for the user running the
            // tests, so each goes into `dir`.
            for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
                text += "    " + std::string(temp) + "_temp_path " + dir_ + "/" + temp + ";\n";
            }
            text += Replace(http, "PORT", port) + "\n}\n";
        }
        WriteAll(conf, text);
        ::unlink(pid.c_str());
        // The pid file was removed just before, as one left from an earlier attempt would pass for
        // this process being up.
        const pid_t started = Spawn(
            {FindProgram("nginx"), "-p", dir_, "-c", conf, "-e", dir_ + "/error.log"}, dir_ + "/nginx.out");
        // The listening socket is open by the time the pid file is written.
        if (WaitUntil(started, [&pid] { return ::access(pid.c_str(), F_OK) == 0; })) {
            pid_ = started;
        } else {
            Stop(started);
        }
    }
}

Nginx::~Nginx() { Stop(pid_); }

std::string Nginx::log() const { return ReadAll(dir_ + "/nginx.out") + ReadAll(dir_ + "/error.log"); }

std::string PhpFpmProgram() {
    const std::string versioned = FindProgram("php-fpm8.2");
    return versioned.empty() ? FindProgram("php-fpm") : versioned;
}

PhpFpm::PhpFpm(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& env)
    : socket_(dir + "/fpm.sock") {
    // As root, PHP-FPM refuses a pool that runs as root unless it is given -R, so the pool's user
    // and that option go together.
    const bool root = ::geteuid() == 0;
    std::string text = "[global]\npid = " + dir + "/fpm.pid\nerror_log = " + dir +
                       "/fpm.log\ndaemonize = no\n[www]\nlisten = " + socket_ +
                       "\npm = static\npm.max_children = 1\n";
    if (root) text += "user = root\ngroup = root\n";
    // PHP-FPM clears the environment for its workers by default, so variables meant for the
    // scripts have to stand in the pool's configuration.
    for (const auto& [name, value] : env) text += "env[" + name + "] = " + value + "\n";
    WriteAll(dir + "/fpm.conf", text);
    std::vector<std::string> argv = {PhpFpmProgram(), "-y", dir + "/fpm.conf", "-F"};
    if (root) argv.push_back("-R");
    const pid_t started = Spawn(argv, dir + "/fpm.out");
    if (WaitUntil(started, [this] { return ::access(socket_.c_str(), F_OK) == 0; })) {
        pid_ = started;
    } else {
        Stop(started);
    }
}

PhpFpm::~PhpFpm() { Stop(pid_); }

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        // Kept apart from the value, so that a variable that was set but empty is restored as
        // empty and not removed. Nested objects for one name must end in reverse order, as each
        // restores what it found.
        had_ = true;
        old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::uint16_t UnusedPort() {
    int first = 32768;
    // If the file can't be opened, `first` keeps 32768 and ports come from 10000 to 32767. The max
    // keeps the range valid when the kernel's own range starts very low.
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(10000, std::max(10001, first - 1));
    for (;;) {
        const auto port = static_cast<std::uint16_t>(pick(random));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // Binding is the test itself, and it fails while another socket listens on the port. The
        // port isn't reserved after the close, so a caller must be ready to lose it, as Nginx is
        // with its five attempts.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free) return port;
    }
}

}  // namespace upload_test
