// SQLRSPrepare: reads the whole result of its child at the first Fetch (or SkipRows) after Exec
// into a value-store buffer (spilling beyond the cache rows) and hands the rows out of it. Rewrite
// removes it when the child materialises its rows by itself (a sort, a grouping).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_vs_buffer.h"
#include "sql/rsexpr/sql_row_source.h"

// Stands between a child and its reader without changing columns or rows, so questions about
// column references, descriptors and row limits go straight to the child. Only the value stores
// are its own, filled from the buffer at each fetch. Most of the push-down and pull-up steps end
// in Stop: the tree must be built and rewritten so that they do not reach this node.
class SQLRSPrepare : public SQLRowSource {
 public:
  explicit SQLRSPrepare(SQLRowSourcePtr child) : child_(std::move(child)) {}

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
  // The usage information goes down unchanged, since column numbers here are the child's.
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override {
    child_ = SQLRSSend(std::move(child_), &SQLRowSource::SimplifyTree, info);
    return self;
  }
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) override;
  void OptimizeNode() override { child_->OptimizeNode(); }
  void PushHints(const SQLHints &hints) override { child_->PushHints(hints); }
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
  // A projection's Rewrite calls this on its child, so a prepare node that survives its own
  // Rewrite must not sit directly below a projection.
  SQLRowSourcePtr PushProject(SQLRowSourcePtr, SQLRSSCValueExprRefPtrList &, int32_t &) override {
    Stop("PushProject");
  }
  // Rewrite puts this question to its own child, so no prepare node may be left there, nor below a
  // projection or nullify node, which pass the question on.
  bool RowSetIsPrepared() override { Stop("RowSetIsPrepared"); }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr, std::unique_ptr<SQLDBInstance> &, int32_t &, pSQLRSSCSearchCondList *,
                              int32_t &) override {
    Stop("CombineJoin");
  }
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) override {
    return NatSubqueryStub("SQLRSPrepare", stack);
  }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                AlMemGroup *group) override {
    return QPSubqueryStub("SQLRSPrepare", columns, bindings, group);
  }

 protected:
  // Only the child is cloned. Buffer, cursor and store addresses belong to one prepared node, so
  // the clone needs its own Prepare.
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override {
    return std::make_unique<SQLRSPrepare>(child_->Clone(ctx));
  }
  void DoPrepare(SQLPrepareContext &ctx) override;
  int32_t DoGetNumCols() override { return child_->GetNumCols(); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override { return child_->GetColumnDescriptor(column); }
  // Valid only after Prepare, and only until the next one, which assigns the vector anew.
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override { return &output_[size_t(column)]; }
  // Rows pass one to one, so the limit means the same for the child.
  void DoSetMaxRows(int32_t limit) override { child_->SetMaxRows(limit); }
  void DoExec() override;
  int32_t DoFetch() override;
  int32_t DoSkipRows(int32_t count) override;
  void DoBreak() override;
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

 private:
  [[noreturn]] static void Stop(const char *message);
  // Runs at most once per Exec, from the first fetch or after a complete first skip.
  void Load();
  // Puts the cursor on the next row (the first after Exec); false when there is none.
  bool Advance();
  void Forget();

  SQLRowSourcePtr child_;
  std::vector<SQLValueStore> output_;
  // Set by Exec: the cursor then stands before row 0, which an unsigned index cannot express.
  bool first_fetch_ = false;
  // True once the child has nothing more to give for this execution, even if `rows_` is empty.
  bool loaded_ = false;
  int32_t column_count_ = 0;
  std::unique_ptr<SQLVSBuffer> buffer_;
  // The child's stores, not owned here; collected in Prepare and read by Load.
  std::vector<SQLValueStore *> child_stores_;
  std::vector<const ColumnDescriptor *> descriptors_;
  // Buffer references in delivery order; skipping erases entries here, not in the buffer.
  std::vector<SQLRowRef> rows_;
  size_t cursor_ = 0;  // the current entry of rows_
};
