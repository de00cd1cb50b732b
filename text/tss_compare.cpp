// Comparison and collation of TSS text: the public comparisons with their dispatch by store mode
// and locale, the collation weights of the plain store mode, the bytewise building blocks and the
// native-collating comparison through two work buffers that are kept between calls.
#include "text/tss_compare.h"

#include <cstdio>
#include <cstring>

#include "base/al_mem.h"
#include "text/codeweave_binding.h"
#include "text/tss_error.h"
#include "text/tss_icu_text.h"
#include "text/tss_locale.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

const unsigned char *U(const char *p) { return reinterpret_cast<const unsigned char *>(p); }

bool utft() { return TSSstore_mode() == 2; }
bool single_byte() { return (TSScurrent_locale()->flags & TSS_LOCALE_SINGLE_BYTE) != 0; }

// One character of a text limited to `len` bytes: its value and its bytes, {0, 0} where the
// text ends (its zero, its length, or an extended character the length cuts off). A zero inside
// an extended character is reported under `fn` and ends the text too.
struct Char {
  TssWchar c;
  int bytes;
};
Char take(const unsigned char *s, int i, int len, const char *fn) {
  if (i >= len || !s[i]) return {0, 0};
  if (s[i] != TSS_EXT) return {s[i], 1};
  if (len - i < 4) return {0, 0};
  if (!s[i + 1] || !s[i + 2] || !s[i + 3]) {
    tss_error(fn, TSS_ERROR, 40);
    return {0, 0};
  }
  return {TssWchar(s[i]) << 24 | TssWchar(s[i + 1]) << 16 | TssWchar(s[i + 2]) << 8 | s[i + 3], 4};
}

int lower_byte(int c) {
  int l = TSSlower_table()[c & 0xFF];
  return l ? l : c;
}

// The two work buffers of the native-collating comparison.
struct WorkBuffer {
  char *data = nullptr;
  int size = 0;
};
WorkBuffer work[2];

