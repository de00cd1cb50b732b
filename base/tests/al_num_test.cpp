// Number conversions: rounding, tolerant comparison and text forms against glibc's strtod and
// printf, hex text, and the NSK and IBM hexadecimal floating formats by their bytes, round trips
// and overflows.
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/al_atof.h"
#include "base/al_log.h"
#include "base/al_num.h"
#include "tests/test_util.h"
#include "tests/captured_log.h"

namespace {

// Checks number conversions against a table of fixed cases and then against thousands of generated
// values, with the C library or a round trip as the judge. The generated values come from one
// fixed-seed sequence shared by the tests, so which values a test sees depends on what ran before
// it in the process. The float format tests convert bytes in place and read them back as hex text
// or as numbers. Format codes given as plain numbers are 1 for big-endian IEEE, 2 for
// little-endian IEEE, 3 for NSK and 4 for the hexadecimal format.
uint64_t seed = 99;
// The multiplication wraps modulo 2^64, which is well defined for unsigned numbers. The shift
// keeps the upper 53 bits, just what a double holds exactly, so the division gives a factor from 0
// to just under 1 without rounding.
double Random(double lo, double hi) {
  seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  return lo + (hi - lo) * double(seed >> 11) / double(1ULL << 53);
}

// The format must take its precision through a star, as in %.*f. 512 bytes are enough even for the
// largest double in fixed form with the few decimals used here, since it has 309 digits before the
// point.
std::string Printf(const char *format, int precision, double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, precision, v);
  return buf;
}

std::vector<std::string> &messages = ntv_test::CapturedMessages();

// The exact cases show the leniency: a comma works as decimal point and blanks may surround the
// number. An unfinished exponent or a stray letter turns the whole result into 0, not into the
// part read so far.
TEST(NumAtof, AgreesWithStrtod) {
  struct {
    const char *text;
    double want;
  } exact[] = {{"  12,5", 12.5}, {"1e0", 1.0}, {"1.5e", 0.0}, {"12 ", 12.0}, {"12x", 0.0},
               {"-0.5", -0.5},   {".5", 0.5},  {"", 0.0},     {"+7", 7.0}};
  for (auto &c : exact) EXPECT_EQ(al_atof(c.text), c.want) << c.text;
  // Pins that a power of ten reached through the exponent may be slightly off: the result is
  // within 1e-9 of 1000 but not equal to it. Callers cannot compare such results with ==.
  EXPECT_NE(al_atof("1e3"), 1000.0);
  EXPECT_NEAR(al_atof("1e3"), 1000.0, 1e-9);
  for (int i = 0; i < 2000; i++) {
    std::string text = Printf("%.*g", 15, Random(-1e12, 1e12) * std::pow(10.0, Random(-20, 20)));
    double want = std::strtod(text.c_str(), nullptr);
    // The tolerance grows with the value, because the generated numbers span many powers of ten
    // and a fixed one would be useless at either end.
    EXPECT_NEAR(al_atof(text.c_str()), want, std::fabs(want) * 1e-13) << text;
  }
}

// The last argument picks the mode: 0 cuts towards zero, 1 rounds halves away from zero, and 2
// goes away from zero for a remainder like that of 1.2.
TEST(NumRound, CasesAndDecimals) {
  EXPECT_EQ(al_round(2.675, 2, 1), 2.68);
  // Cutting forgives a tiny shortfall: 1e-12 below 2 counts as 2, while 1e-10 below, on the next
  // line, is cut to 1.
  EXPECT_EQ(al_round(1.999999999999, 0, 0), 2.0);
  EXPECT_EQ(al_round(1.9999999999, 0, 0), 1.0);
  EXPECT_EQ(al_round(1.2, 0, 2), 2.0);
  EXPECT_EQ(al_round(-1.2, 0, 2), -2.0);
  EXPECT_EQ(al_round(-2.675, 2, 1), -2.68);
  EXPECT_EQ(al_round(-2.5, 0, 0), -2.0);
  // Negative decimals round to the left of the point, here to hundreds.
  EXPECT_EQ(al_round(1234.5, -2, 1), 1200.0);
  EXPECT_EQ(al_round(123456789012.345, 11, 1), 123456789012.345);  // fails: returned unchanged
  double r = 0;
  // al_round_to reports a refusal as -1, where al_round can only hand back its input. A null
  // target and an infinite value are refused in the same way.
  EXPECT_EQ(al_round_to(&r, 1e15, 2, 1), -1);
  EXPECT_EQ(al_round_to(nullptr, 1.0, 2, 1), -1);
  EXPECT_EQ(al_round_to(&r, 3.14159, 2, 7), 0);  // another mode: floor
  EXPECT_EQ(r, 3.14);
  EXPECT_EQ(al_round_to(&r, INFINITY, 2, 1), -1);
  EXPECT_EQ(al_round_float(2.675f, 2, 1), 2.68f);
  EXPECT_EQ(al_round_float(1.2f, 0, 2), 2.0f);
  float f;
  EXPECT_EQ(al_round_float_to(&f, 123456.0f, 2, 1), -1);
  // The results fit 15 significant digits less those before the point: 0.5 counts one digit and
  // leaves 14, 1000 has four and leaves 11, and 1e20 has 21 and gives -6. So 1e15, with 16 digits,
  // has no two decimals to round to.
  EXPECT_EQ(al_double_decimals(0.5), 14);
  EXPECT_EQ(al_double_decimals(1000.0), 11);
  EXPECT_EQ(al_double_decimals(-1e20), -6);
}

