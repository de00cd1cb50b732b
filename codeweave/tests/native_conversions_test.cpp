// Tests the conversions from and to native text: every character of every registry row
// against the character maps, in both directions and through legacy TSS; the reordering of
// combining characters against ICU's normalisation; native input errors; TssFindTss.
#include <gtest/gtest.h>
#include <unicode/unorm2.h>

#include <random>

#include "codeweave/conversion_stage.h"
#include "codeweave/converter_objects.h"
#include "codeweave/tests/conversion_test_util.h"

namespace {

using namespace cwtest;
using codeweave::CDbcs_Converter;

// As the UTF-T mode hook, a result of 0 selects the legacy TSS forms. With no hook installed the
// conversions write UTF-T.
int Legacy() { return 0; }

// The current converter and the mode hook are global, so they are reset even when an assertion
// leaves a test early.
struct NativeConversions : ::testing::Test {
  void TearDown() override {
    TssSetCurrentConverterIndex(0);
    TssSetUtftModeHandler(nullptr);
  }
};

// The code point the maps give a native character, or 0xFFFF.
uint32_t MappedCodePoint(const CDbcs_Converter& c, const Bytes& ch) {
  // The length of the character chooses the lookup. A code without an index passes through both
  // maps as "no character" and comes out as 0xFFFF.
  uint16_t index = ch.size() == 2 ? c.DoubleByteIndex(ch.data()) : c.SingleByteIndex(ch.data());
  return codeweave::Tables().UnifiedToUnicode(c.maps->UnifiedOfCodeIndex(index));
}

TEST_F(NativeConversions, EveryCharacterOfEveryRowAgreesWithTheMaps) {
  CaptureReports capture;
  std::vector<const CDbcs_Converter*> seen;
  for (uint8_t row = 0; row < TssGetConverterCount(); ++row) {
    const CDbcs_Converter& c = *codeweave::Registry()[row].converter;
    // Rows such as CP936 and GB2312 share one converter object, so the second would repeat the
    // whole walk.
    if (std::find(seen.begin(), seen.end(), &c) != seen.end()) continue;
    seen.push_back(&c);
    TssSetCurrentConverterIndex(row);
    size_t characters = 0;
    for (int b = 0x80; b <= 0xFF; ++b) {
      std::vector<Bytes> inputs;
      const uint8_t lead = uint8_t(b);
      // A lead byte is tried with all 256 second bytes, including the invalid ones, so the error
      // path is covered as well as the maps.
      if (c.IsLeadByte(&lead))
        for (int t = 0; t <= 0xFF; ++t) inputs.push_back({lead, uint8_t(t)});
      else
        inputs.push_back({lead});
      for (const Bytes& in : inputs) {
        // A zero second byte is expected to be an error whatever IsTrailByte says of it.
        bool valid = in.size() == 2 ? in[1] != 0 && c.IsTrailByte(in.data()) : c.IsValidSingleByte(in.data());
        Reports().clear();
        auto u = RunConversion<uint16_t>(CodeweaveNativeToUtf16, in, TssFlagNoTerminator);
        SCOPED_TRACE(testing::Message() << TssGetConverterName(row) << " " << std::hex << int(in[0])
                                        << " " << (in.size() == 2 ? int(in[1]) : -1));
        // Bad input is consumed too: both bytes of an invalid pair count, so a caller can continue
        // behind it.
        ASSERT_EQ(u.control.inputConsumed, in.size());
        if (!valid) {
          ASSERT_EQ(u.result, -1);
          ASSERT_EQ(Reports().size(), 1u);
          continue;
        }
        ++characters;
        uint32_t cp = MappedCodePoint(c, in);
        // A valid code without a character is no input error: it is replaced by U+26A0 and the
        // result is -3, whereas an invalid sequence gives -1 and one report.
        if (cp == 0xFFFF) {
          ASSERT_EQ(u.result, -3);
          ASSERT_EQ(u.out, Units{0x26A0});
          continue;
        }
        ASSERT_EQ(u.result, 1);
        ASSERT_EQ(u.out, Units{uint16_t(cp)});
        // Back to native: a character of the same code point (duplicates fold to one code).
        auto n = RunConversion<uint8_t>(CodeweaveUtf16ToNative, u.out, TssFlagNoTerminator);
        ASSERT_GT(n.result, 0);
        auto again = RunConversion<uint16_t>(CodeweaveNativeToUtf16, n.out, TssFlagNoTerminator);
        ASSERT_EQ(again.out, u.out);
        // Through legacy TSS and back, without a replacement.
        TssSetUtftModeHandler(Legacy);
        // The hook is still set for the way back, so both directions run in legacy mode.
        auto tss = RunConversion<uint8_t>(CodeweaveNativeToTss, in, TssFlagNoTerminator);
        ASSERT_GT(tss.result, 0);
        auto fromTss = RunConversion<uint8_t>(CodeweaveTssToNative, tss.out, TssFlagNoTerminator);
        // The same code, or for a duplicate a code of the same character.
        ASSERT_GT(fromTss.result, 0);
        // Duplicate codes may return as the preferred code, so differing bytes pass if they decode
        // to the same character.
        ASSERT_TRUE(fromTss.out == in ||
                    RunConversion<uint16_t>(CodeweaveNativeToUtf16, fromTss.out, TssFlagNoTerminator).out == u.out);
        // Without the hook the same input goes through the UTF-T form, which must give the same
        // code units.
        TssSetUtftModeHandler(nullptr);
        auto utft = RunConversion<uint16_t>(CodeweaveTssToUtf16, RunConversion<uint8_t>(
            CodeweaveNativeToTss, in, TssFlagNoTerminator).out, TssFlagNoTerminator);
        ASSERT_EQ(utft.out, u.out);
      }
    }
    // Guards against a walk that skipped nearly everything and so checked nothing.
    EXPECT_GT(characters, 60u) << TssGetConverterName(row);
  }
}

// out is the whole output including any terminator, while result leaves the terminator out. An
// empty report means that no message is expected.
struct NativeCase {
  const char* row;
  Conversion f;
  Bytes in;
  uint32_t flags, maxCharacters;
  Bytes out;
  int32_t result;
  uint32_t consumed;
  std::string report;
};

TEST_F(NativeConversions, NativeInputCases) {
  const uint32_t T = TssFlagNoTerminator, N = TssFlagNulEndsInput, A = 0xFFFFFFFF;
  // With N the input {'A', 0, 'B'} ends at its zero: 2 bytes consumed, result 1. Without it the
  // zero is data, and modified UTF-8 writes it as C0 80, so the result is 1 + 2 + 1 = 4. In the
  // cut-off CP936 case the 'A' before the error stays in the output, and the missing trail byte is
  // reported as 00. The limit of one character leaves the second B0 A1 unread.
  const NativeCase cases[] = {
      {"ISO88591", CodeweaveNativeToUtf8, {0x85}, T, A, {0xE2, 0x9A, 0xA0}, -3, 1, ""},
      {"ISO88591", CodeweaveNativeToTss, {0x85}, T, A, {0x9B, 0xBC, 0xCD, 0xA0}, -3, 1, ""},
      {"ISO88591", CodeweaveNativeToUtf16Bytes, {0x85, 'A'}, T | 1, A, {0x26, 0xA0, 0, 'A'}, -3, 2, ""},
      {"ISO88591", CodeweaveNativeToUtf8, {'A', 0, 'B'}, N, A, {'A', 0}, 1, 2, ""},
      {"ISO88591", CodeweaveNativeToUtf8, {'A', 0, 'B'}, TssFlagModifiedUtf8, A, {'A', 0xC0, 0x80, 'B', 0xC0, 0x80}, 4, 3, ""},
      {"ISO88591", CodeweaveNativeToTss, {'A', 0, 'B'}, 0, A, {'A', 0, 'B', 0}, 3, 3, ""},
      {"ISO88591", CodeweaveNativeToTss, {0xE9}, T, A, {0x9B, 0xBC, 0x81, 0xE9}, 4, 1, ""},
      {"CP936", CodeweaveNativeToUtf8, {0xB0, 0xA1, 0xB0, 0xA1}, T, 1, {0xE5, 0x95, 0x8A}, 3, 2, ""},
      {"CP936", CodeweaveNativeToUtf8, {'A', 0x81}, 0, A, {'A', 0}, -1, 2,
       "Premature end of data: 8100 (CP936 / GB2312-80: Simplified Chinese)"},
      {"CP936", CodeweaveNativeToUtf8, {0x81, 0x20}, 0, A, {0}, -1, 2,
       "Incorrectly terminated sequence: 8120 (CP936 / GB2312-80: Simplified Chinese)"},
      {"KANJIEUC", CodeweaveNativeToUtf16Bytes, {0x80}, 0, A, {0, 0}, -1, 1,
       "Incorrect scalar value: 80 (Kanji EUC: Japanese)"},
      {"KANJIEUC", CodeweaveNativeToTss, {0xA1, 0x00}, 0, A, {0}, -1, 2,
       "Incorrectly terminated sequence: A100 (Kanji EUC: Japanese)"},
  };
  CaptureReports capture;
  for (const NativeCase& c : cases) {
    TssSetCurrentConverterIndex(TssFindConverter(c.row));
    // Messages left from the previous case would otherwise be compared with this one.
    Reports().clear();
    auto o = RunConversion<uint8_t>(c.f, c.in, c.flags, 0xFFFFFFFF, c.maxCharacters);
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.control.inputConsumed, c.consumed);
    EXPECT_EQ(Reports().empty() ? "" : Reports()[0].message, c.report);
    EXPECT_LE(Reports().size(), 1u);
  }
}

