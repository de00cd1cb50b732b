// Profiling and statistics of the driver on a clock of the test's own: the resources the driver
// program names, the profile lines of the slow actions only, the statistics log and its counters,
// the timer stack's depth, and a log that cannot be opened (850, the cause in the error log).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "base/al_res.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_profile.h"
#include "driver/dbs_session.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "driver/tests/dbs_fake_layer.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

using namespace dbs_test;

namespace {

// The driver's clock in microseconds. It moves only when a test or the row-action slot adds to it,
// and it is not set back between tests, so only differences count.
int64_t now = 1000000;
int64_t action_us = 0;  // how long the row-action slot takes

class Measuring : public ::testing::Test {
 protected:
  // The environment is set here but taken into the resources by Attach. A test that wants another
  // value must therefore replace it before it attaches.
  void SetUp() override {
    dbs_profile_set_clock_for_test([] { return now; });
    profile_.emplace("TEST_PROFILE", "0.5");
    profile_name_.emplace("TEST_PROFILE_NAME", dir_.file("profile.log").c_str());
    statistics_.emplace("TEST_STATISTICS", "0");
    statistics_name_.emplace("TEST_STATISTICS_NAME", dir_.file("statistics$$.log").c_str());
  }
  void TearDown() override {
    // The server is detached while the test's clock is still installed; only then does the driver
    // get its own clock back.
    if (dbs_server) dbs_detach_server(dbs_server);
    dbs_profile_set_clock_for_test(nullptr);
  }

  // ATT_SERVER of a server whose program names the two resources: its reply code.
  int32_t Attach() {
    dbms_operations &server = FreshServer();
    server.profiling_resource = "test_profile";
    server.statistics_resource = "test_statistics";
    // The action "takes" its time by moving the clock, so no test sleeps. The lambda captures
    // nothing and reads the duration from action_us at each call. The table-action slot below
    // leaves the clock alone, so table commands show a time of 0.
    server.slots.row_action = [](dbs_cursor *, uint32_t, const dbs_row_argument *) {
      now += action_us;
      return 0;
    };
    server.slots.table_action = [](dbs_cursor *, uint32_t, int32_t *) { return 0; };
    // The resources stay in the process's driver set after the first attach: this test's values
    // (its environment) are taken into them again.
    for (const char *name : {"test_profile", "test_profile_name", "test_statistics", "test_statistics_name"})
      if (AlResource *r = al_find_resource(name, 0)) al_set_resource_value(r, "", 1);
    // The reply to the first exchange must be clean, so that the code returned afterwards is that
    // of ATT_SERVER alone.
    EXPECT_EQ(Exchange(SendCompnr()).code.code, 0);
    return Exchange(AttServer()).att_server.code;
  }
  // Builds what a row action needs, in order: a session, the table's definition sent under that
  // session, then a cursor on table ttadv304 with number 100. Each call makes a new session, which
  // the statistics count as a logon.
  int32_t Cursor() {
    int32_t session = Exchange(AttSession("measured")).att_session.session;
    DbpRequest r;
    r.type = DBP_DD_INFO_TABLE;
    r.dd_info = dd_test::Info("ttadv304");
    r.dd_info.session = session;
    EXPECT_EQ(Exchange(r).code.code, 0);
    int32_t id = 0;
    EXPECT_EQ(dbs_attach_cursor(session, &id, "ttadv304", 100, DBS_CURSOR_NORMAL), 0);
    return id;
  }
  // Command 13 is counted in the Equal column; 14 is its locking variant. The duration is set just
  // before the call and stays in force until the next Read.
  void Read(int32_t cursor, int64_t us, uint32_t command = 13) {
    action_us = us;
    uint8_t row[200] = {};
    EXPECT_EQ(dbs_exec_row(cursor, command, row, sizeof row), 0);
  }
  // The resource names the file with "$$", which the driver replaces by the process id, so the
  // path is rebuilt with getpid() here.
  std::string Statistics() { return ntv_test::ReadFile(dir_.file("statistics" + std::to_string(getpid()) + ".log")); }

