// Fuzz target of the debugger's history file: the input is the file as the user's directory
// holds it; what the history keeps afterwards never has a line over 256 bytes and never more than
// its 100 entries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "debugger/tdbg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!f) return 0;
  dbg_history_clear();
  dbg_layout_values() = dbg_layout{};
  dbg_read_history(f);
  std::fclose(f);
  if (dbg_history().entries[0]) std::abort();  // entry 0 is the session's own
  for (std::string *e : dbg_history().entries)
    if (e && e->size() > 256) std::abort();
  dbg_history_clear();
  return 0;
}
