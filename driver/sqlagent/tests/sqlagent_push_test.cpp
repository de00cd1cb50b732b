// The push-down into the QDB fetch on SQLite and PostgreSQL: each message's answer as a table of
// cases (what the select took, what stays above, the bindings after a refusal), and the
// differential: a corpus of queries built with the engine's row sources over fetch leaves gives
// the same rows (in order under ORDER BY) and the same SQLSTATE through three roads: every push
// refused (the engine's row sources do the work), the driver as built, and the same query typed
// into sqlite3 or psql (where an engine answers otherwise than the shell, the shell's answer).
// Random data runs the corpus again: 2,000 rows, and the first 100 of them on every road for the
// cases that run a cursor per row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "driver/qdb.h"
#include "driver/sqlagent/qps_free_tree.h"
#include "driver/sqlagent/sql_create_rs_tree.h"
#include "driver/sqlagent/sql_rs_qdb_fetch.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "driver/sqlagent/sqlagent.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/rs/sql_rs_const_loj.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_hints.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/rsexpr/sql_rssc_substr_trim.h"

using namespace engine_test;

namespace {

using Expr = SQLRSSCValueExprPtr;
using Cond = SQLRSSCSearchCondPtr;
using Tree = SQLRowSourcePtr;

// Columns of the three tables in the schemas' order.
enum { CODE = 0, NUM = 1, NAME = 2, AMT = 3, RATIO = 4 };  // tspsh100
enum { GRP = 1, QTY = 2 };                                 // tspsh200
enum { TAG = 1 };                                          // tspsh300
constexpr int32_t kT1 = 6, kT2 = 4, kT3 = 3;               // their widths (with rcd_utc)

SQLRSSCValueExprList One(Expr e) {
  SQLRSSCValueExprList l;
  l.push_back(std::move(e));
  return l;
}

class Push : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    sqlagent_install();
    sql_schema_cache_clear();
    SQLRSQDBFetch::RefuseAllPushes(false);
    for (const char *t : {"tspsh100", "tspsh200", "tspsh300"}) {
      ASSERT_EQ(Define(t, 100, 0, "sqlpush.ddl"), 0);
      ASSERT_EQ(Table(0xc004, t).code, 0);
    }
    ASSERT_EQ(Define("tspsh100", 200, 0, "sqlpush.ddl"), 0);
    ASSERT_EQ(Table(0xc004, "tspsh100", 0, 200).code, 0);
    for (const char *t : {"tspsh100", "tspsh200", "tspsh300"}) {
      SQLRSQDBFetch leaf(100, t);
      auto &d = columns_[t];
      for (int32_t i = 0; i < leaf.GetNumCols(); ++i) d.push_back(*leaf.GetColumnDescriptor(i));
    }
  }
  void TearDown() override {
    SQLRSQDBFetch::RefuseAllPushes(false);
    sql_schema_cache_clear();
    EngineTest::TearDown();
  }
  // A text literal padded to its column's length, as the driver stores it.
  static std::string P(const std::string &text, size_t length) {
    std::string t = text;
    if (t.size() < length) t.append(length - t.size(), ' ');
    return "'" + t + "'";
  }
  void Fill() {
    struct Item {
      const char *code;
      int num;
      const char *name;
      const char *amt, *ratio;
    };
    std::string items;
    for (Item i : {Item{"a", 1, "one", "1.5", "0.5"}, Item{"b", 2, "two", "2", "1"}, Item{"c", 3, "three", "3", "1.5"},
                   Item{"d", 2, "Two", "0", "2"}, Item{"e", 5, "five", "10", "2.5"}, Item{"f", 0, "ab%c", "7", "3"},
                   Item{"g", 3, "a_bc", "3", "0"}})
      items += std::string(items.empty() ? "" : ", ") + "(" + P(i.code, 4) + ", " + std::to_string(i.num) + ", " +
               P(i.name, 10) + ", " + i.amt + ", " + i.ratio + ")";
    ASSERT_EQ(Cli("INSERT INTO tspsh100_100 (code, num, name, amt, ratio) VALUES " + items), "");
    std::string groups;
    for (auto [code, grp, qty] : std::vector<std::tuple<const char *, int, int>>{
             {"a", 1, 10}, {"b", 1, 20}, {"c", 2, 30}, {"x", 3, 40}, {"e", 2, 50}})
      groups += std::string(groups.empty() ? "" : ", ") + "(" + P(code, 4) + ", " + std::to_string(grp) + ", " +
                std::to_string(qty) + ")";
    ASSERT_EQ(Cli("INSERT INTO tspsh200_100 (code, grp, qty) VALUES " + groups), "");
    ASSERT_EQ(Cli("INSERT INTO tspsh300_100 (code, tag) VALUES (" + P("a", 4) + ", " + P("red", 10) + "), (" +
                  P("c", 4) + ", " + P("blue", 10) + "), (" + P("y", 4) + ", " + P("green", 10) + ")"),
              "");
    FillOtherCompany();
  }
  // Company 200's items: two of their own, and two runs of INTEGERs whose sum lies within 32 bits
  // while a running sum in code order leaves them ("up") or never does ("down").
  void FillOtherCompany() {
    std::string items;
    for (auto [code, num, name] : std::vector<std::tuple<const char *, int32_t, const char *>>{
             {"k", 7, "seven"}, {"a", 1, "uno"}, {"p1", 2147483647, "up"}, {"p2", 1, "up"}, {"p3", -5, "up"},
             {"q1", -5, "down"}, {"q2", 1, "down"}, {"q3", 2147483647, "down"}})
      items += std::string(items.empty() ? "" : ", ") + "(" + P(code, 4) + ", " + std::to_string(num) + ", " +
               P(name, 10) + ", 0, 0)";
    ASSERT_EQ(Cli("INSERT INTO tspsh100_200 (code, num, name, amt, ratio) VALUES " + items), "");
  }
  // The random items of the differential: n of tspsh100 (duplicated numbers and names, names
  // blank-padded and with high bytes) and every third of them in tspsh200. A smaller n gives the
  // first rows of a larger one.
  void RandomFill(int n) {
    std::mt19937 random(20261218);
    std::string items = "INSERT INTO tspsh100_100 (code, num, name, amt, ratio) VALUES ";
    std::string groups = "INSERT INTO tspsh200_100 (code, grp, qty) VALUES ";
    const char *names[] = {"one", "two", "Two", "t w", "a_bc", "ab%c", "\xe9t\xe9", "z\xff", "", "five"};
    for (int i = 0; i < n; ++i) {
      char code[8];
      std::snprintf(code, sizeof code, "%04d", i);
      std::string name = names[random() % 10];
      if (random() % 3 == 0) name += "  ";
      if (i) items += ", ";
      items += "(" + P(code, 4) + ", " + std::to_string(int(random() % 9)) + ", " + P(name, 10) + ", " +
               std::to_string(int(random() % 50)) + ", 0)";
      if (i % 3 == 0) {
        if (i) groups += ", ";
        groups += "(" + P(code, 4) + ", " + std::to_string(int(random() % 4)) + ", " +
                  std::to_string(int(random() % 100)) + ")";
      }
    }
    ASSERT_EQ(Cli("DELETE FROM tspsh100_100"), "");
    ASSERT_EQ(Cli("DELETE FROM tspsh200_100"), "");
    ASSERT_EQ(Cli(items), "");
    ASSERT_EQ(Cli(groups), "");
  }

  std::unique_ptr<SQLRSQDBFetch> Leaf(const char *t, int32_t company = 100) {
    return std::make_unique<SQLRSQDBFetch>(company, t);
  }
  // The leaf of the road the driver resource native_fetch chooses.
  static Tree AnyLeaf(const char *t, int32_t company = 100) { return sql_table_leaf(company, t); }
  // A column of table t at position `at` of the row read (level 0, or -1 for the enclosing row).
  Expr C(const char *t, int32_t column, int32_t at = -1, int32_t level = 0) {
    return std::make_unique<SQLRSSCColumnRef>(level, at < 0 ? column : at, columns_[t][size_t(column)]);
  }
  std::shared_ptr<SQLRSSCValueExpr> SC(const char *t, int32_t column, int32_t at = -1) { return C(t, column, at); }
  static Expr I(int32_t v) { return std::make_unique<SQLRSSCIntegerConst>(v); }
  static Expr S(const char *s) { return std::make_unique<SQLRSSCStringConst>(s, uint32_t(std::strlen(s))); }
  static Cond Cmp(Expr l, int32_t op, Expr r) {
    return std::make_unique<SQLRSSCComparison>(One(std::move(l)), op, One(std::move(r)));
  }
  static Tree Filter(Tree t, Cond c) { return std::make_unique<SQLRSFilter>(std::move(t), std::move(c)); }
  static Tree Project(Tree t, std::vector<std::shared_ptr<SQLRSSCValueExpr>> list, int32_t distinct = 0) {
    SQLRSSCValueExprRefPtrList l(list.begin(), list.end());
    return std::make_unique<SQLRSProject>(std::move(t), std::move(l), distinct);
  }
  static Tree Sort(Tree t, std::vector<std::pair<int32_t, int32_t>> keys) {
    auto k = std::make_unique<SQLSortSpecList>();
    for (auto [c, d] : keys) k->push_back(SQLSortSpec{c, -1, d});
    return std::make_unique<SQLRSSort>(std::move(t), std::move(k), 1);
  }
  static Tree Join(int32_t type, Tree l, Tree r, Cond c) {
    return std::make_unique<SQLRSJoin>(type, std::move(l), std::move(r), std::move(c));
  }
  static Tree Group(Tree t, std::vector<int32_t> columns, SQLRSGroupSpecList specs) {
    auto c = std::make_unique<SQLRSGroupColList>();
    for (int32_t k : columns) c->push_back(SQLRSGroupCol{k, -1});
    return std::make_unique<SQLRSGroup>(std::move(t), std::move(c), std::make_unique<SQLRSGroupSpecList>(std::move(specs)));
  }

  // The rows of an optimized tree: columns joined by '|', texts without their trailing blanks,
  // NULL empty; sorted unless the order counts. A failure gives "ERROR <SQLSTATE>".
  std::string Rows(SQLRowSource &tree, bool ordered) {
    std::vector<std::string> rows;
    while (tree.Fetch()) {
      std::string line;
      for (int32_t c = 0; c < tree.GetNumCols(); ++c) {
        if (c) line += '|';
        SQLValueStore *v = tree.GetValueStoreAddr(c);
        if (v->IsNull()) continue;
        if (v->GetType() == SQL_INTEGER) {
          line += std::to_string(v->GetInteger());
        } else if (v->GetType() == SQL_REAL) {
          char b[40];
          std::snprintf(b, sizeof b, "%g", v->GetReal());
          line += b;
        } else {
          std::string s(v->GetData(), v->GetLength());
          while (!s.empty() && s.back() == ' ') s.pop_back();
          line += s;
        }
      }
      rows.push_back(line);
    }
    if (!ordered) std::sort(rows.begin(), rows.end());
    std::string out;
    for (auto &r : rows) out += r + "\n";
    return out;
  }
  std::string Run(const std::function<Tree()> &make, bool ordered, bool refuse, int32_t *opens = nullptr,
                  const std::function<void()> &rebind = nullptr) {
    SQLRSQDBFetch::RefuseAllPushes(refuse);
    std::string out;
    Tree tree;
    try {
      tree = SQLRowSource::OptimizeSubtree(make());
      SQLRSQDBFetch::RefuseAllPushes(false);
      SQLPrepareContext ctx(0);
      tree->Prepare(ctx);
      tree->Attach(session_);
      int32_t before = SQLRSQDBFetch::Opens();
      tree->Exec();
      out = Rows(*tree, ordered);
      if (opens) *opens = SQLRSQDBFetch::Opens() - before;
      if (rebind) {
        rebind();
        tree->Exec();
        out += "--\n" + Rows(*tree, ordered);
      }
    } catch (const SQLException &e) {
      out = std::string("ERROR ") + e.SqlState() + "\n";
    }
    SQLRSQDBFetch::RefuseAllPushes(false);
    if (tree) tree->Close();
    return out;
  }
  std::string Expected(const std::string &sql, bool ordered) {
    if (sql.rfind("=", 0) == 0) return sql.substr(1);
    std::string text = sql;
    // The shell's LIKE compares character codes.
    if (!postgres_ && text.find(" LIKE ") != std::string::npos) text = "PRAGMA case_sensitive_like = 1; " + text;
    std::string got = Cli(text);
    if (ordered) return got;
    std::vector<std::string> rows;
    size_t at = 0;
    while (at < got.size()) {
      size_t end = got.find('\n', at);
      if (end == std::string::npos) end = got.size();
      rows.push_back(got.substr(at, end - at));
      at = end + 1;
    }
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (auto &r : rows) out += r + "\n";
    return out;
  }

  struct Case {
    const char *name;
    std::function<Tree()> make;
    bool ordered;
    std::string sql;  // "=" followed by the rows or the error where an engine answers otherwise
  };
  std::vector<Case> Corpus();
  // Which cases run on which roads: every case on the three roads; over many rows, the roads that
  // run a cursor per row; over fewer rows, what those left out.
  enum class Roads { kAll, kManyRows, kFewerRows };
  // Runs the cases through the three roads. The engine's row sources run a cursor per row of the
  // outer side for the joins and subqueries they keep (every push refused), and so do both roads
  // for a refused merge (in a subquery, for every row of the query): over many rows those run
  // only where no road does, and over fewer rows on every road.
  void RunCorpus(Roads roads = Roads::kAll) {
    for (const Case &c : Corpus()) {
      const std::string name = c.name;
      const bool merge_refused =
          name == "left join, other condition" || name == "IN over a left join subquery, nullable side filtered";
      const bool per_row = name.find("join") != std::string::npos || name.find("ORDER BY") != std::string::npos ||
                           name.find("three") != std::string::npos || name.find("subquery") != std::string::npos ||
                           name.find("EXISTS") != std::string::npos;
      if (roads == Roads::kManyRows && merge_refused) continue;
      if (roads == Roads::kFewerRows && !per_row && !merge_refused) continue;
      std::string expected = Expected(c.sql, c.ordered);
      if (roads != Roads::kManyRows || !per_row)
        EXPECT_EQ(Run(c.make, c.ordered, true), expected) << c.name << " (every push refused)";
      EXPECT_EQ(Run(c.make, c.ordered, false), expected) << c.name << " (pushed)";
      // The native road: the layer's own statements.
      dbs_server->res.native_fetch = 1;
      EXPECT_EQ(Run(c.make, c.ordered, false), expected) << c.name << " (native)";
      dbs_server->res.native_fetch = 0;
    }
  }

  std::map<std::string, std::vector<ColumnDescriptor>> columns_;
};

