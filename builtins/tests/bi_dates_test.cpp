// The date built-ins run by the shell's loop: day numbers, weeks, layouts, gregdate and the date
// input texts over tables of cases, and num.to.date / num.to.week / date.to.num over sampled day
// numbers beside Python's datetime.
#include <cstdio>
#include <cstring>

#include "base/al_date.h"
#include "base/al_fmt.h"
#include "builtins/tests/text_fixture.h"
#include "tests/test_util.h"

namespace {

using text_test::Call;
using text_test::Lines;

// The fixture gives the date built-ins a known set of date formats, so that texts such as "%D001"
// resolve the same way wherever the tests run.
class DatesTest : public text_test::TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    // The first three digits of the second field are the number a program names: row 0012 answers
    // to "%D001" (DMY), 0022 to "%D002" (WDY) and 0032 to "%D003". DM has only two letters, and
    // DateInputTexts relies on that row to see a layout refused although its format exists.
    ntv_test::WriteFile(vm_test::RunInst().root.file("lib/datecurr"),
                        "D|0012|DMY|%d-%m-%Y\n"
                        "D|0022|WDY|%W %Y\n"
                        "D|0032|DM|%d-%m\n");
    // The rows must be on disk before this call, which loads them for the tests.
    al_read_datecurr();
  }
};

// Day 1 is 1 January of year 1 and day 3652059 is 31 December 9999; the numbers next to these
// limits fail. Day 737791, 1 January 2021, is a Friday, so weekday 6 counted from Sunday. It lies
// in week 0 by the simple count but in week 53 of 2020 once a fifth argument asks for the week's
// own year.
TEST_F(DatesTest, DayNumbersWeeksAndLayouts) {
  RunTable({
      {"num.to.date", {"1", "@y", "@m", "@d"}, "0|1|1|1"},
      {"num.to.date", {"3652059", "@y", "@m", "@d"}, "0|9999|12|31"},
      {"num.to.date", {"3652060", "@y2", "@m2", "@d2"}, "-1|0|0|0"},
      {"num.to.date", {"0", "@y2", "@m2", "@d2"}, "-1|0|0|0"},
      {"date.to.num", {"1900", "2", "29"}, "-1"},
      {"date.to.num", {"2000", "2", "29"}, "730179"},
      {"date.to.num", {"9999", "12", "31"}, "3652059"},
      {"date.to.num", {"2021", "13", "1"}, "-1"},
      {"num.to.week", {"737791", "@wd", "@yd", "@wk"}, "0|6|1|0"},           // simple count: week 0
      {"num.to.week", {"737791", "@wd", "@yd", "@wk", "@wy"}, "0|6|1|53|2020"},  // week-based
      {"num.to.week", {"0", "@wd2", "@yd2", "@wk2"}, "-1|0|0|0"},
      {"week.to.num", {"53", "2020", "6"}, "737791"},
      {"week.to.num", {"0", "2020", "1"}, "-1"},
      {"week.to.num", {"1", "2020", "8"}, "-1"},
      {"week.to.num", {"1", "0", "1"}, "-1"},
      {"w.to.dat$", {"53", "2020", "6"}, "010121"},
      {"w.to.dat$", {"0", "2020", "6"}, "      "},
      {"num.to.date$", {"0", "738000"}, "210729"},
      {"num.to.date$", {"2", "738000", "@l:S12"}, "20210729|YYYYMMDD"},
      {"num.to.date$", {"0", "0"}, "      "},
  });
}

