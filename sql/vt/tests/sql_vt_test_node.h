// A query node of the tests: result columns and rows of its own; its resolution records the flags
// and leaves a scope level (of its own columns when it names a table for them), as a query's
// does; it answers IsGroupByQuery as told, counts the retry filters asked of it, and its row
// source is a test leaf of its rows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sql/core/sql_trace.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/vt/sql_vt_node.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/tests/sql_vt_test_scope.h"

namespace ntv_test {

class TestNode : public SQLVTNode {
 public:
  TestNode(std::vector<ColumnDescriptor> columns, std::vector<SQLRSTestLeaf::Row> rows, int32_t *flags = nullptr)
      : columns_(std::move(columns)), rows_(std::move(rows)), flags_(flags) {}
  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override {
    ++retry_filters;
    return nullptr;
  }
  SQLRowSourcePtr DoCreateRS() override { return std::make_unique<SQLRSTestLeaf>(columns_, rows_); }
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override { return &columns_[size_t(column)]; }
  int32_t GetNumCols() override { return static_cast<int32_t>(columns_.size()); }
  bool IsForUpdate() override { return false; }
  void Dump() override { SQLTrace::Instance() << "TestNode(" << GetNumCols() << ")"; }
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &, int32_t flags,
                                   const SQLVTOuterList *, SQL_WHERE_USED *) override {
    if (flags_) *flags_ = flags;
    std::vector<SQLVTTestTable> tables;
    if (!level_table.empty()) tables.push_back({level_table, columns_, combined});
    scope.Push(std::make_unique<SQLVTTestLevel>(std::move(tables)));
    return self;
  }
  void CheckTypes() override {}
  void CheckArrays() override {}
  void SetIndexHintsOnTables(SQLVTIndexHintList &) override {}
  bool IsGroupByQuery() override { return grouped; }
  bool grouped = false;
  int32_t retry_filters = 0;
  // When named, the level it leaves holds its columns as that table's, with these combined ones.
  std::string level_table;
  std::vector<std::pair<std::string, std::vector<int32_t>>> combined;

 private:
  std::vector<ColumnDescriptor> columns_;
  std::vector<SQLRSTestLeaf::Row> rows_;
  int32_t *flags_;
};

}  // namespace ntv_test
