// Name resolution over objects built directly: identifiers from one token and from two parts,
// what a name resolves to through the scope (columns of the query and of the enclosing one,
// rcd_utc, multi-language columns, combined columns, array elements) with the listener's notices,
// enumeration constants of the dictionary, the errors, the column reference's type rule and
// renumbering, the row value constructors, and the data-language index of the multi-language
// functions.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "dbc/dd.h"
#include "dbc/tests/dd_fixture.h"
#include "sql/core/sql_exception.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vtsc_column_ref.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/vt/sql_vtsc_function.h"
#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/vt/sql_vtsc_parameter_ref.h"
#include "sql/vt/sql_vtsc_pt_func.h"
#include "sql/vt/sql_vtsc_row_value.h"
#include "sql/vt/sql_vtsc_set_func.h"
#include "sql/vt/sql_vtsc_substr.h"
#include "sql/vt/tests/sql_vt_test_scope.h"
#include "sql/vt/tests/sql_vt_test_util.h"
#include "tests/test_util.h"

using namespace ntv_test;

namespace {

std::unique_ptr<SQLVTName> Part(const std::string &text, int32_t line = 1) {
  auto p = std::make_unique<SQLVTName>(text);
  p->line = line;
  return p;
}

std::unique_ptr<SQLVTSCIdentifier> Name(const std::string &text, int32_t line = 1) {
  return std::make_unique<SQLVTSCIdentifier>(Part(text, line));
}

std::string ErrorText(const SQLExSyntaxError &x) {
  EXPECT_EQ(x.Native(), 302);
  return std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position());
}

struct Resolution {
  SQLVTScope scope;
  SQLStatementContext ctx;
  SQLVTTestListener listener;
  Resolution() { SQLVTTestScope(scope); }
  // What takes the expression's place, dumped, or the error.
  std::string Of(SQLVTSCValueExprPtr e, int32_t flags = 0, int32_t refuse_combined = 0) {
    try {
      e = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, flags, &listener,
                      refuse_combined);
      if (e->IsPseudoColumnRef()) {
        std::string parts;
        for (const auto &p : static_cast<SQLVTSCPseudoColumnRef &>(*e).Parts()) parts += DumpOf(*p) + ";";
        return std::string("Pseudo(") + e->PseudoColumnName() + ":" + parts + ")";
      }
      return DumpOf(*e);
    } catch (const SQLExSyntaxError &x) {
      return ErrorText(x);
    }
  }
};

}  // namespace

TEST(SQLVTSCNames, IdentifierFromTokensAndParts) {
  auto one = Name("ORDERS.AMOUNT");
  EXPECT_EQ(*one->Qualifier(), "orders");
  EXPECT_EQ(one->ColumnPart(), "amount");
  EXPECT_EQ(one->SingleToken(), 0);
  EXPECT_EQ(DumpOf(*one), "Identifier(orders.amount)");
  auto two = std::make_unique<SQLVTSCIdentifier>(Part("Orders", 3), Part("Amount", 4));
  EXPECT_EQ(two->Text(), "orders.amount");
  EXPECT_EQ(two->SingleToken(), 1);
  EXPECT_EQ(two->line, 3);
  auto lead = Name(".x");
  EXPECT_EQ(lead->Qualifier(), nullptr);
  EXPECT_EQ(lead->ColumnPart(), ".x");
  EXPECT_EQ(SQLVTSCIdentifier::ReleaseText(Name("A.B.C")), "a.b.c");
  for (auto [text, is] : std::vector<std::pair<const char *, bool>>{
           {"amounts(3)", true}, {"t.amounts(12)", true}, {"(3)", false}, {"a()", false}, {"a(3x)", false},
           {"a(3) ", false}})
    EXPECT_EQ(Name(text)->IsArrayElementName(), is) << text;
  const std::pair<std::string, const char *> bad[] = {
      {"a\tb", "42I00 Illegal character 9 in identifier @5"},
      {"", "42I00 Empty identifier @5"},
      {"\x7f", "42I00 Illegal character 127 in identifier @5"},
  };
  for (const auto &[text, error] : bad) {
    try {
      Name(text, 5);
      ADD_FAILURE() << text;
    } catch (const SQLExSyntaxError &x) {
      EXPECT_EQ(ErrorText(x), error);
    }
  }
}

