// Tests the TSS forms: the fixed single bytes, the legacy forms written by the TSS
// converters, the 0x9B set forms and the UTF-T form, and that every Unicode scalar value
// with a TSS form reads back as itself (or, in legacy mode, as the character it folds to).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codeweave/codeweave.h"
#include "codeweave/converter_objects.h"

using namespace codeweave;

namespace {

using Bytes = std::vector<uint8_t>;

const CDbcs_Converter& Row(const char* name) {
  for (uint8_t i = 0; i < kConverterCount; ++i)
    if (std::strcmp(Registry()[i].name, name) == 0) return *Registry()[i].converter;
  throw std::runtime_error(name);
}

// Legacy form of a native character given by its bytes.
Bytes Legacy(const char* row, Bytes native) {
  const CDbcs_Converter& c = Row(row);
  uint16_t index = native.size() == 1 ? c.SingleByteIndex(native.data())
                                      : c.DoubleByteIndex(native.data());
  uint8_t out[4];
  int n = TssLegacyForm(c, index, out);
  return Bytes(out, out + n);
}

uint32_t Read(const CDbcs_Converter& current, Bytes tss) {
  TssDecoded d;
  if (TssDecodeChar(tss.data(), tss.size(), current, &d) != TssDecodeStatus::OK) return 0xDEAD;
  EXPECT_EQ(size_t(d.length), tss.size());
  return TssDecodedCodePoint(d);
}

Bytes Utft(uint32_t cp) {
  uint8_t out[4];
  TssUtftForm(cp, out);
  return Bytes(out, out + 4);
}

TEST(TssForms, LegacyFormsOfNativeCharacters) {
  struct Case {
    const char* row;
    Bytes native, tss;
  };
  const Case cases[] = {
      {"CP1252", {0x85}, {0x9B, 0x9C, 0x9D, 0x45}},
      {"CP1252", {0x80}, {0xA4}},
      {"ISO88591", {0x85}, {}},  // no form
      {"ISO88595", {0x9F}, {0x9F}},
      {"CP1251", {0x88}, {0x9F}},
      {"CP936", {0xB0, 0xA1}, {0x9B, 0x25, 0xB0, 0xA1}},
      {"KANJIEUC", {0xB0, 0xA1}, {0x9B, 0x21, 0x30, 0x21}},
      {"KANJIEUC", {0x8E, 0xB1}, {0x9B, 0x23, 0x21, 0xB1}},
      {"SHIFTJIS", {0x88, 0x9F}, {0x9B, 0x21, 0x30, 0x21}},
      {"SHIFTJIS", {0xB1}, {0x9B, 0x23, 0x21, 0xB1}},
      {"CP932", {0xFA, 0x40}, {0x9B, 0x21, 0x7C, 0x71}},
      {"BIG5", {0xA4, 0x40}, {0x9B, 0x27, 0xA4, 0x40}},
      {"CP949", {0xB0, 0xA1}, {0x9B, 0x31, 0xB0, 0xA1}},
      {"JOHAB", {0x88, 0x61}, {0x9B, 0x32, 0x88, 0x61}},
  };
  for (const Case& c : cases) EXPECT_EQ(Legacy(c.row, c.native), c.tss) << c.row;
}

TEST(TssForms, ReplacementsOfTheTssConverters) {
  uint8_t out[4] = {};
  Objects().tssKanji.TssReplacement(out);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x9B, 0x21, 0x21, 0x26}));
  Objects().tssIso[0].TssReplacement(out);
  EXPECT_EQ(out[0], '?');
}

