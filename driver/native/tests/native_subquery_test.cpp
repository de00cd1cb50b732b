// The native subquery over the test dictionary's table on SQLite and PostgreSQL: the statements
// its construction, pushes and combinations print, exactly, and their rows on each engine (SQLite
// through a connection with the layer's functions, PostgreSQL through psql) against the same
// query typed into sqlite3 and psql. The conversion of the row-source conditions and values is a
// small stand-in of this test: column references, integer constants, divisions, remainders and
// comparisons;
// anything else is refused as a conversion refuses it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "driver/dbs_dd.h"
#include "driver/native/sql_rs_nat_factory.h"
#include "driver/native/sql_rs_nat_subquery.h"
#include "driver/sqlagent/sql_rs_qdb_fetch.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "driver/sqlagent/sqlagent.h"
#include "driver/sqlite/sqlite_int.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "sql/core/sql_exception.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_driver_slots.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"

using namespace engine_test;

namespace {

// ---- The stand-in conversion ----------------------------------------------------------------

SQLRSNatValueExprPtr Value(SQLRSSCValueExpr &e, const char *, SQLRSNatExprStack *stack, int32_t) {
  // Left() and Right() come back const while createNatValueExpr is not, hence the cast. Each
  // operand goes back through createNatValueExpr with the same stack, so a nested operand such as
  // num in num/4 is converted by the rules below, and one that has no form here throws out of the
  // whole expression.
  auto conv = [&](const SQLRSSCValueExpr &x) { return const_cast<SQLRSSCValueExpr &>(x).createNatValueExpr(stack, 0); };
  // A reference turns into whatever expression stands at that place in the level's select list,
  // not into a new column name. That is why column 1 of a grouped query prints as COUNT(*) in a
  // HAVING.
  if (auto *r = dynamic_cast<SQLRSSCColumnRef *>(&e)) return stack->Lookup(r->GetLevel(), r->GetColumn());
  // Integer constants only. A string constant matches none of the cases and ends in the throw at
  // the bottom.
  if (auto *c = dynamic_cast<SQLRSSCIntegerConst *>(&e)) return std::make_shared<SQLRSNatIntConst>(c->Value().GetInteger());
  // Its text is never printed here: the unions over it refuse before.
  if (dynamic_cast<SQLRSSCRawConst *>(&e)) return std::make_shared<SQLRSNatIntConst>(0);
  // The operands are converted first, left before right. How the engine is made to divide as real
  // and to fail on zero is left to the printing of the DIVIDE node.
  if (auto *d = dynamic_cast<SQLRSSCDivide *>(&e))
    return std::make_shared<SQLRSNatBinaryExpr>(conv(d->Left()), conv(d->Right()), SQLRSNatBinaryExpr::DIVIDE);
  // Kept apart from DIVIDE because the remainder stays an integer: -2147483648 modulo 3 is
  // expected as -2.
  if (auto *m = dynamic_cast<SQLRSSCModulo *>(&e))
    return std::make_shared<SQLRSNatBinaryExpr>(conv(m->Left()), conv(m->Right()), SQLRSNatBinaryExpr::MODULO);
  // Throwing is the refusal. PushFilter answers it by handing the conjunct back as rejected
  // instead of failing the push.
  throw SQLExUnsupported("No native form in this test");
}

// Takes a comparison and nothing else, so a LIKE or any other condition is refused as a whole; an
// AND is split by PushFilter into conjuncts that arrive here one by one.
SQLRSNatSearchCondPtr Condition(SQLRSSCSearchCond &c, const char *, SQLRSNatExprStack *stack, int32_t) {
  auto *k = dynamic_cast<SQLRSSCComparison *>(&c);
  if (!k) throw SQLExUnsupported("No native form in this test");
  // The operator code is copied unchanged, so the row-source comparison and the native one have to
  // number their operators alike.
  auto n = std::make_shared<SQLRSNatComparison>();
  n->op = k->Operator();
  // Both sides are lists, so a comparison of several values is converted element by element. The
  // order has to be kept, since left and right elements pair by position.
  for (const auto &e : k->List(0)) n->left.push_back(e->createNatValueExpr(stack, 0));
  for (const auto &e : k->List(1)) n->right.push_back(e->createNatValueExpr(stack, 0));
  return n;
}

// The columns of tsfch100 in the schema's order.
enum { CODE, GRADE, QTY, NUM, AMOUNT, DAY, STAMP, BITS, HIST, NAME, RCD_UTC, COLUMNS };

using Sub = std::unique_ptr<SQLRSNatSubquery>;

// Fixture run once per engine. Printed gives a statement's text, Engine runs that text, Typed runs
// a hand-written query in the engine's client, and Evaluated runs the same work through row
// sources, so a test can hold the three results against one another.
class NativeSubquery : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // setup would go on with no engine behind it.
    if (HasFatalFailure()) return;
    sqlagent_install();
    // The installed slots are read, two are replaced and the set is put back, so the other slots
    // keep what sqlagent_install gave them. Installing the agent after this could undo the
    // replacement.
    SQLDriverSlots slots = sql_driver_slots();
    slots.createNatSearchCond = Condition;
    slots.createNatValueExpr = Value;
    sql_driver_slots_install(slots);
    // Schemas looked up by an earlier test must not serve this one, which defines its tables anew.
    sql_schema_cache_clear();
    ASSERT_EQ(Define("tsfch100", 100, 0, "sqlfetch.ddl"), 0);
    // This is the base fixture's Table, which makes the table on the engine; the overload further
    // down with a name only builds a subquery over it.
    ASSERT_EQ(Table(0xc004, "tsfch100").code, 0);
    // The tests count on these four rows: codes a, b, c, d have grade 1, 255, 0, 2, qty -2, 7, 0,
    // -1 and num 100, -2147483648, 5, 7. No grade or quantity repeats within its column, and 0 is
    // the one value both share. A new row changes the expected results that are written out as
    // literals.
    ASSERT_EQ(Cli("INSERT INTO tsfch100_100 (code, grade, qty, num, amount, day, stamp, bits, hist_1, hist_2, "
                  "hist_3, name) VALUES ('a   ', 1, -2, 100, 1.5, 738000, -5, " + Raw("00ff10") +
                  ", 1, 2, 3, 'xa        '), ('b   ', 255, 7, -2147483648, -0.25, 1, 2147483647, " + Raw("616263") +
                  ", 4, 5, 6, 'xA_%      '), ('c   ', 0, 0, 5, 0, 0, 0, " + Raw("000000") +
                  ", 0, 0, 0, 'a\\_b      '), ('d   ', 2, -1, 7, 3, 2, -2147483648, " + Raw("7f7f7f") +
                  ", 7, 8, 9, 'Xbcdef    ')"),
              "");
  }
  void TearDown() override {
    // Cleared before the base takes the engine down, so no cached schema outlives the table it
    // describes.
    sql_schema_cache_clear();
    EngineTest::TearDown();
  }
  // A binary literal in the engine's own spelling: "00ff10" becomes decode('00ff10', 'hex') on
  // PostgreSQL and X'00ff10' on SQLite.
  std::string Raw(const char *hex) const {
    return postgres_ ? std::string("decode('") + hex + "', 'hex')" : std::string("X'") + hex + "'";
  }

  // A fresh subquery selecting the whole table. The name is the logical one; the 100 of the lookup
  // is what shows as the suffix in the printed tsfch100_100.
  Sub Table(const char *name = "tsfch100") {
    auto schema = sql_schema_lookup(name, 100);
    EXPECT_NE(schema, nullptr);
    return std::make_unique<SQLRSNatSubquery>(name, schema);
  }
  using EngineTest::Table;
  // A row-source reference to column n of the level's select list.
  std::shared_ptr<SQLRSSCValueExpr> Ref(const SQLRSNatSubquery &s, int n) {
    // The descriptor is handed over with the reference, so the pushed column carries its type,
    // length and nullability. It is read from the current select list, so n counts that list and
    // not the table's columns.
    return std::make_shared<SQLRSSCColumnRef>(0, n, s.Descriptors()[size_t(n)]);
  }
  // A bare reference without a descriptor, enough for a condition because the conversion looks
  // only at level and column.
  static SQLRSSCValueExprPtr C(int level, int n) { return std::make_unique<SQLRSSCColumnRef>(level, n); }
  static SQLRSSCValueExprPtr I(int v) { return std::make_unique<SQLRSSCIntegerConst>(v); }
  // Wraps each operand in a list of one, the form in which the comparison takes its sides.
  static SQLRSSCSearchCondPtr Cmp(SQLRSSCValueExprPtr a, int op, SQLRSSCValueExprPtr b) {
    SQLRSSCValueExprList l, r;
    l.push_back(std::move(a));
    r.push_back(std::move(b));
    return std::make_unique<SQLRSSCComparison>(std::move(l), op, std::move(r));
  }
  // Keeps the columns given, in that order. Afterwards they are numbered from 0 again: after
  // {CODE, QTY, NUM} a sort or condition on the quantity names column 1. The distinct flag is a
  // local copy, so a test that needs to pass its own variable calls PushProject directly.
  bool Project(SQLRSNatSubquery &s, const std::vector<int> &columns, int32_t distinct = 0) {
    SQLRSSCValueExprRefPtrList list;
    for (int n : columns) list.push_back(Ref(s, n));
    return s.PushProject(list, distinct, nullptr);
  }

  // Every print gets a new context, so aliases and parameter numbers start over and printing the
  // same query twice gives the same text. The parameters collected on the way are lost with the
  // context.
  static std::string Printed(const SQLRSNatSubquery &s) {
    SQLRSNatPrintContext c(dbs_server->native_factory, &dbs_server->caps);
    StringPrinter p;
    s.Print(p, c);
    return p.Text();
  }
  // The printed statement's rows on the engine: fields joined by '|', a NULL empty; a failure as
  // "error: " and the engine's text.
  std::string Rows(const std::string &sql, const std::vector<int32_t> &parameters = {}) {
    // Without parameters the text goes to psql as it is.
    if (postgres_ && parameters.empty()) return Cli(Quoted(sql));
    // psql gets only text here, so the values for $1, $2 are passed by preparing the statement and
    // executing it: {-1, 7} gives EXECUTE s(-1,7). They are written in the order in which the
    // statement numbers its parameters.
    if (postgres_) {
      std::string values;
      for (int32_t v : parameters) values += (values.empty() ? "" : ",") + std::to_string(v);
      return Cli(Quoted("PREPARE s AS " + sql + "; EXECUTE s(" + values + ")"));
    }
    // SQLite statements run on a connection of their own instead of the sqlite3 client, because
    // the printed text may call functions the client does not have.
    sqlite3 *db = nullptr;
    std::string out;
    EXPECT_EQ(sqlite3_open((vse_.path() + "/db/ntv.sqlite").c_str(), &db), SQLITE_OK);
    // Must precede the prepare: SQLite resolves function names when it compiles the statement.
    EXPECT_EQ(sqlite_stmt_functions(db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      out = std::string("error: ") + sqlite3_errmsg(db);
    } else {
      // SQLite numbers bound parameters from 1, the vector from 0.
      for (size_t i = 0; i < parameters.size(); ++i) sqlite3_bind_int(st, int(i) + 1, parameters[i]);
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          if (i) out += "|";
          // A NULL column gives a null pointer and adds nothing, so its field stays empty between
          // the separators: code a with a NULL beside it is "a|".
          const unsigned char *t = sqlite3_column_text(st, i);
          if (t) out += reinterpret_cast<const char *>(t);
        }
        out += "\n";
      }
      // An error in the middle of the rows, such as a division by zero, replaces those already
      // collected, so a test sees either a full result or the error.
      if (rc != SQLITE_DONE) out = std::string("error: ") + sqlite3_errmsg(db);
    }
    // Finalizing comes before closing, since sqlite3_close refuses a connection with a live
    // statement. After a failed prepare the pointer is null, which sqlite3_finalize accepts.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  // The typed query in the engine's own client.
  std::string Typed(const std::string &sql) {
    std::string out = Cli(Quoted(sql));
    // Ends the last line if it is open, so that both sides compare alike. An empty result stays
    // empty, which keeps no rows ("") apart from one row holding a single NULL ("\n").
    if (!out.empty() && out.back() != '\n') out += "\n";
    return out;
  }
  // Runs a printed statement and closes its last line the same way as Typed, so the two strings
  // can be compared directly.
  std::string Engine(const std::string &sql) {
    std::string out = Rows(sql);
    if (!out.empty() && out.back() != '\n') out += "\n";
    return out;
  }
  // For the shell's double quotes of the clients' command line.
  static std::string Quoted(const std::string &sql) {
    std::string out;
    for (char ch : sql) {
      // These four keep their meaning inside the shell's double quotes. Unescaped, the quotes
      // around "tsfch100_100" would end the argument and $1 would be expanded by the shell.
      if (ch == '"' || ch == '$' || ch == '`' || ch == '\\') out += '\\';
      out += ch;
    }
    return out;
  }
  // For statements without ORDER BY, whose row order an engine may choose. Duplicates are kept, so
  // UNION ALL and UNION still differ. The lines sort as text, which is enough because both sides
  // pass through here.
  static std::string Sorted(const std::string &rows) {
    std::vector<std::string> lines;
    std::istringstream in(rows);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto &l : lines) out += l + "\n";
    return out;
  }
  // A record of a split text as the layer prints it in the concatenation that joins the records
  // (PostgreSQL pads it to its width: its || drops the trailing blanks of char(n)).
  std::string Part(const std::string &column, int size) const {
    // With size 40 the column t0."note_1" becomes rpad(t0."note_1",40) on PostgreSQL and stays
    // bare on SQLite.
    return postgres_ ? "rpad(" + column + "," + std::to_string(size) + ")" : column;
  }
  // PostgreSQL by default puts NULL last ascending and first descending, SQLite the other way
  // round. The suffix expected on SQLite gives both engines PostgreSQL's order.
  const char *Nulls(bool descending) const { return postgres_ ? "" : descending ? " NULLS FIRST" : " NULLS LAST"; }

  // The engine's own row sources over the table's fetch leaf, built as they are (every push
  // refused): their rows as text, text without its blank padding, NULL empty.
  static SQLRowSourcePtr Leaf() { return std::make_unique<SQLRSQDBFetch>(100, "tsfch100"); }
  // The descriptor comes from the row source itself, so this has to be called while the caller
  // still holds it, before it is moved into the next node of the tree.
  static SQLRSSCValueExprPtr Of(SQLRowSource &rs, int n) {
    return std::make_unique<SQLRSSCColumnRef>(0, n, *rs.GetColumnDescriptor(n));
  }
  // Runs a row-source tree to its end. The order is fixed: prepare, attach to the session,
  // execute, then fetch until nothing is left.
  std::string Evaluated(SQLRowSource &rs) {
    SQLPrepareContext ctx(0);
    rs.Prepare(ctx);
    rs.Attach(session_);
    rs.Exec();
    std::string out;
    while (rs.Fetch()) {
      for (int i = 0; i < rs.GetNumCols(); ++i) {
        const SQLValueStore &v = *rs.GetValueStoreAddr(i);
        if (i) out += "|";
        // The separator is already written, so skipping a NULL leaves an empty field, the same
        // shape Rows gives it.
        if (v.IsNull()) continue;
        // Only integers are formatted; any other type is copied as its bytes. The trees built in
        // these tests therefore project integers and text, not reals or dates.
        if (v.GetType() == SQL_INTEGER) out += std::to_string(v.GetInteger());
        else out += std::string(v.GetData(), v.GetLength());
      }
      out += "\n";
    }
    return Trimmed(out);
  }
  // Rows with the blank padding of each field cut.
  static std::string Trimmed(const std::string &rows) {
    std::string out;
    for (char ch : rows) {
      // Blanks are cut when the separator behind them arrives, and the cut stops at the separator
      // before, so empty fields survive: "a   |1\n" becomes "a|1\n". Text without a final newline
      // would keep the blanks of its last field.
      if (ch == '|' || ch == '\n')
        while (!out.empty() && out.back() == ' ') out.pop_back();
      out += ch;
    }
    return out;
  }
};

