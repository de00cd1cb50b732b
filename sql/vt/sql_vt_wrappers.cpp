// The multi-company union and prepare nodes.
#include "sql/vt/sql_vt_wrappers.h"

#include "sql/core/sql_trace.h"
#include "sql/rs/sql_rs_prepare.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/vt/sql_vtsc_value_expr.h"

namespace {

// Wraps a finished query either to run it once per company number or to prepare its result set.
// SQLVTWrapperNode passes name resolution on to the child, and the two nodes differ in the row
// source they build. The multi-company node owns the parameter its child reads the company from,
// so it sets a number before each creation of a child row source. DumpChild also closes the
// bracket and the indentation that its caller opened, so it must be the caller's last output.
void DumpChild(SQLTrace &t, const char *label, SQLVTNode &child) {
  t << label;
  t.EndLine();
  t.Indent();
  child.Dump();
  t.Unindent();
  t.EndLine();
  t.Unindent();
  t << ")";
  t.EndLine();
}

}  // namespace

// Adds no scope level of its own, so nodes above see the one the child pushed.
SQLVTNodePtr SQLVTWrapperNode::MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                                   int32_t flags, const SQLVTOuterList *outer,
                                                   SQL_WHERE_USED *listener) {
  child_ = SQLVTNodeSend(std::move(child_), &SQLVTNode::MapColumnNamesToIds, scope, ctx, flags, outer, listener);
  return self;
}

SQLVTMultiCompnrUnion::SQLVTMultiCompnrUnion(SQLVTNodePtr child, std::unique_ptr<SQLParameter> parameter,
                                             SQLVTCompnrList compnrs)
    : SQLVTWrapperNode(std::move(child)), parameter_(std::move(parameter)), compnrs_(std::move(compnrs)) {
  if (compnrs_.empty()) SQLInternalError("VTNode\\SQLVTMultiCompnrUnion", __LINE__, "Empty company-number list");
  bool seen[1000] = {};
  for (auto it = compnrs_.begin(); it != compnrs_.end();) {
    // The range test has to precede the use of the number as an index into seen.
    if (*it < 0 || *it > 999)
      SQLInternalError("VTNode\\SQLVTMultiCompnrUnion", __LINE__, "Company number %d out of range", *it);
    if (seen[*it]) {
      // A repeated number would deliver its rows twice under UNION ALL. erase returns the next
      // element, so the iterator is not advanced here: 100, 200, 100 becomes 100, 200.
      it = compnrs_.erase(it);
    } else {
      seen[*it] = true;
      ++it;
    }
  }
}

SQLVTSCSearchCondPtr SQLVTMultiCompnrUnion::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *,
                                                             SQLRetrySpecList &) {
  sql_vt_not_supported("VTNode\\SQLVTMultiCompnrUnion", __LINE__, "SQLVTMultiCompnrUnion", "BuildRetryFilter");
}

SQLRowSourcePtr SQLVTMultiCompnrUnion::DoCreateRS() {
  SQLRowSourcePtr result;
  for (int32_t compnr : compnrs_) {
    // Set before CreateRS because SQLVTTable reads its company number while its row source is
    // being built. After the loop the parameter still holds the last number.
    parameter_->SetInteger(compnr);
    SQLRowSourcePtr branch = child_->CreateRS();
    // For 100, 200, 300 this nests as (100 with 200) with 300, which keeps the rows in list order.
    result = result ? std::make_unique<SQLRSUnion>(std::move(result), std::move(branch), 1) : std::move(branch);
  }
  // Not null, since the constructor refuses an empty list.
  return result;
}

void SQLVTMultiCompnrUnion::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "VTMultiCompnrUnion(";
  t.EndLine();
  t.Indent();
  t << "CompnrParam: ";
  parameter_->Log();
  t.EndLine();
  t << "CompnrList: ";
  for (int32_t compnr : compnrs_) t << compnr << " ";
  t.EndLine();
  DumpChild(t, "Child: ", *child_);
}

SQLVTSCSearchCondPtr SQLVTPrepare::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) {
  sql_vt_not_supported("VTNode\\SQLVTPrepare", __LINE__, "SQLVTPrepare", "BuildRetryFilter");
}

// The child's row source is created first and its ownership passes to the preparing one.
SQLRowSourcePtr SQLVTPrepare::DoCreateRS() { return std::make_unique<SQLRSPrepare>(child_->CreateRS()); }

void SQLVTPrepare::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "VTPrepare(";
  t.EndLine();
  t.Indent();
  DumpChild(t, "Child:", *child_);
}
