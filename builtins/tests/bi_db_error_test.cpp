// The database error handling run by the shell's loop: one error of a case handed to
// db_error_handling by an assembled program, again after every jump to retry point 1, until the
// handling returns it or ends the process; a table of cases over error, kind, flags, the bypass
// variables, the retry point and MAX_RETRY. Then the retry settings, the forced retries of
// TEST_RETRY at commit and the lost connection.
#include <cstdlib>
#include <string>
#include <vector>

#include "builtins/tests/db_fixture.h"
#include "base/debug_bits.h"
#include "tests/captured_log.h"
#include "vm/vm_args.h"
#include "vm/vm_builtin_api.h"

namespace {

using vm_test::Messages;

struct Case {
  const char *what;
  int error, kind, action;
  uint32_t flags = 0;
  int32_t bypass = 0, with_retry = 0;
  int32_t mode = 1;         // retry point 1: 0 none, 1 set, 2 its frame gone
  const char *max_retry = "";
  bool slave = false;
  // Expected: how often the handling ran, what it returned (-1000: the process ended), the
  // fatal message and the log label it went under.
  int calls;
  int returned;
  std::string message = "";
  std::string label = "";
  const char *detail = "";  // the detail text the layer left
  const char *table = "tcitm001";
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

Case current;
int calls = 0, returned = -1000;

// "sqrt": the mode and the bypass variables of the case.
int fill(int) {
  put_lval(bi_arg(1), current.mode);
  put_lval(bi_arg(2), current.bypass);
  put_lval(bi_arg(3), current.with_retry);
  return BI_DONE;
}

// "abs": the case's error handled for the process.
int handle(int) {
  proc_header *p = cur_proc;
  EXPECT_EQ(ensure_db_session(p), 0);
  if (current.slave) p->db_trans_mode = 2;
  if (++calls > 40) {  // a handling that never ends
    result_lval(-99);
    return BI_DONE;
  }
  vdb_set_detail_text(current.detail);
  int r = db_error_handling(current.table, current.table ? 100 : -1, current.error, current.action, current.flags, current.kind);
  if (db_resumed_elsewhere()) return BI_DONE;
  returned = r;
  result_lval(r);
  return BI_DONE;
}

std::string Text(int error) { return al_db_errtext(error); }

class ErrorHandling : public db_test::DbTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    SetUpLayer();
    builtin_install("sqrt", fill);
    builtin_install("abs", handle);
  }
};

TEST_P(ErrorHandling, ReturnsRetriesOrEnds) {
  current = GetParam();
  calls = 0;
  returned = -1000;
  ntv_test::SavedEnv max("MAX_RETRY", current.max_retry);
  read_retry_settings();
  ntv_test::CapturedLogBlocks log;
  RunText(Program("db_handling"), "otsdbh0001");
  EXPECT_EQ(calls, current.calls);
  EXPECT_EQ(returned, current.returned);
  if (current.message.empty()) {
    EXPECT_TRUE(Messages().empty()) << Messages().front();
  } else {
    EXPECT_TRUE(vm_test::Said("4:" + current.message)) << (Messages().empty() ? "" : Messages().front());
    // Logged once under its label (the fatal error's own process-state block aside).
    std::vector<ntv_test::CapturedBlock> logged;
    for (const ntv_test::CapturedBlock &b : log.with(current.message))
      if (b.source == "vdb_fun") logged.push_back(b);
    ASSERT_EQ(logged.size(), 1u) << current.message;
    EXPECT_EQ(logged[0].keyword, current.label);
  }
}