std::vector<Push::Case> Push::Corpus() {
  const char *t1 = "tspsh100", *t2 = "tspsh200", *t3 = "tspsh300";
  std::vector<Case> out;
  auto names_where = [&](const char *name, std::function<Cond()> cond, const std::string &where) {
    out.push_back({name, [=, this] { return Project(Filter(AnyLeaf(t1), cond()), {SC(t1, NAME)}); }, false,
                   "SELECT rtrim(name) FROM tspsh100_100 WHERE " + where});
  };
  struct Op {
    int32_t op;
    const char *text;
  };
  for (Op op : {Op{SQL_EQUAL, "="}, Op{SQL_NOT_EQUAL, "<>"}, Op{SQL_LESS_THAN, "<"}, Op{SQL_GREATER_THAN, ">"},
                Op{SQL_LESS_THAN_OR_EQUAL, "<="}, Op{SQL_GREATER_THAN_OR_EQUAL, ">="}})
    names_where(op.text, [=, this] { return Cmp(C(t1, NUM), op.op, I(2)); }, std::string("num ") + op.text + " 2");
  names_where("text =", [=, this] { return Cmp(C(t1, NAME), SQL_EQUAL, S("two")); }, "rtrim(name) = 'two'");
  // A real compared with an integer column keeps its fraction.
  names_where("integer below a real", [=, this] {
    return Cmp(C(t1, NUM), SQL_LESS_THAN, std::make_unique<SQLRSSCRealConst>(1.5));
  }, "num < 1.5");
  // A concatenation keeps the blanks of the padded text and compares padded.
  names_where("concatenation", [=, this] {
    return std::make_unique<SQLRSSCOr>(
        Cmp(std::make_unique<SQLRSSCConcatenate>(C(t1, NAME), S("|")), SQL_EQUAL, S("two       |")),
        Cmp(std::make_unique<SQLRSSCConcatenate>(C(t1, NAME), C(t1, NAME)), SQL_EQUAL, S("one       one")));
  }, "rtrim(name) IN ('two', 'one')");
  names_where("BETWEEN", [=, this] {
    return std::make_unique<SQLRSSCBetween>(One(C(t1, NUM)), One(I(2)), One(I(3)));
  }, "num BETWEEN 2 AND 3");
  names_where("IN list", [=, this] {
    SQLRSSCValueExprList m;
    m.push_back(I(1));
    m.push_back(I(5));
    m.push_back(I(7));
    return std::make_unique<SQLRSSCInSet>(C(t1, NUM), std::move(m));
  }, "num IN (1, 5, 7)");
  names_where("LIKE mixed case", [=, this] {
    return std::make_unique<SQLRSSCLike>(C(t1, NAME), S("t%"), nullptr, 1);
  }, "name LIKE 't%'");
  names_where("LIKE escape", [=, this] {
    return std::make_unique<SQLRSSCLike>(C(t1, NAME), S("a!_%"), S("!"), 1);
  }, "name LIKE 'a!_%' ESCAPE '!'");
  names_where("NOT", [=, this] { return std::make_unique<SQLRSSCNot>(Cmp(C(t1, NUM), SQL_EQUAL, I(2))); },
              "NOT (num = 2)");
  names_where("OR", [=, this] {
    return std::make_unique<SQLRSSCOr>(Cmp(C(t1, NUM), SQL_EQUAL, I(1)), Cmp(C(t1, NAME), SQL_EQUAL, S("five")));
  }, "num = 1 OR rtrim(name) = 'five'");
  names_where("division by zero", [=, this] {
    return Cmp(std::make_unique<SQLRSSCDivide>(C(t1, NUM), I(0)), SQL_EQUAL, I(1));
  }, "");
  out.back().sql = "=ERROR 22012\n";
  names_where("INTEGER overflow", [=, this] {
    return Cmp(std::make_unique<SQLRSSCAdd>(C(t1, NUM), I(2147483647)), SQL_GREATER_THAN, I(0));
  }, "");
  out.back().sql = "=ERROR 22003\n";
  names_where("negative SUBSTRING length", [=, this] {
    return Cmp(std::make_unique<SQLRSSCSubstr>(C(t1, NAME), I(1), I(-1)), SQL_EQUAL, S("x"));
  }, "");
  out.back().sql = "=ERROR 22011\n";
  // Subqueries: correlated EXISTS, IN, a scalar aggregate, a scalar one finding two rows.
  names_where("EXISTS correlated", [=, this] {
    return std::make_unique<SQLRSSCExists>(
        Filter(AnyLeaf(t2), Cmp(C(t2, CODE), SQL_EQUAL, C(t1, CODE, -1, -1))));
  }, "EXISTS (SELECT 1 FROM tspsh200_100 s WHERE s.code = tspsh100_100.code)");
  names_where("IN subquery", [=, this] {
    return std::make_unique<SQLRSSCInSubquery>(
        C(t1, CODE), Project(Filter(AnyLeaf(t2), Cmp(C(t2, QTY), SQL_GREATER_THAN, I(15))), {SC(t2, CODE)}));
  }, "code IN (SELECT code FROM tspsh200_100 WHERE qty > 15)");
  names_where("scalar MAX", [=, this] {
    return Cmp(C(t1, NUM), SQL_EQUAL,
               std::make_unique<SQLRSSCScalarSubquery>(Group(AnyLeaf(t1), {}, {SQLRSGroupSpec(SQLRSGroupSpec::MAX,
                                                                                          SC(t1, NUM))})));
  }, "num = (SELECT MAX(num) FROM tspsh100_100)");
  names_where("scalar two rows", [=, this] {
    return Cmp(C(t1, NUM), SQL_EQUAL, std::make_unique<SQLRSSCScalarSubquery>(Project(AnyLeaf(t2), {SC(t2, GRP)})));
  }, "");
  out.back().sql = "=ERROR 21000\n";

  // Subqueries over joins: inner (a table joined to itself), left, right, the constant outer
  // join, each in one subquery text.
  names_where("EXISTS over an inner join subquery", [=, this] {
    return std::make_unique<SQLRSSCExists>(
        Filter(Join(SQLRSJoin::INNER, AnyLeaf(t2), AnyLeaf(t3), Cmp(C(t2, CODE), SQL_EQUAL, C(t3, CODE, kT2 + CODE))),
               Cmp(C(t2, CODE), SQL_EQUAL, C(t1, CODE, -1, -1))));
  }, "EXISTS (SELECT 1 FROM tspsh200_100 s JOIN tspsh300_100 u ON s.code = u.code WHERE s.code = tspsh100_100.code)");
  names_where("EXISTS over a three-table join subquery", [=, this] {
    Tree inner = Join(SQLRSJoin::INNER, AnyLeaf(t2), AnyLeaf(t3), Cmp(C(t2, CODE), SQL_EQUAL, C(t3, CODE, kT2 + CODE)));
    return std::make_unique<SQLRSSCExists>(
        Filter(Join(SQLRSJoin::LEFT, std::move(inner), AnyLeaf(t1), Cmp(C(t2, CODE), SQL_EQUAL, C(t1, CODE, kT2 + kT3 + CODE))),
               Cmp(C(t1, NUM, kT2 + kT3 + NUM), SQL_EQUAL, C(t1, NUM, -1, -1))));
  }, "EXISTS (SELECT 1 FROM tspsh200_100 s JOIN tspsh300_100 u ON s.code = u.code LEFT JOIN tspsh100_100 x ON "
     "s.code = x.code WHERE x.num = tspsh100_100.num)");
  names_where("IN over a self join subquery", [=, this] {
    return std::make_unique<SQLRSSCInSubquery>(
        C(t1, CODE),
        Project(Filter(Join(SQLRSJoin::INNER, AnyLeaf(t2), AnyLeaf(t2), Cmp(C(t2, CODE), SQL_EQUAL, C(t2, CODE, kT2 + CODE))),
                       Cmp(C(t2, QTY, kT2 + QTY), SQL_GREATER_THAN, C(t2, GRP))),
                {SC(t2, CODE)}));
  }, "code IN (SELECT s.code FROM tspsh200_100 s JOIN tspsh200_100 r ON s.code = r.code WHERE r.qty > s.grp)");
  names_where("IN over a left join subquery", [=, this] {
    return std::make_unique<SQLRSSCInSubquery>(
        C(t1, CODE),
        Project(Filter(Join(SQLRSJoin::LEFT, AnyLeaf(t2), AnyLeaf(t3), Cmp(C(t2, CODE), SQL_EQUAL, C(t3, CODE, kT2 + CODE))),
                       std::make_unique<SQLRSSCIsNull>(C(t3, TAG, kT2 + TAG))),
                {SC(t2, CODE)}));
  }, "code IN (SELECT s.code FROM tspsh200_100 s LEFT JOIN tspsh300_100 u ON s.code = u.code WHERE u.tag IS NULL)");
  // Refused, the engine keeps the subquery: a join condition other than column equalities, a
  // null-supplying side with a condition of its own.
  names_where("EXISTS over a join subquery, other condition", [=, this] {
    return std::make_unique<SQLRSSCExists>(
        Filter(Join(SQLRSJoin::INNER, AnyLeaf(t2), AnyLeaf(t3), Cmp(C(t2, CODE), SQL_LESS_THAN, C(t3, CODE, kT2 + CODE))),
               Cmp(C(t2, CODE), SQL_EQUAL, C(t1, CODE, -1, -1))));
  }, "EXISTS (SELECT 1 FROM tspsh200_100 s JOIN tspsh300_100 u ON s.code < u.code WHERE s.code = tspsh100_100.code)");
  names_where("IN over a left join subquery, nullable side filtered", [=, this] {
    return std::make_unique<SQLRSSCInSubquery>(
        C(t1, CODE),
        Project(Join(SQLRSJoin::LEFT, AnyLeaf(t2), Filter(AnyLeaf(t3), Cmp(C(t3, TAG), SQL_EQUAL, S("red"))),
                     Cmp(C(t2, CODE), SQL_EQUAL, C(t3, CODE, kT2 + CODE))),
                {SC(t3, CODE, kT2 + CODE)}));
  }, "code IN (SELECT u.code FROM tspsh200_100 s LEFT JOIN (SELECT * FROM tspsh300_100 WHERE rtrim(tag) = 'red') u "
     "ON s.code = u.code)");
  names_where("scalar COUNT(*) over a right join subquery", [=, this] {
    return Cmp(C(t1, NUM), SQL_EQUAL,
               std::make_unique<SQLRSSCScalarSubquery>(Group(
                   Join(SQLRSJoin::RIGHT, AnyLeaf(t3), AnyLeaf(t2), Cmp(C(t3, CODE), SQL_EQUAL, C(t2, CODE, kT3 + CODE))),
                   {}, {SQLRSGroupSpec()})));
  }, "num = (SELECT count(*) FROM tspsh300_100 u RIGHT JOIN tspsh200_100 s ON u.code = s.code)");
  names_where("scalar COUNT(column) over a right join subquery", [=, this] {
    return Cmp(C(t1, NUM), SQL_EQUAL,
               std::make_unique<SQLRSSCScalarSubquery>(Group(
                   Join(SQLRSJoin::RIGHT, AnyLeaf(t3), AnyLeaf(t2), Cmp(C(t3, CODE), SQL_EQUAL, C(t2, CODE, kT3 + CODE))),
                   {}, {SQLRSGroupSpec(SQLRSGroupSpec::COUNT, SC(t3, TAG))})));
  }, "num = (SELECT count(u.tag) FROM tspsh300_100 u RIGHT JOIN tspsh200_100 s ON u.code = s.code)");
  for (const char *tag : {"red", "none"})
    names_where("IN over a constant outer join subquery", [=, this] {
      return std::make_unique<SQLRSSCInSubquery>(
          C(t1, CODE),
          Project(std::make_unique<SQLRSConstLeftOuterJoin>(AnyLeaf(t3), Cmp(C(t3, TAG), SQL_EQUAL, S(tag))),
                  {SC(t3, CODE)}));
    }, std::string("code IN (SELECT u.code FROM (SELECT 1 AS one) d LEFT JOIN tspsh300_100 u ON rtrim(u.tag) = '") +
           tag + "')");
  for (const char *tag : {"none", "red"})
    names_where("scalar COUNT(*) over a constant outer join subquery", [=, this] {
      return Cmp(C(t1, NUM), SQL_EQUAL,
                 std::make_unique<SQLRSSCScalarSubquery>(Group(
                     std::make_unique<SQLRSConstLeftOuterJoin>(AnyLeaf(t3), Cmp(C(t3, TAG), SQL_NOT_EQUAL, S(tag))),
                     {}, {SQLRSGroupSpec()})));
    }, std::string("num = (SELECT count(*) FROM (SELECT 1 AS one) d LEFT JOIN tspsh300_100 u ON rtrim(u.tag) <> '") +
           tag + "')");

  // Sorts over NULLs (a left join's missing rows), both directions.
  auto left_join = [=, this] {
    return Join(SQLRSJoin::LEFT, AnyLeaf(t1), AnyLeaf(t2), Cmp(C(t1, CODE), SQL_EQUAL, C(t2, CODE, kT1 + CODE)));
  };
  out.push_back({"ORDER BY ascending", [=, this] {
                   return Sort(Project(left_join(), {SC(t2, QTY, kT1 + QTY), SC(t1, NAME)}), {{0, 0}, {1, 0}});
                 }, true,
                 "SELECT s.qty, rtrim(t.name) FROM tspsh100_100 t LEFT JOIN tspsh200_100 s ON t.code = s.code "
                 "ORDER BY s.qty NULLS LAST, t.name"});
  out.push_back({"ORDER BY descending", [=, this] {
                   return Sort(Project(left_join(), {SC(t2, QTY, kT1 + QTY), SC(t1, NAME)}), {{0, 1}, {1, 1}});
                 }, true,
                 "SELECT s.qty, rtrim(t.name) FROM tspsh100_100 t LEFT JOIN tspsh200_100 s ON t.code = s.code "
                 "ORDER BY s.qty DESC NULLS FIRST, t.name DESC"});
  // Groups with each aggregate, HAVING, a scalar COUNT(*), DISTINCT.
  auto grouped = [=, this] {
    return Group(AnyLeaf(t1), {NUM},
                 {SQLRSGroupSpec(NUM, -1), SQLRSGroupSpec(), SQLRSGroupSpec(SQLRSGroupSpec::MIN, SC(t1, NAME)),
                  SQLRSGroupSpec(SQLRSGroupSpec::MAX, SC(t1, CODE)), SQLRSGroupSpec(SQLRSGroupSpec::SUM, SC(t1, NUM)),
                  SQLRSGroupSpec(SQLRSGroupSpec::COUNT, SC(t1, CODE))});
  };
  out.push_back({"GROUP BY", grouped, false,
                 "SELECT num, count(*), rtrim(min(name)), rtrim(max(code)), sum(num), count(code) FROM tspsh100_100 "
                 "GROUP BY num"});
  out.push_back({"HAVING", [=] {
                   Expr count = std::make_unique<SQLRSSCColumnRef>(0, 1, ColumnDescriptor(SQL_INTEGER, "", 4, 0,
                                                                                       ColumnDescriptor::FIXED, 1, 1));
                   return Filter(grouped(), Cmp(std::move(count), SQL_GREATER_THAN, I(1)));
                 }, false,
                 "SELECT num, count(*), rtrim(min(name)), rtrim(max(code)), sum(num), count(code) FROM tspsh100_100 "
                 "GROUP BY num HAVING count(*) > 1"});
  out.push_back({"GROUP BY over NULLs", [=, this] {
                   return Group(left_join(), {kT1 + GRP},
                                {SQLRSGroupSpec(kT1 + GRP, -1), SQLRSGroupSpec(),
                                 SQLRSGroupSpec(SQLRSGroupSpec::MAX, SC(t1, NUM))});
                 }, false,
                 "SELECT s.grp, count(*), max(t.num) FROM tspsh100_100 t LEFT JOIN tspsh200_100 s ON t.code = s.code "
                 "GROUP BY s.grp"});
  // An INTEGER SUM within 32 bits stands whatever its running sums (the same rows in either
  // order); outside them it fails, on every road.
  for (const char *name : {"up", "down"})
    out.push_back({name[0] == 'u' ? "SUM, a running sum outside 32 bits" : "SUM, the same rows in the other order",
                   [=, this] {
                     return Group(Filter(AnyLeaf(t1, 200), Cmp(C(t1, NAME), SQL_EQUAL, S(name))), {},
                                  {SQLRSGroupSpec(SQLRSGroupSpec::SUM, SC(t1, NUM))});
                   }, false, std::string("SELECT sum(num) FROM tspsh100_200 WHERE rtrim(name) = '") + name + "'"});
  out.push_back({"GROUP BY, running sums outside 32 bits", [=, this] {
                   return Group(AnyLeaf(t1, 200), {NAME},
                                {SQLRSGroupSpec(NAME, -1), SQLRSGroupSpec(SQLRSGroupSpec::SUM, SC(t1, NUM))});
                 }, false, "SELECT rtrim(name), sum(num) FROM tspsh100_200 GROUP BY name"});
  out.push_back({"SUM outside 32 bits", [=, this] {
                   return Group(AnyLeaf(t1, 200), {}, {SQLRSGroupSpec(SQLRSGroupSpec::SUM, SC(t1, NUM))});
                 }, false, "=ERROR 22003\n"});
  out.push_back({"COUNT(*)", [=, this] { return Group(Filter(AnyLeaf(t1), Cmp(C(t1, NUM), SQL_GREATER_THAN, I(100))), {}, {SQLRSGroupSpec()}); },
                 false, "SELECT count(*) FROM tspsh100_100 WHERE num > 100"});
  out.push_back({"DISTINCT", [=, this] { return Project(AnyLeaf(t1), {SC(t1, NUM)}, 1); }, false,
                 "SELECT DISTINCT num FROM tspsh100_100"});
  // Joins: inner, left, right, three tables, the constant outer join.
  out.push_back({"inner join", [=, this] {
                   return Project(Join(SQLRSJoin::INNER, AnyLeaf(t1), AnyLeaf(t2),
                                       Cmp(C(t1, CODE), SQL_EQUAL, C(t2, CODE, kT1 + CODE))),
                                  {SC(t1, NAME), SC(t2, QTY, kT1 + QTY)});
                 }, false,
                 "SELECT rtrim(t.name), s.qty FROM tspsh100_100 t JOIN tspsh200_100 s ON t.code = s.code"});
  out.push_back({"left join", [=, this] { return Project(left_join(), {SC(t1, NAME), SC(t2, QTY, kT1 + QTY)}); }, false,
                 "SELECT rtrim(t.name), s.qty FROM tspsh100_100 t LEFT JOIN tspsh200_100 s ON t.code = s.code"});
  out.push_back({"right join", [=, this] {
                   return Project(Join(SQLRSJoin::RIGHT, AnyLeaf(t1), AnyLeaf(t2),
                                       Cmp(C(t1, CODE), SQL_EQUAL, C(t2, CODE, kT1 + CODE))),
                                  {SC(t1, NAME), SC(t2, QTY, kT1 + QTY)});
                 }, false,
                 "SELECT rtrim(t.name), s.qty FROM tspsh200_100 s LEFT JOIN tspsh100_100 t ON t.code = s.code"});
  out.push_back({"three tables", [=, this] {
                   Tree inner = Join(SQLRSJoin::INNER, AnyLeaf(t1), AnyLeaf(t2),
                                     Cmp(C(t1, CODE), SQL_EQUAL, C(t2, CODE, kT1 + CODE)));
                   return Project(Join(SQLRSJoin::LEFT, std::move(inner), AnyLeaf(t3),
                                       Cmp(C(t1, CODE), SQL_EQUAL, C(t3, CODE, kT1 + kT2 + CODE))),
                                  {SC(t1, NAME), SC(t2, QTY, kT1 + QTY), SC(t3, TAG, kT1 + kT2 + TAG)});
                 }, false,
                 "SELECT rtrim(t.name), s.qty, rtrim(u.tag) FROM tspsh100_100 t JOIN tspsh200_100 s ON t.code = s.code "
                 "LEFT JOIN tspsh300_100 u ON t.code = u.code"});
  out.push_back({"left join, other condition", [=, this] {
                   return Project(Join(SQLRSJoin::LEFT, AnyLeaf(t1), AnyLeaf(t2),
                                       Cmp(C(t1, NUM), SQL_LESS_THAN, C(t2, GRP, kT1 + GRP))),
                                  {SC(t1, CODE), SC(t2, CODE, kT1 + CODE)});
                 }, false,
                 "SELECT rtrim(t.code), rtrim(s.code) FROM tspsh100_100 t LEFT JOIN tspsh200_100 s ON t.num < s.grp"});
  for (int32_t at_least : {5, 100})
    out.push_back({"constant outer join", [=, this] {
                     return Project(std::make_unique<SQLRSConstLeftOuterJoin>(
                                        AnyLeaf(t1), Cmp(C(t1, NAME), SQL_EQUAL, S(at_least == 5 ? "five" : "none"))),
                                    {SC(t1, NAME)});
                   }, false,
                   std::string("SELECT rtrim(t.name) FROM (SELECT 1 AS one) d LEFT JOIN tspsh100_100 t ON rtrim(t.name) = '") +
                       (at_least == 5 ? "five" : "none") + "'"});
  // Unions, over two tables and over two companies' tables.
  for (int32_t all : {0, 1})
    out.push_back({all ? "UNION ALL" : "UNION", [=, this] {
                     return std::make_unique<SQLRSUnion>(Project(AnyLeaf(t1), {SC(t1, CODE)}),
                                                         Project(AnyLeaf(t2), {SC(t2, CODE)}), all);
                   }, false,
                   std::string("SELECT rtrim(code) FROM tspsh100_100 UNION") + (all ? " ALL" : "") +
                       " SELECT rtrim(code) FROM tspsh200_100"});
  out.push_back({"two companies", [=, this] {
                   return std::make_unique<SQLRSUnion>(Project(AnyLeaf(t1), {SC(t1, NAME)}),
                                                       Project(AnyLeaf(t1, 200), {SC(t1, NAME)}), 1);
                 }, false, "SELECT rtrim(name) FROM tspsh100_100 UNION ALL SELECT rtrim(name) FROM tspsh100_200"});
  return out;
}

