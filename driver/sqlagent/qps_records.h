// The records a QDB fetch hands to the select cursors of the framework: the table node, the output
// column operands, the row layout, the select and the cursor request, the bind record of the
// conversion and its value sets, and the column ids with their stack (one array per query level).
// The fields keep their order; pointers are the machine's. The framework's SQL text reads a table
// node through the query road's table record at its head (`qs`), a column operand through its
// column reference (`ref`), a bind record through its bind head (`bind`) and a value set through
// its set head (`set`), so that one printer serves both roads.
#pragma once
#include <cstdint>

#include "driver/qs_query.h"
#include "qpcore/qp_model.h"

struct dbs_dd;
struct dbs_column;
struct AlMemGroup;

// Flags of a column id.
enum : uint32_t {
  QDB_CID_VALUE = 0x1,        // the stored value of the DD column
  QDB_CID_AGGREGATE = 0x2,    // with a kind in bits 6-8
  QDB_CID_CONSTANT = 0x4,     // an integer constant (extra)
  QDB_CID_ELEMENT = 0x20,     // one element of an array (extra, from 1)
  QDB_CID_LANGUAGE = 0x30,    // one data language (extra)
  QDB_CID_RCD_UTC = 0x400,    // the pseudo column rcd_utc
  QDB_CID_KIND = 0x1c0,
  QDB_CID_MIN = 0x40, QDB_CID_MAX = 0x80, QDB_CID_SUM = 0xc0, QDB_CID_AVG = 0x100, QDB_CID_COUNT = 0x140,
  QDB_CID_COUNT_STAR = 0x142,
  QDB_CID_SHADOW = 0x800,     // an output operand of the shadow table
};

// The table node of a select: its name, alias (a letter and a digit, written at Prepare), dbs_dd,
// table number and the link of a subquery's chain are those of its query-road record.
struct QPSTable {
  QsTable qs;
  int32_t subquery;        // 1 for a table of a subquery select
  uint64_t languages;      // bit n: data language n is needed
};

// One output operand of a select: one DBMS column.
struct QPSColumn {
  QsColumnRef ref;         // table and column as the SQL text reads them
  QPSTable *table;
  const dbs_column *column;
  uint32_t flags;          // the column id's, 0x800 for a column of the shadow table
  int32_t extra;           // language or element number
};

// One DBMS column of the fetched row.
enum : int32_t { QDB_ROW_STORED = 9, QDB_ROW_MINMAX = 8, QDB_ROW_COMPUTED = 2, QDB_ROW_FOUR_BYTES = 16 };
struct QPSRowLayoutEntry {
  const dbs_column *column;  // null for computed values
  uint8_t *value;            // its place in the row buffer
  int16_t type;              // DBMS type code
  int16_t length;
  int32_t kind;
  int32_t indicator;         // 1 when the value is NULL
};
struct QPSRowLayout {
  QPSRowLayoutEntry *entries;
  int32_t max_rows;
  int32_t count;
};

// A select: a simple one (last word 1) or a union of two (last word 0).
struct QPSSelect {
  QpOperand **outputs;     // union: the first select
  int32_t projected;       // union: (the second select in `second`)
  QPSTable **tables;
  QpNode *where;
  QpNode *having;
  uint16_t *group_by;
  QpHints *hints;
  int32_t n_tables;
  int32_t n_outputs;
  int32_t n_group_by;
  int32_t simple;
  QPSSelect *first, *second;
  int32_t union_all;
};

// An ORDER BY entry of the request.
struct QPSOrderEntry {
  uint16_t output;
  uint8_t descending;
};

// What the fetch opens its cursor with.
struct QPSCursorRequest {
  struct dbs_session *session;
  QPSRowLayout *layout;
  QPSSelect select;
  QPSOrderEntry *order;
  int32_t n_order;
  QpHints *fetch_hints;
  int32_t reserved = 0;
  int32_t one = 1;
  int32_t group;           // the cursor's memory group
};

// The bind record of a bind variable (operand kind 74): the bound value is what `bind.holder`
// points at (its own `value`, or an element of the value set it belongs to).
enum : uint16_t {
  QDB_BV_OWN = 0x2,         // type and length of its own, not a column's
  QDB_BV_LONG_MARK = 0x100,
  QDB_BV_DOUBLE_MARK = 0x200,
  QDB_BV_CONSTANT = 0x1000,
  QDB_BV_FIXED = 0x2000,
};
// Flags of the bound value.
enum : uint32_t { QDB_VALUE_4 = 0x4, QDB_VALUE_8 = 0x8, QDB_VALUE_DATA = 0x10 };
struct QPSBindVar {
  QsBind bind;             // holder, typing (type = DBMS type, size = length)
  QpOperand value;
  uint32_t value_flags;
  int32_t parameter_id;
  uint16_t bind_flags;
  char *data;              // the data block of a string or raw value
  int32_t capacity;        // its bytes (length + 1)
  QpDoubleValue number;    // the 16-byte block of a double
};
inline QPSBindVar *qps_bind_of(const QpOperand *o) { return static_cast<QPSBindVar *>(o->value.ptr); }

// A set of bind variables (operand kind 78): their values lie in the set's element array.
struct QPSFixSet {
  QsFixSet set;
  QPSBindVar **binds;
};

// ---- Column ids -----------------------------------------------------------------------------

struct SQLQDBColumnId {
  QPSTable *table = nullptr;
  const dbs_column *column = nullptr;
  uint32_t flags = 0;
  int32_t extra = 0;
};

class SQLQDBColumnIdStack {
 public:
  static constexpr int kLevels = 10;
  SQLQDBColumnIdStack() = default;
  SQLQDBColumnIdStack(const SQLQDBColumnIdStack &) = delete;
  SQLQDBColumnIdStack &operator=(const SQLQDBColumnIdStack &) = delete;
  ~SQLQDBColumnIdStack();
  // Takes the array (new[]); false when ten levels are in use (the array is not taken).
  bool Push(SQLQDBColumnId *ids, int32_t count);
  // The top array (the caller owns it), null when empty.
  SQLQDBColumnId *Pop(int32_t *count = nullptr);
  // Entry `column` of the array at top + level, null outside.
  SQLQDBColumnId *Lookup(int32_t level, int32_t column);
  int32_t Count(int32_t level) const { return top_ + level >= 0 ? counts_[top_ + level] : 0; }
  int32_t Depth() const { return top_; }
  // Pops and frees the arrays above `depth`.
  void PopTo(int32_t depth);

 private:
  SQLQDBColumnId *arrays_[kLevels] = {};
  int32_t counts_[kLevels] = {};
  int32_t top_ = -1;
};

// Freeable zero-filled blocks of a memory group (null: the default group); bad_alloc when none.
void *qps_alloc(AlMemGroup *group, size_t size);
template <class T> T *qps_new(AlMemGroup *group) { return static_cast<T *>(qps_alloc(group, sizeof(T))); }
