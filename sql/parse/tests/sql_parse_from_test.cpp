// The FROM clause of parsed statements resolved alone in an empty scope over a dictionary of three
// tables: the scope's answers (columns, combined columns, tables, company-number columns), the join
// tree it becomes, duplicates, the table node (dump, id, index hints, its read of the mapped
// company under the roles' restriction), the company-number joins of ON conditions with their
// errors, and the narrowing of outer joins in parse mode 'ansi'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/al_path.h"
#include "dbc/tests/dd_fixture.h"
#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_config.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_services.h"
#include "sql/net/sql_rs_compnr_table.h"
#include "sql/net/sql_rs_net_fetch.h"
#include "sql/net/tests/net_test_util.h"
#include "sql/parse/sql_parse.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/vt/sql_pt_table_ref.h"
#include "sql/vt/sql_vt_join.h"
#include "sql/vt/sql_vt_least.h"
#include "sql/vt/sql_vt_multijoin.h"
#include "sql/vt/sql_vt_scope_levels.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_compnr.h"
#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/vt/tests/sql_vt_parsed_query.h"
#include "sql/vt/tests/sql_vt_test_scope.h"

using ntv_test::Answer;
using ntv_test::WrittenName;
using ntv_test::SQLTraceCapture;

namespace {

// t: a, b and the combined column ab; u: a, cno, sno and the combined column ab; v: v.
constexpr char kDict[] =
    "domain tcnum l\n"
    "domain tcstr s clen=8\n"
    "table tcttt001\n"
    "  column a domain=tcnum\n"
    "  column b domain=tcnum\n"
    "  combined ab a b\n"
    "  key 1 parts=a\n"
    "  key 2 parts=b\n"
    "table tcuuu001\n"
    "  column a domain=tcnum\n"
    "  column cno domain=tcnum\n"
    "  column sno domain=tcstr\n"
    "  combined ab a cno\n"
    "  key 1 parts=a\n"
    "table tcvvv001\n"
    "  column v domain=tcnum\n"
    "  key 1 parts=v\n";

// Restriction appends to this list and reads the flag below; SetUp resets both, so a test sees
// just the calls it caused itself.
std::vector<int32_t> restricted_for;
bool restriction_fails = false;
// Stands in for the roles' lookup. The company is recorded before the failure is thrown, so a
// failing call is recorded too. Company 8 gets the condition that column 0 is null; for other
// companies nullptr means no restriction, and the read then needs no filter.
SQLRSSCSearchCond *Restriction(SQLParameter *, const SQLString &, int32_t compnr, int32_t &) {
  restricted_for.push_back(compnr);
  if (restriction_fails) throw SQLException("QR000", 217, "Role file corrupt");
  if (compnr != 8) return nullptr;
  return new SQLRSSCIsNull(std::make_unique<SQLRSSCColumnRef>(0, 0, ColumnDescriptor(SQL_INTEGER, "a", 2)));
}

std::string Error(const SQLException &e) { return std::string(e.SqlState()) + " " + e.Message(); }
// The type named in the catch clause picks the overload. Handlers for syntax errors therefore
// stand before those for SQLException, or the "@" suffix with the position would be lost.
std::string Error(const SQLExSyntaxError &e) {
  return std::string(e.SqlState()) + " " + e.Message() + " @" + std::to_string(e.Position());
}


// The lines of a dump that begin (after the indentation) with one of the prefixes, indentation kept.
std::string Lines(const std::string &dump, const std::vector<std::string> &prefixes) {
  std::istringstream in(dump);
  std::string line, out;
  while (std::getline(in, line)) {
    // A line that is empty or all blanks has no first character to compare and is skipped.
    size_t i = line.find_first_not_of(' ');
    if (i == std::string::npos) continue;
    for (const std::string &p : prefixes)
      if (line.compare(i, p.size(), p) == 0) {
        out += line + "\n";
        // A line that begins with two of the prefixes is still taken once.
        break;
      }
  }
  return out;
}

// Dump returns nothing and writes to the trace, so the capture has to be in place before the call
// and the text is read while it still exists.
std::string DumpOf(SQLVTNode &node) {
  SQLTraceCapture capture(1);
  node.Dump();
  return capture.Text();
}

// A query node that shows its n columns c0 ... as a select-list level of its own.
class SQLVTTestQuery : public SQLVTNode {
 public:
  // With n = 2 the columns are c0 and c1, both INTEGER.
  explicit SQLVTTestQuery(int32_t n) {
    for (int32_t i = 0; i < n; ++i) columns_.emplace_back(SQL_INTEGER, ("c" + std::to_string(i)).c_str(), 1);
  }
  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override {
    return nullptr;
  }
  // The tests that use this node stop after name resolution, so it never has to deliver rows.
  SQLRowSourcePtr DoCreateRS() override { return nullptr; }
  const ColumnDescriptor *GetColumnDescriptor(int32_t i) override { return &columns_[size_t(i)]; }
  int32_t GetNumCols() override { return int32_t(columns_.size()); }
  bool IsForUpdate() override { return false; }
  void Dump() override {}
  // Records the flags it is given, pushes one level with its columns and hands self back. Because
  // the node is not replaced, a test may keep a raw pointer to it and read flags_seen as long as
  // the resolved tree lives.
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &, int32_t flags,
                                   const SQLVTOuterList *, SQL_WHERE_USED *) override {
    flags_seen = flags;
    std::vector<SQLVTColumnInfo> infos;
    for (const ColumnDescriptor &d : columns_) {
      SQLVTColumnInfo c;
      c.descriptor = d;
      infos.push_back(c);
    }
    scope.Push(std::make_unique<SQLVTColumnScopeLevel>(std::move(infos)));
    return self;
  }
  void CheckTypes() override {}
  void CheckArrays() override {}
  void SetIndexHintsOnTables(SQLVTIndexHintList &) override {}
  bool IsGroupByQuery() override { return false; }
  // Starts at -1 so that a node that was never resolved differs from one resolved with flags 0.
  int32_t flags_seen = -1;

