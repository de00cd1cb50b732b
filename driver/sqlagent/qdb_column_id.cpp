// Column ids in DBMS columns, output operands, row layout entries, output columns and the reading
// of fetched bytes (big-endian integers, dates and timestamps, reals in the machine's order, type
// 1 unsigned, a TIMESTAMP sign-extended).
#include "driver/sqlagent/qdb_column_id.h"

#include <cstring>
#include <new>

#include "base/al_datalang.h"
#include "base/al_mem.h"
#include "driver/dbms.h"
#include "driver/dbs_dd.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "sql/core/sql_trace.h"

// Maps a column id, a record pointer with flag bits and an extra number, to what a fetch needs:
// the shape of the value, the select's operands, the layout of the row bytes and the store that
// decodes them. The functions sort an id by the same flag tests, so a case changed in one has to
// be matched in the others, or operands, layout and decoding drift apart. An output column is
// first placed over its part of the row buffer and refilled from there after a fetch. The stack
// holds the id arrays of nested row sources by level and owns them until they are popped.
#define CID_MODULE "RowSource\\RSQDBFetch\\SQLQDBColumnId"
#define OUT_MODULE "RowSource\\RSQDBFetch\\SQLOutputCol"

void *qps_alloc(AlMemGroup *group, size_t size) {
  // Both branches ask for zeroed memory, which the records built on it rely on for their unset
  // fields. Failure throws, so callers don't test for null.
  void *p = group ? al_alloc(int32_t(size), AL_FREEABLE | AL_ZERO | AL_BY_GROUP, 0, group)
                  : al_alloc(int32_t(size), AL_FREEABLE | AL_ZERO | AL_DEFAULT);
  if (!p) throw std::bad_alloc();
  return p;
}

SQLQDBColumnIdStack::~SQLQDBColumnIdStack() { PopTo(-1); }

// Takes ownership of the array only on true; when the levels are full the caller still has to
// delete it.
bool SQLQDBColumnIdStack::Push(SQLQDBColumnId *ids, int32_t count) {
  if (top_ + 1 >= kLevels) return false;
  ++top_;
  arrays_[top_] = ids;
  counts_[top_] = count;
  return true;
}

// Hands the array over to the caller, who must delete[] it. On an empty stack the result is null
// and `count` is left unwritten.
SQLQDBColumnId *SQLQDBColumnIdStack::Pop(int32_t *count) {
  if (top_ < 0) return nullptr;
  SQLQDBColumnId *ids = arrays_[top_];
  if (count) *count = counts_[top_];
  arrays_[top_] = nullptr;
  --top_;
  return ids;
}

SQLQDBColumnId *SQLQDBColumnIdStack::Lookup(int32_t level, int32_t column) {
  // Level 0 is the top array and -1 the one below it: with top_ at 2, level -1 reads array 1. The
  // pointer returned is good only while that array exists.
  int32_t i = top_ + level;
  if (level > 0 || i < 0 || column < 0 || column >= counts_[i]) return nullptr;
  return &arrays_[i][column];
}

// `depth` is the index of the last level to keep, so -1 empties the stack and a depth at or above
// the top does nothing.
void SQLQDBColumnIdStack::PopTo(int32_t depth) {
  while (top_ > depth) delete[] Pop();
}

int32_t qdb_chain_length(const dbs_column *c) {
  // The flag sits on the record that is continued, not on the continuation: flags set, set, clear
  // give 3. The records must lie next to each other in memory.
  int32_t n = 1;
  while (c[n - 1].flags & DBS_COL_CONT) ++n;
  return n;
}

