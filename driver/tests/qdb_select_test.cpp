// The text of selects over select descriptions on SQLite and PostgreSQL: UNION, ORDER BY by
// positions with the engine's null order made the shell's, the lock clause, outer-join trees with
// their description, the subquery limit; every text run by the engine and its rows compared with
// the same query written by hand for sqlite3 and psql.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <deque>
#include <string>
#include <vector>

#include "driver/dbms.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_session.h"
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

  // The rows of a select cursor over the description, as the engines' clients print them (null
  // empty, columns joined by "|", a line each): "<open N>", "<exec N>" or "<fetch N>" with the
  // error number of a failure.
  std::string Fetch(const qdb_select_desc &d, qdb_select_cursor **keep = nullptr) {
    qdb_select_cursor *c = nullptr;
    if (qdb_open_select_cursor(d, dbs_find_session(session_), &c) < 0) return "<open " + std::to_string(dbs_errno) + ">";
    std::string out = Rows(c);
    if (keep) *keep = c;
    else EXPECT_EQ(qdb_close_select_cursor(c), 0);
    return out;
  }
  std::string Rows(qdb_select_cursor *c, int most = -1) {
    if (qdb_exec_select_cursor(c) < 0) return "<exec " + std::to_string(dbs_errno) + ">";
    return More(c, most);
  }
  // Orders 10 to 2509 of code 'Z' in tsref100_100 beside the fixture's: the client's answer.
  std::string AddOrders() {
    return Cli(postgres_ ? "INSERT INTO tsref100_100 (ordnr, code, grade, qty) SELECT i, 'Z   ', 1, 0 FROM "
                           "generate_series(10, 2509) i"
                         : "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 2509) INSERT "
                           "INTO tsref100_100 (ordnr, code, grade, qty) SELECT i, 'Z   ', 1, 0 FROM n");
  }
  std::string More(qdb_select_cursor *c, int most = -1) {
    std::string out;
    for (int n = 0; most < 0 || n < most; ++n) {
      if (qdb_fetch_select_cursor(c) < 0)
        return dbs_errno == 110 ? out : out + "<fetch " + std::to_string(dbs_errno) + ">";
      for (size_t i = 0; i < c->fetched.columns.size(); ++i) {
        if (i) out += "|";
        const dbs_column &f = c->fetched.columns[i].form;
        const uint8_t *v = qdb_select_value(c, i);
        if (!v) continue;
        if (dbms_is_integer(&f)) out += std::to_string(dbms_get_integer(&f, v));
        else if (dbms_is_real(&f)) out += std::to_string(int64_t(dbms_get_real(&f, v)));
        else out += std::string(reinterpret_cast<const char *>(v), size_t(f.size));
      }
      out += "\n";
    }
    return out;
  }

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
  ntv_test::Saved<dbs_resource_vars> res(dbs_server->res);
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
}