TEST(SQLVTSCNames, Resolution) {
  const struct {
    const char *name;
    int32_t flags;
    const char *expected;
  } cases[] = {
      // The inner query's a hides the outer one; x only the outer query knows.
      {"a", 0, "ColumnRef(0,0)"},
      {"x", 0, "ColumnRef(-1,0)"},
      {"o.a", 0, "ColumnRef(-1,1)"},
      {"T.S", 0, "ColumnRef(0,1)"},
      // One token a.b: no table a, so the column named "a.b".
      {"a.b", 0, "ColumnRef(0,12)"},
      {"rcd_utc", 0x100, "TimestampConst(0)"},
      {"rcd_utc", 0, "42I03 Unknown column 'rcd_utc' @7"},
      {"ml", 0, "MLOneLang(ParameterRef(Parameter(id=N,VSQL_INTEGER)),ColumnRef(0,4))"},
      {"ml", 0x200, "ColumnRef(0,4)"},
      {"amounts(3)", 0x008, "Indexing(ColumnRef(0,5),IntegerConst(3))"},
      {"t.amounts(2)", 0x008, "Indexing(ColumnRef(0,5),IntegerConst(2))"},
      {"amounts(3)", 0, "42I03 Unknown column 'amounts(3)' @7"},
      {"nothing(3)", 0x008, "42I03 Unknown column 'nothing' @7"},
      {"x", 0x20, "42I90 Outer column reference 'x' used in set function specification @7"},
      {"a", 0x20, "ColumnRef(0,0)"},
      {"q.a", 0, "42I03 Unknown column 'q.a' @7"},
      {"ab", 0, "Pseudo(ab:ColumnRef(0,9);ColumnRef(0,10);MLOneLang(ParameterRef(Parameter(id=N,VSQL_INTEGER)),"
                "ColumnRef(0,11));)"},
  };
  for (const auto &c : cases) {
    Resolution r;
    EXPECT_EQ(r.Of(Name(c.name, 7), c.flags), c.expected) << c.name << " " << c.flags;
    EXPECT_EQ(r.ctx.LanguageDependent(), std::string(c.expected).find("MLOneLang") != std::string::npos) << c.name;
  }
}

TEST(SQLVTSCNames, EnumerationConstants) {
  // A name no level knows that is domain.keyword of the dictionary is the constant's value.
  dd_test::Objects().clear();
  dd_set_object_reader(dd_test::Reader);
  dd_init();
  dd_test::Describe(R"(domain xykind e langs=1
  enum 1 open "Open"
  enum 7 shut "Shut")");
  load_package_domains("xy");
  Resolution r;
  EXPECT_EQ(r.Of(Name("XYKIND.SHUT", 3)), "IntegerConst(7)");
  EXPECT_EQ(r.Of(Name("xykind.ajar", 3)), "42I03 Unknown column 'xykind.ajar' @3");
  dd_set_object_reader(nullptr);
}

