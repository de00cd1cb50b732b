// Fuzz target: the option file "lib/dtopt<lang>". The input is the file's text; every table it
// gives is walked.
#include <cstdint>
#include <cstring>

#include "builtins/bi_predefined.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  dtopt_parse(reinterpret_cast<const char *>(data), size);
  size_t sum = 0;
  for (const char *k = "CFOPQSTUVWXYZbcfmopqrstuvwx"; *k; ++k)
    for (int i = 0; i < dtopt_count(*k); ++i) {
      const dtopt_entry *e = dtopt_get(*k, i);
      if (e->name) sum += std::strlen(e->name) + std::strlen(e->text2) + std::strlen(e->text3);
    }
  for (int n = 1; n <= 50; ++n)
    if (const char *t = dtopt_text(n)) sum += std::strlen(t);
  // The lengths are used (never that large), so the walk over every text is kept.
  return sum == size_t(-1) ? 1 : 0;
}
