// The row stores of a query's views and db_views, and a store column as a query operand. The
// view and db_view records belong to their planning; the builders read what they need of them
// from the descriptions below and write the store column numbers back.
#pragma once
#include <cstdint>

#include "qpcore/qp_model.h"
#include "rds/rds_layout.h"

// View column aggregate codes: 1 MIN, 2 MAX, 3 SUM(long), 4 SUM(dbl), 5 AVG(long), 6 AVG(dbl),
// 7 COUNT; db_view columns add 9 RowNr and 10 EXISTS.
enum : int16_t {
  QPV_MIN = 1, QPV_MAX = 2, QPV_SUM_LONG = 3, QPV_SUM_DBL = 4, QPV_AVG_LONG = 5, QPV_AVG_DBL = 6, QPV_COUNT = 7,
  QPV_ROWNR = 9, QPV_EXISTS = 10,
};
// The group function of a view column's aggregate code, 0 for none.
int rds_func_of_aggregate(int aggregate);

// One result column of a view.
struct QpRdsViewCol {
  RdsDdColumn column;     // its dictionary column
  int32_t override_type;  // a dictionary type in place of the column's own, 0 none
  int16_t aggregate;      // 0 none
  int16_t position;       // out: its 0-based store column
};
struct QpRdsViewSort {
  int16_t column;  // index into the view's columns
  uint8_t descending;
};
// What the store of a view reads of it: kind (1 value, 2 value set, 4 row set, 5 streamed),
// flags 0x40 sorted and 0x80 grouped, the select columns and the sort list.
struct QpRdsView {
  int32_t kind;
  uint32_t flags;
  QpRdsViewCol *cols;
  int32_t nr_cols;
  const QpRdsViewSort *sort;
  int32_t nr_sort;
  int32_t pool;  // the memory group of the store (the query's evaluation pool); 0 the query's pool
};
inline constexpr uint32_t QPV_SORTED = 0x40, QPV_GROUPED = 0x80;

// The store of a view's result rows, in the view's pool: packed for a streamed view that
// is neither sorted nor grouped and is no value set; else fixed and indexed (split unless a value
// set). Carries the sort specification and, with aggregates, the group record. Null on failure.
// `owner` is the services of the creator, kept with the store (null: the process's).
RDS *rds_create_for_view(QpRdsView *view, const RdsServices *owner = nullptr);

// One column of a db_view part: its dictionary column and aggregate code.
struct QpRdsDbviewCol {
  RdsDdColumn column;
  int16_t aggregate;  // 0 none
  int16_t position;   // out: its 0-based store column
};
// A variable group: its columns, behind one leading 4-byte column in the variables' store.
struct QpRdsDbviewGroup {
  QpRdsDbviewCol *cols;
  int32_t nr_cols;
  int16_t position;  // out: the leading column
};
struct QpRdsDbview {
  QpRdsDbviewCol *cols;
  int32_t nr_cols;
  QpRdsDbviewGroup *groups;
  int32_t nr_groups;
  int32_t pool;  // as QpRdsView::pool
  RDS *rows;     // out
  RDS *vars;     // out; null without groups
};
// Builds the two packed stores of a db_view part in its pool: 0, or -1 with neither store
// returned. As for a view's store, `owner` is the services of the creator (null: the process's).
int rds_create_for_dbview(QpRdsDbview *part, const RdsServices *owner = nullptr);

// A column (0-based) of an unpacked row as an operand: types 1-3 a long (34), 4-5 a double (35)
// in a value record, 6-7 the text, 8-9 the bytes (33), each NUL-terminated. An operand without a
// value buffer gets one from the current query's pool; one it has is reused, so it must be from
// an earlier conversion of the same column. 0, or -1 (another type: nothing is changed).
int rds_col_to_operand(const RDS *rds, int column, const void *row, QpOperand *operand);
// The same into the caller's buffers: `number` for a double, `text` of `text_size` bytes (the
// value is cut to fit) for texts and bytes.
int rds_col_to_operand_into(const RDS *rds, int column, const void *row, QpOperand *operand,
                            QpDoubleValue *number, char *text, int32_t text_size);
