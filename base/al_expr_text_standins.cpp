// Latin-1 stand-ins for the text support's wide conversion and case change used by the expression
// compiler; weak, so that the text support's definitions replace them.
#include "base/al_expr_text_standins.h"

namespace {

// Length of a whole extended character at p (0x9B and three non-zero bytes within `left`), else 0.
int ExtendedLength(const unsigned char *p, int left) {
  if (p[0] != 0x9B) return 0;
  if (left < 4) return 0;
  return p[1] && p[2] && p[3] ? 4 : 0;
}

}  // namespace

__attribute__((weak)) int TSSmbstowcs_nb(int count, TssWchar *out, const char *in, int nbytes) {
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

__attribute__((weak)) int TSSwcstombs_n(int count, char *out, const TssWchar *in, int size) {
  int used = 0;
  for (int i = 0; i < count && in[i]; ++i) {
    TssWchar c = in[i];
    if (c >= 0x9B000000u) {
      if (used + 4 > size) break;
      for (int k = 3; k >= 0; --k) out[used++] = char(c >> (8 * k));
    } else {
      if (used + 1 > size) break;
      out[used++] = char(c);
    }
  }
  if (used < size) out[used] = 0;
  return used;
}

__attribute__((weak)) void TSSstrncase(char *text, int nbytes, int flag) {
  unsigned char *p = reinterpret_cast<unsigned char *>(text);
  for (int i = 0; i < nbytes && p[i];) {
    int ext = ExtendedLength(p + i, nbytes - i);
    if (ext) {
      i += ext;
      continue;
    }
    unsigned char c = p[i];
    if (flag == 0 && ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))) p[i] = c + 0x20;
    if (flag != 0 && ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))) p[i] = c - 0x20;
    ++i;
  }
}
