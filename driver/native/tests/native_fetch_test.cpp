// The native fetch leaf on SQLite and PostgreSQL: its answers to the optimiser's messages, the
// bindings in the order of the statement's markers, and its rows against the same query typed
// into sqlite3 or psql, across executions, a Close and a table recreated under the prepared
// statement, on a session of the second block of ids, and the SQL section of the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/dbs_commands.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_log.h"
#include "driver/dbs_server.h"
#include "driver/dbs_stmt.h"
#include "driver/dbs_session.h"
#include "driver/native/sql_rs_nat_factory.h"
#include "driver/native/sql_rs_nat_fetch.h"
#include "driver/native/sql_rs_nat_stmt.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "driver/sqlagent/sqlagent.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "sql/core/sql_exception.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "tests/test_util.h"

using namespace engine_test;

namespace {

enum { CODE, GRADE, QTY, NUM, AMOUNT, NAME = 9 };

using Expr = SQLRSSCValueExprPtr;

class NativeFetch : public EngineTest {
 protected:
  void SetUp() override {
    CreateTable(0);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Cli("INSERT INTO tsfch100_100 (code, grade, qty, num, amount, day, stamp, bits, hist_1, hist_2, "
                  "hist_3, name) VALUES ('a   ', 1, -2, 100, 1.5, 738000, -5, X'00ff10', 1, 2, 3, 'xa        '), "
                  "('b   ', 255, 7, -2147483648, -0.25, 1, 2147483647, X'616263', 4, 5, 6, 'xA_%      '), "
                  "('c   ', 0, 0, 5, 0, 0, 0, X'000000', 0, 0, 0, 'a\\_b      '), "
                  "('d   ', 2, -1, 7, 3, 2, -2147483648, X'7f7f7f', 7, 8, 9, 'Xbcdef    ')", true),
              "");
  }
  // The table tsfch100, its texts split into records of `max_char_length` bytes when not 0.
  void CreateTable(int32_t max_char_length) {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    sqlagent_install();
    sql_schema_cache_clear();
    if (max_char_length) dbs_server->caps.max_char_length = max_char_length;
    ASSERT_EQ(Define("tsfch100", 100, 0, "sqlfetch.ddl"), 0);
    ASSERT_EQ(Table(0xc004, "tsfch100").code, 0);
  }
  void TearDown() override {
    sql_schema_cache_clear();
    EngineTest::TearDown();
  }
  using EngineTest::Table;
  // The statement in the engine's client; raw constants X'..' as PostgreSQL writes them.
  std::string Cli(std::string sql, bool raw = false) {
    if (raw && postgres_)
      for (size_t at; (at = sql.find("X'")) != std::string::npos;) {
        size_t end = sql.find('\'', at + 2);
        sql = sql.substr(0, at) + "decode('" + sql.substr(at + 2, end - at - 2) + "', 'hex')" + sql.substr(end + 1);
      }
    return EngineTest::Cli(sql);
  }

  static std::unique_ptr<SQLRSNatFetch> Leaf() { return std::make_unique<SQLRSNatFetch>("tsfch100", 100); }
  static Expr C(SQLRowSource &rs, int column, int level = 0) {
    return std::make_unique<SQLRSSCColumnRef>(level, column, *rs.GetColumnDescriptor(column));
  }
  static Expr I(int v) { return std::make_unique<SQLRSSCIntegerConst>(v); }
  static SQLRSSCSearchCondPtr Cmp(Expr a, int op, Expr b) {
    SQLRSSCValueExprList l, r;
    l.push_back(std::move(a));
    r.push_back(std::move(b));
    return std::make_unique<SQLRSSCComparison>(std::move(l), op, std::move(r));
  }
  // Every row: fields joined by '|', integers and reals as numbers, texts without their padding.
  static std::string Rows(SQLRowSource &rs) {
    std::string out;
    while (rs.Fetch() == 1) {
      for (int i = 0; i < rs.GetNumCols(); ++i) {
        const SQLValueStore &v = *rs.GetValueStoreAddr(i);
        if (i) out += "|";
        if (v.IsNull()) continue;
        if (v.GetType() == SQL_INTEGER) {
          out += std::to_string(v.GetInteger());
        } else {
          std::string s(v.GetData(), v.GetLength());
          while (!s.empty() && s.back() == ' ') s.pop_back();
          out += s;
        }
      }
      out += "\n";
    }
    return out;
  }
  // The projection the fetch takes: code and qty.
  static void CodeAndQty(SQLRSNatFetch &f) {
    SQLRSSCValueExprRefPtrList list;
    list.push_back(std::shared_ptr<SQLRSSCValueExpr>(C(f, CODE)));
    list.push_back(std::shared_ptr<SQLRSSCValueExpr>(C(f, QTY)));
    int32_t distinct = 0;
    f.PushProject(nullptr, list, distinct);
  }
};

