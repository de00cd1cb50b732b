// DELETE and UPDATE statements parsed, resolved and checked over a fixture dictionary (a parent
// with counting children, a child whose parent counts its references, tables a child refers to
// without counting, a shadow table, keys, reference and combined columns, array and
// multi-language columns, a table storing rcd_utc): the scope they leave, what the listener hears,
// the dumps, every refusal with its text and line, the role check and restriction of the execution
// tree, and rcd_utc appended to the SET columns where the table stores it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "base/al_path.h"
#include "dbc/vdb_config.h"
#include "dbc/tests/dd_fixture.h"
#include "dbc/tests/layer_fixture.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_services.h"
#include "sql/net/sql_et_net_dml.h"
#include "sql/parse/sql_parse.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_dml.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/tests/sql_vt_test_scope.h"
#include "tests/test_util.h"

using ntv_test::SQLTraceCapture;

namespace {

// Referrer modes: check mode ('0' 1, '1' 2, else 3), update action, delete action ('r' 0x20,
// 'x' 0xA0), a fourth character '0' sets 0x100.
constexpr char kDict[] =
    "domain tqcode s clen=6\n"
    "domain tqcnt l\n"
    "domain tqtext s clen=20\n"
    "domain tqutc k\n"
    "table tqpar100\n"
    "  column code domain=tqcode\n"
    "  column Refcntd domain=tqcnt\n"
    "  key 1 parts=code\n"
    "  referrer tqchd110.parent 1rr1\n"
    "table tqpar101\n"
    "  column code domain=tqcode\n"
    "  referrer tqchd111.parent 2rr1\n"
    "  referrer tqchd111.loose 1rx1\n"
    "  referrer tqchd111.third 1rr0\n"
    "table tqpar105\n"
    "  column code domain=tqcode\n"
    "table tqchd110\n"
    "  column code domain=tqcode\n"
    "  column parent domain=tqcode ref=tqpar100.code mode=1rr1\n"
    "  column other domain=tqcnt\n"
    "  column side domain=tqcode\n"
    "  column part domain=tqcode\n"
    "  column arr domain=tqcnt depth=2\n"
    "  combined pair side part ref=tqpar105.code mode=1rc1\n"
    "  combined one other\n"
    "  key 1 parts=code\n"
    "table tqchd111\n"
    "  column code domain=tqcode\n"
    "  column parent domain=tqcode ref=tqpar101.code mode=2rr1\n"
    "  column loose domain=tqcode ref=tqpar101.code mode=1rx1\n"
    "  column third domain=tqcode ref=tqpar101.code mode=1rr0\n"
    "table tqkey112\n"
    "  column code domain=tqcode\n"
    "  column n domain=tqcnt\n"
    "  key 2 parts=code\n"
    "table tqmlt113\n"
    "  column code domain=tqcode\n"
    "  column text domain=tqtext mula\n"
    "  key 1 parts=code\n"
    "table tqstm114\n"
    "  column code domain=tqcode\n"
    "  column n domain=tqcnt\n"
    "  column rcd_utc domain=tqutc\n"
    "  key 1 parts=code\n";

std::vector<std::string> asked;
int32_t RoleLevel(int32_t kind, const SQLString &table, int32_t compnr, int32_t physical) {
  asked.push_back(std::to_string(kind) + " " + table + " " + std::to_string(compnr) + " " +
                  std::to_string(physical));
  return table == "tqpar105" ? 0 : 1;
}
// Table tqchd111 of company 3 is restricted to code IS NULL.
SQLRSSCSearchCond *Restriction(SQLParameter *, const SQLString &table, int32_t compnr, int32_t &) {
  if (table != "tqchd111" || compnr != 3) return nullptr;
  return new SQLRSSCIsNull(std::make_unique<SQLRSSCColumnRef>(0, 0, ColumnDescriptor(SQL_STRING, "code", 6)));
}

std::string Error(const SQLExSyntaxError &e) {
  return std::string(e.SqlState()) + " " + e.Message() + " @" + std::to_string(e.Position());
}
std::string Error(const SQLException &e) {
  return std::string(e.SqlState()) + " " + e.Message() + " native " + std::to_string(e.Native());
}

std::string Folded(const std::string &text) {
  std::string s = std::regex_replace(text, std::regex("\\s*\n\\s*"), " ");
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class ParseDml : public layer_test::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    Tabledef("*::sqlitescript\n");
    al_data_langs_reset_for_test();
    al_parse_data_langs("eng:b\ndeu:a\n");
    dd_test::Describe(kDict);
    SQLSchema::ForgetAllForTest();
    saved_ = sql_services;
    sql_services.role_level = RoleLevel;
    sql_services.role_restriction = Restriction;
    asked.clear();
  }
  void TearDown() override {
    sql_services = saved_;
    SQLSchema::ForgetAllForTest();
    al_data_langs_reset_for_test();
    LayerTest::TearDown();
  }

