// The WHERE-only predicates of parsed statements: the company-number specifications and REFERS TO
// predicates the grammar builds, what leaves the condition and what remains (golden dumps), their
// errors with state, text and line, and statements that fail with a company-number list not yet
// handed over (run once more under LeakSanitizer).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sql/parse/tests/sql_parse_conditions.h"
#include "sql/vt/sql_vtsc_compnr.h"
#include "sql/vt/sql_vtsc_refers.h"
#include "tests/test_util.h"

using namespace ntv_test;

namespace {

// The folded dumps of what an extraction moved out, ";" after each; the id of the statement's
// parameter i written as P<i>.
std::string Moved(const SQLVTSCSearchCondArray &array, const SQLStatementContext &ctx) {
  std::string out;
  for (const auto &c : array) {
    SQLTraceCapture capture(1);
    c->Dump();
    out += Folded(capture.Text()) + ";";
  }
  for (size_t i = 0; i < ctx.Parameters().size(); ++i)
    out = std::regex_replace(out, std::regex("ParameterId: " + std::to_string(ctx.Parameters()[i]->GetId()) + " "),
                             "ParameterId: P" + std::to_string(i) + " ");
  return out;
}

}  // namespace

TEST(SqlParseWhereOnly, WhatLeavesTheConditionAndWhatRemains) {
  struct Case {
    const char *cond;
    int32_t flags;
    const char *remains;
    const char *compnr;
    const char *refers;
  } cases[] = {
      // Alone a predicate leaves nothing; beside a comparison the comparison remains.
      {"_compnr = 100", 0, "NULL", "CompnrSpec( CompnrName: _compnr Compnr: 100 );", ""},
      {"a REFERS TO u", 0, "NULL", "", "Refers( from: ( Identifier(a) ) to: Identifier(u) unrefMode: Auto );"},
      {"a REFERS TO u AND a = 1", 0, "Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(1) ) )", "",
       "Refers( from: ( Identifier(a) ) to: Identifier(u) unrefMode: Auto );"},
      // Each form, in the order of the conjuncts; the conflict of two constants is the table's.
      {"T._compnr = ? AND a = 1 AND _compnr = 200 AND t._compnr = u._compnr", 0,
       "Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(1) ) )",
       "CompnrSpec( CompnrName: t._compnr ParameterId: P0 );CompnrSpec( CompnrName: _compnr Compnr: 200 );"
       "CompnrSpec( CompnrName: t._compnr CompnrName: u._compnr );",
       ""},
      {"_compnr = 100 AND _compnr = 200", 0, "NULL",
       "CompnrSpec( CompnrName: _compnr Compnr: 100 );CompnrSpec( CompnrName: _compnr Compnr: 200 );", ""},
      {"a._compnr = 200 AND b._compnr = a._compnr", 0, "NULL",
       "CompnrSpec( CompnrName: a._compnr Compnr: 200 );CompnrSpec( CompnrName: b._compnr CompnrName: a._compnr );",
       ""},
      {"u._compnr = t._compnr", 0, "NULL", "CompnrSpec( CompnrName: u._compnr CompnrName: t._compnr );", ""},
      {"company_nr IN (200, 100, 200)", SQL_PARSE_ANSI, "NULL",
       "CompnrSpec( CompnrName: company_nr ParameterId: U );", ""},
      {"company_nr = 0 AND c = 2", SQL_PARSE_ANSI, "Comparison( ( ColumnRef(0,3) ) = ( IntegerConst(2) ) )",
       "CompnrSpec( CompnrName: company_nr Compnr: 0 );", ""},
      // Every part of REFERS TO, each unref mode by its name.
      {"{a, b} FROM t.c REFERS TO u.v PATH t.x, w.y UNREF SETUNREF", 0, "NULL", "",
       "Refers( from: ( Identifier(a), Identifier(b) ) fromForeignKey: Identifier(t.c) to: Identifier(u.v) "
       "path: t.x, w.y unrefMode: SetUnref );"},
      {"a REFERS TO u UNREF SKIP AND b REFERS TO u UNREF CLEAR AND c REFERS TO u UNREF CLEARUNREF", 0, "NULL", "",
       "Refers( from: ( Identifier(a) ) to: Identifier(u) unrefMode: Skip );"
       "Refers( from: ( Identifier(b) ) to: Identifier(u) unrefMode: Clear );"
       "Refers( from: ( Identifier(c) ) to: Identifier(u) unrefMode: ClearUnref );"},
      // An OR without them stays whole.
      {"(a = 1 OR b = 2) AND _compnr = 1 AND 1 REFERS TO u", 0,
       "Or( Comparison( ( ColumnRef(0,1) ) = ( IntegerConst(1) ) ) , Comparison( ( ColumnRef(0,2) ) = "
       "( IntegerConst(2) ) ) )",
       "CompnrSpec( CompnrName: _compnr Compnr: 1 );",
       "Refers( from: ( IntegerConst(1) ) to: Identifier(u) unrefMode: Auto );"},
  };
  for (const Case &c : cases) {
    CheckedCondition checked = CheckWhere(c.cond, c.flags);
    // A list goes to the company-number union, without its repetition.
    if (checked.compnr_list_parameter >= 0)
      EXPECT_EQ(checked.compnr_list, (SQLVTCompnrList{200, 100})) << c.cond;
    EXPECT_EQ(checked.Dump(), c.remains) << c.cond;
    // The union's parameter written as U.
    const std::string union_parameter = "ParameterId: " + std::to_string(checked.compnr_list_parameter) + " ";
    EXPECT_EQ(std::regex_replace(Moved(checked.compnr, *checked.ctx), std::regex(union_parameter),
                                 "ParameterId: U "),
              c.compnr)
        << c.cond;
    EXPECT_EQ(Moved(checked.refers, *checked.ctx), c.refers) << c.cond;
    // Neither kind converts to a run-time condition.
    for (const auto *array : {&checked.compnr, &checked.refers})
      for (const auto &moved : *array) EXPECT_EQ(moved->CreateRSSearchCond(), nullptr) << c.cond;
  }
}