// Half away from zero agrees with printf's rounding wherever the value is not within the
// tolerance of a tie.
TEST(NumRound, HalfAwayAgreesWithPrintf) {
  for (int i = 0; i < 20000; i++) {
    double x = Random(-1e6, 1e6);
    int n = i % 5;
    // The sign is dropped so that one test for a nearby tie covers both directions. Close to a tie
    // printf judges the exact binary value while al_round applies its tolerance, so the two may
    // rightly differ there.
    double scaled = std::fabs(x) * std::pow(10.0, n);
    // Values below 1e6 with at most 4 decimals keep at least 4 reliable decimals beyond the
    // rounded ones, and within 1e-4 (in units of the last decimal) below a tie they count as one.
    if (std::fabs(scaled - std::floor(scaled) - 0.5) < 1e-4) continue;
    double want = std::strtod(Printf("%.*f", n, x).c_str(), nullptr);
    // The tolerance is relative, so when the expected value is 0 the result must be exactly 0.
    ASSERT_NEAR(al_round(x, n, 1), want, std::fabs(want) * 1e-15) << x << " " << n;
    // Cuts the scaled value before printing, so printf only cleans up the division and cannot
    // round up.
    double trunc = std::strtod(Printf("%.*f", n, std::trunc(x * std::pow(10.0, n)) / std::pow(10.0, n)).c_str(), nullptr);
    ASSERT_NEAR(al_round(x, n, 0), trunc, std::fabs(trunc) * 1e-15) << x << " " << n;
  }
}

TEST(NumCompare, ToleranceByReliableDecimals) {
  // The tolerance follows the size of the operands: at 1e12 a difference of 0.001 is ignored,
  // while at 1.0 the smaller difference of 0.0001 already decides.
  struct {
    double a, b;
    int want;
  } cases[] = {{1.0, 1.000000001, 0}, {1.0, 1.0001, -1}, {1.0001, 1.0, 1},      {1e12, 1e12 + 0.001, 0},
               {1e12, 1e12 + 0.02, -1}, {0.5, 3.0, -1},   {1e20, 1e20 + 1e5, -1}, {5.0, 5.0, 0}};
  for (auto &c : cases) EXPECT_EQ(al_dcmp(c.a, c.b), c.want) << c.a << " " << c.b;
  // As doubles, 1.1 - 1.0 comes out slightly above 0.1, so this pair lies just outside the
  // tolerance, whereas 1.09 is inside.
  EXPECT_EQ(al_dcmp_tolerant(1.0, 1.1, 0.1), -1);
  EXPECT_EQ(al_dcmp_tolerant(1.0, 1.09, 0.1), 0);
  EXPECT_EQ(al_dcmp_tolerant(1.2, 1.0, 0.1), 1);
}