  // Parsed, resolved in an empty scope with the listener, checked.
  SQLVTNodePtr Resolve(const std::string &text, int32_t flags = 0) {
    std::unique_ptr<SQLVTObject> root = sql_parse_text(text.c_str(), flags, *ctx_);
    SQLVTNodePtr node(dynamic_cast<SQLVTDMLNode *>(root.get()));
    if (!node) {
      ADD_FAILURE() << text;
      return nullptr;
    }
    root.release();
    node = SQLVTNodeSend(std::move(node), &SQLVTNode::MapColumnNamesToIds, scope_, *ctx_,
                         flags & SQL_PARSE_ANSI, nullptr, &listener_);
    for (SQLVTTable *t : ctx_->tables) t->CheckCompnrRestrictions();
    node->CheckSemantics();
    return node;
  }
  // The failure of the parse, the resolution, the checks or the execution tree; "ok" without one.
  std::string Failure(const std::string &text, int32_t flags = 0) {
    scope_ = SQLVTScope();
    ctx_ = std::make_unique<SQLStatementContext>();
    try {
      SQLVTNodePtr node = Resolve(text, flags);
      if (node) node->CreateExecTree();
    } catch (const SQLExSyntaxError &e) {
      return Error(e);
    } catch (const SQLException &e) {
      return Error(e);
    }
    return "ok";
  }

  std::unique_ptr<SQLStatementContext> ctx_ = std::make_unique<SQLStatementContext>();
  SQLVTScope scope_;
  ntv_test::SQLVTTestListener listener_;
  SQLServices saved_{};
};

}  // namespace

// DELETE without WHERE pushes no level and still reports the table; with one the table's level
// stays; the references that need no row-by-row work pass.
TEST_F(ParseDml, DeleteScopeListenerAndPassingReferences) {
  SQLVTNodePtr all = Resolve("DELETE FROM tqchd111");
  EXPECT_EQ(scope_.Count(), 0);
  EXPECT_EQ(listener_.heard, (std::vector<std::string>{"2 tqchd111"}));
  ASSERT_NE(all->CreateExecTree(), nullptr);
  listener_.heard.clear();
  SQLVTNodePtr some = Resolve("DELETE FROM tqchd111 x WHERE x._compnr = 3 AND code = 'a'");
  EXPECT_EQ(scope_.Count(), 1);
  EXPECT_EQ(listener_.heard, (std::vector<std::string>{"3 x.code", "2 tqchd111", "3 tqchd111._compnr"}));
  // Check mode 3, delete action 0xA0 and bit 0x100 each let tqpar101 be deleted from.
  SQLVTNodePtr parent = Resolve("DELETE FROM tqpar101");
  EXPECT_NE(parent->CreateExecTree(), nullptr);
  EXPECT_EQ(asked, (std::vector<std::string>{"1 tqchd111 0 0", "1 tqpar101 0 0"}));
}

