// Grouping and comparison over a store's column values: the grouping insert and upd_group,
// averages, the column and row comparison of every sorted index, the index sort, fill and
// conversion of single values.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rds/rds.h"
#include "rds/rds_group.h"
#include "rds/rds_int.h"
#include "rds/rds_layout.h"
#include "text/tss_compare.h"

// Aggregates and compares column values directly in unpacked row images. rds_insert_group looks up
// the row's group, folds the row into it with upd_group and writes it back, or inserts the row as
// the first of a new group. Averages are kept as running sums until rds_finish_avg divides them by
// the count column. Ordering rests on rds_compare_col, which rds_compare_rows applies column by
// column and rds_sort_compare calls for the index sort. In split stores a row read replaces the
// current states, so states needed later are copied before the next read.
const char *rds_func_name(int function) {
  static const char *const names[] = {"MIN",      "MAX",      "COUNT",   "SUM(long)", "AVG(long)",
                                      "SUM(dbl)", "AVG(dbl)", "REFCNTD", "REFCNTU"};
  return function >= 1 && function <= 9 ? names[function - 1] : "Unknown RDS function";
}

// The column counts from 0 and the first matching pair wins. A result of 0 means no function,
// which cannot be confused with a real one because function codes start at 1.
int rds_group_func(const RDS *rds, int column) {
  if (!rds->group) {
    RDS_ILLEGAL();
    return 0;
  }
  for (int32_t i = 0; i < rds->group->nr_funcs; ++i)
    if (rds->group->funcs[2 * i] == column) return rds->group->funcs[2 * i + 1];
  return 0;
}

namespace {

bool is_int(int type) { return type == RDS_CHR || type == RDS_SHT || type == RDS_LNG; }

// The reference counter's step for an action: +2, -2, or the odd reset (1); 0 for none.
int counter_step(int code) { return code == 1 ? 2 : code == 2 ? -2 : code == 3 ? 1 : 0; }

// The sum is formed in 64 bits and cut to 32 through an unsigned type, so an overflowing total
// wraps instead of being undefined: 2147483647 + 1 gives -2147483648.
int32_t wrap_add(int32_t a, int64_t b) { return int32_t(uint32_t(int64_t(a) + b)); }

}  // namespace

// Folds new_row into group_row in place, one aggregate after another. The result tells the caller
// whether the group row has to be written back at all.
bool upd_group(RDS *rds, const void *new_row, void *group_row, int action) {
  const RdsGroup *g = rds->group;
  if (!g) {
    RDS_ILLEGAL();
    return false;
  }
  auto *grp = static_cast<unsigned char *>(group_row);
  const auto *nrow = static_cast<const unsigned char *>(new_row);
  bool changed = false;
  for (int32_t i = 0; i < g->nr_funcs; ++i) {
    int column = g->funcs[2 * i], func = g->funcs[2 * i + 1];
    if (column < 0 || column >= rds->nr_cols) {
      RDS_ILLEGAL();
      continue;
    }
    const rds_col &c = rds->cols[column];
    // A count ignores the column's type and the new row's value: it is a big-endian 32-bit number
    // at the column's offset, hence the demand for at least 4 bytes.
    if (func == RDS_COUNT) {
      if (rds_col_bytes(c) < 4) {
        RDS_ILLEGAL();
        continue;
      }
      rds_put_be32(grp + c.offset, uint32_t(rds_get_be32(grp + c.offset) + 1));
      changed = true;
      continue;
    }
    if (func == 0) continue;
    if (is_int(c.type)) {
      int32_t v = rds_get_long(&c, nrow), old = rds_get_long(&c, grp), now = old;
      bool set = false;
      switch (func) {
        case RDS_MIN:
          set = v < old;
          now = v;
          break;
        case RDS_MAX:
          set = v > old;
          now = v;
          break;
        case RDS_SUM_LONG:
        case RDS_AVG_LONG:
          // Adding zero leaves the sum as it is, so it does not count as a change and causes no
          // write.
          set = v != 0;
          now = wrap_add(old, v);
          break;
        case RDS_REFCNTD:
        case RDS_REFCNTU: {
          // The action packs two codes: bits 0 to 2 for REFCNTD and bits 3 to 5 for REFCNTU.
          // Action 10 is binary 001 010, so REFCNTD gets code 2 (step -2) and REFCNTU code 1 (step
          // +2). Steps of 2 leave the counter's lowest bit alone; code 3 overwrites the counter
          // with 1.
          int step = counter_step(func == RDS_REFCNTD ? (action & 7) : ((action >> 3) & 7));
          set = step != 0;
          now = step == 1 ? 1 : wrap_add(old, step);
          break;
        }
        default: rds_errorf(rds, "Illegal function in upd_group (%d)", func); continue;
      }
      if (set) {
        rds_put_long(&c, grp, now);
        changed = true;
      }
    } else if (c.type == RDS_FLT || c.type == RDS_DBL) {
      // A NaN in the new row loses both the MIN and the MAX comparison and leaves the old value,
      // but it passes the test against 0.0 and turns a sum into NaN.
      double v = rds_get_dbl(&c, nrow), old = rds_get_dbl(&c, grp), now = old;
      bool set = false;
      switch (func) {
        case RDS_MIN:
          set = v < old;
          now = v;
          break;
        case RDS_MAX:
          set = v > old;
          now = v;
          break;
        case RDS_SUM_DBL:
        case RDS_AVG_DBL:
          set = v != 0.0;
          now = old + v;
          break;
        default: rds_errorf(rds, "Illegal function in upd_group (%d)", func); continue;
      }
      if (set) {
        rds_put_dbl(&c, grp, now);
        changed = true;
      }
    } else if (c.type == RDS_STR || c.type == RDS_VSTR) {
      const char *nv = reinterpret_cast<const char *>(nrow + c.offset);
      char *ov = reinterpret_cast<char *>(grp + c.offset);
      int cmp = TSSstrncoll_blank(nv, c.size, ov, c.size);
      if (func == RDS_MIN || func == RDS_MAX) {
        if ((func == RDS_MIN && cmp < 0) || (func == RDS_MAX && cmp > 0)) {
          std::memcpy(ov, nv, size_t(c.size));
          changed = true;
        }
      } else {
        rds_tracef(rds, "Illegal function for strings\n");
        return false;
      }
    } else {
      rds_errorf(rds, "Illegal type in upd_group (%d)", c.type);
    }
  }
  return changed;
}

