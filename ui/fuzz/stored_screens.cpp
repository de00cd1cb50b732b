// Fuzz target of the stored screens and fast-form text blocks: any bytes replayed as PrintString
// records (without a session nothing is written) and read over as a text block; both end at the
// end of the bytes whatever the lengths say.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/strm.h"
#include "ui/ds_requests.h"
#include "ui/ds_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    DsSetReportHooks([](const char *, int, const char *, const char *) {}, [](int, const char *, const char *) {});
    return true;
  }();
  (void)quiet;
  std::vector<uint8_t> bytes(data, data + size);
  for (int pass = 0; pass < 2; ++pass) {
    STRM *in = smemopen(bytes.data(), int32_t(bytes.size()), "r");
    if (!in) return 0;
    pass == 0 ? ds_print_dump(20, in) : ds_skip_text_block(in);
    sclose(in);
  }
  return 0;
}
