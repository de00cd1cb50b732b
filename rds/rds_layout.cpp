// Store layouts of the database layer: dictionary columns as store columns, the table cursor's
// store and the reference-counter store; numeric access to single columns.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/al_mem.h"
#include "rds/rds_group.h"
#include "rds/rds_int.h"
#include "rds/rds_layout.h"

namespace {

// Dictionary type codes and their store columns; texts (6, 14) and bytes (15) take the column's
// length and are stored trimmed when they are scalars longer than 8 (texts without the extra byte).
struct TypeMap {
  int32_t dd_type, rds_type, size;  // size 0: the column's length
};
// Codes not listed here are refused by dd_to_rds_col. Several codes share one store type, so the
// dictionary type can't be recovered from a store column.
constexpr TypeMap kTypeMap[] = {
    {1, RDS_CHR, 1}, {11, RDS_CHR, 1}, {2, RDS_SHT, 2},  {3, RDS_LNG, 4},  {7, RDS_LNG, 4},
    {8, RDS_LNG, 4}, {9, RDS_LNG, 4},  {10, RDS_LNG, 4}, {12, RDS_LNG, 4}, {4, RDS_FLT, 4},
    {5, RDS_DBL, 8}, {6, RDS_STR, 0},  {14, RDS_STR, 0}, {15, RDS_RAW, 0},
};

}  // namespace

// Returns 0 with *out filled, or -1 with *out untouched. A non-zero override_type replaces only
// the type code; length, depth and flags still come from the column.
int dd_to_rds_col(const RdsDdColumn *column, int32_t override_type, int32_t offset, rds_col *out) {
  int32_t dd_type = override_type ? override_type : column->type;
  // A depth of 0 or 1 both mean a scalar, so dept is at least 1 and can be used as a factor in row
  // sizes.
  int32_t dept = column->depth < 2 ? 1 : column->depth;
  const TypeMap *map = nullptr;
  for (const TypeMap &m : kTypeMap)
    if (m.dd_type == dd_type) map = &m;
  if (!map) {
    RDS_ILLEGAL();
    return -1;
  }
  int32_t type = map->rds_type, size = map->size;
  if (type == RDS_STR) {
    // A scalar of length 20 becomes RDS_VSTR of size 20; with the extra byte it stays RDS_STR of
    // size 21. Length 8 or an array stays RDS_STR too.
    bool extra = column->flags & RDS_DD_EXTRA_BYTE;
    if (dept == 1 && !extra && column->length > 8) type = RDS_VSTR;
    size = column->length + (extra ? 1 : 0);
  } else if (type == RDS_RAW) {
    if (dept == 1 && column->length > 8) type = RDS_VRAW;
    size = column->length;
  }
  // Checked while the values are still 32 bits wide, because the column below narrows them to
  // int16_t.
  if (size < 1 || size > RDS_MAX_SIZE || dept > RDS_MAX_SIZE || offset < 0 || offset > RDS_MAX_SIZE) {
    RDS_ILLEGAL();
    return -1;
  }
  *out = rds_col{type, RDS_VALUE, 0, int16_t(size), int16_t(offset), int16_t(dept)};
  return 0;
}

namespace {

// Adds a column to a layout being built (rds_create refuses a row past the store's limit).
void add_col(std::vector<rds_col> &cols, int32_t &row_size, const rds_col &c) {
  cols.push_back(c);
  // Moves row_size to the offset of the next column. Callers build the column from the old
  // row_size first, so its offset is where the previous column ended.
  row_size += int32_t(c.size) * c.dept;
}

rds_col long_col(int32_t offset) { return rds_col{RDS_LNG, RDS_VALUE, 0, 4, int16_t(offset), 1}; }

}  // namespace

