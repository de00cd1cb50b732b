// SQLRSNatFetch: the fetch leaf of the native road. It starts as every column of one table; the
// optimiser's pushes, joins and unions fold into its native subquery; at execution it prints the
// subquery as one statement in the layer's dialect, has the layer's statement prepare it once,
// binds the statement's parameters, the constants it could not print and the columns of enclosing
// levels in the order of their markers, and after every fetched row puts the DBMS columns together
// again into its output stores.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/native/sql_rs_nat_copy.h"
#include "driver/native/sql_rs_nat_stmt.h"
#include "driver/native/sql_rs_nat_subquery.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rs_fetch.h"

struct dbs_session;

class SQLRSNatFetch : public SQLRSFetch {
 public:
  // SQLExVDBError 513 when the driver has no definition of the table, else for dbs_errno.
  SQLRSNatFetch(const char *table, int32_t company);
  ~SQLRSNatFetch() override;

  void GetColumnRefs(int32_t, int32_t, pSQLRSSCColumnRefList &) override {}
  bool RejectsAllOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override { return false; }
  void CRefs2ParameterRefs(int32_t, const intList &, const pSQLParameterList &) override {}
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override;
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *, pSQLRSSCSearchCondList *) override { return self; }
  void OptimizeNode() override {}
  void PushHints(const SQLHints &) override {}
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &rest) override;
  SQLRowSourcePtr PullFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr &pulled) override;
  SQLRowSourcePtr PullNullify(SQLRowSourcePtr self, std::unique_ptr<intList> &columns,
                              SQLRSSCSearchCondPtr &condition) override;
  bool PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &kind) override;
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &columns,
                            std::unique_ptr<SQLRSGroupSpecList> &specs, int32_t &accepted) override;
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) override;
  bool RowSetIsPrepared() override { return false; }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance, int32_t &tables,
                              pSQLRSSCSearchCondList *, int32_t &combined) override;
  SQLRowSourcePtr CreateJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &other,
                             SQLRSSCSearchCondPtr &condition, int32_t &accepted) override;
  SQLRowSourcePtr CreateLeftOuterJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &fetch,
                                      SQLRSSCSearchCondPtr &condition, int32_t &accepted) override;
  SQLRowSourcePtr CreateConstLeftOuterJoin(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition) override;
  SQLRowSourcePtr MergeUnionFetch(SQLRowSourcePtr &self, SQLRowSourcePtr &fetch, int32_t all) override;
  SQLRowSourcePtr MergeUnion(SQLRowSourcePtr &self, SQLRowSourcePtr &other, int32_t all) override;
  void createTokenString(SQLTokenString &, int32_t, pSQLOuterCRef2ParamList &) override;
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *) override;
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *, SQLRSFetchParameters *, AlMemGroup *) override {
    return nullptr;
  }

  void SetBufferSize(int32_t) override {}
  void SetTimeOutOnStmt(int64_t deadline) override { timeout_ = deadline; }
  bool OperatesOnThisDBInstance(const SQLDBInstance &) override { return true; }
  SQLDBInstance *GetDBInstance() override { return instance_.get(); }
  void AttachStmt(int32_t session_id) override;
  void DetachStmt() override;
  bool IsVariableAtDepth(int32_t depth) override;
  bool IsConstantAtDepth(int32_t depth) override;

  // What the fetch holds, for its tests.
  const SQLRSNatSubquery &Subquery() const { return *subquery_; }
  const std::vector<SQLParameter *> &BindList() const { return bind_list_; }
  int32_t OwnParameters() const { return int32_t(own_.size()); }
  int32_t OuterReferenceState() const { return outer_state_; }
  int32_t StatementParameterState() const { return statement_state_; }
  int32_t SortOrderKind() const { return sort_order_kind_; }
  int32_t TableCount() const { return table_count_; }
  // The statement's text as printed now.
  std::string Text() const;
  // Statements prepared by every native fetch of the process.
  static int32_t Prepares();

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *) const override;
  void DoPrepare(SQLPrepareContext &ctx) override;
  int32_t DoGetNumCols() override { return int32_t(subquery_->Descriptors().size()); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override;
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override;
  void DoSetMaxRows(int32_t) override {}
  void DoExec() override;
  int32_t DoFetch() override;
  int32_t DoSkipRows(int32_t count) override;
  void DoBreak() override;
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

 private:
  // The parameters in print order, into both binding states.
  void Classify();
  void PrepareBindings();
  void PrintAndPrepare(bool log);

  std::unique_ptr<SQLDBInstance> instance_;
  std::unique_ptr<SQLRSNatSubquery> subquery_;
  std::unique_ptr<CompnrParamValues> outer_;
  std::vector<SQLValueStore> outputs_;
  std::unique_ptr<SQLRSNatStmt> statement_;
  dbs_session *session_ = nullptr;
  int32_t outer_state_ = 4;
  int32_t statement_state_ = 4;
  std::vector<std::unique_ptr<SQLParameter>> own_;
  std::vector<const SQLValueStore *> sources_;
  std::vector<int32_t> pads_;  // for own parameter i: the length its text is padded to (0 none)
  std::vector<SQLParameter *> bind_list_;
  std::unique_ptr<SQLRSNatRowCopy> copy_;
  int32_t columns_prepared_ = 0;
  int32_t needs_prepare_ = 1;
  int32_t table_count_ = 1;
  int32_t sort_order_kind_ = 2;
  int64_t timeout_ = 0;
};
