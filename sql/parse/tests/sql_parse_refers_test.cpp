// REFERS TO predicates resolved in the FROM clause, the company-number specifications of a query's
// WHERE clause, and the clear-and-unref node, over a dictionary of three tables referring along
// one path (x.oy to y, y.zk to z), z with a combined key, and one reference of each mode: x.oy
// ClearUnref, y.zk SetUnref, x.cz Clear. Statements are parsed with the clear-and-unref wrapper
// and resolved as the outermost SELECT; the join tree, the node's specifications and the
// operations of the row source it becomes are read from the dumps.
#include <gtest/gtest.h>

#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "dbc/tests/dd_fixture.h"
#include "dbc/tests/layer_fixture.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_services.h"
#include "sql/net/sql_schema.h"
#include "sql/parse/sql_parse.h"
#include "sql/rs/sql_rs_clear_unref.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/vt/sql_vt_clear_unref.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/tests/sql_vt_parsed_query.h"
#include "sql/vt/tests/sql_vt_test_scope.h"

using ntv_test::SQLTraceCapture;

namespace {

constexpr char kDict[] =
    "domain tcnum l\n"
    "domain tcstr s clen=8\n"
    "table tcrfx001\n"
    "  column id domain=tcnum\n"
    "  column oy domain=tcnum\n"
    "  column cg domain=tcnum\n"
    "  column cn domain=tcnum\n"
    "  combined cz cg cn\n"
    "  key 1 parts=id\n"
    "table tcrfy001\n"
    "  column oy domain=tcnum\n"
    "  column nm domain=tcstr\n"
    "  column zg domain=tcnum\n"
    "  column zn domain=tcnum\n"
    "  combined zk zg zn\n"
    "  key 1 parts=oy\n"
    "  referrer tcrfx001.oy 1tt00\n"
    "table tcrfz001\n"
    "  column g domain=tcnum\n"
    "  column n domain=tcnum\n"
    "  column ds domain=tcstr\n"
    "  key 1 parts=g,n\n"
    "  referrer tcrfy001.zk 0tt00\n"
    "  referrer tcrfx001.cz 2tt00\n";

std::string Error(const SQLExSyntaxError &e) {
  return std::string(e.SqlState()) + " " + e.Message() + " @" + std::to_string(e.Position());
}

// The lines of a dump that begin (after the indentation) with one of the prefixes, trimmed.
std::string Lines(const std::string &dump, const std::vector<std::string> &prefixes) {
  std::istringstream in(dump);
  std::string line, out;
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(' ');
    if (i == std::string::npos) continue;
    for (const std::string &p : prefixes)
      if (line.compare(i, p.size(), p) == 0) {
        out += line.substr(i) + "|";
        break;
      }
  }
  return out;
}

class ParseRefers : public layer_test::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    Tabledef("tcrfx::sqlitescript\ntcrfy::sqlitescript\ntcrfz::sqlitescript\n");
    dd_test::Describe(kDict);
    SQLSchema::ForgetAllForTest();
  }
  void TearDown() override {
    SQLSchema::ForgetAllForTest();
    LayerTest::TearDown();
  }
  // The statement parsed (with the clear-and-unref wrapper when `wrap`) and resolved.
  SQLVTNodePtr Resolve(const std::string &text, bool wrap = true) {
    contexts_.emplace_back();
    SQLStatementContext &ctx_ = contexts_.back();
    root_ = sql_parse_text(text.c_str(), wrap ? SQL_PARSE_CLEAR_UNREF : 0, ctx_);
    SQLVTNodePtr node(static_cast<SQLVTNode *>(root_.release()));
    scope_ = std::make_unique<SQLVTScope>();
    return SQLVTNodeSend(std::move(node), &SQLVTNode::MapColumnNamesToIds, *scope_, ctx_, 0x1, nullptr, nullptr);
  }
  std::string ResolveError(const std::string &text, bool check = false) {
    try {
      SQLVTNodePtr node = Resolve(text);
      if (check)
        for (SQLVTTable *t : contexts_.back().tables) t->CheckCompnrRestrictions();
    } catch (const SQLExSyntaxError &e) {
      return Error(e);
    }
    return "ok";
  }
  static std::string DumpOf(SQLVTNode &node) {
    SQLTraceCapture capture(1);
    node.Dump();
    return capture.Text();
  }
  // The join tree: joins, constant joins, filters, their conditions and the tables.
  static std::string Tree(SQLVTNode &node) {
    return Lines(DumpOf(node), {"VTConstLeftOuterJoin(", "VTFilter(", "And(", "TableName:", "JoinType:", "( ColumnRef", "( IntegerConst"});
  }
  static std::string Specs(SQLVTNode &node) {
    return Lines(DumpOf(node), {"ClearSpec(", "UnrefSpec(", "ClearUnrefSpec(", "ColumnIds:", "Key:"});
  }

  // One context per statement, each outliving its tree.
  std::list<SQLStatementContext> contexts_;
  std::unique_ptr<SQLVTObject> root_;
  std::unique_ptr<SQLVTScope> scope_;
};

}  // namespace