// ---- The messages ------------------------------------------------------------------------------

TEST_P(Push, AFilterTakesWhatConvertsAndRollsBackTheRest) {
  // WHERE num = ? AND ? = (SELECT grp FROM tspsh200): the scalar subquery may find two rows, so
  // the second conjunct stays above and its parameter's binding goes.
  SQLParameter p1, p2;
  p1.Describe(SQL_INTEGER, 4, 1);
  p2.Describe(SQL_INTEGER, 4, 1);
  auto leaf = Leaf("tspsh100");
  SQLRSQDBFetch &f = *leaf;
  Cond rest;
  Tree t = std::move(leaf);
  t = t->PushFilter(std::move(t),
                    std::make_unique<SQLRSSCAnd>(
                        Cmp(C("tspsh100", NUM), SQL_EQUAL, std::make_unique<SQLRSSCParameterRef>(&p1)),
                        Cmp(std::make_unique<SQLRSSCParameterRef>(&p2), SQL_EQUAL,
                            std::make_unique<SQLRSSCScalarSubquery>(Project(Leaf("tspsh200"), {SC("tspsh200", GRP)})))),
                    rest);
  ASSERT_NE(rest, nullptr);
  EXPECT_NE(f.Request().select.where, nullptr);
  ASSERT_EQ(f.Parameters().Parameters().size(), 1u);
  EXPECT_EQ(f.Parameters().Parameters()[0].parameter, &p1);
  // A refused push leaves everything as it was.
  SQLRSQDBFetch::RefuseAllPushes(true);
  QpNode *where = f.Request().select.where;
  Cond again;
  t = t->PushFilter(std::move(t), Cmp(C("tspsh100", NUM), SQL_EQUAL, I(3)), again);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(f.Request().select.where, where);
  EXPECT_EQ(f.Parameters().Parameters().size(), 1u);
}

