// A parsed query node run the way the row tests run it: resolved (the flags of the outermost
// query), its tables' company-number restrictions checked when asked, checked, its row source
// built for company 100, prepared, attached to the session and read.
#pragma once
#include <string>
#include <vector>

#include "sql/rs/tests/rs_test_rows.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vt_table.h"

namespace ntv_test {

// The rows in the order read.
inline std::vector<std::string> ResolveAndRead(SQLVTNodePtr node, SQLStatementContext &ctx, int32_t session,
                                               int32_t flags = 0, bool check_compnr = false) {
  SQLVTScope scope;
  node = SQLVTNodeSend(std::move(node), &SQLVTNode::MapColumnNamesToIds, scope, ctx, flags, nullptr, nullptr);
  if (check_compnr)
    for (SQLVTTable *t : ctx.tables) t->CheckCompnrRestrictions();
  node->CheckSemantics();
  ctx.UseCompnrParameter()->SetInteger(100);
  SQLRowSourcePtr rs = node->CreateRS();
  SQLPrepareContext prepare(0);
  rs->Prepare(prepare);
  rs->Attach(session);
  rs->Exec();
  std::vector<std::string> rows;
  while (rs->Fetch() != 0) rows.push_back(rs_test::RowText(*rs));
  rs->Break();
  return rows;
}

}  // namespace ntv_test
