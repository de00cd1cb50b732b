// Test row sources for the row-source tests of every layer: SQLRSTestLeaf, a fetch leaf over rows
// held in memory that refuses every push the optimizer offers, counts its Do calls and its
// driver-statement calls (in a record its tests keep), and can fail on Attach, Close (detach) or
// Exec, or skip rows by itself; SQLRSTestConcat, the rows of its left child then those of its
// right child, accepting a visitor as a union does. SQLRSTestRefusing gives any test class the
// answers of a node that takes no work: itself for every rewriting message, no filter taken, no
// sort, no grouping, no merge.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_parameter.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rs_fetch.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"

namespace ntv_test {

template <class Base>
class SQLRSTestRefusing : public Base {
 public:
  void GetColumnRefs(int32_t, int32_t, pSQLRSSCColumnRefList &) override {}
  bool RejectsAllOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override { return false; }
  void CRefs2ParameterRefs(int32_t, const intList &, const pSQLParameterList &) override {}
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *) override { return self; }
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *, pSQLRSSCSearchCondList *) override { return self; }
  void OptimizeNode() override {}
  void PushHints(const SQLHints &) override {}
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition,
                             SQLRSSCSearchCondPtr &rest) override {
    rest = std::move(condition);
    return self;
  }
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
  bool PushSort(std::unique_ptr<SQLSortSpecList> &, int32_t &) override { return false; }
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &,
                            std::unique_ptr<SQLRSGroupSpecList> &, int32_t &accepted) override {
    accepted = 0;
    return self;
  }
  // A projection is taken by no one: the list becomes the node's own columns, not DISTINCT.
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) override {
    distinct = 0;
    list.clear();
    for (int32_t c = 0; c < this->GetNumCols(); ++c)
      list.push_back(std::make_shared<SQLRSSCColumnRef>(0, c, *this->GetColumnDescriptor(c)));
    return self;
  }
  bool RowSetIsPrepared() override { return false; }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance, int32_t &tables,
                              pSQLRSSCSearchCondList *, int32_t &combined) override {
    instance.reset();
    tables = 1;
    combined = 0;
    return self;
  }
  SQLRowSourcePtr CreateJoin(SQLRowSourcePtr self, int32_t, SQLRowSourcePtr &, SQLRSSCSearchCondPtr &,
                             int32_t &accepted) override {
    accepted = 0;
    return self;
  }
  SQLRowSourcePtr CreateLeftOuterJoin(SQLRowSourcePtr self, int32_t, SQLRowSourcePtr &, SQLRSSCSearchCondPtr &,
                                      int32_t &accepted) override {
    accepted = 0;
    return self;
  }
};

// What a leaf was asked, in a record its test keeps beyond the leaf.
struct SQLRSTestCalls {
  int prepare = 0, exec = 0, fetch = 0, skip = 0, brk = 0, set_max_rows = 0;
  int attach = 0, detach = 0, set_timeout = 0, set_buffer = 0;
  int32_t session = 0;       // the last attach's session id
  int64_t deadline = -1;     // the last SetTimeOutOnStmt
  int32_t buffer_rows = -1;  // the last SetBufferSize
  bool attached = false;     // a driver statement attached and not detached
};

struct SQLRSTestFailures {
  std::optional<SQLException> attach, detach, exec;
};

class SQLRSTestLeaf : public SQLRSTestRefusing<SQLRSFetch> {
 public:
  using Row = std::vector<SQLValueStore>;

  SQLRSTestLeaf(std::vector<ColumnDescriptor> columns, std::vector<Row> rows,
                std::shared_ptr<SQLRSTestCalls> calls = std::make_shared<SQLRSTestCalls>())
      : columns_(std::move(columns)), rows_(std::move(rows)), calls_(std::move(calls)), stores_(columns_.size()) {}

