// The statement context: the implicit, named, counted and listed parameters, the select targets
// and select-star tables, and the ANSI company-number restriction check (one table).
#include "sql/vt/sql_statement_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/vt/sql_vt_table.h"

using ntv_test::SQLTraceCapture;

// Every check here compares addresses. A second request must hand back the same object, so that
// all uses of one implicit parameter in a statement share one value.
TEST(SQLStatementContext, ImplicitParameters) {
  SQLStatementContext ctx;
  SQLParameter *date = ctx.ImplicitDateParameter();
  EXPECT_EQ(ctx.ImplicitDateParameter(), date);  // CURRENT_DATE twice
  SQLParameter *ts = ctx.ImplicitTimestampParameter();
  EXPECT_NE(ts, date);
  EXPECT_EQ(ctx.ImplicitTimestampParameter(), ts);
  // This one has the same declared type as `ts` but is a separate object, so a lookup by type
  // alone would mix the two up.
  SQLParameter *rcd_utc = GetRcdUtcParameter(ctx);
  EXPECT_NE(rcd_utc, ts);
  EXPECT_EQ(GetRcdUtcParameter(ctx), rcd_utc);
  // Only the first element spells out `std::pair`. The list's element type is deduced from it, and
  // the bare braces after it convert to that type.
  for (auto [p, type] : {std::pair{date, SQL_DATE}, {ts, SQL_TIMESTAMP}, {rcd_utc, SQL_TIMESTAMP}}) {
    EXPECT_EQ(p->GetDeclaredType(), type);
    EXPECT_EQ(p->GetLength(), 0);
    EXPECT_EQ(p->GetArrayCount(), 1);
  }
  SQLParameter *language = ctx.LanguageParameter();
  EXPECT_EQ(ctx.LanguageParameter(), language);
  // Fetching the language parameter, even twice, leaves the statement language independent; it is
  // MarkLanguageUsed that changes the answer.
  EXPECT_EQ(ctx.LanguageDependent(), 0);
  ctx.MarkLanguageUsed();
  EXPECT_EQ(ctx.LanguageDependent(), 1);
}

TEST(SQLStatementContext, NamedParametersByExactBytes) {
  SQLStatementContext ctx;
  SQLParameter *v = sql_named_parameter(ctx, SQLString("v"));
  EXPECT_EQ(sql_named_parameter(ctx, SQLString("v")), v);  // one host variable twice
  EXPECT_NE(sql_named_parameter(ctx, SQLString("V")), v);
  // The length 2 keeps the NUL byte in the name. A comparison as C strings would stop at it and
  // wrongly return the parameter of "v".
  EXPECT_NE(sql_named_parameter(ctx, SQLString("v\0", 2)), v);
  // A parameter without a name has nothing to be matched by, so each request makes a new one.
  SQLParameter *q1 = sql_named_parameter(ctx, std::nullopt), *q2 = sql_named_parameter(ctx, std::nullopt);
  EXPECT_NE(q1, q2);
  // The three are "v", "V" and "v" with its NUL byte; the two nameless parameters are not entered
  // here.
  EXPECT_EQ(ctx.NamedParameters().size(), 3u);
  EXPECT_EQ(v->GetDeclaredType(), SQL_UNDEFINED);

  // The statement's own list is filled separately from the names. It keeps the order of first use
  // and holds a pointer once: v, q1, v gives v, q1.
  sql_add_statement_parameter(ctx, v);
  sql_add_statement_parameter(ctx, q1);
  sql_add_statement_parameter(ctx, v);
  EXPECT_EQ(ctx.Parameters(), (std::vector<SQLParameter *>{v, q1}));
}

// The parameter is current while its use count is above 0. Two requests make the count 2, so the
// first release leaves it current and the second hides it.
TEST(SQLStatementContext, CountedCompanyParameter) {
  SQLStatementContext ctx;
  EXPECT_EQ(ctx.CurrentCompnrParameter(), nullptr);
  SQLParameter *p = get_compnr_parameter(ctx);
  EXPECT_EQ(p->GetDeclaredType(), SQL_INTEGER);
  EXPECT_EQ(get_compnr_parameter(ctx), p);
  ctx.ReleaseCompnrParameter();
  EXPECT_EQ(ctx.CurrentCompnrParameter(), p);
  ctx.ReleaseCompnrParameter();
  EXPECT_EQ(ctx.CurrentCompnrParameter(), nullptr);
  ctx.ReleaseCompnrParameter();  // never below 0
  EXPECT_EQ(ctx.CompnrUses(), 0);
  // The same object returns after the count fell to 0, so a release hides the parameter and does
  // not replace it. Had the surplus release taken the count to -1, this request would only reach 0
  // and the next check would find null.
  EXPECT_EQ(get_compnr_parameter(ctx), p);
  EXPECT_EQ(ctx.CurrentCompnrParameter(), p);
}

