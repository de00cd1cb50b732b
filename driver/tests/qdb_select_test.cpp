// The text of selects over select descriptions on SQLite and PostgreSQL: UNION, ORDER BY by
// positions with the engine's null order made the shell's, the lock clause, outer-join trees with
// their description, the subquery limit; every text run by the engine and its rows compared with
// the same query written by hand for sqlite3 and psql.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "driver/dbs_stmt.h"
#include "driver/qdb.h"
#include "driver/qs_query.h"
#include "base/al_datalang.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "driver/tests/dbs_rows_fixture.h"
#include "driver/tests/dbs_search_rows.h"
#include "driver/tests/qs_fixture.h"
#include "tests/captured_log.h"

using namespace engine_test;
using namespace search_rows;

namespace {

class QdbSelect : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char *t : {"tssrc100", "tsref100", "tsbld100"}) {
      ASSERT_EQ(Define(t, 100, 0, "search.ddl"), 0);
      ASSERT_EQ(Table(0xc004, t).code, 0);
    }
    int32_t handle = 0;
    q_ = qs_get_query(&handle, session_);
    ASSERT_NE(q_, nullptr);
    handle_ = handle;
    a_ = NewTable("tssrc100", "a", 0);
    b_ = NewTable("tsref100", "b", 1);
    c_ = NewTable("tsbld100", "c", 2);
    saved_caps_ = dbs_server->caps;
    qdb_reset_plans();
    ASSERT_EQ(Cli(InsertSql(Rows())), "");
    ASSERT_EQ(Cli("INSERT INTO tsref100_100 (ordnr, code, grade, qty) VALUES (1, 'A   ', 1, 0), (2, 'B   ', 2, 1),"
                  " (3, 'B   ', 3, -1); INSERT INTO tsbld100_100 (a, b, c, d) VALUES ('x   ', 1, 0, 10), "
                  "('y   ', 2, 1, 20)"),
              "");
  }
  void TearDown() override {
    if (q_) qs_close_query(q_, handle_);
    if (dbs_server) dbs_server->caps = saved_caps_;
    qdb_reset_plans();
    EngineTest::TearDown();
  }

  static std::vector<SrcRow> Rows() {
    std::vector<SrcRow> rows;
    for (const char *code : {"A", "B", "C"})
      for (int grade = 1; grade <= 3; ++grade)
        for (int qty = -1; qty <= 1; ++qty)
          rows.push_back({code, grade, qty, std::string(1, char('a' + (grade + qty + 3) % 3)) + "x"});
    return rows;
  }

  QsTable *NewTable(const char *name, const char *alias, int number) {
    auto *t = qp_new<QsTable>(q_->pool);
    std::snprintf(t->name, sizeof t->name, "%s", name);
    std::snprintf(t->alias, sizeof t->alias, "%s", alias);
    t->dd = Dd(name);
    t->number = int16_t(number);
    t->position = uint8_t(number + 1);
    return t;
  }
  QpOperand *Op(int32_t kind, void *value) { return qs_new_operand(q_->pool, kind, value); }
  QpOperand *Col(QsTable *t, const char *name) { return Op(QpsColumn, qs_column_ref(q_, t, name, 0)); }
  QpOperand *Bind(QsTable *t, const char *column, int32_t kind, int number, const char *text = nullptr) {
    auto *h = qp_new<QpOperand>(q_->pool);
    h->kind = kind;
    if (kind == QpLong) h->value.number = number;
    if (kind == QpString) texts_.emplace_back(text), h->value.text = texts_.back().c_str();
    auto *b = qp_new<QsBind>(q_->pool);
    b->holder = h;
    b->flags = QSB_FROM_COLUMN;
    b->column = dbs_dict_find_column(t->dd, column);
    return Op(QpsBindVar, b);
  }
  QpNode *Leaf(int op, QpOperand *l, QpOperand *r, QpNode *next = nullptr) {
    auto *e = qp_new<QpExpr>(q_->pool);
    e->op = op;
    e->left = l;
    e->right = r;
    QpNode *n = qs_new_node(q_->pool, QPN_AND | QPN_LEAF, e);
    n->next = next;
    return n;
  }
  qdb_select_node *Select(std::vector<QsTable *> tables, std::vector<QpOperand *> items, QpNode *where = nullptr) {
    nodes_.emplace_back();
    qdb_select_node *n = &nodes_.back();
    n->tables = std::move(tables);
    for (QpOperand *o : items) n->items.push_back({o, 0});
    n->where = where;
    return n;
  }
  qdb_select_node *Union(qdb_select_node *l, qdb_select_node *r, bool all) {
    nodes_.emplace_back();
    qdb_select_node *n = &nodes_.back();
    n->left = l;
    n->right = r;
    n->union_all = all;
    return n;
  }

  // The text without the quotes of names ("<failed>" when it failed).
  std::string Text(const qdb_select_desc &d, qdb_select_text *out = nullptr) {
    qdb_select_text t;
    if (qdb_build_select_text(d, &t) < 0) return "<failed>";
    std::string s = t.text;
    for (size_t p; (p = s.find('"')) != std::string::npos;) s.erase(p, 1);
    if (out) *out = t;
    return s;
  }
  // What the engine answers for the text, its binds written in as literals.
  std::string Run(const qdb_select_desc &d) {
    qdb_select_text t;
    std::string s = Text(d, &t);
    if (s == "<failed>") return s;
    for (size_t i = t.binds.size(); i-- > 0;) {
      qdb_value v = qdb_bind_value(t.binds[i]);
      std::string literal = v.kind == qdb_value::Text ? "'" + v.text + "'" : std::to_string(v.integer);
      std::string marker = postgres_ ? "$" + std::to_string(i + 1) : "?";
      size_t p = postgres_ ? s.find(marker) : s.rfind(marker);
      if (p == std::string::npos) return "<no marker>";
      s.replace(p, marker.size(), literal);
    }
    return Sql(s);
  }
  std::string Sql(const std::string &sql) { return Cli(postgres_ ? sql : "PRAGMA case_sensitive_like=ON;" + sql); }
  // The engine's suffix of an ORDER BY key.
  std::string Asc() const { return postgres_ ? "" : " NULLS LAST"; }
  std::string Desc() const { return postgres_ ? " DESC" : " DESC NULLS FIRST"; }

  QsQuery *q_ = nullptr;
  int32_t handle_ = 0;
  QsTable *a_ = nullptr, *b_ = nullptr, *c_ = nullptr;
  dbms_capabilities saved_caps_{};
  std::deque<std::string> texts_;
  std::deque<qdb_select_node> nodes_;
};