// Select cursors with their binds: the rows, in order where the select orders them (nulls last
// ascending, first descending), equal the same query written by hand for sqlite3 and psql; LIKE
// 'a%' finds no 'A...' row on either engine.
TEST_P(QdbSelect, CursorRowsEqualTheHandQuery) {
  auto outer = [&] {
    return Leaf(QP_REF_CLEAR, Col(a_, "code"), Col(b_, "code"),
                Leaf(QP_REF_CLEAR, Col(b_, "qty"), Col(c_, "c"), Leaf(QP_EQ, Col(a_, "qty"), Bind(a_, "qty", QpLong, 0))));
  };
  const char *joined = " FROM tssrc100_100 a LEFT JOIN tsref100_100 b ON a.code = b.code LEFT JOIN tsbld100_100 c ON "
                       "b.qty = c.c WHERE a.qty = 0";
  struct Case {
    std::function<qdb_select_desc()> desc;
    std::string hand;
  } cases[] = {
      {[&] {
         qdb_select_desc d;
         d.tree = Union(Select({a_}, {Col(a_, "code"), Col(a_, "grade")},
                               Leaf(QP_EQ, Col(a_, "qty"), Bind(a_, "qty", QpLong, 1))),
                        Select({b_}, {Col(b_, "code"), Col(b_, "grade")}), false);
         d.order = {{2, false}, {1, true}};
         return d;
       },
       "SELECT code, grade FROM tssrc100_100 WHERE qty = 1 UNION SELECT code, grade FROM tsref100_100 ORDER BY grade, "
       "code DESC"},
      {[&] {
         qdb_select_desc d;
         d.tree = Select({a_, b_, c_}, {Col(a_, "name"), Col(b_, "ordnr"), Col(c_, "d")}, outer());
         d.order = {{2, false}, {1, false}};
         return d;
       },
       std::string("SELECT a.name, b.ordnr, c.d") + joined + " ORDER BY b.ordnr IS NULL, b.ordnr, a.name"},
      {[&] {
         qdb_select_desc d;
         d.tree = Select({a_, b_, c_}, {Col(a_, "name"), Col(b_, "ordnr"), Col(c_, "d")}, outer());
         d.order = {{2, true}, {1, false}};
         return d;
       },
       std::string("SELECT a.name, b.ordnr, c.d") + joined + " ORDER BY b.ordnr IS NOT NULL, b.ordnr DESC, a.name"},
      {[&] {
         qdb_select_desc d;
         d.tree = Select({a_}, {Col(a_, "name")}, Leaf(QP_ALIKE, Col(a_, "code"), Bind(a_, "code", QpString, 0, "a%")));
         return d;
       },
       ""},
      {[&] {
         qdb_select_desc d;
         d.tree = Select({a_}, {Col(a_, "code"), Col(a_, "qty"), Col(a_, "grade"), Col(a_, "grade")},
                         Leaf(QP_ALIKE, Col(a_, "code"), Bind(a_, "code", QpString, 0, "_%")));
         d.tree->items[1].function = QSC_SUM;
         d.tree->items[2].function = QSC_COUNT;
         d.tree->items[3].function = QSC_MAX;
         d.tree->group_by = {1};
         d.order = {{1, true}};
         return d;
       },
       "SELECT code, sum(qty), count(*), max(grade) FROM tssrc100_100 GROUP BY code ORDER BY code DESC"},
  };
  for (const Case &c : cases) {
    std::string hand = c.hand.empty() ? "" : Sql(c.hand);
    EXPECT_NE(c.hand.empty(), hand.find('|') != std::string::npos) << hand;
    EXPECT_EQ(Fetch(c.desc()), hand) << c.hand;
  }
}

