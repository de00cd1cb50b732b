// UPDATE and DELETE over condition trees on SQLite and PostgreSQL: the search-condition text and
// its range plans (each printed text prepared and run by the engine, the rows it deletes counted
// against the engine's own row-value comparison), BETWEEN, IN, the not-equal of tuples, the bind
// limits and marks, and the cursors of kinds 3 and 4 (prepare, bind, rows affected).
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "driver/dbs_commands.h"
#include "driver/dbs_stmt.h"
#include "driver/qdb.h"
#include "driver/qs_query.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "driver/tests/dbs_search_rows.h"
#include "driver/tests/qs_fixture.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

using namespace engine_test;
using namespace search_rows;

namespace {

class QdbEngine : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Define("tssrc100", 100, 0, "search.ddl"), 0);
    ASSERT_EQ(Table(0xc004, "tssrc100").code, 0);
    dd_ = Dd("tssrc100");
    ASSERT_NE(dd_, nullptr);
    int32_t handle = 0;
    q_ = qs_get_query(&handle, session_);
    ASSERT_NE(q_, nullptr);
    handle_ = handle;
    t_ = qp_new<QsTable>(q_->pool);
    std::snprintf(t_->name, sizeof t_->name, "tssrc100");
    t_->dd = dd_;
    saved_caps_ = dbs_server->caps;
    qdb_reset_plans();
  }
  void TearDown() override {
    if (q_) qs_close_query(q_, handle_);
    if (dbs_server) dbs_server->caps = saved_caps_;
    qdb_reset_plans();
    EngineTest::TearDown();
  }

  // ---- Trees ----
  QpOperand *Op(int32_t kind, void *value) { return qs_new_operand(q_->pool, kind, value); }
  QpOperand *Col(const char *name, QsTable *table = nullptr) {
    return Op(QpsColumn, qs_column_ref(q_, table ? table : t_, name, 0));
  }
  QpOperand *Sub(int op, QpOperand *left, QpOperand *right, QpOperand *third = nullptr,
                 QpOperand *fourth = nullptr) {
    auto *e = qp_new<QpSubexprRec>(q_->pool);
    e->op = uint8_t(op);
    e->left = left;
    e->right = right;
    e->third = third;
    e->fourth = fourth;
    return Op(QpSubexpr, e);
  }
  // A table of the statement's subqueries, defined and created as the first one is.
  QsTable *OtherTable(const char *name) {
    EXPECT_EQ(Define(name, 100, 0, "search.ddl"), 0);
    EXPECT_EQ(Table(0xc004, name).code, 0);
    auto *t = qp_new<QsTable>(q_->pool);
    std::snprintf(t->name, sizeof t->name, "%s", name);
    t->dd = Dd(name);
    return t;
  }
  QsQueryPart *Subquery(QsTable *table, const char *out, QpNode *where) {
    auto *sub = qp_new<QsQueryPart>(q_->pool);
    sub->tables = table;
    sub->n_out = 1;
    sub->out = static_cast<QpOperand **>(qp_alloc(q_->pool, int32_t(sizeof(QpOperand *))));
    sub->out[0] = Col(out, table);
    sub->where = where;
    return sub;
  }
  QpOperand *Holder(int32_t kind) {
    auto *h = qp_new<QpOperand>(q_->pool);
    h->kind = kind;
    return h;
  }
  // A bind typed from the column it is compared with (null: untyped).
  QpOperand *Bind(QpOperand *holder, const char *column = nullptr) {
    auto *b = qp_new<QsBind>(q_->pool);
    b->holder = holder;
    if (column) {
      b->flags = QSB_FROM_COLUMN;
      b->column = dbs_dict_find_column(dd_, column);
    }
    return Op(QpsBindVar, b);
  }
  QpOperand *Long(int v, const char *column = nullptr) {
    QpOperand *h = Holder(QpLong);
    h->value.number = v;
    return Bind(h, column);
  }
  QpOperand *Real(double v, const char *column = nullptr) {
    auto *d = qp_new<QpDoubleValue>(q_->pool);
    d->digits = d->round = 0xFF;
    d->value = v;
    QpOperand *h = Holder(QpDouble);
    h->value.ptr = d;
    return Bind(h, column);
  }
  QpOperand *Text(const std::string &v, const char *column = nullptr) {
    texts_.push_back(v);
    QpOperand *h = Holder(QpString);
    h->value.text = texts_.back().c_str();
    return Bind(h, column);
  }
  QpOperand *List(int32_t kind, const std::vector<QpOperand *> &ops) {
    QpOperandList *head = nullptr, **tail = &head;
    for (QpOperand *o : ops) {
      auto *l = qp_new<QpOperandList>(q_->pool);
      l->operand = o;
      *tail = l;
      tail = &l->next;
    }
    return Op(kind, head);
  }
  QpOperand *Range(QpOperand *low, QpOperand *high) {
    auto *e = qp_new<QpSubexprRec>(q_->pool);
    e->op = QP_RNG;
    e->left = low;
    e->right = high;
    return Op(QpSubexpr, e);
  }
  QpOperand *Set(const std::vector<int> &values) {
    auto *set = qp_new<QsFixSet>(q_->pool);
    set->count = int32_t(values.size());
    set->elements =
        set->count ? static_cast<QpOperand *>(qp_alloc(q_->pool, int32_t(sizeof(QpOperand)) * set->count))
                   : nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
      set->elements[i].kind = QpLong;
      set->elements[i].value.number = values[i];
    }
    return Op(QpsFixSet, set);
  }
  QpNode *Leaf(int op, QpOperand *l, QpOperand *r, uint8_t connector = QPN_AND) {
    auto *e = qp_new<QpExpr>(q_->pool);
    e->op = op;
    e->left = l;
    e->right = r;
    return qs_new_node(q_->pool, connector | QPN_LEAF, e);
  }
  // Columns and binds typed by them: (grade, qty) or (code, grade, qty).
  QpOperand *Cols(int n) {
    std::vector<QpOperand *> c;
    if (n == 3) c.push_back(Col("code"));
    c.push_back(Col("grade"));
    c.push_back(Col("qty"));
    return List(QpsColList, c);
  }
  QpOperand *Values(const std::string &code, int grade, int qty, int n) {
    std::vector<QpOperand *> v;
    if (n == 3) v.push_back(Text(code, "code"));
    v.push_back(Long(grade, "grade"));
    v.push_back(Long(qty, "qty"));
    return List(QpsCombined, v);
  }

  // ---- Statements ----
  // The text of a DELETE with the condition (as the layer's marker writes it), with the
  // qualifier and the quotes of names taken out.
  std::string Text(QpNode *where, std::vector<qdb_bind> *binds = nullptr, std::string *trace = nullptr) {
    qdb_statement r;
    r.kind = DBS_STMT_DELETE;
    r.dd = dd_;
    r.session = dbs_find_session(session_);
    r.where = where;
    dbs_statement st{};
    st.query = &r;
    if (qdb_build_delete_text(&r, &st) < 0) return "<failed>";
    if (binds) *binds = r.binds;
    if (trace) *trace = r.trace;
    std::string s = st.text;
    for (const char *q : {"\"tssrc100_100\".", "a.", "\""})
      for (size_t p; (p = s.find(q)) != std::string::npos;) s.erase(p, std::strlen(q));
    return s;
  }
  // Runs a DELETE (or an UPDATE with `set`) through the layer's cursor of kind 4 (3) and gives the
  // rows it touched, or -1 with dbs_errno; the transaction is rolled back when `keep` is false.
  int64_t Run(QpNode *where, bool keep = false,
              const std::vector<std::pair<const char *, QpOperand *>> &set = {}) {
    qdb_statement r;
    r.kind = set.empty() ? DBS_STMT_DELETE : DBS_STMT_UPDATE;
    r.dd = dd_;
    r.session = dbs_find_session(session_);
    r.where = where;
    for (auto [name, value] : set) {
      qdb_bind d;
      EXPECT_EQ(qdb_tree_bind_operand(&d, value), 0);
      d.column = dbs_dict_find_column(dd_, name);
      r.input.push_back(d);
      r.set.push_back(d.column);
    }
    dbs_statement st{};
    st.kind = r.kind;
    st.query = &r;
    int64_t rows = -1;
    failed_ = 0;
    if (dbs_sql_open_cursor(st.kind, &st) >= 0) {
      int mode = 0;
      if (dbs_sql_exec_cursor(&st, &mode) >= 0)
        rows = st.rows_affected;
      else if (expect_failure_)
        failed_ = dbs_errno;
      else
        ADD_FAILURE() << "execute: " << dbs_errno << " " << st.text;
      dbs_sql_close_cursor(&st);
    } else {
      failed_ = dbs_errno;
    }
    if (!keep) EXPECT_EQ(Db(DBS_D_ABORT), 0);
    return rows;
  }
  // A statement that the engine refuses: the error of its open or its execute (0 when it ran).
  int32_t Refused(QpNode *where) {
    expect_failure_ = true;
    EXPECT_EQ(Run(where), -1) << Text(where);
    expect_failure_ = false;
    return failed_;
  }
  // The counts of the engine for each condition, one line each.
  std::vector<int64_t> Counts(const std::vector<std::string> &conditions) {
    std::string sql;
    for (const std::string &c : conditions) sql += "SELECT count(*) FROM tssrc100_100 WHERE " + c + ";";
    std::string out = Sql(sql);
    std::vector<int64_t> counts;
    for (size_t p = 0; p < out.size();) {
      size_t e = out.find('\n', p);
      if (e == std::string::npos) e = out.size();
      if (e > p) counts.push_back(std::stoll(out.substr(p, e - p)));
      p = e + 1;
    }
    return counts;
  }
  std::string Prefix() const {
    return postgres_ ? "DELETE FROM tssrc100_100 a WHERE " : "DELETE FROM tssrc100_100 WHERE ";
  }
  // The engine's client with LIKE matching case, as the layer has it.
  std::string Sql(const std::string &sql) {
    return Cli(postgres_ ? sql : "PRAGMA case_sensitive_like=ON;" + sql);
  }
  void Plan(const char *text) {
    dbs_server->dialect.plan_text = text;
    qdb_reset_plans();
  }

  dbs_dd *dd_ = nullptr;
  QsQuery *q_ = nullptr;
  int32_t handle_ = 0;
  QsTable *t_ = nullptr;
  dbms_capabilities saved_caps_{};
  std::deque<std::string> texts_;
  bool expect_failure_ = false;
  int32_t failed_ = 0;
};