TEST(TssForms, ReadingDependsOnTheCurrentConverter) {
  struct Case {
    const char* current;
    Bytes tss;
    uint32_t cp;
  };
  const Case cases[] = {
      {"ISO88591", {0xE9}, 0xE9},      {"CP1252", {0xE9}, 0xE9},
      {"CP949", {0xE9}, 0xE9},         {"ISO88595", {0xE9}, 0x0449},
      {"CP1251", {0xE9}, 0x0449},      {"KANJIEUC", {0xA4}, 0x20AC},
      {"ISO88591", {0x9B, 0x9C, 0x9D, 0x45}, 0x2026},
      {"ISO8859D", {0x9B, 0x9C, 0x9D, 0x45}, 0x2026},
      {"ISO88591", {0x9B, 0x9C, 0x9D, 0x4E}, 0x017D},
      {"ISO8859D", {0x9B, 0x9C, 0x9D, 0x4E}, 0x02C7},  // the alternative set
      {"CP936", {0x80}, 0x250C},       {"ISO88591", {0x8A}, 0x253C},
      {"ISO88591", {0x8B}, 0xF8E0},    {"ISO88591", {0x9A}, 0xF8EF},
      {"ISO88591", {0x9B, 0x21, 0x30, 0x21}, 0x4E9C},
      {"ISO88591", {0x9B, 0x23, 0x21, 0xB1}, 0xFF71},
      {"ISO88591", {0x9B, 0x25, 0xB0, 0xA1}, 0x554A},
      {"ISO88591", {0x9B, 0x31, 0xB0, 0xA1}, 0xAC00},
      {"ISO88591", {0x9B, 0x32, 0x88, 0x61}, 0xAC00},
      {"ISO88591", {0x9B, 0x27, 0xA4, 0x40}, 0x4E00},
      {"ISO88591", {0x9B, 0xBC, 0x81, 0xE9}, 0xE9},
      {"ISO88591", {0x9B, 0xC3, 0xEC, 0x80}, 0x1F600},
      {"ISO88591", {0x9B, 0x23, 0x22, 0xB1}, kNoCodePoint},  // Unassigned set
      {"ISO88591", {0x9B, 0x9C, 0x9E, 0x45}, kNoCodePoint},
      {"ISO88591", {0x9B, 0x40, 0x41, 0x42}, kNoCodePoint},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(Row(c.current), c.tss), c.cp) << c.current;
}

TEST(TssForms, IncompleteFourByteForms) {
  const uint8_t cut[] = {0x9B, 0x21, 0x30};
  const uint8_t zero[] = {0x9B, 0x21, 0x00, 0x21};
  TssDecoded d;
  EXPECT_EQ(TssDecodeChar(cut, 3, Row("ISO88591"), &d), TssDecodeStatus::MISSING_BYTE);
  EXPECT_EQ(d.length, 3);
  EXPECT_EQ(TssDecodeChar(zero, 4, Row("ISO88591"), &d), TssDecodeStatus::ZERO_BYTE);
  EXPECT_EQ(d.length, 3);
}

TEST(TssForms, UtftForm) {
  EXPECT_EQ(Utft(0x00E9), (Bytes{0x9B, 0xBC, 0x81, 0xE9}));
  EXPECT_EQ(Utft(0x1F600), (Bytes{0x9B, 0xC3, 0xEC, 0x80}));
  EXPECT_EQ(Utft(0xFFFF), (Bytes{0x9B, 0xBF, 0xFF, 0xFF}));
  EXPECT_EQ(Utft(0x26A0), (Bytes{0x9B, 0xBC, 0xCD, 0xA0}));
  EXPECT_EQ(Utft(0x10FFFF), (Bytes{0x9B, 0xFF, 0xFF, 0xFF}));
}

TEST(TssForms, BoxDrawingAndPrivateUseBytes) {
  uint8_t out[4];
  for (uint8_t b = 0x80; b <= 0x8A; ++b) {
    uint32_t cp = Read(Row("ISO88591"), {b});
    ASSERT_EQ(TssUnicodeForm(cp, Row("CP936"), true, false, out), 1);
    EXPECT_EQ(out[0], b);
    ASSERT_EQ(TssUnicodeForm(cp, Row("CP936"), true, true, out), 4);  // no box drawing
    EXPECT_EQ(Bytes(out, out + 4), Utft(cp));
  }
  EXPECT_EQ(TssUnicodeForm(0x2500, Row("ISO88591"), true, false, out), 1);
  EXPECT_EQ(out[0], 0x88);
  EXPECT_EQ(TssUnicodeForm(0x2501, Row("ISO88591"), true, false, out), 4);
  EXPECT_EQ(TssUnicodeForm(0xF8E5, Row("ISO88591"), false, false, out), 1);
  EXPECT_EQ(out[0], 0x90);
}

