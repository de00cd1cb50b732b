// Display width of TSS text (by fixed rules and the conversion library in plain store mode, by
// ICU over the conversion library's code-point iterator in UTF-T mode), fitting into columns,
// reversal of right-to-left text and bracket mirroring, and the font character set.
#include "text/tss_width.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/al_mem.h"
#include "text/codeweave_binding.h"
#include "text/tss_error.h"
#include "text/tss_icu.h"
#include "text/tss_locale.h"

namespace {

// Walks TSS text byte by byte or wide character by wide character, carrying the escape
// recogniser's state and count from one character to the next. The store mode picks the path:
// width_utft decodes through the iterator, width_plain works on raw bytes, and char_width gives
// both modes one entry for single characters. TSSfit_width and the fit searches are built on those
// widths, while the reversal uses the recogniser only to keep units together. Bracket mirroring
// and the font character set stand apart, and each keeps static state between calls.
constexpr uint32_t kNone = 0xFFFFFFFFu;

bool utft() { return TSSstore_mode() == 2; }
bool is_ldc(unsigned b) { return b >= 0x80 && b <= 0x8A; }
bool is_feature(unsigned b) { return b >= 0x8B && b <= 0x9A; }

// Whether a complete extended character starts at p within `left` bytes (left < 0: no limit).
bool complete_ext(const unsigned char *p, int left) {
  // With no limit given, the zero test is the only guard: it stops at the first zero byte, so a
  // terminated string is not read past its end.
  if (left >= 0 && left < 4) return false;
  return p[1] && p[2] && p[3];
}

// The lead byte lands in the top eight bits, so the result is above 0xFF. wide_char_width relies
// on that to tell extended characters from single bytes.
TssWchar value_at(const unsigned char *p) {
  return TssWchar(p[0]) << 24 | TssWchar(p[1]) << 16 | TssWchar(p[2]) << 8 | p[3];
}

// Columns of one character outside escape sequences, in the current store mode.
int char_width(TssWchar c) {
  if (!utft()) return TSSwc_width_plain(c);
  if (c <= 0xFF) {
    if (c >= 0x20 && c < 0x7F) return 1;
    if (c < 0x20 || c == 0x7F || is_feature(c) || c == TSS_EXT) return 0;
    if (is_ldc(c)) return 1;
  }
  // What is left is encoded again and measured as text, because only the iterator gives the code
  // point TSSucs_width needs. The zeroed fifth byte keeps a four-byte result terminated.
  char bytes[5] = {};
  int n = TSSwctomb(c, bytes);
  return TSSmbswidth(bytes, n);
}

int width_utft(const char *text, int n) {
  // A negative n becomes the no-limit value, leaving the zero byte to end the input.
  TssConversionControl c = {n < 0 ? kNone : uint32_t(n), kNone, kNone,
                            TssFlagNulEndsInput | TssFlagNoTerminator | TssFlagNoCombiningReorder, 0, 0, 0};
  TssIteratorState it;
  codeweave.TssIteratorTssToUtf32_Initialize(&it, reinterpret_cast<const uint8_t *>(text), &c);
  int state = 0, count = 0, width = 0;
  while (codeweave.TssIteratorTssToUtf32_HasNextInputUnit(&it)) {
    unsigned b = codeweave.TssIteratorTssToUtf32_GetCurrentInputUnit(&it);
    if (!b) break;
    if (b != TSS_EXT) {
      // The recogniser is asked first so that it sees each byte that is not extended, features
      // included; swapping the operands would let its state drift from the text.
      if (TSSesc_step(&state, &count, int(b)) || is_feature(b)) {
        codeweave.TssIteratorTssToUtf32_SkipCurrentInputUnit(&it);
        continue;
      }
      if (is_ldc(b)) {
        width++;
        codeweave.TssIteratorTssToUtf32_SkipCurrentInputUnit(&it);
        continue;
      }
    } else {
      state = 0;  // an extended character ends any sequence
    }
    // Input that yields no further code point ends the loop, and the width counted so far is still
    // returned.
    if (!codeweave.TssIteratorTssToUtf32_HasNext(&it)) break;
    width += TSSucs_width(codeweave.TssIteratorTssToUtf32_GetNext(&it));
  }
  codeweave.TssIteratorTssToUtf32_Finalize(&it, &c);
  return width;
}

int width_plain(const char *text, int n) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(text);
  int state = 0, count = 0, width = 0;
  for (int i = 0; (n < 0 || i < n) && u[i];) {
    if (u[i] == TSS_EXT) {
      // An extended character cut off by n ends the measuring and adds nothing: "ab" followed by
      // two of its four bytes gives 2.
      if (!complete_ext(u + i, n < 0 ? -1 : n - i)) break;
      width += TSSwc_width_plain(value_at(u + i));
      state = 0;
      i += 4;
      continue;
    }
    if (!TSSesc_step(&state, &count, u[i])) width += TSSwc_width_plain(u[i]);
    i++;
  }
  return width;
}

