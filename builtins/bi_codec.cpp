// Base64 (both pairs), SHA-1 (the portable block function and, where the processor has them, its
// SHA instructions), the identifier texts over libuuid and the counted key/value lists.
#include "builtins/bi_codec.h"

#include <uuid/uuid.h>

#include <cpuid.h>
#include <immintrin.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/al_mem.h"
#include "builtins/bi_codec_int.h"

namespace {

// A character's place here is its 6-bit value. encode_all indexes the text directly and
// DecodeTable is filled by inverting it, so both directions follow from this one constant.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of an alphabet character; kSkip for what base64_decode passes over, kBad otherwise.
constexpr int8_t kSkip = -2, kBad = -1;
// Filled at compile time in three passes: every byte starts as kBad, the 64 alphabet characters
// then get their values, and blanks, line breaks and '=' get kSkip. Both special marks are
// negative, so a plain sign test separates values from everything else.
struct DecodeTable {
  int8_t v[256];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = kBad;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = int8_t(i);
    for (unsigned char c : {' ', '\t', '\r', '\n', '='}) v[c] = kSkip;
  }
};
constexpr DecodeTable kDecode;

// Writes exactly base64_encoded_length(n) characters and no zero byte. It checks no capacity, so
// the caller must have made sure of the room.
void encode_all(const uint8_t *in, size_t n, char *out) {
  size_t i = 0;
  for (; i + 3 <= n; i += 3, out += 4) {
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
  }
  // One byte left gives two characters and "==", two bytes give three and "=". The missing bytes
  // count as zero bits: the single byte 0x4D makes v = 0x4D0000, whose top two groups are 19 and
  // 16, hence "TQ==".
  if (i < n) {
    uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < n ? uint32_t(in[i + 1]) << 8 : 0);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
  }
}

// ---- SHA-1 block functions ------------------------------------------------------------------

inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// Put together byte by byte, so neither the alignment of p nor the machine's byte order matters.
inline uint32_t be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Folds count blocks of 64 bytes into the chaining words h, which are both input and result; with
// a count of 0 they stay as they are.
void blocks_portable(uint32_t h[5], const uint8_t *data, size_t count) {
  for (; count; --count, data += 64) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = be32(data + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
      uint32_t f, k;
      if (t < 20) f = (b & c) | (~b & d), k = 0x5A827999;
      else if (t < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (t < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else f = b ^ c ^ d, k = 0xCA62C1D6;
      uint32_t tmp = rol(a, 5) + f + e + k + w[t];
      e = d, d = c, c = rol(b, 30), b = a, a = tmp;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
}

// The round function is an immediate operand of the instruction, so it must be a compile-time
// constant; that is why F is a template parameter and not an argument.
template <int F>
__attribute__((target("sha,sse4.1"))) inline __m128i rounds4(__m128i abcd, __m128i e) {
  return _mm_sha1rnds4_epu32(abcd, e, F);
}

// Twenty groups of four rounds; m[g % 4] holds the four message words of group g.
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_sha_ni(uint32_t h[5], const uint8_t *data, size_t count) {
  // This mask reverses all 16 bytes of a register. That turns the big-endian message words into
  // machine order and at the same time puts the first word into the top lane, where the SHA
  // instructions expect it.
  const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // 0x1B reverses the four lanes, so that h[0] sits at the top. The same shuffle before the final
  // store restores the order of h. The fifth word travels separately, in the top lane of e0.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);
  for (; count; --count, data += 64) {
    const __m128i abcd_saved = abcd, e_saved = e0;
    __m128i m[4], e1 = e0;
    // Unrolled, so that the message words and the round functions are fixed for each group.
#if defined(__clang__)
#pragma clang loop unroll(full)
#elif defined(__GNUC__)
#pragma GCC unroll 20
#endif
    for (int g = 0; g < 20; ++g) {
      __m128i &cur = m[g % 4];
      if (g < 4) cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * g)), order);
      // e0 and e1 take turns: one feeds the current group while the other keeps abcd as it was
      // before the group's rounds. The next group's E is derived from that saved A, so e_next must
      // be set before rounds4 changes abcd.
      __m128i &e_cur = (g % 2) ? e1 : e0;
      __m128i &e_next = (g % 2) ? e0 : e1;
      // In group 0 the register already holds E itself and the words are just added. In later
      // groups it holds an earlier abcd, and sha1nexte rotates its A by 30 before adding the
      // words.
      e_cur = g == 0 ? _mm_add_epi32(e_cur, cur) : _mm_sha1nexte_epu32(e_cur, cur);
      e_next = abcd;
      // Each slot of m is renewed in three steps spread over three groups: msg1, the xor, then
      // msg2. The words of group 4, for example, replace those of group 0 in m[0] by msg1 in group
      // 1, the xor in group 2 and msg2 in group 3. The last words needed are those of group 19,
      // which is why the steps stop after groups 16, 17 and 18.
      if (g >= 3 && g <= 18) m[(g + 1) % 4] = _mm_sha1msg2_epu32(m[(g + 1) % 4], cur);
      // Five groups of four rounds make the twenty rounds that share one function and constant,
      // the same quarters as in blocks_portable.
      switch (g / 5) {
        case 0: abcd = rounds4<0>(abcd, e_cur); break;
        case 1: abcd = rounds4<1>(abcd, e_cur); break;
        case 2: abcd = rounds4<2>(abcd, e_cur); break;
        default: abcd = rounds4<3>(abcd, e_cur); break;
      }
      if (g >= 1 && g <= 16) m[(g + 3) % 4] = _mm_sha1msg1_epu32(m[(g + 3) % 4], cur);
      if (g >= 2 && g <= 17) m[(g + 2) % 4] = _mm_xor_si128(m[(g + 2) % 4], cur);
    }
    // Group 19 left the abcd from before its rounds in e0, so this one instruction yields the
    // final E and adds the block's starting E to it.
    e0 = _mm_sha1nexte_epu32(e0, e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

// SSSE3 and SSE4.1 are required along with the SHA bit because blocks_sha_ni is compiled for all
// three. The SHA bit is bit 29 of EBX in leaf 7, subleaf 0; a processor without that leaf counts
// as not having it.
bool has_sha_ni() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 29)) != 0;
}

