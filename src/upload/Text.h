// Small text helpers shared by the answer reader and the cookie store.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace upload {

inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result points into the caller's characters and must not outlive them; all-blank text comes
// back empty.
inline std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through.
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ToLower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

inline bool IEquals(std::string_view a, std::string_view b) {
    // The sizes must be compared first, since std::equal reads as many characters of b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

inline bool IContains(std::string_view haystack, std::string_view needle) {
    // An empty needle is found in every haystack.
    return ToLower(haystack).find(ToLower(needle)) != std::string::npos;
}

}  // namespace upload
