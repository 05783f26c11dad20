// Little-endian values in a file's bytes, read and written in place: the one reader and the
// one writer of every multi-byte field in pe/, and of the values the code analysis reads from
// a program's data. None of them checks bounds; callers check with Holds, or take the bytes
// from a view already known to be long enough.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorlinde::pe {

// Whether `bytes` hold `length` bytes at `offset`.
// Reads:  bytes.size() alone. Never overflows, whatever `offset` and `length` are.
inline bool Holds(std::string_view bytes, std::uint64_t offset, std::uint64_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

// The unsigned `width`-byte (1 to 8) little-endian value at `at`.
// Reads:  bytes [at, at + width), which must lie in `bytes`. Writes nothing.
inline std::uint64_t Little(std::string_view bytes, std::uint64_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)]);
    }
    return value;
}

// The 2-, 4- and 8-byte little-endian values at `at`, as Little reads them.
inline std::uint16_t U16(std::string_view bytes, std::uint64_t at) { return static_cast<std::uint16_t>(Little(bytes, at, 2)); }
inline std::uint32_t U32(std::string_view bytes, std::uint64_t at) { return static_cast<std::uint32_t>(Little(bytes, at, 4)); }
inline std::uint64_t U64(std::string_view bytes, std::uint64_t at) { return Little(bytes, at, 8); }

// Writes the low `width` bytes (1 to 8) of `value` at `at`, little-endian.
// Writes: out [at, at + width), which must lie in `out`; never resizes `out`.
inline void PutLittle(std::string& out, std::uint64_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Writes the low 16 bits, or all 32, of `value` at `at`, as PutLittle does.
inline void Put16(std::string& out, std::uint64_t at, std::uint32_t value) { PutLittle(out, at, value, 2); }
inline void Put32(std::string& out, std::uint64_t at, std::uint32_t value) { PutLittle(out, at, value, 4); }

}  // namespace quorlinde::pe