// Needs both a group record and an index. The caller's row stays untouched, since counts and
// counters are set up in a copy.
int rds_insert_group(RDS *rds, const void *row, int action) {
  RdsGroup *g = rds->group;
  if (!g || !rds->index) {
    RDS_ILLEGAL();
    return -1;
  }
  bool split = rds->flags & RDS_SPLIT;
  int32_t nb = rds_state_bytes(rds);
  std::vector<unsigned char> saved(size_t(nb) + 1), new_row(size_t(rds->row_size) + 1),
      group_row(size_t(rds->row_size) + 1);
  if (split) rds_states_to_bitmap(rds, saved.data());
  std::memcpy(new_row.data(), row, size_t(rds->row_size));
  // The search and the group read leave another row's states in row_buf and the descriptors.
  // Putting the caller's states back matters most before a new group is inserted, which would
  // otherwise be stored with the states of the last row compared.
  auto restore = [&] {
    if (!split) return;
    std::memcpy(rds->row_buf, saved.data(), size_t(nb));
    rds_bitmap_to_states(rds, saved.data());
  };
  int32_t position = 0;
  int found;
  // Without key columns the whole store is one group: the first row creates it at position 0 and
  // later rows are folded into that entry.
  if (!g->key_cols || g->key_cols[0] == 0)
    found = rds->tot_entry > 0;
  else
    found = rds_search(rds, new_row.data(), &position, group_row.data(), split ? saved.data() : nullptr,
                       g->key_cols);
  if (found < 0) {
    restore();
    return -1;
  }
  if (found) {
    // The group row is read last, so row_buf holds its states for the write in place.
    int r = rds_read_row(rds, group_row.data(), rds->index[position]);
    if (r == 0 && upd_group(rds, new_row.data(), group_row.data(), action))
      r = rds_insert_index(rds, group_row.data(), position, 1);
    restore();
    return r;
  }
  // The first row of a group already holds the right start for MIN, MAX and the sums, so only
  // counts and reference counters need setting.
  for (int32_t i = 0; i < g->nr_funcs; ++i) {
    int column = g->funcs[2 * i], func = g->funcs[2 * i + 1];
    if (column < 0 || column >= rds->nr_cols) continue;
    const rds_col &c = rds->cols[column];
    unsigned char *at = new_row.data() + c.offset;
    if (rds_col_bytes(c) < 4) continue;
    if (func == RDS_COUNT) {
      rds_put_be32(at, 1);
    } else if (func == RDS_REFCNTD || func == RDS_REFCNTU) {
      int code = func == RDS_REFCNTD ? (action & 7) : ((action >> 3) & 7);
      int64_t v = int32_t(rds_get_be32(at));
      // The row's own value v is doubled to match the steps of 2 used in upd_group: v = 1 starts
      // the counter at 2, -2 or 3 for codes 1, 2 and 3, and at 0 for other codes.
      int64_t now = code == 1 ? 2 * v : code == 2 ? -2 * v : code == 3 ? 2 * v + 1 : 0;
      rds_put_be32(at, uint32_t(now));
    }
  }
  restore();
  return rds_insert_index(rds, new_row.data(), position, 0);
}