std::vector<SrcRow> Rows() {
  std::vector<SrcRow> rows;
  for (const char *code : {"A", "B", "C"})
    for (int grade = 1; grade <= 5; ++grade)
      for (int qty = -2; qty <= 2; ++qty)
        rows.push_back({code, grade, qty, std::string(1, char('a' + (grade + qty + 5) % 3)) + "x"});
  return rows;
}

// The printed plans over (grade, qty) >= (x, y), each marker a new bind.
TEST_P(QdbEngine, PlansPrintTheirForms) {
  struct Case {
    const char *plan;
    const char *text;
  };
  const std::string m = postgres_ ? "$" : "?";
  auto marks = [&](std::string s) {
    int n = 0;
    for (size_t p; (p = s.find('?')) != std::string::npos;)
      s.replace(p, 1, postgres_ ? "$" + std::to_string(++n) : "@");
    for (size_t p; (p = s.find('@')) != std::string::npos;) s.replace(p, 1, "?");
    return s;
  };
  const Case cases[] = {
      {"NESTED", "(grade > ? OR grade = ? AND (qty >= ?))"},
      {"filter", "(grade >= ? AND NOT(grade = ? AND (qty < ?)))"},
      {nullptr, "(grade >= ? AND NOT(grade = ? AND (qty < ?)))"},
      {"nonsense", "(grade >= ? AND NOT(grade = ? AND (qty < ?)))"},
      {"KEYSTART", "(grade >= ? AND (grade > ? OR (qty >= ?)))"},
      {"ITERATIVE/NESTED", "(grade > ? OR grade = ? AND (qty >= ?))"},
  };
  for (const Case &c : cases) {
    Plan(c.plan);
    std::vector<qdb_bind> binds;
    EXPECT_EQ(Text(Leaf(QP_GE, Cols(2), Values("", 3, 0, 2)), &binds), Prefix() + marks(c.text))
        << (c.plan ? c.plan : "none");
    EXPECT_EQ(binds.size(), 3u);
  }
  // KeyStart of a strict comparison adds the not-equal of the tuples.
  Plan("KEYSTART");
  EXPECT_EQ(
      Text(Leaf(QP_GT, Cols(2), Values("", 3, 0, 2))),
      Prefix() + marks("(grade >= ? AND (grade > ? OR (qty >= ?)) AND ( ( grade <> ? OR qty <> ? ) ))"));
}

