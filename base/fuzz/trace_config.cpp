// Fuzz target: the configuration language of the trace log (the "vlat" resource), parsed and
// applied to the category masks. The trace log itself stays closed.
#include <cstdint>

#include "base/al_trace.h"
#include "tests/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  ntv_fuzz::Installation();
  vlat_parse(ntv_fuzz::Text(data, size).c_str());
  vlat_parse("=off");
  return 0;
}
