// Comparison and collation of TSS text: the dispatch of the public comparisons, the byte-order
// and Latin-1 paths, the native order of a single-byte converter (work buffers grown past their
// first size), the weights of a multibyte converter with the incomplete-character report, and the
// UTF-T path beside ICU's own collator on generated pairs.
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "text/tests/text_test_util.h"
#include "text/tss_compare.h"
#include "text/tss_icu_text.h"
#include "text/tss_locale.h"

namespace {

using text_test::Bytes;

// Reduces a result to -1, 0 or 1, since strcmp promises only the sign and its size may differ from
// that of the TSS functions.
int Sign(int v) { return v < 0 ? -1 : v > 0; }

// Makes the default locale current (the Latin-1 locale in plain mode), or another converter.
void UseConverter(const char *name) {
  // Starts from the default locale whatever the previous test left current. For ISO88591 that is
  // already the wanted one; for another name the default is released again before the converter is
  // selected.
  TSSrelease_default_locale();
  TSSuse_default_locale();
  if (std::strcmp(name, "ISO88591") != 0) {
    TSSrelease_default_locale();
    TSSselect_converter(TSSfind_converter(name));
  }
}

// Converts through the bound library directly, which gives the expected order independently of the
// comparison under test.
std::string Native(const std::string &tss) {
  char out[4096];
  TssConversionControl c = {uint32_t(tss.size()), 0xFFFFFFFFu, sizeof out - 1, TssFlagNoTerminator, 0, 0, 0};
  int32_t n = codeweave.CodeweaveTssToNative(tss.data(), out, &c);
  // On a failed conversion the bytes written before the stop are still returned.
  return std::string(out, size_t(n < 0 ? c.outputWritten : uint32_t(n)));
}

// A failed conversion gives "?", so the text never silently becomes empty.
std::string Tss(const std::string &utf8) {
  char out[512];
  TssConversionControl c = {uint32_t(utf8.size()), 0xFFFFFFFFu, sizeof out - 1, TssFlagNoTerminator, 0, 0, 0};
  int32_t n = codeweave.CodeweaveUtf8ToTss(utf8.data(), out, &c);
  return n < 0 ? std::string("?") : std::string(out, size_t(n));
}

std::vector<UChar> Utf16(const std::string &utf8) {
  UChar out[512];
  // The room is counted in UChar units here, 511 of the 512, not in bytes.
  TssConversionControl c = {uint32_t(utf8.size()), 0xFFFFFFFFu, 511, TssFlagNoTerminator, 0, 0, 0};
  int32_t n = codeweave.CodeweaveUtf8ToUtf16(utf8.data(), out, &c);
  return std::vector<UChar>(out, out + (n < 0 ? 0 : n));
}

class TssCompareTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { text_test::BindCodeweave(); }
  // The mode handler, store mode, locale and report list outlive a test, and the tests change them
  // without putting them back, so all are reset here. The store mode is set before the locale
  // because the default locale depends on it.
  void SetUp() override {
    codeweave.TssSetUtftModeHandler([] { return 0; });
    TSSset_store_mode(1);
    UseConverter("ISO88591");
    text_test::CaptureReports();
  }
};

