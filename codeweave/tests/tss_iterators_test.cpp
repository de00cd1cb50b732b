// Tests the TSS conversions' own cases (fixed bytes, set forms, code-point forms, invalid
// sequences, native target) and the TSS iterators: units and code points handed out, the
// input-unit operations, held-back blanks, padding, capacity, Reset, Finalize and errors.
#include <gtest/gtest.h>

#include "codeweave/tests/conversion_test_util.h"

namespace {

using namespace cwtest;

// One conversion run under the converter named by row. A non-negative result is the number of
// output units without the terminator, while -1 marks a malformed sequence and -3 a substituted
// character. An empty report means that none is expected.
struct TssCase {
  const char* row;
  Conversion f;
  Bytes in;
  uint32_t flags;
  Bytes out;
  int32_t result;
  uint32_t consumed, characters;
  std::string report;
};

// Runs single inputs through the TSS conversions and compares output, result, counts and report
// with the table. The current converter is set for each case, because the reading of high bytes
// and the native codes depend on it.
TEST(TssConversions, Cases) {
  const uint32_t T = TssFlagNoTerminator, N = TssFlagNulEndsInput, M = TssFlagModifiedUtf8;
  // Unreadable input such as 9B BC 80 80, which would be code point 0, gives U+26A0 (E2 9A A0) in
  // UTF-8 and result -3. A native target has two substitutes: under ISO88591 the byte 0x80 becomes
  // '?' but 9B 9C 9D 45 becomes a blank, while CP1252 has a code for the latter, 0x85. With M,
  // U+10000 is written as two surrogates of three bytes each, yet counts as one character.
  const TssCase cases[] = {
      {"ISO88591", CodeweaveTssToUtf8, {'A', 0x80, 0x8B}, T, {'A', 0xE2, 0x94, 0x8C, 0xEF, 0xA3, 0xA0}, 7, 3, 3, ""},
      {"ISO88591", CodeweaveTssToUtf16Bytes, {'A', 0x80, 0x8B}, T | 1, {0, 'A', 0x25, 0x0C, 0xF8, 0xE0}, 6, 3, 3, ""},
      {"ISO88591", CodeweaveTssToUtf8, {0x9B, 0xC0, 0x80, 0x80}, T | M, {0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}, 6, 4, 1, ""},
      {"ISO88591", CodeweaveTssToUtf8, {0x9B, 0xBC, 0x80, 0x80}, T, {0xE2, 0x9A, 0xA0}, -3, 4, 1, ""},
      {"ISO88591", CodeweaveTssToUtf8, {0x9B, 0x30, 0xA1, 0xA1}, T, {0xE2, 0x9A, 0xA0}, -3, 4, 1, ""},
      {"ISO88591", CodeweaveTssToNative, {0x9B, 0x30, 0xA1, 0xA1}, T, {'?'}, -3, 4, 1, ""},
      {"ISO88591", CodeweaveTssToUtf8, {'A', 0x9B, 0x25}, 0, {'A', 0}, -1, 3, 1, "Premature end of data: 9B2500 (TSS)"},
      {"ISO88591", CodeweaveTssToUtf8, {'A', 0x9B, 0x00, 'B'}, 0, {'A', 0}, -1, 3, 1, "Incorrectly terminated sequence: 9B00 (TSS)"},
      {"ISO88591", CodeweaveTssToUtf8, {0x9B}, 0, {0}, -1, 1, 0, "Premature end of data: 9B00 (TSS)"},
      {"ISO88591", CodeweaveTssToUtf16Bytes, {0x9B, 0x25, 0xB0, 0x00}, 0, {0, 0}, -1, 4, 0, "Incorrectly terminated sequence: 9B25B000 (TSS)"},
      {"ISO88591", CodeweaveTssToNative, {0x9B, 0x25, 0xB0}, N, {0}, -1, 3, 0, "Premature end of data: 9B25B000 (TSS)"},
      {"ISO88591", CodeweaveTssToUtf8, {'A', 'B', 0, 'C'}, N, {'A', 'B', 0}, 2, 3, 2, ""},
      {"ISO88591", CodeweaveTssToNative, {0x80, 0xE9, 0x9B, 0x9C, 0x9D, 0x45}, T, {'?', 0xE9, ' '}, -3, 6, 3, ""},
      {"CP1252", CodeweaveTssToNative, {0xE9, 0x9B, 0x9C, 0x9D, 0x45}, T, {0xE9, 0x85}, 2, 5, 2, ""},
      {"ISO8859D", CodeweaveTssToUtf8, {0x9B, 0x9C, 0x9D, 0x45}, T, {0xE2, 0x80, 0xA6}, 3, 4, 1, ""},
      {"CP932", CodeweaveTssToNative, {0x80, 0xE9}, T, {0x84, 0xA1, 0x81, 0x45}, -3, 2, 2, ""},
      {"KANJIEUC", CodeweaveTssToNative, {0x9B, 0x21, 0x30, 0x21, 0x9B, 0x23, 0x21, 0xB1}, T, {0xB0, 0xA1, 0x8E, 0xB1}, 4, 8, 2, ""},
      {"KOREAN", CodeweaveTssToUtf8, {0x9B, 0xBC, 0x81, 0xE9, 0xE9}, T, {0xC3, 0xA9, 0xC3, 0xA9}, 4, 5, 2, ""},
  };
  CaptureReports capture;
  for (const TssCase& c : cases) {
    uint8_t row = TssFindConverter(c.row);
    TssSetCurrentConverterIndex(row == 29 ? TssFindConverter("CP949") : row);
    auto o = RunConversion<uint8_t>(c.f, c.in, c.flags);
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.result, c.result);
    // Bytes of a broken sequence and an ending NUL count as consumed but not as characters: 'A' 9B
    // 25 gives 3 and 1, and 'A' 'B' 0 'C' with N gives 3 and 2.
    EXPECT_EQ(o.control.inputConsumed, c.consumed);
    EXPECT_EQ(o.control.charactersConverted, c.characters);
    // The message shows the bytes read with 00 in the place where the sequence failed, so 9B 25 at
    // the end of input reads 9B2500. Only its wording tells a missing byte from a real zero byte.
    // The next check catches a second report.
    EXPECT_EQ(Reports().empty() ? "" : Reports()[0].message, c.report);
    EXPECT_LE(Reports().size(), 1u);
  }
  // The current converter outlives the test, and later tests here that set none expect row 0.
  TssSetCurrentConverterIndex(0);
}