TEST_P(NativeFetch, BindsInPrintOrderAndAnswersAsSqlite3) {
  SQLParameter floor;
  floor.Describe(SQL_INTEGER, 0, 1);
  floor.SetInteger(-2);
  auto f = Leaf();
  SQLRSSCSearchCondList parts;
  // qty > ? AND grade <> <a constant the statement binds> AND num > <the enclosing row's value>
  parts.push_back(Cmp(C(*f, QTY), SQL_GREATER_THAN, std::make_unique<SQLRSSCParameterRef>(&floor)));
  parts.push_back(Cmp(C(*f, CODE), SQL_NOT_EQUAL, std::make_unique<SQLRSSCStringConst>("b\x9b  ", 4u)));
  parts.push_back(Cmp(C(*f, NUM), SQL_GREATER_THAN,
                      std::make_unique<SQLRSSCColumnRef>(-1, 0, ColumnDescriptor(SQL_INTEGER, "", 4, 0, 1, 2, 1))));
  SQLRSSCSearchCondPtr rest;
  f->PushFilter(nullptr, std::make_unique<SQLRSSCAnd>(std::move(parts)), rest);
  EXPECT_EQ(rest, nullptr);
  CodeAndQty(*f);
  auto marker = [&](int n) { return postgres_ ? std::string(1, '$').append(std::to_string(n)) : std::string("?"); };
  EXPECT_EQ(f->Text(), "SELECT t0.\"code\",t0.\"qty\" FROM \"tsfch100_100\" t0 WHERE (t0.\"qty\">" + marker(1) +
                           ") AND t0.\"code\"<>" + marker(2) + " AND (t0.\"num\">" + marker(3) + ")");
  EXPECT_FALSE(f->IsConstantAtDepth(0));
  EXPECT_TRUE(f->IsVariableAtDepth(5));
  // The enclosing row: one integer.
  SQLValueStore outer;
  outer.SetInteger(6);
  SQLPrepareContext ctx(0);
  ctx.PushLevel({&outer}, nullptr);
  f->Prepare(ctx);
  ctx.PopLevel();
  f->Attach(session_);
  f->Exec();
  ASSERT_EQ(f->BindList().size(), 3u);
  EXPECT_EQ(f->BindList()[0], &floor);
  EXPECT_EQ(f->OwnParameters(), 2);
  EXPECT_EQ(f->StatementParameterState(), 2);
  EXPECT_EQ(f->OuterReferenceState(), 2);
  std::string expected = Cli("SELECT rtrim(code), qty FROM tsfch100_100 WHERE qty > -2 AND num > 6");
  EXPECT_EQ(Rows(*f), expected);
  // New values at the next execution, through the same bindings.
  floor.SetInteger(-1);
  outer.SetInteger(-3000000);
  f->Exec();
  EXPECT_EQ(Rows(*f), Cli("SELECT rtrim(code), qty FROM tsfch100_100 WHERE qty > -1 AND num > -3000000"));
  f->Close();
}

