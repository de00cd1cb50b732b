// The driver's schemas: a table's result columns as the engine sees them, built from the driver's
// own table definition (`dbs_dd`), with the `dbs_column` record behind each and the pseudo column
// rcd_utc appended when the table has none of its own; and the process-wide cache of them by
// table name, which the fetch leaves take their schemas from.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_parameter.h"

struct dbs_dd;
struct dbs_column;

class SQLSchemaServer {
 public:
  // The table's schema for the company; null when the driver has no definition of it.
  static std::unique_ptr<SQLSchemaServer> Build(const char *table, int company);

  int32_t GetColumnCount() const { return int32_t(descriptors_.size()); }
  const ColumnDescriptor &GetColumnDescriptor(int32_t i) const { return descriptors_[size_t(i)]; }
  const dbs_column *GetDDColumn(int32_t i) const { return columns_[size_t(i)]; }
  dbs_dd *GetDD() const { return dd_; }
  // 1 when the definition has its own rcd_utc, 0 when the pseudo column was appended.
  int32_t HasOwnTimeStamp() const { return own_time_stamp_; }
  // The first column of exactly that name; another name stops the driver ("Column name %s not found").
  int32_t GetColumnIndex(const char *name) const;
  // "Schema(", a line per descriptor, ")".
  void Dump() const;

 private:
  SQLSchemaServer() = default;
  std::vector<ColumnDescriptor> descriptors_;
  std::vector<const dbs_column *> columns_;
  dbs_dd *dd_ = nullptr;
  int32_t own_time_stamp_ = 1;
};
using SQLSchemaServerPtr = std::shared_ptr<SQLSchemaServer>;

// The rcd_utc pseudo record that every schema without its own shares: the layer's prefix and
// "rcd_utc", flags 0x40, all else 0; built on first use.
const dbs_column *sql_pseudo_rcd_utc();
// The table's definition (dbs_find_dd); none sets dbs_errno 215 when it was 0.
dbs_dd *sql_find_dd(int company, const char *table);
// The cached schema of the table (the company only finds the definition), built on a miss, and
// again when the definition it was built over has been replaced; null without a definition.
SQLSchemaServerPtr sql_schema_lookup(const char *table, int company);
// Schemas built since start.
int32_t sql_schemas_created();
// Empties the cache (the schemas in use stay with their holders).
void sql_schema_cache_clear();

// The value type of a DBMS type code (1-3 INTEGER, 4-5 REAL, 6 and 9 STRING, 7 DATE, 8 RAW, 12
// TIMESTAMP), 0 for none.
int32_t dbms_type_value_kind(int type);
