// The shell's search of referencing rows: the rows of a referencing table whose reference columns
// hold a parent row's key, found by an SQL statement through the classic SQL interface (the
// database layer's record of it, dbc/vdb_ssts.h) with the values fetched straight into the
// referencing table's row buffer; then tested for, deleted, or given the new key or null values
// by the row actions of the second set. Used where the referencing rows lie on another read
// driver than the parent's (dbc/vdb_refint.cpp, dbc/vdb_restrict.cpp).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_bytes.h"
#include "base/al_log.h"
#include "base/db_errors.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/dd_value.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_refint.h"
#include "dbc/vdb_ssts.h"

namespace {

const char kSource[] = "dbc/vdb_ref_search.cpp";

// The parse flags of every search: errors not reported, the engine's mode 3.
constexpr int kSearchFlags = 0x03;

std::vector<dd_column *> parts_of(dd_column *column) {
  dd_column *list[2] = {column, nullptr};
  std::vector<dd_column *> parts = dd_column_parts(list);
  parts.push_back(nullptr);
  return parts;
}

// The column a full name ("table.column") names in its table.
dd_column *column_named(const dd_table *t, const char *full) {
  const char *dot = std::strchr(full, '.');
  return t ? find_dd_column(t, dot ? dot + 1 : full) : nullptr;
}

const char *bare(const char *name) {
  const char *dot = std::strrchr(name, '.');
  return dot ? dot + 1 : name;
}

// The interface's column hooks, pointed at the referencing table's row while the search runs and
// put back after it, also on failure.
class Hooks {
 public:
  Hooks(const dd_table *t, unsigned char *row) {
    ssts_hook_current(&table_, &row_);
    crt_ = vdb_classic_sql.init_func(5, reinterpret_cast<void (*)()>(ssts_column_by_name));
    put_ = vdb_classic_sql.init_func(7, reinterpret_cast<void (*)()>(ssts_store_value));
    ssts_hook_target(t, row);
  }
  ~Hooks() {
    vdb_classic_sql.init_func(5, crt_);
    vdb_classic_sql.init_func(7, put_);
    ssts_hook_target(table_, row_);  // a search inside another one's row action
  }
  Hooks(const Hooks &) = delete;
  Hooks &operator=(const Hooks &) = delete;

 private:
  void (*crt_)() = nullptr;
  void (*put_)() = nullptr;
  const dd_table *table_ = nullptr;
  unsigned char *row_ = nullptr;
};

}  // namespace

std::string vdb_ref_search_text(const dd_table *t, const dd_reference *r, int kind) {
  std::vector<dd_column *> parts = parts_of(r->column);
  std::string text;
  if (kind == REF_SEARCH_TEST) {
    const dd_key *key1 = get_dd_key(t, 1);
    std::vector<dd_column *> first = key1 ? parts_of(key1->parts[0]) : parts;
    text = std::string("SELECT ") + bare(first[0]->name);
  } else {
    text = std::string("SELECT FOR UPDATE ") + t->name + ".*";
  }
  text += std::string(" FROM ") + t->name + " " + " WHERE ";
  for (size_t i = 0; parts[i]; ++i) text += std::string(i ? " ," : "{ ") + bare(parts[i]->name);
  text += " }";
  text += " = {";
  for (size_t i = 0; parts[i]; ++i) text += i ? " ,:" + std::to_string(i + 1) : std::string(" :1");
  text += " }";
  if (kind == REF_SEARCH_TEST) text += " AS SET WITH 1 ROWS ";
  return text;
}

