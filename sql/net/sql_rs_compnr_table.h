// SQLRSCompnrTable: the placeholder of a table whose company number a parameter gives at run time.
// It cannot run; it only describes the table's columns. A copy made for a list of parameters that
// fixes its parameter is the network fetch of the table in the physical company the company-number
// map gives the parameter's value, under the roles' restriction of the logical company.
#pragma once
#include <cstdint>
#include <memory>

#include "sql/net/sql_rs_net_fetch.h"
#include "sql/rsexpr/sql_row_source.h"

class SQLRSCompnrTable : public SQLRowSource {
 public:
  // `language` is the statement's language parameter the role restriction is asked with; none of
  // the parameters is owned. SQLSchemaExNotExists when the table has no schema.
  SQLRSCompnrTable(const SQLString &table, SQLParameter *language, SQLParameter *compnr, const SQLIndexHint *hint,
                   SQLAgentCalls &calls = SQLAgentCallsOf());

  void GetColumnRefs(int32_t, int32_t, pSQLRSSCColumnRefList &) override {}
  bool RejectsAllOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override {
    Stop("RejectsAllOnNullifiedCols");
  }
  void CRefs2ParameterRefs(int32_t, const intList &, const pSQLParameterList &) override {}
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override;
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *, pSQLRSSCSearchCondList *) override { return self; }
  void OptimizeNode() override {}
  void PushHints(const SQLHints &) override { Stop("PushHints"); }
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr, SQLRSSCSearchCondPtr, SQLRSSCSearchCondPtr &) override {
    Stop("PushFilter");
  }
  SQLRowSourcePtr PullFilter(SQLRowSourcePtr, SQLRSSCSearchCondPtr &) override { Stop("PullFilter"); }
  SQLRowSourcePtr PullNullify(SQLRowSourcePtr, std::unique_ptr<intList> &, SQLRSSCSearchCondPtr &) override {
    Stop("PullNullify");
  }
  bool PushSort(std::unique_ptr<SQLSortSpecList> &, int32_t &) override { Stop("PushSort"); }
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr, std::unique_ptr<SQLRSGroupColList> &, std::unique_ptr<SQLRSGroupSpecList> &,
                            int32_t &) override {
    Stop("PushGroup");
  }
  SQLRowSourcePtr PushProject(SQLRowSourcePtr, SQLRSSCValueExprRefPtrList &, int32_t &) override {
    Stop("PushProject");
  }
  bool RowSetIsPrepared() override { return false; }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr, std::unique_ptr<SQLDBInstance> &, int32_t &, pSQLRSSCSearchCondList *,
                              int32_t &) override {
    Stop("CombineJoin");
  }
  void createTokenString(SQLTokenString &, int32_t, pSQLOuterCRef2ParamList &) override { Stop("createTokenString"); }
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *) override { Stop("createNatSubquery"); }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *, SQLRSFetchParameters *, AlMemGroup *) override {
    Stop("createQPsubquery");
  }

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override;
  void DoPrepare(SQLPrepareContext &) override { Stop("DoPrepare"); }
  int32_t DoGetNumCols() override { return int32_t(schema_->GetColumnDescriptors().size()); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override { return &schema_->GetColumnDescriptor(column); }
  SQLValueStore *DoGetValueStoreAddr(int32_t) override { Stop("DoGetValueStoreAddr"); }
  void DoSetMaxRows(int32_t) override { Stop("DoSetMaxRows"); }
  void DoExec() override { Stop("DoExec"); }
  int32_t DoFetch() override { Stop("DoFetch"); }
  int32_t DoSkipRows(int32_t) override { Stop("DoSkipRows"); }
  void DoBreak() override { Stop("DoBreak"); }
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

 private:
  [[noreturn]] static void Stop(const char *message);

  SQLString table_;
  SQLParameter *language_;
  SQLSchemaPtr schema_;
  SQLParameter *compnr_;
  std::unique_ptr<SQLIndexHint> hint_;
  SQLAgentCalls &calls_;
};