// Eleven columns print as thirteen items: the array hist takes three, and the last column of the
// schema prints as the constant 0. Positions in ORDER BY count these items, so hist is 9 to 11 and
// name is 12.
const char *const kAll =
    "t0.\"code\",t0.\"grade\",t0.\"qty\",t0.\"num\",t0.\"amount\",t0.\"day\",t0.\"stamp\",t0.\"bits\","
    "t0.\"hist_1\",t0.\"hist_2\",t0.\"hist_3\",t0.\"name\",0";

// A sort on an array column has to become one key for each element, all in the same direction,
// while the descriptors still count the array as a single column.
TEST_P(NativeSubquery, TableSelectsEveryColumnAndSortsAnArrayByItsElements) {
  Sub s = Table();
  EXPECT_EQ(Printed(*s), std::string("SELECT ") + kAll + " FROM \"tsfch100_100\" t0");
  ASSERT_EQ(s->Descriptors().size(), size_t(COLUMNS));
  EXPECT_EQ(s->Descriptors()[CODE].nullSpec, 1);
  s->WrapInQuerySpec();  // one-column items: the same text
  EXPECT_EQ(Printed(*s), std::string("SELECT ") + kAll + " FROM \"tsfch100_100\" t0");
  // A key is column, part and descending flag, where part -1 takes the whole column. HIST is
  // column 8 counted from 0, but its elements are the items 9, 10 and 11, so one key prints as
  // three; CODE prints as item 1.
  EXPECT_TRUE(s->PushSort({{HIST, -1, 1}, {CODE, -1, 0}}));
  EXPECT_EQ(Printed(*s), std::string("SELECT ") + kAll + " FROM \"tsfch100_100\" t0 ORDER BY 9 DESC" + Nulls(true) +
                             ",10 DESC" + Nulls(true) + ",11 DESC" + Nulls(true) + ",1" + Nulls(false));
  EXPECT_EQ(Engine(Printed(*s)),
            Typed("SELECT code,grade,qty,num,amount,day,stamp,bits,hist_1,hist_2,hist_3,name,0 FROM tsfch100_100 "
                  "ORDER BY hist_1 DESC, hist_2 DESC, hist_3 DESC, code"));
}

