// The join nodes (sql/vt/sql_vt_join.h).
#include "sql/vt/sql_vt_join.h"

#include "sql/core/sql_trace.h"
#include "sql/net/sql_rs_compnr_join.h"
#include "sql/rs/sql_rs_const_loj.h"
#include "sql/rs/sql_rs_join.h"

namespace {
// Joins two inputs, or applies a join condition to a single one, for queries whose names are
// already resolved. The nodes pass the type and array checks down to their inputs and then to the
// condition, and DoCreateRS builds the matching row source in the same order. Name resolution,
// index hints, FOR UPDATE and retry filters raise a not supported error here, so those questions
// must be settled before a join node takes its place in the tree.
const char kJoin[] = "VTNode\\SQLVTJoin";
const char kConstJoin[] = "VTNode\\SQLVTConstLeftOuterJoin";

void DumpChild(const char *label, SQLVTNode &node) {
  sql_vt_dump_under(label, [&] { node.Dump(); });
}
}  // namespace

// The indent is left open on return, and the caller must call Unindent once for each call. The
// line is ended just when dump() has left it unfinished, so nodes that end their own line cause no
// blank one.
void sql_vt_dump_under(const char *label, const std::function<void()> &dump) {
  SQLTrace &t = SQLTrace::Instance();
  t << label;
  t.EndLine();
  t.Indent();
  dump();
  if (!t.AtLineStart()) t.EndLine();
}

SQLVTJoin::SQLVTJoin(int32_t join_type, SQLVTNodePtr left, SQLVTNodePtr right, SQLVTSCSearchCondPtr condition)
    : left_(std::move(left)), right_(std::move(right)), condition_(std::move(condition)), join_type_(join_type) {}

const char *SQLVTJoin::TypeName(int32_t join_type) {
  switch (join_type) {
    case LEFT: return "LEFT OUTER JOIN";
    case RIGHT: return "RIGHT OUTER JOIN";
    case FULL: return "FULL OUTER JOIN";
    default: return "INNER JOIN";
  }
}

SQLVTSCSearchCondPtr SQLVTJoin::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) {
  sql_vt_not_supported(kJoin, __LINE__, "SQLVTJoin", "BuildRetryFilter");
}
// The filter and group nodes keep their input's answer from before resolution, so that they need
// not ask a join node.
bool SQLVTJoin::IsForUpdate() { sql_vt_not_supported(kJoin, __LINE__, "SQLVTJoin", "IsForUpdate"); }
SQLVTNodePtr SQLVTJoin::MapColumnNamesToIds(SQLVTNodePtr, SQLVTScope &, SQLStatementContext &, int32_t,
                                            const SQLVTOuterList *, SQL_WHERE_USED *) {
  sql_vt_not_supported(kJoin, __LINE__, "SQLVTJoin", "MapColumnNamesToIds");
}
void SQLVTJoin::SetIndexHintsOnTables(SQLVTIndexHintList &) {
  sql_vt_not_supported(kJoin, __LINE__, "SQLVTJoin", "SetIndexHintsOnTables");
}

// The result is the left input's columns followed by the right's. With 3 columns on the left,
// column 4 is column 1 of the right.
const ColumnDescriptor *SQLVTJoin::GetColumnDescriptor(int32_t column) {
  int32_t n = left_->GetNumCols();
  return column < n ? left_->GetColumnDescriptor(column) : right_->GetColumnDescriptor(column - n);
}

void SQLVTJoin::CheckTypes() {
  left_->CheckTypes();
  right_->CheckTypes();
  if (condition_) condition_->CheckTypes();
}

void SQLVTJoin::CheckArrays() {
  left_->CheckArrays();
  right_->CheckArrays();
  if (condition_) condition_->CheckArrays();
}

SQLRowSourcePtr SQLVTJoin::DoCreateRS() {
  // Separate statements fix the order left, right, condition; as arguments of one call they could
  // be evaluated in any order. A join without a condition passes null on.
  SQLRowSourcePtr l = left_->CreateRS();
  SQLRowSourcePtr r = right_->CreateRS();
  SQLRSSCSearchCondPtr c = condition_ ? condition_->CreateRSSearchCond() : nullptr;
  return std::make_unique<SQLRSJoin>(join_type_, std::move(l), std::move(r), std::move(c));
}

void SQLVTJoin::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << DumpLabel();
  t.EndLine();
  t.Indent();
  t << "JoinType: " << TypeName(join_type_);
  t.EndLine();
  DumpExtra();
  DumpChild("LeftChild:", *left_);
  // Closes the indent DumpChild left open, so that the RightChild label lines up with LeftChild.
  t.Unindent();
  DumpChild("RightChild:", *right_);
  if (condition_) {
    t.Unindent();
    sql_vt_dump_under("JoinCond:", [&] { condition_->Dump(); });
  }
  // Two indents are open here with or without a condition: that of the last labelled part and that
  // of the node itself.
  t.Unindent();
  t.Unindent();
  t << ")";
}