 private:
  std::vector<ColumnDescriptor> columns_;
};

// Fixture that parses a statement, takes out its FROM node and resolves that node alone. The
// dictionary, the company mapping and sql_services are global state: SetUp installs them for a
// test and TearDown puts them back or drops what was cached from them.
class ParseFrom : public layer_test::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    Tabledef("tcttt::sqlitescript\ntcuuu::sqlitescript\ntcvvv::sqlitescript\n");
    dd_test::Describe(kDict);
    // The schema cache outlives a test, so descriptions read from an earlier dictionary have to go
    // before kDict is used.
    SQLSchema::ForgetAllForTest();
    // Logical company 7 of t lives in physical company 5.
    ntv_test::WriteFile(std::string(al_vse_dir()) + "/lib/compnr" + al_release_text(), "tcttt:5:7\n");
    // Follows the write of the mapping file, so that no mapping held from before can hide the line
    // just written.
    compnr_reset_for_test();
    // Copied before the hook is replaced; TearDown assigns the whole copy back, which also undoes
    // a test that sets the hook to nullptr.
    saved_ = sql_services;
    sql_services.role_restriction = Restriction;
    restricted_for.clear();
    restriction_fails = false;
  }
  void TearDown() override {
    sql_services = saved_;
    compnr_reset_for_test();
    // The next test may describe other tables under the same names, so this dictionary's schemas
    // must not stay cached.
    SQLSchema::ForgetAllForTest();
    LayerTest::TearDown();
  }

  // The FROM node of the statement's (outermost) query, taken out of the tree.
  std::unique_ptr<SQLVTMultiJoin> ParseFromNode(const std::string &text, int32_t flags = 0) {
    // root_ keeps the rest of the statement alive after its FROM node is taken out, until the next
    // parse replaces it. ctx_ is not reset between parses, so a test that needs a fresh context
    // makes its own.
    root_ = sql_parse_text(text.c_str(), flags, ctx_);
    return TakeFrom(root_.get());
  }
  static std::unique_ptr<SQLVTMultiJoin> TakeFrom(SQLVTObject *o) { return ntv_test::TakeParsedFrom(o); }
  // The statement's FROM node resolved with an empty scope (its level stays on scope_).
  SQLVTNodePtr Resolve(const std::string &text, int32_t flags = 0, int32_t map_flags = 0,
                       SQL_WHERE_USED *listener = nullptr) {
    std::unique_ptr<SQLVTMultiJoin> from = ParseFromNode(text, flags);
    if (!from) ADD_FAILURE() << text;
    SQLVTNodePtr node(std::move(from));
    // Resolution takes the node over and may return a different one: a list of several tables
    // comes back as a tree of joins, a single table as the table node itself. Only the returned
    // pointer may be used afterwards.
    return SQLVTNodeSend(std::move(node), &SQLVTNode::MapColumnNamesToIds, scope_, ctx_, map_flags, nullptr, listener);
  }
  // The failure of the parse or the resolution, "ok" without one.
  std::string ResolveError(const std::string &text, int32_t flags = 0, int32_t map_flags = 0) {
    try {
      // A scope of its own, so that levels pushed before a failure do not reach scope_ and the
      // function can be called for one case after another.
      SQLVTScope scope;
      std::unique_ptr<SQLVTMultiJoin> from = ParseFromNode(text, flags);
      SQLVTNodePtr node(std::move(from));
      node = SQLVTNodeSend(std::move(node), &SQLVTNode::MapColumnNamesToIds, scope, ctx_, map_flags, nullptr, nullptr);
    } catch (const SQLExSyntaxError &e) {
      return Error(e);
    } catch (const SQLException &e) {
      return Error(e);
    }
    return "ok";
  }

  // Declared before root_ and scope_ and therefore destroyed after them, so the context outlives
  // the tree parsed with it.
  SQLStatementContext ctx_;
  std::unique_ptr<SQLVTObject> root_;
  SQLVTScope scope_;
  SQLServices saved_;
};

}  // namespace

