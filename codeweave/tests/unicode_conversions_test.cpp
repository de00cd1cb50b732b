// Tests the conversions between UTF-8, UTF-16, UTF-16 byte streams and TSS over every
// Unicode scalar value, and the strict validation of UTF-8 and UTF-16 input: what is
// invalid agrees with ICU, the error is reported once, with the exact message and text.
#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include "codeweave/tests/conversion_test_util.h"

namespace {

using namespace cwtest;

// Checks the Codeweave conversions against ICU, against each other and against fixed expected
// bytes. The round-trip test builds one text of all scalar values except U+0000, converts it to
// UTF-16 and, once that matches ICU, uses it as the reference for the byte streams, TSS and
// modified UTF-8. The validation tests feed generated short inputs to both decoders and compare
// the verdicts, while the remaining tests mostly walk tables of cases through RunConversion.
// Meta-max handlers stay installed after a call, so a test that sets them puts null back at its
// end, and Reports() is cleared before each conversion whose reports are counted.
std::string Utf8OfAllScalars() {
  std::string s;
  for (uint32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x80) {
      s += char(c);
    } else if (c < 0x800) {
      s += char(0xC0 | (c >> 6)), s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += char(0xE0 | (c >> 12)), s += char(0x80 | ((c >> 6) & 0x3F)), s += char(0x80 | (c & 0x3F));
    } else {
      s += char(0xF0 | (c >> 18)), s += char(0x80 | ((c >> 12) & 0x3F));
      s += char(0x80 | ((c >> 6) & 0x3F)), s += char(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// Converts the whole input into a buffer of the given size; expects success.
template <typename Out, typename In>
std::vector<Out> Convert(Conversion f, const std::vector<In>& in, size_t capacity,
                         uint32_t flags = TssFlagNoTerminator) {
  std::vector<Out> out(capacity);
  TssConversionControl c{uint32_t(in.size()), 0xFFFFFFFF, uint32_t(capacity), flags, 0, 0, 0};
  int32_t r = f(in.data(), out.data(), &c);
  EXPECT_GE(r, 0);
  EXPECT_EQ(c.inputConsumed, in.size());
  // A failed conversion yields an empty vector, so a negative result is never cast to a huge size
  // and the caller's comparison fails as well.
  out.resize(r < 0 ? 0 : size_t(r));
  return out;
}

TEST(UnicodeConversions, EveryScalarValueRoundTrips) {
  const std::string text = Utf8OfAllScalars();
  const Bytes utf8(text.begin(), text.end());

  // UTF-8 -> UTF-16 agrees with ICU.
  Units utf16 = Convert<uint16_t>(CodeweaveUtf8ToUtf16, utf8, utf8.size());
  // One unit per input byte is enough room: one to three UTF-8 bytes give one unit, and four bytes
  // give two.
  Units icu(utf8.size());
  int32_t icuLength = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(icu.data()), int32_t(icu.size()), &icuLength,
                text.data(), int32_t(text.size()), &status);
  ASSERT_TRUE(U_SUCCESS(status));
  icu.resize(size_t(icuLength));
  // A mismatch ends the test here, because the steps below take utf16 as their input, expected
  // value or buffer size.
  ASSERT_EQ(utf16, icu);

  EXPECT_EQ(Convert<uint8_t>(CodeweaveUtf16ToUtf8, utf16, utf8.size()), utf8);
  // Order 0 puts the low byte of a unit first, order 1 the high byte. The high byte of unit k is
  // therefore at 2 * k + 1 - order, and the same number serves as the flag bit passed to the
  // conversion.
  for (uint32_t order : {0u, 1u}) {
    Bytes stream = Convert<uint8_t>(CodeweaveUtf8ToUtf16Bytes, utf8, 2 * utf16.size(),
                                    TssFlagNoTerminator | order);
    ASSERT_EQ(stream.size(), 2 * utf16.size());
    // One flag for the whole stream stops at the first wrong unit and reports a single failure,
    // where an expectation per unit could report over two million.
    bool same = true;
    for (size_t k = 0; k < utf16.size() && same; ++k)
      same = stream[2 * k + 1 - order] == (utf16[k] >> 8) && stream[2 * k + order] == (utf16[k] & 0xFF);
    EXPECT_TRUE(same) << "byte order " << order;
    EXPECT_EQ(Convert<uint8_t>(CodeweaveUtf16BytesToUtf8, stream, utf8.size(),
                               TssFlagNoTerminator | order), utf8);
    // Four TSS bytes per unit is the upper bound, since a surrogate pair needs only four for its
    // two units. Both conversions run before the handlers below are installed, so they treat
    // U+007F and U+FFFD under the same settings.
    EXPECT_EQ(Convert<uint8_t>(CodeweaveUtf16BytesToTss, stream, 4 * utf16.size(),
                               TssFlagNoTerminator | order),
              Convert<uint8_t>(CodeweaveUtf8ToTss, utf8, 4 * utf16.size()));
  }

  // TSS: every character in its single byte or its UTF-T form, and back. The meta-max
  // characters U+007F and U+FFFD are written by their hooks, here as themselves.
  TssSetSingleByteMetaMaxToTssHandler([]() { return char(0x7F); });
  // This is the UTF-T form of U+FFFD: 0xFFFD + 0xF0000 = 0xFFFFD, whose seven-bit groups 0x3F,
  // 0x7F and 0x7D become BF, FF and FD after the lead byte 9B. Without it the character would not
  // survive the way back to UTF-8 and UTF-16.
  TssSetMetaMaxToTssHandler([]() { return uint32_t(0x9BBFFFFD); });
  Bytes tss = Convert<uint8_t>(CodeweaveUtf16ToTss, utf16, 4 * utf16.size());
  EXPECT_EQ(Convert<uint8_t>(CodeweaveUtf8ToTss, utf8, tss.size()), tss);
  EXPECT_EQ(Convert<uint8_t>(CodeweaveTssToUtf8, tss, utf8.size()), utf8);
  EXPECT_EQ(Convert<uint16_t>(CodeweaveTssToUtf16, tss, utf16.size()), utf16);
  EXPECT_EQ(Convert<uint8_t>(CodeweaveTssToUtf16Bytes, tss, 2 * utf16.size(),
                             TssFlagNoTerminator | 1),
            Convert<uint8_t>(CodeweaveUtf8ToUtf16Bytes, utf8, 2 * utf16.size(),
                             TssFlagNoTerminator | 1));
  // Single bytes: ASCII, the 11 box-drawing characters and the 16 private-use characters.
  size_t singles = 0;
  // Steps from lead byte to lead byte, because a trailing byte of a four-byte form may itself be
  // 0x9B or look like a single byte.
  for (size_t k = 0; k < tss.size(); k += tss[k] == 0x9B ? 4 : 1) singles += tss[k] != 0x9B;
  EXPECT_EQ(singles, 0x7Fu + 11 + 16);

  // Modified UTF-8: six bytes per supplementary character, and back.
  Bytes modified = Convert<uint8_t>(CodeweaveUtf16ToUtf8, utf16, 2 * utf8.size(),
                                    TssFlagNoTerminator | TssFlagModifiedUtf8);
  // There are 0x100000 supplementary characters, and each takes six bytes instead of four. U+0000,
  // which modified UTF-8 writes as C0 80, is not in the text and so adds nothing.
  EXPECT_EQ(modified.size(), utf8.size() + 2 * (0x10FFFF - 0xFFFF));
  EXPECT_EQ(Convert<uint16_t>(CodeweaveUtf8ToUtf16, modified, utf16.size(),
                              TssFlagNoTerminator | TssFlagModifiedUtf8), utf16);
  EXPECT_EQ(Convert<uint8_t>(CodeweaveTssToUtf8, tss, modified.size(),
                             TssFlagNoTerminator | TssFlagModifiedUtf8), modified);
  // UnicodeInputSpecialCases expects '?' for U+007F and U+FFFD, which holds only without handlers.
  // No fatal assertion stands between installing them and this point, so the reset is reached even
  // when expectations fail.
  TssSetSingleByteMetaMaxToTssHandler(nullptr);
  TssSetMetaMaxToTssHandler(nullptr);
}

// Runs our strict decoder and ICU's on the same input: both reject or both give the same
// units; a rejection is reported exactly once.
template <typename In>
void ExpectSameValidity(Conversion ours, const std::vector<In>& in, bool icuValid,
                        const Units& icuUnits, uint32_t flags, const char* what) {
  Reports().clear();
  Units out(in.size() * 2 + 2);
  TssConversionControl c{uint32_t(in.size()), 0xFFFFFFFF, uint32_t(out.size()), flags, 0, 0, 0};
  int32_t r = ours(in.data(), out.data(), &c);
  std::string hex;
  // The values are printed in decimal, so the byte 0xC3 appears as 195.
  for (In b : in) hex += std::to_string(unsigned(b)) + " ";
  // This has to pass before the resize below: with icuValid true it guarantees that r is not
  // negative.
  ASSERT_EQ(r >= 0, icuValid) << what << ": " << hex;
  ASSERT_EQ(Reports().size(), icuValid ? 0u : 1u) << what << ": " << hex;
  if (icuValid) {
    out.resize(size_t(r));
    ASSERT_EQ(out, icuUnits) << what << ": " << hex;
  }
}

TEST(UnicodeConversions, Utf8ValidationAgreesWithIcu) {
  CaptureReports capture;
  // These values sit on both sides of the limits of a continuation byte (7F/80 and BF/C0) and of
  // the narrower second-byte ranges (8F/90 and 9F/A0). They stand in for all 256 values in the
  // third and fourth place, which keeps the list at 414,976 inputs.
  const uint8_t tails[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  std::vector<Bytes> inputs;
  for (int a = 0; a < 256; ++a) {
    inputs.push_back({uint8_t(a)});
    for (int b = 0; b < 256; ++b) {
      inputs.push_back({uint8_t(a), uint8_t(b)});
      // One-byte and two-byte inputs are exhaustive. Longer ones are built only for the leads E0
      // to F8, and four-byte ones from F0 on, so the leads F5 to F8, which no valid UTF-8 uses,
      // are covered too.
      if (a < 0xE0 || a > 0xF8) continue;
      for (uint8_t t : tails) {
        inputs.push_back({uint8_t(a), uint8_t(b), t});
        if (a < 0xF0) continue;
        for (uint8_t u : tails) inputs.push_back({uint8_t(a), uint8_t(b), t, u});
      }
    }
  }
  for (const Bytes& in : inputs) {
    Units icu(in.size() + 2);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(icu.data()), int32_t(icu.size()), &length,
                  reinterpret_cast<const char*>(in.data()), int32_t(in.size()), &status);
    // ICU's warnings count as success, so a result that merely lacks a terminator is still valid.
    // For rejected input the units are not compared.
    icu.resize(U_SUCCESS(status) ? size_t(length) : 0);
    ExpectSameValidity(CodeweaveUtf8ToUtf16, in, U_SUCCESS(status), icu, TssFlagNoTerminator,
                       "UTF-8");
  }
}

TEST(UnicodeConversions, Utf16ValidationAgreesWithIcu) {
  CaptureReports capture;
  // Holds high surrogates (D800, DBFF, D83D), low surrogates (DC00, DE00, DFFF) and ordinary
  // units, zero among them. All sequences of one to three units are tried, 9 + 81 + 729 = 819
  // inputs, which places pairs and lone surrogates at the start, middle and end.
  const uint16_t units[] = {0x0041, 0x0000, 0xD800, 0xDBFF, 0xD83D, 0xDC00, 0xDE00, 0xDFFF, 0xFFFF};
  std::vector<Units> inputs;
  for (uint16_t a : units) {
    inputs.push_back({a});
    for (uint16_t b : units) {
      inputs.push_back({a, b});
      for (uint16_t c : units) inputs.push_back({a, b, c});
    }
  }
  for (const Units& in : inputs) {
    // Three units need at most nine UTF-8 bytes, so neither this buffer nor the 16-byte ones below
    // can run out of room.
    char icu8[16];
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(icu8, sizeof icu8, &length, reinterpret_cast<const UChar*>(in.data()),
                int32_t(in.size()), &status);
    bool valid = U_SUCCESS(status);
    // The same units through UTF-16 -> UTF-8, and as byte streams of both orders.
    Reports().clear();
    Bytes out(16);
    TssConversionControl c{uint32_t(in.size()), 0xFFFFFFFF, 16, TssFlagNoTerminator, 0, 0, 0};
    int32_t r = CodeweaveUtf16ToUtf8(in.data(), out.data(), &c);
    ASSERT_EQ(r >= 0, valid);
    ASSERT_EQ(Reports().size(), valid ? 0u : 1u);
    if (valid) {
      ASSERT_EQ(std::string(out.begin(), out.begin() + r), std::string(icu8, size_t(length)));
    }
    Units expected(in.size());
    if (valid) {
      int32_t n = 0;
      UErrorCode back = U_ZERO_ERROR;
      u_strFromUTF8(reinterpret_cast<UChar*>(expected.data()), int32_t(expected.size()), &n,
                    icu8, length, &back);
      expected.resize(size_t(n));
    }
    for (uint32_t order : {0u, 1u}) {
      Bytes stream;
      for (uint16_t u : in) {
        uint8_t hi = uint8_t(u >> 8), lo = uint8_t(u);
        stream.push_back(order ? hi : lo), stream.push_back(order ? lo : hi);
      }
      // Utf16BytesToUtf8 then back through ICU would re-test the same; compare on UTF-8.
      Reports().clear();
      Bytes bytesOut(16);
      TssConversionControl b{uint32_t(stream.size()), 0xFFFFFFFF, 16, TssFlagNoTerminator | order, 0, 0, 0};
      int32_t rb = CodeweaveUtf16BytesToUtf8(stream.data(), bytesOut.data(), &b);
      ASSERT_EQ(rb, r);
      ASSERT_EQ(Reports().size(), valid ? 0u : 1u);
      // The byte-stream conversion counts bytes where the other counts units, so its figure is
      // double, for rejected input as well.
      ASSERT_EQ(b.inputConsumed, 2 * c.inputConsumed);
    }
  }
}

// The messages are expected in this order. The consumed count is in bytes and includes a byte that
// wrongly ends a sequence, but not one that is merely missing: C3 41 consumes 2, a lone C3
// consumes 1. The characters are those completed before the error.
struct ErrorCase {
  Conversion f;
  Bytes in;
  uint32_t flags;
  std::vector<std::string> messages;
  uint32_t consumed, characters;
};

TEST(UnicodeConversions, ErrorReportsAndTheirTexts) {
  const std::string kEnd = "Premature end of data: ", kTerm = "Incorrectly terminated sequence: ",
                    kScalar = "Incorrect scalar value: ";
  const uint32_t M = TssFlagModifiedUtf8;
  auto le = [](std::initializer_list<uint16_t> units) {
    Bytes b;
    for (uint16_t u : units) b.push_back(uint8_t(u)), b.push_back(uint8_t(u >> 8));
    return b;
  };
  // A message shows the bytes taken, with zeros for missing ones, and the value they would decode
  // to: E2 82 is shown as E28200, giving 0x2000 + 0x80 = U+2080. A zero byte after C3 ends the
  // input under M, so the end is premature, but is a wrong trailing byte without it. An odd last
  // byte of a stream is reported by itself, before the unpaired surrogate it leaves behind.
  const ErrorCase cases[] = {
      {CodeweaveUtf8ToUtf16, {0xC3}, 0, {kEnd + "C300 (UTF-8 U+00C0)"}, 1, 0},
      {CodeweaveUtf8ToUtf16, {0xC3, 0x41}, 0, {kTerm + "C341 (UTF-8 U+00C1)"}, 2, 0},
      {CodeweaveUtf8ToUtf16, {0xC0, 0xAF}, 0, {kScalar + "C0AF (UTF-8 U+002F)"}, 2, 0},
      {CodeweaveUtf8ToUtf16, {0xC0, 0x80}, 0, {kScalar + "C080 (UTF-8 U+0000)"}, 2, 0},
      {CodeweaveUtf8ToUtf16, {0xE0, 0x80, 0x80}, 0, {kScalar + "E08080 (UTF-8 U+0000)"}, 3, 0},
      {CodeweaveUtf8ToUtf16, {0xED, 0xA0, 0x80}, 0, {kScalar + "EDA080 (UTF-8 U+D800)"}, 3, 0},
      {CodeweaveUtf8ToUtf16, {0xED, 0xB0, 0x80}, M, {kScalar + "EDB080 (UTF-8 U+DC00)"}, 3, 0},
      {CodeweaveUtf8ToUtf16, {0xE2, 0x82}, 0, {kEnd + "E28200 (UTF-8 U+2080)"}, 2, 0},
      {CodeweaveUtf8ToUtf16, {0xF0, 0x9F, 0x98}, 0, {kEnd + "F09F9800 (UTF-8 U+01F600)"}, 3, 0},
      {CodeweaveUtf8ToUtf16, {0xF4, 0x90, 0x80, 0x80}, 0, {kScalar + "F4908080 (UTF-8 U+110000)"}, 4, 0},
      {CodeweaveUtf8ToUtf16, {0xF0, 0x9F, 0x98, 0x80}, M, {kScalar + "F09F9880 (UTF-8 U+01F600)"}, 4, 0},
      {CodeweaveUtf8ToUtf16, {0x80, 0x41}, 0, {kTerm + "8041 (UTF-8 U+0001)"}, 2, 0},
      {CodeweaveUtf8ToUtf16, {0xF8, 0x88, 0x80, 0x80, 0x80}, 0, {kTerm + "F888808080 (UTF-8 U+???" "?)"}, 5, 0},
      {CodeweaveUtf8ToUtf16, {0x80, 0x80, 0x80, 0x80}, 0, {kEnd + "8080808000 (UTF-8 U+???" "?)"}, 4, 0},
      {CodeweaveUtf8ToUtf16, {0xED, 0xA0, 0xBD, 0xED, 0xB8}, M, {kEnd + "EDA0BDEDB800 (UTF-8 U+01F600)"}, 5, 0},
      {CodeweaveUtf8ToUtf16, {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x41}, M, {kTerm + "EDA0BDEDB841 (UTF-8 U+01F601)"}, 6, 0},
      {CodeweaveUtf8ToUtf16, {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, 0, {kScalar + "EDA0BD (UTF-8 U+D83D)"}, 3, 0},
      {CodeweaveUtf8ToUtf16, {0xC3, 0x00}, M, {kEnd + "C300 (UTF-8 U+00C0)"}, 1, 0},
      {CodeweaveUtf8ToUtf16, {0xC3, 0x00}, 0, {kTerm + "C300 (UTF-8 U+00C0)"}, 2, 0},
      {CodeweaveUtf8ToTss, {'a', 0xE2, 0x41}, 0, {kTerm + "E241 (UTF-8 U+0081)"}, 3, 1},
      {CodeweaveUtf16BytesToUtf8, le({0xDC00}), 0, {kTerm + "DC00 (UTF-16 U+DC00)"}, 2, 0},
      {CodeweaveUtf16BytesToUtf8, le({'A', 0xD800, 'A'}), 0, {kTerm + "D8000041 (UTF-16 U+010041)"}, 6, 1},
      {CodeweaveUtf16BytesToUtf8, le({0xD800, 0}), TssFlagNulEndsInput, {kTerm + "D8000000 (UTF-16 U+010000)"}, 4, 0},
      {CodeweaveUtf16BytesToNative, le({0xDBFF}), 0, {kEnd + "DBFF0000 (UTF-16 U+10FC00)"}, 2, 0},
      {CodeweaveUtf16BytesToTss, {0x41, 0x00, 0x42}, 0, {kEnd + "42 (Byte sequentialized Word)"}, 3, 1},
      {CodeweaveUtf16BytesToUtf8, {0x3D, 0xD8, 0x00}, 0,
       {kEnd + "00 (Byte sequentialized Word)", kEnd + "D83D0000 (UTF-16 U+01F400)"}, 3, 0},
      {CodeweaveUtf16BytesToUtf8, {0x3D, 0xD8}, 0, {kEnd + "D83D0000 (UTF-16 U+01F400)"}, 2, 0},
  };
  CaptureReports capture;
  for (const ErrorCase& c : cases) {
    Reports().clear();
    auto o = RunConversion<uint8_t>(c.f, c.in, c.flags);
    std::vector<std::string> messages;
    for (const Report& r : Reports()) messages.push_back(r.message);
    SCOPED_TRACE(c.messages[0]);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(o.control.inputConsumed, c.consumed);
    EXPECT_EQ(o.control.charactersConverted, c.characters);
  }
  // The name in the report is the conversion's.
  Reports().clear();
  const uint16_t lone = 0xDC00;
  uint8_t out[4];
  TssConversionControl c{1, 0xFFFFFFFF, 4, 0, 0, 0, 0};
  EXPECT_EQ(CodeweaveUtf16ToTss(&lone, out, &c), -1);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].name, "CodeweaveUtf16ToTss");
  EXPECT_EQ(out[0], 0);  // only the terminator
}

// The expected bytes include the terminator unless the flags hold TssFlagNoTerminator: two zero
// bytes for UTF-16, one for UTF-8 and C0 80 for modified UTF-8.
struct WriteCase {
  Conversion f;
  Bytes in;
  uint32_t flags;
  Bytes out;
  uint32_t consumed;
};

TEST(UnicodeConversions, UnicodeInputSpecialCases) {
  auto le = [](std::initializer_list<uint16_t> units) {
    Bytes b;
    for (uint16_t u : units) b.push_back(uint8_t(u)), b.push_back(uint8_t(u >> 8));
    return b;
  };
  const uint32_t M = TssFlagModifiedUtf8, N = TssFlagNulEndsInput, T = TssFlagNoTerminator;
  // Under M a raw zero byte ends the input and is not consumed, while C0 80 is an encoded U+0000
  // that converts like other characters. With N added, C0 80 ends the input too, but its two bytes
  // count as consumed.
  const WriteCase cases[] = {
      {CodeweaveUtf8ToUtf16Bytes, {'A', 0, 'B'}, M | 1, {0, 'A', 0, 0}, 1},
      {CodeweaveUtf8ToUtf16Bytes, {0xC0, 0x80, 'B'}, M | 1, {0, 0, 0, 'B', 0, 0}, 3},
      {CodeweaveUtf8ToUtf16Bytes, {0xC0, 0x80, 'B'}, M | N | 1, {0, 0}, 2},
      {CodeweaveUtf8ToUtf16Bytes, {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, M | 1, {0xD8, 0x3D, 0xDE, 0x00, 0, 0}, 6},
      {CodeweaveUtf8ToNative, {0xC0, 0x80, 0x7F, 0xEF, 0xBF, 0xBD, 0xC3, 0xA9}, M | T, {0, '?', '?', 0xE9}, 8},
      {CodeweaveUtf16BytesToUtf8, {0xFE, 0xFF, 0x00, 0x41}, 1, {0xEF, 0xBB, 0xBF, 0x41, 0}, 4},
      {CodeweaveUtf16BytesToUtf8, {0x41, 0x00}, 2, {0x41, 0}, 2},
      {CodeweaveUtf16BytesToUtf8, {}, 0, {0}, 0},
      {CodeweaveUtf16BytesToUtf8, le({0xD83D, 0xDE00}), M, {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80, 0xC0, 0x80}, 4},
      {CodeweaveUtf16BytesToTss, le({'A', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0x2500}), T,
       {'A', 0x9B, 0xBC, 0x81, 0xE9, 0x9B, 0xBC, 0xC1, 0xAC, 0x9B, 0xC3, 0xEC, 0x80, 0x88}, 12},
      {CodeweaveUtf16BytesToTss, le({0x2500, 0x2501, 0xF8E5, 0x7F, 0xFFFD}), T | TssFlagNoBoxDrawing,
       {0x9B, 0xBC, 0xCA, 0x80, 0x9B, 0xBC, 0xCA, 0x81, 0x90, '?', '?'}, 10},
      {CodeweaveUtf8ToTss, {0xE2, 0x94, 0x80}, T, {0x88}, 3},
      {CodeweaveUtf16BytesToNative, le({0x2026, 0xE9, 0xD83D, 0xDE00, 0x7F}), T, {' ', 0xE9, '?', '?'}, 10},
  };
  // The element must be bound by reference, since &c - cases gives the index of the case only for
  // an address inside the array.
  for (const WriteCase& c : cases) {
    auto o = RunConversion<uint8_t>(c.f, c.in, c.flags);
    EXPECT_EQ(o.out, c.out) << "case " << (&c - cases);
    EXPECT_EQ(o.control.inputConsumed, c.consumed) << "case " << (&c - cases);
  }
}

// The meta-max characters take their hooks' values on native and TSS output.
char MetaMaxByte() { return char(0xFE); }
uint16_t MetaMaxNative() { return 0xA1A6; }
// The value is written high byte first, as 9B 21 30 21, and the native value above likewise as A1
// A6.
uint32_t MetaMaxTss() { return 0x9B213021; }

TEST(UnicodeConversions, MetaMaxHooks) {
  // Each handler returns a value different from the character's usual form, so the expected bytes
  // show that the handler was used.
  TssSetSingleByteMetaMaxToNativeHandler(MetaMaxByte);
  TssSetSingleByteMetaMaxToTssHandler(MetaMaxByte);
  TssSetMetaMaxToNativeHandler(MetaMaxNative);
  TssSetMetaMaxToTssHandler(MetaMaxTss);
  const Units in = {0x7F, 0xFFFD};
  auto native = RunConversion<uint8_t>(CodeweaveUtf16ToNative, in, TssFlagNoTerminator);
  EXPECT_EQ(native.out, (Bytes{0xFE, 0xA1, 0xA6}));
  EXPECT_EQ(native.result, 3);  // not a substitution
  auto tss = RunConversion<uint8_t>(CodeweaveUtf16ToTss, in, TssFlagNoTerminator);
  EXPECT_EQ(tss.out, (Bytes{0xFE, 0x9B, 0x21, 0x30, 0x21}));
  // TSS input has no meta-max characters: 0x7F is itself.
  auto back = RunConversion<uint8_t>(CodeweaveTssToNative, Bytes{0x7F}, TssFlagNoTerminator);
  EXPECT_EQ(back.out, (Bytes{0x7F}));
  TssSetSingleByteMetaMaxToNativeHandler(nullptr);
  TssSetSingleByteMetaMaxToTssHandler(nullptr);
  TssSetMetaMaxToNativeHandler(nullptr);
  TssSetMetaMaxToTssHandler(nullptr);
}

}  // namespace