// The array size: a hint of 5000 fetches 1000 per array (reduced, traced), WITH 10 ROWS 10; the
// layer without array fetching (SQLite) fetches one. On PostgreSQL 2,500 rows cost three fetches
// of the layer and two cursors interleave on one connection.
TEST_P(QdbSelect, ArraySizesAndInterleavedCursors) {
  ASSERT_EQ(AddOrders(), "");
  qdb_select_desc d;
  d.tree = Select({b_}, {Col(b_, "ordnr")}, Leaf(QP_EQ, Col(b_, "code"), Bind(b_, "code", QpString, 0, "Z")));
  d.order = {{1, false}};
  d.hints.mask = QPH_ARRAY_SIZE;
  d.hints.array_size = 5000;
  static int fetches;
  static int (*layer_fetch)(dbs_statement *);
  layer_fetch = dbs_server->slots.fetch_sql_cursor;
  dbs_server->slots.fetch_sql_cursor = [](dbs_statement *st) { return ++fetches, layer_fetch(st); };
  fetches = 0;
  qdb_select_cursor *c = nullptr;
  std::string rows = Fetch(d, &c);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2500);
  EXPECT_EQ(rows.substr(0, 9), "10\n11\n12\n");
  EXPECT_EQ(c->fetched.array_size, postgres_ ? 1000 : 1);
  EXPECT_EQ(fetches, postgres_ ? 3 : 2501);  // one row a fetch: the end is a fetch of its own
  EXPECT_NE(c->trace.find("\nArray size exceeds limit: reduced to 1000"), std::string::npos) << c->trace;
  EXPECT_EQ(qdb_close_select_cursor(c), 0);

  d.with_rows = 10;
  EXPECT_EQ(Fetch(d, &c).size(), rows.size());
  EXPECT_EQ(c->fetched.array_size, postgres_ ? 10 : 1);
  EXPECT_NE(c->trace.find("\nArray size exceeds WITH 10 ROWS: reduced to 10"), std::string::npos) << c->trace;
  EXPECT_EQ(qdb_close_select_cursor(c), 0);

  // Two cursors of one session, their fetches taking turns (arrays of 7 and of the default).
  d.with_rows = 7;
  qdb_select_desc e = d;
  e.hints.mask = 0;
  e.with_rows = 0;
  e.order = {{1, true}};
  qdb_select_cursor *up = nullptr, *down = nullptr;
  ASSERT_EQ(qdb_open_select_cursor(d, dbs_find_session(session_), &up), 0);
  ASSERT_EQ(qdb_open_select_cursor(e, dbs_find_session(session_), &down), 0);
  std::string ups = Rows(up, 1), downs = Rows(down, 1);
  for (int i = 0; i < 2600; ++i) ups += More(up, 1), downs += More(down, 1);
  EXPECT_EQ(ups, rows);
  // The default array's cursor reads PostgreSQL in growing blocks (100, 200, 400, 800, 1000 rows,
  // the last ending exactly at the result's end): every row once, in order.
  std::string reversed;
  for (int i = 2509; i >= 10; --i) reversed += std::to_string(i) + "\n";
  EXPECT_EQ(downs, reversed);
  EXPECT_EQ(down->fetched.array_size, postgres_ ? 100 : 1);
  EXPECT_EQ(qdb_close_select_cursor(up), 0);
  EXPECT_EQ(qdb_close_select_cursor(down), 0);
  dbs_server->slots.fetch_sql_cursor = layer_fetch;
}