// The dumps: the table, the company-number specifications kept, the condition left.
TEST_F(ParseDml, Dumps) {
  SQLVTNodePtr d = Resolve("DELETE FROM tqchd111 WHERE _compnr = 3 AND code = 'a'");
  std::string text;
  {
    SQLTraceCapture capture(1);
    d->Dump();
    text = capture.Text();
  }
  EXPECT_EQ(
      std::regex_replace(Folded(text), std::regex("Id: [0-9]+ "), "Id: N "),
      "VTDelete( Table: VTTable( Id: N TableName: tqchd111 Alias: NULL ForUpdate: False Compnr restrictions: "
      "Id: N Restrictions: [Integer: 3] Schema: Schema( 0: "
      "ColumnDescriptor(\"code\",VSQL_STRING,length=6,depth=1) "
      "1: ColumnDescriptor(\"parent\",VSQL_STRING,length=6,depth=1) 2: "
      "ColumnDescriptor(\"loose\",VSQL_STRING,length=6,depth=1) 3: "
      "ColumnDescriptor(\"third\",VSQL_STRING,length=6,depth=1) 4: "
      "ColumnDescriptor(\"rcd_utc\",VSQL_TIMESTAMP,length=4,depth=1) ) ) CompnrSpecs: CompnrSpec( "
      "CompnrName: "
      "_compnr Compnr: 3 ) SearchCond: Comparison( ( ColumnRef(0,0) ) = ( StringConst(a) ) ) )");
  SQLVTNodePtr u = Resolve("UPDATE tqchd111 SET third = 'b'");
  {
    SQLTraceCapture capture(1);
    u->Dump();
    text = Folded(capture.Text());
  }
  // Without WHERE no specification list.
  EXPECT_EQ(std::regex_replace(text, std::regex("Id: [0-9]+ | Schema: .*\\) \\) "), "Id: N "),
            "VTUpdate( SetClauseList: SetClauseList( SetClause(3,StringConst(b)) ) Table: VTTable( Id: N "
            "TableName: "
            "tqchd111 Alias: NULL ForUpdate: False Compnr restrictions: Id: N Restrictions: []Id: N "
            "SearchCond: NULL )");
}

