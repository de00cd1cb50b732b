// Alter table: ALTER_TABLE finds the current and the new definition of a table, decides whether
// the change can be made at all, describes it (for the table and for its shadow table) and lets
// the database layer check or carry it out in the mode the shell asked for.
#include "driver/dbs_alter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "driver/dbs_dd.h"
#include "driver/dbs_dd_int.h"
#include "driver/dbs_ddcache.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_main.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/dbs_update.h"

namespace {
// Turns a pair of definitions into change lists and hands them to the server's alter_table slot.
// The exec handler looks up both definitions; dbs_alter_table filters out forbidden changes, calls
// describe for the table and, if there is one, for its shadow, and lets combined merge the two
// results. The lists hold borrowed pointers into the definitions, the request's row data and a
// local blank buffer, so all of these must stay alive until the slot has returned. That is also
// why definitions leave the store after the slot calls and not before.
const char kSource[] = "dbs_alter";

constexpr uint8_t kEscape = 155;  // first byte of a 4-byte extended character
// Three bytes without a terminating zero: initial values are read by the column's size, not up to
// a terminator.
const uint8_t kUnd[] = {'u', 'n', 'd'};

const char *db_name(const dbs_column *c) { return c->DbName ? c->DbName : c->name; }

dbs_column *find_column(const dbs_dd *dd, const dbs_column *like) {
  // A missing definition matches nothing, so describe then lists each column of the other side as
  // created.
  if (!dd) return nullptr;
  for (int i = 0; i < dd->n_columns; i++)
    if (std::strcmp(db_name(&dd->columns[i]), db_name(like)) == 0) return &dd->columns[i];
  return nullptr;
}

// The shell column of a driver column in another definition: its first column of the same name.
const dbs_column *find_shell_column(const dbs_dd *dd, const char *name) {
  // Needs a non-null definition, unlike find_column; describe tests `current` before it calls
  // this.
  for (int i = 0; i < dd->n_columns; i++)
    if (std::strncmp(dd->columns[i].name, name, sizeof dd->columns[i].name) == 0) return &dd->columns[i];
  return nullptr;
}

bool same_index(const dbs_index *a, const dbs_index *b) {
  // Parts are compared by position, so an index on (a, b) differs from one on (b, a).
  if (a->n_parts != b->n_parts || a->Dupl != b->Dupl) return false;
  for (int i = 0; i < a->n_parts; i++)
    if (std::strcmp(db_name(a->parts[i]), db_name(b->parts[i])) != 0) return false;
  // The layer is asked last and can only add a difference: without the slot, indexes equal up to
  // here count as the same.
  auto compare = dbs_server ? dbs_server->slots.alter_compare_indexes : nullptr;
  return !compare || compare(a, b) == 0;
}

// The index of `dd` that `index` is matched with (by number, or by name for the driver's own).
dbs_index *matching_index(const dbs_dd *dd, const dbs_index *index) {
  if (!dd) return nullptr;
  for (int i = 0; i < dd->n_indexes; i++) {
    dbs_index *other = &dd->indexes[i];
    bool custom = index->Status & DBS_IDX_CUSTOM, other_custom = other->Status & DBS_IDX_CUSTOM;
    // A numbered index and one of the driver's own are never paired, even if their other fields
    // agree.
    if (custom != other_custom) continue;
    // Both names must be present; a custom index without a name matches nothing and so ends up
    // dropped or created.
    if (custom ? (index->custdef_name && other->custdef_name && !std::strcmp(index->custdef_name, other->custdef_name))
               : index->number == other->number)
      return other;
  }
  return nullptr;
}

// An index that keeps its number but changes its parts is unequal seen from either side. describe
// therefore lists it both as dropped and as created, which is how an index change is expressed,
// there being no list of modified indexes.
bool has_equal_index(const dbs_dd *dd, const dbs_index *index) {
  const dbs_index *other = matching_index(dd, index);
  return other && same_index(index, other);
}

// Whether a multibyte value of `size` bytes ends inside an extended character.
bool cut_extended_character(const uint8_t *value, int size) {
  for (int i = 0; i < size; i++)
    if (value[i] == kEscape) {
      // With size 6, an escape at position 2 needs bytes 2 to 5 and fits (2 + 4 = 6), while one at
      // position 3 would need a seventh byte and is cut.
      if (i + 4 > size) return true;
      // Steps over the three following bytes, so that one of them with the value 155 is not taken
      // for the start of another character.
      i += 3;
    }
  return false;
}

// Where the initial value of a created column lies in the alteration data: null when the data
// does not reach it (the column gets its blank or zero default).
const uint8_t *initial_value(const dbs_column *c, int offset, const std::vector<uint8_t> &data) {
  // The whole column must lie inside the data: offset 10 and size 4 against 12 bytes gives 14 >
  // 12, hence null and not a partial value.
  if (offset < 0 || size_t(offset) + size_t(c->size) > data.size()) return nullptr;
  return data.data() + offset;
}

// Compares in both directions: what `current` has and `next` lacks is dropped, the reverse is
// created, and columns found in both may be modified. Either definition may be null, which leaves
// the lists for that direction empty.
dbs_alter describe(dbs_dd *current, dbs_dd *next, const std::vector<uint8_t> &data, const std::vector<uint8_t> &blank,
                   bool shadow) {
  dbs_alter a{};
  a.current = current;
  a.next = next;
  a.shadow = shadow;
  if (current)
    for (int i = 0; i < current->n_indexes; i++)
      if (!has_equal_index(next, &current->indexes[i])) a.dropped_indexes.push_back(&current->indexes[i]);
  // Works the other way round from the index slot: it is asked only when type or size differ, and
  // a 0 from it cancels the difference. Other differences between two columns of the same name are
  // not listed.
  auto compare = dbs_server ? dbs_server->slots.alter_compare_columns : nullptr;
  if (current)
    for (int i = 0; i < current->n_columns; i++) {
      dbs_column *c = &current->columns[i];
      dbs_column *n = find_column(next, c);
      if (!n) {
        a.dropped_columns.push_back(c);
      } else if ((c->type != n->type || c->size != n->size) && !(compare && compare(c, n) == 0)) {
        a.modified_columns.push_back({c, n});
      }
    }
  if (next)
    for (int i = 0; i < next->n_columns; i++) {
      dbs_column *n = &next->columns[i];
      if (find_column(current, n)) continue;
      const uint8_t *initial;
      const dbs_column *before = current ? find_shell_column(current, n->name) : nullptr;
      // The shell column existed before but was stored in the other split form, so its new DBMS
      // columns start out blank. For the table itself dbs_alter_possible has already refused such
      // a change; the shadow's columns are not checked there, so the case can arise for them.
      if (before && (before->flags & DBS_COL_SPLIT) != (n->flags & DBS_COL_SPLIT)) {
        initial = blank.data();
      } else if (shadow && (n->flags & DBS_COL_TRIN)) {
        initial = kUnd;
      } else if (shadow) {
        // The data is laid out as the main table's row, so the offset comes from the main column
        // linked through mlf_shadow, while the length is the shadow column's own. Without a link
        // the column gets its default.
        initial = n->mlf_shadow ? initial_value(n, n->mlf_shadow->offset, data) : nullptr;
      } else {
        initial = initial_value(n, n->offset, data);
      }
      a.created_columns.push_back({n, initial});
    }
  if (next)
    for (int i = 0; i < next->n_indexes; i++)
      if (!has_equal_index(current, &next->indexes[i])) a.created_indexes.push_back(&next->indexes[i]);
  return a;
}

void trace_index(const char *what, const dbs_index *x) {
  // A custom index is identified by name, so its number is not printed; the empty string keeps a
  // null name away from %s.
  if (x->Status & DBS_IDX_CUSTOM)
    dbs_log_debug_printf("  Alter Table %s index '%s'\n", what, x->custdef_name ? x->custdef_name : "");
  else
    dbs_log_debug_printf("  Alter Table %s index %d\n", what, int(x->number));
}

void trace_description(const dbs_alter &a) {
  dbs_log_debug_printf("Alter Table commands%s:\n", a.shadow ? " (for shadow table)" : "");
  for (const dbs_index *x : a.dropped_indexes) trace_index("Drop", x);
  for (const dbs_column *c : a.dropped_columns) dbs_log_debug_printf("  Alter Table Drop column %s\n", db_name(c));
  for (const dbs_alter_modified &m : a.modified_columns)
    dbs_log_debug_printf("  Alter Table Modify column %s\n", db_name(m.current));
  for (const dbs_alter_created &c : a.created_columns)
    dbs_log_debug_printf("  Alter Table Create column %-20s\n", db_name(c.column));
  for (const dbs_index *x : a.created_indexes) trace_index("Create", x);
}

// The result of the table and of its shadow table together: an error or a change that is not
// possible in the shadow table decides; two changes cannot be one atomic change; one that is
// possible only non-atomically makes the whole so.
int32_t combined(int32_t main, int32_t shadow, int32_t mode) {
  // The caller gets here only when the main result is neither an error nor 'not possible', so just
  // the shadow has to be tested for these.
  if (shadow == DBS_ALTER_ERROR) return DBS_ALTER_ERROR;
  if (shadow == DBS_ALTER_NOT_POSSIBLE) return DBS_ALTER_NOT_POSSIBLE;
  // In check mode 0 and 0 give 2: each change could be atomic alone, but not the pair. In the two
  // executing modes 0 and 0 stay 0, since both changes have then been made.
  if (mode == DBS_ALTER_MODE_CHECK && main == DBS_ALTER_OK && shadow == DBS_ALTER_OK) return DBS_ALTER_NOT_ATOMIC;
  if (main == DBS_ALTER_OK && shadow == DBS_ALTER_NOT_ATOMIC) return DBS_ALTER_NOT_ATOMIC;
  return main;
}

// After the change was made, neither definition describes the table as the shell will use it
// under its own name: both leave the store (and the shared cache), so that the next use of the
// table asks for its definition again.
void forget_definitions(dbs_dd *current, dbs_dd *next) {
  dbs_dd_store *store = dbs_dd_current_store();
  if (!store) return;
  // An entry is removed only if the store holds this very object under that name; a different
  // definition registered there stays. Shadows may be null.
  for (dbs_dd *dd : {current, current->shadow, next, next->shadow})
    if (dd && dbs_dd_lookup(store, dd->key_name) == dd) dbs_dd_remove(store, dd);
  dbs_shm_invalidate(current->table_name);
  dbs_shm_invalidate(next->table_name);
}

}  // namespace