// Part of an AND may be pushed while the rest stays with the caller. Later pushes work on the
// narrowed list, and the engine's rows are checked against a hand-typed query as well as the row
// sources.
TEST_P(NativeSubquery, FilterTakesTheConvertibleConjunctsAndSortsByPositions) {
  Sub s = Table();
  SQLRSSCSearchCondList parts;
  parts.push_back(Cmp(C(0, QTY), SQL_GREATER_THAN, I(-2)));
  // Placed between two convertible conjuncts, so the split has to go on after a refusal and not
  // stop at the first one.
  parts.push_back(std::make_unique<SQLRSSCLike>(C(0, NAME), std::make_unique<SQLRSSCStringConst>("x%", 2u), nullptr, 1));
  parts.push_back(Cmp(C(0, NUM), SQL_GREATER_THAN, I(0)));
  SQLRSSCSearchCondPtr accepted, rejected;
  // Two conjuncts come back as an AND in accepted, the LIKE comes back alone in rejected. Together
  // they make up the whole condition, and the rejected part is still the caller's to evaluate.
  s->PushFilter(std::make_unique<SQLRSSCAnd>(std::move(parts)), accepted, rejected, nullptr);
  ASSERT_NE(dynamic_cast<SQLRSSCAnd *>(accepted.get()), nullptr);
  EXPECT_NE(dynamic_cast<SQLRSSCLike *>(rejected.get()), nullptr);
  ASSERT_TRUE(Project(*s, {CODE, QTY, NUM}));
  // Keys refer to the projected list: column 1 is qty and prints as position 2, column 0 is code
  // and prints as 1.
  EXPECT_TRUE(s->PushSort({{1, -1, 1}, {0, -1, 0}}));
  EXPECT_EQ(Printed(*s), std::string("SELECT t0.\"code\",t0.\"qty\",t0.\"num\" FROM \"tsfch100_100\" t0 WHERE "
                                     "(t0.\"qty\"> -2) AND (t0.\"num\">0) ORDER BY 2 DESC") +
                             Nulls(true) + ",1" + Nulls(false));
  // Row a fails on qty -2 and row b on its negative num, which leaves c with 0 and 5, then d with
  // -1 and 7.
  EXPECT_EQ(Engine(Printed(*s)),
            Typed("SELECT code, qty, num FROM tsfch100_100 WHERE qty > -2 AND num > 0 ORDER BY 2 DESC, 1"));

  // The work the statement took, done by the engine's row sources instead.
  SQLRowSourcePtr leaf = Leaf();
  // The reference outlives the move below because moving the pointer does not move the row source,
  // but it is used only to build the condition while the leaf is still held here.
  SQLRowSource &l = *leaf;
  SQLRSSCSearchCondList both;
  both.push_back(Cmp(Of(l, QTY), SQL_GREATER_THAN, I(-2)));
  both.push_back(Cmp(Of(l, NUM), SQL_GREATER_THAN, I(0)));
  SQLRowSourcePtr tree = std::make_unique<SQLRSFilter>(std::move(leaf), std::make_unique<SQLRSSCAnd>(std::move(both)));
  SQLRSSCValueExprRefPtrList columns;
  // Column numbers are still the table's, as a filter passes its input's columns through.
  for (int n : {CODE, QTY, NUM}) columns.push_back(Of(*tree, n));
  tree = std::make_unique<SQLRSProject>(std::move(tree), std::move(columns), 0);
  tree = std::make_unique<SQLRSSort>(std::move(tree), std::make_unique<SQLSortSpecList>(SQLSortSpecList{{1, -1, 1}, {0, -1, 0}}), 1);
  std::string evaluated = Evaluated(*tree);
  // Two empty results would compare equal, so the rows are first shown to exist.
  EXPECT_NE(evaluated, "");
  EXPECT_EQ(Trimmed(Engine(Printed(*s))), evaluated);
}