// Trailing zeros and a bare point are dropped, and a value that rounds to zero loses its minus
// sign. Asking for more decimals than a double carries does not print noise: 123.456 with 20
// decimals stays 123.456.
TEST(NumText, FixedPoint) {
  struct {
    double v;
    int d;
    const char *want;
  } cases[] = {{0.1, 6, "0.1"},    {2.0, 6, "2"},          {1e-8, 6, "0"},        {-0.0000001, 6, "0"},
               {-2.5, -1, "-2.5"}, {100.0, 0, "100"},      {0.05, 1, "0.1"},      {1e-8, 10, "0"},
               {1.25e-6, 10, "0.00000125"}, {1234567890123.456, 6, "1234567890123.46"}, {-0.0, 3, "0"},
               {123.456, 20, "123.456"}};
  char out[400];
  for (auto &c : cases) EXPECT_STREQ(al_fcvt_text(c.v, c.d, out), c.want) << c.v << " " << c.d;
  for (int i = 0; i < 5000; i++) {
    double x = Random(-1e8, 1e8) * std::pow(10.0, -int(Random(0, 8)));
    int d = i % 7;
    // The text function is expected to act as if the value were moved 1e-9 away from zero first,
    // so that decimal ties stored slightly too low still round up. The reference value gets the
    // same shift before printf.
    double moved = x + (x < 0 ? -1e-9 : 1e-9);
    double want = std::strtod(Printf("%.*f", d, moved).c_str(), nullptr);
    std::string got = al_fcvt_text(x, d, out);
    ASSERT_EQ(std::strtod(got.c_str(), nullptr), want) << x << " " << d << " " << got;
    // Only a text with a point may not end in 0; in 100 the zeros belong to the number.
    if (got.find('.') != std::string::npos) {
      ASSERT_NE(got.back(), '0') << got;
    }
  }
  // Into a buffer of given size: the length, or -1 with as much as fits.
  char small[5];
  // Four characters and the closing NUL fill the five bytes exactly. The next value would need
  // seven bytes, so it is cut to four characters, still terminated, and reported as -1.
  EXPECT_EQ(al_fcvt_text_n(-2.5, 6, small, sizeof small), 4);
  EXPECT_STREQ(small, "-2.5");
  EXPECT_EQ(al_fcvt_text_n(-12.25, 6, small, sizeof small), -1);
  EXPECT_STREQ(small, "-12.");
  EXPECT_EQ(al_fcvt_text_n(1e-8, 6, small, 2), 1);
  EXPECT_STREQ(small, "0");
  // A minus sign and 309 digits give 310 characters, and no decimals follow.
  EXPECT_EQ(al_fcvt_text_n(-1.7976931348623157e308, 0, out, sizeof out), 310);  // the longest
  int sign;
  // This form returns the sign separately and keeps the trailing zeros. The sign is judged after
  // rounding, so -0.0001 with two decimals reports no minus.
  EXPECT_EQ(al_fcvt_sign(-2.5, 3, out, &sign), 5);
  EXPECT_STREQ(out, "2.500");
  EXPECT_EQ(sign, 1);
  al_fcvt_sign(-0.0001, 2, out, &sign);
  EXPECT_STREQ(out, "0.00");
  EXPECT_EQ(sign, 0);
}

TEST(NumText, ExponentAndShorterFormsAgreeWithPrintf) {
  char out[400];
  int sign;
  EXPECT_EQ(al_ecvt_text(-1234.5, 3, 'E', out, &sign), 9);
  // 1234.5 is exact in binary and a true tie at three decimals, so it goes to the even digit 4,
  // unlike the half-away rounding of al_round.
  EXPECT_STREQ(out, "1.234E+03");  // half-even of the binary value, as printf
  EXPECT_EQ(sign, 1);
  al_ecvt_text(1e150, 0, 'e', out, &sign);
  EXPECT_STREQ(out, "1e+150");
  // A precision of -1 means six decimals, as when printf is given none.
  al_ecvt_text(3.0, -1, 'e', out, &sign);
  EXPECT_STREQ(out, "3.000000e+00");
  al_gcvt_text(0.0001, -1, 'E', out, &sign);
  EXPECT_STREQ(out, "0.0001");
  al_gcvt_text(0.00001, -1, 'E', out, &sign);
  EXPECT_STREQ(out, "1E-05");
  for (int i = 0; i < 5000; i++) {
    double x = Random(-10, 10) * std::pow(10.0, int(Random(-30, 30)));
    int d = i % 17;
    al_ecvt_text(x, d, 'e', out, &sign);
    // The function returns the sign apart from the text, so it is put back before comparing with
    // printf.
    ASSERT_EQ((sign ? "-" : "") + std::string(out), Printf("%.*e", d, x));
    al_gcvt_text(x, d, 'e', out, &sign);
    ASSERT_EQ((sign ? "-" : "") + std::string(out), Printf("%.*g", d, x));
  }
}