// Gives null when a column can't be mapped or an allocation fails. The outputs are optional and
// written only on success; the pair list is a separate freeable block, not part of the store.
RDS *rds_create_for_table(const RdsDdColumn *columns, int32_t nr_columns, RdsColumnPair **pairs,
                          int32_t *count, int32_t *size) {
  std::vector<rds_col> cols;
  std::vector<RdsColumnPair> list;
  int32_t row_size = 0;
  // These three take columns 0 to 2 at offsets 0, 4 and 8, so the first dictionary column starts
  // at offset 12.
  for (int i = 0; i < 3; ++i) add_col(cols, row_size, long_col(row_size));
  for (int32_t i = 0; i < nr_columns; ++i) {
    const RdsDdColumn &dd = columns[i];
    // Skipped columns take no store column, so positions can't be computed from i: with the second
    // of three hidden, the third is store column 4, not 5.
    if (dd.type == RDS_DD_COMBINED || (dd.flags & RDS_DD_HIDDEN)) continue;
    rds_col c;
    if (dd_to_rds_col(&dd, 0, row_size, &c) != 0) return nullptr;
    // Taken before add_col, when the size of cols is still the 0-based index the new column will
    // get.
    list.push_back(RdsColumnPair{dd.owner, int32_t(cols.size())});
    add_col(cols, row_size, c);
  }
  int32_t bound = rds_packed_bound(row_size, int32_t(cols.size()), cols.data());
  RDS *rds = rds_create(RDS_GROWING | RDS_PACKED, 0, bound, row_size, int32_t(cols.size()), cols.data());
  if (!rds) return nullptr;
  if (pairs) {
    // The extra entry stays zero and ends the list, even an empty one. Real entries are distinct
    // from it because their column index is at least 3.
    auto *out = static_cast<RdsColumnPair *>(
        al_alloc(int32_t(sizeof(RdsColumnPair) * (list.size() + 1)), AL_DEFAULT | AL_ZERO | AL_FREEABLE));
    if (!out) {
      rds_free(rds);
      return nullptr;
    }
    std::memcpy(out, list.data(), sizeof(RdsColumnPair) * list.size());
    *pairs = out;
  }
  if (count) *count = int32_t(cols.size());
  if (size) *size = row_size;
  return rds;
}

// Builds rows of the key parts followed by two long counters, grouped and sorted by all key parts.
RDS *rds_create_refcnt(const RdsDdColumn *parts, int32_t nr_parts) {
  std::vector<rds_col> cols;
  int32_t row_size = 0;
  for (int32_t i = 0; i < nr_parts; ++i) {
    rds_col c;
    if (dd_to_rds_col(&parts[i], 0, row_size, &c) != 0) return nullptr;
    add_col(cols, row_size, c);
  }
  // The 8 bytes are the two counters added next; long_col narrows its offset without a range
  // check.
  if (row_size > RDS_MAX_SIZE - 8) row_size = RDS_MAX_SIZE + 1;  // refused by rds_create
  add_col(cols, row_size, long_col(row_size));
  add_col(cols, row_size, long_col(row_size));
  RDS *rds = rds_create(RDS_FIXED | RDS_INDEXED | RDS_OWN_POOL, 0, row_size, row_size, int32_t(cols.size()),
                        cols.data());
  if (!rds) return nullptr;
  // The group description is allocated from the store's pool, so the failure path below frees only
  // the store.
  auto *g = static_cast<RdsGroup *>(al_alloc(sizeof(RdsGroup), AL_BY_ID | AL_ZERO, rds->pool));
  auto *keys = static_cast<int16_t *>(
      al_alloc(int32_t(sizeof(int16_t)) * (nr_parts + 1), AL_BY_ID | AL_ZERO, rds->pool));
  auto *funcs = static_cast<int16_t *>(al_alloc(int32_t(sizeof(int16_t)) * 4, AL_BY_ID, rds->pool));
  if (!g || !keys || !funcs) {
    rds_free(rds);
    return nullptr;
  }
  // Key columns are numbered from 1 with the zeroed last element as end, while funcs holds pairs
  // of 0-based column and function. Two parts give keys 1, 2, 0 and counters in columns 2 and 3.
  for (int32_t i = 0; i < nr_parts; ++i) keys[i] = int16_t(i + 1);
  funcs[0] = int16_t(nr_parts);
  funcs[1] = RDS_REFCNTD;
  funcs[2] = int16_t(nr_parts + 1);
  funcs[3] = RDS_REFCNTU;
  *g = RdsGroup{keys, 2, funcs};
  rds->group = g;
  // Shares the array with the group keys, so changing one changes both.
  rds->sort_spec = keys;
  return rds;
}

RDS *rds_create_refresh(const RdsDdColumn *key_parts, int32_t nr_parts) {
  return rds_create_refcnt(key_parts, nr_parts);
}

int rds_merge_key(RDS *rds, const void *record, int action) { return rds_insert_group(rds, record, action); }

// Creates a store of one column at offset 0. Without RDS_SET_RDS_TYPE the first argument is a
// query-processor kind, otherwise a store type used as it is.
RDS *rds_create_set(int32_t kind_or_type, int32_t element_size, int32_t options, const RdsServices *owner) {
  int32_t type = kind_or_type;
  if (!(options & RDS_SET_RDS_TYPE)) {
    switch (kind_or_type) {
      case RDS_QP_STRING: type = RDS_STR; break;
      case RDS_QP_LONG: type = RDS_LNG; break;
      case RDS_QP_DOUBLE: type = RDS_DBL; break;
      default: RDS_ILLEGAL(); return nullptr;
    }
  }
  // Only a set given by store type can go without an index; one given by kind is always indexed.
  int32_t flags =
      (options & RDS_SET_RDS_TYPE) && !(options & RDS_SET_INDEXED) ? RDS_FIXED : RDS_FIXED | RDS_INDEXED;
  if (!(options & RDS_SET_NO_KEEP)) flags |= RDS_KEEP;
  if (element_size < 1 || element_size > RDS_MAX_SIZE) {
    RDS_ILLEGAL();
    return nullptr;
  }
  rds_col col{type, RDS_VALUE, 0, int16_t(element_size), 0, 1};
  return rds_create(flags, (owner ? *owner : rds_services).query_pool(), element_size, element_size, 1, &col,
                    owner);
}

