// Uploads to https addresses against nginx on loopback, with certificates from an authority
// made for the test: the same request inside TLS, the same reading of the answer, and the
// handshake's failures, each before any request byte goes out.
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "Posting.h"
#include "ScriptedServer.h"
#include "TlsPeer.h"
#include "Upload.h"

namespace {

namespace fs = std::filesystem;
using upload_test::FastOptions;
using upload_test::FixedTime;
using upload_test::Nginx;
using upload_test::Outcome;
using upload_test::Post;
using upload_test::Reply;
using upload_test::ScopedEnv;
using upload_test::ScriptedServer;
using upload_test::TestCa;
using End = Reply::End;

constexpr upload::Scheme Https = upload::Scheme::Https;

// One authority, a second one the client does not trust, and the server certificates, made
// once for all the tests here.
struct Certificates {
    upload_test::ScratchDir dir{"tp-tls-ca"};
    std::string emptyDir = dir.path() + "/empty";
    TestCa ca{dir.path(), "ca"};
    TestCa other{dir.path(), "other"};
    TestCa::Leaf good = ca.Issue("good", "DNS:localhost,IP:127.0.0.1", 2);
    TestCa::Leaf expired = ca.Issue("expired", "DNS:localhost,IP:127.0.0.1", -1);
    TestCa::Leaf elsewhere = ca.Issue("elsewhere", "DNS:elsewhere.example,IP:127.0.0.2", 2);
    TestCa::Leaf nameOnly = ca.Issue("name-only", "DNS:localhost", 2);
    TestCa::Leaf subjectOnly = ca.Issue("localhost", "", 2);  // the name only as the common name
    TestCa::Leaf wildcard = ca.Issue("wildcard", "DNS:*.pics.test", 2);
    TestCa::Leaf partialWildcard = ca.Issue("partial-wildcard", "DNS:i*.pics.test", 2);
    TestCa::Leaf selfSigned = ca.SelfSigned("self-signed", "DNS:localhost,IP:127.0.0.1");
    TestCa::Leaf unknown = other.Issue("unknown", "DNS:localhost,IP:127.0.0.1", 2);

    Certificates() { fs::create_directory(emptyDir); }
};

const Certificates& Certs() {
    static const Certificates certificates;
    return certificates;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// TLS ended by nginx's stream module, the bytes inside handed on to `backend` unchanged.
std::string StreamFront(const TestCa::Leaf& leaf, std::uint16_t backend, const std::string& more = "") {
    return "server {\n listen 127.0.0.1:PORT ssl;\n ssl_certificate " + leaf.certificate +
           ";\n ssl_certificate_key " + leaf.key + ";\n proxy_pass 127.0.0.1:" + std::to_string(backend) +
           ";\n" + more + "}\n";
}

// Names under pics.test are this machine, as a name server for them would say.
int ResolveTestNames(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    const bool test = std::string_view(node).ends_with(".pics.test");
    return ::getaddrinfo(test ? "127.0.0.1" : node, service, hints, result);
}

// The client trusts the test's authority alone.
class UploadTls : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = upload_test::NginxMissing(); !missing.empty())
            GTEST_SKIP() << missing;
        trust_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", Certs().ca.file());
        noDir_ = std::make_unique<ScopedEnv>("SSL_CERT_DIR", Certs().emptyDir);
        picture_ = scratch_.path() + "//tarnpixel.jpg";
        std::string content(100'000, '\0');
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
        std::ofstream(picture_, std::ios::binary) << content;
    }
    // A directory for one nginx.
    std::string NginxDir() {
        const std::string dir = scratch_.path() + "/nginx" + std::to_string(++nginxCount_);
        fs::create_directory(dir);
        return dir;
    }

    upload_test::ScratchDir scratch_{"tp-tls"};
    std::string picture_;

private:
    std::unique_ptr<ScopedEnv> trust_, noDir_;
    int nginxCount_ = 0;
};