// Column ids run on through the FROM list. t has three columns including rcd_utc, so u starts at
// 3; u.ab stands for u's a and cno, which gives 3,4. An unqualified name that both tables have is
// ambiguous, while cno, which only u has, is found without a qualifier.
TEST_F(ParseFrom, ScopeOfTwoTables) {
  SQLVTNodePtr node = Resolve("SELECT * FROM tcttt001 t, tcuuu001 u");
  // t: a 0, b 1, rcd_utc 2; u: a 3, cno 4, sno 5, rcd_utc 6.
  const struct {
    const char *name;
    bool one_token, aggregate;
    const char *answer;
  } cases[] = {
      {"a", false, false, "42I02 Ambiguous column reference 'a' @0"},
      {"t.a", false, false, "0:0 t"},
      {"u.a", false, false, "0:3 u"},
      {"cno", false, false, "0:4 u"},
      // A correlation name hides its table's name.
      {"tcttt001.a", false, false, "none"},
      {"ab", false, false, "42I02 Ambiguous column reference 'ab' @0"},
      {"t.ab", false, false, "0:0,1 t"},
      {"u.ab", false, false, "0:3,4 u"},
      // One token with a dot that no level knows is tried as a column of that name, in vain here.
      {"t.zz", true, false, "none"},
      {"u.sno", true, false, "0:5 u"},
      {"t.a", false, true, "42I21 Aggregate function applied to column 't.a', which is not a column of a grouped table. @0"},
      {"zz", false, true, "none"},
  };
  for (const auto &c : cases) EXPECT_EQ(Answer(scope_, c.name, c.one_token, c.aggregate), c.answer) << c.name;

  SQLVTTableInfo info;
  // An assertion rather than an expectation, because info.table is dereferenced next.
  ASSERT_TRUE(scope_.LookupTable("u", info));
  EXPECT_EQ(info.table->TableName(), "tcuuu001");
  EXPECT_EQ(info.first_column, 3);
  // The name hidden by the correlation name is not found. The failed lookup must also leave info
  // as it was, since the checks further down still compare with u's table through it.
  EXPECT_FALSE(scope_.LookupTable("tcuuu001", info));
  EXPECT_EQ(scope_.GetNumTables(), 2);
  // Three columns of t and four of u; the rcd_utc of both tables counts.
  EXPECT_EQ(scope_.GetNumCols(), 7);

  // The company-number column: unqualified over two tables the same text in either mode.
  int32_t level = 1;
  for (bool ansi : {false, true}) {
    try {
      scope_.LookupCompnrColumn(nullptr, ansi, level);
      ADD_FAILURE() << ansi;
    } catch (const SQLExSyntaxError &e) {
      EXPECT_EQ(std::string(e.SqlState()) + " " + e.Message(), "42I02 Ambiguous column reference '_compnr'");
    }
  }
  SQLString u = "u";
  EXPECT_EQ(scope_.LookupCompnrColumn(&u, false, level), info.table);
  EXPECT_EQ(level, 0);
  // Starts at 1, as level did above, so that the 0 expected afterwards shows that the call really
  // sets it.
  int32_t outer = 1;
  // Compares addresses: the scope must give out the table's own restriction set and not a copy, or
  // restrictions added through it would not reach the table.
  EXPECT_EQ(scope_.FindCompnrSet("u", false, outer), &info.table->Restrictions());
  EXPECT_EQ(outer, 0);
}

