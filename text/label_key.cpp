// Lookup keys: the alphabet tables, the two mixing tables and the hash and unhash of label codes.
// The bits of a key form a stream of 5-bit symbols (stream bit k is bit k mod 5 of symbol k div 5);
// the data bits lie below an end mark, and mixing rounds run over the whole symbols below the
// symbol that holds the mark, so the unhash finds the mark before it undoes them.
#include "text/label_key.h"

#include <cstdio>
#include <cstring>

#include "base/debug_bits.h"
#include "base/services.h"

const char LOOKUPKEY_ALPHABET[65] = "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.";

namespace {

constexpr int SYMBOLS = 48;                 // working buffer: 8 * 18 bits and the mark

struct KeyTables {
  unsigned char forward[256];   // character -> 8-bit code
  unsigned char inverse[256];   // 8-bit code -> character
  uint16_t mix[32];             // symbol << 6 | carry
  uint16_t unmix[32];           // input symbol << 6 | carry
};

uint32_t clmul(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  for (; a; a >>= 1, b <<= 1)
    if (a & 1) r ^= b;
  return r;
}

const KeyTables &tables() {
  static const KeyTables t = [] {
    KeyTables k{};
    bool used[256] = {};
    for (int i = 0; i < 64; i++) {
      auto c = static_cast<unsigned char>(LOOKUPKEY_ALPHABET[i]);
      k.forward[c] = static_cast<unsigned char>(i);
      used[c] = true;
    }
    for (int c = 0x80; c < 256; c++) k.forward[c] = static_cast<unsigned char>(c), used[c] = true;
    int next = 64;
    for (int c = 0; c < 0x80; c++)
      if (!used[c]) k.forward[c] = static_cast<unsigned char>(next++);
    for (int c = 0; c < 256; c++) k.inverse[k.forward[c]] = static_cast<unsigned char>(c);
    // Forward entry: (index * 64) reduced in five steps; the tested bits form the output symbol,
    // what remains is the carry. The inverse entry multiplies the symbol back.
    for (uint32_t i = 0; i < 32; i++) {
      uint32_t x = i << 6, q = 0;
      for (int step = 0; step < 5; step++) {
        uint32_t bit = 0x400u >> step;
        if (x & bit) {
          x ^= LOOKUPKEY_GENERATOR >> step;
          q |= bit >> 6;
        }
      }
      k.mix[i] = static_cast<uint16_t>(q << 6 | x);
      k.unmix[i] = static_cast<uint16_t>(clmul(i, LOOKUPKEY_INVERSE));
    }
    return k;
  }();
  return t;
}

int get_bit(const unsigned char *s, int k) { return s[k / 5] >> (k % 5) & 1; }
void set_bit(unsigned char *s, int k) { s[k / 5] |= static_cast<unsigned char>(1u << (k % 5)); }
void clear_bit(unsigned char *s, int k) { s[k / 5] &= static_cast<unsigned char>(~(1u << (k % 5))); }

int highest_bit_below(const unsigned char *s, int limit) {
  for (int k = limit - 1; k >= 0; k--)
    if (get_bit(s, k)) return k;
  return -1;
}

void fold_carry(unsigned char *s, int below, uint32_t carry) {
  for (int j = below - 1; carry && j >= 0; j--, carry >>= 5) s[j] ^= static_cast<unsigned char>(carry & 31);
}

// Round r over the symbols top-1 down to (6r + 4) / 5.
void mix_round(unsigned char *s, int top, int r) {
  const KeyTables &k = tables();
  int low = (6 * r + 4) / 5;
  uint32_t carry = 0;
  for (int j = top - 1; j >= low; j--) {
    uint32_t e = k.mix[(s[j] ^ (carry >> 1)) & 31];
    s[j] = static_cast<unsigned char>(e >> 6);
    carry = e & 63;
  }
  if (top - 1 >= low) fold_carry(s, low, carry);
}

void unmix_round(unsigned char *s, int top, int r) {
  const KeyTables &k = tables();
  int low = (6 * r + 4) / 5;
  uint32_t carry = 0;
  for (int j = top - 1; j >= low; j--) {
    uint32_t e = k.unmix[s[j] & 31];
    s[j] = static_cast<unsigned char>(((e >> 6) ^ (carry >> 1)) & 31);
    carry = e & 63;
  }
  if (top - 1 >= low) fold_carry(s, low, carry);
}

void self_check(const char *code, int n, int context, const char *key) {
  char back[LOOKUPKEY_CODE_SIZE];
  int back_context = 0;
  lookupkey_unhash(key, back, &back_context);
  if (back_context == (context & 0xFF) && std::strlen(back) == size_t(n) && std::memcmp(back, code, n) == 0) return;
  std::fprintf(stderr, "ERROR:\n");
  std::fprintf(stderr, "aLabelcode: %s, aContextcode: %d\n", code, context);
  std::fprintf(stderr, "oLookupkey: %s\n", key);
  std::fprintf(stderr, "lLabelcode: %s, lContextcode: %d\n", back, back_context);
}

}  // namespace

