// Resuming a query after the last row it delivered (a RETRY clause): the retry keys the sort node
// derives from its ORDER BY columns, the RETRY clause's mode, the condition over the keys and the
// values saved at the retry point, and the retry filter node that sits below the projection and
// applies that condition while the statement has set it active.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_parameter.h"
#include "sql/core/sql_value_store.h"
#include "sql/vt/sql_vt_node.h"

// The RETRY clause: mode 1 WITH RETRY, 2 WITH RETRY REPEAT LAST ROW (the last delivered row again).
class SQLVTRetrySpec : public SQLVTObject {
 public:
  explicit SQLVTRetrySpec(int32_t mode) : mode(mode) {}
  int32_t mode;
};

// One retry key: the ORDER BY column as a result column (from 0), its position in the
// projection's input (-1 until the projection sets it), the direction (1 descending), and the
// parameter and value store that hold its value at the retry point.
struct SQLRetrySpec {
  int32_t output_column = 0;
  int32_t input_column = -1;
  int32_t descending = 0;
  std::unique_ptr<SQLParameter> parameter;
  std::unique_ptr<SQLValueStore> store;
};

// The keys, most significant first, walked with First and Next.
class SQLRetrySpecList {
 public:
  void Append(int32_t output_column, int32_t input_column, int32_t descending,
              std::unique_ptr<SQLParameter> parameter = nullptr, std::unique_ptr<SQLValueStore> store = nullptr);
  int32_t Count() const { return static_cast<int32_t>(keys_.size()); }
  SQLRetrySpec &At(int32_t i) { return keys_[static_cast<size_t>(i)]; }
  // The current key, or null past the end.
  SQLRetrySpec *First();
  SQLRetrySpec *Next();
  SQLRetrySpec *Current();

 private:
  std::vector<SQLRetrySpec> keys_;
  size_t cursor_ = 0;
};

// The condition that passes the rows after the retry point (in mode 2 from the point on), from
// the current key of `keys` to the last: for keys A, B ascending A > SA OR (A = SA AND B > SB),
// the last key's comparison >= (<= descending) in mode 2. Each key compares its input column (an
// ML STRING column through ml_one_lang of the statement's language, which it marks used) with its
// saved-value parameter.
SQLVTSCSearchCondPtr sql_build_retry_condition(SQLStatementContext &ctx, int32_t mode, SQLRetrySpecList &keys,
                                              SQLVTNode &input);

class SQLVTRetryFilter : public SQLVTNode {
 public:
  explicit SQLVTRetryFilter(SQLVTNodePtr input) : input_(std::move(input)) {}
  void SetCondition(SQLVTSCSearchCondPtr condition) { condition_ = std::move(condition); }
  const SQLVTSCSearchCond *Condition() const { return condition_.get(); }
  SQLVTNode &Input() const { return *input_; }
  // Set by the statement before it builds an execution tree that resumes from a retry point.
  uint32_t active = 0;

  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &ctx, SQLVTRetrySpec *spec,
                                        SQLRetrySpecList &keys) override;
  // The input's row source, filtered by the condition while active.
  SQLRowSourcePtr DoCreateRS() override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override { return input_->GetColumnDescriptor(column); }
  int32_t GetNumCols() override { return input_->GetNumCols(); }
  bool IsForUpdate() override { return input_->IsForUpdate(); }
  void Dump() override;
  // Made after its input's names are resolved: never mapped (nothing, null).
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr, SQLVTScope &, SQLStatementContext &, int32_t,
                                   const SQLVTOuterList *, SQL_WHERE_USED *) override {
    return nullptr;
  }
  void CheckTypes() override;
  void CheckArrays() override;
  void SetIndexHintsOnTables(SQLVTIndexHintList &hints) override { input_->SetIndexHintsOnTables(hints); }

 private:
  SQLVTNodePtr input_;
  SQLVTSCSearchCondPtr condition_;
};
