// Helpers of the wire-codec tests: a memory stream to write messages into and one to read them
// back from, text fields of records filled from std::string, and bytes shown in hexadecimal.
#pragma once
#include <cstring>
#include <string>

#include "base/strm.h"

namespace wire_test {

// A growable memory stream written by a test; bytes() gives what was written.
struct Out {
  STRM *s = smemopen_grow("w", 0, 256);
  std::string bytes() {
    sflush(s);
    unsigned char *base = nullptr;
    int32_t n = 0;
    smemgetbuf(s, &base, &n);
    return std::string(reinterpret_cast<char *>(base), size_t(n));
  }
  ~Out() { sclose(s); }
};

// A stream reading the given bytes.
struct In {
  std::string data;
  STRM *s;
  explicit In(std::string d) : data(std::move(d)), s(smemopen(data.data(), int32_t(data.size()), "r")) {}
  ~In() { sclose(s); }
  // Whether every byte was read.
  bool at_end() { return sgetc(s) < 0; }
};

// Copies a text into a zero-filled char field.
template <size_t N>
void set(char (&field)[N], const std::string &text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

inline std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace wire_test