// UNION with and without ALL, ORDER BY positions once each, and their rows against the engine's
// own query.
TEST_P(QdbSelect, UnionAndOrderByPrintAndRunAsWrittenByHand) {
  std::string m1 = postgres_ ? "$1" : "?";
  qdb_select_desc d;
  d.tree = Union(Select({a_}, {Col(a_, "code"), Col(a_, "grade")}, Leaf(QP_EQ, Col(a_, "qty"), Bind(a_, "qty", QpLong, 1))),
                 Select({b_}, {Col(b_, "code"), Col(b_, "grade")}), false);
  d.order = {{2, false}, {1, true}, {2, true}};
  EXPECT_EQ(Text(d), "SELECT a.code,a.grade FROM tssrc100_100 a WHERE a.qty = " + m1 +
                         " UNION  SELECT b.code,b.grade FROM tsref100_100 b ORDER BY 2" + Asc() + ",1" + Desc());
  EXPECT_EQ(Run(d), Sql("SELECT code, grade FROM tssrc100_100 WHERE qty = 1 UNION SELECT code, grade FROM "
                        "tsref100_100 ORDER BY grade, code DESC"));
  d.tree->union_all = true;
  EXPECT_NE(Text(d).find(" UNION ALL SELECT "), std::string::npos);
  EXPECT_EQ(Run(d), Sql("SELECT code, grade FROM tssrc100_100 WHERE qty = 1 UNION ALL SELECT code, grade FROM "
                        "tsref100_100 ORDER BY grade, code DESC"));
}