TEST_P(NativeFetch, SortKindsAndRefusedProjections) {
  auto f = Leaf();
  int32_t kind = 4;
  auto keys = std::make_unique<SQLSortSpecList>();
  keys->push_back(SQLSortSpec{QTY, -1, 0});
  EXPECT_TRUE(f->PushSort(keys, kind));
  EXPECT_EQ(kind, f->SortOrderKind());
  int32_t other = f->SortOrderKind() == 1 ? 2 : 1;
  auto more = std::make_unique<SQLSortSpecList>();
  more->push_back(SQLSortSpec{CODE, -1, 0});
  EXPECT_FALSE(f->PushSort(more, other));
  EXPECT_NE(more, nullptr);

  // Refused: two expressions over columns 1 and 3 keep those two columns.
  for (int32_t distinct_first : {0, 1}) {
    auto g = Leaf();
    if (distinct_first) {
      SQLRSSCValueExprRefPtrList five;
      for (int c = 0; c < 5; ++c) five.push_back(std::shared_ptr<SQLRSSCValueExpr>(C(*g, c)));
      int32_t distinct = 1;
      g->PushProject(nullptr, five, distinct);
      ASSERT_EQ(g->GetNumCols(), 5);
    }
    ColumnDescriptor d1 = *g->GetColumnDescriptor(GRADE), d3 = *g->GetColumnDescriptor(NUM);
    SQLRSSCValueExprRefPtrList list;
    list.push_back(std::make_shared<SQLRSSCAdd>(C(*g, GRADE), I(1)));
    list.push_back(std::make_shared<SQLRSSCAdd>(C(*g, NUM), I(1)));
    int32_t distinct = 0;
    g->PushProject(nullptr, list, distinct);
    if (distinct_first) {
      // The DISTINCT query went one level down before the list was tried: the level above keeps
      // the two columns, one row per distinct row below.
      ASSERT_EQ(list.size(), 2u);
      SQLPrepareContext ctx(0);
      g->Prepare(ctx);
      g->Attach(session_);
      g->Exec();
      EXPECT_EQ(Rows(*g), Cli("SELECT grade, num FROM (SELECT DISTINCT code, grade, qty, num, amount FROM "
                              "tsfch100_100) d"));
      g->Close();
      continue;
    }
    // The fetch delivers the two columns, each named by the column it was (how the node above
    // maps its own references).
    ASSERT_EQ(list.size(), 2u);
    auto &a = static_cast<SQLRSSCColumnRef &>(*list[0]);
    auto &b = static_cast<SQLRSSCColumnRef &>(*list[1]);
    EXPECT_EQ(a.GetColumn(), GRADE);
    EXPECT_EQ(b.GetColumn(), NUM);
    EXPECT_EQ(a.GetColumnDescriptor().type, d1.type);
    EXPECT_EQ(b.GetColumnDescriptor().type, d3.type);
    EXPECT_EQ(g->GetNumCols(), 2);
  }

  // A correlated subquery in the list: the column it reads of this row (its own level -1) is
  // kept beside the one the list names.
  auto h = Leaf();
  SQLRowSourcePtr inner = std::make_unique<SQLRSFilter>(Leaf(), Cmp(C(*h, QTY), SQL_GREATER_THAN, C(*h, NUM, -1)));
  SQLRSSCValueExprRefPtrList list{std::shared_ptr<SQLRSSCValueExpr>(C(*h, CODE)),
                                  std::make_shared<SQLRSSCScalarSubquery>(std::move(inner))};
  int32_t distinct = 0;
  h->PushProject(nullptr, list, distinct);
  std::vector<int32_t> delivered;
  for (auto &e : list)
    if (e->IsColumnRef()) delivered.push_back(static_cast<SQLRSSCColumnRef &>(*e).GetColumn());
  EXPECT_EQ(delivered, (std::vector<int32_t>{CODE, NUM}));
}

// Arithmetic stays with the row sources (the engine checks its overflow): the filter and the
// projection above the leaf read the columns it delivers for them.
TEST_P(NativeFetch, RowSourcesAboveARefusedProjectionReadTheRightColumns) {
  auto leaf = Leaf();
  SQLRSNatFetch &f = *leaf;
  auto filter = std::make_unique<SQLRSFilter>(
      std::move(leaf), Cmp(std::make_unique<SQLRSSCAdd>(C(f, QTY), C(f, GRADE)), SQL_GREATER_THAN, I(0)));
  SQLRSSCValueExprRefPtrList list{std::make_shared<SQLRSSCAdd>(C(f, NUM), I(1)),
                                  std::shared_ptr<SQLRSSCValueExpr>(C(f, QTY))};
  SQLRowSourcePtr tree =
      SQLRowSource::OptimizeSubtree(std::make_unique<SQLRSProject>(std::move(filter), std::move(list), 0));
  SQLPrepareContext ctx(0);
  tree->Prepare(ctx);
  tree->Attach(session_);
  tree->Exec();
  std::string rows = Rows(*tree);
  EXPECT_EQ(rows, Cli("SELECT num + 1, qty FROM tsfch100_100 WHERE qty + grade > 0"));
  EXPECT_EQ(rows, "-2147483647|7\n8|-1\n");
  tree->Close();
}

