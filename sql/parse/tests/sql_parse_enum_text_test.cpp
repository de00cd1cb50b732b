// enum_description and text_content over the fixture's dictionary: the trees after resolution and
// the checks (golden dumps: the simple CASE in the current language, language 2 in its place, the
// CASE that always yields NULL), the run-time text content of a company mapped to another through
// the text table's company map, the language-dependence flag set when the row source is built,
// and the errors with state, text and line. The rows of both functions against the engines are in
// sql_parse_projection_rows.h and sql/stmt/tests.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>

#include "base/al_user.h"
#include "dbc/vdb_config.h"
#include "sql/vt/sql_vtsc_enum_text.h"
#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/parse/tests/sql_parse_conditions.h"
#include "sql/parse/tests/sql_parse_projection_rows.h"

namespace ntv_test {
namespace {

using testing::HasSubstr;

class EnumText : public ProjectionRows {
 protected:
  void TearDown() override {
    al_user_env().language = saved_language_;
    compnr_reset_for_test();
    ProjectionRows::TearDown();
  }
  struct Resolved {
    std::unique_ptr<SQLStatementContext> ctx = std::make_unique<SQLStatementContext>();
    SQLVTNodePtr node;
    // The folded dump after the checks, or "<state> <text> @<line>".
    std::string text;
  };
  static Resolved Resolve(const std::string &statement) {
    Resolved r;
    try {
      std::unique_ptr<SQLVTObject> root = sql_parse_text(statement.c_str(), 0, *r.ctx);
      r.node.reset(static_cast<SQLVTNode *>(root.release()));
      SQLVTScope scope;
      r.node = SQLVTNodeSend(std::move(r.node), &SQLVTNode::MapColumnNamesToIds, scope, *r.ctx, 0x1, nullptr, nullptr);
      r.node->CheckSemantics();
      SQLTraceCapture capture(1);
      r.node->Dump();
      r.text = Folded(capture.Text());
    } catch (const SQLExSyntaxError &x) {
      r.text = std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position());
      r.node.reset();
    }
    return r;
  }
  // The folded dump of the statement's row sources, built for company 100.
  static std::string RowSources(Resolved &r) {
    if (!r.node) return r.text;
    r.ctx->UseCompnrParameter()->SetInteger(100);
    SQLRowSourcePtr rs = r.node->CreateRS();
    SQLTraceCapture capture(1);
    rs->DumpTree();
    return Folded(capture.Text());
  }
  char saved_language_ = al_user_env().language;
};

TEST_F(EnumText, ASimpleCaseInPlaceOfEnumDescription) {
  const std::string in_2 =
      "SimpleCase( CASE ColumnRef(0,1) WHEN IntegerConst(1) THEN StringConst(Offen) WHEN IntegerConst(2) THEN "
      "StringConst(Zu) WHEN IntegerConst(5) THEN StringConst(Fort) ELSE NULL )";
  const std::string in_1 =
      "SimpleCase( CASE ColumnRef(0,1) WHEN IntegerConst(1) THEN StringConst(Open) WHEN IntegerConst(2) THEN "
      "StringConst(Shut) WHEN IntegerConst(5) THEN StringConst(Gone away) ELSE NULL )";
  const std::string always_null = "SimpleCase( CASE IntegerConst(1) WHEN IntegerConst(1) THEN NULL ELSE StringConst( ) )";
  struct Case {
    char current;
    const char *statement;
    std::string expected;
  } cases[] = {
      {'2', "SELECT enum_description(st) FROM tcvvv001", in_2},
      {'2', "SELECT enum_description(st, '1') FROM tcvvv001", in_1},
      {'1', "SELECT enum_description(v.st) FROM tcvvv001 v", in_1},
      // No definition in the current language: language 2's.
      {'3', "SELECT enum_description(st) FROM tcvvv001", in_2},
      {'3', "SELECT enum_description(st, '4') FROM tcvvv001", in_2},
      // Only language 1 defined: in language 1 its CASE, in another one NULL always.
      {'1', "SELECT enum_description(one) FROM tcvvv001",
       "SimpleCase( CASE ColumnRef(0,3) WHEN IntegerConst(1) THEN StringConst(One) ELSE NULL )"},
      {'3', "SELECT enum_description(one) FROM tcvvv001", always_null},
      {'2', "SELECT a FROM tcvvv001 WHERE enum_description(one, '2') IS NULL", always_null},
  };
  for (const Case &c : cases) {
    al_user_env().language = c.current;
    ntv_test::CaptureLog();
    Resolved r = Resolve(c.statement);
    EXPECT_THAT(r.text, HasSubstr(c.expected)) << c.current << " " << c.statement;
    EXPECT_EQ(r.text.find("EnumDescription"), std::string::npos) << c.statement;
    // The lookup that finds no definition in a language does not log.
    EXPECT_EQ(CapturedText().find("Language"), std::string::npos) << CapturedText();
  }
}

TEST_F(EnumText, TextContentReadsTheMappedCompanyInTheLanguageOfTheBuild) {
  ntv_test::WriteFile(root_ + "/lib/compnr" + al_release_text(), "tttxt:101:100\n");
  compnr_reset_for_test();
  al_user_env().language = '2';
  Resolved r = Resolve("SELECT text_content(tx), text_content(v.tx, '3') FROM tcvvv001 v");
  EXPECT_THAT(r.text, HasSubstr("TextContent(ColumnRef(0,2), Language: <default>)"));
  EXPECT_THAT(r.text, HasSubstr("TextContent(ColumnRef(0,2), Language: StringConst(3))"));
  EXPECT_EQ(r.ctx->LanguageDependent(), 0);
  // The language current when the row sources are built, not when the statement was resolved.
  al_user_env().language = '1';
  std::string rs = RowSources(r);
  EXPECT_THAT(rs, HasSubstr("TextContent(ColumnRef(0,2), StringConst(Str(1):'1'), 101)")) << rs;
  EXPECT_THAT(rs, HasSubstr("TextContent(ColumnRef(0,2), StringConst(Str(1):'3'), 101)")) << rs;
  EXPECT_EQ(r.ctx->LanguageDependent(), 1);
  // With a language written the statement does not depend on the current one.
  Resolved written = Resolve("SELECT text_content(tx, '3') FROM tcvvv001");
  RowSources(written);
  EXPECT_EQ(written.ctx->LanguageDependent(), 0);
  // A company that varies per row: the company-number parameter, mapped when a copy fixes it.
  Resolved joined = Resolve("SELECT text_content(v.tx, '2') FROM tcuuu001 u JOIN tcvvv001 v ON v._compnr = u.cno");
  std::string joined_rs = RowSources(joined);
  EXPECT_THAT(joined_rs, HasSubstr("CompnrVariableTextContent(ColumnRef(0,6), StringConst(Str(1):'2'), ")) << joined_rs;
  // A copy is a copy: both build their own row sources.
  SQLVTSCTextContent original(std::make_unique<SQLVTSCIdentifier>(std::make_unique<SQLVTName>("tx")), nullptr);
  SQLVTSCValueExprPtr copy = original.Clone();
  EXPECT_TRUE(copy->IsEqual(original));
  EXPECT_NE(copy.get(), &original);
}

TEST_F(EnumText, Errors) {
  struct Case {
    const char *statement;
    const char *error;
  } cases[] = {
      {"SELECT enum_description(st,\n'en') FROM tcvvv001",
       "42I86 The length of the language specification in an enum_description function must be exactly 1 @2"},
      {"SELECT enum_description(st, '') FROM tcvvv001",
       "42I86 The length of the language specification in an enum_description function must be exactly 1 @1"},
      {"SELECT enum_description(\nd.st) FROM (SELECT st FROM tcvvv001) d",
       "42I86 The first operand of the enum_description function must identify a column of a table name @2"},
      {"SELECT\nenum_description(tx) FROM tcvvv001",
       "42T28 Type conflict on enum_description function. The first operand should identify a table column of "
       "type DB.ENUM @2"},
      // The array test comes first.
      {"SELECT enum_description(sa) FROM tcwww001", "42I50 Invalid use of array value in enum_description function @1"},
      {"SELECT enum_description(sa, 'xy') FROM tcwww001",
       "42I86 The length of the language specification in an enum_description function must be exactly 1 @1"},
      {"SELECT enum_description(\nnone) FROM tcvvv001", "42I03 Unknown column 'none' @2"},
      {"SELECT text_content(tx,\n'') FROM tcvvv001",
       "42I87 The length of the language specification in a text_content function must be exactly 1 @2"},
      {"SELECT\ntext_content(d.tx) FROM (SELECT tx FROM tcvvv001) d",
       "42T29 The first operand of the text_content function must identify a column of a table name @2"},
      {"SELECT text_content(st) FROM tcvvv001",
       "42T28 Type conflict on text_content function. The first operand should identify a table column of type "
       "DB.TEXT @1"},
      {"SELECT text_content(ta) FROM tcwww001", "42I50 Invalid use of array value in text_content function @1"},
      {"SELECT text_content(zz) FROM tcwww001", "42I03 Unknown column 'zz' @1"},
      {"SELECT enum_description(\nstx) FROM tcvvv001", "42I10 Combined column 'stx' used in enum_description function @2"},
      {"SELECT text_content(v.stx) FROM tcvvv001 v", "42I10 Combined column 'v.stx' used in text_content function @1"},
  };
  for (const Case &c : cases) EXPECT_EQ(Resolve(c.statement).text, c.error) << c.statement;
}

}  // namespace
}  // namespace ntv_test