// Every plan deletes what the engine's own row-value comparison counts, for the four range
// operators over two and three columns, on random bounds.
TEST_P(QdbEngine, PlansDeleteWhatTheRowValueComparisonCounts) {
  ASSERT_EQ(Cli(InsertSql(Rows())), "");
  std::mt19937 random(59);
  struct Try {
    int op, n;
    std::string code;
    int grade, qty;
  };
  std::vector<Try> tries;
  std::vector<std::string> native;
  const char *ops[] = {nullptr, nullptr, nullptr, ">", ">=", "<", "<="};
  for (int op : {QP_GT, QP_GE, QP_LT, QP_LE})
    for (int n : {2, 3})
      for (int k = 0; k < 4; ++k) {
        Try t{op, n, std::string(1, char('A' + random() % 4)), int(random() % 7), int(random() % 5) - 2};
        tries.push_back(t);
        char c[160];
        if (n == 2)
          std::snprintf(c, sizeof c, "(grade, qty) %s (%d, %d)", ops[op], t.grade, t.qty);
        else
          std::snprintf(c, sizeof c, "(code, grade, qty) %s ('%s', %d, %d)", ops[op], Pad(t.code, 4).c_str(),
                        t.grade, t.qty);
        native.push_back(c);
      }
  std::vector<int64_t> expected = Counts(native);
  ASSERT_EQ(expected.size(), tries.size());
  for (const char *plan : {"NESTED", "FILTER", "KEYSTART"}) {
    Plan(plan);
    for (size_t i = 0; i < tries.size(); ++i) {
      const Try &t = tries[i];
      EXPECT_EQ(Run(Leaf(t.op, Cols(t.n), Values(t.code, t.grade, t.qty, t.n))), expected[i])
          << plan << ": " << native[i];
    }
  }
}

// BETWEEN, INRANGE, IN over sets and the not-equal of tuples print their forms and delete what
// the engine counts for the same condition.
TEST_P(QdbEngine, BetweenInAndNotEqualDeleteWhatTheEngineCounts) {
  ASSERT_EQ(Cli(InsertSql(Rows())), "");
  QpOperand *three = Long(3, "grade");
  struct Case {
    QpNode *where;
    const char *text;    // with the markers as '?', null: not compared
    const char *native;  // the engine's own condition
    const char *trace = nullptr;
  };
  const Case cases[] = {
      {Leaf(QP_BETWEEN, Col("grade"), Range(three, three)), "grade = ?", "grade = 3",
       "All (1) columns in BETWEEN optimized."},
      {Leaf(QP_BETWEEN, Cols(2), Range(Values("", 2, 0, 2), Values("", 4, 1, 2))),
       "((grade >= ? AND NOT(grade = ? AND (qty < ?)))) AND ((grade <= ? AND NOT(grade = ? AND (qty > ?))))",
       "(grade, qty) >= (2, 0) AND (grade, qty) <= (4, 1)", "Between expr : plan 3"},
      {Leaf(QP_NOT_BETWEEN, Cols(2), Range(Values("", 2, 0, 2), Values("", 4, 1, 2))), nullptr,
       "NOT ((grade, qty) >= (2, 0) AND (grade, qty) <= (4, 1))"},
      {Leaf(QP_INRANGE, Cols(2), Range(Values("", 2, 0, 2), Values("", 4, 1, 2))),
       "grade >= ? AND qty >= ? AND grade <= ? AND qty <= ?",
       "grade BETWEEN 2 AND 4 AND qty BETWEEN 0 AND 1"},
      {Leaf(QP_NOT_INRANGE, Cols(2), Range(Values("", 2, 0, 2), Values("", 4, 1, 2))),
       "(grade < ? OR qty < ? OR grade > ? OR qty > ?)",
       "NOT (grade BETWEEN 2 AND 4 AND qty BETWEEN 0 AND 1)"},
      {Leaf(QP_IN, Col("grade"), Set({1, 2})), "grade IN (?,?)", "grade IN (1, 2)"},
      {Leaf(QP_IN, Col("grade"), Set({})), " 1=0 ", "1=0"},
      {Leaf(QP_NOT_IN, Col("grade"), Set({})), " 1=1 ", "1=1"},
      {Leaf(QP_NE, Cols(2), Values("", 3, 0, 2)), " ( grade <> ? OR qty <> ? ) ", "(grade, qty) <> (3, 0)"},
      {Leaf(QP_ALIKE, Col("name"), Text("a%")), "name LIKE ?", "name LIKE 'a%'"},
      {Leaf(QP_NOT_ALIKE, Col("name"), Text("A%")), "name NOT LIKE ?", "name NOT LIKE 'A%'"},
  };
  std::vector<std::string> native;
  for (const Case &c : cases) native.push_back(c.native);
  std::vector<int64_t> expected = Counts(native);
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    std::string trace;
    std::string text = Text(c.where, nullptr, &trace);
    if (c.text) {
      std::string want = c.text;
      int n = 0;
      if (postgres_)
        for (size_t p; (p = want.find('?')) != std::string::npos;)
          want.replace(p, 1, "$" + std::to_string(++n));
      // SQLite's LIKE is given the shell's escape character, the backslash.
      else if (want.find(" LIKE ?") != std::string::npos)
        want += " ESCAPE '\\'";
      EXPECT_EQ(text, Prefix() + want) << c.native;
    }
    if (c.trace) EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
    EXPECT_EQ(Run(c.where), expected[i]) << c.native << "\n" << text;
  }
}

// BETWEEN_EXPR chooses the plan of BETWEEN; the settings are traced once.
TEST_P(QdbEngine, BetweenExprChoosesTheBetweenPlan) {
  ntv_test::SavedEnv env("BETWEEN_EXPR", "nested");
  qdb_reset_plans();
  ntv_test::CapturedLog log;
  EXPECT_EQ(qdb_init_plans().between, QDB_PLAN_NESTED);
  EXPECT_EQ(qdb_init_plans().plan, QDB_PLAN_FILTER);
  std::string trace;
  Text(Leaf(QP_BETWEEN, Cols(2), Range(Values("", 2, 0, 2), Values("", 4, 1, 2))), nullptr, &trace);
  EXPECT_NE(trace.find("Between expr : plan 1"), std::string::npos) << trace;
}