TEST_P(NativeFetch, ExecAfterCloseAndARecreatedTable) {
  auto f = Leaf();
  CodeAndQty(*f);
  SQLPrepareContext ctx(0);
  f->Prepare(ctx);
  f->Break();  // before the first Exec: nothing
  f->Attach(session_);
  int32_t before = SQLRSNatFetch::Prepares();
  f->Exec();
  std::string first = Rows(*f);
  EXPECT_EQ(first, Cli("SELECT rtrim(code), qty FROM tsfch100_100"));
  f->Close();
  f->Break();  // after a Close: nothing
  f->Attach(session_);
  f->Exec();
  EXPECT_EQ(SQLRSNatFetch::Prepares(), before + 2);
  EXPECT_EQ(f->BindList().size(), 0u);
  EXPECT_EQ(Rows(*f), first);
  // The table made again under the prepared statement, by another connection once the session's
  // transaction (which holds the table on PostgreSQL) has ended: the same rows, and the engine
  // plans it again by itself (SQLite's prepared statement prepares again after a schema change,
  // PostgreSQL's cursor is declared from the text at each execution), so the fetch prints and
  // prepares nothing more.
  f->Break();
  ASSERT_EQ(Db(DBS_D_COMMIT), 0);
  ASSERT_EQ(Cli("CREATE TABLE x AS SELECT * FROM tsfch100_100; DROP TABLE tsfch100_100; "
                "ALTER TABLE x RENAME TO tsfch100_100"),
            "");
  f->Exec();
  EXPECT_EQ(Rows(*f), first);
  EXPECT_EQ(SQLRSNatFetch::Prepares(), before + 2);
  // Skipping answers the rows skipped.
  f->Exec();
  EXPECT_EQ(f->SkipRows(3), 3);
  EXPECT_EQ(f->SkipRows(3), 1);
  f->Close();
}

// A result longer than the driver's blocks (PostgreSQL's grow within an execution: 100, 200, 400,
// 800, then 1000 rows): every row comes once, also at a second execution after a Break in the
// middle of the first.
TEST_P(NativeFetch, ALongResultComesWholeAcrossTheBlocks) {
  ASSERT_EQ(Cli("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 2600) "
                "INSERT INTO tsfch100_100 (code, grade, qty, num, amount, day, stamp, bits, hist_1, hist_2, hist_3, "
                "name) SELECT CAST(1000 + i AS TEXT), 1, 1, i, 0, 0, 0, X'000000', 0, 0, 0, 'n' FROM s", true),
            "");
  auto f = Leaf();
  CodeAndQty(*f);
  SQLPrepareContext ctx(0);
  f->Prepare(ctx);
  f->Attach(session_);
  auto sorted = [](const std::string &text) {
    std::vector<std::string> lines = ntv_test::SplitLines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  std::vector<std::string> want = sorted(Cli("SELECT rtrim(code), qty FROM tsfch100_100"));
  ASSERT_EQ(want.size(), 2604u);
  f->Exec();
  for (int i = 0; i < 350; ++i) ASSERT_EQ(f->Fetch(), 1);
  f->Break();
  f->Exec();
  EXPECT_EQ(sorted(Rows(*f)), want);
  f->Close();
}

TEST_P(NativeFetch, TheSqlLogSectionShowsEachPreparedText) {
  ntv_test::TempDir dir;
  std::string name = dir.file("sql.log");
  char *old_name = dbs_server->res.dbslog_name;
  int32_t old_mode = dbs_server->res.dbslog;
  auto f = Leaf();
  CodeAndQty(*f);
  SQLPrepareContext ctx(0);
  f->Prepare(ctx);
  f->Attach(session_);
  f->Exec();  // before the log opens: not shown
  f->Close();
  dbs_server->res.dbslog_name = name.data();
  dbs_server->res.dbslog = DBS_LOG_SQL;
  ASSERT_EQ(dbs_log_open(), 0);
  f->Attach(session_);
  f->Exec();
  f->Exec();  // still prepared: shown once
  f->Close();
  dbs_server->res.dbslog = DBS_LOG_ROW;  // another section only: not shown
  ASSERT_EQ(dbs_log_open(), 0);
  f->Attach(session_);
  f->Exec();
  f->Close();
  dbs_log_reset_for_test();
  dbs_server->res.dbslog_name = old_name;
  dbs_server->res.dbslog = old_mode;
  std::string log = ntv_test::ReadFile(name);
  std::string line = "\nSQL> " + f->Text();
  size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("SQL> ", at + line.size()), std::string::npos) << log;
}

// A layer's statement that answers the next Execute after `ask` is set with a request to be
// prepared again (as a statement would that finds its table recreated), and the layer's factory
// that makes it, printing in the layer's dialect.
class AskingStmt : public SQLRSNatStmt {
 public:
  AskingStmt(std::unique_ptr<SQLRSNatStmt> real, bool &ask) : real_(std::move(real)), ask_(ask) {}
  void Prepare(const char *text) override { real_->Prepare(text); }
  void Execute() override {
    if (ask_) {
      ask_ = false;
      throw SQLExReprepareRequested("the table was made again");
    }
    real_->Execute();
  }
  int32_t Fetch() override { return real_->Fetch(); }
  void Break() override { real_->Break(); }
  void BindParameters(const std::vector<SQLParameter *> &p) override { real_->BindParameters(p); }
  void BindColumns(const std::vector<ColumnDescriptor> &c, const std::vector<SQLValueStore *> &s) override {
    real_->BindColumns(c, s);
  }

