// The text contents over a text lookup that notes what it is asked, the company a copy fixes, the
// text of the lines, and the pass-through function that only travels.
#include <gtest/gtest.h>

#include "sql/core/sql_parameter.h"
#include "sql/core/sql_services.h"
#include "sql/core/sql_token_string.h"
#include "sql/rsexpr/sql_clone_context.h"
#include "sql/rsexpr/sql_outer_ref.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rs_visitors.h"
#include "sql/rsexpr/sql_rssc_text_content.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/rsexpr/tests/sql_rssc_test_expr.h"

namespace {

struct Read {
  int32_t compnr, text;
  char language;
  int32_t attach;
};
std::vector<Read> reads;

class TextContent : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = sql_services;
    reads.clear();
    sql_services.text_read = [](int32_t compnr, int32_t text, char language, int32_t attach, SQLValueStore &result) {
      reads.push_back({compnr, text, language, attach});
      std::string t = "text " + std::to_string(text);
      result.SetString(t.data(), uint32_t(t.size()));
    };
    // Logical company 7's texts live in company 5.
    sql_services.physical_compnr = [](const SQLString &table, int32_t compnr) {
      return table == "tttxt010" && compnr == 7 ? 5 : compnr;
    };
  }
  void TearDown() override { sql_services = saved_; }
  SQLServices saved_;
};

std::string DumpOf(const SQLRSSCValueExpr &e) {
  ntv_test::SQLTraceCapture capture(0x4);
  e.Dump();
  return capture.Text();
}

SQLRSSCValueExprPtr Ref(int32_t c) { return std::make_unique<SQLRSSCColumnRef>(0, c, ColumnDescriptor(SQL_INTEGER, "c", 2)); }

}  // namespace

TEST_F(TextContent, TheTextOfANumberInTheFirstCharacterOfTheLanguage) {
  SQLRSSCTextContent text(ntv_test::Int(12), ntv_test::Str("de"), 3);
  EXPECT_EQ(ntv_test::EvaluateText(text), "text 12");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].compnr, 3);
  EXPECT_EQ(reads[0].language, 'd');
  // A NULL text number gives NULL without evaluating the language or reading.
  int language_evaluations = 0;
  SQLRSSCTextContent none(ntv_test::Null(SQL_INTEGER), ntv_test::Counted(1, &language_evaluations), 3);
  EXPECT_EQ(ntv_test::EvaluateText(none), "NULL");
  EXPECT_EQ(language_evaluations, 0);
  SQLRSSCTextContent no_language(ntv_test::Int(12), ntv_test::Null(SQL_STRING), 3);
  EXPECT_EQ(ntv_test::EvaluateText(no_language), "NULL");
  EXPECT_EQ(reads.size(), 1u);
  ColumnDescriptor d = text.GetColumnDescriptor();
  EXPECT_EQ(d.type, SQL_STRING);
  EXPECT_EQ(d.length, -1);
  EXPECT_EQ(d.lengthKind, ColumnDescriptor::VARIABLE);
  EXPECT_EQ(d.nullSpec, ColumnDescriptor::NULLABLE);
  // A NULLed text number column makes it NULL, whatever the language.
  SQLRSSCTextContent over(Ref(2), ntv_test::Str("e"), 0);
  EXPECT_EQ(over.ValueOnNullifiedCols(0, {{1, 2}}), SQL_TRUE);
  EXPECT_EQ(DumpOf(text), "TextContent(IntegerConst(Int:12), StringConst(Str(2):'de'), 3)\n");
}

// The attach visit of its tree gives the text content the session the text table is read in.
TEST_F(TextContent, ReadsInTheSessionItsTreeIsAttachedTo) {
  SQLRSSCTextContent text(ntv_test::Int(12), ntv_test::Str("e"), 3);
  SQLAttachVisitor attach(42);
  text.Accept(attach);
  EXPECT_EQ(ntv_test::EvaluateText(text), "text 12");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].attach, 42);
}

TEST_F(TextContent, WithoutALookupTheReadFailsAsATableRead) {
  sql_services.text_read = nullptr;
  SQLRSSCTextContent text(ntv_test::Int(12), ntv_test::Str("e"), 3);
  EXPECT_EQ(ntv_test::EvaluateText(text), "ERROR:  QP060");
}