// DISTINCT fits into a level that has none. Once it is there, a further projection needs a level
// around it, because narrowing the list inside would change which rows count as duplicates.
TEST_P(NativeSubquery, DistinctMergesOnceAndThenTakesALevel) {
  Sub s = Table();
  ASSERT_TRUE(Project(*s, {GRADE}, 1));
  EXPECT_EQ(Printed(*s), "SELECT DISTINCT t0.\"grade\" FROM \"tsfch100_100\" t0");
  ASSERT_TRUE(Project(*s, {0}));
  // Aliases are numbered as they are first printed: the outer list names a0 first, so the table
  // inside becomes t1. The inner column gets the name c000 for the outer level to refer to.
  EXPECT_EQ(Printed(*s), "SELECT a0.c000 FROM (SELECT DISTINCT t1.\"grade\" AS c000 FROM \"tsfch100_100\" t1) a0");
  EXPECT_EQ(Sorted(Engine(Printed(*s))), Sorted(Typed("SELECT DISTINCT grade FROM tsfch100_100")));
  {
    SQLRowSourcePtr tree = Leaf();
    SQLRSSCValueExprRefPtrList grade;
    grade.push_back(Of(*tree, GRADE));
    tree = std::make_unique<SQLRSProject>(std::move(tree), std::move(grade), 1);
    EXPECT_EQ(Sorted(Trimmed(Engine(Printed(*s)))), Sorted(Evaluated(*tree)));
  }

  // Without derived tables the second level is refused, DISTINCT dropped, the query unchanged.
  dbs_server->caps.no_derived_tables = 1;
  // Starts again from a new subquery, so the first DISTINCT still merges and only what follows
  // needs the missing derived table.
  s = Table();
  ASSERT_TRUE(Project(*s, {GRADE}, 1));
  SQLRSSCValueExprRefPtrList list;
  list.push_back(Ref(*s, 0));
  int32_t distinct = 0;
  EXPECT_FALSE(s->PushProject(list, distinct, nullptr));
  // Grouping over a DISTINCT query needs a derived table as well, so it is refused for the same
  // reason.
  EXPECT_FALSE(s->PushGroup({{0, -1}}, {SQLRSGroupSpec(0, -1)}));
  EXPECT_EQ(Printed(*s), "SELECT DISTINCT t0.\"grade\" FROM \"tsfch100_100\" t0");
  dbs_server->caps.no_derived_tables = 0;
}

// The select list of a grouped query is described by specs: a plain column, a default spec for
// COUNT(*), and an aggregate over an expression.
TEST_P(NativeSubquery, GroupingCountsWithAnIntegerThatIsNeverNull) {
  Sub s = Table();
  SQLRSGroupSpecList columns;
  columns.emplace_back(GRADE, -1);
  columns.emplace_back();
  columns.emplace_back(SQLRSGroupSpec::SUM, std::make_shared<SQLRSSCColumnRef>(0, QTY, s->Descriptors()[QTY]));
  // The first list is what to group by, the second what to select; after the push the query has
  // the three columns of the second list.
  ASSERT_TRUE(s->PushGroup({{GRADE, -1}}, columns));
  ASSERT_EQ(s->Descriptors().size(), 3u);
  EXPECT_EQ(s->Descriptors()[1].type, SQL_INTEGER);
  EXPECT_EQ(s->Descriptors()[1].nullSpec, 1);
  // SUM may give NULL, as it does over nothing but NULLs, while COUNT always gives a number; the
  // descriptors have to say so for whoever reads the columns.
  EXPECT_EQ(s->Descriptors()[2].nullSpec, ColumnDescriptor::NULLABLE);
  s->PushSort({{0, -1, 0}});
  EXPECT_EQ(Printed(*s), std::string("SELECT t0.\"grade\",COUNT(*),SUM(t0.\"qty\") FROM \"tsfch100_100\" t0 GROUP BY "
                                     "t0.\"grade\" ORDER BY 1") + Nulls(false));
  EXPECT_EQ(Engine(Printed(*s)), Typed("SELECT grade, COUNT(*), SUM(qty) FROM tsfch100_100 GROUP BY grade ORDER BY 1"));

  SQLRowSourcePtr tree = Leaf();
  auto specs = std::make_unique<SQLRSGroupSpecList>();
  specs->emplace_back(GRADE, -1);
  specs->emplace_back();
  // The row-source spec shares its expression, so the unique pointer from Of is turned into a
  // shared one. It is built before the leaf is moved into the group.
  specs->emplace_back(SQLRSGroupSpec::SUM, std::shared_ptr<SQLRSSCValueExpr>(Of(*tree, QTY)));
  tree = std::make_unique<SQLRSGroup>(std::move(tree), std::make_unique<SQLRSGroupColList>(SQLRSGroupColList{{GRADE, -1}}),
                                      std::move(specs));
  tree = std::make_unique<SQLRSSort>(std::move(tree), std::make_unique<SQLSortSpecList>(SQLSortSpecList{{0, -1, 0}}), 1);
  std::string evaluated = Evaluated(*tree);
  EXPECT_NE(evaluated, "");
  EXPECT_EQ(Trimmed(Engine(Printed(*s))), evaluated);
}

