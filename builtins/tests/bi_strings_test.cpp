// The text built-ins run by the shell's loop over tables of texts (justification, case, tests,
// codes, lengths, searching, joining, repetition, string.scan), and the bounded copy.
#include <cstring>

#include "builtins/tests/text_fixture.h"

namespace {

using text_test::Call;

class StringsTest : public text_test::TextTest {};

const char *kExt = "\\x9B\\x41\\x42\\x43";  // one extended character, as an assembler literal

TEST_F(StringsTest, JustificationStrippingAndCase) {
  RunTable({
      {"shiftl$", {"\"  ab  \""}, "ab  "},
      {"shiftl$", {"\"ab\""}, "ab"},
      {"shiftr$", {"\"ab  \""}, "  ab"},
      {"shiftr$", {"\" a b \""}, "  a b"},
      {"shiftc$", {"\"ab    \""}, "  ab  "},
      {"shiftc$", {"\"     a\""}, "  a   "},
      {"shiftc$", {"\"      \""}, "      "},
      {"strip$", {"\"ab  \""}, "ab"},
      {"strip$", {"\"  \""}, ""},
      {"toupper$", {"\"abC1\""}, "ABC1"},
      {"tolower$", {"\"ABc1\""}, "abc1"},
      {"=", {"@t:T12", std::string("\"") + kExt + "a  \""}},
      {"shiftr$", {"[t]"}, "t:  \x9B\x41\x42\x43" "a"},
      {"strip$", {"[t]"}, "t:\x9B\x41\x42\x43" "a"},
  });
}

TEST_F(StringsTest, TestsCodesAndLengths) {
  RunTable({
      {"isdigit", {"\"-\""}, "0"},
      {"isdigit", {"\"-12\""}, "1"},
      {"isdigit", {"\"12 \""}, "0"},
      {"isdigit", {"\"\""}, "0"},
      {"isdigit", {"\"0123456789\""}, "1"},
      {"isdigit", {"\"1-2\""}, "0"},
      {"isspace", {"\"\""}, "1"},
      {"isspace", {"\"   \""}, "1"},
      {"isspace", {"\" a\""}, "0"},
      {"asc", {"\"AB\""}, "131"},
      {"chr$", {"65"}, "A"},
      {"chr$", {"256"}, ""},
      {"chr$", {"0"}, ""},
      {"chr$", {"1094861636"}, "t:ABCD"},  // above 256: the four bytes, a TSS text
      {"chr$", {"2604745283"}, "t:\x9B\x41\x42\x43"},
      {"=", {"@t:T12", std::string("\"") + kExt + "a\""}},
      {"asc", {"[t]"}, std::to_string(int32_t(0x9B414243u + 'a'))},
      {"len", {"[t]"}, "2"},
      {"len.in.bytes", {"[t]"}, "5"},
      {"len", {"\"abc\""}, "3"},
      {"len.in.bytes", {"\"ab\\0c\""}, "2"},
  });
}

TEST_F(StringsTest, SearchingJoiningAndRepetition) {
  RunTable({
      {"pos", {"\"abcabc\"", "\"bc\""}, "2"},
      {"rpos", {"\"abcabc\"", "\"bc\""}, "5"},
      {"pos", {"\"abc\"", "\"\""}, "0"},
      {"pos", {"\"ab\"", "\"abc\""}, "0"},
      {"pos", {"\"abc\"", "\"x\""}, "0"},
      {"=", {"@t:T12", std::string("\"") + kExt + kExt + "ab\""}},
      {"pos", {"[t]", "\"b\""}, "4"},  // in characters when either text is TSS
      {"rpos", {"[t]", std::string("\"") + kExt + "\""}, "2"},
      {"concat$", {"\"/\"", "\"a\"", "3", "2.5"}, "a/3/2.5"},
      {"concat$", {"\"/\""}, "/"},
      {"concat$", {"\",\"", "0.1", "-7", "\"x\""}, "0.1,-7,x"},
      {"string.set$", {"\"ab\"", "3"}, "ababab"},
      {"string.set$", {"\"ab\"", "0"}, ""},
      {"string.set$", {"\"x\"", "4"}, "xxxx"},
      {"string.set$", {"\"x\"", "-2"}, ""},
  });
}

TEST_F(StringsTest, StringScanSplitsIntoVariables) {
  RunTable({
      {"string.scan", {"\"12-ab\"", "\"%d-%s\"", "@n", "@s:S10"}, "2|12|ab"},
      {"string.scan", {"\"-3.25x7\"", "\"%fx%d\"", "@f:D", "@n2"}, "2|-3.25|7"},
      {"string.scan", {"\"a b c\"", "\"%s%s\"", "@s1:S4", "@s2:S4"}, "2|a|b"},
      {"string.scan", {"\"  12\"", "\" %d\"", "@n3"}, "1|12"},
      {"string.scan", {"\"ab\"", "\"%d\"", "@n4"}, "0|0"},  // an empty field ends the scan
      {"string.scan", {"\"1 2 3\"", "\"%d%d\"", "@n5"}, "1|1"},  // no variable left
  });
}

TEST(BoundedCopy, TheFourCases) {
  struct Case {
    int32_t n;
    int terminate;
    const char *want;  // the destination's first 6 bytes ('#' untouched, '0' a zero byte)
    int returned;      // the position returned
  } cases[] = {
      {2, 1, "ab0###", 3},
      {5, 1, "abc0##", 4},
      {2, 0, "ab####", 2},
      {0, 1, "0#####", 1},
      {-1, 0, "######", 0},
  };
  for (const Case &c : cases) {
    char d[7] = "######";
    char *r = str_bounded_copy(d, "abc", c.n, c.terminate);
    for (char &ch : d)
      if (ch == 0) ch = '0';
    d[6] = 0;
    EXPECT_STREQ(d, c.want) << c.n << " " << c.terminate;
    EXPECT_EQ(r - d, c.returned) << c.n << " " << c.terminate;
  }
}

// strip$ of a multi-language string strips each language on its own into a string as long as
// the longest of them; one without trailing blanks in any language is the argument itself; a
// string of one text stays one. The other text built-ins give multi-language strings too.
class MlStringsTest : public text_test::MlTextTest {};

TEST_F(MlStringsTest, StripTakesEachLanguagesTrailingBlanks) {
  std::string feed = text_test::kFeed, show = text_test::kShowLanguages, rec = text_test::kRecord;
  auto shown = [&](const std::string &push) { return push + "  JSR_P \"" + show + "\" 1\n"; };
  std::string text =
      "object relno=72 flags=NAMES\n"
      // Sizes with the language header: texts of 8 bytes.
      "symbol t STRING|TSS_STRING|EXTERN 16\nsymbol u STRING|TSS_STRING|EXTERN 16\n"
      "symbol w STRING|TSS_STRING|EXTERN 16\n"
      "code\n  NOP\n"
      "  PUSH t\n  PUSHS \"ab  |c|de f  \"\n  JSR_P \"" + feed + "\" 2\n" +
      shown("  PUSH t\n  JSR \"strip$\" 1\n") +
      "  PUSH t\n  JSR \"strip$\" 1\n  JSR_P \"" + rec + "\" 1\n"
      "  PUSH u\n  PUSH t\n  JSR \"strip$\" 1\n  MOVE\n" +
      shown("  PUSH u\n") + shown("  PUSH t\n") + shown("  PUSH u\n  JSR \"strip$\" 1\n") +
      "  PUSH w\n  PUSHS \"x  \"\n  MOVE\n" +
      shown("  PUSH w\n  JSR \"strip$\" 1\n") + shown("  PUSH w\n  JSR \"shiftr$\" 1\n") +
      "  JSR_0P \"exit\"\nend\n";
  RunText(text);
  EXPECT_EQ(text_test::Lines(), (std::vector<std::string>{
                         "4:ab/0,c/1,de f/2",        // each language stripped
                         "t:ab",                     // read in the current language
                         "8:ab/0,c/1,de f/2",        // as a variable receives it
                         "8:ab  /0,c/1,de f  /2",    // the argument unchanged
                         "8:ab/0,c/1,de f/2",        // nothing to strip: the argument itself
                         "1:x/127,x/127,x/127",      // one text for all languages
                         "4:  x/127,  x/127,  x/127",  // a result of one language: its text and a zero
                     }))
      << AllMessages();
}

}  // namespace