// Every refusal, one table: state, text and line.
TEST_F(ParseDml, Refusals) {
  const struct {
    const char *statement;
    const char *error;
  } cases[] = {
      {"DELETE FROM tqpar100", "42I65 Table 'tqpar100' has child tables @1"},
      {"DELETE FROM tqchd110\nWHERE code = 'a'",
       "42I66 Table 'tqchd110' has a parent table that needs to be updated "
       "on delete @1"},
      {"DELETE FROM tqmlt113",
       "42I93 Table 'tqmlt113' has a shadow table that needs to be updated on delete @1"},
      {"DELETE FROM tqzzz999", "42I04 Table 'tqzzz999' does not exist @1"},
      // Two specifications even when equal; a foreign qualifier before the count.
      {"DELETE FROM tqchd111 WHERE _compnr = 3 AND\n_compnr = 3",
       "42I31 Multiple compnr specifications on table "
       "'tqchd111' @2"},
      {"DELETE FROM tqchd111 x WHERE x._compnr = 3 AND\n_compnr = ?",
       "42I31 Multiple compnr specifications on "
       "table 'x' @2"},
      {"DELETE FROM tqchd111 x WHERE\ny._compnr = 3", "42I04 Unknown table 'y' @2"},
      {"UPDATE tqchd111 x SET code = 'a' WHERE x._compnr = 1 AND\ntqchd111._compnr = 2",
       "42I04 Unknown table "
       "'tqchd111' @2"},
      {"DELETE FROM tqchd111 WHERE _compnr = tqpar101._compnr",
       "42I89 Unsupported _compnr specification in the "
       "WHERE clause of a DELETE statement @1"},
      {"DELETE FROM tqchd111 WHERE code REFERS TO tqpar101",
       "42I61 REFERS TO predicate in WHERE clause of DELETE "
       "statement @1"},
      {"UPDATE tqchd111 SET code = 'a' WHERE code REFERS TO tqpar101",
       "42I62 REFERS TO predicate in WHERE clause of "
       "UPDATE statement @1"},
      {"UPDATE tqchd110 SET other = 1,\ncode = 'a'", "42I67 Update on primary key column 'code' @2"},
      {"UPDATE tqchd110 SET parent = 'a'", "42I68 Update on foreign key column 'parent' @1"},
      {"UPDATE tqchd110 SET\nside = 'a', code = 'b'", "42I68 Update on foreign key column 'side' @2"},
      {"UPDATE tqchd110 SET arr = 1", "42I64 Array column 'arr' used in SET clause @1"},
      {"UPDATE tqchd110 SET pair = 'a'", "42I63 Combined column 'pair' used in SET clause @1"},
      {"UPDATE tqchd110 SET nothing = 'a'", "42I03 Unknown column 'nothing' @1"},
      {"UPDATE tqchd110 SET\nrcd_utc = 0", "QP060 Unknown column 'rcd_utc' @2"},
      {"UPDATE tqstm114 SET rcd_utc = 0", "QP060 Update on column 'rcd_utc' is not allowed @1"},
      {"UPDATE tqchd110 SET other = 'x'", "42T16 Type conflict on string constant. Type INTEGER expected @1"},
      // The role check of the change (tqpar105 refused): no tree.
      {"UPDATE tqpar105 SET code = 'a'",
       "QP060 Insufficient privileges or data permissions defined on table "
       "'tqpar105' native 0"},
      {"DELETE FROM tqpar105 WHERE code = 'a'",
       "QP060 Insufficient privileges or data permissions defined on table "
       "'tqpar105' native 0"},
      // What passes: a table without key 1, a one-part combined column, ML STRING of depth 2.
      {"UPDATE tqkey112 SET code = 'a'", "ok"},
      {"UPDATE tqchd110 SET one = 4, other = 5", "ok"},
      // An ML STRING column of depth 2 passes the array check (before the integrity rules), but its
      // shadow rows refuse.
      {"UPDATE tqmlt113 SET\ntext = :t",
       "42I93 Table 'tqmlt113' has a shadow table that needs to be "
       "updated on update @2"},
      {"UPDATE tqmlt113 SET text = 'x'",
       "42T16 Type conflict on string constant. Type ML STRING expected @1"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Failure(c.statement), c.error) << c.statement;
  }
  // A list, in parse mode 'ansi' where the grammar takes one, names no single company either.
  EXPECT_EQ(Failure("UPDATE tqchd111 SET code = 'a' WHERE company_nr IN (1, 2)", SQL_PARSE_ANSI),
            "42I89 Unsupported company_nr specification in the WHERE clause of an UPDATE statement @1");
}