struct TreeCase {
  const char *statement;
  const char *tree;
};

TEST_F(ParseRefers, JoinTrees) {
  const TreeCase cases[] = {
      // Two predicates of one pair: one reference join, the later predicate's equality first.
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y AND x.id REFERS TO y.oy",
       "JoinType: LEFT OUTER JOIN|TableName: tcrfx001|TableName: tcrfy001|And(|( ColumnRef(0,0) )|"
       "( ColumnRef(0,5) )|( ColumnRef(0,1) )|( ColumnRef(0,5) )|"},
      // A constant row names its reference: the target left-outer-joined with constants, in index
      // order (y comes first although written second), its own columns in the condition.
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE 5 FROM tcrfx001.oy REFERS TO y",
       "JoinType: INNER JOIN|TableName: tcrfx001|VTConstLeftOuterJoin(|TableName: tcrfy001|"
       "( IntegerConst(5) )|( ColumnRef(0,0) )|"},
      // Skip: no reference join; its equality in the filter over the whole tree.
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y UNREF SKIP",
       "VTFilter(|( ColumnRef(0,1) )|( ColumnRef(0,5) )|JoinType: INNER JOIN|TableName: tcrfx001|"
       "TableName: tcrfy001|"},
      // The referenced table written first comes after its referrer; the columns follow the new order.
      {"SELECT y.nm FROM tcrfy001 y, tcrfx001 x WHERE x.oy REFERS TO y",
       "JoinType: LEFT OUTER JOIN|TableName: tcrfx001|TableName: tcrfy001|( ColumnRef(0,1) )|"
       "( ColumnRef(0,5) )|"},
      // A path: the hidden step table y between x and z, its key _index1 and its column zk.
      {"SELECT z.ds FROM tcrfx001 x, tcrfz001 z WHERE x.oy REFERS TO z PATH tcrfy001.zk",
       "JoinType: LEFT OUTER JOIN|JoinType: LEFT OUTER JOIN|TableName: tcrfx001|TableName: tcrfy001|"
       "( ColumnRef(0,1) )|( ColumnRef(0,5) )|TableName: tcrfz001|"
       "( ColumnRef(0,7), ColumnRef(0,8) )|( ColumnRef(0,10), ColumnRef(0,11) )|"},
      // The combined column against the combined key.
      {"SELECT z.ds FROM tcrfz001 z, tcrfx001 x WHERE x.cz REFERS TO z",
       "JoinType: LEFT OUTER JOIN|TableName: tcrfx001|TableName: tcrfz001|"
       "( ColumnRef(0,2), ColumnRef(0,3) )|( ColumnRef(0,5), ColumnRef(0,6) )|"},
  };
  for (const TreeCase &c : cases) {
    SQLVTNodePtr node = Resolve(c.statement);
    auto &top = static_cast<SQLVTClearUnref &>(*node);
    EXPECT_EQ(Tree(top.Input()), c.tree) << c.statement << "\n" << DumpOf(*node);
  }
}

struct ModeCase {
  const char *statement;
  // The node's specifications, then the columns the result has.
  const char *specs;
  int32_t columns;
};

