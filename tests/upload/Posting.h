// One upload as the tests make it: what came back, or the failure's message.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

#include "Upload.h"

namespace upload_test {

struct Outcome {
    bool ok = false;
    std::string answer;
    std::string error;
};

// Short waits, so a test of a silent server ends soon.
inline upload::Options FastOptions() {
    upload::Options o;
    o.connectTimeout = std::chrono::milliseconds(5'000);
    o.waitTimeout = std::chrono::milliseconds(5'000);
    return o;
}

// Local time 2021-03-03 09:05:07.045.
inline upload::Clock::time_point FixedTime() {
    std::tm t{};
    t.tm_year = 121;
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    t.tm_isdst = -1;
    return upload::Clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(45);
}

inline Outcome Post(upload::Client& client, const upload::Address& to, const std::string& file) {
    Outcome out;
    // What the string held before is never part of the outcome.
    out.answer = "left over";
    try {
        client.PostFile(to, file, out.answer);
        out.ok = true;
    } catch (const upload::Error& e) {
        out.error = e.Message();
    }
    return out;
}

}  // namespace upload_test
