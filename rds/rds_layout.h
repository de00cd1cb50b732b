// Layouts of the stores the database layer builds (table cursors, reference counters), the
// mapping of dictionary column types to store columns, and numeric access to one column.
#pragma once
#include <cstdint>

#include "rds/rds.h"

// What the layouts read of one data-dictionary column. The dictionary fills one per column
// (its `dd_column` may carry it as a member); `owner` is handed back in the column pairs.
struct RdsDdColumn {
  int32_t type;    // dictionary type code 1-15
  int32_t length;  // size of one element
  int32_t depth;   // array elements, below 2 a scalar
  uint32_t flags;  // 0x20 hidden, 0x200 the extra byte of a text column
  const void *owner;
};

// One entry of a table cursor's column pairs; the list ends with a null column.
struct RdsColumnPair {
  const void *column;  // the dictionary column (RdsDdColumn::owner)
  int32_t index;       // 0-based store column
};

inline constexpr uint32_t RDS_DD_HIDDEN = 0x20;
inline constexpr uint32_t RDS_DD_EXTRA_BYTE = 0x200;
inline constexpr int32_t RDS_DD_COMBINED = 13;

// Fills `out` for a dictionary column at `offset` (override_type, when not 0, replaces the
// dictionary type); 0, or -1 for a type without a store column.
int dd_to_rds_col(const RdsDdColumn *column, int32_t override_type, int32_t offset, rds_col *out);

// The store of a table cursor: three leading 4-byte columns, then the table's columns in the
// dictionary's sorted order (combined and hidden ones left out); flags 130 and an own pool. The
// pairs (from the default group, al_free) number the table's columns from 3; count and size
// give the number of store columns and the row size. Null on failure.
RDS *rds_create_for_table(const RdsDdColumn *columns, int32_t nr_columns, RdsColumnPair **pairs,
                          int32_t *count, int32_t *size);
// The reference-counter store of a reference key: its elementary parts as columns 1..k, then the
// counters REFCNTD and REFCNTU; flags 44 in a new memory group, grouped by the key.
RDS *rds_create_refcnt(const RdsDdColumn *parts, int32_t nr_parts);

// The refresh store of buffered updates: reference-counter changes collected per key, over the
// elementary parts of the table's key 1 (the layout of rds_create_refcnt).
RDS *rds_create_refresh(const RdsDdColumn *key_parts, int32_t nr_parts);
// Adds a key record to a counter store or merges its counter changes (action as rds_insert_group).
int rds_merge_key(RDS *rds, const void *record, int action);

// QP value kinds of the query model: 33 string, 34 long, 35 double.
enum : int32_t { RDS_QP_STRING = 33, RDS_QP_LONG = 34, RDS_QP_DOUBLE = 35 };
// Set options: the first argument is an RDS type (1), no keep flag (2), indexed with a type (4).
enum : int32_t { RDS_SET_RDS_TYPE = 1, RDS_SET_NO_KEEP = 2, RDS_SET_INDEXED = 4 };
// A one-column value set in the current query's pool (query_pool of the owner's services, null:
// the process's): element size for both sizes; without RDS_SET_RDS_TYPE the kind picks the type
// (33 str, 34 lng, 35 dbl). Fixed, indexed unless given an RDS type without RDS_SET_INDEXED;
// kept unless RDS_SET_NO_KEEP.
RDS *rds_create_set(int32_t kind_or_type, int32_t element_size, int32_t options,
                    const RdsServices *owner = nullptr);
// The QP kind of an RDS type: 34 for 1-3, 35 for 4-5, 33 for 6-9, else 0.
int32_t rds_type_to_qpkind(int32_t type);

// Numeric access (types 1-5; another type traces and gives 0 or stores nothing).
int32_t rds_get_long(const rds_col *col, const void *row);
double rds_get_dbl(const rds_col *col, const void *row);
void rds_put_long(const rds_col *col, void *row, int32_t value);
void rds_put_dbl(const rds_col *col, void *row, double value);
int32_t rds_get_long_col(const RDS *rds, int column, const void *row);  // 0-based column
double rds_get_dbl_col(const RDS *rds, int column, const void *row);
