// SQLRSNullify: the rows of its child, unchanged in number and order, with a fixed set of columns
// NULL in every row for which its condition is not TRUE (an ARRAY column element by element). The
// join combination lifts it off an operand and puts it back above the join the database evaluates
// when the database takes only bare operands. A filter from above that rejects NULL in the
// nullified columns turns it into a plain filter; a projection or grouping that no longer reads
// them removes it. It cannot be copied.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/rsexpr/sql_row_source.h"
#include "sql/rsexpr/sql_rs_specs.h"

class SQLRSNullify : public SQLRowSource {
 public:
  // `columns` in the child's numbering, distinct.
  SQLRSNullify(SQLRowSourcePtr child, std::unique_ptr<intList> columns, SQLRSSCSearchCondPtr condition);

  SQLRowSource *Child() const { return child_.get(); }
  const intList &Columns() const { return *columns_; }
  SQLRSSCSearchCond &Condition() const { return *condition_; }

  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  // The node removes no rows.
  bool RejectsAllOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override {
    return child_->RejectsAllOnNullifiedCols(depth, intervals);
  }
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override;
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override {
    child_ = SQLRSSend(std::move(child_), &SQLRowSource::SimplifyTree, info);
    return self;
  }
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) override {
    child_ = SQLRSSend(std::move(child_), &SQLRowSource::Rewrite, hints, filters);
    return self;
  }
  void OptimizeNode() override;
  void PushHints(const SQLHints &hints) override { child_->PushHints(hints); }
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &rest) override;
  SQLRowSourcePtr PullFilter(SQLRowSourcePtr, SQLRSSCSearchCondPtr &) override { Stop("PullFilter"); }
  // Hands its columns and condition to the caller and gives way to its child.
  SQLRowSourcePtr PullNullify(SQLRowSourcePtr self, std::unique_ptr<intList> &columns,
                              SQLRSSCSearchCondPtr &condition) override;
  bool PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &mode) override;
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &columns,
                            std::unique_ptr<SQLRSGroupSpecList> &specs, int32_t &accepted) override;
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) override;
  bool RowSetIsPrepared() override { return child_->RowSetIsPrepared(); }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr, std::unique_ptr<SQLDBInstance> &, int32_t &, pSQLRSSCSearchCondList *,
                              int32_t &) override {
    Stop("CombineJoin");
  }
  void createTokenString(SQLTokenString &, int32_t, pSQLOuterCRef2ParamList &) override { Stop("createTokenString"); }
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) override {
    return NatSubqueryStub("SQLRSNullify", stack);
  }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                AlMemGroup *group) override {
    return QPSubqueryStub("SQLRSNullify", columns, bindings, group);
  }

 protected:
  // QP000 (215): a nullify node is never copied.
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override;
  void DoPrepare(SQLPrepareContext &ctx) override;
  int32_t DoGetNumCols() override { return child_->GetNumCols(); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override { return child_->GetColumnDescriptor(column); }
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override { return column_stores_[size_t(column)]; }
  void DoSetMaxRows(int32_t limit) override { child_->SetMaxRows(limit); }
  void DoExec() override {
    child_->Exec();
    first_row_ = 1;
  }
  int32_t DoFetch() override;
  int32_t DoSkipRows(int32_t count) override { return child_->SkipRows(count); }
  void DoBreak() override {
    child_->Break();
    condition_->Reset();
  }
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

 private:
  [[noreturn]] static void Stop(const char *message);

  SQLRowSourcePtr child_;
  std::unique_ptr<intList> columns_;
  std::vector<SQLValueStore> own_;
  std::vector<uint32_t> element_counts_;
  std::vector<SQLValueStore *> column_stores_;
  std::vector<SQLValueStore *> sources_;
  SQLRSSCSearchCondPtr condition_;
  int32_t first_row_ = 0;
};

// Whether the combination for a database that takes bare operands only lifts a filter off this
// operand: a filter node, or one below the nullify nodes it lifts first. Above the combined join
// such a filter can stand in for one of a preserved side only: a nullification in place of one of
// a nullable side keeps every row the filter drops, nulled.
bool SQLRSLiftsFilter(SQLRowSource *operand);
