// The fetch leaf end to end on SQLite and PostgreSQL: a leaf over a table of every column kind
// reads what the engine's own client reads, conditions pushed into it give the rows of the same
// query run by sqlite3 and psql (LIKE by character codes, without an escape character unless one
// is given), refused conditions stay with the engine's row sources, a parameter of another length
// re-binds and opens the cursor again, the end of the set, SkipRows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/al_mem.h"
#include "base/al_res.h"
#include "base/al_trace.h"
#include "driver/dbs_dbcall_trace.h"
#include "driver/dbs_session.h"
#include "driver/sqlagent/qps_free_tree.h"
#include "driver/sqlagent/qps_records.h"
#include "driver/sqlagent/qps_subquery.h"
#include "driver/sqlagent/sql_create_rs_tree.h"
#include "driver/sqlagent/sql_missing_dds.h"
#include "driver/sqlagent/sql_rs_qdb_fetch.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "driver/sqlagent/sqlagent.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_hints.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rsexpr/sql_prepare_context.h"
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

// The columns of tsfch100 in the schema's order.
enum { CODE, GRADE, QTY, NUM, AMOUNT, DAY, STAMP, BITS, HIST, NAME, RCD_UTC };

class SqlFetch : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    sqlagent_install();
    sql_schema_cache_clear();
    ASSERT_EQ(Define("tsfch100", 100, 0, "sqlfetch.ddl"), 0);
    ASSERT_EQ(Table(0xc004, "tsfch100").code, 0);
    auto raw = [&](const char *hex) {
      return postgres_ ? std::string("decode('") + hex + "', 'hex')" : std::string("X'") + hex + "'";
    };
    std::string rows = "('a   ', 1, -2, 100, 1.5, 738000, -5, " + raw("00ff10") + ", 1, 2, 3, 'xa        ')," +
                       "('b   ', 255, 7, -2147483648, -0.25, 1, 2147483647, " + raw("616263") +
                       ", 4, 5, 6, 'xA_%      ')," + "('c   ', 0, 0, 5, 0, 0, 0, " + raw("000000") +
                       ", 0, 0, 0, 'a\\_b      ')," + "('d   ', 2, -1, 7, 3, 2, -2147483648, " + raw("7f7f7f") +
                       ", 7, 8, 9, 'Xbcdef    ')";
    ASSERT_EQ(Cli("INSERT INTO tsfch100_100 (code, grade, qty, num, amount, day, stamp, bits, hist_1, hist_2, "
                  "hist_3, name) VALUES " + rows),
              "");
  }
  void TearDown() override {
    sql_schema_cache_clear();
    EngineTest::TearDown();
  }

  std::unique_ptr<SQLRSQDBFetch> Leaf() { return std::make_unique<SQLRSQDBFetch>(100, "tsfch100"); }

  static Expr Col(SQLRSQDBFetch &leaf, int n) {
    return std::make_unique<SQLRSSCColumnRef>(0, n, *leaf.GetColumnDescriptor(n));
  }
  static Expr Int(int v) { return std::make_unique<SQLRSSCIntegerConst>(v); }
  static Expr Str(const std::string &s) { return std::make_unique<SQLRSSCStringConst>(s.data(), uint32_t(s.size())); }
  static SQLRSSCValueExprList List(Expr a) {
    SQLRSSCValueExprList l;
    l.push_back(std::move(a));
    return l;
  }
  static Cond Cmp(Expr a, int op, Expr b) {
    return std::make_unique<SQLRSSCComparison>(List(std::move(a)), op, List(std::move(b)));
  }
  static Cond Like(Expr v, const std::string &pattern, Expr escape = nullptr) {
    return std::make_unique<SQLRSSCLike>(std::move(v), Str(pattern), std::move(escape), 1);
  }

  // Takes the condition into the leaf; false when the leaf leaves it to the engine's row sources.
  static bool Push(SQLRSQDBFetch *&leaf, std::unique_ptr<SQLRowSource> &owner, Cond c) {
    Cond rest;
    owner = SQLRSSend(std::move(owner), &SQLRowSource::PushFilter, std::move(c), rest);
    leaf = static_cast<SQLRSQDBFetch *>(owner.get());
    return rest == nullptr;
  }

  // A value as the clients print it: numbers in decimal, text without its blank padding, raw in
  // hexadecimal, NULL empty.
  static std::string Text(const SQLValueStore &v) {
    if (v.GetType() == SQL_ARRAY) {
      std::string out;
      for (uint32_t i = 0; i < 3; ++i) out += (i ? "|" : "") + Text(v.Element(i));
      return out;
    }
    if (v.IsNull()) return "";
    char buf[64];
    switch (v.GetType()) {
      case SQL_INTEGER:
      case SQL_DATE: return std::to_string(v.GetInteger());
      case SQL_TIMESTAMP: return std::to_string(v.GetInt64());
      case SQL_REAL: std::snprintf(buf, sizeof buf, "%g", v.GetReal()); return buf;
      case SQL_RAW: {
        std::string out;
        for (uint32_t i = 0; i < v.GetLength(); ++i)
          std::snprintf(buf, sizeof buf, "%02x", uint8_t(v.GetData()[i])), out += buf;
        return out;
      }
      default: {
        std::string s(v.GetData(), v.GetLength());
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
      }
    }
  }

  // The rows of the prepared, attached and executed tree, sorted.
  std::string Rows(SQLRowSource &rs) {
    std::vector<std::string> rows;
    while (rs.Fetch()) {
      std::string r;
      for (int i = 0; i < rs.GetNumCols(); ++i) r += (i ? "|" : "") + Text(*rs.GetValueStoreAddr(i));
      rows.push_back(r);
    }
    EXPECT_EQ(dbs_errno, 0);
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string &r : rows) out += r + "\n";
    return out;
  }
  std::string Run(SQLRowSource &rs) {
    SQLPrepareContext ctx(0);
    rs.Prepare(ctx);
    rs.Attach(session_);
    rs.Exec();
    std::string out = Rows(rs);
    rs.Close();
    return out;
  }
  // The same rows of the engine's own client for a WHERE text (empty: all).
  std::string Hand(const std::string &where) {
    std::string hex = postgres_ ? "encode(bits, 'hex')" : "lower(hex(bits))";
    std::string real = postgres_ ? "amount::text" : "printf('%g', amount)";
    std::string sql = "SELECT rtrim(code), grade, qty, num, " + real + ", day, stamp, " + hex +
                      ", hist_1, hist_2, hist_3, rtrim(name), 0 FROM tsfch100_100" +
                      (where.empty() ? "" : " WHERE " + where);
    if (!postgres_) sql = "PRAGMA case_sensitive_like=ON;" + sql;
    std::istringstream in(Cli(sql));
    std::vector<std::string> rows;
    for (std::string l; std::getline(in, l);) rows.push_back(l);
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string &r : rows) out += r + "\n";
    return out;
  }
};

