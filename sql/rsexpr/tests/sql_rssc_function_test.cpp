// The functions: CONVERT_TZ against Python's zoneinfo with the zone restored after every call,
// failed ones included; CAST's conversions and messages (psql pads CHAR(n) alike; sqlite3 does
// not), EXTRACT against Python's datetime past 2038, UPPER and LOWER; NULL keeps the old value
// under the null flag; equality and copies.
#include <gtest/gtest.h>

#include <string>

#include "base/al_tz.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/rsexpr/tests/sql_rssc_test_expr.h"
#include "tests/test_util.h"
#include "text/codeweave_binding.h"

using namespace ntv_test;

namespace {

SQLRSSCValueExprPtr Stamp(int64_t s) { return std::make_unique<SQLRSSCTimestampConst>(s); }

// The arguments go in by position: the time, the zone it is in, the zone wanted.
std::unique_ptr<SQLRSSCFunction> Tz(int64_t t, const std::string &from, const std::string &to) {
  auto f = std::make_unique<SQLRSSCConvertTZ>();
  f->AddArgument(Stamp(t));
  f->AddArgument(Str(from));
  f->AddArgument(Str(to));
  return f;
}

// With SQL_STRING, fixed 1 means CHAR(length), padded with blanks, and 0 means VARCHAR(length).
// Other target types leave both at 0.
std::unique_ptr<SQLRSSCFunction> Cast(SQLRSSCValueExprPtr e, int32_t type, int32_t length = 0, int32_t fixed = 0) {
  auto f = std::make_unique<SQLRSSCCast>(type, length, fixed);
  f->AddArgument(std::move(e));
  return f;
}

// The fields count from 0 for the year through month, day, hour and minute to 5 for the second.
std::unique_ptr<SQLRSSCFunction> Extract(int32_t field, SQLRSSCValueExprPtr e) {
  auto f = std::make_unique<SQLRSSCExtract>(field);
  f->AddArgument(std::move(e));
  return f;
}

// The text of a failure, or the value.
std::string Evaluated(SQLRSSCValueExpr &e) {
  SQLPrepareContext ctx(0);
  // Prepare stands outside the try: only failures of Evaluate become text, and an exception from
  // Prepare ends the test. v points at the result and is read after Evaluate.
  SQLValueStore *v = e.Prepare(ctx);
  try {
    e.Evaluate();
  } catch (const SQLException &x) {
    // SQLSTATE, native code and message in one string, so that an expected failure can stand in
    // the same table column as an expected value.
    return std::string(x.SqlState()) + " " + std::to_string(x.Native()) + " " + x.Message().c_str();
  }
  return PsqlText(*v);
}

// The code is passed in double quotes through the shell and must use single quotes for its own
// strings. Error output is not captured, so a failing script returns too few lines; the callers
// check their number first.
std::string Python(const std::string &code) {
  std::string out = CommandOutput("python3 -c \"" + code + "\"");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string CurrentZone() {
  // One byte more than the longest name, for the terminating zero.
  char buf[AL_TZ_NAME_MAX + 1];
  al_gettz(buf);
  return buf;
}

}  // namespace

TEST(SQLRSSCFunctionTest, ConvertTzAgainstZoneinfo) {
  // 2000-01-01 12:00:00 as a wall clock one hour east of UTC, then as UTC.
  std::string py = Python(
      "from datetime import datetime, timezone; from zoneinfo import ZoneInfo; "
      "w = int(datetime(2000, 1, 1, 12, 0, tzinfo=timezone.utc).timestamp()); "
      "i = datetime(2000, 1, 1, 12, 0, tzinfo=ZoneInfo('Etc/GMT-1')); "
      "print(w); print(int(i.astimezone(timezone.utc).replace(tzinfo=timezone.utc).timestamp()))");
  std::vector<std::string> o = SplitLines(py);
  // Stops here if Python lacks zoneinfo or its data, before o[1] is read.
  ASSERT_EQ(o.size(), 2u) << py;
  int64_t wall = std::stoll(o[0]);
  // A known zone is set first, so that each later check of the current zone can tell whether a
  // conversion put it back.
  al_settz("GMT0");
  // In this notation the sign is reversed: XXX-1 lies one hour east of UTC, like Etc/GMT-1. Noon
  // there is 11:00 in UTC, so the result is 3600 less than wall.
  EXPECT_EQ(Evaluated(*Tz(wall, "XXX-1", "UTC0")), o[1]);
  EXPECT_EQ(CurrentZone(), "GMT0");
  // The same zone on both sides must give back the time unchanged.
  EXPECT_EQ(Evaluated(*Tz(wall, "XXX-1", "XXX-1")), o[0]);
  EXPECT_EQ(Evaluated(*Tz(wall, std::string(51, 'a'), "UTC0")), "42I91 318 convert_tz(): Timezone name too long");
  // The source zone is valid and only the target is wrong, so this fails partway through; the
  // check below shows that the zone was restored all the same.
  EXPECT_EQ(Evaluated(*Tz(wall, "XXX-1", "no/such zone")),
            "42I91 318 convert_tz(): Timezone name 'no/such zone' is invalid");
  EXPECT_EQ(CurrentZone(), "GMT0");
  // 2 to the 33rd seconds lies well beyond the 32-bit range and is refused even though both zones
  // are UTC.
  EXPECT_EQ(Evaluated(*Tz(int64_t(1) << 33, "UTC0", "UTC0")), "42I91 318 convert_tz(): Time conversion error");
  EXPECT_EQ(CurrentZone(), "GMT0");
}

TEST(SQLRSSCFunctionTest, Cast) {
  // Dates are day numbers in which 719163 is 1970-01-01. Thus 719164 becomes 86400 seconds, 719162
  // lies before the epoch and is refused, and 86399, the last second of the first day, falls back
  // to 719163. Blanks around a number are accepted, but a string of blanks alone is not a number.
  // Text too long for its target is an error, never cut.
  const struct {
    std::function<std::unique_ptr<SQLRSSCFunction>()> make;
    const char *expected;
  } cases[] = {
      {[] { return Cast(Str(" 42 "), SQL_INTEGER); }, "42"},
      {[] { return Cast(Str("-7"), SQL_INTEGER); }, "-7"},
      {[] { return Cast(Str("42x"), SQL_INTEGER); }, "42I91 318 cast() as integer: Invalid string or value out of range"},
      {[] { return Cast(Str(""), SQL_INTEGER); }, "42I91 318 cast() as integer: Invalid string or value out of range"},
      {[] { return Cast(Str("   "), SQL_INTEGER); }, "42I91 318 cast() as integer: Invalid string or value out of range"},
      {[] { return Cast(Str("99999999999"), SQL_INTEGER); },
       "42I91 318 cast() as integer: Invalid string or value out of range"},
      {[] { return Cast(Int(12345), SQL_STRING, 8, 1); }, "12345   "},
      {[] { return Cast(Int(12345), SQL_STRING, 8, 0); }, "12345"},
      {[] { return Cast(Int(12345), SQL_STRING, 3, 1); }, "42I91 318 cast(): Cast as CHAR(3) : target string too short"},
      {[] { return Cast(Int(12345), SQL_STRING, 3, 0); }, "42I91 318 cast(): Cast as VARCHAR(3) : target string too short"},
      {[] { return Cast(std::make_unique<SQLRSSCDateConst>(719162), SQL_TIMESTAMP); },
       "42I91 318 cast(): Date '1969-12-31' is out of range in cast as timestamp"},
      {[] { return Cast(std::make_unique<SQLRSSCDateConst>(719164), SQL_TIMESTAMP); }, "86400"},
      {[] { return Cast(Stamp(86399), SQL_DATE); }, "719163"},
      {[] { return Cast(Stamp(-1), SQL_DATE); }, "42I91 318 cast(): Timestamp is out of range in cast as date"},
      {[] { return Cast(Null(SQL_STRING), SQL_INTEGER); }, "NULL"},
  };
  for (const auto &c : cases) {
    auto f = c.make();
    EXPECT_EQ(Evaluated(*f), c.expected);
  }
  // sqlite3 does not pad CHAR(8); psql does (sql_rssc_pg_oracle_test has no CAST: it cuts CHAR(3)).
  EXPECT_EQ(Python("print(repr('%-8d' % 12345))"), "'12345   '");
}

// Past 2038 the full 64 bits count; Python's calendar agrees.
TEST(SQLRSSCFunctionTest, ExtractAgainstPython) {
  std::string py = Python(
      "from datetime import datetime, timezone; "
      "t = int(datetime(2100, 7, 4, 13, 5, 9, tzinfo=timezone.utc).timestamp()); print(t); "
      "print(datetime(2000, 2, 29).toordinal()); print(datetime(2100, 7, 4).toordinal())");
  std::vector<std::string> o = SplitLines(py);
  ASSERT_EQ(o.size(), 3u) << py;
  int64_t t = std::stoll(o[0]);
  const char *expected[] = {"2100", "7", "4", "13", "5", "9"};
  // The index is the field number and selects the expected part of 2100-07-04 13:05:09. That time
  // is past 4 billion seconds, so a signed 32-bit value could not hold it.
  for (int f = 0; f < 6; ++f) EXPECT_EQ(Evaluated(*Extract(f, Stamp(t))), expected[f]) << f;
  // toordinal counts days as the DATE constant does, so Python's number can be used as it is;
  // February 29 also tests the leap year.
  EXPECT_EQ(Evaluated(*Extract(0, std::make_unique<SQLRSSCDateConst>(std::stoi(o[1])))), "2000");
  EXPECT_EQ(Evaluated(*Extract(2, std::make_unique<SQLRSSCDateConst>(std::stoi(o[1])))), "29");
  // A DATE has no time of day, so its hour is 0 and not an error.
  EXPECT_EQ(Evaluated(*Extract(3, std::make_unique<SQLRSSCDateConst>(std::stoi(o[1])))), "0");
  EXPECT_EQ(Evaluated(*Extract(5, Stamp(-1))), "42I91 318 extract(): Timestamp is out of range");
  // The cast drops 13:05:09 and must land on the same day number that Python gives.
  EXPECT_EQ(Evaluated(*Cast(Stamp(t), SQL_DATE)), o[2]);
}

// UPPER and LOWER need the Codeweave library, so their test has a fixture that loads it once for
// the suite; the other tests here run without it.
class SQLRSSCFoldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the library is initialized, so that the directory is in place by then; the 1
    // replaces a value already in the environment.
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    CodeweaveInitialize();
    codeweave.TssSetUtftModeHandler([] { return 0; });
  }
};