  // A leaf of n INTEGER rows 1 .. n in one column.
  static std::unique_ptr<SQLRSTestLeaf> Counting(int32_t n,
                                                 std::shared_ptr<SQLRSTestCalls> calls = std::make_shared<SQLRSTestCalls>()) {
    std::vector<Row> rows;
    for (int32_t i = 1; i <= n; ++i) {
      Row r(1);
      r[0].SetInteger(i);
      rows.push_back(std::move(r));
    }
    return std::make_unique<SQLRSTestLeaf>(std::vector<ColumnDescriptor>{ColumnDescriptor(SQL_INTEGER, "n", 1)},
                                           std::move(rows), std::move(calls));
  }

  SQLRSTestCalls &Calls() { return *calls_; }
  SQLRSTestFailures &Failures() { return failures_; }
  // DoSkipRows skips by itself instead of answering -1.
  void SetSelfSkipping(bool on) { self_skipping_ = on; }

  // The fetch leaf's operations.
  void SetBufferSize(int32_t rows) override {
    ++calls_->set_buffer;
    calls_->buffer_rows = rows;
  }
  void SetTimeOutOnStmt(int64_t deadline) override {
    ++calls_->set_timeout;
    calls_->deadline = deadline;
  }
  bool OperatesOnThisDBInstance(const SQLDBInstance &) override { return false; }
  SQLDBInstance *GetDBInstance() override { return nullptr; }
  void AttachStmt(int32_t session_id) override {
    ++calls_->attach;
    if (failures_.attach) throw *failures_.attach;
    calls_->session = session_id;
    calls_->attached = true;
  }
  void DetachStmt() override {
    ++calls_->detach;
    if (failures_.detach) throw *failures_.detach;
    calls_->attached = false;
  }
  bool IsVariableAtDepth(int32_t) override { return false; }
  bool IsConstantAtDepth(int32_t) override { return true; }
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) override {
    return NatSubqueryStub("SQLRSTestLeaf", stack);
  }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                AlMemGroup *group) override {
    return QPSubqueryStub("SQLRSTestLeaf", columns, bindings, group);
  }

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *) const override {
    auto copy = std::make_unique<SQLRSTestLeaf>(columns_, rows_);
    copy->self_skipping_ = self_skipping_;
    copy->failures_ = failures_;
    return copy;
  }
  void DoPrepare(SQLPrepareContext &) override { ++calls_->prepare; }
  int32_t DoGetNumCols() override { return int32_t(columns_.size()); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override { return &columns_[size_t(column)]; }
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override { return &stores_[size_t(column)]; }
  void DoSetMaxRows(int32_t) override { ++calls_->set_max_rows; }
  void DoExec() override {
    ++calls_->exec;
    if (failures_.exec) throw *failures_.exec;
    next_ = 0;
  }
  int32_t DoFetch() override {
    ++calls_->fetch;
    if (next_ >= rows_.size()) return 0;
    for (size_t i = 0; i < stores_.size(); ++i) stores_[i].Assign(rows_[next_][i]);
    ++next_;
    return 1;
  }
  int32_t DoSkipRows(int32_t count) override {
    ++calls_->skip;
    if (!self_skipping_) return -1;
    size_t n = std::min(rows_.size() - next_, size_t(count));
    next_ += n;
    return int32_t(n);
  }
  void DoBreak() override { ++calls_->brk; }
  void Dump() override {
    SQLTrace &trace = SQLTrace::Instance();
    if (trace.Flags() != 0) trace << "TestLeaf(" << int(rows_.size()) << ")";
  }
  int32_t AcceptChildren(SQLVisitor &visitor) override {
    visitor.Push(this);
    return 0;
  }

 private:
  std::vector<ColumnDescriptor> columns_;
  std::vector<Row> rows_;
  std::shared_ptr<SQLRSTestCalls> calls_;
  std::vector<SQLValueStore> stores_;
  SQLRSTestFailures failures_;
  bool self_skipping_ = false;
  size_t next_ = 0;
};

