// Parsed queries resolved as the outermost SELECT over a dictionary: the result columns (name, type,
// length, depth, null specification) and select targets the projection gives, the asterisk forms
// with the company number, rcd_utc, FOR UPDATE, combined and multi-language columns, correlated
// columns; the group scope's order rules and the group node's specifications and types; the filter;
// the dumps after resolution; and the errors, each at its line, with the statement prepared again
// after the fix.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "dbc/tests/dd_fixture.h"
#include "dbc/tests/layer_fixture.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_services.h"
#include "sql/net/tests/net_test_util.h"
#include "sql/parse/sql_parse.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_filter.h"
#include "sql/vt/sql_vt_group.h"
#include "sql/vt/sql_vt_project.h"
#include "sql/vt/sql_vt_retry.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_set_func.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/vt/tests/sql_vt_test_scope.h"

using ntv_test::SQLTraceCapture;

namespace {

// t: a, b INTEGER, s STRING(8), ml ML STRING, arr INTEGER[3], the combined columns abs (a, b, s) and
// one (b), no rcd_utc of its own; u: a, c INTEGER and its own rcd_utc.
constexpr char kDict[] =
    "domain tcnum l\n"
    "domain tcstr s clen=8\n"
    "domain tcutc k\n"
    "table tcttt001\n"
    "  column a domain=tcnum\n"
    "  column b domain=tcnum\n"
    "  column s domain=tcstr\n"
    "  column ml domain=tcstr mula\n"
    "  column arr domain=tcnum depth=3\n"
    "  combined abs a b s\n"
    "  combined one b\n"
    "  key 1 parts=a\n"
    "table tcuuu001\n"
    "  column a domain=tcnum\n"
    "  column c domain=tcnum\n"
    "  column rcd_utc domain=tcutc\n"
    "  key 1 parts=a\n";

SQLRSSCSearchCond *NoRestriction(SQLParameter *, const SQLString &, int32_t, int32_t &) { return nullptr; }

std::string Error(const SQLExSyntaxError &e) {
  return std::string(e.SqlState()) + " " + e.Message() + " @" + std::to_string(e.Position());
}

struct Prepared {
  SQLStatementContext ctx;
  std::unique_ptr<SQLVTObject> root;
  SQLVTNodePtr node;
  SQLVTScope scope;
  std::string error;
};

class ParseProjection : public layer_test::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    al_parse_data_langs("eng:b\nnld:a\n");
    Tabledef("tcttt::sqlitescript\ntcuuu::sqlitescript\n");
    dd_test::Describe(kDict);
    SQLSchema::ForgetAllForTest();
    saved_ = sql_services;
    sql_services.role_restriction = NoRestriction;
  }
  void TearDown() override {
    sql_services = saved_;
    SQLSchema::ForgetAllForTest();
    al_parse_data_langs("");
    LayerTest::TearDown();
  }

  // Parsed (ANSI parse mode with `ansi`), resolved as the outermost SELECT with flags 0x1 | `map`,
  // checked; the failure in `error`.
  std::unique_ptr<Prepared> Prepare(const std::string &text, int32_t map = 0, bool ansi = false) {
    auto p = std::make_unique<Prepared>();
    try {
      p->root = sql_parse_text(text.c_str(), ansi ? SQL_PARSE_ANSI : 0, p->ctx);
      p->node.reset(static_cast<SQLVTNode *>(p->root.release()));
      p->node = SQLVTNodeSend(std::move(p->node), &SQLVTNode::MapColumnNamesToIds, p->scope, p->ctx,
                              0x1 | map | (ansi ? 0x10 : 0), nullptr, nullptr);
      p->node->CheckSemantics();
    } catch (const SQLExSyntaxError &e) {
      p->error = Error(e);
    } catch (const SQLException &e) {
      p->error = std::string(e.SqlState()) + " " + e.Message();
    }
    return p;
  }
  // "name:type/length/depth/null" per result column.
  static std::string Columns(SQLVTNode &node) {
    std::string out;
    for (int32_t i = 0; i < node.GetNumCols(); ++i) {
      const ColumnDescriptor *d = node.GetColumnDescriptor(i);
      out += (i ? " " : "") + d->name + ":" + std::to_string(d->type) + "/" + std::to_string(d->length) + "/" +
             std::to_string(d->depth) + "/" + std::to_string(d->nullSpec);
    }
    return out;
  }
  static std::string Targets(const SQLStatementContext &ctx) {
    std::string out;
    for (int32_t i = 0; ctx.select_targets && i < ctx.select_targets->Count(); ++i) {
      const SQLSelectTarget &t = ctx.select_targets->At(i);
      out += std::string(i ? " " : "") + (t.name ? t.name : "-") + (t.derived ? "" : "!");
    }
    return out;
  }
  static std::string DumpOf(SQLVTNode &node) {
    SQLTraceCapture capture(1);
    node.Dump();
    return capture.Text();
  }
  // The result of a statement: its columns and targets, or its error.
  std::string Result(const std::string &text, int32_t map = 0, bool ansi = false) {
    auto p = Prepare(text, map, ansi);
    if (!p->error.empty()) return p->error;
    return Columns(*p->node) + " | " + Targets(p->ctx);
  }

  SQLServices saved_;
};