int vdb_ref_search(vdb_cursor *c, const vdb_ref_entry &e, int kind, const unsigned char *old_row,
                   const unsigned char *new_row, uint32_t flags, int *changed) {
  const dd_reference *r = e.reference;
  dd_table *t = e.other;
  // The caller's flags, without the reference bits of its own action: the referencing rows'
  // actions decide theirs.
  flags &= ~uint32_t(REF_OPT_CLEAR);
  if (!t || !r) {
    Log_mesg(kSource, __LINE__, "DD_TABLE", 0, "DD of %s not found\n", e.other_name);
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return -1;
  }
  const dd_table *parent = c->primary->entry->instance->table;
  dd_column *referenced = column_named(parent, r->to);
  if (!referenced) return vdb_ref_error(c, 602, "%s", r->to);
  std::vector<dd_column *> parent_parts = parts_of(referenced), own_parts = parts_of(r->column);
  // The new key value: the new row's, or null values.
  std::vector<unsigned char> new_key(size_t(DD_MAX_KEY_LENGTH) * own_parts.size());
  if (kind == REF_SEARCH_UPDATE) {
    unsigned char *end = new_row ? dd_key_build(new_key.data(), new_row, parent_parts.data(), int(new_key.size()))
                                 : nullify_key(own_parts.data(), new_key.data());
    if (!end) return -1;
    new_key.resize(size_t(end - new_key.data()));
  }

  vdb_transaction *trans = c->primary->entry->session->trans;
  vdb_table *h = nullptr;
  if (vdb_open(nullptr, &h, t->name, e.company, 0, trans->id) != 0) {
    if (vdb_errno == 506) {
      vdb_errno = 0;
      return 0;
    }
    return vdb_ref_error(c, vdb_errno, "%s->%s", r->from, r->to);
  }
  vdb_cursor *rc = vdb_handle_cursor(h, e.company);
  unsigned char *row = rc ? vdb_row_buffer(h, e.company) : nullptr;
  vdb_cursor_extra *x = rc ? vdb_extra(rc) : nullptr;
  vdb_ref_state *state = rc ? vdb_ref_state_of(rc) : nullptr;
  if (!rc || !row || !x || !state) {
    int code = vdb_errno;
    vdb_close(h);
    return vdb_ref_error(c, code ? code : VDB_E_MEMORY, "%s->%s", r->from, r->to);
  }
  state->under_work = r;

  std::string text = vdb_ref_search_text(t, r, kind);
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  int result = 0, error = 0;
  int32_t statement = 0;
  {
    Hooks hooks(t, row);
    statement = vdb_classic_sql.parse(buffer.data(), trans->id, kSearchFlags);
    if (!statement) {
      Log_mesg(kSource, __LINE__, "Sql_parse", 0, "Sql_parse failed; query: '%s'", text.c_str());
      error = vdb_errno ? vdb_errno : VDB_E_QUERY;
    }
    for (int i = 0; !error && parent_parts[size_t(i)]; ++i)
      if (ssts_bind_column(statement, i + 1, parent_parts[size_t(i)], old_row) != 0) {
        Log_mesg(kSource, __LINE__, "Bind_variable", 0, "Binding of variable %ld failed", long(i + 1));
        error = vdb_errno ? vdb_errno : VDB_E_ILLEGAL_STATE;
      }
    // The rows the transaction changed so far are the search's too.
    if (!error && dbc_flush_updates(rc->primary->entry->session) != 0) error = vdb_errno;
    if (!error && vdb_classic_sql.exec(statement, int16_t(rc->company)) != 0) {
      error = vdb_errno ? vdb_errno : VDB_E_ILLEGAL_STATE;
      if (error == 111) error = 0, kind = 0;  // nothing to change
      else if (error != 520) Log_mesg(kSource, __LINE__, "Sql_exec", 0, "Sql_exec returns error: %d", error);
    }
    while (!error && kind) {
      std::memset(row, 0, size_t(t->int_len));
      if (vdb_classic_sql.fetch(statement) != 0) {
        if (vdb_errno != 110 && vdb_errno != 111) error = vdb_errno ? vdb_errno : VDB_E_ILLEGAL_STATE;
        break;
      }
      if (kind == REF_SEARCH_TEST) {
        result = 1;
        break;
      }
      // The row as read: its delayed lock, then the change of the second set.
      x->state |= CUR_POSITION;
      dlock_take_current(rc, false);
      if (kind == REF_SEARCH_UPDATE) dd_key_scatter(new_key.data(), row, own_parts.data(), int(new_key.size()));
      if (vdb_row_action(h, int(flags), rc->company, kind == REF_SEARCH_DELETE ? DB_DELETE_51 : DB_UPDATE_51) != 0)
        error = vdb_errno ? vdb_errno : VDB_E_ILLEGAL_STATE;
      else if (changed)
        ++*changed;
    }
  }
  if (statement) vdb_classic_sql.close(statement);
  state->under_work = nullptr;
  vdb_close(h);
  if (error == 506) error = 0;
  if (error) {
    std::vector<dd_column *> shown = parent_parts;
    return vdb_ref_error(c, error, "%s->%s ; %s", r->from, r->to, row_text(shown.data(), old_row).c_str());
  }
  vdb_errno = 0;
  if (result) {
    vdb_errno = 605;
    return 1;
  }
  return 0;
}