// Whether the SHA extensions do the blocks: asked of the processor with the first blocks, not at
// the program's start (CPUID traps to the hypervisor on a virtual machine, some microseconds
// each, and a program that hashes nothing need not ask). -1: not asked yet.
std::atomic<int> use_sha_ni{-1};

// Relaxed order is enough: threads that arrive together may each ask the processor, but they store
// the same answer, and no other data depends on the flag.
void blocks(uint32_t h[5], const uint8_t *data, size_t count) {
  int sha_ni = use_sha_ni.load(std::memory_order_relaxed);
  if (sha_ni < 0) use_sha_ni.store(sha_ni = has_sha_ni(), std::memory_order_relaxed);
  if (sha_ni) blocks_sha_ni(h, data, count);
  else blocks_portable(h, data, count);
}

}  // namespace

// ---- Base64 ---------------------------------------------------------------------------------

int32_t base64_encode(const void *input, int32_t length, char *output, int32_t capacity) {
  if (length < 0) length = 0;
  // Counted in 64 bits because the text is a third longer than the data: from 1610612734 bytes on
  // its length no longer fits the int32_t result, and the answer is -1.
  int64_t n = base64_encoded_length(length);
  if (n > INT32_MAX) return -1;
  if (n <= capacity && output) encode_all(static_cast<const uint8_t *>(input), size_t(length), output);
  return int32_t(n);
}

int32_t base64_decode(void *output, const char *input, int32_t length, int32_t capacity) {
  if (length <= 0) return 0;
  const auto *in = reinterpret_cast<const unsigned char *>(input);
  // A separate pass over the whole text, so that a bad character near the end is found before the
  // first byte is written.
  for (int32_t i = 0; i < length; ++i)
    if (kDecode.v[in[i]] == kBad) return -1;
  auto *out = static_cast<uint8_t *>(output);
  uint32_t bits = 0;
  int nbits = 0;
  int64_t total = 0;
  for (int32_t i = 0; i < length;) {
    // A whole group of four alphabet characters at once while the output has room for it.
    if (nbits == 0 && i + 4 <= length && total + 3 <= capacity) {
      int8_t a = kDecode.v[in[i]], b = kDecode.v[in[i + 1]], c = kDecode.v[in[i + 2]], d = kDecode.v[in[i + 3]];
      // Or-ing the four values leaves the sign bit set if one of them is negative, so one test
      // finds a skipped character in the group. Such a group goes through the single-character
      // path below, and once four more values have been taken nbits is 0 again and whole groups
      // resume.
      if ((a | b | c | d) >= 0) {
        uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        out[total] = uint8_t(v >> 16), out[total + 1] = uint8_t(v >> 8), out[total + 2] = uint8_t(v);
        total += 3, i += 4;
        continue;
      }
    }
    int8_t v = kDecode.v[in[i++]];
    if (v < 0) continue;
    // Older bits may stay above the low nbits bits or be shifted out at the top; only the low
    // nbits bits count, and the uint8_t cast cuts off the rest.
    bits = (bits << 6) | uint32_t(v);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      // Bytes beyond the capacity are counted but not stored, so the caller learns the size it
      // needs. Bits left at the end that do not fill a byte are dropped.
      if (total < capacity) out[total] = uint8_t(bits >> nbits);
      ++total;
    }
  }
  return int32_t(total);
}