TEST_F(ParseFrom, CombinedColumnsOutsideAnsiOnly) {
  // The mode is given twice, to the parser and as a map flag to the resolution. The combined
  // column is then unknown, while the plain column b is still found.
  SQLVTNodePtr node = Resolve("SELECT * FROM tcttt001 t", SQL_PARSE_ANSI, 0x10);
  EXPECT_EQ(Answer(scope_, "t.ab"), "none");
  EXPECT_EQ(Answer(scope_, "t.b"), "0:1 t");

  // A derived table over a select list that shows t's a and b: its columns unqualified or under
  // its name, its combined columns never, though the select list itself answers them.
  SQLVTScope other;
  // Pushes a second level onto scope_, above the one from the ansi statement; the Pop below takes
  // this upper one.
  node = Resolve("SELECT * FROM tcttt001 t");
  std::vector<SQLVTColumnInfo> columns(2);
  columns[0].descriptor = ColumnDescriptor(SQL_INTEGER, "a", 1);
  columns[1].descriptor = ColumnDescriptor(SQL_INTEGER, "b", 1);
  // The last argument has one entry for each of t's columns, giving its place in the select list:
  // a is 0, b is 1, and rcd_utc is not shown, hence -1. So ab, t's columns 0 and 1, is answered as
  // 0,1.
  other.Push(std::make_unique<SQLVTColumnScopeLevel>(columns, scope_.Pop(), std::vector<int32_t>{0, 1, -1}));
  EXPECT_EQ(Answer(other, "ab"), "0:0,1 t");
  // The argument is evaluated before Push runs, so the select-list level is taken off, wrapped
  // under the name d and put back in its own place.
  other.Push(std::make_unique<SQLVTDerivedTableScopeLevel>(other.Pop(), "d"));
  EXPECT_EQ(Answer(other, "ab"), "none");
  EXPECT_EQ(Answer(other, "d.ab"), "none");
  EXPECT_EQ(Answer(other, "d.b"), "0:1 d");
  EXPECT_EQ(Answer(other, "b"), "0:1 d");
  EXPECT_EQ(Answer(other, "t.b"), "none");
}

// The list a, b, c becomes ((a, b), c), with inner joins that have no condition. Columns keep the
// written order, so v comes after the 3 of tcttt001 and the 4 of tcuuu001 and gets id 7.
TEST_F(ParseFrom, CommaListIsALeftDeepInnerJoin) {
  ntv_test::SQLVTTestListener listener;
  SQLVTNodePtr node = Resolve("SELECT * FROM tcttt001, tcuuu001, tcvvv001", 0, 0, &listener);
  auto *top = dynamic_cast<SQLVTJoin *>(node.get());
  ASSERT_NE(top, nullptr);
  auto *inner = dynamic_cast<SQLVTJoin *>(&top->Left());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(top->JoinType(), SQLVTJoin::INNER);
  EXPECT_EQ(inner->JoinType(), SQLVTJoin::INNER);
  EXPECT_EQ(top->Condition(), nullptr);
  // 3 + 4 + 2 columns, one rcd_utc per table included.
  EXPECT_EQ(top->GetNumCols(), 9);
  std::string names;
  for (int32_t i = 0; i < top->GetNumCols(); ++i) names += top->GetColumnDescriptor(i)->name + " ";
  EXPECT_EQ(names, "a b rcd_utc a cno sno rcd_utc v rcd_utc ");
  // The indentation is part of the comparison, as it alone shows which join a child belongs to.
  // Table names lie one step deeper than expected at first sight because the line that opens the
  // table node is filtered out.
  EXPECT_EQ(Lines(DumpOf(*node), {"VTJoin(", "JoinType:", "LeftChild:", "RightChild:", "TableName:"}),
            "VTJoin(\n"
            "   JoinType: INNER JOIN\n"
            "   LeftChild:\n"
            "      VTJoin(\n"
            "         JoinType: INNER JOIN\n"
            "         LeftChild:\n"
            "               TableName: tcttt001\n"
            "         RightChild:\n"
            "               TableName: tcuuu001\n"
            "   RightChild:\n"
            "         TableName: tcvvv001\n");
  // The listener hears the tables from left to right, in the order of the FROM clause.
  EXPECT_EQ(listener.heard, (std::vector<std::string>{"2 tcttt001", "2 tcuuu001", "2 tcvvv001"}));
  EXPECT_EQ(Answer(scope_, "v"), "0:7 tcvvv001");
}

TEST_F(ParseFrom, Duplicates) {
  // With this flag the repeated mention disappears during the parse, from the FROM list and from
  // the statement's table list alike, so resolution has no duplicate to refuse.
  std::unique_ptr<SQLVTMultiJoin> from = ParseFromNode("SELECT * FROM tcttt001, tcttt001", SQL_PARSE_DROP_DUPLICATES);
  EXPECT_EQ(from->Count(), 1);
  EXPECT_EQ(ctx_.tables.size(), 1u);
  // A context of its own, because ctx_ already holds the table of the first statement.
  SQLStatementContext ctx2;
  auto root = sql_parse_text("SELECT * FROM tcttt001 x, tcttt001 y", SQL_PARSE_DROP_DUPLICATES, ctx2);
  from = TakeFrom(root.get());
  // Different correlation names make two tables of one, even when duplicates are dropped.
  EXPECT_EQ(from->Count(), 2);
  // The flag drops a repeated table, not a repeated name: x for two different tables stays an
  // error. The position is the line of the later mention, even inside nested joins: in the last
  // case three line breaks precede the second tcttt001, hence 4.
  const struct {
    const char *text;
    int32_t flags;
    const char *error;
  } cases[] = {
      {"SELECT * FROM tcttt001, tcttt001", 0, "42I01 Duplicate table name or alias name 'tcttt001' @1"},
      {"SELECT * FROM tcttt001 x, tcuuu001 x", SQL_PARSE_DROP_DUPLICATES, "42I01 Duplicate table name or alias name 'x' @1"},
      // The right one of «t1 JOIN t1».
      {"SELECT * FROM tcttt001 JOIN\ntcttt001 ON a = 1", 0, "42I01 Duplicate table name or alias name 'tcttt001' @2"},
      {"SELECT * FROM (tcvvv001 JOIN tcttt001 ON a = 1) JOIN\n(tcuuu001 JOIN\n\ntcttt001 ON a = 1) ON a = 1", 0,
       "42I01 Duplicate table name or alias name 'tcttt001' @4"},
  };
  for (const auto &c : cases) EXPECT_EQ(ResolveError(c.text, c.flags), c.error) << c.text;
}