unsigned lookupkey_code(unsigned char c) { return tables().forward[c]; }
unsigned char lookupkey_char(unsigned code) { return tables().inverse[code & 0xFF]; }

int lookupkey_hash(const char *code, int context, char *key) {
  const KeyTables &k = tables();
  int n = 0;
  while (n < LOOKUPKEY_CODE_MAX && code[n]) n++;
  while (n > 0 && code[n - 1] == ' ') n--;
  unsigned char bytes[LOOKUPKEY_CODE_MAX + 1];
  for (int i = 0; i < n; i++) bytes[i] = k.forward[static_cast<unsigned char>(code[n - 1 - i])];
  bytes[n] = static_cast<unsigned char>(context & 0xFF);
  int N = n + 1;
  bool all_zero = true;
  for (int i = 0; i < N; i++) all_zero = all_zero && bytes[i] == 0;
  if (all_zero) bytes[0] = k.forward[0];

  unsigned char s[SYMBOLS] = {};
  for (int i = 0; i < N; i++) {
    s[i] = bytes[i] & 31;
    for (int b = 5; b < 8; b++)
      if (bytes[i] >> b & 1) set_bit(s, b * N + i);
  }
  int high = highest_bit_below(s, 8 * N);
  int t = high + N - high / 8;
  int top = t / 5;
  set_bit(s, t);
  for (int r = 1; r <= t / 6; r++) mix_round(s, top, r);
  for (int j = 0; j <= top; j++) key[j] = static_cast<char>(0x40 | s[j]);
  key[top + 1] = 0;
  if (vsh_debug_flags & DBG_LTS) self_check(code, n, context, key);
  return 0;
}

int lookupkey_unhash(const char *key, char *code, int *context) {
  code[0] = 0;
  *context = 0;
  unsigned char s[SYMBOLS] = {};
  int m = 0;
  while (m < LOOKUPKEY_MAX && key[m] && key[m] != ' ') {
    s[m] = key[m] & 31;
    m++;
  }
  if (m == 0 || s[m - 1] == 0) return 0;
  int top = m - 1;
  int t = 5 * top + highest_bit_below(s + top, 5);
  for (int r = t / 6; r >= 1; r--) unmix_round(s, top, r);
  clear_bit(s, t);
  int high = highest_bit_below(s, t);
  if (high < 0) return 0;
  int N = t - high + high / 8;
  if (N < 1 || N > LOOKUPKEY_CODE_MAX + 1 || high >= 8 * N) return 0;
  unsigned char bytes[LOOKUPKEY_CODE_MAX + 1];
  for (int i = 0; i < N; i++) {
    unsigned b = s[i];
    for (int bit = 5; bit < 8; bit++) b |= unsigned(get_bit(s, bit * N + i)) << bit;
    bytes[i] = static_cast<unsigned char>(b);
  }
  const KeyTables &k = tables();
  if (bytes[0] == k.forward[0]) bytes[0] = 0;
  *context = bytes[N - 1];
  for (int i = 0; i < N - 1; i++) code[i] = static_cast<char>(k.inverse[bytes[N - 2 - i]]);
  code[N - 1] = 0;
  return 0;
}
