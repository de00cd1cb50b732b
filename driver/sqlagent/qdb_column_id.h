// The result columns of a QDB fetch: the shape of a column id in DBMS columns (how many, their
// type, length and repeat), the output operands of a select, the row layout and its buffer, the
// output columns (value stores with their place in the row) and the reading of fetched bytes.
#pragma once
#include <cstdint>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/sqlagent/qps_records.h"
#include "sql/core/sql_parameter.h"
#include "sql/core/sql_value_store.h"

struct QDBShape {
  int32_t columns;  // DBMS columns
  int32_t type;     // DBMS type code
  int32_t length;
  int32_t repeat;
};
// The shape of a column id (by the first case that applies: constant, rcd_utc, element, one
// language, COUNT(*), multi-language, aggregate, compressed, array, split, plain).
QDBShape qdb_column_shape(const SQLQDBColumnId &id);
// The DBMS type and length of DBMS column `i` of the id.
void qdb_column_part_type(const SQLQDBColumnId &id, int32_t i, int32_t *type, int32_t *length);
// Fills the row-layout entry of DBMS column `i` at `*position` and advances it by the length.
void qdb_fill_row_column(const SQLQDBColumnId &id, int32_t i, QPSRowLayoutEntry *entry, uint8_t **position);
// The output operands of a column id (kind 60, 62 for an aggregate; the flags and extra of the
// id), appended to `out`, from `group`.
void qdb_output_operands(const SQLQDBColumnId &id, AlMemGroup *group, std::vector<QpOperand *> *out);
// The id of element k (from 1) of an array column's id: an array stored as one column per element
// (not packed), read as its stored value; false for anything else or an element outside it.
bool qdb_element_id(const SQLQDBColumnId *array, int32_t k, SQLQDBColumnId *element);
// The records of the column's chain (it and those continuing it).
int32_t qdb_chain_length(const dbs_column *column);

// An output column: the value store the engine reads, its descriptor and its place in the row.
class SQLOutputCol : public SQLValueStore {
 public:
  SQLOutputCol(int32_t type, int32_t length, int32_t depth);
  ColumnDescriptor &Descriptor() { return descriptor_; }
  // Lays the column out at `data` with its first entry's indicator; a repeat above 1 makes it an
  // ARRAY of that many stores.
  void Place(int32_t *indicator, int32_t repeat, int32_t element_length, int32_t dbms_type, uint8_t *data);
  // After a fetch: every element from the row buffer (NULL when the indicator is 1).
  void CopyFromRow();
  // "SQLOutputCol( ", the descriptor, " )".
  void Dump() const;

 private:
  void CopyElement(SQLValueStore &to, const uint8_t *data) const;
  ColumnDescriptor descriptor_;
  int32_t *indicator_ = nullptr;
  int32_t repeat_ = 0;
  int32_t element_length_ = 0;
  int32_t dbms_type_ = 0;
  int32_t value_kind_ = 0;  // dbms_type_value_kind of dbms_type_
  dbs_column kind_{};  // the DBMS type the framework's readers decode the row's bytes by
  uint8_t *data_ = nullptr;
};
