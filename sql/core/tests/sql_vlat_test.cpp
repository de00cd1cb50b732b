// The SQL call timing records as the trace file holds them, decoded by Python's struct: headers,
// statistics, per-call and slow-call records, links and the retry records; a trace that cannot
// be written, and the category off.
#include <gtest/gtest.h>

#include <string>

#include "base/al_log.h"
#include "base/al_trace.h"
#include "sql/core/sql_vlat.h"
#include "sql/core/tests/vlat_trace.h"

namespace {

// Drives the SQL call timing through its begin, end, link and retry calls and compares what
// reaches the trace file with the text a Python reader makes of it. A test sets the category's
// flags and slow-call threshold, plays the calls of a statement, then asks for the records, which
// closes the file before the reader runs. The trace object resets the timing's process-wide state
// before and after each test, so records do not pass from one test to the next. Waits run on the
// trace's own clock, because calls that take no measurable time can leave no record.
class Timing : public testing::Test {
 protected:
  void Fresh() { trace_.Fresh(); }
  static void Settings(uint32_t flags, int32_t threshold) { sql_test::VlatTrace::Settings(flags, threshold); }
  std::string Records() { return trace_.Records(); }
  // Waits on the clock until `us` microseconds have passed on it (it counts milliseconds).
  static void Pass(int32_t us) {
    TraceTime start = trace_now(), now;
    do now = trace_now();
    while (trace_elapsed_us(&now, &start) < us);
  }
  // The two functions take their arguments in opposite order: begin has the id first, end has the
  // code first. With `us` at 0 there is no wait, so the call may begin and end on the same clock
  // tick.
  static void Call(int32_t id, int32_t code, int32_t us = 0) {
    vlat_op_begin(id, code);
    if (us) Pass(us);
    vlat_op_end(code, id);
  }
  sql_test::VlatTrace trace_;
};

TEST_F(Timing, StatisticsOfAStatementAtItsClose) {
  Settings(VLAT_STATISTICS, -1);
  vlat_op_begin(7, VLAT_PREPARE);
  // Moves the clock within the call; without it the statement's times could all be zero and its
  // close would write nothing.
  Pass(1000);
  vlat_set_statement(7, 3, "select a from t");
  vlat_op_end(VLAT_PREPARE, 7);
  Call(7, VLAT_EXEC);
  for (int i = 0; i < 3; i++) Call(7, VLAT_FETCH);
  EXPECT_EQ(vlat_sql_records_for_test(VLAT_ENGINE), 1);
  Call(7, VLAT_CLOSE);
  EXPECT_EQ(vlat_sql_records_for_test(VLAT_ENGINE), 0);
  EXPECT_EQ(vlat_current_statement(), 0);
  // The header's 23 bytes are 16 of fixed fields, 6 for "-+-+-" with its end byte, and 1 for a
  // text left empty because VLAT_STATEMENT_TEXT is not set.
  EXPECT_EQ(Records(), "4 header 7 3 -+-+-| 23\n4 stats 7 exec 1 fetch 3 break 0 64\n");
}

TEST_F(Timing, CallsUnderTheClocksResolutionWriteNothing) {
  // The same statement until its calls all fall within one tick of the clock; a try on which the
  // clock moved leaves its records, so each try starts afresh.
  for (int tries = 0; tries < 100; tries++) {
    Fresh();
    Settings(VLAT_STATISTICS | VLAT_STATEMENT_TEXT, -1);
    TraceTime before = trace_now();
    Call(8, VLAT_PREPARE);
    vlat_set_statement(8, 3, "select 1");
    Call(8, VLAT_EXEC);
    Call(8, VLAT_FETCH);
    Call(8, VLAT_CLOSE);
    TraceTime after = trace_now();
    // A tick between the two readings may have fallen inside a call, so the try proves something
    // only if both readings are equal.
    if (trace_elapsed_us(&after, &before) != 0) continue;
    EXPECT_EQ(Records(), "");
    return;
  }
  FAIL() << "the clock moved during every try";
}

TEST_F(Timing, SlowCallsOnlyWithTheHeaderOnceAndTheText) {
  // The threshold is in microseconds, so a call must last a second to be written; Prepare, the
  // first Fetch and Close stay below it.
  Settings(VLAT_PER_CALL | VLAT_STATEMENT_TEXT, 1000000);
  Call(5, VLAT_PREPARE);
  vlat_set_statement(5, 2, "select b from u");
  Call(5, VLAT_EXEC, 1000000);
  Call(5, VLAT_FETCH);
  Call(5, VLAT_FETCH, 1000000);
  Call(5, VLAT_CLOSE);
  EXPECT_EQ(vlat_sql_records_for_test(VLAT_ENGINE), 0);
  // Each slow record is 8 bytes of wrapper and a 16-byte call record. The reader rounds the
  // elapsed time down to seconds, so a wait slightly over one second still prints 1.
  EXPECT_EQ(Records(),
            "4 header 5 2 -+-+-|select b from u 38\n"
            "4 slow 1 24 call 2 5 ms1 16\n"
            "4 slow 1 24 call 3 5 ms1 16\n");
}

TEST_F(Timing, LinksMadeBeforeTheHeaderFollowItLastFirst) {
  Settings(VLAT_PER_CALL, -1);
  vlat_op_begin(4, VLAT_PREPARE);
  // The session is not known yet, so these links are held back. They come out behind the header,
  // 12 before 11.
  vlat_link_statement(11);
  vlat_link_statement(12);
  vlat_set_statement(4, 1, "select c from v");
  vlat_op_end(VLAT_PREPARE, 4);
  vlat_link_statement(99);  // between calls: no statement
  vlat_op_begin(4, VLAT_EXEC);
  // The header is already written, so this link just follows the record of its own call.
  vlat_link_statement(13);
  vlat_op_end(VLAT_EXEC, 4);
  EXPECT_EQ(Records(),
            "4 call 1 4 ms1 16\n4 header 4 1 -+-+-| 23\n4 link 4 12\n4 link 4 11\n"
            "4 call 2 4 ms1 16\n4 link 4 13\n");
}

// Both kinds use id 1001 on purpose; sessions 6 and 9 and the differing fetch counts show whose
// record was written.
TEST_F(Timing, EngineStatementsAndOlderQueriesKeepTheirOwnRecords) {
  Settings(VLAT_STATISTICS, -1);
  vlat_op_begin(1001, VLAT_PREPARE, VLAT_OLDER);
  vlat_op_end(VLAT_PREPARE, 1001, VLAT_OLDER);
  vlat_op_begin(1001, VLAT_PREPARE);
  vlat_op_end(VLAT_PREPARE, 1001);
  EXPECT_EQ(vlat_sql_records_for_test(VLAT_ENGINE), 1);
  EXPECT_EQ(vlat_sql_records_for_test(VLAT_OLDER), 1);
  vlat_op_begin(1001, VLAT_EXEC, VLAT_OLDER);
  Pass(1000);
  vlat_op_end(VLAT_EXEC, 1001, VLAT_OLDER);
  vlat_set_statement(1001, 6, "", VLAT_OLDER);
  vlat_op_begin(1001, VLAT_CLOSE, VLAT_OLDER);
  vlat_op_end(VLAT_CLOSE, 1001, VLAT_OLDER);
  // A statement that goes without Close ends its record as Close would.
  vlat_op_begin(1001, VLAT_EXEC);
  vlat_op_end(VLAT_EXEC, 1001);
  vlat_op_begin(1001, VLAT_FETCH);
  Pass(1000);
  vlat_op_end(VLAT_FETCH, 1001);
  vlat_set_statement(1001, 9, "");
  vlat_statement_gone(1001);
  EXPECT_EQ(vlat_sql_records_for_test(VLAT_ENGINE), 0);
  EXPECT_EQ(vlat_sql_records_for_test(VLAT_OLDER), 0);
  EXPECT_EQ(Records(),
            "4 header 1001 6 -+-+-| 23\n4 stats 1001 exec 1 fetch 0 break 0 64\n"
            "4 header 1001 9 -+-+-| 23\n4 stats 1001 exec 1 fetch 1 break 0 64\n");
}

TEST_F(Timing, RetryPointRecords) {
  // Retry points have their own category, which Settings does not touch.
  trace_set_mask(TRACE_RETRY, 1);
  vlat_retry_set(41, 3, 2);
  vlat_retry_jump(41, 2);
  trace_set_mask(TRACE_RETRY, 0);
  vlat_retry_set(41, 3, 5);  // the category off
  EXPECT_EQ(Records(), "2 set 41 3 0 2 -+-+- 34\n2 jump 41 0 2 -+-+- 30\n");
}

TEST_F(Timing, CategoryOffAllocatesAndWritesNothing) {
  Settings(0, 0);
  EXPECT_FALSE(vlat_sql_on());
  vlat_op_begin(3, VLAT_PREPARE);
  // A call is open here, yet no statement is current: with the category off, begin keeps nothing.
  EXPECT_EQ(vlat_current_statement(), 0);
  vlat_set_statement(3, 1, "select 1");
  vlat_link_statement(5);
  vlat_op_end(VLAT_PREPARE, 3);
  EXPECT_EQ(vlat_sql_records_for_test(VLAT_ENGINE), 0);
  EXPECT_EQ(Records(), "");
}

// At namespace scope because the sink's lambdas capture nothing and could not reach a local
// string.
std::string logged;
TEST_F(Timing, AnUnwritableTraceDropsRecordsWithOneLogLine) {
  static constexpr LogEventSink sink = {
      [](const char *, const char *, int, int, int) -> void * {
        static int event;
        return &event;
      },
      [](void *, const char *text) { logged += text, logged += '\n'; },
      [](void *, int) {},
      [](int) {},
  };
  log_set_event_sink(&sink);
  log_set_event_mode(1);
  log_setup_mask(LOG_FILE);
  vlat_close();
  // The directory "missing" is not created, so the file cannot be opened. The path is accepted
  // here; the failure shows when a record is to be written.
  vlat_set_logfile(trace_.File("missing/perf.trc").c_str());
  Settings(VLAT_PER_CALL | VLAT_STATISTICS, -1);
  // Two statements with several records each, so that one log line proves the message is not
  // repeated.
  for (int id = 1; id <= 2; id++) {
    Call(id, VLAT_PREPARE, 1000);
    vlat_set_statement(id, 1, "select 1");
    Call(id, VLAT_EXEC);
    Call(id, VLAT_CLOSE);
  }
  log_set_event_mode(0);
  log_set_event_sink(nullptr);
  // Close releases a statement's statistics even when they cannot be written.
  EXPECT_EQ(vlat_sql_records_for_test(VLAT_ENGINE), 0);
  EXPECT_EQ(logged,
            "The performance trace record of category 4 could not be written; such records are dropped\n");
}

}  // namespace
