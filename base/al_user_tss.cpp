// Latin-1 defaults of the text-support functions declared in al_user_tss.h: a Latin-1 lower-case
// table, an escape recogniser for ESC plus one code byte, and one column per printable character
// (an extended character counts as one). Weak, so that the text support's own definitions win.
#include "base/al_user_tss.h"

namespace {

struct LowerTable {
  unsigned char map[256] = {};
  LowerTable() {
    for (int c = 'A'; c <= 'Z'; c++) map[c] = static_cast<unsigned char>(c + 32);
    for (int c = 0xC0; c <= 0xDE; c++)
      if (c != 0xD7) map[c] = static_cast<unsigned char>(c + 32);
  }
};

}  // namespace

__attribute__((weak)) const unsigned char *TSSlower_table() {
  static const LowerTable table;
  return table.map;
}

__attribute__((weak)) char *TSSstrlower(char *text) {
  const unsigned char *map = TSSlower_table();
  for (unsigned char *p = reinterpret_cast<unsigned char *>(text); p && *p; p++) {
    if (*p == 0x9B) {  // an extended character: its three bytes are not letters
      for (int i = 0; i < 3 && p[1]; i++) p++;
      continue;
    }
    if (map[*p]) *p = map[*p];
  }
  return text;
}

__attribute__((weak)) int TSSesc_step(int *state, unsigned char byte, int *attribute) {
  if (attribute) *attribute = 0;
  if (*state == 1) {  // the code byte after ESC
    *state = 0;
    return 1;
  }
  if (byte == 27) {
    *state = 1;
    return 1;
  }
  return 0;
}

__attribute__((weak)) int TSSmbswidth(size_t count, int, const char *text) {
  int width = 0;
  for (size_t i = 0; i < count && text[i]; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x9B) {
      i += 3;
      width++;
    } else if (c >= 0x20 && c != 0x7F) {
      width++;
    }
  }
  return width;
}
