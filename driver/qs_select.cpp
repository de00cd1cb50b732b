// The internal selects: small queries of the framework's own, built on the driver's query road
// (one table, the first part or all parts of its primary key as outputs, an equality of key
// columns with bind variables as the WHERE) and run through the states of any other query. The
// bind variables take the caller's value area at each execute; the rows come one by one from
// the query's top result view.
#include "driver/qs_select.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "driver/qs_query.h"
#include "driver/qs_srch.h"
#include "rds/rds.h"

namespace {

const char kSource[] = "qs_selct";

// What a select keeps beside its query: the bind variables of the key columns and the output
// places of the caller's row buffer.
struct Select {
  // key, holders and texts run in parallel: index i means the same key column in all three.
  // make_key_condition pushes to them together and load_key walks them together, so an entry added
  // to one needs its partner in the others.
  std::vector<dbs_column *> key;
  std::vector<QpOperand *> holders;  // one per key column
  std::vector<char *> texts;         // the text room of each holder (null for numbers)
  uint8_t *values = nullptr;         // the value area (the query's memory)
  std::vector<int> widths;           // bytes of each output in the row buffer
  // Null until qs_select_define_output sets it; qs_select_fetch writes here when its caller passes
  // no row.
  uint8_t *out = nullptr;
};

// Keyed by the query's id, which is also the handle given to callers. A map keeps its elements in
// place, so a Select pointer from query_of stays good while other selects are added.
std::map<int32_t, Select> selects;

// The query of a select made current for one call.
class Running {
 public:
  // The destructor puts the former query back on every way out, early error returns included.
  // Copying is barred because a second copy would restore once more.
  explicit Running(QsQuery *q) : was_(qs_current()) { qs_set_current(q); }
  ~Running() { qs_set_current(was_); }
  Running(const Running &) = delete;
  Running &operator=(const Running &) = delete;

