// Fuzz target of the menu files that build a bar menu: any text through the line reader. Every
// line it gives names a known keyword, starts at the first "menu" line, and keeps its label
// within the line's 255 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ui/ds_menus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::vector<DsMenuLine> lines = ds_parse_menu_file(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].keyword < 1 || lines[i].keyword > 3) std::abort();
    if (i == 0 && lines[i].keyword != 1) std::abort();
    if (lines[i].label.size() > 255) std::abort();
  }
  return 0;
}