namespace {

int32_t ChainSum(const dbs_column *c) {
  int32_t sum = 0;
  for (int32_t i = 0, n = qdb_chain_length(c); i < n; ++i) sum += c[i].size;
  return sum;
}

// Element and language ids share the bits of one mask, so the masked value is compared whole; a
// mere nonzero test would mix the two up.
bool IsElement(uint32_t flags) { return (flags & QDB_CID_LANGUAGE) == QDB_CID_ELEMENT; }
bool IsLanguage(uint32_t flags) { return (flags & QDB_CID_LANGUAGE) == QDB_CID_LANGUAGE; }
bool IsCountStar(uint32_t flags) { return (flags & (QDB_CID_KIND | QDB_CID_AGGREGATE | QDB_CID_VALUE)) == QDB_CID_COUNT_STAR; }
bool IsAggregate(uint32_t flags) { return (flags & QDB_CID_AGGREGATE) && (flags & QDB_CID_VALUE); }

// The aggregate's type and length; false for MIN and MAX (the record's).
bool AggregateForm(const SQLQDBColumnId &id, int32_t *type, int32_t *length) {
  switch (id.flags & QDB_CID_KIND) {
    case QDB_CID_MIN:
    case QDB_CID_MAX: return false;
    case QDB_CID_SUM: {
      // The sum's width follows the value kind, not the column's own size: any integer column
      // gives 4 bytes, any real one 8. Other kinds end in an internal error.
      int32_t v = dbms_type_value_kind(id.column->type);
      if (v == SQL_INTEGER) *type = 3, *length = 4;
      else if (v == SQL_REAL) *type = 5, *length = 8;
      else SQLInternalError(CID_MODULE, __LINE__, "Unexpected type %d", int(id.column->type));
      return true;
    }
    case QDB_CID_AVG: *type = 5, *length = 8; return true;
    case QDB_CID_COUNT: *type = 3, *length = 4; return true;
    default: SQLInternalError(CID_MODULE, __LINE__, "Unexpected _flags %d", int(id.flags));
  }
}

// `record` may differ from the id's own column (a chain member, an element, a shadow) and is null
// for a constant or COUNT(*), which then has an empty name.
QpOperand *NewColumn(const SQLQDBColumnId &id, const dbs_column *record, uint32_t flags, int32_t extra,
                     AlMemGroup *group) {
  auto *col = qps_new<QPSColumn>(group);
  col->table = id.table;
  col->column = record;
  col->flags = flags;
  col->extra = extra;
  col->ref.table = id.table ? &id.table->qs : nullptr;
  col->ref.column = const_cast<dbs_column *>(record);
  col->ref.name = record ? record->name : "";
  col->ref.slot = -1;
  // An aggregate of a grouped select names its function for the text of a HAVING.
  if (IsAggregate(id.flags) || IsCountStar(id.flags)) col->ref.flags = QSC_FUNCTION | (id.flags & QDB_CID_KIND);
  // `extra` is a language number only when the shadow flag is set; for an element id it is the
  // element's number, which must not land here.
  if (flags & QDB_CID_SHADOW) col->ref.language = uint8_t(extra);
  auto *o = qps_new<QpOperand>(group);
  o->kind = IsAggregate(id.flags) || IsCountStar(id.flags) ? QpsHavingCol : QpsColumn;
  o->value.ptr = col;
  return o;
}

}  // namespace

QDBShape qdb_column_shape(const SQLQDBColumnId &id) {
  uint32_t f = id.flags;
  const dbs_column *c = id.column;
  // The cases that may come without a column are answered without touching `c`; COUNT(*) is one,
  // so its test has to stay ahead of the first read of c->flags.
  if (f & QDB_CID_CONSTANT) return {1, 3, 4, 1};
  if (f & QDB_CID_RCD_UTC) return {1, 12, 4, 1};
  if (IsElement(f)) return {1, c->type, c->size, 1};
  if (IsLanguage(f)) return {qdb_chain_length(c), c->type, ChainSum(c), 1};
  if (IsCountStar(f)) return {1, 3, 4, 1};
  if (c->flags & DBS_COL_MULTILANG) {
    int32_t languages = al_data_lang_count();
    // Each language takes a link column plus the text chain. With 2 languages and one text record
    // of 10 bytes this gives 4 columns and 2 values of 13 bytes, 3 for the link and 10 for the
    // text.
    return {languages * (qdb_chain_length(c) + 1), c->type, 3 + ChainSum(c), languages};
  }
  if (IsAggregate(f)) {
    // Preset from the record because AggregateForm leaves both untouched for MIN and MAX.
    int32_t type = c->type, length = c->size;
    AggregateForm(id, &type, &length);
    return {1, type, length, 1};
  }
  // A packed array has as many DBMS columns as its chain has records, while the repeat is still
  // its element count; hence it is tested before the plain array, where both numbers are `dept`.
  if (c->flags & DBS_COL_COMPR) return {qdb_chain_length(c), c->el_type, c->elem, c->dept};
  if (c->flags & DBS_COL_ARRAY) return {c->dept, c->type, c->size, c->dept};
  if (c->flags & DBS_COL_SPLIT) return {qdb_chain_length(c), c->type, ChainSum(c), 1};
  return {1, c->type, c->size, 1};
}

