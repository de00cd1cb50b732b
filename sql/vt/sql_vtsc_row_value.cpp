// Row value constructors: the cursor, the copies, the resolution rules and the dump.
#include "sql/vt/sql_vtsc_row_value.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/vt/sql_vtsc_column_ref.h"
#include "sql/vt/sql_vtsc_identifier.h"

// Keeps a row's values in order, walks and edits them through one cursor, and resolves them by the
// rules of each row kind. The cursor starts at the end, so First must come before Next, SetCurrent
// or RemoveCurrent can reach a value. Resolution replaces values inside their list slots, but an
// implicit row may be replaced as a whole, so callers must keep the row that MapColumnNamesToIds
// returns.
bool SQLVTSCRowValueConstr::First() {
  cursor_ = values_.begin();
  return cursor_ != values_.end();
}

bool SQLVTSCRowValueConstr::Next() {
  // Stepping past the end of a list is undefined, so at the end Next stays put and keeps returning
  // false.
  if (cursor_ != values_.end()) ++cursor_;
  return cursor_ != values_.end();
}

SQLVTSCValueExprPtr SQLVTSCRowValueConstr::SetCurrent(SQLVTSCValueExprPtr value) {
  // With no value under the cursor the row is unchanged and the caller gets its own new value
  // back, so ownership is not lost.
  if (cursor_ == values_.end()) return value;
  std::swap(*cursor_, value);
  return value;
}

SQLVTSCValueExprPtr SQLVTSCRowValueConstr::RemoveCurrent() {
  if (cursor_ == values_.end()) return nullptr;
  SQLVTSCValueExprPtr value = std::move(*cursor_);
  // Erasing yields the following position, so the cursor already stands on the next value:
  // removing b from a, b, c leaves it on c. A loop that then calls Next would skip c.
  cursor_ = values_.erase(cursor_);
  return value;
}

void SQLVTSCRowValueConstr::Truncate(int32_t n) {
  // With five values, n = 2 deletes the last three; n = 5 or a negative n changes nothing and
  // leaves the cursor alone.
  if (n < 0 || GetCount() <= n) return;
  auto from = values_.begin();
  std::advance(from, n);
  values_.erase(from, values_.end());
  // The cursor may have stood on a deleted value, so it goes to the end in either case; call First
  // to walk the row again.
  cursor_ = values_.end();
}

void SQLVTSCRowValueConstr::MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) {
  for (auto &v : values_) v->MapColumnIds(level, mapping);
}

std::list<SQLRSSCValueExprPtr> SQLVTSCRowValueConstr::CreateRSValueExprList() {
  std::list<SQLRSSCValueExprPtr> list;
  for (auto &v : values_) list.push_back(v->CreateRSValueExpr());
  return list;
}

bool SQLVTSCRowValueConstr::IsSingleIdentifier() const {
  return values_.size() == 1 && values_.front()->IsIdentifier();
}

SQLVTSCIdentifier *SQLVTSCRowValueConstr::AsIdentifier() {
  // Looks at the first value whatever the count; IsSingleIdentifier is the test that also requires
  // it to be the only one.
  return values_.empty() ? nullptr : values_.front()->AsIdentifier();
}

void SQLVTSCRowValueConstr::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags()) t << "( ";
  bool first = true;
  for (const auto &v : values_) {
    if (!first && t.Flags()) t << ", ";
    first = false;
    v->Dump();
  }
  if (t.Flags()) t << " )";
}

void SQLVTSCRowValueConstr::MapValues(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                      SQL_WHERE_USED *listener) {
  for (auto &v : values_) {
    v = SQLVTSCSend(std::move(v), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, flags, listener, 0);
    // Tested on the resolved value, since resolution may have just put the combined column there.
    // Values earlier in the list are already resolved when this throws.
    if (v->IsPseudoColumnRef())
      throw SQLExSyntaxError("42I11", SQLString("Combined column '") + v->PseudoColumnName() + "' used in combined",
                             v->line);
  }
}

void SQLVTSCRowValueConstr::CloneValuesInto(SQLVTSCRowValueConstr &copy) const {
  for (const auto &v : values_) copy.AddValue(v->Clone());
}

SQLVTSCRowValueConstrPtr SQLVTSCGenericRowValueConstr::Clone() const {
  auto copy = std::make_unique<SQLVTSCGenericRowValueConstr>();
  CloneValuesInto(*copy);
  return copy;
}

SQLVTSCRowValueConstrPtr SQLVTSCGenericRowValueConstr::MapColumnNamesToIds(SQLVTSCRowValueConstrPtr self,
                                                                           SQLVTScope &scope, SQLStatementContext &ctx,
                                                                           int32_t flags, SQL_WHERE_USED *listener) {
  MapValues(scope, ctx, flags, listener);
  return self;
}

SQLVTSCRowValueConstrPtr SQLVTSCImplicitRowValueConstr::Clone() const {
  // The row must still hold its value, because front() on an empty list is undefined; the same
  // holds for the resolution below.
  return std::make_unique<SQLVTSCImplicitRowValueConstr>(values_.front()->Clone());
}

SQLVTSCRowValueConstrPtr SQLVTSCImplicitRowValueConstr::MapColumnNamesToIds(SQLVTSCRowValueConstrPtr self,
                                                                            SQLVTScope &scope,
                                                                            SQLStatementContext &ctx, int32_t flags,
                                                                            SQL_WHERE_USED *listener) {
  SQLVTSCValueExprPtr &v = values_.front();
  v = SQLVTSCSend(std::move(v), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, flags, listener, 0);
  if (!v->IsPseudoColumnRef()) return self;
  // The IsPseudoColumnRef test above is what allows the static cast. Releasing the pointer moves
  // ownership to the typed one and leaves a null in the list, which is why the list is cleared
  // next.
  std::unique_ptr<SQLVTSCPseudoColumnRef> ref(static_cast<SQLVTSCPseudoColumnRef *>(v.release()));
  values_.clear();
  // The new row takes this one's place; self is not returned, so the old row is destroyed with it.
  return SQLVTSCPseudoColumnRef::ToRowValueConstr(std::move(ref));
}

SQLVTSCRowValueConstrPtr SQLVTSCPseudoColRowValueConstr::Clone() const {
  // The list owns its values and cannot be copied, so the copy starts empty with the name and
  // receives clones one by one. Its cursor starts at the end, wherever this row's stands.
  auto copy = std::make_unique<SQLVTSCPseudoColRowValueConstr>(std::list<SQLVTSCValueExprPtr>(), name_);
  CloneValuesInto(*copy);
  return copy;
}

SQLVTSCRowValueConstrPtr SQLVTSCPseudoColRowValueConstr::MapColumnNamesToIds(SQLVTSCRowValueConstrPtr self,
                                                                             SQLVTScope &scope,
                                                                             SQLStatementContext &ctx, int32_t flags,
                                                                             SQL_WHERE_USED *listener) {
  // The parts follow the rule of a written list, so a part that resolves to a combined column is
  // 42I11 and such rows do not nest.
  MapValues(scope, ctx, flags, listener);
  return self;
}