// The 514th bind of a statement and a subquery of 65 tables raise the internal exception naming
// their limit; a long bound to a double column and a double bound to an integer one are marked.
TEST_P(QdbEngine, BindLimitsAndMarks) {
  std::vector<int> many(514, 7);
  ntv_test::CapturedLogBlocks log;
  EXPECT_EQ(Text(Leaf(QP_IN, Col("grade"), Set(many))), "<failed>");
  EXPECT_EQ(log.with("MaxInputBinds").size(), 1u);
  many.resize(513);
  EXPECT_NE(Text(Leaf(QP_IN, Col("grade"), Set(many))), "<failed>");

  auto *sub = qp_new<QsQueryPart>(q_->pool);
  QsTable **tail = &sub->tables;
  for (int i = 0; i < 65; ++i) {
    auto *t = qp_new<QsTable>(q_->pool);
    t->dd = dd_;
    *tail = t;
    tail = &t->next;
  }
  sub->n_out = 1;
  sub->out = static_cast<QpOperand **>(qp_alloc(q_->pool, int32_t(sizeof(QpOperand *))));
  sub->out[0] = Col("grade");
  EXPECT_EQ(Text(Leaf(QP_IN, Col("grade"), Op(QpsSubquery, sub))), "<failed>");
  EXPECT_EQ(log.with("MaxSubqTables").size(), 1u);

  qdb_bind d;
  ASSERT_EQ(qdb_tree_bind_operand(&d, Long(2, "amount")), 0);
  EXPECT_EQ(d.flags & (QDB_BIND_LONG_TO_REAL | QDB_BIND_REAL_TO_INT), QDB_BIND_LONG_TO_REAL);
  ASSERT_EQ(qdb_tree_bind_operand(&d, Real(2.0, "qty")), 0);
  EXPECT_EQ(d.flags & (QDB_BIND_LONG_TO_REAL | QDB_BIND_REAL_TO_INT), QDB_BIND_REAL_TO_INT);
  ASSERT_EQ(qdb_tree_bind_operand(&d, Text("x")), 0);
  EXPECT_EQ(d.type, 6);
  EXPECT_EQ(d.flags & QDB_BIND_TEXT, QDB_BIND_TEXT);
}

// A layer without its alignment slot cannot open a query cursor.
TEST_P(QdbEngine, AMissingAlignmentSlotIsAnInternalException) {
  dbs_server->slots.db_align = nullptr;
  ntv_test::CapturedLogBlocks log;
  qdb_statement r;
  r.kind = DBS_STMT_DELETE;
  r.dd = dd_;
  r.session = dbs_find_session(session_);
  dbs_statement st{};
  st.kind = DBS_STMT_DELETE;
  st.query = &r;
  EXPECT_LT(qdb_open_delete_cursor(&st), 0);
  EXPECT_EQ(dbs_errno, DBS_E_ILLEGAL_STATE);
  EXPECT_EQ(log.with("db_align").size(), 1u);
}

// An UPDATE with values in SET and a DELETE with IN (subquery) change what the same statements
// change in the engine's own client on a copy of the table.
TEST_P(QdbEngine, UpdateAndSubqueryDeleteMatchTheEngine) {
  ASSERT_EQ(Cli(InsertSql(Rows())), "");
  ASSERT_EQ(Cli("CREATE TABLE copy_t AS SELECT * FROM tssrc100_100"), "");
  // UPDATE ... SET name = 'zz      ', amount = 2 WHERE grade IN (1, 2) AND name LIKE 'a%'
  QpNode *where = Leaf(QP_IN, Col("grade"), Set({1, 2}));
  where->next = Leaf(QP_ALIKE, Col("name"), Text("a%"));
  int64_t n = Run(where, true, {{"name", Text("zz", "name")}, {"amount", Long(2, "amount")}});
  EXPECT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(Sql("UPDATE copy_t SET name = 'zz      ', amount = 2 WHERE grade IN (1, 2) AND name LIKE 'a%'"),
            "");
  // DELETE ... WHERE qty IN (SELECT grade FROM tssrc100_100 WHERE code = 'B'): the subquery's
  // columns are those of its own table.
  auto *st = qp_new<QsTable>(q_->pool);
  st->dd = dd_;
  QsQueryPart *sub = Subquery(st, "grade", Leaf(QP_EQ, Col("code", st), Text("B", "code")));
  int64_t m = Run(Leaf(QP_IN, Col("qty"), Op(QpsSubquery, sub)), true);
  EXPECT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(Cli("DELETE FROM copy_t WHERE qty IN (SELECT grade FROM copy_t WHERE code = 'B   ')"), "");
  EXPECT_GT(n, 0);
  EXPECT_GT(m, 0);
  const char *order = " ORDER BY code, grade, qty";
  EXPECT_EQ(Cli(std::string("SELECT code, grade, qty, name, amount FROM tssrc100_100") + order),
            Cli(std::string("SELECT code, grade, qty, name, amount FROM copy_t") + order));
}

