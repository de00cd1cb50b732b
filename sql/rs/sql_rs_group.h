// SQLRSGroup: GROUP BY and the set functions of a query block (COUNT(*), COUNT, MIN, MAX, SUM,
// AVG) over the rows of its child, one row per group. Rewrite offers the whole grouping to the
// child and goes when the child takes it. One that stays reads its whole input at the first fetch:
// each distinct key gets a key row and an accumulator row in two value-store buffers (both spill
// beyond the cache rows) under a sorted array of their references, and the groups come out in key
// order, NULL keys after the others unless an absorbed sort says otherwise. AVG keeps a REAL sum
// and a count. An INTEGER SUM adds in 64 bits and throws 22003 (native 205) when the group's sum
// lies outside 32 bits, at the fetch of its row: the running sums may leave 32 bits, so that the
// answer does not hang on the order of the rows (and is what a DBMS's SUM answers).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_sorted_array.h"
#include "sql/core/sql_vs_buffer.h"
#include "sql/rsexpr/sql_row_source.h"
#include "sql/rsexpr/sql_rs_specs.h"

class SQLRSGroup : public SQLRowSource {
 public:
  SQLRSGroup(SQLRowSourcePtr child, std::unique_ptr<SQLRSGroupColList> columns,
             std::unique_ptr<SQLRSGroupSpecList> specs);
  ~SQLRSGroup() override;

  SQLRowSource *Child() const { return child_.get(); }
  const SQLRSGroupColList &Columns() const { return *columns_; }
  const SQLRSGroupSpecList &Specs() const { return *specs_; }
  const SQLSortSpecList *SortKeys() const { return sort_.get(); }
  bool NullsAfter() const { return nulls_after_ != 0; }
  // The spill state of the key and accumulator buffers (null before Prepare).
  const SQLVSBuffer *KeyBuffer() const { return key_buffer_.get(); }
  const SQLVSBuffer *AccumulatorBuffer() const { return acc_buffer_.get(); }

  // Both walk the set functions' arguments too: an outer reference inside an aggregate is found
  // and made a parameter like one in a condition.
  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  bool RejectsAllOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override {
    return child_->RejectsAllOnNullifiedCols(depth, intervals);
  }
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override;
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override;
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) override;
  void OptimizeNode() override;
  void PushHints(const SQLHints &hints) override { child_->PushHints(hints); }
  // Conjuncts over plain group columns go below the group; the others come back in `rest`.
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &rest) override;
  SQLRowSourcePtr PullFilter(SQLRowSourcePtr, SQLRSSCSearchCondPtr &) override { Stop("PullFilter"); }
  SQLRowSourcePtr PullNullify(SQLRowSourcePtr, std::unique_ptr<intList> &, SQLRSSCSearchCondPtr &) override {
    Stop("PullNullify");
  }
  // Taken when every key is a plain group column: they lead the group columns.
  bool PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &mode) override;
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &,
                            std::unique_ptr<SQLRSGroupSpecList> &, int32_t &accepted) override {
    accepted = 0;
    return self;
  }
  // Keeps only the outputs the list uses (one COUNT(*) when it uses none).
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) override;
  bool RowSetIsPrepared() override { return true; }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance, int32_t &tables,
                              pSQLRSSCSearchCondList *filters, int32_t &combined) override;
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) override { return NatSubqueryStub("SQLRSGroup", stack); }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                AlMemGroup *group) override {
    return QPSubqueryStub("SQLRSGroup", columns, bindings, group);
  }

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override;
  void DoPrepare(SQLPrepareContext &ctx) override;
  int32_t DoGetNumCols() override { return int32_t(specs_->size()); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override;
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override { return &output_[size_t(column)]; }
  void DoSetMaxRows(int32_t) override {}
  void DoExec() override {
    first_fetch_ = true;
    child_->Exec();
  }
  int32_t DoFetch() override;
  int32_t DoSkipRows(int32_t) override { return -1; }
  void DoBreak() override;
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

 private:
  struct Entry {
    SQLRowRef key;
  };
  struct CompareContext {
    SQLVSBuffer *keys = nullptr;
    const SQLRSGroupColList *columns = nullptr;
    const SQLSortSpecList *sort = nullptr;
    const std::vector<SQLValueStore *> *probe = nullptr;
    bool nulls_after = true;
  };
  static int Compare(const Entry &probe, const SL<Entry, SQLRowRef>::Entry &entry, void *context);
  [[noreturn]] static void Stop(const char *message);
  void BuildDescriptors();
  void BuildGroups();
  void Accumulate(SQLValueStore *acc);
  // The INTEGER of a 64-bit sum, or 22003 when it lies outside 32 bits.
  static void SumOutput(const SQLValueStore &sum, SQLValueStore &out);
  void ClearGroups();

  SQLRowSourcePtr child_;
  std::unique_ptr<SQLRSGroupColList> columns_;
  std::vector<SQLRSSCValueExprPtr> key_expressions_;
  std::unique_ptr<SQLRSGroupSpecList> specs_;
  std::unique_ptr<SQLSortSpecList> sort_;
  int32_t nulls_after_ = 1;
  std::vector<SQLValueStore> output_;
  std::vector<ColumnDescriptor> descriptors_;
  bool first_fetch_ = false;
  std::unique_ptr<SQLVSBuffer> key_buffer_;
  std::vector<ColumnDescriptor> key_descriptors_;
  std::vector<int32_t> column_output_;
  std::vector<SQLValueStore *> key_stores_;
  // One accumulator a MIN, MAX, SUM, COUNT or COUNT(*); an AVG two: a REAL SUM, then a COUNT.
  struct Accumulator {
    int32_t function;  // SQLRSGroupSpec's codes; COUNT(*) as COUNT without an argument
    bool average_sum = false;
    SQLValueStore *argument = nullptr;
    bool wide = false;  // an INTEGER SUM kept in 64 bits (an INTERVAL SECONDS store)
  };
  std::vector<Accumulator> accumulators_;
  std::vector<ColumnDescriptor> acc_descriptors_;
  std::vector<SQLValueStore> initial_;
  std::vector<SQLValueStore> fresh_;
  std::unique_ptr<SQLVSBuffer> acc_buffer_;
  CompareContext context_;
  SL<Entry, SQLRowRef> groups_;
  int32_t position_ = -1;
};
