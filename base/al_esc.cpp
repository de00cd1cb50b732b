// Escape notation of the system's text files and of unprintable bytes, both directions, with the
// key-description reader and two small text helpers.
#include "base/al_esc.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Letter escapes understood in both directions.
struct LetterEscape {
  char letter;
  unsigned char byte;
};
const LetterEscape kLetters[] = {{'b', 8}, {'t', 9}, {'n', 10}, {'v', 11}, {'f', 12}, {'r', 13}, {'e', 27}, {'s', 32}};

// Capital letters work too, so \T is a tab like \t.
int letter_byte(char c) {
  c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const LetterEscape &l : kLetters)
    if (l.letter == c) return l.byte;
  return -1;
}

// Space is left out because al_escape decides by its mode whether to write \s.
char byte_letter(unsigned char b) {
  for (const LetterEscape &l : kLetters)
    if (l.byte == b && b != 32) return l.letter;
  return 0;
}

// Reads up to `max` digits of `base` at *p; the number of digits read goes to *n.
unsigned long read_number(const char *&p, int base, int max, int *n) {
  unsigned long v = 0;
  *n = 0;
  for (; *n < max && *p; p++, (*n)++) {
    int d;
    char c = char(std::tolower(static_cast<unsigned char>(*p)));
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else break;
    // A digit too large for the base ends the number and stays in the text: after \0, an 8 is
    // ordinary text.
    if (d >= base) break;
    v = v * unsigned(base) + unsigned(d);
  }
  return v;
}

// Decodes the escape after a backslash at *p (p past the backslash); -1 for an unknown letter,
// which then stands for itself.
int decode_escape(const char *&p, int hex_max, int oct_max, int dec_max) {
  int n;
  // Hexadecimal is tested before octal, since both begin with 0.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    return int(read_number(p, 16, hex_max, &n));
  }
  if (p[0] == '0') {
    // The leading 0 does not count towards oct_max, so \0101 with three digits allowed gives 65.
    p++;
    return int(read_number(p, 8, oct_max, &n));
  }
  if (*p >= '1' && *p <= '9') return int(read_number(p, 10, dec_max, &n));
  if (*p == '\\' || *p == '^') return *p++;
  int b = letter_byte(*p);
  if (b >= 0) p++;
  return b;
}

}  // namespace

// The result is never longer than src, so strlen(src) + 1 bytes are enough for dst. Without keep,
// a decoded zero byte lands inside dst, and only the returned length tells where the text ends.
int al_unescape(const char *src, char *dst, int keep) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
  char *w = dst;
  while (*s) {
    // The four bytes are copied undecoded, because one of the last three may equal a backslash or
    // caret.
    if (*s == 0x9B) {
      if (!s[1] || !s[2] || !s[3]) break;  // a cut extended character ends the text
      std::memcpy(w, s, 4);
      w += 4;
      s += 4;
      continue;
    }
    // ^A gives 1; a caret at the very end falls through and is copied as itself.
    if (*s == '^' && s[1]) {
      *w++ = char(s[1] & 31);
      s += 2;
      continue;
    }
    if (*s != '\\') {
      *w++ = char(*s++);
      continue;
    }
    s++;
    if (!*s) break;
    // With keep the pair stays doubled, so a later decoding still sees an escaped backslash.
    if (*s == '\\' && keep) {
      *w++ = '\\';
      *w++ = '\\';
      s++;
      continue;
    }
    const char *p = reinterpret_cast<const char *>(s);
    int b = decode_escape(p, 2, 3, 3);
    if (b < 0) b = *p++;  // a backslash before any other character is dropped
    s = reinterpret_cast<const unsigned char *>(p);
    // Numbers can exceed a byte: \0777 is 511 and becomes 255.
    b &= 0xFF;
    // With keep a zero byte is written as the two characters \0, so it cannot end the string
    // early.
    if (b == 0 && keep) {
      *w++ = '\\';
      *w++ = '0';
    } else {
      *w++ = char(b);
    }
  }
  *w = 0;
  return int(w - dst);
}

int al_unescape_keep(int keep, int, char *dst, const char *src) { return al_unescape(src, dst, keep); }
int al_unescape0(char *dst, const char *src) { return al_unescape(src, dst, 0); }

