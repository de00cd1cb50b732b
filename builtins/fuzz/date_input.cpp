// Fuzz target: the date input texts. The input is a layout or date format, a NUL and the typed
// text; the day number it gives is written back as an input text at three widths.
#include <cstdint>

#include "builtins/bi_dates.h"
#include "tests/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  auto [format, input] = ntv_fuzz::Split(data, size);
  int32_t n = date_input_to_num(input.c_str(), format.c_str());
  char out[16];
  for (int width : {6, 7, 8}) date_num_to_input(n, format.c_str(), width, out, sizeof out);
  return 0;
}
