// The select item's take operations and dump.
#include "sql/vt/sql_vt_clause.h"

#include "sql/core/sql_trace.h"

namespace {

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
