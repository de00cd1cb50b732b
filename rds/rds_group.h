// Operations on the values of a store's columns: the grouping insert and its aggregates, the
// comparison that orders every sorted index, unreferenced fill and value conversion.
#pragma once
#include <cstdint>

#include "rds/rds.h"

// The name of a group function as the dumps print it ("Unknown RDS function" for another code).
const char *rds_func_name(int function);
// The group function of a 0-based column, 0 without one.
int rds_group_func(const RDS *rds, int column);
// Updates the aggregates of `group_row` with `new_row`; true when the group row changed. Action:
// bits 0-2 drive REFCNTD and 3-5 REFCNTU (1 increment, 2 decrement, 3 reset).
bool upd_group(RDS *rds, const void *new_row, void *group_row, int action);
// Divides the AVG columns (1-based, 0-terminated) of a row by the count of `count_column` (1-based).
void rds_finish_avg(int count_column, const RDS *rds, const int16_t *avg_columns, void *row);

// -1, 0 or 1: column 1-based, negative for descending; the states are split state bytes (the
// key's null for no state comparison).
int rds_compare_col(int column, const void *key, const void *stored, const RDS *rds,
                    const unsigned char *key_states, const unsigned char *stored_states);
// The first non-zero comparison over the sort spec (all columns without one).
int rds_compare_rows(const RDS *rds, const int16_t *sort_spec, const void *key, const void *stored,
                     const unsigned char *key_states, const unsigned char *stored_states);
// Comparator over index entries for the library quick sort; a first argument pointing to
// RDS_DELETED chooses the store (the second argument) and gives 0.
int rds_sort_compare(const void *a, const void *b);

// Fills a column (0-based) of a row with its unreferenced content.
void fill_unref(const rds_col *col, void *row, char fill);
// Copies one value, widening 1- and 2-byte integers to 4 bytes and a float to a double.
int rds_convert_col(void *dst_row, const rds_col *dst, const void *src_row, const rds_col *src);
