// The select item's take operations and dump; the SET clauses' resolution and dump.
#include "sql/vt/sql_vt_clause.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vt_scope.h"

namespace {

// Moves names out of select items and carries SET clauses from column names to checked, typed
// assignments. Taking a name empties its field, so a second take yields none. For SET clauses the
// order matters: MapColumnNamesToIds must run first, because CheckArrays and CheckTypes find the
// target column through the number it stores. The dumps write nothing while the trace flags are 0.
std::optional<SQLString> Take(std::unique_ptr<SQLVTName> &part) {
  if (!part) return std::nullopt;
  SQLString text = std::move(part->text);
  part.reset();
  return text;
}

}  // namespace

std::optional<SQLString> SQLVTSelectItem::TakeResultParameter() { return Take(target); }

std::optional<SQLString> SQLVTSelectItem::TakeAlias() { return Take(alias); }

void SQLVTSelectItem::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "VTSelectItem(";
  switch (kind) {
    case ALL: t << "*"; break;
    case TABLE_ALL:
    case COLUMN:
    case PSEUDO_COLUMN:
      if (name) t << name->Text();
      break;
    case EXPRESSION:
      if (expression) expression->Dump();
      break;
    default: break;
  }
  if (alias)
    t << ",\"" << alias->text << "\"";
  else
    t << ",NULL";
  if (target)
    t << ",:" << target->text;
  else
    t << ",NULL";
  t << ")";
}

// Runs once per clause, since success drops the name it reads; a throw leaves the name in place.
void SQLVTSetClause::MapColumnNamesToIds(SQLVTScope &scope, int32_t flags) {
  const SQLString &name = column->Text();
  SQLVTScopeHit hit;
  if (!scope.Lookup(*column, hit, false))
    throw SQLExSyntaxError("42I03", "Unknown column '" + name + "'", column->line);
  if (hit.kind == SQLVTScopeHit::SINGLE) {
    // Both paths refuse the column with QP060; the flag and the table's storage choose just the
    // message.
    if (hit.descriptor->name == "rcd_utc") {
      if (!(flags & 0x100) && hit.rcd_utc_not_stored)
        throw SQLExSyntaxError("QP060", "Unknown column 'rcd_utc'", column->line);
      throw SQLExSyntaxError("QP060", "Update on column 'rcd_utc' is not allowed", column->line);
    }
    column_number = hit.column;
  } else {
    // A combined column with the single part 7 resolves to column 7; any other number of parts is
    // refused.
    if (hit.parts.size() != 1)
      throw SQLExSyntaxError("42I63", "Combined column '" + name + "' used in SET clause", column->line);
    column_number = hit.parts[0];
  }
  // Dropped last because the messages above still use its text and line. From here on Dump prints
  // the column number instead.
  column.reset();
}

void SQLVTSetClause::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SetClause(";
  if (column)
    t << column->Text();
  else
    t << column_number;
  t << ",";
  value->Dump();
  t << ")";
}

void SQLVTSetClauseList::MapColumnNamesToIds(SQLVTScope &scope, int32_t flags) {
  for (auto &clause : items) clause->MapColumnNamesToIds(scope, flags);
}

void SQLVTSetClauseList::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SetClauseList(";
  t.EndLine();
  t.Indent();
  bool first = true;
  for (const auto &clause : items) {
    clause->Dump();
    if (!first) t << ",";
    first = false;
    t.EndLine();
  }
  t.Unindent();
  t << ")";
  t.EndLine();
}

// The numbers must be resolved against this same table, as the descriptor is dereferenced without
// a null test. A depth of 1 is an ordinary column; ML STRING passes at any depth.
void SQLVTSetClauseList::CheckArrays(SQLVTNode &table) const {
  for (const auto &clause : items) {
    const ColumnDescriptor &d = *table.GetColumnDescriptor(clause->column_number);
    if (d.type != SQL_ML_STRING && d.depth > 1)
      throw SQLExSyntaxError("42I64", "Array column '" + d.name + "' used in SET clause", clause->line);
  }
}

void SQLVTSetClauseList::CheckTypes(SQLVTNode &table) {
  for (auto &clause : items) {
    const ColumnDescriptor &d = *table.GetColumnDescriptor(clause->column_number);
    // The plain pointer names the object to call while its ownership moves into Cast; the
    // expression Cast returns then becomes the clause's value.
    SQLVTSCValueExpr *value = clause->value.get();
    clause->value = value->Cast(std::move(clause->value), d.type, 1);
  }
}
