// Fuzz target: a time value as the directory server sends it (generalized or UTC time). What it
// takes is a valid calendar time of day.
#include <cstdint>
#include <cstdlib>

#include "builtins/bi_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  dir_time t{};
  if (dir_parse_time(reinterpret_cast<const char *>(data), size, &t)) {
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 60)
      std::abort();
  }
  return 0;
}