TEST(SQLVTSCNames, ListenerAndCombinedColumns) {
  Resolution r;
  EXPECT_EQ(r.Of(Name("ab"), 0x200), "Pseudo(ab:ColumnRef(0,9);ColumnRef(0,10);ColumnRef(0,11);)");
  EXPECT_EQ(r.listener.heard, (std::vector<std::string>{"3 t.p1", "3 t.p2", "3 t.p3", "3 t.ab"}));
  r.listener.heard.clear();
  // Resolved again, the combined column answers itself, with its parts, and tells no one.
  SQLVTSCValueExprPtr ab = SQLVTSCSend(SQLVTSCValueExprPtr(Name("ab")), &SQLVTSCValueExpr::MapColumnNamesToIds,
                                       r.scope, r.ctx, 0x200, nullptr, 0);
  const SQLVTSCValueExpr *was = ab.get();
  ab = SQLVTSCSend(std::move(ab), &SQLVTSCValueExpr::MapColumnNamesToIds, r.scope, r.ctx, 0, &r.listener, 0);
  EXPECT_EQ(ab.get(), was);
  EXPECT_EQ(static_cast<SQLVTSCPseudoColumnRef &>(*ab).Parts().size(), 3u);
  EXPECT_TRUE(r.listener.heard.empty());
  EXPECT_EQ(r.Of(Name("x")), "ColumnRef(-1,0)");
  EXPECT_EQ(r.listener.heard, (std::vector<std::string>{"3 o.x"}));
  EXPECT_EQ(r.Of(Name("ab", 2), 0, 1), "42I10 Combined column 'ab' used in expression @2");
  // The name of a combined column is kept whole at any length.
  EXPECT_EQ(r.Of(Name("a_combined_column_name_longer_than_eleven"), 0x200),
            "Pseudo(a_combined_column_name_longer_than_eleven:ColumnRef(0,9);ColumnRef(0,10);)");
}

TEST(SQLVTSCNames, ColumnReferences) {
  auto col = [](const char *name, int32_t type, int32_t line = 4) {
    auto c = std::make_unique<SQLVTSCColumnRef>(Column(name, type), 0, 2);
    c->line = line;
    return c;
  };
  auto cast = [](SQLVTSCValueExprPtr e, int32_t type) {
    try {
      return DumpOf(*SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::Cast, type, 0));
    } catch (const SQLExSyntaxError &x) {
      return ErrorText(x);
    }
  };
  EXPECT_EQ(cast(col("i", SQL_INTEGER), SQL_REAL), "ColumnRef(0,2)");
  EXPECT_EQ(cast(col("s", SQL_STRING), SQL_ML_STRING), "ColumnRef(0,2)");
  EXPECT_EQ(cast(col("d", SQL_DATE), SQL_TIMESTAMP), "42T12 Type conflict on column 'd'. Type TIMESTAMP expected @4");
  EXPECT_EQ(cast(col("r", SQL_REAL), SQL_INTEGER), "42T12 Type conflict on column 'r'. Type INTEGER expected @4");
  // Renumbering: the first range that holds the position moves it; another level stays.
  SQLColumnIdMappingList ranges;
  ranges.AddRange(1, 3, 2);
  ranges.AddRange(2, 5, 10);
  auto c = col("i", SQL_INTEGER);
  c->MapColumnIds(-1, ranges);
  EXPECT_EQ(c->Position(), 2);
  c->MapColumnIds(0, ranges);
  EXPECT_EQ(c->Position(), 4);
  // Equal by level and position, whatever the descriptor; a copy is equal.
  EXPECT_TRUE(vt_exprs_equal(col("i", SQL_INTEGER).get(), col("j", SQL_REAL).get()));
  EXPECT_FALSE(vt_exprs_equal(c.get(), col("i", SQL_INTEGER).get()));
  EXPECT_TRUE(vt_exprs_equal(c.get(), c->Clone().get()));
  // Resolved already: resolution hands the receiver back.
  Resolution r;
  EXPECT_EQ(r.Of(col("i", SQL_INTEGER)), "ColumnRef(0,2)");
  EXPECT_EQ(col("ml", SQL_ML_STRING)->GetArrayDepth(), 1);
  EXPECT_EQ(std::make_unique<SQLVTSCColumnRef>(Column("n", SQL_STRING, 3), 0, 0)->GetArrayDepth(), 3);
}

