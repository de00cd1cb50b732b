// The scope-level kinds (sql/vt/sql_vt_scope_levels.h).
#include "sql/vt/sql_vt_scope_levels.h"

#include "sql/core/sql_exception.h"
#include "sql/vt/sql_vt_table.h"

namespace {

// Resolves column and table names for the levels of a FROM clause and a select list. Levels nest
// as a tree: a join, a derived table or a select list owns its inner levels, asks them, and
// translates the answer into its own column numbering and visible names. Positions are relative to
// the level that returns them, so each enclosing level must adjust a hit before passing it on. An
// unknown name returns false, while an ambiguous or misplaced one throws.
SQLString Qualified(const SQLString *qualifier, const SQLString &name) {
  return qualifier ? *qualifier + "." + name : name;
}

[[noreturn]] void Ambiguous(const SQLString &name) {
  throw SQLExSyntaxError("42I02", "Ambiguous column reference '" + name + "'", 0);
}

[[noreturn]] void InAggregate(const SQLString *qualifier, const SQLString &name) {
  throw SQLExSyntaxError("42I21",
                         "Aggregate function applied to column '" + Qualified(qualifier, name) +
                             "', which is not a column of a grouped table.",
                         0);
}

}  // namespace

// ---- Table level --------------------------------------------------------------------------------

void SQLVTTableScopeLevel::AddTable(SQLVTTableEntry entry) {
  // The count is the highest end seen, not a sum. An entry at 5 with 3 columns raises it to 8, and
  // a later one at 0 with 5 columns leaves it at 8.
  int32_t end = entry.first_column + entry.table->GetNumCols();
  if (end > num_cols_) num_cols_ = end;
  tables_.push_back(std::move(entry));
}

// Builds the hit in a local, so a miss leaves the caller's untouched. A plain column wins over a
// combined one of the same name, since the latter is tried only when the index is negative;
// `combined_only` forces that case. The callers set from_table.
bool SQLVTTableScopeLevel::Find(const SQLVTTableEntry &e, const SQLString &name, bool combined_only,
                                SQLVTScopeHit &hit) {
  SQLSchema &schema = e.table->Schema();
  SQLVTScopeHit h;
  int32_t i = combined_only ? -1 : schema.GetColumnIndexByName(name.c_str());
  if (i >= 0) {
    h.kind = SQLVTScopeHit::SINGLE;
    h.column = e.first_column + i;
    h.descriptor = e.table->GetColumnDescriptor(i);
    h.underlying_name = h.descriptor->name;
  } else if (const intList *parts = combined_ ? schema.GetPseudoColByName(name.c_str()) : nullptr) {
    h.kind = SQLVTScopeHit::COMBINED;
    // Parts are numbered within the table, so parts {0, 2} of a table starting at column 5 become
    // {5, 7}. The descriptor and underlying name stay unset for a combined column.
    for (int32_t p : *parts) h.parts.push_back(e.first_column + p);
    h.combined_name = name;
  } else {
    return false;
  }
  h.table_name = e.table->AliasOrName();
  h.table = e.table;
  h.null_spec = e.null_spec;
  h.shared = e.shared;
  h.rcd_utc_not_stored = schema.HasOwnTimeStamp() == 0;
  hit = std::move(h);
  return true;
}

bool SQLVTTableScopeLevel::LookupColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) {
  bool found = false;
  for (const SQLVTTableEntry &e : tables_) {
    // A qualified search ends at its first hit, so of two entries with the same name the earlier
    // wins. An unqualified one visits the remaining entries to detect ambiguity.
    if (qualifier && found) break;
    if (qualifier && *qualifier != e.table->AliasOrName()) continue;
    SQLVTScopeHit h;
    if (!Find(e, name, false, h)) continue;
    if (found) Ambiguous(Qualified(qualifier, name));
    found = true;
    hit = std::move(h);
  }
  if (found) hit.from_table = 1;
  return found;
}

// Never yields a hit: it throws or returns false. An unqualified name found in two tables fails
// earlier, with 42I02 from LookupColumn.
bool SQLVTTableScopeLevel::LookupInAggregate(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &) {
  SQLVTScopeHit scratch;
  if (LookupColumn(qualifier, name, scratch)) InAggregate(qualifier, name);
  return false;
}

