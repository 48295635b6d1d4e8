// The bytes of the upload request.
#pragma once

#include <cstdint>
#include <string>

#include "Upload.h"

namespace upload {

inline constexpr char UserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";

// "--------" and the local time as mmddyyhhnnsszzz: 23 characters.
std::string Boundary(Clock::time_point now);

std::string RequestHead(const Address& to, const std::string& boundary, std::uint64_t contentLength,
                        const std::string& cookie);
// The body is these, with the file's bytes between them.
std::string FilePartHead(const std::string& boundary, const std::string& path);
std::string BodyTail(const std::string& boundary);

}  // namespace upload