TEST(NumText, HexText) {
  unsigned char b[4] = {};
  // With an odd number of digits the last one fills the upper half of its byte: 4a5 becomes 4A 50.
  // A character that is no hex digit makes the call return 0.
  EXPECT_EQ(al_hex_to_bytes("4a5", b, 3), 1);
  EXPECT_EQ(b[0], 0x4A);
  EXPECT_EQ(b[1], 0x50);
  EXPECT_EQ(al_hex_to_bytes("4G", b, 2), 0);
  char out[16];
  const unsigned char in[] = {0x00, 0xAB, 0x7F};
  // The end pointer marks how much was written. The test builds its string from that count, so it
  // does not depend on a closing NUL.
  char *end = al_bytes_to_hex(out, 3, in);
  EXPECT_EQ(end - out, 6);
  EXPECT_EQ(std::string(out, 6), "00AB7F");
}

std::string Bytes(const unsigned char *b, int n) {
  std::string s;
  char h[4];
  // The four bytes of h hold a blank, two digits and the NUL; the first byte gets no blank.
  for (int i = 0; i < n; i++) {
    std::snprintf(h, sizeof h, i ? " %02X" : "%02X", b[i]);
    s += h;
  }
  return s;
}

// The value's bytes in little-endian IEEE order (the machine's own).
std::vector<unsigned char> Le(double v) {
  std::vector<unsigned char> b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// In the hexadecimal format the first byte is the sign and a power of 16 plus 64, and the rest is
// a fraction below 1. For -2.5 this is C1 28: negative, 16^1, and 0x28 / 256 = 0.15625, which
// times 16 is 2.5.
TEST(NumFloat, HexadecimalBytesAndRoundTrips) {
  struct {
    double v;
    const char *want;
  } cases[] = {{1.0, "41 10 00 00 00 00 00 00"},  {0.1, "40 19 99 99 99 99 99 9A"},
               {-2.5, "C1 28 00 00 00 00 00 00"}, {0.0, "00 00 00 00 00 00 00 00"},
               {-0.0, "80 00 00 00 00 00 00 00"}, {1e-310, "00 00 00 00 00 00 00 00"},
               {9.999999999999e+75, "7F FF FF FF FF FF FF FF"}, {-9.999999999999e+75, "FF FF FF FF FF FF FF FF"},
               {1e-80, "80 00 00 00 00 00 00 00"}};
  for (auto &c : cases) {
    auto b = Le(c.v);
    d_ieee_to_os390(b.data(), AL_FLOAT_IEEE_LE, AL_FLOAT_OS390);
    if (c.v == 1e-80) {
      EXPECT_EQ(Bytes(b.data(), 8), "00 00 00 00 00 00 00 00");  // below the range: zero
      continue;
    }
    EXPECT_EQ(Bytes(b.data(), 8), c.want) << c.v;
  }
  // The bytes of all ones serve as a mark for this one value. Read by the format's arithmetic they
  // would give only about 7.2e75, so both directions must treat the pair specially to get the same
  // double back.
  auto big = Le(-9.999999999999e+75);
  d_ieee_to_os390(big.data(), 2, 4);
  d_os390_to_ieee(big.data(), 4, 2);
  EXPECT_EQ(al_get_double(big.data()), -9.999999999999e+75);

  // Every double in the hexadecimal range survives the round trip (53 bits fit in 14 hex digits).
  for (int i = 0; i < 20000; i++) {
    // Powers of 2 up to 250 either way stay within the format's range of about 16^63, or 2^252, so
    // no overflow is mixed into the round trips.
    double v = Random(-1, 1) * std::pow(2.0, int(Random(-250, 250)));
    unsigned char b[8];
    al_put_double(b, v);
    al_convert_double(b, AL_FLOAT_IEEE_LE, AL_FLOAT_OS390);
    // The upper half of the second byte is the first fraction digit. If it were 0, up to four bits
    // would be lost at the other end and the exact comparison below would fail.
    ASSERT_NE(b[1] >> 4, 0) << "not normalised: " << v;
    al_convert_double(b, AL_FLOAT_OS390, AL_FLOAT_IEEE_BE);
    al_convert_double(b, AL_FLOAT_IEEE_BE, AL_FLOAT_IEEE_LE);
    ASSERT_EQ(al_get_double(b), v);
    // Single precision keeps 21 to 24 bits.
    float f = float(v);
    // Very small floats do not carry full precision and infinite ones have no counterpart, so the
    // error bound below does not apply to them.
    if (std::fabs(f) < 1e-37f || std::isinf(f)) continue;
    unsigned char s[4];
    al_put_float(s, f);
    al_convert_float(s, AL_FLOAT_IEEE_LE, AL_FLOAT_OS390);
    al_convert_float(s, AL_FLOAT_OS390, AL_FLOAT_IEEE_LE);
    float back = float(al_get_float(s));
    // Digits that do not fit are cut and not rounded, so the value may shrink but never grow. Six
    // hex digits hold 24 bits, of which up to three can be leading zeros, which gives the relative
    // bound of 2^-20.
    ASSERT_LE(std::fabs(back), std::fabs(f));
    ASSERT_LE(std::fabs(f - back), std::fabs(f) * std::ldexp(1.0, -20));
  }
  unsigned char one[4];
  al_put_float(one, 1.0);
  f_ieee_to_os390(one, 2, 4);
  EXPECT_EQ(Bytes(one, 4), "41 10 00 00");
  // A zero fraction is zero whatever the exponent says.
  unsigned char z[8] = {0xC5, 0, 0, 0, 0, 0, 0, 0};
  d_os390_to_ieee(z, 4, 2);
  EXPECT_EQ(al_get_double(z), 0.0);
  // The first byte, 0xC5, has the sign bit set, and the sign survives although the value is zero.
  EXPECT_TRUE(std::signbit(al_get_double(z)));
}

TEST(NumFloat, TooLargeForTheTargetIsAnErrorNotAWrongValue) {
  ntv_test::CaptureLog();
  auto b = Le(1e300);
  d_ieee_to_os390(b.data(), 2, 4);
  EXPECT_EQ(Bytes(b.data(), 8), "7F FF FF FF FF FF FF FF");
  ASSERT_EQ(messages.size(), 1u);
  // 314 is the exponent the format would need: 1e300 lies between 2^996 and 2^997, so the next
  // power of 16 is 16^250, and 250 + 64 = 314, beyond the largest possible 127. The target gets
  // the largest pattern with the right sign.
  EXPECT_EQ(messages[0], "MAX Exponent overflow (314) in conversion of double from IEEE 0x7E37E43C8800759C to OS390");
  messages.clear();
  auto inf = Le(-INFINITY);
  d_ieee_to_os390(inf.data(), 2, 4);
  EXPECT_EQ(Bytes(inf.data(), 8), "FF FF FF FF FF FF FF FF");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "infinite in d_ieee_to_os390, generating SIGFPE");
  messages.clear();
  unsigned char nan[4];
  al_put_float(nan, NAN);
  f_ieee_to_os390(nan, 2, 4);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "NaN in f_ieee_to_os390, generating SIGFPE");
  messages.clear();
  unsigned char hexmax[4] = {0x7F, 0xFF, 0xFF, 0xFF};
  f_os390_to_ieee(hexmax, 4, 2);
  EXPECT_TRUE(std::isinf(al_get_float(hexmax)));
  ASSERT_EQ(messages.size(), 1u);
  // The value lies just below 16^63 = 2^252, so its IEEE exponent is 251 + 127 = 378, above the
  // 254 that single precision allows. Here the result is infinity and not a largest finite number.
  EXPECT_EQ(messages[0], "MAX Exponent overflow (378) in conversion of float from OS390 0x7FFFFFFF to IEEE");
  ntv_test::StopCapturingLog();
}

