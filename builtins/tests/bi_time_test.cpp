// The clock built-ins run by the shell's loop: utc.add, the UTC/local conversions and their
// argument checks, the process's time zone (also across two processes), exit's text, and
// utc.to.local over sampled times of 1970-2037 beside Python's zoneinfo.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/al_tz.h"
#include "builtins/tests/text_fixture.h"
#include "tests/test_util.h"
#include "vm/vm_sched.h"

namespace {

namespace fs = std::filesystem;
using text_test::Call;
using text_test::Lines;
using vm_test::Said;

// Runs the clock built-ins inside small programs and compares the lines they record with expected
// text. Before each case the zone files named here are copied into the run installation, the zone
// is set to UTC, and a scheduler hook is set that switches the C-level zone. The same list drives
// the sampled comparison, where a built-in hands a program its times from static storage shared
// with the test. That storage, the recorded lines and the ended flag outlive a single run, so they
// are reset between runs.
const char *kZones[] = {"UTC",          "Europe/Amsterdam",  "America/New_York", "Australia/Sydney",
                        "Asia/Kolkata", "America/Sao_Paulo", "Pacific/Chatham",  "America/St_Johns",
                        "Asia/Tokyo",   "posixrules"};

class TimeTest : public text_test::TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    for (const char *z : kZones) {
      // Names such as America/St_Johns hold a slash, so the parent directory is made first.
      // Overwriting lets every case repeat the copy over files that are already there.
      fs::path dst = fs::path(vm_test::RunInst().root.file("lib/zoneinfo")) / z;
      fs::create_directories(dst.parent_path());
      fs::copy_file(fs::path("/usr/share/zoneinfo") / z, dst, fs::copy_options::overwrite_existing);
    }
    al_settz("UTC");
    // A null or empty zone leaves the current one in force, and al_settz is called only when the
    // name really differs from the current one.
    vm_sched_hooks.set_time_zone = [](const char *tz) {
      if (!tz || !*tz) return;
      char now[AL_TZ_NAME_MAX + 1] = "";
      al_gettz(now);
      if (std::strcmp(now, tz) != 0) al_settz(tz);
    };
  }
};

// 1612094400 is 31 January 2021 12:00 UTC; 1614513600 is 28 February 2021 12:00 UTC.
TEST_F(TimeTest, CalendarArithmetic) {
  // The amounts are years, months, days, hours, minutes and seconds. One month after 31 January
  // has no such day, so the result is 28 February with code 1. One hour, one minute and one second
  // add 3661, giving 1612098061. A year and a day lead to 1 February 2022. Code 2 marks a refusal:
  // a negative time, a result out of range, or a result variable that is a string.
  RunTable({
      {"utc.add", {"1612094400", "0", "1", "0", "0", "0", "0", "@r"}, "1|1614513600"},
      {"utc.add", {"1612094400", "0", "0", "0", "0", "0", "30", "@r"}, "0|1612094430"},
      {"utc.add", {"1612094400", "0", "0", "0", "1", "1", "1", "@r"}, "0|1612098061"},
      {"utc.add", {"1612094400", "1", "0", "1", "0", "0", "0", "@r"}, "0|1643716800"},
      {"utc.add", {"1612094400", "0", "-13", "0", "0", "0", "0", "@r"}, "0|1577793600"},  // 31 Dec 2019
      {"utc.add", {"1612094400", "0", "0", "-1", "0", "0", "0", "@r"}, "0|1612008000"},
      {"utc.add", {"-1", "0", "0", "0", "0", "0", "30", "@r"}, "2|0"},
      {"utc.add", {"1612094400", "30", "0", "0", "0", "0", "0", "@r"}, "2|0"},  // beyond 2037
      {"utc.add", {"1612094400", "0", "0", "0", "0", "0", "0", "@s:S4"}, "2|"},
  });
}