// The units a whole walk hands out, and Finalize's result and out fields.
template <typename Unit>
struct Walked {
  std::vector<Unit> units;
  int32_t result;
  TssConversionControl control;
};

// Walks with HasNext and GetNext. There is no output buffer: capacity only limits how many units
// are handed out. Note that the parameters come in the opposite order to the control's fields,
// where maxCharacters precedes the capacity.
Walked<uint16_t> Walk16(const Bytes& in, uint32_t flags, uint32_t capacity = 0xFFFFFFFF,
                        uint32_t maxCharacters = 0xFFFFFFFF) {
  TssIteratorState s;
  Walked<uint16_t> w{{}, 0, {uint32_t(in.size()), maxCharacters, capacity, flags, 0, 0, 0}};
  TssIteratorTssToUtf16_Initialize(&s, in.data(), &w.control);
  // The bound of 64, far above what the inputs here yield, ends the loop if HasNext keeps
  // returning true.
  while (TssIteratorTssToUtf16_HasNext(&s) && w.units.size() < 64)
    w.units.push_back(TssIteratorTssToUtf16_GetNext(&s));
  w.result = TssIteratorTssToUtf16_Finalize(&s, &w.control);
  return w;
}

// Walks with GetCurrent, which does not move on, so SkipCurrent must do it before the next read.
// HasNext lets the loop start when nothing is current yet; the expected units begin with the first
// character, so that first SkipCurrent must not lose it.
Walked<uint32_t> Walk32(const Bytes& in, uint32_t flags) {
  TssIteratorState s;
  Walked<uint32_t> w{{}, 0, {uint32_t(in.size()), 0xFFFFFFFF, 0xFFFFFFFF, flags, 0, 0, 0}};
  TssIteratorTssToUtf32_Initialize(&s, in.data(), &w.control);
  while (TssIteratorTssToUtf32_SkipCurrent(&s) || TssIteratorTssToUtf32_HasNext(&s)) {
    w.units.push_back(TssIteratorTssToUtf32_GetCurrent(&s));
    if (w.units.size() > 64) break;
  }
  w.result = TssIteratorTssToUtf32_Finalize(&s, &w.control);
  return w;
}