// Converts `len` bytes of a TSS text (up to its zero) to the native code page into work buffer
// `k`, growing it when the text needs more; the native bytes written (terminated).
int to_native(int k, const char *text, int len) {
  WorkBuffer &b = work[k];
  if (!b.data) {
    b.data = static_cast<char *>(al_alloc(1024, AL_DEFAULT | AL_FREEABLE | AL_ZERO));
    b.size = b.data ? 1024 : 0;
  }
  // Only the text's own bytes are handed over: the library may read ahead within the length.
  len = int(len < 0 ? std::strlen(text) : strnlen(text, size_t(len)));
  for (int attempt = 0; attempt < 2 && b.data; attempt++) {
    TssConversionControl c = {uint32_t(len), kNone, uint32_t(b.size - 1), TssFlagNulEndsInput,
                              0, 0, 0};
    int32_t r = codeweave.CodeweaveTssToNative(text, b.data, &c);
    if (r == TssResultOutputTooSmall && attempt == 0 && c.outputWritten < 0x7FFFFFF0u) {
      char *bigger = static_cast<char *>(al_alloc(int32_t(c.outputWritten + 1), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
      if (!bigger) break;
      al_free(b.data);
      b.data = bigger;
      b.size = int(c.outputWritten + 1);
      continue;
    }
    int written = int(c.outputWritten < uint32_t(b.size - 1) ? c.outputWritten : uint32_t(b.size - 1));
    b.data[written] = 0;
    return written;
  }
  if (b.data) b.data[0] = 0;
  return 0;
}

// The checks every length-limited public comparison makes before its dispatch: 2 when the texts
// are to be compared, else the result.
int empty_result(const char *s1, int len1, const char *s2, int len2, int *result) {
  bool e1 = len1 == 0 || !*s1, e2 = len2 == 0 || !*s2;
  if (e1) {
    *result = e2 ? 0 : -1;
    return 1;
  }
  if (e2) {
    *result = 1;
    return 1;
  }
  return 0;
}

}  // namespace

// ---- Weights -------------------------------------------------------------------------------------

uint32_t TSSwc_weight(TssWchar c) {
  if (TSSis_latin1()) return (c >> 8) == 0x9B9C9Du ? 0x20 : c;
  if (!single_byte()) {
    uint32_t w = TSSwc2ext(c) & 0xFFFF;
    return w < 256 ? w << 24 : w << 16;
  }
  return c < 256 ? c : TSSwc2ext(c);
}

int TSSwc_charcmp(TssWchar c1, TssWchar c2) {
  uint32_t w1 = TSSwc_weight(c1), w2 = TSSwc_weight(c2);
  if (TSSdebugging())
    std::fprintf(stderr, "TSSwc_charcmp(%08X, %08X) weights compare: %08X %c %08X\n", c1, c2, w1,
                 w1 < w2 ? '<' : w1 > w2 ? '>' : '=', w2);
  return w1 < w2 ? -1 : w1 > w2;
}

// ---- Building blocks -------------------------------------------------------------------------------

int tss_bytencmp(int n, const char *s1, const char *s2) {
  const unsigned char *a = U(s1), *b = U(s2);
  for (int i = 0; i < n; i++) {
    if (int d = a[i] - b[i]) return d;
    if (!a[i]) return 0;
  }
  return 0;
}

namespace {

template <class Map>
int strncmp_mapped(const char *s1, int len1, const char *s2, int len2, Map map) {
  const unsigned char *a = U(s1), *b = U(s2);
  int i = 0;
  for (; i < len1 && a[i]; i++) {
    if (i >= len2) return map(a[i]);
    if (int d = map(a[i]) - map(b[i])) return d;
  }
  return i < len2 ? -map(b[i]) : 0;
}

}  // namespace

int tss_strncmp(const char *s1, int len1, const char *s2, int len2) {
  return strncmp_mapped(s1, len1, s2, len2, [](int c) { return c; });
}

int tss_strncasecmp(const char *s1, int len1, const char *s2, int len2) {
  return strncmp_mapped(s1, len1, s2, len2, lower_byte);
}

int TssMbsNCmp(int n, const char *s1, const char *s2) {
  const unsigned char *a = U(s1), *b = U(s2);
  int i1 = 0, i2 = 0;
  for (;;) {
    Char c1 = take(a, i1, n, "TssMbsNCmp"), c2 = take(b, i2, n, "TssMbsNCmp");
    if (!c1.bytes && !c2.bytes) return 0;
    uint32_t w1 = c1.bytes ? TSSwc_weight(c1.c) : 0, w2 = c2.bytes ? TSSwc_weight(c2.c) : 0;
    if (w1 != w2) return w1 > w2 ? 1 : -1;
    if (!c1.bytes || !c2.bytes) {
      // One text ended against a character of weight 0: the longer one is the greater.
      return c1.bytes ? 1 : -1;
    }
    i1 += c1.bytes;
    i2 += c2.bytes;
  }
}

int TSSwcs_weight_cmp(const char *s1, int len1, const char *s2, int len2, int case_insensitive) {
  const unsigned char *a = U(s1), *b = U(s2);
  auto fold = [case_insensitive](TssWchar c) -> TssWchar {
    if (!case_insensitive) return c;
    if (c < 256) return TssWchar(lower_byte(int(c)));
    if (!single_byte()) return c;
    uint32_t native = TSSwc2ext(c);
    if (!native || native > 0xFF) return c;
    TssWchar back = TSSext2wc(uint32_t(lower_byte(int(native))));
    return back ? back : c;
  };
  int i1 = 0, i2 = 0;
  for (;;) {
    Char c1 = take(a, i1, len1, "TSSwcs_weight_cmp"), c2 = take(b, i2, len2, "TSSwcs_weight_cmp");
    if (!c1.bytes && !c2.bytes) return 0;
    uint32_t w1 = c1.bytes ? TSSwc_weight(fold(c1.c)) : 0, w2 = c2.bytes ? TSSwc_weight(fold(c2.c)) : 0;
    if (w1 != w2) return w1 > w2 ? 1 : -1;
    if (!c1.bytes || !c2.bytes) return c1.bytes ? 1 : -1;
    i1 += c1.bytes;
    i2 += c2.bytes;
  }
}

int TSSstrncoll_n(int n, const char *s1, const char *s2) {
  if (TSSis_latin1()) return tss_bytencmp(n, s1, s2);
  if (single_byte()) {
    to_native(0, s1, n);
    to_native(1, s2, n);
    return tss_bytencmp(n, work[0].data ? work[0].data : "", work[1].data ? work[1].data : "");
  }
  return TssMbsNCmp(n, s1, s2);
}

int TSSstrnncoll(const char *s1, int len1, const char *s2, int len2, int case_insensitive) {
  if (TSSis_latin1())
    return case_insensitive ? tss_strncasecmp(s1, len1, s2, len2) : tss_strncmp(s1, len1, s2, len2);
  if (single_byte()) {
    // The native lengths: an extended character is one native byte.
    int n1 = to_native(0, s1, len1), n2 = to_native(1, s2, len2);
    const char *a = work[0].data ? work[0].data : "", *b = work[1].data ? work[1].data : "";
    return case_insensitive ? tss_strncasecmp(a, n1, b, n2) : tss_strncmp(a, n1, b, n2);
  }
  return TSSwcs_weight_cmp(s1, len1, s2, len2, case_insensitive);
}

// ---- Public comparisons ------------------------------------------------------------------------------

int TSSstrncmp(const char *s1, const char *s2, int n, int collating) {
  if (n <= 0) return 0;
  int r;
  if (empty_result(s1, n, s2, n, &r)) return r;
  if (utft()) return ICUStringNNCmp(0, n, n, s1, s2, 0);
  return collating ? TSSstrncoll_n(n, s1, s2) : tss_bytencmp(n, s1, s2);
}

int TSSstrnncmp(const char *s1, int len1, const char *s2, int len2, int collating) {
  int r;
  if (empty_result(s1, len1, s2, len2, &r)) return r;
  if (utft()) return ICUStringNNCmp(0, len1, len2, s1, s2, 0);
  return collating ? TSSstrnncoll(s1, len1, s2, len2, 0) : tss_strncmp(s1, len1, s2, len2);
}

int TSSstrnncasecmp(const char *s1, int len1, const char *s2, int len2, int collating) {
  int r;
  if (empty_result(s1, len1, s2, len2, &r)) return r;
  if (utft()) return ICUStringNNCmp(0, len1, len2, s1, s2, 1);
  return collating ? TSSstrnncoll(s1, len1, s2, len2, 1) : tss_strncasecmp(s1, len1, s2, len2);
}

int TSSstrcmp(const char *s1, const char *s2, int collating) {
  if (utft()) return ICUStringNNCmp(0, -1, -1, s1, s2, 0);
  int len1 = int(std::strlen(s1)), len2 = int(std::strlen(s2));
  return collating ? TSSstrnncoll(s1, len1, s2, len2, 0) : tss_strncmp(s1, len1, s2, len2);
}

int TSSstrcasecmp(const char *s1, const char *s2, int collating) {
  if (utft()) return ICUStringNNCmp(0, -1, -1, s1, s2, 1);
  int len1 = int(std::strlen(s1)), len2 = int(std::strlen(s2));
  return collating ? TSSstrnncoll(s1, len1, s2, len2, 1) : tss_strncasecmp(s1, len1, s2, len2);
}

int TSSstrncoll_blank(const char *s1, int len1, const char *s2, int len2) {
  if (len1 == -1) len1 = 32767;
  if (len2 == -1) len2 = 32767;
  if (len1 < 0) len1 = 0;
  if (len2 < 0) len2 = 0;
  if (utft()) {
    // Blanks after the text's end pad alike, so the texts are taken up to their zero.
    len1 = int(strnlen(s1, size_t(len1)));
    len2 = int(strnlen(s2, size_t(len2)));
    return ICUStringNNCmp(1, len1, len2, s1, s2, 0);
  }
  const unsigned char *a = U(s1), *b = U(s2);
  int i1 = 0, i2 = 0;
  for (;;) {
    Char c1 = take(a, i1, len1, "TSSstrncoll_blank"), c2 = take(b, i2, len2, "TSSstrncoll_blank");
    if (!c1.bytes && !c2.bytes) return 0;
    TssWchar v1 = c1.bytes ? c1.c : ' ', v2 = c2.bytes ? c2.c : ' ';
    if (v1 != v2) {
      uint32_t w1 = TSSwc_weight(v1), w2 = TSSwc_weight(v2);
      if (w1 != w2) return w1 < w2 ? -1 : 1;
    }
    i1 += c1.bytes;
    i2 += c2.bytes;
  }
}

// ---- Other comparisons ----------------------------------------------------------------------------------

bool str_equal_blank_padded(const char *s1, const char *s2, int len1, int len2) {
  int common = len1 < len2 ? len1 : len2;
  if (common > 0 && std::memcmp(s1, s2, size_t(common)) != 0) return false;
  const char *rest = len1 > len2 ? s1 : s2;
  for (int i = common; i < (len1 > len2 ? len1 : len2); i++)
    if (rest[i] != ' ') return false;
  return true;
}

int TSSmbsnequal(int n, const char *s1, const char *s2) {
  const unsigned char *a = U(s1), *b = U(s2);
  int i1 = 0, i2 = 0;
  for (int k = 0; k < n; k++) {
    Char c1 = take(a, i1, 0x7FFFFFFF, "TSSmbsnequal"), c2 = take(b, i2, 0x7FFFFFFF, "TSSmbsnequal");
    if (c1.c != c2.c || c1.bytes != c2.bytes) return 0;
    if (!c1.bytes) return 1;
    i1 += c1.bytes;
    i2 += c2.bytes;
  }
  return 1;
}
