// The row stores of views and db_views and the conversion of a store column into a query operand.
#include <cstring>
#include <vector>

#include "base/al_mem.h"
#include "qpcore/qp_rds.h"

namespace {

// Builds the row stores of views and db_views and reads their columns back as query operands. The
// creating functions collect columns in a Layout, write each column's position back into the
// caller's description, and then create the store from the finished layout. Sort and group
// specifications are attached to a view's store afterwards, in terms of those positions. The two
// conversion functions at the end share to_operand and differ in who provides the memory for
// doubles and texts.
constexpr const char *kSource = "qp_rds";

// A layout being built: columns at running offsets.
struct Layout {
  std::vector<rds_col> cols;
  // Sum of the widths pushed so far, which is also the offset of the next column.
  int32_t row_size = 0;

  // The store column of a dictionary column (override: a dictionary type in its place): its
  // 0-based number, or -1.
  int add(const RdsDdColumn &column, int32_t override_type) {
    rds_col c;
    if (dd_to_rds_col(&column, override_type, row_size, &c) != 0) return -1;
    return push(c);
  }
  int add_long() { return push(rds_col{RDS_LNG, RDS_VALUE, 0, 4, int16_t(row_size), 1}); }
  int push(const rds_col &c) {
    // Tested before anything changes, so a refused column leaves the layout as it was. A column
    // takes size times dept bytes: size 4 and dept 3 at offset 10 put the next one at 22.
    if (row_size + int32_t(c.size) * c.dept > RDS_MAX_SIZE) return -1;
    cols.push_back(c);
    row_size += int32_t(c.size) * c.dept;
    return int(cols.size()) - 1;
  }
  RDS *packed(int32_t pool, const RdsServices *owner) const {
    return rds_create_packed(0, pool, rds_packed_bound(row_size, int32_t(cols.size()), cols.data()), row_size,
                             int32_t(cols.size()), cols.data(), owner);
  }
};

// Pool 0 stands for the current query's pool, asked of the owner's services or, without an owner,
// of the global ones.
int32_t pool_or_query(int32_t pool, const RdsServices *owner) {
  return pool ? pool : (owner ? *owner : rds_services).query_pool();
}

// The memory is zeroed, so callers that ask for one element more than they fill get a terminating
// 0.
int16_t *store_array(RDS *rds, size_t count) {
  return static_cast<int16_t *>(al_alloc(int32_t(sizeof(int16_t) * count), AL_BY_ID | AL_ZERO, rds->pool));
}

// The dictionary type a db_view column's aggregate stands for: a 4-byte integer or a double.
int32_t dbview_type(int aggregate) {
  // An aggregate not listed gives 0, which leaves the column its dictionary type.
  switch (aggregate) {
    case QPV_SUM_LONG:
    case QPV_AVG_LONG:
    case QPV_COUNT:
    case QPV_ROWNR:
    case QPV_EXISTS: return 3;
    case QPV_SUM_DBL:
    case QPV_AVG_DBL: return 5;
    default: return 0;
  }
}

}  // namespace

// The aggregate code is the index into the table: 7 gives RDS_COUNT, while 0, negative codes and 8
// upwards give 0, meaning a plain column.
int rds_func_of_aggregate(int aggregate) {
  static constexpr int16_t funcs[] = {0, RDS_MIN, RDS_MAX, RDS_SUM_LONG, RDS_SUM_DBL, RDS_AVG_LONG, RDS_AVG_DBL,
                                      RDS_COUNT};
  return aggregate > 0 && aggregate < int(sizeof funcs / sizeof funcs[0]) ? funcs[aggregate] : 0;
}

