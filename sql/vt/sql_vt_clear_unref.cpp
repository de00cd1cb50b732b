// The clear-and-unref node (sql/vt/sql_vt_clear_unref.h).
#include "sql/vt/sql_vt_clear_unref.h"

#include "sql/core/sql_trace.h"
#include "sql/rs/sql_rs_clear_unref.h"

namespace {
// Sorts a query's result columns into groups by the kind the innermost scope level reports for
// each, then turns each group into one operation of a row source laid over the input's.
// MapColumnNamesToIds fills the groups, and DoCreateRS and Dump read them, so resolution has to
// come first: before it the groups are unset and the row source would get an empty operation list.
const char kModule[] = "VTNode\\SQLVTClearUnref";

void DumpIds(const std::vector<int32_t> &ids) {
  SQLTrace &t = SQLTrace::Instance();
  t << "ColumnIds: ";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) t << ",";
    t << ids[i];
  }
}

// The label brings its own opening parenthesis, which is closed here after the indented lines. A
// null key leaves out the "Key: " line.
void DumpSpec(const char *label, const std::vector<int32_t> &ids, const SQLVTClearUnrefKey *key) {
  SQLTrace &t = SQLTrace::Instance();
  t << label;
  t.EndLine();
  t.Indent();
  DumpIds(ids);
  if (key) {
    t.EndLine();
    t << "Key: ";
    key->Dump();
  }
  t.EndLine();
  t.Unindent();
  t << ")";
  t.EndLine();
}
}  // namespace

void SQLVTClearUnrefKey::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  t << "ClearUnrefKey(" << number_ << ",";
  key_->Dump();
  t << ")";
}

SQLVTSCSearchCondPtr SQLVTClearUnref::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTClearUnref", "BuildRetryFilter");
}

SQLVTNodePtr SQLVTClearUnref::MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                                  int32_t flags, const SQLVTOuterList *outer,
                                                  SQL_WHERE_USED *listener) {
  // The input goes first because the level read below is the innermost one once the input is
  // resolved.
  input_ = SQLVTNodeSend(std::move(input_), &SQLVTNode::MapColumnNamesToIds, scope, ctx, flags | 0x2, outer, listener);
  SQLVTScopeLevel &level = *scope.Innermost();
  num_cols_ = level.GetNumCols();
  for (int32_t i = 0; i < num_cols_; ++i) {
    SQLVTClearUnrefKeyRef key;
    // With kinds 1, 0, 3, 3 and key number 5 on the last two, clear_ becomes {0}, specs_ gets one
    // group with columns {2, 3}, and column 1 is in no list.
    switch (level.GetColumnNullSpec(i, &key)) {
      case 1:
        if (!clear_) clear_.emplace();
        clear_->push_back(i);
        break;
      case 2:
        if (!unref_) unref_.emplace();
        unref_->push_back(i);
        break;
      case 3: {
        if (!key) SQLInternalError(kModule, __LINE__, "Column %d without its clear-and-unref key", i);
        if (!specs_) specs_.emplace();
        SQLVTClearUnrefSpec *spec = nullptr;
        // Groups are matched by key number, not by key object, so the key of the first column
        // found stays the group's key.
        for (SQLVTClearUnrefSpec &s : *specs_)
          if (s.key->Number() == key->Number()) spec = &s;
        // The pointer into the vector is used at once and looked up again for each column, since a
        // later emplace_back may move the elements.
        if (!spec) spec = &specs_->emplace_back(key);
        spec->columns.push_back(i);
        break;
      }
      default: break;
    }
  }
  return self;
}

SQLRowSourcePtr SQLVTClearUnref::DoCreateRS() {
  using Op = SQLRSClearUnref::SQLRSClearUnrefOp;
  SQLRowSourcePtr rs = input_->CreateRS();
  SQLRSClearUnref::OpList ops;
  // The lists are passed without a move, so the node keeps them for Dump.
  if (unref_) ops.push_back(std::make_unique<Op>(*unref_, Op::UNREF));
  if (clear_) ops.push_back(std::make_unique<Op>(*clear_, Op::CLEAR));
  if (specs_)
    for (const SQLVTClearUnrefSpec &s : *specs_) {
      std::vector<SQLRSSCValueExprPtr> values;
      for (const auto &v : s.key->Key().Values()) values.push_back(v->CreateRSValueExpr());
      ops.push_back(std::make_unique<Op>(s.columns, Op::CLEAR_UNREF, std::move(values)));
    }
  return std::make_unique<SQLRSClearUnref>(std::move(rs), std::move(ops), SQLRSClearUnref::FillCharacter());
}

void SQLVTClearUnref::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "VTClearUnref(";
  t.EndLine();
  t.Indent();
  if (clear_) DumpSpec("ClearSpec(", *clear_, nullptr);
  if (unref_) DumpSpec("UnrefSpec(", *unref_, nullptr);
  if (specs_)
    for (const SQLVTClearUnrefSpec &s : *specs_) DumpSpec("ClearUnrefSpec(", s.columns, s.key.get());
  t << "Child:";
  t.EndLine();
  t.Indent();
  input_->Dump();
  // The child may already have ended its last line; the test avoids an empty one.
  if (!t.AtLineStart()) t.EndLine();
  t.Unindent();
  t.Unindent();
  t << ")";
  t.EndLine();
}