TEST_F(ParseFrom, TableLevelOfTheLeavesWithTheirUnrefKinds) {
  std::unique_ptr<SQLVTMultiJoin> from = ParseFromNode("SELECT * FROM tcttt001 x, tcuuu001 y, tcvvv001 z");
  // The count of all columns, 3 + 4 + 2; numbering also gives the tables their first columns 0, 3
  // and 7.
  EXPECT_EQ(from->NumberReferences(), 9);
  from->GetTable(0)->unref_mode = 2;  // Clear
  from->GetTable(1)->unref_mode = 4;  // SetUnref
  from->GetTable(2)->unref_mode = 3;  // ClearUnref
  for (bool aware : {true, false}) {
    // PushTableScopeLevel leaves the FROM node intact, so the same node serves both rounds, each
    // with an empty scope.
    SQLVTScope scope;
    from->PushTableScopeLevel(scope, true, aware);
    std::string kinds;
    for (int32_t i = 0; i < scope.GetNumTables(); ++i) {
      SQLVTTableInfo info;
      scope.GetTableInfoByPos(i, info);
      kinds += std::to_string(info.first_column) + "/" + std::to_string(info.null_spec) + " ";
    }
    // When aware, the modes 2, 4 and 3 come out as null_spec 1, 2 and 3 in table order; otherwise
    // the answer is 0 for all three. The first columns do not depend on it.
    EXPECT_EQ(kinds, aware ? "0/1 3/2 7/3 " : "0/0 3/0 7/0 ");
    EXPECT_EQ(Answer(scope, "y.sno"), "0:5 y");
    EXPECT_EQ(Answer(scope, "x.ab"), "0:0,1 x");
  }
}

TEST_F(ParseFrom, TableNode) {
  // Table ids come from a counter shared by all statements. It is reset before the parse so that
  // the one table here gets id 0.
  SQLVTTable::ResetIdsForTest();
  SQLVTNodePtr node = Resolve("SELECT * FROM tcttt001 FOR UPDATE");
  // A FROM clause of one table yields the table node itself, with no join around it.
  auto *t = dynamic_cast<SQLVTTable *>(node.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Id(), 0);
  EXPECT_EQ(Lines(DumpOf(*t), {"VTTable(", "Id:", "TableName:", "Alias:", "ForUpdate:", "Compnr restrictions:",
                               "Schema: Schema("}),
            "VTTable(\n"
            "   Id: 0\n"
            "   TableName: tcttt001\n"
            "   Alias: NULL\n"
            "   ForUpdate: True\n"
            "   Compnr restrictions: Id: " + std::to_string(t->Restrictions().Id()) + " Restrictions: []\n"
            "   Schema: Schema(\n");
  // Unknown tables fail at their line and are not cached.
  size_t cached = SQLSchema::CacheSize();
  EXPECT_EQ(ResolveError("SELECT *\nFROM tcttt001, tczzz001"), "42I04 Table 'tczzz001' does not exist @2");
  // tcttt001 is already cached from the statement above, so the size could grow only by an entry
  // for the unknown table.
  EXPECT_EQ(SQLSchema::CacheSize(), cached);
}

TEST_F(ParseFrom, IndexHints) {
  const struct {
    const char *hint;
    const char *error;
  } cases[] = {
      {"USE INDEX 1 ON t", "ok 1"},
      {"USE INDEX 2, 1 ON t DESC", "ok 2 1 order 2"},
      {"USE INDEX 1, 9 ON\nt", "42I44 Invalid index number 9 for table 't' @2"},
      {"USE INDEX 1 ON t AND USE INDEX 2 ON\nt", "42I45 Multiple index hints specified on table 't' @2"},
      {"USE INDEX 1 ON\nzz", "42I04 Unknown table 'zz' @2"},
      {"USE INDEX 1 ON tcttt001", "42I04 Unknown table 'tcttt001' @1"},
  };
  // The projection hands the hints to the FROM clause's tables as the statement is parsed.
  for (const auto &c : cases) {
    SQLStatementContext ctx;
    std::string got;
    try {
      auto root = sql_parse_text((std::string("SELECT * FROM tcttt001 t, tcuuu001 u HINT ") + c.hint).c_str(), 0, ctx);
      std::unique_ptr<SQLVTMultiJoin> from = TakeFrom(root.get());
      ASSERT_NE(from, nullptr);
      const SQLIndexHint *h = from->GetTable(0)->Table()->IndexHint();
      got = "ok";
      for (int32_t i : h->indexes) got += " " + std::to_string(i);
      // A hint without a direction has order 0 and adds nothing to the text.
      if (h->order) got += " order " + std::to_string(h->order);
    } catch (const SQLExSyntaxError &e) {
      got = Error(e);
    }
    EXPECT_EQ(got, c.error) << c.hint;
  }
}