TEST_F(TssCompareTest, PlainDispatchAndEdges) {
  ASSERT_TRUE(TSSis_latin1());
  // In the Latin-1 locale both orders are byte order, so the same expectations hold with and
  // without collating.
  for (int collating : {0, 1}) {
    EXPECT_EQ(TSSstrncmp("abc", "abd", 2, collating), 0);
    EXPECT_LT(TSSstrncmp("abc", "abd", 3, collating), 0);
    EXPECT_EQ(TSSstrncmp("abc", "xyz", 0, collating), 0);
    // An empty side is decided by the lengths alone: the first text has length 0 and sorts first,
    // although 'a' follows in its buffer.
    EXPECT_EQ(TSSstrnncmp("abc", 0, "x", 1, collating), -1);
    EXPECT_EQ(TSSstrnncmp("", 0, "", 0, collating), 0);
    EXPECT_EQ(TSSstrnncmp("a", 1, "", 0, collating), 1);
    EXPECT_LT(TSSstrnncmp("ab", 2, "abc", 3, collating), 0);
    EXPECT_GT(TSSstrnncmp("abc", 3, "ab", 2, collating), 0);
    // Only two bytes are given, so the differing third one is never reached.
    EXPECT_EQ(TSSstrnncmp("abc", 2, "abx", 2, collating), 0);
    EXPECT_EQ(TSSstrnncasecmp("ABC", 3, "abc", 3, collating), 0);
    EXPECT_LT(TSSstrnncasecmp("ABC", 3, "abd", 3, collating), 0);
    // The literals are split because a hex escape takes as many hex digits as follow: "\xdfe"
    // would be read as a single escape.
    EXPECT_EQ(TSSstrcasecmp("Stra\xdf" "e", "STRA\xdf" "E", collating), 0);
    EXPECT_GT(TSSstrcmp("b", "a", collating), 0);
    EXPECT_LT(TSSstrcmp("", "a", collating), 0);
  }
  // Blank padding: the blank weighs less than '!'.
  EXPECT_EQ(TSSstrncoll_blank("ab", 2, "ab  ", 4), 0);
  EXPECT_LT(TSSstrncoll_blank("ab", 2, "ab!", 3), 0);
  // A length of -1 means up to the terminator.
  EXPECT_GT(TSSstrncoll_blank("ab!", -1, "ab", -1), 0);
  EXPECT_LT(TSSstrncoll_blank("ab\x01", -1, "ab", -1), 0);  // below the blank
  // The Latin-1 weight: 0x9B 0x9C 0x9D x weighs as a blank.
  EXPECT_EQ(TSSwc_weight(0x9B9C9D45u), 0x20u);
  EXPECT_EQ(TSSwc_weight(0xE9), 0xE9u);
  EXPECT_EQ(TSSstrncoll_blank(("ab" + Bytes({0x9B, 0x9C, 0x9D, 0x45})).c_str(), -1, "ab", -1), 0);

  EXPECT_TRUE(str_equal_blank_padded("AB ", "AB", 3, 2));
  EXPECT_TRUE(str_equal_blank_padded("AB", "AB  ", 2, 4));
  EXPECT_FALSE(str_equal_blank_padded("AB", "AC", 2, 2));
  // Beyond the shorter text only blanks count as equal, so the 'x' makes these differ.
  EXPECT_FALSE(str_equal_blank_padded("AB", "ABx", 2, 3));

  std::string x = "a" + Bytes({0x9B, 0x41, 0x42, 0x43}) + "b";
  // The count is in characters, not bytes. x holds three characters in six bytes, so with 4 the
  // end of x meets the first 'z' and the texts differ; counted in bytes, 4 would still lie inside
  // the extended character and match.
  EXPECT_EQ(TSSmbsnequal(2, x.c_str(), (x + "zz").c_str()), 1);
  EXPECT_EQ(TSSmbsnequal(4, x.c_str(), (x + "zz").c_str()), 0);
  EXPECT_EQ(TSSmbsnequal(9, x.c_str(), x.c_str()), 1);
  EXPECT_TRUE(text_test::Reports().empty());
}

TEST_F(TssCompareTest, Latin1CollatingOrderIsByteOrder) {
  std::mt19937 rng(7);
  for (int k = 0; k < 2000; k++) {
    std::string a, b;
    for (int i = int(rng() % 5); i > 0; i--) {
      int c = 1 + int(rng() % 255);
      // 0x9B begins an extended character and would swallow the bytes after it, so it's replaced.
      a.push_back(char(c == 0x9B ? 'x' : c));
    }
    // b starts with a random prefix of a, so many pairs differ only late or only in length; up to
    // two bytes from 0xA0 to 0xFF follow.
    b = a.substr(0, rng() % (a.size() + 1));
    for (int i = int(rng() % 3); i > 0; i--) b.push_back(char(0xA0 + rng() % 0x60));
    EXPECT_EQ(Sign(TSSstrcmp(a.c_str(), b.c_str(), 1)), Sign(TSSstrcmp(a.c_str(), b.c_str(), 0)));
    EXPECT_EQ(Sign(TSSstrcmp(a.c_str(), b.c_str(), 0)), Sign(std::strcmp(a.c_str(), b.c_str())));
  }
}