TEST(SQLStatementContext, PreparedSetTargetsAndStarTables) {
  SQLStatementContext ctx;
  ctx.SetPreparedSetCount(12);
  EXPECT_EQ(ctx.set_size.Value(), 12);
  SQLParameter *n = sql_named_parameter(ctx, SQLString("n"));
  n->Describe(SQL_INTEGER, 0, 1);
  n->SetInteger(30);
  // The size now comes from the parameter's value, so 30 takes the place of the fixed count 12.
  ctx.SetPreparedSetParameter(n);
  EXPECT_EQ(ctx.set_size.Value(), 30);

  EXPECT_EQ(ctx.select_targets, nullptr);
  AddSelectTarget(ctx, SQLString("v"), 0);
  AddSelectTarget(ctx, std::nullopt, 1);
  std::shared_ptr<SQLSelectTargetList> held = ctx.select_targets;
  ASSERT_EQ(held->Count(), 2);
  EXPECT_STREQ(held->At(0).name, "v");
  EXPECT_EQ(held->At(1).name, nullptr);
  EXPECT_EQ(held->At(1).derived, 1);
  {
    // The dump gives one line to a target, shows a missing name as <NULL>, marks a derived target
    // and ends with an empty line.
    SQLTraceCapture capture(1);
    held->Dump();
    EXPECT_EQ(capture.Text(), "[0] v\n[1] <NULL> (derived)\n\n");
  }
  // The reset leaves an empty list, not the null pointer seen before the first target. It must
  // install a new list, since clearing the shared one would empty `held` too.
  ResetSelectTargets(ctx);
  EXPECT_EQ(ctx.select_targets->Count(), 0);
  EXPECT_EQ(held->Count(), 2);  // a holder keeps the old list

  EXPECT_FALSE(IsSelectStarTable(ctx, 1));
  // The numbers 1 and 3 leave a gap on purpose: the lookup goes by the number given, and a lookup
  // by position would wrongly find a table 2.
  AddSelectStarTable(ctx, 1, "ttdsls400", 1);
  AddSelectStarTable(ctx, 3, "tccom100", 0);
  EXPECT_TRUE(IsSelectStarTable(ctx, 1));
  EXPECT_TRUE(IsSelectStarTable(ctx, 3));
  EXPECT_FALSE(IsSelectStarTable(ctx, 2));
  EXPECT_EQ(ctx.select_star_tables->front().name, "ttdsls400");
  ResetSelectStarTables(ctx);
  EXPECT_FALSE(IsSelectStarTable(ctx, 1));
}

TEST(SQLStatementContext, AnsiRestrictionCheck) {
  struct Table {
    const char *name;
    const char *correlation;  // or null
    bool restricted;
    int32_t line;
  };
  struct Case {
    std::vector<Table> tables;
    const char *restricted, *unrestricted;  // null: passes
    int32_t line;
  };
  const Case cases[] = {
      {{{"x", nullptr, true, 2}, {"y", nullptr, false, 3}}, "x", "y", 2},
      {{{"y", nullptr, false, 3}, {"x", nullptr, true, 4}}, "x", "y", 4},
      {{{"tab1", "a", true, 1}, {"tab2", "b", false, 1}}, "a", "b", 1},
      {{{"r1", nullptr, true, 1}, {"n1", nullptr, false, 2}, {"r2", nullptr, true, 3}, {"n2", "z", false, 4}},
       "r1", "n1", 1},
      {{{"n1", "p", false, 1}, {"n2", nullptr, false, 2}, {"R1", "Q", true, 5}}, "Q", "p", 5},
      {{{"a", nullptr, true, 1}, {"b", nullptr, true, 1}}, nullptr, nullptr, 0},
      {{{"a", nullptr, false, 1}, {"b", nullptr, false, 1}}, nullptr, nullptr, 0},
      {{{"a", nullptr, true, 1}}, nullptr, nullptr, 0},
      {{{"a", nullptr, false, 1}}, nullptr, nullptr, 0},
      {{}, nullptr, nullptr, 0},
  };
  for (const Case &c : cases) {
    SQLStatementContext ctx;
    // The context gets plain pointers and this vector owns the tables. Its growth moves the
    // owners, not the tables, so the pointers already stored stay valid.
    std::vector<std::unique_ptr<SQLVTTable>> nodes;
    for (const Table &t : c.tables) {
      auto node = t.correlation ? std::make_unique<SQLVTTable>(SQLString(t.correlation))
                                : std::make_unique<SQLVTTable>();
      node->SetTableName(t.name);
      // Giving the node a company number is what makes it restricted; a node left without one
      // counts as unrestricted.
      if (t.restricted) node->AddCompnrInteger(100);
      node->line = t.line;
      ctx.tables.push_back(node.get());
      nodes.push_back(std::move(node));
    }
    // A conflict needs a table of each kind, so a lone table, tables of one kind and an empty list
    // all pass.
    if (!c.restricted) {
      EXPECT_NO_THROW(sql_check_ansi_restrictions(ctx));
      continue;
    }
    try {
      sql_check_ansi_restrictions(ctx);
      // Reached only if the check did not throw; the name tells which case failed.
      ADD_FAILURE() << c.restricted;
    } catch (const SQLExSyntaxError &e) {
      EXPECT_STREQ(e.SqlState(), "42I89");
      EXPECT_EQ(e.Native(), 302);
      EXPECT_EQ(e.Message(), std::string("The company_nr column of '") + c.restricted +
                                 "' is restricted, while the company_nr column of '" + c.unrestricted +
                                 "' is not restricted, which is not allowed in ANSI parse mode");
      EXPECT_EQ(e.Position(), c.line);
    }
  }
}

TEST(SQLStatementContext, DropLastTableNode) {
  SQLStatementContext ctx;
  SQLVTTable a, b;
  a.SetTableName("TCCOM100");
  // The name is stored in lower case, whatever the case it was given in.
  EXPECT_EQ(a.TableName(), "tccom100");
  ctx.tables = {&a, &b};
  sql_drop_last_table_node(ctx);
  EXPECT_EQ(ctx.tables, (std::vector<SQLVTTable *>{&a}));
  sql_drop_last_table_node(ctx);
  // The list is already empty after the second call, so this third one must do nothing.
  sql_drop_last_table_node(ctx);
  EXPECT_TRUE(ctx.tables.empty());
}
