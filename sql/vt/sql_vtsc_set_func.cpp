// The set-function specification.
#include "sql/vt/sql_vtsc_set_func.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vtsc_column_ref.h"

namespace {
// Deletes the argument unless it was taken over.
struct SharedArgumentDeleter {
  // The flag sits behind a shared_ptr, so every copy of the deleter sees the same value. Once it
  // is true, dropping the last reference frees only the control block and leaves the argument
  // alive.
  std::shared_ptr<bool> taken = std::make_shared<bool>(false);
  void operator()(SQLVTSCValueExpr *e) const {
    if (!*taken) delete e;
  }
};
}  // namespace

std::shared_ptr<SQLVTSCValueExpr> sql_vt_share_argument(SQLVTSCValueExprPtr argument) {
  return std::shared_ptr<SQLVTSCValueExpr>(argument.release(), SharedArgumentDeleter());
}

// Returns null and leaves `shared` untouched when it is empty, was not made by
// sql_vt_share_argument, or has another holder: at a use count of 2 nothing is taken over.
SQLVTSCValueExprPtr sql_vt_take_shared_argument(std::shared_ptr<SQLVTSCValueExpr> &shared) {
  auto *deleter = shared ? std::get_deleter<SharedArgumentDeleter>(shared) : nullptr;
  if (!deleter || shared.use_count() != 1) return nullptr;
  *deleter->taken = true;
  SQLVTSCValueExprPtr whole(shared.get());
  // This reset runs the deleter. The flag has to be true by now, or the argument would be deleted
  // here and `whole` would dangle.
  shared.reset();
  return whole;
}

void SQLVTSCSetFuncSpec::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  static const char *const kNames[] = {"MIN(", "MAX(", "SUM(", "AVG(", "COUNT("};
  t << "SetFuncSpec(" << (kind_ >= MIN && kind_ <= COUNT ? kNames[kind_] : "(");
  if (Argument())
    Argument()->Dump();
  else
    t << "*";
  t << "))";
}

SQLVTSCValueExprPtr SQLVTSCSetFuncSpec::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                            SQLStatementContext &ctx, int32_t flags,
                                                            SQL_WHERE_USED *listener, int32_t refuse_combined) {
  if (flags & 0x20)
    throw SQLExSyntaxError("42I90", "Set function specification used in set function specification", line);
  SQLVTScopeLevel *level = scope.Innermost();
  if (!level) sql_vt_not_supported("VTSC\\SQLVTSCSetFuncSpec", __LINE__, "SQLVTSCSetFuncSpec", "MapColumnNamesToIds");
  const ColumnDescriptor *descriptor = nullptr;
  int32_t position = 0;
  // A level that takes no set functions refuses before the argument's names are looked for (a set
  // function directly inside is reported as such first).
  if (!level->TakesSetFunctions() && !(pending_ && pending_->IsSetFuncSpec())) {
    // An aliasing pointer with no owner: it only lends the argument, which pending_ still owns.
    std::shared_ptr<SQLVTSCValueExpr> seen(std::shared_ptr<void>(), pending_.get());
    level->AddSetFunction(kind_, seen, line, descriptor, position);
  }
  // Passing 0x20 down is what makes a nested set function throw 42I90.
  if (pending_)
    argument_ = sql_vt_share_argument(SQLVTSCSend(std::move(pending_), &SQLVTSCValueExpr::MapColumnNamesToIds,
                                                  scope, ctx, flags | 0x20, listener, refuse_combined));
  level->AddSetFunction(kind_, argument_, line, descriptor, position);
  auto ref = std::make_unique<SQLVTSCColumnRef>(*descriptor, 0, position);
  // This destroys the specification and its reference to the argument, so no member may be used
  // from here on.
  self.reset();
  return ref;
}