TEST_F(UploadTls, TheRequestInsideIsTheBytesOfThePlainRoad) {
    upload::Options options = FastOptions();
    options.now = FixedTime;
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nlink";

    ScriptedServer plain({{reply, End::Close}});
    upload::Client plainClient(options);
    const Outcome plainOut = Post(plainClient, {"localhost", plain.port(), "/ppost.php"}, picture_);
    plain.Stop();
    ASSERT_TRUE(plainOut.ok) << plainOut.error;

    ScriptedServer backend({{reply, End::Close}});
    Nginx front(NginxDir(), StreamFront(Certs().good, backend.port()), "");
    ASSERT_TRUE(front.running()) << front.log();
    upload::Client client(options);
    const Outcome out = Post(client, {"localhost", front.port(), "/ppost.php", Https}, picture_);
    backend.Stop();

    EXPECT_TRUE(out.ok) << out.error << front.log();
    EXPECT_EQ(out.answer, "link");
    ASSERT_EQ(backend.requests().size(), 1u);
    const std::string port = std::to_string(plain.port()), tlsPort = std::to_string(front.port());
    EXPECT_TRUE(backend.requests()[0] == Replace(plain.requests()[0],
                                                 "\r\nHost: localhost:" + port + "\r\n",
                                                 "\r\nHost: localhost:" + tlsPort + "\r\n"))
        << backend.requests()[0].substr(0, 400);
}

TEST_F(UploadTls, WildcardStandsForOneWholeLabel) {
    ScriptedServer backend({{"HTTP/1.0 200 OK\r\n\r\nby wildcard", End::Close}});
    Nginx front(NginxDir(), StreamFront(Certs().wildcard, backend.port()), "");
    ASSERT_TRUE(front.running()) << front.log();
    upload::Options options = FastOptions();
    options.resolve = ResolveTestNames;
    upload::Client client(options);
    const Outcome out = Post(client, {"img.pics.test", front.port(), "/ppost.php", Https}, picture_);
    backend.Stop();
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.answer, "by wildcard");
}

TEST_F(UploadTls, AddressWrittenAsDigitsIsCheckedAgainstTheCertificatesAddresses) {
    ScriptedServer backend({{"HTTP/1.0 200 OK\r\n\r\nby address", End::Close}});
    Nginx front(NginxDir(), StreamFront(Certs().good, backend.port()), "");
    ASSERT_TRUE(front.running()) << front.log();
    upload::Client client(FastOptions());
    const Outcome out = Post(client, {"127.0.0.1", front.port(), "/ppost.php", Https}, picture_);
    backend.Stop();
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.answer, "by address");
}

// A reply the server sends and what the upload makes of it.
struct AnswerCase {
    const char* name;
    std::string reply;
    bool ok;
    std::string answer;
    std::string error;
};

// Answers come through TLS as they come over the plain socket; an answer up to the close ends
// with the server's close of the session.
TEST_F(UploadTls, AnswersReadAsOverThePlainSocket) {
    const std::string large(100'000, 'L');
    const std::vector<AnswerCase> cases = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlinkEXTRA", true, "link", ""},
        {"up to the close", "HTTP/1.0 200 OK\r\n\r\nhttp://x/2.jpg\r\n", true, "http://x/2.jpg\r\n", ""},
        {"large up to the close", "HTTP/1.0 200 OK\r\n\r\n" + large, true, large, ""},
        {"short body then close", "HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n" + std::string(300, 'b'),
         true, std::string(300, 'b'), ""},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nhttp\r\n3\r\n://\r\n0\r\n\r\n", true,
         "http://", ""},
        {"empty", "HTTP/1.1 204 No Content\r\n\r\n", true, "", ""},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", false, "",
         "HTTP/1.1 404 Not Found"},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://y/\r\n\r\n", false, "", "HTTP/1.1 302 Found"},
        {"closed before anything", "", false, "", "Connection Closed Gracefully."},
        {"partial status line", "HTTP/1.1 200 OK", false, "", "Connection Closed Gracefully."},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer backend({{c.reply, End::Close}});
        Nginx front(NginxDir(), StreamFront(Certs().good, backend.port()), "");
        ASSERT_TRUE(front.running()) << front.log();
        Outcome out;
        {
            upload::Client client(FastOptions());
            out = Post(client, {"localhost", front.port(), "/ppost.php", Https}, picture_);
        }
        backend.Stop();
        EXPECT_EQ(out.ok, c.ok) << out.error;
        EXPECT_EQ(out.error, c.error);
        EXPECT_TRUE(out.answer == c.answer) << out.answer.substr(0, 100);
        EXPECT_EQ(backend.requests().size(), 1u);
    }
}

