// SQLRSJoin: the join of two row sources in the shell, as nested loops. The driving child is the
// left one (the right one for a RIGHT join); for each driving row the join copies the driving
// values its inner side reads into its parameters, executes the inner child again and joins every
// inner row that passes the remaining condition; an outer join emits a driving row without a match
// once, its inner side NULL. A FULL join reads the right child once into a value-store buffer with
// a matched status per row, scans it for every left row and ends with the right rows no left row
// matched; a FULL join without a condition joins as ON TRUE. Rewrite dissolves the join into one
// fetch leaf when both sides run on one database, else moves its condition into the inner child as
// a filter over parameters; filters, sorts and projections from above are split between the
// children as far as the join type allows.
// What the outer-join row sources share: NULLing a store (an ARRAY element by element), own stores
// shaped after a descriptor, renumbering collected references, and a conjunction of a list.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_parameter.h"
#include "sql/core/sql_vs_buffer.h"
#include "sql/rsexpr/sql_row_source.h"
#include "sql/rsexpr/sql_rs_specs.h"

// An ARRAY store gets each element's null flag, any other store its own.
void SQLRSSetNull(SQLValueStore &store);
// An own store for a column: NULL for a scalar, an ARRAY of `depth` elements for an array column.
void SQLRSStartStore(SQLValueStore &store, const ColumnDescriptor &column);
// Adds `delta` to the column of each reference, in place.
void SQLRSShift(const pSQLRSSCColumnRefList &refs, int32_t delta);
// A copy of the expression with `delta` added to its columns.
std::shared_ptr<SQLRSSCValueExpr> SQLRSShifted(const SQLRSSCValueExpr &e, int32_t delta);
// The list's one condition, a new And over several, or null for none; the list is emptied.
SQLRSSCSearchCondPtr SQLRSConjunction(SQLRSSCSearchCondList &list);

class SQLRSJoin : public SQLRowSource {
 public:
  enum : int32_t { INNER = 0, LEFT = 1, RIGHT = 2, FULL = 3 };

  SQLRSJoin(int32_t join_type, SQLRowSourcePtr left, SQLRowSourcePtr right, SQLRSSCSearchCondPtr condition);
  ~SQLRSJoin() override;

  int32_t JoinType() const { return join_type_; }
  SQLRowSource *Left() const { return left_.get(); }
  SQLRowSource *Right() const { return right_.get(); }
  SQLRSSCSearchCond *Condition() const { return condition_.get(); }
  const pSQLParameterList &Parameters() const { return parameters_; }
  const intList &ParameterColumns() const { return parameter_columns_; }

  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override;
  bool RejectsAllOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) override;
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override;
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override;
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) override;
  void OptimizeNode() override;
  void PushHints(const SQLHints &hints) override {
    left_->PushHints(hints);
    right_->PushHints(hints);
  }
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &rest) override;
  SQLRowSourcePtr PullFilter(SQLRowSourcePtr, SQLRSSCSearchCondPtr &) override { Stop("PullFilter"); }
  SQLRowSourcePtr PullNullify(SQLRowSourcePtr, std::unique_ptr<intList> &, SQLRSSCSearchCondPtr &) override {
    Stop("PullNullify");
  }
  bool PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &mode) override;
  // A grouping never goes through a join.
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &,
                            std::unique_ptr<SQLRSGroupSpecList> &, int32_t &accepted) override {
    accepted = 0;
    return self;
  }
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) override;
  bool RowSetIsPrepared() override { return false; }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance, int32_t &tables,
                              pSQLRSSCSearchCondList *filters, int32_t &combined) override;
  void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) override;
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) override { return NatSubqueryStub("SQLRSJoin", stack); }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                AlMemGroup *group) override {
    return QPSubqueryStub("SQLRSJoin", columns, bindings, group);
  }

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override;
  void DoPrepare(SQLPrepareContext &ctx) override;
  int32_t DoGetNumCols() override { return left_->GetNumCols() + right_->GetNumCols(); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override;
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override;
  void DoSetMaxRows(int32_t limit) override;
  void DoExec() override;
  int32_t DoFetch() override;
  int32_t DoSkipRows(int32_t) override { return -1; }
  void DoBreak() override;
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

  // The head of the dump ("SQLRSJoin(") and what a subclass writes after the join type.
  virtual const char *DumpName() const { return "SQLRSJoin("; }
  virtual void DumpExtra() {}
  // A parameter the join feeds from join column `column` without owning it.
  void AddForeignParameter(SQLParameter *parameter, int32_t column);
  // The children and the condition, for a subclass's clone.
  SQLRowSourcePtr CloneLeft(SQLCloneContext *ctx) const { return left_->Clone(ctx); }
  SQLRowSourcePtr CloneRight(SQLCloneContext *ctx) const { return right_->Clone(ctx); }
  SQLRSSCSearchCondPtr CloneCondition(SQLCloneContext *ctx) const;

 private:
  [[noreturn]] static void Stop(const char *message);
  // A new parameter of the join, shaped after `column`, fed from join column `join_column`.
  void AddParameter(const ColumnDescriptor &column, int32_t join_column);
  // Rewrite's last step: the condition moves into the inner child over parameters.
  void Parameterise();
  // The pull path of the combination, for an instance that takes bare operands only.
  SQLRowSourcePtr CombineByPulling(SQLRowSourcePtr self, int32_t nl, int32_t nr);
  SQLRowSource &Driving() const { return join_type_ == RIGHT ? *right_ : *left_; }
  SQLRowSource &Inner() const { return join_type_ == RIGHT ? *left_ : *right_; }
  int32_t FetchFull();

  int32_t join_type_;
  SQLRowSourcePtr left_;
  SQLRowSourcePtr right_;
  SQLRSSCSearchCondPtr condition_;
  std::vector<ColumnDescriptor> descriptors_;
  std::vector<SQLValueStore> own_;
  std::vector<SQLValueStore *> child_stores_;
  int32_t fetch_state_ = 0;
  pSQLParameterList parameters_;
  std::vector<std::unique_ptr<SQLParameter>> owned_parameters_;
  intList parameter_columns_;
  std::vector<SQLValueStore *> parameter_sources_;
  // FULL: the right rows, each with its status (0 not matched yet, 1 matched) as a last column.
  std::unique_ptr<SQLVSBuffer> buffer_;
  std::vector<const ColumnDescriptor *> buffer_columns_;
  std::vector<SQLValueStore> buffer_row_;
  ColumnDescriptor status_descriptor_;
};