// 4 INTEGER, 8 STRING (its length), 16 TIMESTAMP; null specification 1 from the dictionary, 4 the
// projection's own descriptions; "!" marks a given target name.
TEST_F(ParseProjection, ResultColumnsAndTargets) {
  const struct {
    int32_t map;
    bool ansi;
    const char *statement, *result;
  } cases[] = {
      // The asterisk: t's columns (the ML column reduced to one language, rcd_utc left out), then its
      // company number; the targets are the table's name and the column's.
      {0, false, "SELECT * FROM tcttt001 t",
       "a:1/4/1/1 b:1/4/1/1 s:2/8/1/1 ml:2/8/1/1 arr:1/4/3/1 _compnr:1/0/1/4 | tcttt001.a tcttt001.b tcttt001.s "
       "tcttt001.ml tcttt001.arr tcttt001._compnr"},
      {0, true, "SELECT * FROM tcttt001", "a:1/4/1/1 b:1/4/1/1 s:2/8/1/1 ml:2/8/1/1 arr:1/4/3/1 company_nr:1/0/1/4 | "
       "tcttt001.a tcttt001.b tcttt001.s tcttt001.ml tcttt001.arr tcttt001.company_nr"},
      // rcd_utc of a table without its own: a zero timestamp under 0x100; u's own is a column.
      {0x100, false, "SELECT t.* FROM tcttt001 t",
       "a:1/4/1/1 b:1/4/1/1 s:2/8/1/1 ml:2/8/1/1 arr:1/4/3/1 rcd_utc:16/4/1/1 _compnr:1/0/1/4 | tcttt001.a "
       "tcttt001.b tcttt001.s tcttt001.ml tcttt001.arr tcttt001.rcd_utc tcttt001._compnr"},
      {0, false, "SELECT * FROM tcuuu001", "a:1/4/1/1 c:1/4/1/1 rcd_utc:16/4/1/1 _compnr:1/0/1/4 | tcuuu001.a tcuuu001.c tcuuu001.rcd_utc tcuuu001._compnr"},
      {0x100, false, "SELECT rcd_utc FROM tcttt001", "rcd_utc:16/4/1/1 | tcttt001.rcd_utc"},
      // Flag 0x200 keeps the ML column whole, but not under DISTINCT.
      {0x200, false, "SELECT ml FROM tcttt001", "ml:512/8/2/1 | tcttt001.ml"},
      {0x200, false, "SELECT DISTINCT ml FROM tcttt001", "ml:2/8/1/1 | tcttt001.ml"},
      // FOR UPDATE: a, then all of t's columns and its company number.
      {0, false, "SELECT a FROM tcttt001 FOR UPDATE",
       "a:1/4/1/1 a:1/4/1/1 b:1/4/1/1 s:2/8/1/1 ml:2/8/1/1 arr:1/4/3/1 _compnr:1/0/1/4 | tcttt001.a tcttt001.a "
       "tcttt001.b tcttt001.s tcttt001.ml tcttt001.arr tcttt001._compnr"},
      // A combined column of three parts gives three columns; one of one part takes an alias and a
      // result parameter.
      {0, false, "SELECT abs FROM tcttt001", "a:1/4/1/1 b:1/4/1/1 s:2/8/1/1 | tcttt001.a tcttt001.b tcttt001.s"},
      {0, false, "SELECT one x :v FROM tcttt001", "x:1/4/1/1 | v!"},
      {0, false, "SELECT one x FROM tcttt001", "x:1/4/1/1 | x!"},
      // Expressions: their own descriptions.
      {0, false, "SELECT a + 1, a * 1.5 FROM tcttt001", ":1/-1/1/4 :4/-1/1/4 | - -"},
      {0, false, "SELECT SUM(a * 1.5), MAX(a * 1.5) FROM tcttt001", ":4/-1/1/4 :4/-1/1/4 | - -"},
      // A derived table's columns: no company number of their own, no names for the targets.
      {0, false, "SELECT * FROM (SELECT a, b x FROM tcttt001) d", "a:1/4/1/1 x:1/4/1/1 | - -"},
      {0x4, false, "SELECT arr(2) FROM tcttt001", ":1/-1/1/4 | tcttt001.arr(2)!"},
      // The company number: qualified over two tables, with an alias.
      {0, false, "SELECT t._compnr, u._compnr k FROM tcttt001 t, tcuuu001 u", "_compnr:1/0/1/4 k:1/0/1/4 | tcttt001._compnr k!"},
      // A derived table's company-number column is one of its columns.
      {0, false, "SELECT d._compnr FROM (SELECT * FROM tcttt001) d", "_compnr:1/0/1/4 | tcttt001._compnr"},
      // A correlated column.
      {0, false, "SELECT a FROM tcttt001 t WHERE EXISTS (SELECT t.b FROM tcuuu001)", "a:1/4/1/1 | tcttt001.a"},
      // Grouped: COUNT(*) not nullable; SUM of INTEGER INTEGER, AVG REAL, MIN of ML STRING STRING.
      {0, false, "SELECT COUNT(*), SUM(a), AVG(a), MIN(ml), MAX(s) FROM tcttt001",
       ":1/-1/1/4 :1/-1/1/4 :4/-1/1/4 :2/-1/1/4 :2/-1/1/4 | - - - - -"},
      {0, false, "SELECT a, COUNT(*) n FROM tcttt001 GROUP BY a", "a:1/4/1/1 n:1/-1/1/4 | tcttt001.a n!"},
      {0, false, "SELECT * FROM tcttt001 GROUP BY a, b, s, ml, arr, _compnr",
       "a:1/4/1/1 b:1/4/1/1 s:2/8/1/1 ml:2/8/1/1 arr:1/4/3/1 _compnr:1/0/1/4 | tcttt001.a tcttt001.b tcttt001.s "
       "tcttt001.ml tcttt001.arr tcttt001._compnr"},
  };
  for (const auto &c : cases) EXPECT_EQ(Result(c.statement, c.map, c.ansi), c.result) << c.statement;
}