struct LegacyCase {
  const char* row;
  Bytes native, tss;
  int32_t result;
};

TEST_F(NativeConversions, LegacyTssForms) {
  // A double-byte character takes four bytes, starting with 0x9B. KANJIEUC B0 A1 loses its high
  // bits to become 30 21, and SHIFTJIS 88 9F is the same JIS character, so both give 9B 21 30 21.
  // CP936 keeps its bytes B0 A1 unchanged. ISO88591 has no character at 0x85 and writes '?' with
  // result -3.
  const LegacyCase cases[] = {
      {"CP1252", {0x85}, {0x9B, 0x9C, 0x9D, 0x45}, 4},
      {"ISO88591", {0x85, 'a', ' '}, {'?', 'a', ' '}, -3},
      {"ISO88595", {0x9F}, {0x9F}, 1},
      {"CP936", {0xB0, 0xA1}, {0x9B, 0x25, 0xB0, 0xA1}, 4},
      {"KANJIEUC", {0xB0, 0xA1, 0x8E, 0xB1}, {0x9B, 0x21, 0x30, 0x21, 0x9B, 0x23, 0x21, 0xB1}, 8},
      {"SHIFTJIS", {0x88, 0x9F}, {0x9B, 0x21, 0x30, 0x21}, 4},
  };
  TssSetUtftModeHandler(Legacy);
  for (const LegacyCase& c : cases) {
    TssSetCurrentConverterIndex(TssFindConverter(c.row));
    auto o = RunConversion<uint8_t>(CodeweaveNativeToTss, c.native, TssFlagNoTerminator);
    EXPECT_EQ(o.out, c.tss) << c.row;
    EXPECT_EQ(o.result, c.result) << c.row;
  }
}

