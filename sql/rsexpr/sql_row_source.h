// SQLRowSource: the base of every row source. A row source produces a stream of rows, one per
// Fetch, in value stores its parent reads in place. The public operations are the base's (final):
// each traces itself under trace bit 4, applies the row limit and the time-out, keeps the state,
// and delegates to a protected Do operation of the class. Then come, in slot order, the optimizer's
// messages: each rewriting one takes the receiver's owner as `self` and returns the node that takes
// its place (SQLRSSend sends one to an owned node). A message a class cannot take ends the process
// (Unexpected: "Unexpected message <class>::<message>"). createNatSubquery and createQPsubquery are
// driver-only: a class answers them through the build's table (sql/rsexpr/sql_driver_slots.h).
#pragma once
#include <cstdint>
#include <memory>
#include <utility>

#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_exec_tree.h"
#include "sql/rsexpr/sql_rs_types.h"
#include "sql/rsexpr/sql_rssc_search_cond.h"

class SQLRowSource : public SQLExecTree {
 public:
  // The life-cycle states.
  enum : int32_t { CREATED = 1, PREPARED = 2, ATTACHED = 3, EXECUTED = 4 };

  SQLRowSource();
  ~SQLRowSource() override;
  SQLRowSource(const SQLRowSource &) = delete;
  SQLRowSource &operator=(const SQLRowSource &) = delete;