TEST_F(ParseRefers, UnrefModes) {
  const ModeCase cases[] = {
      // No REFERS TO, None, Skip: no operation.
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y", "", 1},
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y UNREF SKIP", "", 1},
      // Auto over x.oy, whose reference has the bits 2: ClearUnref; the key x.oy is no selected
      // column, so the projection delivers it as an extra column.
      {"SELECT y.nm, y.oy FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y",
       "ClearUnrefSpec(|ColumnIds: 0,1|Key: ClearUnrefKey(0,( ColumnRef(0,2) ))|", 3},
      // The extra column is found by no name: ORDER BY oy is the selected y.oy.
      {"SELECT y.oy FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y ORDER BY oy",
       "ClearUnrefSpec(|ColumnIds: 0|Key: ClearUnrefKey(0,( ColumnRef(0,1) ))|", 2},
      // The key column selected: no extra column. A subquery naming the referenced table's column
      // leaves the key to the query that owns it.
      {"SELECT y.nm, x.oy FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y",
       "ClearUnrefSpec(|ColumnIds: 0|Key: ClearUnrefKey(0,( ColumnRef(0,1) ))|", 2},
      {"SELECT y.nm, x.oy FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y AND EXISTS (SELECT y.nm, z.ds FROM tcrfz001 z)",
       "ClearUnrefSpec(|ColumnIds: 0|Key: ClearUnrefKey(0,( ColumnRef(0,1) ))|", 2},
      // Auto over the combined column x.cz (bits 3): Clear; over a written row of two columns (no
      // reference column known): SetUnref.
      {"SELECT z.ds FROM tcrfx001 x, tcrfz001 z WHERE x.cz REFERS TO z", "ClearSpec(|ColumnIds: 0|", 1},
      {"SELECT z.ds FROM tcrfx001 x, tcrfz001 z WHERE {x.cg, x.cn} REFERS TO z", "UnrefSpec(|ColumnIds: 0|", 1},
      // A target column other than the key: the dictionary's mode is not used, SetUnref.
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y.nm", "UnrefSpec(|ColumnIds: 0|", 1},
      // Two ClearUnref predicates into one table leave Clear; Skip with any other mode Skip.
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y UNREF CLEARUNREF AND x.id REFERS TO y.oy "
       "UNREF CLEARUNREF",
       "ClearSpec(|ColumnIds: 0|", 1},
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y UNREF SKIP AND x.id REFERS TO y.oy UNREF CLEAR",
       "", 1},
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y UNREF CLEAR AND x.id REFERS TO y.oy UNREF SKIP",
       "", 1},
      // Clear and SetUnref columns: the unref operation first, whatever the column order.
      {"SELECT y.nm, z.ds FROM tcrfx001 x, tcrfy001 y, tcrfz001 z WHERE x.oy REFERS TO y UNREF CLEAR AND "
       "x.cz REFERS TO z UNREF SETUNREF",
       "ClearSpec(|ColumnIds: 0|UnrefSpec(|ColumnIds: 1|", 2},
      // Two ClearUnref keys: two specifications in the order of their first column; one key over
      // two columns: one specification with two ids.
      {"SELECT z.ds, y.nm, z.g FROM tcrfx001 x, tcrfy001 y, tcrfz001 z WHERE x.oy REFERS TO y UNREF CLEARUNREF AND "
       "x.cz REFERS TO z UNREF CLEARUNREF",
       "ClearUnrefSpec(|ColumnIds: 0,2|Key: ClearUnrefKey(1,( ColumnRef(0,4), ColumnRef(0,5) ))|ClearUnrefSpec(|"
       "ColumnIds: 1|Key: ClearUnrefKey(0,( ColumnRef(0,3) ))|",
       6},
  };
  for (const ModeCase &c : cases) {
    SQLVTNodePtr node = Resolve(c.statement);
    EXPECT_EQ(Specs(*node), c.specs) << c.statement << "\n" << DumpOf(*node);
    EXPECT_EQ(node->GetNumCols(), c.columns) << c.statement;
  }
}

SQLRSSCSearchCond *NoRestriction(SQLParameter *, const SQLString &, int32_t, int32_t &) { return nullptr; }

