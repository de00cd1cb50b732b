// The scope's stack and column lookup, the where-used notice and the renumbering list.
#include "sql/vt/sql_vt_scope.h"

#include "sql/core/sql_exception.h"
#include "sql/vt/sql_vtsc_identifier.h"

void SQLNotifyColumnUse(const SQLString &table, const SQLString &column, SQL_WHERE_USED *listener) {
  if (listener) listener->Add(table + "." + column, 3);
}

const SQLString *scope_result_level(const SQLVTScopeHit &hit) { return hit.table_name ? &*hit.table_name : nullptr; }

void SQLVTScopeLevel::AddSetFunction(int32_t kind, const std::shared_ptr<SQLVTSCValueExpr> &argument, int32_t line,
                                     const ColumnDescriptor *&, int32_t &) {
  if (kind == 4 && !argument)
    throw SQLExSyntaxError("42I21", "COUNT(*) cannot be applied to a non grouped query'", line);
  throw SQLExSyntaxError("42I21", "Aggregate function cannot be applied to a non grouped query'", line);
}

std::unique_ptr<SQLVTScopeLevel> SQLVTScope::Pop() {
  if (levels_.empty()) return nullptr;
  std::unique_ptr<SQLVTScopeLevel> level = std::move(levels_.back());
  levels_.pop_back();
  return level;
}

bool SQLVTScope::Lookup(const SQLVTSCIdentifier &identifier, SQLVTScopeHit &hit, bool in_set_function) {
  auto pass = [&](const SQLString *qualifier, const SQLString &name) {
    for (int32_t i = Count() - 1; i >= 0; --i) {
      SQLVTScopeLevel &level = *levels_[static_cast<size_t>(i)];
      bool found = in_set_function ? level.LookupInAggregate(qualifier, name, hit)
                                   : level.LookupColumn(qualifier, name, hit);
      if (found) {
        hit.level = i - (Count() - 1);
        return true;
      }
    }
    return false;
  };
  try {
    if (pass(identifier.Qualifier(), identifier.ColumnPart())) return true;
    return identifier.SingleToken() == 0 && pass(nullptr, identifier.Text());
  } catch (const SQLExSyntaxError &e) {
    throw SQLExSyntaxError(e.SqlState(), e.Message(), identifier.line);
  }
}

const ColumnDescriptor *SQLVTScope::GetColumnDescriptorAt(int32_t level, int32_t position) {
  int32_t i = Count() - 1 + level;
  if (i < 0 || i >= Count()) return nullptr;
  return levels_[static_cast<size_t>(i)]->GetColumnDescriptor(position);
}

int32_t SQLColumnIdMappingList::Map(int32_t position) const {
  for (const Range &r : ranges_)
    if (r.first <= position && position <= r.last) return position + r.delta;
  return position;
}
