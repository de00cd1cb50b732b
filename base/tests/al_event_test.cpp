// Event reporting: event texts from templates, their parameters and variables, the limits of
// events and parameters, reports to the event log (captured), log messages in event-log mode,
// and the event filters of the profile "evconf".
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/al_event.h"
#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/os/os_eventlog.h"
#include "base/tests/al_settings_fixture.h"

namespace {

// Checks how events turn into text, reach the event log and pass the configured filters. EventEnv
// prepares one installation before the first test and directs reports to Capture, which appends
// them to the list behind Reports(); tests clear that list before they count its entries. Events
// and parameters come from limited pools, and the context, log mask and filters are global, so a
// test that leaves something taken or changed affects those that run after it.
struct Reported {
  std::string source;
  int type, category, id;
  std::string text;
};
// The list is created at the first call, so it does not depend on the order in which static
// objects are initialized.
std::vector<Reported> &Reports() {
  static std::vector<Reported> r;
  return r;
}
// Copies source and text into strings, so a record stays valid after the reporting call has
// returned.
void Capture(const char *source, int type, int category, int id, const char *text) {
  Reports().push_back({source, type, category, id, text});
}

// One installation for the program, with the test catalogue and profile, in event-log mode.
class EventEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string vse = settings_test::SharedTree().vse();
    setenv("VSE", vse.c_str(), 1);
    setenv("NTV_REGISTRY", settings_test::SharedTree().scratch("registry").c_str(), 1);
    namespace fs = std::filesystem;
    // Without an overwrite option copy_file throws when the target exists, so the shared tree must
    // not yet hold these two files.
    fs::copy_file(NTV_TEST_DATA "/event/EV_ABC02", vse + "/lib/textinf/EV_ABC02");
    fs::copy_file(NTV_TEST_DATA "/event/evconf.ini", vse + "/lib/evconf.ini");
    os_eventlog_set_capture(Capture);
    unsetenv("USE_LOGFILE");  // the event log, this platform's default
    // The name "evtest" comes back in the expected texts: in "Prog evtest", in the log header and
    // in the message about filter F3.
    log_set_progname("evtest", LOG_FILE, 0, 1);
  }
};
// The initializer runs before main, which registers the environment in time for the test run.
// GoogleTest takes ownership of the object, so it is not deleted here.
const auto *env = ::testing::AddGlobalTestEnvironment(new EventEnv);

// Packs the letters as base-32 digits with '@' as 0 and 'A' as 1, then appends four decimal
// digits. ABC0001 gives (1 * 1024 + 2 * 32 + 3) * 10000 + 1 = 10910001. The key must have its
// three letters, because the number is read from the fourth character on.
int32_t Id(const char *key) {
  return ((key[0] - '@') * 1024 + (key[1] - '@') * 32 + (key[2] - '@')) * 10000 + std::atoi(key + 3);
}

// Making the text also releases the event with its parameters, so callers can pass a new event
// inline and do not free it afterwards.
std::string Text(EvEvent *ev) {
  char buf[1024];
  ev_text_copy(ev, buf, sizeof buf);
  return buf;
}

TEST(EventKey, IdsEncodeThreeLettersAndFourDigits) {
  // Three letters, four digits and the terminating NUL fill the eight bytes exactly.
  char key[8];
  EXPECT_STREQ(ev_key(0, key), "@@@0000");
  EXPECT_STREQ(ev_key(Id("ABC0001"), key), "ABC0001");
  EXPECT_STREQ(ev_key(Id("ZYX9999"), key), "ZYX9999");
}

TEST(EventText, ParametersWithoutTemplateAreJoinedByBlanks) {
  // The nullptr ends the parameter list. Event id 0 has no template, so the text consists of the
  // parameters alone.
  EXPECT_EQ(Text(ev_new_list(0, ev_param(EV_PT_STRING, "one"), ev_param(EV_PT_STRING, "two"), nullptr)), "one two");
  // Default formats of every type; an event as a parameter shows its own text.
  int x = 0;
  EvEvent *inner = ev_new_list(0, ev_param(EV_PT_INT, -7), nullptr);
  // 4000000000 is above the signed 32-bit maximum, so a signed 32-bit format would show it as
  // -294967296.
  EvEvent *ev = ev_new_list(0, ev_param(EV_PT_DOUBLE, 1.5), ev_param(EV_PT_LONG, -5L), ev_param(EV_PT_ULONG, 4000000000UL),
                            ev_param(EV_PT_UINT, 4000000000U), ev_param(EV_PT_STRING, nullptr),
                            ev_param(EV_PT_DATA, &x, 4), ev_param(EV_PT_DATA, nullptr, 0), ev_param(EV_PT_FREE),
                            ev_param(42), ev_param(EV_PT_EVENT, inner), nullptr);
  EXPECT_EQ(Text(ev),
            "1.500000 -5 4000000000 4000000000 (NULLSTR) Data not implemented (NULLDATA) "
            "Unsupported paramType EV_PT_FREE Unknown param type 42 -7");
  EXPECT_EQ(Text(nullptr), "NULL event");
  // The pointer stays readable after ev_free, and a late use shows up as a fixed text.
  EvEvent *freed = ev_new(0);
  ev_free(freed);
  EXPECT_EQ(Text(freed), "Event already free");
}

