// SQLRSSort: the rows of its child in the order of its keys (ORDER BY). Rewrite offers the keys to
// the child and goes when the child takes them; one that stays reads every row of its child at the
// first fetch into two value-store buffers (the key columns, the others; both spill beyond the
// cache rows), orders the pairs of row references by binary insertion, and hands the rows out.
// NULLs sort after every value ascending (and before descending) when the flag says so; two NULLs
// are equal and the next key decides. A sort cannot be copied.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_sorted_array.h"
#include "sql/core/sql_vs_buffer.h"
#include "sql/rsexpr/sql_row_source.h"
#include "sql/rsexpr/sql_rs_specs.h"

// "SortSpec(<column>,[language=<n>,]ASCENDING|DESCENDING)" for each key, no line end.
void SQLDumpSortSpec(const SQLSortSpec &key);

class SQLRSSort : public SQLRowSource {
 public:
  // Keeps the first key of each column; the child's column count is asked at once.
  SQLRSSort(SQLRowSourcePtr child, std::unique_ptr<SQLSortSpecList> keys, int32_t nulls_after);
  ~SQLRSSort() override;

  SQLRowSource *Child() const { return child_.get(); }
  const SQLSortSpecList &Keys() const { return *keys_; }
  // The spill state of the key buffer (null before Prepare), for what reports it.
  const SQLVSBuffer *KeyBuffer() const { return key_buffer_.get(); }

  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override {
    child_->GetColumnRefs(depth, mode, list);
  }
  bool RejectsAllOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override {
    return child_->RejectsAllOnNullifiedCols(depth, intervals);
  }
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override {
    child_->CRefs2ParameterRefs(depth, columns, parameters);
  }
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override;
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
  SQLRowSourcePtr PushProject(SQLRowSourcePtr, SQLRSSCValueExprRefPtrList &, int32_t &) override {
    Stop("PushProject");
  }
  // The sort reads every row anyway.
  bool RowSetIsPrepared() override { return true; }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr, std::unique_ptr<SQLDBInstance> &, int32_t &, pSQLRSSCSearchCondList *,
                              int32_t &) override {
    Stop("CombineJoin");
  }
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) override { return NatSubqueryStub("SQLRSSort", stack); }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                AlMemGroup *group) override {
    return QPSubqueryStub("SQLRSSort", columns, bindings, group);
  }

 protected:
  // QP000 (215) "Unexpected message SQLRSSort::DoClone".
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override;
  void DoPrepare(SQLPrepareContext &ctx) override;
  int32_t DoGetNumCols() override { return child_->GetNumCols(); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override { return child_->GetColumnDescriptor(column); }
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override { return &output_[size_t(column)]; }
  void DoSetMaxRows(int32_t) override {}
  void DoExec() override;
  int32_t DoFetch() override;
  int32_t DoSkipRows(int32_t) override { return -1; }
  void DoBreak() override;
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

 private:
  struct Entry {
    SQLRowRef key;
    SQLRowRef other;
  };
  // What the comparison reads: the row being inserted comes from the child's key stores.
  struct CompareContext {
    SQLVSBuffer *keys = nullptr;
    const SQLSortSpecList *specs = nullptr;
    const std::vector<SQLValueStore *> *probe = nullptr;
    bool nulls_after = true;
  };
  static int Compare(const Entry &probe, const SL<Entry, int32_t>::Entry &entry, void *context);
  [[noreturn]] static void Stop(const char *message);
  void Load();
  void ClearRows();

  SQLRowSourcePtr child_;
  std::unique_ptr<SQLSortSpecList> keys_;
  int32_t nulls_after_;
  int32_t column_count_ = 0;
  std::vector<SQLValueStore> output_;
  bool load_pending_ = false;
  std::unique_ptr<SQLVSBuffer> key_buffer_;
  std::vector<int32_t> key_columns_;
  std::vector<SQLValueStore *> key_sources_;
  std::unique_ptr<SQLVSBuffer> other_buffer_;
  std::vector<int32_t> other_columns_;
  std::vector<SQLValueStore *> other_sources_;
  CompareContext context_;
  SL<Entry, int32_t> rows_;
  int32_t position_ = -1;
};