 private:
  std::unique_ptr<SQLRSNatStmt> real_;
  bool &ask_;
};

class AskingFactory : public SQLRSNatFactory {
 public:
  explicit AskingFactory(const SQLRSNatFactory &layer) : layer_(layer) {}
  void CreateTimestampConst(SQLRSNatValueExprPtr &out, const void *c, int64_t v) const override {
    layer_.CreateTimestampConst(out, c, v);
  }
  void PrintParameter(Printer &p, int32_t place) const override { layer_.PrintParameter(p, place); }
  void PrintDivide(Printer &p, SQLRSNatPrintContext &c, const SQLRSNatValueExpr &l, const SQLRSNatValueExpr &r,
                   bool remainder) const override {
    layer_.PrintDivide(p, c, l, r, remainder);
  }
  const char *NullsOrder(bool descending) const override { return layer_.NullsOrder(descending); }
  void PrintNestedUnion(Printer &p, SQLRSNatPrintContext &c, const SQLRSNatQuery &q) const override {
    layer_.PrintNestedUnion(p, c, q);
  }
  std::unique_ptr<SQLRSNatStmt> CreateStmt(dbs_session *session) const override {
    return std::make_unique<AskingStmt>(layer_.CreateStmt(session), ask);
  }
  mutable bool ask = false;

 private:
  const SQLRSNatFactory &layer_;
};

// A statement that asks for a new preparation costs one print and prepare, binds the parameters
// again and gives the rows of the table made again.
TEST_P(NativeFetch, ARepreparationRequestedByTheStatementCostsOnePrepare) {
  AskingFactory asking(*dbs_server->native_factory);
  struct Swap {
    const SQLRSNatFactory *saved = dbs_server->native_factory;
    ~Swap() { dbs_server->native_factory = saved; }
  } swap;
  dbs_server->native_factory = &asking;
  // The SQL section of the log: the first preparation shows its text, the one asked for not.
  ntv_test::TempDir dir;
  std::string log_name = dir.file("sql.log");
  struct Log {
    char *name = dbs_server->res.dbslog_name;
    int32_t mode = dbs_server->res.dbslog;
    ~Log() {
      dbs_log_reset_for_test();
      dbs_server->res.dbslog_name = name;
      dbs_server->res.dbslog = mode;
    }
  } log;
  dbs_server->res.dbslog_name = log_name.data();
  dbs_server->res.dbslog = DBS_LOG_SQL;
  ASSERT_EQ(dbs_log_open(), 0);
  SQLParameter floor;
  floor.Describe(SQL_INTEGER, 0, 1);
  floor.SetInteger(-2);
  auto f = Leaf();
  SQLRSSCSearchCondPtr rest;
  f->PushFilter(nullptr, Cmp(C(*f, QTY), SQL_GREATER_THAN, std::make_unique<SQLRSSCParameterRef>(&floor)), rest);
  ASSERT_EQ(rest, nullptr);
  CodeAndQty(*f);
  SQLPrepareContext ctx(0);
  f->Prepare(ctx);
  f->Attach(session_);
  int32_t before = SQLRSNatFetch::Prepares();
  f->Exec();
  EXPECT_EQ(Rows(*f), Cli("SELECT rtrim(code), qty FROM tsfch100_100 WHERE qty > -2"));
  EXPECT_EQ(SQLRSNatFetch::Prepares(), before + 1);
  f->Break();
  ASSERT_EQ(Db(DBS_D_COMMIT), 0);
  ASSERT_EQ(Cli("CREATE TABLE x AS SELECT * FROM tsfch100_100 WHERE code <> 'c   '; DROP TABLE tsfch100_100; "
                "ALTER TABLE x RENAME TO tsfch100_100"),
            "");
  asking.ask = true;
  floor.SetInteger(-1);
  f->Exec();
  EXPECT_FALSE(asking.ask);
  EXPECT_EQ(SQLRSNatFetch::Prepares(), before + 2);
  std::string rows = Rows(*f);
  EXPECT_EQ(rows, Cli("SELECT rtrim(code), qty FROM tsfch100_100 WHERE qty > -1"));
  EXPECT_EQ(rows, "b|7\n");
  // The next execution needs nothing new.
  f->Exec();
  EXPECT_EQ(Rows(*f), rows);
  EXPECT_EQ(SQLRSNatFetch::Prepares(), before + 2);
  f->Close();
  dbs_log_reset_for_test();
  std::string text = ntv_test::ReadFile(log_name);
  size_t at = text.find("\nSQL> " + f->Text());
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("SQL> ", at + 6), std::string::npos) << text;
}

