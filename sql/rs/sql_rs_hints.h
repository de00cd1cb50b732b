// SQLHints: the hints a query block gives the driver (array fetching, its size, the rows per
// request, ordered, a free text, all or first rows, no hints of the driver's own), each behind
// its bit of the mask. SQLRSHints: the row source the validated tree puts over the row-source tree
// of a query block with hints; the optimizer's Rewrite hands the hints down and removes the node.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "sql/core/sql_string.h"
#include "sql/core/sql_token_string.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_row_source.h"

class SQLHints {
 public:
  enum : int32_t {
    ARRAY_FETCHING = 1,
    ARRAY_FETCHING_SIZE = 2,
    BUFFER_SIZE = 4,
    ORDERED = 8,
    STRING = 16,
    ROW_MODE = 32,
    NO_HINTS = 64,
  };

  int32_t Mask() const { return mask_; }

  void SetArrayFetching(int32_t v) { Set(ARRAY_FETCHING, array_fetching_, v); }
  void SetArrayFetchingSize(int32_t v) { Set(ARRAY_FETCHING_SIZE, array_fetching_size_, v); }
  void SetBufferSize(int32_t v) { Set(BUFFER_SIZE, buffer_size_, v); }
  void SetOrdered() { mask_ |= ORDERED; }
  void SetString(const SQLString &text) {
    mask_ |= STRING;
    string_ = text;
  }
  void SetRowMode(int32_t v) { Set(ROW_MODE, row_mode_, v); }
  void SetNoHints() { mask_ |= NO_HINTS; }

  // True with the value when the hint is present; else false, `out` untouched.
  bool GetArrayFetching(int32_t &out) const { return Get(ARRAY_FETCHING, array_fetching_, out); }
  bool GetArrayFetchingSize(int32_t &out) const { return Get(ARRAY_FETCHING_SIZE, array_fetching_size_, out); }
  bool GetBufferSize(int32_t &out) const { return Get(BUFFER_SIZE, buffer_size_, out); }
  bool IsOrdered() const { return (mask_ & ORDERED) != 0; }
  bool GetString(SQLString &out) const {
    if (!(mask_ & STRING) || !string_) return false;
    out = *string_;
    return true;
  }
  bool GetRowMode(int32_t &out) const { return Get(ROW_MODE, row_mode_, out); }
  bool HasNoHints() const { return (mask_ & NO_HINTS) != 0; }

  // What a driver gets of the hints: (310), a token group per hint present but the buffer size, in
  // mask order, then (41). The string hint travels with its terminating NUL.
  void WriteTokens(SQLTokenString &tokens) const {
    tokens.AppendToken(SQLNWTRSHints);
    if (mask_ & ARRAY_FETCHING)
      tokens.AppendToken(array_fetching_ == 1 ? SQLNWTHintsArrayFetchingEnabled : SQLNWTHintsArrayFetchingDisabled);
    if (mask_ & ARRAY_FETCHING_SIZE) {
      tokens.AppendToken(SQLNWTHintsArrayFetchingSize);
      tokens.AppendBs4(array_fetching_size_);
    }
    if (mask_ & ORDERED) tokens.AppendToken(SQLNWTHintsOrdered);
    if ((mask_ & STRING) && string_) {
      tokens.AppendToken(SQLNWTHintsStringHint);
      tokens.AppendMemory(string_->c_str(), string_->size() + 1);
    }
    if (mask_ & ROW_MODE) tokens.AppendToken(row_mode_ == 0 ? SQLNWTHintsRowModeAllRows : SQLNWTHintsRowModeFirstRows);
    if (mask_ & NO_HINTS) tokens.AppendToken(SQLNWTHintsNoHints);
    tokens.AppendToken(SQLNWTTerminator);
  }

  // "SQLHints(" and, one step deeper, a line per hint present; ")".
  void Dump() const {
    SQLTrace &t = SQLTrace::Instance();
    if (t.Flags() == 0) return;
    t << "SQLHints(";
    t.Indent();
    t.EndLine();
    if (mask_ & ARRAY_FETCHING) t << "Array fetching: " << (array_fetching_ == 1), t.EndLine();
    if (mask_ & ARRAY_FETCHING_SIZE) t << "Array fetching size: " << int(array_fetching_size_), t.EndLine();
    if (mask_ & BUFFER_SIZE) t << "Buffer size: " << int(buffer_size_), t.EndLine();
    if (mask_ & ORDERED) t << "Ordered", t.EndLine();
    if ((mask_ & STRING) && string_) t << "String: \"" << *string_ << "\"", t.EndLine();
    if (mask_ & ROW_MODE) t << (row_mode_ == 0 ? "Row mode: all" : "Row mode: first"), t.EndLine();
    if (mask_ & NO_HINTS) t << "No hints hint", t.EndLine();
    t.Unindent();
    t << ")";
  }

 private:
  void Set(int32_t bit, int32_t &field, int32_t v) {
    mask_ |= bit;
    field = v;
  }
  bool Get(int32_t bit, int32_t field, int32_t &out) const {
    if (!(mask_ & bit)) return false;
    out = field;
    return true;
  }

