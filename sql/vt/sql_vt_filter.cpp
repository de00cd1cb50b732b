// The filter node (sql/vt/sql_vt_filter.h).
#include "sql/vt/sql_vt_filter.h"

#include "sql/core/sql_trace.h"
#include "sql/rs/sql_rs_filter.h"

namespace {
// Places a search condition over a child node and becomes a filtering row source, or just the
// child's when the condition converts to nothing. Resolution, checks and conversion each handle
// the child first and the condition second.
const char kModule[] = "VTNode\\SQLVTFilter";
}

SQLVTFilter::~SQLVTFilter() {
  // Explicit resets fix the order, condition before child, whatever order the members are declared
  // in.
  condition_.reset();
  child_.reset();
}

SQLVTSCSearchCondPtr SQLVTFilter::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTFilter", "BuildRetryFilter");
}

SQLVTNodePtr SQLVTFilter::MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                              int32_t flags, const SQLVTOuterList *outer,
                                              SQL_WHERE_USED *listener) {
  // Read before the child is moved away and replaced by the node that resolution returns, so the
  // flag describes the child as it was before.
  for_update_ = child_->IsForUpdate();
  child_ = SQLVTNodeSend(std::move(child_), &SQLVTNode::MapColumnNamesToIds, scope, ctx, flags, outer, listener);
  // Runs after the child so that the scope already holds what the child pushed. Flag 0x200 reaches
  // the child but is cleared for the condition.
  condition_->MapColumnNamesToIds(scope, ctx, flags & ~0x200, listener);
  return self;
}

void SQLVTFilter::CheckTypes() {
  child_->CheckTypes();
  condition_->CheckTypes();
}

void SQLVTFilter::CheckArrays() {
  child_->CheckArrays();
  condition_->CheckArrays();
}

SQLRowSourcePtr SQLVTFilter::DoCreateRS() {
  SQLRowSourcePtr child = child_->CreateRS();
  SQLRSSCSearchCondPtr condition = condition_->CreateRSSearchCond();
  // A condition that converts to nothing (the company-number specifications) restricts nothing.
  if (!condition) return child;
  return std::make_unique<SQLRSFilter>(std::move(child), std::move(condition));
}

void SQLVTFilter::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  // With tracing off only the framing text is skipped; the condition and the child are still asked
  // to dump themselves.
  bool on = t.Flags() != 0;
  if (on) {
    t << "VTFilter(";
    t.Indent();
    t.EndLine();
    t << "SearchCond: ";
    t.EndLine();
    t.Indent();
  }
  condition_->Dump();
  if (on) {
    if (!t.AtLineStart()) t.EndLine();
    t.Unindent();
    t << "Child: ";
    t.EndLine();
    t.Indent();
  }
  child_->Dump();
  if (on) {
    if (!t.AtLineStart()) t.EndLine();
    t.Unindent();
    t.Unindent();
    t << ")";
    t.EndLine();
  }
}