TEST_F(TssCompareTest, SingleByteConverterComparesNativeBytes) {
  UseConverter("CP1252");
  ASSERT_FALSE(TSSis_latin1());
  // CP1252's characters beyond Latin-1, as TSS extended characters.
  std::vector<std::string> chars = {"a", "B", "z", "\xe9", "\xc9", " "};
  for (uint32_t code = 0x80; code <= 0x9F; code++) {
    TssWchar w = TSSext2wc(code);
    // Codes whose TSS form is a single byte are skipped; only the extended characters are wanted
    // here.
    if (w > 0xFF) {
      char b[4];
      TSSwctomb(w, b);
      // An extended character has four bytes and b has no room for a terminator, so the length is
      // given.
      chars.push_back(std::string(b, 4));
      EXPECT_EQ(TSSwc_weight(w), code);
    }
  }
  // Six of the entries are plain, so this guarantees at least 15 extended characters; with fewer
  // the random texts would hardly test the conversion.
  ASSERT_GT(chars.size(), 20u);
  std::mt19937 rng(11);
  for (int k = 0; k < 2000; k++) {
    std::string a, b;
    for (int i = int(rng() % 4); i > 0; i--) a += chars[rng() % chars.size()];
    for (int i = int(rng() % 4); i > 0; i--) b += chars[rng() % chars.size()];
    std::string na = Native(a), nb = Native(b);
    // The expected order is that of the converted bytes, compared as unsigned values by strcmp.
    int want = Sign(std::strcmp(na.c_str(), nb.c_str()));
    EXPECT_EQ(Sign(TSSstrcmp(a.c_str(), b.c_str(), 1)), want) << k;
    EXPECT_EQ(Sign(TSSstrnncmp(a.c_str(), int(a.size()), b.c_str(), int(b.size()), 1)), want) << k;
    // The limit is larger than any text made here, so it must not change the result.
    EXPECT_EQ(Sign(TSSstrncmp(a.c_str(), b.c_str(), 32767, 1)), want) << k;
  }
  // Texts longer than the work buffers' first size.
  std::string extended = chars.back(), longer(3000, 'a');
  // The difference comes after 3000 equal characters, so a comparison that looked only at the
  // first part would call the texts equal.
  std::string l1 = longer + extended + "a", l2 = longer + "\xe9";
  EXPECT_LT(TSSstrcmp(l1.c_str(), l2.c_str(), 1), 0);  // its native byte sorts below 0xE9
  EXPECT_GT(TSSstrcmp(l2.c_str(), l1.c_str(), 1), 0);
  // The first letters differ only in case and are ignored, so the character after the long run
  // decides as before.
  EXPECT_LT(TSSstrcasecmp(("A" + l1).c_str(), ("a" + l2).c_str(), 1), 0);
}

TEST_F(TssCompareTest, MultibyteWeightsAndIncompleteCharacters) {
  UseConverter("CP932");
  ASSERT_FALSE(TSScurrent_locale()->flags & TSS_LOCALE_SINGLE_BYTE);
  TssWchar hira = TSSext2wc(0x82A0), kata = TSSext2wc(0x8341);
  ASSERT_GT(hira, 0xFFu);
  // Weights are aligned to the top byte: 'A' (0x41) becomes 0x41000000 and the two-byte 0x82A0
  // becomes 0x82A00000. That lets a single byte be compared directly with a lead byte.
  EXPECT_EQ(TSSwc_weight('A'), 0x41000000u);
  EXPECT_EQ(TSSwc_weight(hira), 0x82A00000u);
  EXPECT_EQ(TSSwc_charcmp(hira, kata), -1);
  EXPECT_EQ(TSSwc_charcmp('z', hira), -1);  // a single byte sorts by its byte, before the lead 0x82
  // TSSwctomb writes four bytes; the zeroed fifth one ends the string.
  char h[5] = {}, k[5] = {};
  TSSwctomb(hira, h);
  TSSwctomb(kata, k);
  std::string a = std::string("x") + h, b = std::string("x") + k;
  EXPECT_LT(TSSstrcmp(a.c_str(), b.c_str(), 1), 0);
  EXPECT_LT(TssMbsNCmp(8, a.c_str(), b.c_str()), 0);
  // With a limit of one character only the shared 'x' is compared.
  EXPECT_EQ(TssMbsNCmp(1, a.c_str(), b.c_str()), 0);
  EXPECT_EQ(TSSstrnncasecmp("ABc", 3, "abC", 3, 1), 0);
  EXPECT_EQ(TSSstrncoll_blank(a.c_str(), -1, (a + "  ").c_str(), -1), 0);
  // Complete characters must cause no report, which also makes sure that the one counted below
  // comes from the cut text.
  EXPECT_TRUE(text_test::Reports().empty());

  // A zero inside an extended character: error 40, and the character weighs 0.
  std::string cut = "a" + Bytes({0x9B, 0x41});
  EXPECT_LT(TssMbsNCmp(8, cut.c_str(), "ab"), 0);
  // Counted before the last comparison of this test, which reads the cut character again.
  ASSERT_EQ(text_test::Reports().size(), 1u);
  EXPECT_NE(text_test::Reports()[0].text.find("*** Error in TssMbsNCmp:\nIncomplete multibyte character\n"),
            std::string::npos);
  EXPECT_EQ(tss_last_error(), 40);
  // The cut character weighs 0, the same as the end of "a", so the texts are equal.
  EXPECT_EQ(TssMbsNCmp(8, cut.c_str(), "a"), 0);
}