TEST(SQLVTSCNames, RowValueConstructors) {
  Resolution r;
  SQLVTSCRowValueConstrPtr row = std::make_unique<SQLVTSCImplicitRowValueConstr>(Name("ab"));
  EXPECT_TRUE(row->IsSingleIdentifier());
  row = row->MapColumnNamesToIds(std::move(row), r.scope, r.ctx, 0x200, &r.listener);
  EXPECT_EQ(row->GetKind(), SQLVTSCRowValueConstr::PSEUDO_COL);
  EXPECT_EQ(DumpOf(*row), "( ColumnRef(0,9), ColumnRef(0,10), ColumnRef(0,11) )");
  SQLVTSCRowValueConstrPtr copy = row->Clone();
  EXPECT_EQ(static_cast<SQLVTSCPseudoColRowValueConstr &>(*copy).Name(), "ab");
  EXPECT_EQ(copy->GetCount(), 3);
  copy->Truncate(3);
  EXPECT_EQ(copy->GetCount(), 3);
  copy->Truncate(2);
  EXPECT_EQ(DumpOf(*copy), "( ColumnRef(0,9), ColumnRef(0,10) )");
  // Inside braces a combined column is refused.
  SQLVTSCRowValueConstrPtr braces = std::make_unique<SQLVTSCGenericRowValueConstr>();
  braces->AddValue(Name("a"));
  braces->AddValue(Name("ab", 6));
  try {
    braces->MapColumnNamesToIds(std::move(braces), r.scope, r.ctx, 0, nullptr);
    ADD_FAILURE();
  } catch (const SQLExSyntaxError &x) {
    EXPECT_EQ(ErrorText(x), "42I11 Combined column 'ab' used in combined @6");
  }
  // A plain value keeps its implicit row; its copy copies the one value.
  SQLVTSCRowValueConstrPtr one = std::make_unique<SQLVTSCImplicitRowValueConstr>(Name("s"));
  one = one->MapColumnNamesToIds(std::move(one), r.scope, r.ctx, 0, nullptr);
  EXPECT_EQ(one->GetKind(), SQLVTSCRowValueConstr::IMPLICIT);
  EXPECT_EQ(DumpOf(*one->Clone()), "( ColumnRef(0,1) )");
  // The cursor.
  SQLVTSCGenericRowValueConstr two;
  two.AddValue(Int(1));
  two.AddValue(Int(2));
  EXPECT_EQ(DumpOf(two), "( IntegerConst(1), IntegerConst(2) )");
  ASSERT_TRUE(two.First());
  EXPECT_EQ(DumpOf(*two.SetCurrent(Int(5))), "IntegerConst(1)");
  ASSERT_TRUE(two.Next());
  EXPECT_EQ(DumpOf(*two.RemoveCurrent()), "IntegerConst(2)");
  EXPECT_FALSE(two.Next());
  EXPECT_EQ(DumpOf(two), "( IntegerConst(5) )");
  EXPECT_EQ(two.CreateRSValueExprList().size(), 1u);
}

