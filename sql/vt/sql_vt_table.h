// SQLVTTable: the table node of one table reference. For now what the statement context and the
// ANSI restriction check read of it: the table name (lower case), the correlation name, the FOR
// UPDATE flag and the restricted flag (a company-number restriction applies). Its resolution,
// restriction check, row source and dump come with the FROM clause; until then those operations
// stop naming the class.
#pragma once
#include <cstdint>
#include <optional>

#include "sql/vt/sql_vt_node.h"

class SQLVTTable : public SQLVTNode {
 public:
  // The correlation name, or none.
  explicit SQLVTTable(std::optional<SQLString> correlation = std::nullopt) : correlation_(std::move(correlation)) {}

  // Kept in lower case.
  void SetTableName(const SQLString &name);
  const SQLString &TableName() const { return name_; }
  const SQLString *CorrelationName() const { return correlation_ ? &*correlation_ : nullptr; }
  // The correlation name when there is one, else the table name.
  const SQLString &AliasOrName() const { return correlation_ ? *correlation_ : name_; }
  int32_t for_update = 0;
  bool IsRestricted() const { return restricted_; }
  void SetRestricted(bool on) { restricted_ = on; }

  SQLVTSCSearchCondPtr BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) override;
  SQLRowSourcePtr DoCreateRS() override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t column) override;
  int32_t GetNumCols() override;
  bool IsForUpdate() override { return for_update != 0; }
  void Dump() override;
  SQLVTNodePtr MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                   const SQLVTOuterList *outer, SQL_WHERE_USED *listener) override;
  void CheckTypes() override;
  void CheckArrays() override;
  void SetIndexHintsOnTables(SQLVTIndexHintList &) override;
  bool IsGroupByQuery() override { return false; }

 private:
  SQLString name_;
  std::optional<SQLString> correlation_;
  bool restricted_ = false;
};
