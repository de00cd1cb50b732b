// The calls after the parse: SqlBind and the values of host variables, the automatic binds and
// the select targets of SqlExec through the call-backs, the setters, the status checks of
// SqlFetch, SqlBreak, SqlRetry and SqlSaveRpoint; over the planning's scripted driver peer.
#include <map>
#include <string>

#include "base/al_trace.h"
#include "base/services.h"
#include "queryproc/qp_views.h"
#include "queryproc/tests/qp_plan_fixture.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"
#include "sql/core/sql_vlat.h"
#include "tests/test_util.h"

namespace {

using qp_test::Errors;
using qp_plan_test::PlanTest;

// The 4GL variables the call-backs know: a type (3 long, 5 double, 6 text) and a value.
struct Var {
  int type = 0;
  int32_t number = 0;
  double real = 0;
  std::string text;
  // Read counts its calls here, so a test can tell a value fetched by SqlExec itself from one that
  // SqlBind had already supplied.
  int reads = 0;
  bool unreadable = false;
};
Var Number(int32_t n = 0) {
  Var v;
  v.type = 3;
  v.number = n;
  return v;
}
Var TextVar(const std::string &text) {
  Var v;
  v.type = 6;
  v.text = text;
  return v;
}
// Map nodes keep their address when other names are added, so a pointer handed out by Create stays
// valid until SetUp clears the map.
std::map<std::string, Var> &Vars() {
  static std::map<std::string, Var> vars;
  return vars;
}
// Looks up with find, not with the index operator, so an unknown name gives null and is not added
// as a variable.
void *Create(const char *name, int *, const char *, int32_t *, int32_t) {
  auto it = Vars().find(name);
  return it == Vars().end() ? nullptr : &it->second;
}
// The value pointer leads into the Var itself and holds as long as the Var is left unchanged. The
// length is 0 for a number, whose text is empty.
int Read(void *variable, const void **value, int *type, int32_t *length) {
  auto *v = static_cast<Var *>(variable);
  // Counted before the unreadable check, so a failed read counts too.
  ++v->reads;
  if (v->unreadable) return -1;
  *type = v->type;
  *value = v->type == 3 ? static_cast<const void *>(&v->number) : v->type == 5 ? static_cast<const void *>(&v->real)
                                                                                : v->text.c_str();
  *length = int32_t(v->text.size());
  return 0;
}

class CallsTest : public PlanTest {
 protected:
  // Clears the variables before the call-backs are registered, so a test starts without names left
  // by the one before.
  void SetUp() override {
    PlanTest::SetUp();
    Vars().clear();
    qp_init_func(SQL_CRT_EXTVAR, reinterpret_cast<QpFunction>(Create));
    qp_init_func(SQL_GET_EXTVAR, reinterpret_cast<QpFunction>(Read));
  }
  // The call-backs and the trace mask belong to no handle and would outlast the test. Resetting
  // them here also covers a test left early by a failed ASSERT.
  void TearDown() override {
    qp_init_func(SQL_CRT_EXTVAR, nullptr);
    qp_init_func(SQL_GET_EXTVAR, nullptr);
    qp_trace_changed(0);
    PlanTest::TearDown();
  }
  // Takes the name without its colon and gives null when the statement has no such variable.
  QpHostVar *HostVar(SqlHandle h, const char *name) {
    for (QpHostVar *v = qp_handle_record(h)->host_vars; v; v = v->next)
      if (std::string(v->name) == name) return v;
    return nullptr;
  }
  // The leading letter tells a long 5 from a double 5. Doubles come out with six decimals, so 0.5
  // reads D0.500000, and text ends at its first zero byte.
  static std::string Shown(const QpHostVar *v) {
    switch (v->value.kind) {
      case QpLong: return "L" + std::to_string(v->value.value.number);
      case QpDouble: return "D" + std::to_string(static_cast<QpDoubleValue *>(v->value.value.ptr)->value);
      case QpString: return "S'" + std::string(v->value.value.text) + "'";
      default: return "none";
    }
  }
  // Drops earlier errors first, so AllErrors afterwards holds what this execution reported.
  int Exec(SqlHandle h) {
    Errors().clear();
    testing::internal::CaptureStderr();
    int r = SqlExec(h, 100);
    stderr_ = testing::internal::GetCapturedStderr();
    return r;
  }
  std::string stderr_;
};


// The rows run in order on one handle, each starting from the value the row before it left: the
// second bind of 5 is expected unchanged because the first stored 5, and a refused bind must leave
// the old value in place.
TEST_F(CallsTest, BindingHostVariables) {
  SqlHandle h = Parse("select a from qpttt100 where a = :n and s = :s and f > :d");
  ASSERT_TRUE(h) << AllErrors();
  int32_t five = 5, six = 6;
  double half = 0.5;
  struct Case {
    const char *name;
    int type;
    const void *value;
    // With 3, hello is stored as hel; with -1 the zero-terminated hel is taken whole, so the next
    // row finds an equal value and expects no change.
    int32_t length;
    int result;
    const char *shown;  // of the variable afterwards
    bool changed;
    const char *error;
  } cases[] = {
      {"n", 3, &five, -1, 0, "L5", true, ""},
      {":n", 3, &five, -1, 0, "L5", false, ""},  // the same value: unchanged
      {"n", 3, &six, -1, 0, "L6", true, ""},
      {"n", 6, "abc", 3, -1, "L6", false, "Illegal type assigned to n, expected [NUMBER]"},
      {"s", 6, "hello", 3, 0, "S'hel'", true, ""},
      {"s", 6, "hel", -1, 0, "S'hel'", false, ""},
      {"s", 6, "ab\0cd", 5, 0, "S'ab'", true, ""},
      {"s", 3, &five, -1, -1, "S'ab'", false, "Illegal type assigned to s, expected [STRING]"},
      {"d", 5, &half, -1, 0, "D0.500000", true, ""},
      {"d", 3, &five, -1, 0, "L5", true, ""},
      {"d", 7, &five, -1, -1, "L5", false, "Type 7 not implemented in fill_where_var"},
  };
  for (const Case &c : cases) {
    Errors().clear();
    // The records carry bare names while SqlBind is expected to accept both forms, so the colon is
    // removed for the lookup and kept for the call.
    std::string bare = c.name[0] == ':' ? c.name + 1 : c.name;
    QpHostVar *v = HostVar(h, bare.c_str());
    ASSERT_TRUE(v) << c.name;
    // Bit 1 marks a changed value. Left set from an earlier row, it would hide whether this bind
    // set it.
    v->flags &= uint8_t(~1);
    EXPECT_EQ(SqlBind(h, c.name, c.type, c.value, c.length), c.result) << c.name << " " << c.type;
    EXPECT_EQ(Shown(v), c.shown) << c.name << " " << c.type;
    EXPECT_EQ((v->flags & 1) != 0, c.changed) << c.name << " " << c.type;
    EXPECT_EQ(AllErrors(), *c.error ? std::string(c.error) + "\n" : "") << c.name;
  }
  EXPECT_TRUE(HostVar(h, "n")->flags & 4);
  // The type follows the last accepted bind: d went from 5 to 3, and the refused type 7 did not
  // alter it.
  EXPECT_EQ(HostVar(h, "d")->type, 3);
  // The record numbers types differently from the call: text is bound as 6 and stored as 2.
  EXPECT_EQ(HostVar(h, "s")->type, 2);

  // A name the statement does not use is no failure; bit 0x2 traces it, bit 0x400 the values.
  qp_trace_changed(0x402);
  testing::internal::CaptureStderr();
  EXPECT_EQ(SqlBind(h, "zz", 3, &five), 0);
  // The variable still holds 6 from the table above, so this 5 is a new value.
  EXPECT_EQ(SqlBind(h, "n", 3, &five), 0);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Host variable 'zz' not used in query\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[SqlBind for n] SqlId : "), std::string::npos) << out;
  EXPECT_NE(out.find("Value(int): 5\n"), std::string::npos) << out;
}

TEST_F(CallsTest, ExecBindsWhatSqlBindDidNot) {
  SqlHandle h = Parse("select a :out from qpttt100 where a = :x and b = :1 and s = :name");
  ASSERT_TRUE(h) << AllErrors();
  Vars()["x"] = Number(42);
  Vars()["name"] = TextVar("abc");
  Vars()["out"] = Number();

  // A pseudo variable must be bound before (the variables are taken newest first).
  EXPECT_EQ(Exec(h), -1);
  EXPECT_TRUE(HasError("Pseudo var '1' not binded before sql_exec()")) << AllErrors();
  // The name variable comes last in the statement and is taken first; then the unbound 1 ends the
  // execution before x is reached. Hence one read for name and none for x.
  EXPECT_EQ(Vars()["x"].reads, 0);
  EXPECT_EQ(Vars()["name"].reads, 1);

  int32_t one = 1;
  ASSERT_EQ(SqlBind(h, "1", 3, &one), 0);
  // Takes over a variable that the failed execution had filled automatically. Its 4GL variable
  // still holds abc, so seeing xyz afterwards shows that the explicit value won.
  ASSERT_EQ(SqlBind(h, "name", 6, "xyz"), 0);
  EXPECT_EQ(Exec(h), 0) << AllErrors();
  EXPECT_EQ(qp_handle_record(h)->status, 3);
  EXPECT_EQ(Shown(HostVar(h, "x")), "L42");
  EXPECT_EQ(Shown(HostVar(h, "name")), "S'xyz'");
  // Each execution reads the automatically bound variables again, never the bound ones.
  Vars()["x"].number = 43;
  Exec(h);
  EXPECT_EQ(Shown(HostVar(h, "x")), "L43");
  // One read for each execution that got as far as x: the failed one did not, the next read 42 and
  // the last 43.
  EXPECT_EQ(Vars()["x"].reads, 2);
  EXPECT_EQ(Vars()["name"].reads, 1);
  // The select target found its variable.
  for (QpSelPart *s = Id(h)->query->select_list; s; s = s->next)
    if (s->host_var) {
      // Compares addresses: the target must hold the very pointer that Create returned for the
      // name.
      EXPECT_EQ(s->ext, &Vars()["out"]);
    }
}

// Each statement is parsed afresh and fails for one reason of its own. The names x, nothere and a
// are left undefined on purpose; the last row shows that a target without a host variable is
// looked up under its column name.
TEST_F(CallsTest, ExecFailuresOfTheBinds) {
  struct Case {
    const char *statement;
    const char *error;
  } cases[] = {
      {"select a :out from qpttt100 where a = :x", "Extern var 'x' not found"},
      {"select a :out from qpttt100 where a = :bad", "Get value of extern var 'bad' failed"},
      {"select a :out from qpttt100 where a = :text", "Illegal type assigned to text, expected [NUMBER]"},
      {"select a :nothere from qpttt100", "SELECT variable 'nothere' not defined"},
      {"select a :9 from qpttt100", "SELECT variable '9' not bound"},
      {"select count(*) from qpttt100", "COUNT() field must be bound explicitly"},
      {"select a from qpttt100", "SELECT variable 'a' not defined"},
  };
  Vars()["out"] = Number();
  Vars()["bad"] = Number();
  Vars()["bad"].unreadable = true;
  Vars()["text"] = TextVar("abc");
  for (const Case &c : cases) {
    SqlHandle h = Parse(c.statement);
    ASSERT_TRUE(h) << c.statement << AllErrors();
    // Read delivers type 6 for this variable, so the clash needs a record that is already numeric.
    // The other statements have no such variable and skip this.
    if (HostVar(h, "text")) HostVar(h, "text")->type = 3;  // numeric by an earlier bind
    EXPECT_EQ(Exec(h), -1) << c.statement;
    EXPECT_TRUE(HasError(c.error)) << c.statement << "\n" << AllErrors();
    // A failed execution leaves status 2, where a successful one gives 3.
    EXPECT_EQ(qp_handle_record(h)->status, 2) << c.statement;
  }
}

TEST_F(CallsTest, PseudoVariablesOfDateAndTime) {
  SqlHandle h = Parse("delete from qpttt100 where a = current_date or b = current_timestamp");
  ASSERT_TRUE(h) << AllErrors();
  SqlId *id = qp_handle_record(h);
  // The parse itself creates both variables for current_date and current_timestamp; the execution
  // then gives them their values.
  ASSERT_TRUE(id->date_var && id->time_var);
  Exec(h);
  EXPECT_EQ(id->date_var->value.value.number, qp_today());
  // The clock may move on between the execution and this check, so a few seconds of difference are
  // allowed.
  EXPECT_NEAR(double(id->time_var->value.value.number), double(time(nullptr)), 5.0);
  EXPECT_TRUE(id->date_var->flags & 1);
}

TEST_F(CallsTest, SelectBindAttachesEveryTargetOfTheName) {
  SqlHandle h = Parse("select a :v, b :v, s from qpttt100");
  ASSERT_TRUE(h) << AllErrors();
  // Serves purely as an address to recognise; its value plays no part.
  int variable = 0;
  EXPECT_EQ(SqlSelectBind(h, "v", &variable), 0);
  int bound = 0;
  // Adds 1 for each target holding the address. Two of the three targets are named v, so the sum
  // must be 2.
  for (QpSelPart *s = Id(h)->query->select_list; s; s = s->next) bound += s->ext == &variable;
  EXPECT_EQ(bound, 2);
  qp_trace_changed(0x2);
  testing::internal::CaptureStderr();
  // An unknown name counts as success and shows up in the trace alone, as with SqlBind.
  EXPECT_EQ(SqlSelectBind(h, "zz", &variable), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Select part zz not existing\n"), std::string::npos);
}

TEST_F(CallsTest, SettersAndStatusChecks) {
  SqlHandle h = Parse("select a :v from qpttt100");
  SqlHandle d = Parse("delete from qpttt100 where a = 1");
  ASSERT_TRUE(h && d) << AllErrors();
  SqlId *id = qp_handle_record(h);

  EXPECT_EQ(SqlSetRdsFull(h, 0), -1);
  EXPECT_TRUE(HasError("RDS_FULL should be at least 1"));
  EXPECT_EQ(SqlSetRdsFull(h, 1), 0);
  EXPECT_EQ(id->rds_full_limit, 1);
  // With a threshold of 1 every RDS_FULL test of the query is true after one row.
  qp_select_query(h, true);
  RDS *store = rds_create_set(RDS_LNG, 4, RDS_SET_RDS_TYPE | RDS_SET_NO_KEEP);
  unsigned char row[4] = {0, 0, 0, 7};
  // Empty, the store has 0 rows against a limit of 1; the single row appended next reaches it.
  EXPECT_FALSE(rds_full(store, id->rds_full_limit));
  rds_append_row(store, row);
  EXPECT_TRUE(rds_full(store, id->rds_full_limit));
  EXPECT_EQ(SqlSetTimeOut(h, 30), 0);
  EXPECT_EQ(id->timeout, 30);

  Errors().clear();
  // The query has been planned but not executed, which is not enough for a fetch.
  EXPECT_EQ(SqlFetch(h), -1);
  EXPECT_EQ(AllErrors(), "Query should be in Exec Status or Eval Status\n");
  Errors().clear();
  EXPECT_EQ(SqlFetch(d), -1);
  // This statement was not executed either, yet the error names its kind, so the kind is checked
  // ahead of the status.
  EXPECT_EQ(AllErrors(), "Query is not a SELECT statement; fetch not possible\n");

  EXPECT_EQ(SqlBreak(h), 0);
  EXPECT_EQ(id->status, 7);
  Errors().clear();
  EXPECT_EQ(SqlFetch(h), -1);
  EXPECT_EQ(AllErrors(), "Query should be in Exec Status or Eval Status\n");
  Errors().clear();
  // The statement lacks the retry clause, so a retry is an error, while saving a point returns 0
  // and leaves bit 8 off.
  EXPECT_EQ(SqlRetry(h), -1);
  EXPECT_EQ(AllErrors(), "Not a RetryPoint query\n\n");
  EXPECT_EQ(SqlSaveRpoint(h), 0);
  EXPECT_FALSE(id->flags & 8);
  // No query has this handle, and all four calls must answer -1 for it. The list compiles because
  // they share one signature.
  for (auto call : {SqlBreak, SqlRetry, SqlSaveRpoint, SqlFetch}) EXPECT_EQ(call(12345), -1);
}

// Follows two flag bits: 8 stands for a saved point, 4 for a plan made with the retry condition. A
// retry trades the first for the second, and a new execution clears the second.
TEST_F(CallsTest, RetryPointBookkeeping) {
  SqlHandle h = Parse("select a :v from qpttt100 where a > 0 order by a with retry");
  ASSERT_TRUE(h) << AllErrors();
  SqlId *id = qp_handle_record(h);
  // The target needs a variable under its name, otherwise the execution fails before any retry can
  // be tried.
  Vars()["v"] = Number();
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  EXPECT_EQ(SqlSaveRpoint(h), 0);
  EXPECT_TRUE(id->flags & 8);
  // A saved point: the query is planned again with its retry condition in the WHERE's place.
  Errors().clear();
  EXPECT_EQ(SqlRetry(h), 0) << AllErrors();
  EXPECT_EQ(id->status, 3);
  EXPECT_TRUE(id->flags & 4);
  EXPECT_FALSE(id->flags & 8);
  // The next execution starts from the WHERE again.
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  EXPECT_FALSE(id->flags & 4);
  // Without a saved point a retry starts the query over.
  EXPECT_EQ(SqlRetry(h), 0);
  EXPECT_FALSE(id->flags & 4);
}

TEST_F(CallsTest, QueriesOfASession) {
  std::string statement = "select a from qpttt100";
  std::vector<char> text(statement.begin(), statement.end());
  // The vector gives SqlParse a writable buffer, which needs its closing zero added by hand.
  text.push_back(0);
  SqlHandle h = SqlParse(text.data(), 77, 0);
  ASSERT_TRUE(h) << AllErrors();
  open_.push_back(h);
  EXPECT_EQ(qp_session_has_queries(77), 1);
  EXPECT_EQ(qp_session_has_queries(78), 0);
  SqlClose(h);
  // The closed query was the only one of session 77, so the session must now count as having none.
  EXPECT_EQ(qp_session_has_queries(77), 0);
}

// With the trace's category "sql" on, a query keeps a timing record under its number from its
// parse to its close, apart from the engine's statements; a parse that fails keeps none.
TEST_F(CallsTest, TimingRecordsFromParseToClose) {
  ntv_test::TempDir dir;
  // The timing records are shared by the whole process; they are reset here and again at the end
  // so that the counts do not depend on other tests.
  vlat_sql_reset_for_test();
  vlat_reset_for_test();
  vlat_init(0);
  vlat_set_logfile(dir.file("perf.trc").c_str());
  // Must come before the parse, since that is where a query's record begins.
  trace_set_mask(TRACE_SQL, VLAT_STATISTICS);
  SqlHandle h = Parse("select a :v from qpttt100");
  ASSERT_TRUE(h) << AllErrors();
  EXPECT_EQ(vlat_sql_records_for_test(VLAT_OLDER), 1);
  EXPECT_EQ(vlat_sql_records_for_test(VLAT_ENGINE), 0);
  Vars()["v"] = Number();
  ASSERT_EQ(Exec(h), 0) << AllErrors();
  EXPECT_EQ(vlat_current_statement(), 0);
  EXPECT_EQ(SqlClose(h), 0);
  EXPECT_EQ(vlat_sql_records_for_test(VLAT_OLDER), 0);
  // The failed parse returns handle 0, so there is nothing to close, and the count must still be
  // 0.
  EXPECT_EQ(Parse("select from"), 0);
  EXPECT_EQ(vlat_sql_records_for_test(VLAT_OLDER), 0);
  trace_set_mask(TRACE_SQL, 0);
  vlat_sql_reset_for_test();
  vlat_reset_for_test();
}

}  // namespace