// The row source the node becomes: its operations in order (columns and mode each), none without
// REFERS TO or with Skip only; the unref operation before the clear one, then one per key.
TEST_F(ParseRefers, RowSourceOperations) {
  const std::pair<const char *, const char *> cases[] = {
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y", ""},
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y UNREF SKIP", ""},
      {"SELECT y.nm, z.ds FROM tcrfx001 x, tcrfy001 y, tcrfz001 z WHERE x.oy REFERS TO y UNREF CLEAR AND "
       "x.cz REFERS TO z UNREF SETUNREF",
       "ColIds: 1 |Mode: Unref|ColIds: 0 |Mode: Clear|"},
      {"SELECT z.ds, y.nm, z.g FROM tcrfx001 x, tcrfy001 y, tcrfz001 z WHERE x.oy REFERS TO y UNREF CLEARUNREF AND "
       "x.cz REFERS TO z UNREF SETUNREF AND x.id REFERS TO y.oy UNREF CLEAR",
       "ColIds: 0 2 |Mode: Unref|ColIds: 1 |Mode: Clear|"},
      {"SELECT z.ds, y.nm, z.g FROM tcrfx001 x, tcrfy001 y, tcrfz001 z WHERE x.oy REFERS TO y UNREF CLEARUNREF AND "
       "x.cz REFERS TO z UNREF CLEARUNREF",
       "ColIds: 0 2 |Mode: ClearUnref|ColIds: 1 |Mode: ClearUnref|"},
  };
  SQLServices saved = sql_services;
  sql_services.role_restriction = NoRestriction;
  for (const auto &[statement, operations] : cases) {
    SQLVTNodePtr node = Resolve(statement);
    node->CheckSemantics();
    contexts_.back().UseCompnrParameter()->SetInteger(100);
    SQLRowSourcePtr rs = node->CreateRS();
    ASSERT_NE(dynamic_cast<SQLRSClearUnref *>(rs.get()), nullptr) << statement;
    SQLTraceCapture capture(1);
    rs->DumpTree();
    const std::string dump = capture.Text();
    EXPECT_EQ(Lines(dump, {"ColIds:", "Mode:"}), operations) << statement << "\n" << dump;
  }
  sql_services = saved;
}

TEST_F(ParseRefers, WithoutTheWrapperEveryModeButSkipClears) {
  // Without flag 0x2 the FROM level shows no unref kind, and a ClearUnref predicate makes no key.
  SQLVTNodePtr node = Resolve("SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y UNREF CLEARUNREF", false);
  SQLVTClearUnrefKeyRef key;
  EXPECT_EQ(scope_->Innermost()->GetColumnNullSpec(0, &key), 0);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(node->GetNumCols(), 1);
}

TEST_F(ParseRefers, HiddenTablesAreNotNamed) {
  EXPECT_EQ(ResolveError("SELECT tcrfy001.nm FROM tcrfx001 x, tcrfz001 z WHERE x.oy REFERS TO z PATH tcrfy001.zk"),
            "42I03 Unknown column 'tcrfy001.nm' @1");
  EXPECT_EQ(ResolveError("SELECT z.ds FROM tcrfx001 x, tcrfz001 z WHERE x.oy REFERS TO z PATH tcrfy001.zk HINT USE "
                         "INDEX 1 ON\ntcrfy001"),
            "42I04 Unknown table 'tcrfy001' @2");
}

TEST_F(ParseRefers, Refusals) {
  const std::pair<const char *, const char *> cases[] = {
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y, tcrfz001 z WHERE x.oy REFERS TO y AND z.g REFERS TO y",
       "42I18 Table 'y' is referred to by different tables @0"},
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO y AND y.oy REFERS TO x",
       "42I17 Cycle in REFERS TO predicates @0"},
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE\n{x.oy, 1} REFERS TO y",
       "42I12 Combined reference operand must contain only constants or only columns @2"},
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE\n{1, x.oy} REFERS TO y",
       "42I12 Combined reference operand must contain only constants or only columns @2"},
      {"SELECT z.ds FROM tcrfx001 x, tcrfy001 y, tcrfz001 z WHERE\n{x.cg, y.zn} REFERS TO z",
       "42I13 Columns in combined reference operand cannot be of different tables. @2"},
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy FROM\ntcrfx001.oy REFERS TO y",
       "42I70 Reference FROM clause 'tcrfx001.oy' used with non-constant reference @2"},
      {"SELECT y.nm FROM tcrfy001 y WHERE 5 FROM\noy REFERS TO y", "42I70 Invalid reference FROM clause element 'oy' @2"},
      {"SELECT y.nm FROM tcrfy001 y WHERE 5 FROM\ntcrfq001.oy REFERS TO y",
       "42I04 Unknown table 'tcrfq001' in reference FROM clause @2"},
      {"SELECT y.nm FROM tcrfy001 y WHERE 5 FROM\ntcrfx001.qq REFERS TO y",
       "42I03 Unknown column 'qq' in reference FROM clause @2"},
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO\nq", "42I04 Unknown table 'q' @2"},
      {"SELECT y.nm FROM tcrfx001 x, tcrfy001 y WHERE x.oy REFERS TO\ny.qq", "42I03 Unknown column 'y.qq' @2"},
      {"SELECT z.ds FROM tcrfx001 x, tcrfz001 z WHERE x.oy REFERS TO z PATH\ntcrfy001.qq",
       "42I03 Unknown column 'tcrfy001.qq' @2"},
      {"SELECT z.ds FROM tcrfx001 x, tcrfz001 z WHERE x.oy REFERS TO z PATH\ntcrfq001.zk",
       "42I04 Table 'tcrfq001' does not exist @2"},
      // The referenced table must be an explicit one.
      {"SELECT z.ds FROM tcrfx001 x, tcrfz001 z WHERE x.oy REFERS TO z PATH tcrfy001.zk AND x.id REFERS TO\ntcrfy001",
       "42I04 Unknown table 'tcrfy001' @2"},
      // REFERS TO beside a written join or a derived table.
      {"SELECT y.nm FROM tcrfx001 x JOIN tcrfy001 y ON x.id = y.oy, tcrfz001 z WHERE\nx.oy REFERS TO z",
       "42I82 REFERS TO predicate is not allowed with joined or derived tables in the FROM clause @2"},
      {"SELECT y.nm FROM tcrfx001 x, (SELECT * FROM tcrfy001) y WHERE\nx.oy REFERS TO y",
       "42I82 REFERS TO predicate is not allowed with joined or derived tables in the FROM clause @2"},
  };
  for (const auto &[statement, error] : cases) EXPECT_EQ(ResolveError(statement), error) << statement;
}

