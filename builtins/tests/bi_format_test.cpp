// The format engine: sprintf$ and vsprintf$ run by the shell's loop over tables of formats and
// values (flags, widths, indexes, the date, time, mask and amount conversions, the errors), the
// internal callers' C list, and the C conversions against glibc's snprintf.
#include <cmath>
#include <cstdarg>
#include <random>

#include "base/al_fmt.h"
#include "base/al_path.h"
#include "base/al_tz.h"
#include "builtins/tests/text_fixture.h"
#include "tests/test_util.h"
#include "text/tss_width.h"

namespace {

using text_test::Call;
using vm_test::Said;

class FormatTest : public text_test::TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    // The format tables: company 000 in EUR, an amount record, a date and a time format.
    ntv_test::WriteFile(vm_test::RunInst().root.file("lib/datecurr"),
                        "A|000|EUR|x\n"
                        "C|001EUR|EU|ZZ,ZZ9.V99 $$\n"
                        "C|001USD|US|$$ZZZ9.V99\n"
                        "D|0012|DMY|%02d-%02m-%Y\n"
                        "D|0022|DMW|%a %W/%y\n"
                        "U|0012|x|%02H%x%02m\n");
    al_read_datecurr();
    mir_forget_names();
  }
};

std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

TEST_F(FormatTest, FlagsWidthsAndPrecisions) {
  RunTable({
      {"sprintf$", {"\"%+05d\"", "42"}, "+0042"},
      {"sprintf$", {"\"%+5d\"", "42"}, "  +42"},
      {"sprintf$", {"\"%-5d|\"", "42"}, "42   |"},
      {"sprintf$", {"\"%05d\"", "-42"}, "-0042"},
      {"sprintf$", {"\"%5d\"", "-42"}, "  -42"},
      {"sprintf$", {"\"%.4d\"", "7"}, "0007"},
      {"sprintf$", {"\"%6.4d\"", "-7"}, " -0007"},
      {"sprintf$", {"\"%d\"", "-2147483648"}, "-2147483648"},
      {"sprintf$", {"\"%600d\"", "42"}, "42"},           // a width above 512 is none
      {"sprintf$", {"\"%.600f\"", "1.5"}, "1.500000"},   // a precision above 512 is unset
      {"sprintf$", {"\"%*d\"", "4", "42"}, "  42"},
      {"sprintf$", {"\"%-*d|\"", "4", "42"}, "42  |"},
      {"sprintf$", {"\"%.*f\"", "2", "3.14159"}, "3.14"},
      {"sprintf$", {"\"%5s|%-5s|%.2s\"", "\"ab\"", "\"cd\"", "\"efgh\""}, "   ab|cd   |ef"},
      {"sprintf$", {"\"%08x %o %x\"", "255", "8", "-1"}, "000000ff 10 ffffffff"},
      {"sprintf$", {"\"%.3e %E %g %G\"", "12345.678", "0.5", "0.0001", "1e20"}, "1.235e+04 5.000000E-01 0.0001 1E+20"},
      {"sprintf$", {"\"%f\"", "2.5"}, "2.500000"},
      {"sprintf$", {"\"%.10f\"", "123456789.5"}, "123456789.500000"},  // six reliable decimals left
      {"sprintf$", {"\"%s and %d\"", "12", "\"3\""}, "12 and 3"},       // values take the kind asked
      {"sprintf$", {"\"%s\"", "2.5"}, "2.5"},
      {"sprintf$", {"\"100%% %q\"",}, "100% %q"},                     // unknown conversions keep their '%'
      {"sprintf$", {"\"%Z %\"",}, "%Z %"},
      {"sprintf$", {"\"abc%\""}, "abc%"},
      {"sprintf$", {"\"abc%-5\""}, "abc%"},                             // the format ends in a directive
      {"sprintf$", {"\"%2$s-%1$s\"", "\"a\"", "\"b\""}, "b-a"},
      {"sprintf$", {"\"%2$*1$d|\"", "5", "42"}, "   42|"},
  });
  EXPECT_EQ(AllMessages(), "");
}