// Both count_column and the zero-ended avg_columns count from 1. The division happens in place, so
// it must run once per row: a sum of 12 over 4 rows becomes 3, and a second call would make it 0.
// Integer averages are cut toward zero.
void rds_finish_avg(int count_column, const RDS *rds, const int16_t *avg_columns, void *row) {
  if (count_column < 1 || count_column > rds->nr_cols || rds_col_bytes(rds->cols[count_column - 1]) < 4) {
    RDS_ILLEGAL();
    return;
  }
  auto *r = static_cast<unsigned char *>(row);
  int32_t count = int32_t(rds_get_be32(r + rds->cols[count_column - 1].offset));
  if (count < 1) {  // no group row has fewer than one row; nothing to divide by
    RDS_ILLEGAL();
    return;
  }
  for (const int16_t *a = avg_columns; a && *a; ++a) {
    if (*a < 1 || *a > rds->nr_cols) continue;
    const rds_col &c = rds->cols[*a - 1];
    if (is_int(c.type))
      rds_put_long(&c, r, rds_get_long(&c, r) / count);
    else if (c.type == RDS_FLT || c.type == RDS_DBL)
      rds_put_dbl(&c, r, rds_get_dbl(&c, r) / count);
    else
      std::fprintf(stderr, "Illegal type %d for AVG\n", c.type);
  }
}

// ---- Comparison ----

