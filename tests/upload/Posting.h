// One upload as the tests make it: what came back, or the failure's message.
#pragma once

#include <chrono>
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
