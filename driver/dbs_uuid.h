// The identifier of a new row with multi-language columns: 16 random bytes written as 22
// characters of the standard Base64 alphabet (132 bits, the last 4 zero, no padding), the same
// form the shell's identifier texts give 4GL programs.
#pragma once
#include <cstdint>

inline constexpr int DBS_UUID_CHARS = 22;

// The 22 characters of the 16 bytes into out (no zero byte).
void dbs_uuid_text(const uint8_t bytes[16], uint8_t out[DBS_UUID_CHARS]);
