// The statement-level nodes over real table reads: the FROM node of "SELECT * FROM tcttt001"
// (which the projection of * shows as it is) under a sort by name and by number, ascending and
// descending over NULLs, a UNION against a UNION ALL of two companies' reads, a sort over a union,
// and the company-number union of a list whose branches come in the list's order. The rows come
// from the scripted driver's SQL peer as in the FROM clause's tests; the oracles are the same
// queries over the physical tables (NULLs last ascending and first descending, as the engine
// sorts them).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "sql/parse/tests/sql_parse_from_rows.h"
#include "sql/vt/sql_vt_sort.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vt_union.h"
#include "sql/vt/sql_vt_wrappers.h"
#include "sql/vt/tests/sql_vt_parsed_query.h"
#include "sql/vt/tests/sql_vt_test_scope.h"

namespace ntv_test {

// The FROM node of "SELECT * FROM tcttt001" (or the table given), its table read for `company`
// (the statement's company when 0); the parsed statement stays in `roots`.
inline SQLVTNodePtr StatementFrom(std::vector<std::unique_ptr<SQLVTObject>> &roots, SQLStatementContext &ctx,
                                  int32_t company = 0, const char *table = "tcttt001") {
  roots.push_back(sql_parse_text((std::string("SELECT * FROM ") + table).c_str(), 0, ctx));
  SQLVTNodePtr from(TakeParsedFrom(roots.back().get()));
  if (company) ctx.tables.back()->AddCompnrInteger(company);
  return from;
}
// Sort keys: a name or a 1-based number, descending or not.
struct StatementKey {
  const char *name;
  int32_t position;
  int32_t descending;
};
inline SQLVTNodePtr StatementSort(SQLVTNodePtr child, const std::vector<StatementKey> &keys) {
  auto list = std::make_unique<SQLVTSortSpecList>();
  for (const StatementKey &k : keys) {
    if (k.name)
      list->Append(std::make_unique<SQLVTSortSpec>(WrittenName(k.name), k.descending));
    else
      list->Append(std::make_unique<SQLVTSortSpec>(k.position, nullptr, k.descending));
  }
  return std::make_unique<SQLVTSort>(std::move(child), std::move(list));
}
// The company-number union of the list over the child, whose last table reads the parameter.
inline SQLVTNodePtr StatementCompnrUnion(SQLVTNodePtr child, SQLStatementContext &ctx,
                                         SQLVTCompnrList compnrs) {
  auto parameter = std::make_unique<SQLParameter>();
  parameter->Describe(SQL_INTEGER, 0, 1);
  ctx.tables.back()->AddCompnrParameter(parameter.get());
  return std::make_unique<SQLVTMultiCompnrUnion>(std::move(child), std::move(parameter), std::move(compnrs));
}

class StatementRows : public FromRows {
 public:
  SQLVTNodePtr From(SQLStatementContext &ctx, int32_t company = 0) {
    return StatementFrom(roots_, ctx, company);
  }
  using Key = StatementKey;
  static SQLVTNodePtr Sort(SQLVTNodePtr child, const std::vector<Key> &keys) {
    return StatementSort(std::move(child), keys);
  }

 protected:
  // The node resolved, checked and read for company 100: its rows in the order read.
  std::vector<std::string> Rows(SQLVTNodePtr node, SQLStatementContext &ctx) {
    return ntv_test::ResolveAndRead(std::move(node), ctx, trans_, 0, true);
  }

  std::vector<std::unique_ptr<SQLVTObject>> roots_;
};

// A case: the tree over the context, the oracle's query, whether the rows keep their order.
struct StatementRowsCase {
  const char *what;
  SQLVTNodePtr (*build)(StatementRows &, SQLStatementContext &);
  const char *oracle;
  bool ordered;
};

inline std::vector<StatementRowsCase> StatementRowsCases() {
  using A = StatementRows;
  return {
      {"ORDER BY a, b",
       [](StatementRows &f, SQLStatementContext &ctx) {
         return A::Sort(f.From(ctx), {{"a", 0, 0}, {"b", 0, 0}});
       },
       "SELECT * FROM tcttt001_100 ORDER BY a ASC NULLS LAST, b ASC NULLS LAST", true},
      {"ORDER BY 2 DESC, 1",
       [](StatementRows &f, SQLStatementContext &ctx) {
         return A::Sort(f.From(ctx), {{nullptr, 2, 1}, {nullptr, 1, 0}});
       },
       "SELECT * FROM tcttt001_100 ORDER BY b DESC NULLS FIRST, a ASC NULLS LAST", true},
      {"ORDER BY a DESC, b DESC",
       [](StatementRows &f, SQLStatementContext &ctx) {
         return A::Sort(f.From(ctx), {{"a", 0, 1}, {"b", 0, 1}});
       },
       "SELECT * FROM tcttt001_100 ORDER BY a DESC NULLS FIRST, b DESC NULLS FIRST", true},
      {"UNION of one company with itself",
       [](StatementRows &f, SQLStatementContext &ctx) -> SQLVTNodePtr {
         auto &a = f;
         SQLVTNodePtr l = a.From(ctx);
         return std::make_unique<SQLVTUnion>(std::move(l), a.From(ctx), 0);
       },
       "SELECT * FROM tcttt001_100 UNION SELECT * FROM tcttt001_100", false},
      {"UNION ALL of one company with itself",
       [](StatementRows &f, SQLStatementContext &ctx) -> SQLVTNodePtr {
         auto &a = f;
         SQLVTNodePtr l = a.From(ctx);
         return std::make_unique<SQLVTUnion>(std::move(l), a.From(ctx), 1);
       },
       "SELECT * FROM tcttt001_100 UNION ALL SELECT * FROM tcttt001_100", false},
      {"UNION ALL of two companies, ORDER BY 1 DESC, 2",
       [](StatementRows &f, SQLStatementContext &ctx) -> SQLVTNodePtr {
         auto &a = f;
         SQLVTNodePtr l = a.From(ctx, 101);
         SQLVTNodePtr u = std::make_unique<SQLVTUnion>(std::move(l), a.From(ctx), 1);
         return A::Sort(std::move(u), {{nullptr, 1, 1}, {nullptr, 2, 0}});
       },
       "SELECT * FROM tcttt001_101 UNION ALL SELECT * FROM tcttt001_100 ORDER BY 1 DESC NULLS FIRST, 2 ASC "
       "NULLS "
       "LAST",
       true},
      // company_nr IN (101, 100, 101): one branch per number, in the list's order.
      {"company-number union",
       [](StatementRows &f, SQLStatementContext &ctx) -> SQLVTNodePtr {
         return StatementCompnrUnion(f.From(ctx), ctx, SQLVTCompnrList{101, 100, 101});
       },
       "SELECT * FROM tcttt001_101 UNION ALL SELECT * FROM tcttt001_100", true},
  };
}

}  // namespace ntv_test