TEST_F(SQLRSSCFoldTest, FoldAndNull) {
  // 1 selects upper case and 0 lower case; the two are unequal even over the same argument.
  auto upper = std::make_unique<SQLRSSCFold>(1);
  upper->AddArgument(Str("abC"));
  EXPECT_EQ(Evaluated(*upper), "ABC");
  auto lower = std::make_unique<SQLRSSCFold>(0);
  lower->AddArgument(Str("abC"));
  EXPECT_EQ(Evaluated(*lower), "abc");
  EXPECT_FALSE(upper->IsEqual(*lower));
  EXPECT_TRUE(upper->IsEqual(*upper->Clone(nullptr)));
  // UPPER(NULL): NULL, the previous value kept under the flag.
  auto arg = std::make_unique<SQLRSSCTestValue>(SQLValueStore());
  // fold takes ownership of the argument; this pointer stays usable only while fold lives, and
  // lets the test change the input between evaluations.
  SQLRSSCTestValue *a = arg.get();
  a->Value().SetString("x", 1);
  SQLRSSCFold fold(1);
  fold.AddArgument(std::move(arg));
  EXPECT_EQ(Evaluated(fold), "X");
  a->Value().SetNull();
  EXPECT_EQ(Evaluated(fold), "NULL");
  // The result is NULL, yet its bytes are still those of the first evaluation. The null flag has
  // to be checked before the data is read.
  EXPECT_EQ(std::string(fold.Value().GetData(), fold.Value().GetLength()), "X");
  // ML STRING: the language code stays, the text is folded.
  SQLValueStore ml;
  ml.SetMLString("eng", "ab", 2);
  SQLRSSCFold mlfold(1);
  mlfold.AddArgument(std::make_unique<SQLRSSCTestValue>(ml));
  // Called for its effect only; the result is inspected through Value below.
  Evaluated(mlfold);
  // The code is read as exactly three bytes, so nothing here depends on a terminating zero.
  EXPECT_EQ(std::string(mlfold.Value().GetLanguage(), 3), "eng");
  EXPECT_EQ(std::string(mlfold.Value().GetData(), mlfold.Value().GetLength()), "AB");
  // The same type and length, but CHAR(5) against VARCHAR(5): the fixed flag is part of equality.
  EXPECT_FALSE(Cast(Int(1), SQL_STRING, 5, 1)->IsEqual(*Cast(Int(1), SQL_STRING, 5, 0)));
  EXPECT_TRUE(Cast(Int(1), SQL_STRING, 5, 1)->IsEqual(*Cast(Int(1), SQL_STRING, 5, 1)));
}

