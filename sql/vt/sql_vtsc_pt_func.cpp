// The pass-through function.
#include "sql/vt/sql_vtsc_pt_func.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_text_content.h"
#include "sql/vt/sql_vtsc_const.h"

// Carries a call the engine does not interpret, a name and its arguments, through copying, name
// resolution, checks and conversion to the run-time node. The work is passed on to the arguments
// in their written order; the name takes no part in resolution or checks. NameText reads it for
// the run-time node and for the type error, and a name node that is not a string constant gives an
// empty name, not a failure.
SQLString SQLVTSCPTFunc::NameText() const {
  auto *text = dynamic_cast<const SQLVTSCStringConst *>(name_.get());
  return text ? text->Text() : SQLString();
}

SQLVTSCValueExprPtr SQLVTSCPTFunc::Clone() const {
  auto arguments = std::make_unique<SQLVTSCValueExprList>();
  for (const SQLVTSCValueExprPtr &a : arguments_->items) arguments->Append(a->Clone());
  auto copy = std::make_unique<SQLVTSCPTFunc>(name_->Clone(), std::move(arguments));
  // The constructor takes no line, so it is copied by hand; a 42T29 raised on the copy reports
  // this member.
  copy->line = line;
  return copy;
}

SQLRSSCValueExprPtr SQLVTSCPTFunc::CreateRSValueExpr() {
  SQLRSSCValueExprList arguments;
  for (SQLVTSCValueExprPtr &a : arguments_->items) arguments.push_back(a->CreateRSValueExpr());
  const SQLString name = NameText();
  return std::make_unique<SQLRSSCPTFunc>(std::string(name.data(), name.size()), std::move(arguments));
}

void SQLVTSCPTFunc::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "PTFunc(";
  name_->Dump();
  t << "(";
  bool first = true;
  for (const SQLVTSCValueExprPtr &a : arguments_->items) {
    if (!first) t << ",";
    first = false;
    a->Dump();
  }
  t << ")" << ")";
}

void SQLVTSCPTFunc::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported("VTSC\\SQLVTSCPTFunc", __LINE__, "SQLVTSCPTFunc", "MapColumnIds");
}

SQLVTSCValueExprPtr SQLVTSCPTFunc::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                       SQLStatementContext &ctx, int32_t flags,
                                                       SQL_WHERE_USED *listener, int32_t) {
  // Resolution may put another node in an argument's place, so each slot is moved out and refilled
  // with what comes back. The last argument is a fixed 0, whatever this call itself received.
  for (SQLVTSCValueExprPtr &a : arguments_->items)
    a = SQLVTSCSend(std::move(a), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, flags, listener, 0);
  return self;
}

void SQLVTSCPTFunc::CheckTypes() {
  for (SQLVTSCValueExprPtr &a : arguments_->items) {
    a->CheckTypes();
    // The types form a bit mask, so an argument passes when STRING is among its possible types,
    // even if others are set too. Its own check has already run, so an error inside the argument
    // is reported before 42T29.
    if (!(a->GetTypes() & SQL_STRING))
      throw SQLExSyntaxError("42T29", SQLString("Type conflict on pass-through function ") + NameText(), line);
  }
}

void SQLVTSCPTFunc::CheckArrays() {
  for (SQLVTSCValueExprPtr &a : arguments_->items) a->CheckArrays();
}