// Columns of one wide character, with the escape recogniser's state of the string.
int wide_char_width(TssWchar v, int *state, int *count) {
  if (v > 0xFF) {
    *state = 0;
    return char_width(v);
  }
  // The state lives with the caller, so a string must be passed in order from its first character;
  // a byte inside an escape sequence then costs no column.
  if (TSSesc_step(state, count, int(v)) || is_feature(v)) return 0;
  return char_width(v);
}

struct WideBuffer {
  TssWchar *p;
  // The memory is zero-filled and count must include the terminator. p stays null when the
  // allocation fails, which the users test before converting.
  explicit WideBuffer(int count) : p(static_cast<TssWchar *>(al_alloc(int32_t(count * sizeof(TssWchar)), AL_DEFAULT | AL_FREEABLE | AL_ZERO))) {}
  ~WideBuffer() { al_free(p); }
};

}  // namespace

// ---- Measuring --------------------------------------------------------------------------------------

int TSSwc_width_plain(TssWchar c) {
  if (c >= 0x20 && c <= 0x7E) return 1;
  // The zero-width range runs one value past is_feature, up to 0x9B. What none of these rules
  // covers is left to the conversion library.
  if (c < 0x20 || c == 0x7F || (c >= 0x8B && c <= 0x9B)) return 0;
  if (is_ldc(c)) return 1;
  return codeweave.TssWcLegacyWidth(c);
}

int TSSucs_width(uint32_t cp) {
  // ICU is bound on first use, so this must come before any call through tss_icu.
  if (!tss_icu_bound()) initialize_icuwrappers();
  UChar32 c = UChar32(cp);
  int8_t type = tss_icu.icu_u_charType(c);
  // The character type is tested before the East Asian width, as the default there would count a
  // combining mark as one column.
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_CONTROL_CHAR) return 0;
  switch (tss_icu.icu_u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_AMBIGUOUS:
      return codeweave.TssGetWidthOfAmbiguousEastAsianWidth();
    case U_EA_FULLWIDTH:
    case U_EA_WIDE:
      return 2;
    default:
      return 1;
  }
}

int TSSmbswidth(const char *text, int n) {
  if (!text || n == 0) return 0;
  return utft() ? width_utft(text, n) : width_plain(text, n);
}

int TSSwcswidth(const TssWchar *wide, int n) {
  int len = TSSwcslen(wide);
  if (n > 0 && n < len) len = n;
  if (len == 0) return 0;
  // Sized for the worst case of four bytes per character and a zero: 3 characters take 13 bytes. A
  // failed allocation is reported as width 0.
  char *bytes = static_cast<char *>(al_alloc(int32_t(len * 4 + 1), AL_DEFAULT | AL_FREEABLE));
  if (!bytes) return 0;
  TSSwcstombs_n(len, wide, bytes, len * 4 + 1);
  int width = TSSmbswidth(bytes, -1);
  al_free(bytes);
  return width;
}

int TSSwcs_column(const TssWchar *wide, int n) {
  if (n < 0 || n >= TSSwcslen(wide)) return -1;
  // Zero is answered here because TSSwcswidth reads n = 0 as the whole string.
  return n == 0 ? 0 : TSSwcswidth(wide, n);
}