TEST_F(ParseProjection, ColumnUseHeard) {
  auto p = std::make_unique<Prepared>();
  ntv_test::SQLVTTestListener listener;
  p->root = sql_parse_text("SELECT one, t._compnr FROM tcttt001 t GROUP BY b, _compnr", 0, p->ctx);
  p->node.reset(static_cast<SQLVTNode *>(p->root.release()));
  p->node = SQLVTNodeSend(std::move(p->node), &SQLVTNode::MapColumnNamesToIds, p->scope, p->ctx, 0x1, nullptr,
                          &listener);
  std::string heard;
  for (const std::string &h : listener.heard) heard += h + ";";
  // The table is heard by its name, never its alias.
  EXPECT_EQ(heard, "2 tcttt001;3 tcttt001.b;3 tcttt001.one;3 tcttt001.b;3 tcttt001._compnr;") << heard;
}

TEST_F(ParseProjection, AnsiOuterJoinReadsTheTableThroughAProjection) {
  auto p = Prepare("SELECT t.a, u.c FROM tcttt001 t LEFT OUTER JOIN tcuuu001 u ON t.a = u.a", 0, true);
  ASSERT_EQ(p->error, "");
  std::string d = DumpOf(*p->node);
  // The outer projection and the one around u.
  size_t first = d.find("VTProject(");
  ASSERT_NE(first, std::string::npos) << d;
  EXPECT_NE(d.find("VTProject(", first + 1), std::string::npos) << d;
  EXPECT_EQ(Columns(*p->node), "a:1/4/1/1 c:1/4/1/1");
}