// Each block starts from new subqueries, because a successful join takes the right side's tables
// and columns into the left one.
TEST_P(NativeSubquery, JoinsListFoldOrJoinTablesAndMakeTheOptionalSideNullable) {
  // Without a condition: one FROM list.
  Sub l = Table(), r = Table();
  ASSERT_TRUE(l->Join(0, *r, nullptr, nullptr));
  // The right side's columns follow the left's: column n of the right is COLUMNS + n, so its code
  // is column 11. Conditions, projections and sorts after the join count this way.
  EXPECT_EQ(l->Descriptors().size(), size_t(2 * COLUMNS));
  ASSERT_TRUE(Project(*l, {CODE, COLUMNS + CODE}));
  l->PushSort({{0, -1, 0}, {1, -1, 0}});
  EXPECT_EQ(Printed(*l), std::string("SELECT t0.\"code\",t1.\"code\" FROM \"tsfch100_100\" t0,\"tsfch100_100\" t1 "
                                     "ORDER BY 1") + Nulls(false) + ",2" + Nulls(false));
  // Four rows by four give sixteen, and sorting by both codes fixes their order.
  EXPECT_EQ(Engine(Printed(*l)), Typed("SELECT a.code, b.code FROM tsfch100_100 a, tsfch100_100 b ORDER BY 1, 2"));
  // The references are made from the tree before it is moved into the projection; afterwards it
  // could no longer be read through this variable.
  auto project = [&](SQLRowSourcePtr tree, std::vector<int> columns) -> SQLRowSourcePtr {
    SQLRSSCValueExprRefPtrList list;
    for (int n : columns) list.push_back(Of(*tree, n));
    return std::make_unique<SQLRSProject>(std::move(tree), std::move(list), 0);
  };
  auto sort = [](SQLRowSourcePtr tree, SQLSortSpecList keys) -> SQLRowSourcePtr {
    return std::make_unique<SQLRSSort>(std::move(tree), std::make_unique<SQLSortSpecList>(std::move(keys)), 1);
  };
  {
    SQLRowSourcePtr tree = std::make_unique<SQLRSJoin>(SQLRSJoin::INNER, Leaf(), Leaf(), nullptr);
    tree = sort(project(std::move(tree), {CODE, COLUMNS + CODE}), {{0, -1, 0}, {1, -1, 0}});
    EXPECT_EQ(Trimmed(Engine(Printed(*l))), Evaluated(*tree));
  }

  // A left join on a condition, the right side filtered into a query: its columns come from a
  // derived table and may be NULL; they sort last ascending.
  l = Table();
  r = Table();
  SQLRSSCSearchCondPtr accepted, rejected;
  // The filter matters for the form: a bare table could be joined by name, but one with a WHERE
  // has to keep its condition inside a derived table, or the condition would act on the joined
  // rows.
  r->PushFilter(Cmp(C(0, QTY), SQL_GREATER_THAN, I(-2)), accepted, rejected, nullptr);
  // Both references are at level 0; the offset alone tells the right side's code from the left's.
  auto on = Cmp(C(0, CODE), SQL_EQUAL, C(0, COLUMNS + CODE));
  ASSERT_TRUE(l->Join(SQLRSNatJoinedTable::LEFT, *r, on.get(), nullptr));
  EXPECT_EQ(l->Descriptors()[CODE].nullSpec, 1);
  EXPECT_EQ(l->Descriptors()[COLUMNS + CODE].nullSpec, ColumnDescriptor::NULLABLE);
  ASSERT_TRUE(Project(*l, {CODE, COLUMNS + QTY}));
  l->PushSort({{1, -1, 0}, {0, -1, 0}});
  std::string text = Printed(*l);
  // Only fragments are checked, so the alias number of the derived table is left open.
  EXPECT_NE(text.find(" LEFT JOIN (SELECT "), std::string::npos) << text;
  EXPECT_NE(text.find(" ON t0.\"code\"=a"), std::string::npos) << text;
  // Row a has qty -2 and is missing on the right, so the result is d with -1, c with 0, b with 7
  // and a with NULL. NULLS LAST is typed out because sqlite3 would put that row first.
  EXPECT_EQ(Engine(text), Typed("SELECT a.code, b.qty FROM tsfch100_100 a LEFT JOIN (SELECT * FROM tsfch100_100 "
                                "WHERE qty > -2) b ON a.code = b.code ORDER BY 2 NULLS LAST, 1"));
  {
    SQLRowSourcePtr right = Leaf();
    SQLRSSCSearchCondPtr qty = Cmp(Of(*right, QTY), SQL_GREATER_THAN, I(-2));
    right = std::make_unique<SQLRSFilter>(std::move(right), std::move(qty));
    SQLRowSourcePtr tree = std::make_unique<SQLRSJoin>(SQLRSJoin::LEFT, Leaf(), std::move(right),
                                                       Cmp(C(0, CODE), SQL_EQUAL, C(0, COLUMNS + CODE)));
    tree = sort(project(std::move(tree), {CODE, COLUMNS + QTY}), {{1, -1, 0}, {0, -1, 0}});
    std::string evaluated = Evaluated(*tree);
    EXPECT_EQ(evaluated.substr(evaluated.size() - 3), "a|\n");  // the NULL last
    EXPECT_EQ(Trimmed(Engine(text)), evaluated);
  }

  // A left join without a condition joins on 1=1.
  l = Table();
  r = Table();
  // An inner join without a condition can be a comma in FROM, but LEFT JOIN must have an ON, so a
  // condition that is true for every pair is written.
  ASSERT_TRUE(l->Join(SQLRSNatJoinedTable::LEFT, *r, nullptr, nullptr));
  text = Printed(*l);
  EXPECT_NE(text.find(" FROM (\"tsfch100_100\" t0 LEFT JOIN \"tsfch100_100\" t1 ON 1=1)"), std::string::npos) << text;

  // A side of three tables is folded before it joins, so no table is lost.
  l = Table();
  for (int i = 0; i < 2; ++i) {
    Sub more = Table();
    ASSERT_TRUE(l->Join(0, *more, nullptr, nullptr));
  }
  r = Table();
  // The fourth table's columns start at 3 * COLUMNS = 33, behind those of the three tables already
  // joined.
  on = Cmp(C(0, CODE), SQL_EQUAL, C(0, 3 * COLUMNS + CODE));
  ASSERT_TRUE(l->Join(0, *r, on.get(), nullptr));
  ASSERT_TRUE(Project(*l, {CODE, COLUMNS + CODE, 2 * COLUMNS + CODE, 3 * COLUMNS + CODE}));
  text = Printed(*l);
  // The comma list becomes nested CROSS JOINs, so the ON may refer to t0 inside the left operand
  // and all three tables stay in the statement.
  EXPECT_EQ(text, "SELECT t0.\"code\",t1.\"code\",t2.\"code\",t3.\"code\" FROM (((\"tsfch100_100\" t0 CROSS JOIN "
                  "\"tsfch100_100\" t1) CROSS JOIN \"tsfch100_100\" t2) INNER JOIN \"tsfch100_100\" t3 ON "
                  "t0.\"code\"=t3.\"code\")");
  EXPECT_EQ(Sorted(Engine(text)), Sorted(Typed("SELECT a.code, b.code, c.code, d.code FROM tsfch100_100 a, "
                                               "tsfch100_100 b, tsfch100_100 c, tsfch100_100 d WHERE a.code = d.code")));

  // A full join where the layer has none is refused and changes nothing.
  dbs_server->caps.no_full_join = 1;
  l = Table();
  r = Table();
  std::string before = Printed(*l);
  // Both the text and the descriptors are compared afterwards: a refusal has to leave no half-made
  // join, since the caller goes on with the same query.
  EXPECT_FALSE(l->Join(SQLRSNatJoinedTable::FULL, *r, nullptr, nullptr));
  EXPECT_EQ(Printed(*l), before);
  EXPECT_EQ(l->Descriptors().size(), size_t(COLUMNS));
  dbs_server->caps.no_full_join = 0;

  // PostgreSQL joins FULL only where the condition equates a column of each side: another
  // condition is refused and changes nothing, an equality (the right side's column first) is
  // taken.
  EXPECT_EQ(dbs_server->caps.full_join_needs_equality, postgres_ ? 1 : 0);
  // The engine's own value is kept to be put back, as it differs between the two. Forcing 1 runs
  // the refusal on SQLite too.
  const int32_t saved = dbs_server->caps.full_join_needs_equality;
  dbs_server->caps.full_join_needs_equality = 1;
  l = Table();
  r = Table();
  before = Printed(*l);
  on = Cmp(C(0, QTY), SQL_LESS_THAN, C(0, COLUMNS + QTY));
  // The same two subqueries are joined again just below, so the refused attempt must leave both
  // usable.
  EXPECT_FALSE(l->Join(SQLRSNatJoinedTable::FULL, *r, on.get(), nullptr));
  EXPECT_EQ(Printed(*l), before);
  on = Cmp(C(0, COLUMNS + QTY), SQL_EQUAL, C(0, NUM));
  ASSERT_TRUE(l->Join(SQLRSNatJoinedTable::FULL, *r, on.get(), nullptr));
  ASSERT_TRUE(Project(*l, {CODE, COLUMNS + CODE}));
  // The one match is 7, the num of row d and the qty of row b. Three rows of each side stay
  // unmatched, so seven rows come back, six of them with a NULL.
  EXPECT_EQ(Sorted(Engine(Printed(*l))),
            Sorted(Typed("SELECT a.code, b.code FROM tsfch100_100 a FULL JOIN tsfch100_100 b ON b.qty = a.num")));
  dbs_server->caps.full_join_needs_equality = saved;
}