TEST(EventText, TemplatesFromTheCatalogue) {
  // The empty brackets expected for ABC0004 need PROG unset, and the <Unknown> fields of ABC0009
  // need a context without values from an earlier test.
  unsetenv("PROG");
  ev_reset_context();
  struct Case {
    const char *key;
    std::vector<EvParam *> params;
    std::string expected;
  };
  // Building the table already takes ten parameters from the pool, before the first event exists.
  // Each parameter is added to one event and released with it, so a row can be used once.
  std::vector<Case> cases;
  cases.push_back({"ABC0001", {ev_param(EV_PT_STRING, "file"), ev_param(EV_PT_STRING, "abcdef")}, "Open file failed: abc"});
  cases.push_back({"ABC0002", {ev_param(EV_PT_STRING, "a"), ev_param(EV_PT_STRING, "b")}, "Missing $3? here a b"});
  cases.push_back({"ABC0003", {ev_param(EV_PT_DOUBLE, 3.14159), ev_param(EV_PT_INT, 7)}, "$ cost   3.1 key ABC0003"});
  cases.push_back({"ABC0004", {}, "Prog evtest ${file: invalid scope} []"});
  cases.push_back({"ABC0007", {}, "Open {brace and rest"});
  // A format that does not suit the parameter's type falls back to the default format.
  cases.push_back({"ABC0008", {ev_param(EV_PT_INT, 42), ev_param(EV_PT_STRING, "text")}, "Mismatch 42 text"});
  cases.push_back({"ABC0009", {}, "Ctx <Unknown> <Unknown> 0 @@@0000 @@@ 0000 Errno 0 0"});
  cases.push_back({"ABC0010", {ev_param(EV_PT_STRING, "next")}, "Line one\nnext"});
  // This key has no catalogue entry: the key and a notice replace the template, and the parameter
  // still follows after a blank.
  cases.push_back({"ABC0099", {ev_param(EV_PT_STRING, "x")}, "ABC0099: Message not found. x"});
  for (Case &c : cases) {
    EvEvent *ev = ev_new(Id(c.key));
    for (EvParam *p : c.params) ev_add(ev, p);
    EXPECT_EQ(Text(ev), c.expected) << c.key;
  }
  // The same key now shows the new value, so the variable is looked up when the text is made and
  // not kept from the first use.
  setenv("PROG", "from-env", 1);
  EXPECT_EQ(Text(ev_new(Id("ABC0004"))), "Prog evtest ${file: invalid scope} [from-env]");
  unsetenv("PROG");
}

TEST(EventText, ContextVariables) {
  errno = 0;  // the context keeps errno as the caller left it
  ev_set_context("src.cpp", 12, EV_WARNING, Id("XYZ0042"), "kw", -1);
  EXPECT_EQ(Text(ev_new(Id("ABC0005"))), "Lvl 2/W/WARNING |/WARNING");
  std::string year = Text(ev_new(Id("ABC0006")));
  // Must stop the test on failure, since the next check reads from offset 5 and a shorter text may
  // not reach that far.
  ASSERT_EQ(year.size(), 9u);
  EXPECT_GE(std::atoi(year.c_str() + 5), 2024);
  EXPECT_EQ(Text(ev_new(Id("ABC0009"))), "Ctx src.cpp kw 12 XYZ0042 XYZ 0042 Errno 0 0");
  errno = 0;
  ev_set_context("src.cpp", 12, EV_ERROR, 0, "kw", 0);  // keyword shown only with marker -1
  EXPECT_EQ(Text(ev_new(Id("ABC0009"))), "Ctx src.cpp <Unknown> 12 @@@0000 @@@ 0000 Errno 0 0");
  ev_reset_context();
}

