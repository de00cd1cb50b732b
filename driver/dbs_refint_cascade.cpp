// Reference integrity, the referencing side: the rows of other tables (or of the table itself)
// that refer to a row being deleted or whose key changes. References checked at run time refuse
// the action while such rows exist; cascades delete them or give them the new key; nullifying
// references set their reference columns to null values. The searches are internal selects
// (driver/qs_select.h); a cascade runs row by row through the row actions where those rows have
// rules of their own, else as one statement.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/dbs_commands.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_log.h"
#include "driver/dbs_refint.h"
#include "driver/dbs_refint_int.h"
#include "driver/dbs_role.h"
#include "driver/dbs_rowact.h"
#include "driver/dbs_server.h"
#include "driver/dbs_stmt.h"
#include "driver/dbs_road.h"
#include "rds/rds.h"

using namespace refint;

namespace {

bool same_table(const char *pair, const dbs_dd *dd) { return std::strncmp(pair, dd->table_name, 9) == 0; }

// The RDS type of a driver type, as internal selects describe their outputs.
int32_t rds_type(int driver_type) {
  switch (driver_type) {
    case DBS_T_DATE:
    case DBS_T_TIME: return DBS_T_LONG;
    case DBS_T_MBSTRING: return DBS_T_STRING;
    default: return driver_type;
  }
}

// The running search of one reference's referencing rows in one company: the cached select,
// given back when the search ends.
class Search {
 public:
  explicit Search(dbs_cursor *c) : cache_(dbs_ref_select_cache(c->table->session)) {}
  ~Search() {
    if (!handle_) return;
    dbs_query_road_table.select_close(handle_);
    dbs_query_road_table.select_release(cache_, handle_);
  }
  Search(const Search &) = delete;
  Search &operator=(const Search &) = delete;

  // Finds or builds the select of the referencing columns with the outputs of the mode (the
  // referencing table's primary key, or its first part), puts the key and runs it.
  int start(const dbs_reference &r, const Side &refs, const std::vector<uint8_t> &key, int company, int mode) {
    const dbs_dd *other = r.other;
    primary_ = dbs_find_index_by_number(other, 1);
    if (!primary_ || primary_->n_parts < 1)
      return report(DBS_E_ILLEGAL_STATE, "Key description", "Table %s%03d has no primary index", other->table_name,
                    other->compnr);
    char name[40];
    std::snprintf(name, sizeof name, "%s:%d", pair_name(r.names).c_str(), mode);
    uint8_t *values = nullptr;
    handle_ = dbs_query_road_table.select_find_cached(cache_, name, &values);
    std::vector<dbs_column *> columns(refs.columns);
    columns.push_back(nullptr);
    if (!handle_ && dbs_query_road_table.select_build(cache_, &handle_, name, r.other, columns.data(), company, &values, mode) < 0)
      return -1;
    int at = 0;
    size_t from = 0;
    for (const dbs_column *c : refs.columns) {
      int slot = qs_select_value_slot(c, &at);
      std::memcpy(values + slot, key.data() + from, size_t(c->size));
      if (c->type == DBS_T_STRING || c->type == DBS_T_MBSTRING) values[slot + c->size] = 0;
      from += size_t(c->size);
    }
    int n = mode == QS_SELECT_FIRST_PART ? 1 : primary_->n_parts;
    std::vector<rds_col> outputs(static_cast<size_t>(n));
    int length = 0;
    for (int i = 0; i < n; i++) {
      const dbs_column *p = primary_->parts[i];
      outputs[size_t(i)].type = rds_type(p->type);
      outputs[size_t(i)].size = p->size;
      outputs[size_t(i)].dept = 1;
      length += p->size;
    }
    found_.assign(size_t(length) + 1, 0);
    if (dbs_query_road_table.select_define_output(handle_, outputs.data(), found_.data(), nullptr, n) < 0) return -1;
    return dbs_query_road_table.select_execute(handle_, company);
  }
  // The next referencing row's key: 1, 0 at the end, -1 on failure.
  int next() {
    if (dbs_query_road_table.select_fetch(handle_, found_.data()) == 0) return 1;
    if (dbs_errno != 110) return -1;
    dbs_errno = 0;
    return 0;
  }
  // The key found into a row of the referencing table.
  void place(uint8_t *row) const { dbs_scatter_index_key(row, found_.data(), primary_); }

