// SQLRSQDBFetch: the driver's fetch leaf, one per table of a rebuilt tree. It keeps a select in
// the query processor's vocabulary (its table, output operands, the WHERE list the conditions
// pushed into it became), the column ids of its result, its output columns and the bindings of
// parameters and outer references, and runs the select through a select cursor of the framework
// (kind 1): opened once and executed again for every new set of parameter values, closed and
// opened again only when a value no longer fits its bind variable.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/sqlagent/qdb_column_id.h"
#include "driver/sqlagent/qps_records.h"
#include "driver/sqlagent/sql_rs_fetch_parameters.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "sql/rsexpr/sql_rs_fetch.h"

struct qdb_select_cursor;
struct qdb_select_node;

// An index hint of a table: up to four index numbers, the order (0 none, 1 ascending, 2 descending).
struct SQLIndexHint {
  uint8_t count = 0;
  uint8_t numbers[4] = {};
  uint8_t order = 0;
};

class SQLRSQDBFetch : public SQLRSFetch {
 public:
  // The table's leaf: SQLExVDBError 513 when the driver has no definition of it (the shell is
  // asked for it), else for dbs_errno.
  SQLRSQDBFetch(int32_t company, const char *table, const SQLIndexHint *hint = nullptr);
  ~SQLRSQDBFetch() override;

