// The SQL trace: its mask from the two resources, indentation, the output operators, the select
// target's line, and the stop of SQLInternalError with its log block.
#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>

#include "base/al_log.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_set_size.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"

namespace {

// The checks mostly compare captured standard error with the exact expected text. The formatting
// tests use SQLTrace objects of their own, while Log depends on the shared instance, whose mask
// moves only when the resources are set and Refresh is called afterwards. A test that refreshes
// that instance to a nonzero mask brings it back to 0 before it ends. The stop of the process runs
// in the child of a death test, so the log sink installed there does not reach the parent.
std::string Stderr(const std::function<void()> &f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// In a child that is about to die: the log's blocks go to standard error as "[keyword source]"
// and their text, so that the death test sees them.
void LogBlocksToStderr() {
  // The sink is handed over by address, so it has static storage and outlives this function.
  static constexpr LogEventSink sink = {
      [](const char *keyword, const char *source, int, int, int) -> void * {
        // Only the address matters: it gives the log a non-null event handle that stays valid
        // after the lambda returns.
        static int event;
        std::fprintf(stderr, "[%s %s]", keyword, source);
        return &event;
      },
      [](void *, const char *text) { std::fputs(text, stderr); },
      [](void *, int) {},
      [](int) {},
  };
  log_set_event_sink(&sink);
  log_set_event_mode(1);
  log_setup_mask(LOG_FILE);
}

TEST(SqlTraceMask, FromTheTwoResources) {
  // Bits of the second resource add up: 04020 is 04000 with 020, and 0x103 | 0x3C gives 0x13F. In
  // the last two rows the first resource brings no further bit. The value -1 yields 0 although it
  // has every bit set.
  struct Case {
    int32_t vesk, tt;
    uint32_t mask;
  } cases[] = {
      {0, 0, 0},           {0, 04020, 0x13F}, {0, 040000, 0x80}, {0, 020, 0x3C},
      {0, 04000, 0x103},   {0200, 0, 0x80},   {0, -1, 0},        {01000, 0100, 0x200},  // 0100: no engine bit
      {0200, 040000, 0x80}, {04, 020, 0x3C},
  };
  for (const Case &c : cases) {
    sql_trace_set_resources(c.vesk, c.tt);
    EXPECT_EQ(SQLTrace::ComputeFlags(), c.mask) << std::oct << c.vesk << " " << c.tt;
    // A new object takes its mask from the resources when it is built, without a Refresh.
    EXPECT_EQ(SQLTrace().Flags(), c.mask);
  }
}

TEST(SqlTraceMask, RefreshFollowsAChangeAtRunTime) {
  sql_trace_set_resources(0, 0);
  EXPECT_EQ(SQLTrace::Refresh(), 0);
  EXPECT_EQ(SQLTrace::Instance().Flags(), 0u);
  // Nothing traces while the mask is 0.
  EXPECT_EQ(Stderr([] {
              SQLExUnsupported("x");
              SQLExReprepareRequested("y");
              SQLSelectTarget{"a", 1}.Log();
            }),
            "");
  sql_trace_set_resources(0200, 0);
  EXPECT_EQ(SQLTrace::Instance().Flags(), 0u) << "the mask changes only through Refresh";
  SQLTrace::Refresh();
  EXPECT_TRUE(SQLTrace::Instance().IsSet(SQL_TRACE_PACKETS));
  sql_trace_set_resources(0, 0);
  SQLTrace::Refresh();
}

// The depth is read when a line begins, not when the previous one ends: Unindent comes after the
// end of "second5", and "third" already has three blanks instead of six.
TEST(SqlTrace, FirstLineIsNotIndentedLaterOnesThreeBlanksALevel) {
  SQLTrace t;
  std::string out = Stderr([&] {
    t.Indent();
    t.Indent();
    (t << "first").EndLine();
    (t << "second" << 5).EndLine();
    t.Unindent();
    (t << "third").EndLine();
    // Ending a line that has no operands still writes its indentation, hence the three blanks
    // alone before the newline.
    t.EndLine();
    t.ResetIndent();
    (t << "fourth").EndLine();
  });
  EXPECT_EQ(out, "first\n      second5\n   third\n   \nfourth\n");
}

TEST(SqlTrace, UnindentAtZeroStaysZero) {
  SQLTrace t;
  t.Unindent();
  EXPECT_EQ(t.Depth(), 0);
  t.Indent();
  t.Unindent();
  t.Unindent();
  EXPECT_EQ(t.Depth(), 0);
}

TEST(SqlTrace, Operands) {
  char pointer[32], full[32];
  // A pointer is expected with leading zeros to sixteen digits; the other value fills all sixteen
  // by itself.
  std::snprintf(pointer, sizeof pointer, "%016" PRIxPTR, uintptr_t(0x1234));
  std::snprintf(full, sizeof full, "%" PRIxPTR, uintptr_t(0xfedcba9876543210u));
  struct Case {
    std::function<void(SQLTrace &)> put;
    std::string printed;
  } cases[] = {
      {[](SQLTrace &t) { t << SQLString("text"); }, "text"},
      {[](SQLTrace &t) { t << -5; }, "-5"},
      {[](SQLTrace &t) { t << 4294967295u; }, "4294967295"},
      {[](SQLTrace &t) { t << LONG_MIN; }, "-9223372036854775808"},
      {[](SQLTrace &t) { t << 9223372036854775807LL; }, "9223372036854775807"},
      {[](SQLTrace &t) { t << int64_t(-1); }, "-1"},
      {[](SQLTrace &t) { t << 1.5; }, "1.500000"},
      {[](SQLTrace &t) { t << true << false; }, "TrueFalse"},
      {[](SQLTrace &t) { t << SQLLogicValue(1) << SQLLogicValue(2) << SQLLogicValue(4); }, "FALSETRUEUNKNOWN"},
      {[](SQLTrace &t) { t << SQLLogicValue(3) << SQLLogicValue(0); }, "<?><?>"},
      {[](SQLTrace &t) { t << reinterpret_cast<const void *>(0x1234); }, pointer},
      {[](SQLTrace &t) { t << reinterpret_cast<const void *>(0xfedcba9876543210u); }, full},
  };
  for (const Case &c : cases) {
    // A new object for each row keeps the operand on a first line, where no indentation is
    // written.
    SQLTrace t;
    EXPECT_EQ(Stderr([&] { c.put(t); }), c.printed);
  }
}

TEST(SqlSelectTarget, TraceLineWhileTracing) {
  sql_trace_set_resources(01, 0);
  SQLTrace::Refresh();
  // Any nonzero second member adds " (derived)", as 1 and 7 show, also after a null name.
  struct Case {
    SQLSelectTarget target;
    std::string line;
  } cases[] = {
      {{"amount", 0}, "amount"},
      {{"total", 1}, "total (derived)"},
      {{nullptr, 0}, "<NULL>"},
      {{nullptr, 7}, "<NULL> (derived)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Stderr([&] { c.target.Log(); }), c.line);
  sql_trace_set_resources(0, 0);
  SQLTrace::Refresh();
}

using SqlInternalErrorDeathTest = testing::Test;

TEST_F(SqlInternalErrorDeathTest, LogsPrintsAndAborts) {
  EXPECT_DEATH(
      {
        LogBlocksToStderr();
        SQLInternalError("rs_fetch.cpp", 77, "Unexpected SQLId: %d", 12);
      },
      "\\[SQL rs_fetch.cpp\\]SQL processor stopped. Internal error:\nUnexpected SQLId: 12\n.*"
      "SQL processor stopped in file rs_fetch.cpp, line 77.\nInternal error:\nUnexpected SQLId: 12\n");
}

TEST_F(SqlInternalErrorDeathTest, ALongMessageIsCut) {
  // "Unexpected " takes 11 of the 1035 characters, which leaves 1024 of the 5000; the newline
  // after them makes a longer run fail.
  std::string name(5000, 'n');
  // The message holds 1035 characters and its NUL.
  EXPECT_DEATH(SQLInternalError("f", 1, "Unexpected %s", name.c_str()),
               "Internal error:\nUnexpected " + std::string(1024, 'n') + "\n$");
}

}  // namespace