// CONVERT_TZ has no native form: SQLExUnsupported with its name.
TEST(SQLRSSCFunctionTest, ConvertTzHasNoNativeForm) {
  SQLRSSCConvertTZ tz;
  try {
    // No arguments were added and the first parameter is null, so the refusal must come before
    // either is used.
    tz.createNatValueExpr(nullptr, 0);
    ADD_FAILURE();
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.Message().c_str(), "CONVERT_TZ not supported");
  }
}

// The multi-language functions; an index beyond the ARRAY's elements gives NULL.
TEST(SQLRSSCFunctionTest, MultiLanguage) {
  SQLValueStore asked, other, plain, array;
  // The language code is three blanks. In the checks below such a value counts as being in the
  // asked language, while its own language is reported as "und".
  asked.SetMLString("   ", "hello", 5);
  other.SetMLString("deu", "hallo", 5);
  plain.SetString("text", 4);
  array.SetArray(2);
  array.Element(0).SetString("zero", 4);
  // The array mixes a plain string at index 0 with a German ML string at index 1, so an index of 1
  // must give "hallo".
  array.Element(1).Assign(other);
  // Takes over the raw pointer, so the new expressions at the calls are freed at the end of each
  // statement. The value store is handed over as a constant argument expression.
  auto make = [](SQLRSSCFunction *f, const SQLValueStore &v) {
    f->AddArgument(std::make_unique<SQLRSSCTestValue>(v));
    return std::unique_ptr<SQLRSSCFunction>(f);
  };
  EXPECT_EQ(Evaluated(*make(new SQLRSSCMLOneLang(0), other)), "hallo");
  EXPECT_EQ(Evaluated(*make(new SQLRSSCMLOneLang(0), plain)), "text");
  EXPECT_EQ(Evaluated(*make(new SQLRSSCMLOneLang(1), array)), "hallo");
  // The array has the indexes 0 and 1, so 2 is the first one beyond its end; 63 below lies far
  // beyond it.
  EXPECT_EQ(Evaluated(*make(new SQLRSSCMLOneLang(2), array)), "NULL");
  EXPECT_EQ(Evaluated(*make(new SQLRSSCMLOneLang(63), array)), "NULL");
  EXPECT_EQ(Evaluated(*make(new SQLRSSCMLLangOf(0), plain)), "und");
  EXPECT_EQ(Evaluated(*make(new SQLRSSCMLLangOf(0), other)), "deu");
  // The value is no array, and the large index does no harm: the answer is "und", not NULL.
  EXPECT_EQ(Evaluated(*make(new SQLRSSCMLLangOf(63), asked)), "und");
  EXPECT_EQ(Evaluated(*make(new SQLRSSCMLCheckInLang(0), asked)), "1");
  EXPECT_EQ(Evaluated(*make(new SQLRSSCMLCheckInLang(0), other)), "0");
  EXPECT_EQ(Evaluated(*make(new SQLRSSCMLCheckInLang(0), plain)), "0");
  auto lang = [](SQLRSSCFunction *f) {
    f->AddArgument(Str("t"));
    return std::unique_ptr<SQLRSSCFunction>(f);
  };
  auto one = lang(new SQLRSSCMLOneLang(1));
  EXPECT_TRUE(one->IsMLOneLang());
  EXPECT_TRUE(one->IsEqual(*one->Clone(nullptr)));
  EXPECT_FALSE(one->IsEqual(*lang(new SQLRSSCMLOneLang(2))));
  // Both have index 1 and the same argument, so it is the class of the function that makes them
  // unequal; the line above does the same for the index.
  EXPECT_FALSE(one->IsEqual(*lang(new SQLRSSCMLLangOf(1))));
}