  // --- Optimizer messages. A push the fetch takes becomes part of its select (conditions in the
  // WHERE, or in the HAVING once a grouping is taken; the sort as ORDER BY; the grouping as
  // GROUP BY and aggregates; a projection as the select list; another fetch joined into the FROM
  // or merged as UNION); one it refuses leaves the fetch exactly as it was and the row source
  // above keeps the work. With the test switch (RefuseAllPushes) every push is refused.
  void GetColumnRefs(int32_t, int32_t, pSQLRSSCColumnRefList &) override {}
  bool RejectsAllOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override { return false; }
  void CRefs2ParameterRefs(int32_t, const intList &, const pSQLParameterList &) override {}
  // A table with a shadow table fetches only the data languages the query above uses.
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override;
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *, pSQLRSSCSearchCondList *) override { return self; }
  void OptimizeNode() override {}
  // The statement's hints: array fetching and its size for the cursor; ordered, the row mode and
  // no hints for the select (for a union, the query's record its selects inherit). A string hint
  // is not taken: the layers print only their own words.
  void PushHints(const SQLHints &hints) override;
  const QpHints &FetchHints() const { return fetch_hints_; }
  const QpHints *QueryHints() const { return hints_; }
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &rest) override;
  SQLRowSourcePtr PullFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr &pulled) override;
  SQLRowSourcePtr PullNullify(SQLRowSourcePtr self, std::unique_ptr<intList> &columns,
                              SQLRSSCSearchCondPtr &condition) override;
  bool PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &kind) override;
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &columns,
                            std::unique_ptr<SQLRSGroupSpecList> &specs, int32_t &accepted) override;
  // The list leaves as what the fetch delivers: the expressions it computes, column references
  // for what the projection above still computes from.
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) override;
  bool RowSetIsPrepared() override { return false; }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance, int32_t &tables,
                              pSQLRSSCSearchCondList *, int32_t &combined) override;
  SQLRowSourcePtr CreateJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &other,
                             SQLRSSCSearchCondPtr &condition, int32_t &accepted) override;
  SQLRowSourcePtr CreateLeftOuterJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &fetch,
                                      SQLRSSCSearchCondPtr &condition, int32_t &accepted) override;
  // The one-row constant side joined to this table: the rows the condition takes, else one row of
  // NULLs.
  SQLRowSourcePtr CreateConstLeftOuterJoin(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition) override;
  SQLRowSourcePtr MergeUnionFetch(SQLRowSourcePtr &self, SQLRowSourcePtr &fetch, int32_t all) override;
  SQLRowSourcePtr MergeUnion(SQLRowSourcePtr &self, SQLRowSourcePtr &other, int32_t all) override;
  void createTokenString(SQLTokenString &, int32_t, pSQLOuterCRef2ParamList &) override;
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *) override;
  // The table as a subquery select of an enclosing query: its own table node, every column, the
  // conditions it took; its column ids pushed on the enclosing stack.
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                AlMemGroup *group) override;

  // --- The fetch leaf's operations.
  void SetBufferSize(int32_t) override {}
  void SetTimeOutOnStmt(int64_t deadline) override { timeout_ = deadline; }
  bool OperatesOnThisDBInstance(const SQLDBInstance &) override { return true; }
  SQLDBInstance *GetDBInstance() override { return instance_.get(); }
  void AttachStmt(int32_t session_id) override;
  void DetachStmt() override;
  bool IsVariableAtDepth(int32_t depth) override { return params_->DependsOnOuterLevel(depth); }
  bool IsConstantAtDepth(int32_t depth) override { return params_->IsIndependentOfOuterLevel(depth); }

  // What the leaf holds, for its tests and the rewrites.
  const QPSCursorRequest &Request() const { return request_; }
  SQLQDBColumnIdStack &ColumnIds() { return stack_; }
  SQLRSFetchParameters &Parameters() { return *params_; }
  const SQLSchemaServer &Schema(size_t i = 0) const { return *schemas_[i]; }
  int32_t SortOrderKind() const { return sort_order_kind_; }
  bool Closed() const { return closed_ != 0; }
  // The leaf over the company's multi-language text table (tttxt010), without an index hint.
  static std::unique_ptr<SQLRSQDBFetch> CreateForTextTable(int32_t company) {
    return std::make_unique<SQLRSQDBFetch>(company, "tttxt010");
  }
  // Cursors opened by every leaf of the process.
  static int32_t Opens();
  // The test switch: every push refused (all the work in the engine's row sources).
  static void RefuseAllPushes(bool on);
  static bool RefusesAllPushes();
  // What the select took: tables, a grouping, a projection, a union, a sort, DISTINCT.
  int32_t TableCount() const { return table_count_; }
  bool Grouped() const { return grouped_; }
  bool Projected() const { return projected_ != 0; }
  bool IsUnion() const { return !request_.select.simple; }
  bool Sorted() const { return sort_ != nullptr; }
  bool Distinct() const { return distinct_; }
  // The select's SQL text as the cursor opened it ("" before).
  const std::string &Text() const;

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *) const override;
  void DoPrepare(SQLPrepareContext &ctx) override;
  int32_t DoGetNumCols() override { return int32_t(outputs_.size()); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override;
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override;
  void DoSetMaxRows(int32_t limit) override;
  void DoExec() override;
  int32_t DoFetch() override;
  int32_t DoSkipRows(int32_t count) override;
  void DoBreak() override;
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

 private:
  void Open();
  void CloseCursor(bool trace);
  // The fetched row into the output columns: from the cursor's bytes, or through the row buffer.
  void CopyRow();
  [[noreturn]] void Fail(const char *trace_text);
  // Nothing but the table and its conditions: a join, a grouping, a projection, a union, a sort,
  // DISTINCT or the constant outer join taken make it more.
  bool Plain() const;
  // The output operands of a simple select from the top column ids, and its GROUP BY positions.
  void BuildOutputs();
  // The position of output column c's first DBMS column among the select items.
  int32_t FirstItem(int32_t c);
  // Converts a condition against the top column ids: its node list as AND members, or null
  // with the bindings rolled back.
  QpNode *ConvertConjunct(SQLRSSCSearchCond &condition);
  void BuildNode(const QPSSelect &s, qdb_select_node &n, bool leftmost);
  // What a projection keeps of an expression over the first n columns: an array's element by an
  // integer constant (the array's reference, else null) and its number; one language of a
  // multi-language text (the text's reference, else null).
  const SQLRSSCColumnRef *Element(const SQLRSSCValueExpr &e, int32_t n);
  static int32_t ElementIndex(const SQLRSSCValueExpr &e);
  const SQLRSSCColumnRef *Language(const SQLRSSCValueExpr &e, int32_t n);

  std::unique_ptr<SQLDBInstance> instance_;
  int32_t sort_order_kind_;
  std::vector<std::unique_ptr<SQLOutputCol>> outputs_;
  std::unique_ptr<SQLRSFetchParameters> params_;
  int32_t table_count_ = 1;
  std::vector<SQLSchemaServerPtr> schemas_;
  uint8_t *row_buffer_ = nullptr;
  QPSCursorRequest request_{};
  qdb_select_cursor *cursor_ = nullptr;
  int32_t closed_ = 1;
  SQLQDBColumnIdStack stack_;
  int64_t timeout_ = 0;
  // The conditions the select took (the converted tree reads their expressions).
  std::vector<SQLRSSCSearchCondPtr> conditions_;
  // Per row-layout entry, the cursor's column that fills it (-1: none, NULL).
  std::vector<int32_t> entry_column_;
  // Per output, its one entry when it has one and no array (it reads the cursor's bytes), else
  // -1; per entry, 1 when such an output reads it (it is not copied into the row buffer).
  std::vector<int32_t> output_entry_;
  std::vector<uint8_t> entry_direct_;
  // From the cursor's open: per output, the cursor's column its bytes are read from (-1 none,
  // NULL), or kThroughRow; whether any output reads the row buffer.
  static constexpr int32_t kThroughRow = -2;
  std::vector<int32_t> output_column_;
  bool through_row_ = true;
  QpHints *hints_ = nullptr;
  std::unique_ptr<qdb_select_node> node_;
  QpOperand zero_{QpLong, {0}};
  // The pushes taken.
  std::unique_ptr<SQLSortSpecList> sort_;
  bool grouped_ = false;
  std::vector<int32_t> group_columns_;  // output columns
  int32_t projected_ = 0;
  bool distinct_ = false;
  bool outer_joined_ = false;
  bool const_loj_ = false;      // the constant outer join: one row of NULLs when none
  int32_t const_rows_ = 0;      // rows given since the Exec (-1: the NULL row given)
  bool no_combine_ = false;     // a refused constant outer join: not offered again
  // Select-list constants and the union's item forms, and the nodes of a union.
  std::vector<std::unique_ptr<QpOperand>> constants_;
  std::vector<std::unique_ptr<qdb_select_node>> union_nodes_;
  std::string text_;
  QpHints fetch_hints_{};
};