TEST_F(ParseRefers, CompanyNumbers) {
  const std::pair<const char *, const char *> cases[] = {
      {"SELECT x.id FROM tcrfx001 x WHERE x._compnr = 5 AND x._compnr = 6",
       "42I89 Conflict or unsupported combination in compnr restrictions on table 'x' @1"},
      {"SELECT x.id FROM tcrfx001 x WHERE x._compnr = 5 AND _compnr = 5", "ok"},
      {"SELECT x.id FROM tcrfx001 x WHERE EXISTS (SELECT * FROM tcrfy001 y WHERE\nx._compnr = 5)",
       "42I89 Compnr restriction on outer column reference 'x._compnr' @2"},
      {"SELECT x.id FROM tcrfx001 x WHERE EXISTS (SELECT * FROM tcrfy001 y WHERE\nx._compnr = ?)",
       "42I89 Compnr restriction on outer column reference 'x._compnr' @2"},
      {"SELECT x.id FROM tcrfx001 x, tcrfy001 y WHERE EXISTS (SELECT * FROM tcrfz001 z WHERE\nx._compnr = "
       "y._compnr)",
       "42I89 Compnr join between outer column references 'x._compnr' and 'y._compnr' @2"},
      {"SELECT x.id FROM tcrfx001 x WHERE\nq._compnr = 5", "42I03 Unknown column 'q._compnr' @2"},
      {"SELECT x.id FROM tcrfx001 x WHERE x._compnr =\nq._compnr", "42I03 Unknown column 'q._compnr' @2"},
      {"SELECT x.id FROM tcrfx001 x, tcrfy001 y WHERE\n_compnr = 5", "42I02 Ambiguous column reference '_compnr' @2"},
  };
  for (const auto &[statement, error] : cases) EXPECT_EQ(ResolveError(statement, true), error) << statement;

  // A join between a subquery's table and an outer one refers the inner set to the outer only.
  SQLVTNodePtr node = Resolve(
      "SELECT x.id FROM tcrfx001 x WHERE x._compnr = 7 AND EXISTS (SELECT * FROM tcrfy001 y WHERE y._compnr = "
      "x._compnr)");
  ASSERT_EQ(contexts_.back().tables.size(), 2u);
  SQLVTCompnrRestrictions &outer = contexts_.back().tables[0]->Restrictions(), &inner = contexts_.back().tables[1]->Restrictions();
  ASSERT_EQ(outer.Values().size(), 1u);
  ASSERT_EQ(inner.Values().size(), 1u);
  auto *ref = dynamic_cast<const SQLVTSCCompnrSetRef *>(inner.Values().front().get());
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->Set(), &outer);
  for (SQLVTTable *t : contexts_.back().tables) t->CheckCompnrRestrictions();
  int32_t constant = 0;
  SQLParameter *variable = nullptr;
  EXPECT_TRUE(contexts_.back().tables[1]->GetCompnr(constant, variable));
  EXPECT_EQ(constant, 7);

  // Two tables of one query joined: each set refers to the other.
  node = Resolve("SELECT x.id FROM tcrfx001 x, tcrfy001 y WHERE y._compnr = x._compnr AND x._compnr = 3");
  ASSERT_EQ(contexts_.back().tables.size(), 2u);
  EXPECT_EQ(contexts_.back().tables[0]->Restrictions().Values().size(), 2u);
  EXPECT_EQ(contexts_.back().tables[1]->Restrictions().Values().size(), 1u);
  for (size_t i = 0; i < 2; ++i) contexts_.back().tables[i]->CheckCompnrRestrictions();
  EXPECT_TRUE(contexts_.back().tables[1]->GetCompnr(constant, variable));
  EXPECT_EQ(constant, 3);
}