// Joining a one-row select on the left guarantees at least one row, with NULLs where the query
// finds nothing.
TEST_P(NativeSubquery, OneRowLeftJoinGivesARowOfNullsForNoRows) {
  Sub s = Table();
  SQLRSSCSearchCondPtr accepted, rejected;
  // The largest quantity is 7, so no row passes and the inner query is empty on purpose.
  s->PushFilter(Cmp(C(0, QTY), SQL_GREATER_THAN, I(100)), accepted, rejected, nullptr);
  ASSERT_TRUE(Project(*s, {CODE}));
  auto on = Cmp(I(1), SQL_EQUAL, I(1));
  s->ConstLeftOuterJoin(*on, nullptr);
  std::string text = Printed(*s);
  EXPECT_EQ(text, "SELECT a0.c000 FROM ((SELECT 1 AS d) t1 LEFT JOIN (SELECT t2.\"code\" AS c000 FROM "
                  "\"tsfch100_100\" t2 WHERE (t2.\"qty\">100)) a0 ON 1=1)");
  // One row with a NULL field is a lone newline; without the outer join the result would be the
  // empty string.
  EXPECT_EQ(Engine(text), "\n");
  EXPECT_EQ(Engine(text), Typed("SELECT b.code FROM (SELECT 1 AS d) o LEFT JOIN (SELECT code FROM tsfch100_100 WHERE "
                                "qty > 100) b ON 1=1"));
}

// A union has one set of descriptors for both sides, so each pair of columns must merge into a
// type that holds either, or the push is refused.
TEST_P(NativeSubquery, UnionsMergeTheirColumnsOrRefuse) {
  Sub l = Table(), r = Table();
  ASSERT_TRUE(Project(*l, {QTY, CODE}));
  ASSERT_TRUE(Project(*r, {AMOUNT, NAME}));
  ASSERT_TRUE(l->Union(true, *r));
  // Integer with real merges to real, and the text column takes the longer of the two lengths,
  // here the 10 of name. Keeping the left side's descriptors would cut or misread the right side's
  // values.
  EXPECT_EQ(l->Descriptors()[0].type, SQL_REAL);
  EXPECT_EQ(l->Descriptors()[1].type, SQL_STRING);
  EXPECT_EQ(l->Descriptors()[1].length, 10);
  std::string text = Printed(*l);
  EXPECT_EQ(text, "SELECT t0.\"qty\",t0.\"code\" FROM \"tsfch100_100\" t0 UNION ALL SELECT t1.\"amount\",t1.\"name\" "
                  "FROM \"tsfch100_100\" t1");
  EXPECT_EQ(Sorted(Engine(text)),
            Sorted(Typed("SELECT qty, code FROM tsfch100_100 UNION ALL SELECT amount, name FROM tsfch100_100")));

  {
    Sub a = Table(), b = Table();
    ASSERT_TRUE(Project(*a, {QTY, CODE}));
    ASSERT_TRUE(Project(*b, {NUM, CODE}));
    // Without ALL, over columns of equal types. No pair of number and code occurs twice, so all
    // eight rows remain.
    ASSERT_TRUE(a->Union(false, *b));
    SQLRowSourcePtr left = Leaf(), right = Leaf();
    SQLRSSCValueExprRefPtrList x, y;
    x.push_back(Of(*left, QTY));
    x.push_back(Of(*left, CODE));
    y.push_back(Of(*right, NUM));
    y.push_back(Of(*right, CODE));
    SQLRowSourcePtr tree = std::make_unique<SQLRSUnion>(std::make_unique<SQLRSProject>(std::move(left), std::move(x), 0),
                                                        std::make_unique<SQLRSProject>(std::move(right), std::move(y), 0), 0);
    EXPECT_EQ(Sorted(Trimmed(Engine(Printed(*a)))), Sorted(Evaluated(*tree)));
  }

  // RAW of different lengths only where the layer takes them.
  dbs_server->caps.union_mixed_raw_lengths = 0;
  // Run with the capability off and on: the result of the union has to follow it, and when refused
  // the left query must print as before.
  for (bool mixed : {false, true}) {
    dbs_server->caps.union_mixed_raw_lengths = mixed;
    l = Table();
    r = Table();
    SQLRSSCValueExprRefPtrList a, b;
    a.push_back(std::make_shared<SQLRSSCRawConst>("12345678", 8u));
    b.push_back(std::make_shared<SQLRSSCRawConst>("1234567812345678", 16u));
    int32_t no = 0;
    ASSERT_TRUE(l->PushProject(a, no, nullptr));
    ASSERT_TRUE(r->PushProject(b, no, nullptr));
    std::string before = Printed(*l);
    EXPECT_EQ(l->Union(false, *r), mixed);
    if (!mixed) EXPECT_EQ(Printed(*l), before);
  }
  dbs_server->caps.union_mixed_raw_lengths = 1;
}

// SQL reads UNION and UNION ALL from left to right, so a right operand that is itself a union has
// to be set apart to keep its meaning.
TEST_P(NativeSubquery, AUnionOnTheRightKeepsItsMeaning) {
  auto pair = [&](int a, int b) {
    Sub l = Table(), r = Table();
    EXPECT_TRUE(Project(*l, {a}));
    EXPECT_TRUE(Project(*r, {b}));
    EXPECT_TRUE(l->Union(true, *r));
    return l;
  };
  Sub l = pair(GRADE, GRADE), r = pair(QTY, QTY);
  ASSERT_TRUE(l->Union(false, *r));
  std::string text = Printed(*l);
  // The left operand needs no brackets, as reading from the left already takes it first. The right
  // one does; SQLite does not allow a bracketed select as an operand of a union, so there it is
  // wrapped in SELECT * FROM.
  EXPECT_EQ(text, std::string("SELECT t0.\"grade\" FROM \"tsfch100_100\" t0 UNION ALL SELECT t1.\"grade\" FROM "
                              "\"tsfch100_100\" t1 UNION ") +
                      (postgres_ ? "(" : "SELECT * FROM (") +
                      "SELECT t2.\"qty\" FROM \"tsfch100_100\" t2 UNION ALL SELECT t3.\"qty\" FROM \"tsfch100_100\" t3)");
  // One distinct set; read left to right, the last UNION ALL would add the quantities again.
  EXPECT_EQ(Sorted(Engine(text)), Sorted(Typed("SELECT grade FROM tsfch100_100 UNION SELECT qty FROM tsfch100_100")));
}