const std::string kLocked = "Error 107 (" + Text(107) + ") on tcitm001100";

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorHandling,
    ::testing::Values(
        // MAX_RETRY 10: eleven retries, the twelfth failure ends the process showing 10.
        Case{"max10", 107, DB_KIND_ROW, 62, 0, 0, 0, 1, "", false, 12, -1000, kLocked + " (Max retries (10) exceeded)",
             "DB error"},
        // MAX_RETRY 0 still retries once.
        Case{"max0", 107, DB_KIND_ROW, 63, 0, 0, 0, 1, "0", false, 2, -1000, kLocked + " (Max retries (0) exceeded)",
             "DB error"},
        Case{"norp", 107, DB_KIND_ROW, 61, 0, 0, 0, 0, "", false, 1, -1000, kLocked + " (No retry point specified)",
             "DB error"},
        Case{"gone", 107, DB_KIND_ROW, 61, 0, 0, 0, 2, "", false, 1, -1000,
             "Retry failed (during error 107 (" + Text(107) + ") on tcitm001100)", "DB error"},
        Case{"slave", 107, DB_KIND_ROW, 62, 0, 0, 0, 1, "", true, 1, 107},
        // A commit and an SQL statement are retried too.
        Case{"commit", 113, DB_KIND_TRANSACTION, TRANS_COMMIT, 0, 0, 0, 1, "1", false, 3, -1000,
             "Error 113 (" + Text(113) + ") on tcitm001100 (Max retries (1) exceeded)", "DB error"},
        Case{"sql", 601, DB_KIND_SQL, 0, 0, 0, 0, 1, "0", false, 2, -1000,
             "Error 601 (" + Text(601) + ") on tcitm001100 (Max retries (0) exceeded)", "DB error"},
        // 850 retries in retry mode, else ends with the rollback text.
        Case{"850retry", 850, DB_KIND_ROW, 62, 0, 0, 0, 1, "1", false, 3, -1000,
             "Error 850 (" + Text(850) + ") on tcitm001100 (Max retries (1) exceeded)", "DB error"},
        Case{"850", 850, DB_KIND_TABLE, TBL_CREATE_TABLE, 0, 0, 0, 1, "", false, 1, -1000,
             "Transaction rolled back, please try again. (tcitm001100)", "Table io error"},
        Case{"850bypass", 850, DB_KIND_TABLE, TBL_CREATE_TABLE, 0, 1, 1, 1, "", false, 1, 850},
        // Plain reads return what they did not find.
        Case{"read111", 111, DB_KIND_ROW, DB_EQ, 0, 0, 0, 1, "", false, 1, 111},
        Case{"read107", 107, DB_KIND_ROW, DB_EQ_LOCKED, 0, 0, 0, 1, "", false, 1, 107},
        // The flags of a retry candidate.
        Case{"dup2000", 100, DB_KIND_ROW, 62, 0x2000, 0, 0, 1, "", false, 1, 100},
        Case{"dup0008", 100, DB_KIND_ROW, 62, 0x0008, 0, 0, 1, "", false, 1, -1000,
             "Error 100 (" + Text(100) + ") on tcitm001100 in db_insert(51)", "Table io error"},
        Case{"nf1000", 111, DB_KIND_ROW, 63, 0x1000, 0, 0, 1, "", false, 1, 111},
        Case{"nf0002", 111, DB_KIND_ROW, 63, 0x0002, 0, 0, 1, "", false, 1, -1000,
             "Error 111 (" + Text(111) + ") on tcitm001100 in db_update(51)", "Table io error"},
        Case{"nf", 111, DB_KIND_ROW, 63, 0, 0, 0, 1, "0", false, 2, -1000,
             "Error 111 (" + Text(111) + ") on tcitm001100 (Max retries (0) exceeded)", "DB error"},
        Case{"chg4000", 201, DB_KIND_ROW, 63, 0x4000, 0, 0, 1, "", false, 1, 201},
        Case{"ref605", 605, DB_KIND_ROW, 61, 0, 0, 0, 1, "", false, 1, -1000,
             "Error 605 (" + Text(605) + ") on tcitm001100 in db_delete(51)", "Table io error"},
        Case{"ref605ok", 605, DB_KIND_ROW, 61, 0x400000, 0, 0, 1, "", false, 1, 605},
        Case{"ref606ok", 606, DB_KIND_ROW, 62, 0x8000, 0, 0, 1, "", false, 1, 606},
        Case{"flag1", 107, DB_KIND_ROW, 62, 0x0001, 0, 0, 1, "", false, 1, 107},
        // error.bypass alone returns; with error.bypass.with.retry the candidates still retry,
        // and what would have ended the process for the retry point returns.
        Case{"bypass", 107, DB_KIND_ROW, 62, 0, 1, 0, 1, "", false, 1, 107},
        Case{"bypass_other", 205, DB_KIND_TABLE, TBL_CREATE_TABLE, 0, 1, 0, 1, "", false, 1, 205},
        Case{"withretry", 107, DB_KIND_ROW, 62, 0, 1, 1, 1, "0", false, 2, 107},
        Case{"withretry_norp", 107, DB_KIND_ROW, 62, 0, 1, 1, 0, "", false, 1, 107},
        Case{"withretry_other", 205, DB_KIND_TABLE, TBL_CREATE_TABLE, 0, 1, 1, 1, "", false, 1, 205},
        // The messages of everything else.
        Case{"domaincheck", 205, DB_KIND_TABLE, TBL_CREATE_TABLE, 0, 0, 0, 1, "", false, 1, -1000,
             "Error 205 (" + Text(205) + ") on tcitm001100 in create_table\n\tSpecification: [tcitm001.num]",
             "Table io error", "tcitm001.num"},
        Case{"bind", 509, DB_KIND_BIND, 0, 0, 0, 0, 1, "", false, 1, -1000,
             "Error 509 (" + Text(509) + ") on tcitm001100 in db.bind", "Table io error"},
        // Without a table the message names the action alone.
        Case{"notable", 204, DB_KIND_TRANSACTION, TRANS_READ_ONLY, 0, 0, 0, 1, "", false, 1, -1000,
             "Error 204 (" + Text(204) + ") on set_readonly", "Table io error", "", nullptr}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.what); });

