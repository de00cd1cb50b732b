// Floating formats of other machines: IEEE 754 in either byte order, NSK floating point (sign,
// fraction with implicit 1, 9-bit exponent biased by 256 in the lowest bits) and IBM hexadecimal
// floating point (sign, 7-bit exponent of 16 biased by 64, 6 or 14 hex digits), all converted in
// place; reals at unaligned addresses; the dispatcher between the four format codes.
#include <cmath>
#include <csignal>
#include <cstring>

#include "base/al_log.h"
#include "base/al_num.h"

namespace {

constexpr const char *kSource = "al_isutl";
constexpr uint64_t kHexMax = 0x7FFFFFFFFFFFFFFFull;  // the largest hexadecimal magnitude
constexpr double kHexMaxIeee = 9.999999999999e+75;   // the IEEE value that stands for it

uint64_t GetBe(const unsigned char *b, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[i];
  return v;
}
void PutBe(unsigned char *b, int n, uint64_t v) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) b[i] = (unsigned char)(v & 0xFF);
}
// An IEEE value's bits from its bytes in the byte order of a format code, and back.
uint64_t GetIeee(const unsigned char *b, int n, int code) {
  if (code == AL_FLOAT_IEEE_BE) return GetBe(b, n);
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
  return v;
}
void PutIeee(unsigned char *b, int n, int code, uint64_t v) {
  if (code == AL_FLOAT_IEEE_BE) return PutBe(b, n, v);
  for (int i = 0; i < n; ++i, v >>= 8) b[i] = (unsigned char)(v & 0xFF);
}

int TopBit(uint64_t v) { return 63 - __builtin_clzll(v); }

// Layout of the IEEE forms: fraction bits and exponent bias.
struct IeeeForm {
  int bytes, frac_bits, exp_bits, bias;
};
constexpr IeeeForm kDouble{8, 52, 11, 1023};
constexpr IeeeForm kSingle{4, 23, 8, 127};

// IEEE to hexadecimal; frac_digits 14 or 6. Truncates.
void IeeeToHex(unsigned char *b, int from, const IeeeForm &f, const char *name) {
  uint64_t v = GetIeee(b, f.bytes, from);
  int bits = f.bytes * 8;
  uint64_t sign = v >> (bits - 1);
  uint64_t exp = (v >> f.frac_bits) & ((1ull << f.exp_bits) - 1);
  uint64_t frac = v & ((1ull << f.frac_bits) - 1);
  int hex_bits = bits - 8;
  uint64_t sign_bit = sign << (bits - 1);
  if (exp == 0) {  // zero keeps its sign; a denormal value becomes zero
    PutBe(b, f.bytes, frac == 0 ? sign_bit : 0);
    return;
  }
  if (f.bytes == 8) {
    double d;
    std::memcpy(&d, &v, 8);
    if (std::fabs(d) == kHexMaxIeee) {
      PutBe(b, 8, sign_bit | kHexMax);
      return;
    }
  }
  if (exp == (1ull << f.exp_bits) - 1)
    Log_mesg(kSource, __LINE__, name, 0, frac == 0 ? "infinite in %s, generating SIGFPE" : "NaN in %s, generating SIGFPE",
             name);
  int e = int(exp) - f.bias;
  uint64_t m = ((1ull << f.frac_bits) | frac) << (hex_bits - f.frac_bits);  // leading 1 just above the fraction
  int q;
  if (e >= 0) {
    m <<= e % 4;
    q = e / 4;
  } else {
    m >>= (-e) % 4;
    q = -((-e) / 4);
  }
  if (m >> hex_bits) {
    m >>= 4;
    ++q;
  }
  int biased = q + 64;
  if (biased >= 128) {
    unsigned char in[8];
    std::memcpy(in, b, 8);
    if (from == AL_FLOAT_IEEE_LE)
      for (int i = 0; i < 4; ++i) std::swap(in[i], in[7 - i]);
    Log_mesg(kSource, __LINE__, name, 0,
             "MAX Exponent overflow (%d) in conversion of double from IEEE 0x%02X%02X%02X%02X%02X%02X%02X%02X to OS390",
             biased, in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7]);
    // Too large for the format: the largest magnitude, not a value with a lost exponent.
    PutBe(b, 8, sign_bit | kHexMax);
    return;
  }
  if (biased < 0) {
    PutBe(b, f.bytes, sign_bit);
    return;
  }
  PutBe(b, f.bytes, sign_bit | uint64_t(biased) << hex_bits | m);
}