  // --- The statement's operations (the base's, final).
  // Visit(SQLRowSource), then the class's AcceptChildren.
  int32_t Accept(SQLVisitor &visitor) final;
  // SimplifyTree (everything used), Rewrite (no hints, no filters), OptimizeNode on the result.
  std::unique_ptr<SQLExecTree> Optimize(std::unique_ptr<SQLExecTree> self) final;
  // The same three steps on an owned node (the cloner optimizes the subtree it keeps so).
  static SQLRowSourcePtr OptimizeSubtree(SQLRowSourcePtr node);
  void Prepare(SQLPrepareContext &ctx) final;
  // The attach visit over the tree; when it fails, a detach visit undoes it and the failure passes on.
  void Attach(int32_t session_id) final;
  int32_t GetNumCols() final { return DoGetNumCols(); }
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) final { return DoGetColumnDescriptor(column); }
  SQLValueStore *GetValueStoreAddr(int32_t column) final { return DoGetValueStoreAddr(column); }
  void SetMaxRows(int32_t limit) final;
  void SetTimeOut(int64_t deadline) final;
  // The buffer-size visit; a fetch leaf takes the size itself (SQLRSFetch).
  void SetBufferSize(int32_t rows) override;
  int32_t Exec() final;
  int32_t Fetch() final;
  int32_t SkipRows(int32_t count) final;
  void Break() final;
  // The detach visit; a failure is traced and swallowed: Close always completes.
  void Close() final;
  void DumpColumnDescriptors() final;
  // The tree's dump, for the expressions and conditions that own a subquery.
  void DumpTree() { Dump(); }
  // A deep copy through the class's DoClone; the context passes unchanged.
  SQLRowSourcePtr Clone(SQLCloneContext *ctx) const { return DoClone(ctx); }

  int32_t State() const { return state_; }
  int32_t MaxRows() const { return max_rows_; }
  int64_t Deadline() const { return deadline_; }
  int32_t FetchCount() const { return fetch_count_; }
  int32_t SerialNumber() const { return serial_number_; }

  // --- The optimizer's messages, in slot order.
  virtual void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) = 0;
  virtual bool RejectsAllOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) = 0;
  virtual void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) = 0;
  // info null: every column in every language.
  virtual SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) = 0;
  virtual SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) = 0;
  virtual void OptimizeNode() = 0;
  virtual void PushHints(const SQLHints &hints) = 0;
  // The receiver takes the condition and hands back in `rest` what it cannot evaluate (or null).
  virtual SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition,
                                     SQLRSSCSearchCondPtr &rest) = 0;
  virtual SQLRowSourcePtr PullFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr &pulled) = 0;
  virtual SQLRowSourcePtr PullNullify(SQLRowSourcePtr self, std::unique_ptr<intList> &columns,
                                      SQLRSSCSearchCondPtr &condition) = 0;
  // True when the receiver takes the ordering, moving `keys` out; `nulls` as SQLLogicValue codes.
  virtual bool PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &nulls) = 0;
  // accepted 1 when the grouping is done below (the receiver moved the lists out).
  virtual SQLRowSourcePtr PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &columns,
                                    std::unique_ptr<SQLRSGroupSpecList> &specs, int32_t &accepted) = 0;
  virtual SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) = 0;
  virtual bool RowSetIsPrepared() = 0;
  virtual SQLRowSourcePtr CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance,
                                      int32_t &tables, pSQLRSSCSearchCondList *filters, int32_t &combined) = 0;
  // The base stops: "Unexpected message CreateLeftOuterJoin(SQLRSFetch*)", ... (no class name).
  virtual SQLRowSourcePtr CreateLeftOuterJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &fetch,
                                              SQLRSSCSearchCondPtr &condition, int32_t &accepted);
  virtual SQLRowSourcePtr CreateJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &other,
                                     SQLRSSCSearchCondPtr &condition, int32_t &accepted);
  virtual SQLRowSourcePtr CreateConstLeftOuterJoin(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition);
  // The merged node, having moved out what it consumed of `self` and the other; null (the base):
  // no merge, nothing moved.
  virtual SQLRowSourcePtr MergeUnionFetch(SQLRowSourcePtr &self, SQLRowSourcePtr &fetch, int32_t all);
  virtual SQLRowSourcePtr MergeUnion(SQLRowSourcePtr &self, SQLRowSourcePtr &other, int32_t all);
  // The tree's tokens; the base stops until a class writes its own.
  virtual void createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs);
  // Driver-only: a new native subquery owned by the caller, or null.
  virtual SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) = 0;
  // Driver-only: a subquery select of the driver's query processor, or null.
  virtual QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                        AlMemGroup *group) = 0;

  // A message that no class above sends to this one: ends the process through SQLInternalError.
  [[noreturn]] static void Unexpected(const char *module, int line, const char *cls, const char *message);

 protected:
  virtual SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const = 0;
  virtual void DoPrepare(SQLPrepareContext &ctx) = 0;
  virtual int32_t DoGetNumCols() = 0;
  virtual const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) = 0;
  virtual SQLValueStore *DoGetValueStoreAddr(int32_t column) = 0;
  virtual void DoSetMaxRows(int32_t limit) = 0;
  virtual void DoExec() = 0;
  virtual int32_t DoFetch() = 0;
  // Negative: the class cannot skip by itself (the base skips by fetching).
  virtual int32_t DoSkipRows(int32_t count) = 0;
  virtual void DoBreak() = 0;
  // The node's text on the current line and its children one step deeper.
  virtual void Dump() = 0;
  virtual int32_t AcceptChildren(SQLVisitor &visitor) = 0;

  // The driver-only slots of a class named `cls`, answered by the build's table.
  SQLRSNatSubquery *NatSubqueryStub(const char *cls, SQLRSNatExprStack *stack);
  QPSSubquery *QPSubqueryStub(const char *cls, SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                              AlMemGroup *group);

  // Trace bit 4, and the start of a traced line: "[<serial number>]".
  static bool TracingCalls() { return SQLTrace::Instance().IsSet(SQL_TRACE_CALLS); }
  SQLTrace &TraceLine() const;

 private:
  friend class SQLAttachVisitor;
  friend class SQLDetachVisitor;
  friend class SQLSetTimeOutVisitor;
  // The time-out check of Fetch and SkipRows: QP999 (313) once the deadline has passed.
  void CheckTimeOut();
  int32_t TracedFetch();  // Fetch while the calls are traced

  int32_t state_ = CREATED;
  int32_t max_rows_ = -1;
  int64_t deadline_ = 0;
  int32_t fetch_count_ = 0;
  int32_t serial_number_;
};

// Sends a rewriting message to the node `node` owns; the node that takes its place comes back.
template <class R, class... P, class... A>
SQLRowSourcePtr SQLRSSend(SQLRowSourcePtr node, R (SQLRowSource::*message)(SQLRowSourcePtr, P...), A &&...args) {
  SQLRowSource *receiver = node.get();
  return (receiver->*message)(std::move(node), std::forward<A>(args)...);
}

// The clock of the time-out: whole seconds since 1970.
int64_t SQLRSCurrentSeconds();
#ifdef NTV_TEST_SEAMS
// Replaces the clock (null: the system's).
void sql_rs_clock_for_test(int64_t (*now)());
#endif
