// The internal selects over the framework's own statements, until the driver's query processing
// builds them as queries: a select is a statement of the single-table forms ("SELECT outputs
// FROM table WHERE key columns = binds") opened on the session's table of the company at each
// execute; its rows are read whole at the execute, so that the caller may change the table while
// it fetches them.
#include "driver/qs_select.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "driver/dbs_commands.h"
#include "driver/dbs_error.h"
#include "driver/dbs_session.h"
#include "driver/dbs_stmt.h"
#include "driver/dbs_update.h"
#include "rds/rds.h"

namespace {

const char kSource[] = "qs_selct";

// An execute fills rows and sets running, a fetch moves next through them, and widths and out stay
// as qs_select_define_output left them from one run to the next.
struct Select {
  int32_t session = 0;
  char table[9] = {};
  // Positions are kept instead of column pointers because run() resolves them at each execute
  // against the definition of the table it attached, which need not be the one given at the build.
  std::vector<int> key;      // positions in the definition's column array
  std::vector<int> outputs;  // the same
  // The cache entry and the caller hold a pointer into this buffer, so it must not be resized
  // after the build.
  std::vector<uint8_t> values;
  std::vector<int> widths;   // of the defined outputs
  uint8_t *out = nullptr;
  std::vector<std::vector<uint8_t>> rows;  // outputs of the run, one after the other
  size_t next = 0;
  bool running = false;
};

// A map leaves its elements in place, so a Select pointer stays good while other handles are added
// or erased.
std::map<int32_t, Select> selects;
int32_t last_handle = 0;

Select *find(int32_t handle) {
  auto it = selects.find(handle);
  return it == selects.end() ? nullptr : &it->second;
}

// Compares addresses, so a column of another definition gives -1 even if it has the same name.
int position(const dbs_dd *dd, const dbs_column *c) {
  return c >= dd->columns && c < dd->columns + dd->n_columns ? int(c - dd->columns) : -1;
}

const dbs_index *first_unique(const dbs_dd *dd) {
  for (int i = 0; i < dd->n_indexes; i++)
    if (!dd->indexes[i].Dupl && dd->indexes[i].n_parts > 0) return &dd->indexes[i];
  return nullptr;
}

int refuse(int32_t code, const char *format, const char *table) {
  dbs_errno = code;
  dbs_mesg_begin("Internal select", kSource, __LINE__);
  dbs_mesg_append(format, table);
  return dbs_mesg_flush(kSource, __LINE__);
}

// The statement of a run in the company's table: the rows' outputs into the select.
int run(Select &q, dbs_session *s, int company) {
  dbs_cursor *c = nullptr;
  if (dbs_attach_dub_cursor(s, q.table, company, &c) < 0 || dbs_prepare_cursor(s, c, true) < 0) return -1;
  dbs_dd *dd = c->table->dd;
  std::vector<dbs_column *> key, outputs;
  // A position past the end of this definition becomes null and is refused below, before the
  // column is used.
  for (int p : q.key) key.push_back(p < dd->n_columns ? &dd->columns[p] : nullptr);
  for (int p : q.outputs) outputs.push_back(p < dd->n_columns ? &dd->columns[p] : nullptr);
  for (dbs_column *col : key)
    if (!col) return refuse(DBS_E_ILLEGAL_STATE, "\nThe definition of %s changed under an internal select", q.table);
  for (dbs_column *col : outputs)
    if (!col) return refuse(DBS_E_ILLEGAL_STATE, "\nThe definition of %s changed under an internal select", q.table);
  // Both buffers are row images that are addressed by column offset, so they take the larger of
  // the two row lengths.
  int length = dd->row_len_mula > dd->row_len ? dd->row_len_mula : dd->row_len;
  std::vector<uint8_t> condition(size_t(length) + 1), row(size_t(length) + 1);
  int at = 0;
  for (const dbs_column *col : key) {
    // The slot walk must visit the key columns in the order of the build, since each call moves
    // the running offset on to the next value.
    int slot = qs_select_value_slot(col, &at);
    std::memcpy(&condition[size_t(col->offset)], &q.values[size_t(slot)], size_t(col->size));
  }
  dbs_statement *st = dbs_stmt_new(c->table, DBS_STMT_SELECT, DBS_SO_KEY | DBS_SO_LIST, key.data(), int(key.size()),
                                   outputs.data(), int(outputs.size()));
  if (!st) return -1;
  int rc = dbs_stmt_open(st);
  if (rc >= 0) rc = dbs_stmt_exec(st, condition.data(), nullptr, 0);
  while (rc >= 0) {
    if (dbs_stmt_fetch(row.data(), st) < 0) {
      // Error 110 is the normal end of the rows: it is cleared and rc stays non-negative, while
      // any other number makes the run fail.
      if (dbs_errno == 110) dbs_errno = 0;
      else rc = -1;
      break;
    }
    std::vector<uint8_t> outs;
    for (const dbs_column *col : outputs)
      outs.insert(outs.end(), row.begin() + col->offset, row.begin() + col->offset + col->size);
    q.rows.push_back(std::move(outs));
  }
  // Freeing the statement may change dbs_errno, so the number of the run is carried over it.
  int32_t kept = dbs_errno;
  dbs_stmt_free(st);
  dbs_errno = kept;
  return rc;
}

}  // namespace

