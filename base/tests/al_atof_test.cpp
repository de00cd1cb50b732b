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