TEST_F(ParseFrom, TableReadsTheMappedCompanyUnderTheRoles) {
  SQLVTNodePtr node = Resolve("SELECT * FROM tcttt001");
  auto *t = dynamic_cast<SQLVTTable *>(node.get());
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->CompnrParameter(), nullptr);
  // Logical 7 maps to physical 5; the roles are asked for the logical company.
  t->CompnrParameter()->SetInteger(7);
  EXPECT_EQ(t->GetPhysicalCompnr(), 5);
  SQLRowSourcePtr rs = t->CreateRS();
  auto *fetch = dynamic_cast<SQLRSNetFetch *>(rs.get());
  ASSERT_NE(fetch, nullptr);
  // Compares the request itself with that of a fetch built by hand for company 5, so that the
  // mapped number, not just the class of the row source, is checked.
  EXPECT_EQ(net_test::Hex(fetch->Tokens()), net_test::Hex(SQLRSNetFetch("tcttt001", 5, nullptr).Tokens()));
  // One entry means that the roles are asked once per build and that GetPhysicalCompnr does not
  // ask them; the 7 shows that they get the number before mapping.
  EXPECT_EQ(restricted_for, std::vector<int32_t>{7});
  // An unmapped company reads itself, under the restriction the roles give it.
  t->CompnrParameter()->SetInteger(8);
  rs = t->CreateRS();
  // For company 8 the hook returns a condition, so the fetch is now the child of a filter. For 7
  // it returned none and the fetch stood alone.
  auto *filter = dynamic_cast<SQLRSFilter *>(rs.get());
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(net_test::Hex(static_cast<SQLRSNetFetch *>(filter->Child())->Tokens()),
            net_test::Hex(SQLRSNetFetch("tcttt001", 8, nullptr).Tokens()));
  // A restriction that cannot be had fails the read.
  restriction_fails = true;
  EXPECT_EQ(net_test::Thrown([&] { t->CreateRS(); }), "QR000 217 Role file corrupt");
  sql_services.role_restriction = nullptr;
  // Without a hook the read is refused instead of running unrestricted. Only the state and native
  // code are compared, which with their blanks make 8 characters.
  EXPECT_EQ(net_test::Thrown([&] { t->CreateRS(); }).substr(0, 8), "QP060 0 ");
}