 private:
  QsQuery *was_;
};

// A handle counts only when both the map and the query list know it; otherwise the result and *s
// are both null.
QsQuery *query_of(int32_t handle, Select **s) {
  auto it = selects.find(handle);
  QsQuery *q = it == selects.end() ? nullptr : qs_find_query(handle);
  if (s) *s = q ? &it->second : nullptr;
  return q;
}

// The failure of a step: the query's error number (or the one already set) in dbs_errno.
int failed(const QsQuery *q) {
  // The query's own error wins, then a dbs_errno already set, and 304 stands in when neither is
  // there. The result is -1 throughout, so a caller can return it directly.
  if (q && q->errnum)
    dbs_errno = q->errnum;
  else if (!dbs_errno)
    dbs_errno = 304;
  return -1;
}

// A depth of 0 or 1 means a single element: size 10 gives 10 bytes, while size 10 with depth 3
// gives 30.
int driver_length(const dbs_column *c) { return c->size * (c->dept > 1 ? c->dept : 1); }

// The store type and size of an output column of the driver type.
rds_col output_layout(const dbs_column *c, int16_t offset) {
  int type = c->type, size = c->size;
  switch (c->type) {
    case DBS_T_BYTE: size = 1; break;
    case DBS_T_SHORT: size = 2; break;
    case DBS_T_LONG:
    case DBS_T_DATE:
    case DBS_T_TIME: type = RDS_LNG, size = 4; break;
    case DBS_T_FLOAT: size = 4; break;
    case DBS_T_DOUBLE: size = 8; break;
    case DBS_T_STRING:
    case DBS_T_MBSTRING: type = RDS_STR, size = driver_length(c); break;
    default: size = driver_length(c); break;
  }
  return rds_col{type, RDS_VALUE, 0, int16_t(size), offset, int16_t(c->dept > 1 ? c->dept : 1)};
}

QpOperand *operand(QsQuery *q, int32_t kind, void *value) {
  QpOperand *o = qs_new_operand(q->pool, kind, value);
  if (!o) dbs_errno = DBS_E_MEMORY;
  return o;
}

// A column operand of the table for a driver column.
QpOperand *column_operand(QsQuery *q, QsTable *t, dbs_column *c) {
  // Kind 0 is the plain column. qs_column_ref hands back an existing reference of the same name,
  // so a key part that is both output and condition shares one reference.
  QsColumnRef *ref = qs_column_ref(q, t, c->name, 0);
  if (!ref) {
    dbs_errno = DBS_E_MEMORY;
    return nullptr;
  }
  // The lookup by name can leave the column empty; the driver column fills it, since
  // qs_select_fetch takes length and offset from there.
  if (!ref->column) ref->column = c;
  return operand(q, QpsColumn, ref);
}

// The query's one table and its outputs.
int make_table(QsQuery *q, dbs_dd *dd, int mode) {
  const dbs_index *key = dbs_find_index_by_number(dd, 1);
  if (!key || key->n_parts < 1) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    dbs_mesg_begin("Internal select", kSource, __LINE__);
    dbs_mesg_append("\nTable %s has no primary key for an internal select", dd->table_name);
    return dbs_mesg_flush(kSource, __LINE__);
  }
  auto **tables = static_cast<QsTable **>(qp_alloc(q->pool, int32_t(sizeof(QsTable *))));
  auto *t = qp_new<QsTable>(q->pool);
  // The outputs follow the order of the key parts, either the first alone or all of them.
  int n = mode == QS_SELECT_FIRST_PART ? 1 : key->n_parts;
  auto **out = static_cast<QpOperand **>(qp_alloc(q->pool, int32_t(sizeof(QpOperand *)) * n));
  auto *cols = static_cast<rds_col *>(qp_alloc(q->pool, int32_t(sizeof(rds_col)) * n));
  if (!tables || !t || !out || !cols) {
    dbs_errno = DBS_E_MEMORY;
    return -1;
  }
  std::snprintf(t->name, sizeof t->name, "%.8s", dd->table_name);
  t->alias[0] = 'a';
  t->depth = 1;
  t->position = 1;
  t->dd = dd;
  t->flags = QST_CLAIMED;
  t->part = q->top;
  tables[0] = t;
  q->tables = tables;
  q->n_tables = 1;
  q->top->tables = t;
  int16_t offset = 0;
  for (int i = 0; i < n; i++) {
    if (!(out[i] = column_operand(q, t, key->parts[i]))) return -1;
    cols[i] = output_layout(key->parts[i], offset);
    // Outputs are packed with no padding: a short followed by a long puts the long at offset 2 and
    // makes the row 6 bytes.
    offset = int16_t(offset + cols[i].size * cols[i].dept);
  }
  q->top->n_out = n;
  q->top->out = out;
  q->n_outcols = n;
  q->out_cols = cols;
  q->out_row_size = offset;
  q->flags |= QSQ_LAYOUT;
  return 0;
}

