// Fuzz target: a server's reply as ftp.command's exchange reads it. A length it gives lies within
// the bytes, ends a line and begins with the code; a reply of several lines ends with the line of
// the same code and a blank.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "builtins/bi_ftp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *t = reinterpret_cast<const char *>(data);
  long n = ftp_reply_length(t, size);
  if (n < -1 || n > long(size)) std::abort();
  if (n > 0) {
    if (n < 1 || t[n - 1] != '\n') std::abort();
    for (int i = 0; i < 3; ++i)
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) std::abort();
    // More bytes after a whole reply do not change it.
    if (ftp_reply_length(t, size_t(n)) != n) std::abort();
  }
  return 0;
}