TEST(TssIterators, UnitsAndCodePoints) {
  // The four bytes are the code-point form of U+10000: the second byte is 0xBC plus the bits above
  // the low 14 (0xBC + 4 = 0xC0), and the last two carry seven bits each with the high bit set.
  const Bytes in = {'A', 0x9B, 0xC0, 0x80, 0x80, 'B'};
  auto w = Walk16(in, TssFlagNoTerminator);
  EXPECT_EQ(w.units, (std::vector<uint16_t>{0x41, 0xD800, 0xDC00, 0x42}));
  EXPECT_EQ(w.result, 4);
  // The surrogate pair is two units of output but one character, hence 4 written and 3 converted.
  // The UTF-32 walk below counts it as one unit.
  EXPECT_EQ(w.control.outputWritten, 4u);
  EXPECT_EQ(w.control.charactersConverted, 3u);
  EXPECT_EQ(w.control.inputConsumed, 6u);
  auto w32 = Walk32(in, TssFlagNoTerminator);
  EXPECT_EQ(w32.units, (std::vector<uint32_t>{0x41, 0x10000, 0x42}));
  EXPECT_EQ(w32.control.outputWritten, 3u);
  EXPECT_EQ(Walk16(in, 0).units.back(), 0);  // the terminator unit, not counted
  EXPECT_EQ(Walk16(in, 0).control.outputWritten, 4u);
}

struct WalkCase {
  Bytes in;
  uint32_t flags, capacity, maxCharacters;
  std::vector<uint16_t> units;
  int32_t result;
  uint32_t characters;
};

// Checks that a walk without a buffer obeys flags, capacity and character limit and reports the
// same kinds of result as a conversion.
TEST(TssIterators, CountingLikeAConversion) {
  const uint32_t T = TssFlagNoTerminator, H = TssFlagHoldBackBlanks, A = 0xFFFFFFFF;
  // Held-back blanks come out once 'B' follows them and are dropped at the end of the input.
  // Padding fills the capacity but is not counted, so 'A' 'B' in 5 units still gives 2. A
  // character that does not fit is counted although none of its units is handed out: with capacity
  // 2, 'A' and a surrogate pair give only 'A', result -2 and 2 characters.
  const WalkCase cases[] = {
      {{'A', ' ', ' ', 'B'}, T | H, A, A, {'A', ' ', ' ', 'B'}, 4, 4},
      {{'A', ' ', ' '}, T | H, A, A, {'A'}, 1, 1},
      {{'A', 'B'}, 0, A, 1, {'A', 0}, 1, 1},
      {{'A', 'B'}, 0, 1, A, {'A'}, -2, 2},
      {{'A', 'B'}, TssFlagPadWithBlanks, 5, A, {'A', 'B', ' ', ' ', ' '}, 2, 2},
      {{'A', ' ', ' '}, H | TssFlagPadWithBlanks, 4, A, {'A', ' ', ' ', ' '}, 1, 1},
      {{'A', 0x9B, 0xC0, 0x80, 0x80}, 0, 2, A, {'A'}, -2, 2},
      {{0x9B, 0x30, 0x21, 0x21}, 0, A, A, {0x26A0, 0}, -3, 1},
  };
  for (const WalkCase& c : cases) {
    auto w = Walk16(c.in, c.flags, c.capacity, c.maxCharacters);
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(w.units, c.units);
    EXPECT_EQ(w.result, c.result);
    EXPECT_EQ(w.control.charactersConverted, c.characters);
  }
}