// Returns null on any failure. Column positions may already have been written into the view by
// then.
RDS *rds_create_for_view(QpRdsView *view, const RdsServices *owner) {
  Layout layout;
  int aggregates = 0;
  for (int32_t i = 0; i < view->nr_cols; ++i) {
    QpRdsViewCol &c = view->cols[i];
    int at = layout.add(c.column, c.override_type);
    if (at < 0) return nullptr;
    c.position = int16_t(at);
    if (rds_func_of_aggregate(c.aggregate)) ++aggregates;
  }
  for (int32_t i = 0; i < view->nr_sort; ++i)
    if (view->sort[i].column < 0 || view->sort[i].column >= view->nr_cols) {
      qp_illegal_condition(kSource, __LINE__);
      return nullptr;
    }
  const int32_t n = int32_t(layout.cols.size()), pool = pool_or_query(view->pool, owner);
  RDS *rds;
  // Only a view that is unsorted, ungrouped and not of kind 2 gets a packed store; kind 2 gets an
  // indexed store without RDS_SPLIT, whatever its flags.
  if (!(view->flags & (QPV_SORTED | QPV_GROUPED)) && view->kind != 2)
    rds = layout.packed(pool, owner);
  else
    rds = rds_create(view->kind == 2 ? RDS_FIXED | RDS_INDEXED : RDS_FIXED | RDS_INDEXED | RDS_SPLIT, pool,
                     layout.row_size, layout.row_size, n, layout.cols.data(), owner);
  if (!rds) return nullptr;
  if (view->nr_sort > 0) {
    int16_t *spec = store_array(rds, size_t(view->nr_sort) + 1);
    if (!spec) return nullptr;
    for (int32_t i = 0; i < view->nr_sort; ++i) {
      // Sort columns are numbered from 1, because the sign carries the direction and 0 ends the
      // list. Position 2 is stored as 3 ascending and as -3 descending.
      int16_t p = int16_t(view->cols[view->sort[i].column].position + 1);
      spec[i] = view->sort[i].descending ? int16_t(-p) : p;
    }
    rds->sort_spec = spec;
  }
  if (aggregates) {
    auto *g = static_cast<RdsGroup *>(al_alloc(sizeof(RdsGroup), AL_BY_ID | AL_ZERO, rds->pool));
    // Every column without an aggregate becomes a group key; the extra element is the terminating
    // 0.
    int16_t *keys = store_array(rds, size_t(view->nr_cols - aggregates) + 1);
    int16_t *funcs = store_array(rds, size_t(aggregates) * 2);
    if (!g || !keys || !funcs) return nullptr;
    int k = 0, f = 0;
    for (int32_t i = 0; i < view->nr_cols; ++i) {
      const QpRdsViewCol &c = view->cols[i];
      if (int func = rds_func_of_aggregate(c.aggregate)) {
        // Here the position counts from 0, unlike the keys. For two plain columns and a sum, the
        // keys are 1, 2, 0 and the function pair starts with 2.
        funcs[2 * f] = c.position;
        funcs[2 * f + 1] = int16_t(func);
        ++f;
      } else {
        keys[k++] = int16_t(c.position + 1);
      }
    }
    *g = RdsGroup{keys, f, funcs};
    rds->group = g;
  }
  return rds;
}

int rds_create_for_dbview(QpRdsDbview *part, const RdsServices *owner) {
  // Cleared first and set again only once all needed stores exist, so after a failure both are
  // null.
  part->rows = part->vars = nullptr;
  Layout rows;
  for (int32_t i = 0; i < part->nr_cols; ++i) {
    QpRdsDbviewCol &c = part->cols[i];
    int at = rows.add(c.column, dbview_type(c.aggregate));
    if (at < 0) return -1;
    c.position = int16_t(at);
  }
  Layout vars;
  for (int32_t g = 0; g < part->nr_groups; ++g) {
    QpRdsDbviewGroup &group = part->groups[g];
    // Each group opens with a long of its own, followed by its columns. Groups of 2 and 1 columns
    // get their longs at positions 0 and 3, and their columns at 1, 2 and 4.
    int at = vars.add_long();
    if (at < 0) return -1;
    group.position = int16_t(at);
    for (int32_t i = 0; i < group.nr_cols; ++i) {
      QpRdsDbviewCol &c = group.cols[i];
      if ((at = vars.add(c.column, 0)) < 0) return -1;
      c.position = int16_t(at);
    }
  }
  const int32_t pool = pool_or_query(part->pool, owner);
  RDS *r = rows.packed(pool, owner);
  if (!r) return -1;
  // A store not returned stays on the query's chain and goes with its pool.
  RDS *v = nullptr;
  // Without groups there is no second store, and `vars` stays null on success.
  if (part->nr_groups > 0 && !(v = vars.packed(pool, owner))) return -1;
  part->rows = r;
  part->vars = v;
  return 0;
}

