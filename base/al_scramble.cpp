// The stored-text scrambler. The plain form is the text with escapes "><" decimal "}" for
// bytes that are not printable (as signed 8-bit values), for a '>' before '<' and for a final
// backslash, padded to 31 characters with backslashes; each character is then moved forward
// through the 94 printable codes by a draw of al_random_below(93) under a one-character seed.
#include "base/al_scramble.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/al_random.h"
#include "base/al_scramble_int.h"

namespace {

constexpr int kFirst = 0x21;  // first printable code
constexpr int kLast = 0x7E;   // last printable code
constexpr int kRange = kLast - kFirst + 1;
constexpr int kShifts = 93;   // draws are 0..92

bool Printable(int c) { return c >= kFirst && c <= kLast; }

// Whether the byte at p goes into the plain form as an escape. Besides the bytes outside the
// printable codes, a '>' before '<' is escaped so that the text "><" never reads back as an
// escape, and a final backslash so that it survives the removal of the padding.
bool NeedsEscape(const char *p) {
  return !Printable(static_cast<unsigned char>(*p)) || (p[0] == '>' && p[1] == '<') ||
         (p[0] == '\\' && p[1] == '\0');
}

// Builds the plain form into plain (31 characters and a NUL): false when it is too long.
bool BuildPlain(const char *input, char (&plain)[AL_SCRAMBLE_PLAIN + 1]) {
  int len = 0;
  for (const char *p = input; *p; p++) {
    char piece[8];
    int n = 1;
    if (NeedsEscape(p))
      n = snprintf(piece, sizeof piece, "><%d}", static_cast<int>(static_cast<signed char>(*p)));
    else
      piece[0] = *p;
    if (len + n > AL_SCRAMBLE_PLAIN) return false;
    memcpy(plain + len, piece, n);
    len += n;
  }
  memset(plain + len, '\\', AL_SCRAMBLE_PLAIN - len);
  plain[AL_SCRAMBLE_PLAIN] = '\0';
  return true;
}

// Reads an escape "><" [-] 1 to 3 digits "}" at p: the length of the escape and the byte, or
// 0 when p holds none (a code of 0 or outside -128..255 is no escape either).
int ReadEscape(const char *p, char *byte) {
  if (p[0] != '>' || p[1] != '<') return 0;
  int i = 2;
  bool negative = p[i] == '-';
  if (negative) i++;
  int value = 0, digits = 0;
  for (; digits < 3 && p[i] >= '0' && p[i] <= '9'; digits++, i++) value = value * 10 + (p[i] - '0');
  if (digits == 0 || p[i] != '}') return 0;
  if (negative) value = -value;
  if (value == 0 || value < -128 || value > 255) return 0;
  *byte = static_cast<char>(static_cast<unsigned char>(value & 0xFF));
  return i + 1;
}

}  // namespace

int al_scramble_seeded(char *output, const char *input, int seed) {
  char plain[AL_SCRAMBLE_PLAIN + 1];
  if (!output || !input || seed < 0 || seed >= kRange) return -1;
  if (!BuildPlain(input, plain)) {
    explicit_bzero(plain, sizeof plain);
    return -1;
  }
  al_random_seed(seed);
  output[0] = static_cast<char>(kFirst + seed);
  for (int i = 0; i < AL_SCRAMBLE_PLAIN; i++) {
    int o = static_cast<unsigned char>(plain[i]) + al_random_below(kShifts);
    if (o > kLast) o -= kRange;
    output[i + 1] = static_cast<char>(o);
  }
  output[AL_SCRAMBLED_LEN] = '\0';
  explicit_bzero(plain, sizeof plain);
  return 0;
}

int al_scramble(char *output, const char *input) {
  long pid = labs(static_cast<long>(getpid()));
  long now = static_cast<long>(time(nullptr) % 10);
  return al_scramble_seeded(output, input, int((pid % 10) * 9 + (now < 0 ? -now : now)));
}

int al_descramble(const char *input, char *output) {
  if (!output) return -1;
  output[0] = '\0';
  if (!input || strnlen(input, AL_SCRAMBLED_LEN) < size_t(AL_SCRAMBLED_LEN)) return -1;
  for (int i = 0; i < AL_SCRAMBLED_LEN; i++)
    if (!Printable(static_cast<unsigned char>(input[i]))) return -1;
  char plain[AL_SCRAMBLE_PLAIN + 1];
  al_random_seed(input[0] - kFirst);
  for (int i = 0; i < AL_SCRAMBLE_PLAIN; i++) {
    int o = static_cast<unsigned char>(input[i + 1]) - al_random_below(kShifts);
    if (o < kFirst) o += kRange;
    plain[i] = static_cast<char>(o);
  }
  int len = AL_SCRAMBLE_PLAIN;
  while (len > 0 && plain[len - 1] == '\\') len--;
  plain[len] = '\0';
  int out = 0;
  for (int i = 0; i < len;) {
    int n = ReadEscape(plain + i, &output[out]);
    if (n == 0) {
      output[out] = plain[i];
      n = 1;
    }
    out++;
    i += n;
  }
  output[out] = '\0';
  explicit_bzero(plain, sizeof plain);
  return 0;
}
