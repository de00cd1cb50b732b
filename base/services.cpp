// Defaults of the neighbouring services: nothing installed, text handled as Latin-1 bytes.
#include "base/services.h"

#include <cstring>

// Supplies the initial state and fallback functions behind the hooks of the shell, database,
// display and text subsystems. Callers go through the pointers in port_version_item and al_text,
// which start out on the functions here, so text calls work before a text library replaces them.
// The log and trace hooks start as null instead. The text fallbacks share one convention: 0x9B
// starts a four-byte extended character, and other bytes stand for themselves. Only the store mode
// and the bound flag are kept between calls.
uint32_t vsh_debug_flags = 0;
int32_t vdb_errno = 0;
STRM *DsInputStream = nullptr;

void (*vsh_log_line)(const char *text) = nullptr;
VdbTraceHooks vdb_trace_hooks = {nullptr, nullptr, nullptr};

namespace {

// Hands back the caller's own default, whatever the item.
const char *default_version_item(int, const char *dflt) { return dflt; }

int mbstore_mode = 0;  // 0 = not read yet
bool text_bound = false;

// Reports mode 1, plain TSS, until a non-zero mode has been set.
int default_read_mbstore() { return mbstore_mode ? mbstore_mode : 1; }
void default_set_mbstore(int mode) { mbstore_mode = mode; }
void default_initialize() { text_bound = true; }
int default_bound() { return text_bound; }

// Latin-1 stand-in: bytes below 0x9B and above pass unchanged (as native bytes or as UTF-8);
// an extended character cannot be shown and ends the conversion with -3 after what fitted.
int latin1_tss_to_external(const char *in, int len, char *out, size_t cap, int to_utf8) {
  size_t n = len < 0 ? std::strlen(in) : size_t(len);
  size_t w = 0;
  int result = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == 0x9B) {
      result = -3;
      break;
    }
    size_t need = to_utf8 && c >= 0x80 ? 2 : 1;
    // The extra 1 reserves the terminator. This return leaves the output without one, unlike the
    // -3 case, which ends the text after what fitted.
    if (w + need + 1 > cap) return -2;
    if (need == 2) {
      // Splits the byte into two UTF-8 bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out[w++] = char(0xC0 | (c >> 6));
      out[w++] = char(0x80 | (c & 0x3F));
    } else {
      out[w++] = char(c);
    }
  }
  if (cap) out[w < cap ? w : cap - 1] = 0;
  return result ? result : int(w);
}

int default_mask_percent(size_t size, const char *in, char *out, int mode) {
  if (size == 0) return 0;
  int changed = 0;
  size_t i = 0;
  int ext_left = 0;  // bytes of an extended character still to come
  for (; i + 1 < size && in[i]; i++) {
    char c = in[i];
    // Only the three bytes after a 0x9B are translated, and a 0x9B among them starts no new
    // character. In mode 1 the bytes 9B 25 41 42 25 become 9B 01 41 42 25 and the result is 1; the
    // last '%' is ordinary text.
    if (ext_left > 0) {
      ext_left--;
      if (mode && c == '%') {
        c = 0x01;
        changed++;
      } else if (!mode && c == 0x01) {
        c = '%';
        changed++;
      }
    } else if (static_cast<unsigned char>(c) == 0x9B) {
      ext_left = 3;
    }
    out[i] = c;
  }
  out[i] = 0;
  return changed;
}

// Latin-1 stand-ins of the wide conversion, case change, escape recogniser and width.
int ExtendedLength(const unsigned char *p, int left) {
  // The length test comes first so that the three following bytes are read only when they lie
  // inside the limit. A zero among them means a cut-off character, reported as 0.
  if (p[0] != 0x9B || left < 4) return 0;
  return p[1] && p[2] && p[3] ? 4 : 0;
}

