// Tests the native converters' code-index arithmetic, byte classes, combining tables,
// replacements and compatibility, and the shape of the unified index.
#include <gtest/gtest.h>

#include <cstring>

#include "codeweave/converter_objects.h"

using namespace codeweave;

namespace {

// Finds a registry row by its exact name and returns the converter it points to. An unknown name
// throws, so a misspelt row stops the test with that name as the message and is never
// dereferenced.
const CDbcs_Converter& Row(const char* name) {
  for (uint8_t i = 0; i < kConverterCount; ++i)
    if (std::strcmp(Registry()[i].name, name) == 0) return *Registry()[i].converter;
  throw std::runtime_error(name);
}

uint16_t Pair(const CDbcs_Converter& c, uint8_t l, uint8_t t) {
  const uint8_t p[2] = {l, t};
  return c.DoubleByteIndex(p);
}
uint16_t Single(const CDbcs_Converter& c, uint8_t b) { return c.SingleByteIndex(&b); }
// Goes in two steps, from the row's code index to the unified index and from there to Unicode. A
// code index without a character comes out as kNoIndex, which the tests compare against.
uint32_t UnicodeOf(const CDbcs_Converter& c, uint16_t codeIndex) {
  return Tables().UnifiedToUnicode(c.maps->UnifiedOfCodeIndex(codeIndex));
}

TEST(Converters, CodeIndexArithmetic) {
  const CDbcs_Converter& gbk = Row("CP936");
  // Trail bytes 0x40 to 0x7E take indexes 0 to 62. 0x7F is no trail byte and gets no place, so
  // 0x80 follows directly with 63.
  EXPECT_EQ(Pair(gbk, 0x81, 0x40), 0);
  EXPECT_EQ(Pair(gbk, 0x81, 0x7E), 62);
  EXPECT_EQ(Pair(gbk, 0x81, 0x80), 63);
  EXPECT_EQ(Pair(gbk, 0x81, 0x7F), kNoIndex);
  EXPECT_EQ(gbk.IndexToNative(63), 0x8180);
  EXPECT_EQ(gbk.IndexToNative(kNoIndex), 0);

  const CDbcs_Converter& euc = Row("KANJIEUC");
  // The half-width forms after lead byte 0x8E come first: 0xA1 to 0xDF are 63 codes, indexes 0 to
  // 62. The two-byte plane therefore starts at 63, and 0x8E 0xE0 lies past the end.
  EXPECT_EQ(Pair(euc, 0x8E, 0xA1), 0);
  EXPECT_EQ(Pair(euc, 0xA1, 0xA1), 63);
  EXPECT_EQ(Pair(euc, 0x8E, 0xE0), kNoIndex);
  const uint8_t half[2] = {0x8E, 0xA1}, full[2] = {0xA1, 0xA1}, bad[1] = {0x80};
  EXPECT_EQ(euc.DoubleByteWidth(half), 1);
  EXPECT_EQ(euc.DoubleByteWidth(full), 2);
  EXPECT_FALSE(euc.IsValidSingleByte(bad));
  EXPECT_FALSE(euc.IsLeadByte(bad));

  const CDbcs_Converter& sjis = Row("SHIFTJIS");
  EXPECT_EQ(Pair(sjis, 0x81, 0x40), 63);
  // The 31 lead bytes 0x81 to 0x9F hold 188 codes each, so 0xE0 starts at 63 + 31 * 188 = 5891.
  EXPECT_EQ(Pair(sjis, 0xE0, 0x40), 5891);
  EXPECT_EQ(Single(sjis, 0xB1), 16);
  EXPECT_EQ(sjis.IndexToNative(16), 0xB1);

  const CDbcs_Converter& cp932 = Row("CP932");
  // Two native codes of one character share an index, so the way back gives a single preferred
  // code: 0xFA40 returns as 0xEEEF and 0xFA4A as 0x8754.
  EXPECT_EQ(Pair(cp932, 0xFA, 0x40), Pair(cp932, 0xEE, 0xEF));
  EXPECT_EQ(cp932.IndexToNative(Pair(cp932, 0xFA, 0x40)), 0xEEEF);
  EXPECT_EQ(cp932.IndexToNative(Pair(cp932, 0xFA, 0x4A)), 0x8754);
  EXPECT_EQ(Pair(cp932, 0xFC, 0x4C), kNoIndex);  // past the last IBM extension
  EXPECT_EQ(Pair(sjis, 0xFA, 0x40), kNoIndex);

  const CDbcs_Converter& big5 = Row("BIG5");
  EXPECT_EQ(Pair(big5, 0x88, 0x40), 0);
  EXPECT_EQ(Pair(big5, 0x88, 0xA1), 63);
  EXPECT_EQ(Pair(big5, 0x88, 0x80), kNoIndex);
  EXPECT_EQ(big5.IndexToNative(63), 0x88A1);
  EXPECT_EQ(Row("CP1361").IndexToNative(0), 0x8441);
  // 0x41 to 0xFE are 190 trail values, so index 190 is the first place under the second lead byte.
  EXPECT_EQ(Row("CP949").IndexToNative(190), 0x8241);
}

TEST(Converters, SingleByteMapsAndCodePages) {
  const CDbcs_Converter& iso1 = Row("ISO88591");
  EXPECT_EQ(UnicodeOf(iso1, Single(iso1, 0xA4)), 0x20AC);
  EXPECT_EQ(UnicodeOf(iso1, Single(iso1, 0x85)), kNoIndex);
  const CDbcs_Converter& cp1252 = Row("CP1252");
  // The euro sign sits at 0xA4 in the ISO row, index 0xA4 - 0x80 = 0x24. CP1252 has it at byte
  // 0x80 but uses the same index.
  EXPECT_EQ(Single(cp1252, 0x80), 0x24);
  EXPECT_EQ(UnicodeOf(cp1252, 0x24), 0x20AC);
  // Characters the ISO row lacks are placed after its 128 indexes: 0x85 gives 128 + 5 = 133.
  EXPECT_EQ(Single(cp1252, 0x85), 133);
  EXPECT_EQ(UnicodeOf(cp1252, 133), 0x2026);
  EXPECT_EQ(cp1252.IndexToNative(133), 0x85);
  EXPECT_EQ(iso1.IndexToNative(133), 1);  // marker of the non-ISO set
  EXPECT_EQ(iso1.IndexToNative(30), 0);
  EXPECT_EQ(iso1.IndexToNative(0x24), 0xA4);
  const CDbcs_Converter& cp1251 = Row("CP1251");
  EXPECT_EQ(Single(cp1251, 0x88), 31);
  EXPECT_EQ(cp1251.IndexToNative(31), 0x88);
  EXPECT_EQ(Row("ISO88595").IndexToNative(31), 0x9F);
}

TEST(Converters, CombiningCharacters) {
  struct Case {
    const char* row;
    uint8_t byte;
    uint8_t combiningClass;  // 0: not combining
  };
  const Case cases[] = {
      {"ISO8859B", 0xE8, 107}, {"ISO8859B", 0xD1, 0},  {"ISO8859B", 0xD8, 103},
      {"ISO8859B", 0xDA, 9},   {"CP874", 0xE8, 107},   {"ISO88598", 0xC0, 10},
      {"ISO88598", 0xCC, 21},  {"ISO88598", 0xC8, 18}, {"ISO88598", 0xD2, 25},
      {"ISO88598", 0xCE, 0},   {"ISO88598", 0xD3, 0},  {"CP1255", 0xC0, 10},
      {"ISO88596", 0xEB, 27},  {"ISO88596", 0xF2, 34}, {"ISO88596", 0xEA, 0},
      {"ISO88591", 0xE9, 0},   {"CP1252", 0xE9, 0},
  };
  for (const Case& c : cases) {
    const CDbcs_Converter& conv = Row(c.row);
    EXPECT_EQ(conv.IsCombiningSingleByte(&c.byte), c.combiningClass != 0) << c.row << " " << int(c.byte);
    EXPECT_EQ(conv.CombiningClassOfSingleByte(&c.byte), c.combiningClass) << c.row << " " << int(c.byte);
  }
}

TEST(Converters, ReplacementsAndCompatibility) {
  EXPECT_EQ(Row("KANJIEUC").ReplacementChar(), 0xA1A6);
  // The same JIS character in three encodings: 0xA1A6 without its high bits is 0x2126, and its
  // Shift JIS form is 0x8145.
  EXPECT_EQ(Objects().kanji.ReplacementChar(), 0x2126);
  EXPECT_EQ(Row("SHIFTJIS").ReplacementChar(), 0x8145);
  EXPECT_EQ(Row("CP932").ReplacementChar(), 0x8145);
  EXPECT_EQ(Row("CP936").ReplacementChar(), '?');
  EXPECT_EQ(Row("ISO88591").ReplacementChar(), '?');
  EXPECT_TRUE(Row("ISO88591").IsCompatibleWith(&Row("CP1252")));
  EXPECT_TRUE(Row("CP1252").IsCompatibleWith(&Row("ISO88591")));
  EXPECT_FALSE(Row("ISO88591").IsCompatibleWith(&Row("ISO88592")));
  // A double-byte row is not compatible even with itself.
  EXPECT_FALSE(Row("CP949").IsCompatibleWith(&Row("CP949")));
  EXPECT_FALSE(Objects().unassigned.IsCompatibleWith(&Objects().unassigned));
}

TEST(Converters, UnifiedIndexIsOneCharacterPerCodePoint) {
  const CharacterTables& t = Tables();
  ASSERT_GT(t.UnifiedCount(), 30000u);
  for (uint16_t u = 0; u < t.UnifiedCount(); ++u) {
    ASSERT_EQ(t.UnicodeToUnified(t.UnifiedToUnicode(u)), u);
    if (u) {
      // Strictly rising code points, together with the round trip above, rule out two unified
      // indexes for one character.
      ASSERT_LT(t.UnifiedToUnicode(u - 1), t.UnifiedToUnicode(u));
    }
  }
  // Compatibility ideographs fold onto the ideograph they stand for.
  EXPECT_EQ(t.UnicodeToUnified(0xF900), t.UnicodeToUnified(0x8C48));
  EXPECT_EQ(t.UnicodeToUnified(0x212B), t.UnicodeToUnified(0x00C5));
  EXPECT_EQ(t.UnicodeToUnified(0x10000), kNoIndex);
  EXPECT_EQ(t.UnicodeToUnified(0x0041), kNoIndex);
  // Folding sends several code points to one index, so there must be more mapped code points than
  // indexes.
  EXPECT_GT(t.MappedCodePointCount(), t.UnifiedCount());
}

}  // namespace