int TSSmbs_column(const char *text, int byte_limit, int n) {
  WideBuffer wide(8192);
  if (!wide.p) return 0;
  TSSmbstowcs_nb(byte_limit, wide.p, text, 8192);
  return TSSwcs_column(wide.p, n);
}

int TSSwcswidth_fit(const TssWchar *wide, int limit, int *width) {
  int state = 0, count = 0, reached = 0;
  for (int i = 0; wide[i]; i++) {
    reached += wide_char_width(wide[i], &state, &count);
    // Only a width beyond the limit stops the search, so zero-width characters after a full line
    // still fit. With limit 3 and two characters of 2 columns, reached becomes 4, the index is 1
    // and *width is 4.
    if (reached > limit) {
      if (width) *width = reached;
      return i;
    }
  }
  if (width) *width = reached;
  return -1;
}

int TSSmbswidth_fit(const char *text, int bytes, int limit) {
  if (bytes < 0) bytes = 0;
  WideBuffer wide(bytes + 1);
  if (!wide.p) return -1;
  int converted = TSSmbstowcs_nb(bytes, wide.p, text, bytes + 1);
  int reached = 0;
  int r = TSSwcswidth_fit(wide.p, limit, &reached);
  if (r >= 0) return r;
  // The field's bytes after the text count as blanks.
  int missing = bytes - TSSwcsmblen(wide.p);
  // The result counts on into the blanks. For "abc" in a field of 10 bytes with limit 5, 3 columns
  // are reached and 7 bytes are missing; 7 exceeds the 2 columns left, so the answer is 3 + 5 - 3
  // = 5.
  if (missing > 0 && missing > limit - reached) return converted + limit - reached;
  return -1;
}

// ---- Fitting --------------------------------------------------------------------------------------------

namespace {

struct Fit {
  const unsigned char *src;
  int source_bytes;
  int flags;

  bool left_out(unsigned b) const {
    return ((flags & TSS_FIT_NO_FEATURES) && is_feature(b)) || ((flags & TSS_FIT_NO_LDC) && is_ldc(b));
  }
  // Whether anything with a width follows position i before the text or its line ends.
  bool visible_after(int i, int state, int count) const {
    // state and count are parameters by value, so this look ahead leaves the main loop's
    // recogniser untouched. Trailing escape sequences, left-out bytes and zero-width characters do
    // not count as visible and so cause no mark.
    while (i < source_bytes && src[i] && src[i] != '\n') {
      unsigned b = src[i];
      if (b == TSS_EXT) {
        if (!complete_ext(src + i, source_bytes - i)) return false;
        if (char_width(value_at(src + i)) > 0) return true;
        state = 0;
        i += 4;
        continue;
      }
      if (!TSSesc_step(&state, &count, int(b)) && !left_out(b) && char_width(b) > 0) return true;
      i++;
    }
    return false;
  }
};

}  // namespace