// The remainder and the element and substring selections are printed by the layer; each text is
// prepared and run by the engine, and deletes the rows the shell's own rules select (a remainder
// of the values cut to integers with the sign of the dividend; a substring from its first
// character, of at most its length, the whole value from a first character of 0 or less, empty
// past the end; texts compared without their blanks at the end; a divisor of 0 an error).
TEST_P(QdbEngine, RemainderAndSelectionsDeleteWhatTheShellSelects) {
  const std::vector<SrcRow> rows = Rows();
  ASSERT_EQ(Cli(InsertSql(rows)), "");
  ASSERT_EQ(Cli("UPDATE tssrc100_100 SET amount = grade * 1.75 - qty"), "");
  auto amount = [](const SrcRow &r) { return r.grade * 1.75 - r.qty; };
  auto text = [](const SrcRow &r, int from, int length) {  // from >= 1; length < 0: to the end
    std::string v = Pad(r.name, 8);
    v = from - 1 < int(v.size()) ? v.substr(size_t(from - 1)) : "";
    if (length >= 0 && size_t(length) < v.size()) v.resize(size_t(length));
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
  };
  struct Case {
    const char *what;
    QpNode *where;
    std::function<bool(const SrcRow &)> selects;
  };
  const Case cases[] = {
      {"qty \\ 2 = -1", Leaf(QP_EQ, Sub(QP_REM, Col("qty"), Long(2)), Long(-1)),
       [](const SrcRow &r) { return r.qty % 2 == -1; }},
      {"qty \\ grade = 0", Leaf(QP_EQ, Sub(QP_REM, Col("qty"), Col("grade")), Long(0)),
       [](const SrcRow &r) { return r.qty % r.grade == 0; }},
      {"amount \\ 2 = 1", Leaf(QP_EQ, Sub(QP_REM, Col("amount"), Long(2)), Long(1)),
       [&](const SrcRow &r) { return std::fmod(std::trunc(amount(r)), 2.0) == 1.0; }},
      {"amount \\ 2.9 = -0", Leaf(QP_EQ, Sub(QP_REM, Col("amount"), Real(2.9)), Long(0)),
       [&](const SrcRow &r) { return std::fmod(std::trunc(amount(r)), 2.0) == 0.0; }},
      {"grade \\ 3 + 1 = 2", Leaf(QP_EQ, Sub(QP_ADD, Sub(QP_REM, Col("grade"), Long(3)), Long(1)), Long(2)),
       [](const SrcRow &r) { return r.grade % 3 + 1 == 2; }},
      {"name(1,1) = 'a'", Leaf(QP_EQ, Sub(QP_SELECT_ELT, Col("name"), Long(1), nullptr, Long(1)), Text("a")),
       [&](const SrcRow &r) { return text(r, 1, 1) == "a"; }},
      {"name(2) = 'x'", Leaf(QP_EQ, Sub(QP_SELECT_ELT, Col("name"), Long(2)), Text("x")),
       [&](const SrcRow &r) { return text(r, 2, -1) == "x"; }},
      {"name(0,,1) = 'bx'", Leaf(QP_EQ, Sub(QP_SELECT_ELT, Col("name"), Long(0), nullptr, Long(1)), Text("bx")),
       [&](const SrcRow &r) { return text(r, 1, -1) == "bx"; }},
      {"name(9) = ''", Leaf(QP_EQ, Sub(QP_SELECT_ELT, Col("name"), Long(9)), Text("")),
       [](const SrcRow &) { return true; }},
      {"name(1,,-1) = ''", Leaf(QP_EQ, Sub(QP_SELECT_ELT, Col("name"), Long(1), nullptr, Long(-1)), Text("")),
       [](const SrcRow &) { return true; }},
      {"name(1,,1) > 'a' and qty \\ 2 = 0",
       [&] {
         QpNode *n = Leaf(QP_GT, Sub(QP_SELECT_ELT, Col("name"), Long(1), nullptr, Long(1)), Text("a"));
         n->next = Leaf(QP_EQ, Sub(QP_REM, Col("qty"), Long(2)), Long(0));
         return n;
       }(),
       [&](const SrcRow &r) { return text(r, 1, 1) > "a" && r.qty % 2 == 0; }},
      {"'hello'(2,,3) = 'ell'",
       Leaf(QP_EQ, Sub(QP_SELECT_ELT, Text("hello"), Long(2), nullptr, Long(3)), Text("ell")),
       [](const SrcRow &) { return true; }},
      {"name(null) = 'ax'", Leaf(QP_EQ, Sub(QP_SELECT_ELT, Col("name"), Long(1)), Bind(Holder(QpNullValue))),
       [](const SrcRow &) { return false; }},
  };
  for (const Case &c : cases) {
    int64_t want = 0;
    for (const SrcRow &r : rows) want += c.selects(r) ? 1 : 0;
    EXPECT_EQ(Run(c.where), want) << c.what << "\n" << Text(c.where);
  }
  // The forms of the two engines.
  const char *remainder = postgres_ ? "mod(CAST(trunc(CAST(qty AS double precision)) AS bigint), "
                                      "CAST(trunc(CAST($1 AS double precision)) AS bigint)) = $2"
                                    : "ntv_remainder(qty, ?) = ?";
  EXPECT_EQ(Text(cases[0].where), Prefix() + remainder);
  const char *substring =
      postgres_ ? "CASE WHEN $1 > 0 THEN rtrim(substr(name, CAST($2 AS integer), greatest(CAST($3 AS integer), 0)), "
                  "' ') WHEN $4 <= 0 THEN rtrim(name, ' ') END = $5"
                : "CASE WHEN ? > 0 THEN rtrim(substr(name, ?, max(?, 0)), ' ') WHEN ? <= 0 THEN rtrim(name, ' ') END = ?";
  EXPECT_EQ(Text(cases[5].where), Prefix() + substring);
  // A divisor of 0 fails the statement, as it fails the shell's evaluation, and deletes nothing.
  ntv_test::CapturedLogBlocks log;
  EXPECT_NE(Refused(Leaf(QP_EQ, Sub(QP_REM, Col("qty"), Sub(QP_SUB, Col("grade"), Col("grade"))), Long(0))), 0);
  EXPECT_NE(Refused(Leaf(QP_EQ, Sub(QP_REM, Col("amount"), Real(0.5)), Long(0))), 0);
  EXPECT_EQ(Cli("SELECT count(*) FROM tssrc100_100"), "75\n");
}