// Hexadecimal to IEEE. Truncates.
void HexToIeee(unsigned char *b, int to, const IeeeForm &f, const char *name) {
  int bits = f.bytes * 8, hex_bits = bits - 8;
  uint64_t v = GetBe(b, f.bytes);
  uint64_t sign_bit = (v >> (bits - 1)) << (bits - 1);
  int x = int((v >> hex_bits) & 0x7F);
  uint64_t frac = v & ((1ull << hex_bits) - 1);
  if (frac == 0) {  // a zero fraction is zero whatever the exponent
    PutIeee(b, f.bytes, to, sign_bit);
    return;
  }
  if (f.bytes == 8 && (v & ~sign_bit) == kHexMax) {
    double d = sign_bit ? -kHexMaxIeee : kHexMaxIeee;
    uint64_t bitsv;
    std::memcpy(&bitsv, &d, 8);
    PutIeee(b, 8, to, bitsv);
    return;
  }
  int p = TopBit(frac);
  int e = p - hex_bits + 4 * (x - 64) + f.bias;
  uint64_t exp_max = (1ull << f.exp_bits) - 1;
  if (e >= int(exp_max)) {
    if (f.bytes == 8)
      Log_mesg(kSource, __LINE__, name, 0,
               "MAX Exponent overflow (%d) in conversion of double from OS390 0x%02X%02X%02X%02X%02X%02X%02X%02X to IEEE",
               e, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    else
      Log_mesg(kSource, __LINE__, name, 0,
               "MAX Exponent overflow (%d) in conversion of float from OS390 0x%02X%02X%02X%02X to IEEE", e, b[0],
               b[1], b[2], b[3]);
    // Too large for the format: infinity with the value's sign.
    PutIeee(b, f.bytes, to, sign_bit | exp_max << f.frac_bits);
    return;
  }
  if (e <= 0) {
    PutIeee(b, f.bytes, to, sign_bit);
    return;
  }
  uint64_t m = p > f.frac_bits ? frac >> (p - f.frac_bits) : frac << (f.frac_bits - p);
  m &= (1ull << f.frac_bits) - 1;
  PutIeee(b, f.bytes, to, sign_bit | uint64_t(e) << f.frac_bits | m);
}

}  // namespace

void d_ieee_to_os390(unsigned char *bytes, int from, int to) { IeeeToHex(bytes, from, kDouble, "d_ieee_to_os390"); }
void f_ieee_to_os390(unsigned char *bytes, int from, int to) { IeeeToHex(bytes, from, kSingle, "f_ieee_to_os390"); }
void d_os390_to_ieee(unsigned char *bytes, int from, int to) { HexToIeee(bytes, to, kDouble, "d_os390_to_ieee"); }
void f_os390_to_ieee(unsigned char *bytes, int from, int to) { HexToIeee(bytes, to, kSingle, "f_os390_to_ieee"); }

void d_ieee_to_nsk(unsigned char *bytes, int from, int to) {
  uint64_t v = GetIeee(bytes, 8, from);
  uint64_t sign_bit = v & (1ull << 63);
  int exp = int((v >> 52) & 0x7FF);
  uint64_t frac = v & ((1ull << 52) - 1);
  if (exp == 0 && frac == 0) {
    PutBe(bytes, 8, sign_bit);
    return;
  }
  int e = exp - 767;
  if (e < 0 || e > 511) {
    Log_mesg(kSource, __LINE__, "d_ieee_to_nsk", 0, "Exponent overflow in conversion of double  format IEEE to NSK");
    std::raise(SIGFPE);
    return;
  }
  PutBe(bytes, 8, sign_bit | frac << 11 | uint64_t(e));
}

void d_nsk_to_ieee(unsigned char *bytes, int from, int to) {
  uint64_t v = GetBe(bytes, 8);
  uint64_t sign_bit = v & (1ull << 63);
  if ((v & ~sign_bit) == 0) {
    PutIeee(bytes, 8, to, sign_bit);
    return;
  }
  uint64_t frac54 = (v >> 9) & ((1ull << 54) - 1);
  uint64_t e = (v & 0x1FF) + 767;
  PutIeee(bytes, 8, to, sign_bit | e << 52 | frac54 >> 2);
}

void f_ieee_to_nsk(unsigned char *bytes, int from, int to) {
  uint32_t v = uint32_t(GetIeee(bytes, 4, from));
  uint32_t sign_bit = v & 0x80000000u;
  uint32_t exp = (v >> 23) & 0xFF;
  uint32_t frac = v & 0x7FFFFF;
  if (exp == 0 && frac == 0) {
    PutBe(bytes, 4, sign_bit);
    return;
  }
  if (exp == 0xFF) {
    // Infinity and NaN have no NSK form; they must not pass as finite numbers.
    Log_mesg(kSource, __LINE__, "f_ieee_to_nsk", 0, "Exponent overflow in conversion of float  format IEEE to NSK");
    std::raise(SIGFPE);
    return;
  }
  PutBe(bytes, 4, sign_bit | (frac >> 1) << 9 | (exp + 129));
}