TEST_P(Push, GroupsSortsAndProjectionsAnswerAsTheSelectTakesThem) {
  const char *t1 = "tspsh100";
  {
    // COUNT(*) alone: one INTEGER column of flags 322; a filter then goes to HAVING.
    auto leaf = Leaf(t1);
    SQLRSQDBFetch &f = *leaf;
    Tree t = std::move(leaf);
    auto columns = std::make_unique<SQLRSGroupColList>();
    auto specs = std::make_unique<SQLRSGroupSpecList>(SQLRSGroupSpecList{SQLRSGroupSpec()});
    int32_t accepted = 0;
    t = t->PushGroup(std::move(t), columns, specs, accepted);
    EXPECT_EQ(accepted, 1);
    ASSERT_EQ(f.GetNumCols(), 1);
    EXPECT_EQ(f.GetColumnDescriptor(0)->type, SQL_INTEGER);
    EXPECT_EQ(f.ColumnIds().Lookup(0, 0)->flags, 322u);
    Cond rest;
    t = t->PushFilter(std::move(t), Cmp(std::make_unique<SQLRSSCColumnRef>(0, 0, *f.GetColumnDescriptor(0)),
                                        SQL_GREATER_THAN, I(1)), rest);
    EXPECT_EQ(rest, nullptr);
    EXPECT_NE(f.Request().select.having, nullptr);
    EXPECT_EQ(f.Request().select.where, nullptr);
    // A second grouping is refused.
    auto c2 = std::make_unique<SQLRSGroupColList>();
    auto s2 = std::make_unique<SQLRSGroupSpecList>(SQLRSGroupSpecList{SQLRSGroupSpec()});
    t = t->PushGroup(std::move(t), c2, s2, accepted);
    EXPECT_EQ(accepted, 0);
  }
  {
    // PushSort with kind 4 answers the layer's kind (both engines place NULLs as the shell: after
    // the data, 2, which a union merging two sorted sides reads).
    SQLRSQDBFetch f(100, t1);
    auto keys = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{NUM, -1, 1}});
    int32_t kind = 4;
    EXPECT_TRUE(f.PushSort(keys, kind));
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(keys, nullptr);
    auto other = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{NUM, -1, 0}});
    kind = 1;
    SQLRSQDBFetch g(100, t1);
    EXPECT_FALSE(g.PushSort(other, kind));
    EXPECT_FALSE(g.Sorted());
  }
  {
    // f(a, b) in a projection: a in its place, b at the end; the fetch takes the rest.
    auto leaf = Leaf(t1);
    SQLRSQDBFetch &f = *leaf;
    Tree t = std::move(leaf);
    SQLRSSCValueExprRefPtrList list{std::make_shared<SQLRSSCAdd>(C(t1, NUM), C(t1, AMT)), SC(t1, CODE), I(7)};
    int32_t distinct = 0;
    t = t->PushProject(std::move(t), list, distinct);
    ASSERT_EQ(list.size(), 4u);
    auto column = [&](size_t i) {
      return list[i]->IsColumnRef() ? static_cast<SQLRSSCColumnRef &>(*list[i]).GetColumn() : -1;
    };
    EXPECT_EQ(column(0), NUM);
    EXPECT_EQ(column(1), CODE);
    EXPECT_TRUE(list[2]->IsIntegerConst());
    EXPECT_EQ(column(3), AMT);
    EXPECT_EQ(f.GetNumCols(), 4);
    EXPECT_EQ(f.ColumnIds().Lookup(0, 2)->flags, uint32_t(QDB_CID_CONSTANT));
    EXPECT_EQ(f.ColumnIds().Lookup(0, 2)->extra, 7);
  }
  {
    // A correlated subquery in the list: the column it reads of this row (its own level -1) is
    // delivered, at the end.
    auto leaf = Leaf(t1);
    SQLRSQDBFetch &f = *leaf;
    Tree t = std::move(leaf);
    Tree inner = Filter(Leaf("tspsh200"), Cmp(C("tspsh200", QTY), SQL_GREATER_THAN, C(t1, AMT, -1, -1)));
    SQLRSSCValueExprRefPtrList list{SC(t1, CODE), std::make_shared<SQLRSSCScalarSubquery>(std::move(inner))};
    int32_t distinct = 0;
    t = t->PushProject(std::move(t), list, distinct);
    ASSERT_EQ(list.size(), 2u);
    ASSERT_TRUE(list[1]->IsColumnRef());
    EXPECT_EQ(static_cast<SQLRSSCColumnRef &>(*list[1]).GetColumn(), AMT);
    EXPECT_EQ(f.GetNumCols(), 2);
  }
  {
    // A projection of no column at all delivers the constant 1.
    auto leaf = Leaf(t1);
    SQLRSQDBFetch &f = *leaf;
    Tree t = std::move(leaf);
    SQLRSSCValueExprRefPtrList list;
    int32_t distinct = 0;
    t = t->PushProject(std::move(t), list, distinct);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0]->IsIntegerConst());
    EXPECT_EQ(f.GetNumCols(), 1);
  }
}