int TSSfit_width(const char *source, char *target, int source_bytes, int target_bytes, int columns, char **end,
                 int mark, int flags) {
  Fit fit{reinterpret_cast<const unsigned char *>(source), source_bytes, flags};
  const unsigned char *src = fit.src;
  int si = 0, ti = 0, left = columns > 0 ? columns : 0, chars = 0, state = 0, count = 0;
  bool marked = false;
  // Whether a character of width w that ends at source position `after` takes the mark instead.
  auto takes_mark = [&](int w, int after) {
    // With "abcd", 3 columns and the mark '>', c would fill the last column while d is still to
    // come, so the result is "ab>" and 2 is returned. "abc" alone fits and gets no mark.
    if (w > left) return true;
    return mark && w == left && fit.visible_after(after, state, count);
  };
  while (si < source_bytes && src[si]) {
    unsigned b = src[si];
    if (b == TSS_EXT) {
      if (!complete_ext(src + si, source_bytes - si)) break;  // a cut character is not copied
      int w = char_width(value_at(src + si));
      state = 0;
      // Tested before takes_mark, so zero columns produce no mark; characters without width are
      // still copied after the last column is used.
      if (left == 0 && w > 0) break;
      if (w > 0 && takes_mark(w, si + 4)) {
        marked = mark != 0;
        break;
      }
      if (target_bytes - ti < 4) break;
      std::memcpy(target + ti, src + si, 4);
      ti += 4;
      si += 4;
      chars++;
      left -= w;
      continue;
    }
    if (TSSesc_step(&state, &count, int(b))) {
      // The recogniser has already taken the byte, so a sequence that is left out is still
      // followed to its end and its bytes are not mistaken for text.
      if (!(flags & TSS_FIT_NO_ESCAPES)) {
        if (ti >= target_bytes) break;
        target[ti++] = char(b);
      }
      si++;
      continue;
    }
    if (b == '\n') break;
    if (fit.left_out(b)) {
      si++;
      continue;
    }
    int w = char_width(b);
    if (left == 0 && w > 0) break;
    if (w > 0 && takes_mark(w, si + 1)) {
      marked = mark != 0;
      break;
    }
    if (ti >= target_bytes) break;
    target[ti++] = char(b);
    si++;
    chars++;
    left -= w;
  }
  // The mark needs more than two free bytes in the target; with fewer the text ends as if no mark
  // were wanted. The mark is not counted in the returned characters.
  if (marked && target_bytes - ti > 2) {
    target[ti++] = char(mark);
    target[ti] = 0;
    if (end) *end = target + ti;
    return chars;
  }
  // Fills the columns a wide character could not use as well: one column left before a character
  // of width 2 becomes one blank.
  if (flags & TSS_FIT_PAD)
    for (; left > 0 && ti < target_bytes; left--) target[ti++] = ' ';
  // A target filled to its last byte gets no zero, so a caller must then take the length from
  // `end`.
  if (ti < target_bytes) target[ti] = 0;
  if (end) *end = target + ti;
  return chars;
}

// ---- Right to left -----------------------------------------------------------------------------------------

void TSSreverse_tssmbs(const char *source, char *target) {
  // The text is first split into units and then written from the last unit to the first, so target
  // must be a separate buffer from source.
  const unsigned char *src = reinterpret_cast<const unsigned char *>(source);
  const int len = int(std::strlen(source));
  constexpr int kMaxFeatures = 256;
  // The text as units kept whole: an extended character, an escape sequence, a code feature or
  // one byte. The whole text is looked at, however long.
  enum Kind : uint8_t { kByte, kGroup, kFeature };
  struct Unit {
    int start, length;
    Kind kind;
  };
  std::vector<Unit> units;
  units.reserve(size_t(len));
  std::vector<unsigned char> features;
  int feature_count = 0, state = 0, count = 0;
  for (int i = 0; i < len;) {
    unsigned b = src[i];
    if (b == TSS_EXT) {
      state = 0;  // an extended character ends any sequence, as the width sees it
      int n = 1;
      while (n < 4 && i + n < len) n++;  // a cut character stays one group of what there is
      if (n < 4) tss_error("TSSreverse_tssmbs", TSS_ERROR, 40);
      units.push_back({i, n, kGroup});
      i += n;
      continue;
    }
    int r = TSSesc_step(&state, &count, int(b));
    if (r == 1) {
      units.push_back({i, 1, kGroup});
    } else if (r == 2 && !units.empty() && units.back().kind == kGroup && src[units.back().start] == 0x1B) {
      units.back().length++;
    } else if (is_feature(b)) {
      // The error is raised once, at feature 257. Later features are not stored, and their places
      // in the output stay empty.
      if (++feature_count == kMaxFeatures + 1) tss_error("TSSreverse_tssmbs", TSS_ERROR, 45, kMaxFeatures);
      if (feature_count <= kMaxFeatures) features.push_back(static_cast<unsigned char>(b));
      units.push_back({i, 1, kFeature});
    } else {
      units.push_back({i, 1, kByte});
    }
    i++;
  }
  size_t next_feature = 0;
  int out = 0;
  for (size_t k = units.size(); k-- > 0;) {
    const Unit &u = units[k];
    if (u.kind == kFeature) {
      // Features keep their original order while their places are reversed: F1 a b F2 becomes F1 b
      // a F2, so the one that opened the text still comes first.
      if (next_feature < features.size()) target[out++] = char(features[next_feature++]);
      continue;
    }
    std::memcpy(target + out, src + u.start, size_t(u.length));
    out += u.length;
  }
  target[out] = 0;
}