TEST_F(ParseProjection, SelectStarTablesAndTheLanguage) {
  auto p = Prepare("SELECT *, t.* FROM tcttt001 t FOR UPDATE");
  ASSERT_EQ(p->error, "");
  ASSERT_TRUE(p->ctx.select_star_tables);
  ASSERT_EQ(p->ctx.select_star_tables->size(), 1u);
  EXPECT_EQ(p->ctx.select_star_tables->front().name, "tcttt001");
  EXPECT_EQ(p->ctx.select_star_tables->front().for_update, 1);
  // Twice the asterisk, no FOR UPDATE columns more: 12 columns.
  EXPECT_EQ(p->node->GetNumCols(), 12);
  EXPECT_EQ(p->ctx.LanguageDependent(), 1);
  EXPECT_EQ(Prepare("SELECT a FROM tcttt001")->ctx.LanguageDependent(), 0);
  // FOR UPDATE still answered over the join the FROM clause became.
  auto f = Prepare("SELECT FOR UPDATE t.a FROM tcttt001 t, tcuuu001 u");
  ASSERT_EQ(f->error, "");
  EXPECT_TRUE(f->node->IsForUpdate());
  EXPECT_EQ(f->node->GetNumCols(), 1 + 6 + 4);
}

TEST_F(ParseProjection, ErrorsAtTheirLines) {
  const struct {
    int32_t map;
    const char *statement, *error;
  } cases[] = {
      {0, "SELECT a FROM tcttt001 WHERE a IN\n(SELECT b :v FROM tcuuu001)", "42I73 Unexpected select target 'v' @2"},
      {0, "SELECT\n_compnr FROM tcttt001 a, tcuuu001 b", "42I02 Ambiguous column reference '_compnr' @2"},
      {0, "SELECT\nabs x FROM tcttt001", "42I52 Result parameter defined on multi part combined column 'abs' @2"},
      {0, "SELECT\nabs :v FROM tcttt001", "42I52 Result parameter defined on multi part combined column 'abs' @2"},
      {0, "SELECT\nrcd_utc FROM tcttt001", "42I03 Unknown column 'rcd_utc' @2"},
      {0, "SELECT a,\nzz FROM tcttt001", "42I03 Unknown column 'zz' @2"},
      {0, "SELECT\nzz.* FROM tcttt001", "42I04 Unknown table 'zz' @2"},
      {0, "SELECT\n? + 1 FROM tcttt001", "42T26 Value expression in SELECT clause has ambiguous type @2"},
      // The group scope: a column before the set function is reported when the set function is
      // resolved (ANSI parse mode adds no HAVING), after it at once.
      {0x10, "SELECT c, a,\nSUM(c) FROM tcuuu001", "42I19 Column 'a' is not a grouping column @2"},
      {0x10, "SELECT SUM(c),\na FROM tcuuu001", "42I19 Column 'a' is not a grouping column @2"},
      {0, "SELECT a FROM tcuuu001 WHERE\nSUM(c) > 1", "42I21 Aggregate function cannot be applied to a non grouped query' @2"},
      {0, "SELECT a FROM tcuuu001\nWHERE COUNT(*) > 1", "42I21 COUNT(*) cannot be applied to a non grouped query' @2"},
      {0, "SELECT SUM(\none) FROM tcttt001", "42I20 Aggregate function on combined column 'one' @2"},
      // A subquery's set function over a column of the outer query, which is not grouped.
      {0, "SELECT a FROM tcttt001 t WHERE a IN (SELECT MAX(\nt.b) FROM tcuuu001)",
       "42I21 Aggregate function applied to column 't.b', which is not a column of a grouped table. @2"},
      {0, "SELECT\n* FROM tcttt001 GROUP BY a", "42I19 Column 'tcttt001._compnr' is not a grouping column @2"},
      {0, "SELECT\n* FROM tcttt001 GROUP BY _compnr, a", "42I19 Column 'tcttt001.b' is not a grouping column @2"},
      {0, "SELECT\n_compnr FROM tcttt001 GROUP BY a", "42I19 Column '_compnr' is not a grouping column @2"},
      {0, "SELECT a FROM tcttt001 t, tcuuu001 u GROUP BY\n_compnr", "42I02 Ambiguous column reference '_compnr' @2"},
      {0, "SELECT a FROM tcttt001 GROUP BY\nzz", "42I03 Unknown column 'zz' @2"},
      {0, "SELECT COUNT(*) FROM tcttt001 GROUP BY\nzz._compnr", "42I04 Unknown table 'zz' @2"},
      {0, "SELECT SUM(\ns) FROM tcttt001", "42T20 Invalid argument type for SUM function @2"},
      {0, "SELECT AVG(\ns) FROM tcttt001", "42T20 Invalid argument type for AVG function @2"},
      {0, "SELECT SUM(arr) FROM tcttt001", "42I51 Aggregate function applied to array column"},
      // HAVING without set functions or GROUP BY: a plain column would read the group's count.
      {0, "SELECT a FROM tcttt001 HAVING a > 1", "42I19 Column 'a' is not a grouping column @1"},
  };
  for (const auto &c : cases) {
    auto p = Prepare(c.statement, c.map & ~0x10, (c.map & 0x10) != 0);
    EXPECT_EQ(p->error, c.error) << c.statement;
  }
  // Re-preparable after the fix, nothing kept from the failed one.
  EXPECT_EQ(Prepare("SELECT\nabs x FROM tcttt001")->error, "42I52 Result parameter defined on multi part combined column 'abs' @2");
  EXPECT_EQ(Result("SELECT\none x FROM tcttt001"), "x:1/4/1/1 | x!");
}