// Every column kind reads as the engine holds it: byte 255 unsigned, a short -2, the INTEGER
// limits, reals, dates and times as their numbers (a negative time too), raw bytes, the array of
// three, the pseudo rcd_utc 0.
TEST_P(SqlFetch, EveryColumnKindReadsAsTheClientReadsIt) {
  std::unique_ptr<SQLRowSource> leaf = Leaf();
  ASSERT_EQ(leaf->GetNumCols(), 11);
  EXPECT_EQ(leaf->GetColumnDescriptor(HIST)->depth, 3);
  EXPECT_EQ(leaf->GetColumnDescriptor(RCD_UTC)->type, SQL_TIMESTAMP);
  std::string hand = Hand("");
  EXPECT_NE(hand.find("b|255|7|-2147483648|-0.25|1|2147483647|616263|4|5|6|xA_%|0"), std::string::npos) << hand;
  EXPECT_EQ(Run(*leaf), hand);
}

// Array elements by an integer constant in a projection: the select reads those elements alone;
// an index outside the array, or one that is not a constant, leaves the indexing to the
// projection above over the whole array. Every road gives the client's rows.
TEST_P(SqlFetch, ArrayElementsProjectInTheSelect) {
  auto element = [](SQLRSQDBFetch &l, Expr index) {
    return std::make_shared<SQLRSSCIndexing>(Col(l, HIST), std::move(index));
  };
  struct Case {
    const char *what;
    std::function<std::vector<std::shared_ptr<SQLRSSCValueExpr>>(SQLRSQDBFetch &)> list;
    bool whole;   // the fetch took the projection whole
    int columns;  // what the fetch delivers
    const char *sql;
  } cases[] = {
      {"hist[3], hist[1], code", [&](SQLRSQDBFetch &l) {
         return std::vector<std::shared_ptr<SQLRSSCValueExpr>>{element(l, Int(3)), element(l, Int(1)), Col(l, CODE)};
       }, true, 3, "SELECT hist_3, hist_1, rtrim(code) FROM tsfch100_100"},
      {"hist[2] + num", [&](SQLRSQDBFetch &l) {
         return std::vector<std::shared_ptr<SQLRSSCValueExpr>>{
             std::make_shared<SQLRSSCAdd>(std::make_unique<SQLRSSCIndexing>(Col(l, HIST), Int(2)), Col(l, NUM))};
       }, false, 2, "SELECT hist_2 + num FROM tsfch100_100"},
      {"hist[4] (outside)", [&](SQLRSQDBFetch &l) {
         return std::vector<std::shared_ptr<SQLRSSCValueExpr>>{element(l, Int(4)), Col(l, CODE)};
       }, false, 2, "=ERROR"},
      {"hist[qty + 3]", [&](SQLRSQDBFetch &l) {
         return std::vector<std::shared_ptr<SQLRSSCValueExpr>>{
             element(l, std::make_unique<SQLRSSCAdd>(Col(l, QTY), Int(3)))};
       }, false, 2, ""},
  };
  auto run = [&](const Case &c, bool refuse, bool *whole, int *columns) {
    auto owned = Leaf();
    SQLRSQDBFetch *leaf = owned.get();
    auto list = c.list(*leaf);
    SQLRSQDBFetch::RefuseAllPushes(refuse);
    std::unique_ptr<SQLRowSource> tree = SQLRowSource::OptimizeSubtree(
        std::make_unique<SQLRSProject>(std::move(owned), SQLRSSCValueExprRefPtrList(list.begin(), list.end()), 0));
    SQLRSQDBFetch::RefuseAllPushes(false);
    if (whole) *whole = tree.get() == leaf && leaf->Projected();
    if (columns) *columns = leaf->GetNumCols();
    try {
      return Run(*tree);
    } catch (const SQLException &e) {
      tree->Close();
      return std::string("ERROR");
    }
  };
  for (const Case &c : cases) {
    bool whole = false;
    int columns = 0;
    std::string pushed = run(c, false, &whole, &columns);
    EXPECT_EQ(whole, c.whole) << c.what;
    EXPECT_EQ(columns, c.columns) << c.what;
    EXPECT_EQ(run(c, true, nullptr, nullptr), pushed) << c.what;
    if (c.sql[0] == '=') {
      EXPECT_EQ(pushed, c.sql + 1) << c.what;
    } else if (c.sql[0]) {
      std::istringstream in(Cli(c.sql));
      std::vector<std::string> rows;
      for (std::string l; std::getline(in, l);) rows.push_back(l + "\n");
      std::sort(rows.begin(), rows.end());
      std::string hand;
      for (const std::string &r : rows) hand += r;
      EXPECT_EQ(pushed, hand) << c.what;
    }
  }
}

// Conditions taken by the leaf give the client's rows of the same WHERE.
TEST_P(SqlFetch, ConvertedConditionsGiveTheClientsRows) {
  struct Case {
    const char *where;
    std::function<Cond(SQLRSQDBFetch &)> cond;
  } cases[] = {
      {"qty = 7", [](SQLRSQDBFetch &l) { return Cmp(Col(l, QTY), SQL_EQUAL, Int(7)); }},
      {"NOT (qty = 0 OR name LIKE 'x%')",
       [](SQLRSQDBFetch &l) {
         return std::make_unique<SQLRSSCNot>(std::make_unique<SQLRSSCOr>(Cmp(Col(l, QTY), SQL_EQUAL, Int(0)),
                                                                         Like(Col(l, NAME), "x%")));
       }},
      {"(grade < 2 OR (grade = 2 AND qty <= -1))",
       [](SQLRSQDBFetch &l) {
         SQLRSSCValueExprList a, b;
         a.push_back(Col(l, GRADE));
         a.push_back(Col(l, QTY));
         b.push_back(Int(2));
         b.push_back(Int(-1));
         return std::make_unique<SQLRSSCComparison>(std::move(a), SQL_LESS_THAN_OR_EQUAL, std::move(b));
       }},
      {"num BETWEEN 0 AND 100",
       [](SQLRSQDBFetch &l) {
         return std::make_unique<SQLRSSCBetween>(List(Col(l, NUM)), List(Int(0)), List(Int(100)));
       }},
      {"rtrim(code) IN ('a', 'd')",
       [](SQLRSQDBFetch &l) {
         SQLRSSCValueExprList m;
         m.push_back(Str("a"));
         m.push_back(Str("d"));
         return std::make_unique<SQLRSSCInSet>(Col(l, CODE), std::move(m));
       }},
      // Character codes: 'x%' is not 'X%'; no escape character: a backslash is itself.
      {"name LIKE 'x%'", [](SQLRSQDBFetch &l) { return Like(Col(l, NAME), "x%"); }},
      {"name LIKE 'a\\\\_%'", [](SQLRSQDBFetch &l) { return Like(Col(l, NAME), "a\\_%"); }},
      {"name LIKE 'x_!%%' ESCAPE '!'", [](SQLRSQDBFetch &l) { return Like(Col(l, NAME), "x_!%%", Str("!")); }},
      {"substr(name, 2, 3) = 'bcd'",
       [](SQLRSQDBFetch &l) {
         return Cmp(std::make_unique<SQLRSSCSubstr>(Col(l, NAME), Int(2), Int(3)), SQL_EQUAL, Str("bcd"));
       }},
      // SUBSTRING counts positions before the first: FROM 0 FOR 3 and FROM -2 FOR 5 are two
      // characters.
      {"substr(name, 1, 2) = 'xa'",
       [](SQLRSQDBFetch &l) {
         return Cmp(std::make_unique<SQLRSSCSubstr>(Col(l, NAME), Int(0), Int(3)), SQL_EQUAL, Str("xa"));
       }},
      {"substr(name, 1, 2) = 'Xb'",
       [](SQLRSQDBFetch &l) {
         return Cmp(std::make_unique<SQLRSSCSubstr>(Col(l, NAME), Int(-2), Int(5)), SQL_EQUAL, Str("Xb"));
       }},
      // (Integer arithmetic stays with the engine, which holds it to 32 bits.)
      {"amount + qty > 10",
       [](SQLRSQDBFetch &l) {
         return Cmp(std::make_unique<SQLRSSCAdd>(Col(l, AMOUNT), Col(l, QTY)), SQL_GREATER_THAN, Int(10));
       }},
      // A column of the table is never NULL: 0 = 1.
      {"1 = 0", [](SQLRSQDBFetch &l) { return std::make_unique<SQLRSSCIsNull>(Col(l, NUM)); }},
  };
  for (Case &c : cases) {
    auto owned = Leaf();
    SQLRSQDBFetch *leaf = owned.get();
    std::unique_ptr<SQLRowSource> owner = std::move(owned);
    std::string where = c.where;
    if (postgres_ && where.find("\\\\") != std::string::npos) where.replace(where.find("\\\\"), 2, "\\"), where += " ESCAPE ''";
    ASSERT_TRUE(Push(leaf, owner, c.cond(*leaf))) << c.where;
    std::string hand = Hand(where);
    EXPECT_EQ(Run(*owner), hand) << c.where;
  }
}

// A SUBSTRING of constant start and length binds the start and length the engine is given: they
// select the characters of psql's substring(name from x for y) of the 10-character column, before
// the first position and past the last included; a negative length is 22011 (309).
TEST_P(SqlFetch, SubstringBindsCountAsPsqlDoes) {
  struct Case {
    int from, length;  // length -1: no FOR
    const char *text;  // of row d, name 'Xbcdef    '
  } cases[] = {
      {0, 3, "Xb"}, {12, -1, ""}, {-2, -1, "Xbcdef    "}, {2, 3, "bcd"}, {-2, 5, "Xb"}, {10, 5, " "}, {3, 0, ""},
  };
  for (const Case &c : cases) {
    std::string what = std::to_string(c.from) + " " + std::to_string(c.length);
    if (postgres_) {
      std::string sql = "SELECT '[' || substring(rpad(name, 10) from " + std::to_string(c.from) +
                        (c.length >= 0 ? " for " + std::to_string(c.length) : "") +
                        ") || ']' FROM tsfch100_100 WHERE rtrim(code) = 'd'";
      EXPECT_EQ(Cli(sql), "[" + std::string(c.text) + "]\n") << what;
    }
    auto owned = Leaf();
    SQLRSQDBFetch *leaf = owned.get();
    std::unique_ptr<SQLRowSource> owner = std::move(owned);
    Expr length = c.length >= 0 ? Int(c.length) : nullptr;
    ASSERT_TRUE(Push(leaf, owner,
                     Cmp(std::make_unique<SQLRSSCSubstr>(Col(*leaf, NAME), Int(c.from), std::move(length)), SQL_EQUAL,
                         Str("Xbcdef"))));
    ASSERT_EQ(leaf->Parameters().Substrings().size(), 1u);
    Run(*owner);
    const auto &s = leaf->Parameters().Substrings()[0];
    int32_t start = qps_bind_of(s.start_operand)->bind.holder->value.number;
    int32_t count = qps_bind_of(s.length_operand)->bind.holder->value.number;
    EXPECT_EQ(std::string("Xbcdef    ").substr(size_t(start - 1), size_t(count)), c.text) << what;
  }
  auto owned = Leaf();
  SQLRSQDBFetch *leaf = owned.get();
  std::unique_ptr<SQLRowSource> owner = std::move(owned);
  ASSERT_TRUE(Push(leaf, owner,
                   Cmp(std::make_unique<SQLRSSCSubstr>(Col(*leaf, NAME), Int(2), Int(-1)), SQL_EQUAL, Str("x"))));
  try {
    Run(*owner);
    FAIL();
  } catch (const SQLException &e) {
    EXPECT_EQ(std::string(e.SqlState()) + "/" + std::to_string(e.Native()), "22011/309");
  }
}

// A correlated EXISTS and NOT EXISTS over a second leaf of the table become subqueries of the
// statement.
TEST_P(SqlFetch, CorrelatedExistsBecomesASubquery) {
  for (bool negated : {false, true}) {
    auto owned = Leaf();
    SQLRSQDBFetch *leaf = owned.get();
    std::unique_ptr<SQLRowSource> owner = std::move(owned);
    auto inner_owned = Leaf();
    SQLRSQDBFetch *inner = inner_owned.get();
    std::unique_ptr<SQLRowSource> inner_owner = std::move(inner_owned);
    Expr outer_qty = std::make_unique<SQLRSSCColumnRef>(-1, QTY, *leaf->GetColumnDescriptor(QTY));
    ASSERT_TRUE(Push(inner, inner_owner, Cmp(Col(*inner, NUM), SQL_EQUAL, std::move(outer_qty))));
    Cond exists = std::make_unique<SQLRSSCExists>(std::move(inner_owner));
    if (negated) exists = std::make_unique<SQLRSSCNot>(std::move(exists));
    ASSERT_TRUE(Push(leaf, owner, std::move(exists)));
    std::string hand = Hand(std::string(negated ? "NOT " : "") +
                            "EXISTS (SELECT 1 FROM tsfch100_100 s WHERE s.num = tsfch100_100.qty)");
    EXPECT_EQ(Run(*owner), hand) << negated;
  }
}

// An IN subquery of an array's element: the subquery's select list is that element's column.
TEST_P(SqlFetch, AnElementInASubqueryIsItsColumn) {
  for (int k : {2, 4}) {
    auto owned = Leaf();
    SQLRSQDBFetch *leaf = owned.get();
    std::unique_ptr<SQLRowSource> owner = std::move(owned);
    auto inner = Leaf();
    SQLRSSCValueExprRefPtrList list{std::make_shared<SQLRSSCIndexing>(Col(*inner, HIST), Int(k))};
    auto subquery = std::make_unique<SQLRSProject>(std::move(inner), std::move(list), 0);
    // Element 4 of three is no column: the condition stays with the engine.
    bool taken = Push(leaf, owner, std::make_unique<SQLRSSCInSubquery>(Col(*leaf, NUM), std::move(subquery)));
    EXPECT_EQ(taken, k == 2);
    if (!taken) continue;
    EXPECT_EQ(Run(*owner), Hand("num IN (SELECT hist_2 FROM tsfch100_100)"));
    EXPECT_NE(leaf->Text().find("IN (SELECT \"tsfch100_100\".\"hist_2\" FROM \"tsfch100_100\")"), std::string::npos)
        << leaf->Text();
  }
}

// A condition holding a correlated EXISTS converts into the memory group it is given, and its
// release gives every block back: the subquery select, its table, its outer-reference binding.
TEST_P(SqlFetch, ReleasedExistsTreesLeaveNothing) {
  SQLSchemaServerPtr schema = sql_schema_lookup("tsfch100", 100);
  ASSERT_NE(schema, nullptr);
  QPSTable outer{};
  std::snprintf(outer.qs.name, sizeof outer.qs.name, "tsfch100");
  SQLQDBColumnIdStack stack;
  auto *ids = new SQLQDBColumnId[size_t(schema->GetColumnCount())];
  for (int32_t i = 0; i < schema->GetColumnCount(); ++i) ids[i] = {&outer, schema->GetDDColumn(i), QDB_CID_VALUE, 0};
  ASSERT_TRUE(stack.Push(ids, schema->GetColumnCount()));
  SQLRSFetchParameters params;

  auto owned = Leaf();
  SQLRSQDBFetch *inner = owned.get();
  std::unique_ptr<SQLRowSource> inner_owner = std::move(owned);
  Expr outer_qty = std::make_unique<SQLRSSCColumnRef>(-1, QTY, *inner->GetColumnDescriptor(QTY));
  ASSERT_TRUE(Push(inner, inner_owner, Cmp(Col(*inner, NUM), SQL_EQUAL, std::move(outer_qty))));
  auto cond = std::make_unique<SQLRSSCAnd>(std::make_unique<SQLRSSCExists>(std::move(inner_owner)),
                                           Cmp(std::make_unique<SQLRSSCColumnRef>(0, NUM, schema->GetColumnDescriptor(NUM)),
                                               SQL_GREATER_THAN, Int(0)));
  int32_t id = al_group_create(0, 0);
  QpNode *list = cond->createQPexprnode(&stack, &params, al_group_find(id));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(stack.Depth(), 0);  // the subquery's level popped again
  EXPECT_EQ(al_group_in_use(id), 1);
  qps_free_node_list(list);
  EXPECT_EQ(al_group_in_use(id), 0);
  al_group_delete(id);
}

// num = (SELECT MAX(num) ...) converts into a subquery of one output operand of flags 131 (MAX over
// the DD column) that gives one row whatever the data; with GROUP BY the subquery does not convert
// (null) and the engine's row sources evaluate the comparison. Over the filter, the grouping and
// the scalar subquery the rows are those sqlite3 and psql give, a NULL (no group, or no row for
// the aggregate) matching none.
TEST_P(SqlFetch, AScalarAggregateSubqueryConvertsAndAGroupedOneStaysWithTheEngine) {
  SQLSchemaServerPtr schema = sql_schema_lookup("tsfch100", 100);
  ASSERT_NE(schema, nullptr);
  auto max_of = [&](bool grouped, Cond where, bool projected = false) {
    auto leaf = Leaf();
    ColumnDescriptor num = *leaf->GetColumnDescriptor(NUM);
    SQLRowSourcePtr input = std::move(leaf);
    if (where) input = std::make_unique<SQLRSFilter>(std::move(input), std::move(where));
    auto columns = std::make_unique<SQLRSGroupColList>();
    auto specs = std::make_unique<SQLRSGroupSpecList>();
    if (grouped) columns->push_back(SQLRSGroupCol{GRADE, -1});
    specs->push_back(SQLRSGroupSpec(SQLRSGroupSpec::MAX, std::make_shared<SQLRSSCColumnRef>(0, NUM, num)));
    SQLRowSourcePtr group = std::make_unique<SQLRSGroup>(std::move(input), std::move(columns), std::move(specs));
    if (projected) {
      // As the shell's statements write it: the select list over the grouping.
      ColumnDescriptor d = *group->GetColumnDescriptor(0);
      group = std::make_unique<SQLRSProject>(std::move(group),
                                             SQLRSSCValueExprRefPtrList{std::make_shared<SQLRSSCColumnRef>(0, 0, d)}, 0);
    }
    return std::make_unique<SQLRSSCScalarSubquery>(std::move(group));
  };
  {
    QPSTable outer{};
    std::snprintf(outer.qs.name, sizeof outer.qs.name, "tsfch100");
    SQLQDBColumnIdStack stack;
    auto *ids = new SQLQDBColumnId[size_t(schema->GetColumnCount())];
    for (int32_t i = 0; i < schema->GetColumnCount(); ++i) ids[i] = {&outer, schema->GetDDColumn(i), QDB_CID_VALUE, 0};
    ASSERT_TRUE(stack.Push(ids, schema->GetColumnCount()));
    SQLRSFetchParameters params;
    int32_t id = al_group_create(0, 0);
    QpOperand *o = max_of(false, nullptr)->createQPoperand(&stack, &params, al_group_find(id));
    ASSERT_NE(o, nullptr);
    auto *s = static_cast<QPSSubquery *>(o->value.ptr);
    ASSERT_EQ(s->part.n_out, 1);
    EXPECT_EQ(static_cast<const QPSColumn *>(s->part.out[0]->value.ptr)->flags, 131u);
    EXPECT_NE(s->flags & QPS_SUBQ_ONE_ROW, 0u);
    qps_free_operand(o);
    EXPECT_EQ(max_of(true, nullptr)->createQPoperand(&stack, &params, al_group_find(id)), nullptr);
    EXPECT_EQ(al_group_in_use(id), 0);
    al_group_delete(id);
  }
  struct Case {
    bool grouped;
    std::function<Cond(SQLRSQDBFetch &)> where;
    const char *sql;
    bool projected = false;
  } cases[] = {
      {false, nullptr, "num = (SELECT MAX(num) FROM tsfch100_100)"},
      {false, nullptr, "num = (SELECT MAX(num) FROM tsfch100_100)", true},
      {true, [](SQLRSQDBFetch &l) { return Cmp(Col(l, GRADE), SQL_EQUAL, Int(255)); },
       "num = (SELECT MAX(num) FROM tsfch100_100 WHERE grade = 255 GROUP BY grade)", true},
      {false, [](SQLRSQDBFetch &l) { return Cmp(Col(l, QTY), SQL_LESS_THAN, Int(0)); },
       "num = (SELECT MAX(num) FROM tsfch100_100 WHERE qty < 0)"},
      {false, [](SQLRSQDBFetch &l) { return Cmp(Col(l, QTY), SQL_GREATER_THAN, Int(100)); },
       "num = (SELECT MAX(num) FROM tsfch100_100 WHERE qty > 100)"},
      {true, [](SQLRSQDBFetch &l) { return Cmp(Col(l, GRADE), SQL_EQUAL, Int(255)); },
       "num = (SELECT MAX(num) FROM tsfch100_100 WHERE grade = 255 GROUP BY grade)"},
      {true, [](SQLRSQDBFetch &l) { return Cmp(Col(l, GRADE), SQL_EQUAL, Int(77)); },
       "num = (SELECT MAX(num) FROM tsfch100_100 WHERE grade = 77 GROUP BY grade)"},
  };
  for (const Case &c : cases) {
    auto outer = Leaf();
    SQLRSQDBFetch *leaf = outer.get();
    auto inner = Leaf();
    Cond where = c.where ? c.where(*inner) : nullptr;
    Cond cond = Cmp(Col(*leaf, NUM), SQL_EQUAL, max_of(c.grouped, std::move(where), c.projected));
    std::unique_ptr<SQLExecTree> tree = std::make_unique<SQLRSFilter>(std::move(outer), std::move(cond));
    tree = tree->Optimize(std::move(tree));
    // Taken whole by the leaf unless grouped, on PostgreSQL (SQLite's text takes the first of two
    // rows of a scalar subquery: its layer refuses every one).
    EXPECT_EQ(dynamic_cast<SQLRSQDBFetch *>(tree.get()) != nullptr, !c.grouped && postgres_) << c.sql;
    std::string hand = Hand(c.sql);
    EXPECT_EQ(Run(static_cast<SQLRowSource &>(*tree)), hand) << c.sql;
    if (std::string(c.sql).find("255") != std::string::npos) EXPECT_NE(hand, "") << c.sql;
  }
}

// The hints over a table become the query hints of its subquery select, the text in the memory
// group; the release gives the group back whole. A subquery one level past the column-id stack's
// ten is left to the engine.
TEST_P(SqlFetch, HintsGoToTheSubqueryAndDeepStacksRefuse) {
  SQLHints h;
  h.SetArrayFetching(1);
  h.SetArrayFetchingSize(50);
  h.SetOrdered();
  h.SetString("use the code");
  h.SetRowMode(1);
  h.SetNoHints();
  SQLRSHints node(h, Leaf());
  SQLQDBColumnIdStack stack;
  SQLRSFetchParameters params;
  int32_t id = al_group_create(0, 0);
  QPSSubquery *s = node.createQPsubquery(&stack, &params, al_group_find(id));
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->part.hints, nullptr);
  const QpHints &q = *s->part.hints;
  EXPECT_EQ(q.mask, uint32_t(QPH_ARRAY_FETCH | QPH_ARRAY_SIZE | QPH_ORDERED | QPH_TEXT | QPH_ROW_MODE | QPH_NO_HINTS));
  EXPECT_EQ(std::vector<int>({q.array_fetch, q.array_size, q.row_mode}), std::vector<int>({1, 50, 1}));
  EXPECT_STREQ(q.text, "use the code");
  EXPECT_EQ(s->part.n_out, 12);  // one per DBMS column (the array three), none for rcd_utc
  qps_free_select(s);
  EXPECT_EQ(al_group_in_use(id), 0);
  al_group_delete(id);

  SQLHints all;
  all.SetRowMode(0);
  SQLRSHints second(all, Leaf());
  QPSSubquery *t = second.createQPsubquery(&stack, &params, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->part.hints->row_mode, 2);
  qps_free_select(t);

  while (stack.Depth() < SQLQDBColumnIdStack::kLevels - 1) ASSERT_TRUE(stack.Push(new SQLQDBColumnId[1], 1));
  EXPECT_EQ(Leaf()->createQPsubquery(&stack, &params, nullptr), nullptr);

  // An index hint is one entry of the leaf's query hints: its numbers, descending.
  SQLIndexHint index{2, {1, 3}, 2};
  SQLRSQDBFetch hinted(100, "tsfch100", &index);
  const QpHints *qh = hinted.Request().select.hints;
  ASSERT_TRUE(qh && (qh->mask & QPH_INDEX) && qh->index_hints && qh->index_hints->head);
  EXPECT_EQ(qh->index_hints->head->next, nullptr);
  const auto *e = static_cast<const QpIndexHint *>(qh->index_hints->head->data);
  EXPECT_EQ(std::vector<int>({e->count, e->numbers[0], e->numbers[1], e->direction}), std::vector<int>({2, 1, 3, 2}));
}

// The value store of one past the last column stops the driver: the engine never asks for it.
TEST_P(SqlFetch, OnePastTheLastColumnStops) {
  std::unique_ptr<SQLRowSource> leaf = Leaf();
  EXPECT_DEATH(leaf->GetValueStoreAddr(leaf->GetNumCols()), "ColumnId 11 not found");
}

// Forms the engine would answer otherwise stay with the engine's row sources; the leaf keeps
// nothing of them.
TEST_P(SqlFetch, RefusedFormsAreLeftToTheRowSources) {
  auto owned = Leaf();
  SQLRSQDBFetch *leaf = owned.get();
  std::unique_ptr<SQLRowSource> owner = std::move(owned);
  // INTEGER / INTEGER is REAL for the shell, an integer for both engines.
  EXPECT_FALSE(Push(leaf, owner, Cmp(std::make_unique<SQLRSSCDivide>(Col(*leaf, NUM), Int(2)), SQL_EQUAL, Int(2))));
  // A regular-expression LIKE.
  EXPECT_FALSE(Push(leaf, owner, std::make_unique<SQLRSSCLike>(Col(*leaf, NAME), Str("x.*"), nullptr, 0)));
  // A REAL division: SQLite gives null for a zero divisor.
  bool real = Push(leaf, owner,
                   Cmp(std::make_unique<SQLRSSCDivide>(Col(*leaf, AMOUNT), Int(2)), SQL_GREATER_THAN, Int(0)));
  EXPECT_EQ(real, postgres_);
  // A constant one byte longer than the layer binds.
  EXPECT_FALSE(Push(leaf, owner, Cmp(Col(*leaf, NAME), SQL_EQUAL, Str(std::string(65536, 'x')))));
  EXPECT_TRUE(Push(leaf, owner, Cmp(Col(*leaf, NAME), SQL_NOT_EQUAL, Str(std::string(65535, 'x')))));
  EXPECT_EQ(leaf->Parameters().Parameters().size(), 0u);
  EXPECT_EQ(Run(*owner), Hand(postgres_ ? "amount / 2 > 0" : ""));
}

// The opens of the DBMS-call trace file: its text records (category sql, record 100, written at
// each open), big-endian behind a 12-byte head (host, process, category, length).
int TracedOpens(const std::string &file) {
  std::string data = ntv_test::ReadFile(file);
  auto u16 = [&](size_t at) { return size_t(uint8_t(data[at])) << 8 | uint8_t(data[at + 1]); };
  int opens = 0;
  for (size_t at = 0; at + 12 <= data.size();) {
    size_t category = u16(at + 8), length = u16(at + 10), record = at + 12;
    at = record + length;
    if (category == 4 && length >= 2 && at <= data.size() && u16(record) == 100) ++opens;
  }
  return opens;
}

// A string parameter of the same length executes the open cursor again; a longer one re-binds
// and opens it again; a NULL binds as NULL. The opens are those of the DBMS-call trace.
TEST_P(SqlFetch, ParametersRebindWhenTheyNoLongerFit) {
  ntv_test::TempDir dir;
  std::string trace_file = dir.path() + "/trace";
  vlat_reset_for_test();
  vlat_init(1);
  vlat_set_logfile(trace_file.c_str());
  al_set_resource("vlat", "sql 0x80", 1);
  vlat_apply_config();
  ASSERT_TRUE(dbs_dbcall_tracing());
  auto owned = Leaf();
  SQLRSQDBFetch *leaf = owned.get();
  std::unique_ptr<SQLRowSource> owner = std::move(owned);
  SQLParameter p;
  p.Describe(SQL_STRING, 10, 1);
  ASSERT_TRUE(Push(leaf, owner, Cmp(Col(*leaf, NAME), SQL_EQUAL, std::make_unique<SQLRSSCParameterRef>(&p))));
  SQLPrepareContext ctx(0);
  owner->Prepare(ctx);
  owner->Attach(session_);
  sql_trace_set_resources(04, 0);
  SQLTrace::Refresh();
  auto exec = [&](const std::string &value) {
    p.SetString(int32_t(value.size()), value.c_str());
    testing::internal::CaptureStderr();
    owner->Exec();
    std::string rows = Rows(*owner);
    std::string trace = testing::internal::GetCapturedStderr();
    bool rebound = trace.find("Binding results in \"string data right truncation\"") != std::string::npos &&
                   trace.find("Close DBS-SQL cursor") != std::string::npos &&
                   trace.find("Re-bind parameters") != std::string::npos;
    return rows + (rebound ? "<rebound>" : "");
  };
  int32_t opens = SQLRSQDBFetch::Opens();
  EXPECT_EQ(exec("xa        ").substr(0, 4), "a|1|");
  EXPECT_EQ(exec("Xbcdef    ").substr(0, 4), "d|2|");
  EXPECT_EQ(SQLRSQDBFetch::Opens(), opens + 1);
  EXPECT_EQ(exec("xa12345678ab"), "<rebound>");
  EXPECT_EQ(SQLRSQDBFetch::Opens(), opens + 2);
  sql_trace_set_resources(0, 0);
  SQLTrace::Refresh();
  owner->Close();
  al_set_resource("vlat", "sql 0", 1);
  vlat_apply_config();
  vlat_close();
  EXPECT_EQ(TracedOpens(trace_file), 2);
}