TEST_P(Push, UnionsMergeCompatibleColumnsOnly) {
  // tspsh100's num (INTEGER) with amt (DOUBLE) merges, REAL; with ratio (FLOAT) it does not.
  struct Row {
    int32_t other;
    bool merged;
    int32_t type;
  };
  for (Row r : {Row{AMT, true, SQL_REAL}, Row{RATIO, false, SQL_INTEGER}, Row{NUM, true, SQL_INTEGER}}) {
    Tree left = SQLRowSource::OptimizeSubtree(Project(Leaf("tspsh100"), {SC("tspsh100", NUM)}));
    Tree right = SQLRowSource::OptimizeSubtree(Project(Leaf("tspsh100"), {SC("tspsh100", r.other)}));
    SQLRowSource *receiver = right.get();
    Tree merged = receiver->MergeUnion(right, left, 1);
    EXPECT_EQ(merged != nullptr, r.merged) << r.other;
    SQLRowSource &result = merged ? *merged : *left;
    EXPECT_EQ(result.GetColumnDescriptor(0)->type, r.type) << r.other;
    if (!merged) {
      EXPECT_NE(right, nullptr);
      EXPECT_FALSE(static_cast<SQLRSQDBFetch &>(*left).IsUnion());
    }
  }
}

TEST_P(Push, AnOuterJoinKeepsItsPreservedSideLeftOfTheEquality) {
  // b.x = a.y with a preserved (a left join of a and b): stored as a.y, b.x with operator 24.
  std::unique_ptr<SQLRSQDBFetch> a = Leaf("tspsh100"), b = Leaf("tspsh200");
  SQLRSQDBFetch &fa = *a;
  const QPSTable *ta = fa.Request().select.tables[0], *tb = b->Request().select.tables[0];
  Tree other = std::move(b);
  Cond condition = Cmp(C("tspsh200", CODE, kT1 + CODE), SQL_EQUAL, C("tspsh100", CODE));
  int32_t accepted = 0;
  Tree t = fa.CreateLeftOuterJoin(std::move(a), SQLRSJoin::LEFT, other, condition, accepted);
  ASSERT_EQ(accepted, 1);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(fa.TableCount(), 2);
  EXPECT_EQ(fa.GetNumCols(), kT1 + kT2);
  QpNode *n = fa.Request().select.where;
  ASSERT_NE(n, nullptr);
  ASSERT_TRUE(n->flags & QPN_LEAF);
  auto *e = static_cast<QpExpr *>(n->child);
  EXPECT_EQ(e->op, QP_REF_CLEAR);
  auto table = [](const QpOperand *o) {
    if (o->kind == QpsCombined) o = static_cast<const QpOperandList *>(o->value.ptr)->operand;
    return o->kind == QpsColumn ? static_cast<const QsColumnRef *>(o->value.ptr)->table : nullptr;
  };
  EXPECT_EQ(table(e->left), &ta->qs);
  EXPECT_EQ(table(e->right), &tb->qs);

  // Any other comparison refuses the merge and leaves both fetches as they were.
  std::unique_ptr<SQLRSQDBFetch> c = Leaf("tspsh100"), d = Leaf("tspsh200");
  SQLRSQDBFetch &fc = *c;
  Tree od = std::move(d);
  Cond less = Cmp(C("tspsh100", NUM), SQL_LESS_THAN, C("tspsh200", GRP, kT1 + GRP));
  Tree u = fc.CreateLeftOuterJoin(std::move(c), SQLRSJoin::LEFT, od, less, accepted);
  EXPECT_EQ(accepted, 0);
  EXPECT_NE(od, nullptr);
  EXPECT_NE(less, nullptr);
  EXPECT_EQ(fc.TableCount(), 1);
  EXPECT_EQ(fc.GetNumCols(), kT1);
  EXPECT_EQ(fc.Request().select.where, nullptr);
  EXPECT_TRUE(fc.Parameters().Parameters().empty());
}

