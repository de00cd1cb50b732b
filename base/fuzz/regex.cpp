// Fuzz target: regular expressions, compiled and then matched. The input is the pattern, a NUL
// and the subject.
#include <cstdint>
#include <vector>

#include "base/al_expr.h"
#include "base/al_regex.h"
#include "tests/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  yy_message_hook = [](const char *) { return 0; };
  auto [pattern, subject] = ntv_fuzz::Split(data, size);
  std::vector<char> code(8192, 0);
  expr_err = 0;
  if (yy_expr_compile_low_level(pattern.c_str(), code.data(), code.data() + code.size() - 1))
    yy_expr_match(code.data(), subject.c_str());
  return 0;
}