// An element of an array column is chosen among the element columns by its index, a constant or
// a column of the same row; forms the statement cannot hold raise the internal exception.
TEST_P(QdbEngine, ArrayElementsChooseTheirColumn) {
  ASSERT_EQ(Define("ttadv304", 100, 0, "tables.ddl"), 0);
  ASSERT_EQ(Table(0xc004, "ttadv304").code, 0);
  dd_ = Dd("ttadv304");
  ASSERT_NE(dd_, nullptr);
  t_ = qp_new<QsTable>(q_->pool);
  std::snprintf(t_->name, sizeof t_->name, "ttadv304");
  t_->dd = dd_;
  // Row i (1..6): hist(e) = 10 i + e, qty = i mod 5 + 1.
  std::string insert = "INSERT INTO ttadv304_100 (code, qty, hist_1, hist_2, hist_3, hist_4, hist_5) VALUES ";
  for (int i = 1; i <= 6; ++i) {
    insert += (i > 1 ? "," : "") + std::string("('c") + std::to_string(i) + "    ', " + std::to_string(i % 5 + 1);
    for (int e = 1; e <= 5; ++e) insert += ", " + std::to_string(10 * i + e);
    insert += ")";
  }
  ASSERT_EQ(Cli(insert), "");
  struct Case {
    const char *what;
    QpNode *where;
    int64_t rows;
  };
  const Case cases[] = {
      {"hist(3) = 23", Leaf(QP_EQ, Sub(QP_SELECT_ELT, Col("hist"), Long(3)), Long(23)), 1},
      {"hist(2) > 30", Leaf(QP_GT, Sub(QP_SELECT_ELT, Col("hist"), Long(2)), Long(30)), 4},
      {"hist(qty) = hist + qty - 1: every row",
       Leaf(QP_EQ, Sub(QP_SELECT_ELT, Col("hist"), Col("qty")),
            Sub(QP_ADD, Sub(QP_SUB, Col("hist"), Long(0)), Sub(QP_SUB, Col("qty"), Long(1)))),
       6},
      {"hist(6): no element", Leaf(QP_GT, Sub(QP_SELECT_ELT, Col("hist"), Long(6)), Long(0)), 0},
  };
  for (const Case &c : cases) {
    std::string text = Text(c.where);
    EXPECT_NE(text.find("CASE "), std::string::npos) << text;
    // A DELETE that matches nothing is a count of 0 here (111 is the query's answer).
    EXPECT_EQ(Run(c.where), c.rows) << c.what << "\n" << text;
  }
  const std::string last = postgres_ ? " WHEN 5 THEN hist_5 END" : " WHEN 5 THEN ttadv304_100.hist_5 END";
  EXPECT_NE(Text(cases[0].where).find(last), std::string::npos) << Text(cases[0].where);

  ntv_test::CapturedLogBlocks log;
  for (QpOperand *bad : {Sub(QP_SELECT_ELT, Col("qty"), Long(1)),                  // not an array
                         Sub(QP_SELECT_ELT, Col("hist"), Long(1), Long(2))}) {     // two indexes of a number
    EXPECT_EQ(Text(Leaf(QP_EQ, bad, Long(1))), "<failed>");
  }
  EXPECT_EQ(Text(Leaf(QP_EQ, Sub(QP_RNG, Col("qty"), Long(1)), Long(1))), "<failed>");
}

// A condition on the statement's table inside a subquery names the table as the statement does
// (its alias "a" on PostgreSQL), so the subquery is correlated with the row being deleted.
TEST_P(QdbEngine, ACorrelatedSubqueryNamesTheStatementsTable) {
  ASSERT_EQ(Cli(InsertSql(Rows())), "");
  QsTable *ref = OtherTable("tsref100");
  ASSERT_NE(ref->dd, nullptr);
  ASSERT_EQ(Cli("INSERT INTO tsref100_100 (ordnr, code, grade, qty) VALUES (1, 'A   ', 2, 0), (2, 'B   ', 3, 0), "
                "(3, 'B   ', 4, 9), (4, 'C   ', 9, 0)"),
            "");
  // EXISTS (SELECT ordnr FROM tsref100 r WHERE r.code = t.code AND r.grade = t.grade)
  QpNode *inner = Leaf(QP_EQ, Col("code", ref), Col("code"));
  inner->next = Leaf(QP_EQ, Col("grade", ref), Col("grade"));
  QpNode *where = Leaf(QP_EXISTS, nullptr, Op(QpsSubquery, Subquery(ref, "ordnr", inner)));
  std::vector<int64_t> want = Counts({"EXISTS (SELECT 1 FROM tsref100_100 r WHERE r.code = tssrc100_100.code AND "
                                      "r.grade = tssrc100_100.grade)"});
  ASSERT_EQ(want.size(), 1u);
  EXPECT_EQ(want[0], 15);
  std::string text = Text(where);
  EXPECT_NE(text.find("tsref100_100.code = code AND tsref100_100.grade = grade"), std::string::npos) << text;
  EXPECT_EQ(Run(where), want[0]) << text;
}

