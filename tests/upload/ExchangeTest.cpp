// The upload exchange against scripted loopback servers: the request's bytes, the outcome of
// every kind of answer, and the network failures.
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <regex>

#include <gtest/gtest.h>

#include "Answer.h"
#include "Cookies.h"
#include "File.h"
#include "Posting.h"
#include "Request.h"
#include "ScriptedServer.h"
#include "Socket.h"
#include "Upload.h"

namespace {

// The boundary's digits come from the local clock, and the expectations below are computed with
// it too: in UTC both would agree also if the client took UTC. So the tests run half an hour off
// any whole-hour zone; a POSIX zone string needs no time zone data installed.
const bool localZoneSet = [] {
    ::setenv("TZ", "XST-5:30", 1);
    ::tzset();
    // The value only gives the constant something to hold; what counts is that the initializer
    // runs during static initialization, before any test body. POSIX zone strings count the offset
    // westward, so "-5:30" means 5 h 30 min east of Greenwich, or +19800 s, which
    // BoundaryComesFromTheLocalClock asserts before it relies on it.
    return true;
}();

using upload_test::FastOptions;
using upload_test::FixedTime;
using upload_test::Outcome;
using upload_test::Post;
using upload_test::PostBounded;
using upload_test::Reply;
using upload_test::ScriptedServer;
using End = Reply::End;

// A fresh directory for one test, removed with all its content when the object goes out of scope.
// Tests declare it first, so servers and clients declared after it are destroyed before the files
// are.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string;
        // path_ then takes the finished name.
        std::string pattern = (std::filesystem::temp_directory_path() / "tp-upload-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // remove_all deletes a symbolic link itself and not its target, so the links and FIFOs planted
    // by UnopenableFileSendsNothing go the same way as plain files.
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }
    std::string Write(const std::string& name, const std::string& bytes) const {
        // Joined with a single separator. Tests that need a doubled one build the path themselves
        // and use this only to create the file.
        const std::string file = path_ + "/" + name;
        // The stream is a temporary, destroyed at the end of this statement, so the bytes are
        // flushed and the file is closed before the path is returned. Binary mode and the string's
        // own length keep zero bytes and line ends as they are; a second call with the same name
        // replaces the content.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

private:
    std::string path_;
};

// The scheme is left at the default of Address, which is the one the Parse test expects for "http"
// URLs.
upload::Address Loopback(std::uint16_t port) { return {"127.0.0.1", port, "/ppost.php"}; }

// Counts the entries of /proc/self/fd, so it works only where Linux's proc file system is mounted.
// The descriptor that the iteration itself opens is counted too; as it is there in each call, two
// counts can still be compared.
std::size_t OpenDescriptors() {
    const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// The request as it must appear on the wire, for a given boundary.
std::string ExpectedRequest(const std::string& boundary, std::uint16_t port, const std::string& path,
                            const std::string& content, const std::string& cookie = "") {
    // The body comes first because the head needs its size. With a 23-character boundary the fixed
    // text around path and content is 242 bytes, so a 40-byte path and 1000 bytes of content give
    // 1282, the number that a later test checks as a literal.
    const std::string body =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"File\"; filename=\"" + path +
        "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"param1\"\r\n\r\nvalue1\r\n--" + boundary + "--\r\n";
    // The header order is part of the expectation, since callers compare the whole string. Host
    // names the port each time, as the loopback servers do not listen on port 80, and the Cookie
    // line is left out altogether when there is no cookie.
    return "POST /ppost.php HTTP/1.0\r\n"
           "Connection: keep-alive\r\n"
           "Content-Type: multipart/form-data; boundary=" +
           boundary +
           "\r\n"
           "Content-Length: " +
           std::to_string(body.size()) +
           "\r\n"
           "Host: 127.0.0.1:" +
           std::to_string(port) +
           "\r\n"
           "Accept: text/html, */*\r\n"
           "Accept-Encoding: identity\r\n"
           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" +
           (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n" + body;
}

// Recovers the boundary from a request made with the running clock, where it cannot be known
// beforehand. Exactly eight dashes and 15 digits up to the line end are accepted, 23 characters in
// all. Anything else yields an empty string, with which the later comparison or size check fails.
std::string BoundaryOf(const std::string& request) {
    static const std::regex pattern("boundary=(--------[0-9]{15})\r\n");
    std::smatch m;
    return std::regex_search(request, m, pattern) ? m[1].str() : std::string();
}

// ---------------------------------------------------------------------------------------------
// The request

TEST(UploadRequest, BytesMatchForAFixedClock) {
    TempDir dir;
    std::string content(100'000, '\0');
    // Runs through all byte values, zero, CR and LF included. With i * 7 alone, bytes 32768 apart
    // would be equal, since 7 * 32768 is a multiple of 256, and swapped or repeated pieces of the
    // file would go unnoticed. The term i / 251 grows by 130 or 131 over that distance, so the
    // pieces differ.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    // Two separators in a row, as the temporary image path has them.
    const std::string file = dir.path() + "//tarnpixel.jpg";
    // Written through the path with one separator and posted through the one with two: on disk it
    // is the same file, but the request has to show both separators.
    dir.Write("tarnpixel.jpg", content);

    ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\nlink", End::Close}});
    upload::Options options = FastOptions();
    // With the clock fixed, the boundary can be written out as a literal: month 03, day 03, year
    // 21, hour 09, minute 05, second 07 and millisecond 045 give 030321090507045.
    options.now = FixedTime;
    upload::Client client(options);
    const Outcome out = Post(client, Loopback(server.port()), file);
    server.Stop();

    ASSERT_TRUE(out.ok) << out.error;
    // An ASSERT, because the next statement indexes the list and must not run when no request
    // arrived.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              ExpectedRequest("--------030321090507045", server.port(), file, content));
}

// The file name sent is the path as the program has it, byte for byte: a temporary folder from
// TMPDIR may hold "." and ".." and doubled separators, and none of them is resolved.
TEST(UploadRequest, FileNameIsThePathAsItIs) {
    TempDir dir;
    // The folder has to exist although no file is put in it: the system resolves "sub/.." only if
    // "sub" is there.
    std::filesystem::create_directory(dir.path() + "/sub");
    dir.Write("tarnpixel.jpg", "jpeg");
    // Three spellings of the same file. The last one climbs out of the temporary directory and
    // comes back in by the directory's own name, so a client that normalized the path would send a
    // shorter name in each case.
    const std::vector<std::string> paths = {
        dir.path() + "/sub/..//tarnpixel.jpg",
        dir.path() + "/./sub/.././/tarnpixel.jpg",
        dir.path() + "/sub/../../" + std::filesystem::path(dir.path()).filename().string() +
            "/tarnpixel.jpg",
    };
    for (const std::string& path : paths) {
        ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\nlink", End::Close}});
        upload::Client client(FastOptions());
        const Outcome out = Post(client, Loopback(server.port()), path);
        server.Stop();
        ASSERT_TRUE(out.ok) << out.error;
        const std::string request = server.requests().at(0);
        // The boundary is read back from the request, as the clock runs here. This leaves its
        // digits unchecked beyond their form; the two clock tests cover those.
        EXPECT_EQ(request, ExpectedRequest(BoundaryOf(request), server.port(), path, "jpeg"));
    }
}

TEST(UploadRequest, LengthFor40BytePathAnd1000ByteFile) {
    TempDir dir;
    const std::string prefix = dir.path() + "//";
    // Guards the subtraction below: sizes are unsigned, so with a prefix longer than 40 bytes, as
    // a long TMPDIR would give, 40 - prefix.size() would wrap to a huge count. The strict
    // comparison also leaves at least one character for the name.
    ASSERT_LT(prefix.size(), 40u);
    const std::string name(40 - prefix.size(), 'p');
    const std::string file = dir.Write(name, std::string(1000, 'x'));
    const std::string path = prefix + name;
    ASSERT_EQ(path.size(), 40u);

    ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\n", End::Close}});
    upload::Client client(FastOptions());
    ASSERT_TRUE(Post(client, Loopback(server.port()), path).ok);
    server.Stop();

    const std::string request = server.requests().at(0);
    // A literal on purpose: 242 bytes of multipart text, 40 of path and 1000 of content make 1282.
    // The other tests compute the length with ExpectedRequest, so an error made alike in that
    // helper and in the client would show only here.
    EXPECT_NE(request.find("\r\nContent-Length: 1282\r\n"), std::string::npos);
    // The first empty line ends the head; the 4 skips its CR LF CR LF, so what remains is the body
    // that Content-Length has to match.
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.size(), 1282u);
    EXPECT_TRUE(body.ends_with("--" + BoundaryOf(request) + "--\r\n"));
}

TEST(UploadRequest, BoundaryComesFromTheLocalClock) {
    TempDir dir;
    const std::string file = dir.Write("a.jpg", "abc");
    ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\n", End::Close}});
    upload::Client client(FastOptions());
    // Rounded down to whole milliseconds because the boundary holds no finer part. An upload begun
    // at 45.6 ms is stamped 045, which would seem to lie before an unrounded start. The end needs
    // no rounding, as cutting the stamp can only make it earlier.
    const auto before = std::chrono::floor<std::chrono::milliseconds>(upload::Clock::now());
    ASSERT_TRUE(Post(client, Loopback(server.port()), file).ok);
    const auto after = upload::Clock::now();
    server.Stop();

    const std::time_t t0 = upload::Clock::to_time_t(before);
    std::tm zone{};
    localtime_r(&t0, &zone);
    // Proves that the zone set at the top of the file is in force. Without an offset the check of
    // the stamp would also pass for a client that used UTC.
    ASSERT_EQ(zone.tm_gmtoff, (5 * 60 + 30) * 60) << "local time must differ from UTC here";

    const std::string request = server.requests().at(0);
    const std::string boundary = BoundaryOf(request);
    // Stops the test when no boundary was found: the substr calls below would throw on an empty
    // string. The start of the request is shown to tell why.
    ASSERT_EQ(boundary.size(), 23u) << request.substr(0, 200);
    EXPECT_EQ(request, ExpectedRequest(boundary, server.port(), file, "abc"));

    // Reads two digits at an offset counted after the eight dashes. Month, day, year, hour, minute
    // and second sit at 0, 2, 4, 6, 8 and 10; the three digits of the milliseconds follow at 12,
    // which is position 20 of the whole boundary.
    const auto digit = [&](std::size_t at) { return std::stoi(boundary.substr(8 + at, 2)); };
    std::tm t{};
    // tm counts months from 0 and years from 1900, hence the 1 taken off here and the 100 added to
    // the two-digit year: 21 becomes 121, the year 2021.
    t.tm_mon = digit(0) - 1;
    t.tm_mday = digit(2);
    t.tm_year = 100 + digit(4);
    t.tm_hour = digit(6);
    t.tm_min = digit(8);
    t.tm_sec = digit(10);
    // A negative value leaves it to mktime to find out whether summer time applies, instead of
    // forcing either answer.
    t.tm_isdst = -1;
    // mktime reads the fields as local time, the reverse of what the client has to do when it
    // writes them. A boundary made from UTC would land 19800 s before the real moment and fail the
    // first comparison below.
    const auto stamp = upload::Clock::from_time_t(std::mktime(&t)) +
                       std::chrono::milliseconds(std::stoi(boundary.substr(20, 3)));
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

// Builds heads directly with RequestHead, without a connection, because ports 80 and 443 cannot be
// had from a scripted server. One head is compared in full, the rest by their Host line only.
TEST(UploadRequest, HostNamesThePortOnlyWhenItIsNotTheSchemesOwn) {
    const std::string boundary = "--------030321090507045";
    // Boundary and length are passed in as they are, with no body behind them; the empty last
    // argument stands for no cookies, so the head has no Cookie line.
    const auto head = [&](const upload::Address& to) {
        return upload::RequestHead(to, boundary, 1282, "");
    };
    EXPECT_EQ(head({"img.tarnpixel.org", 80, "/ppost.php"}),
              "POST /ppost.php HTTP/1.0\r\n"
              "Connection: keep-alive\r\n"
              "Content-Type: multipart/form-data; boundary=--------030321090507045\r\n"
              "Content-Length: 1282\r\n"
              "Host: img.tarnpixel.org\r\n"
              "Accept: text/html, */*\r\n"
              "Accept-Encoding: identity\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
              "\r\n");
    const std::vector<std::pair<upload::Address, std::string>> cases = {
        {{"127.0.0.1", 80, "/ppost.php"}, "\r\nHost: 127.0.0.1\r\n"},
        {{"127.0.0.1", 8080, "/ppost.php"}, "\r\nHost: 127.0.0.1:8080\r\n"},
        {{"img.tarnpixel.org", 1, "/ppost.php"}, "\r\nHost: img.tarnpixel.org:1\r\n"},
        {{"img.tarnpixel.org", 65535, "/ppost.php"}, "\r\nHost: img.tarnpixel.org:65535\r\n"},
        {{"img.tarnpixel.org", 443, "/ppost.php"}, "\r\nHost: img.tarnpixel.org:443\r\n"},
        {{"img.tarnpixel.org", 443, "/ppost.php", upload::Scheme::Https},
         "\r\nHost: img.tarnpixel.org\r\n"},
        {{"img.tarnpixel.org", 80, "/ppost.php", upload::Scheme::Https},
         "\r\nHost: img.tarnpixel.org:80\r\n"},
        {{"127.0.0.1", 8443, "/ppost.php", upload::Scheme::Https}, "\r\nHost: 127.0.0.1:8443\r\n"},
    };
    for (const auto& [to, line] : cases) {
        EXPECT_NE(head(to).find(line), std::string::npos) << line << head(to);
    }
}

TEST(UploadFile, GoesOutInPiecesOfAtMost32768Bytes) {
    TempDir dir;
    struct Case {
        std::size_t size;
        std::vector<std::size_t> pieces;
    };
    // The sizes lie around the piece limit. An empty file leads to no call of the callback at all,
    // not to one with size 0; 32769 leaves a piece of one byte; 100'000 is 3 * 32768 + 1696.
    const std::vector<Case> cases = {
        {0, {}}, {1, {1}}, {32768, {32768}}, {32769, {32768, 1}}, {100'000, {32768, 32768, 32768, 1696}},
    };
    for (const Case& c : cases) {
        std::string content(c.size, '\0');
        // The period 253 does not divide 32768, so a second piece starts at value 131 and not at 0
        // (32768 = 129 * 253 + 131). Pieces sent twice or in the wrong order therefore change the
        // joined content.
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 253);
        upload::File file(dir.Write("tarnpixel.jpg", content));
        ASSERT_EQ(file.size(), c.size);
        std::vector<std::size_t> pieces;
        std::string sent;
        // The pointer is used only during the call and the bytes are copied out at once. The sizes
        // and the joined bytes are checked separately: the first shows how the file was cut, the
        // second that nothing was lost between the cuts.
        file.SendTo([&](const char* data, std::size_t size) {
            pieces.push_back(size);
            sent.append(data, size);
        });
        EXPECT_EQ(pieces, c.pieces) << c.size;
        EXPECT_EQ(sent, content) << c.size;
    }
}

// ---------------------------------------------------------------------------------------------
// Outcomes of the answer

struct AnswerCase {
    // Becomes part of the test's name through CaseName, so it has to be unique in the table and
    // consist of letters, digits or underscores only, as GoogleTest demands.
    const char* name;
    // The raw bytes the server sends. A row with a zero byte inside must give the length
    // explicitly, since building the string from a plain literal would stop at that byte.
    std::string reply;
    // What the server does once the reply is out. It matters most for answers without a length,
    // whose body goes on until the connection closes.
    End end;
    bool ok;
    std::string answer;  // the link, or what a failure leaves in it
    // The exact message of the failure, empty when ok is true. For a refused status it is the
    // status line as received, zero bytes included.
    std::string error;
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

std::string Repeat(const std::string& text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += text;
    return out;
}

// Header lines of the longest length, then one of `rest` characters: 1 MiB of head with the
// 15-byte status line "HTTP/1.0 200 OK" when `rest` is 16369.
std::string LongHeaderLines(std::size_t rest) {
    // Each full line has 3 + 16381 = 16384 characters, the longest accepted. 63 of them make
    // 1032192; with the 15 of the status line, 16369 more reach 1048576 exactly. So the limit
    // counts the lines without their CR LF, and 16370 is one too many. After the 21 characters of
    // "HTTP/1.1 100 Continue" the same lines end up 6 over the limit.
    return Repeat("X: " + Repeat('h', 16381) + "\r\n", 63) + "X: " + Repeat('h', rest - 3) + "\r\n";
}

// Equals the largest answer body accepted. The rows put bodies at this size and one byte above it;
// the excess is an error, but the first MiB stays in the answer. In the chunked row the
// hexadecimal sizes 80000 and 80001 are one half and one half plus one byte.
constexpr std::size_t MiB = 1 << 20;

// The table behind both answer suites: accepted answers first, then failures, then the limits on
// both sides. A body cut short of its Content-Length is still a success, while a chunked one cut
// short fails and keeps what came ("helloabc"). A length that is no number counts as none, and
// chunked coding overrides a length. Any non-empty Location turns even a 200 into a failure.
const std::vector<AnswerCase>& AnswerCases() {
    // Built on the first call, which the suite instantiations make during static initialization,
    // and kept for the rest of the run. In the line-count rows the status line counts and the
    // empty line does not: 1 + 999 passes, 1 + 1000 fails. The count runs on over interim answers,
    // so 1000 Continues and the final status line make 1001.
    static const std::vector<AnswerCase> cases = {
        {"Length", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nhttp://x/1.jpgEXTRA", End::Close, true,
         "http://x/1.j", ""},
        {"UpToClose", "HTTP/1.0 200 OK\r\nServer: t\r\n\r\nhttp://x/2.jpg", End::Close, true,
         "http://x/2.jpg", ""},
        {"EmptyWithLength", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nnot body", End::Close, true, "",
         ""},
        {"EmptyUpToClose", "HTTP/1.0 200 OK\r\n\r\n", End::Close, true, "", ""},
        {"NoContent", "HTTP/1.1 204 No Content\r\n\r\nnot body", End::Close, true, "", ""},
        {"OtherSuccess", "HTTP/1.1 206 Partial\r\nContent-Length: 3\r\n\r\nabc", End::Close, true, "abc",
         ""},
        {"BodyEndsInCrLf", "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nlink\r\n", End::Close, true,
         "link\r\n", ""},
        {"BytesUnchanged", std::string("HTTP/1.0 200 OK\r\n\r\n\0\xff\xd0\r \t\n", 26), End::Close, true,
         std::string("\0\xff\xd0\r \t\n", 7), ""},
        {"ShortBodyThenClose", "HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n" + Repeat('b', 300),
         End::Close, true, Repeat('b', 300), ""},
        {"LengthNotANumber", "HTTP/1.0 200 OK\r\nContent-Length: 1x\r\n\r\nall of it", End::Close, true,
         "all of it", ""},
        {"ContinueThenOk", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         End::Close, true, "ok", ""},
        {"TwoContinues",
         "HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 "
         "Created\r\n\r\nnew",
         End::Close, true, "new", ""},
        {"Chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nContent-Length: "
         "2\r\n\r\n4;ext=1\r\nhttp\r\na\r\n://x/3.jpg\r\n0\r\nTrailer: t\r\n\r\n",
         End::Close, true, "http://x/3.jpg", ""},
        {"LfLineEnds", "HTTP/1.0 200 OK\nContent-Length: 3\n\nabc", End::Close, true, "abc", ""},
        {"HeadEndedByClose", "HTTP/1.0 200 OK\r\nContent-Len", End::Close, true, "", ""},
        {"LongestHeaderLine",
         "HTTP/1.0 200 OK\r\nX: " + Repeat('h', 16381) + "\r\nContent-Length: 1\r\n\r\nz", End::Close, true,
         "z", ""},
        {"EmptyLocation", "HTTP/1.0 200 OK\r\nLocation: \r\nContent-Length: 2\r\n\r\nok", End::Close, true,
         "ok", ""},
        {"KeepAliveAnswer", "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok",
         End::Hold, true, "ok", ""},

        {"EmptyThenRealLocation",
         "HTTP/1.0 200 OK\r\nLocation: \r\nLocation: http://y/\r\nContent-Length: 2\r\n\r\nok", End::Close,
         false, "", "HTTP/1.0 200 OK"},
        {"ZeroByteInStatusLine", std::string("HTTP/1.1 200\0 OK\r\n\r\nbody", 25), End::Close, false, "",
         std::string("HTTP/1.1 200\0 OK", 16)},
        {"StatusLineStartsWithZero", std::string("\0HTTP/1.1 404 Not Found\r\n\r\n", 27), End::Close, false,
         "", std::string("\0HTTP/1.1 404 Not Found", 23)},
        {"CreatedWithLocation",
         "HTTP/1.1 201 Created\r\nLocation: http://x/4.jpg\r\nContent-Length: 3\r\n\r\nabc", End::Close,
         false, "", "HTTP/1.1 201 Created"},
        {"Found", "HTTP/1.1 302 Found\r\nLocation: http://x/\r\n\r\nmoved", End::Close, false, "",
         "HTTP/1.1 302 Found"},
        {"RedirectWithoutLocation", "HTTP/1.0 301 Moved Permanently\r\nContent-Length: 1\r\n\r\nm",
         End::Close, false, "", "HTTP/1.0 301 Moved Permanently"},
        {"OkWithLocation", "HTTP/1.0 200 OK\r\nlocation: /elsewhere\r\n\r\nbody", End::Close, false, "",
         "HTTP/1.0 200 OK"},
        {"NotModified", "HTTP/1.1 304 Not Modified\r\nConnection: keep-alive\r\n\r\n", End::HoldAWhile,
         false, "", "HTTP/1.1 304 Not Modified"},
        {"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", End::Close, false, "",
         "HTTP/1.1 404 Not Found"},
        {"ErrorBodyUpToClose", "HTTP/1.0 500 Internal Server Error\r\n\r\n<html>oops</html>", End::Close,
         false, "", "HTTP/1.0 500 Internal Server Error"},
        {"ChunkedErrorBody", "HTTP/1.1 503 Busy\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nbad\r\n0\r\n\r\n",
         End::Close, false, "", "HTTP/1.1 503 Busy"},
        {"Unauthorized", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n",
         End::Close, false, "", "HTTP/1.1 401 Unauthorized"},
        {"ProxyAuth", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", End::Close, false, "",
         "HTTP/1.1 407 Proxy Authentication Required"},
        {"SwitchingProtocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", End::HoldAWhile, false, "",
         "HTTP/1.1 101 Switching Protocols"},
        {"StatusNotANumber", "HTTP/1.1 2OO OK\r\n\r\nbody", End::Close, false, "", "HTTP/1.1 2OO OK"},
        {"DoubleSpaceBeforeStatus", "HTTP/1.1  200 OK\r\n\r\nbody", End::Close, false, "",
         "HTTP/1.1  200 OK"},
        {"OneWordStatusLine", "garbage\r\n\r\n", End::Close, false, "", "garbage"},
        {"ClosedBeforeAnything", "", End::Close, false, "", "Connection Closed Gracefully."},
        {"PartialStatusLine", "HTTP/1.1 200 OK", End::Close, false, "", "Connection Closed Gracefully."},
        {"ContinueThenClose", "HTTP/1.1 100 Continue\r\n\r\n", End::Close, false, "",
         "Connection Closed Gracefully."},
        {"StatusLineTooLong", "HTTP/1.1 200 " + Repeat('s', 16385 - 13) + "\r\n\r\n", End::Close, false, "",
         "Max line length exceeded."},
        {"HeaderLineTooLong", "HTTP/1.1 200 OK\r\nX: " + Repeat('h', 16382) + "\r\n\r\n", End::Close, false,
         "", "Max line length exceeded."},
        {"ChunkedCutShort", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\nabc",
         End::Close, false, "helloabc", "Connection Closed Gracefully."},
        {"ChunkSizeNotHex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\nzz\r\n",
         End::Close, false, "ok", "Invalid chunk size."},
        {"Reset", "", End::Reset, false, "", "Socket Error # 10054\r\nConnection reset by peer."},

        // Bounds far above any link answer: 1000 head lines and 1 MiB of them, 1 MiB of body.
        {"MostHeadLines", "HTTP/1.0 200 OK\r\n" + Repeat("X: 1\r\n", 999) + "\r\nok", End::Close, true,
         "ok", ""},
        {"TooManyHeadLines", "HTTP/1.0 200 OK\r\n" + Repeat("X: 1\r\n", 1000) + "\r\nok", End::Close, false,
         "", "The server's answer head has more than 1000 lines."},
        {"TooManyLinesWithContinues",
         Repeat("HTTP/1.1 100 Continue\r\n\r\n", 1000) + "HTTP/1.0 200 OK\r\n\r\nok", End::Close, false, "",
         "The server's answer head has more than 1000 lines."},
        {"LineWithoutColonCounts", "HTTP/1.0 200 OK\r\n" + Repeat("x\r\n", 1000) + "\r\nok", End::Close,
         false, "", "The server's answer head has more than 1000 lines."},
        {"LargestHead", "HTTP/1.0 200 OK\r\n" + LongHeaderLines(16369) + "\r\nok", End::Close, true, "ok",
         ""},
        {"HeadTooLarge", "HTTP/1.0 200 OK\r\n" + LongHeaderLines(16370) + "\r\nok", End::Close, false, "",
         "The server's answer head is larger than 1 MiB."},
        {"HeadTooLargeWithContinues",
         "HTTP/1.1 100 Continue\r\n" + LongHeaderLines(16369) + "\r\nHTTP/1.0 200 OK\r\n\r\nok", End::Close,
         false, "", "The server's answer head is larger than 1 MiB."},
        {"LargestBodyUpToClose", "HTTP/1.0 200 OK\r\n\r\n" + Repeat('b', MiB), End::Close, true,
         Repeat('b', MiB), ""},
        {"LargestBodyWithLength",
         "HTTP/1.0 200 OK\r\nContent-Length: 1048576\r\n\r\n" + Repeat('b', MiB) + "beyond", End::Close,
         true, Repeat('b', MiB), ""},
        {"BodyTooLargeUpToClose", "HTTP/1.0 200 OK\r\n\r\n" + Repeat('b', MiB + 1), End::Close, false,
         Repeat('b', MiB), "The server's answer body is larger than 1 MiB."},
        {"BodyTooLargeWithLength",
         "HTTP/1.0 200 OK\r\nContent-Length: 1048577\r\n\r\n" + Repeat('b', MiB + 1), End::Close, false,
         Repeat('b', MiB), "The server's answer body is larger than 1 MiB."},
        {"LargeLengthShortBodyThenClose",
         "HTTP/1.0 200 OK\r\nContent-Length: 104857600\r\n\r\n" + Repeat('b', 300), End::Close, true,
         Repeat('b', 300), ""},
        {"ChunkedTooLarge",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000\r\n" + Repeat('b', MiB / 2) +
             "\r\n80001\r\n" + Repeat('b', MiB / 2 + 1) + "\r\n0\r\n\r\n",
         End::Close, false, Repeat('b', MiB), "The server's answer body is larger than 1 MiB."},
        {"FailureWithLargeBody", "HTTP/1.1 404 Not Found\r\n\r\n" + Repeat('b', 2 * MiB), End::Close, false,
         "", "HTTP/1.1 404 Not Found"},
    };
    return cases;
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, the
// struct would be shown as a dump of its raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// The answer as a failure shows it: a long one by its size and its start only.
std::string Shown(const std::string& answer) {
    // Up to 200 bytes are shown whole. A body of 1 MiB comes out as "1048576 bytes:" with its
    // first 100 characters, which keeps the log readable.
    if (answer.size() <= 200) return "\"" + answer + "\"";
    return std::to_string(answer.size()) + " bytes: \"" + answer.substr(0, 100) + "...\"";
}

// The rows a byte source can play: no reset, and no megabyte, which a byte at a time takes long
// to read while the bounds count the same in pieces of any size.
std::vector<AnswerCase> ByteByByteCases() {
    // Works on a copy, since the shared table is also the source of the loopback suite and must
    // keep its rows.
    std::vector<AnswerCase> cases = AnswerCases();
    // Trickle can only run out of bytes, which reads as an orderly close, so it has no way to play
    // a reset. Rows that hold the connection stay in: for them the end of the bytes comes after
    // the answer is complete.
    std::erase_if(cases, [](const AnswerCase& c) { return c.end == End::Reset || c.reply.size() > MiB; });
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<AnswerCase>& test) { return test.param.name; }

class UploadAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(UploadAnswer, OverLoopback) {
    const AnswerCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.Write("tarnpixel.jpg", "picture");
    ScriptedServer server({{c.reply, c.end}});
    // Lives outside the block so that it survives the client. The client has to go before Stop is
    // called, because it may still keep a connection open after an answer such as KeepAliveAnswer.
    Outcome out;
    {
        upload::Options options = FastOptions();
        // Longer than the server holds the connection, so a wait for what cannot come shows.
        if (c.end == End::HoldAWhile) options.waitTimeout = std::chrono::milliseconds(30'000);
        upload::Client client(options);
        out = Post(client, Loopback(server.port()), file);
    }
    server.Stop();
    // These are the 304 and 101 rows. Their status alone says that no body follows, so the client
    // has to finish after the head; one that read on until the close would end after the server
    // and fail here.
    if (c.end == End::HoldAWhile) {
        EXPECT_TRUE(server.ClientEndedFirst(0)) << "the client waited for the server to close";
    }
    EXPECT_EQ(out.ok, c.ok) << out.error;
    EXPECT_EQ(out.error, c.error);
    // Compared with == inside EXPECT_TRUE, not with EXPECT_EQ, which would print both strings in
    // full, up to a megabyte each.
    EXPECT_TRUE(out.answer == c.answer) << Shown(out.answer) << " instead of " << Shown(c.answer);
    // Exactly one request in each row: a redirect is not followed, and neither a 401, a 407 nor a
    // reset leads to another attempt.
    EXPECT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadAnswer, ::testing::ValuesIn(AnswerCases()), CaseName);

// The same answers arriving one byte at a time must read the same.
class Trickle : public upload::ByteSource {
public:
    explicit Trickle(std::string bytes) : bytes_(std::move(bytes)) {}
    // Hands over a single byte however much room there is, so every line end, chunk size and limit
    // is met across separate reads. 0 means the end of the data, which the reader takes as the
    // peer's close.
    std::size_t Read(char* into, std::size_t size) override {
        if (at_ == bytes_.size() || size == 0) return 0;
        *into = bytes_[at_++];
        return 1;
    }

private:
    std::string bytes_;
    // Index of the next byte to hand out. It never passes the size of the string, and once there,
    // each further Read returns 0.
    std::size_t at_ = 0;
};

// A fixture of its own, because an instantiation binds its rows to one suite and this suite takes
// the shortened list.
class UploadAnswerByteByByte : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(UploadAnswerByteByByte, ReadsTheSame) {
    const AnswerCase& c = GetParam();
    Trickle source(c.reply);
    upload::Reader reader(source);
    upload::CookieStore cookies;
    Outcome out;
    // ReadAnswer reports a refused or broken answer by throwing. It fills out.answer by reference
    // as it goes, so the part of a body that came before the error is still there to compare after
    // the catch.
    try {
        upload::ReadAnswer(
            reader, cookies, "127.0.0.1", "/ppost.php", [] { return std::int64_t{0}; }, out.answer);
        out.ok = true;
    } catch (const upload::Error& e) {
        out.error = e.Message();
    }
    EXPECT_EQ(out.ok, c.ok) << out.error;
    EXPECT_EQ(out.error, c.error);
    EXPECT_TRUE(out.answer == c.answer) << Shown(out.answer) << " instead of " << Shown(c.answer);
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadAnswerByteByByte, ::testing::ValuesIn(ByteByByteCases()), CaseName);

TEST(UploadAnswerCookies, AreTakenFromEveryHead) {
    struct Case {
        const char* name;
        std::string reply;
        // The Cookie value a later request would carry. Cookies appear in the order they arrived,
        // from Set-Cookie and Set-Cookie2 alike, and attributes such as Version are not sent back.
        std::string sentBack;
    };
    const std::vector<Case> cases = {
        {"Continue", "HTTP/1.1 100 Continue\r\nSet-Cookie: a=1\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", "a=1"},
        {"ContinueAndFinal",
         "HTTP/1.1 100 Continue\r\nSet-Cookie: a=1\r\n\r\n"
         "HTTP/1.1 100 Continue\r\nSet-Cookie2: b=2; Version=1\r\n\r\n"
         "HTTP/1.1 200 OK\r\nSet-Cookie: c=3\r\nContent-Length: 0\r\n\r\n",
         "a=1; b=2; c=3"},
        {"ContinueThenClose", "HTTP/1.1 100 Continue\r\nSet-Cookie: a=1\r\n\r\n", "a=1"},
        {"Failure", "HTTP/1.1 404 Not Found\r\nSet-Cookie: a=1\r\n\r\n", "a=1"},
        {"Redirect", "HTTP/1.1 302 Found\r\nLocation: http://y/\r\nSet-Cookie: a=1\r\n\r\n", "a=1"},
    };
    for (const Case& c : cases) {
        Trickle source(c.reply);
        upload::Reader reader(source);
        // A new store for each row, so that a cookie from one answer cannot make the next row
        // pass.
        upload::CookieStore cookies;
        std::string body;
        try {
            upload::ReadAnswer(
                reader, cookies, "127.0.0.1", "/ppost.php", [] { return std::int64_t{0}; }, body);
        } catch (const upload::Error&) {
            // the outcome is the answer table's business; here only the cookies count
        }
        // Holds for the rows that threw as well: cookies have to be stored as each head is read,
        // before the status or a Location makes the answer a failure.
        EXPECT_EQ(cookies.HeaderFor("127.0.0.1", "/ppost.php", 0), c.sentBack) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Several uploads: connections and cookies

TEST(UploadSession, EachUploadHasItsOwnConnectionAndCookiesComeBack) {
    TempDir dir;
    const std::string file = dir.Write("tarnpixel.jpg", "jpeg");
    // One reply for each connection, in this order. Of the first answer's cookies only sid may
    // come back: "gone" expired in 1970, the one marked secure must not travel over plain http,
    // and the value with a bare CR could start a header line of its own in the next request.
    ScriptedServer server({
        {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"
         "Set-Cookie: sid=abc; path=/\r\n"
         "Set-Cookie: gone=1; expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n"
         "Set-Cookie: safe=1; secure\r\n"
         "Set-Cookie: evil=x\rInjected: 1\r\n"
         "Content-Length: 5\r\n\r\nfirst",
         End::Hold},
        {"HTTP/1.1 404 Not Found\r\nSet-cookie2: late=2; Version=1\r\nContent-Length: 0\r\n\r\n",
         End::Close},
        {"HTTP/1.0 200 OK\r\n\r\nthird", End::Close},
    });
    // A single client for all three uploads, as the cookies live in it. A new client for each
    // would send none.
    upload::Client client(FastOptions());
    const auto to = Loopback(server.port());
    EXPECT_EQ(Post(client, to, file).answer, "first");
    // The upload fails, yet its answer sets a cookie named "late"; the third request below shows
    // that it was stored all the same.
    EXPECT_EQ(Post(client, to, file).error, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(Post(client, to, file).answer, "third");
    server.Stop();

    EXPECT_EQ(server.connections(), 3);
    EXPECT_EQ(server.heldClosedBeforeNext(), 1);  // the kept connection was closed, not reused
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], ExpectedRequest(BoundaryOf(requests[0]), server.port(), file, "jpeg"));
    EXPECT_EQ(requests[1],
              ExpectedRequest(BoundaryOf(requests[1]), server.port(), file, "jpeg", "sid=abc"));
    EXPECT_EQ(requests[2],
              ExpectedRequest(BoundaryOf(requests[2]), server.port(), file, "jpeg", "sid=abc; late=2"));
}

// The client keeps the connection after an answer that says keep-alive, in either header, and
// closes it at once after any other; a kept one lives until the client goes.
TEST(UploadSession, ConnectionKeptOnlyWhenTheAnswerSaysKeepAlive) {
    struct Case {
        const char* header;
        bool kept;
    };
    // The whole value has to be keep-alive, after blanks around it are dropped and letter case is
    // ignored; a list that merely contains the word does not count. One of the two headers is
    // enough, so "Connection: close" does not cancel a keep-alive in Proxy-Connection.
    const std::vector<Case> cases = {
        {"Connection: keep-alive\r\n", true},
        {"Connection: Keep-Alive\r\n", true},
        {"Connection:  \t keep-alive \t\r\n", true},
        {"Proxy-Connection: keep-alive\r\n", true},
        {"proxy-connection: KEEP-ALIVE\r\n", true},
        {"Connection: close\r\nProxy-Connection: keep-alive\r\n", true},
        {"", false},
        {"Connection: close\r\n", false},
        {"Connection: keep-alive, Upgrade\r\n", false},
        {"Connection: keepalive\r\n", false},
        {"Keep-Alive: timeout=5, max=100\r\n", false},
        {"Proxy-Connection: close\r\n", false},
    };
    TempDir dir;
    const std::string file = dir.Write("tarnpixel.jpg", "jpeg");
    // Both a status that may have a body and one that never does, since the client can finish the
    // two at different points and has to make the same decision after either.
    for (const char* status : {"200 OK", "204 No Content"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(status) + " with " + (*c.header ? c.header : "no header"));
            ScriptedServer server(
                {{std::string("HTTP/1.1 ") + status + "\r\n" + c.header + "Content-Length: 0\r\n\r\n",
                  End::Hold}});
            {
                // Created in an inner block so that its end can be watched: inside, the connection
                // must be as the row says, and after the closing brace it must be closed in every
                // row.
                upload::Client client(FastOptions());
                ASSERT_TRUE(Post(client, Loopback(server.port()), file).ok);
                server.Stop();
                if (c.kept) {
                    // Asked while the client still exists; later the connection is closed in any
                    // case and the check would say nothing about the answer's header.
                    EXPECT_FALSE(server.HeldEndedByClient(0, 0))
                        << "closed though the answer said keep-alive";
                } else {
                    EXPECT_TRUE(server.HeldEndedByClient(0, 10'000)) << "still open after the answer";
                }
            }
            EXPECT_TRUE(server.HeldEndedByClient(0, 10'000)) << "still open after the client went";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Failures before or around the answer

TEST(UploadFailure, UnopenableFileSendsNothing) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
        std::string reason;
    };
    const std::string picture = dir.Write("picture.jpg", "\xff\xd8\xff secret");
    // Planted where the temporary image goes: a link to another file, a FIFO that would block a
    // reader until somebody writes, a picture that another user owns.
    const std::string link = dir.path() + "//link.jpg";
    // Refused although its target is a readable picture. The expected text is the system's for
    // ELOOP, which is what opening a link without following it reports.
    ASSERT_EQ(::symlink(picture.c_str(), link.c_str()), 0);
    const std::string fifo = dir.path() + "//fifo.jpg";
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // client that opened it that way would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string foreign = dir.Write("foreign.jpg", "\xff\xd8\xff theirs");
    const bool root = ::geteuid() == 0;
    // Only root may give a file away. Without root the file stays with the current user and would
    // be accepted, so its row is added further down only under the same condition, and a note
    // tells that it was left out.
    if (root) {
        ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    }

    // The reasons are the system's own texts for the errors, so they depend on the C library and
    // an untranslated locale.
    std::vector<Case> cases = {
        {"missing", dir.path() + "//missing.jpg", "No such file or directory"},
        {"directory", dir.path(), "Is a directory"},
        {"missing folder", dir.path() + "/no/such/dir/x.jpg", "No such file or directory"},
        {"symbolic link", link, "Too many levels of symbolic links"},
        {"FIFO", fifo, "Invalid argument"},
    };
    if (root) {
        cases.push_back({"another owner's file", foreign, "Permission denied"});
    } else {
        std::cout << "[  NOTE    ] the row for another owner's file needs root to chown\n";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\nlink", End::Close}});
        upload::Client client(FastOptions());
        // Counted after the server and the client have been set up, so a difference can only come
        // from the upload: a file left open on one of the refusing paths.
        const std::size_t openBefore = OpenDescriptors();
        const Outcome out = PostBounded(client, Loopback(server.port()), c.path, c.path);
        EXPECT_EQ(OpenDescriptors(), openBefore) << c.path;
        server.Stop();
        EXPECT_EQ(out.error, "Cannot open file \"" + c.path + "\". " + c.reason);
        EXPECT_EQ(out.answer, "");
        // No connection at all, not just no request: the file has to be opened and checked before
        // the client connects.
        EXPECT_EQ(server.connections(), 0) << c.path;
    }
}

int NoSuchHost(const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; }
// A temporary failure of the resolver. The client gives it the same message as an unknown host, as
// the table below expects.
int ResolverDown(const char*, const char*, const addrinfo*, addrinfo**) { return EAI_AGAIN; }

TEST(UploadFailure, NetworkErrors) {
    TempDir dir;
    const std::string file = dir.Write("tarnpixel.jpg", "jpeg");
    upload_test::RefusingPort refusing;
    upload_test::FullBacklog full;
    ScriptedServer silent({{"", End::Silent}});
    ScriptedServer deaf({{"", End::Deaf}});
    // Larger than what the socket buffers on both sides can take in.
    const std::string large = dir.Write("large.jpg", std::string(16 << 20, 'j'));

    struct Case {
        const char* name;
        upload::Address to;
        // Null in the rows that use a numeric address, which need no replaced lookup.
        upload::ResolveFunction resolve;
        std::string error;
        std::string file;
    };
    // The phases fail with different texts: a connect that times out gives the numbered socket
    // error 10060, while a timeout in reading or writing has a plain sentence without a number.
    // The last row needs the 16 MiB file, because a small one would fit into the buffers and the
    // client would go on to wait for an answer.
    const std::vector<Case> cases = {
        {"refused", Loopback(refusing.port()), nullptr, "Socket Error # 10061\r\nConnection refused.",
         file},
        {"no such host",
         {"img.example.invalid", 80, "/ppost.php"},
         NoSuchHost,
         "Socket Error # 11001\r\nHost not found.",
         file},
        {"resolver down",
         {"img.example.invalid", 80, "/ppost.php"},
         ResolverDown,
         "Socket Error # 11001\r\nHost not found.",
         file},
        {"connect timed out", Loopback(full.port()), nullptr,
         "Socket Error # 10060\r\nConnection timed out.", file},
        {"silent server", Loopback(silent.port()), nullptr, "Read timed out.", file},
        {"server stops reading", Loopback(deaf.port()), nullptr, "Write timed out.", large},
    };
    for (const Case& c : cases) {
        upload::Options options;
        // Short limits, so that the three timeout rows take about 0.3 s each. The exchange limit
        // keeps its default, far above these, and so cannot be the one that ends them.
        options.connectTimeout = std::chrono::milliseconds(300);
        options.waitTimeout = std::chrono::milliseconds(300);
        options.resolve = c.resolve;
        upload::Client client(options);
        const Outcome out = Post(client, c.to, c.file);
        EXPECT_EQ(out.error, c.error) << c.name;
        EXPECT_EQ(out.answer, "") << c.name;
    }
}

// Each wait ends well within its own timeout, yet the whole exchange has its bound: servers that
// send a byte now and then, in the TLS handshake, in the head or in the body, and a connection
// or a send that would wait longer than the bound.
TEST(UploadFailure, WholeExchangeIsBounded) {
    // Pins the default, since the runs below replace it with a shorter one and would not notice a
    // change.
    EXPECT_EQ(upload::Options{}.exchangeTimeout, std::chrono::seconds(120));
    TempDir dir;
    const std::string file = dir.Write("tarnpixel.jpg", "jpeg");
    const std::string large = dir.Write("large.jpg", std::string(16 << 20, 'j'));
    upload_test::FullBacklog full;
    // A TLS record header that announces 16 KiB, then the bytes of that record one by one.
    ScriptedServer handshake({{"\x16\x03\x03\x40\x00", End::Drip, true}});
    ScriptedServer head({{"HTTP/1.0 200 OK\r\nServer: ", End::Drip}});
    ScriptedServer body({{"HTTP/1.0 200 OK\r\n\r\n", End::Drip}});
    ScriptedServer deaf({{"", End::Deaf}});
    struct Case {
        const char* name;
        upload::Address to;
        std::string file;
        // The end of the expected message, which names the phase the time ran out in. The TLS
        // handshake counts as waiting for the server, not as connecting.
        std::string doing;
    };
    const std::vector<Case> cases = {
        {"connecting", Loopback(full.port()), file, "still connecting."},
        {"handshake",
         {"127.0.0.1", handshake.port(), "/ppost.php", upload::Scheme::Https},
         file,
         "still waiting for the server."},
        {"head", Loopback(head.port()), file, "still waiting for the server."},
        {"body", Loopback(body.port()), file, "still waiting for the server."},
        {"sending", Loopback(deaf.port()), large, "still sending."},
    };
    // All at once: each takes the bound's time.
    std::vector<std::future<Outcome>> outcomes;
    for (const Case& c : cases) {
        // The async policy is needed: a deferred task would run only when its result is fetched,
        // one after the other. Capturing c by reference is in order because cases is declared
        // before outcomes and so outlives it, and the destructor of a future made by std::async
        // waits for its task.
        outcomes.push_back(std::async(std::launch::async, [&c] {
            upload::Options options;
            // Both single waits are far longer than the limit of the whole exchange, so only that
            // limit can end a run after 1.5 s.
            options.connectTimeout = std::chrono::milliseconds(30'000);
            options.waitTimeout = std::chrono::milliseconds(30'000);
            options.exchangeTimeout = std::chrono::milliseconds(1'500);
            upload::Client client(options);
            return Post(client, c.to, c.file);
        }));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Results are fetched in the order the tasks were started, so index i belongs to the same
        // row in both lists.
        const Outcome out = outcomes[i].get();
        EXPECT_EQ(out.error, "The upload took longer than 1.5 s: " + cases[i].doing);
        // What came of a successful answer's body stays, as after any failure while it is read.
        EXPECT_EQ(out.answer.find_first_not_of('x'), std::string::npos) << out.answer;
    }
    // The body row did get as far as a complete request, so its timeout fell in the answer and not
    // in an earlier phase.
    EXPECT_EQ(body.requests().size(), 1u);
}

// Even on loopback a non-blocking connect returns before its refusal, which comes as the
// socket's pending error. That error is the connect's own failure: a connection made is one that holds.
// (Left unread, the first send would report the same refusal, so the upload's message alone
// cannot tell.)
TEST(UploadFailure, RefusalIsTheConnectsOwnFailure) {
    upload_test::RefusingPort refusing;
    try {
        // Uses Connection directly and sends nothing, so the constructor alone has to notice the
        // refusal. If it returns, the next line reports the failure.
        const upload::Connection connection(Loopback(refusing.port()), FastOptions());
        ADD_FAILURE() << "connected to a port that refuses";
    } catch (const upload::Error& e) {
        EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
    }
}

TEST(UploadFailure, HostNameResolvesToIpv4) {
    TempDir dir;
    const std::string file = dir.Write("tarnpixel.jpg", "jpeg");
    ScriptedServer server({{"HTTP/1.0 200 OK\r\n\r\nlink", End::Close}});
    upload::Client client(FastOptions());
    const Outcome out = Post(client, {"localhost", server.port(), "/ppost.php"}, file);
    server.Stop();
    EXPECT_EQ(out.answer, "link") << out.error;
    // Host repeats the name that was given, not the address it resolved to.
    EXPECT_NE(server.requests().at(0).find("\r\nHost: localhost:"), std::string::npos);
}

TEST(UploadFailure, SocketErrorTexts) {
    // Left the errno of this system, right the message with the Winsock number for the same
    // condition. EPIPE shares 10054 with ECONNRESET, as both mean that the peer has gone. An errno
    // without a counterpart, such as ENOENT, keeps its own number and has an empty text.
    const std::vector<std::pair<int, std::string>> fromErrno = {
        {ECONNREFUSED, "Socket Error # 10061\r\nConnection refused."},
        {ETIMEDOUT, "Socket Error # 10060\r\nConnection timed out."},
        {ECONNRESET, "Socket Error # 10054\r\nConnection reset by peer."},
        {EPIPE, "Socket Error # 10054\r\nConnection reset by peer."},
        {ENETUNREACH, "Socket Error # 10051\r\nNetwork is unreachable."},
        {EHOSTUNREACH, "Socket Error # 10065\r\nNo route to host."},
        {ENOTEMPTY, "Socket Error # 10066\r\nDirectory not empty"},
        {EINTR, "Socket Error # 10004\r\nInterrupted system call."},
        {ENOENT, "Socket Error # 2\r\n"},
    };
    for (const auto& [e, text] : fromErrno) {
        // Two steps, as in the client's messages: the errno is turned into a number first, and the
        // text is then found by that number.
        EXPECT_EQ(upload::SocketErrorMessage(upload::SocketErrorNumber(e)), text) << e;
    }
    // Every failure of the lookup itself becomes 11001, host not found. The second argument, an
    // errno, plays no part for these codes.
    for (int eai : {EAI_NONAME, EAI_AGAIN, EAI_FAIL, EAI_NODATA, EAI_ADDRFAMILY}) {
        EXPECT_EQ(upload::ResolverErrorNumber(eai, 0), 11001) << eai;
    }
    // With EAI_SYSTEM the cause is in errno, so the number comes from there: ECONNREFUSED gives
    // 10061 as it does for a socket.
    EXPECT_EQ(upload::ResolverErrorNumber(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(UploadAddress, Parse) {
    constexpr upload::Scheme Https = upload::Scheme::Https;
    struct Case {
        const char* url;
        bool ok;
        // Compared only when parsing succeeds; the rows that must be refused leave it empty.
        upload::Address expected;
    };
    // The scheme ignores letter case and supplies the port when none is given, 80 or 443. Host and
    // path are both required, and a port must be a plain number from 1 to 65535. Blanks and line
    // breaks are refused because host and path go into the request line and headers, where "\r\nX:
    // y" would become a header of its own.
    const std::vector<Case> cases = {
        {"http://img.tarnpixel.org/ppost.php", true, {"img.tarnpixel.org", 80, "/ppost.php"}},
        {"HTTP://127.0.0.1:8080/ppost.php", true, {"127.0.0.1", 8080, "/ppost.php"}},
        {"http://h:65535/a/b.php", true, {"h", 65535, "/a/b.php"}},
        {"https://img.tarnpixel.org/ppost.php", true, {"img.tarnpixel.org", 443, "/ppost.php", Https}},
        {"HTTPS://127.0.0.1:8443/ppost.php", true, {"127.0.0.1", 8443, "/ppost.php", Https}},
        {"https://h:80/p", true, {"h", 80, "/p", Https}},
        {"http://h:443/p", true, {"h", 443, "/p"}},
        {"https://h", false, {}},
        {"https:///p", false, {}},
        {"https://h:0/p", false, {}},
        {"httpss://h/p", false, {}},
        {"http:/h/p", false, {}},
        {"https//h/p", false, {}},
        {"//h/p", false, {}},
        {"http://img.tarnpixel.org", false, {}},
        {"http:///ppost.php", false, {}},
        {"http://h:0/p", false, {}},
        {"http://h:65536/p", false, {}},
        {"http://h:/p", false, {}},
        {"http://h:80x/p", false, {}},
        {"http://user@h/p", false, {}},
        {"http://h/p q", false, {}},
        {"http://h/p\r\nX: y", false, {}},
        {"http://h\r\n/p", false, {}},
        {"ftp://h/p", false, {}},
    };
    for (const Case& c : cases) {
        // ParseAddress refuses by throwing, so each side checks the row's flag: reaching the line
        // after the call means the URL was accepted, reaching the catch means it was refused.
        try {
            const upload::Address a = upload::ParseAddress(c.url);
            EXPECT_TRUE(c.ok) << c.url;
            EXPECT_EQ(a.host, c.expected.host) << c.url;
            EXPECT_EQ(a.port, c.expected.port) << c.url;
            EXPECT_EQ(a.path, c.expected.path) << c.url;
            EXPECT_EQ(a.scheme, c.expected.scheme) << c.url;
        } catch (const upload::Error&) {
            EXPECT_FALSE(c.ok) << c.url;
        }
    }
}

}  // namespace