TEST_F(FormatTest, ErrorsStopTheOutputWhereTheyAre) {
  RunTable({
      {"sprintf$", {"\"x%1$s %s\"", "\"a\"", "\"b\""}, "xa "},
      {"sprintf$", {"\"x%s %1$s\"", "\"a\""}, "xa "},
      {"sprintf$", {"\"%d and %d\"", "1"}, "1 and "},
      {"sprintf$", {"\"%3$d\"", "1", "2"}, ""},
  });
  EXPECT_TRUE(Said("3:Mixing index and no-index modes in format 'x%1$s %s'.")) << AllMessages();
  EXPECT_TRUE(Said("3:Mixing index and no-index modes in format 'x%s %1$s'.")) << AllMessages();
  EXPECT_TRUE(Said("3:Missing argument(s) for format '%d and %d'.")) << AllMessages();
  EXPECT_TRUE(Said("3:Missing argument(s) for format '%3$d'.")) << AllMessages();
}

TEST_F(FormatTest, ABasedSymbolWithoutContentsStopsTheFormat) {
  std::string text = text_test::Program({{"sprintf$", {"\"a%s\"", "[bp]"}}, {"sprintf$", {"\"b\""}}},
                                        "symbol bp STRING|BASED|EXTERN 8\n");
  RunText(text);
  // The error flag of a null pointer, raised with the message, ends the process at the call.
  EXPECT_TRUE(text_test::Lines().empty()) << AllMessages();
  EXPECT_TRUE(Said("3:'bp' NULL and BASED")) << AllMessages();
  EXPECT_TRUE(Said("4:Use of NULL pointer")) << AllMessages();
}

TEST_F(FormatTest, ColumnsOfExtendedCharactersAreCountedAndNeverCut) {
  const std::string ext = "\x9B\x41\x42\x43";
  int w = TSSmbswidth(ext.c_str(), 4);
  ASSERT_GT(w, 0);
  std::string three = ext + ext + ext, lit = "\\x9B\\x41\\x42\\x43";
  // Precision 2 keeps the characters that fit two columns whole; the width pads to 5 columns.
  int keep = 2 / w, cols = keep * w;
  std::string want = std::string(size_t(5 - cols), ' ');
  for (int i = 0; i < keep; ++i) want += ext;
  RunTable({
      {"sprintf$", {"\"%5.2s|\"", Quoted(lit + lit + lit)}, want + "|"},
      {"sprintf$", {"\"%-8s|\"", Quoted("a" + lit)}, "a" + ext + std::string(size_t(8 - 1 - w), ' ') + "|"},
      {"sprintf$", {Quoted("%" + lit + "%d"), "7"}, "%" + ext + "7"},  // an extended character is no directive
  });
}

TEST_F(FormatTest, DatesTimesAndLayouts) {
  // Day numbers: 737791 is 1 January 2021 (a Friday of ISO week 53 of 2020); 738000 is 29 July 2021.
  RunTable({
      {"sprintf$", {"\"[%D(%d/%m/%Y)]\"", "0"}, "[]"},
      {"sprintf$", {"\"%D(%d/%m/%Y)\"", "4000000"}, "31/12/9999"},
      {"sprintf$", {"\"%D(%d/%m/%Y)\"", "1"}, "1/1/1"},
      {"sprintf$", {"\"%D(%Y %W)\"", "737791"}, "2020 53"},
      {"sprintf$", {"\"%D(%Y %w)\"", "737791"}, "2021 0"},
      {"sprintf$", {"\"%D(%y %j %e)\"", "737791"}, "21 1 6"},
      {"sprintf$", {"\"%D(%A %a %H %h)\"", "738000"}, "Thursday Thu July Jul"},
      {"sprintf$", {"\"%D(%-10A|%.3H|%03d)\"", "738000"}, "Thursday  |Jul|029"},
      {"sprintf$", {"\"%D(%Y (%m))\"", "738000"}, "2021 (7)"},
      {"sprintf$", {"\"%12D(%d.%m)|\"", "738000"}, "        29.7|"},
      {"sprintf$", {"\"%D001 %D002\"", "738000", "738000"}, "29-07-2021 Thu 30/21"},
      {"sprintf$", {"\"%D009 x\"", "738000"}, "%"},  // a code not in the tables ends the output
      {"sprintf$", {"\"%t %T %8t %10T\"", "738000", "738000", "738000", "738000"},
       "210729 21:07:29 20210729 2021:07:29"},
  });
  EXPECT_EQ(AllMessages(), "");
}

