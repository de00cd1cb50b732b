// Collation of TSS text: ICUStringNNCmp with and without padding, at both strengths, against
// ICU's own comparison of the same texts as UTF-16; and the character iterator over TSS walked
// forwards, backwards and by moves beside ICU's iterator over the same UTF-16 text.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "text/tests/text_test_util.h"
#include "text/tss_icu_text.h"
#include "text/tss_locale.h"

namespace {

// Checks TSS collation and iteration by taking ICU's answer on the same text as the expected
// value. In the checks against ICU, each text starts as UTF-8 and is converted twice: Tss makes
// the form given to the code under test, Utf16 the form given to ICU. Both helpers call through
// codeweave, so the suite's set-up has to bind it before they run. A failed conversion raises no
// error of its own: Tss then returns "?" and Utf16 an empty text.
std::string Tss(const std::string &utf8) {
  char out[256];
  TssConversionControl c = {uint32_t(utf8.size()), 0xFFFFFFFFu, sizeof out - 1, TssFlagNoTerminator, 0, 0, 0};
  int32_t n = codeweave.CodeweaveUtf8ToTss(utf8.data(), out, &c);
  return n < 0 ? std::string("?") : std::string(out, size_t(n));
}

// The result holds at most 255 UTF-16 units and has no terminator, so callers pass its size along
// with its data.
std::vector<UChar> Utf16(const std::string &utf8) {
  UChar out[256];
  TssConversionControl c = {uint32_t(utf8.size()), 0xFFFFFFFFu, 255, TssFlagNoTerminator, 0, 0, 0};
  int32_t n = codeweave.CodeweaveUtf8ToUtf16(utf8.data(), out, &c);
  return std::vector<UChar>(out, out + (n < 0 ? 0 : n));
}

class TssIcuCollateTest : public ::testing::Test {
 protected:
  // Binding comes first because the next line already calls into codeweave. The mode handler and
  // store mode are set once here and apply to every test in the suite.
  static void SetUpTestSuite() {
    text_test::BindCodeweave();
    codeweave.TssSetUtftModeHandler([] { return 1; });
    TSSset_store_mode(2);
  }
};

// The first argument turns blank padding on, the next two are byte lengths (-1 for a
// zero-terminated text), and the last selects primary strength, where case makes no difference.
TEST_F(TssIcuCollateTest, PaddingAndStrength) {
  EXPECT_EQ(ICUStringNNCmp(1, -1, -1, "ab", "ab ", 0), 0);
  EXPECT_EQ(ICUStringNNCmp(0, -1, -1, "ab", "ab ", 0), -1);
  EXPECT_EQ(ICUStringNNCmp(0, -1, -1, "a", "A", 0), -1);
  EXPECT_EQ(ICUStringNNCmp(0, -1, -1, "a", "A", 1), 0);
  EXPECT_EQ(ICUStringNNCmp(0, -1, -1, "a", "A", 0), -1);  // back to tertiary
  EXPECT_EQ(ICUStringNNCmp(0, 1, 1, "ab", "ac", 0), 0);   // only the first bytes
  EXPECT_EQ(ICUStringNNCmp(0, -1, -1, "b", "a", 0), 1);
}

TEST_F(TssIcuCollateTest, AgreesWithIcuOnUtf16) {
  const char *words[] = {"a", "A", "\xc3\xa9", "e", "E", "\xc3\x89", "cote", "c\xc3\xb4te", "cot\xc3\xa9",
                         "\xe4\xb8\x80", "\xe2\x82\xac", "z", "\xf0\x9f\x98\x80", "", "Stra\303\237e", "strasse"};
  UErrorCode e = U_ZERO_ERROR;
  static UCollator *coll;  // kept for the process
  // This collator belongs to the test, so changing its strength below does not touch the one
  // ICUStringNNCmp uses.
  coll = ucol_open_3_2("root", &e);
  ASSERT_TRUE(U_SUCCESS(e));
  for (int primary : {0, 1}) {
    ucol_setStrength_3_2(coll, primary ? UCOL_PRIMARY : UCOL_TERTIARY);
    // Every ordered pair is tried, each word with itself too, so both signs and equality are
    // covered: 16 words give 256 pairs at each strength.
    for (const char *a : words)
      for (const char *b : words) {
        std::string ta = Tss(a), tb = Tss(b);
        std::vector<UChar> ua = Utf16(a), ub = Utf16(b);
        int want = ucol_strcoll_3_2(coll, ua.data(), int32_t(ua.size()), ub.data(), int32_t(ub.size()));
        EXPECT_EQ(ICUStringNNCmp(0, -1, -1, ta.c_str(), tb.c_str(), primary), want) << a << " / " << b << " " << primary;
      }
  }
}

// Padded comparison on generated pairs: both texts, their trailing blanks held back, are padded
// with blanks to the greater byte length, and ICU compares those UTF-16 texts alike.
TEST_F(TssIcuCollateTest, PaddedAgreesWithIcu) {
  const char *pieces[] = {"a", "A", "b", " ", " ", "!", "\xc3\xa9", "e\xcc\x81", "\xe4\xb8\x80", "\xf0\x9f\x98\x80",
                          "\xc3\x9f", "-", "z", "\x01"};
  UErrorCode e = U_ZERO_ERROR;
  static UCollator *coll;  // kept for the process
  coll = ucol_open_3_2("root", &e);
  ASSERT_TRUE(U_SUCCESS(e));
  ucol_setStrength_3_2(coll, UCOL_TERTIARY);
  // The fixed seed yields the same 2000 pairs on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int k = 0; k < 2000; k++) {
    std::string a, b;
    int shared = int(rng() % 4);  // b often begins like a, then has blanks or more
    for (int i = int(rng() % 5); i > 0; i--) {
      a += pieces[rng() % std::size(pieces)];
      // Copies a into b while the shared count lasts: with shared at 2 and four pieces in a, b
      // keeps the first two.
      if (shared-- > 0) b = a;
    }
    for (int i = int(rng() % 4); i > 0; i--) b += pieces[rng() % std::size(pieces)];
    // Without the swap, only b could be the text that continues a shared beginning.
    if (rng() % 2) std::swap(a, b);
    std::string ta = Tss(a), tb = Tss(b);
    // Counted in TSS bytes but used below as a number of UTF-16 units. For "ab " and "a" it is 3,
    // so ICU compares "ab " with "a" and two blanks.
    size_t longer = std::max(ta.size(), tb.size());
    auto padded = [longer](const std::string &utf8) {
      std::vector<UChar> u = Utf16(utf8);
      while (!u.empty() && u.back() == ' ') u.pop_back();
      u.resize(longer, ' ');
      return u;
    };
    std::vector<UChar> ua = padded(a), ub = padded(b);
    std::string shown;
    // Bytes outside the visible ASCII range are shown as \x and their decimal value, so a blank
    // appears as \x32.
    for (unsigned char ch : a + "|" + b) shown += ch > 0x20 && ch < 0x7F ? std::string(1, char(ch)) : "\\x" + std::to_string(ch);
    SCOPED_TRACE(shown);
    int want = ucol_strcoll_3_2(coll, ua.data(), int32_t(ua.size()), ub.data(), int32_t(ub.size()));
    EXPECT_EQ(ICUStringNNCmp(1, -1, -1, ta.c_str(), tb.c_str(), 0), want);
    // Explicit lengths must give the same result as -1, since none of the pieces contains a zero
    // byte.
    EXPECT_EQ(ICUStringNNCmp(1, int(ta.size()), int(tb.size()), ta.c_str(), tb.c_str(), 0), want);
  }
}