// The WHERE: the key columns equal to one bind variable each, typed from its column.
int make_key_condition(QsQuery *q, Select &s, dbs_column *const *columns) {
  QsTable *t = q->tables[0];
  // l and r point at the last link of each list, so both grow in the order of the columns and the
  // nth column faces the nth bind variable.
  QpOperandList *left = nullptr, *right = nullptr, **l = &left, **r = &right;
  int size = 0;
  // The column array ends with a null pointer.
  for (int i = 0; columns[i]; i++) {
    dbs_column *c = columns[i];
    auto *bind = qp_new<QsBind>(q->pool);
    auto *holder = qp_new<QpOperand>(q->pool);
    bool text = c->type != DBS_T_FLOAT && c->type != DBS_T_DOUBLE && c->type > DBS_T_LONG &&
                c->type != DBS_T_DATE && c->type != DBS_T_TIME;
    // Doubles and texts need memory of their own, texts with one byte more for the terminator. A
    // long fits in the operand itself, so the holder stands in as a non-null value for the check
    // below.
    void *room = c->type == DBS_T_FLOAT || c->type == DBS_T_DOUBLE ? qp_alloc(q->pool, sizeof(QpDoubleValue))
                 : text                                            ? qp_alloc(q->pool, driver_length(c) + 1)
                                                                   : holder;
    auto *a = qp_new<QpOperandList>(q->pool);
    auto *b = qp_new<QpOperandList>(q->pool);
    if (!bind || !holder || !room || !a || !b) {
      dbs_errno = DBS_E_MEMORY;
      return -1;
    }
    holder->kind = QpNullValue;
    bind->holder = holder;
    bind->flags = QSB_FROM_COLUMN;
    bind->column = c;
    bind->type = int16_t(c->type);
    bind->size = c->size;
    if (c->type == DBS_T_FLOAT || c->type == DBS_T_DOUBLE)
      bind->flags |= QSB_DOUBLE_KIND;
    else if (!text)
      bind->flags |= QSB_LONG_KIND;
    if (!(a->operand = column_operand(q, t, c)) || !(b->operand = operand(q, QpsBindVar, bind))) return -1;
    *l = a, l = &a->next;
    *r = b, r = &b->next;
    s.key.push_back(c);
    s.holders.push_back(holder);
    s.texts.push_back(text ? static_cast<char *>(room) : nullptr);
    // load_key writes a double through this pointer without setting it, so it must be in place
    // before the first execute.
    if (c->type == DBS_T_FLOAT || c->type == DBS_T_DOUBLE) holder->value.ptr = room;
    // The returned slot is not needed here; the call only advances the size. load_key steps
    // through the same columns with the same function, which is why both find the same slots.
    qs_select_value_slot(c, &size);
  }
  auto *e = qp_new<QpExpr>(q->pool);
  // The extra byte keeps the allocation above zero even with no key columns.
  s.values = static_cast<uint8_t *>(qp_alloc(q->pool, size + 1));
  if (!e || !s.values) {
    dbs_errno = DBS_E_MEMORY;
    return -1;
  }
  std::memset(s.values, 0, size_t(size) + 1);
  e->op = QP_EQ;
  // One expression compares the whole lists, as in (a, b) = (:1, :2), rather than one equality per
  // column.
  if (!(e->left = operand(q, QpsColList, left)) || !(e->right = operand(q, QpsCombined, right))) return -1;
  q->top->where = qs_new_node(q->pool, QPN_LEAF | QPN_AND, e);
  if (!q->top->where) {
    dbs_errno = DBS_E_MEMORY;
    return -1;
  }
  return 0;
}

// The value area into the bind variables.
int load_key(Select &s) {
  int at = 0;
  for (size_t i = 0; i < s.key.size(); i++) {
    const dbs_column *c = s.key[i];
    int slot = qs_select_value_slot(c, &at);
    // Floating types pass the size of one element, the others the length of all their elements.
    int length = c->type == DBS_T_FLOAT || c->type == DBS_T_DOUBLE ? c->size : driver_length(c);
    QpValue v;
    if (define_operand(s.values + slot, c->type, length, &v, c) != 0) {
      dbs_errno = DBS_E_ILLEGAL_STATE;
      return -1;
    }
    QpOperand *h = s.holders[i];
    // The kind is set anew at each execute, replacing the null value the holder was built with or
    // the kind of the run before.
    h->kind = v.op.kind;
    if (v.op.kind == QpLong) {
      h->value.number = v.op.value.number;
    } else if (v.op.kind == QpDouble) {
      *static_cast<QpDoubleValue *>(h->value.ptr) = *v.Double();
    } else {
      // The text is copied because v lives only for this turn of the loop, while the query reads
      // the holder later.
      std::memcpy(s.texts[i], v.Text(), std::strlen(v.Text()) + 1);
      h->value.ptr = s.texts[i];
    }
  }
  return 0;
}

}  // namespace