TEST_F(TimeTest, ConversionsAndTheirArguments) {
  // 1627569000 is 29 July 2021 14:30 UTC: 16:30 summer time in Amsterdam.
  RunTable({
      {"set.time.zone", {"\"Europe/Amsterdam\""}, "0"},
      {"utc.to.local", {"1627569000", "@d", "@t"}, "0|738000|59400"},
      {"utc.to.local", {"1627569000", "@d", "@t", "@dst:S8"}, "0|738000|59400|DST_ON"},
      {"utc.to.local", {"1612094400", "@d", "@t", "@dst:S8"}, "0|737821|46800|DST_OFF"},
      {"utc.to.local", {"-1", "@d2", "@t2"}, "-1|0|0"},
      {"utc.to.local", {"1627569000", "@txt:S8", "@t3"}, "-1||0"},  // an output that is no LONG
      {"utc.to.local", {"738000", "52200", "@d4", "@t4"}, "0|738000|59400"},
      {"local.to.utc", {"738000", "59400", "@u"}, "0|1627569000"},
      {"local.to.utc", {"738000", "59400", "@u", "\"DST_ON\""}, "0|1627569000"},
      {"local.to.utc", {"738000", "59400", "@d5", "@t5"}, "0|738000|52200"},
      {"local.to.utc", {"738000", "59400", "@x:D"}, "-1|0"},
      // 31 October 2021 02:30 happens twice in Amsterdam: the text decides which.
      {"local.to.utc", {"738094", "9000", "@u2", "\"DST_ON\""}, "0|1635640200"},
      {"local.to.utc", {"738094", "9000", "@u2", "\"DST_OFF\""}, "0|1635643800"},
      // 27 March 2021 02:30 plus a day is 28 March 02:30, which does not exist: a day back and
      // 86400 seconds on, code 1.
      {"utc.add", {"1616808600", "0", "0", "1", "0", "0", "0", "@r"}, "1|1616895000"},
      {"get.time.zone", {"@z:S50"}, "0|Europe/Amsterdam"},
      {"set.time.zone", {"\"No/Such_Zone\""}, "-1"},
      {"get.time.zone", {"@z:S50"}, "0|Europe/Amsterdam"},
      {"set.time.zone", {"\"\""}, "0"},
      {"set.time.zone", {"\"EST5EDT,M3.2.0,M11.1.0\""}, "0"},  // a POSIX rule
      {"utc.to.local", {"1627569000", "@d", "@t"}, "0|738000|37800"},
  });
}

TEST_F(TimeTest, AnIllegalDaylightSavingTextIsFatal) {
  // The program stops inside the call, before its result could be recorded, so the row expects no
  // line at all.
  RunTable({{"local.to.utc", {"738000", "59400", "@u", "\"MAYBE\""}, "(nothing recorded)"}});
  EXPECT_TRUE(Said("Illegal argument in local.to.utf: MAYBE")) << AllMessages();
}

TEST_F(TimeTest, EachProcessSeesItsOwnZone) {
  // Two processes set different zones, then each converts the same instant after the other ran.
  auto program = [](const char *zone) {
    std::string rec = text_test::kRecord;
    return std::string("object relno=72 flags=NAMES\nsymbol d LONG|EXTERN\nsymbol t LONG|EXTERN\n"
                       "symbol i LONG|EXTERN\ncode\n  NOP\n  PUSHS \"") +
           zone + "\"\n  JSR_P \"set.time.zone\" 1\n"
                  "loop:\n  PUSH i\n  PUSH i\n  PUSHLONG 1\n  ADD\n  MOVE\n  PUSH i\n  PUSHLONG 2000\n  CBLT loop\n"
                  "  PUSHLONG 1627569000\n  PUSH d\n  PUSH t\n  JSR_P \"utc.to.local\" 3\n"
                  "  PUSHS \"" + zone + "\"\n  PUSH t\n  JSR_P \"" + rec + "\" 2\n  JSR_0P \"exit\"\nend\n";
  };
  std::string error;
  ASSERT_TRUE(objasm_write_file(program("Asia/Tokyo"), vm_test::RunInst().ObjectFile("otstzo0001"), &error)) << error;
  ASSERT_TRUE(objasm_write_file(program("America/New_York"), vm_test::RunInst().ObjectFile("otstzo0002"), &error))
      << error;
  // A short slice makes the scheduler switch between the two processes while they are still
  // counting.
  timeslice = 100;
  ASSERT_NE(create_process("otstzo0001", 1, nullptr, nullptr), nullptr);
  ASSERT_NE(create_process("otstzo0002", 1, nullptr, nullptr), nullptr);
  Run(false, 100000);
  // Which process records first is not what is tested, so the lines are put in a fixed order.
  std::sort(Lines().begin(), Lines().end());
  // 14:30 UTC: 23:30 in Tokyo, 10:30 in New York.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"America/New_York|37800", "Asia/Tokyo|84600"})) << AllMessages();
}

TEST_F(TimeTest, ExitKeepsItsText) {
  // Being static, the string can be used by a lambda without captures and stays valid for as long
  // as the hook is set. The start value tells a hook that never ran from a process that ended
  // without text.
  static std::string kept;
  kept = "(none)";
  vm_sched_hooks.process_ended = [](proc_header *p) { kept = p->result ? static_cast<const char *>(p->result) : ""; };
  RunText("object relno=72 flags=NAMES\ncode\n  NOP\n  PUSHS \"first\"\n  JSR_P \"exit\" 1\nend\n", "otstxt0004");
  EXPECT_EQ(kept, "first");
  // The first run leaves this flag set; it is cleared so that the second program starts afresh.
  vm_test::AllEnded() = false;
  RunText("object relno=72 flags=NAMES\ncode\n  NOP\n  PUSHS \"bye   \"\n  JSR_P \"exit\" 1\nend\n", "otstxt0005");
  // The trailing blanks of the argument are dropped.
  EXPECT_EQ(kept, "bye");
}

