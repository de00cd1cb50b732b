// SQLRSFilter: the rows of its child for which its condition is TRUE. Rewrite pushes the condition
// into the child and keeps only what the child leaves (or goes); as a receiver it absorbs
// conditions from above (its own conjuncts first), lets sorts through, lets a grouping below it
// when its condition reads only columns the grouping shows unchanged, and lets a projection below
// it after adding the columns its condition reads.
#pragma once
#include <cstdint>
#include <memory>

#include "sql/rsexpr/sql_row_source.h"
#include "sql/rsexpr/sql_rs_specs.h"

class SQLRSFilter : public SQLRowSource {
 public:
  SQLRSFilter(SQLRowSourcePtr child, SQLRSSCSearchCondPtr condition);

  SQLRowSource *Child() const { return child_.get(); }
  SQLRSSCSearchCond &Condition() const { return *condition_; }
  // The condition handed over (the filter keeps none until it is given one back).
  SQLRSSCSearchCondPtr TakeCondition() { return std::move(condition_); }
  void SetCondition(SQLRSSCSearchCondPtr condition) { condition_ = std::move(condition); }

  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  bool RejectsAllOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override;
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override;
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) override;
  void OptimizeNode() override;
  void PushHints(const SQLHints &hints) override { child_->PushHints(hints); }
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &rest) override;
  SQLRowSourcePtr PullFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr &pulled) override;
  SQLRowSourcePtr PullNullify(SQLRowSourcePtr self, std::unique_ptr<intList> &columns,
                              SQLRSSCSearchCondPtr &condition) override {
    columns.reset();
    condition.reset();
    return self;
  }
  bool PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &mode) override { return child_->PushSort(keys, mode); }
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &columns,
                            std::unique_ptr<SQLRSGroupSpecList> &specs, int32_t &accepted) override;
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) override;
  bool RowSetIsPrepared() override { return child_->RowSetIsPrepared(); }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance, int32_t &tables,
                              pSQLRSSCSearchCondList *filters, int32_t &combined) override;
  SQLRowSourcePtr CreateLeftOuterJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &fetch,
                                      SQLRSSCSearchCondPtr &condition, int32_t &accepted) override;
  SQLRowSourcePtr CreateJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &other,
                             SQLRSSCSearchCondPtr &condition, int32_t &accepted) override;
  // The child takes the condition first; what it leaves stays in force in a filter above the node
  // the message returns.
  SQLRowSourcePtr CreateConstLeftOuterJoin(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition) override;
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) override {
    return NatSubqueryStub("SQLRSFilter", stack);
  }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                AlMemGroup *group) override {
    return QPSubqueryStub("SQLRSFilter", columns, bindings, group);
  }

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override;
  void DoPrepare(SQLPrepareContext &ctx) override;
  int32_t DoGetNumCols() override { return child_->GetNumCols(); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override { return child_->GetColumnDescriptor(column); }
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override { return child_->GetValueStoreAddr(column); }
  // Rows may be dropped: no limit goes down.
  void DoSetMaxRows(int32_t) override {}
  void DoExec() override { child_->Exec(); }
  int32_t DoFetch() override;
  int32_t DoSkipRows(int32_t) override { return -1; }
  void DoBreak() override;
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

 private:
  // The child takes the condition; what it leaves (or null) comes back.
  SQLRSSCSearchCondPtr OfferCondition();

  SQLRowSourcePtr child_;
  SQLRSSCSearchCondPtr condition_;
};
