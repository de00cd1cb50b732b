// Test built-ins that programs use to show what they computed: "abs"(values...) records its
// arguments as one line (an array as its elements, arguments separated by " |"), "max"() gives
// the caller's pid. The event, display-server event and process tests use them.
#pragma once
#include <string>
#include <vector>

#include "vm/vm_args.h"
#include "vm/vm_interp.h"
#include "vm/vm_symbol.h"

namespace vm_test {

// The lines "abs" recorded, one per call.
inline std::vector<std::string> &Seen() {
  static std::vector<std::string> s;
  return s;
}

inline int RecordValues(int argc) {
  std::string line;
  for (int i = 1; i <= argc; ++i) {
    vm_symbol *s = vm_regs.s_stack_top[i - 1].sym;
    if (s->flags & SYM_ARRAY) {
      const auto *v = static_cast<const int32_t *>(s->contents);
      for (int k = 0; k < s->sym_size; ++k) line += (line.empty() ? "" : " ") + std::to_string(v[k]);
    } else {
      line += (line.empty() ? "" : " ") + std::to_string(get_lval(s));
    }
    if (i < argc) line += " |";
  }
  Seen().push_back(line);
  return 1;
}

inline int CallerPid(int) {
  result_lval(cur_proc->pid);
  return 1;
}

}  // namespace vm_test
