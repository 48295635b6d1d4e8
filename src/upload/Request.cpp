/*
 * Builds the text around an uploaded file: the request head, the part head before the file's bytes
 * and the tail after them. One Boundary result has to serve all three, because the head announces
 * it and the parts are divided by it. The contentLength given to RequestHead must count part head,
 * file and tail together.
 */
#include "Request.h"

#include <cstdio>
#include <ctime>

namespace upload {

std::string Boundary(Clock::time_point now) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch());
    // Rounding down keeps the milliseconds below within 0 to 999 even for times before the epoch.
    const auto seconds = floor<std::chrono::seconds>(ms);
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    char digits[32];
    // 7 March 2024, 09:05:02.045 local time gives 030724090502045.
    std::snprintf(digits, sizeof digits, "%02d%02d%02d%02d%02d%02d%03d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>((ms - seconds).count()));
    return std::string("--------") + digits;
}

std::string RequestHead(const Address& to, const std::string& boundary, std::uint64_t contentLength,
                        const std::string& cookie) {
    std::string host = to.host;
    if (to.port != DefaultPort(to.scheme)) host += ":" + std::to_string(to.port);
    const std::pair<const char*, std::string> headers[] = {
        {"Connection", "keep-alive"},
        {"Content-Type", "multipart/form-data; boundary=" + boundary},
        {"Content-Length", std::to_string(contentLength)},
        {"Host", host},
        {"Accept", "text/html, */*"},
        {"Accept-Encoding", "identity"},
        {"User-Agent", UserAgent},
        {"Cookie", cookie},
    };
    // HTTP/1.0 closes the connection after the answer by default, hence the explicit keep-alive
    // above.
    std::string head = "POST " + to.path + " HTTP/1.0\r\n";
    for (const auto& [name, value] : headers) {
        if (value.empty()) continue;  // only the cookie can be empty, and then it is left out
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}

std::string FilePartHead(const std::string& boundary, const std::string& path) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"File\"; filename=\"" + path +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

std::string BodyTail(const std::string& boundary) {
    // The leading CR LF ends the file's data without belonging to it; the two dashes after the
    // last boundary close the body.
    return "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"param1\"\r\n\r\nvalue1\r\n--" +
           boundary + "--\r\n";
}

}  // namespace upload