TEST_F(TssCompareTest, UtftAgreesWithIcu) {
  // Switches the library to UTF-T together with store mode 2; SetUp undoes both for the next test.
  codeweave.TssSetUtftModeHandler([] { return 1; });
  TSSset_store_mode(2);
  UErrorCode e = U_ZERO_ERROR;
  static UCollator *coll;  // kept for the process
  coll = ucol_open_3_2("root", &e);
  ASSERT_TRUE(U_SUCCESS(e));
  // Letters of both cases, accents precomposed and combining, CJK, a symbol, an emoji, blanks.
  const char *pieces[] = {"a", "A", "b", "B", "e", "E", "\xc3\xa9", "\xc3\x89", "e\xcc\x81", "\xcc\x88", "o",
                          "\xc3\xb6", "\xc3\x9f", "ss", "z", " ", "-", "1", "\xe4\xb8\x80", "\xe4\xba\x8c",
                          "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xce\xa9", "\xd0\x96"};
  std::mt19937 rng(3);
  int n = 0;
  for (int k = 0; k < 3000; k++) {
    std::string a, b;
    int shared = int(rng() % 3);  // b often begins like a
    for (int i = int(rng() % 5); i > 0; i--) {
      a += pieces[rng() % std::size(pieces)];
      // While shared lasts, b follows a piece by piece. With shared = 2 and four pieces in a, b
      // keeps the first two and then gets up to three pieces of its own.
      if (shared-- > 0) b = a;
    }
    for (int i = int(rng() % 4); i > 0; i--) b += pieces[rng() % std::size(pieces)];
    std::string ta = Tss(a), tb = Tss(b);
    // Both sides start from the same UTF-8: the TSS form goes to the functions under test, the
    // UTF-16 form to ICU as the reference.
    std::vector<UChar> ua = Utf16(a), ub = Utf16(b);
    std::string shown;
    for (unsigned char ch : a + "|" + b) shown += ch < 0x80 ? std::string(1, char(ch)) : "\\x" + std::to_string(ch);
    SCOPED_TRACE(shown);
    for (int primary : {0, 1}) {
      // Primary strength ignores case and accents and is the reference for the caseless functions;
      // tertiary strength tells them apart. It's set anew before each comparison because the
      // collator is shared.
      ucol_setStrength_3_2(coll, primary ? UCOL_PRIMARY : UCOL_TERTIARY);
      int want = ucol_strcoll_3_2(coll, ua.data(), int32_t(ua.size()), ub.data(), int32_t(ub.size()));
      if (primary) {
        EXPECT_EQ(Sign(TSSstrcasecmp(ta.c_str(), tb.c_str(), 0)), want) << a << " / " << b;
        // The counted form decides an empty side by length, where ICU may see equality: a lone
        // combining mark has no primary weight, so ICU finds it equal to the empty text, but the
        // length rule gives 1.
        EXPECT_EQ(Sign(TSSstrnncasecmp(ta.c_str(), int(ta.size()), tb.c_str(), int(tb.size()), 1)),
                  ta.empty() || tb.empty() ? Sign(int(ta.size()) - int(tb.size())) : want);
      } else {
        EXPECT_EQ(Sign(TSSstrcmp(ta.c_str(), tb.c_str(), 1)), want) << a << " / " << b;
        // Empty texts are left out because the counted form doesn't ask the collator about them.
        if (!ta.empty() && !tb.empty()) {
          EXPECT_EQ(Sign(TSSstrnncmp(ta.c_str(), int(ta.size()), tb.c_str(), int(tb.size()), 0)), want);
        }
      }
      n++;
    }
  }
  // 3000 pairs at two strengths, so no round was skipped.
  EXPECT_EQ(n, 6000);
  // Padded: "ab" and "ab " are equal; a blank sorts below '!' at the padding.
  EXPECT_EQ(TSSstrncoll_blank("ab", 2, "ab ", 3), 0);
  EXPECT_EQ(TSSstrncoll_blank("ab", -1, "ab   ", -1), 0);
  EXPECT_LT(TSSstrncoll_blank("ab", -1, "ab!", -1), 0);
  // The limit also holds on the ICU path: two characters are equal, the third decides.
  EXPECT_EQ(TSSstrncmp("abc", "abd", 2, 0), 0);
  EXPECT_LT(TSSstrncmp("abc", "abd", 3, 0), 0);
}

}  // namespace