 private:
  qs_select_cache *cache_;
  int32_t handle_ = 0;
  const dbs_index *primary_ = nullptr;
  std::vector<uint8_t> found_;
};

bool sides_agree(const dbs_reference &r, const Side &key, const Side &refs) {
  if (key.length == refs.length && key.length > 0) return true;
  report(DBS_E_ILLEGAL_STATE, "Reference", "Reference %s joins keys of %d and %d bytes", pair_name(r.names).c_str(),
         refs.length, key.length);
  return false;
}

// Whether the rows of the referencing table have rules that a single statement would pass by:
// references to them for the action (and their own counters), counted references of theirs, or
// shadow rows.
bool rules_of_their_own(const dbs_dd *dd, bool update, uint32_t flags) {
  if (dd->n_mlf || (dd->refcnt_mode & (update ? 0x1 : 0x2))) return true;
  for (int i = 0; i < dd->n_incoming; i++) {
    const dbs_reference &r = dd->incoming[i];
    int b = update ? dbs_ref_on_update(r.kind) : dbs_ref_on_delete(r.kind);
    if (takes_part(r, flags) && b >= 1 && b <= 4) return true;
  }
  for (int i = 0; i < dd->n_outgoing; i++) {
    const dbs_reference &r = dd->outgoing[i];
    if (takes_part(r, flags) && (dbs_ref_on_delete(r.kind) == 1 || dbs_ref_on_update(r.kind) == 1)) return true;
  }
  return false;
}

// Cascade nesting: refused past the limit (rows that refer to each other in a circle).
class Nesting {
 public:
  Nesting() { ++depth; }
  ~Nesting() { --depth; }
  Nesting(const Nesting &) = delete;
  Nesting &operator=(const Nesting &) = delete;
  bool too_deep(const dbs_dd *dd) const {
    if (depth <= DBS_CASCADE_DEPTH_MAX) return false;
    report(DBS_E_ILLEGAL_STATE, "Cascade", "Cascade of %s%03d deeper than %d levels", dd->table_name, dd->compnr,
           DBS_CASCADE_DEPTH_MAX);
    return true;
  }
};

// The counted deletes of nullified rows come off the parent's Refcntd (the counter moved with the
// parent's row to its new key).
int lower_nullified(dbs_cursor *c, const uint8_t *new_row, long count) {
  const dbs_dd *dd = c->table->dd;
  if (!dd->refcntd || !dd->refcntu) return 0;
  dbs_log_debug_printf("\nUpdate refcnt '%s' because of %ld nullify's", dd->refcntd->name, count);
  std::vector<uint8_t> row(new_row, new_row + row_buffer(dd).size() - 1);
  dbs_put_be32(&row[size_t(dd->refcntd->offset)], uint32_t(int32_t(-2 * count)));
  dbs_put_be32(&row[size_t(dd->refcntu->offset)], 0);
  return dbs_apply_counter_row(c, row.data());
}

// The rows whose deletion with references is running, innermost last: a cascade that finds one
// of them again (a row that refers to itself, or rows whose cascading deletes refer in a circle)
// leaves it to the deletion already under way.
struct Deleting {
  const dbs_dd *dd;
  std::vector<uint8_t> key;
};
std::vector<Deleting> deleting;

std::vector<uint8_t> primary_key(const dbs_dd *dd, const uint8_t *row) {
  const dbs_index *primary = dbs_find_index_by_number(dd, 1);
  std::vector<uint8_t> key(row_buffer(dd).size());
  key.resize(primary ? size_t(dbs_extract_index_key(key.data(), row, primary)) : 0);
  return key;
}

bool being_deleted(const dbs_dd *dd, const uint8_t *row) {
  std::vector<uint8_t> key = primary_key(dd, row);
  for (const Deleting &d : deleting)
    if (d.dd == dd && d.key == key) return true;
  return false;
}

}  // namespace

// ---- Null values -------------------------------------------------------------------------------

void nullify_key(dbs_column *const *columns, int count, uint8_t *key) {
  for (int i = 0; i < count; i++) {
    const dbs_column *c = columns[i];
    int size = c->size;
    switch (c->type) {
      case DBS_T_BYTE: std::memset(key, 0, 1); break;
      case DBS_T_SHORT: std::memset(key, 0, 2); break;
      case DBS_T_LONG:
      case DBS_T_FLOAT:
      case DBS_T_DATE:
      case DBS_T_TIME: std::memset(key, 0, 4); break;
      case DBS_T_DOUBLE: std::memset(key, 0, 8); break;
      case DBS_T_STRING:
      case DBS_T_MBSTRING: std::memset(key, ' ', size_t(size)); break;
      case DBS_T_BINARY: std::memset(key, 0, size_t(size)); break;
      default:
        dbs_mesg_begin("nullify_key", "dbs_refint_cascade", __LINE__);
        dbs_mesg_append("unknown type in nullify_key 0%o\n", unsigned(c->type));
        dbs_mesg_flush("dbs_refint_cascade", __LINE__);
    }
    key += size;
  }
}

// ---- References checked at run time ------------------------------------------------------------