// With the Iterative plan a tuple comparison over the leading parts of the ORDER BY's index runs
// in steps, one child cursor per further step: the rows equal the row-value query of both
// engines, an empty middle step goes on, an iteration of one step opens no children, a step's
// error other than no row stops the cursor with its number.
TEST_P(QdbSelect, IterationRunsTheStepsOfATupleComparison) {
  const char *saved = dbs_server->dialect.plan_text;
  dbs_server->dialect.plan_text = "ITERATIVE";
  qdb_reset_plans();
  auto desc = [&](const char *code, int grade, int qty) {
    std::vector<QpOperand *> cols{Col(a_, "code"), Col(a_, "grade"), Col(a_, "qty")};
    std::vector<QpOperand *> vals{Bind(a_, "code", QpString, 0, code), Bind(a_, "grade", QpLong, grade),
                                  Bind(a_, "qty", QpLong, qty)};
    auto list = [&](const std::vector<QpOperand *> &v) {
      QpOperandList *head = nullptr, **tail = &head;
      for (QpOperand *o : v) {
        *tail = qp_new<QpOperandList>(q_->pool);
        (*tail)->operand = o;
        tail = &(*tail)->next;
      }
      return Op(QpsColList, head);
    };
    qdb_select_desc d;
    d.tree = Select({a_}, {Col(a_, "code"), Col(a_, "grade"), Col(a_, "qty"), Col(a_, "name")},
                    Leaf(QP_GE, list(cols), list(vals)));
    d.order = {{1, false}, {2, false}, {3, false}};
    std::string trace;
    EXPECT_EQ(qdb_init_complex_select(&d, &trace), 0);
    EXPECT_NE(trace.find("\nIteration applied."), std::string::npos) << trace;
    return d;
  };
  struct Case {
    const char *code;
    int grade, qty;
  } cases[] = {{"B", 2, 0}, {"B", 3, 0}, {"A", 1, -1}, {"C", 3, 1}};
  for (const Case &k : cases) {
    qdb_select_desc d = desc(k.code, k.grade, k.qty);
    EXPECT_EQ(d.steps, 3);
    EXPECT_EQ(d.iteration_index, 1);
    qdb_select_cursor *c = nullptr;
    std::string rows = Fetch(d, &c);
    ASSERT_NE(c, nullptr);
    char hand[256];
    std::snprintf(hand, sizeof hand,
                  "SELECT code, grade, qty, name FROM tssrc100_100 WHERE (code, grade, qty) >= ('%-4s', %d, %d) ORDER "
                  "BY code, grade, qty",
                  k.code, k.grade, k.qty);
    EXPECT_EQ(rows, Sql(hand)) << hand;
    EXPECT_EQ(c->children.size(), 2u);
    auto bare = [](std::string t) {
      t.erase(std::remove(t.begin(), t.end(), '"'), t.end());
      return t;
    };
    EXPECT_NE(bare(c->statement.text).find(postgres_ ? "(a.code = $1 AND a.grade = $2 AND a.qty >= $3)"
                                               : "(a.code = ? AND a.grade = ? AND a.qty >= ?)"),
              std::string::npos)
        << c->statement.text;
    ASSERT_EQ(c->children.size(), 2u);
    ASSERT_NE(c->children[1], nullptr);
    EXPECT_NE(bare(c->children[1]->statement.text).find(postgres_ ? "(a.code > $1)" : "(a.code > ?)"), std::string::npos)
        << c->children[1]->statement.text;
    // Executed again, it starts over from step 1.
    EXPECT_EQ(Rows(c), rows);
    EXPECT_EQ(qdb_close_select_cursor(c), 0);
  }

  // One step: no iteration, no children.
  qdb_select_desc one = desc("B", 2, 0);
  one.steps = 1;
  qdb_select_cursor *c = nullptr;
  ASSERT_EQ(qdb_open_select_cursor(one, dbs_find_session(session_), &c), 0);
  EXPECT_EQ(c->flags & (QDB_CUR_ITERATIVE | QDB_CUR_CHILDREN), 0u);
  EXPECT_TRUE(c->children.empty());
  EXPECT_EQ(qdb_close_select_cursor(c), 0);

  // The open of the second step fails: the cursor stops with that number after the first's rows.
  static int opens;
  static int (*layer_open)(int, dbs_statement *);
  layer_open = dbs_server->slots.open_sql_cursor;
  ntv_test::Saved<decltype(layer_open)> open(dbs_server->slots.open_sql_cursor);
  dbs_server->slots.open_sql_cursor = [](int kind, dbs_statement *st) {
    if (++opens == 2) return dbs_errno = 302, -1;
    return layer_open(kind, st);
  };
  opens = 0;
  {
    ntv_test::CapturedLog quiet;
    EXPECT_EQ(Fetch(desc("C", 3, 0)), "C   |3|0|ax      \nC   |3|1|bx      \n<fetch 302>");
  }
  dbs_server->dialect.plan_text = saved;
  qdb_reset_plans();
}

// A lock clause the engine refuses (PostgreSQL's FOR UPDATE beside GROUP BY) fails the open instead
// of a select without its lock; SQLite's selects carry none and run.
TEST_P(QdbSelect, RefusedLockClauseFailsTheOpen) {
  qdb_select_desc d;
  d.tree = Select({a_}, {Col(a_, "code"), Col(a_, "qty")});
  d.tree->items[1].function = QSC_COUNT;
  d.tree->group_by = {1};
  d.order = {{1, false}};
  d.flags |= QDB_SEL_LOCK;
  ntv_test::CapturedLog quiet;
  if (postgres_) {
    EXPECT_EQ(Fetch(d).substr(0, 6), "<open ");
  } else {
    EXPECT_EQ(Fetch(d), "A   |9\nB   |9\nC   |9\n");
  }
  EXPECT_EQ(Db(DBS_D_ABORT), 0);
}

