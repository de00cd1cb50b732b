// Column references: the type rule, the renumbering, the copy and the run-time form; the
// combined column's hand-over of its parts.
#include "sql/vt/sql_vtsc_column_ref.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vtsc_row_value.h"

SQLVTSCValueExprPtr SQLVTSCColumnRef::Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t) {
  int32_t own = descriptor_.type;
  if (type == own || (own == SQL_INTEGER && type == SQL_REAL) || (own == SQL_STRING && type == SQL_ML_STRING))
    return self;
  throw SQLExSyntaxError("42T12",
                         "Type conflict on column '" + descriptor_.name + "'. Type " + SQLTypeToString(type) +
                             " expected",
                         line);
}

SQLVTSCValueExprPtr SQLVTSCColumnRef::Clone() const {
  return std::make_unique<SQLVTSCColumnRef>(descriptor_, level_, position_);
}

SQLRSSCValueExprPtr SQLVTSCColumnRef::CreateRSValueExpr() {
  return std::make_unique<SQLRSSCColumnRef>(level_, position_, descriptor_);
}

void SQLVTSCColumnRef::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags()) t << "ColumnRef(" << static_cast<int>(level_) << "," << static_cast<int>(position_) << ")";
}

void SQLVTSCColumnRef::MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) {
  if (level == level_) position_ = mapping.Map(position_);
}

SQLVTSCValueExprPtr SQLVTSCPseudoColumnRef::TakeSinglePart(std::unique_ptr<SQLVTSCPseudoColumnRef> self) {
  if (self->parts_.empty()) return nullptr;
  SQLVTSCValueExprPtr part = std::move(self->parts_.front());
  self->parts_.pop_front();
  return part;
}

std::unique_ptr<SQLVTSCPseudoColRowValueConstr> SQLVTSCPseudoColumnRef::ToRowValueConstr(
    std::unique_ptr<SQLVTSCPseudoColumnRef> self) {
  auto row = std::make_unique<SQLVTSCPseudoColRowValueConstr>(std::move(self->parts_), self->name_);
  row->line = self->line;
  return row;
}