bool SQLVTTableScopeLevel::LookupCombinedColumn(const SQLString *qualifier, const SQLString &name,
                                                SQLVTScopeHit &hit) {
  if (!combined_) return false;
  bool found = false;
  for (const SQLVTTableEntry &e : tables_) {
    // There is no early exit here, unlike in LookupColumn, so even a qualified name throws when
    // two matching entries both have the combined column.
    if (qualifier && *qualifier != e.table->AliasOrName()) continue;
    SQLVTScopeHit h;
    if (!Find(e, name, true, h)) continue;
    if (found) Ambiguous(Qualified(qualifier, name));
    found = true;
    hit = std::move(h);
  }
  if (found) hit.from_table = 1;
  return found;
}

// Each entry covers the half-open range from its first column; a position in a gap between entries
// gives null.
const ColumnDescriptor *SQLVTTableScopeLevel::GetColumnDescriptor(int32_t position) {
  for (const SQLVTTableEntry &e : tables_)
    if (position >= e.first_column && position < e.first_column + e.table->GetNumCols())
      return e.table->GetColumnDescriptor(position - e.first_column);
  return nullptr;
}

// The index must be from 0 to GetNumTables() - 1. The level offset is not written here.
void SQLVTTableScopeLevel::GetTableInfoByPos(int32_t index, SQLVTTableInfo &info) {
  const SQLVTTableEntry &e = tables_[static_cast<size_t>(index)];
  info.table = e.table;
  info.derived = nullptr;
  info.first_column = e.first_column;
  info.null_spec = e.null_spec;
  info.shared = e.shared;
  info.grouped = 0;
}

bool SQLVTTableScopeLevel::GetTableInfo(const SQLString &name, SQLVTTableInfo &info) {
  for (size_t i = 0; i < tables_.size(); ++i)
    if (tables_[i].table->AliasOrName() == name) {
      GetTableInfoByPos(static_cast<int32_t>(i), info);
      return true;
    }
  return false;
}

// ---- Pair level ---------------------------------------------------------------------------------

SQLVTPairScopeLevel::SQLVTPairScopeLevel(std::unique_ptr<SQLVTScopeLevel> left, std::unique_ptr<SQLVTScopeLevel> right)
    : left_(std::move(left)),
      right_(std::move(right)),
      left_cols_(left_->GetNumCols()),
      right_cols_(right_->GetNumCols()),
      left_tables_(left_->GetNumTables()),
      right_tables_(right_->GetNumTables()) {}

// Moves a right-side hit into the join's numbering: with 4 left columns, column 2 becomes 6. The
// left count is taken once, in the constructor, so both sides must be complete before they are
// joined.
void SQLVTPairScopeLevel::Shift(SQLVTScopeHit &hit) const {
  if (hit.kind == SQLVTScopeHit::SINGLE) hit.column += left_cols_;
  else
    for (int32_t &p : hit.parts) p += left_cols_;
}

// Both sides are asked even for a qualified name, so a qualifier and column known on both sides
// are ambiguous.
bool SQLVTPairScopeLevel::LookupColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) {
  SQLVTScopeHit l, r;
  bool on_left = left_->LookupColumn(qualifier, name, l);
  bool on_right = right_->LookupColumn(qualifier, name, r);
  if (on_left && on_right) Ambiguous(Qualified(qualifier, name));
  if (on_left) hit = std::move(l);
  if (on_right) {
    Shift(r);
    hit = std::move(r);
  }
  return on_left || on_right;
}

// The sides' return values are dropped; only an exception from one of them has an effect, the left
// one's first.
bool SQLVTPairScopeLevel::LookupInAggregate(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) {
  left_->LookupInAggregate(qualifier, name, hit);
  right_->LookupInAggregate(qualifier, name, hit);
  return false;
}

