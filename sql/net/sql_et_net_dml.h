// SQLETNetDelete and SQLETNetUpdate: a searched DELETE or UPDATE on a table a driver serves, as an
// execution tree without row sources. The whole statement is written into a token string at
// construction (the search condition must run on the table's database instance); the tree hands
// Prepare, Attach, the time-out and Exec to the agent client, and Exec answers the rows the driver
// changed. Before each Exec the UPDATE evaluates its SET values and checks each against its
// column's domain (while the user setting domaincheck is on), so a rejected value sends nothing.
// The messages of a query (the columns, the limits, Fetch, SkipRows, Break, hints) stop.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_token_string.h"
#include "sql/net/sql_agent_calls.h"
#include "sql/net/sql_rs_net_fetch.h"
#include "sql/net/sql_schema.h"
#include "sql/rsexpr/sql_exec_tree.h"
#include "sql/rsexpr/sql_outer_ref.h"
#include "sql/rsexpr/sql_rssc_search_cond.h"

// What the two share.
class SQLETNetDML : public SQLExecTree {
 public:
  ~SQLETNetDML() override;
  int32_t Accept(SQLVisitor &) override { return 0; }
  std::unique_ptr<SQLExecTree> Optimize(std::unique_ptr<SQLExecTree> self) override { return self; }
  void Prepare(SQLPrepareContext &ctx) override;
  void Attach(int32_t session_id) override { calls_.Attach(stmt_id_, session_id, *instance_); }
  void SetTimeOut(int64_t deadline) override { calls_.SetTimeOut(stmt_id_, int32_t(deadline)); }
  int32_t Exec() override;
  void Close() override {
    if (stmt_id_ != 0) calls_.Close(stmt_id_);
  }
  // "<class>(", one step in "TokenString: " and the token string's dump in double quotes, ")".
  void DumpColumnDescriptors() override;

  int32_t GetNumCols() override { Stop("GetNumCols"); }
  const ColumnDescriptor *GetColumnDescriptor(int32_t) override { Stop("GetColumnDescriptor"); }
  SQLValueStore *GetValueStoreAddr(int32_t) override { Stop("GetValueStoreAddr"); }
  void SetMaxRows(int32_t) override { Stop("SetMaxRows"); }
  void SetBufferSize(int32_t) override { Stop("SetBufferSize"); }
  int32_t Fetch() override { Stop("Fetch"); }
  int32_t SkipRows(int32_t) override { Stop("SkipRows"); }
  void Break() override { Stop("Break"); }
  virtual void SetHints(const SQLHints &) { Stop("SetHints"); }

  const SQLTokenString &Tokens() const { return tokens_; }
  const pconstSQLParameterList &Parameters() const { return parameters_; }

 protected:
  SQLETNetDML(const char *class_name, const SQLString &table, int32_t company, SQLAgentCalls &calls);
  // QP060 with `text` when the condition reads another instance; else its parameters are added.
  void TakeCondition(SQLRSSCSearchCond &condition, const char *text);
  // The header: the code, the table name, the company.
  void WriteHead(int32_t code);
  // The condition at level 0, or (40).
  void WriteCondition(SQLRSSCSearchCond *condition);
  // What an UPDATE does before the statement is sent.
  virtual void BeforeExec() {}
  virtual void PrepareValues(SQLPrepareContext &) {}
  [[noreturn]] void Stop(const char *message) const;

  const char *class_name_;
  SQLString table_;
  int32_t company_;
  SQLAgentCalls &calls_;
  std::unique_ptr<SQLDBInstance> instance_;
  SQLSchemaPtr schema_;
  SQLTokenString tokens_;
  pconstSQLParameterList parameters_;
  pSQLOuterCRef2ParamList outer_refs_;
  int32_t stmt_id_ = 0;
};

class SQLETNetDelete : public SQLETNetDML {
 public:
  SQLETNetDelete(const SQLString &table, int32_t company, SQLRSSCSearchCondPtr condition,
                 SQLAgentCalls &calls = SQLAgentCallsOf());
};

class SQLETNetUpdate : public SQLETNetDML {
 public:
  // `columns` and `values` of one length, at least 1.
  SQLETNetUpdate(const SQLString &table, int32_t company, intList columns, SQLRSSCValueExprList values,
                 SQLRSSCSearchCondPtr condition, SQLAgentCalls &calls = SQLAgentCallsOf());

 protected:
  void PrepareValues(SQLPrepareContext &ctx) override;
  // Each SET value evaluated and checked against its column's domain.
  void BeforeExec() override;

 private:
  void CheckDomain(int32_t column, const SQLValueStore &value) const;

  intList columns_;
  SQLRSSCValueExprList values_;
  std::vector<SQLValueStore *> stores_;
};
