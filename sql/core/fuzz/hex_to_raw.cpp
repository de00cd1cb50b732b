// Fuzz target of the raw-literal decoder: the input is the literal's digits. A refused text
// leaves the output untouched; an accepted one of even length comes back from the encoder as
// its uppercase digits.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sql/core/sql_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 20000) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<unsigned char> out((size + 1) / 2, 0xA5);  // exactly the room asked for
  if (!SQLHexToRaw(text.data(), size, out.data())) {
    for (unsigned char b : out)
      if (b != 0xA5) std::abort();
    return 0;
  }
  if (size % 2 == 0 && size <= 10000) {
    for (char &c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (text != SQLRawToHex(out.data(), out.size())) std::abort();
  }
  return 0;
}