// A pattern with its escape character: the escape goes with the pattern, as a bind of its own;
// without one, the backslash escapes as in the shell's patterns.
// A LIKE of regular expressions (which the shell sends for no UPDATE or DELETE) prints RLIKE,
// which neither engine knows: the statement fails and deletes nothing.
TEST_P(QdbEngine, PatternsWithEscapeAndRegularExpressions) {
  ASSERT_EQ(Cli(InsertSql(Rows())), "");
  ASSERT_EQ(Cli("UPDATE tssrc100_100 SET name = 'a_x     ' WHERE grade = 1"), "");
  QpNode *escaped = Leaf(QP_ALIKE, Col("name"), Sub(QP_ALIKE, Text("a!_%"), Text("!")));
  std::vector<int64_t> want = Counts({"name LIKE 'a!_%' ESCAPE '!'", "name LIKE 'a_%'"});
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(want[0], 15);
  EXPECT_GT(want[1], want[0]);
  EXPECT_EQ(Text(escaped), Prefix() + (postgres_ ? "name LIKE $1 ESCAPE $2" : "name LIKE ? ESCAPE ?"));
  EXPECT_EQ(Run(escaped), want[0]);
  // Without an escape character of its own the backslash escapes, as in the shell's patterns.
  QpNode *backslash = Leaf(QP_ALIKE, Col("name"), Text("a\\_%"));
  EXPECT_EQ(Run(backslash), 15) << Text(backslash);
  EXPECT_EQ(Run(Leaf(QP_NOT_ALIKE, Col("name"), Text("_\\_%"))), 60);

  QpNode *regex = Leaf(QP_LIKE, Col("name"), Text("^a.*$"));
  EXPECT_EQ(Text(regex), Prefix() + (postgres_ ? "name RLIKE $1" : "name RLIKE ?"));
  ntv_test::CapturedLogBlocks log;
  EXPECT_NE(Refused(regex), 0);
  EXPECT_EQ(Cli("SELECT count(*) FROM tssrc100_100"), "75\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, QdbEngine, kEngines, EngineName);

// ---- The query road's UPDATE and DELETE messages --------------------------------------------

// The calls of the layer's open and execute slots.
int g_opens = 0, g_execs = 0;
int (*g_open)(int, dbs_statement *) = nullptr;
int (*g_exec)(dbs_statement *, int *) = nullptr;
int CountedOpen(int kind, dbs_statement *st) {
  ++g_opens;
  return g_open(kind, st);
}
int CountedExec(dbs_statement *st, int *mode) {
  ++g_execs;
  return g_exec(st, mode);
}

// Break and close slots that fail, after the layer's own close (its cursor goes all the same).
int (*g_close)(dbs_statement *) = nullptr;
int FailingBreak(dbs_statement *) {
  dbs_errno = 0;
  return -1;
}
int FailingClose(dbs_statement *st) {
  g_close(st);
  dbs_errno = 522;
  return -1;
}

class DbvDml : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    dbs_log_reset_for_test();
    log_name_ = dir_.file("dbs$$.log");
    dbs_server->res.dbslog_name = log_name_.data();
    dbs_server->res.dbslog = DBS_LOG_QPS | 0x200;
    ASSERT_EQ(dbs_log_open(), 0);
    log_path_ = dir_.file("dbs" + std::to_string(getpid()) + ".log");
    qs_protocol_reset();
    qp_token_names_init();
    for (int company : {100, 200}) {
      ASSERT_EQ(Define("tssrc100", company, 0, "search.ddl"), 0);
      ASSERT_EQ(Table(0xc004, "tssrc100", 0, company).code, 0);
    }
    ASSERT_EQ(Cli(InsertSql(Rows())), "");
    ASSERT_EQ(Cli("INSERT INTO tssrc100_200 SELECT * FROM tssrc100_100 WHERE code = 'B   '"), "");
    g_opens = g_execs = 0;
    g_open = dbs_server->slots.open_sql_cursor;
    g_exec = dbs_server->slots.exec_sql_cursor;
    dbs_server->slots.open_sql_cursor = CountedOpen;
    dbs_server->slots.exec_sql_cursor = CountedExec;
  }
  void TearDown() override {
    qs_close_session_queries(session_);
    if (dbs_server) {
      dbs_server->slots.open_sql_cursor = g_open;
      dbs_server->slots.exec_sql_cursor = g_exec;
      dbs_server->res.dbslog = 0;
      dbs_server->res.dbslog_name = nullptr;
    }
    dbs_log_reset_for_test();
    EngineTest::TearDown();
  }
  std::string Send(const std::string &stream, int32_t *handle) {
    return qs_test::Exchange(session_, stream, handle);
  }
  std::string Sql(const std::string &sql) {
    return Cli(postgres_ ? sql : "PRAGMA case_sensitive_like=ON;" + sql);
  }
  std::string Rows100(const char *table = "tssrc100_100") {
    return Cli(std::string("SELECT code, grade, qty, name FROM ") + table + " ORDER BY code, grade, qty");
  }

  ntv_test::TempDir dir_;
  std::string log_name_, log_path_;
};

const std::string kSuccess(1, char(223));
std::string ErrorCode(const std::string &reply) {
  if (reply.size() < 5 || uint8_t(reply[0]) != 229) return "reply " + wire_test::hex(reply);
  return std::to_string(uint32_t(uint8_t(reply[1])) << 24 | uint8_t(reply[2]) << 16 | uint8_t(reply[3]) << 8 |
                        uint8_t(reply[4]));
}

// DELETE ... WHERE grade IN (1, 2) AND name ALIKE 'a%' removes what the same DELETE removes in
// the engine's own client from a copy of the table; the step names are in the driver log (trace
// bit 0x200), and the query part's dump under TT_SQL_TRACE bit 4.
TEST_P(DbvDml, DeleteInAndAlikeRemovesWhatTheEngineRemoves) {
  ASSERT_EQ(Cli("CREATE TABLE copy_t AS SELECT * FROM tssrc100_100"), "");
  int32_t handle = 0;
  dbs_server->res.tt_sql_trace = 4;  // the update dump
  EXPECT_EQ(Send(qs_test::Stream("dml_delete_in_alike"), &handle), kSuccess);
  dbs_server->res.tt_sql_trace = 0;
  EXPECT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(Sql("DELETE FROM copy_t WHERE grade IN (1, 2) AND name LIKE 'a%'"), "");
  EXPECT_EQ(Rows100(), Rows100("copy_t"));
  std::string log = ntv_test::ReadFile(log_path_);
  for (const char *step : {"driver_handle_update_query", "build_update_db_expr", "init_update_db_expr",
                           "open_update_db_expr_cursor", "exec_update_db_expr_cursor"})
    EXPECT_NE(log.find(std::string(step) + "\n"), std::string::npos) << step << "\n" << log;
  EXPECT_NE(log.find("Update query:\n"), std::string::npos) << log;
  qs_close_query(qs_find_query(handle), handle);
  log = ntv_test::ReadFile(log_path_);
  EXPECT_NE(log.find("update_query_handled_by_dbms\nclose_update_db_expr\n"), std::string::npos) << log;
}

// The plan settings are read once and written to the driver log (SQL lines): the layer's plan
// text gives the default and the second plan, BETWEEN_EXPR the plan of BETWEEN.
TEST_P(DbvDml, ThePlanSettingsAreLoggedOnce) {
  ntv_test::SavedEnv env("BETWEEN_EXPR", "Iterative");
  ntv_test::Saved<const char *> plan_text(dbs_server->dialect.plan_text, "keystart/nested");
  dbs_server->res.dbslog |= DBS_LOG_SQL;
  ASSERT_EQ(dbs_log_open(), 0);
  qdb_reset_plans();
  const qdb_plans &plans = qdb_init_plans();
  qdb_init_plans();
  EXPECT_EQ(plans.plan, QDB_PLAN_KEYSTART);
  EXPECT_EQ(plans.second, QDB_PLAN_NESTED);
  EXPECT_EQ(plans.between, QDB_PLAN_ITERATIVE);
  std::string log = ntv_test::ReadFile(log_path_);
  const std::string line = "\nConcat expr = [KeyStart][Nested][Iterative] ";
  size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
  qdb_reset_plans();
}

