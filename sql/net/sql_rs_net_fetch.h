// SQLRSNetFetch: the shell's fetch leaf, one driver statement on the network agent client. It
// starts as the scan of one table for one company (its columns the table's schema) and grows by
// every piece of work the optimizer pushes into it: each accepted message puts its operator in
// front of the leaf's token string, so the driver gets the whole tree in prefix order. At run time
// it prepares, attaches, binds (statement parameters and the current values of outer columns,
// rebound at every Exec) and fetches rows straight into its value stores.
// The visitors that tell what runs on one database instance and which parameters a tree uses.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_token_string.h"
#include "sql/core/sql_vlat.h"
#include "sql/core/sql_visitor.h"
#include "sql/rs/sql_rs_hints.h"
#include "sql/rsexpr/sql_outer_ref.h"
#include "sql/rsexpr/sql_rs_fetch.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/net/sql_agent_calls.h"
#include "sql/net/sql_schema.h"

using pconstSQLParameterList = std::vector<const SQLParameter *>;

// Appends to `to` each parameter of `found` whose id `to` does not hold yet.
void SQLAddParameters(pconstSQLParameterList &to, const pconstSQLParameterList &found);
// The trace line of a shipped tree: "TokenString: " and its dump in double quotes.
void SQLTraceTokenString(const SQLTokenString &tokens);

// The parser's index hint: up to four index numbers and the order (0 none, 1 ascending, 2
// descending).
struct SQLIndexHint {
  std::vector<int32_t> indexes;
  int32_t order = 0;
};

class SQLRSNetFetch : public SQLRSFetch {
 public:
  // The instance of the table and company (SQLExVDBError 505 when no driver serves it), its schema
  // (SQLSchemaExNotExists) and the table leaf's tokens; nothing stays allocated when one throws.
  SQLRSNetFetch(const SQLString &table, int32_t company, const SQLIndexHint *hint,
                SQLAgentCalls &calls = SQLAgentCallsOf());
  static std::unique_ptr<SQLRSNetFetch> CreateForTextTable(int32_t company);
  ~SQLRSNetFetch() override;

  const SQLTokenString &Tokens() const { return tokens_; }
  // The test switch of the road of the engine's own row sources: while on, every leaf refuses
  // every push, join and union, so the shell's operators do the work over whole tables.
  static void RefuseAllPushes(bool on);
  const pconstSQLParameterList &Parameters() const { return parameters_; }
  const pSQLOuterCRef2ParamList &OuterRefs() const { return outer_refs_; }
  int32_t StmtId() const { return stmt_id_; }