namespace {

// The text of a column, cut at its first NUL and at `limit` bytes.
void copy_text(char *to, int32_t limit, const unsigned char *from, int32_t length, bool text) {
  int32_t n = length < limit ? length : limit;
  if (text) {
    const void *nul = std::memchr(from, 0, size_t(n));
    if (nul) n = int32_t(static_cast<const unsigned char *>(nul) - from);
  }
  // The target needs limit + 1 bytes, because the closing NUL may land at to[limit].
  std::memcpy(to, from, size_t(n));
  to[n] = 0;
}

// Memory for a double or a text comes from the caller if given, else from the operand when it
// already holds that kind, else from the query's pool. The operand's kind is read for this, so it
// must be initialised before the call.
int to_operand(const RDS *rds, int column, const void *row, QpOperand *operand, QpDoubleValue *number,
               char *text, int32_t text_size) {
  if (!rds || column < 0 || column >= rds->nr_cols || !row) {
    qp_illegal_condition(kSource, __LINE__);
    return -1;
  }
  const rds_col &c = rds->cols[column];
  const auto *at = static_cast<const unsigned char *>(row) + c.offset;
  const int32_t length = int32_t(c.size) * c.dept;
  switch (c.type) {
    case RDS_CHR:
    case RDS_SHT:
    case RDS_LNG:
      operand->kind = QpLong;
      operand->value.number = rds_get_long(&c, row);
      return 0;
    case RDS_FLT:
    case RDS_DBL: {
      int32_t pool = rds_services_of(rds).query_pool();
      // Reuse lets one operand take row after row without a new allocation each time.
      if (!number && operand->kind == QpDouble) number = static_cast<QpDoubleValue *>(operand->value.ptr);
      if (!number) number = qp_new<QpDoubleValue>(pool);
      if (!number) return -1;
      *number = QpDoubleValue{0xFF, 1, rds_get_dbl(&c, row)};
      operand->kind = QpDouble;
      operand->value.ptr = number;
      return 0;
    }
    case RDS_STR:
    case RDS_VSTR:
    case RDS_RAW:
    case RDS_VRAW: {
      if (!text) {
        // The operand's buffer is taken to hold length + 1 bytes, so reuse an operand only for
        // columns no longer than the one its buffer was made for.
        if (operand->kind == QpString && operand->value.ptr) text = static_cast<char *>(operand->value.ptr);
        else
          text = static_cast<char *>(qp_alloc(rds_services_of(rds).query_pool(), length + 1));
        if (!text) return -1;
        text_size = length + 1;
      }
      if (text_size < 1) return -1;
      // Raw columns are copied whole, without a stop at a NUL. A text_size of 5 keeps at most 4
      // bytes of the column and the closing NUL.
      copy_text(text, text_size - 1, at, length, c.type == RDS_STR || c.type == RDS_VSTR);
      operand->kind = QpString;
      operand->value.text = text;
      return 0;
    }
    default: qp_illegal_condition(kSource, __LINE__); return -1;
  }
}

}  // namespace

// A later call with the same operand can overwrite the earlier double or text, as the operand's
// memory is reused.
int rds_col_to_operand(const RDS *rds, int column, const void *row, QpOperand *operand) {
  return to_operand(rds, column, row, operand, nullptr, nullptr, 0);
}

int rds_col_to_operand_into(const RDS *rds, int column, const void *row, QpOperand *operand,
                            QpDoubleValue *number, char *text, int32_t text_size) {
  // A null text is accepted whatever text_size says, and then the operand or the pool provides the
  // buffer.
  if (text && text_size < 1) {
    qp_illegal_condition(kSource, __LINE__);
    return -1;
  }
  return to_operand(rds, column, row, operand, number, text, text_size);
}
