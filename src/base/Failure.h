#pragma once
#include <exception>
#include <stdexcept>
#include <string>

namespace base {

// A failure whose message is a byte string of its own length. Text from a peer, such as a
// server's status line, may hold zero bytes, and what() would end the message at the first.
class Failure : public std::runtime_error {
public:
    explicit Failure(std::string message) : std::runtime_error(message), message_(std::move(message)) {}
    const std::string& Message() const { return message_; }

private:
    std::string message_;
};

// The whole message of any failure.
inline std::string MessageOf(const std::exception& e) {
    if (const auto* failure = dynamic_cast<const Failure*>(&e)) return failure->Message();
    return e.what();
}

}  // namespace base
