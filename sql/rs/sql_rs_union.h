// SQLRSUnion: the rows of two row sources of one column layout, the left one's, then the right
// one's; UNION ALL keeps every row, UNION passes over a row equal to one returned before (NULLs in
// the same columns equal), the returned rows kept in a spilling value-store buffer under a sorted
// array. Rewrite folds two children of one database into one fetch; an ORDER BY above is pushed
// into both children (or a sort of its own over a child that refuses it) and the union merges the
// two sorted streams, the left row first on equal keys. Each output column has the common type of
// the two sides: INTEGER with REAL is REAL, STRING with ML STRING is ML STRING ("und"), texts are
// padded to the longer length.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_sorted_array.h"
#include "sql/core/sql_vs_buffer.h"
#include "sql/rsexpr/sql_row_source.h"
#include "sql/rsexpr/sql_rs_specs.h"

class SQLRSUnion : public SQLRowSource {
 public:
  SQLRSUnion(SQLRowSourcePtr left, SQLRowSourcePtr right, int32_t all);
  ~SQLRSUnion() override;

  SQLRowSource *Left() const { return left_.get(); }
  SQLRowSource *Right() const { return right_.get(); }
  bool Merges() const { return merge_ != 0; }
  bool All() const { return all_ != 0; }

  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override {
    left_->GetColumnRefs(depth, mode, list);
    right_->GetColumnRefs(depth, mode, list);
  }
  bool RejectsAllOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override {
    return left_->RejectsAllOnNullifiedCols(depth, intervals) && right_->RejectsAllOnNullifiedCols(depth, intervals);
  }
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override {
    left_->CRefs2ParameterRefs(depth, columns, parameters);
    right_->CRefs2ParameterRefs(depth, columns, parameters);
  }
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override;
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) override;
  void OptimizeNode() override {
    left_->OptimizeNode();
    right_->OptimizeNode();
  }
  void PushHints(const SQLHints &hints) override {
    left_->PushHints(hints);
    right_->PushHints(hints);
  }
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &rest) override {
    rest = std::move(condition);
    return self;
  }
  SQLRowSourcePtr PullFilter(SQLRowSourcePtr, SQLRSSCSearchCondPtr &) override { Stop("PullFilter"); }
  SQLRowSourcePtr PullNullify(SQLRowSourcePtr, std::unique_ptr<intList> &, SQLRSSCSearchCondPtr &) override {
    Stop("PullNullify");
  }
  // Always taken: each child sorts (or is sorted), the union merges.
  bool PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &mode) override;
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &,
                            std::unique_ptr<SQLRSGroupSpecList> &, int32_t &accepted) override {
    accepted = 0;
    return self;
  }
  // Refused: the list becomes the union's own columns.
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) override;
  bool RowSetIsPrepared() override;
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance, int32_t &tables,
                              pSQLRSSCSearchCondList *filters, int32_t &combined) override;
  SQLRowSourcePtr CreateLeftOuterJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &fetch,
                                      SQLRSSCSearchCondPtr &condition, int32_t &accepted) override;
  SQLRowSourcePtr CreateJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &other,
                             SQLRSSCSearchCondPtr &condition, int32_t &accepted) override;
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) override { return NatSubqueryStub("SQLRSUnion", stack); }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                AlMemGroup *group) override {
    return QPSubqueryStub("SQLRSUnion", columns, bindings, group);
  }

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override;
  void DoPrepare(SQLPrepareContext &ctx) override;
  int32_t DoGetNumCols() override { return left_->GetNumCols(); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override;
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override { return &output_[size_t(column)]; }
  void DoSetMaxRows(int32_t limit) override {
    left_->SetMaxRows(limit);
    right_->SetMaxRows(limit);
  }
  void DoExec() override;
  int32_t DoFetch() override;
  // Straight to the children only where every row of theirs is a row of the union, in order.
  int32_t DoSkipRows(int32_t count) override;
  void DoBreak() override;
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

 private:
  struct Key {
    SQLRowRef ref;
  };
  struct CompareContext {
    SQLVSBuffer *buffer = nullptr;
    const std::vector<SQLValueStore> *output = nullptr;
  };
  static int Compare(const Key &probe, const SL<Key, int32_t>::Entry &entry, void *context);
  [[noreturn]] static void Stop(const char *message);
  void BuildDescriptors();
  int32_t NextOfStream();
  bool LeftFirst();
  void Convert(const std::vector<SQLValueStore *> &from);
  void ForgetRows();

  SQLRowSourcePtr left_, right_;
  int32_t all_;
  std::vector<ColumnDescriptor> descriptors_;
  std::unique_ptr<SQLVSBuffer> buffer_;
  std::vector<const ColumnDescriptor *> buffer_columns_;
  CompareContext context_;
  SL<Key, int32_t> returned_;
  int32_t left_state_ = 0, right_state_ = 0;
  std::vector<SQLValueStore> output_;
  std::vector<SQLValueStore *> left_stores_, right_stores_;
  std::unique_ptr<SQLSortSpecList> sort_;
  int32_t merge_ = 0;
  int32_t nulls_after_ = 1;
  int32_t prepares_ = 0;
};