int32_t rds_type_to_qpkind(int32_t type) {
  // The range tests depend on the numeric order of the RDS_ type codes, so a new code must not
  // fall inside a range it doesn't belong to.
  if (type >= RDS_CHR && type <= RDS_LNG) return RDS_QP_LONG;
  if (type == RDS_FLT || type == RDS_DBL) return RDS_QP_DOUBLE;
  if (type >= RDS_STR && type <= RDS_VRAW) return RDS_QP_STRING;
  return 0;
}

// ---- Numeric access ----

int32_t rds_get_long(const rds_col *col, const void *row) {
  // Integers lie big-endian in the row, floating values in machine order. RDS_CHR reads as 0 to
  // 255, RDS_SHT is signed: bytes FF FE give -2.
  const auto *p = static_cast<const unsigned char *>(row) + col->offset;
  switch (col->type) {
    case RDS_CHR: return p[0];
    case RDS_SHT: return int16_t(rds_get_be16(p));
    case RDS_LNG: return int32_t(rds_get_be32(p));
    case RDS_FLT:
    case RDS_DBL: {
      double d = rds_get_dbl(col, row);
      // Converting a double outside the int32_t range is undefined, hence the clamp. The test is
      // negated so that NaN fails it too and gives INT32_MIN.
      if (!(d > -2147483649.0 && d < 2147483648.0)) return d > 0 ? INT32_MAX : INT32_MIN;
      return int32_t(d);
    }
    default: RDS_ILLEGAL(); return 0;
  }
}

double rds_get_dbl(const rds_col *col, const void *row) {
  const auto *p = static_cast<const unsigned char *>(row) + col->offset;
  switch (col->type) {
    case RDS_FLT: {
      float f;
      std::memcpy(&f, p, sizeof f);
      return f;
    }
    case RDS_DBL: {
      double d;
      std::memcpy(&d, p, sizeof d);
      return d;
    }
    case RDS_CHR:
    case RDS_SHT:
    // The two getters call each other only for the other's types, so the recursion ends after one
    // step.
    case RDS_LNG: return rds_get_long(col, row);
    default: RDS_ILLEGAL(); return 0;
  }
}

void rds_put_long(const rds_col *col, void *row, int32_t value) {
  auto *p = static_cast<unsigned char *>(row) + col->offset;
  switch (col->type) {
    // Narrow columns keep the low bits without a range check: 300 is stored as 44.
    case RDS_CHR: p[0] = uint8_t(value); break;
    case RDS_SHT: rds_put_be16(p, uint32_t(value)); break;
    case RDS_LNG: rds_put_be32(p, uint32_t(value)); break;
    case RDS_FLT:
    case RDS_DBL: rds_put_dbl(col, row, value); break;
    default: RDS_ILLEGAL();
  }
}

void rds_put_dbl(const rds_col *col, void *row, double value) {
  auto *p = static_cast<unsigned char *>(row) + col->offset;
  switch (col->type) {
    case RDS_FLT: {
      float f = float(value);
      std::memcpy(p, &f, sizeof f);
      break;
    }
    case RDS_DBL: std::memcpy(p, &value, sizeof value); break;
    // NaN gives INT32_MIN. The clamp is to 32 bits only, so 70000.0 put into an RDS_SHT column
    // keeps the low 16 bits, 4464.
    case RDS_CHR:
    case RDS_SHT:
    case RDS_LNG:
      // Truncated toward zero; a value beyond 32 bits keeps the nearest end.
      rds_put_long(col, row,
                   !(value > -2147483649.0)  ? INT32_MIN
                   : !(value < 2147483648.0) ? INT32_MAX
                                             : int32_t(value));
      break;
    default: RDS_ILLEGAL();
  }
}

int32_t rds_get_long_col(const RDS *rds, int column, const void *row) {
  // Columns count from 0 here, unlike in sort specs. The 0 returned for a bad number looks like a
  // stored 0; only the trace tells them apart.
  if (column < 0 || column >= rds->nr_cols) {
    RDS_ILLEGAL();
    return 0;
  }
  return rds_get_long(&rds->cols[column], row);
}

double rds_get_dbl_col(const RDS *rds, int column, const void *row) {
  if (column < 0 || column >= rds->nr_cols) {
    RDS_ILLEGAL();
    return 0;
  }
  return rds_get_dbl(&rds->cols[column], row);
}
