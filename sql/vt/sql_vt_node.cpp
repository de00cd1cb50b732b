// The query-node base.
#include "sql/vt/sql_vt_node.h"

// Gives query nodes their shared behaviour: a stop for the group-by question, the semantic checks
// in fixed order, and row sources wrapped in SQLRSHints when hints are set.
bool SQLVTNode::IsGroupByQuery() { sql_vt_not_supported("VTNode\\SQLVTNode", __LINE__, "SQLVTNode", "IsGroupByQuery"); }

void SQLVTNode::CheckSemantics() {
  CheckArrays();
  CheckTypes();
  CheckIntegrity();
}

std::unique_ptr<SQLExecTree> SQLVTNode::CreateExecTree() { return CreateRS(); }

SQLRowSourcePtr SQLVTNode::CreateRS() {
  SQLRowSourcePtr rs = DoCreateRS();
  if (!hints_) return rs;
  return std::make_unique<SQLRSHints>(*hints_, std::move(rs));
}