  int32_t mask_ = 0;
  int32_t buffer_size_ = 0;
  int32_t array_fetching_size_ = 0;
  int32_t array_fetching_ = 0;
  int32_t row_mode_ = 0;
  std::optional<SQLString> string_;  // a copy of a record has its own
};

class SQLRSHints : public SQLRowSource {
 public:
  SQLRSHints(const SQLHints &hints, SQLRowSourcePtr child) : hints_(hints), child_(std::move(child)) {}

  const SQLHints &Hints() const { return hints_; }
  SQLRowSource *Child() const { return child_.get(); }

  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override {
    child_->GetColumnRefs(depth, mode, list);
  }
  bool RejectsAllOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override {
    return child_->RejectsAllOnNullifiedCols(depth, intervals);
  }
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override {
    child_->CRefs2ParameterRefs(depth, columns, parameters);
  }
  // The child gets the info; the node writes no trace line.
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override {
    child_ = SQLRSSend(std::move(child_), &SQLRowSource::SimplifyTree, info);
    return self;
  }
  // The subtree is rewritten with the hints in effect, the node's own ordered, row mode, no-hints
  // and string hints over those from above; the child gets the node's own hints; the node goes.
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) override {
    SQLHints merged = hints ? *hints : hints_;
    if (hints) {
      if (hints_.IsOrdered()) merged.SetOrdered();
      int32_t mode;
      if (hints_.GetRowMode(mode)) merged.SetRowMode(mode);
      if (hints_.HasNoHints()) merged.SetNoHints();
      SQLString text;
      if (hints_.GetString(text)) merged.SetString(text);
    }
    child_ = SQLRSSend(std::move(child_), &SQLRowSource::Rewrite, &merged, filters);
    child_->PushHints(hints_);
    SQLRowSourcePtr child = std::move(child_);
    self.reset();
    return child;
  }
  void OptimizeNode() override { Stop("OptimizeNode"); }
  void PushHints(const SQLHints &) override { Stop("PushHints"); }
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr, SQLRSSCSearchCondPtr, SQLRSSCSearchCondPtr &) override {
    Stop("PushFilter");
  }
  SQLRowSourcePtr PullFilter(SQLRowSourcePtr, SQLRSSCSearchCondPtr &) override { Stop("PullFilter"); }
  SQLRowSourcePtr PullNullify(SQLRowSourcePtr, std::unique_ptr<intList> &, SQLRSSCSearchCondPtr &) override {
    Stop("PullNullify");
  }
  bool PushSort(std::unique_ptr<SQLSortSpecList> &, int32_t &) override { Stop("PushSort"); }
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr, std::unique_ptr<SQLRSGroupColList> &,
                            std::unique_ptr<SQLRSGroupSpecList> &, int32_t &) override {
    Stop("PushGroup");
  }
  SQLRowSourcePtr PushProject(SQLRowSourcePtr, SQLRSSCValueExprRefPtrList &, int32_t &) override {
    Stop("PushProject");
  }
  bool RowSetIsPrepared() override { return child_->RowSetIsPrepared(); }
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override {
    hints_.WriteTokens(tokens);
    child_->createTokenString(tokens, level, outer_refs);
  }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance, int32_t &tables,
                              pSQLRSSCSearchCondList *filters, int32_t &combined) override {
    child_ = SQLRSSend(std::move(child_), &SQLRowSource::CombineJoin, instance, tables, filters, combined);
    return self;
  }
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) override {
    return NatSubqueryStub("SQLRSHints", stack);
  }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                AlMemGroup *group) override {
    return QPSubqueryStub("SQLRSHints", columns, bindings, group);
  }

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override {
    return std::make_unique<SQLRSHints>(hints_, child_->Clone(ctx));
  }
  void DoPrepare(SQLPrepareContext &ctx) override { child_->Prepare(ctx); }
  int32_t DoGetNumCols() override { return child_->GetNumCols(); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override {
    return child_->GetColumnDescriptor(column);
  }
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override { return child_->GetValueStoreAddr(column); }
  void DoSetMaxRows(int32_t limit) override { child_->SetMaxRows(limit); }
  void DoExec() override { child_->Exec(); }
  int32_t DoFetch() override { return child_->Fetch() != 0 ? 1 : 0; }
  int32_t DoSkipRows(int32_t count) override { return child_->SkipRows(count); }
  void DoBreak() override { child_->Break(); }
  void Dump() override {
    SQLTrace &t = SQLTrace::Instance();
    if (t.Flags() == 0) return;
    t << "SQLRSHints(";
    t.Indent();
    t.EndLine();
    t << "Hints: ";
    hints_.Dump();
    t.EndLine();
    t << "Child: ";
    child_->DumpColumnDescriptors();
    t.Unindent();
    t << ")";
  }
  int32_t AcceptChildren(SQLVisitor &visitor) override {
    int32_t r = child_->Accept(visitor);
    visitor.Visit(this);
    visitor.ReplaceTop(this);
    return r;
  }

 private:
  [[noreturn]] static void Stop(const char *message) {
    SQLRowSource::Unexpected("RowSource\\SQLRSHints", __LINE__, "SQLRSHints", message);
  }

  SQLHints hints_;
  SQLRowSourcePtr child_;
};