char *xml_base64_encode(int32_t length, const void *data) {
  if (!data || length <= 0) return nullptr;
  int64_t n = base64_encoded_length(length);
  // The length INT32_MAX itself is refused too, because the block needs one more byte for the
  // zero.
  if (n >= INT32_MAX) return nullptr;
  auto *text = static_cast<char *>(al_alloc(int32_t(n + 1), AL_DEFAULT | AL_FREEABLE));
  if (!text) return nullptr;
  encode_all(static_cast<const uint8_t *>(data), size_t(length), text);
  text[n] = 0;
  return text;
}

bool xml_base64_decode(const char *text, unsigned char **data, int32_t *length) {
  *data = nullptr;
  *length = 0;
  if (!text) return false;
  size_t n = std::strlen(text);
  if (n == 0) return true;
  if (n % 4 != 0 || n / 4 * 3 > size_t(INT32_MAX)) return false;
  // n is at least 4 here, so looking at the last two characters stays inside the text.
  size_t pad = text[n - 1] == '=' ? (text[n - 2] == '=' ? 2 : 1) : 0;
  // '=' and blanks are negative in the table as well, so unlike base64_decode this refuses a blank
  // anywhere and a '=' before the padding.
  for (size_t i = 0; i < n - pad; ++i)
    if (kDecode.v[static_cast<unsigned char>(text[i])] < 0) return false;
  // The bits that padding leaves over must be zero, so that one text means one value.
  if (pad) {
    // With "==" the last character carries 4 spare bits, with "=" it carries 2. "TQ==" passes
    // because Q is 16, whose low four bits are 0; "TR==" is refused because R is 17.
    int last = kDecode.v[static_cast<unsigned char>(text[n - pad - 1])];
    if (last & (pad == 2 ? 0x0F : 0x03)) return false;
  }
  int32_t size = int32_t(n / 4 * 3 - pad);
  auto *out = static_cast<unsigned char *>(al_alloc(size > 0 ? size : 1, AL_DEFAULT | AL_FREEABLE));
  if (!out) return false;
  if (base64_decode(out, text, int32_t(n), size) != size) {
    al_free(out);
    return false;
  }
  *data = out;
  *length = size;
  return true;
}

// ---- SHA-1 ----------------------------------------------------------------------------------