// The two lists are parallel: entry i of parameters belongs to entry i of columns, so parameters
// must not be the shorter one.
SQLVTCompnrJoin::SQLVTCompnrJoin(SQLVTNodePtr left, SQLVTNodePtr right, int32_t join_type,
                                 SQLVTSCSearchCondPtr condition, const std::list<int32_t> &columns,
                                 const std::list<SQLParameter *> &parameters, SQLParameter *further)
    : SQLVTJoin(join_type, std::move(left), std::move(right), std::move(condition)),
      columns_(columns.begin(), columns.end()),
      parameters_(parameters.begin(), parameters.end()),
      further_(further) {}

// Repeats the base method's steps because the row source is of another class, which also takes the
// column numbers and their parameters.
SQLRowSourcePtr SQLVTCompnrJoin::DoCreateRS() {
  SQLRowSourcePtr l = left_->CreateRS();
  SQLRowSourcePtr r = right_->CreateRS();
  SQLRSSCSearchCondPtr c = condition_ ? condition_->CreateRSSearchCond() : nullptr;
  intList columns(columns_.begin(), columns_.end());
  return std::make_unique<SQLRSCompnrJoin>(JoinType(), std::move(l), std::move(r), std::move(c),
                                           pSQLParameterList(parameters_.begin(), parameters_.end()), further_, columns);
}

void SQLVTCompnrJoin::DumpExtra() {
  SQLTrace &t = SQLTrace::Instance();
  for (size_t i = 0; i < columns_.size(); ++i) {
    t << "ColumnId: " << columns_[i] << " Parameter: ";
    // A column may have a null parameter; its line then ends after the label.
    if (parameters_[i]) parameters_[i]->Log();
    t.EndLine();
  }
}

// Unlike in SQLVTJoin, the condition is required: the checks, DoCreateRS and Dump use it without a
// null test.
SQLVTConstLeftOuterJoin::SQLVTConstLeftOuterJoin(SQLVTNodePtr child, SQLVTSCSearchCondPtr condition)
    : child_(std::move(child)), condition_(std::move(condition)) {}

SQLVTSCSearchCondPtr SQLVTConstLeftOuterJoin::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *,
                                                               SQLRetrySpecList &) {
  sql_vt_not_supported(kConstJoin, __LINE__, "SQLVTConstLeftOuterJoin", "BuildRetryFilter");
}
bool SQLVTConstLeftOuterJoin::IsForUpdate() {
  sql_vt_not_supported(kConstJoin, __LINE__, "SQLVTConstLeftOuterJoin", "IsForUpdate");
}
SQLVTNodePtr SQLVTConstLeftOuterJoin::MapColumnNamesToIds(SQLVTNodePtr, SQLVTScope &, SQLStatementContext &, int32_t,
                                                          const SQLVTOuterList *, SQL_WHERE_USED *) {
  sql_vt_not_supported(kConstJoin, __LINE__, "SQLVTConstLeftOuterJoin", "MapColumnNamesToIds");
}
void SQLVTConstLeftOuterJoin::SetIndexHintsOnTables(SQLVTIndexHintList &) {
  sql_vt_not_supported(kConstJoin, __LINE__, "SQLVTConstLeftOuterJoin", "SetIndexHintsOnTables");
}

void SQLVTConstLeftOuterJoin::CheckTypes() {
  child_->CheckTypes();
  condition_->CheckTypes();
}

void SQLVTConstLeftOuterJoin::CheckArrays() {
  child_->CheckArrays();
  condition_->CheckArrays();
}

SQLRowSourcePtr SQLVTConstLeftOuterJoin::DoCreateRS() {
  // The child's row source is made in a statement of its own, so it exists before the condition's
  // is built.
  SQLRowSourcePtr rs = child_->CreateRS();
  return std::make_unique<SQLRSConstLeftOuterJoin>(std::move(rs), condition_->CreateRSSearchCond());
}

void SQLVTConstLeftOuterJoin::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "VTConstLeftOuterJoin(";
  t.EndLine();
  t.Indent();
  DumpChild("Child:", *child_);
  t.Unindent();
  sql_vt_dump_under("JoinCond:", [&] { condition_->Dump(); });
  // The first call closes the JoinCond indent, the second the node's own. The line is left open
  // after the bracket for the caller to end.
  t.Unindent();
  t.Unindent();
  t << ")";
}