class SQLRSTestConcat : public SQLRSTestRefusing<SQLRowSource> {
 public:
  SQLRSTestConcat(SQLRowSourcePtr left, SQLRowSourcePtr right) : left_(std::move(left)), right_(std::move(right)) {}

  SQLRowSource &Left() { return *left_; }
  SQLRowSource &Right() { return *right_; }
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) override {
    return NatSubqueryStub("SQLRSTestConcat", stack);
  }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                AlMemGroup *group) override {
    return QPSubqueryStub("SQLRSTestConcat", columns, bindings, group);
  }

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override {
    return std::make_unique<SQLRSTestConcat>(left_->Clone(ctx), right_->Clone(ctx));
  }
  void DoPrepare(SQLPrepareContext &ctx) override {
    left_->Prepare(ctx);
    right_->Prepare(ctx);
  }
  int32_t DoGetNumCols() override { return left_->GetNumCols(); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override { return left_->GetColumnDescriptor(column); }
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override {
    return (on_right_ ? right_ : left_)->GetValueStoreAddr(column);
  }
  void DoSetMaxRows(int32_t) override {}
  void DoExec() override {
    left_->Exec();
    right_->Exec();
    on_right_ = false;
  }
  int32_t DoFetch() override {
    if (!on_right_) {
      if (left_->Fetch() != 0) return 1;
      on_right_ = true;
    }
    return right_->Fetch();
  }
  int32_t DoSkipRows(int32_t) override { return -1; }
  void DoBreak() override {
    left_->Break();
    right_->Break();
  }
  void Dump() override {
    SQLTrace &trace = SQLTrace::Instance();
    if (trace.Flags() == 0) return;
    trace << "TestConcat(";
    trace.Indent();
    trace.EndLine();
    left_->DumpColumnDescriptors();
    trace.EndLine();
    right_->DumpColumnDescriptors();
    trace.Unindent();
    trace.EndLine();
    trace << ")";
  }
  int32_t AcceptChildren(SQLVisitor &visitor) override {
    left_->Accept(visitor);
    visitor.Pop();
    right_->Accept(visitor);
    visitor.Pop();
    visitor.Push(this);
    return 0;
  }

 private:
  SQLRowSourcePtr left_, right_;
  bool on_right_ = false;
};

// What an engine stop (SQLInternalError) writes to standard error, as a death test's pattern: the
// module (each backslash in it matching any character), any line, then the text.
inline std::string StopPattern(std::string module, const std::string &text) {
  std::replace(module.begin(), module.end(), '\\', '.');
  return "file " + module + ", line [0-9]+\\.\nInternal error:\n" + text;
}
// The beginnings of the shell's stops of the driver-only slots, the class and the slot to follow.
inline const std::string kMethodStop = StopPattern("RowSource\\SQLRSNatStatementStub", "Method ");
inline const std::string kMessageStop = StopPattern("RowSource\\RSQDBFetch\\QPstub", "Unexpected message ");

// The SQL trace on standard error, captured with the given mask for the span of a scope.
class SQLTraceCapture {
 public:
  explicit SQLTraceCapture(int32_t mask) {
    sql_trace_set_resources(mask, 0);
    SQLTrace::Refresh();
    SQLTrace::Instance().ResetIndent();
    testing::internal::CaptureStderr();
    capturing_ = true;
  }
  ~SQLTraceCapture() {
    if (capturing_) testing::internal::GetCapturedStderr();
    sql_trace_set_resources(0, 0);
    SQLTrace::Refresh();
  }
  // What was written so far; the capture ends.
  std::string Text() {
    SQLTrace::Instance().EndLine();
    capturing_ = false;
    std::string text = testing::internal::GetCapturedStderr();
    sql_trace_set_resources(0, 0);
    SQLTrace::Refresh();
    return text;
  }

 private:
  bool capturing_ = false;
};

}  // namespace ntv_test