TEST(SQLVTSCNames, MultiLanguageFunctions) {
  ScratchVse vse;
  WriteFile(vse.file("lib/data_langs"), "eng:b\nnld:a\ndeu:+\nfra:-\n");
  al_data_langs_reset_for_test();
  auto lang = [](const char *code) { return std::make_unique<SQLVTSCStringConst>(SQLString(code)); };
  auto index = [](SQLVTSCValueExprPtr language, SQLStatementContext *ctx = nullptr) {
    try {
      return std::to_string(sql_data_language_index(*language, ctx));
    } catch (const SQLException &x) {
      return std::string(x.SqlState()) + " " + std::to_string(x.Native()) + " " + x.Message();
    }
  };
  EXPECT_EQ(index(lang("NLD")), "1");
  EXPECT_EQ(index(lang("eng")), "0");
  EXPECT_EQ(index(lang("deu")), "42I91 318 Data language 'deu' is not available yet");
  EXPECT_EQ(index(lang("fra")), "42I91 318 Data language 'fra' is not available anymore");
  EXPECT_EQ(index(lang("xx")), "42I91 318 Data language 'xx' is not available");
  EXPECT_EQ(index(lang("nldx")), "42I91 318 Data language 'nldx' is not available");
  EXPECT_EQ(index(Int(1)), "42I91 318 Data language argument is neither a language code nor the user's language");
  SQLStatementContext other_ctx;
  SQLParameter host;
  EXPECT_EQ(index(std::make_unique<SQLVTSCParameterRef>(&host), &other_ctx),
            "42I91 318 Data language argument is neither a language code nor the user's language");
  // The language parameter is read when the row source is built, and the statement then depends
  // on the language: a change of language between two builds gives another index.
  SQLStatementContext ctx;
  ctx.LanguageParameter()->SetInteger(1);
  SQLVTSCMLOneLang f(std::make_unique<SQLVTSCColumnRef>(Column("ml", SQL_ML_STRING), 0, 4),
                     std::make_unique<SQLVTSCParameterRef>(ctx.LanguageParameter()), &ctx);
  auto rs = [&] { return static_cast<SQLRSSCMLFunction &>(*f.CreateRSValueExpr()).GetLanguage(); };
  EXPECT_EQ(rs(), 1);
  EXPECT_EQ(ctx.LanguageDependent(), 1);
  ctx.LanguageParameter()->SetInteger(0);
  EXPECT_EQ(rs(), 0);
  // A copy owns its own language argument, equal to the first.
  SQLVTSCValueExprPtr copy = f.Clone();
  EXPECT_TRUE(vt_exprs_equal(&f, copy.get()));
  EXPECT_NE(static_cast<SQLVTSCMLFunction &>(*copy).Language(), f.Language());
  SQLVTSCMLOneLang other(std::make_unique<SQLVTSCColumnRef>(Column("ml", SQL_ML_STRING), 0, 4), lang("nld"), &ctx);
  EXPECT_FALSE(vt_exprs_equal(&f, &other));
  // No data languages at all: every code is unknown.
  WriteFile(vse.file("lib/data_langs"), "");
  al_data_langs_reset_for_test();
  EXPECT_EQ(index(lang("nld")), "42I91 318 Data language 'nld' is not available");
  al_data_langs_reset_for_test();
}