TEST_F(ParseFrom, CompanyNumberJoinsInOn) {
  const char *from = "SELECT * FROM tcuuu001 t1 ";
  const struct {
    std::string on;
    int32_t flags;
    const char *error;
  } cases[] = {
      {"FULL JOIN tcttt001 t2 ON t1._compnr = t2._compnr", 0, "42I89 _compnr join predicate used in a FULL OUTER join @1"},
      {"LEFT JOIN tcttt001 t2 ON t1._compnr = t1.cno", 0,
       "42I89 _compnr join predicate on columns 't1._compnr' and 't1.cno' does not restrict the company set of the "
       "right branch of the LEFT OUTER JOIN @1"},
      {"RIGHT JOIN tcttt001 t2 ON t2._compnr = t1.cno", 0,
       "42I89 _compnr join predicate is only supported in the ON clause of INNER and LEFT OUTER joins @1"},
      {"RIGHT JOIN tcttt001 t2 ON t2._compnr = t2._compnr", 0,
       "42I89 _compnr join predicate on columns 't2._compnr' and 't2._compnr' does not restrict the company set of "
       "the left branch of the RIGHT OUTER JOIN @1"},
      {"JOIN tcttt001 t2 ON t2._compnr =\nt1.sno", 0,
       "42T01 Incompatible types for _compnr join; column 't1.sno' should be of type INTEGER @2"},
      {"JOIN tcttt001 t2 ON\nt9._compnr = t1.cno", 0, "42I03 Unknown column 't9._compnr' @2"},
      {"JOIN tcttt001 t2 ON _compnr = t1.cno", 0, "42I02 Ambiguous column reference '_compnr' @1"},
      {"JOIN tcttt001 t2 ON t2._compnr = t1.zz", 0, "42I03 Unknown column 't1.zz' @1"},
      {"JOIN tcttt001 t2 ON t1._compnr = t2.a", 0,
       "42I89 Unsupported multi _compnr join; the column 't2.a' must identify a table from the left side of the join @1"},
      {"JOIN tcttt001 t2 ON t1._compnr = t1.cno", 0,
       "42I89 Unsupported multi _compnr join; the column 't1._compnr' must identify a table from the right side of "
       "the join @1"},
      {"JOIN tcttt001 t2 ON t2._compnr = t1._compnr", 0, "ok"},
      {"LEFT JOIN tcttt001 t2 ON t2._compnr = t1.cno", 0, "ok"},
  };
  for (const auto &c : cases) EXPECT_EQ(ResolveError(from + c.on, c.flags, c.flags & SQL_PARSE_ANSI), c.error) << c.on;

  // The ON condition is split: the company-number part turns the node into a SQLVTCompnrJoin, and
  // the comparison of the two a columns stays behind as its ordinary condition.
  SQLVTNodePtr node = Resolve("SELECT * FROM tcuuu001 t1 JOIN tcttt001 t2 ON t2._compnr = t1.cno AND t1.a = t2.a");
  auto *join = dynamic_cast<SQLVTCompnrJoin *>(node.get());
  ASSERT_NE(join, nullptr);
  // cno is column 1 of the left side, counted from a as 0.
  EXPECT_EQ(join->JoinColumns(), std::vector<int32_t>{1});
  ASSERT_EQ(join->Parameters().size(), 1u);
  EXPECT_EQ(join->Parameters()[0]->GetDeclaredType(), SQL_INTEGER);
  EXPECT_NE(join->Condition(), nullptr);
  // The parameter joins the statement's; t2 varies per row of t1.
  EXPECT_NE(std::find(ctx_.Parameters().begin(), ctx_.Parameters().end(), join->Parameters()[0]), ctx_.Parameters().end());
  auto *t2 = dynamic_cast<SQLVTTable *>(&join->Right());
  ASSERT_NE(t2, nullptr);
  // The number changes with the row of t1, so t2 cannot be bound to one company when its row
  // source is built and gets a SQLRSCompnrTable instead of a plain fetch.
  EXPECT_TRUE(t2->CompnrIsVariable());
  ctx_.UseCompnrParameter()->SetInteger(7);
  SQLRowSourcePtr right = t2->CreateRS();
  EXPECT_NE(dynamic_cast<SQLRSCompnrTable *>(right.get()), nullptr);
  // rfind with start 0 can match only at the beginning, so this tests a prefix; the text of the
  // parameter after it is left open.
  EXPECT_EQ(Lines(DumpOf(*node), {"VTCompnrJoin(", "JoinType:", "ColumnId:"})
                .rfind("VTCompnrJoin(\n   JoinType: INNER JOIN\n   ColumnId: 1 Parameter: ", 0),
            0u);
}

TEST_F(ParseFrom, CompanyJoinLinksTheTablesRestrictionSets) {
  SQLVTNodePtr node = Resolve("SELECT * FROM tcttt001 t1 JOIN tcttt001 t2 ON t2._compnr = t1._compnr");
  auto *join = dynamic_cast<SQLVTJoin *>(node.get());
  ASSERT_NE(join, nullptr);
  auto *t1 = dynamic_cast<SQLVTTable *>(&join->Left());
  auto *t2 = dynamic_cast<SQLVTTable *>(&join->Right());
  ASSERT_TRUE(t1 && t2);
  // Each set refers to the other; neither varies per row.
  EXPECT_EQ(Lines(DumpOf(*t2), {"Compnr restrictions:"}),
            "   Compnr restrictions: Id: " + std::to_string(t2->Restrictions().Id()) +
                " Restrictions: [Ref: " + std::to_string(t1->Restrictions().Id()) + "]\n");
  // Unlike a join on cno, equal company numbers hold for the whole statement, so an ordinary join
  // node is enough.
  EXPECT_FALSE(t2->CompnrIsVariable());
  // Without a number both read the statement's company; a number for t1 is t2's too.
  ctx_.UseCompnrParameter()->SetInteger(8);
  EXPECT_EQ(t2->GetPhysicalCompnr(), 8);
  // The number is given to t1 alone. t2 finds it through its reference and maps 7 to 5, although
  // the statement's own parameter still says 8.
  t1->AddCompnrInteger(7);
  EXPECT_NO_THROW(t1->CheckCompnrRestrictions());
  EXPECT_NO_THROW(t2->CheckCompnrRestrictions());
  EXPECT_TRUE(t1->IsRestricted());
  EXPECT_EQ(t2->GetPhysicalCompnr(), 5);
  // Two numbers for one table conflict.
  t1->AddCompnrInteger(9);
  std::string got = "ok";
  try {
    t1->CheckCompnrRestrictions();
  } catch (const SQLExSyntaxError &e) {
    got = Error(e);
  }
  EXPECT_EQ(got, "42I89 Conflict or unsupported combination in compnr restrictions on table 't1' @1");
}