bool SQLVTPairScopeLevel::LookupCombinedColumn(const SQLString *qualifier, const SQLString &name,
                                               SQLVTScopeHit &hit) {
  SQLVTScopeHit l, r;
  bool on_left = left_->LookupCombinedColumn(qualifier, name, l);
  // A left hit whose table name is exactly the qualifier settles the search before the right side
  // is asked.
  if (on_left && qualifier && l.table_name && *l.table_name == *qualifier) {
    hit = std::move(l);
    return true;
  }
  bool on_right = right_->LookupCombinedColumn(qualifier, name, r);
  if (on_right) {
    // With hits on both sides, the right one is accepted only if its table name is the qualifier.
    // Unqualified, two hits are always ambiguous.
    if (on_left && !(qualifier && r.table_name && *r.table_name == *qualifier)) Ambiguous(name);
    Shift(r);
    hit = std::move(r);
    return true;
  }
  if (on_left) hit = std::move(l);
  return on_left;
}

const ColumnDescriptor *SQLVTPairScopeLevel::GetColumnDescriptor(int32_t position) {
  return position < left_cols_ ? left_->GetColumnDescriptor(position)
                               : right_->GetColumnDescriptor(position - left_cols_);
}

void SQLVTPairScopeLevel::GetColumnInfoByPos(int32_t position, SQLVTScopeHit &hit) {
  if (position < left_cols_) return left_->GetColumnInfoByPos(position, hit);
  right_->GetColumnInfoByPos(position - left_cols_, hit);
  // The right side was asked with its own numbering, so the join's position is put back.
  hit.column = position;
}

int32_t SQLVTPairScopeLevel::GetColumnNullSpec(int32_t position, SQLVTClearUnrefKeyRef *shared) {
  return position < left_cols_ ? left_->GetColumnNullSpec(position, shared)
                               : right_->GetColumnNullSpec(position - left_cols_, shared);
}

// The left side is asked first, so a table name present on both sides gives the left table without
// an error.
bool SQLVTPairScopeLevel::GetTableInfo(const SQLString &name, SQLVTTableInfo &info) {
  if (left_->GetTableInfo(name, info)) return true;
  if (!right_->GetTableInfo(name, info)) return false;
  info.first_column += left_cols_;
  return true;
}

void SQLVTPairScopeLevel::GetTableInfoByPos(int32_t index, SQLVTTableInfo &info) {
  // With 2 tables on the left, index 2 is the right side's table 0.
  if (index < left_tables_) return left_->GetTableInfoByPos(index, info);
  right_->GetTableInfoByPos(index - left_tables_, info);
  info.first_column += left_cols_;
}

// ---- Derived-table level ------------------------------------------------------------------------

bool SQLVTDerivedTableScopeLevel::LookupColumn(const SQLString *qualifier, const SQLString &name,
                                               SQLVTScopeHit &hit) {
  if (qualifier && *qualifier != name_) return false;
  SQLVTScopeHit h;
  // The qualifier is checked above and then dropped, because the inner tables' names are not
  // visible outside. A name the inner level finds twice can still throw 42I02, even when
  // qualified.
  if (!inner_->LookupColumn(nullptr, name, h) || h.kind == SQLVTScopeHit::COMBINED) return false;
  h.table_name = name_;
  // An inner table level sets this to 1, which must not show through the derived table. The table
  // node and underlying name are kept from the inner hit.
  h.from_table = 0;
  hit = std::move(h);
  return true;
}

bool SQLVTDerivedTableScopeLevel::LookupInAggregate(const SQLString *qualifier, const SQLString &name,
                                                    SQLVTScopeHit &) {
  if (qualifier && *qualifier != name_) return false;
  SQLVTScopeHit scratch;
  // Asks the inner LookupColumn on purpose: a select list's LookupInAggregate returns false for
  // every name and would let the column pass.
  if (inner_->LookupColumn(nullptr, name, scratch)) InAggregate(qualifier, name);
  return false;
}

void SQLVTDerivedTableScopeLevel::GetColumnInfoByPos(int32_t position, SQLVTScopeHit &hit) {
  inner_->GetColumnInfoByPos(position, hit);
  hit.table_name = name_;
  hit.from_table = 0;
}

// There is only one table, so the index is ignored. A null table with `derived` set marks this
// case, and the shared key is cleared in case `info` is reused.
void SQLVTDerivedTableScopeLevel::GetTableInfoByPos(int32_t, SQLVTTableInfo &info) {
  info.table = nullptr;
  info.derived = this;
  info.first_column = 0;
  info.grouped = 0;
  info.null_spec = 0;
  info.shared.reset();
}