// The NSK exponent sits in the low nine bits at the end, with 256 added, so 1.0 ends in 01 00. In
// -1.5 the leading C0 is the sign bit and the fraction bit worth one half.
TEST(NumFloat, NskBytesAndRoundTrips) {
  auto b = Le(1.0);
  d_ieee_to_nsk(b.data(), 2, 3);
  EXPECT_EQ(Bytes(b.data(), 8), "00 00 00 00 00 00 01 00");
  auto m = Le(-1.5);
  d_ieee_to_nsk(m.data(), 2, 3);
  EXPECT_EQ(Bytes(m.data(), 8), "C0 00 00 00 00 00 01 00");
  unsigned char s[4];
  al_put_float(s, 1.0);
  f_ieee_to_nsk(s, 2, 3);
  EXPECT_EQ(Bytes(s, 4), "00 00 01 00");
  for (int i = 0; i < 20000; i++) {
    // A mantissa of 0.5 to 1 keeps the exponent inside NSK's range whatever the generator's
    // state (a near-zero factor from Random(-1, 1) could fall below it and raise SIGFPE).
    double v = (Random(0, 1) < 0.5 ? -1 : 1) * Random(0.5, 1) * std::pow(2.0, int(Random(-250, 250)));
    unsigned char d[8];
    al_put_double(d, v);
    al_convert_double(d, 2, 3);
    al_convert_double(d, 3, 2);
    ASSERT_EQ(al_get_double(d), v);
    // NSK and hexadecimal through IEEE.
    al_convert_double(d, 2, 3);
    al_convert_double(d, 3, 4);
    al_convert_double(d, 4, 3);
    al_convert_double(d, 3, 2);
    ASSERT_EQ(al_get_double(d), v);
    float f = float(v);
    // Zero, infinite and denormal floats do not follow the normal layout that the bit comparison
    // below assumes.
    if (f == 0 || std::isinf(f) || std::fabs(f) < FLT_MIN) continue;
    al_put_float(s, f);
    al_convert_float(s, 2, 3);
    al_convert_float(s, 3, 1);
    al_convert_float(s, 1, 2);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    // Sign and nine exponent bits leave 22 of 32 bits for the fraction, one fewer than IEEE has.
    // Clearing the bit in the expected value also shows that the conversion cuts and does not
    // round.
    bits &= ~1u;  // the lowest fraction bit has no place in NSK single precision
    float want;
    std::memcpy(&want, &bits, 4);
    ASSERT_EQ(float(al_get_float(s)), want);
  }
}