// The traces of a retry and of a slave's suppressed retry.
TEST_F(ErrorHandling, RetryTraces) {
  current = Case{"trace", 107, DB_KIND_ROW, 62, 0, 0, 0, 1, "0", false, 2, -1000};
  ntv_test::SavedEnv max("MAX_RETRY", "0");
  read_retry_settings();
  vm_trace_word = DBG_VDBACT | DBG_LCK;
  RunText(Program("db_handling"), "otsdbh0003");
  EXPECT_NE(vm_test::Trace().find("Abort + Jump to RetryPoint (e = 107)\n"), std::string::npos) << vm_test::Trace();
  EXPECT_NE(vm_test::Trace().find("otsdbh0003: Line 2 Retry 0 after error 107 (" + Text(107) + ") on tcitm001100; \n"),
            std::string::npos)
      << vm_test::Trace();
  current.slave = true;
  current.calls = 1;
  calls = 0;
  vm_test::Trace().clear();
  RunText(Program("db_handling"), "otsdbh0004");
  EXPECT_EQ(returned, 107);
  EXPECT_NE(vm_test::Trace().find("Abort + Jump to RetryPoint supressed (e = 107)\n"), std::string::npos)
      << vm_test::Trace();
}

// Error 522: the lost connection is shown as a fatal error and the shell stops.
TEST_F(ErrorHandling, ALostConnectionStopsTheShell) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  current = Case{"522", 522, DB_KIND_ROW, DB_EQ, 0, 0, 0, 1, "", false, 1, 0};
  EXPECT_EXIT(
      {
        vm_ui.send_message = [](int32_t, int severity, const char *text) { std::fprintf(stderr, "%d:%s\n", severity, text); };
        ntv_test::CapturedLogBlocks log;
        RunText(Program("db_handling"), "otsdbh0002");
        std::fprintf(stderr, "not stopped\n");
      },
      ::testing::ExitedWithCode(0), "4:Lost connection to database engine\\.");
}

class Settings : public ::testing::Test {
 protected:
  void TearDown() override { db_retry_settings_reset_for_test(); }
  std::string Read(const char *max, const char *test) {
    ntv_test::SavedEnv m("MAX_RETRY", max), t("TEST_RETRY", test);
    std::string trace;
    auto saved = vm_trace_writer;
    static std::string *out;
    out = &trace;
    vm_trace_writer = [](const char *text) { *out += text; };
    read_retry_settings();
    vm_trace_writer = saved;
    return trace;
  }
};

// Defaults, clamps and the trace lines of the retry settings.
TEST_F(Settings, ClampsAndTraces) {
  struct Row {
    const char *max, *test;
    int32_t want_max, want_test;
    const char *trace;
  };
  const Row rows[] = {
      {"", "", 10, 0, ""},
      {"junk", "", 10, 0, ""},
      {"-3", "-1", 0, 0, "MAX_RETRY 0 TEST_RETRY 0\n"},
      {"", "1", 10, 2, "warning: TEST_RETRY set to 2 (should be > 1)\nMAX_RETRY 10 TEST_RETRY 2\n"},
      {"3", "5", 3, 3, "MAX_RETRY 3 TEST_RETRY 3\n"},
      {"10", "4", 10, 4, "MAX_RETRY 10 TEST_RETRY 4\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.max) + "/" + r.test);
    EXPECT_EQ(Read(r.max, r.test), r.trace);
    EXPECT_EQ(db_max_retry(), r.want_max);
    EXPECT_EQ(db_test_retry(), r.want_test);
  }
}

}  // namespace
