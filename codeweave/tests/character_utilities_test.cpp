// Tests the character utilities TssCleanNative and TssWcLegacyWidth under several current
// converters, through the library's exports.
#include <gtest/gtest.h>

#include <vector>

#include "codeweave/codeweave.h"

namespace {

class CharacterUtilities : public ::testing::Test {
 protected:
  void Select(const char* name) { TssSetCurrentConverterIndex(TssFindConverter(name)); }
  void TearDown() override { TssSetCurrentConverterIndex(0); }
};

TEST_F(CharacterUtilities, CleanNativeBlanksOnlyTheOffendingBytes) {
  struct Case {
    const char* row;
    std::vector<uint8_t> in, out;
    int32_t length, result;
  };
  const Case cases[] = {
      {"KANJIEUC", {0xA1, 0x41, 0x42}, {0x20, 0x41, 0x42}, 3, 1},
      {"KANJIEUC", {0x41, 0xA1}, {0x41, 0x20}, 2, 2},
      {"KANJIEUC", {0x41, 0x42}, {0x41, 0x42}, 2, 0},
      {"KANJIEUC", {0xA1, 0xA1, 0x80}, {0xA1, 0xA1, 0x20}, 3, 3},
      {"KANJIEUC", {0xA1, 0x00, 0x80}, {0x20, 0x00, 0x80}, 3, 1},  // stops at the NUL
      {"KANJIEUC", {0x80, 0x80}, {0x80, 0x80}, 0, 0},
      {"SHIFTJIS", {0xB1, 0x81, 0x40, 0xA0}, {0xB1, 0x81, 0x40, 0x20}, 4, 4},
      {"ISO88591", {0x85, 0xE9}, {0x85, 0xE9}, 2, 0},
  };
  for (const Case& c : cases) {
    Select(c.row);
    std::vector<uint8_t> b = c.in;
    EXPECT_EQ(TssCleanNative(b.data(), c.length), c.result) << c.row;
    EXPECT_EQ(b, c.out) << c.row;
  }
}

TEST_F(CharacterUtilities, LegacyWidth) {
  struct Case {
    const char* row;
    uint32_t tss;
    int32_t width;
  };
  const Case cases[] = {
      {"KANJIEUC", 0x9B213021, 2},  // a Kanji
      {"KANJIEUC", 0x9B2321B1, 1},  // half-width katakana
      {"KANJIEUC", 0x9B25B0A1, 2},  // GBK 0xB0A1 (U+554A) is a JIS Kanji too
      {"KANJIEUC", 0x9B31B0A1, 2},  // a Hangul syllable: width of the replacement 0xA1A6
      {"KANJIEUC", 0x41, 1},
      {"KANJIEUC", 0x9BC3EC80, 1},  // above U+FFFF
      {"KANJIEUC", 0x9BBCCA80, 2},  // U+2500 as UTF-T: JIS row 8
      {"CP936", 0x9B25B0A1, 2},
      {"CP936", 0xE9, 2},           // U+00E9 is a GBK pair
      {"ISO88591", 0x9B25B0A1, 1},
      {"ISO88591", 0xE9, 1},
  };
  for (const Case& c : cases) {
    Select(c.row);
    EXPECT_EQ(TssWcLegacyWidth(c.tss), c.width) << c.row << " " << std::hex << c.tss;
  }
}

}  // namespace