  // The row source's messages.
  void GetColumnRefs(int32_t, int32_t, pSQLRSSCColumnRefList &) override {}
  bool RejectsAllOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override { return false; }
  void CRefs2ParameterRefs(int32_t, const intList &, const pSQLParameterList &) override {}
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *) override { return self; }
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *, pSQLRSSCSearchCondList *) override { return self; }
  void OptimizeNode() override {}
  // The hints go in front of the tree; the buffer size becomes the rows per request.
  void PushHints(const SQLHints &hints) override;
  // Takes the conjuncts that run on the leaf's instance; the others come back as `rest`.
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &rest) override;
  SQLRowSourcePtr PullFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr &pulled) override {
    pulled.reset();
    return self;
  }
  SQLRowSourcePtr PullNullify(SQLRowSourcePtr self, std::unique_ptr<intList> &columns,
                              SQLRSSCSearchCondPtr &condition) override {
    columns.reset();
    condition.reset();
    return self;
  }
  // The database sorts; where it puts NULLs is its own (4).
  bool PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &nulls) override;
  // The grouping's columns become the leaf's.
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &columns,
                            std::unique_ptr<SQLRSGroupSpecList> &specs, int32_t &accepted) override;
  // Takes the expressions that run on the leaf's instance; one that does not is replaced by the
  // leaf's columns it reads (column 0 when none), and `distinct` is cleared.
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) override;
  bool RowSetIsPrepared() override;
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance, int32_t &tables,
                              pSQLRSSCSearchCondList *filters, int32_t &combined) override;
  SQLRowSourcePtr CreateJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &other,
                             SQLRSSCSearchCondPtr &condition, int32_t &accepted) override;
  // This leaf the left operand, `fetch` (a network fetch leaf) the right one.
  SQLRowSourcePtr CreateLeftOuterJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &fetch,
                                      SQLRSSCSearchCondPtr &condition, int32_t &accepted) override;
  SQLRowSourcePtr CreateConstLeftOuterJoin(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition) override;
  SQLRowSourcePtr MergeUnion(SQLRowSourcePtr &self, SQLRowSourcePtr &other, int32_t all) override;
  SQLRowSourcePtr MergeUnionFetch(SQLRowSourcePtr &self, SQLRowSourcePtr &fetch, int32_t all) override;
  void createTokenString(SQLTokenString &tokens, int32_t, pSQLOuterCRef2ParamList &) override {
    tokens.Append(tokens_);
  }
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) override {
    return NatSubqueryStub("SQLRSNetFetch", stack);
  }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                AlMemGroup *group) override {
    return QPSubqueryStub("SQLRSNetFetch", columns, bindings, group);
  }

  // The fetch leaf's operations.
  void SetBufferSize(int32_t rows) override { calls_.SetBufferSize(stmt_id_, rows); }
  void SetTimeOutOnStmt(int64_t deadline) override { calls_.SetTimeOut(stmt_id_, int32_t(deadline)); }
  bool OperatesOnThisDBInstance(const SQLDBInstance &instance) override { return *instance_ == instance; }
  SQLDBInstance *GetDBInstance() override { return instance_.get(); }
  // Under the SQL timing the driver's statement is linked to the statement being timed.
  void AttachStmt(int32_t session_id) override {
    if (vlat_sql_on()) vlat_link_statement(stmt_id_);
    calls_.Attach(stmt_id_, session_id, *instance_);
  }
  void DetachStmt() override {
    if (stmt_id_ != 0) calls_.Close(stmt_id_);
  }
  bool IsVariableAtDepth(int32_t depth) override;
  bool IsConstantAtDepth(int32_t depth) override;

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override;
  void DoPrepare(SQLPrepareContext &ctx) override;
  int32_t DoGetNumCols() override { return int32_t(descriptors_.size()); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override { return &descriptors_[size_t(column)]; }
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override { return stores_[size_t(column)].get(); }
  void DoSetMaxRows(int32_t limit) override { calls_.SetMaxRows(stmt_id_, limit); }
  void DoExec() override;
  int32_t DoFetch() override { return calls_.Fetch(stmt_id_); }
  int32_t DoSkipRows(int32_t count) override { return calls_.SkipRows(stmt_id_, count); }
  void DoBreak() override { calls_.Break(stmt_id_); }
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

 private:
  explicit SQLRSNetFetch(SQLAgentCalls &calls) : calls_(calls) {}
  // Writes the condition (its parameters join the leaf's) after `head`.
  void WriteCondition(SQLTokenString &head, SQLRSSCSearchCond &condition);
  // Takes over the other leaf's schemas, outer references and (appended) parameters.
  void Absorb(SQLRSNetFetch &other);

  SQLAgentCalls &calls_;
  std::vector<std::unique_ptr<SQLValueStore>> stores_;
  ColumnDescriptorArray descriptors_;
  SQLSchemaPtrList schemas_;
  pconstSQLParameterList parameters_;
  pSQLOuterCRef2ParamList outer_refs_;
  std::unique_ptr<SQLDBInstance> instance_;
  SQLTokenString tokens_;
  int32_t buffer_size_ = 0;
  int32_t stmt_id_ = 0;
};

// Clears its flag at a fetch leaf of another instance, a cloner, or a text content.
class SQLOperatesOnThisDBInstanceVisitor : public SQLVisitor {
 public:
  explicit SQLOperatesOnThisDBInstanceVisitor(const SQLDBInstance &instance) : instance_(instance) {}
  using SQLVisitor::Visit;
  void Visit(SQLRSNetFetch *leaf) override {
    if (!leaf->OperatesOnThisDBInstance(instance_)) flag_ = false;
  }
  void Visit(SQLRSCloner *) override { flag_ = false; }
  // The text table's instance comes with the text-content expressions.
  void Visit(SQLRSSCTextContent *) override { flag_ = false; }
  bool Flag() const { return flag_; }

 private:
  const SQLDBInstance &instance_;
  bool flag_ = true;
};

// The statement parameters met, duplicates included.
class SQLGetParametersVisitor : public SQLVisitor {
 public:
  using SQLVisitor::Visit;
  void Visit(SQLRSSCParameterRef *ref) override;
  const pconstSQLParameterList &Parameters() const { return parameters_; }

 private:
  pconstSQLParameterList parameters_;
};
