// SQLETQDBUpdate and SQLETQDBDelete: a searched UPDATE or DELETE of one table handed to the DBMS
// whole, through the framework's SQL cursors of kinds 3 and 4 (driver/qdb.h): the SET values and
// the condition become query-processor operands and trees over the table's columns, the
// statement's parameters are bound anew at every Exec, and the cursor stays open between
// executions. Exec answers the rows changed (0 when none); a read-only transaction gives 204
// before the DBMS is called, a tree without a session 505.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/qdb.h"
#include "driver/sqlagent/qps_records.h"
#include "driver/sqlagent/sql_rs_fetch_parameters.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "sql/rsexpr/sql_exec_tree.h"
#include "sql/rsexpr/sql_rssc_search_cond.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

class SQLETQDBDml : public SQLExecTree {
 public:
  ~SQLETQDBDml() override;

  int32_t Accept(SQLVisitor &) override { return 0; }
  std::unique_ptr<SQLExecTree> Optimize(std::unique_ptr<SQLExecTree> self) override { return self; }
  void Prepare(SQLPrepareContext &ctx) override;
  void Attach(int32_t session_id) override;
  int32_t GetNumCols() override { Stop("GetNumCols"); }
  const ColumnDescriptor *GetColumnDescriptor(int32_t) override { Stop("GetColumnDescriptor"); }
  SQLValueStore *GetValueStoreAddr(int32_t) override { Stop("GetValueStoreAddr"); }
  void SetMaxRows(int32_t) override { Stop("SetMaxRows"); }
  void SetTimeOut(int64_t deadline) override { deadline_ = deadline; }
  void SetBufferSize(int32_t) override { Stop("SetBufferSize"); }
  int32_t Exec() override;
  int32_t Fetch() override { Stop("Fetch"); }
  int32_t SkipRows(int32_t) override { Stop("SkipRows"); }
  void Break() override { Stop("Break"); }
  void Close() override;
  void DumpColumnDescriptors() override;

  // What the tests look at: the statement record (its SET binds and WHERE tree).
  const qdb_statement &Record() const { return record_; }
  const std::vector<QpOperand *> &SetOperands() const { return operands_; }

 protected:
  // kind DBS_STMT_UPDATE or DBS_STMT_DELETE; the columns are the schema's numbers of the SET
  // targets, each with its value. No schema: 513; a value or condition the DBMS cannot take:
  // QP060.
  SQLETQDBDml(int32_t kind, const char *table, int32_t company, const std::vector<int32_t> &columns,
              SQLRSSCValueExprList values, SQLRSSCSearchCondPtr condition);

 private:
  [[noreturn]] void Stop(const char *message) const;
  const char *Name() const;
  void CloseCursor();
  void Open();

  int32_t kind_;
  SQLSchemaServerPtr schema_;
  std::unique_ptr<SQLRSFetchParameters> params_;
  SQLQDBColumnIdStack stack_;
  QPSTable *table_ = nullptr;
  std::vector<QpOperand *> operands_;  // of the SET values
  qdb_statement record_;
  dbs_statement *cursor_ = nullptr;
  int64_t deadline_ = 0;
};

class SQLETQDBUpdate : public SQLETQDBDml {
 public:
  SQLETQDBUpdate(const char *table, int32_t company, const std::vector<int32_t> &columns,
                 SQLRSSCValueExprList values, SQLRSSCSearchCondPtr condition)
      : SQLETQDBDml(DBS_STMT_UPDATE, table, company, columns, std::move(values), std::move(condition)) {}
};

class SQLETQDBDelete : public SQLETQDBDml {
 public:
  SQLETQDBDelete(const char *table, int32_t company, SQLRSSCSearchCondPtr condition)
      : SQLETQDBDml(DBS_STMT_DELETE, table, company, {}, {}, std::move(condition)) {}
};