// Every scalar value has a UTF-T-mode form that reads back as itself, under any converter.
TEST(TssForms, EveryScalarValueRoundTripsInUtftMode) {
  for (const char* row : {"ISO88591", "CP932", "ISO8859D"}) {
    const CDbcs_Converter& c = Row(row);
    for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      uint8_t out[4];
      int n = TssUnicodeForm(cp, c, true, false, out);
      ASSERT_GT(n, 0) << std::hex << cp;
      TssDecoded d;
      ASSERT_EQ(TssDecodeChar(out, size_t(n), c, &d), TssDecodeStatus::OK);
      ASSERT_EQ(TssDecodedCodePoint(d), cp) << row << " " << std::hex << cp;
    }
  }
}

// In legacy mode a character has a form when the current converter's TSS peer has it; it
// reads back as the character its unified index stands for.
TEST(TssForms, EveryCharacterWithALegacyFormRoundTrips) {
  const CharacterTables& t = Tables();
  for (uint8_t row = 0; row < kConverterCount; ++row) {
    const CDbcs_Converter& c = *Registry()[row].converter;
    size_t forms = 0;
    for (uint32_t cp = 1; cp <= 0xFFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      uint8_t out[4];
      int n = TssUnicodeForm(cp, c, false, false, out);
      if (n == 0) {
        ASSERT_EQ(c.maps->CodeIndexOfUnified(t.UnicodeToUnified(cp)), kNoIndex)
            << Registry()[row].name << " " << std::hex << cp;
        continue;
      }
      ++forms;
      TssDecoded d;
      ASSERT_EQ(TssDecodeChar(out, size_t(n), c, &d), TssDecodeStatus::OK);
      uint32_t want = n == 1 && cp < 0x80 ? cp : t.UnifiedToUnicode(t.UnicodeToUnified(cp));
      if (cp >= 0x2500 && TssBoxDrawingByte(cp)) want = cp;
      if (cp >= kTssPrivateUseFirst && cp < kTssPrivateUseFirst + 16) want = cp;
      ASSERT_EQ(TssDecodedCodePoint(d), want) << Registry()[row].name << " " << std::hex << cp;
    }
    EXPECT_GT(forms, 200u) << Registry()[row].name;
  }
}

// The legacy form of a code point under converter c, from the TSS peer's operations.
Bytes LegacyByOperations(const CDbcs_Converter& c, uint32_t cp) {
  TssEncodedChar e;
  TssEncodeUnified(*c.tssPeer, Tables().UnicodeToUnified(cp), &e);
  if (e.bytes[0] == 0) return {};
  return Bytes(e.bytes, e.bytes + TssFormLength(e.bytes[0]));
}

// The forms tabled by code point are the ones the TSS peer's operations give, for every
// code point of the table's range under every row, the table being built page by page
// as the code points come (pages met out of order included).
TEST(TssForms, TabledLegacyFormsAgreeWithTheOperations) {
  for (uint8_t row = 0; row < kConverterCount; ++row) {
    const CDbcs_Converter& c = *Registry()[row].converter;
    ASSERT_NE(c.tssPeer->unicodeForms, nullptr);
    for (uint32_t k = 0x80; k <= 0xFFFF; ++k) {
      const uint32_t cp = (k * 40503u) % 0xFF80u + 0x80;  // every code point, pages mixed
      Bytes want = LegacyByOperations(c, cp);
      uint8_t out[4];
      int n = c.tssPeer->unicodeForms->Find(*c.tssPeer, cp, out);
      ASSERT_EQ(Bytes(out, out + n), want) << Registry()[row].name << " " << std::hex << cp;
      if ((cp >= 0x2500 && TssBoxDrawingByte(cp)) ||
          (cp >= kTssPrivateUseFirst && cp < kTssPrivateUseFirst + 16))
        continue;
      n = TssUnicodeForm(cp, c, false, false, out);
      ASSERT_EQ(Bytes(out, out + n), want) << Registry()[row].name << " " << std::hex << cp;
    }
  }
}