TEST_F(ParseRefers, NamesHeard) {
  ntv_test::SQLVTTestListener listener;
  contexts_.emplace_back();
  root_ = sql_parse_text(
      "SELECT z.ds FROM tcrfx001 x, tcrfz001 z WHERE 5 FROM tcrfx001.cz REFERS TO z.g PATH tcrfy001.zk",
      SQL_PARSE_CLEAR_UNREF, contexts_.back());
  SQLVTNodePtr node(static_cast<SQLVTNode *>(root_.release()));
  SQLVTScope scope;
  node = SQLVTNodeSend(std::move(node), &SQLVTNode::MapColumnNamesToIds, scope, contexts_.back(), 0x1, nullptr,
                       &listener);
  std::string heard;
  for (const std::string &h : listener.heard) heard += h + ";";
  // The tables (the hidden one too), the FROM element's table and column (a combined one with its
  // parts), the target's column and the path step's column with its parts; then the select list.
  EXPECT_EQ(heard,
            "2 tcrfx001;2 tcrfz001;2 tcrfy001;2 tcrfx001;3 tcrfx001.cz;3 tcrfx001.cg;3 tcrfx001.cn;3 tcrfz001.g;"
            "3 tcrfy001.zk;3 tcrfy001.zg;3 tcrfy001.zn;3 tcrfz001.ds;")
      << heard;
}

TEST_F(ParseRefers, ScopeOfTheExplicitTables) {
  // z written first comes last: x 0-4, the hidden y 5-9, z 10-13; z's key is y.zk renumbered.
  contexts_.emplace_back();
  root_ = sql_parse_text("SELECT z.ds FROM tcrfz001 z, tcrfx001 x WHERE x.oy REFERS TO z PATH tcrfy001.zk UNREF "
                         "CLEARUNREF",
                         0, contexts_.back());
  SQLVTNodePtr from(ntv_test::TakeParsedFrom(root_.get()).release());
  ASSERT_TRUE(from);
  SQLVTScope scope;
  from = SQLVTNodeSend(std::move(from), &SQLVTNode::MapColumnNamesToIds, scope, contexts_.back(), 0x2, nullptr,
                       nullptr);
  SQLVTScopeLevel &level = *scope.Innermost();
  ASSERT_EQ(level.GetNumTables(), 2);
  std::string tables;
  for (int32_t i = 0; i < 2; ++i) {
    SQLVTTableInfo info;
    level.GetTableInfoByPos(i, info);
    tables += info.table->AliasOrName() + "@" + std::to_string(info.first_column) + "/" +
              std::to_string(info.null_spec) + " ";
  }
  EXPECT_EQ(tables, "z@10/3 x@0/0 ");
  SQLVTTableInfo hidden;
  EXPECT_FALSE(level.GetTableInfo("tcrfy001", hidden));
  EXPECT_EQ(from->GetNumCols(), 14);
  SQLVTScopeHit hit;
  const SQLString z = "z";
  ASSERT_TRUE(level.LookupColumn(&z, "ds", hit));
  EXPECT_EQ(hit.column, 12);
  EXPECT_EQ(hit.null_spec, 3);
  ASSERT_NE(hit.shared, nullptr);
  SQLTraceCapture capture(1);
  hit.shared->Dump();
  EXPECT_EQ(capture.Text(), "ClearUnrefKey(0,( ColumnRef(0,7), ColumnRef(0,8) ))\n");
}
