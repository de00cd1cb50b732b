// The retry keys, the retry condition and the retry filter node.
#include "sql/vt/sql_vt_retry.h"

#include "sql/core/sql_trace.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vtsc_column_ref.h"
#include "sql/vt/sql_vtsc_conditions.h"
#include "sql/vt/sql_vtsc_function.h"
#include "sql/vt/sql_vtsc_parameter_ref.h"
#include "sql/vt/sql_vtsc_row_value.h"

namespace {
// Builds the condition that lets a query continue after a saved row, and applies it as a filter
// over the input. The key list carries a cursor that sql_build_retry_condition consumes as it
// recurses, so a caller places it with First beforehand. The filter node holds the finished
// condition and consults its active flag when a row source is created.
const char kModule[] = "VTNode\\SQLVTRetryFilter";

enum : int32_t { EQ = 0, LT = 2, GT = 3, LE = 4, GE = 5 };

std::unique_ptr<SQLVTSCRowValueConstr> Row(SQLVTSCValueExprPtr value) {
  auto row = std::make_unique<SQLVTSCGenericRowValueConstr>();
  row->AddValue(std::move(value));
  return row;
}

// The key's input_column must be set by now, as it selects the descriptor that is dereferenced
// here. An ML STRING column is reduced to one language first, so that a single string is compared.
SQLVTSCSearchCondPtr Compare(SQLStatementContext &ctx, const SQLRetrySpec &key, int32_t oper, SQLVTNode &input) {
  const ColumnDescriptor &d = *input.GetColumnDescriptor(key.input_column);
  SQLVTSCValueExprPtr column = std::make_unique<SQLVTSCColumnRef>(d, 0, key.input_column);
  if (d.type == SQL_ML_STRING) {
    ctx.MarkLanguageUsed();
    column = std::make_unique<SQLVTSCMLOneLang>(
        std::move(column), std::make_unique<SQLVTSCParameterRef>(ctx.LanguageParameter()), &ctx);
  }
  // The key list keeps ownership of the parameter; the reference receives the plain pointer.
  return std::make_unique<SQLVTSCComparison>(Row(std::move(column)), oper,
                                             Row(std::make_unique<SQLVTSCParameterRef>(key.parameter.get())));
}
}  // namespace

void SQLRetrySpecList::Append(int32_t output_column, int32_t input_column, int32_t descending,
                              std::unique_ptr<SQLParameter> parameter, std::unique_ptr<SQLValueStore> store) {
  SQLRetrySpec key;
  key.output_column = output_column;
  key.input_column = input_column;
  key.descending = descending;
  key.parameter = std::move(parameter);
  key.store = std::move(store);
  keys_.push_back(std::move(key));
}

SQLRetrySpec *SQLRetrySpecList::First() {
  cursor_ = 0;
  return Current();
}

SQLRetrySpec *SQLRetrySpecList::Next() {
  // The cursor stops one past the last key, so further calls keep returning null.
  if (cursor_ < keys_.size()) ++cursor_;
  return Current();
}

// The pointer goes into the vector, so a later Append may invalidate it.
SQLRetrySpec *SQLRetrySpecList::Current() { return cursor_ < keys_.size() ? &keys_[cursor_] : nullptr; }

SQLVTSCSearchCondPtr sql_build_retry_condition(SQLStatementContext &ctx, int32_t mode, SQLRetrySpecList &keys,
                                              SQLVTNode &input) {
  SQLRetrySpec *key = keys.Current();
  if (!key) SQLInternalError(kModule, __LINE__, "Retry condition without a key");
  // The cursor moves on before the test, so a null Current means key was the last one; key itself
  // stays valid.
  keys.Next();
  const int32_t strict = key->descending ? LT : GT;
  if (!keys.Current()) {
    // Only the last key is loosened in mode 2. With A ascending saved as 5 and B descending saved
    // as 9, row (5, 7) passes, (6, 20) passes, and (5, 9) passes in mode 2 only.
    int32_t oper = mode == 2 ? (key->descending ? LE : GE) : strict;
    return Compare(ctx, *key, oper, input);
  }
  SQLVTSCSearchCondPtr equal = Compare(ctx, *key, EQ, input);
  SQLVTSCSearchCondPtr rest = sql_build_retry_condition(ctx, mode, keys, input);
  auto both = std::make_unique<SQLVTSCAnd>(std::move(equal), std::move(rest));
  return std::make_unique<SQLVTSCOr>(Compare(ctx, *key, strict, input), std::move(both));
}

SQLVTSCSearchCondPtr SQLVTRetryFilter::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTRetryFilter", "BuildRetryFilter");
}

SQLRowSourcePtr SQLVTRetryFilter::DoCreateRS() {
  SQLRowSourcePtr rs = input_->CreateRS();
  // The flag is read once per created row source, so changing it later does not affect an existing
  // one.
  if (!active || !condition_) return rs;
  SQLRSSCSearchCondPtr condition = condition_->CreateRSSearchCond();
  return std::make_unique<SQLRSFilter>(std::move(rs), std::move(condition));
}

void SQLVTRetryFilter::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "VTRetryFilter(";
  t.EndLine();
  t.Indent();
  t << (active ? "Filter is activated" : "Filter is deactivated");
  t.EndLine();
  t << "SearchCond: ";
  t.EndLine();
  t.Indent();
  if (condition_) {
    condition_->Dump();
  } else {
    t << "-- none --";
    t.EndLine();
  }
  t.Unindent();
  t << "Child: ";
  t.EndLine();
  t.Indent();
  input_->Dump();
  t.Unindent();
  t.Unindent();
  t << ")";
  t.EndLine();
}

void SQLVTRetryFilter::CheckTypes() {
  input_->CheckTypes();
  // The condition is checked even while inactive, because the flag can be set afterwards.
  if (condition_) condition_->CheckTypes();
}

void SQLVTRetryFilter::CheckArrays() {
  input_->CheckArrays();
  if (condition_) condition_->CheckArrays();
}