// Entries in use are passed over, so a nested select with the same key gets 0 here instead of
// disturbing the running one. A hit is claimed by marking it busy until qs_select_release.
int32_t qs_select_find_cached(qs_select_cache *cache, const char *key, uint8_t **values) {
  for (qs_select_entry *e = cache->first; e; e = e->next) {
    if (e->busy || std::strncmp(e->key, key, sizeof e->key) != 0) continue;
    e->busy = true;
    *values = e->values;
    return e->handle;
  }
  return 0;
}

int qs_select_release(qs_select_cache *cache, int32_t handle) {
  for (qs_select_entry *e = cache->first; e; e = e->next)
    if (e->handle == handle) {
      // Only the claim is dropped; the query and its value area stay for the next
      // qs_select_find_cached.
      e->busy = false;
      return 0;
    }
  return -1;
}

int qs_select_build(qs_select_cache *cache, int32_t *handle, const char *key, dbs_dd *dd,
                    dbs_column *const *key_columns, int company, uint8_t **values, int mode) {
  *handle = 0;
  int32_t id = 0;
  QsQuery *was = qs_current();
  QsQuery *q = qs_get_query(&id, cache->session);
  qs_set_current(was);
  if (!q) return -1;
  Select s;
  q->top->flags |= QSP_SELECT;
  if (make_table(q, dd, mode) < 0 || make_key_condition(q, s, key_columns) < 0) {
    // The error is saved across the closing of the query, so that the caller sees the cause of the
    // failure.
    int32_t kept = dbs_errno;
    qs_close_query(q, id);
    qs_set_current(was);
    dbs_errno = kept;
    return -1;
  }
  // The table takes the definition of the company when the one given is another company's.
  QsTable *t = q->tables[0];
  if (dd->compnr != company) {
    // A lookup that finds nothing is no failure here: the given definition stays and dbs_errno is
    // put back.
    int32_t kept = dbs_errno;
    if (dbs_dd *own = dbs_find_dd(t->name, company)) t->dd = own;
    dbs_errno = kept;
  }
  // Taken from the definition really in use, so that qs_select_execute can tell whether the
  // company must still be switched.
  q->compnr = int16_t(t->dd->compnr);
  q->top->flags |= QSP_INTERNAL;
  auto *e = new (std::nothrow) qs_select_entry{};
  if (!e) {
    qs_close_query(q, id);
    qs_set_current(was);
    dbs_errno = DBS_E_MEMORY;
    return -1;
  }
  e->handle = id;
  e->values = s.values;
  // A key must be shorter than this field: a longer one is stored cut and then no longer matches
  // in qs_select_find_cached.
  std::snprintf(e->key, sizeof e->key, "%s", key);
  e->busy = true;
  e->next = cache->first;
  cache->first = e;
  // Moved in last, when nothing can fail any more; from here on s is empty, so the value area is
  // read from the entry.
  selects[id] = std::move(s);
  *handle = id;
  *values = e->values;
  return 0;
}

int qs_select_define_output(int32_t handle, const rds_col *columns, uint8_t *row, uint8_t *, int count) {
  Select *s;
  if (!query_of(handle, &s)) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    return -1;
  }
  // A new definition replaces the old one instead of adding to it.
  s->widths.clear();
  for (int i = 0; i < count; i++)
    s->widths.push_back(columns[i].size * (columns[i].dept > 0 ? columns[i].dept : 1));
  s->out = row;
  return 0;
}