TEST(SqlParseWhereOnly, Errors) {
  struct Case {
    const char *cond;
    int32_t flags;
    const char *error;
  } cases[] = {
      {"a = 1 OR\na REFERS TO u", 0, "42I15 REFERS TO predicate in OR condition @1"},
      {"a = 1 AND (b = 2 OR\n_compnr = 100)", 0, "42I30 Compnr specification in OR condition @1"},
      {"NOT (a REFERS TO u)", 0, "42I16 REFERS TO predicate in NOT condition @1"},
      {"a = 1 AND\n_compnr = 1000", 0, "42I79 Invalid company number 1000 @2"},
      {"company_nr IN (1, 1000)", SQL_PARSE_ANSI, "42I79 Invalid company number 1000 @1"},
      {"company_nr IN (1, 2) AND\ncompany_nr IN (3)", SQL_PARSE_ANSI,
       "42I89 Multiple _compnr IN predicates defined within a query specification @2"},
      {"_compnr IN (1, 2)", 0, "42I82 _compnr IN predicate is only allowed in parse mode 'ansi' @1"},
      {"a REFERS TO u", SQL_PARSE_ANSI, "42I82 REFERS TO predicate is not allowed in parse mode 'ansi'. @1"},
      {"a REFERS TO u PATH\nx", 0, "42I14 Invalid reference path element 'x' @2"},
      {"t._compnr = u.v", 0, "42I89 Multi _compnr join used in the WHERE clause @1"},
  };
  for (const Case &c : cases) EXPECT_EQ(CheckWhere(c.cond, c.flags).error, c.error) << c.cond;
}

// Statements that fail after a company-number list was made and before anything took it: the
// parse frees the list with the specification (this file runs once more with leak detection).
TEST(SqlParseWhereOnly, AFailedStatementFreesItsCompanyNumberList) {
  const char *statements[] = {
      "SELECT a FROM t WHERE company_nr IN (1, 2) AND company_nr IN (3, 4)",
      "SELECT a FROM t WHERE company_nr IN (1, 2) AND a =",
      "SELECT a FROM t WHERE company_nr IN (1, 2) GROUP BY a HAVING company_nr IN (5)",
      "SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE company_nr IN (7, 8)) AND b REFERS TO u",
  };
  for (const char *text : statements) {
    SQLStatementContext ctx;
    EXPECT_THROW(sql_parse_text(text, SQL_PARSE_ANSI, ctx), SQLExSyntaxError) << text;
  }
  // One that parses keeps its list in the tree until the tree goes.
  SQLStatementContext ctx;
  EXPECT_NE(sql_parse_text("SELECT a FROM t WHERE company_nr IN (1, 2)", SQL_PARSE_ANSI, ctx), nullptr);
}

// With the implicit FROM clause a REFERS TO predicate adds the table it refers to: its qualifier,
// else the name itself, once.
TEST(SqlParseWhereOnly, ImplicitFromTakesTheReferencedTable) {
  struct Case {
    const char *text;
    const char *from;
  } cases[] = {
      {"SELECT t.a WHERE t.b REFERS TO u", "MultiJoin(PTTable(Table(t)), PTTable(Table(u)))"},
      {"SELECT t.a WHERE t.b REFERS TO v.k AND t.c REFERS TO v", "MultiJoin(PTTable(Table(t)), PTTable(Table(v)))"},
      {"SELECT t.a WHERE t.b REFERS TO t", "MultiJoin(PTTable(Table(t)))"},
  };
  for (const Case &c : cases) {
    SQLStatementContext ctx;
    auto root = sql_parse_text(c.text, SQL_PARSE_IMPLICIT_FROM, ctx);
    SQLTraceCapture capture(1);
    sql_vt_dump_object(root.get());
    EXPECT_NE(capture.Text().find(c.from), std::string::npos) << c.text << "\n" << capture.Text();
  }
}