const char *dbs_alter_mode_name(int32_t mode) {
  switch (mode) {
    case DBS_ALTER_MODE_CHECK: return "DBSAlterTableModeCheck";
    case DBS_ALTER_MODE_ATOMIC: return "DBSAlterTableModeAtomic";
    case DBS_ALTER_MODE_NOT_ATOMIC: return "DBSAlterTableModeNotAtomic";
    default: return "???";
  }
}

const char *dbs_alter_result_name(int32_t result) {
  switch (result) {
    case DBS_ALTER_OK: return "DBSAlterTableOk";
    case DBS_ALTER_OK_NO_ACTION: return "DBSAlterTableOkNoAction";
    case DBS_ALTER_NOT_ATOMIC: return "DBSAlterTableNotAtomic";
    case DBS_ALTER_NOT_POSSIBLE: return "DBSAlterTableNotPossible";
    case DBS_ALTER_ERROR: return "DBSAlterTableError";
    default: return "???";
  }
}

bool dbs_alter_possible(const dbs_dd *current, const dbs_dd *next, const std::vector<uint8_t> &data) {
  // Compares presence, not number: going from 2 to 5 multi-language columns passes.
  // dbs_alter_table relies on the second half, as it uses next->shadow after testing only
  // current->shadow.
  if ((current->n_mlf > 0) != (next->n_mlf > 0) || bool(current->shadow) != bool(next->shadow)) return false;
  // Walks the new columns only, so dropping a column never makes the change impossible.
  for (int i = 0; i < next->n_columns; i++) {
    const dbs_column *n = &next->columns[i];
    const dbs_column *c = find_shell_column(current, n->name);
    if (!c) {
      // A created column is checked only if the data reaches its value; a null initial value means
      // a default and passes.
      const uint8_t *initial = n->type == DBS_T_MBSTRING ? initial_value(n, n->offset, data) : nullptr;
      if (initial && cut_extended_character(initial, n->size)) return false;
      continue;
    }
    constexpr uint16_t kForm = DBS_COL_SPLIT | DBS_COL_COMPR | DBS_COL_ARRAY;
    if ((c->flags & kForm) != (n->flags & kForm)) return false;
    if ((c->flags & DBS_COL_COMPR) && (c->el_type != n->el_type || c->dept != n->dept || c->elem != n->elem))
      return false;
    // Other type changes pass here and reach the layer through modified_columns, where it decides
    // about them.
    if ((c->type == DBS_T_STRING && n->type == DBS_T_MBSTRING) || (c->type == DBS_T_MBSTRING && n->type == DBS_T_STRING))
      return false;
  }
  return true;
}

