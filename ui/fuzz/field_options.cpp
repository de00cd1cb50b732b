// Fuzz target of the field options' language: any text parsed; the lists hold only what the text
// gave (never more characters than it has bytes, plus the '.' and the "eE" the flags add), and the
// numeric flags never keep a direction.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/ds_field_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text.resize(std::char_traits<char>::length(text.c_str()));
  DsFieldOptions o = ds_parse_field_options(text.c_str());
  if (o.leave.size() + o.allowed.size() + o.refused.size() > text.size() + 3) __builtin_trap();
  if ((o.flags & (DS_FI_NUMERIC | DS_FI_INTEGER)) && (o.flags & 0x700000u)) __builtin_trap();
  return 0;
}