namespace {

// The record of DBMS column i: one of the chain, or of a language block (0 its link record).
const dbs_column *PartRecord(const SQLQDBColumnId &id, int32_t i) {
  const dbs_column *c = id.column;
  // Elements count from 1, so element 3 is the record at c + 2.
  if (IsElement(id.flags)) return c + (id.extra - 1);
  if (!IsLanguage(id.flags) && (c->flags & DBS_COL_MULTILANG)) {
    // With a chain of 2, columns 0, 1, 2 are link, first and second text record, and column 3 is
    // the next language's link. The base records serve for every language here.
    int32_t k = i % (qdb_chain_length(c) + 1);
    return k == 0 ? (c->mlf_trin ? c->mlf_trin : c) : c + (k - 1);
  }
  return c + i;
}

}  // namespace

void qdb_column_part_type(const SQLQDBColumnId &id, int32_t i, int32_t *type, int32_t *length) {
  uint32_t f = id.flags;
  if ((f & QDB_CID_CONSTANT) || IsCountStar(f)) {
    *type = 3, *length = 4;
    return;
  }
  if (f & QDB_CID_RCD_UTC) {
    *type = 12, *length = 4;
    return;
  }
  if (IsAggregate(f)) {
    *type = id.column->type, *length = id.column->size;
    AggregateForm(id, type, length);
    return;
  }
  // Gives the single part's own size, where the shape of a split or multi-language column gives
  // the sum over its parts.
  const dbs_column *r = PartRecord(id, i);
  *type = r->type;
  *length = r->size;
}

void qdb_fill_row_column(const SQLQDBColumnId &id, int32_t i, QPSRowLayoutEntry *e, uint8_t **position) {
  uint32_t f = id.flags;
  *e = QPSRowLayoutEntry{};
  // The address is taken before the position moves on, so calls for i = 0, 1, 2 in order pack the
  // parts without gaps: parts of 4 and 10 bytes start at 0 and 4 and leave the position at 14.
  e->value = *position;
  int32_t type = 0, length = 0;
  qdb_column_part_type(id, i, &type, &length);
  e->type = int16_t(type);
  e->length = int16_t(length);
  if ((f & QDB_CID_CONSTANT) || IsCountStar(f) || (f & QDB_CID_RCD_UTC)) {
    e->kind = QDB_ROW_FOUR_BYTES;
  } else if (IsAggregate(f)) {
    uint32_t kind = f & QDB_CID_KIND;
    e->kind = kind == QDB_CID_MIN || kind == QDB_CID_MAX ? QDB_ROW_MINMAX : QDB_ROW_COMPUTED;
    // MIN and MAX return a value of the column's own type, so the entry keeps its record; a
    // computed aggregate has a type of its own and no record.
    if (e->kind == QDB_ROW_MINMAX) e->column = id.column;
  } else {
    e->kind = QDB_ROW_STORED;
    e->column = PartRecord(id, i);
  }
  *position += length;
}

// Operands are appended in the order in which PartRecord numbers the parts, link before text
// within each language, so a select's columns meet their row entries.
void qdb_output_operands(const SQLQDBColumnId &id, AlMemGroup *group, std::vector<QpOperand *> *out) {
  const dbs_column *c = id.column;
  uint32_t f = id.flags;
  if (!c || (f & (QDB_CID_CONSTANT | QDB_CID_RCD_UTC)) || IsCountStar(f)) {
    out->push_back(NewColumn(id, (f & QDB_CID_RCD_UTC) ? c : nullptr, f, id.extra, group));
    return;
  }
  int32_t chain = qdb_chain_length(c);
  if (IsElement(f)) {
    out->push_back(NewColumn(id, c + (id.extra - 1), f, id.extra, group));
    return;
  }
  if (IsLanguage(f)) {
    for (int32_t i = 0; i < chain; ++i) {
      const dbs_column *r = c + i;
      // Language 0 is read from the base record; another one from its shadow record if there is
      // one, else from the base again.
      bool shadow = id.extra > 0 && r->mlf_shadow;
      out->push_back(NewColumn(id, shadow ? r->mlf_shadow : r, f | (shadow ? QDB_CID_SHADOW : 0), id.extra, group));
    }
    return;
  }
  if ((c->flags & DBS_COL_MULTILANG) && !IsAggregate(f)) {
    uint64_t mask = id.table ? id.table->languages : ~uint64_t(0);
    for (int32_t n = 0; n < al_data_lang_count(); ++n) {
      // A language missing from the table's mask still yields its operands, read from the base
      // record with extra 0, so the column count stays fixed. With mask binary 101 and 3
      // languages, language 1 repeats the base and language 2 reads its shadow.
      bool shadow = n > 0 && (mask >> n & 1);
      const dbs_column *link = c->mlf_trin ? c->mlf_trin : c;
      const dbs_column *l = shadow && link->mlf_shadow ? link->mlf_shadow : link;
      out->push_back(NewColumn(id, l, f | (shadow ? QDB_CID_SHADOW : 0), shadow || n == 0 ? n : 0, group));
      for (int32_t i = 0; i < chain; ++i) {
        const dbs_column *r = shadow && c[i].mlf_shadow ? c[i].mlf_shadow : c + i;
        out->push_back(NewColumn(id, r, f | (shadow ? QDB_CID_SHADOW : 0), shadow || n == 0 ? n : 0, group));
      }
    }
    return;
  }
  if (IsAggregate(f)) {
    out->push_back(NewColumn(id, c, f, id.extra, group));
    return;
  }
  for (int32_t i = 0; i < chain; ++i) out->push_back(NewColumn(id, c + i, f, id.extra, group));
}