int32_t dbs_alter_table(dbs_dd *next, dbs_dd *current, dbs_session *session, const std::vector<uint8_t> &data,
                        int32_t mode) {
  dbs_log_debug_printf("\nAlter Table: in dbs_alter_table() table=%s%03d, mode=%s\n", current->table_name,
                       int(current->compnr), dbs_alter_mode_name(mode));
  int32_t result;
  if (!dbs_alter_possible(current, next, data)) {
    dbs_log_debug_printf("Alter Table: alterTablePossible() returns 'not possible'\n");
    result = DBS_ALTER_NOT_POSSIBLE;
  } else {
    // Spaces for the longer of the two rows; the extra byte keeps the buffer from being empty. It
    // is declared outside describe because created columns may point into it until the slot
    // returns.
    std::vector<uint8_t> blank(size_t(std::max(current->row_len_mula, next->row_len_mula)) + 1, ' ');
    dbs_alter main = describe(current, next, data, blank, false);
    trace_description(main);
    // Stays empty without a shadow table, so the tests below need no separate flag.
    dbs_alter shadow{};
    if (current->shadow) {
      shadow = describe(current->shadow, next->shadow, data, blank, true);
      trace_description(shadow);
    }
    auto alter = dbs_server ? dbs_server->slots.alter_table : nullptr;
    // Tested before the slot, so that unchanged definitions give 'no action' even with a layer
    // that cannot alter tables.
    if (main.empty() && shadow.empty()) {
      result = DBS_ALTER_OK_NO_ACTION;
    } else if (!alter) {
      dbs_log_debug_printf("Alter Table: db_alter_table() function not implemented; alter not possible\n");
      result = DBS_ALTER_NOT_POSSIBLE;
    } else {
      result = DBS_ALTER_OK;
      if (!main.empty()) {
        result = alter(session, &main, mode);
        dbs_log_debug_printf("Alter Table: db_alter_table() returns %s\n", dbs_alter_result_name(result));
      }
      // The shadow is not touched once the layer has failed or refused the main table.
      if (result != DBS_ALTER_ERROR && result != DBS_ALTER_NOT_POSSIBLE && !shadow.empty()) {
        int32_t own = alter(session, &shadow, mode);
        dbs_log_debug_printf("Alter Table: db_alter_table() returns %s (for shadow table)\n",
                             dbs_alter_result_name(own));
        // With no main change the shadow's result stands alone. Passing the preset OK to combined
        // would turn a single atomic change into 'not atomic' in check mode.
        result = main.empty() ? own : combined(result, own, mode);
      }
    }
  }
  dbs_log_debug_printf("Alter Table: dbs_alter_table() returns %s\n", dbs_alter_result_name(result));
  // A check changes nothing and 'no action' leaves the table as described, so the definitions are
  // kept in both cases.
  if (result == DBS_ALTER_OK && mode != DBS_ALTER_MODE_CHECK) forget_definitions(current, next);
  // Gives the caller an error number when the layer reported an error without setting one.
  if (result == DBS_ALTER_ERROR && dbs_errno == 0) dbs_errno = DBS_E_ILLEGAL_STATE;
  return result;
}

