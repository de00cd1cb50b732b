// Fuzz target: one datagram as a mailbox receives it.
#include <cstdint>
#include <string>

#include "builtins/bi_mailbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  int32_t type;
  std::string text;
  if (mslot_decode(data, size, &type, &text) && text.size() > size_t(MSLOT_TEXT_MAX)) __builtin_trap();
  return 0;
}
