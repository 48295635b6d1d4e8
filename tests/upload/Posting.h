// One upload as the tests make it: what came back, or the failure's message.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <future>
#include <string>

#include <gtest/gtest.h>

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

// Post on a thread of its own, so that an upload stuck in opening the FIFO `fifo` fails the test
// instead of hanging it: the stuck reader is let go by a writer that comes and goes.
inline Outcome PostBounded(upload::Client& client, const upload::Address& to, const std::string& file,
                           const std::string& fifo) {
    auto posting = std::async(std::launch::async, [&] { return Post(client, to, file); });
    if (posting.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ADD_FAILURE() << "the upload hangs in opening " << fifo;
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    return posting.get();
}

}  // namespace upload_test