int dbs_exec_alter_table(dbs_message *m) {
  const DbpAlterTableRequest &rq = m->request.alter_table;
  DbpAlterTableReply &reply = m->reply.alter_table;
  reply.missing.clear();
  // Preset so that each early return below leaves an error in the reply.
  reply.result = DBS_ALTER_ERROR;
  dbs_session *session = dbs_find_session(rq.session);
  // Logged counting from 0, so modes 1 to 3 appear as 0 to 2.
  dbs_log_alter_table(rq.session, rq.table, rq.company, rq.mode - 1);
  if (rq.mode < DBS_ALTER_MODE_CHECK || rq.mode > DBS_ALTER_MODE_NOT_ATOMIC) {
    dbs_errno = DBS_E_ILLEGAL_ARGUMENT;
    dbs_mesg_begin("Alter table", kSource, __LINE__);
    dbs_mesg_append("\nUnknown alter-table mode %d for %s%03d", int(rq.mode), rq.table, int(rq.company));
    return dbs_mesg_flush(kSource, __LINE__);
  }
  dbs_dd *current = dbs_find_dd(rq.table, rq.company);
  if (!current) {
    if (dbs_errno != DBS_E_DD_MISSING) return -1;
    // Goes on to the second lookup, so that one reply can name both missing definitions.
    fill_missing_dd(rq.table, &reply.missing, rq.company);
  }
  char name[DBP_TABLE_MAX + 1];
  std::snprintf(name, sizeof name, "%s", rq.table);
  // The new definition is found under the capitalised name: "item" becomes "Item". The cast is
  // needed because toupper is undefined for negative char values.
  name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
  // Clears what the first lookup left, so the test after the second one sees only its own error.
  dbs_errno = 0;
  dbs_dd *next = dbs_find_dd(name, rq.company);
  if (!next) {
    if (dbs_errno != DBS_E_DD_MISSING) return -1;
    fill_missing_dd(name, &reply.missing, rq.company);
  }
  if (!current || !next) {
    // Set again because the error of the first lookup was cleared when only the current definition
    // is missing.
    dbs_errno = DBS_E_DD_MISSING;
    return -1;
  }
  dbs_errno = 0;
  reply.result = dbs_alter_table(next, current, session, rq.default_row, rq.mode);
  // Only an error fails the call; 'not possible' and 'not atomic' are answers, returned with 0 and
  // read from the reply.
  return reply.result == DBS_ALTER_ERROR ? -1 : 0;
}