bool qdb_element_id(const SQLQDBColumnId *array, int32_t k, SQLQDBColumnId *element) {
  // The flags must equal the plain value exactly, which turns away aggregates, single languages
  // and ids that are elements already. `element` is written only on success.
  if (!array || array->flags != QDB_CID_VALUE || !array->column) return false;
  const dbs_column *c = array->column;
  if (!(c->flags & DBS_COL_ARRAY) || (c->flags & (DBS_COL_COMPR | DBS_COL_MULTILANG | DBS_COL_SPLIT))) return false;
  if (k < 1 || k > c->dept) return false;
  *element = *array;
  element->flags |= QDB_CID_ELEMENT;
  element->extra = k;
  return true;
}

SQLOutputCol::SQLOutputCol(int32_t type, int32_t length, int32_t depth)
    : descriptor_(type, "", length, 0, ColumnDescriptor::FIXED, 4, depth) {}

// Keeps the pointers without copying, so indicator and row buffer must outlive the column. Must
// run before CopyFromRow, which reads through both.
void SQLOutputCol::Place(int32_t *indicator, int32_t repeat, int32_t element_length, int32_t dbms_type,
                         uint8_t *data) {
  indicator_ = indicator;
  repeat_ = repeat;
  element_length_ = element_length;
  dbms_type_ = dbms_type;
  value_kind_ = dbms_type_value_kind(dbms_type);
  // Only the type is set in this otherwise zeroed record; it exists to be passed to the dbms_get
  // readers.
  kind_.type = uint8_t(dbms_type);
  data_ = data;
  if (repeat > 1) SetArray(uint32_t(repeat));
}

void SQLOutputCol::CopyElement(SQLValueStore &to, const uint8_t *d) const {
  // One indicator covers the whole column, so a 1 makes every element of an array NULL.
  if (*indicator_ == 1) {
    to.SetNull();
    return;
  }
  switch (value_kind_) {
    case SQL_INTEGER: to.SetInteger(int32_t(dbms_get_integer(&kind_, d))); return;
    case SQL_REAL: to.SetReal(dbms_get_real(&kind_, d)); return;
    case SQL_DATE: to.SetDate(int32_t(dbms_get_integer(&kind_, d))); return;
    case SQL_TIMESTAMP: to.SetTimestamp(dbms_get_integer(&kind_, d)); return;
    case SQL_RAW: to.SetRaw(d, uint32_t(element_length_)); return;
    case SQL_STRING:
      // Plain and multi-language text share a value kind, so the descriptor's type decides. In the
      // latter the first 3 bytes are the link part: 13 bytes split into 3 and 10.
      if (descriptor_.type == SQL_STRING) to.SetString(reinterpret_cast<const char *>(d), uint32_t(element_length_));
      else to.SetMLString(reinterpret_cast<const char *>(d), reinterpret_cast<const char *>(d) + 3,
                          uint32_t(element_length_ - 3));
      return;
    default: SQLInternalError(OUT_MODULE, __LINE__, "Unexpected type %d", int(dbms_type_));
  }
}

void SQLOutputCol::CopyFromRow() {
  if (repeat_ <= 1) {
    CopyElement(*this, data_);
    return;
  }
  // Elements lie at a fixed stride: with 13 bytes each, element 2 starts at offset 26.
  for (int32_t i = 0; i < repeat_; ++i) CopyElement(Element(uint32_t(i)), data_ + size_t(i) * size_t(element_length_));
}

void SQLOutputCol::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << "SQLOutputCol( " << descriptor_ << " )";
}