int latin1_mbstowcs_nb(int count, TssWchar *out, const char *in, int nbytes) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
  int n = 0, used = 0;
  while (n < count && used < nbytes && p[used]) {
    if (p[used] == 0x9B) {
      if (!ExtendedLength(p + used, nbytes - used)) break;
      out[n++] = TssWchar(p[used]) << 24 | TssWchar(p[used + 1]) << 16 | TssWchar(p[used + 2]) << 8 |
                 p[used + 3];
      used += 4;
    } else {
      out[n++] = p[used++];
    }
  }
  return n;
}

int latin1_wcstombs_n(int count, char *out, const TssWchar *in, int size) {
  int used = 0;
  for (int i = 0; i < count && in[i]; ++i) {
    TssWchar c = in[i];
    // Packed extended characters have 0x9B as their top byte, so 9B 41 42 43 arrives as
    // 0x9B414243. Its four bytes are written together or not at all.
    if (c >= 0x9B000000u) {
      if (used + 4 > size) break;
      for (int k = 3; k >= 0; --k) out[used++] = char(c >> (8 * k));
    } else {
      if (used + 1 > size) break;
      out[used++] = char(c);
    }
  }
  // Output that fills the buffer exactly gets no terminator, so callers must use the returned
  // length.
  if (used < size) out[used] = 0;
  return used;
}

void latin1_strncase(char *text, int nbytes, int flag) {
  unsigned char *p = reinterpret_cast<unsigned char *>(text);
  for (int i = 0; i < nbytes && p[i];) {
    int ext = ExtendedLength(p + i, nbytes - i);
    if (ext) {
      i += ext;
      continue;
    }
    unsigned char c = p[i];
    // 0xD7 and 0xF7 are the multiplication and division signs, which lie inside the letter ranges
    // but have no case.
    if (flag == 0 && ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))) p[i] = c + 0x20;
    if (flag != 0 && ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))) p[i] = c - 0x20;
    ++i;
  }
}

struct LowerTable {
  unsigned char map[256] = {};
  LowerTable() {
    for (int c = 'A'; c <= 'Z'; c++) map[c] = static_cast<unsigned char>(c + 32);
    for (int c = 0xC0; c <= 0xDE; c++)
      if (c != 0xD7) map[c] = static_cast<unsigned char>(c + 32);
  }
};

const unsigned char *latin1_lower_table() {
  // Built on the first call and kept until the program ends, so the returned pointer stays valid.
  static const LowerTable table;
  return table.map;
}

void latin1_strlower(char *text) {
  const unsigned char *map = latin1_lower_table();
  for (unsigned char *p = reinterpret_cast<unsigned char *>(text); p && *p; p++) {
    if (*p == 0x9B) {  // an extended character: its three bytes are not letters
      // Testing p[1] before each step keeps a cut-off character from carrying p past the
      // terminator.
      for (int i = 0; i < 3 && p[1]; i++) p++;
      continue;
    }
    if (map[*p]) *p = map[*p];
  }
}

// ESC and one code byte.
int plain_esc_step(int *state, unsigned char byte, int *count) {
  if (count) *count = 0;
  // State 1 means the previous byte was ESC. This byte is consumed whatever it is, even a second
  // ESC, and the state returns to 0.
  if (*state == 1) {
    *state = 0;
    return 1;
  }
  if (byte == 27) {
    *state = 1;
    return 1;
  }
  return 0;
}

// One column per printable character; an extended character counts as one.
int plain_mbswidth(size_t count, int, const char *text) {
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

}  // namespace

const char *(*port_version_item)(int item, const char *dflt) = default_version_item;

// The initialiser is positional, so the order must follow the members of AlTextServices.
AlTextServices al_text = {default_mask_percent, default_read_mbstore, default_set_mbstore, default_initialize,
                          default_bound,        latin1_tss_to_external, latin1_mbstowcs_nb, latin1_wcstombs_n,
                          latin1_strncase,      latin1_lower_table,     latin1_strlower,    plain_esc_step,
                          plain_mbswidth};