// The rows run in order on shared variables: each "=" sets dat$, gregdate reads it, and the last
// row depends on the firstweek$ left by 1980. Day 74 is 31 + 28 + 15, while the leap year 1980
// gives 31 + 29 + 15 = 75. Counting on from the end of week 1, both dates fall in week 11.
TEST_F(DatesTest, GregdateSetsTheWeekVariables) {
  // 15 March 2079 (a Wednesday, week 1 ends on 8 January) and 15 March 1980 (a Saturday, 6 January).
  RunTable({
      {"=", {"@dat$:S6", "\"790315\""}},
      {"!gregdate", {}, ""},
      {"?", {"@firstweek$:S6", "@daynr1", "@daynr2", "@week"}, "080179|4|74|11"},
      {"=", {"[dat$]", "\"800315\""}},
      {"!gregdate", {}, ""},
      {"?", {"@firstweek$:S6", "@daynr1", "@daynr2", "@week"}, "060180|7|75|11"},
      {"=", {"[dat$]", "\"990231\""}},  // no such day: the numbers 0, firstweek$ kept
      {"!gregdate", {}, ""},
      {"?", {"@firstweek$:S6", "@daynr1", "@daynr2", "@week"}, "060180|0|0|0"},
  });
}

TEST_F(DatesTest, DateInputTexts) {
  // Today and its year from the running system, through date.num and num.to.date.
  RunText(text_test::Program({{"date.num", {}, ""}}), "otstxt0009");
  // The built-in's own answer is the base of the expected values, so they follow the day on which
  // the test runs.
  int32_t today = std::atoi(Lines()[0].c_str());
  int y, m, d;
  ASSERT_EQ(al_num_to_date(today, &y, &m, &d), 0);
  auto s = [](int32_t v) { return std::to_string(v); };
  int wd, yd, wk, wy;
  // wy is the year the week belongs to, which around New Year can differ from y. Week expectations
  // therefore pair wk with wy, and day and month expectations use y.
  ASSERT_EQ(al_num_to_week(today, &wd, &yd, &wk, &wy), 0);
  // The digit count decides how a text is split: under WDY "103" is week 10, day 3, while "1021"
  // is week 10 of 2021 with today's weekday. In the other direction the width decides the year's
  // length: a full WDY text needs 2 + 1 + 4 = 7 places, so width 6 falls back to a two-digit year
  // and gives the five characters "53620".
  RunTable({
      // Each number of digits: the parts it types, the others today's.
      {"inputstr.to.date", {"\"7\"", "\"DMY\""}, "-1"},
      {"inputstr.to.date", {"\"15\"", "\"DMY\""}, s(al_date_to_num(y, m, 15))},
      {"inputstr.to.date", {"\"123\"", "\"DMY\""}, "-1"},
      {"inputstr.to.date", {"\"1234567\"", "\"DMY\""}, "-1"},
      {"inputstr.to.date", {"\"3\"", "\"WDY\""}, s(al_week_to_num(3, wk, wy))},
      {"inputstr.to.date", {"\"10\"", "\"WDY\""}, s(al_week_to_num(wd, 10, wy))},
      {"inputstr.to.date", {"\"103\"", "\"WDY\""}, s(al_week_to_num(3, 10, wy))},
      {"inputstr.to.date", {"\"1021\"", "\"WDY\""}, s(al_week_to_num(wd, 10, 2021))},
      {"inputstr.to.date", {"\"102021\"", "\"WDY\""}, s(al_week_to_num(wd, 10, 2021))},
      {"inputstr.to.date", {"\"5319\"", "\"WWW\""}, "-1"},  // a part named thrice: more digits than typed
      {"inputstr.to.date", {"\"+0\"", "\"DMY\""}, s(today)},
      {"inputstr.to.date", {"\"  +3\"", "\"DMY\""}, s(today + 3)},
      {"inputstr.to.date", {"\"-10\"", "\"xx\""}, s(today - 10)},
      // Days from today beyond the calendar, and beyond any integer.
      {"inputstr.to.date", {"\"+" + s(AL_MAX_DAY_NUM) + "\"", "\"DMY\""}, "-1"},
      {"inputstr.to.date", {"\"-" + s(today) + "\"", "\"DMY\""}, "-1"},
      {"inputstr.to.date", {"\"-" + s(today - 1) + "\"", "\"DMY\""}, "1"},
      {"inputstr.to.date", {"\"+00000000000004816168520184233980\"", "\"DMY\""}, "-1"},
      {"inputstr.to.date", {"\"3112\"", "\"DMY\""}, s(al_date_to_num(y, 12, 31))},
      {"inputstr.to.date", {"\"010149\"", "\"DMY\""}, "748018"},  // 2049
      {"inputstr.to.date", {"\"010150\"", "\"DMY\""}, "711858"},  // 1950
      {"inputstr.to.date", {"\"01012021\"", "\"%D001\""}, "737791"},
      {"inputstr.to.date", {"\"20210101\"", "\"YMD\""}, "737791"},
      {"inputstr.to.date", {"\"31129999\"", "\"DMY\""}, "3652059"},
      {"inputstr.to.date", {"\"29021900\"", "\"DMY\""}, "-1"},
      {"inputstr.to.date", {"\"12a4\"", "\"DMY\""}, "-1"},
      {"inputstr.to.date", {"\"12345\"", "\"DMY\""}, "-1"},
      {"inputstr.to.date", {"\"12-4\"", "\"DMY\""}, "-1"},
      {"inputstr.to.date", {"\"\"", "\"DMY\""}, "0"},
      {"inputstr.to.date", {"\"0\"", "\"DMY\""}, "0"},
      {"inputstr.to.date", {"\"0101\"", "\"DM\""}, "0"},        // not three letters
      {"inputstr.to.date", {"\"0101\"", "\"%D003\""}, "0"},
      {"inputstr.to.date", {"\"0101\"", "\"%D009\""}, "0"},     // no such format
      {"inputstr.to.date", {"\"53620\"", "\"WDY\""}, "737791"},
      {"inputstr.to.date", {"\"5362020\"", "\"%D002\""}, "737791"},
      {"inputstr.to.date", {"\"12345678\"", "\"WDY\""}, "-1"},
      {"date.to.inputstr$", {"737791", "\"DMY\"", "8"}, "01012021"},
      {"date.to.inputstr$", {"737791", "\"DMY\"", "6"}, "010121"},
      {"date.to.inputstr$", {"737791", "\"%D001\"", "10"}, "01012021"},
      {"date.to.inputstr$", {"737791", "\"WDY\"", "7"}, "5362020"},
      {"date.to.inputstr$", {"737791", "\"WDY\"", "6"}, "53620"},
      {"date.to.inputstr$", {"0", "\"DMY\"", "8"}, ""},
      {"date.to.inputstr$", {"737791", "\"DM\"", "8"}, ""},
  });
}

