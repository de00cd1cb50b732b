// The scope's stack and column lookup, the where-used notice and the renumbering list.
#include "sql/vt/sql_vt_scope.h"

#include "sql/core/sql_exception.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/vt/sql_vtsc_value_expr.h"

namespace {
// Resolves names against a stack of scope levels, searching from the innermost query outwards.
// Levels are numbered relative to the top of the stack: 0 is the innermost and -1 the query around
// it. SQLVTScope walks the stack and asks each level, while the SQLVTScopeLevel bodies here are
// defaults that reject an operation or, for the company number, build on the level's other
// lookups.
const char kModule[] = "VTNode\\SQLVTScope";
}

void SQLNotifyColumnUse(const SQLString &table, const SQLString &column, SQL_WHERE_USED *listener) {
  if (listener) listener->Add(table + "." + column, 3);
}

// The result points into hit, so it is valid only as long as hit and its table name are.
const SQLString *scope_result_level(const SQLVTScopeHit &hit) { return hit.table_name ? &*hit.table_name : nullptr; }

void SQLVTScopeLevel::AddSetFunction(int32_t kind, const std::shared_ptr<SQLVTSCValueExpr> &argument, int32_t line,
                                     const ColumnDescriptor *&, int32_t &) {
  // This default ends in 42I21 on both paths; kind 4 without an argument merely gets the COUNT(*)
  // wording.
  if (kind == 4 && !argument)
    throw SQLExSyntaxError("42I21", "COUNT(*) cannot be applied to a non grouped query'", line);
  throw SQLExSyntaxError("42I21", "Aggregate function cannot be applied to a non grouped query'", line);
}

void SQLVTScopeLevel::NotSupported(const char *operation) const {
  sql_vt_not_supported(kModule, __LINE__, ClassName(), operation);
}
void SQLVTScopeLevel::GetColumnInfoByPos(int32_t, SQLVTScopeHit &) { NotSupported("GetColumnInfoByPos"); }
int32_t SQLVTScopeLevel::GetColumnNullSpec(int32_t, SQLVTClearUnrefKeyRef *) { NotSupported("GetColumnNullSpec"); }
int32_t SQLVTScopeLevel::GetNumCols() { NotSupported("GetNumCols"); }
int32_t SQLVTScopeLevel::GetNumTables() { NotSupported("GetNumTables"); }
bool SQLVTScopeLevel::LookupCombinedColumn(const SQLString *, const SQLString &, SQLVTScopeHit &) {
  NotSupported("LookupCombinedColumn");
}
bool SQLVTScopeLevel::GetTableInfo(const SQLString &, SQLVTTableInfo &) { NotSupported("GetTableInfo"); }
void SQLVTScopeLevel::GetTableInfoByPos(int32_t, SQLVTTableInfo &) { NotSupported("GetTableInfoByPos"); }

SQLVTTable *SQLVTScopeLevel::LookupCompnrColumn(const SQLString *qualifier, bool ansi) {
  const SQLString column = ansi ? "company_nr" : "_compnr";
  SQLVTScopeHit hit;
  if (qualifier) {
    SQLVTTableInfo info;
    // A qualifier naming a table with a table node yields that table directly. For any other named
    // source, such as a derived table, the company number must be found as one of its columns.
    if (!GetTableInfo(*qualifier, info)) return nullptr;
    if (info.table) return info.table;
    return LookupColumn(qualifier, column, hit) ? hit.table : nullptr;
  }
  SQLVTTable *holder = nullptr;
  // An ordinary column of that name counts as a holder too, so it conflicts with any table found
  // in the loop.
  if (LookupColumn(nullptr, column, hit)) holder = hit.table;
  for (int32_t i = 0, n = GetNumTables(); i < n; ++i) {
    SQLVTTableInfo info;
    GetTableInfoByPos(i, info);
    if (!info.table) continue;
    // Two tables in one level make an unqualified company number ambiguous. Position 0 leaves the
    // line for the caller to fill in.
    if (holder) throw SQLExSyntaxError("42I02", SQLString("Ambiguous column reference '") + "_compnr'", 0);
    holder = info.table;
  }
  return holder;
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
        // With three levels on the stack, a hit at index 1 gives 1 - 2 = -1, the directly
        // enclosing query.
        hit.level = i - (Count() - 1);
        return true;
      }
    }
    return false;
  };
  try {
    // The qualified reading is tried on all levels before the whole text is tried as one column
    // name, so a qualified match in an outer query wins over a column with a dotted name in an
    // inner one.
    if (pass(identifier.Qualifier(), identifier.ColumnPart())) return true;
    return identifier.SingleToken() == 0 && pass(nullptr, identifier.Text());
  } catch (const SQLExSyntaxError &e) {
    // Errors from a level are raised again with the identifier's line, which the level does not
    // know.
    throw SQLExSyntaxError(e.SqlState(), e.Message(), identifier.line);
  }
}

const ColumnDescriptor *SQLVTScope::GetColumnDescriptorAt(int32_t level, int32_t position) {
  // The inverse of the numbering in Lookup: with three levels, level -1 is index 1. Positive or
  // too low levels give null.
  int32_t i = Count() - 1 + level;
  if (i < 0 || i >= Count()) return nullptr;
  return levels_[static_cast<size_t>(i)]->GetColumnDescriptor(position);
}

SQLVTScopeLevel *SQLVTScope::At(int32_t level) const {
  int32_t i = Count() - 1 + level;
  return i < 0 || i >= Count() ? nullptr : levels_[static_cast<size_t>(i)].get();
}

bool SQLVTScope::LookupTable(const SQLString &name, SQLVTTableInfo &info) {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (levels_[static_cast<size_t>(i)]->GetTableInfo(name, info)) {
      info.level = i - (Count() - 1);
      return true;
    }
  return false;
}

SQLVTTable *SQLVTScope::LookupCompnrColumn(const SQLString *qualifier, bool ansi, int32_t &level) {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (SQLVTTable *holder = levels_[static_cast<size_t>(i)]->LookupCompnrColumn(qualifier, ansi)) {
      // Set only on success; after a null result the caller's level is unchanged.
      level = i - (Count() - 1);
      return holder;
    }
  return nullptr;
}

SQLVTCompnrRestrictions *SQLVTScope::FindCompnrSet(const SQLString &name, bool ansi, int32_t &outer) {
  int32_t level = 0;
  SQLVTTable *holder = LookupCompnrColumn(&name, ansi, level);
  // When nothing is found, level is still 0, so outer becomes 0 and only the null result tells the
  // failure. The returned set belongs to the table.
  outer = level != 0;
  return holder ? &holder->Restrictions() : nullptr;
}

int32_t SQLColumnIdMappingList::Map(int32_t position) const {
  // The first range that contains the position decides and deltas do not add up. With the range 3
  // to 4 by -3, position 4 becomes 1, while 9 lies in no range and stays 9.
  for (const Range &r : ranges_)
    if (r.first <= position && position <= r.last) return position + r.delta;
  return position;
}