int32_t qs_select_find_cached(qs_select_cache *cache, const char *key, uint8_t **values) {
  for (qs_select_entry *e = cache->first; e; e = e->next) {
    // A busy entry is passed over even when its key matches, so a nested use of the same key gets
    // another select with its own value area and rows.
    if (e->busy || std::strncmp(e->key, key, sizeof e->key) != 0) continue;
    e->busy = true;
    *values = e->values;
    return e->handle;
  }
  // Handles start at 1, so 0 cannot be mistaken for one.
  return 0;
}

int qs_select_release(qs_select_cache *cache, int32_t handle) {
  for (qs_select_entry *e = cache->first; e; e = e->next)
    if (e->handle == handle) {
      // Only the mark changes; the select keeps its value area and output definition for the next
      // user.
      e->busy = false;
      return 0;
    }
  return -1;
}

int qs_select_build(qs_select_cache *cache, int32_t *handle, const char *key, dbs_dd *dd,
                    dbs_column *const *key_columns, int company, uint8_t **values, int mode) {
  *handle = 0;
  const dbs_index *unique = first_unique(dd);
  if (!unique) return refuse(DBS_E_ILLEGAL_STATE, "\nTable %s has no unique index for an internal select", dd->table_name);
  Select q;
  q.session = cache->session;
  std::snprintf(q.table, sizeof q.table, "%.8s", dd->table_name);
  int size = 0;
  for (int i = 0; key_columns[i]; i++) {
    int p = position(dd, key_columns[i]);
    if (p < 0) return refuse(DBS_E_ILLEGAL_STATE, "\nA key column of an internal select is not one of %s", dd->table_name);
    q.key.push_back(p);
    // Only the running offset matters here: after the last key column it is the size of the value
    // area.
    qs_select_value_slot(key_columns[i], &size);
  }
  // With a unique index of three parts, QS_SELECT_FIRST_PART gives one output and another mode
  // gives three.
  int n = mode == QS_SELECT_FIRST_PART ? 1 : unique->n_parts;
  for (int i = 0; i < n; i++) q.outputs.push_back(position(dd, unique->parts[i]));
  q.values.assign(size_t(size) + 1, 0);
  // Allocated before a handle is drawn, so a failure here leaves no select without an entry.
  auto *e = new (std::nothrow) qs_select_entry{};
  if (!e) {
    dbs_errno = DBS_E_MEMORY;
    return -1;
  }
  (void)company;  // every execute names its company
  int32_t id = ++last_handle;
  Select &kept = selects[id] = std::move(q);
  e->handle = id;
  // Taken from the stored select, not from the local one; the entry does not own the area, which
  // lives until qs_select_free.
  e->values = kept.values.data();
  std::snprintf(e->key, sizeof e->key, "%s", key);
  e->busy = true;
  e->next = cache->first;
  cache->first = e;
  *handle = id;
  *values = e->values;
  return 0;
}

int qs_select_define_output(int32_t handle, const rds_col *columns, uint8_t *row, uint8_t *, int count) {
  Select *q = find(handle);
  if (!q) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    return -1;
  }
  q->widths.clear();
  // A dept of 0 counts as one element: size 4 gives width 4 with dept 0 or 1, and 12 with dept 3.
  for (int i = 0; i < count; i++) q->widths.push_back(columns[i].size * (columns[i].dept > 0 ? columns[i].dept : 1));
  // The address is kept, not the contents, so the buffer must outlive each fetch that passes no
  // row of its own.
  q->out = row;
  return 0;
}

int qs_select_execute(int32_t handle, int company) {
  Select *q = find(handle);
  dbs_session *s = q ? dbs_find_session(q->session) : nullptr;
  if (!s) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    return -1;
  }
  // The old run is dropped first and running is set only after success, so a fetch after a failed
  // execute answers 110.
  q->rows.clear();
  q->next = 0;
  q->running = false;
  if (run(*q, s, company) < 0) {
    q->rows.clear();
    return -1;
  }
  q->running = true;
  return 0;
}

int qs_select_fetch(int32_t handle, uint8_t *row) {
  Select *q = find(handle);
  if (!q || !q->running || q->next >= q->rows.size()) {
    if (q) q->running = false;
    dbs_errno = 110;
    return -1;
  }
  const std::vector<uint8_t> &outs = q->rows[q->next++];
  uint8_t *to = row ? row : q->out;
  size_t at = 0;
  for (int w : q->widths) {
    // Copies no more than the stored row holds: with widths 4 and 8 and a row of 10 bytes, the
    // first output gets 4 bytes and the second 6.
    size_t n = at + size_t(w) <= outs.size() ? size_t(w) : (at < outs.size() ? outs.size() - at : 0);
    if (to) std::memcpy(to + at, outs.data() + at, n);
    at += size_t(w);
  }
  return 0;
}

// Key values and output definition survive, so the select can be executed again without defining
// them anew.
int qs_select_close(int32_t handle) {
  Select *q = find(handle);
  if (!q) return -1;
  q->rows.clear();
  q->next = 0;
  q->running = false;
  return 0;
}

// The cache entry is not unlinked here; its handle and value pointer must not be used afterwards.
int qs_select_free(int32_t handle) { return selects.erase(handle) ? 0 : -1; }