TEST_P(NativeSubquery, GroupingMergesIntoAFilteredQueryAndCopiesShareTheTables) {
  Sub s = Table();
  // A copy prints the same statement as its source. The pushes that follow go to s alone.
  Sub copy = SQLRSNatSubquery::Copy(*s);
  EXPECT_EQ(Printed(*copy), Printed(*s));
  SQLRSSCSearchCondPtr accepted, rejected;
  s->PushFilter(Cmp(C(0, QTY), SQL_GREATER_THAN, I(-2)), accepted, rejected, nullptr);
  SQLRSGroupSpecList columns;
  columns.emplace_back(GRADE, -1);
  columns.emplace_back();
  // WHERE acts before GROUP BY in one level, so the grouping can join the filtered query without a
  // derived table.
  ASSERT_TRUE(s->PushGroup({{GRADE, -1}}, columns));
  EXPECT_EQ(Printed(*s), "SELECT t0.\"grade\",COUNT(*) FROM \"tsfch100_100\" t0 WHERE (t0.\"qty\"> -2) GROUP BY "
                         "t0.\"grade\"");
  // A filter on the grouped query is a HAVING.
  s->PushFilter(Cmp(C(0, 1), SQL_GREATER_THAN, I(0)), accepted, rejected, nullptr);
  EXPECT_EQ(Printed(*s), "SELECT t0.\"grade\",COUNT(*) FROM \"tsfch100_100\" t0 WHERE (t0.\"qty\"> -2) GROUP BY "
                         "t0.\"grade\" HAVING (COUNT(*)>0)");
  // Dropping a column of the query.
  EXPECT_TRUE(s->ProjectColumns({1, 0}));
  EXPECT_EQ(s->Descriptors().size(), 1u);
  EXPECT_EQ(Printed(*s), "SELECT t0.\"grade\" FROM \"tsfch100_100\" t0 WHERE (t0.\"qty\"> -2) GROUP BY t0.\"grade\" "
                         "HAVING (COUNT(*)>0)");
  EXPECT_EQ(Sorted(Engine(Printed(*s))),
            Sorted(Typed("SELECT grade FROM tsfch100_100 WHERE qty > -2 GROUP BY grade HAVING COUNT(*) > 0")));
}

// The caller binds values by the order the print context collected, which has to be the order of
// the placeholders in the text and not that of the ids.
TEST_P(NativeSubquery, ParametersBindInTheOrderTheyArePrinted) {
  Sub s = Table();
  SQLRSSCSearchCondPtr accepted, rejected;
  s->PushFilter(Cmp(C(0, QTY), SQL_GREATER_THAN, I(-100)), accepted, rejected, nullptr);
  // Taken before the projection, which leaves only code in the list. The shared pointer keeps the
  // expression alive for the conditions built from it.
  SQLRSNatValueExprPtr qty = (*std::next(s->SelectList().begin(), QTY))->expression;
  auto bound = [&](int op, int32_t id) {
    auto c = std::make_shared<SQLRSNatComparison>();
    c->op = op;
    c->left.push_back(qty);
    c->right.push_back(std::make_shared<SQLRSNatParameterRef>(id));
    return c;
  };
  // Id 7 is added before id 3, so an order by id would show up as a failure. The conditions are
  // printed in the order they were added, after the pushed filter.
  s->Query()->AddCondition(bound(SQLRSNatComparison::GE, 7));
  s->Query()->AddCondition(bound(SQLRSNatComparison::LE, 3));
  ASSERT_TRUE(Project(*s, {CODE}));
  // The context is held here, unlike in Printed, because it holds the collected parameters after
  // printing.
  SQLRSNatPrintContext c(dbs_server->native_factory, &dbs_server->caps);
  StringPrinter p;
  s->Print(p, c);
  std::string one = postgres_ ? "$1" : "?", two = postgres_ ? "$2" : "?";
  EXPECT_EQ(p.Text(), "SELECT t0.\"code\" FROM \"tsfch100_100\" t0 WHERE (t0.\"qty\"> -100) AND (t0.\"qty\">=" + one +
                          ") AND (t0.\"qty\"<=" + two + ")");
  ASSERT_EQ(c.Parameters().size(), 2u);
  EXPECT_EQ(c.Parameters()[0]->Id(), 7);
  EXPECT_EQ(c.Parameters()[1]->Id(), 3);
  // The first value goes to the lower bound and the second to the upper, which lets through qty 7,
  // 0 and -1. Swapped, no row would satisfy both.
  std::string rows = Rows(p.Text(), {-1, 7});
  if (!rows.empty() && rows.back() != '\n') rows += "\n";
  EXPECT_EQ(Sorted(rows), Sorted(Typed("SELECT code FROM tsfch100_100 WHERE qty BETWEEN -1 AND 7")));
}

// Integer division would give 3 for 7 / 2, and plain SQLite gives NULL for a division by zero; the
// printed form has to avoid both.
TEST_P(NativeSubquery, DivisionIsRealAndFailsOnZero) {
  Sub s = Table();
  SQLRSSCValueExprRefPtrList list;
  list.push_back(std::make_shared<SQLRSSCDivide>(I(7), I(2)));
  list.push_back(std::make_shared<SQLRSSCDivide>(C(0, NUM), I(4)));
  int32_t no = 0;
  ASSERT_TRUE(s->PushProject(list, no, nullptr));
  SQLRSSCSearchCondPtr accepted, rejected;
  // Column 1 is the computed num / 4, so the filter repeats the division in the WHERE. Row a gives
  // 25 and is cut; b is far below zero, c gives 1.25 and d 1.75.
  s->PushFilter(Cmp(C(0, 1), SQL_LESS_THAN, I(2)), accepted, rejected, nullptr);
  EXPECT_NE(accepted, nullptr);
  s->PushSort({{1, -1, 0}});
  EXPECT_EQ(Engine(Printed(*s)), Typed("SELECT CAST(7 AS DOUBLE PRECISION) / 2, CAST(num AS DOUBLE PRECISION) / 4 "
                                       "FROM tsfch100_100 WHERE CAST(num AS DOUBLE PRECISION) / 4 < 2 ORDER BY 2"));
  EXPECT_EQ(Engine(Printed(*s)).substr(0, 4), "3.5|");

  // The remainder has the dividend's sign.
  Sub m = Table();
  SQLRSSCValueExprRefPtrList mod;
  mod.push_back(std::make_shared<SQLRSSCModulo>(C(0, NUM), I(3)));
  ASSERT_TRUE(m->PushProject(mod, no, nullptr));
  // From num 100, -2147483648, 5 and 7 the remainders by 3 are 1, -2, 2 and 1. Rounding down would
  // give 1 for the second.
  EXPECT_EQ(Sorted(Engine(Printed(*m))), Sorted("1\n-2\n2\n1\n"));
  EXPECT_EQ(Sorted(Engine(Printed(*m))), Sorted(Typed("SELECT num % 3 FROM tsfch100_100")));

  Sub z = Table();
  SQLRSSCValueExprRefPtrList zero;
  zero.push_back(std::make_shared<SQLRSSCDivide>(C(0, NUM), I(0)));
  ASSERT_TRUE(z->PushProject(zero, no, nullptr));
  // The failure comes while the statement runs, so the push and the print succeed and the error
  // text arrives in place of the rows.
  std::string out = Engine(Printed(*z));
  EXPECT_NE(out.find(postgres_ ? "division by zero" : "Division by 0 in expression"), std::string::npos) << out;
}