TEST_F(TssIcuCollateTest, IteratorBesideIcusOwn) {
  // Six UTF-16 units from five characters: the emoji is a surrogate pair at indexes 2 and 3, so
  // the walk can stop between its halves.
  std::string utf8 = "x\xc3\xa9\xf0\x9f\x98\x80yz";
  std::string tss = Tss(utf8);
  std::vector<UChar> units = Utf16(utf8);
  TssConversionControl c = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x0C, 0, 0, 0};
  TssIteratorState state;
  codeweave.TssIteratorTssToUtf16_Initialize(&state, reinterpret_cast<const uint8_t *>(tss.c_str()), &c);
  UCharIterator mine, icu;
  TSSuiter_init(&mine, &state);
  // ICU's iterator reads units in place, so the vector must outlive the walk.
  uiter_setString_3_2(&icu, units.data(), int32_t(units.size()));
  // A fixed walk: forwards, backwards, moves from every origin, past both ends.
  struct Step {
    char op;
    int32_t arg;
    UCharIteratorOrigin origin;
  } steps[] = {{'c', 0, UITER_CURRENT}, {'n', 0, UITER_CURRENT}, {'n', 0, UITER_CURRENT}, {'p', 0, UITER_CURRENT},
               {'n', 0, UITER_CURRENT}, {'n', 0, UITER_CURRENT}, {'c', 0, UITER_CURRENT}, {'m', -3, UITER_CURRENT},
               {'c', 0, UITER_CURRENT}, {'m', 4, UITER_START},    {'c', 0, UITER_CURRENT}, {'h', 0, UITER_CURRENT},
               {'i', 0, UITER_LENGTH},  {'m', -1, UITER_LIMIT},   {'n', 0, UITER_CURRENT}, {'n', 0, UITER_CURRENT},
               {'h', 0, UITER_CURRENT}, {'p', 0, UITER_CURRENT},  {'m', 99, UITER_CURRENT}, {'i', 0, UITER_CURRENT},
               {'m', -99, UITER_CURRENT}, {'p', 0, UITER_CURRENT}, {'n', 0, UITER_CURRENT}, {'g', 0, UITER_CURRENT}};
  int k = 0;
  for (const Step &s : steps) {
    int32_t a = 0, b = 0;
    switch (s.op) {
      case 'c': a = mine.current(&mine); b = icu.current(&icu); break;
      case 'n': a = mine.next(&mine); b = icu.next(&icu); break;
      case 'p': a = mine.previous(&mine); b = icu.previous(&icu); break;
      case 'm': a = mine.move(&mine, s.arg, s.origin); b = icu.move(&icu, s.arg, s.origin); break;
      case 'h': a = mine.hasNext(&mine); b = icu.hasNext(&icu); break;
      case 'i': a = mine.getIndex(&mine, s.origin); b = icu.getIndex(&icu, s.origin); break;
      case 'g': a = int32_t(mine.getState(&mine)); b = int32_t(icu.getState(&icu)); break;
    }
    // Moves past an end stop there: the move by 99 leaves the index at 6, the one by -99 at 0,
    // where previous gives U_SENTINEL.
    EXPECT_EQ(a, b) << "step " << k << " " << s.op;
    k++;
  }
  // Finalize comes after the walk because mine works through state until then.
  codeweave.TssIteratorTssToUtf16_Finalize(&state, &c);

  // An iterator set up with a null state acts as one over an empty text.
  UCharIterator empty;
  TSSuiter_init(&empty, nullptr);
  EXPECT_FALSE(empty.hasNext(&empty));
  EXPECT_EQ(empty.getIndex(&empty, UITER_LENGTH), 0);
  EXPECT_EQ(empty.next(&empty), U_SENTINEL);
}

}  // namespace
