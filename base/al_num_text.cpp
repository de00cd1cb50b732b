// Text forms of reals (fixed point, exponent form and the shorter of both, through the C
// library's conversions) and hex text of bytes.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/al_num.h"

namespace {

// Decimals of the fixed-point forms: -1 means 6; large values keep only their reliable decimals.
int FixedDecimals(double value, int d, bool move) {
  if (d == -1) d = 6;
  if (d <= 6) {
    // The same 1e-9 that al_fcvt_text_n adds to the value is counted here, so the limit fits the
    // number that is really printed.
    double a = std::fabs(value) + (move ? 1e-9 : 0);
    if (a >= 1e9 && std::isfinite(a)) {
      // At 12345678901 the logarithm is about 10.09, which leaves 4 decimals; further digits would
      // be noise.
      int limit = int(std::floor(14.45 - std::log10(a)));
      if (limit < d) d = limit;
    }
  } else {
    int limit = al_double_decimals(value);
    if (limit < d) d = limit;
  }
  // Values too large for any reliable decimal give a negative limit and are printed as whole
  // numbers.
  return d < 0 ? 0 : d;
}

bool AllZero(const char *digits) {
  for (const char *p = digits; *p; ++p)
    if (*p >= '1' && *p <= '9') return false;
  return true;
}

// Formats |value| by a printf conversion and gives the sign apart (cleared for all-zero digits).
int Unsigned(char *out, const char *format, int precision, double value, int *sign) {
  // The size is fixed, so out must have room for 400 bytes.
  int n = std::snprintf(out, 400, format, precision, std::fabs(value));
  if (sign) *sign = std::signbit(value) && !AllZero(out) ? 1 : 0;
  return n;
}

}  // namespace

char *al_fcvt_text(double value, int decimals, char *out) {
  al_fcvt_text_n(value, decimals, out, AL_FCVT_TEXT_SIZE);
  return out;
}

int al_fcvt_text_n(double value, int decimals, char *out, size_t size) {
  int d = FixedDecimals(value, decimals, true);
  // The shift away from zero lifts halves that binary stores slightly low: 1.005 to 2 decimals
  // prints as 1.01 instead of 1.00. Above 6 decimals it would show up in the digits, so it is left
  // out.
  double moved = decimals == -1 || decimals <= 6 ? value + (value < 0 ? -1e-9 : 1e-9) : value;
  char digits[400];
  int sign;
  Unsigned(digits, "%.*f", d, moved, &sign);
  char *point = std::strchr(digits, '.');
  if (point) {
    char *end = point + std::strlen(point);
    while (end > point + 1 && end[-1] == '0') --end;
    *end = 0;
    if (end == point + 1) *point = 0;
    // The first significant digit beyond the seventh decimal place shows as 0.
    if (digits[0] == '0' && point[0] == '.' && std::strspn(point + 1, "0") >= 7) *point = 0;
  }
  // Cutting the fraction can leave a bare zero that still has a sign: -0.00000001 at 10 decimals
  // ends up here and becomes "0", not "-0".
  if (AllZero(digits)) {
    sign = 0;
    digits[0] = '0';
    digits[1] = 0;
  }
  int n = std::snprintf(out, size, "%s%s", sign ? "-" : "", digits);
  return n >= 0 && size_t(n) < size ? n : -1;
}

// Unlike al_fcvt_text, this neither shifts the value nor strips trailing zeros.
int al_fcvt_sign(double value, int decimals, char *out, int *sign) {
  return Unsigned(out, "%.*f", FixedDecimals(value, decimals, false), value, sign);
}

int al_ecvt_text(double value, int decimals, char exp_char, char *out, int *sign) {
  if (decimals == -1) decimals = 6;
  if (decimals < 0) decimals = 0;
  // With this cap the digits, point and exponent stay within the 400 bytes that Unsigned writes
  // to.
  if (decimals > 340) decimals = 340;
  int n = Unsigned(out, "%.*e", decimals, value, sign);
  if (char *e = std::strchr(out, 'e')) *e = exp_char;
  return n;
}

// Here digits counts significant digits: 1234567 with 6 gives 1.23457e+06, with exp_char in place
// of the e.
int al_gcvt_text(double value, int digits, char exp_char, char *out, int *sign) {
  if (digits == -1) digits = 6;
  if (digits < 0) digits = 0;
  if (digits > 340) digits = 340;
  int n = Unsigned(out, "%.*g", digits, value, sign);
  if (char *e = std::strchr(out, 'e')) *e = exp_char;
  return n;
}

// Returns 1, or 0 at the first character that is not a hex digit, with the bytes before it already
// written. An odd count leaves the last low half zero: "ABC" gives AB C0.
int al_hex_to_bytes(const char *hex, unsigned char *out, int ndigits) {
  for (int i = 0; i < ndigits; ++i) {
    char c = hex[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return 0;
    if (i % 2 == 0)
      out[i / 2] = (unsigned char)(v << 4);
    else
      out[i / 2] |= (unsigned char)v;
  }
  return 1;
}

// Writes 2 * nbytes characters without a NUL and returns the position after them, so the caller
// can append or terminate.
char *al_bytes_to_hex(char *out, int nbytes, const unsigned char *in) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < nbytes; ++i) {
    *out++ = digits[in[i] >> 4];
    *out++ = digits[in[i] & 15];
  }
  return out;
}