TEST_F(FormatTest, UtcTimesInLocalTime) {
  setenv("TZ", "UTC", 1);
  ntv_test::WriteFile(vm_test::RunInst().root.file("lib/zoneinfo/UTC"), ntv_test::ReadFile("/usr/share/zoneinfo/UTC"));
  al_settz("UTC");
  std::snprintf(al_user_env().timeam, sizeof al_user_env().timeam, "%s", "am");
  std::snprintf(al_user_env().timepm, sizeof al_user_env().timepm, "%s", "pm");
  al_user_env().timesep = ':';
  // 1627569000 is 2021-07-29 14:30:00 UTC.
  RunTable({
      {"sprintf$", {"\"%U(%H:%m:%s %h%a)\"", "1627569000"}, "14:30:0 2pm"},
      {"sprintf$", {"\"%U(%02h%x%02m %a)\"", "1627526400"}, "02:40 am"},
      {"sprintf$", {"\"[%U(%H)]\"", "0"}, "[]"},
      {"sprintf$", {"\"%u(%d/%m/%Y)\"", "1627569000"}, "29/7/2021"},
      {"sprintf$", {"\"%U001\"", "1627569000"}, "14:30"},
  });
}

TEST_F(FormatTest, MasksAndAmounts) {
  RunTable({
      {"sprintf$", {"\"%@ZZ9.V99@|\"", "12.5"}, " 12.50|"},
      {"sprintf$", {"\"%@ZZZ9@|\"", "42"}, "  42|"},
      {"sprintf$", {"\"%A001\"", "1234.5"}, " 1,234.50 EU"},          // the company's currency
      {"sprintf$", {"\"%A001,USD\"", "12.5"}, "US  12.50"},
      {"sprintf$", {"\"%11A001|\"", "1234.5"}, "1,234.50 EU|"},       // leading blanks dropped
      {"sprintf$", {"\"%9A001\"", "1234.5"}, "!!!!!!!!!"},            // a digit would go: overflow
      {"sprintf$", {"\"%A009,XYZ\"", "1"}, "%"},
  });
}

TEST_F(FormatTest, VsprintfTakesTheCallersArguments) {
  // f(a, b, c) calls vsprintf$("%s-%s", 2): the values are b and c.
  std::string text =
      "object relno=72 flags=NAMES\n"
      "symbol a STRING 4\nsymbol b STRING 4\nsymbol c STRING 4\n"
      "function f entry=fn\n"
      "code\n  NOP\n"
      "  PUSHS \"x\"\n  PUSHS \"y\"\n  PUSHS \"z\"\n  S_JSR_P 3 f\n"
      "  JSR_0P \"exit\"\n"
      "fn:\n  SUB_TEXT link f\n"
      "  PUSHS \"%s-%s\"\n  PUSHLONG 2\n  JSR \"vsprintf$\" 2\n  JSR_P \"get.debug.cpu.opts\" 1\n"
      "  PUSHS \"%3$s%1$s\"\n  PUSHLONG 1\n  JSR \"vsprintf$\" 2\n  JSR_P \"get.debug.cpu.opts\" 1\n"
      "  PUSHS \"%s\"\n  PUSHLONG 4\n  JSR \"vsprintf$\" 2\n  JSR_P \"get.debug.cpu.opts\" 1\n"
      "  RET\n"
      "link:\n  SUB_LINK args=a,b,c locals=\n"
      "end\n";
  RunText(text);
  EXPECT_EQ(text_test::Lines(), (std::vector<std::string>{"y-z", "zx", ""})) << AllMessages();
  EXPECT_TRUE(Said("3:Missing argument(s) for format '%s'.")) << AllMessages();
}

