// Reference integrity on the shell's side: the lists of references from and to a cursor's table
// (the companies of the referencing tables expanded), the reference cursors on parent tables,
// which end does the work of an action (the driver, when every table the references reach has
// the table's read driver; else the shell), the shell's parent checks and counter changes
// through refcnt(bfrd) on the reference cursors, the reference errors, null values and the
// filled test of keys, the shell's tests and changes of referencing rows on another driver
// (through the search of dbc/vdb_ref_search.cpp), and the clearing of a table whose rows take
// part in counted references.
#include "dbc/vdb_refint.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/al_log.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/dd_value.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_tabledef.h"
#include "dbcommon/compnr_map.h"
#include "vm/vm.h"

namespace {

const char kSource[] = "dbc/vdb_refint.cpp";

int check_mode(uint16_t mode) { return mode & 3; }
bool conditional_skipped(uint16_t mode, uint32_t flags) {
  return (mode & REF_MODE_CONDITIONAL) && !(flags & REF_OPT_CONDITIONAL);
}
int side_index(int code) { return code == BFRD_INSERT ? 0 : code == BFRD_DELETE ? 1 : 2; }
int action_mode(uint16_t mode, int code) {
  return code == BFRD_DELETE ? dd_ref_delete_mode(mode) : dd_ref_update_mode(mode);
}

const dd_table *table_of(const vdb_cursor *c) { return c->primary->entry->instance->table; }

// The element columns of a column, null-terminated.
std::vector<dd_column *> parts_of(dd_column *column) {
  dd_column *list[2] = {column, nullptr};
  std::vector<dd_column *> parts = dd_column_parts(list);
  parts.push_back(nullptr);
  return parts;
}

// The key value of the referencing columns of a row.
std::vector<unsigned char> key_of(const std::vector<dd_column *> &parts, const unsigned char *row) {
  std::vector<unsigned char> key(size_t(DD_MAX_KEY_LENGTH) * (parts.size() > 1 ? parts.size() : 1));
  unsigned char *end = dd_key_build(key.data(), row, parts.data(), int(key.size()));
  key.resize(end ? size_t(end - key.data()) : 0);
  return key;
}

void put32(unsigned char *p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

}  // namespace

// ---- The state and the lists ----------------------------------------------------------------

vdb_ref_state *vdb_ref_state_of(vdb_cursor *c) {
  vdb_cursor_extra *x = vdb_extra(c);
  if (!x) return nullptr;
  if (!x->refs) x->refs = new vdb_ref_state;
  return x->refs;
}

void vdb_ref_state_free(vdb_cursor *c) {
  if (c->actions && c->actions->refs) {
    delete c->actions->refs;
    c->actions->refs = nullptr;
  }
}

bool vdb_ref_exempt(const vdb_cursor *c) { return c->ref_marker == -1; }

int vdb_ref_lists(vdb_cursor *c) {
  vdb_ref_state *st = vdb_ref_state_of(c);
  if (!st) return -1;
  const dd_table *t = table_of(c);
  if (!(st->built & 2)) {
    for (int i = 0; i < t->nrefs_from; i++) {
      const dd_reference &r = t->refs_from[i];
      vdb_ref_entry e{};
      e.reference = &r;
      dd_table_name(e.other_name, r.to);
      e.other = get_dd_table(e.other_name);
      e.mode = r.mode;
      e.company = (r.mode & REF_MODE_COMPANY) ? c->mapped : c->company;
      st->from.push_back(e);
    }
    st->built |= 2;
  }
  if (!(st->built & 4)) {
    int mapped = c->mapped;
    if (mapped > 999) {
      vdb_errno = VDB_E_COMPNR_MAPPING;
      return -1;
    }
    // The companies of the referencing tables: this one and every logical company that shares
    // its physical one, each through the referencing table's own pairs.
    std::vector<int> logical{mapped};
    const uint16_t *others = nullptr;
    int n = compnr_logicals_of(find_compnr_spec(t->name), mapped, &others);
    for (int k = 0; k < n; k++) logical.push_back(others[k]);
    for (int i = 0; i < t->nrefs_to; i++) {
      vdb_ref_entry e{};
      dd_table_name(e.other_name, t->refs_to[i].name);
      e.other = get_dd_table(e.other_name);
      e.reference = e.other ? dd_referrer_link(t, i) : nullptr;
      e.mode = t->refs_to[i].mode;
      const compnr_map *theirs = find_compnr_spec(e.other_name);
      std::set<int> seen;
      for (int x : logical) {
        int y = map_compnr(x, theirs);
        if (y < 0 || y > 999 || !seen.insert(y).second) continue;
        e.company = uint16_t(y);
        e.flags = (e.mode & REF_MODE_COMPANY) && y != mapped ? 1 : 0;
        st->to.push_back(e);
      }
    }
    st->built |= 4;
  }
  return 0;
}

// ---- Errors, null values, the filled test -------------------------------------------------------

int vdb_ref_error(vdb_cursor *c, int code, const char *format, ...) {
  char detail[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(detail, sizeof detail, format, ap);
  va_end(ap);
  if (code == 107) code = 601;
  const char *text = code == 600   ? "Unmappable error for reference %s"
                     : code == 602 ? "Undefined reference for column %s"
                     : code == 605 ? "There are still references for this table (%s)"
                     : code == 606 ? "Reference does not exist: %s"
                     : code == 607 ? "Parent table not found for reference %s"
                     : code == 608 ? "No reference counter(s) in table %s"
                     : code == 609 ? "Error in update reference counter %s"
                                   : "%s";
  char full[1200];
  std::snprintf(full, sizeof full, text, detail);
  if (vdb_ref_state *st = c ? vdb_ref_state_of(c) : nullptr) st->error = full;
  error_text_add(1, "%s", full);
  vdb_errno = code;
  if ((debug_level & 0x100) || vdb_traced(8))
    std::fprintf(stderr, "Cursor %s (error %d): >>%s<<\n", c ? table_of(c)->name : "", code, full);
  return -1;
}

const char *vdb_ref_last_error(vdb_cursor *c) {
  vdb_ref_state *st = c && c->actions ? c->actions->refs : nullptr;
  return st ? st->error.c_str() : "";
}

unsigned char *nullify_key(dd_column *const *columns, unsigned char *p) {
  for (; columns && *columns; columns++) {
    const dd_column *c = *columns;
    switch (c->type) {
      case DD_BYTE: case DD_ENUM: *p++ = 0; break;
      case DD_SHORT: std::memset(p, 0, 2), p += 2; break;
      case DD_LONG: case DD_DATE: case DD_UTC: case DD_TIME: case DD_V: case DD_SET: std::memset(p, 0, 4), p += 4; break;
      case DD_FLOAT: {
        float f = 0;
        std::memcpy(p, &f, 4), p += 4;
        break;
      }
      case DD_DOUBLE: {
        double d = 0;
        std::memcpy(p, &d, 8), p += 8;
        break;
      }
      case DD_STRING: case DD_MBSTRING: std::memset(p, ' ', c->size), p += c->size; break;
      case DD_RAW: std::memset(p, 0, c->size), p += c->size; break;
      case DD_COMBINED:
        p = nullify_key(c->u.children, p);
        if (!p) return nullptr;
        break;
      default:
        Log_mesg(kSource, __LINE__, "nullify_key", 0, "unknown type in nullify_key 0%o\n", unsigned(c->type));
        vdb_errno = VDB_E_ILLEGAL_STATE;
        return nullptr;
    }
  }
  return p;
}

namespace {

// The filled test of the parts from *p on: 1, 0, or -1.
int filled(dd_column *const *columns, const unsigned char **p) {
  int all = 1;
  for (; columns && *columns; columns++) {
    const dd_column *c = *columns;
    const unsigned char *v = *p;
    int width = dd_type_width(c->type);
    switch (c->type) {
      case DD_BYTE: case DD_ENUM: case DD_SHORT: case DD_LONG: case DD_DATE: case DD_UTC: case DD_TIME: case DD_V:
      case DD_SET: {
        bool any = false;
        for (int i = 0; i < width; i++) any |= v[i] != 0;
        if (!any) all = 0;
        *p += width;
        break;
      }
      case DD_FLOAT: {
        float f;
        std::memcpy(&f, v, 4);
        if (f == 0) all = 0;  // a NaN counts as filled
        *p += 4;
        break;
      }
      case DD_DOUBLE: {
        double d;
        std::memcpy(&d, v, 8);
        if (d == 0) all = 0;
        *p += 8;
        break;
      }
      case DD_STRING: case DD_MBSTRING: case DD_RAW: {
        bool any = false;
        unsigned char empty = c->type == DD_RAW ? 0 : ' ';
        for (int i = 0; i < c->size; i++) any |= v[i] != empty;
        if (!any) all = 0;
        *p += c->size;
        break;
      }
      case DD_COMBINED: {
        int r = filled(c->u.children, p);
        if (r < 0) return -1;
        if (r == 0) all = 0;
        break;
      }
      default:
        Log_mesg(kSource, __LINE__, "dbc_chk_key_filled", 0, "unknown type in dbc_chk_key_filled 0%o\n",
                 unsigned(c->type));
        vdb_errno = VDB_E_ILLEGAL_STATE;
        return -1;
    }
  }
  return all;
}

}  // namespace

int dbc_chk_key_filled(dd_column *const *columns, const unsigned char *key) { return filled(columns, &key); }

// ---- Reference cursors -------------------------------------------------------------------------

struct vdb_ref_cursor {
  vdb_ref_cursor *next;
  vdb_table *handle;
  const dd_table *parent;
  uint16_t company;
  int32_t uses;
};

namespace {

// The reference cursor of a parent table and company for a cursor's transaction (found in any of
// its driver sessions, else opened): null with vdb_errno.
vdb_ref_cursor *ref_cursor(vdb_cursor *c, dd_table *parent, uint16_t company) {
  vdb_transaction *trans = c->primary->entry->session->trans;
  for (vdb_session *s = trans->sessions; s; s = s->next_in_trans)
    for (vdb_ref_cursor *r = s->ref_cursors; r; r = r->next)
      if (r->parent == parent && r->company == company) {
        if (vdb_traced(8)) std::fprintf(stderr, "RefCursor found for %s (total %d)\n", parent->name, int(r->uses));
        r->uses++;
        return r;
      }
  if (vdb_traced(8)) std::fprintf(stderr, "No RefCursor found for %s\n", parent->name);
  vdb_table *h = nullptr;
  if (vdb_open(nullptr, &h, parent->name, company, 0, trans->id) != 0) return nullptr;
  // The reference cursors belong to their driver session, not to the transaction's handles.
  for (vdb_table **p = &trans->tables; *p; p = &(*p)->next)
    if (*p == h) {
      *p = h->next;
      break;
    }
  h->next = nullptr;
  vdb_cursor *rc = vdb_handle_cursor(h, company);
  if (!rc) {
    int e = vdb_errno;
    vdb_close(h);
    vdb_errno = e;
    return nullptr;
  }
  auto *r = new vdb_ref_cursor{nullptr, h, parent, company, 1};
  rc->ref_marker = -1;  // a reference cursor runs no reference work of its own
  vdb_session *s = rc->primary->entry->session;
  r->next = s->ref_cursors;
  s->ref_cursors = r;
  return r;
}

}  // namespace

void vdb_ref_session_end(vdb_session *s) {
  while (vdb_ref_cursor *r = s->ref_cursors) {
    s->ref_cursors = r->next;
    vdb_table *h = r->handle;
    if (vdb_close(h) != 0) {
      // Left to the session's own closing: the handle goes, its cursors no longer name it.
      for (vdb_cursor *c = h->cursors; c; c = c->next_company) c->handle = nullptr;
      h->cursors = nullptr;
      vdb_close(h);
    }
    delete r;
  }
}

// ---- Parent checks and counters ---------------------------------------------------------------

namespace {

// One db_refcnt(51) for the reference of an entry on the parent row that the key of `row`
// names: an existence check (no counter bits), or a counter change. 0, or -1 with the reference
// error.
int refcnt(vdb_cursor *c, const vdb_ref_entry &e, const unsigned char *row, uint32_t flags, uint32_t bits) {
  const dd_reference *r = e.reference;
  int check = check_mode(e.mode);
  if (check == 3) return 0;
  std::vector<dd_column *> parts = parts_of(r->column);
  std::vector<unsigned char> key = key_of(parts, row);
  if (check == 2) {
    int f = dbc_chk_key_filled(parts.data(), key.data());
    if (f < 0) return -1;
    if (f == 0) return 0;
  }
  if (!e.other) return vdb_ref_error(c, 607, "%s->%.8s", r->from, r->to);
  vdb_ref_cursor *rc = ref_cursor(c, e.other, e.company);
  if (!rc) {
    int code = vdb_errno;
    return vdb_ref_error(c, code, "%s (%d bytes)", e.other->name, int(e.other->int_len));
  }
  const dd_key *key1 = get_dd_key(e.other, 1);
  if (!key1) {
    Log_mesg(kSource, __LINE__, "Keydesc", 0, "Key description failed");
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return -1;
  }
  unsigned char *buffer = vdb_row_buffer(rc->handle, e.company);
  if (!buffer) return -1;
  std::memset(buffer, 0, size_t(e.other->int_len));
  dd_key_scatter(key.data(), buffer, key1->parts, int(key.size()));
  for (const dd_column *counter : {e.other->refcnt_d, e.other->refcnt_u})
    if (counter) put32(buffer + counter->offset, 1);
  bool subtract = bits & REF_CNT_SUB;
  // An existence check goes at once, so that its answer is the action's.
  uint32_t options = flags | bits | (bits ? 0u : uint32_t(ROW_OPT_UNBUFFERED));
  if (vdb_row_action(rc->handle, int(options), e.company, 64) == 0) return 0;
  int code = vdb_errno;
  if (subtract && (code == 111 || code == 506)) {
    vdb_errno = 0;
    return 0;
  }
  if (code == 111) code = 606;
  return vdb_ref_error(c, code, "%s->%s [%s]", r->from, r->to, row_text(parts.data(), row).c_str());
}

bool same_reference(const dd_reference *r, const unsigned char *a, const unsigned char *b) {
  std::vector<dd_column *> parts = parts_of(r->column);
  return key_of(parts, a) == key_of(parts, b);
}

bool key1_changed(const dd_table *t, const unsigned char *a, const unsigned char *b) {
  const dd_key *k = get_dd_key(t, 1);
  if (!k) return false;
  unsigned char ka[1024], kb[1024];
  unsigned char *ea = dd_key_build(ka, a, k->parts, int(sizeof ka)), *eb = dd_key_build(kb, b, k->parts, int(sizeof kb));
  return ea - ka != eb - kb || std::memcmp(ka, kb, size_t(ea - ka)) != 0;
}

bool counted(uint16_t mode) {
  return dd_ref_delete_mode(mode) == REF_COUNTED || dd_ref_update_mode(mode) == REF_COUNTED;
}
uint32_t counter_bits(uint16_t mode) {
  return (dd_ref_delete_mode(mode) == REF_COUNTED ? uint32_t(REF_CNT_DELETE) : 0u) |
         (dd_ref_update_mode(mode) == REF_COUNTED ? uint32_t(REF_CNT_UPDATE) : 0u);
}

// The parent checks of an insert or update.
int check_parents(vdb_cursor *c, vdb_ref_state *st, int code, const unsigned char *old_row,
                  const unsigned char *new_row, uint32_t flags) {
  for (const vdb_ref_entry &e : st->from) {
    if (!e.reference || conditional_skipped(e.mode, flags) || (e.flags & 1) || check_mode(e.mode) == 3) continue;
    if (e.reference == st->under_work) continue;
    if (code == BFRD_UPDATE && same_reference(e.reference, old_row, new_row)) continue;
    if (refcnt(c, e, new_row, flags, 0) != 0) return -1;
  }
  return 0;
}

// The counters of the parents after an insert, delete or update.
int update_counters(vdb_cursor *c, vdb_ref_state *st, int code, const unsigned char *old_row,
                    const unsigned char *new_row, uint32_t flags) {
  for (const vdb_ref_entry &e : st->from) {
    if (!e.reference || conditional_skipped(e.mode, flags) || (e.flags & 1) || !counted(e.mode)) continue;
    if (e.reference == st->under_work) continue;
    uint32_t bits = counter_bits(e.mode);
    if (code == BFRD_INSERT) {
      if (refcnt(c, e, new_row, flags, bits | REF_CNT_ADD) != 0) return -1;
    } else if (code == BFRD_DELETE) {
      if (refcnt(c, e, old_row, flags, bits | REF_CNT_SUB) != 0) return -1;
    } else if (!same_reference(e.reference, old_row, new_row)) {
      if (refcnt(c, e, old_row, flags, bits | REF_CNT_SUB) != 0) return -1;
      if (refcnt(c, e, new_row, flags, bits | REF_CNT_ADD) != 0) return -1;
    }
  }
  return 0;
}

// ---- The shell's work on referencing rows ------------------------------------------------------

// The entries of references to the table that an action on it handles: not company-mapped away,
// not conditional without the flag, not the reference whose search opened the cursor.
bool handled(const vdb_ref_state *st, const vdb_ref_entry &e, uint32_t flags) {
  return !(e.flags & 1) && !conditional_skipped(e.mode, flags) && (!e.reference || e.reference != st->under_work);
}

// Before a delete or key change: the tested references find no referencing row (605).
int test_referrers(vdb_cursor *c, vdb_ref_state *st, int code, const unsigned char *old_row, uint32_t flags) {
  for (const vdb_ref_entry &e : st->to) {
    if (!handled(st, e, flags) || action_mode(e.mode, code) != REF_TESTED) continue;
    if (!e.other) {
      Log_mesg(kSource, __LINE__, "ref_to_before", 0, "DD of %s not found\n", e.other_name);
      vdb_errno = code == BFRD_DELETE ? VDB_E_ILLEGAL_STATE : 513;
      return -1;
    }
    int found = vdb_ref_search(c, e, REF_SEARCH_TEST, old_row, nullptr, flags);
    if (found < 0) return -1;
    if (found) return vdb_ref_error(c, 605, "%s->%s", e.reference->from, e.reference->to);
  }
  return 0;
}

// The table's own delete counter, lowered by `n` on the row that `row`'s key 1 names: one
// counter request (db_refcnt(51)) a row through the table's reference cursor. 0, or -1 with
// "<counter> (error <n>)" reported.
int lower_own_counter(vdb_cursor *c, const unsigned char *row, int n, uint32_t flags) {
  dd_table *t = c->primary->entry->instance->table;
  const dd_key *key1 = get_dd_key(t, 1);
  if (!t->refcnt_d || !key1) {
    Log_mesg(kSource, __LINE__, "Reference", 0, "No reference counter(s) in table %s", t->name);
    vdb_errno = VDB_E_REF_COUNTER;
    return -1;
  }
  if ((debug_level & 0x100) || vdb_traced(8))
    std::fprintf(stderr, "Update refcnt '%s' because of %ld nullify's\n", t->refcnt_d->name, long(n));
  auto failed = [&] {
    int code = vdb_errno ? vdb_errno : VDB_E_REF_COUNTER;
    Log_mesg(kSource, __LINE__, "Reference", 0, "%s (error %d)", t->refcnt_d->name, code);
    vdb_errno = code;
    return -1;
  };
  vdb_ref_cursor *rc = ref_cursor(c, t, uint16_t(c->company));
  unsigned char *buffer = rc ? vdb_row_buffer(rc->handle, c->company) : nullptr;
  if (!buffer) return failed();
  std::vector<unsigned char> key(size_t(t->int_len) + DD_MAX_KEY_LENGTH);
  unsigned char *end = dd_key_build(key.data(), row, key1->parts, int(key.size()));
  if (!end) return failed();
  for (int i = 0; i < n; ++i) {
    std::memset(buffer, 0, size_t(t->int_len));
    dd_key_scatter(key.data(), buffer, key1->parts, int(end - key.data()));
    for (const dd_column *counter : {t->refcnt_d, t->refcnt_u})
      if (counter) put32(buffer + counter->offset, 1);
    if (vdb_row_action(rc->handle, int(flags | REF_CNT_DELETE | REF_CNT_SUB), c->company, 64) != 0) return failed();
  }
  return 0;
}

// After a delete or key change: the cascading references delete the referencing rows or give
// them the new key, the nullifying ones set their reference columns to null values. The rows a
// key change nullifies under a counted delete mode no longer count on the row: its own delete
// counter goes down by their number.
int change_referrers(vdb_cursor *c, vdb_ref_state *st, int code, const unsigned char *old_row,
                     const unsigned char *new_row, uint32_t flags) {
  int nullified = 0;
  for (const vdb_ref_entry &e : st->to) {
    if (!handled(st, e, flags)) continue;
    int m = action_mode(e.mode, code);
    if (m != REF_CASCADE && m != REF_NULLIFY) continue;
    int kind = m == REF_CASCADE && code == BFRD_DELETE ? REF_SEARCH_DELETE : REF_SEARCH_UPDATE;
    const unsigned char *target = m == REF_CASCADE && code == BFRD_UPDATE ? new_row : nullptr;
    bool counts = code == BFRD_UPDATE && m == REF_NULLIFY && dd_ref_delete_mode(e.mode) == REF_COUNTED;
    if (vdb_ref_search(c, e, kind, old_row, target, flags, counts ? &nullified : nullptr) < 0) return -1;
  }
  return nullified ? lower_own_counter(c, new_row, nullified, flags) : 0;
}

// ---- Which end does the work --------------------------------------------------------------------

TdServer *read_server_of(const char *table, int company) {
  return get_read_server(table, map_compnr(company, find_compnr_spec(table)));
}

// Whether the parents of every reference from the table that the action must check or count
// have the table's read driver.
bool parents_on_driver(const vdb_cursor *c, const vdb_ref_state *st) {
  const TdServer *own = get_read_server(table_of(c)->name, c->mapped);
  for (const vdb_ref_entry &e : st->from) {
    if (e.flags & 1) continue;
    if (check_mode(e.mode) == 3 && !counted(e.mode)) continue;
    if (!e.other || !own || read_server_of(e.other_name, e.company) != own) return false;
  }
  return true;
}

// The walk over the references to the table that a delete (102) or key change (103) cascades,
// nullifies or tests, and on through the tables it cascades into: whether every table met (and
// every counted parent of the rows a delete cascades into) has the table's read driver (1, or 2
// when such rows carry counted references), or not (0); -1 with 215 when the walk meets too many
// tables.
int referrers_on_driver(const vdb_cursor *c, const vdb_ref_state *st, int code) {
  const TdServer *own = get_read_server(table_of(c)->name, c->mapped);
  struct Step {
    const dd_table *table;
    int company;
  };
  std::vector<Step> todo;
  std::set<std::pair<std::string, int>> met{{table_of(c)->name, int(c->mapped)}};
  bool counted_below = false;
  // `company` is the referencing table's physical company.
  auto visit = [&](const char *name, dd_table *t, int company, uint16_t mode) {
    int m = action_mode(mode, code);
    if (m < REF_CASCADE || m > REF_TESTED) return 1;
    if (!own || get_read_server(name, company) != own) return 0;
    if (!met.insert({name, company}).second) return 1;
    if (met.size() > 2000) {
      Log_mesg(kSource, __LINE__, "Table list", 0, "Used table list exceeded");
      vdb_errno = VDB_E_ILLEGAL_STATE;
      return -1;
    }
    if (m != REF_TESTED && t) todo.push_back({t, company});
    // The rows a delete cascades into lower the counters of their own parents.
    if (m == REF_CASCADE && code == BFRD_DELETE && t)
      for (int i = 0; i < t->nrefs_from; i++) {
        const dd_reference &r = t->refs_from[i];
        if (!counted(r.mode)) continue;
        char parent[9];
        dd_table_name(parent, r.to);
        if (read_server_of(parent, company) != own) return 0;
        counted_below = true;
      }
    return 1;
  };
  for (const vdb_ref_entry &e : st->to) {
    if (e.flags & 1) continue;
    int r = visit(e.other_name, e.other, e.company, e.mode);
    if (r <= 0) return r;
  }
  while (!todo.empty()) {
    Step s = todo.back();
    todo.pop_back();
    for (int i = 0; i < s.table->nrefs_to; i++) {
      char name[9];
      dd_table_name(name, s.table->refs_to[i].name);
      int r = visit(name, get_dd_table(name), map_compnr(s.company, find_compnr_spec(name)), s.table->refs_to[i].mode);
      if (r <= 0) return r;
    }
  }
  return counted_below ? 2 : 1;
}

// Whether some reference to the table makes the action search the referencing rows (tested,
// cascade, nullify), and whether one of them changes them (cascade, nullify).
void referrer_work(const vdb_ref_state *st, int code, uint32_t flags, bool *search, bool *changes,
                   const vdb_ref_entry **first) {
  *search = *changes = false;
  for (const vdb_ref_entry &e : st->to) {
    if ((e.flags & 1) || conditional_skipped(e.mode, flags)) continue;
    int m = action_mode(e.mode, code);
    if (m < REF_CASCADE || m > REF_TESTED) continue;
    if (!*search) *first = &e;
    *search = true;
    if (m != REF_TESTED) *changes = true;
  }
}

}  // namespace

int vdb_ref_before(vdb_cursor *c, int code, const unsigned char *old_row, const unsigned char *new_row,
                   uint32_t *options, int *kind) {
  if (refs_off) {
    // No references: the driver may do what it does without the shell.
    *options |= code == BFRD_INSERT ? uint32_t(REF_OPT_NO_FROM) : uint32_t(REF_OPT_NO_FROM | REF_OPT_NO_TO);
    return 0;
  }
  if (vdb_ref_exempt(c)) return 0;
  if (vdb_ref_lists(c) != 0) return -1;
  vdb_ref_state *st = vdb_ref_state_of(c);
  const dd_table *t = table_of(c);
  int k = side_index(code);
  if (!st->from_side[k]) st->from_side[k] = parents_on_driver(c, st) ? 1 : 2;
  bool key_change = code == BFRD_DELETE || (code == BFRD_UPDATE && key1_changed(t, old_row, new_row));
  if (code != BFRD_INSERT && !st->to_side[k]) {
    int r = referrers_on_driver(c, st, code);
    if (r < 0) return -1;
    st->to_side[k] = r == 0 ? 2 : r == 2 ? 3 : 1;
  }
  bool driver_refs = st->to_side[k] == 1 || st->to_side[k] == 3;
  if (st->from_side[k] == 1) *options |= REF_OPT_NO_FROM;
  if (code != BFRD_INSERT && driver_refs) *options |= REF_OPT_NO_TO;
  if (code != BFRD_INSERT && key_change) {
    bool search = false, changes = false;
    const vdb_ref_entry *first = nullptr;
    referrer_work(st, code, *options, &search, &changes, &first);
    // The driver keeps the counters of the rows it cascades into only when it keeps this table's.
    bool counters_lost = changes && st->to_side[k] == 3 && st->from_side[k] == 2;
    if (search && (st->to_side[k] == 2 || counters_lost)) {
      // The shell searches the referencing rows: the tested ones now, the changes after the
      // action (vdb_ref_after); the driver leaves them alone.
      (void)first;
      *options &= ~uint32_t(REF_OPT_NO_TO);
      if (test_referrers(c, st, code, old_row, *options) != 0) return -1;
    } else if (changes) {
      *kind = code == BFRD_DELETE ? BUF_COMPLEX_DEL : BUF_COMPLEX_UPD;
    }
  }
  if (st->from_side[k] == 2 && code != BFRD_DELETE && check_parents(c, st, code, old_row, new_row, *options) != 0)
    return -1;
  return 0;
}

int vdb_ref_after(vdb_cursor *c, int code, const unsigned char *old_row, const unsigned char *new_row,
                  uint32_t options) {
  if (refs_off || vdb_ref_exempt(c)) return 0;
  vdb_ref_state *st = vdb_ref_state_of(c);
  if (!st) return -1;
  const uint32_t flags = options & ~uint32_t(ROW_OPT_DIRECT);
  if (!(options & REF_OPT_NO_FROM) && update_counters(c, st, code, old_row, new_row, flags) != 0) return -1;
  // The referencing rows the driver does not change are the shell's.
  if (code == BFRD_INSERT || (options & REF_OPT_NO_TO)) return 0;
  if (code == BFRD_UPDATE && !key1_changed(table_of(c), old_row, new_row)) return 0;
  return change_referrers(c, st, code, old_row, new_row, flags);
}

// ---- Clearing a table ---------------------------------------------------------------------------

namespace {

// The reads of the row-by-row clear: db_first(locked), db_next(locked) on the cursor's handle.
int clear_read(vdb_cursor *c, int command) { return vdb_row_action(c->handle, 0, c->company, command); }

}  // namespace

#ifdef NTV_TEST_SEAMS
int (*vdb_ref_clear_read)(vdb_cursor *c, int command) = clear_read;
#endif

namespace {

int read_for_clear(vdb_cursor *c, int command) {
#ifdef NTV_TEST_SEAMS
  return vdb_ref_clear_read(c, command);
#else
  return clear_read(c, command);
#endif
}

}  // namespace

int vdb_ref_clear_table(vdb_cursor *c, int command, int32_t flags) {
  if ((flags & 0x400) || refs_off || vdb_ref_exempt(c)) return 0;
  if (vdb_ref_lists(c) != 0) return -1;
  vdb_ref_state *st = vdb_ref_state_of(c);
  bool any = false;
  for (const vdb_ref_entry &e : st->from) any |= counted(e.mode);
  for (const vdb_ref_entry &e : st->to) any |= dd_ref_delete_mode(e.mode) >= REF_COUNTED && dd_ref_delete_mode(e.mode) <= REF_TESTED;
  if (!any) return 0;
  const dd_table *t = table_of(c);
  vdb_transaction *trans = c->primary->entry->session->trans;
  int k = side_index(BFRD_DELETE);
  if (!st->from_side[k]) st->from_side[k] = parents_on_driver(c, st) ? 1 : 2;
  if (!st->to_side[k]) {
    int r = referrers_on_driver(c, st, BFRD_DELETE);
    if (r < 0) return -1;
    st->to_side[k] = r == 0 ? 2 : r == 2 ? 3 : 1;
  }
  if (st->from_side[k] == 1 && st->to_side[k] != 2) {
    // The driver clears the table with every reference rule in one request.
    uint32_t word = uint32_t(flags) | REF_OPT_CLEAR;
    int kind = command == TBL_DROP_TABLE ? BUF_CLEAR_DROP : BUF_CLEAR;
    return vdb_buffer_action(c, kind, word, c->row, true) == 0 ? 1 : -1;
  }
  // Row by row, so that each delete keeps the references.
  bool commits = command == TBL_DROP_TABLE || (flags & 1);
  if (read_for_clear(c, DB_FIRST_LOCKED) != 0) {
    int e = vdb_errno;
    if (e == 110 || e == 111) {
      vdb_errno = 0;
      return 0;
    }
    if (commits) vdb_transaction_action(TRANS_ABORT, trans->id);
    vdb_errno = e;
    return -1;
  }
  int deleted = 0, rc = 0;
  for (;;) {
    if (vdb_row_action(c->handle, 0, c->company, 61) != 0) {
      rc = -1;
      break;
    }
    if (commits && ++deleted > 50) {
      if (vdb_transaction_action(TRANS_COMMIT, trans->id) != 0) {
        rc = -1;
        break;
      }
      deleted = 0;
    }
    if (read_for_clear(c, DB_NEXT_LOCKED) != 0) {
      rc = -1;
      break;
    }
  }
  int e = vdb_errno;
  if (e == 110 || e == 111) {
    rc = 0;
    e = 0;
  } else {
    Log_mesg(kSource, __LINE__, "clear failed", 0,
             "Clearance of table for clear table failed because of problem during reference counter update (table: "
             "%s%03d)",
             t->name, int(c->company));
  }
  if (command == TBL_DROP_TABLE || flags == 1) {
    if (vdb_transaction_action(rc == 0 ? TRANS_COMMIT : TRANS_ABORT, trans->id) != 0 && rc == 0) {
      rc = -1;
      e = vdb_errno;
    }
  }
  vdb_errno = e;
  if (command == TBL_DROP_TABLE) return rc;
  return rc == 0 ? 1 : -1;
}