TEST(SQLVTSCNames, SubstringAndIndexingCasts) {
  auto col = [](const char *name, int32_t type, int32_t depth = 1) {
    auto c = std::make_unique<SQLVTSCColumnRef>(Column(name, type, depth), 0, 2);
    c->line = 8;
    return c;
  };
  auto at = [](SQLVTSCValueExprPtr e) {
    e->line = 8;
    return e;
  };
  auto cast = [](SQLVTSCValueExprPtr e, int32_t type, int32_t implicit) {
    try {
      return DumpOf(*SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::Cast, type, implicit));
    } catch (const SQLExSyntaxError &x) {
      return ErrorText(x);
    }
  };
  const char *conflict_sub = "42T09 Type conflict on substring expression. Type INTEGER expected @8";
  // An element widens to REAL, or a STRING element to ML STRING, only when the cast is implicit; the
  // array operand keeps its own type.
  EXPECT_EQ(cast(at(std::make_unique<SQLVTSCIndexing>(col("n", SQL_INTEGER, 4), Int(1))), SQL_REAL, 1),
            "Indexing(ColumnRef(0,2),IntegerConst(1))");
  EXPECT_EQ(cast(at(std::make_unique<SQLVTSCIndexing>(col("n", SQL_INTEGER, 4), Int(1))), SQL_REAL, 0),
            "42T10 Type conflict on indexing expression. Type REAL expected @8");
  EXPECT_EQ(cast(at(std::make_unique<SQLVTSCSubstrOrIndexing>(col("n", SQL_STRING, 4), Int(1))), SQL_ML_STRING, 1),
            "SubstrOrIndexing(ColumnRef(0,2),IntegerConst(1))");
  EXPECT_EQ(cast(at(std::make_unique<SQLVTSCSubstrOrIndexing>(col("n", SQL_STRING, 4), Int(1))), SQL_INTEGER, 1),
            "42T10 Type conflict on indexing expression. Type INTEGER expected @8");
  EXPECT_EQ(cast(at(std::make_unique<SQLVTSCSubstr>(col("s", SQL_STRING), Int(1), nullptr)), SQL_INTEGER, 1),
            conflict_sub);
  EXPECT_EQ(cast(at(std::make_unique<SQLVTSCSubstrOrIndexing>(col("s", SQL_STRING), Int(1))), SQL_INTEGER, 1),
            conflict_sub);
  EXPECT_EQ(cast(at(std::make_unique<SQLVTSCSubstr>(col("w", SQL_RAW), Int(1), Int(2))), SQL_RAW, 0),
            "Substr(ColumnRef(0,2),IntegerConst(1),IntegerConst(2))");
  // Renumbering reaches every column inside the four forms, the trim character included.
  SQLColumnIdMappingList ranges;
  ranges.AddRange(2, 2, 5);
  SQLVTSCValueExprPtr forms[] = {
      std::make_unique<SQLVTSCSubstr>(col("s", SQL_STRING), col("i", SQL_INTEGER), col("j", SQL_INTEGER)),
      std::make_unique<SQLVTSCIndexing>(col("n", SQL_INTEGER, 4), col("i", SQL_INTEGER)),
      std::make_unique<SQLVTSCSubstrOrIndexing>(col("s", SQL_STRING), col("i", SQL_INTEGER)),
      std::make_unique<SQLVTSCTrim>(SQLVTSCTrim::LEADING, col("c", SQL_STRING), col("s", SQL_STRING)),
  };
  const char *renumbered[] = {
      "Substr(ColumnRef(0,7),ColumnRef(0,7),ColumnRef(0,7))",
      "Indexing(ColumnRef(0,7),ColumnRef(0,7))",
      "SubstrOrIndexing(ColumnRef(0,7),ColumnRef(0,7))",
      "Trim(LEADINGColumnRef(0,7),ColumnRef(0,7))",
  };
  for (size_t i = 0; i < std::size(forms); ++i) {
    SQLVTSCValueExprPtr before = forms[i]->Clone();
    forms[i]->MapColumnIds(0, ranges);
    EXPECT_EQ(DumpOf(*forms[i]), renumbered[i]);
    // The copy taken before is deep: renumbering the first left it alone.
    EXPECT_FALSE(vt_exprs_equal(before.get(), forms[i].get())) << renumbered[i];
    EXPECT_EQ(before->line, 0);
  }
}

namespace {

// A group level over t (a, s): each set function gets the next output column after the two
// grouped ones; it records the kind and the argument it shares.
class GroupLevel : public SQLVTTestLevel {
 public:
  GroupLevel()
      : SQLVTTestLevel({{"t", {Column("a", SQL_INTEGER), Column("s", SQL_STRING)}, {}, false}}),
        out_{Column("g0", SQL_INTEGER), Column("g1", SQL_INTEGER), Column("sum", SQL_INTEGER)} {}
  bool TakesSetFunctions() const override { return true; }
  void AddSetFunction(int32_t kind, const std::shared_ptr<SQLVTSCValueExpr> &argument, int32_t,
                      const ColumnDescriptor *&descriptor, int32_t &position) override {
    kinds.push_back(kind);
    arguments.push_back(argument);
    position = 2;
    descriptor = &out_[2];
  }
  std::vector<int32_t> kinds;
  std::vector<std::shared_ptr<SQLVTSCValueExpr>> arguments;

 private:
  std::vector<ColumnDescriptor> out_;
};

SQLVTSCValueExprPtr SetFunc(int32_t kind, SQLVTSCValueExprPtr argument, int32_t line = 1) {
  auto f = std::make_unique<SQLVTSCSetFuncSpec>(kind, std::move(argument));
  f->line = line;
  return f;
}

}  // namespace