// Internal callers pass C values.
int Internal(char *out, size_t size, int count, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = mir_vsprintf(nullptr, count, out, size, format, ap);
  va_end(ap);
  return n;
}

TEST_F(FormatTest, InternalCallersAndTheRoomOfTheOutput) {
  char out[64];
  EXPECT_EQ(Internal(out, sizeof out, 4, "%d|%5.1f|%s|%x", 42, 2.25, "abc", 255), 15);
  EXPECT_STREQ(out, "42|  2.2|abc|ff");
  Internal(out, sizeof out, 1, "a%1$d", 7);
  EXPECT_STREQ(out, "a");
  EXPECT_TRUE(Said("3:Argument indexing not supported internally in Vshell (format 'a%1$d')")) << AllMessages();
  Internal(out, sizeof out, 2, "b%*1$d", 7, 8);
  EXPECT_TRUE(Said("3:Argument indexing not supported internally in Vshell")) << AllMessages();
  // A result longer than the room is cut before the first character that does not fit whole.
  char small[6];
  EXPECT_EQ(Internal(small, sizeof small, 1, "%s", "abc\x9B\x41\x42\x43"), 3);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(Internal(small, sizeof small, 1, "%10d", 1), 5);
  EXPECT_STREQ(small, "     ");
  Internal(out, sizeof out, 1, "%d %d", 5);
  EXPECT_STREQ(out, "5 ");
  EXPECT_TRUE(Said("3:Missing argument(s) for format '%d %d'.")) << AllMessages();
}

// The C conversions of the 4GL argument path beside glibc's snprintf, within the reliable
// decimals (a zero value's sign is the system's own: never "-0").
TEST_F(FormatTest, CConversionsAgreeWithSnprintf) {
  std::mt19937 rng(20261217);
  const char *long_formats[] = {"%d", "%7d", "%-7d|", "%+d", "%08d", "%.4d", "%+.3d", "%o", "%x", "%012x", "%-9x|"};
  const char *double_formats[] = {"%f", "%.2f", "%12.4f", "%-12.3f|", "%+.1f", "%e", "%.3e", "%E", "%+.10e",
                                  "%g", "%.10g", "%G", "%.1g", "%14.6g", "%015.3f"};
  int checked = 0;
  auto format = [&](const char *f, vm_symbol *s) {
    sym_stack_entry e{};
    e.sym = s;
    char got[256];
    mir_sprintf(&e, 1, got, sizeof got, f);
    return std::string(got);
  };
  for (int i = 0; i < 4000; ++i) {
    int32_t v = i < 2 ? (i ? INT32_MIN : INT32_MAX) : int32_t(rng());
    if (i % 3 == 0) v %= 100000;
    vm_symbol s{};
    s.flags = SYM_LONG;
    s.contents = &s.value;
    s.value.lval = v;
    for (const char *f : long_formats) {
      char want[256];
      std::snprintf(want, sizeof want, f, v);
      ASSERT_EQ(format(f, &s), want) << f << " " << v;
      ++checked;
    }
  }
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-6, 7);
  for (int i = 0; i < 4000; ++i) {
    double v = mantissa(rng) * std::pow(10.0, exponent(rng));
    vm_symbol s{};
    s.flags = SYM_DOUBLE;
    s.contents = &s.value;
    s.value.dval = v;
    for (const char *f : double_formats) {
      char want[256];
      std::snprintf(want, sizeof want, f, v);
      std::string w = want;
      if (w.find('-') != std::string::npos && w.find_first_of("123456789") == std::string::npos) continue;
      ASSERT_EQ(format(f, &s), w) << f << " " << v;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100000);
}

}  // namespace
