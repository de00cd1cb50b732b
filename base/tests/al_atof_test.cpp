// al_atof: its documented forms and its agreement with the C library's strtod.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>

#include "base/al_atof.h"

namespace {

TEST(Atof, Forms) {
  EXPECT_EQ(al_atof("  12,5"), 12.5);
  EXPECT_EQ(al_atof("1e3"), 1.0 * std::exp(3 * 2.302585092994046));
  EXPECT_EQ(al_atof("1e0"), 1.0);
  EXPECT_EQ(al_atof("1.5e"), 0.0);
  EXPECT_EQ(al_atof("12 "), 12.0);
  EXPECT_EQ(al_atof("12x"), 0.0);
  EXPECT_EQ(al_atof("-0.5"), -0.5);
  EXPECT_EQ(al_atof(".5"), 0.5);
  EXPECT_EQ(al_atof("+7"), 7.0);
  EXPECT_EQ(al_atof(""), 0.0);
  EXPECT_EQ(al_atof("-"), 0.0);
  EXPECT_EQ(al_atof("."), 0.0);
  EXPECT_EQ(al_atof("\t1"), 0.0);  // only blanks are skipped
  EXPECT_DOUBLE_EQ(al_atof("2.5E-2"), 0.025);
}

// Exponents beyond the doubles: a zero mantissa is 0, a result the doubles hold comes out, one
// they cannot hold is infinite or 0, as with strtod.
TEST(Atof, ExponentsOutsideTheDoubleRange) {
  for (const char *text : {"0e400", "0.0e-400", "-0e999", "0e100000"}) {
    EXPECT_EQ(al_atof(text), 0.0) << text;
    EXPECT_FALSE(std::isnan(al_atof(text))) << text;
  }
  for (const char *text : {"1000e-309", "0.001e310", "123.5e-320", "-25e-322", "0.00001e312", "1e-308"}) {
    double want = std::strtod(text, nullptr);
    EXPECT_NEAR(al_atof(text) / want, 1.0, want > 1e-300 || want < -1e-300 ? 2e-13 : 1e-2) << text;
  }
  EXPECT_EQ(al_atof("1e-400"), 0.0);
  EXPECT_TRUE(std::isinf(al_atof("1e400")));
  EXPECT_TRUE(std::isinf(al_atof("-1e400")) && al_atof("-1e400") < 0);
}

// Random texts of up to 30 digits with and without exponents agree with strtod within the
// reliable digits of a double; exponents are applied through exp(), which costs a little more.
TEST(Atof, AgreesWithStrtod) {
  std::mt19937 rng(12345);
  for (int i = 0; i < 20000; i++) {
    int int_digits = int(rng() % 20), frac_digits = int(rng() % 12);
    std::string text = rng() % 2 ? "-" : "";
    for (int d = 0; d < int_digits; d++) text += char('0' + rng() % 10);
    if (frac_digits || !int_digits) {
      text += '.';
      for (int d = 0; d < frac_digits + 1; d++) text += char('0' + rng() % 10);
    }
    int exp = 0;
    if (rng() % 3 == 0) {
      exp = int(rng() % 601) - 300;
      text += "e" + std::to_string(exp);
    }
    double want = std::strtod(text.c_str(), nullptr);
    double got = al_atof(text.c_str());
    if (!std::isfinite(want) || std::fabs(want) < 1e-290) continue;
    double tolerance = exp ? 2e-13 : 4e-16 * 4;
    EXPECT_NEAR(got / want, 1.0, tolerance) << text;
  }
}

}  // namespace
