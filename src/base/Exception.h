#pragma once
#include <stdexcept>
#include <string>

namespace base {

// A failure raised by our own code: it carries the class name that the
// start-up failure box reports, and the address it was raised from.
class Exception : public std::runtime_error {
public:
    Exception(std::string className, const std::string& message)
        : std::runtime_error(message),
          className_(std::move(className)),
          address_(__builtin_return_address(0)) {}
    const std::string& ClassName() const { return className_; }
    const void* Address() const { return address_; }

private:
    std::string className_;
    const void* address_;
};

inline Exception InvalidOperation(const std::string& message) {
    return Exception("EInvalidOperation", message);
}

}  // namespace base