// Outer joins: three tables in a LEFT JOIN chain make one tree, described in the trace; the nulls
// of the outer side sort last ascending and first descending on both engines.
TEST_P(QdbSelect, OuterJoinChainAndTheNullOrder) {
  QpNode *where = Leaf(QP_REF_CLEAR, Col(a_, "code"), Col(b_, "code"),
                       Leaf(QP_REF_CLEAR, Col(b_, "qty"), Col(c_, "c"), Leaf(QP_EQ, Col(a_, "qty"), Bind(a_, "qty", QpLong, 0))));
  qdb_select_desc d;
  d.tree = Select({a_, b_, c_}, {Col(a_, "code"), Col(b_, "ordnr"), Col(c_, "d")}, where);
  d.tree->distinct = true;
  d.order = {{2, false}, {1, false}};
  qdb_select_text t;
  std::string m1 = postgres_ ? "$1" : "?";
  EXPECT_EQ(Text(d, &t), "SELECT DISTINCT a.code,b.ordnr,c.d FROM (( tssrc100_100 AS a LEFT  JOIN  tsref100_100 AS b ON "
                         "a.code = b.code) LEFT  JOIN  tsbld100_100 AS c ON b.qty = c.c) WHERE a.qty = " + m1 +
                         " ORDER BY 2" + Asc() + ",1" + Asc());
  EXPECT_EQ(t.joins, "tssrc100 -> tsref100 -> tsbld100");
  EXPECT_NE(t.trace.find("AOJ: List of OJs = tssrc100 -> tsref100 -> tsbld100\n"), std::string::npos) << t.trace;
  EXPECT_EQ(t.bound_tables, (std::vector<int>{0, 1, 2}));
  const char *from = " FROM tssrc100_100 a LEFT JOIN tsref100_100 b ON a.code = b.code LEFT JOIN tsbld100_100 c ON "
                     "b.qty = c.c WHERE a.qty = 0";
  std::string sel = std::string("SELECT * FROM (SELECT DISTINCT a.code, b.ordnr, c.d") + from + ") x";
  std::string asc = Sql(sel + " ORDER BY x.ordnr IS NULL, x.ordnr, x.code");
  EXPECT_EQ(Run(d), asc);
  EXPECT_EQ(asc.substr(asc.rfind('\n', asc.size() - 2) + 1).substr(0, 1), "C");  // the null last
  d.order = {{2, true}, {1, false}};
  std::string desc = Sql(sel + " ORDER BY x.ordnr IS NOT NULL, x.ordnr DESC, x.code");
  EXPECT_EQ(Run(d), desc);
  EXPECT_EQ(desc.substr(0, 1), "C");  // the null first

  // A table beside the tree follows it after a comma; two trees are described apart.
  QpNode *two = Leaf(QP_REF_CLEAR, Col(a_, "code"), Col(b_, "code"));
  d.tree = Select({a_, b_, c_}, {Col(a_, "code")}, two);
  d.order.clear();
  EXPECT_EQ(Text(d, &t), "SELECT a.code FROM ( tssrc100_100 AS a LEFT  JOIN  tsref100_100 AS b ON a.code = b.code),"
                         "tsbld100_100 c");
}