// Each sampled time to local time, and the local time with its daylight-saving text back to UTC.
// The feeding built-in: the next sampled time, 0 at the end.
std::vector<int32_t> &Times() {
  static std::vector<int32_t> t;
  return t;
}
size_t &Next() {
  static size_t n;
  return n;
}
// The program leaves its loop on 0, so a sample that is itself 0 would end the run early; the
// comparison of line and sample counts would then fail.
int Feed(int) {
  result_lval(Next() < Times().size() ? Times()[Next()++] : 0);
  return BI_DONE;
}

TEST_F(TimeTest, SampledTimesAgreeWithZoneinfo) {
  std::string cmd = std::string("python3 ") + NTV_SOURCE_DIR + "/builtins/tests/time_expectations.py 10000 1217";
  // posixrules is a rule file and not a place to sample, so it is copied for the other cases but
  // not passed to the script.
  for (const char *z : kZones)
    if (std::strcmp(z, "posixrules") != 0) cmd += std::string(" ") + z;
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  struct Sample {
    int32_t t, day, secs, dst;
  };
  std::vector<std::pair<std::string, std::vector<Sample>>> zones;
  char line[256];
  // A line starting with Z opens a zone, its name from the third character on; the lines after it
  // hold a time, the local day, the seconds and the daylight-saving flag. A zone line must come
  // first, as samples are added to the last zone.
  while (std::fgets(line, sizeof line, p)) {
    if (line[0] == 'Z') {
      line[std::strcspn(line, "\n")] = 0;
      zones.push_back({line + 2, {}});
      continue;
    }
    Sample s;
    ASSERT_EQ(std::sscanf(line, "%d %d %d %d", &s.t, &s.day, &s.secs, &s.dst), 4) << line;
    zones.back().second.push_back(s);
  }
  // popen succeeds once the shell starts, so a script that failed shows up only here; with no
  // zones read the loop below would pass without checking anything.
  ASSERT_EQ(pclose(p), 0);
  builtin_install(text_test::kFeed, Feed);
  std::string rec = text_test::kRecord, feed = text_test::kFeed;
  int differences = 0, program = 0;
  for (auto &[zone, samples] : zones) {
    ASSERT_EQ(samples.size(), 10000u);
    Times().clear();
    for (const Sample &s : samples) Times().push_back(s.t);
    Next() = 0;
    // One program per zone: the zone, then a loop over the times the feeding built-in gives.
    std::string text =
        "object relno=72 flags=NAMES\nsymbol n LONG|EXTERN\nsymbol rc LONG|EXTERN\nsymbol d LONG|EXTERN\n"
        "symbol t LONG|EXTERN\nsymbol dst STRING|EXTERN 8\nsymbol back LONG|EXTERN\nsymbol u LONG|EXTERN\n"
        "code\n  NOP\n"
        "  PUSHS \"" + zone + "\"\n  JSR_P \"set.time.zone\" 1\n"
        "top:\n  PUSH n\n  JSR_0 \"" + feed + "\"\n  MOVE\n  PUSH n\n  TBEQ done\n"
        "  PUSH rc\n  PUSH n\n  PUSH d\n  PUSH t\n  PUSH dst\n  JSR \"utc.to.local\" 4\n  MOVE\n"
        "  PUSH back\n  PUSH d\n  PUSH t\n  PUSH u\n  PUSH dst\n  JSR \"local.to.utc\" 4\n  MOVE\n"
        "  PUSH rc\n  PUSH d\n  PUSH t\n  PUSH dst\n  PUSH back\n  PUSH u\n  JSR_P \"" + rec + "\" 6\n  BRA top\n"
        "done:\n  JSR_0P \"exit\"\nend\n";
    Lines().clear();
    vm_test::AllEnded() = false;
    RunText(text, "otstzs000" + std::to_string(++program), 1000000);
    ASSERT_EQ(Lines().size(), samples.size()) << zone << AllMessages();
    for (size_t i = 0; i < samples.size(); ++i) {
      const Sample &s = samples[i];
      std::string want =
          "0|" + std::to_string(s.day) + "|" + std::to_string(s.secs) + "|" + (s.dst ? "DST_ON" : "DST_OFF") + "|0|" +
          std::to_string(s.t);
      // Every difference is counted over all zones, but only the first ten are printed, so one
      // broken rule does not flood the output with thousands of lines.
      if (Lines()[i] != want && ++differences <= 10)
        ADD_FAILURE() << zone << " " << s.t << ": " << Lines()[i] << " want " << want;
    }
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace
