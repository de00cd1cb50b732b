// The shell's SELECTs end to end on SQLite and PostgreSQL: parsed and planned by the older query
// processor, their db views served by the driver (a child over a socket) with its table views and
// key searches; the rows the 4GL variables receive against what the engine's own client (sqlite3,
// psql) returns for the same statement: random range shapes (=, <, <=, >, >=, BETWEEN, INRANGE and
// tuples) on the three-part and the two-part index, a join, groups, the aggregates of no rows, and a
// subquery on a table of a second driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "queryproc/tests/qp_extvar_capture.h"
#include "queryproc/tests/qp_fixture.h"
#include "tests/pg_cluster.h"

namespace {

const char kDict[] =
    "domain qskey l\n"
    "domain qsnum l\n"
    "domain qscode s clen=4\n"
    "table qpsel100\n"
    "  column k domain=qskey\n"
    "  column a domain=qsnum\n"
    "  column b domain=qscode\n"
    "  column n domain=qsnum\n"
    "  column Refcntd domain=qskey\n"
    "  column Refcntu domain=qskey\n"
    "  combined ab a b\n"
    "  combined bn b n\n"
    "  key 1 parts=k\n"
    "  key 2 parts=a,b,k\n"
    "  key 3 parts=b,n dup\n"
    "  key 4 parts=a,n dup\n"
    "table qpsem100\n"
    "  column k domain=qskey\n"
    "  column a domain=qsnum\n"
    "  column Refcntd domain=qskey\n"
    "  column Refcntu domain=qskey\n"
    "  key 1 parts=k\n";

using qp_test::Received;

class SelectEngines : public layer_test::EngineLayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    UseEngine("s");
    if (HasFatalFailure()) return;
    // "<driver>/dbexpr": the driver hands the tables to the DBMS as DB expressions.
    dbexpr_ = std::string(GetParam()).find("/dbexpr") != std::string::npos;
    if (dbexpr_) db_expr_mode_.emplace("DB_EXPR_MODE", "1");
    dd_test::Describe(kDict);
    Tabledef(Drivers());
    qp_test::Errors().clear();
    qp_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(qp_test::CollectError));
    qp_init_func(SQL_CRT_EXTVAR, reinterpret_cast<QpFunction>(qp_test::CreateExtvar));
    qp_init_func(SQL_PUT_EXTVAR, reinterpret_cast<QpFunction>(qp_test::PutExtvar));
    queryproc_install_services();
    ASSERT_EQ(vdb_logon("tester"), 0) << ntv_test::CapturedText();
    trans_ = vdb_start_session("select");
    ASSERT_GT(trans_, 0);
    for (const char *table : {"qpsel100", "qpsem100"}) {
      vdb_table *h = nullptr;
      ASSERT_EQ(vdb_open(nullptr, &h, table, 100, 0, 1), 0) << ntv_test::CapturedText();
      int32_t a = 0;
      ASSERT_EQ(vdb_table_action(&a, 100, h, TBL_CREATE_TABLE), 0) << vdb_errno << ntv_test::CapturedText();
    }
    // Random rows: a of 0..4, b of four codes, n of -3..5.
    std::mt19937 rng(20261217);
    const char *codes[] = {"a", "ab", "b", "c"};
    std::string rows = "INSERT INTO qpsel100_100 VALUES ";
    for (int k = 1; k <= 60; ++k) {
      std::string b = codes[rng() % 4];
      b.resize(4, ' ');
      rows += (k > 1 ? "," : "") + std::string("(") + std::to_string(k) + ", " + std::to_string(rng() % 5) +
              ", '" + b + "', " + std::to_string(int(rng() % 9) - 3) + ", 0, 0)";
    }
    ASSERT_EQ(Engine(rows), "");
    ASSERT_EQ(Second("INSERT INTO qpsem100_100 VALUES (1, 0, 0, 0), (2, 2, 0, 0), (3, 4, 0, 0)"), "");
  }
  void TearDown() override {
    qp_init_func(SQL_FUNC_ERROR, nullptr);
    qp_init_func(SQL_CRT_EXTVAR, nullptr);
    qp_init_func(SQL_PUT_EXTVAR, nullptr);
    EngineLayerTest::TearDown();
  }
  // The drivers of the tables (the tabledef file), and the client of the engine of qpsem100.
  virtual std::string Drivers() { return "*::" + Driver() + "\n"; }
  virtual std::string Second(const std::string &sql) { return Engine(sql); }
  // The rows of a statement, one line each, its values joined by '|'.
  std::string Rows(const std::string &statement, int columns) {
    std::vector<char> buffer(statement.begin(), statement.end());
    buffer.push_back(0);
    SqlHandle h = SqlParse(buffer.data(), trans_, 0);
    if (!h) return "(parse) " + ntv_test::CapturedText();
    Received().clear();
    std::string text;
    if (SqlExec(h, 100) != 0) {
      int32_t number = 0;
      const char *message = nullptr;
      SqlGetError(h, &number, &message);
      text = "(exec " + std::to_string(number) + ") " + (message ? message : "");
    } else {
      while (SqlFetch(h) == 0) {}
      for (size_t i = 0; i < Received().size(); ++i)
        text += Received()[i] + ((i + 1) % size_t(columns) == 0 ? "\n" : "|");
    }
    SqlClose(h);
    return text;
  }
  // What the engine's client prints, its texts without their padding blanks.
  std::string Sql(const std::string &sql) {
    std::string out = Engine(sql), text, field;
    for (char c : out) {
      if (c == '|' || c == '\n') {
        while (!field.empty() && field.back() == ' ') field.pop_back();
        text += field + c;
        field.clear();
      } else {
        field += c;
      }
    }
    while (!field.empty() && field.back() == ' ') field.pop_back();
    text += field;
    return text.empty() || text.back() == '\n' ? text : text + "\n";
  }

  // Rows read in the order of the index a key search chose: a DB expression's come in the DBMS's
  // order, the same rows.
  std::string InIndexOrder(std::string rows) const {
    if (!dbexpr_) return rows;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = rows.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(rows.substr(at, end - at + 1));
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &l : lines) out += l;
    return out;
  }

  int32_t trans_ = 0;
  bool dbexpr_ = false;
  std::optional<ntv_test::SavedEnv> db_expr_mode_;
};

// A condition on a column (or a tuple of two) for the shell and for the engine: =, <, <=, >, >=,
// BETWEEN, INRANGE on values near the rows'.
struct Shape {
  std::string shell, engine;
};
Shape RandomShape(std::mt19937 &rng, int column) {
  const char *codes[] = {"a", "ab", "b", "c", "aa"};
  auto code = [&] { return std::string(codes[rng() % 5]); };
  auto padded = [](std::string c) { return "'" + c + std::string(4 - c.size(), ' ') + "'"; };
  const char *ops[] = {"=", "<", "<=", ">", ">="};
  int form = int(rng() % 7);
  if (column == 3) {  // the tuple (a, b)
    int a = int(rng() % 5);
    std::string c = code(), op = ops[rng() % 5];
    return {"ab " + op + " {" + std::to_string(a) + ", '" + c + "'}",
            "(a, b) " + op + " (" + std::to_string(a) + ", " + padded(c) + ")"};
  }
  std::string name = column == 0 ? "a" : column == 1 ? "b" : "n";
  auto value = [&](bool engine) {
    if (column == 1) {
      std::string c = code();
      return engine ? padded(c) : "'" + c + "'";
    }
    return std::to_string(int(rng() % 8) - 3);
  };
  if (form < 5) {
    std::string v = value(false);
    std::string e = column == 1 ? padded(v.substr(1, v.size() - 2)) : v;
    return {name + " " + ops[form] + " " + v, name + " " + ops[form] + " " + e};
  }
  std::string lo = value(false), hi = value(false);
  if (column != 1 ? std::stoi(lo) > std::stoi(hi) : lo > hi) std::swap(lo, hi);
  auto engine = [&](const std::string &v) { return column == 1 ? padded(v.substr(1, v.size() - 2)) : v; };
  return {name + (form == 5 ? " between " : " inrange ") + lo + " and " + hi,
          name + " between " + engine(lo) + " and " + engine(hi)};
}

TEST_P(SelectEngines, RandomRangeShapesOnBothIndexesGiveTheEnginesRows) {
  std::mt19937 rng(17);
  for (int round = 0; round < 40; ++round) {
    std::string shell, engine;
    int parts = 1 + int(rng() % 3);
    for (int i = 0; i < parts; ++i) {
      Shape s = RandomShape(rng, int(rng() % 4));
      shell += (i ? " and " : "") + s.shell;
      engine += (i ? " and " : "") + s.engine;
    }
    std::string want = Sql("SELECT k, a, b, n FROM qpsel100_100 WHERE " + engine + " ORDER BY a, b, k");
    EXPECT_EQ(Rows("select k :w, a :x, b :y, n :z from qpsel100 where " + shell + " order by a, b, k", 4),
              want)
        << shell;
    want = Sql("SELECT k, b, n FROM qpsel100_100 WHERE " + engine + " ORDER BY b, n, k");
    EXPECT_EQ(Rows("select k :w, b :y, n :z from qpsel100 where " + shell + " order by b, n, k", 3), want)
        << shell;
  }
}

TEST_P(SelectEngines, JoinsAndGroups) {
  // The average of a long column comes as a long, its fraction cut off.
  std::string avg = postgres_ ? "trunc(avg(n))::int" : "CAST(avg(n) AS INTEGER)";
  struct Case {
    std::string statement;
    int columns;
    std::string sql;
  } cases[] = {
      {"select qpsel100.k :x, qpsem100.k :y from qpsel100, qpsem100 where qpsel100.a = qpsem100.a and "
       "qpsel100.n > 0 "
       "order by qpsel100.k, qpsem100.k",
       2,
       "SELECT t.k, u.k FROM qpsel100_100 t, qpsem100_100 u WHERE t.a = u.a AND t.n > 0 ORDER BY t.k, u.k"},
      {"select a :w, count(*) :x, avg(n) :y, min(n) :z, max(k) :v from qpsel100 group by a order by a", 5,
       "SELECT a, count(*), " + avg + ", min(n), max(k) FROM qpsel100_100 GROUP BY a ORDER BY a"},
      {"select b :w, count(*) :x, min(a) :z from qpsel100 where n >= 0 group by b order by b", 3,
       "SELECT b, count(*), min(a) FROM qpsel100_100 WHERE n >= 0 GROUP BY b ORDER BY b"},
  };
  for (const Case &c : cases) EXPECT_EQ(Rows(c.statement, c.columns), Sql(c.sql)) << c.statement;
  // Counts over no rows give a row of zeros, as the engine does; other aggregates over no rows give
  // no row, where the engine has one with NULL.
  EXPECT_EQ(Rows("select count(*) :x from qpsel100 where n > 100", 1), "0\n");
  EXPECT_EQ(Sql("SELECT count(*) FROM qpsel100_100 WHERE n > 100"), "0\n");
  EXPECT_EQ(Rows("select count(*) :x, min(n) :y, max(k) :z from qpsel100 where n > 100", 3), "");
  EXPECT_EQ(Sql("SELECT count(*), min(n), max(k) FROM qpsel100_100 WHERE n > 100"), "0||\n");
  EXPECT_EQ(Rows("select a :w, count(*) :x from qpsel100 where n > 100 group by a", 2), "");
}

// Without ORDER BY the rows come in the order of the index the driver reads: a hint for index 2
// (a, b, k) or index 3 (b, n) makes the condition on its first column head the search.
TEST_P(SelectEngines, AnIndexHintChoosesTheIndexTheDriverReads) {
  const std::string select = "select k :x from qpsel100 where b > 'a' and a >= 1 hint use index ";
  const std::string sql = "SELECT k FROM qpsel100_100 WHERE b > 'a   ' AND a >= 1 ORDER BY ";
  std::string by_a = Sql(sql + "a, b, k"), by_b = Sql(sql + "b, n, k");
  ASSERT_NE(by_a, by_b);
  EXPECT_EQ(InIndexOrder(Rows(select + "2 on qpsel100", 1)), InIndexOrder(by_a));
  EXPECT_EQ(InIndexOrder(Rows(select + "3 on qpsel100", 1)), InIndexOrder(by_b));
}

