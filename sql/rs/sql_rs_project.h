// SQLRSProject: the select list of a query block, one value expression per result column
// evaluated over each row of the child; with DISTINCT a row equal to one delivered before (two
// NULLs equal) is passed over, the delivered rows kept in a value-store buffer (spilling beyond the
// cache rows) under a sorted array of their references. Rewrite offers the list to the child and
// goes when the child computes it whole; otherwise it renumbers its references to the child's new
// columns. It translates sort keys through its list and takes no filter and no grouping.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_sorted_array.h"
#include "sql/core/sql_vs_buffer.h"
#include "sql/rsexpr/sql_row_source.h"
#include "sql/rsexpr/sql_rs_specs.h"

class SQLRSProject : public SQLRowSource {
 public:
  SQLRSProject(SQLRowSourcePtr child, SQLRSSCValueExprRefPtrList list, int32_t distinct);
  ~SQLRSProject() override;

  SQLRowSource *Child() const { return child_.get(); }
  const SQLRSSCValueExprRefPtrList &List() const { return list_; }
  bool IsDistinct() const { return distinct_ != 0; }

  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  bool RejectsAllOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override {
    return child_->RejectsAllOnNullifiedCols(depth, intervals);
  }
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override;
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override;
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) override;
  void OptimizeNode() override;
  void PushHints(const SQLHints &hints) override { child_->PushHints(hints); }
  // Refused: the condition's columns are the projection's own.
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &rest) override {
    rest = std::move(condition);
    return self;
  }
  SQLRowSourcePtr PullFilter(SQLRowSourcePtr, SQLRSSCSearchCondPtr &) override { Stop("PullFilter"); }
  SQLRowSourcePtr PullNullify(SQLRowSourcePtr, std::unique_ptr<intList> &, SQLRSSCSearchCondPtr &) override {
    Stop("PullNullify");
  }
  bool PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &mode) override;
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &,
                            std::unique_ptr<SQLRSGroupSpecList> &, int32_t &accepted) override {
    accepted = 0;
    return self;
  }
  // Offers nothing further down: the list becomes the projection's own columns, not DISTINCT.
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) override;
  bool RowSetIsPrepared() override { return child_->RowSetIsPrepared(); }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance, int32_t &tables,
                              pSQLRSSCSearchCondList *filters, int32_t &combined) override;
  SQLRowSourcePtr CreateLeftOuterJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &fetch,
                                      SQLRSSCSearchCondPtr &condition, int32_t &accepted) override;
  SQLRowSourcePtr CreateJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &other,
                             SQLRSSCSearchCondPtr &condition, int32_t &accepted) override;
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) override {
    return NatSubqueryStub("SQLRSProject", stack);
  }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                AlMemGroup *group) override {
    return QPSubqueryStub("SQLRSProject", columns, bindings, group);
  }

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override;
  void DoPrepare(SQLPrepareContext &ctx) override;
  int32_t DoGetNumCols() override { return int32_t(list_.size()); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override;
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override { return results_[size_t(column)]; }
  void DoSetMaxRows(int32_t limit) override { child_->SetMaxRows(limit); }
  // A new execution delivers every row again, also without a Break before it.
  void DoExec() override {
    ForgetRows();
    child_->Exec();
  }
  int32_t DoFetch() override;
  int32_t DoSkipRows(int32_t count) override { return distinct_ ? -1 : child_->SkipRows(count); }
  void DoBreak() override;
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

 private:
  // A distinct row: a stored one, or (probe) the current result stores.
  struct Key {
    SQLRowRef ref;
    bool probe = false;
  };
  struct CompareContext {
    SQLVSBuffer *buffer = nullptr;
    const std::vector<SQLValueStore *> *results = nullptr;
  };
  static int Compare(const Key &a, const SL<Key, int32_t>::Entry &b, void *context);
  [[noreturn]] static void Stop(const char *message);
  void ForgetRows();

  SQLRowSourcePtr child_;
  SQLRSSCValueExprRefPtrList list_;
  int32_t distinct_;
  std::vector<SQLValueStore *> results_;
  std::vector<ColumnDescriptor> descriptors_;
  std::unique_ptr<SQLVSBuffer> buffer_;
  std::vector<const ColumnDescriptor *> buffer_columns_;
  CompareContext context_;
  SL<Key, int32_t> rows_;
};