// A cursor lives in the session's transaction: on PostgreSQL a fetch after its commit is refused
// (215) rather than reading a cursor of another transaction (the rows of the arrays already
// fetched are given); executed again it reads anew.
TEST_P(QdbSelect, ACursorEndsWithItsTransaction) {
  qdb_select_desc d;
  d.tree = Select({b_}, {Col(b_, "ordnr")});
  d.order = {{1, false}};
  d.hints.mask = QPH_ARRAY_SIZE;
  d.hints.array_size = 1;
  qdb_select_cursor *c = nullptr;
  ASSERT_EQ(qdb_open_select_cursor(d, dbs_find_session(session_), &c), 0);
  EXPECT_EQ(Rows(c, 1), "1\n");
  EXPECT_EQ(Db(DBS_D_COMMIT), 0);
  {
    ntv_test::CapturedLog quiet;
    EXPECT_EQ(More(c), postgres_ ? "<fetch 215>" : "2\n3\n");
  }
  EXPECT_EQ(Rows(c), "1\n2\n3\n");
  EXPECT_EQ(qdb_close_select_cursor(c), 0);
}

// The same for a long read of the default array, whose next block PostgreSQL is asked for while
// the rows of the last are served: after the commit the rest of the array comes, then 215, and
// the session reads on.
TEST_P(QdbSelect, ALongReadEndsWithItsTransactionWhileItsNextBlockIsAsked) {
  ASSERT_EQ(AddOrders(), "");
  qdb_select_desc d;
  d.tree = Select({b_}, {Col(b_, "ordnr")});
  d.order = {{1, false}};
  qdb_select_cursor *c = nullptr;
  ASSERT_EQ(qdb_open_select_cursor(d, dbs_find_session(session_), &c), 0);
  std::string first = Rows(c, 350);  // 1, 2, 3, then 10 to 356
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 350);
  EXPECT_EQ(Db(DBS_D_COMMIT), 0);
  {
    ntv_test::CapturedLog quiet;
    std::string rest = More(c);
    EXPECT_EQ(rest.substr(0, 4), "357\n");
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), postgres_ ? 50 : 2153);
    EXPECT_EQ(rest.find("<fetch 215>") != std::string::npos, postgres_) << rest.substr(rest.size() - 20);
  }
  std::string all = Rows(c);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2503);
  EXPECT_EQ(all.substr(0, first.size()), first);
  EXPECT_EQ(qdb_close_select_cursor(c), 0);
}

// A long read whose later rows fail (1 / (ordnr - 500): on PostgreSQL a division by zero in the
// 494th row, inside the third block, which is asked while the second is served; SQLite gives
// null). Read for its first two blocks and closed, it leaves the transaction whole: a row inserted
// after it is there after the commit. Read on, the cursor's own fetch answers the division's error
// (306) and the transaction goes on again; so it does when the failure is in the second block,
// which is asked when the program reaches it.
TEST_P(QdbSelect, ALaterBlockThatFailsLeavesTheTransactionToTheProgram) {
  ASSERT_EQ(AddOrders(), "");
  auto number = [&](int n) { return Bind(b_, "ordnr", QpLong, n); };
  auto arithmetic = [&](int op, QpOperand *l, QpOperand *r) {
    auto *e = qp_new<QpSubexprRec>(q_->pool);
    e->op = uint8_t(op);
    e->left = l;
    e->right = r;
    return Op(QpSubexpr, e);
  };
  auto failing_at = [&](int ordnr) {
    qdb_select_desc d;
    QpOperand *divisor = arithmetic(QP_SUB, Col(b_, "ordnr"), number(ordnr));
    d.tree = Select({b_}, {Col(b_, "ordnr"), arithmetic(QP_DIV, number(1), divisor)});
    d.tree->items[1].form = dbs_dict_find_column(b_->dd, "ordnr");
    return d;
  };
  qdb_select_desc d = failing_at(500);
  auto insert = [&](int key) {
    rows_test::Row row(b_->dd);
    row.number("ordnr", key).text("code", "N");
    return Update({rows_test::Block("tsref100", 100, {{1, 1, 0, row.bytes()}}, "search.ddl")}).code;
  };
  auto committed = [&](int key) {
    return Cli("SELECT rtrim(code) FROM tsref100_100 WHERE ordnr = " + std::to_string(key));
  };

  qdb_select_cursor *c = nullptr;
  ASSERT_EQ(qdb_open_select_cursor(d, dbs_find_session(session_), &c), 0);
  std::string first = Rows(c, 300);
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 300);
  EXPECT_EQ(qdb_close_select_cursor(c), 0);
  EXPECT_EQ(insert(9001), 0);
  EXPECT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(committed(9001), "N\n");

  ASSERT_EQ(qdb_open_select_cursor(d, dbs_find_session(session_), &c), 0);
  {
    ntv_test::CapturedLog quiet;
    std::string all = Rows(c);
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), postgres_ ? 300 : 2504);
    EXPECT_EQ(all.find("<fetch 306>") != std::string::npos, postgres_) << all.substr(all.size() - 20);
  }
  EXPECT_EQ(insert(9002), 0);
  EXPECT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(committed(9002), "N\n");
  EXPECT_EQ(qdb_close_select_cursor(c), 0);

  qdb_select_desc early = failing_at(150);
  ASSERT_EQ(qdb_open_select_cursor(early, dbs_find_session(session_), &c), 0);
  {
    ntv_test::CapturedLog quiet;
    std::string all = Rows(c);
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), postgres_ ? 100 : 2505);  // 9002 too
    EXPECT_EQ(all.find("<fetch 306>") != std::string::npos, postgres_) << all.substr(all.size() - 20);
  }
  EXPECT_EQ(insert(9003), 0);
  EXPECT_EQ(Db(DBS_D_COMMIT), 0);
  EXPECT_EQ(committed(9003), "N\n");
  EXPECT_EQ(qdb_close_select_cursor(c), 0);
}

