// SQLSchema: a table as the engine sees it, built once per table and process from the data
// dictionary and kept in a process-wide cache by table name: the SQL columns in the dictionary's
// sorted order (without combined and index columns, the reference counts, "_compnr" and "_dlock")
// with their descriptors, a TIMESTAMP "rcd_utc" last when the table has none of its own, and the
// pseudo columns (combined and index columns) with the SQL column numbers of their parts.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_parameter.h"
#include "sql/core/sql_string.h"
#include "sql/rsexpr/sql_rs_types.h"

struct dd_column;

// The dictionary does not know the table.
class SQLSchemaExNotExists : public SQLException {
 public:
  explicit SQLSchemaExNotExists(const SQLString &table)
      : SQLException(AsGiven{}, "42I04", 0, "Table '" + table + "' does not exist") {}
};

class SQLSchema;
using SQLSchemaPtr = std::shared_ptr<SQLSchema>;  // the counted reference
using SQLSchemaPtrList = std::vector<SQLSchemaPtr>;

// The combined column's name and its parts' column numbers.
struct SQLSchemaPseudoCol {
  const char *name;
  intList columns;
};

// Reports a use of a table.column text; code 3 a column (2 a table).
using SQLColumnUseCallback = void (*)(const char *text, int code);

class SQLSchema {
 public:
  // The cached schema of the table, built on the first call; an unknown table throws
  // SQLSchemaExNotExists and is not cached.
  static SQLSchemaPtr Lookup(const SQLString &table);
  // Schemas built so far (the cache's entries).
  static size_t CacheSize();
  // Every schema released (the engine's shutdown); the next lookup builds anew.
  static void DestroyCache();
  // Tests that replace the dictionary between cases empty the cache with it.
  static void ForgetAllForTest() { DestroyCache(); }

  int32_t GetColumnCount() const { return int32_t(descriptors_.size()); }
  const ColumnDescriptorArray &GetColumnDescriptors() const { return descriptors_; }
  const ColumnDescriptor &GetColumnDescriptor(int32_t i) const { return descriptors_[size_t(i)]; }
  const dd_column *GetDDColumn(int32_t i) const { return dd_columns_[size_t(i)]; }
  // 1 when the table has its own "rcd_utc".
  int32_t HasOwnTimeStamp() const { return own_time_stamp_; }
  // The first column of exactly that name, or -1.
  int32_t GetColumnIndexByName(const char *name) const;
  int32_t GetPseudoColCount() const { return int32_t(pseudo_.size()); }
  const SQLSchemaPseudoCol &GetPseudoCol(int32_t i) const { return pseudo_[size_t(i)]; }
  // The parts of the pseudo column of exactly that name, or null.
  const intList *GetPseudoColByName(const char *name) const;
  // Reports table.column when `column` is a column of the table; else the name itself, then
  // table.part for each part of the pseudo column of that name.
  static void FindColumn(const char *column, const SQLString &table, SQLColumnUseCallback use);
  // "Schema(", a line per column and per pseudo column, ")".
  void Dump() const;

  explicit SQLSchema(const SQLString &table);  // used by Lookup

 private:
  ColumnDescriptorArray descriptors_;
  std::vector<const dd_column *> dd_columns_;
  int32_t own_time_stamp_ = 0;
  std::vector<SQLSchemaPseudoCol> pseudo_;
};
