// The column reference: collected by level, prepared against the rows of the prepare context,
// turned into a parameter reference for an outer column that a fetch leaf ships.
#include "sql/rsexpr/sql_rssc_column_ref.h"

#include <string>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_row_source.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"

// Stands for a column of a row that a row source fills, so evaluation has nothing to do: Prepare
// finds the column's store and readers use it directly. Level plus depth decides which block a
// reference belongs to during a walk: 0 is the block the walk asks about, a negative sum one
// outside it.
SQLRSSCColumnRef::SQLRSSCColumnRef(int32_t level, int32_t column, const ColumnDescriptor &descriptor)
    : column_(column), level_(level), descriptor_(descriptor) {}

void SQLRSSCColumnRef::Accept(SQLVisitor &visitor) { visitor.Visit(this); }

void SQLRSSCColumnRef::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  int32_t at = level_ + depth;
  // Mode 0 collects outer references, mode 1 those of the block itself. Level -1 is outer at depth
  // 0 but belongs to the block at depth 1.
  if ((mode == 0 && at < 0) || (mode == 1 && at == 0)) list.push_back(this);
}

SQLLogicValue SQLRSSCColumnRef::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  if (level_ + depth != 0) return SQL_UNKNOWN;
  // An array column is never reported as NULL as a whole.
  if (descriptor_.depth != 1) return SQL_FALSE;
  return SQLIntervalsContain(intervals, column_) ? SQL_TRUE : SQL_UNKNOWN;
}

SQLValueStore *SQLRSSCColumnRef::Prepare(SQLPrepareContext &ctx) {
  store_ = ctx.Levels().ValueStore(level_, column_);
  return store_;
}

SQLRSSCValueExprPtr SQLRSSCColumnRef::CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth,
                                                          const intList &columns,
                                                          const pSQLParameterList &parameters) {
  if (level_ + depth != 0) return self;
  // The two lists run in parallel: with columns 4 and 7, column 7 becomes the second parameter.
  // The caller must go on with the returned pointer.
  for (size_t k = 0; k < columns.size() && k < parameters.size(); ++k)
    if (columns[k] == column_) return std::make_unique<SQLRSSCParameterRef>(parameters[k]);
  return self;
}

void SQLRSSCColumnRef::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "ColumnRef(" << level_ << "," << column_;
  if (trace.IsSet(SQL_TRACE_DUMPS)) trace << "," << descriptor_;
  trace << ")";
}

SQLRSSCValueExprPtr SQLRSSCColumnRef::Clone(SQLCloneContext *) const {
  return std::make_unique<SQLRSSCColumnRef>(level_, column_, descriptor_);
}

void SQLRSSCColumnRef::LookupColumnDescriptor(const SQLVisitor &visitor) {
  // Level 0 is the top entry; with three entries, level -1 reads index 1.
  SQLRowSource *rs = visitor.StackAt(visitor.StackCount() - 1 + level_);
  if (rs == nullptr || level_ > 0)
    throw SQLException("QP000", 215,
                       "Column reference outside the row sources visited: level " + std::to_string(level_));
  descriptor_ = *rs->GetColumnDescriptor(column_);
}