TEST_P(NativeFetch, SessionIdsAreLookedUpInBlocksOf128) {
  // Id 129 is entry 0 of the second block: the session's record put there, the fetch runs on it.
  dbs_session *s = dbs_find_session(session_);
  ASSERT_NE(s, nullptr);
  std::vector<int32_t> taken;
  int placeholder = 0;
  for (int32_t id; (id = dbs_id_alloc(&placeholder, DBS_ID_CURSOR)) < 128;) {
    ASSERT_GT(id, 0);
    taken.push_back(id);
  }
  taken.push_back(128);
  ASSERT_EQ(dbs_id_alloc(s, DBS_ID_SESSION), 129);
  EXPECT_EQ(dbs_id_blocks(), 2);
  auto f = Leaf();
  CodeAndQty(*f);
  SQLPrepareContext ctx(0);
  f->Prepare(ctx);
  f->Attach(129);
  f->Exec();
  EXPECT_EQ(Rows(*f), Cli("SELECT rtrim(code), qty FROM tsfch100_100"));
  f->Close();
  // 128 is a cursor's id, 257 would be entry 0 of a third block, which does not exist.
  for (int32_t id : {128, 257}) {
    auto g = Leaf();
    g->Prepare(ctx);
    try {
      g->Attach(id);
      ADD_FAILURE() << id << " attached";
    } catch (const SQLException &e) {
      EXPECT_EQ(std::string(e.Message().c_str()), "Invalid session id " + std::to_string(id));
    }
  }
  EXPECT_EQ(dbs_id_release(129), 0);
  for (int32_t id : taken) EXPECT_EQ(dbs_id_release(id), 0);
}

TEST_P(NativeFetch, AnUnknownSessionIsRefused) {
  auto f = Leaf();
  SQLPrepareContext ctx(0);
  f->Prepare(ctx);
  try {
    f->Attach(999);
    FAIL() << "attached";
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.SqlState(), "QP999");
    EXPECT_EQ(e.Native(), 518);
    EXPECT_EQ(std::string(e.Message().c_str()), "Invalid session id 999");
  }
}


}  // namespace

namespace {

// A long read whose later rows fail (1 / (num % 700), 0 at the 504th row) while another statement
// of the session runs between its fetches: the rows before the failing block come, then the
// division's error at the cursor's own fetch; the other statement reads its rows whole before and
// after it (on PostgreSQL the block asked ahead fails while the other one runs).
TEST_P(NativeFetch, AFailureInALaterBlockComesAtTheCursorsOwnFetch) {
  ASSERT_EQ(Cli("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 2600) "
                "INSERT INTO tsfch100_100 (code, grade, qty, num, amount, day, stamp, bits, hist_1, hist_2, hist_3, "
                "name) SELECT CAST(1000 + i AS TEXT), 1, 1, 200 + i, 0, 0, 0, X'000000', 0, 0, 0, 'n' FROM s",
                true),
            "");
  auto f = Leaf();
  SQLRSSCValueExprRefPtrList list;
  list.push_back(std::shared_ptr<SQLRSSCValueExpr>(C(*f, NUM)));
  list.push_back(std::make_shared<SQLRSSCDivide>(I(1), std::make_unique<SQLRSSCModulo>(C(*f, NUM), I(700))));
  int32_t distinct = 0;
  f->PushProject(nullptr, list, distinct);
  ASSERT_EQ(f->GetNumCols(), 2) << "the division stayed with the engine";
  auto other = Leaf();
  CodeAndQty(*other);
  SQLPrepareContext ctx(0);
  f->Prepare(ctx);
  other->Prepare(ctx);
  f->Attach(session_);
  other->Attach(session_);
  f->Exec();
  for (int i = 0; i < 250; ++i) ASSERT_EQ(f->Fetch(), 1) << i;
  other->Exec();
  EXPECT_EQ(ntv_test::SplitLines(Rows(*other)).size(), 2604u);
  int more = 0;
  std::string state;
  try {
    while (f->Fetch() == 1) ++more;
  } catch (const SQLException &e) {
    state = e.SqlState();
  }
  EXPECT_EQ(state, "22012");
  // SQLite stops at the row itself, PostgreSQL at the block that holds it (rows 301 to 700).
  EXPECT_EQ(more, postgres_ ? 300 - 250 : 503 - 250);
  other->Exec();
  EXPECT_EQ(ntv_test::SplitLines(Rows(*other)).size(), 2604u);
  f->Close();
  other->Close();
}

TEST_P(NativeFetch, AJoinRunsAsOneStatementOrAsAParameterisedInnerSide) {
  auto join = [&](bool filtered) {
    auto l = Leaf();
    auto r = Leaf();
    int32_t n = l->GetNumCols();
    SQLRSSCSearchCondPtr on = Cmp(C(*l, CODE), SQL_EQUAL,
                                  std::make_unique<SQLRSSCColumnRef>(0, n + CODE, *r->GetColumnDescriptor(CODE)));
    SQLRowSourcePtr left = std::move(l);
    if (filtered) left = std::make_unique<SQLRSFilter>(std::move(left), Cmp(C(*left, QTY), SQL_LESS_THAN, I(2)));
    return SQLRowSource::OptimizeSubtree(
        std::make_unique<SQLRSJoin>(SQLRSJoin::INNER, std::move(left), std::move(r), std::move(on)));
  };
  auto rows = [&](SQLRowSource &tree) -> int {
   try {
    SQLPrepareContext ctx(0);
    tree.Prepare(ctx);
    tree.Attach(session_);
    tree.Exec();
    int count = 0;
    while (tree.Fetch() == 1) ++count;
    tree.Close();
    return count;
   } catch (const SQLException &e) {
    ADD_FAILURE() << e.SqlState() << " " << e.Message().c_str();
    return -1;
   }
  };
  SQLRowSourcePtr one = join(false);
  auto *f = dynamic_cast<SQLRSNatFetch *>(one.get());
  ASSERT_NE(f, nullptr) << "the join stayed a row source";
  EXPECT_EQ(f->TableCount(), 2);
  EXPECT_EQ(rows(*one), 4);
  // A filtered side stays above the join, which binds the other side's code for each of its rows:
  // the text compared with the fixed column is padded as the column stores it, and the inner
  // statement is prepared once.
  SQLRowSourcePtr nested = join(true);
  int32_t before = SQLRSNatFetch::Prepares();
  EXPECT_EQ(rows(*nested), 3);  // qty -2, 0 and -1
  EXPECT_EQ(SQLRSNatFetch::Prepares(), before + 2);
}

}  // namespace