void f_nsk_to_ieee(unsigned char *bytes, int from, int to) {
  uint32_t v = uint32_t(GetBe(bytes, 4));
  uint32_t sign_bit = v & 0x80000000u;
  if ((v & ~sign_bit) == 0) {
    PutIeee(bytes, 4, to, sign_bit);
    return;
  }
  int e = int(v & 0x1FF) - 129;
  if (e < 0 || e > 255) {
    Log_mesg(kSource, __LINE__, "f_nsk_to_ieee", 0, "Exponent overflow in conversion of float  format NSK to IEEE");
    std::raise(SIGFPE);
    return;
  }
  uint32_t frac22 = (v >> 9) & 0x3FFFFF;
  PutIeee(bytes, 4, to, sign_bit | uint32_t(e) << 23 | frac22 << 1);
}

void d_nsk_to_os390(unsigned char *bytes, int from, int to) {
  d_nsk_to_ieee(bytes, from, AL_FLOAT_IEEE_LE);
  d_ieee_to_os390(bytes, AL_FLOAT_IEEE_LE, to);
}
void d_os390_to_nsk(unsigned char *bytes, int from, int to) {
  d_os390_to_ieee(bytes, from, AL_FLOAT_IEEE_LE);
  d_ieee_to_nsk(bytes, AL_FLOAT_IEEE_LE, to);
}
void f_nsk_to_os390(unsigned char *bytes, int from, int to) {
  f_nsk_to_ieee(bytes, from, AL_FLOAT_IEEE_LE);
  f_ieee_to_os390(bytes, AL_FLOAT_IEEE_LE, to);
}
void f_os390_to_nsk(unsigned char *bytes, int from, int to) {
  f_os390_to_ieee(bytes, from, AL_FLOAT_IEEE_LE);
  f_ieee_to_nsk(bytes, AL_FLOAT_IEEE_LE, to);
}

// ---------------------------------------------------------------------------------------------
// Unaligned reals and the dispatcher

void al_put_float(void *dst, double value) {
  float f = float(value);
  std::memcpy(dst, &f, 4);
}
double al_get_float(const void *src) {
  float f;
  std::memcpy(&f, src, 4);
  return f;
}
void al_put_double(void *dst, double value) { std::memcpy(dst, &value, 8); }
double al_get_double(const void *src) {
  double d;
  std::memcpy(&d, src, 8);
  return d;
}

namespace {

using ConvertFn = void (*)(unsigned char *, int, int);

void Reverse(unsigned char *b, int n) {
  for (int i = 0; i < n / 2; ++i) std::swap(b[i], b[n - 1 - i]);
}

// One row per source format, one column per target format (codes 1-4); null where nothing is done.
void Dispatch(unsigned char *bytes, int from, int to, int n, const ConvertFn (*table)[4]) {
  if (from < 1 || from > 4 || to < 1 || to > 4 || from == to) return;
  if (from <= 2 && to <= 2) return Reverse(bytes, n);
  table[from - 1][to - 1](bytes, from, to);
}

const ConvertFn kDoubleTable[4][4] = {
    {nullptr, nullptr, d_ieee_to_nsk, d_ieee_to_os390},
    {nullptr, nullptr, d_ieee_to_nsk, d_ieee_to_os390},
    {d_nsk_to_ieee, d_nsk_to_ieee, nullptr, d_nsk_to_os390},
    {d_os390_to_ieee, d_os390_to_ieee, d_os390_to_nsk, nullptr},
};
const ConvertFn kFloatTable[4][4] = {
    {nullptr, nullptr, f_ieee_to_nsk, f_ieee_to_os390},
    {nullptr, nullptr, f_ieee_to_nsk, f_ieee_to_os390},
    {f_nsk_to_ieee, f_nsk_to_ieee, nullptr, f_nsk_to_os390},
    {f_os390_to_ieee, f_os390_to_ieee, f_os390_to_nsk, nullptr},
};

}  // namespace

void al_convert_double(unsigned char *bytes, int from, int to) { Dispatch(bytes, from, to, 8, kDoubleTable); }
void al_convert_float(unsigned char *bytes, int from, int to) { Dispatch(bytes, from, to, 4, kFloatTable); }