TEST_F(ParseProjection, GroupSpecifications) {
  // One set function in the select list and HAVING is one specification; COUNT(*) of the default
  // HAVING comes first.
  auto p = Prepare("SELECT SUM(a), a + SUM(a) FROM tcttt001 GROUP BY a HAVING SUM(a) > 1");
  ASSERT_EQ(p->error, "");
  auto *project = dynamic_cast<SQLVTProject *>(p->node.get());
  ASSERT_NE(project, nullptr);
  auto *having = dynamic_cast<SQLVTFilter *>(&project->Input());
  ASSERT_NE(having, nullptr);
  auto *group = dynamic_cast<SQLVTGroup *>(&having->Child());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetNumCols(), 2);
  std::string d = DumpOf(*group);
  EXPECT_NE(d.find("GroupSpec(SUM(ColumnRef(0,0)))\n      GroupSpec(0)\n"), std::string::npos) << d;
  EXPECT_TRUE(having->IsGroupByQuery());

  // Without GROUP BY (in both modes, the default HAVING's COUNT(*) being the select list's): COUNT(*)
  // is one INTEGER column that is never NULL, the SUM of no row is NULL.
  for (bool ansi : {false, true}) {
    auto c = Prepare("SELECT COUNT(*), SUM(a) FROM tcttt001", 0, ansi);
    ASSERT_EQ(c->error, "");
    SQLVTNode *input = &static_cast<SQLVTProject &>(*c->node).Input();
    auto *f = dynamic_cast<SQLVTFilter *>(input);
    EXPECT_EQ(f != nullptr, !ansi);
    if (f) input = &f->Child();
    auto *g = dynamic_cast<SQLVTGroup *>(input);
    ASSERT_NE(g, nullptr) << ansi;
    ASSERT_EQ(g->GetNumCols(), 2) << ansi;
    EXPECT_EQ(g->GetColumnDescriptor(0)->type, SQL_INTEGER);
    EXPECT_EQ(g->GetColumnDescriptor(0)->nullSpec, 0) << ansi;
    EXPECT_EQ(g->GetColumnDescriptor(1)->type, SQL_INTEGER);
    EXPECT_EQ(g->GetColumnDescriptor(1)->nullSpec, ColumnDescriptor::NULLABLE) << ansi;
  }

  // A grouped query naming nothing still counts: one COUNT(*) specification in the row source.
  auto q = Prepare("SELECT 1 FROM tcttt001 GROUP BY a");
  ASSERT_EQ(q->error, "");
  auto *g2 = dynamic_cast<SQLVTGroup *>(&static_cast<SQLVTProject &>(*q->node).Input());
  ASSERT_NE(g2, nullptr);
  EXPECT_EQ(g2->GetNumCols(), 0);
  SQLRowSourcePtr rs = g2->DoCreateRS();
  auto *group_rs = dynamic_cast<SQLRSGroup *>(rs.get());
  ASSERT_NE(group_rs, nullptr);
  ASSERT_EQ(group_rs->Specs().size(), 1u);
  EXPECT_EQ(group_rs->Specs()[0].kind, SQLRSGroupSpec::COUNT_STAR);
  ASSERT_EQ(group_rs->Columns().size(), 1u);

  // A subquery's set-function node of flag 0 without a set function resolved through it is gone;
  // with one it stays.
  auto s = Prepare("SELECT a FROM tcttt001 t WHERE a IN (SELECT MAX(c) FROM tcuuu001)");
  ASSERT_EQ(s->error, "");
  EXPECT_NE(DumpOf(*s->node).find("VTGroup("), std::string::npos);
}

