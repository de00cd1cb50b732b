// SQLRSConstLeftOuterJoin: a left outer join whose left side is one row of constants with no
// columns: the rows of its child that pass the condition, or, when none does, exactly one row of
// NULLs (an ARRAY column element by element). Rewrite folds it into the child's fetch leaf when the
// child runs wholly on one database, else moves the condition into the child; the node then only
// adds the NULL row when the child is empty. A filter from above stays above it, so that it
// applies to the NULL row too.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/rsexpr/sql_row_source.h"
#include "sql/rsexpr/sql_rs_specs.h"

class SQLRSConstLeftOuterJoin : public SQLRowSource {
 public:
  SQLRSConstLeftOuterJoin(SQLRowSourcePtr child, SQLRSSCSearchCondPtr condition);

  SQLRowSource *Child() const { return child_.get(); }
  SQLRSSCSearchCond *Condition() const { return condition_.get(); }

  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  // The node always yields a row.
  bool RejectsAllOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override { return false; }
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override;
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override;
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) override;
  void OptimizeNode() override;
  void PushHints(const SQLHints &hints) override { child_->PushHints(hints); }
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &rest) override {
    rest = std::move(condition);
    return self;
  }
  SQLRowSourcePtr PullFilter(SQLRowSourcePtr, SQLRSSCSearchCondPtr &) override { Stop("PullFilter"); }
  SQLRowSourcePtr PullNullify(SQLRowSourcePtr, std::unique_ptr<intList> &, SQLRSSCSearchCondPtr &) override {
    Stop("PullNullify");
  }
  bool PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &mode) override { return child_->PushSort(keys, mode); }
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &,
                            std::unique_ptr<SQLRSGroupSpecList> &, int32_t &accepted) override {
    accepted = 0;
    return self;
  }
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) override;
  bool RowSetIsPrepared() override { return child_->RowSetIsPrepared(); }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance, int32_t &tables,
                              pSQLRSSCSearchCondList *filters, int32_t &combined) override;
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) override {
    return NatSubqueryStub("SQLRSConstLeftOuterJoin", stack);
  }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                AlMemGroup *group) override {
    return QPSubqueryStub("SQLRSConstLeftOuterJoin", columns, bindings, group);
  }

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override;
  void DoPrepare(SQLPrepareContext &ctx) override;
  int32_t DoGetNumCols() override { return child_->GetNumCols(); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override;
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override { return &own_[size_t(column)]; }
  void DoSetMaxRows(int32_t) override {}
  void DoExec() override {
    child_->Exec();
    fetch_state_ = 1;
  }
  int32_t DoFetch() override;
  int32_t DoSkipRows(int32_t) override { return -1; }
  void DoBreak() override;
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

 private:
  [[noreturn]] static void Stop(const char *message);

  SQLRowSourcePtr child_;
  SQLRSSCSearchCondPtr condition_;
  std::vector<ColumnDescriptor> descriptors_;
  std::vector<SQLValueStore> own_;
  std::vector<SQLValueStore *> child_stores_;
  int32_t fetch_state_ = 0;
};
