// The adapter between the XML library and the text module's conversions. Until the text module's
// binding is in this tree it holds a stand-in: TSS single bytes are taken as Latin-1, an extended
// character (0x9B and three bytes) cannot be converted.
#include <cstring>

#include "xml/xml_convert.h"

namespace {

// Appends one byte; false when the output (with its zero) would not fit.
bool Put(char *out, int cap, uint32_t &at, char c) {
  if (at + 1 >= uint32_t(cap)) return false;
  out[at++] = c;
  return true;
}

}  // namespace

int XmlConvTssToUtf8(const char *in, char *out, int cap, bool) {
  if (cap <= 0) return -2;
  uint32_t at = 0;
  for (const unsigned char *s = reinterpret_cast<const unsigned char *>(in); *s; ++s) {
    if (*s == 0x9B) return -1;
    if (*s < 0x80) {
      if (!Put(out, cap, at, char(*s))) return -2;
    } else if (!Put(out, cap, at, char(0xC0 | (*s >> 6))) || !Put(out, cap, at, char(0x80 | (*s & 0x3F)))) {
      return -2;
    }
  }
  out[at] = 0;
  return int(at);
}

int XmlConvUtf8ToTss(const char *in, char *out, int cap, uint32_t *written) {
  if (cap <= 0) return -2;
  uint32_t at = 0;
  bool substituted = false;
  const auto *s = reinterpret_cast<const unsigned char *>(in);
  while (*s) {
    uint32_t cp;
    int n;
    if (*s < 0x80) cp = *s, n = 1;
    else if ((*s & 0xE0) == 0xC0) cp = *s & 0x1F, n = 2;
    else if ((*s & 0xF0) == 0xE0) cp = *s & 0x0F, n = 3;
    else if ((*s & 0xF8) == 0xF0) cp = *s & 0x07, n = 4;
    else return -1;
    for (int k = 1; k < n; ++k) {
      if ((s[k] & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (s[k] & 0x3F);
    }
    s += n;
    if (cp >= 0x100 || cp == 0x9B) {
      cp = '?';
      substituted = true;
    }
    if (!Put(out, cap, at, char(cp))) return -2;
  }
  out[at] = 0;
  if (written) *written = at;
  return substituted ? -3 : int(at);
}

int XmlConvNormalize(char *, int length, int, int *) { return length; }