TEST_F(TextContent, TheCompanyVariableFormReadsItsParametersMappedCompany) {
  SQLParameter company;
  company.Describe(SQL_INTEGER, 0, 1);
  company.SetInteger(7);
  SQLRSSCCompnrVariableTextContent text(ntv_test::Int(12), ntv_test::Str("e"), &company);
  // Evaluated as it is: the mapped company, not company 0.
  EXPECT_EQ(ntv_test::EvaluateText(text), "text 12");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].compnr, 5);
  // A copy for the parameter is the text content of the mapped company; another stays variable.
  SQLCloneContext fixing({&company});
  SQLRSSCValueExprPtr fixed = text.Clone(&fixing);
  EXPECT_EQ(dynamic_cast<SQLRSSCCompnrVariableTextContent *>(fixed.get()), nullptr);
  EXPECT_EQ(DumpOf(*fixed), "TextContent(IntegerConst(Int:12), StringConst(Str(1):'e'), 5)\n");
  SQLParameter other;
  SQLCloneContext not_fixing({&other});
  EXPECT_NE(dynamic_cast<SQLRSSCCompnrVariableTextContent *>(text.Clone(&not_fixing).get()), nullptr);
  EXPECT_NE(dynamic_cast<SQLRSSCCompnrVariableTextContent *>(text.Clone(nullptr).get()), nullptr);
  EXPECT_NE(DumpOf(text).find("CompnrVariableTextContent(IntegerConst(Int:12), StringConst(Str(1):'e'), Parameter(id="),
            std::string::npos);
  // Its tokens carry company 0.
  SQLTokenString tokens;
  pSQLOuterCRef2ParamList refs;
  text.createTokenString(tokens, 0, refs);
  const uint8_t *b = tokens.GetBuffer();
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[1] | b[2] << 8, SQLNWTVETextContent);
}

TEST(SQLRSTextOfLines, LinesConcatenateWithOnlyTheBlanksAtTheEndRemoved) {
  SQLValueStore v;
  SQLRSTextOfLines({"ab  ", "cd ", "ef   "}, v);
  EXPECT_EQ(std::string(v.GetData(), v.GetLength()), "ab  cd ef");
  SQLRSTextOfLines({}, v);
  EXPECT_TRUE(v.IsNull());
  SQLRSTextOfLines({"   "}, v);
  EXPECT_EQ(v.GetLength(), 0u);
  EXPECT_FALSE(v.IsNull());
}

TEST(SQLRSSCPTFunc, OnlyTravels) {
  SQLRSSCValueExprList args;
  args.push_back(Ref(1));
  args.push_back(Ref(2));
  SQLRSSCPTFunc f("f", std::move(args));
  EXPECT_EQ(DumpOf(f), "PTFunc(f(ColumnRef(0,1),ColumnRef(0,2)))\n");
  ColumnDescriptor d = f.GetColumnDescriptor();
  EXPECT_EQ(d.type, SQL_STRING);
  EXPECT_EQ(d.length, 1234);
  EXPECT_EQ(d.multiByte, 1);
  SQLPrepareContext ctx(0);
  EXPECT_EQ(f.Prepare(ctx), nullptr);
  try {
    f.Evaluate();
    ADD_FAILURE() << "evaluated";
  } catch (const SQLException &e) {
    EXPECT_STREQ(e.SqlState(), "ab123");
    EXPECT_EQ(e.Native(), 333);
    EXPECT_EQ(e.Message(), "Cannot evaluate pass-through function 'f'");
  }
  // A copy is a real one: the same dump.
  SQLRSSCValueExprPtr copy = f.Clone(nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(DumpOf(*copy), DumpOf(f));
  // A reference to a listed column becomes a reference to its parameter.
  SQLParameter p;
  SQLRSSCValueExprPtr self = std::move(copy);
  self = SQLRSSCCRefs2ParameterRefs(std::move(self), 0, intList{2}, pSQLParameterList{&p});
  auto &g = static_cast<SQLRSSCPTFunc &>(*self);
  EXPECT_TRUE(g.Arguments()[0]->IsColumnRef());
  EXPECT_TRUE(g.Arguments()[1]->IsParameterRef());
  // Its tokens: the name with its NUL, the count, the arguments.
  SQLTokenString tokens;
  pSQLOuterCRef2ParamList refs;
  f.createTokenString(tokens, 0, refs);
  const uint8_t *b = tokens.GetBuffer();
  EXPECT_EQ(b[1] | b[2] << 8, SQLNWTVEPTFunc);
}