// The recorded line of one sampled day: the results and outputs of num.to.date, num.to.week
// (week-based, weeks from Monday) and date.to.num of the date read back.
int32_t &Next() {
  // Index of the next sample that Feed hands out; the test sets it back to 0 before each run.
  static int32_t n;
  return n;
}
std::vector<int32_t> &Samples() {
  static std::vector<int32_t> s;
  return s;
}
// Hands the assembled loop one sample per call, then 0 on every call after the last. Zero can
// serve as the end mark because day numbers start at 1.
int Feed(int) {
  result_lval(size_t(Next()) < Samples().size() ? Samples()[size_t(Next()++)] : 0);
  return BI_DONE;
}

// Python's lines are turned into expected records while their day numbers are queued for Feed; one
// assembled program then converts each number, and the two lists are compared by position.
TEST_F(DatesTest, SampledDayNumbersAgreeWithPythonsCalendar) {
  std::string cmd = std::string("python3 ") + NTV_SOURCE_DIR + "/builtins/tests/date_expectations.py 100000 20261217";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::vector<std::string> want;
  char line[256];
  Samples().clear();
  Next() = 0;
  while (std::fgets(line, sizeof line, p)) {
    int32_t n;
    int y, m, d, iy, iw, iwd, yd;
    ASSERT_EQ(std::sscanf(line, "%d %d %d %d %d %d %d %d", &n, &y, &m, &d, &iy, &iw, &iwd, &yd), 8) << line;
    Samples().push_back(n);
    char w[128];
    // The fields follow the order in which the program pushes them, so week comes before week
    // year, unlike in Python's line. Both 0s are return codes, and the closing n demands that the
    // date converts back to its number. Day 737791 gives "737791|0|2021|1|1|0|5|1|53|2020|737791".
    std::snprintf(w, sizeof w, "%d|0|%d|%d|%d|0|%d|%d|%d|%d|%d", n, y, m, d, iwd, yd, iw, iy, n);
    want.push_back(w);
  }
  ASSERT_EQ(pclose(p), 0);
  // Without this check a script that printed nothing would pass, since two empty lists agree.
  ASSERT_GT(Samples().size(), 100000u);
  // Weeks from Monday, as the ISO calendar has them.
  char saved = al_user_env().first_dow;
  al_user_env().first_dow = '2';
  // With Monday as first day a Friday is weekday 5, not the 6 expected in the table test.
  al_set_first_weekday_from_setting('2');
  builtin_install(text_test::kFeed, Feed);
  std::string rec = text_test::kRecord;
  // Each call pushes the variable for its result first, then its arguments, whose count follows
  // the name; MOVE stores the result. TBEQ leaves the loop when Feed returns 0.
  std::string text =
      "object relno=72 flags=NAMES\n"
      "symbol n LONG|EXTERN\nsymbol rc LONG|EXTERN\nsymbol rw LONG|EXTERN\nsymbol back LONG|EXTERN\n"
      "symbol y LONG|EXTERN\nsymbol m LONG|EXTERN\nsymbol d LONG|EXTERN\n"
      "symbol wd LONG|EXTERN\nsymbol yd LONG|EXTERN\nsymbol wk LONG|EXTERN\nsymbol wy LONG|EXTERN\n"
      "code\n  NOP\n"
      "top:\n  PUSH n\n  JSR_0 \"" + std::string(text_test::kFeed) + "\"\n  MOVE\n  PUSH n\n  TBEQ done\n"
      "  PUSH rc\n  PUSH n\n  PUSH y\n  PUSH m\n  PUSH d\n  JSR \"num.to.date\" 4\n  MOVE\n"
      "  PUSH rw\n  PUSH n\n  PUSH wd\n  PUSH yd\n  PUSH wk\n  PUSH wy\n  JSR \"num.to.week\" 5\n  MOVE\n"
      "  PUSH back\n  PUSH y\n  PUSH m\n  PUSH d\n  JSR \"date.to.num\" 3\n  MOVE\n"
      "  PUSH n\n  PUSH rc\n  PUSH y\n  PUSH m\n  PUSH d\n  PUSH rw\n  PUSH wd\n  PUSH yd\n  PUSH wk\n  PUSH wy\n"
      "  PUSH back\n  JSR_P \"" + rec + "\" 11\n  BRA top\n"
      "done:\n  JSR_0P \"exit\"\n"
      "end\n";
  Lines().clear();
  RunText(text, "otstxt0010", 1000000);
  // The settings go back before the assertion below, which would leave the function on failure and
  // let Monday weeks reach later tests.
  al_user_env().first_dow = saved;
  al_week_settings_reset_for_test();
  ASSERT_EQ(Lines().size(), want.size()) << AllMessages();
  // Every mismatch is counted but only the first ten are printed, so a systematic error does not
  // flood the output.
  int differences = 0;
  for (size_t i = 0; i < want.size(); ++i)
    if (Lines()[i] != want[i] && ++differences <= 10) ADD_FAILURE() << Lines()[i] << " want " << want[i];
  EXPECT_EQ(differences, 0);
}

}  // namespace