namespace {

TEST_P(NativeFetch, EveryColumnArrivesAsStored) {
  auto f = Leaf();
  SQLPrepareContext ctx(0);
  f->Prepare(ctx);
  f->Attach(session_);
  f->Exec();
  ASSERT_EQ(f->Fetch(), 1);
  std::string row;
  for (int i = 0; i < f->GetNumCols(); ++i) {
    const SQLValueStore &v = *f->GetValueStoreAddr(i);
    std::string field;
    auto one = [&](const SQLValueStore &e) {
      char b[48];
      switch (e.GetType()) {
        case SQL_INTEGER: case SQL_DATE: return std::to_string(e.GetInteger());
        case SQL_TIMESTAMP: return std::to_string(e.GetInt64());
        case SQL_REAL: std::snprintf(b, sizeof b, "%g", e.GetReal()); return std::string(b);
        case SQL_RAW: {
          std::string hex;
          for (uint32_t k = 0; k < e.GetLength(); ++k) {
            std::snprintf(b, sizeof b, "%02x", unsigned(uint8_t(e.GetData()[k])));
            hex += b;
          }
          return hex;
        }
        default: return std::string(1, '\'').append(e.GetData(), e.GetLength()).append(1, '\'');
      }
    };
    if (v.GetType() == SQL_ARRAY)
      for (uint32_t j = 0; j < 3; ++j) field.append(j ? "," : "").append(one(v.Element(j)));
    else
      field = one(v);
    row += (i ? "|" : "") + field;
  }
  EXPECT_EQ(row, "'a   '|1|-2|100|1.5|738000|-5|00ff10|1,2,3|'xa        '|0");
  f->Close();
}

// A text the layer stores in parts (records of 4 bytes under a small limit) reads back as it was
// written, blanks at a part's end included, and a condition over it gives the rows the same
// condition gives over the parts in sqlite3 or psql (each part padded to its record there:
// PostgreSQL's || drops the trailing blanks of char(n)).
class NativeSplitText : public NativeFetch {
 protected:
  void SetUp() override {
    CreateTable(4);
    if (HasFatalFailure()) return;
    const dbs_column *name = dbs_dict_find_column(Dd("tsfch100"), "name");
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(name->flags & (DBS_COL_SPLIT | DBS_COL_CONT), DBS_COL_SPLIT | DBS_COL_CONT);
    std::string parts;
    for (const dbs_column *c = name;; ++c) {
      std::string part;
      dbs_sql_name(&part, dbs_column_db_name(c));
      ++parts_;
      parts += "," + part;
      whole_ += std::string(whole_.empty() ? "" : "||") +
                (postgres_ ? "rpad(" + part + "," + std::to_string(c->size) + ")" : part);
      if (!(c->flags & DBS_COL_CONT)) break;
    }
    ASSERT_EQ(parts_, 3);
    std::string rows;
    const char *const texts[][3] = {{"ab  ", "cd  ", "ef"}, {"abcd", "efgh", "ij"}, {"ab  ", "    ", "ef"},
                                    {"abc ", "d   ", "  "}, {"abcd", "    ", "  "}};
    for (int i = 0; i < 5; ++i)
      rows += std::string(i ? "," : "") + "('" + char('a' + i) + "   ', '" + texts[i][0] + "', '" + texts[i][1] +
              "', '" + texts[i][2] + "')";
    ASSERT_EQ(Cli("INSERT INTO tsfch100_100 (code" + parts + ") VALUES " + rows), "");
    whole_ = "(" + whole_ + ")";
  }
  int parts_ = 0;
  std::string whole_;  // the parts joined again in the engine's client
};

TEST_P(NativeSplitText, BlanksAtAPartsEndStayInTheRowsAndTheConditions) {
  // (code, name) of every row the leaf gives, with the condition pushed or left to a filter.
  auto fetch = [&](std::function<SQLRSSCSearchCondPtr(SQLRowSource &)> condition) {
    std::unique_ptr<SQLRowSource> top = Leaf();
    if (condition) {
      SQLRSSCSearchCondPtr rest, pushed = condition(*top);
      top = SQLRSSend(std::move(top), &SQLRowSource::PushFilter, std::move(pushed), rest);
      if (rest) top = std::make_unique<SQLRSFilter>(std::move(top), std::move(rest));
    }
    SQLPrepareContext ctx(0);
    top->Prepare(ctx);
    top->Attach(session_);
    top->Exec();
    std::vector<std::string> got;
    while (top->Fetch() == 1) {
      const SQLValueStore &c = *top->GetValueStoreAddr(CODE), &n = *top->GetValueStoreAddr(NAME);
      got.push_back(std::string(c.GetData(), 1) + "|" + std::string(n.GetData(), n.GetLength()));
    }
    top->Close();
    std::sort(got.begin(), got.end());
    std::string out;
    for (const std::string &g : got) out += g + "\n";
    return out;
  };
  auto oracle = [&](const std::string &where) {
    return Cli("SELECT substr(code, 1, 1), " + whole_ + " FROM tsfch100_100" + where + " ORDER BY 1");
  };
  EXPECT_EQ(fetch(nullptr),
            "a|ab  cd  ef\nb|abcdefghij\nc|ab      ef\nd|abc d     \ne|abcd      \n");
  EXPECT_EQ(fetch(nullptr), oracle(""));

  auto column = [](SQLRowSource &l) { return C(l, NAME); };
  auto text = [](const char *t) { return std::make_unique<SQLRSSCStringConst>(t, uint32_t(std::strlen(t))); };
  auto compare = [&](SQLRowSource &l, int op, const char *t) { return Cmp(column(l), op, text(t)); };
  const std::vector<std::pair<std::string, std::function<SQLRSSCSearchCondPtr(SQLRowSource &)>>> conditions = {
      {" = 'ab  cd  ef'", [&](SQLRowSource &l) { return compare(l, SQL_EQUAL, "ab  cd  ef"); }},
      {" = 'ab  cd  ef'", [&](SQLRowSource &l) { return compare(l, SQL_EQUAL, "ab  cd  ef  "); }},
      {" <> 'abcdefghij'", [&](SQLRowSource &l) { return compare(l, SQL_NOT_EQUAL, "abcdefghij"); }},
      {" > 'ab  cd'", [&](SQLRowSource &l) { return compare(l, SQL_GREATER_THAN, "ab  cd"); }},
      {" LIKE 'ab  c%'", [&](SQLRowSource &l) {
         return std::make_unique<SQLRSSCLike>(column(l), text("ab  c%"), nullptr, 1);
       }},
      {" LIKE '%d  %'", [&](SQLRowSource &l) {
         return std::make_unique<SQLRSSCLike>(column(l), text("%d  %"), nullptr, 1);
       }},
  };
  for (const auto &[where, condition] : conditions)
    EXPECT_EQ(fetch(condition), oracle(" WHERE " + whole_ + where)) << where;
}

}  // namespace

namespace {
INSTANTIATE_TEST_SUITE_P(Engines, NativeFetch, kEngines, EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, NativeSplitText, kEngines, EngineName);
}  // namespace