TEST_P(Push, HintsGoToTheCursorAndTheSelect) {
  SQLRSQDBFetch f(100, "tspsh100");
  SQLHints h;
  h.SetArrayFetching(1);
  h.SetArrayFetchingSize(50);
  h.SetOrdered();
  h.SetRowMode(0);
  h.SetString("not printed");
  f.PushHints(h);
  EXPECT_EQ(f.FetchHints().mask, uint32_t(QPH_ARRAY_FETCH | QPH_ARRAY_SIZE));
  EXPECT_EQ(f.FetchHints().array_size, 50);
  ASSERT_NE(f.QueryHints(), nullptr);
  EXPECT_EQ(f.QueryHints()->mask, uint32_t(QPH_ORDERED | QPH_ROW_MODE));
  EXPECT_EQ(f.QueryHints()->row_mode, 2);
  // No hints only where the select has none of its own.
  SQLHints none;
  none.SetNoHints();
  f.PushHints(none);
  EXPECT_FALSE(f.QueryHints()->mask & QPH_NO_HINTS);
  SQLRSQDBFetch g(100, "tspsh100");
  g.PushHints(none);
  EXPECT_TRUE(g.QueryHints()->mask & QPH_NO_HINTS);
  g.PushHints(h);
  EXPECT_EQ(g.QueryHints()->mask, uint32_t(QPH_NO_HINTS));
}