// Canonical order of combining marks: the library's reorder of native and TSS text gives
// what ICU's canonical decomposition gives for the same characters.
TEST_F(NativeConversions, CombiningReorderAgreesWithIcu) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  ASSERT_TRUE(U_SUCCESS(status));
  // A fixed seed makes a failing run number repeatable.
  std::mt19937 random(2024);
  for (const char* name : {"ISO88596", "ISO88598", "ISO8859B", "CP1256", "CP1255", "CP874"}) {
    uint8_t row = TssFindConverter(name);
    TssSetCurrentConverterIndex(row);
    const CDbcs_Converter& c = *codeweave::Registry()[row].converter;
    Bytes bases, marks;
    for (int b = 0xA0; b <= 0xFF; ++b) {
      const uint8_t byte = uint8_t(b);
      uint32_t cp = MappedCodePoint(c, {byte});
      UChar decomposition[8];
      // ICU returns a negative length for a character without a decomposition. Others are left out
      // because NFD would replace them, and the comparison is about order alone.
      if (cp == 0xFFFF ||
          unorm2_getDecomposition(nfd, UChar32(cp), decomposition, 8, &status) >= 0)
        continue;  // only characters that are their own decomposition
      (c.IsCombiningSingleByte(&byte) ? marks : bases).push_back(byte);
    }
    ASSERT_GE(marks.size(), 3u) << name;
    bool isoRow = name[0] == 'I';
    for (int run = 0; run < 400; ++run) {
      Bytes in;
      // Strings have 2 to 8 characters, about two thirds of them marks, so runs long enough to
      // need sorting are common.
      for (int k = 0, n = 2 + int(random() % 7); k < n; ++k)
        in.push_back(random() % 3 ? marks[random() % marks.size()] : bases[random() % bases.size()]);
      // The unsorted conversion supplies the input for ICU, so both sides start from the same code
      // points.
      auto inOrder = RunConversion<uint16_t>(CodeweaveNativeToUtf16, in,
                                             TssFlagNoTerminator | TssFlagNoCombiningReorder);
      UChar expected[32];
      int32_t n = unorm2_normalize(nfd, reinterpret_cast<const UChar*>(inOrder.out.data()),
                                   int32_t(inOrder.out.size()), expected, 32, &status);
      ASSERT_TRUE(U_SUCCESS(status));
      Units want(expected, expected + n);
      auto reordered = RunConversion<uint16_t>(CodeweaveNativeToUtf16, in, TssFlagNoTerminator);
      ASSERT_EQ(reordered.out, want) << name << " run " << run;
      // Characters that waited in the reorder queue are counted like the others.
      ASSERT_EQ(reordered.control.charactersConverted, in.size());
      // TSS single bytes stand for the ISO set, so this shortcut does not carry over to the
      // code-page rows.
      if (isoRow) {  // the same bytes as TSS single bytes under the ISO row
        ASSERT_EQ(RunConversion<uint16_t>(CodeweaveTssToUtf16, in, TssFlagNoTerminator).out, want);
        ASSERT_EQ(RunConversion<uint16_t>(CodeweaveTssToUtf16, in,
                                          TssFlagNoTerminator | TssFlagNoCombiningReorder).out,
                  inOrder.out);
      }
    }
  }
}

