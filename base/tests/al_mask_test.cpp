// Edit masks: a table of masks and values with their exact outputs, overflows and invalid
// values, the settings behind D, T and the overflow character, and the mask measures.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "base/al_mask.h"
#include "base/al_user.h"

namespace {

struct Case {
  const char *mask, *value, *want;  // want null: overflow, the output then shown in `shown`
  const char *shown;
};

const Case kCases[] = {
    {"ZZZ9", "0", "   0", nullptr},
    {"ZZZ9", "12", "  12", nullptr},
    {"ZZZ9", "-12", " -12", nullptr},
    {"ZZZ9", "12345", nullptr, "!!!!"},
    {"ZZZ9", "0012", "  12", nullptr},
    {"ZZZ9", "  12 34", "  12", nullptr},  // a blank after the first digit ends the value
    {"ZZ9.V99", "12.5", " 12.50", nullptr},
    {"ZZ9.V99", "0.5", "  0.50", nullptr},
    {"ZZ9.V99", "12,567", " 12.56", nullptr},  // no rounding
    {"ZZ9.V99", "-12.5", "-12.50", nullptr},  // the Z left over shows the sign
    {"9.V99", "-1.5", nullptr, "!!!!"},    // no place for the sign
    {"9999", "12", "0012", nullptr},
    {"*ZZZ9", "12", "**12", nullptr},
    {"(ZZ9)", "-12", " (12)", nullptr},
    {"(ZZ9)", "12", "  12 ", nullptr},
    {"ZZ9-", "-12", " 12-", nullptr},
    {"ZZ9-", "12", " 12 ", nullptr},
    {"+ZZ9", "12", " +12", nullptr},
    {"---9", "-5", "  -5", nullptr},
    {"Z,ZZ9", "1234", "1,234", nullptr},
    {"Z,ZZ9", "234", "  234", nullptr},
    {"ZZZTZZ9DV99", "1234.5", "  1.234,50", nullptr},
    {"ZZ9", "1a", nullptr, "!"},
    {"ZZ9", "1.2.3", nullptr, "!"},
};

TEST(EditMask, TableOfMasksAndValues) {
  for (const Case &c : kCases) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    char *r = al_edit(out, c.mask, c.value);
    if (c.want) {
      EXPECT_EQ(r, out) << c.mask << " " << c.value;
      EXPECT_STREQ(out, c.want) << c.mask << " " << c.value;
    } else {
      EXPECT_EQ(r, nullptr) << c.mask << " " << c.value;
      EXPECT_STREQ(out, c.shown) << c.mask << " " << c.value;
    }
  }
}

const char *empty_settings(const char *name) { return ""; }
const char *hash_overflow(const char *name) {
  return std::strcmp(name, "overflow_ch") == 0 ? "#" : al_user_setting_default(name);
}

TEST(EditMask, SettingsOfTheUserEnvironment) {
  char out[64];
  al_user_setting = empty_settings;
  EXPECT_STREQ(al_edit(out, "ZZZTZZ9DV99", "1234.5"), "  1T234D50");
  EXPECT_EQ(al_edit(out, "99", "123"), nullptr);
  EXPECT_STREQ(out, "!!");
  al_user_setting = hash_overflow;
  EXPECT_EQ(al_edit(out, "99", "123"), nullptr);
  EXPECT_STREQ(out, "##");
  al_user_setting = al_user_setting_default;
}

TEST(EditMask, LongValueStaysInsideTheWorkArea) {
  std::string big(2000, '7');
  char out[64];
  EXPECT_EQ(al_edit(out, "ZZ9", big.c_str()), nullptr);
  std::string zeros = std::string(1500, '0') + "42";
  EXPECT_STREQ(al_edit(out, "ZZ9", zeros.c_str()), " 42");
}

TEST(EditMask, MaskWithoutOutputPositionsGetsTheNulAlone) {
  // "", "*" and "V" leave room for the terminator only: a value that is no number, or one too
  // long to take, must not put the overflow character in front of it.
  std::string big(2000, '7');
  for (const char *mask : {"", "*", "V", "*V"})
    for (const char *value : {"x", "1a", big.c_str()}) {
      char out[4];
      std::memset(out, '#', sizeof out);
      EXPECT_EQ(al_edit(out, mask, value), nullptr) << mask;
      EXPECT_EQ(out[0], 0) << mask;
      EXPECT_EQ(out[1], '#') << mask;
    }
  char out[4];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(al_edit(out, "*9", "x"), nullptr);
  EXPECT_STREQ(out, "!");
}

TEST(EditMask, Measures) {
  struct {
    const char *mask;
    int integer, fraction;
  } cases[] = {{"ZZ9.V99  ", 3, 2}, {"  ZZ9-", 3, 0}, {"-ZZ9", 3, 0}, {"ZZ9V99-", 3, 2}, {"9999", 4, 0}};
  for (auto &c : cases) {
    char m[32];
    std::strcpy(m, c.mask);
    int i = 0, f = 0;
    EXPECT_EQ(al_edit_positions(m, &i, &f), c.integer + c.fraction) << c.mask;
    EXPECT_EQ(i, c.integer) << c.mask;
    EXPECT_EQ(f, c.fraction) << c.mask;
  }
  char m[] = "ZZ9.V99   ";
  int i = 0, f = 0;
  al_edit_positions(m, &i, &f);
  EXPECT_STREQ(m, "ZZ9.V99");
  EXPECT_EQ(al_edit_width("ZZ9.V99"), 6);
  EXPECT_EQ(al_edit_width("ZZ9"), 3);
}

}  // namespace