// AVG prints in each engine's own digits: the pushed and the refused roads agree, and agree with
// the engine's value to the shell's digits.
TEST_P(Push, AveragesAgreeOnBothRoads) {
  Fill();
  if (HasFatalFailure()) return;
  auto make = [&] {
    return Group(Leaf("tspsh100"), {NUM},
                 {SQLRSGroupSpec(NUM, -1), SQLRSGroupSpec(SQLRSGroupSpec::AVG, SC("tspsh100", AMT)),
                  SQLRSGroupSpec(SQLRSGroupSpec::AVG, SC("tspsh100", NUM))});
  };
  std::string pushed = Run(make, false, false);
  EXPECT_EQ(pushed, Run(make, false, true));
  EXPECT_EQ(pushed, "0|7|0\n1|1.5|1\n2|1|2\n3|3|3\n5|10|5\n");
}

// ---- The differential ----------------------------------------------------------------------------

TEST_P(Push, TheCorpusAnswersAlikeOnEveryRoad) {
  Fill();
  if (HasFatalFailure()) return;
  RunCorpus();
}

TEST_P(Push, APushedJoinRunsAsOneCursor) {
  Fill();
  if (HasFatalFailure()) return;
  auto join = [&] {
    return Project(Join(SQLRSJoin::INNER, Leaf("tspsh100"), Leaf("tspsh200"),
                        Cmp(C("tspsh100", CODE), SQL_EQUAL, C("tspsh200", CODE, kT1 + CODE))),
                   {SC("tspsh100", NAME)});
  };
  int32_t pushed = 0, refused = 0;
  // The plan under trace bit 0x100: one SQL text for the one cursor.
  sql_trace_set_resources(0400, 0);
  SQLTrace::Refresh();
  testing::internal::CaptureStderr();
  std::string rows = Run(join, false, false, &pushed);
  std::string trace = testing::internal::GetCapturedStderr();
  sql_trace_set_resources(0, 0);
  SQLTrace::Refresh();
  EXPECT_EQ(rows, Run(join, false, true, &refused));
  EXPECT_EQ(pushed, 1);
  EXPECT_EQ(refused, 2);
  size_t texts = 0;
  for (size_t at = trace.find("RSFetch SQL: "); at != std::string::npos; at = trace.find("RSFetch SQL: ", at + 1)) ++texts;
  EXPECT_EQ(texts, 1u) << trace;
  EXPECT_NE(trace.find("\"tspsh100_100\" a0,\"tspsh200_100\" a1 WHERE a0.\"code\" = a1.\"code\""), std::string::npos)
      << trace;
}