// The lock clause: FOR UPDATE for an exclusive and for a shared lock without share mode, the share
// mode where the layer has it, none where the layer's selects carry none (SQLite).
TEST_P(QdbSelect, LockClauses) {
  qdb_select_desc d;
  d.tree = Select({a_}, {Col(a_, "code")});
  struct Case {
    uint32_t flags, caps;
    const char *suffix;
  } cases[] = {
      {QDB_SEL_LOCK, 0, " FOR UPDATE"},
      {QDB_SEL_LOCK | QDB_SEL_SHARED, 0, " FOR UPDATE"},
      {QDB_SEL_LOCK | QDB_SEL_SHARED, DBS_CAP_SHARE_MODE, " LOCK IN SHARE MODE"},
      {QDB_SEL_SHARED, 0, ""},
      {QDB_SEL_LOCK, DBS_CAP_NO_LOCK_CLAUSE, ""},
  };
  for (const Case &c : cases) {
    dbs_server->caps.flags[0] = (saved_caps_.flags[0] & ~(DBS_CAP_SHARE_MODE | DBS_CAP_NO_LOCK_CLAUSE)) | c.caps;
    d.flags = QDB_SEL_COMPLEX | c.flags;
    EXPECT_EQ(Text(d), std::string("SELECT a.code FROM tssrc100_100 a") + c.suffix)
        << c.flags << " " << c.caps;
  }
  dbs_server->caps = saved_caps_;
  d.flags = QDB_SEL_COMPLEX | QDB_SEL_LOCK;
  EXPECT_EQ(Text(d), postgres_ ? "SELECT a.code FROM tssrc100_100 a FOR UPDATE" : "SELECT a.code FROM tssrc100_100 a");
}

// LIKE compares character codes on both engines; aggregates and GROUP BY run as by hand.
TEST_P(QdbSelect, LikeMatchesCaseAndAggregatesRun) {
  qdb_select_desc d;
  d.tree = Select({a_}, {Col(a_, "name")}, Leaf(QP_ALIKE, Col(a_, "code"), Bind(a_, "code", QpString, 0, "a%")));
  EXPECT_EQ(Run(d), "");
  d.tree->where = Leaf(QP_ALIKE, Col(a_, "code"), Bind(a_, "code", QpString, 0, "A%"));
  d.order = {{1, false}};
  EXPECT_EQ(Run(d), Sql("SELECT name FROM tssrc100_100 WHERE substr(code, 1, 1) = 'A' ORDER BY name"));

  qdb_select_desc g;
  g.tree = Select({a_}, {Col(a_, "code"), Col(a_, "qty"), Col(a_, "grade")});
  g.tree->items[1].function = QSC_SUM;
  g.tree->items[2].function = QSC_COUNT;
  g.tree->group_by = {1};
  g.order = {{1, true}};
  EXPECT_EQ(Text(g), "SELECT a.code,SUM(a.qty),COUNT(*) FROM tssrc100_100 a GROUP BY a.code ORDER BY 1" + Desc());
  EXPECT_EQ(Run(g), Sql("SELECT code, sum(qty), count(*) FROM tssrc100_100 GROUP BY code ORDER BY code DESC"));
}

// A subquery of 65 tables fails naming the limit; a select without items is refused.
TEST_P(QdbSelect, BadDescriptionsFail) {
  auto *sub = qp_new<QsQueryPart>(q_->pool);
  QsTable **tail = &sub->tables;
  for (int i = 0; i < 65; ++i) {
    *tail = NewTable("tsref100", "", 10 + i);
    tail = &(*tail)->next;
  }
  sub->n_out = 1;
  sub->out = static_cast<QpOperand **>(qp_alloc(q_->pool, int32_t(sizeof(QpOperand *))));
  sub->out[0] = Col(b_, "qty");
  qdb_select_desc d;
  d.tree = Select({a_}, {Col(a_, "code")}, Leaf(QP_IN, Col(a_, "qty"), Op(QpsSubquery, sub)));
  ntv_test::CapturedLogBlocks log;
  EXPECT_EQ(Text(d), "<failed>");
  EXPECT_EQ(log.with("MaxSubqTables").size(), 1u);
  d.tree = Select({a_}, {});
  EXPECT_EQ(Text(d), "<failed>");
}