  // Declared before the saved environment values, so the directory is the last of them to be
  // destroyed.
  ntv_test::TempDir dir_;
  std::optional<ntv_test::SavedEnv> profile_, profile_name_, statistics_, statistics_name_;
};

TEST_F(Measuring, OnlyActionsReachingTheProfilingValueAreWritten) {
  ASSERT_EQ(Attach(), 0);
  int32_t cursor = Cursor();
  Read(cursor, 100000);
  Read(cursor, 600000);
  // One microsecond under the 0.5 seconds. It would be printed rounded as 0.500, which is the text
  // the check further down looks for.
  Read(cursor, 499999);
  // Ends the profiling first, because the line "Profiling turned off" must be in the file when it
  // is read.
  dbs_profiling_end();
  std::string log = ntv_test::ReadFile(dir_.file("profile.log"));
  EXPECT_NE(log.find("]: Profiling value = 0.50 sec"), std::string::npos) << log;
  char line[128];
  std::snprintf(line, sizeof line, "\n<%5d> %-7s %s%03d %d %-7s:%7.3f", int(getpid()), dbs_product_name(), "ttadv304", 100,
                1, "EQUAL", 0.6);
  EXPECT_NE(log.find(std::string(line) + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(":  0.100"), std::string::npos);
  EXPECT_EQ(log.find(":  0.500"), std::string::npos);
  EXPECT_NE(log.find("]: Profiling turned off"), std::string::npos);
}

TEST_F(Measuring, StatisticsCountEveryActionOfItsClass) {
  ASSERT_EQ(Attach(), 0);
  int32_t cursor = Cursor();
  // With an interval of 0 the summary is written right after the action, so the log can be read at
  // once.
  Read(cursor, 1500000);
  std::string log = Statistics();
  EXPECT_NE(log.find("]: Statistics [interval = 0]\n"), std::string::npos) << log;
  char count[128], time[128];
  // The ten columns run First, Last, Next, Prev, Curr, Great, Gteq, Equal, Less, Eqle; the single
  // read stands in the eighth.
  std::snprintf(count, sizeof count, "\nCount    Read   %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d", 0, 0, 0, 0, 0, 0, 0, 1, 0, 0);
  std::snprintf(time, sizeof time, "\nTime(s)  Read   %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f", 0.0, 0.0,
                0.0, 0.0, 0.0, 0.0, 0.0, 1.5, 0.0, 0.0);
  EXPECT_NE(log.find(count), std::string::npos) << log;
  EXPECT_NE(log.find(time), std::string::npos) << log;
  EXPECT_NE(log.find("\nTotal exact read (s)          1        1.50        1.50"), std::string::npos) << log;
  EXPECT_NE(log.find("\nSessions (logon/logoff)       1 / 0"), std::string::npos) << log;
  // The counters start again after each write.
  Read(cursor, 0);
  // The log is appended to, so cutting off the length read before leaves only the second summary.
  // There the read count is 1 and not 2, and the logon is no longer counted.
  std::string again = Statistics().substr(log.size());
  std::snprintf(count, sizeof count, "\nCount    Read   %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d", 0, 0, 0, 0, 0, 0, 0, 1, 0, 0);
  EXPECT_NE(again.find(count), std::string::npos) << again;
  EXPECT_NE(again.find("\nSessions (logon/logoff)       0 / 0"), std::string::npos) << again;
}

// The whole summary of an interval, line by line in its formats: reads of db_eq and of its locking
// variant (one column of the table, the lock counted apart), a row count and a commit.
TEST_F(Measuring, TheStatisticsLogInItsFormats) {
  // emplace destroys the value saved by SetUp before it sets the new one. The fraction is dropped:
  // 10.7 gives the interval 10 seen in the header below.
  statistics_.emplace("TEST_STATISTICS", "10.7");  // the whole seconds
  ASSERT_EQ(Attach(), 0);
  int32_t cursor = Cursor();
  int32_t session = dbs_find_cursor(cursor)->table->session->id;
  Read(cursor, 1500000);
  Read(cursor, 2500000, 14);
  DbpRequest count;
  count.type = DBP_EXE_TBL_CNTR;
  // This request goes to the table-action slot and is counted under NrRow, with the time 0.
  count.tbl_cntr = {session, "ttadv304", 100, 0x0008, 0, 1};
  ASSERT_EQ(Exchange(count).tbl_cntr.code, 0);
  DbpRequest commit;
  commit.type = DBP_EXE_DB_CNTR;
  // Command 1 is the commit, counted under Commt.
  commit.db_cntr = {session, 1, {}};
  ASSERT_EQ(Exchange(commit).db_cntr.code, 0);
  // The clock has moved 1.5 + 2.5 = 4 seconds so far, and the row count and the commit added
  // nothing. The next read brings it to 11, past the interval of 10.
  EXPECT_EQ(Statistics(), "") << "the interval has not passed";
  Read(cursor, 7000000);  // 11 s since the first action: the summary follows it

  auto line = [](const char *format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return std::string(text);
  };
  // Builds one line of the read table: the label, the ten values with a blank between them and,
  // where given, the cell of the eleventh column, Equal*. Counts come in as doubles too, so that
  // one vector type serves both formats.
  auto eleven = [](const char *label, const char *format, std::vector<double> values, const char *last = nullptr) {
    std::string out = label;
    char v[32];
    for (size_t i = 0; i < values.size(); i++) {
      // Comparing the format decides how a value is passed on: "%5d" needs an int, and a double
      // given to it would be undefined.
      if (std::string(format) == "%5d") std::snprintf(v, sizeof v, "%s%5d", i ? " " : "", int(values[i]));
      else std::snprintf(v, sizeof v, i ? " %5.2f" : "%5.2f", values[i]);
      out += v;
    }
    // The callers pass c_str() of a temporary string. It lives until the end of the full
    // expression, so it may be read here but not kept.
    if (last) out += last;
    return out;
  };
  std::vector<double> none(10, 0.0), equal = none, time = none, avg = none, lock = none, locktime = none;
  // The three reads take 1.5 + 2.5 + 7 = 11 seconds, an average of 3.67. The locking read of 2.5
  // seconds is counted twice, once among the reads and once in the Lock lines.
  equal[7] = 3, time[7] = 11.0, avg[7] = 11.0 / 3, lock[7] = 1, locktime[7] = 2.5;
  std::string expected =
      std::string("\n                            C U R S O R S") +
      "\n         Opened  Closed   Parse    Bind  Define Execute   Fetch" +
      line("\nCount   %7d %7d %7d %7d %7d %7d %7d", 0, 0, 0, 0, 0, 0, 0) +
      line("\nTime(s) %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0) +
      line("\nAvg     %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0) +
      "\n\n                           D A T A B A S E" +
      "\n                First  Last  Next  Prev  Curr Great  Gteq Equal  Less  Eqle Equal*" +
      eleven("\nCount    Read   ", "%5d", equal) + eleven("\nCached   Read   ", "%5d", none, line(" %6d", 0).c_str()) +
      eleven("\nFetched  Read   ", "%5d", none) + eleven("\nExecuted Read   ", "%5d", none, line(" %6d", 0).c_str()) +
      eleven("\nTime(s)  Read   ", "%5.2f", time) + eleven("\nAvg      Read   ", "%5.2f", avg) +
      eleven("\nCount    Lock   ", "%5d", lock) + eleven("\nTime(s)  Lock   ", "%5.2f", locktime) +
      eleven("\nAvg      Lock   ", "%5.2f", locktime) +
      "\n\n                Insert  Delete  Update" + line("\nCount    Exe    %6d  %6d  %6d", 0, 0, 0) +
      line("\nTime(s)  Exe    %6.2f  %6.2f  %6.2f", 0.0, 0.0, 0.0) + line("\nAvg      Exe    %6.2f  %6.2f  %6.2f", 0.0, 0.0, 0.0) +
      "\n\n                CrIdx DrIdx ChOrd CrTbl ClTbl DrTbl LkTbl NrRow" +
      line("\nCount    Exe    %5d %5d %5d %5d %5d %5d %5d %5d", 0, 0, 0, 0, 0, 0, 0, 1) +
      line("\nTime(s)  Exe    %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0) +
      line("\nAvg      Exe    %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f %5.2f", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0) +
      "\n\n                Commt Rolbk RdOnl NotAc" + line("\nCount    Exe    %5d %5d %5d %5d", 1, 0, 0, 0) +
      line("\nTime(s)  Exe    %5.2f %5.2f %5.2f %5.2f", 0.0, 0.0, 0.0, 0.0) +
      line("\nAvg      Exe    %5.2f %5.2f %5.2f %5.2f", 0.0, 0.0, 0.0, 0.0) +
      "\n\n                        S U M M A R Y" + "\n                          Count     Time(s)         Avg" +
      line("\nTotal asc   read (s)    %7ld     %7.2f     %7.2f", 0L, 0.0, 0.0) +
      line("\nTotal desc  read (s)    %7ld     %7.2f     %7.2f", 0L, 0.0, 0.0) +
      line("\nTotal exact read (s)    %7ld     %7.2f     %7.2f", 3L, 11.0, 11.0 / 3) +
      line("\nTotal all   read (s)    %7ld     %7.2f     %7.2f", 3L, 11.0, 11.0 / 3) +
      line("\nTotal updates    (s)    %7ld     %7.2f     %7.2f", 0L, 0.0, 0.0) +
      "\n\n                          Count        Perc" + line("\nTotal cache hit (%%)     %7d     %7.2f", 0, 0.0) +
      line("\nTotal fetch opt (%%)     %7d     %7.2f", 0, 0.0) + "\n\n                          Count" +
      line("\nForced close            %7d", 0) + line("\nCurrent open cursors    %7d", 0) +
      line("\nSessions (logon/logoff) %7d / %d", 1, 0);
  std::string log = Statistics();
  std::string head = "\n<" + std::to_string(getpid()) + "> ";
  ASSERT_EQ(log.compare(0, head.size(), head), 0) << log;
  size_t body = log.find("]: Statistics [interval = 10]\n");
  ASSERT_NE(body, std::string::npos) << log;
  // Everything after the title is compared to the end of the file, so a second summary or a
  // changed blank fails the test. The text between the process id and the title is left unchecked.
  EXPECT_EQ(log.substr(body + std::strlen("]: Statistics [interval = 10]\n")), expected);
}

// A statement's phase longer than the profiling value is logged with the statement's text, the
// session of the request and the phase's time; a phase within it is not.
TEST_F(Measuring, SlowStatementsAreProfiledWithTheirText) {
  ASSERT_EQ(Attach(), 0);
  int32_t cursor = Cursor();
  std::string session = dbs_find_cursor(cursor)->table->session->name;
  // 0.4 seconds is within the profiling value of 0.5, so this statement leaves no trace; the 0.75
  // seconds of the next one do.
  dbs_profile_sql("fetch", 400000, "SELECT quick");
  dbs_profile_sql("execute", 750000, "SELECT a.\"code\" FROM \"ttadv304_100\" a");
  // No session has this number. The profile block is still written, with "?" for the name, and the
  // bad number is reported in the error log.
  dbs_server->session_id = 999;
  ntv_test::CapturedLog captured;
  dbs_profile_sql("open", 2000000, "DELETE FROM x");
  EXPECT_TRUE(captured.holds("Invalid session id 999 received."));
  dbs_profiling_end();
  std::string log = ntv_test::ReadFile(dir_.file("profile.log"));
  EXPECT_EQ(log.find("SELECT quick"), std::string::npos) << log;
  std::string product = dbs_product_name();
  // The two blocks expected, each as session name, phase with its time, and statement text. The
  // name was taken from the cursor's session before the session number was changed.
  for (const auto &[name, time, text] : {std::tuple<std::string, std::string, std::string>{
                                             session, "execute) : 0.750000", "SELECT a.\"code\" FROM \"ttadv304_100\" a"},
                                         {"?", "open) : 2.000000", "DELETE FROM x"}}) {
    std::string start = "\n------ Profiling value exceeded -----\n<" + product + "><" + name + ">:";
    size_t at = log.find(start);
    ASSERT_NE(at, std::string::npos) << log;
    std::string block = log.substr(at + start.size());
    // the time of day: "yyyy-mm-dd[hh:mm:ss.mmm]: "
    ASSERT_GE(block.size(), 26u);
    // The stamp has 26 characters: the date at 0 to 9, "[" at 10, the time at 11 to 22, then "]: "
    // at 23 to 25. Only the fixed signs are compared, not the digits.
    EXPECT_EQ(block.substr(10, 1) + block.substr(23, 3), "[]: ") << block;
    // 38 is the length of the closing line with its newline, so the comparison covers everything
    // from the end of the stamp through that line.
    EXPECT_EQ(block.substr(26, block.find("\n-------------------------------------") + 38 - 26),
              "\nTime (" + time + " seconds\nSQL statement:\n" + text + "\n-------------------------------------");
  }
}

// The cause of a log that cannot be opened is named; the request still answers 850.
TEST_F(Measuring, ALogThatCannotBeOpenedNamesItsCause) {
  profile_name_.emplace("TEST_PROFILE_NAME", "/nonexistent/directory/profile.log");
  ntv_test::CapturedLogBlocks log;
  // The profile log is opened while the server attaches, so the failure is already the answer to
  // ATT_SERVER.
  EXPECT_EQ(Attach(), DBS_E_ABORTED);
  // Error 2 is ENOENT, the code of a missing directory; the system's text for it is checked below.
  std::vector<ntv_test::CapturedBlock> found = log.with("Error 2 opening '/nonexistent/directory/profile.log'.");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].keyword, "Open Profile Log");
  EXPECT_NE(found[0].text.find("No such file or directory"), std::string::npos);
}

// A statistics log that cannot be written names its cause and switches the statistics off; the
// command it was written after keeps its own answer (a commit that committed is no failure).
TEST_F(Measuring, AStatisticsLogThatCannotBeOpenedNamesItsCause) {
  statistics_name_.emplace("TEST_STATISTICS_NAME", "/nonexistent/directory/statistics.log");
  ASSERT_EQ(Attach(), 0) << "the statistics log is opened at its first write";
  int32_t session = Exchange(AttSession("measured")).att_session.session;
  DbpRequest start;
  start.type = DBP_EXE_DB_CNTR;
  // Command 6 goes first; the same request is then copied with command 1 for the commit.
  start.db_cntr = {session, 6, {}};
  ASSERT_EQ(Exchange(start).db_cntr.code, 0);
  // The capture starts only after command 6 and still finds the message, so it is the commit that
  // leads to the write that fails.
  ntv_test::CapturedLogBlocks log;
  DbpRequest commit = start;
  commit.db_cntr.command = 1;
  EXPECT_EQ(Exchange(commit).db_cntr.code, 0);
  std::vector<ntv_test::CapturedBlock> found = log.with("Error 2 opening '/nonexistent/directory/statistics.log'.");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].keyword, "Open Statistics Log");
  EXPECT_NE(found[0].text.find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(dbs_statistics_on());
  // Off: the next commands are not counted, and no log is tried again.
  ASSERT_EQ(Exchange(start).db_cntr.code, 0);
  EXPECT_EQ(Exchange(commit).db_cntr.code, 0);
  // The same capture is still running: after two more commands it holds the one message from
  // before, so the log was not tried a second time.
  EXPECT_EQ(log.with("opening").size(), 1u);
}

// The write itself answers 850 when the log cannot be opened.
TEST_F(Measuring, AStatisticsWriteThatCannotOpenItsLogGives850) {
  statistics_name_.emplace("TEST_STATISTICS_NAME", "/nonexistent/directory/statistics.log");
  ASSERT_EQ(Attach(), 0);
  ntv_test::CapturedLog log;
  // dbs_errno is shared by the whole process. Clearing it first makes sure that the code checked
  // below was set by this call, and clearing it at the end keeps it out of the next test.
  dbs_errno = 0;
  // Called directly, the write reports its failure to the caller. In the test above the same
  // failure is kept out of the commit's reply.
  EXPECT_EQ(dbs_statistics_write(), -1);
  EXPECT_EQ(dbs_errno, DBS_E_ABORTED);
  dbs_errno = 0;
}

TEST_F(Measuring, TimersBeyondTenAreNotMeasured) {
  int index[11];
  // The first ten pushes get the places 0 to 9; the eleventh finds no place and gets -1.
  for (int i = 0; i < 11; i++) dbs_timer_push(&index[i]);
  EXPECT_EQ(index[9], 9);
  EXPECT_EQ(index[10], -1);
  now += 7;
  // A timer without a place gives 0 although the clock moved by 7, and popping it removes nothing.
  // Only the pop of place 9 takes the depth from 10 to 9.
  EXPECT_EQ(dbs_timer_pop(index[10]), 0);
  EXPECT_EQ(dbs_timer_pop(index[9]), 7);
  EXPECT_EQ(dbs_timer_depth(), 9);
}

}  // namespace