int check_runtime_references(dbs_cursor *c, const uint8_t *row, int action, uint32_t flags, bool check_all) {
  dbs_log_debug_printf("function : check_runtime_references\n");
  dbs_dd *dd = c->table->dd;
  if (dd->compnr != dd->data_compnr)
    if (dbs_dd *data = dbs_find_dd(dd->table_name, dd->data_compnr)) dd = data;
  dbs_errno = 0;
  for (int i = 0; i < dd->n_incoming; i++) {
    dbs_reference &r = dd->incoming[i];
    int behaviour = action == DBS_REF_DELETE ? dbs_ref_on_delete(r.kind) : dbs_ref_on_update(r.kind);
    if (!takes_part(r, flags) || (!check_all && behaviour != 4)) continue;
    if (dbs_resolve_referencing_table(dd, &r) < 0) return -1;
    Side key = key_side(r), refs = referencing_side(r);
    if (!sides_agree(r, key, refs)) return -1;
    std::vector<uint8_t> k = key.key(row);
    for (int company : companies(dd, r, r.other->table_name)) {
      Search search(c);
      int found = search.start(r, refs, k, company, QS_SELECT_FIRST_PART) < 0 ? -1 : search.next();
      if (found < 0 && dbs_errno == DBS_E_NO_TABLE) {
        report(DBS_E_NO_TABLE, "No table", "Table %s%03d does not exist", r.other->table_name, company);
        dbs_errno = 0;
        continue;
      }
      if (found < 0) return -1;
      if (found == 0) continue;
      if (dbs_server->res.enable_refmsg)
        return report(DBS_E_REFERENCE, "Reference", "Reference exists: TO %s  FROM %s [%s]", dd->table_name,
                      pair_name(r.names).c_str(), key.text(k).c_str());
      dbs_errno = DBS_E_REFERENCE;
      return -1;
    }
  }
  return 0;
}

// ---- Cascades ----------------------------------------------------------------------------------

int dbs_cascade_references(dbs_cursor *c, const uint8_t *old_row, const uint8_t *new_row, uint32_t flags, int type,
                           bool allow_cascade) {
  dbs_dd *dd = c->table->dd;
  for (int i = 0; i < dd->n_incoming; i++) {
    dbs_reference &r = dd->incoming[i];
    if (!takes_part(r, flags)) continue;
    int del = dbs_ref_on_delete(r.kind), upd = dbs_ref_on_update(r.kind);
    bool takes = type == DBS_CASCADE_DELETE   ? del == 2 || del == 3
                 : type == DBS_CASCADE_UPDATE ? upd == 2 || upd == 3
                                              : del == 1 && same_table(r.names, dd);
    if (!takes) continue;
    if (dbs_resolve_referencing_table(dd, &r) < 0) return -1;
    for (int company : companies(dd, r, r.other->table_name))
      if (complex_internal(c, &r, old_row, new_row, flags, type, company, allow_cascade) < 0) return -1;
  }
  return 0;
}