TEST_F(NativeConversions, CombiningEdgeCases) {
  TssSetCurrentConverterIndex(TssFindConverter("ISO88598"));
  // Letter, U+05BC (class 21), U+05B8 (class 18), letter.
  const uint8_t dagesh = RunConversion<uint8_t>(CodeweaveUtf16ToNative, Units{0x5BC}).out[0];
  // Confirms that 0xC8 is U+05B8, on which the expected orders below rest.
  ASSERT_EQ(RunConversion<uint16_t>(CodeweaveNativeToUtf16, Bytes{0xC8}).out, (Units{0x5B8, 0}));
  // The marks stand in the wrong order on purpose: class 21 before class 18. Sorting must swap
  // them without moving either letter.
  const Bytes in = {0xE0, dagesh, 0xC8, 0xE1};
  EXPECT_EQ(RunConversion<uint16_t>(CodeweaveNativeToUtf16, in).out,
            (Units{0x5D0, 0x5B8, 0x5BC, 0x5D1, 0}));
  EXPECT_EQ(RunConversion<uint16_t>(CodeweaveNativeToUtf16, in, TssFlagNoCombiningReorder).out,
            (Units{0x5D0, 0x5BC, 0x5B8, 0x5D1, 0}));
  // A run at the end is sorted before the terminator; TSS to native never reorders.
  EXPECT_EQ(RunConversion<uint16_t>(CodeweaveTssToUtf16, Bytes{0xE0, dagesh, 0xC8}).out,
            (Units{0x5D0, 0x5B8, 0x5BC, 0}));
  EXPECT_EQ(RunConversion<uint8_t>(CodeweaveTssToNative, Bytes{0xE0, dagesh, 0xC8}).out,
            (Bytes{0xE0, dagesh, 0xC8, 0}));
  // An invalid sequence after queued marks: the marks are written, then -1.
  auto o = RunConversion<uint16_t>(CodeweaveTssToUtf16, Bytes{0xE0, dagesh, 0xC8, 0x9B});
  EXPECT_EQ(o.out, (Units{0x5D0, 0x5B8, 0x5BC, 0}));
  EXPECT_EQ(o.result, -1);
  // An unmappable character closing a run comes after it as U+26A0.
  o = RunConversion<uint16_t>(CodeweaveTssToUtf16, Bytes{dagesh, 0xC8, 0x9B, 0x30, 0xA1, 0xA1});
  EXPECT_EQ(o.out, (Units{0x5B8, 0x5BC, 0x26A0, 0}));
  EXPECT_EQ(o.result, -3);
  // The character limit ends a run too.
  o = RunConversion<uint16_t>(CodeweaveNativeToUtf16, in, 0, 0xFFFFFFFF, 3);
  // The limit stops before the fourth character, so no following letter closes the run; the two
  // marks must still be sorted and written.
  EXPECT_EQ(o.out, (Units{0x5D0, 0x5B8, 0x5BC, 0}));
  // Without memory for the queue the marks pass in input order; nothing is lost.
  codeweave::gFailNextQueueAllocation = true;
  uint16_t out[5];
  // The 4 matches the bytes of in, and the 5 matches out: four characters and the terminator,
  // which the result of 4 does not count.
  TssConversionControl c{4, 0xFFFFFFFF, 5, 0, 0, 0, 0};
  EXPECT_EQ(CodeweaveNativeToUtf16(in.data(), out, &c), 4);
  EXPECT_EQ(Units(out, out + 5), (Units{0x5D0, 0x5BC, 0x5B8, 0x5D1, 0}));
}