// The join is built by hand from two derived tables instead of being parsed. The message then
// names company_nr where the other mode says _compnr.
TEST_F(ParseFrom, FullOuterCompanyJoinInAnsiMode) {
  auto spec = std::make_unique<SQLVTSCCompnrSpec>(WrittenName("x.company_nr"), WrittenName("y.company_nr"));
  spec->line = 2;
  SQLPTJoin join(SQLVTJoin::FULL, std::make_unique<SQLPTTable>(std::make_unique<SQLVTTestQuery>(1), "x"),
                 std::make_unique<SQLPTTable>(std::make_unique<SQLVTTestQuery>(1), "y"), std::move(spec));
  SQLVTScope scope;
  EXPECT_EQ(net_test::Thrown([&] { join.MapColumnNamesToIds(scope, ctx_, 0x10, nullptr, nullptr); }),
            "42I89 302 company_nr join predicate used in a FULL OUTER join");
}

TEST_F(ParseFrom, ConstantCompanyInOnIsRefused) {
  // The map flag changes just the column name in the message. The nodes are built anew in both
  // rounds because the join takes them over.
  for (int32_t flags : {0, 0x10}) {
    auto t1 = std::make_unique<SQLVTTable>(SQLString("t1"));
    t1->SetTableName("tcttt001");
    auto t2 = std::make_unique<SQLVTTable>(SQLString("t2"));
    t2->SetTableName("tcuuu001");
    auto spec = std::make_unique<SQLVTSCCompnrSpec>(WrittenName("t1._compnr"), 5);
    // Set by hand, since no parser ran; it returns as the position 3 in the message.
    spec->line = 3;
    SQLPTJoin join(0, std::make_unique<SQLPTTable>(std::move(t1)), std::make_unique<SQLPTTable>(std::move(t2)),
                   std::move(spec));
    SQLVTScope scope;
    std::string got = "ok";
    try {
      join.MapColumnNamesToIds(scope, ctx_, flags, nullptr, nullptr);
    } catch (const SQLExSyntaxError &e) {
      got = Error(e);
    }
    EXPECT_EQ(got, std::string("42I89 Unsupported ") + (flags ? "company_nr" : "_compnr") +
                       " specification in the ON clause of a join @3");
  }
}

TEST_F(ParseFrom, AnsiNarrowsOuterJoins) {
  // The outer list names a table whose null-extended rows are not wanted. For LEFT that is y, the
  // side filled with nulls, so INNER remains; naming x changes nothing. FULL loses one kind of
  // filled row: x leaves LEFT, y leaves RIGHT. A name that is neither side, such as z, has no
  // effect.
  const struct {
    int32_t type;
    const char *outer;
    int32_t narrowed;
  } cases[] = {
      {SQLVTJoin::LEFT, "y", SQLVTJoin::INNER},  {SQLVTJoin::LEFT, "x", SQLVTJoin::LEFT},
      {SQLVTJoin::FULL, "x", SQLVTJoin::LEFT},   {SQLVTJoin::FULL, "y", SQLVTJoin::RIGHT},
      {SQLVTJoin::RIGHT, "x", SQLVTJoin::INNER}, {SQLVTJoin::RIGHT, "z", SQLVTJoin::RIGHT},
  };
  for (const auto &c : cases) {
    auto x = std::make_unique<SQLVTTestQuery>(2);
    auto y = std::make_unique<SQLVTTestQuery>(1);
    // Taken before the moves below; the pointers stay valid because the resolved join still holds
    // the same two query nodes.
    SQLVTTestQuery *xq = x.get(), *yq = y.get();
    SQLPTJoin join(c.type, std::make_unique<SQLPTTable>(std::move(x), "x"), std::make_unique<SQLPTTable>(std::move(y), "y"),
                   nullptr);
    SQLVTScope scope;
    SQLVTOuterList outer{c.outer};
    SQLVTNodePtr node = join.MapColumnNamesToIds(scope, ctx_, 0x10 | 0x2 | 0x1, &outer, nullptr);
    auto *j = dynamic_cast<SQLVTJoin *>(node.get());
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->JoinType(), c.narrowed) << c.type << " " << c.outer;
    // A derived table's query keeps only the subquery flags.
    EXPECT_EQ(xq->flags_seen, 0x10);
    EXPECT_EQ(yq->flags_seen, 0x10);
    // x shows two columns, so y starts at 2, whatever type the join is narrowed to.
    EXPECT_EQ(Answer(scope, "y.c0"), "0:2 y");
  }
}