// As over the plain socket: kept after a keep-alive answer until the client goes, else closed
// at once. nginx passes the client's close on to the server behind it.
TEST_F(UploadTls, ConnectionKeptOnlyWhenTheAnswerSaysKeepAlive) {
    struct Case {
        const char* header;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"Connection: keep-alive\r\n", true},
        {"Proxy-Connection: Keep-Alive\r\n", true},
        {"", false},
        {"Connection: close\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.header ? c.header : "no header");
        ScriptedServer backend(
            {{std::string("HTTP/1.1 200 OK\r\n") + c.header + "Content-Length: 2\r\n\r\nok", End::Hold}});
        Nginx front(NginxDir(), StreamFront(Certs().good, backend.port()), "");
        ASSERT_TRUE(front.running()) << front.log();
        {
            upload::Client client(FastOptions());
            ASSERT_EQ(Post(client, {"localhost", front.port(), "/ppost.php", Https}, picture_).answer,
                      "ok");
            backend.Stop();
            if (c.kept) {
                EXPECT_FALSE(backend.HeldEndedByClient(0, 0)) << "closed though the answer said keep-alive";
            } else {
                EXPECT_TRUE(backend.HeldEndedByClient(0, 10'000)) << "still open after the answer";
            }
        }
        EXPECT_TRUE(backend.HeldEndedByClient(0, 10'000)) << "still open after the client went";
    }
}

TEST_F(UploadTls, CookiesComeBackAndSecureOnesToo) {
    ScriptedServer backend({
        {"HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; secure\r\nSet-Cookie: lang=ru\r\nContent-Length: "
         "5\r\n\r\nfirst",
         End::Close},
        {"HTTP/1.0 200 OK\r\n\r\nsecond", End::Close},
    });
    Nginx front(NginxDir(), StreamFront(Certs().good, backend.port()), "");
    ASSERT_TRUE(front.running()) << front.log();
    upload::Client client(FastOptions());
    const upload::Address to{"localhost", front.port(), "/ppost.php", Https};
    EXPECT_EQ(Post(client, to, picture_).answer, "first");
    EXPECT_EQ(Post(client, to, picture_).answer, "second");
    backend.Stop();
    ASSERT_EQ(backend.requests().size(), 2u);
    EXPECT_EQ(backend.requests()[0].find("\r\nCookie:"), std::string::npos);
    EXPECT_NE(backend.requests()[1].find("\r\nCookie: sid=abc; lang=ru\r\n"), std::string::npos)
        << backend.requests()[1].substr(0, 400);
}

// A head larger than the buffer between the library and the socket (40 KiB) goes out in turns,
// the library asking to be called again until it has all of it: here three cookies of 15,000
// bytes that the server set come back.
TEST_F(UploadTls, RequestHeadLargerThanTheLibrarysBufferGoesOutWhole) {
    const std::string a(15'000, 'a'), b(15'000, 'b'), c(15'000, 'c');
    ScriptedServer backend({
        {"HTTP/1.1 200 OK\r\nSet-Cookie: a=" + a + "\r\nSet-Cookie: b=" + b + "\r\nSet-Cookie: c=" + c +
             "\r\nContent-Length: 5\r\n\r\nfirst",
         End::Close},
        {"HTTP/1.0 200 OK\r\n\r\nsecond", End::Close},
    });
    Nginx front(NginxDir(), StreamFront(Certs().good, backend.port()), "");
    ASSERT_TRUE(front.running()) << front.log();
    upload::Client client(FastOptions());
    const upload::Address to{"localhost", front.port(), "/ppost.php", Https};
    EXPECT_EQ(Post(client, to, picture_).answer, "first");
    const Outcome second = Post(client, to, picture_);
    backend.Stop();
    EXPECT_EQ(second.error, "");
    EXPECT_EQ(second.answer, "second");
    ASSERT_EQ(backend.requests().size(), 2u);
    const std::string request = backend.requests()[1];
    const std::string cookie = "\r\nCookie: a=" + a + "; b=" + b + "; c=" + c + "\r\n";
    EXPECT_GT(request.find("\r\n\r\n"), 40u << 10);
    EXPECT_NE(request.find(cookie), std::string::npos) << request.substr(0, 400);
    EXPECT_TRUE(request.ends_with("--\r\n")) << "the body did not follow whole";
}

// Every failure of the handshake has its own line, and no byte of the request goes out.
TEST_F(UploadTls, HandshakeFailuresSayWhyAndSendNothing) {
    enum class Kind {
        Front,        // nginx with `leaf`, the server behind it records what gets through
        RejectsName,  // nginx that refuses every name the client asks for
        Old,          // nginx that speaks only TLS 1.0 and 1.1
        PlainNginx,   // nginx speaking plain HTTP
        Scripted,     // a scripted server that reads the client's hello and plays `reply`
    };
    struct Case {
        const char* name;
        Kind kind;
        std::string host;
        const TestCa::Leaf* leaf;
        Reply reply;
        std::string error;
        std::string trust = "";  // an authority file other than the test's own
    };
    const Certificates& c = Certs();
    const std::vector<Case> cases = {
        {"unknown authority",
         Kind::Front,
         "localhost",
         &c.unknown,
         {},
         "TLS certificate rejected: unable to get local issuer certificate."},
        {"no authority trusted",
         Kind::Front,
         "localhost",
         &c.good,
         {},
         "TLS certificate rejected: unable to get local issuer certificate.",
         c.other.file()},
        {"self-signed",
         Kind::Front,
         "localhost",
         &c.selfSigned,
         {},
         "TLS certificate rejected: self-signed certificate."},
        {"expired",
         Kind::Front,
         "localhost",
         &c.expired,
         {},
         "TLS certificate rejected: certificate has expired."},
        {"name not in it",
         Kind::Front,
         "localhost",
         &c.elsewhere,
         {},
         "TLS certificate rejected: not issued for localhost."},
        {"address not in it",
         Kind::Front,
         "127.0.0.1",
         &c.nameOnly,
         {},
         "TLS certificate rejected: not issued for 127.0.0.1."},
        // Browsers look for the name in subjectAltName only, and take a wildcard only as a whole
        // label.
        {"name only in the subject",
         Kind::Front,
         "localhost",
         &c.subjectOnly,
         {},
         "TLS certificate rejected: not issued for localhost."},
        {"partial wildcard",
         Kind::Front,
         "img.pics.test",
         &c.partialWildcard,
         {},
         "TLS certificate rejected: not issued for img.pics.test."},
        {"alert",
         Kind::RejectsName,
         "localhost",
         &c.good,
         {},
         "TLS alert from the server: unrecognized name."},
        {"only old versions",
         Kind::Old,
         "localhost",
         &c.good,
         {},
         "TLS handshake failed: the server offers no TLS version from 1.2 on."},
        {"plain HTTP server",
         Kind::PlainNginx,
         "localhost",
         nullptr,
         {},
         "TLS handshake failed: the server does not speak TLS."},
        {"plain HTTP answer",
         Kind::Scripted,
         "localhost",
         nullptr,
         {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", End::Close, true},
         "TLS handshake failed: the server does not speak TLS."},
        {"closed in the handshake",
         Kind::Scripted,
         "localhost",
         nullptr,
         {"", End::Close, true},
         "TLS handshake failed: the server closed the connection."},
        {"cut in the handshake",
         Kind::Scripted,
         "localhost",
         nullptr,
         {"\x16\x03\x03\x00\x40", End::Close, true},
         "TLS handshake failed: the server closed the connection."},
        {"reset in the handshake",
         Kind::Scripted,
         "localhost",
         nullptr,
         {"", End::Reset, true},
         "Socket Error # 10054\r\nConnection reset by peer."},
        {"no answer to the hello",
         Kind::Scripted,
         "localhost",
         nullptr,
         {"", End::Silent, true},
         "Read timed out."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<ScopedEnv> trust;
        if (!k.trust.empty()) trust = std::make_unique<ScopedEnv>("SSL_CERT_FILE", k.trust);
        // Behind nginx, or nginx's neighbour for a scripted peer.
        ScriptedServer server({k.reply});
        std::unique_ptr<Nginx> nginx;
        std::uint16_t port = server.port();
        const std::string rejecting =
            "server {\n listen 127.0.0.1:PORT ssl default_server;\n ssl_reject_handshake on;\n}\n";
        switch (k.kind) {
            case Kind::Front:
                nginx = std::make_unique<Nginx>(NginxDir(), StreamFront(*k.leaf, server.port()), "");
                break;
            case Kind::RejectsName:
                nginx = std::make_unique<Nginx>(NginxDir(), "", rejecting);
                break;
            case Kind::Old:
                nginx = std::make_unique<Nginx>(
                    NginxDir(),
                    StreamFront(*k.leaf, server.port(),
                                " ssl_protocols TLSv1 TLSv1.1;\n ssl_ciphers DEFAULT@SECLEVEL=0;\n"),
                    "");
                break;
            case Kind::PlainNginx:
                nginx = std::make_unique<Nginx>(
                    NginxDir(), "", "server {\n listen 127.0.0.1:PORT;\n return 200 link;\n}\n");
                break;
            case Kind::Scripted:
                break;
        }
        if (nginx) {
            ASSERT_TRUE(nginx->running()) << nginx->log();
            port = nginx->port();
        }
        upload::Options options = FastOptions();
        options.waitTimeout = std::chrono::milliseconds(k.reply.end == End::Silent ? 300 : 5'000);
        options.resolve = ResolveTestNames;
        upload::Client client(options);
        const Outcome out = Post(client, {k.host, port, "/ppost.php", Https}, picture_);
        server.Stop();
        EXPECT_EQ(out.error, k.error) << (nginx ? nginx->log() : "");
        EXPECT_EQ(out.answer, "");
        if (k.kind == Kind::Scripted) {
            // What it got was the client's hello: a TLS handshake record, no request.
            ASSERT_EQ(server.requests().size(), 1u);
            const std::string hello = server.requests()[0];
            EXPECT_TRUE(hello.size() > 5 && hello[0] == '\x16' && hello[1] == '\x03');
            EXPECT_EQ(hello.find("POST"), std::string::npos);
        } else {
            EXPECT_EQ(server.connections(), 0) << "bytes got through to the server behind";
        }
    }
}

// What SSL_CERT_FILE and SSL_CERT_DIR name must be a file and folders, or nothing at all: a
// FIFO there would block the upload for good. Refused before any byte goes out.
TEST_F(UploadTls, StoreNamesMustBeAFileAndFolders) {
    const Certificates& c = Certs();
    const std::string fifo = scratch_.path() + "/store-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = scratch_.path() + "/ca-link.pem";
    fs::create_symlink(c.ca.file(), link);
    const std::string missing = scratch_.path() + "/no-such-store";
    struct Case {
        const char* name;
        std::string file;
        std::string dir;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"file a FIFO", fifo, c.emptyDir, "SSL_CERT_FILE \"" + fifo + "\" is not a regular file."},
        {"file a folder", c.emptyDir, c.emptyDir,
         "SSL_CERT_FILE \"" + c.emptyDir + "\" is not a regular file."},
        {"folder a FIFO", c.ca.file(), fifo, "SSL_CERT_DIR \"" + fifo + "\" is not a folder."},
        {"folder a file", c.ca.file(), c.ca.file(),
         "SSL_CERT_DIR \"" + c.ca.file() + "\" is not a folder."},
        {"FIFO among the folders", c.ca.file(), c.emptyDir + ":" + fifo + ":",
         "SSL_CERT_DIR \"" + fifo + "\" is not a folder."},
        {"file through a link", link, c.emptyDir, ""},
        {"folders", c.ca.file(), c.emptyDir + "::" + missing, ""},
        {"file missing", missing, c.emptyDir,
         "TLS certificate rejected: unable to get local issuer certificate."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const ScopedEnv file("SSL_CERT_FILE", k.file);
        const ScopedEnv dir("SSL_CERT_DIR", k.dir);
        ScriptedServer backend({{"HTTP/1.0 200 OK\r\n\r\nlink", End::Close}});
        Nginx front(NginxDir(), StreamFront(c.good, backend.port()), "");
        ASSERT_TRUE(front.running()) << front.log();
        upload::Client client(FastOptions());
        const Outcome out = upload_test::PostBounded(
            client, {"localhost", front.port(), "/ppost.php", Https}, picture_, fifo);
        backend.Stop();
        EXPECT_EQ(out.error, k.error);
        EXPECT_EQ(out.answer, k.error.empty() ? "link" : "");
        EXPECT_EQ(backend.connections(), k.error.empty() ? 1 : 0);
    }
}

// After the handshake, a connection that ends without the server's close of the session may have
// lost the answer's end: that is a failure, and what came before stays, as after any failure
// while a successful answer's body is read. An answer whose length is known is whole before then.
TEST_F(UploadTls, ConnectionCutAfterTheHandshake) {
    const std::string cut = "TLS connection cut short by the server.";
    const std::vector<AnswerCase> cases = {
        {"before the answer", "", false, "", cut},
        {"in the status line", "HTTP/1.0 200", false, "", cut},
        {"in a body up to the close", "HTTP/1.0 200 OK\r\n\r\nhttp://x/pa", false, "http://x/pa", cut},
        {"short of the length", "HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n" + std::string(300, 'b'),
         false, std::string(300, 'b'), cut},
        {"after the whole length", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nlink", true, "link", ""},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        upload_test::CuttingTlsServer server(Certs().good, c.reply);
        upload::Client client(FastOptions());
        const Outcome out = Post(client, {"localhost", server.port(), "/ppost.php", Https}, picture_);
        EXPECT_EQ(out.ok, c.ok);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.answer, c.answer);
        EXPECT_TRUE(server.Request().starts_with("POST /ppost.php HTTP/1.0\r\n"));
    }
}

// The client closes the session (close_notify) before it closes the connection, whenever that
// is: at once after an answer, or when the client goes after one that let it stay open.
TEST_F(UploadTls, ClientSaysCloseNotifyBeforeItCloses) {
    const std::vector<AnswerCase> cases = {
        {"after a link", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nlink", true, "link", ""},
        {"after a failure", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, "",
         "HTTP/1.1 404 Not Found"},
        {"kept until the client goes",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 4\r\n\r\nlink", true, "link", ""},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        upload_test::CuttingTlsServer server(Certs().good, c.reply, true);
        Outcome out;
        {
            upload::Client client(FastOptions());
            out = Post(client, {"localhost", server.port(), "/ppost.php", Https}, picture_);
        }
        EXPECT_EQ(out.ok, c.ok);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.answer, c.answer);
        EXPECT_TRUE(server.ClientClosedTheSession());
    }
}

// The whole road over HTTPS: the reference server behind nginx with PHP-FPM stores the picture
// and answers its link. nginx lets in only a client that names the host it wants (SNI), and an
// address written as digits is not a name.
TEST_F(UploadTls, ReferenceServerBehindNginxGivesTheLink) {
    if (upload_test::PhpFpmProgram().empty()) GTEST_SKIP() << "php-fpm is not installed";
    const std::string dir = NginxDir(), www = dir + "/www", store = dir + "/store";
    fs::create_directory(www);
    fs::copy_file(TARNPIXEL_SOURCE_DIR "/server/ppost.php", www + "/ppost.php");
    upload_test::PhpFpm fpm(dir, {{"TARNPIXEL_UPLOAD_STORE", store}});
    ASSERT_TRUE(fpm.running()) << ReadAll(dir + "/fpm.out") << ReadAll(dir + "/fpm.log");
    const Certificates& c = Certs();
    Nginx nginx(
        dir, "",
        "server {\n listen 127.0.0.1:PORT ssl default_server;\n ssl_reject_handshake on;\n}\n"
        "server {\n listen 127.0.0.1:PORT ssl;\n server_name localhost;\n ssl_certificate " +
            c.good.certificate + ";\n ssl_certificate_key " + c.good.key + ";\n root " + www +
            ";\n client_max_body_size 64m;\n location ~ \\.php$ {\n  try_files $fastcgi_script_name =404;\n"
            "  include /etc/nginx/fastcgi.conf;\n  fastcgi_pass unix:" +
            fpm.socket() + ";\n }\n}\n");
    ASSERT_TRUE(nginx.running()) << nginx.log();

    const std::string picture = ReadAll(TARNPIXEL_SOURCE_DIR "/tests/upload/data/picture.jpg");
    ASSERT_GT(picture.size(), 32768u);  // more than one piece
    std::ofstream(picture_, std::ios::binary | std::ios::trunc) << picture;
    upload::Client client(FastOptions());
    const Outcome out = Post(client, {"localhost", nginx.port(), "/ppost.php", Https}, picture_);
    ASSERT_TRUE(out.ok) << out.error << nginx.log() << ReadAll(dir + "/fpm.log");

    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(store)) {
        if (entry.path().extension() == ".jpg") kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u) << out.answer;
    EXPECT_TRUE(ReadAll(kept[0]) == picture) << "the stored picture differs from the sent one";
    EXPECT_EQ(out.answer, "https://localhost:" + std::to_string(nginx.port()) +
                              "/ppost.php?i=" + kept[0].filename().string());

    const Outcome byAddress = Post(client, {"127.0.0.1", nginx.port(), "/ppost.php", Https}, picture_);
    EXPECT_EQ(byAddress.error, "TLS alert from the server: unrecognized name.");
}

}  // namespace
