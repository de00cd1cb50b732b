// Matcher code shared by the regular-expression compiler, the LIKE compiler and the matcher:
// the operation bytes, the reading of TSS characters, and the compile-error message.
#pragma once
#include <cstdint>

// Operation bytes. A closure adds to the operation of the item before it: +1 star, +3 interval
// (followed by the least and most repetition counts; a most of 255 = least + 20000).
enum : unsigned char {
  RX_GROUP_START = 2,   // group number
  RX_CHAR = 4,          // a character (1 byte, or 0x9B and three bytes)
  RX_ANY = 8,
  RX_BYTE_CLASS = 12,   // 32-byte bitmap; bit 0 of byte 0: extended characters are members
  RX_END_ANCHOR = 20,
  RX_END = 22,          // end of pattern: success
  RX_GROUP_END = 24,    // group number
  RX_BACKREF = 36,      // group number
  RX_CLASS = 40,        // count (4 bytes BE), list length (4 bytes BE), pairs (first, last)
  RX_NOT_CLASS = 44,    // as RX_CLASS
  RX_ANCHOR = 64,       // only as the first byte
  RX_STAR = 1,
  RX_INTERVAL = 3,
};
inline constexpr int RX_OPEN_EXTRA = 20000;  // repetitions beyond the least for an open interval
inline constexpr int RX_MAX_GROUPS = 9;

// Byte length of the character at p: 4 for 0x9B and three non-zero bytes, 0 for the end or a cut
// off extended character, else 1.
inline int RxCharLength(const unsigned char *p) {
  if (!p[0]) return 0;
  if (p[0] != 0x9B) return 1;
  return p[1] && p[2] && p[3] ? 4 : 0;
}
// A subject character: a cut off extended character counts as the single byte 0x9B.
inline int RxSubjectLength(const unsigned char *p) {
  int n = RxCharLength(p);
  return n == 0 && p[0] ? 1 : n;
}
// The value of a character of n bytes (a single byte, or the four bytes most significant first).
inline uint32_t RxCharValue(const unsigned char *p, int n) {
  return n == 4 ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3] : p[0];
}

// "Regular expression %s nr %d (%s) in '%s'\n": sets expr_err to the number.
void RxError(int number, const char *pattern, bool warning = false);