// An expression open to the types of its mask (a parameter of open type), cast to what it is asked.
class OpenExpr : public SQLVTSCValueExpr {
 public:
  explicit OpenExpr(int32_t mask, int32_t *cast) : mask_(mask), cast_(cast) {}
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t) override {
    *cast_ = type;
    return self;
  }
  SQLVTSCValueExprPtr Clone() const override { return nullptr; }
  SQLRSSCValueExprPtr CreateRSValueExpr() override { return nullptr; }
  void AddTypes(int32_t &mask) override { mask |= mask_; }
  void Dump() const override {}
  void MapColumnIds(int32_t, const SQLColumnIdMappingList &) override {}
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &, SQLStatementContext &, int32_t,
                                          SQL_WHERE_USED *, int32_t) override {
    return self;
  }

 private:
  int32_t mask_;
  int32_t *cast_;
};

// INTEGER|DATE types as INTEGER in the select list and as a set function's argument; DATE|STRING is
// no type for a set function (42T31), INTEGER|REAL none for a select item (42T26).
TEST_F(ParseProjection, OpenTypes) {
  auto run = [](int32_t mask, bool in_set_function, int32_t *cast) -> std::string {
    SQLStatementContext ctx;
    auto table = std::make_unique<SQLVTTable>();
    table->SetTableName("tcttt001");
    table->line = 1;
    SQLVTSCValueExprPtr e = std::make_unique<OpenExpr>(mask, cast);
    e->line = 3;
    if (in_set_function) e = std::make_unique<SQLVTSCSetFuncSpec>(SQLVTSCSetFuncSpec::MIN, std::move(e));
    auto list = std::make_unique<SQLVTSelectList>();
    list->Append(std::make_unique<SQLVTSelectItem>(std::move(e), nullptr, nullptr));
    SQLVTNodePtr input = std::move(table);
    if (in_set_function) input = std::make_unique<SQLVTGroup>(std::move(input), nullptr, 1);
    SQLVTNodePtr node = std::make_unique<SQLVTProject>(std::move(input), std::move(list), 0);
    SQLVTScope scope;
    try {
      node = SQLVTNodeSend(std::move(node), &SQLVTNode::MapColumnNamesToIds, scope, ctx, 1, nullptr, nullptr);
      node->CheckSemantics();
    } catch (const SQLExSyntaxError &x) {
      return Error(x);
    }
    return std::to_string(node->GetColumnDescriptor(0)->type);
  };
  int32_t cast = 0;
  EXPECT_EQ(run(SQL_INTEGER | SQL_DATE, false, &cast), "1");
  EXPECT_EQ(cast, SQL_INTEGER);
  cast = 0;
  EXPECT_EQ(run(SQL_INTEGER | SQL_DATE, true, &cast), "1");
  EXPECT_EQ(cast, SQL_INTEGER);
  EXPECT_EQ(run(SQL_INTEGER | SQL_REAL, false, &cast), "42T26 Value expression in SELECT clause has ambiguous type @3");
  EXPECT_EQ(run(SQL_DATE | SQL_STRING, true, &cast), "42T31 No appropriate type could be derived for aggregate function @3");
}