// A subquery over a join goes into the one select of the query: its text joins the tables by
// their aliases (LEFT JOIN ... ON for an outer join, the constant outer join's table joined to one
// row of constants). SQLite keeps scalar subqueries (a second row must raise 21000), which then
// run as cursors of their own; COUNT of a column over an outer join is no subquery text.
TEST_P(Push, SubqueriesOverJoinsAreOneText) {
  Fill();
  if (HasFatalFailure()) return;
  struct Want {
    const char *name;
    bool scalar;
    const char *text;  // in the outer select's text, "!" followed by a text in none
  } wants[] = {
      {"EXISTS over an inner join subquery", false,
       "EXISTS (SELECT a1.\"code\" FROM \"tspsh200_100\" a1,\"tspsh300_100\" a2 WHERE a1.\"code\" = a2.\"code\""},
      {"EXISTS over a three-table join subquery", false,
       "EXISTS (SELECT a1.\"code\" FROM ( \"tspsh200_100\" AS a1 LEFT  JOIN  \"tspsh100_100\" AS a3 ON a1.\"code\" = "
       "a3.\"code\"),\"tspsh300_100\" a2 WHERE a1.\"code\" = a2.\"code\" AND a3.\"num\" = a0.\"num\")"},
      {"IN over a self join subquery", false,
       "IN (SELECT a1.\"code\" FROM \"tspsh200_100\" a1,\"tspsh200_100\" a2 WHERE a1.\"code\" = a2.\"code\" AND "
       "a2.\"qty\" > a1.\"grp\")"},
      {"IN over a left join subquery", false,
       "IN (SELECT a1.\"code\" FROM ( \"tspsh200_100\" AS a1 LEFT  JOIN  \"tspsh300_100\" AS a2 ON a1.\"code\" = "
       "a2.\"code\") WHERE (a2.\"tag\" IS NULL ))"},
      {"scalar COUNT(*) over a right join subquery", true,
       "= (SELECT COUNT(*) FROM ( \"tspsh200_100\" AS a2 LEFT  JOIN  \"tspsh300_100\" AS a1 ON a2.\"code\" = "
       "a1.\"code\"))"},
      {"scalar COUNT(column) over a right join subquery", true, "!COUNT("},
      {"EXISTS over a join subquery, other condition", false, "!EXISTS ("},
      {"IN over a left join subquery, nullable side filtered", false, "!IN ("},
      {"IN over a constant outer join subquery", false,
       "IN (SELECT a1.\"code\" FROM (SELECT 1) AS one_row LEFT JOIN \"tspsh300_100\" AS a1 ON a1.\"tag\" = "},
      {"scalar COUNT(*) over a constant outer join subquery", true,
       "= (SELECT COUNT(*) FROM (SELECT 1) AS one_row LEFT JOIN \"tspsh300_100\" AS a1 ON a1.\"tag\" <> "},
  };
  std::map<std::string, std::function<Tree()>> corpus;
  for (const Case &c : Corpus()) corpus.emplace(c.name, c.make);
  for (const Want &w : wants) {
    ASSERT_TRUE(corpus.count(w.name)) << w.name;
    sql_trace_set_resources(0400, 0);
    SQLTrace::Refresh();
    testing::internal::CaptureStderr();
    int32_t opens = 0;
    Run(corpus[w.name], false, false, &opens);
    std::string trace = testing::internal::GetCapturedStderr();
    sql_trace_set_resources(0, 0);
    SQLTrace::Refresh();
    if (w.text[0] == '!') {
      EXPECT_EQ(trace.find(w.text + 1), std::string::npos) << w.name << "\n" << trace;
      continue;
    }
    bool one = postgres_ || !w.scalar;
    EXPECT_EQ(opens == 1, one) << w.name << "\n" << trace;
    if (one) EXPECT_NE(trace.find(w.text), std::string::npos) << w.name << "\n" << trace;
  }
}

TEST_P(Push, ParametersAreBoundAgainAtEachExecution) {
  Fill();
  if (HasFatalFailure()) return;
  SQLParameter p;
  p.Describe(SQL_INTEGER, 4, 1);
  p.SetInteger(2);
  auto make = [&] {
    return Sort(Project(Filter(Leaf("tspsh100"), Cmp(C("tspsh100", NUM), SQL_GREATER_THAN_OR_EQUAL,
                                                     std::make_unique<SQLRSSCParameterRef>(&p))),
                        {SC("tspsh100", CODE)}),
                {{0, 0}});
  };
  auto rebind = [&] { p.SetInteger(4); };
  std::string expected = Cli("SELECT rtrim(code) FROM tspsh100_100 WHERE num >= 2 ORDER BY code") + "--\n" +
                         Cli("SELECT rtrim(code) FROM tspsh100_100 WHERE num >= 4 ORDER BY code");
  for (bool refuse : {true, false}) {
    p.SetInteger(2);
    EXPECT_EQ(Run(make, true, refuse, nullptr, rebind), expected) << refuse;
  }
}

// A REAL parameter given INTEGER values stays REAL: the engine's division by it is no integer one.
TEST_P(Push, ARealParameterKeepsItsTypeForIntegerValues) {
  Fill();
  if (HasFatalFailure()) return;
  SQLParameter p;
  p.Describe(SQL_REAL, 8, 1);
  auto make = [&] {
    return Sort(Project(Filter(Leaf("tspsh100"),
                               Cmp(std::make_unique<SQLRSSCDivide>(C("tspsh100", NUM),
                                                                   std::make_unique<SQLRSSCParameterRef>(&p)),
                                   SQL_GREATER_THAN, std::make_unique<SQLRSSCRealConst>(1.2))),
                        {SC("tspsh100", CODE)}),
                {{0, 0}});
  };
  auto rebind = [&] { p.SetInteger(4); };
  std::string expected = Cli("SELECT rtrim(code) FROM tspsh100_100 WHERE num / 2.0 > 1.2 ORDER BY code") + "--\n" +
                         Cli("SELECT rtrim(code) FROM tspsh100_100 WHERE num / 4.0 > 1.2 ORDER BY code");
  for (bool refuse : {true, false}) {
    p.SetInteger(2);
    EXPECT_EQ(Run(make, true, refuse, nullptr, rebind), expected) << refuse;
  }
}

// 2,000 random items on the roads that read them in one statement, then the first 100 of them on
// every road for the cases that run a cursor per row: every case is compared on the three roads.
TEST_P(Push, RandomDataAnswersAlikeOnEveryRoad) {
  FillOtherCompany();
  RandomFill(2000);
  if (HasFatalFailure()) return;
  RunCorpus(Roads::kManyRows);
  RandomFill(100);
  if (HasFatalFailure()) return;
  RunCorpus(Roads::kFewerRows);
}

INSTANTIATE_TEST_SUITE_P(Engines, Push, kEngines, EngineName);

}  // namespace
