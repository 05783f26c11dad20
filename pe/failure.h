// How pe/ states a failure: an address in hexadecimal, and a reason handed back to the caller.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace quorlinde::pe {

// `value` as messages show an address or size: "0x1A2B".
inline std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Puts `reason` in `error` and returns false, for `return Fail(error, "...")`.
inline bool Fail(std::string& error, std::string reason) {
    error = std::move(reason);
    return false;
}

}  // namespace quorlinde::pe