// Raw input-unit calls and decoding calls share one position in the input, so a caller can step
// over bytes itself and then go on decoding.
TEST(TssIterators, CurrentNextInputUnitsResetAndErrors) {
  const Bytes in = {0x1B, 'x', 'A', 'B'};
  TssConversionControl c{4, 0xFFFFFFFF, 0xFFFFFFFF, TssFlagNoTerminator, 0, 0, 0};
  TssIteratorState s;
  TssIteratorTssToUtf16_Initialize(&s, in.data(), &c);
  EXPECT_TRUE(TssIteratorTssToUtf16_HasNextInputUnit(&s));
  EXPECT_EQ(TssIteratorTssToUtf16_GetCurrentInputUnit(&s), 0x1B);
  EXPECT_TRUE(TssIteratorTssToUtf16_SkipCurrentInputUnit(&s));
  EXPECT_TRUE(TssIteratorTssToUtf16_SkipCurrentInputUnit(&s));
  EXPECT_EQ(TssIteratorTssToUtf16_GetCurrent(&s), 'A');
  EXPECT_EQ(TssIteratorTssToUtf16_GetCurrent(&s), 'A');
  EXPECT_EQ(TssIteratorTssToUtf16_GetNext(&s), 'A');
  EXPECT_EQ(TssIteratorTssToUtf16_GetNextInputUnit(&s), 'B');  // the raw byte, not decoded
  EXPECT_FALSE(TssIteratorTssToUtf16_HasNextInputUnit(&s));
  EXPECT_FALSE(TssIteratorTssToUtf16_HasNext(&s));
  // U+FFFF is also a character that TSS can hold, so HasNext, not this value, tells the end
  // reliably.
  EXPECT_EQ(TssIteratorTssToUtf16_GetNext(&s), 0xFFFF);
  // The three bytes taken raw count as consumed but not as characters or output; only 'A' was
  // decoded.
  EXPECT_EQ(TssIteratorTssToUtf16_Finalize(&s, &c), 1);
  EXPECT_EQ(c.inputConsumed, 4u);
  EXPECT_EQ(c.charactersConverted, 1u);
  // Reset: the walk starts afresh.
  EXPECT_EQ(TssIteratorTssToUtf16_Reset(&s), 0);
  std::vector<uint16_t> again;
  while (TssIteratorTssToUtf16_HasNext(&s)) again.push_back(TssIteratorTssToUtf16_GetNext(&s));
  // The two bytes skipped raw before are now decoded like the rest. Reset is given neither input
  // nor control, so the input must still be alive here.
  EXPECT_EQ(again, (std::vector<uint16_t>{0x1B, 'x', 'A', 'B'}));
  EXPECT_EQ(TssIteratorTssToUtf16_Finalize(&s, &c), 4);
  EXPECT_EQ(c.charactersConverted, 4u);
  EXPECT_FALSE(TssIteratorTssToUtf16_SkipCurrentInputUnit(&s));  // nothing left

  // An input ending with 0x9B: reported once under the UTF-32 iterator's name.
  CaptureReports capture;
  const Bytes cut = {'A', 0x9B};
  c = {2, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0};
  TssIteratorTssToUtf32_Initialize(&s, cut.data(), &c);
  std::vector<uint32_t> units;
  while (TssIteratorTssToUtf32_HasNext(&s)) units.push_back(TssIteratorTssToUtf32_GetNext(&s));
  // The cut-off sequence ends the walk like the end of the input, terminator included. The error
  // shows only in the result of Finalize.
  EXPECT_EQ(units, (std::vector<uint32_t>{'A', 0}));
  EXPECT_EQ(TssIteratorTssToUtf32_GetCurrent(&s), 0xFFFFFFFFu);
  EXPECT_EQ(TssIteratorTssToUtf32_Finalize(&s, &c), -1);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].name, "CodeweaveTssToUtf32");
  EXPECT_EQ(Reports()[0].message, "Premature end of data: 9B00 (TSS)");
  TssIteratorTssToUtf16_Initialize(nullptr, cut.data(), &c);  // ignored
  EXPECT_FALSE(TssIteratorTssToUtf16_HasNext(nullptr));
}

TEST(TssIterators, CombiningMarksComeOutInCanonicalOrder) {
  TssSetCurrentConverterIndex(TssFindConverter("ISO88598"));
  uint8_t dagesh;
  const uint16_t point = 0x5BC;
  // One UTF-16 unit in and room for one byte out: without TssFlagNoTerminator the terminator would
  // need room as well.
  TssConversionControl c{1, 0xFFFFFFFF, 1, TssFlagNoTerminator, 0, 0, 0};
  // The byte for U+05BC is taken from the converter itself. The assertion stops the test before an
  // unset dagesh could be used.
  ASSERT_EQ(CodeweaveUtf16ToNative(&point, &dagesh, &c), 1);
  const Bytes in = {0xE0, dagesh, 0xC8, 0xE1};
  // U+05B8 has combining class 18 and U+05BC has 21, so the marks change places between the two
  // letters. With TssFlagNoCombiningReorder they keep the input order.
  EXPECT_EQ(Walk32(in, TssFlagNoTerminator).units, (std::vector<uint32_t>{0x5D0, 0x5B8, 0x5BC, 0x5D1}));
  EXPECT_EQ(Walk16(in, TssFlagNoTerminator | TssFlagNoCombiningReorder).units,
            (std::vector<uint16_t>{0x5D0, 0x5BC, 0x5B8, 0x5D1}));
  // Finalize in the middle of a run releases the queue (checked by the leak sanitizer).
  TssIteratorState s;
  TssConversionControl w{4, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0};
  TssIteratorTssToUtf16_Initialize(&s, in.data(), &w);
  EXPECT_EQ(TssIteratorTssToUtf16_GetNext(&s), 0x5D0);
  // This mark comes third in the input but is handed out second, so U+05BC is still waiting when
  // Finalize is called.
  EXPECT_EQ(TssIteratorTssToUtf16_GetNext(&s), 0x5B8);
  EXPECT_EQ(TssIteratorTssToUtf16_Finalize(&s, &w), 2);  // units handed out so far
  TssSetCurrentConverterIndex(0);
}

}  // namespace
