// The lines of the observed file (observed_format.h), written without a C runtime: what the
// observing DLL appends, and what the tests compare the tool's reading with.
#pragma once

#include <cstdint>

namespace quorlinde {

// Writes "seen <set> 0x<token>\n" at `out`, which has ObservedLineCapacity bytes.
// Returns the number of bytes written. Never writes a terminator or past the line.
unsigned FormatSeenLine(char* out, std::int32_t setNumber, std::uint32_t token);

// Writes "calls <set> 0x<token> <calls>\n" at `out`, which has ObservedLineCapacity bytes.
// Returns the number of bytes written. Never writes a terminator or past the line.
unsigned FormatCallsLine(char* out, std::int32_t setNumber, std::uint32_t token, std::uint32_t calls);

}  // namespace quorlinde