// The retry filter goes between the projection and its input: keys on input columns (a type-1 item
// or a plain column reference) take their input positions; the company number and other
// expressions are refused.
TEST_F(ParseProjection, RetryFilter) {
  auto keys_on = [](std::vector<std::pair<int32_t, int32_t>> columns) {
    SQLRetrySpecList keys;
    for (auto [c, d] : columns) keys.Append(c, -1, d, std::make_unique<SQLParameter>(), std::make_unique<SQLValueStore>());
    return keys;
  };
  auto p = Prepare("SELECT b, ml, _compnr, a + 1, a FROM tcttt001");
  ASSERT_EQ(p->error, "");
  auto &project = static_cast<SQLVTProject &>(*p->node);
  SQLVTNode *input = &project.Input();
  SQLRetrySpecList keys = keys_on({{0, 0}, {4, 1}});
  SQLVTRetrySpec spec(1);
  project.BuildRetryFilter(p->ctx, &spec, keys);
  EXPECT_EQ(keys.At(0).input_column, 1);
  EXPECT_EQ(keys.At(1).input_column, 0);
  auto *filter = dynamic_cast<SQLVTRetryFilter *>(&project.Input());
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(&filter->Input(), input);
  EXPECT_EQ(p->ctx.retry_filter, filter);
  ASSERT_NE(filter->Condition(), nullptr);
  SQLTraceCapture capture(1);
  filter->Condition()->Dump();
  std::string cond = capture.Text();
  EXPECT_NE(cond.find("Or("), std::string::npos) << cond;
  EXPECT_NE(cond.find("ColumnRef(0,1)"), std::string::npos) << cond;
  EXPECT_NE(cond.find("ColumnRef(0,0)"), std::string::npos) << cond;
  // The ML column: a reference inside ml_one_lang is no plain column reference.
  const struct {
    int32_t column;
    const char *error;
  } refused[] = {
      {2, "42I75 RETRY clause cannot be used in an ORDER BY clause that references a _compnr @0"},
      {3, "42I75 RETRY clause cannot be used in an ORDER BY clause that references a generic value expression @0"},
      {1, "42I75 RETRY clause cannot be used in an ORDER BY clause that references a generic value expression @0"},
  };
  for (const auto &r : refused) {
    auto q = Prepare("SELECT b, ml, _compnr, a + 1, a FROM tcttt001");
    SQLRetrySpecList k = keys_on({{0, 0}, {r.column, 0}});
    try {
      q->node->BuildRetryFilter(q->ctx, &spec, k);
      ADD_FAILURE() << r.column;
    } catch (const SQLExSyntaxError &e) {
      EXPECT_EQ(Error(e), r.error);
    }
    EXPECT_EQ(q->ctx.retry_filter, nullptr);
  }
}

// Through the grammar: the sort node asks the projection for the retry filter.
TEST_F(ParseProjection, RetryFilterFromTheSort) {
  auto p = Prepare("SELECT s, b FROM tcttt001 t ORDER BY b DESC, t.s WITH RETRY");
  ASSERT_EQ(p->error, "");
  ASSERT_NE(p->ctx.retry_filter, nullptr);
  ASSERT_TRUE(p->ctx.retry_keys);
  ASSERT_EQ(p->ctx.retry_keys->Count(), 2);
  EXPECT_EQ(p->ctx.retry_keys->At(0).input_column, 1);
  EXPECT_EQ(p->ctx.retry_keys->At(1).input_column, 2);
  EXPECT_EQ(Prepare("SELECT _compnr FROM tcttt001 ORDER BY 1 WITH RETRY")->error,
            "42I75 RETRY clause cannot be used in an ORDER BY clause that references a _compnr @0");
}

// A query node that leaves a level of columns only: c0 and c1 under "q", c2 under "r".
class ColumnsQuery : public SQLVTNode {
 public:
  ColumnsQuery() {
    for (int i = 0; i < 3; ++i) columns_.emplace_back(SQL_INTEGER, ("c" + std::to_string(i)).c_str(), 1);
  }
  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override {
    return nullptr;
  }
  SQLRowSourcePtr DoCreateRS() override { return nullptr; }
  const ColumnDescriptor *GetColumnDescriptor(int32_t i) override { return &columns_[size_t(i)]; }
  int32_t GetNumCols() override { return 3; }
  bool IsForUpdate() override { return false; }
  void Dump() override {}
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &, int32_t,
                                   const SQLVTOuterList *, SQL_WHERE_USED *) override {
    std::vector<SQLVTColumnInfo> infos;
    for (size_t i = 0; i < columns_.size(); ++i) {
      SQLVTColumnInfo c;
      c.descriptor = columns_[i];
      c.qualifier = i < 2 ? "q" : "r";
      infos.push_back(c);
    }
    scope.Push(std::make_unique<SQLVTColumnScopeLevel>(std::move(infos)));
    return self;
  }
  void CheckTypes() override {}
  void CheckArrays() override {}
  void SetIndexHintsOnTables(SQLVTIndexHintList &) override {}
  bool IsGroupByQuery() override { return false; }

 private:
  std::vector<ColumnDescriptor> columns_;
};