int complex_internal(dbs_cursor *c, dbs_reference *r, const uint8_t *old_row, const uint8_t *new_row, uint32_t flags,
                     int type, int company, bool allow_cascade) {
  dbs_log_debug_printf("function : complex_internal (mode=%d)\n", type);
  dbs_dd *dd = c->table->dd;
  if (type == DBS_CASCADE_SELF_RESTRICTED) {
    if (!same_table(r->names, dd)) return 0;
    type = DBS_CASCADE_DELETE;
  }
  bool update = type == DBS_CASCADE_UPDATE;
  if (!r->other && dbs_resolve_referencing_table(dd, r) < 0) return -1;
  Side key = key_side(*r), refs = referencing_side(*r);
  if (!sides_agree(*r, key, refs)) return -1;
  std::vector<uint8_t> old_key = key.key(old_row), new_key;
  if (update) {
    if (!new_row) return 0;
    new_key = key.key(new_row);
    if (new_key == old_key) return 0;
  }
  bool nullify = (update ? dbs_ref_on_update(r->kind) : dbs_ref_on_delete(r->kind)) == 3;
  if (nullify) {
    new_key.assign(size_t(refs.length), 0);
    nullify_key(refs.columns.data(), int(refs.columns.size()), new_key.data());
  }
  Nesting nesting;
  if (nesting.too_deep(dd)) return -1;
  dbs_cursor *ic = nullptr;
  if (internal_cursor(c, r->other->table_name, company, &ic) < 0) {
    if (dbs_errno != DBS_E_NO_TABLE) return -1;
    dbs_errno = 0;  // no table, no referencing rows
    return 0;
  }
  const dbs_dd *od = ic->table->dd;
  bool changes = update || nullify;
  bool row_by_row = dbs_check_table_permission(od, changes ? DBS_ACT_UPDATE : DBS_ACT_DELETE) < 0 ||
                    rules_of_their_own(od, changes, flags);
  dbs_errno = 0;

  if (!row_by_row) {
    std::vector<uint8_t> condition = row_buffer(od), values = row_buffer(od);
    refs.scatter(old_key, condition.data());
    refs.scatter(new_key, values.data());
    dbs_statement *st =
        changes ? dbs_statement_get(ic, DBS_STMT_UPDATE, DBS_SO_KEY, refs.columns.data(), int(refs.columns.size()),
                                    refs.columns.data(), int(refs.columns.size()))
                : dbs_statement_get(ic, DBS_STMT_DELETE, DBS_SO_KEY, refs.columns.data(), int(refs.columns.size()),
                                    nullptr, 0);
    if (!st) return -1;
    if (dbs_exec_with_retry(condition.data(), ic, st, changes ? values.data() : nullptr) < 0) {
      if (dbs_errno != DBS_E_NO_RECORD) return -1;
      dbs_errno = 0;  // no referencing row
    }
    return 0;
  }

  Search search(ic);
  if (search.start(*r, refs, old_key, company, QS_SELECT_KEY) < 0) {
    if (dbs_errno != DBS_E_NO_TABLE) return -1;
    report(DBS_E_NO_TABLE, "No table", "Table %s%03d does not exist", r->other->table_name, company);
    dbs_errno = 0;
    return 0;
  }
  size_t length = row_buffer(od).size() - 1;
  long nullified = 0;
  for (int found; (found = search.next()) != 0;) {
    if (found < 0) return -1;
    search.place(ic->row);
    if (dbs_row_command_with_retry(14, ic, 0) < 0) {
      if (dbs_errno != DBS_E_NO_RECORD) return -1;
      dbs_errno = 0;  // gone since the search
      continue;
    }
    std::vector<uint8_t> before(ic->row, ic->row + length), after = before;
    if (!changes && being_deleted(od, before.data())) continue;
    int rc;
    if (!changes) {
      rc = dbs_delete_with_references(flags, ic, before.data(), allow_cascade);
    } else {
      refs.scatter(new_key, after.data());
      const dbs_reference *outer = under_work;
      under_work = r;
      rc = do_act_complex_update(flags, ic, after.data(), before.data(), nullify ? DBS_COMPLEX_NULLIFY : DBS_COMPLEX_CASCADE);
      under_work = outer;
      if (rc >= 0 && nullify) nullified++;
    }
    if (rc < 0) return -1;
  }
  if (update && nullified && dbs_ref_on_delete(r->kind) == 1) return lower_nullified(c, new_row, nullified);
  return 0;
}

// ---- Complex delete and update -----------------------------------------------------------------

int do_act_complex_update(uint32_t flags, dbs_cursor *c, const uint8_t *new_row, const uint8_t *old_row, int mode) {
  dbs_log_debug_printf("function : do_act_complex_update\n");
  uint32_t own = mode == DBS_COMPLEX_NULLIFY ? flags & ~DBS_AF_COUNTERS : flags;
  int rc = do_act_update(c, old_row, new_row, own);
  uint32_t nested = flags | DBS_AF_RUNTIME_REFS | DBS_AF_PERMISSION;
  if (rc < 0) {
    if ((dbs_errno == 100 && (nested & DBS_AF_DUPLICATE_OK)) || (dbs_errno == DBS_E_RECORD_CHANGED && (nested & DBS_AF_CHANGED_OK))) {
      // Not written after all: the counters go back to the row's old references.
      dbs_errno = 0;
      rc = (own & DBS_AF_COUNTERS) ? dbs_update_outgoing_counters(c, new_row, old_row, own) : 0;
    } else if (dbs_errno == DBS_E_NO_RECORD && (nested & DBS_AF_NO_RECORD_OK)) {
      dbs_errno = 0;
      rc = 0;
    }
  }
  if (rc >= 0 && mode == DBS_COMPLEX_CASCADE)
    rc = dbs_cascade_references(c, old_row, new_row, nested, DBS_CASCADE_UPDATE, true);
  return rc;
}

int dbs_delete_with_references(uint32_t flags, dbs_cursor *c, const uint8_t *row, bool allow_cascade) {
  deleting.push_back({c->table->dd, primary_key(c->table->dd, row)});
  int rc = dbs_cascade_references(c, row, nullptr, flags | DBS_AF_RUNTIME_REFS | DBS_AF_PERMISSION, DBS_CASCADE_DELETE,
                                  allow_cascade);
  if (rc >= 0) rc = do_act_delete(c, row, flags, allow_cascade);
  deleting.pop_back();
  if (rc < 0 && dbs_errno == DBS_E_NO_RECORD && (flags & DBS_AF_NO_RECORD_OK)) {
    dbs_errno = 0;
    rc = 0;
  }
  return rc;
}
