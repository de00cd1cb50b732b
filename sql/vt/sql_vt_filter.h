// SQLVTFilter: a search condition over one child node (the WHERE clause over the FROM clause, the
// HAVING clause over the group node). It is transparent for the result columns, FOR UPDATE and
// grouping; its condition is resolved after the child, so it sees the level the child leaves, and
// never with flag 0x200, so an ML STRING column compares as the text of the user's language.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "sql/vt/sql_vt_node.h"

class SQLVTFilter : public SQLVTNode {
 public:
  SQLVTFilter(SQLVTNodePtr child, SQLVTSCSearchCondPtr condition)
      : child_(std::move(child)), condition_(std::move(condition)) {}
  ~SQLVTFilter() override;

  SQLVTNode &Child() const { return *child_; }
  const SQLVTSCSearchCond &Condition() const { return *condition_; }
  // The parts, leaving none (a test takes a parsed clause out).
  SQLVTNodePtr TakeChild() { return std::move(child_); }
  SQLVTSCSearchCondPtr TakeCondition() { return std::move(condition_); }

  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override;
  SQLRowSourcePtr DoCreateRS() override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override { return child_->GetColumnDescriptor(column); }
  int32_t GetNumCols() override { return child_->GetNumCols(); }
  // The input's answer, kept from before its names were resolved (a join node has none).
  bool IsForUpdate() override { return for_update_ ? *for_update_ : child_->IsForUpdate(); }
  // "VTFilter(", "SearchCond: " with the condition, "Child: " with the child, ")".
  void Dump() override;
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   const SQLVTOuterList *outer, SQL_WHERE_USED *listener) override;
  void CheckTypes() override;
  void CheckArrays() override;
  void SetIndexHintsOnTables(SQLVTIndexHintList &hints) override { child_->SetIndexHintsOnTables(hints); }
  bool IsGroupByQuery() override { return child_->IsGroupByQuery(); }

 private:
  SQLVTNodePtr child_;
  std::optional<bool> for_update_;
  SQLVTSCSearchCondPtr condition_;
};