// The hint texts are the layer's own: a node without hints gets the index the selection chooses
// (qty's for "qty = ?"), the layer's words go after SELECT and at the end, and the query's hint
// string never reaches the SQL; the cursor's name is "--" without the layer's.
TEST_P(QdbSelect, HintTextsAreTheLayersOwn) {
  ntv_test::Saved<dbs_resource_vars> res(dbs_server->res);
  dbs_server->res.hint_idx_weight_equal = dbs_server->res.hint_idx_weight_range = 1;
  dbs_server->res.hint_idx_weight_factor = 1;
  ntv_test::Saved<decltype(dbs_server->slots.print_hint)> hint(dbs_server->slots.print_hint);
  dbs_server->slots.print_hint = [](const QpHints *h, qdb_hint_text *out) {
    int index = h->index_hints && h->index_hints->head
                    ? static_cast<const QpIndexHint *>(h->index_hints->head->data)->numbers[0]
                    : 0;
    out->flags = QDB_HT_SELECT | QDB_HT_TRAILING;
    out->select = "/* index " + std::to_string(index) + " */";
    out->trailing = "/* end */";
    return 0;
  };
  qdb_select_desc d;
  d.tree = Select({a_}, {Col(a_, "name")}, Leaf(QP_EQ, Col(a_, "qty"), Bind(a_, "qty", QpLong, 1)));
  d.tree->hints.pool = q_->pool;
  d.order = {{1, false}};
  d.hints.text = "DROP TABLE tssrc100_100";
  qdb_select_text t;
  std::string text = Text(d, &t);
  EXPECT_EQ(text.substr(0, 30), "SELECT /* index 3 */ a.name FR") << text;
  EXPECT_EQ(text.substr(text.size() - 11), " /* end */ ") << text;
  EXPECT_EQ(text.find("DROP"), std::string::npos) << text;
  EXPECT_EQ(t.cursor_name, "--");
  EXPECT_EQ(Fetch(d), Sql("SELECT name FROM tssrc100_100 WHERE qty = 1 ORDER BY name"));
  d.tree->hints.mask = QPH_NO_HINTS;  // its own record: no index chosen
  EXPECT_EQ(Text(d).substr(0, 21), "SELECT /* index 0 */ ");
}

INSTANTIATE_TEST_SUITE_P(Engines, QdbSelect, kEngines, EngineName);

}  // namespace