TEST_P(NativeSubquery, TextSplitIntoPartsIsOneValueAgain) {
  // The limit must be set before the table is defined, as it decides the split: the text of 100
  // characters becomes parts of 40, 40 and 20.
  dbs_server->caps.max_char_length = 40;
  ASSERT_EQ(Define("tssch100", 100, 0, "sqlfetch.ddl"), 0);
  ASSERT_EQ(Table(0xc004, "tssch100").code, 0);
  Sub s = Table("tssch100");
  std::string text = Printed(*s);
  EXPECT_EQ(text, "SELECT t0.\"code\",((" + Part("t0.\"note_1\"", 40) + "||" + Part("t0.\"note_2\"", 40) + ")||" +
                      Part("t0.\"note_3\"", 20) + "),t0.\"qty\",t0.\"num\",t0.\"day\",0 FROM \"tssch100_100\" t0");
  ASSERT_EQ(Cli("INSERT INTO tssch100_100 (code, note_1, note_2, note_3, qty, num, day) VALUES ('a   ', 'x', 'y', "
                "'z', 1, 2, 3)"),
            "");
  // PostgreSQL's value has x and y padded to 40 each, so z stands at character 81; SQLite joins
  // what was stored and gives xyz. The typed query uses the same form on each engine.
  EXPECT_EQ(Engine(text), Typed("SELECT code, " + Part("note_1", 40) + " || " + Part("note_2", 40) + " || " +
                                Part("note_3", 20) + ", qty, num, day, 0 FROM tssch100_100"));
}

INSTANTIATE_TEST_SUITE_P(Engines, NativeSubquery, kEngines, EngineName);

}  // namespace

namespace {

// A multi-language text per language: its indicator and its parts, the other languages from the
// shadow rows the table joins.
class NativeMultiLanguage : public NativeSubquery {
 protected:
  // Calls the engine fixture's SetUp and not the one of NativeSubquery, so the tsfch100 table and
  // its rows are not made here. The languages and capabilities come before the definition, because
  // they shape the columns and the shadow table.
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    sql_schema_cache_clear();
    // Three languages, numbered from 0 in this order. The table itself holds eng; ger and fre come
    // from the rows of its shadow table.
    Languages("eng:b\nger:a\nfre:a\n");
    dbs_server->caps.max_char_length = 4;
    dbs_server->caps.array_mode = 1;
    ASSERT_EQ(Define("tsfch200", 100, 0, "sqlfetch.ddl"), 0);
    ASSERT_EQ(Table(0xc004, "tsfch200").code, 0);
  }
  void TearDown() override {
    NativeSubquery::TearDown();
    Languages("eng:b\nger:a\nfre:a\n");
  }
  static void Languages(const char *text) {
    // The reset comes before the parse, so that the list is what this text says and not an
    // addition to an earlier one.
    al_data_langs_reset_for_test();
    al_parse_data_langs(text);
  }
};

TEST_P(NativeMultiLanguage, ColumnsOfEveryLanguage) {
  // Row a has a shadow row for ger and one for fre, row b only the one for ger, so an inner join
  // on both languages keeps a alone.
  ASSERT_EQ(Cli("INSERT INTO tsfch200_100 (code, note_1, note_2, note_3, descr_1, descr_2, label, _uuid, _descr, "
                "_label) VALUES ('a   ', 'n1  ', 'n2  ', 'n3', 'd1  ', 'e1', 'l1  ', " + Raw("01") +
                ", 'eng', 'eng'), ('b   ', 'm1  ', 'm2  ', 'm3', 'f1  ', 'g1', 'k1  ', " + Raw("02") +
                ", 'eng', 'eng'); INSERT INTO tsfch200_100_s (_uuid, _lang, descr_1, descr_2, _descr, label, _label) "
                "VALUES (" + Raw("01") + ", 'ger', 'd2  ', 'e2', 'ger', 'l2  ', 'ger'), (" + Raw("01") +
                ", 'fre', 'd3  ', 'e3', 'fre', 'l3  ', 'fre'), (" + Raw("02") +
                ", 'ger', 'f2  ', 'g2', 'ger', 'k2  ', 'ger')"),
            "");
  Sub s = Table("tsfch200");
  // Items, not printed columns: code, the joined note, descr, label, hist and the trailing 0. A
  // multi-language column is one item that prints many columns.
  ASSERT_EQ(s->SelectList().size(), 6u);
  EXPECT_EQ((*std::next(s->SelectList().begin(), 2))->GetNumColumns(), 9);  // (2 parts + indicator) x 3
  // Language 1 of descr: past code, the note and language 0's indicator and parts, and its own indicator.
  s->PushSort({{2, 1, 0}});
  // Counting printed columns, code is 1, the note 2, descr of language 0 takes 3 to 5, and
  // language 1 has its indicator at 6, so its two parts are sorted as 7 and 8.
  std::string text = Printed(*s);
  EXPECT_EQ(text,
            "SELECT t0.\"code\",((" + Part("t0.\"note_1\"", 4) + "||" + Part("t0.\"note_2\"", 4) + ")||" +
                Part("t0.\"note_3\"", 2) + "),t0.\"_descr\",t0.\"descr_1\","
            "t0.\"descr_2\", s_ger_t0.\"_descr\", s_ger_t0.\"descr_1\", s_ger_t0.\"descr_2\", s_fre_t0.\"_descr\", "
            "s_fre_t0.\"descr_1\", s_fre_t0.\"descr_2\",t0.\"_label\",t0.\"label\", s_ger_t0.\"_label\", "
            "s_ger_t0.\"label\", s_fre_t0.\"_label\", s_fre_t0.\"label\",t0.\"hist\",0 FROM \"tsfch200_100\" t0 "
            "INNER JOIN \"tsfch200_100_s\" s_ger_t0 ON s_ger_t0.\"_uuid\" = t0.\"_uuid\" AND s_ger_t0.\"_lang\" = "
            "'ger' INNER JOIN \"tsfch200_100_s\" s_fre_t0 ON s_fre_t0.\"_uuid\" = t0.\"_uuid\" AND "
            "s_fre_t0.\"_lang\" = 'fre' ORDER BY 7" + std::string(Nulls(false)) + ",8" + Nulls(false));
  // What the statement reads of the multi-language columns decides the shadow joins.
  Sub only = Table("tsfch200");
  SQLRSSimplifyInfo info;
  // The mask 0x3 has bits 0 and 1 set: item 2 is read in languages 0 and 1, eng and ger, and not
  // in language 2.
  info.Usage().Add(2, LanguageUsage{0x3, 0});
  only->SimplifyTree(info);
  std::string one = Printed(*only);
  EXPECT_NE(one.find("s_ger_t0"), std::string::npos) << one;
  // With no column of that language read, its join has to go too; being an inner join, it would
  // still drop row b, which has no fre row.
  EXPECT_EQ(one.find("s_fre_t0"), std::string::npos) << one;
  EXPECT_EQ(Sorted(Engine(one)).substr(0, 4), "a   ");
  // The row without a French shadow row is not read, as the shell's own reads do not.
  EXPECT_EQ(Engine(text),
            Typed("SELECT b.code, " + Part("b.note_1", 4) + " || " + Part("b.note_2", 4) + " || " + Part("b.note_3", 2) +
                  ", b._descr, b.descr_1, b.descr_2, g._descr, "
                  "g.descr_1, g.descr_2, f._descr, f.descr_1, f.descr_2, b._label, b.label, g._label, g.label, "
                  "f._label, f.label, b.hist, 0 FROM tsfch200_100 b JOIN tsfch200_100_s g ON g._uuid = b._uuid AND "
                  "g._lang = 'ger' JOIN tsfch200_100_s f ON f._uuid = b._uuid AND f._lang = 'fre' ORDER BY 7, 8"));
}

INSTANTIATE_TEST_SUITE_P(Engines, NativeMultiLanguage, kEngines, EngineName);

}  // namespace