// The operand checks of the shell's statements: a combined column against a plain value and the
// subscripts a column's type does not allow are refused before anything goes to the driver; the
// statements they allow read the rows the engine gives (a combined column part by part, a cut of a
// text column as the engine's substr).
TEST_P(SelectEngines, OperandChecksRefuseOrReadTheEnginesRows) {
  struct Refused {
    std::string where, message;
  } refused[] = {
      {"ab = 1", "Type mismatch: combined and non-combined"},
      {"2 < ab", "Type mismatch: combined and non-combined"},
      {"ab = {1, 2}", "Type incompatibility: [STRING] and [NUMBER]"},
      {"a(1) = 1", "Subscript for non-array column (qpsel100.a) not allowed"},
      {"a(1; 2) = 1", "Substring for non-string column (qpsel100.a) not allowed"},
      {"b(1, 2) = 'a'", "Subscript for non-array column (qpsel100.b) not allowed"},
  };
  for (const Refused &r : refused) {
    qp_test::Errors().clear();
    std::string got = Rows("select k :x from qpsel100 where " + r.where, 1);
    EXPECT_EQ(got.substr(0, 7), "(parse)") << r.where << ": " << got;
    bool said = false;
    for (const std::string &e : qp_test::Errors()) said |= e.find(r.message) != std::string::npos;
    EXPECT_TRUE(said) << r.where;
  }
  struct Allowed {
    std::string where, sql;
  } allowed[] = {
      {"ab = {2, 'ab'}", "a = 2 AND b = 'ab  '"},
      {"ab >= {3, 'b'}", "(a, b) >= (3, 'b   ')"},
      {"b(2; 1) = 'b'", "substr(b, 2, 1) = 'b'"},
      {"b(1; 1) = 'a' and n > 0", "substr(b, 1, 1) = 'a' AND n > 0"},
  };
  for (const Allowed &a : allowed) {
    std::string want = Sql("SELECT k FROM qpsel100_100 WHERE " + a.sql + " ORDER BY k");
    ASSERT_NE(want, "") << a.sql;
    EXPECT_EQ(Rows("select k :x from qpsel100 where " + a.where + " order by k", 1), want) << a.where;
  }
}

// The costs choose the index a condition is read by (the unique key before a range on a, index 2
// before index 4 for a alone, both beginning with a); a hint overrules them with an index that
// begins with the condition's columns and leaves them be with one that does not.
TEST_P(SelectEngines, TheCostsChooseTheIndexAndAHintOverrulesThem) {
  const std::string sql = "SELECT k FROM qpsel100_100 WHERE ";
  const std::string by_k = " ORDER BY k", by_abk = " ORDER BY a, b, k", by_ank = " ORDER BY a, n, k";
  struct Case {
    std::string where, hint, order;
  } cases[] = {
      {"k >= 20 and a >= 1", "", by_k},
      {"k >= 20 and a >= 1", "2", by_abk},
      {"k >= 20 and a >= 1", "3", by_k},
      {"a >= 1", "", by_abk},
      {"a >= 1", "4", by_ank},
      {"a >= 1", "3", by_abk},
      {"a >= 1", "1", by_abk},
  };
  // The three orders differ on these rows, so the rows show which index was read.
  std::string where = "k >= 20 AND a >= 1";
  ASSERT_NE(Sql(sql + where + by_k), Sql(sql + where + by_abk));
  ASSERT_NE(Sql(sql + "a >= 1" + by_abk), Sql(sql + "a >= 1" + by_ank));
  for (const Case &c : cases) {
    std::string statement = "select k :x from qpsel100 where " + c.where;
    if (!c.hint.empty()) statement += " hint use index " + c.hint + " on qpsel100";
    std::string engine_where = c.where;
    for (size_t at; (at = engine_where.find(" and ")) != std::string::npos;) engine_where.replace(at, 5, " AND ");
    EXPECT_EQ(InIndexOrder(Rows(statement, 1)), InIndexOrder(Sql(sql + engine_where + c.order))) << statement;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SelectEngines, ::testing::Values("sqlite", "postgres", "sqlite/dbexpr", "postgres/dbexpr"));

// qpsem100 on a second driver: SQLite beside the PostgreSQL of qpsel100.
class TwoDriverSelects : public SelectEngines {
 protected:
  std::string Drivers() override { return "qpsem100::sqlite\n*::postgres\n"; }
  std::string Second(const std::string &sql) override {
    return ntv_test::CommandOutput("sqlite3 '" + root_ + "/db/ntv.sqlite' \"" + sql + "\" 2>&1");
  }
};

TEST_P(TwoDriverSelects, ASubqueryOnTheSecondDriverGivesTheEnginesRows) {
  // The subquery's values as SQLite gives them, in the statement PostgreSQL answers.
  std::string values = Second("SELECT a FROM qpsem100_100 WHERE k > 1 ORDER BY a");
  for (char &c : values)
    if (c == '\n') c = ',';
  while (!values.empty() && values.back() == ',') values.pop_back();
  ASSERT_EQ(values, "2,4");
  EXPECT_EQ(
      Rows("select k :x, a :y from qpsel100 where a in (select a from qpsem100 where k > 1) order by k", 2),
      Sql("SELECT k, a FROM qpsel100_100 WHERE a IN (" + values + ") ORDER BY k"));
}

INSTANTIATE_TEST_SUITE_P(Engines, TwoDriverSelects, ::testing::Values("postgres", "postgres/dbexpr"));

}  // namespace
