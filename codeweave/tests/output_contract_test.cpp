// Tests the output contract that every conversion shares: counting of units that did not
// fit, nothing written after the first misfit, the uncounted terminator, the -1/-2/-3
// priority, held-back blanks, padding, modified UTF-8 and byte order, as one table of cases
// run through conversions of different sources and targets.
#include <gtest/gtest.h>

#include "codeweave/tests/conversion_test_util.h"

namespace {

using cwtest::Conversion;
using V = std::vector<uint32_t>;

struct Direction {
  const char* name;
  Conversion f;
  int inWidth, outWidth;  // bytes per input and output unit
};
const Direction kUtf8ToUtf16{"Utf8ToUtf16", CodeweaveUtf8ToUtf16, 1, 2};
const Direction kUtf16ToUtf8{"Utf16ToUtf8", CodeweaveUtf16ToUtf8, 2, 1};
const Direction kUtf8ToUtf16Bytes{"Utf8ToUtf16Bytes", CodeweaveUtf8ToUtf16Bytes, 1, 1};
const Direction kTssToUtf16Bytes{"TssToUtf16Bytes", CodeweaveTssToUtf16Bytes, 1, 1};
const Direction kNativeToUtf8{"NativeToUtf8", CodeweaveNativeToUtf8, 1, 1};
const Direction kUtf8ToNative{"Utf8ToNative", CodeweaveUtf8ToNative, 1, 1};
const Direction kUtf16BytesToTss{"Utf16BytesToTss", CodeweaveUtf16BytesToTss, 1, 1};
const Direction kTssToNative{"TssToNative", CodeweaveTssToNative, 1, 1};
const Direction kNativeToUtf16{"NativeToUtf16", CodeweaveNativeToUtf16, 1, 2};

template <typename In, typename Out>
V RunAs(const Direction& d, const V& in, TssConversionControl* c, int32_t* result) {
  std::vector<In> input(in.begin(), in.end());
  size_t size = c->outputCapacity == 0xFFFFFFFF ? 64 : c->outputCapacity + 1;
  std::vector<Out> buffer(size, Out(0xEEEE));
  *result = d.f(input.data(), buffer.data(), c);
  V out;
  for (Out u : buffer) {
    if (u == Out(0xEEEE)) break;
    out.push_back(u);
  }
  return out;
}

V RunDirection(const Direction& d, const V& in, TssConversionControl* c, int32_t* result) {
  if (d.inWidth == 1 && d.outWidth == 1) return RunAs<uint8_t, uint8_t>(d, in, c, result);
  if (d.inWidth == 1) return RunAs<uint8_t, uint16_t>(d, in, c, result);
  return RunAs<uint16_t, uint8_t>(d, in, c, result);
}

struct Case {
  const Direction& d;
  V in;
  uint32_t flags, capacity, maxCharacters;
  V out;
  int32_t result;
  uint32_t consumed, characters, written;
};

constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr uint32_t kHold = TssFlagHoldBackBlanks, kPad = TssFlagPadWithBlanks;

TEST(OutputContract, SharedByEveryDirection) {
  const Case cases[] = {
      // Sizing: nothing fits, the size needed is still counted.
      {kUtf8ToUtf16, {'A', 'B'}, 0, 0, kAll, {}, -2, 2, 2, 2},
      {kTssToUtf16Bytes, {'A', 0x80}, 0, 0, kAll, {}, -2, 2, 2, 4},
      // A capacity equal to the size: everything, no terminator, no error.
      {kUtf8ToUtf16, {'A', 'B'}, 0, 2, kAll, {'A', 'B'}, 2, 2, 2, 2},
      {kUtf8ToUtf16, {'A', 'B'}, 0, 3, kAll, {'A', 'B', 0}, 2, 2, 2, 2},
      // A character that crosses the capacity is not written, nor anything after it.
      {kUtf16ToUtf8, {'A', 0xE9, 'B'}, 0, 2, kAll, {'A'}, -2, 3, 3, 4},
      {kUtf8ToUtf16, {0xF0, 0x9F, 0x98, 0x80, 'A'}, 0, 1, kAll, {}, -2, 5, 2, 3},
      {kTssToUtf16Bytes, {0x9B, 0xC0, 0x80, 0x80, 'A'}, 1, 3, kAll, {}, -2, 5, 2, 6},
      // Held-back blanks: trailing ones are dropped and not counted.
      {kUtf8ToUtf16, {'A', 'B', ' ', ' '}, kHold, kAll, kAll, {'A', 'B', 0}, 2, 4, 2, 2},
      {kUtf8ToUtf16, {'A', ' ', ' ', 'B'}, kHold, kAll, kAll, {'A', ' ', ' ', 'B', 0}, 4, 4, 4, 4},
      {kTssToNative, {'A', ' ', ' ', 'B'}, kHold, 3, kAll, {'A', ' ', ' '}, -2, 4, 4, 4},
      {kNativeToUtf16, {' ', ' '}, kHold, kAll, kAll, {0}, 0, 2, 0, 0},
      // Padding fills the capacity with blanks and writes no terminator.
      {kUtf8ToUtf16, {'A', 'B'}, kPad, 6, kAll, {'A', 'B', ' ', ' ', ' ', ' '}, 2, 2, 2, 2},
      {kUtf8ToUtf16, {'A', ' ', ' '}, kHold | kPad, 5, kAll, {'A', ' ', ' ', ' ', ' '}, 1, 3, 1, 1},
      {kUtf8ToUtf16Bytes, {'A'}, kPad, 5, kAll, {'A', 0, ' ', 0}, 2, 1, 1, 2},
      {kUtf8ToUtf16Bytes, {'A'}, kPad | 1, 6, kAll, {0, 'A', 0, ' ', 0, ' '}, 2, 1, 1, 2},
      {kUtf16ToUtf8, {'A', 0xE9}, kPad, 2, kAll, {'A'}, -2, 2, 2, 3},  // misfit: no capacity left
      // An unbounded buffer has no end to pad to: the text alone, also after output was written.
      {kUtf8ToUtf16, {'A', 'B'}, kPad, kAll, kAll, {'A', 'B'}, 2, 2, 2, 2},
      {kUtf8ToUtf16, {}, kPad, kAll, kAll, {}, 0, 0, 0, 0},
      // The terminator: one unit, two bytes for a byte stream, C0 80 in modified UTF-8.
      {kUtf8ToUtf16, {}, 0, kAll, kAll, {0}, 0, 0, 0, 0},
      {kUtf8ToUtf16, {'A'}, TssFlagNoTerminator, kAll, kAll, {'A'}, 1, 1, 1, 1},
      {kUtf16ToUtf8, {0}, TssFlagModifiedUtf8, kAll, kAll, {0xC0, 0x80, 0xC0, 0x80}, 2, 1, 1, 2},
      {kUtf16ToUtf8, {'A'}, TssFlagModifiedUtf8, 2, kAll, {'A'}, 1, 1, 1, 1},
      {kUtf8ToUtf16Bytes, {'A'}, 0, kAll, kAll, {'A', 0, 0, 0}, 2, 1, 1, 2},
      {kUtf8ToUtf16Bytes, {'A'}, 1, kAll, kAll, {0, 'A', 0, 0}, 2, 1, 1, 2},
      {kUtf8ToUtf16Bytes, {'A'}, 2, kAll, kAll, {'A', 0, 0, 0}, 2, 1, 1, 2},
      {kUtf8ToUtf16Bytes, {'A'}, 3, kAll, kAll, {'A', 0, 0, 0}, 2, 1, 1, 2},
      // NUL ends the input; the character limit stops reading.
      {kUtf8ToUtf16, {'A', 0, 'B'}, TssFlagNulEndsInput, kAll, kAll, {'A', 0}, 1, 2, 1, 1},
      {kUtf8ToUtf16, {'A', 0, 'B'}, 0, kAll, kAll, {'A', 0, 'B', 0}, 3, 3, 3, 3},
      {kTssToUtf16Bytes, {'A', 'B', 'C'}, 1, kAll, 2, {0, 'A', 0, 'B', 0, 0}, 4, 2, 2, 4},
      // Result priority: invalid over too small over substituted.
      {kUtf8ToNative, {0xC4, 0x80}, 0, kAll, kAll, {'?', 0}, -3, 2, 1, 1},
      {kUtf8ToNative, {0xC4, 0x80}, 0, 0, kAll, {}, -2, 2, 1, 1},
      {kUtf8ToNative, {0xC4, 0x80, 'A', 0xC3}, 0, 1, kAll, {'?'}, -1, 4, 2, 2},
      {kNativeToUtf8, {0x85, 'A'}, 0, 2, kAll, {}, -2, 2, 2, 4},
      {kUtf16BytesToTss, {'A', 0, 'B'}, 0, kAll, kAll, {'A', 0}, -1, 3, 1, 1},
  };
  for (const Case& c : cases) {
    TssConversionControl control{uint32_t(c.in.size()), c.maxCharacters, c.capacity, c.flags,
                                 0, 0, 0};
    int32_t result;
    V out = RunDirection(c.d, c.in, &control, &result);
    SCOPED_TRACE(testing::Message() << c.d.name << " input size " << c.in.size() << " flags "
                                    << c.flags << " capacity " << c.capacity);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(control.inputConsumed, c.consumed);
    EXPECT_EQ(control.charactersConverted, c.characters);
    EXPECT_EQ(control.outputWritten, c.written);
  }
}

// Without a UTF-T mode hook, TSS output is UTF-T; the hook is asked once per conversion.
int gModeCalls = 0;
int LegacyMode() { return ++gModeCalls, 0; }

TEST(OutputContract, UtftModeIsAskedOncePerConversionToTss) {
  gModeCalls = 0;  // counted afresh when the case runs again
  const uint8_t in[] = {0xC3, 0xA9, 0xC3, 0xA9};
  uint8_t out[16];
  TssConversionControl c{4, 0xFFFFFFFF, 16, 0, 0, 0, 0};
  ASSERT_EQ(CodeweaveUtf8ToTss(in, out, &c), 8);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0x9B, 0xBC, 0x81, 0xE9, 0x9B}));
  TssSetUtftModeHandler(LegacyMode);
  EXPECT_EQ(CodeweaveUtf8ToTss(in, out, &c), 2);
  EXPECT_EQ(gModeCalls, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0xE9, 0xE9, 0}));
  EXPECT_EQ(CodeweaveUtf8ToUtf16(in, out, &c), 2);  // no TSS target: not asked
  EXPECT_EQ(gModeCalls, 1);
  TssSetUtftModeHandler(nullptr);
}

}  // namespace