int fpe_count;
void OnFpe(int) { fpe_count++; }

// Each step adds one signal to the count, and the exit value tells which step went wrong. The
// handler is installed in the child only, so the test program keeps its own handling of SIGFPE.
int NskOverflowChild(void *) {
  signal(SIGFPE, OnFpe);
  auto tiny = Le(1e-300);  // below NSK's range
  auto before = tiny;
  d_ieee_to_nsk(tiny.data(), 2, 3);
  // The value must be left as it was: unlike the overflow to the hexadecimal format, no largest
  // pattern is stored here.
  if (fpe_count != 1 || tiny != before) return 1;
  unsigned char s[4] = {0x00, 0x00, 0x01, 0xFF};  // exponent 511: beyond IEEE single precision
  // 511 less the added 256 is 2^255, while single precision ends below 2^128.
  f_nsk_to_ieee(s, 3, 2);
  if (fpe_count != 2) return 2;
  unsigned char inf[4];
  al_put_float(inf, INFINITY);
  f_ieee_to_nsk(inf, 2, 3);
  if (fpe_count != 3) return 3;
  return 0;
}

TEST(NumFloat, NskExponentOverflowRaisesSigfpe) { EXPECT_EQ(ntv_test::RunInChild(NskOverflowChild, nullptr), 0); }

TEST(NumFloat, DispatcherAndUnalignedAccess) {
  unsigned char buf[16];
  // The odd offset is deliberate: values in records need not be aligned, so the access functions
  // have to cope with an address like this.
  al_put_double(buf + 3, 2.5);
  EXPECT_EQ(al_get_double(buf + 3), 2.5);
  al_put_float(buf + 1, 0.1);
  EXPECT_EQ(al_get_float(buf + 1), double(0.1f));
  al_put_double(buf, 1.0);
  al_convert_double(buf, 2, 1);
  EXPECT_EQ(Bytes(buf, 8), "3F F0 00 00 00 00 00 00");
  al_convert_double(buf, 1, 1);
  EXPECT_EQ(Bytes(buf, 8), "3F F0 00 00 00 00 00 00");
  al_convert_double(buf, 1, 4);
  EXPECT_EQ(Bytes(buf, 8), "41 10 00 00 00 00 00 00");
  al_convert_double(buf, 4, 9);  // unknown code: unchanged
  EXPECT_EQ(Bytes(buf, 8), "41 10 00 00 00 00 00 00");
}

}  // namespace
