// SQLExecTree: what the statement drives, a query's tree of row sources or a searched DELETE or
// UPDATE. Its operations in the statement's calling order: Accept (the descriptor lookup), Optimize,
// Prepare, Attach, the limits, Exec, Fetch or SkipRows, Break, Close; deletion deletes the tree.
// Failures are SQLException values.
#pragma once
#include <cstdint>
#include <memory>

class SQLVisitor;
class SQLPrepareContext;
class SQLValueStore;
class ColumnDescriptor;

class SQLExecTree {
 public:
  virtual ~SQLExecTree() = default;

  virtual int32_t Accept(SQLVisitor &visitor) = 0;
  // `self` owns this tree; the optimized root takes its place (this one may be gone).
  virtual std::unique_ptr<SQLExecTree> Optimize(std::unique_ptr<SQLExecTree> self) = 0;
  virtual void Prepare(SQLPrepareContext &ctx) = 0;
  virtual void Attach(int32_t session_id) = 0;
  virtual int32_t GetNumCols() = 0;
  virtual const ColumnDescriptor *GetColumnDescriptor(int32_t column) = 0;
  virtual SQLValueStore *GetValueStoreAddr(int32_t column) = 0;
  // Negative: no limit.
  virtual void SetMaxRows(int32_t limit) = 0;
  // An absolute deadline in whole seconds since 1970; 0 none.
  virtual void SetTimeOut(int64_t deadline) = 0;
  virtual void SetBufferSize(int32_t rows) = 0;
  // The rows changed for a DELETE or UPDATE; 0 for a query.
  virtual int32_t Exec() = 0;
  // Non-zero when a row is in the value stores.
  virtual int32_t Fetch() = 0;
  virtual int32_t SkipRows(int32_t count) = 0;
  virtual void Break() = 0;
  virtual void Close() = 0;
  virtual void DumpColumnDescriptors() = 0;
};
