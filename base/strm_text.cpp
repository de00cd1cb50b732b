// Lines, formatted text and the big-endian items of the binary protocols, over the stream core
// of strm.cpp.
#include <cstdio>
#include <cstring>

#include "base/services.h"
#include "base/strm.h"

namespace {

constexpr int PRINTF_BUFSIZE = 4096;
constexpr int32_t DS_STRING_CAPACITY = 4096;

// Gives a byte back to the stream: into the buffer, or for a stream without one by a seek back.
bool push_back(int c, STRM *s) { return sungetc(c, s) == c || sseek(s, -1, 1) >= 0; }

}  // namespace

char *sgets(STRM *s, char *buf, int n, int crlf) {
  if (s->flags & (STRM_EOF | STRM_ERR)) return nullptr;
  if (n <= 0) return nullptr;  // no room even for the terminator
  int i = 0;
  while (i < n - 1) {
    int c = sgetc(s);
    if (c == -1 || c == '\n') break;
    if (c == '\r' && crlf) {
      int c2 = sgetc(s);
      if (c2 == '\n') break;
      buf[i++] = '\r';
      if (c2 != -1) push_back(c2, s);
      continue;
    }
    buf[i++] = char(c);
  }
  if (i == 0 && (s->flags & (STRM_EOF | STRM_ERR))) return nullptr;
  buf[i] = '\0';
  return buf;
}

char *sgets_crlf(STRM *s, char *buf, int n) { return sgets(s, buf, n, 1); }
char *sgets_lf(STRM *s, char *buf, int n) { return sgets(s, buf, n, 0); }

int32_t sputs(STRM *s, const char *text) { return swrite(s, text, int32_t(std::strlen(text))); }

// A text longer than the buffer is cut to its 4,095 characters.
int svfprintf(STRM *s, const char *format, va_list ap) {
  char buf[PRINTF_BUFSIZE];
  int r = std::vsnprintf(buf, sizeof buf, format, ap);
  if (r < 1) return r;
  int32_t len = r < PRINTF_BUFSIZE ? r : PRINTF_BUFSIZE - 1;
  return swrite(s, buf, len) == len ? len : -1;
}

int sfprintf(STRM *s, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = svfprintf(s, format, ap);
  va_end(ap);
  return r;
}

int sput16(STRM *s, uint32_t v) {
  if (s->wcnt >= 2) {
    s->ptr[0] = static_cast<unsigned char>(v >> 8);
    s->ptr[1] = static_cast<unsigned char>(v);
    s->ptr += 2;
    s->wcnt -= 2;
    return 0;
  }
  return sputc(int(v >> 8) & 0xFF, s) < 0 || sputc(int(v) & 0xFF, s) < 0 ? -1 : 0;
}

int sput32(STRM *s, uint32_t v) {
  if (s->wcnt >= 4) {
    for (int i = 0; i < 4; i++) s->ptr[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    s->ptr += 4;
    s->wcnt -= 4;
    return 0;
  }
  for (int i = 0; i < 4; i++)
    if (sputc(int(v >> (24 - 8 * i)) & 0xFF, s) < 0) return -1;
  return 0;
}

namespace {

// `count` bytes, most significant first; a missing byte counts as 0xFF.
uint32_t get_be(STRM *s, int count) {
  uint32_t v = 0;
  if (s->rcnt >= count) {
    for (int i = 0; i < count; i++) v = v << 8 | s->ptr[i];
    s->ptr += count;
    s->rcnt -= count;
    return v;
  }
  for (int i = 0; i < count; i++) {
    int c = sgetc(s);
    v = v << 8 | uint32_t(c < 0 ? 0xFF : c);
  }
  return v;
}

}  // namespace

uint32_t sget16(STRM *s) { return get_be(s, 2); }
uint32_t sget32(STRM *s) { return get_be(s, 4); }

// The length of the text kept, or -1 when the stream ended before its first byte.
int32_t sgetstr(STRM *s, char *buf, int32_t capacity) {
  int32_t kept = 0;
  bool any = false;
  for (;;) {
    int c = sgetc(s);
    if (c < 0) break;
    any = true;
    if (c == 0) break;
    if (kept < capacity - 1) buf[kept++] = char(c);
  }
  if (capacity > 0) buf[kept] = '\0';
  return any ? kept : -1;
}

int32_t sgetstr_ds(char *buf) {
  if (!DsInputStream) {
    buf[0] = '\0';
    return -1;
  }
  return sgetstr(DsInputStream, buf, DS_STRING_CAPACITY);
}