TEST_F(ParseProjection, AsteriskOverALevelOfColumns) {
  auto run = [](std::unique_ptr<SQLVTSelectItem> item) -> std::string {
    SQLStatementContext ctx;
    auto list = std::make_unique<SQLVTSelectList>();
    list->Append(std::move(item));
    SQLVTNodePtr node = std::make_unique<SQLVTProject>(std::make_unique<ColumnsQuery>(), std::move(list), 0);
    SQLVTScope scope;
    try {
      node = SQLVTNodeSend(std::move(node), &SQLVTNode::MapColumnNamesToIds, scope, ctx, 1, nullptr, nullptr);
    } catch (const SQLExSyntaxError &e) {
      return Error(e);
    }
    std::string out = Columns(*node) + " |";
    for (int32_t i = 0; i < ctx.select_targets->Count(); ++i)
      out += ctx.select_targets->At(i).name ? " named" : " -";
    return out;
  };
  auto qualified = [](const char *q) {
    auto item = std::make_unique<SQLVTSelectItem>(ntv_test::WrittenName(q));
    item->name->line = 4;
    return item;
  };
  EXPECT_EQ(run(std::make_unique<SQLVTSelectItem>()), "c0:1/0/1/1 c1:1/0/1/1 c2:1/0/1/1 | - - -");
  EXPECT_EQ(run(qualified("q")), "c0:1/0/1/1 c1:1/0/1/1 | - -");
  EXPECT_EQ(run(qualified("zz")), "42I04 Unknown table 'zz' @4");
}

TEST_F(ParseProjection, GroupNodeOfFlagZeroGoesAtSimplify) {
  SQLStatementContext ctx;
  auto table = std::make_unique<SQLVTTable>();
  table->SetTableName("tcttt001");
  SQLVTNode *raw = table.get();
  SQLVTNodePtr group = std::make_unique<SQLVTGroup>(std::move(table), nullptr, 0);
  SQLVTScope scope;
  group = SQLVTNodeSend(std::move(group), &SQLVTNode::MapColumnNamesToIds, scope, ctx, 0, nullptr, nullptr);
  group = SQLVTNodeSend(std::move(group), &SQLVTNode::Simplify);
  EXPECT_EQ(group.get(), raw);
}

TEST_F(ParseProjection, DumpsAndFilter) {
  // The filter resolves after its child and never with 0x200: the ML column compares in the
  // user's language, while the select list keeps it whole.
  auto p = Prepare("SELECT ml FROM tcttt001 WHERE ml = 'x'", 0x200);
  ASSERT_EQ(p->error, "");
  std::string d = DumpOf(*p->node);
  EXPECT_NE(d.find("VTProject(\n   Projection:\n      ColumnRef(0,3)\n   Child:\n      VTFilter(\n         SearchCond: \n"),
            std::string::npos)
      << d;
  EXPECT_NE(d.find("MLOneLang"), std::string::npos) << d;
  // A correlated column: a reference one level out.
  auto c = Prepare("SELECT a FROM tcttt001 t WHERE EXISTS (SELECT t.b FROM tcuuu001)");
  ASSERT_EQ(c->error, "");
  std::string cd = DumpOf(*c->node);
  EXPECT_NE(cd.find("subquery: VTProject(\n                  Projection:\n                     ColumnRef(-1,1)\n"), std::string::npos) << cd;
  EXPECT_EQ(d.find("VTSelectItem"), std::string::npos) << d;
  auto *filter = dynamic_cast<SQLVTFilter *>(&static_cast<SQLVTProject &>(*p->node).Input());
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->GetNumCols(), filter->Child().GetNumCols());
  EXPECT_EQ(filter->GetColumnDescriptor(3), filter->Child().GetColumnDescriptor(3));
  EXPECT_FALSE(filter->IsGroupByQuery());

  // Before resolution only the select items.
  SQLStatementContext ctx;
  auto root = sql_parse_text("SELECT DISTINCT a FROM tcttt001", 0, ctx);
  std::string parsed = DumpOf(static_cast<SQLVTNode &>(*root));
  EXPECT_EQ(parsed.find("VTProject(\n   distinct\n   VTSelectItem("), 0u) << parsed;
  EXPECT_EQ(parsed.find("Projection:"), std::string::npos) << parsed;

  // The projection's row source: one expression per item, the company number a constant.
  auto q = Prepare("SELECT a, _compnr, a + 1 FROM tcttt001");
  ASSERT_EQ(q->error, "");
  q->ctx.UseCompnrParameter();
  std::string dump = DumpOf(*q->node);
  EXPECT_NE(dump.find("ColumnRef(0,0),tcttt001._compnr,"), std::string::npos) << dump;
  auto *rs = dynamic_cast<SQLRSProject *>(q->node->DoCreateRS().release());
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->List().size(), 3u);
  delete rs;
}

}  // namespace