void sha1_init(sha1_context *c) {
  static constexpr uint32_t kInit[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::memcpy(c->h, kInit, sizeof kInit);
  c->fill = c->block;
  c->free_bytes = 64;
  c->blocks = 0;
}

// A context whose fill is null starts itself here, so a zeroed one needs no sha1_init. A block is
// processed as soon as it is full, so between calls free_bytes is 1 to 64, and 64 means that
// nothing is waiting.
void sha1_update(sha1_context *c, const void *data, size_t length) {
  if (!c->fill) sha1_init(c);
  const auto *p = static_cast<const uint8_t *>(data);
  if (c->free_bytes < 64) {
    size_t n = length < c->free_bytes ? length : c->free_bytes;
    std::memcpy(c->fill, p, n);
    c->fill += n, c->free_bytes -= uint32_t(n), p += n, length -= n;
    if (c->free_bytes > 0) return;
    blocks(c->h, c->block, 1);
    c->blocks++;
    c->fill = c->block, c->free_bytes = 64;
  }
  // Whole blocks are hashed straight from the caller's data; only the remainder of less than 64
  // bytes is copied.
  if (size_t whole = length / 64) {
    blocks(c->h, p, whole);
    c->blocks += uint32_t(whole);
    p += whole * 64, length -= whole * 64;
  }
  std::memcpy(c->block, p, length);
  c->fill = c->block + length;
  c->free_bytes = 64 - uint32_t(length);
}

// The padding is built in a local copy, but the chaining words of the context take it in. The
// context therefore cannot continue the message afterwards, and needs sha1_init before the next
// one, since fill is no longer null.
const uint8_t *sha1_final(sha1_context *c) {
  if (!c->fill) sha1_init(c);
  uint32_t used = 64 - c->free_bytes;
  uint64_t bits = (uint64_t(c->blocks) * 64 + used) * 8;
  uint8_t tail[128] = {};
  std::memcpy(tail, c->block, used);
  tail[used] = 0x80;
  // The 0x80 byte and the 8 length bytes need 9 bytes behind the data: 55 waiting bytes still fit
  // into one block, 56 need a second.
  size_t total = used + 9 <= 64 ? 64 : 128;
  for (int i = 0; i < 8; ++i) tail[total - 1 - i] = uint8_t(bits >> (8 * i));
  blocks(c->h, tail, total / 64);
  for (int i = 0; i < 5; ++i)
    for (int k = 0; k < 4; ++k) c->digest[4 * i + k] = uint8_t(c->h[i] >> (24 - 8 * k));
  return c->digest;
}

#ifdef NTV_TEST_SEAMS
void sha1_portable_for_test(bool portable) { use_sha_ni.store(!portable && has_sha_ni()); }
#endif

// ---- UUIDs ----------------------------------------------------------------------------------

void uuid_create(uuid_rec *u) {
  uuid_t raw;
  // libuuid delivers the bytes in network order, so they go through uuid_from_bytes instead of
  // being copied over the structure.
  uuid_generate(raw);
  uuid_from_bytes(raw, u);
}

void uuid_to_bytes(const uuid_rec &u, uint8_t out[16]) {
  out[0] = uint8_t(u.data1 >> 24), out[1] = uint8_t(u.data1 >> 16), out[2] = uint8_t(u.data1 >> 8);
  out[3] = uint8_t(u.data1);
  out[4] = uint8_t(u.data2 >> 8), out[5] = uint8_t(u.data2);
  out[6] = uint8_t(u.data3 >> 8), out[7] = uint8_t(u.data3);
  std::memcpy(out + 8, u.data4, 8);
}

void uuid_from_bytes(const uint8_t in[16], uuid_rec *u) {
  u->data1 = be32(in);
  u->data2 = uint16_t(in[4] << 8 | in[5]);
  u->data3 = uint16_t(in[6] << 8 | in[7]);
  std::memcpy(u->data4, in + 8, 8);
}

void uuid_to_base64(const uuid_rec &u, char out[25]) {
  uint8_t b[16];
  uuid_to_bytes(u, b);
  // 16 bytes encode to exactly 24 characters, so the capacity always suffices; base64_encode adds
  // no zero byte, hence the next line.
  base64_encode(b, 16, out, 24);
  out[24] = 0;
}

bool uuid_from_base64(const char *text, uuid_rec *u) {
  uint8_t b[16];
  // Reads 24 characters without looking for a zero byte, so the text must be that long. 24
  // characters without padding would decode to 18 bytes; the capacity protects b, and the count
  // makes the text fail.
  if (base64_decode(b, text, 24, 16) != 16) return false;
  uuid_from_bytes(b, u);
  return true;
}

void uuid_format(const uuid_rec &u, char out[37]) {
  std::snprintf(out, 37, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u.data1, u.data2, u.data3, u.data4[0],
                u.data4[1], u.data4[2], u.data4[3], u.data4[4], u.data4[5], u.data4[6], u.data4[7]);
}

bool uuid_format_base64(bool check_length, int32_t length, const char *text, char out[37]) {
  out[0] = 0;
  if (!text || length < UUID_BASE64_CHARS) return false;
  if (check_length)
    for (int32_t i = UUID_BASE64_CHARS; i < length; ++i)
      if (text[i] != ' ') return false;
  char padded[25];
  std::memcpy(padded, text, UUID_BASE64_CHARS);
  // The 3 bytes include the zero. 22 characters carry 132 bits, which are the 16 bytes of the UUID
  // and 4 bits that base64_decode drops.
  std::memcpy(padded + UUID_BASE64_CHARS, "==", 3);
  for (int i = 0; i < UUID_BASE64_CHARS; ++i)
    if (kDecode.v[static_cast<unsigned char>(padded[i])] < 0) return false;
  uuid_rec u;
  if (!uuid_from_base64(padded, &u)) return false;
  uuid_format(u, out);
  return true;
}

// ---- Key/value lists ------------------------------------------------------------------------

void list_put_counted(const char *key, int32_t length, const void *value, std::string *out) {
  if (!key) {
    *out += "<END>,";
    return;
  }
  // The length is what tells a reader where the value ends, since nothing separates it from the
  // next key: key "a" with the two bytes "xy" gives "a,2,xy". With a length of 0 or less, value is
  // not touched and may be null.
  if (length < 0) length = 0;
  *out += key;
  *out += ',' + std::to_string(length) + ',';
  if (length) out->append(static_cast<const char *>(value), size_t(length));
}

void list_put_string(const char *key, const char *value, std::string *out) {
  if (!value) value = "";
  list_put_counted(key, int32_t(std::strlen(value)) + 1, value, out);
}