// Threads that meet the same pages of a fresh table at once all read the one form.
TEST(TssForms, TabledLegacyFormsBuiltByManyThreadsAgree) {
  const CDbcs_Converter& c = Row("CP932");
  UnicodeTssForms forms;
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (uint32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
        uint8_t out[4];
        int n = forms.Find(*c.tssPeer, cp, out);
        wrong[t] += Bytes(out, out + std::max(n, 0)) != LegacyByOperations(c, cp);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

int LegacyMode() { return 0; }

using Conversion = int32_t (*)(const void*, void*, TssConversionControl*);

// The UTF-8 form of a scalar value.
void AppendUtf8(uint32_t cp, std::string* s) {
  if (cp < 0x80) {
    *s += char(cp);
  } else if (cp < 0x800) {
    *s += char(0xC0 | (cp >> 6)), *s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *s += char(0xE0 | (cp >> 12)), *s += char(0x80 | ((cp >> 6) & 0x3F));
    *s += char(0x80 | (cp & 0x3F));
  } else {
    *s += char(0xF0 | (cp >> 18)), *s += char(0x80 | ((cp >> 12) & 0x3F));
    *s += char(0x80 | ((cp >> 6) & 0x3F)), *s += char(0x80 | (cp & 0x3F));
  }
}

// Runs f over the whole input without a terminator; the units written and the result.
std::pair<Bytes, int32_t> ConvertAll(Conversion f, const void* in, size_t length, size_t room) {
  Bytes out(room);
  TssConversionControl c = {uint32_t(length), 0xFFFFFFFF, uint32_t(room), TssFlagNoTerminator,
                            0, 0, 0};
  int32_t r = f(in, out.data(), &c);
  out.resize(std::min<size_t>(c.outputWritten, room));
  return {out, r};
}

// A text of every scalar value (but the meta-max characters U+007F and U+FFFD, which are their
// hooks') converted to TSS is the concatenation of each one's form, the TSS replacement for
// those without one; and the UTF-T forms of every scalar value beyond ASCII converted to native
// text are the codes of their unified index, a replacement for those without one. Under
// single-byte, double-byte and combining code pages, in UTF-T and legacy mode.
TEST(TssForms, ConversionsOfEveryScalarValueAgreeWithTheForms) {
  for (const char* row : {"ISO88591", "CP932", "CP1255"}) {
    const CDbcs_Converter& c = Row(row);
    TssSetCurrentConverterIndex(TssFindConverter(row));
    std::string utf8;
    Bytes utft, native;
    bool nativeReplaced = false;
    for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0x7F || cp == 0xFFFD) continue;
      AppendUtf8(cp, &utf8);
      if (cp < 0x80) continue;
      uint8_t form[4];
      TssUtftForm(cp, form);
      utft.insert(utft.end(), form, form + 4);
      uint16_t code = c.IndexToNative(c.maps->CodeIndexOfUnified(Tables().UnicodeToUnified(cp)));
      if (code <= 1) {
        code = code == 0 ? c.ReplacementChar() : ' ';
        nativeReplaced = true;
      }
      if (code > 0xFF) native.push_back(uint8_t(code >> 8));
      native.push_back(uint8_t(code));
    }
    for (bool legacy : {false, true}) {
      SCOPED_TRACE(testing::Message() << row << (legacy ? " legacy" : " UTF-T"));
      TssSetUtftModeHandler(legacy ? LegacyMode : nullptr);
      Bytes want;
      bool replaced = false;
      for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0x7F || cp == 0xFFFD) continue;
        uint8_t form[4];
        int n = TssUnicodeForm(cp, c, !legacy, false, form);
        if (n == 0) {
          c.tssPeer->TssReplacement(form);
          n = TssFormLength(form[0]);
          replaced = true;
        }
        want.insert(want.end(), form, form + n);
      }
      auto [tss, result] = ConvertAll(CodeweaveUtf8ToTss, utf8.data(), utf8.size(), want.size());
      ASSERT_EQ(result, replaced ? TssResultSubstituted : int32_t(want.size()));
      ASSERT_TRUE(tss == want);
      auto [back, backResult] =
          ConvertAll(CodeweaveTssToNative, utft.data(), utft.size(), native.size());
      ASSERT_EQ(backResult, nativeReplaced ? TssResultSubstituted : int32_t(native.size()));
      ASSERT_TRUE(back == native);
    }
  }
  TssSetUtftModeHandler(nullptr);
  TssSetCurrentConverterIndex(0);
}

}  // namespace
