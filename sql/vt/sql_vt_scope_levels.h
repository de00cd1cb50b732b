// The scope-level kinds of the FROM clause and the select list: the tables of a FROM clause (or
// of one table), the two sides of a join, a derived table, and the columns of a select list.
// Names compare byte by byte. A level taken as another's inner level belongs to it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sql/vt/sql_vt_scope.h"

// One table of a table level: its node, its first column in the level, its nullability code and
// the builder's shared key.
struct SQLVTTableEntry {
  SQLVTTable *table;
  int32_t first_column;
  int32_t null_spec;
  SQLVTClearUnrefKeyRef shared;
};

class SQLVTTableScopeLevel : public SQLVTScopeLevel {
 public:
  // `combined_visible`: combined columns are found through this level.
  explicit SQLVTTableScopeLevel(bool combined_visible) : combined_(combined_visible) {}
  // Appends the entry; the column count rises to at least its first column plus its columns.
  void AddTable(SQLVTTableEntry entry);

  bool LookupColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override;
  // A column of this level inside a set function: 42I21.
  bool LookupInAggregate(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t position) override;
  int32_t GetNumCols() override { return num_cols_; }
  int32_t GetNumTables() override { return static_cast<int32_t>(tables_.size()); }
  bool LookupCombinedColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override;
  bool GetTableInfo(const SQLString &name, SQLVTTableInfo &info) override;
  void GetTableInfoByPos(int32_t index, SQLVTTableInfo &info) override;

 protected:
  const char *ClassName() const override { return "SQLVTTableScopeLevel"; }

 private:
  // The column or combined column of entry e (combined ones only when `combined_only`).
  bool Find(const SQLVTTableEntry &e, const SQLString &name, bool combined_only, SQLVTScopeHit &hit);
  std::vector<SQLVTTableEntry> tables_;
  int32_t num_cols_ = 0;
  bool combined_;
};

// The two sides of a join; the right side's columns and tables follow the left's.
class SQLVTPairScopeLevel : public SQLVTScopeLevel {
 public:
  SQLVTPairScopeLevel(std::unique_ptr<SQLVTScopeLevel> left, std::unique_ptr<SQLVTScopeLevel> right);
  SQLVTScopeLevel &Left() const { return *left_; }
  SQLVTScopeLevel &Right() const { return *right_; }

  bool LookupColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override;
  bool LookupInAggregate(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t position) override;
  void GetColumnInfoByPos(int32_t position, SQLVTScopeHit &hit) override;
  int32_t GetColumnNullSpec(int32_t position, SQLVTClearUnrefKeyRef *shared) override;
  int32_t GetNumCols() override { return left_cols_ + right_cols_; }
  int32_t GetNumTables() override { return left_tables_ + right_tables_; }
  bool LookupCombinedColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override;
  bool GetTableInfo(const SQLString &name, SQLVTTableInfo &info) override;
  void GetTableInfoByPos(int32_t index, SQLVTTableInfo &info) override;

 protected:
  const char *ClassName() const override { return "SQLVTPairScopeLevel"; }

 private:
  void Shift(SQLVTScopeHit &hit) const;
  std::unique_ptr<SQLVTScopeLevel> left_, right_;
  int32_t left_cols_, right_cols_, left_tables_, right_tables_;
};

// A derived table: the inner level's columns under the correlation name, never its combined ones.
class SQLVTDerivedTableScopeLevel : public SQLVTScopeLevel {
 public:
  SQLVTDerivedTableScopeLevel(std::unique_ptr<SQLVTScopeLevel> inner, const SQLString &name)
      : inner_(std::move(inner)), name_(name) {}
  const SQLString &Name() const { return name_; }

  bool LookupColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override;
  bool LookupInAggregate(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override;
  const ColumnDescriptor *GetColumnDescriptor(int32_t position) override {
    return inner_->GetColumnDescriptor(position);
  }
  void GetColumnInfoByPos(int32_t position, SQLVTScopeHit &hit) override;
  int32_t GetColumnNullSpec(int32_t position, SQLVTClearUnrefKeyRef *shared) override {
    return inner_->GetColumnNullSpec(position, shared);
  }
  int32_t GetNumCols() override { return inner_->GetNumCols(); }
  int32_t GetNumTables() override { return 1; }
  bool LookupCombinedColumn(const SQLString *, const SQLString &, SQLVTScopeHit &) override { return false; }
  bool GetTableInfo(const SQLString &name, SQLVTTableInfo &info) override;
  void GetTableInfoByPos(int32_t index, SQLVTTableInfo &info) override;

 protected:
  const char *ClassName() const override { return "SQLVTDerivedTableScopeLevel"; }

 private:
  std::unique_ptr<SQLVTScopeLevel> inner_;
  SQLString name_;
};

// One column of a select list as its builder describes it.
struct SQLVTColumnInfo {
  ColumnDescriptor descriptor;
  // The column's position in the inner level, or -1.
  int32_t source = -1;
  // The name under which it may be qualified (may be empty).
  SQLString qualifier;
  SQLVTTable *table = nullptr;
  std::optional<SQLString> column_name;
  int32_t null_spec = 0;
  SQLVTClearUnrefKeyRef shared;
};

// The columns of a select list over the level it replaces (none for a union's), with the map from
// that level's positions to the select list's (-1: not shown).
class SQLVTColumnScopeLevel : public SQLVTScopeLevel {
 public:
  SQLVTColumnScopeLevel(std::vector<SQLVTColumnInfo> columns, std::unique_ptr<SQLVTScopeLevel> inner = nullptr,
                        std::vector<int32_t> map = {})
      : columns_(std::move(columns)), inner_(std::move(inner)), map_(std::move(map)) {}

  bool LookupColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override;
  bool LookupInAggregate(const SQLString *, const SQLString &, SQLVTScopeHit &) override { return false; }
  const ColumnDescriptor *GetColumnDescriptor(int32_t position) override;
  void GetColumnInfoByPos(int32_t position, SQLVTScopeHit &hit) override;
  int32_t GetColumnNullSpec(int32_t position, SQLVTClearUnrefKeyRef *shared) override;
  int32_t GetNumCols() override { return static_cast<int32_t>(columns_.size()); }
  int32_t GetNumTables() override { return 0; }
  bool LookupCombinedColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) override;

 protected:
  const char *ClassName() const override { return "SQLVTColumnScopeLevel"; }

 private:
  void Fill(int32_t position, SQLVTScopeHit &hit) const;
  std::vector<SQLVTColumnInfo> columns_;
  std::unique_ptr<SQLVTScopeLevel> inner_;
  std::vector<int32_t> map_;
};