bool SQLVTDerivedTableScopeLevel::GetTableInfo(const SQLString &name, SQLVTTableInfo &info) {
  if (name != name_) return false;
  GetTableInfoByPos(0, info);
  return true;
}

// ---- Column level -------------------------------------------------------------------------------

void SQLVTColumnScopeLevel::Fill(int32_t position, SQLVTScopeHit &hit) const {
  const SQLVTColumnInfo &c = columns_[static_cast<size_t>(position)];
  // Starts from an empty hit because LookupColumn may fill the same one repeatedly.
  hit = SQLVTScopeHit();
  hit.kind = SQLVTScopeHit::SINGLE;
  hit.column = position;
  hit.table_name = c.qualifier;
  // Points into this level's own columns, so the hit must not outlive the level.
  hit.descriptor = &c.descriptor;
  hit.table = c.table;
  hit.underlying_name = c.column_name;
  hit.null_spec = c.null_spec;
  hit.shared = c.shared;
  hit.from_table = 0;
}

bool SQLVTColumnScopeLevel::LookupColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) {
  bool found = false;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const SQLVTColumnInfo &c = columns_[i];
    if ((qualifier && c.qualifier != *qualifier) || c.descriptor.name != name) continue;
    // `hit` doubles as working state: its column is the position of the previous match.
    if (found) {
      // The same column shown twice stands down for the later entry.
      const SQLVTColumnInfo &earlier = columns_[static_cast<size_t>(hit.column)];
      // Repeats count as the same only with equal non-empty qualifiers, table names and underlying
      // column names. Selecting T.a twice resolves to the later position; T.a beside U.a makes an
      // unqualified a ambiguous.
      bool same = !c.qualifier.empty() && hit.table_name && c.qualifier == *hit.table_name && c.table && earlier.table &&
                  c.column_name && earlier.column_name && c.table->TableName() == earlier.table->TableName() &&
                  *c.column_name == *earlier.column_name;
      if (!same) Ambiguous(Qualified(qualifier, name));
    }
    found = true;
    Fill(static_cast<int32_t>(i), hit);
  }
  if (!found) return LookupCombinedColumn(qualifier, name, hit);
  // A listed column that shares its name with a visible combined column is ambiguous too. The
  // scratch hit keeps the found column intact.
  SQLVTScopeHit scratch;
  if (LookupCombinedColumn(qualifier, name, scratch)) Ambiguous(Qualified(qualifier, name));
  return true;
}

bool SQLVTColumnScopeLevel::LookupCombinedColumn(const SQLString *qualifier, const SQLString &name,
                                                 SQLVTScopeHit &hit) {
  if (!inner_) return false;
  SQLVTScopeHit h;
  if (!inner_->LookupCombinedColumn(qualifier, name, h)) return false;
  for (int32_t &p : h.parts) {
    // Translates an inner position to the select list's. With map {-1, 0, 1}, parts {1, 2} become
    // {0, 1}, while parts {0, 1} fail because column 0 is not shown. One missing part hides the
    // whole combined column, and a position outside the map counts as missing.
    int32_t shown = p >= 0 && p < static_cast<int32_t>(map_.size()) ? map_[static_cast<size_t>(p)] : -1;
    if (shown < 0) return false;
    p = shown;
  }
  hit = std::move(h);
  return true;
}

const ColumnDescriptor *SQLVTColumnScopeLevel::GetColumnDescriptor(int32_t position) {
  return &columns_[static_cast<size_t>(position)].descriptor;
}

void SQLVTColumnScopeLevel::GetColumnInfoByPos(int32_t position, SQLVTScopeHit &hit) { Fill(position, hit); }

int32_t SQLVTColumnScopeLevel::GetColumnNullSpec(int32_t position, SQLVTClearUnrefKeyRef *shared) {
  const SQLVTColumnInfo &c = columns_[static_cast<size_t>(position)];
  // The caller may pass null when it needs only the code.
  if (shared) *shared = c.shared;
  return c.null_spec;
}