TEST(EventLimits, SeventeenthEventAndExhaustedParameters) {
  std::vector<EvEvent *> open;
  // Takes all 16 events. One left open by an earlier test would make this loop meet the limit too
  // soon.
  for (int i = 0; i < EV_MAX_EVENTS; i++) open.push_back(ev_new(0));
  EvEvent *over = ev_new(0);
  // At the limit ev_new returns an event of a special type instead of null, so a caller can go on
  // adding parameters and asking for the text.
  EXPECT_EQ(over->type, EV_OVERFLOW);
  ev_add(over, ev_param(EV_PT_STRING, "dropped"));
  EXPECT_EQ(over->count, 0);
  EXPECT_EQ(Text(over), "No free event (16 used)");
  for (EvEvent *e : open) ev_free(e);

  std::vector<EvParam *> taken;
  while (EvParam *p = ev_param(EV_PT_INT, 1)) taken.push_back(p);
  // The count is full only if earlier tests gave their parameters back and the one dropped above
  // was released too.
  EXPECT_EQ(taken.size(), size_t(EV_PARAM_SLOTS));
  EvEvent *ev = ev_new(0);
  ev_add(ev, ev_param(EV_PT_INT, 2));  // null: not added
  EXPECT_EQ(ev->count, 0);
  for (int i = 0; i < EV_MAX_PARAMS; i++) ev_add(ev, taken[size_t(i)]);
  EXPECT_EQ(Text(ev), "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1");  // frees its 16
  EvEvent *rest = ev_new(0);
  for (size_t i = EV_MAX_PARAMS; i < taken.size(); i++) {
    ev_add(rest, taken[i]);  // beyond 16 the parameter is freed, not lost
  }
  // The first 16 slots went to ev, so this event can fill up only if the pool has at least 32.
  EXPECT_EQ(rest->count, EV_MAX_PARAMS);
  ev_free(rest);
  EvParam *again = ev_param(EV_PT_INT, 3);
  EXPECT_NE(again, nullptr);  // every slot came back
  EvEvent *last = ev_new(0);  // and goes back again, for whatever runs next in the program
  ev_add(last, again);
  ev_free(last);
}

// Severities 0 and 1 become type 4 (information), 2 becomes 2 (warning) and 3 becomes 1 (error).
// The negative severity is reported as an error as well.
TEST(EventReport, SeverityGivesTheEventType) {
  struct Case {
    int severity, type;
  } cases[] = {{0, 4}, {1, 4}, {2, 2}, {3, 1}, {-1, 1}};
  for (const Case &c : cases) {
    Reports().clear();
    EvEvent *ev = ev_new_list(0, ev_param(EV_PT_STRING, "text\n"), nullptr);
    // ev_report takes a parameter, so the event is wrapped in one.
    ev_report(ev_param(EV_PT_EVENT, ev), c.severity);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].type, c.type) << c.severity;
    EXPECT_EQ(Reports()[0].text, "text");  // final newline removed
    EXPECT_EQ(Reports()[0].source, "Vesk");
    EXPECT_EQ(Reports()[0].category, 50);  // no message library here
    EXPECT_EQ(Reports()[0].id, 1000);
  }
}

TEST(EventReport, SyslogPathRunsHarmlessly) {
  // Without a capture function the report takes the system log path. The old function must be put
  // back, or later tests would find no reports.
  OsEventCapture old = os_eventlog_set_capture(nullptr);
  ev_report(ev_param(EV_PT_EVENT, ev_new_list(0, ev_param(EV_PT_STRING, "event test"), nullptr)), 1);
  os_eventlog_set_capture(old);
  EXPECT_EQ(os_eventlog_priority(OS_EVENT_ERROR), 3);
  EXPECT_EQ(os_eventlog_priority(OS_EVENT_WARNING), 4);
  // Information maps to syslog's notice level, 5, and not to its info level, 6.
  EXPECT_EQ(os_eventlog_priority(OS_EVENT_INFORMATION), 5);
}

TEST(EventLog, LogMessagesBecomeEvents) {
  Reports().clear();
  errno = 0;  // the header shows errno as the caller left it
  Log_mesg("srcmod", 77, "kw", LOG_WARNING, "hello %d", 5);
  ASSERT_EQ(Reports().size(), 1u);
  const Reported &r = Reports()[0];
  EXPECT_EQ(r.type, 2);
  EXPECT_NE(r.text.find("Program    : evtest file srcmod # 77\n"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("Keyword    : kw\n"), std::string::npos);
  EXPECT_NE(r.text.find("Errno      : 0\n"), std::string::npos);
  // The message is the next parameter, joined to the header's last label by a blank.
  EXPECT_EQ(r.text.substr(r.text.size() - 21), "Message    :  hello 5");

  Reports().clear();
  // Header, continuations and trailer build one report: the parts are joined by blanks, and a
  // single entry is expected after the trailer.
  Log_mesg_header("block", LOG_INFO, "srcmod", 5);
  Log_mesg_cont("part %s", "one");
  Log_mesg_cont("part two");
  Log_mesg_trailer();
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].type, 4);
  EXPECT_EQ(Reports()[0].text.substr(Reports()[0].text.size() - 31), "Message    :  part one part two");
  Reports().clear();
  Log_mesg("srcmod", 1, "kw", LOG_STDERR, "not for the event log");
  EXPECT_TRUE(Reports().empty());
}

