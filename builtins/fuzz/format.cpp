// Fuzz target: the format engine over a format from outside and three 4GL values (a long, a
// double and a text taken from the input after its first NUL), into a small and a large buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "builtins/bi_format.h"
#include "tests/fuzz_util.h"
#include "text/codeweave_binding.h"
#include "text/tss_locale.h"
#include "vm/vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  // Widths of TSS text come from the build's conversion library, as in a running shell.
  static const bool bound = [] {
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    unsetenv("VSE_LIB_PATH");
    CodeweaveInitialize();
    TSSuse_default_locale();
    return true;
  }();
  (void)bound;
  auto [format, text] = ntv_fuzz::Split(data, size);
  vm_symbol s[3]{};
  s[0].flags = SYM_LONG;
  s[0].contents = &s[0].value;
  s[0].value.lval = int32_t(size * 7919);
  s[1].flags = SYM_DOUBLE;
  s[1].contents = &s[1].value;
  s[1].value.dval = double(size) / 3.0 - 100;
  s[2].flags = SYM_STRING;
  s[2].contents = text.data();
  s[2].sym_size = int32_t(text.size());
  sym_stack_entry e[3]{};
  for (int i = 0; i < 3; ++i) e[i].sym = &s[i];
  char small[16], large[20000];
  mir_sprintf(e, 3, small, sizeof small, format.c_str());
  mir_sprintf(e, 3, large, sizeof large, format.c_str());
  mir_sprintf(nullptr, 0, large, sizeof large, format.c_str());  // an internal caller without values
  return 0;
}
