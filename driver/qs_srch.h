// Key searches of the driver's query road: the search operator of a table (the index it reads,
// the equalities, lower and upper bounds of every key column), its keys, and the reading through
// the framework's cursor in the order of the index, with the range checks of every row and the
// jumps over the gaps between the ranges of several key columns.
#pragma once
#include <cstdint>

#include "driver/qs_query.h"

struct dbs_column;
struct dbs_index;

// One bound of a key column: the next bound of the same list, the bound of the next key column
// when it is one part of a row-value comparison (a chain), the value and the operator.
struct QsSrchBound {
  QsSrchBound *next;
  QsSrchBound *chain;
  QpOperand *value;
  int32_t op;
};

// Range flags and states of a key part.
enum : uint8_t {
  QSK_LOW_INCLUSIVE = 0x1,
  QSK_HIGH_INCLUSIVE = 0x2,
  QSK_HAS_LOW = 0x8,
  QSK_HAS_HIGH = 0x10,
};
enum : uint8_t {
  QSK_CHECKED = 1,    // checked against the current row
  QSK_POSITION = 2,   // positioned at its bound on the next read
  QSK_EXHAUSTED = 3,  // move on to the next value of the parts before it
  QSK_AT_FAR = 4,     // the current row sits exactly on the inclusive far bound
};

struct QsSrchKeyPart {
  dbs_column *column;
  QsSrchBound *eq, *low, *high;
  QsSrchBound *chosen_low, *chosen_high;
  uint8_t range;
  uint8_t state;
  // The values a chosen bound's chain gives the following key parts, at their places of a key.
  uint8_t *low_chain, *high_chain;
  uint8_t low_depth, high_depth;  // parts the chosen bound covers with its chain (1: none)
};

// Search operator flags, kinds and states.
enum : uint16_t {
  QSS_ASCENDING = 0x1,
  QSS_LOW_RANGE = 0x2,
  QSS_HIGH_RANGE = 0x4,
  QSS_ONE_ROW = 0x8,
  QSS_FIRST_PENDING = 0x20,
  QSS_REF = 0x40,
  QSS_REF_RANGES = 0x80,
  QSS_REF_NULL = 0x100,
  QSS_HINT_ASC = 0x200,
  QSS_HINT_DESC = 0x400,
  QSS_REF_PARTIAL = 0x800,
  QSS_ENOUGH = 0x1000,  // the part has all the rows of this search it can use: it ends
  QSS_FILLED = 0x2000,  // this run of the search gave all the rows the part can use
};
enum : uint8_t { QSS_KEY_SEARCH = 0, QSS_FULL_SCAN = 1, QSS_REF_SKIP = 3, QSS_REF_SETUNREF = 4, QSS_REF_CLRUNREF = 5,
                 QSS_REF_CLEAR = 6 };
enum : uint8_t { QSS_NOT_STARTED = 2, QSS_RUNNING = 3 };

struct QsSrchOper {
  QsTable *table;
  QsSrchKeyPart *parts;
  const dbs_index *index;  // null: a full table scan
  uint8_t *low_key, *high_key;
  uint8_t *key_block;
  uint16_t flags;
  uint16_t n_parts;
  uint8_t kind;
  uint8_t state;
  int32_t key_length;  // bytes of one key (the sum of the parts' lengths)
  int32_t taken;       // rows of this run of the search that the part kept
  // Parts of the index; the parts after them (a tail) are the columns of index 1 that follow in
  // the index's order, bounded by a condition on them beside an equality on the whole index.
  uint16_t n_index_parts;
};

// Table flag: no role lets the user read the table (reads answer 111).
inline constexpr uint32_t QST_UNREADABLE = 0x2;
// Row states of a table after a search: a row was read; no row (reference checks).
inline constexpr uint8_t QS_ROW_READ = 2, QS_ROW_UNREF = 3, QS_ROW_CLEARED = 4;

// The row commands of the framework the reads use.
enum : uint32_t { QS_DB_FIRST = 1, QS_DB_LAST = 3, QS_DB_NEXT = 5, QS_DB_PREV = 7, QS_DB_GT = 9, QS_DB_GE = 11,
                  QS_DB_EQ = 13, QS_DB_LT = 17, QS_DB_LE = 19 };

// A new search operator of the query's memory on an index of the table (one key part per key
// column), or a full table scan (null index, kind 1). State 2.
QsSrchOper *qs_new_srch_oper(QsQuery *query, QsTable *table, const dbs_index *index);
// The same with the columns `tail` as key parts after those of the index (see n_index_parts).
QsSrchOper *qs_new_srch_oper(QsQuery *query, QsTable *table, const dbs_index *index, dbs_column *const *tail,
                             int n_tail);
// Pushes a bound with a value and operator onto the key part's list for the operator (or onto
// `target` when given): "=" and the reference checks the equalities (an "=" after a reference
// check goes second), ">", ">=", "#>", "#>=" the lower bounds, "<", "<=", "#<", "#<=" the upper
// bounds. Null for an operator that bounds nothing or without memory.
QsSrchBound *qs_srch_add_bound(QsQuery *query, QsSrchOper *search, int part, QsSrchBound **target, QpOperand *value,
                               int op);

// Builds the keys from the bounds, evaluating their values now: 1 ready, 0 no row can match
// (a NULL value, conflicting bounds), -1 error.
int qs_srch_prepare(QsQuery *query, QsSrchOper *search);
// One key part from a value, by the column's driver type: 0, 1 when the value is NULL, -1 error
// (a value of the wrong kind for the column: 215).
int qs_build_key(const QpOperand *value, const dbs_column *column, uint8_t *key);
// The row in the table's buffer against the ranges of every key part: 1 valid, 0 reposition and
// read again, -1 error (305: a row before the range the read asked for).
int qs_chk_valid_row(QsQuery *query, QsSrchOper *search);
// The framework calls: a read into the table's row buffer (0, or the error number: 110, 111, 208
// silently, others recorded), and the order of the table's cursor (0, -1 recorded).
int qs_read_row(QsQuery *query, QsTable *table, uint32_t command);
int qs_set_order(QsQuery *query, QsTable *table, int key_number);
// A row of the table's last search kept by a part whose searches are ordered (`search_order`)
// and that keeps at most `limit` rows: that search ends once it gave the limit.
void qs_srch_row_taken(QsTable *table, int32_t limit);
// Whether a row image of the search's table sorts before every row the search can give in its
// reading direction (its bounds evaluated for it); false where that is not certain.
bool qs_srch_row_precedes(QsQuery *query, QsSrchOper *search, const uint8_t *row);
// Which of two prepared searches of one index starts first in their reading direction: negative
// a, positive b, 0 where their bounds do not tell.
int qs_srch_start_compare(const QsSrchOper *a, const QsSrchOper *b);
// The search operator into the driver log's query-processor section.
void qp_dump_search_oper(QsSrchOper *search, int level);
// The limits of the open key ends of a column: its lowest and highest value.
void qs_fill_key_limit(const dbs_column *column, uint8_t *key, bool highest);