TEST(EventLog, MaskSetsTheReportDestination) {
  // LOG_FILE counts 1 and LOG_STDERR counts 2 in the destination, so both together give 3.
  uint32_t old = log_set_mask(LOG_FILE | LOG_STDERR);
  EXPECT_EQ(ev_destination(), 3);
  log_set_mask(LOG_STDOUT);  // neither bit: unchanged
  EXPECT_EQ(ev_destination(), 3);
  log_set_mask(old);
  EXPECT_EQ(ev_destination(), 1);
}

TEST(EventConfig, ReaderReportsWhatItSkips) {
  testing::internal::CaptureStdout();
  ev_config_read();
  std::string out = testing::internal::GetCapturedStdout();
  // Each line is searched in the whole output, so neither the order of the messages nor repeats
  // are checked.
  for (const char *line : {
           "level ERROR translated to ERROR\n",
           "filter01: Now scanning filter [F1]:\n",
           "level inf translated to INFO\n",
           "include category 'ABC'\n",
           "include event(s) 'ABD0001-ABD0005'\n",
           "[F1]: 2nd category is ABC, must also be ABD\n",
           "[F1]: 2nd number (2) must be higher than 1th (5)\n",
           "[F1]: Invalid category 'XY1' skipped.\n",
           "[F1]: Invalid event id 'ABD12' skipped.\n",
           "Invalid (to-)event id 'ABD00' skipped.\n",
           "[F1]: Duplicate destination 'log' (skipped)\n",
           "[F1]: Destination 'null' ignored\n",
           "[F1]: Invalid destination 'bogus' (skipped)\n",
           "level WARN translated to WARNING\n",
           "exclude category 'ABC'\n",
           "exclude category 'ZZZ'\n",
           "[OUTPUT]-section contains duplicate filter 'F1'\n",
           "[F3] is not applicable for 'evtest'\n",
           "level 9 translated to FATAL\n",
           "level bogus translated to WARNING\n",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n---\n" << out;
}

TEST(EventConfig, CheckAgainstTheFilters) {
  testing::internal::CaptureStdout();
  // Reads the filters again so that this test also works when run alone; the reader's messages are
  // captured and dropped.
  ev_config_read();
  testing::internal::GetCapturedStdout();
  struct Case {
    int level;
    const char *key;
    int found;
    const char *line;
  } cases[] = {
      {EV_INFO, "ABC0001", 1, "EvCnfCheck: [F1] included\n"},
      {EV_ERROR, "ABD0003", 0, "EvCnfCheck: [F2] to NULL!!!\n"},  // F1 first, then F2 suppresses
      {EV_ERROR, "ABC0005", 1, "EvCnfCheck: [F1] included\n"},   // F2 excludes ABC
      {EV_DEBUG, "ABC0001", 0, "EvCnfCheck: found 0 filter(s)\n"},
      {EV_WARNING, "ZZZ0001", 1, "EvCnfCheck: [DEFAULT] included\n"},  // DEFAULT lowered to WARNING
      {EV_INFO, "ZZZ0001", 0, "EvCnfCheck: found 0 filter(s)\n"},
      {EV_FATAL, "ABC0002", 2, "EvCnfCheck: [F1] included\nEvCnfCheck: [F4] included\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    // The result counts the filters that let the event through. ABD0003 at ERROR gives 0 although
    // F1 matches, because F2 sends it to null, while ABC0002 at FATAL passes F1 and F4 and gives
    // 2.
    int n = EvCnfCheck(c.level, Id(c.key));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, c.found) << c.key << "\n" << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << c.key << "\n" << out;
    // Position 0 means the output must begin with this line.
    EXPECT_EQ(out.find("Current event " + std::string(c.key) + ", level " + ev_level_name(c.level) + ":\n"), 0u);
  }
  testing::internal::CaptureStdout();
  // ev_config_show works on the filters chosen by the preceding check, so the order of these two
  // calls matters. F1 has two destinations, and the text is printed once after both.
  EvCnfCheck(EV_INFO, Id("ABC0001"));
  ev_config_show("the text\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("EvCnfCheck: Send message to filter [F1]:\ndestination <log>:\ndestination <screen>:\nthe text\n"),
            std::string::npos)
      << out;
}

}  // namespace