int al_escape(int limit, const char *src, char *dst, int mode, int length) {
  if (limit == -1) limit = 8192;
  if (length == -1) length = 8192;
  // Mode 108 splits into base 8 and flags 1. Flags 3 sets both bits and also keeps high bytes.
  int base = mode % 100, flags = mode / 100;
  bool keep_space = flags & 1, whole_tss = flags & 2, keep_high = flags >= 3;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
  int w = 0;
  auto room = [&] { return limit - w; };
  for (int i = 0; i < length && s[i] && room() > 0; i++) {
    unsigned char c = s[i];
    if (c < 127) {
      char two[2] = {0, 0};
      // The letter form wins over the caret form, so byte 9 becomes \t and byte 1 becomes ^A.
      if (char l = byte_letter(c)) two[0] = '\\', two[1] = l;
      else if (c == ' ' && !keep_space) two[0] = '\\', two[1] = 's';
      else if (c == '\\' || c == '^') two[0] = '\\', two[1] = char(c);
      else if (c < 32) two[0] = '^', two[1] = char(c + 64);
      if (!two[0]) {
        dst[w++] = char(c);
      } else if (room() >= 2) {
        dst[w++] = two[0];
        dst[w++] = two[1];
      } else {
        if (c == '\\' || c == '^') dst[w++] = char(c);
        break;
      }
      continue;
    }
    if (whole_tss && c == 0x9B) {
      // An extended character that does not fit whole, or is cut in the source, ends the output.
      if (room() < 4 || i + 3 >= length || !s[i + 1] || !s[i + 2] || !s[i + 3]) break;  // length first
      std::memcpy(dst + w, s + i, 4);
      w += 4;
      i += 3;
      continue;
    }
    if (keep_high && (c < 128 || c > 154)) {
      dst[w++] = char(c);
      continue;
    }
    char num[8];
    // Byte 200 becomes \200, \0310 or \0xc8; any base other than 10 and 8 means hexadecimal.
    int n = base == 10 ? std::snprintf(num, sizeof num, "\\%d", c)
            : base == 8 ? std::snprintf(num, sizeof num, "\\0%o", c)
                        : std::snprintf(num, sizeof num, "\\0x%x", c);
    for (int k = 0; k < n && room() > 0; k++) dst[w++] = num[k];
  }
  // A result that fills limit exactly has no NUL, so callers must use the returned length or end
  // the text themselves.
  if (room() > 0) dst[w] = 0;
  return w;
}

// The static buffer is overwritten by the next call. Mode 108 writes high bytes in octal and
// leaves spaces as they are.
const char *al_escape_text(const char *src) {
  static char buf[8192];
  al_escape(8192, src, buf, 108, 8192);
  buf[sizeof buf - 1] = 0;
  return buf;
}

int al_escape8(int mode, const char *src, char *dst) { return al_escape(8192, src, dst, mode, 8192); }

// Each leading ~ adds 2048 to the code of the rest, so ~F1 gives 2048 + 1044 = 3092.
int al_key_code(const char *text) {
  if (!text || !*text) return 0;
  if (text[0] == '~') return text[1] ? 2048 + al_key_code(text + 1) : 0;
  if (text[0] == '^') return text[1] & 31;  // a caret alone gives 0
  if (!text[1]) return static_cast<unsigned char>(text[0]);
  if (text[0] == '\\') {
    const char *p = text + 1;
    // The digit limits are wider than in al_unescape, since key codes go beyond one byte.
    int b = decode_escape(p, 4, 7, 5);
    return b < 0 ? 0 : b;
  }
  if ((text[0] == 'F' || text[0] == 'f') && std::isdigit(static_cast<unsigned char>(text[1]))) {
    int n = 0;
    // Reading stops once n passes 20, so long digit runs cannot overflow. F1 gives 1044 and f1
    // gives 1024; F21 is no function key and falls through to the code of its first letter.
    const char *p = text + 1;
    while (std::isdigit(static_cast<unsigned char>(*p)) && n <= 20) n = n * 10 + (*p++ - '0');
    if (n <= 20) return (text[0] == 'F' ? 1043 : 1023) + n;
  }
  return static_cast<unsigned char>(text[0]);
}

char *al_itoa(int value, char *out) {
  al_itoa_n(value, out, AL_ITOA_SIZE);
  return out;
}

int al_itoa_n(int value, char *out, size_t size) {
  int n = std::snprintf(out, size, "%d", value);
  return n >= 0 && size_t(n) < size ? n : -1;
}

// The position counts from 1; a null or empty argument gives 0, the same as no match.
int al_strpos(const char *text, const char *part) {
  if (!text || !part || !*text || !*part) return 0;
  const char *hit = std::strstr(text, part);
  return hit ? int(hit - text) + 1 : 0;
}