TEST_F(NativeConversions, FindTss) {
  TssSetCurrentConverterIndex(TssFindConverter("ISO88592"));
  TssConversionErrorHandler hook = [](const char*, const char*, va_list) {};
  TssSetConversionErrorHandler(hook);
  // CP936 (13) and GB2312 (16) share a converter, so either index is a right answer.
  int32_t found = TssFindTss(0x9B25B0A1, 13);
  EXPECT_TRUE(found == 13 || found == 16) << found;
  EXPECT_EQ(TssFindTss(0x9B25B0A1, 0), found);  // the last index found is tried first
  EXPECT_EQ(TssFindTss(0x9BC3EC80, 0), -1);     // UTF-T above U+FFFF
  // CP932 is row 12, ahead of KANJIEUC and SHIFTJIS, which could hold the character too.
  EXPECT_EQ(TssFindTss(0x9B213021, 0), TssFindConverter("CP932"));  // the first Japanese row
  EXPECT_EQ(TssFindTss('A', 5), TssFindConverter("CP932"));  // again the last one found
  EXPECT_EQ(TssFindTss(0x9BBC81E9, 0), 0);  // U+00E9 in UTF-T form: ISO-8859-1 holds it
  // The search must leave the caller's converter, error hook and mode hook as they were.
  EXPECT_EQ(TssGetCurrentConverterIndex(), TssFindConverter("ISO88592"));
  EXPECT_EQ(TssGetConversionErrorHandler(), hook);
  EXPECT_EQ(TssGetUtftModeHandler(), nullptr);
  // TearDown does not reset the error hook, so it is removed here.
  TssSetConversionErrorHandler(nullptr);
}

}  // namespace