namespace {

// The state shared by setter and mirroring: `own` belongs to this record and is freed when the
// pairs are set again, and `map` is valid only while `built` is true.
struct Mirror {
  bool off = false;
  char *own = nullptr;  // the pair list set, when not the default
  unsigned char map[256] = {};
  bool built = false;
};
Mirror &mirror() {
  static Mirror m;
  return m;
}

void build_map(Mirror &m) {
  // Starting from the identity lets TSSmirror_brackets replace each byte without asking whether it
  // is a bracket.
  for (int c = 0; c < 256; c++) m.map[c] = static_cast<unsigned char>(c);
  const char *p = m.own ? m.own : "():{}:[]:<>";
  while (*p) {
    const char *stop = std::strchr(p, ':');
    size_t n = stop ? size_t(stop - p) : std::strlen(p);
    // Pieces between colons that are not exactly two bytes are ignored. A pair is entered in both
    // directions, and a later pair overrides an earlier one for the same character.
    if (n == 2) {
      unsigned char open = static_cast<unsigned char>(p[0]), close = static_cast<unsigned char>(p[1]);
      m.map[open] = close;
      m.map[close] = open;
    }
    p += n;
    if (*p == ':') p++;
  }
  m.built = true;
}

}  // namespace

void TSSset_mirror_pairs(const char *pairs) {
  Mirror &m = mirror();
  al_free(m.own);
  m.own = nullptr;
  m.off = false;
  // The word "empty" switches mirroring off, whereas a null pointer or an empty string brings back
  // the default pairs.
  if (pairs && std::strcmp(pairs, "empty") == 0)
    m.off = true;
  else if (pairs && *pairs)
    m.own = al_strdup(pairs);
  // The map is built at the next mirroring, so without this reset the previous pairs would stay in
  // force.
  m.built = false;
}

int TSSmirror_brackets(char *text, int n) {
  Mirror &m = mirror();
  // Returns 0 when mirroring is off; otherwise the result is the number of bytes passed over,
  // changed or not.
  if (m.off) return 0;
  if (!m.built) build_map(m);
  unsigned char *u = reinterpret_cast<unsigned char *>(text);
  int i = 0;
  while (i < n && u[i]) {
    if (u[i] == TSS_EXT) {  // the bytes of an extended character are no brackets
      i++;
      for (int k = 0; k < 3 && i < n && u[i]; k++) i++;
      continue;
    }
    u[i] = m.map[u[i]];
    i++;
  }
  return i;
}

// ---- Font character set -------------------------------------------------------------------------------------

int TSSfont_charset() {
  static unsigned cached_page = 0xFFFFFFFFu;
  static int cached = 1;
  unsigned page = 0;
  const char *name = codeweave.TssGetCurrentConverterName();
  char rest = 0;
  // The %c catches trailing characters: "CP1252" converts one item and is accepted, "CP1252x"
  // converts two and yields 1, as does a missing name.
  if (!name || std::sscanf(name, "CP%u%c", &page, &rest) != 1) return 1;
  if (page == cached_page) return cached;
  static const struct {
    unsigned page;
    int charset;
  } table[] = {{874, 0xDE},  {932, 0x80},  {936, 0x86},  {949, 0x81},  {950, 0x88},
               {1250, 0xEE}, {1251, 0xCC}, {1252, 0x00}, {1253, 0xA1}, {1254, 0xA2},
               {1255, 0xB1}, {1256, 0xB2}, {1257, 0xBA}, {1258, 0xA3}, {1361, 0x82}};
  int result = 1;
  for (const auto &row : table)
    if (row.page == page) result = row.charset;
  // Unlisted pages are remembered too, with the result 1. The converter name is read anew on each
  // call, so a change of converter is noticed.
  cached_page = page;
  cached = result;
  return result;
}