// A set function's place goes to a level-0 column reference of the group level's column; the
// argument, resolved, lives on in the level. Elsewhere the level refuses; nesting is refused.
TEST(SQLVTSCNames, SetFunctionsGoToTheGroupLevel) {
  SQLVTSCSetFuncSpec star;
  EXPECT_EQ(DumpOf(star), "SetFuncSpec(COUNT(*))");
  {
    Resolution r;
    auto group = std::make_unique<GroupLevel>();
    GroupLevel *level = group.get();
    r.scope.Push(std::move(group));
    EXPECT_EQ(r.Of(SetFunc(SQLVTSCSetFuncSpec::SUM, Name("a"))), "ColumnRef(0,2)");
    EXPECT_EQ(r.Of(std::make_unique<SQLVTSCSetFuncSpec>()), "ColumnRef(0,2)");
    ASSERT_EQ(level->kinds, (std::vector<int32_t>{SQLVTSCSetFuncSpec::SUM, SQLVTSCSetFuncSpec::COUNT}));
    ASSERT_TRUE(level->arguments[0]);
    EXPECT_EQ(DumpOf(*level->arguments[0]), "ColumnRef(0,0)");
    EXPECT_EQ(level->arguments[0].use_count(), 1);
    EXPECT_EQ(level->arguments[1], nullptr);
  }
  Resolution r;
  const struct {
    std::function<SQLVTSCValueExprPtr()> make;
    const char *error;
  } cases[] = {
      {[] { return std::make_unique<SQLVTSCSetFuncSpec>(); },
       "42I21 COUNT(*) cannot be applied to a non grouped query' @0"},
      {[] { return SetFunc(SQLVTSCSetFuncSpec::COUNT, Name("a"), 2); },
       "42I21 Aggregate function cannot be applied to a non grouped query' @2"},
      {[] { return SetFunc(SQLVTSCSetFuncSpec::SUM, SetFunc(SQLVTSCSetFuncSpec::MAX, Name("a"), 3)); },
       "42I90 Set function specification used in set function specification @3"},
  };
  for (const auto &c : cases) EXPECT_EQ(r.Of(c.make()), c.error);
}

// A pass-through function: its dump, STRING arguments only (a column resolved), a deep copy, and
// the engine's function under the name.
TEST(SQLVTSCNames, PassThroughFunctions) {
  auto make = [](SQLVTSCValueExprPtr a, SQLVTSCValueExprPtr b) {
    auto args = std::make_unique<SQLVTSCValueExprList>();
    args->Append(std::move(a));
    args->Append(std::move(b));
    auto f = std::make_unique<SQLVTSCPTFunc>(std::make_unique<SQLVTSCStringConst>(SQLString("f")), std::move(args));
    f->line = 5;
    return f;
  };
  Resolution r;
  SQLVTSCValueExprPtr f = make(Name("s"), std::make_unique<SQLVTSCStringConst>(SQLString("x")));
  f = SQLVTSCSend(std::move(f), &SQLVTSCValueExpr::MapColumnNamesToIds, r.scope, r.ctx, 0, &r.listener, 0);
  f->CheckArrays();
  f->CheckTypes();
  EXPECT_EQ(f->GetTypes(), SQL_STRING);
  EXPECT_EQ(DumpOf(*f), "PTFunc(StringConst(f)(ColumnRef(0,1),StringConst(x)))");
  SQLVTSCValueExprPtr copy = f->Clone();
  f.reset();
  EXPECT_EQ(DumpOf(*copy), "PTFunc(StringConst(f)(ColumnRef(0,1),StringConst(x)))");
  EXPECT_NE(copy->CreateRSValueExpr(), nullptr);
  SQLVTSCValueExprPtr bad = make(std::make_unique<SQLVTSCStringConst>(SQLString("x")), Int(1));
  try {
    bad->CheckTypes();
    ADD_FAILURE() << "an INTEGER argument passed";
  } catch (const SQLExSyntaxError &x) {
    EXPECT_EQ(ErrorText(x), "42T29 Type conflict on pass-through function f @5");
  }
}