namespace {

// Values that are neither smaller nor larger compare equal, which for floating point includes any
// comparison with NaN.
template <typename T>
int order(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

int rds_compare_col(int column, const void *key, const void *stored, const RDS *rds,
                    const unsigned char *key_states, const unsigned char *stored_states) {
  // A negative column means descending: the result is negated as a whole, so the order of the
  // states turns round as well.
  if (column < 0) return -rds_compare_col(-column, key, stored, rds, key_states, stored_states);
  if (column < 1 || column > rds->nr_cols) {
    RDS_ILLEGAL();
    return 0;
  }
  if (key_states) {
    if (!stored_states) {
      RDS_ILLEGAL();
      return 0;
    }
    int kc = rds_col_state(rds, column - 1, key_states), sc = rds_col_state(rds, column - 1, stored_states);
    // Differing states decide by their code before any bytes are read: value 0, unref 1, clear 2,
    // null 3. Ascending order thus puts nulls after all values, and two nulls are equal whatever
    // their bytes hold.
    if (kc != sc) return kc > sc ? 1 : -1;
    if (kc != RDS_CODE_VALUE) return 0;
  }
  const rds_col &c = rds->cols[column - 1];
  const auto *k = static_cast<const unsigned char *>(key) + c.offset;
  const auto *s = static_cast<const unsigned char *>(stored) + c.offset;
  int n = rds_col_bytes(c);
  switch (c.type) {
    case RDS_CHR: return order(k[0], s[0]);
    case RDS_SHT: return order(int16_t(rds_get_be16(k)), int16_t(rds_get_be16(s)));
    case RDS_LNG: return order(int32_t(rds_get_be32(k)), int32_t(rds_get_be32(s)));
    case RDS_FLT: {
      float a, b;
      std::memcpy(&a, k, sizeof a);
      std::memcpy(&b, s, sizeof b);
      return order(a, b);
    }
    case RDS_DBL: {
      double a, b;
      std::memcpy(&a, k, sizeof a);
      std::memcpy(&b, s, sizeof b);
      return order(a, b);
    }
    case RDS_STR:
    case RDS_VSTR: {
      int r = TSSstrncoll_blank(reinterpret_cast<const char *>(k), n, reinterpret_cast<const char *>(s), n);
      return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    case RDS_RAW:
    case RDS_VRAW: {
      int r = std::memcmp(k, s, size_t(n));
      return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    default: rds_errorf(rds, "Unknown type %d in rds_compare_col", c.type); return 0;
  }
}

// The first column that differs decides. A specification of 2, -1, 0 orders by column 2 ascending,
// then column 1 descending; a null one compares all columns ascending.
int rds_compare_rows(const RDS *rds, const int16_t *sort_spec, const void *key, const void *stored,
                     const unsigned char *key_states, const unsigned char *stored_states) {
  if (sort_spec) {
    for (const int16_t *s = sort_spec; *s; ++s)
      if (int r = rds_compare_col(*s, key, stored, rds, key_states, stored_states)) return r;
    return 0;
  }
  for (int column = 1; column <= rds->nr_cols; ++column)
    if (int r = rds_compare_col(column, key, stored, rds, key_states, stored_states)) return r;
  return 0;
}

namespace {
// The store being sorted, kept here because qsort passes its comparator two entries and no
// context.
RDS *sort_store;
}

// Row numbers at or above the index capacity are refused (compared equal), never read.
int rds_sort_compare(const void *a, const void *b) {
  int32_t ra = *static_cast<const int32_t *>(a);
  // A first argument of RDS_DELETED is the call that installs the store, with b pointing to the
  // store instead of a row number. An index must therefore hold no deleted marks when it is
  // sorted.
  if (ra == RDS_DELETED) {
    sort_store = const_cast<RDS *>(static_cast<const RDS *>(b));
    return 0;
  }
  int32_t rb = *static_cast<const int32_t *>(b);
  RDS *rds = sort_store;
  if (!rds) {
    RDS_ILLEGAL();
    return 0;
  }
  if (ra < 0 || ra >= rds->tot_idx) {
    rds_tracef(rds, "Arg1 (%d) > rds->tot_idx (%d)\n", ra, rds->tot_idx);
    return 0;
  }
  if (rb < 0 || rb >= rds->tot_idx) {
    rds_tracef(rds, "Arg2 (%d) > rds->tot_idx (%d)\n", rb, rds->tot_idx);
    return 0;
  }
  bool split = rds->flags & RDS_SPLIT;
  int32_t nb = rds_state_bytes(rds);
  // Two different scratch areas are used so that reading the second row does not overwrite the
  // first.
  unsigned char *first = rds_scratch(1, rds->row_size + 1), *second = rds_scratch(3, rds->row_size + 1);
  std::vector<unsigned char> states(size_t(nb) + 1);
  if (rds_read_row(rds, first, ra) != 0) return 0;
  // The second read replaces row_buf, so the first row's states are copied out before it.
  if (split) std::memcpy(states.data(), rds->row_buf, size_t(nb));
  if (rds_read_row(rds, second, rb) != 0) return 0;
  return rds_compare_rows(rds, rds->sort_spec, first, second, split ? states.data() : nullptr,
                          split ? rds->row_buf : nullptr);
}

void rds_sort_index(RDS *rds) {
  if (!rds->index || rds->tot_entry < 2) return;
  RDS *previous = sort_store;
  int32_t mark = RDS_DELETED;
  rds_sort_compare(&mark, rds);
  // Only row numbers move, the rows stay where they are. The order of rows with equal keys is not
  // defined, as qsort is not stable.
  std::qsort(rds->index, size_t(rds->tot_entry), sizeof(int32_t), rds_sort_compare);
  // Restoring the previous store lets an outer sort carry on after one nested inside it.
  sort_store = previous;
}

// ---- Single values ----

void fill_unref(const rds_col *col, void *row, char fill) {
  // Gives the column neutral contents, the fill character for text and zero for the rest, without
  // touching its state.
  auto *at = static_cast<unsigned char *>(row) + col->offset;
  size_t n = size_t(rds_col_bytes(*col));
  switch (col->type) {
    case RDS_STR:
    case RDS_VSTR: std::memset(at, fill, n); break;
    case RDS_CHR:
    case RDS_SHT:
    case RDS_LNG:
    case RDS_RAW:
    case RDS_VRAW: std::memset(at, 0, n); break;
    case RDS_FLT:
    case RDS_DBL:
      for (int i = 0; i < col->dept; ++i) {
        if (col->type == RDS_FLT) {
          float z = 0.0f;
          std::memcpy(at + i * col->size, &z, sizeof z);
        } else {
          double z = 0.0;
          std::memcpy(at + i * col->size, &z, sizeof z);
        }
      }
      break;
    default: rds_tracef(nullptr, "Undefined type %d in fill_unref\n", col->type);
  }
}

// Each row is addressed through its own descriptor, so the two layouts may differ. Equal type and
// length copy the bytes; otherwise only widening is done, CHR or SHT to LNG and FLT to DBL.
// Anything else, even STR to VSTR of the same size, returns -1 and leaves the destination
// unchanged.
int rds_convert_col(void *dst_row, const rds_col *dst, const void *src_row, const rds_col *src) {
  auto *to = static_cast<unsigned char *>(dst_row) + dst->offset;
  const auto *from = static_cast<const unsigned char *>(src_row) + src->offset;
  if (dst->type == src->type && rds_col_bytes(*dst) == rds_col_bytes(*src)) {
    std::memcpy(to, from, size_t(rds_col_bytes(*src)));
    return 0;
  }
  if (dst->type == RDS_LNG && (src->type == RDS_CHR || src->type == RDS_SHT)) {
    rds_put_long(dst, dst_row, rds_get_long(src, src_row));
    return 0;
  }
  if (dst->type == RDS_DBL && src->type == RDS_FLT) {
    rds_put_dbl(dst, dst_row, rds_get_dbl(src, src_row));
    return 0;
  }
  RDS_ILLEGAL();
  return -1;
}