// The execution trees: the physical company of the mapped one, the roles' restriction of the
// logical company before the condition, alone without one; rcd_utc last with the statement's
// update-time parameter (P) where the table stores it.
TEST_F(ParseDml, ExecutionTrees) {
  // Company 3 of tqchd111 lives in company 5.
  ntv_test::WriteFile(std::string(al_vse_dir()) + "/lib/compnr" + al_release_text(), "tqchd:5:3\n");
  compnr_reset_for_test();
  const struct {
    const char *statement, *tokens, *asked;
  } cases[] = {
      {"DELETE FROM tqchd111 WHERE _compnr = 3 AND code = 'a'",
       "SQLNWTtoken SQLNWTETDelete SQLNWTmemory 8 'tqchd111' SQLNWTbs2 5 SQLNWTtoken SQLNWTSCAnd SQLNWTbs2 2 "
       "SQLNWTtoken SQLNWTSCIsNull SQLNWTtoken SQLNWTVEColRef SQLNWTbs2 0 SQLNWTbs2 0 SQLNWTtoken "
       "SQLNWTSCEquals "
       "SQLNWTbs2 1 SQLNWTtoken SQLNWTVEColRef SQLNWTbs2 0 SQLNWTbs2 0 SQLNWTtoken SQLNWTVEStringConst "
       "SQLNWTmemory 1 "
       "'a' ",
       "1 tqchd111 3 5"},
      {"DELETE FROM tqchd111 WHERE _compnr = 3",
       "SQLNWTtoken SQLNWTETDelete SQLNWTmemory 8 'tqchd111' SQLNWTbs2 5 SQLNWTtoken SQLNWTSCIsNull "
       "SQLNWTtoken "
       "SQLNWTVEColRef SQLNWTbs2 0 SQLNWTbs2 0 ",
       "1 tqchd111 3 5"},
      {"DELETE FROM tqchd111",
       "SQLNWTtoken SQLNWTETDelete SQLNWTmemory 8 'tqchd111' SQLNWTbs2 0 SQLNWTtoken SQLNWTNull ",
       "1 tqchd111 0 0"},
      {"UPDATE tqstm114 SET n = 4 WHERE _compnr = 2",
       "SQLNWTtoken SQLNWTETUpdate SQLNWTmemory 8 'tqstm114' SQLNWTbs2 2 SQLNWTbs2 2 SQLNWTbs4 1 SQLNWTtoken "
       "SQLNWTVEIntegerConst SQLNWTbs4 4 SQLNWTbs4 2 SQLNWTtoken SQLNWTVEParameterRef P SQLNWTtoken "
       "SQLNWTTypeTimeStamp SQLNWTbs4 0 SQLNWTbs4 1 SQLNWTtoken SQLNWTNull ",
       "0 tqstm114 2 2"},
      {"UPDATE tqkey112 SET n = 4",
       "SQLNWTtoken SQLNWTETUpdate SQLNWTmemory 8 'tqkey112' SQLNWTbs2 0 SQLNWTbs2 1 SQLNWTbs4 1 SQLNWTtoken "
       "SQLNWTVEIntegerConst SQLNWTbs4 4 SQLNWTtoken SQLNWTNull ",
       "0 tqkey112 0 0"},
  };
  for (const auto &c : cases) {
    ctx_ = std::make_unique<SQLStatementContext>();
    scope_ = SQLVTScope();
    asked.clear();
    SQLVTNodePtr node = Resolve(c.statement);
    std::unique_ptr<SQLExecTree> tree = node->CreateExecTree();
    auto *update = dynamic_cast<SQLVTUpdate *>(node.get());
    EXPECT_EQ(update && update->RcdUtcParameter(),
              std::string(c.statement).find("tqstm114") != std::string::npos);
    SQLTraceCapture capture(1);
    tree->DumpColumnDescriptors();
    std::string text = capture.Text();
    if (update && update->RcdUtcParameter())
      text = std::regex_replace(
          text, std::regex("SQLNWTbs4 " + std::to_string(update->RcdUtcParameter()->GetId()) + " "), "P ");
    EXPECT_NE(text.find("TokenString: \"" + std::string(c.tokens) + "\""), std::string::npos)
        << c.statement << "\n"
        << text;
    EXPECT_EQ(asked, std::vector<std::string>{c.asked}) << c.statement;
  }
  // A parameter's company is read when the tree is built.
  ctx_ = std::make_unique<SQLStatementContext>();
  scope_ = SQLVTScope();
  asked.clear();
  SQLVTNodePtr node = Resolve("DELETE FROM tqchd111 WHERE _compnr = :c AND code = 'a'");
  ASSERT_EQ(ctx_->Parameters().size(), 1u);
  ctx_->Parameters()[0]->SetInteger(3);
  std::unique_ptr<SQLExecTree> tree = node->CreateExecTree();
  EXPECT_EQ(asked, std::vector<std::string>{"1 tqchd111 3 5"});
  ctx_->Parameters()[0]->SetInteger(4);
  tree = node->CreateExecTree();
  EXPECT_EQ(asked.back(), "1 tqchd111 4 4");
  compnr_reset_for_test();
}