// The shell sends the rows of a set as they lie in its store (row size times rows): the same
// DELETE as with a packed image.
TEST_P(DbvDml, ASetImageOfPlainRowsIsTakenAsAPackedOne) {
  ASSERT_EQ(Cli("CREATE TABLE copy_t AS SELECT * FROM tssrc100_100"), "");
  int32_t handle = 0;
  EXPECT_EQ(Send(qs_test::Stream("dml_delete_plain_set"), &handle), kSuccess);
  EXPECT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(Sql("DELETE FROM copy_t WHERE grade IN (1, 2) AND name LIKE 'a%'"), "");
  EXPECT_EQ(Rows100(), Rows100("copy_t"));
}

// A DELETE that matches nothing is answered with 111, not with success.
TEST_P(DbvDml, ADeleteOfNoRowIs111) {
  int32_t handle = 0;
  EXPECT_EQ(ErrorCode(Send(qs_test::Stream("dml_delete_none"), &handle)), "111");
  EXPECT_EQ(qs_find_query(handle)->state, QPS_STATUS_ERROR);
}

// An UPDATE with a host variable in SET: executed again it reuses its open cursor with the new
// value; in another company (another physical table) its cursor is opened again on that table.
TEST_P(DbvDml, TheSameUpdateReusesItsCursorUntilTheCompanyMovesIt) {
  int32_t handle = 0;
  EXPECT_EQ(Send(qs_test::Stream("dml_update_hostvar"), &handle), kSuccess);
  EXPECT_EQ(g_opens, 1);
  EXPECT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(Cli("SELECT DISTINCT name FROM tssrc100_100 WHERE code = 'B   '"), "hv      \n");
  EXPECT_EQ(Send(qs_test::Stream("dml_again"), &handle), kSuccess);
  EXPECT_EQ(g_opens, 1);
  EXPECT_EQ(g_execs, 2);
  EXPECT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(Cli("SELECT DISTINCT name FROM tssrc100_100 WHERE code = 'B   '"), "h2      \n");
  EXPECT_EQ(Send(qs_test::Stream("dml_company_200"), &handle), kSuccess);
  EXPECT_EQ(g_opens, 2);
  EXPECT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(Cli("SELECT DISTINCT name FROM tssrc100_200"), "h3      \n");
  EXPECT_EQ(Cli("SELECT DISTINCT name FROM tssrc100_100 WHERE code = 'B   '"), "h2      \n");
}

// An UPDATE in a read-only transaction fails with 204 before any call of the layer.
TEST_P(DbvDml, AnUpdateInAReadOnlyTransactionIs204BeforeAnyDbmsCall) {
  ASSERT_EQ(Db(DBS_D_READ_ONLY), 0);
  int32_t handle = 0;
  EXPECT_EQ(ErrorCode(Send(qs_test::Stream("dml_update_hostvar"), &handle)), "204");
  EXPECT_EQ(g_opens, 0);
  EXPECT_EQ(g_execs, 0);
}

// A statement that the layer cannot break off leaves its query unusable (state 22): the next
// execute answers 304 without a call of the layer.
TEST_P(DbvDml, AFailedBreakLeavesTheQueryUnusable) {
  int32_t handle = 0;
  ASSERT_EQ(Send(qs_test::Stream("dml_update_hostvar"), &handle), kSuccess);
  int32_t none = 0;
  {
    ntv_test::Saved break_sql_cursor(dbs_server->slots.break_sql_cursor);
    dbs_server->slots.break_sql_cursor = FailingBreak;
    EXPECT_EQ(Send(qs_test::Stream("break_handles", std::to_string(handle)), &none), "");
  }
  QsQuery *q = qs_find_query(handle);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->state, QPS_STATUS_FAILED);
  EXPECT_EQ(q->errnum, 304);  // recorded on the query broken, not on the message's
  const int execs = g_execs;
  EXPECT_EQ(ErrorCode(Send(qs_test::Stream("dml_again"), &handle)), "304");
  EXPECT_EQ(g_execs, execs);
  // A break that succeeds leaves it broken off; executed again, it runs.
  int32_t other = 0;
  ASSERT_EQ(Send(qs_test::Stream("dml_update_hostvar"), &other), kSuccess);
  EXPECT_EQ(Send(qs_test::Stream("break_handles", std::to_string(other)), &none), "");
  EXPECT_EQ(qs_find_query(other)->state, QPS_STATUS_BROKEN);
  EXPECT_EQ(Send(qs_test::Stream("dml_again"), &other), kSuccess);
}

// A close that the layer refuses keeps the query, unusable (state 22); the session's close
// frees it. A close that succeeds frees it at once.
TEST_P(DbvDml, AFailedCloseKeepsTheQueryUntilItsSessionCloses) {
  int32_t handle = 0;
  ASSERT_EQ(Send(qs_test::Stream("dml_update_hostvar"), &handle), kSuccess);
  g_close = dbs_server->slots.close_sql_cursor;
  dbs_server->slots.close_sql_cursor = FailingClose;
  int32_t none = 0;
  EXPECT_EQ(Send(qs_test::Stream("close_handles", std::to_string(handle)), &none), "");
  dbs_server->slots.close_sql_cursor = g_close;
  QsQuery *q = qs_find_query(handle);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->state, QPS_STATUS_FAILED);
  EXPECT_EQ(q->errnum, 522);
  EXPECT_EQ(ErrorCode(Send(qs_test::Stream("dml_again"), &handle)), "304");
  EXPECT_EQ(qs_session_queries(session_), 1);
  // The session's close frees both that one and one whose close fails there.
  int32_t second = 0;
  ASSERT_EQ(Send(qs_test::Stream("dml_update_hostvar"), &second), kSuccess);
  dbs_server->slots.close_sql_cursor = FailingClose;
  qs_close_session_queries(session_);
  dbs_server->slots.close_sql_cursor = g_close;
  EXPECT_EQ(qs_find_query(handle), nullptr);
  EXPECT_EQ(qs_find_query(second), nullptr);
  EXPECT_EQ(qs_session_queries(session_), 0);

  ASSERT_EQ(Send(qs_test::Stream("dml_update_hostvar"), &(handle = 0)), kSuccess);
  EXPECT_EQ(Send(qs_test::Stream("close_handles", std::to_string(handle)), &none), "");
  EXPECT_EQ(qs_find_query(handle), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Engines, DbvDml, kEngines, EngineName);

}  // namespace