// After the last row Fetch answers false with dbs_errno 0; SkipRows of 5 with 3 rows left skips 3.
TEST_P(SqlFetch, EndOfSetAndSkipRows) {
  std::unique_ptr<SQLRowSource> leaf = Leaf();
  SQLPrepareContext ctx(0);
  leaf->Prepare(ctx);
  leaf->Attach(session_);
  leaf->Exec();
  ASSERT_NE(leaf->Fetch(), 0);
  EXPECT_EQ(leaf->SkipRows(5), 3);
  EXPECT_EQ(leaf->Fetch(), 0);
  EXPECT_EQ(dbs_errno, 0);
  leaf->Break();
  leaf->Close();
  // Break and Close before Exec do nothing.
  std::unique_ptr<SQLRowSource> other = Leaf();
  other->Break();
  other->Close();
}

// A value outside 32 bits that the engine holds for an INTEGER column (another program wrote it;
// PostgreSQL's column widened for it) is 22003, never its low bytes.
TEST_P(SqlFetch, IntegerOutside32BitsIs22003) {
  if (postgres_) ASSERT_EQ(Cli("ALTER TABLE tsfch100_100 ALTER COLUMN num TYPE bigint"), "");
  ASSERT_EQ(Cli("UPDATE tsfch100_100 SET num = 4294967297 WHERE rtrim(code) = 'b'"), "");
  std::unique_ptr<SQLRowSource> leaf = Leaf();
  SQLPrepareContext ctx(0);
  leaf->Prepare(ctx);
  leaf->Attach(session_);
  leaf->Exec();
  try {
    while (leaf->Fetch()) EXPECT_NE(leaf->GetValueStoreAddr(NUM)->GetInteger(), 1);
    FAIL() << "no error";
  } catch (const SQLException &e) {
    EXPECT_EQ(std::string(e.SqlState()) + "/" + std::to_string(e.Native()), "22003/205");
  }
  leaf->Close();
}

// A table the driver has no definition of asks the shell for it (513).
TEST_P(SqlFetch, UnknownTableIs513) {
  try {
    SQLRSQDBFetch leaf(100, "tsnot100");
    FAIL();
  } catch (const SQLException &e) {
    EXPECT_EQ(e.Native(), 513);
  }
}

// Token strings rebuild over the driver's own leaves: the ordered hint over the table reads every
// row, a comparison with a parameter the statement then binds reads the client's rows of the
// same WHERE, and a table without a definition fails with 513 for the shell to send it.
TEST_P(SqlFetch, RebuiltTreesRunOverTheDriversLeaves) {
  auto table = [](SQLTokenString &t, const char *name) {
    t.AppendToken(SQLNWTRSTable);
    t.AppendMemory(name, 8);
    t.AppendBs2(100);
    t.AppendToken(SQLNWTNoIndexHints);
  };
  SQLTokenString hinted;
  hinted.AppendToken(SQLNWTRSHints);
  hinted.AppendToken(SQLNWTHintsOrdered);
  hinted.AppendToken(SQLNWTTerminator);
  table(hinted, "tsfch100");
  SQLParameterTable parameters;
  SQLRowSourcePtr root = SQLCreateRSTree(hinted, parameters);
  auto *hints = dynamic_cast<SQLRSHints *>(root.get());
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE(hints->Hints().IsOrdered());
  EXPECT_EQ(Run(*root), Hand(""));

  SQLTokenString filtered;
  filtered.AppendToken(SQLNWTRSFilter);
  filtered.AppendToken(SQLNWTSCEquals);
  filtered.AppendCount(1);
  filtered.AppendToken(SQLNWTVEColRef);
  filtered.AppendBs2(0);
  filtered.AppendBs2(QTY);
  filtered.AppendToken(SQLNWTVEParameterRef);
  filtered.AppendBs4(900);
  filtered.AppendValueType(SQL_INTEGER);
  filtered.AppendBs4(4);
  filtered.AppendBs4(0);
  table(filtered, "tsfch100");
  SQLRowSourcePtr filter = SQLCreateRSTree(filtered, parameters);
  ASSERT_EQ(parameters.count(900), 1u);
  parameters[900]->SetInteger(7);
  EXPECT_EQ(Run(*filter), Hand("qty = 7"));

  SQLTokenString missing;
  table(missing, "tnone999");
  try {
    SQLCreateRSTree(missing, parameters);
    ADD_FAILURE();
  } catch (const SQLException &e) {
    EXPECT_EQ(e.Native(), 513);
  }
  // The walk over the driver's own definitions lists the table without one, dbs_errno set.
  missing.Append(hinted);
  dbs_errno = 0;
  std::vector<SQLMissingDD> listed = sql_missing_dds(missing, 0);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "tnone999");
  EXPECT_NE(dbs_errno, 0);
  dbs_errno = 0;
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlFetch, kEngines, EngineName);

}  // namespace