// A table with MLF columns joins the shadow rows of the languages of its mask (2 and 5 here), each
// aliased "s_", the language code, "_" and the table's alias; the engine takes the text.
TEST_P(QdbSelect, MlfLanguagesJoinTheirShadowRows) {
  rows_test::ShellRow("ttmlf100");
  al_data_langs_reset_for_test();
  al_parse_data_langs("eng:b\nger:a\nfre:a\ndut:a\nspa:a\nita:a\n");
  ASSERT_EQ(Define("ttmlf100"), 0);
  ASSERT_EQ(Table(0xc004, "ttmlf100").code, 0);
  QsTable *m = NewTable("ttmlf100", "m", 3);
  qdb_select_desc d;
  d.tree = Select({m}, {Col(m, "code")});
  d.tree->languages = {uint64_t(1) << 2 | uint64_t(1) << 5};
  std::string text = Text(d);
  const dbs_dd *sh = Dd("ttmlf100")->shadow;
  ASSERT_NE(sh, nullptr);
  std::string shadow = sh->physical_name ? sh->physical_name : sh->table_name;
  size_t joins = 0;
  for (size_t p = 0; (p = text.find(" INNER JOIN ", p)) != std::string::npos; ++p) ++joins;
  EXPECT_EQ(joins, 2u) << text;
  EXPECT_NE(text.find(std::string(" INNER JOIN ") + shadow + " s_" + al_data_lang_name(2) + "_m ON s_" +
                      al_data_lang_name(2) + "_m."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(std::string(" s_") + al_data_lang_name(5) + "_m ON "), std::string::npos) << text;
  EXPECT_EQ(text.find(std::string(" s_") + al_data_lang_name(3) + "_m "), std::string::npos) << text;
  EXPECT_EQ(Run(d), "");  // no rows, and no error
  al_data_langs_reset_for_test();
  al_parse_data_langs("eng:b\nger:a\nfre:a\n");
}

// The index a single-table select uses best, by the weights and the factor: (a, c) unique and
// (a, b, d) with duplicates.
TEST_P(QdbSelect, IndexSelectionWeighsTheParts) {
  const dbs_dd *dd = Dd("tsbld100");
  auto col = [&](const char *name) -> const dbs_column * { return dbs_dict_find_column(dd, name); };
  struct Case {
    int equal, range;
    double factor;
    std::vector<const char *> single, ranged;
    int index;
    const char *weights;  // of the two indexes, as traced
  } cases[] = {
      {10, 5, 0.5, {"a"}, {"b"}, 2, ": weight 10.000000|: weight 12.500000"},
      {10, 5, 0.5, {"a"}, {}, 1, ": weight 10.000000|: weight 10.000000"},    // a tie keeps the earlier
      {10, 5, 1.0, {"a", "b"}, {"d"}, 2, ": weight 10.000000|: weight 25.000000"},
      {10, 5, 0.5, {}, {"b", "d"}, 0, ": weight 0.000000|: weight 0.000000"},  // no first part
      {0, 0, 0.5, {"a"}, {"b"}, 0, ": weight 0.000000|: weight 0.000000"},     // weights 0: no hint
  };
  dbs_resource_vars saved = dbs_server->res;
  for (const Case &c : cases) {
    dbs_server->res.hint_idx_weight_equal = c.equal;
    dbs_server->res.hint_idx_weight_range = c.range;
    dbs_server->res.hint_idx_weight_factor = c.factor;
    std::vector<const dbs_column *> single, ranged;
    for (const char *n : c.single) single.push_back(col(n));
    for (const char *n : c.ranged) ranged.push_back(col(n));
    std::string trace;
    EXPECT_EQ(qdb_select_index(dd, single, ranged, &trace), c.index) << trace;
    std::string weights;
    for (size_t p = 0; (p = trace.find(": weight ", p)) != std::string::npos; ++p)
      weights += (weights.empty() ? "" : "|") + trace.substr(p, trace.find('\n', p) - p);
    EXPECT_EQ(weights, c.weights) << trace;
    EXPECT_NE(trace.find("\n  Best index: " + std::to_string(c.index)), std::string::npos) << trace;
  }
  dbs_server->res = saved;
}

INSTANTIATE_TEST_SUITE_P(Engines, QdbSelect, kEngines, EngineName);

}  // namespace
