// The statement object: every call in every state as one table of (state, call) to (result,
// SQLSTATE, text), the runs of a query and of an UPDATE, the checks of binding and execution,
// and failures turned into diagnostic records that leave the statement re-preparable.
#include <functional>
#include <new>
#include <stdexcept>

#include "sql/core/sql_trace.h"
#include "sql/stmt/tests/sql_statement_fixture.h"

namespace stmt_test {
namespace {

constexpr char kQuery[] = "SELECT name, num FROM tcitm001 WHERE num > :lim ORDER BY name";

struct Call {
  Call(const char *name, std::vector<int32_t> allowed, std::function<int(SQLStatement &)> call,
       std::map<int32_t, std::pair<int, std::string>> answers = {}, std::pair<int, std::string> answer = {0, ""},
       const char *blank = " ")
      : name(name), allowed(std::move(allowed)), call(std::move(call)), answers(std::move(answers)),
        answer(std::move(answer)), blank(blank) {}
  const char *name;
  std::vector<int32_t> allowed;
  std::function<int(SQLStatement &)> call;
  // The answer in an allowed state: the result and the first record ("" for none); per state
  // when it differs (state -> answer).
  std::map<int32_t, std::pair<int, std::string>> answers;
  std::pair<int, std::string> answer;
  const char *blank;
};

std::string Sequence(const char *method, const char *blank = " ") {
  return std::string("HY010 0 Function sequence error - ") + method + blank + "called out of sequence";
}

class StatementStates : public StatementTest {
 protected:
  // A statement of the query in the state: 1 new, 2 prepared and bound, 3 executed, 4 soft-closed.
  void Into(SQLStatement &s, int32_t state) {
    if (state == 1) return;
    ASSERT_EQ(s.Prepare(kQuery, trans_, 0), 0) << Diag(s);
    ASSERT_EQ(s.BindInteger(0, 2), 0) << Diag(s);
    if (state == 3) {
      int32_t rows = 0;
      ASSERT_EQ(s.Exec(100, &rows), 0) << Diag(s) << ntv_test::CapturedText();
    }
    if (state == 4) {
      ASSERT_EQ(s.SoftClose(), 0);
    }
    ASSERT_EQ(s.State(), state);
  }
};

TEST_P(StatementStates, EveryCallInEveryState) {
  const ColumnDescriptor *descriptor = nullptr;
  const char *name = nullptr;
  int32_t n = 0, type = 0;
  SQLValueStore *store = nullptr;
  const std::list<SQLSelectStarTable> *stars = nullptr;
  const std::string open_cursor = "24000 0 An open cursor is associated with the current statement";
  const std::vector<Call> calls = {
      {"Prepare", {1, 2, 4}, [](SQLStatement &s) { return s.Prepare(kQuery, 0, 0); }},
      {"BindNull", {2, 3, 4}, [](SQLStatement &s) { return s.BindNull(0); }},
      {"BindInteger", {2, 3, 4}, [](SQLStatement &s) { return s.BindInteger(1, 3); },
       {}, {-1, "HYS02 0 Invalid parameter number 1"}},
      {"BindTimestamp", {2, 3, 4}, [](SQLStatement &s) { return s.BindTimestamp(-1, 5); },
       {}, {-1, "HYS02 0 Invalid parameter number -1"}},
      {"SetBufferSize", {2}, [](SQLStatement &s) { return s.SetBufferSize(-3); },
       {}, {-1, "HYS04 0 Invalid buffer size -3"}},
      {"SetTimeOut", {1, 2, 3, 4}, [](SQLStatement &s) { return s.SetTimeOut(-1); },
       {}, {-1, "HYS04 0 Invalid time out value -1"}},
      {"Exec", {2, 3, 4}, [&](SQLStatement &s) { return s.Exec(100, &n); }, {{3, {-1, open_cursor}}}},
      {"Fetch", {3}, [](SQLStatement &s) { return s.Fetch(); }},
      {"SkipRows", {3}, [&](SQLStatement &s) { return s.SkipRows(1, &n); }},
      {"Break", {3}, [](SQLStatement &s) { return s.Break(); }},
      {"Close", {2, 3, 4}, [](SQLStatement &s) { return s.Close(); }},
      {"SaveRetryValues", {3}, [](SQLStatement &s) { return s.SaveRetryValues(); },
       {}, {-1, "HYS03 0 SaveRetryValues called on a statement without retry clause"}},
      // Tested before the state.
      {"Retry", {1, 2, 3, 4}, [](SQLStatement &s) { return s.Retry(); },
       {}, {-1, "HYS03 0 Retry called on a statement without retry clause"}},
      {"GetColumnDescriptor", {2, 3}, [&](SQLStatement &s) { return s.GetColumnDescriptor(2, &descriptor); },
       {}, {-1, "HYS01 0 Invalid column numnber 2"}},
      {"GetParameterName", {2, 3, 4}, [&](SQLStatement &s) { return s.GetParameterName(0, &name, &type); }},
      {"GetStatementType", {2, 3}, [&](SQLStatement &s) { return s.GetStatementType(&type); }},
      {"GetResultColParameterName", {2, 3},
       [&](SQLStatement &s) { return s.GetResultColParameterName(9, &name, &n); },
       {}, {-1, "HYS01 0 Invalid column number 9"}},
      {"GetSelectStarTables", {2, 3}, [&](SQLStatement &s) { return s.GetSelectStarTables(&stars); },
       {}, {0, ""}, "  "},
      {"GetValueStoreAddr", {3}, [&](SQLStatement &s) { return s.GetValueStoreAddr(-1, &store); },
       {}, {-1, "HYS01 0 Invalid column numnber -1"}},
      {"NumParameters", {2, 3}, [&](SQLStatement &s) { return s.NumParameters(&n); }},
      {"NumResultCols", {2, 3}, [&](SQLStatement &s) { return s.NumResultCols(nullptr); }},
  };
  for (const Call &c : calls)
    for (int32_t state : {1, 2, 3, 4}) {
      SQLStatement s;
      Into(s, state);
      if (HasFatalFailure()) return;
      std::pair<int, std::string> want{-1, Sequence(c.name, c.blank)};
      if (std::find(c.allowed.begin(), c.allowed.end(), state) != c.allowed.end())
        want = c.answers.count(state) ? c.answers.at(state) : c.answer;
      // Prepare of an executed statement: its open cursor.
      if (std::string(c.name) == "Prepare" && state == 3) want = {-1, open_cursor};
      const int rc = c.call(s);
      EXPECT_EQ(rc, want.first) << c.name << " in state " << state << ": " << Diag(s);
      EXPECT_EQ(Diag(s), want.second.empty() ? "00000 0 " : want.second) << c.name << " in state " << state;
    }
}

// Read to the end, Fetch and SkipRows keep answering 100; Break, and the statement runs again;
// Retry of a query with a retry clause right after Exec changes nothing; the diagnostics of a
// successful call are empty.
TEST_P(StatementStates, QueryRunsToTheEndAndAgain) {
  SQLStatement s;
  ASSERT_EQ(s.Prepare(kQuery, trans_, 0), 0) << Diag(s);
  ASSERT_EQ(s.BindInteger(0, 2), 0);
  const std::vector<std::string> expected = {"b|5", "c|3", "e|9"};
  for (int round = 0; round < 2; ++round) {
    int32_t rows = -1;
    ASSERT_EQ(s.Exec(100, &rows), 0) << Diag(s);
    EXPECT_EQ(FetchAll(s), expected);
    EXPECT_EQ(s.CursorPosition(), SQLStatement::AFTER_LAST);
    int32_t skipped = -1;
    EXPECT_EQ(s.Fetch(), 100);
    EXPECT_EQ(s.SkipRows(3, &skipped), 100);
    EXPECT_EQ(skipped, 0);
    EXPECT_EQ(s.Break(), 0);
    EXPECT_EQ(s.State(), SQLStatement::PREPARED);
  }
  char state[6] = "xxxxx", text[pSQLDiagRecList::kMessageBuffer] = "x";
  int32_t native = -1, line = -1;
  int16_t length = -1;
  EXPECT_EQ(s.GetDiagRec(state, &native, text, &length, &line), 100);
  EXPECT_STREQ(state, "00000");
  EXPECT_EQ(length, 0);

  SQLStatement r;
  ASSERT_EQ(r.Prepare("SELECT name FROM tcitm001 ORDER BY name WITH RETRY", trans_, 0), 0) << Diag(r);
  int32_t rows = 0;
  ASSERT_EQ(r.Exec(100, &rows), 0) << Diag(r);
  const SQLExecTree *tree = r.ExecTree();
  EXPECT_EQ(r.Retry(), 0) << Diag(r);
  EXPECT_EQ(r.ExecTree(), tree);
  EXPECT_EQ(r.State(), SQLStatement::EXECUTED);
  EXPECT_EQ(r.CursorPosition(), SQLStatement::BEFORE_FIRST);
  ASSERT_EQ(r.Fetch(), 0);
  ASSERT_EQ(r.SaveRetryValues(), 0) << Diag(r);
  ASSERT_EQ(r.Fetch(), 0);
  // From the saved point: the rows after "a".
  ASSERT_EQ(r.Retry(), 0) << Diag(r) << ntv_test::CapturedText();
  EXPECT_EQ(FetchAll(r), (std::vector<std::string>{"b", "c", "d", "e"}));
}

// An UPDATE that changes no row: 100 with count 0, executed without a cursor, and again.
TEST_P(StatementStates, UpdateChangingNothing) {
  SQLStatement s;
  ASSERT_EQ(s.Prepare("UPDATE tcitm001 SET num = 0 WHERE num > 100", trans_, 0), 0) << Diag(s);
  int32_t type = -1;
  EXPECT_EQ(s.GetStatementType(&type), 0);
  EXPECT_EQ(type, 1);
  for (int round = 0; round < 2; ++round) {
    int32_t rows = -1;
    EXPECT_EQ(s.Exec(100, &rows), 100) << Diag(s);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(s.State(), SQLStatement::EXECUTED);
    EXPECT_FALSE(s.CursorOpen());
    EXPECT_EQ(s.Fetch(), -1);
    EXPECT_EQ(Diag(s), "24000 0 There is no open cursor associated with the current statement");
  }
  EXPECT_EQ(s.SetBufferSize(10), -1);
  EXPECT_EQ(Diag(s), Sequence("SetBufferSize"));
  ASSERT_EQ(s.Close(), 0);
  ASSERT_EQ(s.Prepare("UPDATE tcitm001 SET num = 0 WHERE num > 100", trans_, 0), 0);
  EXPECT_EQ(s.SetBufferSize(10), -1);
  EXPECT_EQ(Diag(s),
            "07005 0 Prepared statement is not a cursor specification - invalid call to SetBufferSize");
  ASSERT_EQ(s.Prepare("UPDATE tcitm001 SET num = 6 WHERE num > 4", trans_, 0), 0) << Diag(s);
  int32_t rows = 0;
  EXPECT_EQ(s.Exec(100, &rows), 0) << Diag(s);
  EXPECT_EQ(rows, 2);
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0) << vdb_errno;
  EXPECT_EQ(Engine("SELECT rtrim(name), num FROM tcitm001_100 WHERE num > 4 ORDER BY name;"), "b|6\ne|6\n");
}

// The checks of Exec and of binding, in their order.
TEST_P(StatementStates, ChecksOfExecAndBinding) {
  SQLStatement s;
  ASSERT_EQ(s.Prepare("SELECT name FROM tcitm001 WHERE num > ? AND name <> :p", trans_, 0), 0) << Diag(s);
  int32_t rows = 0, count = 0;
  EXPECT_EQ(s.NumParameters(&count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(s.Exec(100, &rows), -1);
  EXPECT_EQ(Records(s), (std::vector<std::string>{"HYS05 Parameter number 1 not bound before exec",
                                                  "HYS05 Parameter 'p' not bound before exec"}));
  EXPECT_EQ(s.BindInteger(2, 1), -1);
  EXPECT_EQ(Diag(s), "HYS02 0 Invalid parameter number 2");
  EXPECT_EQ(s.BindTimestamp(0, -1), -1);
  EXPECT_EQ(Diag(s), "22501 0 Timestamp -1 is out of range. It should be at least 0");
  // A value of another type than the derived one names the parameter and both types.
  EXPECT_EQ(s.BindString(0, "ab", 2), -1);
  EXPECT_EQ(Diag(s), "QP010 312 Parameter number 1 should be of type REAL instead of type STRING");
  EXPECT_EQ(s.BindInteger(1, 4), -1);
  EXPECT_EQ(Diag(s), "QP010 312 Parameter 'p' should be of type STRING instead of type INTEGER");
  ASSERT_EQ(s.BindInteger(0, 2), 0);
  ASSERT_EQ(s.BindString(1, "c", 1), 0);
  const struct {
    int32_t compnr;
    int rc;
    const char *diag;
  } companies[] = {{1000, -1, "HYS00 0 Invalid company number 1000"},
                   {-1, -1, "HYS00 0 Invalid company number -1"},
                   {999, 0, "00000 0 "},
                   {0, 0, "00000 0 "}};
  for (const auto &c : companies) {
    EXPECT_EQ(s.Exec(c.compnr, &rows), c.rc) << c.compnr;
    EXPECT_EQ(Diag(s), c.diag) << c.compnr;
    if (s.CursorOpen()) {
      EXPECT_EQ(s.Break(), 0);
    }
  }
  ASSERT_EQ(s.Exec(100, &rows), 0);
  EXPECT_EQ(FetchAll(s), (std::vector<std::string>{"b", "e"}));
  // A bound company number is checked as the statement's is, before any row is read.
  SQLStatement c;
  ASSERT_EQ(c.Prepare("SELECT name FROM tcitm001 WHERE _compnr = ? AND num > 4", trans_, 0), 0) << Diag(c);
  for (int32_t compnr : {1000, -1}) {
    ASSERT_EQ(c.BindInteger(0, compnr), 0) << Diag(c);
    EXPECT_EQ(c.Exec(100, &rows), -1) << compnr;
    EXPECT_EQ(Diag(c), "HYS00 0 Invalid company number " + std::to_string(compnr));
    EXPECT_FALSE(c.CursorOpen());
    EXPECT_EQ(c.ExecTree(), nullptr);
    EXPECT_EQ(c.State(), SQLStatement::PREPARED);
  }
  ASSERT_EQ(c.BindInteger(0, 101), 0);
  ASSERT_EQ(c.Exec(100, &rows), 0) << Diag(c);
  EXPECT_EQ(FetchAll(c), (std::vector<std::string>{"x"}));
  ASSERT_EQ(c.Break(), 0);
  ASSERT_EQ(c.BindInteger(0, 100), 0);
  ASSERT_EQ(c.Exec(101, &rows), 0) << Diag(c);
  EXPECT_EQ(FetchAll(c), (std::vector<std::string>{"b", "e"}));
  EXPECT_EQ(s.SetBufferSize(5), -1);
  EXPECT_EQ(Diag(s), Sequence("SetBufferSize"));
  // A NULL bound: no row compares.
  ASSERT_EQ(s.Break(), 0);
  ASSERT_EQ(s.BindNull(0), 0);
  ASSERT_EQ(s.Exec(100, &rows), 0) << Diag(s);
  EXPECT_TRUE(FetchAll(s).empty());

  // The row limit: a constant 0 refused by the parse, a parameter's 0 at Exec.
  SQLStatement limit;
  EXPECT_EQ(limit.Prepare("SELECT name FROM tcitm001 AS SET WITH 0 ROWS", trans_, 0), -1);
  EXPECT_EQ(Diag(limit).substr(0, 5), "QP050");
  EXPECT_EQ(limit.State(), SQLStatement::ALLOCATED);
  ASSERT_EQ(limit.Prepare("SELECT name FROM tcitm001 AS SET WITH :n ROWS", trans_, 0), 0) << Diag(limit);
  ASSERT_EQ(limit.BindInteger(0, 0), 0);
  EXPECT_EQ(limit.Exec(100, &rows), -1);
  EXPECT_EQ(Diag(limit), "QP050 0 Invalid maximum rows value 0");
  ASSERT_EQ(limit.BindInteger(0, 2), 0);
  ASSERT_EQ(limit.Exec(100, &rows), 0) << Diag(limit);
  EXPECT_EQ(FetchAll(limit).size(), 2u);
}

// A syntax error, a typing error, an unknown table and a driver's refusal give the statement's
// record (state, native number, text, line) and leave it re-preparable; memory running out is
// QP501 (501), any other exception QP999 (215) with its text; the transaction's buffered rows stay.
TEST_P(StatementStates, FailuresBecomeRecordsAndLoseNothing) {
  SQLStatement s;
  char state[6] = {}, text[pSQLDiagRecList::kMessageBuffer] = {};
  int32_t native = 0, line = 0;
  int16_t length = 0;
  // A syntax error, and a typing error of the checks after the parse: each at its line.
  const std::pair<const char *, const char *> at_line_2[] = {
      {"SELECT name\nFROM tcitm001 WHERE", "42I46 302 Unexpected end of statement"},
      {"SELECT name,\nDATE '2024-01-01' + DATE '2024-01-02' FROM tcitm001",
       "42T08 302 Incorrect operand types for operator '+'"},
  };
  for (const auto &[statement, record] : at_line_2) {
    EXPECT_EQ(s.Prepare(statement, trans_, 0), -1);
    EXPECT_EQ(s.GetDiagRec(state, &native, text, &length, &line), 0);
    EXPECT_EQ(std::string(state) + " " + std::to_string(native) + " " + text, record);
    EXPECT_EQ(line, 2) << statement;
    EXPECT_EQ(s.State(), SQLStatement::ALLOCATED);
    EXPECT_EQ(s.SessionId(), 0);
    EXPECT_FALSE(s.HasEntry());
  }
  EXPECT_EQ(s.Prepare("SELECT name FROM tcnone001", trans_, 0), -1);
  EXPECT_EQ(Diag(s), "42I04 302 Table 'tcnone001' does not exist");
  EXPECT_FALSE(s.HasEntry());
  ASSERT_EQ(s.Prepare("SELECT name, DATE '2024-01-02' - DATE '2024-01-01' FROM tcitm001 WHERE num = 5", trans_, 0), 0)
      << Diag(s);
  int32_t executed = 0;
  ASSERT_EQ(s.Exec(100, &executed), 0) << Diag(s);
  EXPECT_EQ(FetchAll(s), (std::vector<std::string>{"b|1"}));
  ASSERT_EQ(s.Close(), 0);

  // The driver refuses the first row of a company whose table it does not have; the next runs.
  SQLStatement r;
  ASSERT_EQ(r.Prepare("SELECT name FROM tcitm001", trans_, 0), 0) << Diag(r);
  int32_t n = 0;
  ASSERT_EQ(r.Exec(102, &n), 0) << Diag(r);
  EXPECT_EQ(r.Fetch(), -1);
  EXPECT_EQ(Diag(r), "QP999 506 Table does not exist");
  EXPECT_EQ(r.Break(), 0) << Diag(r);
  ASSERT_EQ(r.Exec(101, &n), 0) << Diag(r);
  EXPECT_EQ(FetchAll(r), (std::vector<std::string>{"x"}));

  // The buffered change of the transaction survives the failures after it.
  SQLStatement u;
  ASSERT_EQ(u.Prepare("UPDATE tcitm001 SET num = 50 WHERE name = 'a'", trans_, 0), 0) << Diag(u);
  int32_t rows = 0;
  ASSERT_EQ(u.Exec(100, &rows), 0) << Diag(u);

  sql_services.role_restriction = [](SQLParameter *, const SQLString &, int32_t,
                                     int32_t &) -> SQLRSSCSearchCond * {
    throw std::runtime_error("the roles cannot be read");
  };
  EXPECT_EQ(s.Prepare("SELECT name FROM tcitm001", trans_, 0), 0) << Diag(s);
  EXPECT_EQ(s.Exec(100, &rows), -1);
  EXPECT_EQ(Diag(s), "QP999 215 the roles cannot be read");
  // Memory running out is the allocator's exception, reported by the statement.
  sql_services.role_restriction = [](SQLParameter *, const SQLString &, int32_t, int32_t &) -> SQLRSSCSearchCond * {
    throw std::bad_alloc();
  };
  EXPECT_EQ(s.Exec(100, &rows), -1);
  EXPECT_EQ(Diag(s), "QP501 501 No more memory");
  EXPECT_FALSE(s.CursorOpen());
  sql_services.role_restriction = NoRestriction;
  ASSERT_EQ(s.Prepare("SELECT name, num FROM tcitm001 WHERE name = 'a'", trans_, 0), 0) << Diag(s);
  ASSERT_EQ(s.Exec(100, &rows), 0) << Diag(s);
  EXPECT_EQ(FetchAll(s), (std::vector<std::string>{"a|50"}));
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans_), 0) << vdb_errno;
  EXPECT_EQ(Engine("SELECT num FROM tcitm001_100 WHERE name = 'a       ';"), "50\n");
}

// DELETE_VTREE=1 (read once, so first in this process): the validated tree goes once a tree is
// built, and the next build parses the text again, with the bound values and the same rows.
TEST_P(StatementStates, DroppedValidatedTreeIsParsedAgain) {
  ntv_test::SavedEnv drop("DELETE_VTREE", "1");
  SQLStatement s;
  ASSERT_EQ(s.Prepare(kQuery, trans_, 0), 0) << Diag(s);
  ASSERT_EQ(s.BindInteger(0, 2), 0);
  int32_t rows = 0;
  ASSERT_EQ(s.Exec(100, &rows), 0) << Diag(s);
  EXPECT_EQ(FetchAll(s), (std::vector<std::string>{"b|5", "c|3", "e|9"}));
  EXPECT_EQ(s.Entry()->tree, nullptr);
  ASSERT_EQ(s.Break(), 0);
  ASSERT_EQ(s.BindInteger(0, 0), 0);
  ASSERT_EQ(s.Exec(101, &rows), 0) << Diag(s) << ntv_test::CapturedText();
  EXPECT_EQ(FetchAll(s), (std::vector<std::string>{"x|7"}));
  ASSERT_EQ(s.Break(), 0);
  ASSERT_EQ(s.BindInteger(0, 4), 0);
  ASSERT_EQ(s.Exec(100, &rows), 0) << Diag(s);
  EXPECT_EQ(FetchAll(s), (std::vector<std::string>{"b|5", "e|9"}));
}

// Under the statement trace each call's entry line shows its arguments, made only then.
TEST_P(StatementStates, EntryLinesShowTheArguments) {
  SQLStatement s;
  ASSERT_EQ(s.Prepare(kQuery, trans_, 0), 0) << Diag(s);
  sql_trace_set_resources(SQL_TRACE_STATEMENT, 0);
  SQLTrace::Refresh();
  SQLTrace::Instance().ResetIndent();
  testing::internal::CaptureStderr();
  s.BindInteger(0, -7);
  s.BindString(0, "ab", 2);
  s.BindReal(0, 1.5);
  s.BindRaw(0, "\x01\xff", 2);
  s.BindDate(0, 738000);
  s.BindTimestamp(0, 86400);
  s.BindNull(0);
  s.SetBufferSize(20);
  s.SetTimeOut(3);
  s.SkipRows(2, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  sql_trace_set_resources(0, 0);
  SQLTrace::Refresh();
  const std::string id = "[" + std::to_string(s.Id()) + "] SQLStatement::";
  for (const char *line :
       {"BindInteger( ParameterNumber=0 Integer=-7 )", "BindString( ParameterNumber=0 Str='ab' Length=2)",
        "BindReal( ParameterNumber=0 Real=1.500000 )", "BindRaw( ParameterNumber=0 Raw=X'01FF' Length=2)",
        "BindDate( ParameterNumber=0 Date=738000 )", "BindTimestamp( ParameterNumber=0 Timestamp=86400 )",
        "BindNull( ParameterNumber=0 )", "SetBufferSize( BufferSize = 20 )", "SetTimeOut( TimeOut = 3 )",
        "SkipRows( NumRows=2 )"})
    EXPECT_NE(err.find(id + line + "\n"), std::string::npos) << line << "\n" << err;
}

INSTANTIATE_TEST_SUITE_P(Driver, StatementStates, ::testing::Values("sqlitelib"));

}  // namespace
}  // namespace stmt_test
