// The clear-and-unref node on top of a query: after name resolution it knows, from the unref kinds
// the query's result columns carry (the FROM clause's REFERS TO modes, passed on by the
// projection), which columns a row without a referenced row shows cleared (Clear), filled with
// the no-reference character (SetUnref), or either of the two by the values of the reference key
// (ClearUnref, one group per key number); its row source does that to every fetched row.
//
// SQLVTClearUnrefKey is the key of one ClearUnref group: its number within the FROM clause and
// the referencing row. The FROM clause makes it; its scope levels, the projection (which
// renumbers the row to its own output columns) and this node share it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vtsc_row_value.h"

class SQLVTClearUnrefKey {
 public:
  SQLVTClearUnrefKey(int32_t number, SQLVTSCRowValueConstrPtr key) : number_(number), key_(std::move(key)) {}
  SQLVTClearUnrefKey(const SQLVTClearUnrefKey &) = delete;
  SQLVTClearUnrefKey &operator=(const SQLVTClearUnrefKey &) = delete;
  int32_t Number() const { return number_; }
  SQLVTSCRowValueConstr &Key() const { return *key_; }
  // "ClearUnrefKey(<number>,( <value>, ... ))" inside the caller's line.
  void Dump() const;

 private:
  int32_t number_;
  SQLVTSCRowValueConstrPtr key_;
};

class SQLVTClearUnref : public SQLVTNode {
 public:
  // One ClearUnref group: the output columns of one key number, in order.
  struct SQLVTClearUnrefSpec {
    explicit SQLVTClearUnrefSpec(SQLVTClearUnrefKeyRef k) : key(std::move(k)) {}
    std::vector<int32_t> columns;
    SQLVTClearUnrefKeyRef key;
  };

  explicit SQLVTClearUnref(SQLVTNodePtr input) : input_(std::move(input)) {}
  SQLVTNode &Input() const { return *input_; }
  // Null until a column of that kind is found.
  const std::optional<std::vector<int32_t>> &ClearColumns() const { return clear_; }
  const std::optional<std::vector<int32_t>> &UnrefColumns() const { return unref_; }
  const std::optional<std::vector<SQLVTClearUnrefSpec>> &ClearUnrefSpecs() const { return specs_; }

  // Stops: a RETRY clause never reaches this node.
  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override;
  // An SQLRSClearUnref over the input's: the unref operation, the clear operation, then one per
  // ClearUnref group with its key's run-time values; the fill character of the user setting.
  SQLRowSourcePtr DoCreateRS() override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override { return input_->GetColumnDescriptor(column); }
  // The column count of the level the input left (unref-key columns included).
  int32_t GetNumCols() override { return num_cols_; }
  bool IsForUpdate() override { return input_->IsForUpdate(); }
  void Dump() override;
  // The input resolved unref-aware (flag 0x2); the columns of its level sorted by unref kind.
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   const SQLVTOuterList *outer, SQL_WHERE_USED *listener) override;
  void CheckTypes() override { input_->CheckTypes(); }
  void CheckArrays() override { input_->CheckArrays(); }
  void SetIndexHintsOnTables(SQLVTIndexHintList &hints) override { input_->SetIndexHintsOnTables(hints); }

 private:
  SQLVTNodePtr input_;
  std::optional<std::vector<int32_t>> clear_, unref_;
  std::optional<std::vector<SQLVTClearUnrefSpec>> specs_;
  int32_t num_cols_ = 0;
};