int qs_select_execute(int32_t handle, int company) {
  Select *s;
  QsQuery *q = query_of(handle, &s);
  if (!q) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    return -1;
  }
  Running running(q);
  // The key is loaded before anything else, on first and repeated runs alike, so each run sees the
  // present content of the value area.
  if (load_key(*s) < 0) return -1;
  if (q->state == QPS_STATUS_NEW) q->state = QPS_STATUS_PREPARE;
  if (q->state == QPS_STATUS_PREPARE) {
    // Optimising happens once, at the first execute. If it fails the state stays FAILED, which no
    // branch below accepts, so later executes return -1.
    if (qs_optimise_query(q) != 0) {
      q->state = QPS_STATUS_FAILED;
      return failed(q);
    }
    q->state = QPS_STATUS_EVAL;
    if (company == q->compnr) return 0;
    // The first run for another company goes on through the path of a repeated run: built for 100
    // and executed for 200, the query is marked broken, switched to 200 and set to EVAL.
    q->state = QPS_STATUS_BROKEN;
  }
  if (q->state == QPS_STATUS_EVAL || q->state == QPS_STATUS_READY || q->state == QPS_STATUS_ERROR)
    qs_break_query(q);
  if (q->state != QPS_STATUS_BROKEN) {
    dbs_errno = q->errnum ? q->errnum : DBS_E_ILLEGAL_STATE;
    return -1;
  }
  // Cleared so that failed() does not report an error of an earlier run.
  q->errnum = 0;
  if (qs_set_query_company(q, company) != 0) return failed(q);
  q->state = QPS_STATUS_EVAL;
  return 0;
}

int qs_select_fetch(int32_t handle, uint8_t *row) {
  Select *s;
  QsQuery *q = query_of(handle, &s);
  if (!q || q->state != QPS_STATUS_EVAL || !q->top->view) {
    // 110 is also the code for the end of the rows, and an error already set is kept.
    if (!dbs_errno) dbs_errno = 110;
    return -1;
  }
  Running running(q);
  int r = qs_view_next(q, q->top->view);
  if (r != 0) {
    // Any result but 0 ends the run: negative is an error, positive the end of the rows. The state
    // leaves EVAL, so a further fetch returns -1 until the next execute.
    qs_close_query_cursors(q);
    q->state = r < 0 ? QPS_STATUS_ERROR : QPS_STATUS_READY;
    if (r < 0) return failed(q);
    dbs_errno = 110;
    return -1;
  }
  if (q->n_outcols != q->top->n_out) qs_illegal(kSource, __LINE__);
  uint8_t *to = row ? row : s->out;
  size_t at = 0;
  for (int i = 0; i < q->top->n_out && i < int(s->widths.size()); i++) {
    size_t width = size_t(s->widths[size_t(i)]);
    const auto *ref = static_cast<const QsColumnRef *>(q->top->out[i]->value.ptr);
    const QsTable *t = ref->table;
    size_t have = ref->column ? size_t(driver_length(ref->column)) : 0;
    if (to) {
      // Zeroing first covers a table without a read row and a column shorter than its place: with
      // width 12 and 8 bytes at hand, the last 4 stay zero. A longer column is cut to the width.
      std::memset(to + at, 0, width);
      if (have && t->row_state == QS_ROW_READ && t->row_buf)
        std::memcpy(to + at, t->row_buf + ref->column->offset, have < width ? have : width);
    }
    // The place advances even when nothing was written, so later outputs keep their offsets.
    at += width;
  }
  return 0;
}

int qs_select_close(int32_t handle) {
  QsQuery *q = query_of(handle, nullptr);
  if (!q) return -1;
  Running running(q);
  // The run ends but the query and its Select remain, ready for another qs_select_execute.
  qs_break_query(q);
  qs_close_query_cursors(q);
  return 0;
}

int qs_select_free(int32_t handle) {
  QsQuery *q = query_of(handle, nullptr);
  // Erased before the check, so the entry goes even when the query itself is no longer found.
  selects.erase(handle);
  if (!q) return -1;
  QsQuery *was = qs_current();
  qs_close_query(q, handle);
  // If the freed query was the current one, restoring it would leave a dangling pointer, so none
  // is made current.
  qs_set_current(was == q ? nullptr : was);
  return 0;
}
