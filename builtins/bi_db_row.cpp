// The row and table built-ins of 4GL programs: the row frame (db.first ... db.update in modes 0-3,
// db.check.row.changed), the table frame (indexes, create, clear, drop, lock, row count, imports,
// statistics, with their company arguments), and the questions and copies around a table record
// (definition, row buffer and column variables, old row, delayed lock, errors).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_bytes.h"
#include "base/al_log.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "builtins/bi_db.h"
#include "builtins/bi_db_error.h"
#include "builtins/bi_db_table.h"
#include "dbc/dd.h"
#include "dbc/dd_value.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"

namespace {

const char kSource[] = "builtins/bi_db_row.cpp";

// The input property of a row command: the column variables go into the row first.
constexpr int32_t CMD_INPUT = 0x200;

bool db_traced() { return (vm_trace_word & DBG_VDBACT) != 0; }


// The layer's company of an action: -1 is the handle's own.
int layer_company(int company) { return company < 0 ? 65535 : company; }

// The row goes to the layer's cursor for a command and comes back after it.
bool row_to_cursor(table_info *t, int company) {
  unsigned char *c = vdb_row_buffer(t->handle, company);
  if (!c) return false;
  std::memcpy(c, t->row, size_t(t->table->int_len));
  return true;
}
void row_from_cursor(table_info *t, int company) {
  if (unsigned char *c = vdb_row_buffer(t->handle, company)) std::memcpy(t->row, c, size_t(t->table->int_len));
}

// The end of every row and table built-in: the error stored, a lost connection stops the shell.
void finish(proc_header *p, table_info *t, int error) {
  db_store_error(p, error, t ? t->table->name : nullptr);
  if (error == 522) db_connection_lost();
  result_lval(error);
}

// The error decision for a failed action: the error the program gets, or DB_FATAL_REPORTED when
// the decision resumed the process elsewhere (at retry point 1, at its error recovery, or at its
// end): the built-in then returns at once and touches nothing of the process or the record.
int handled(table_info *t, int company, int error, int action, uint32_t flags, int kind) {
  vdb_errno = error;
  db_error_handling(t->table->name, company, error, action, flags, kind);
  return db_resumed_elsewhere() ? DB_FATAL_REPORTED : vdb_errno;
}

// The table argument of the row and table frames: the record, or null with the result left.
// `writes`: the command writes the row (a first use keeps the declared column variables).
table_info *frame_table(int argc, bool writes = false) {
  if (bi_too_few(argc, 1, -1)) return nullptr;
  int error = 0;
  table_info *t = db_table_argument(1, &error, writes);
  if (!t && error != DB_FATAL_REPORTED) result_lval(error);
  return t;
}

// The first action of a record opens its table: true, or false when the open failed and its
// error went through the decision into the result.
bool frame_open(proc_header *p, table_info *t, int company, int action, uint32_t flags, int kind) {
  int e = db_open_table(t, p, company);
  if (!e) return true;
  if ((e = handled(t, company, e, action, flags, kind)) == DB_FATAL_REPORTED) return false;
  t->error = e;
  finish(p, t, e);
  return false;
}

// ---- the row frame ---------------------------------------------------------------------------

struct RowCommands {
  int modes[4];
};

int row_frame(int argc, const RowCommands &commands) {
  DbProfileAnchor anchor;
  proc_header *p = cur_proc;
  int mode = argc >= 2 ? get_lval(bi_arg(2)) : 0;
  int command = commands.modes[mode >= 1 && mode <= 3 ? mode : 0];
  int32_t properties = command_flags(command);
  table_info *t = frame_table(argc, vdb_command_changes(command, uint32_t(properties)));
  if (!t) return BI_DONE;
  anchor.table(t->table->name);
  int error = 0;
  bool boost = mode == 1 || mode == 2 || command == DB_DELETE || command == DB_INSERT || command == DB_UPDATE ||
               command == DB_DELETE_DELAYED || command == DB_UPDATE_DELAYED || (command >= DB_DELETE_51 && command <= DB_UPDATE_51);
  uint32_t flags = argc >= 3 ? uint32_t(get_lval(bi_arg(3))) & ~0x800000u : 0;
  // The bypass bit (error.bypass without error.bypass.with.retry) steers a change in the layer;
  // for any other command only the error decision reads it, so it is looked up there.
  bool bypass_known = false;
  auto with_bypass = [&]() -> uint32_t {
    if (!bypass_known && db_error_bypass() && !db_error_bypass_with_retry()) flags |= 0x0001;
    bypass_known = true;
    return flags;
  };
  if (vdb_command_changes(command, uint32_t(properties))) with_bypass();
  if (ensure_db_session(p) != 0) return BI_DONE;  // after its fatal error
  if (db_test_retry() > 0 && p->db_test_retry == 0 && command >= DB_DELETE_51 && command <= DB_UPDATE_51) p->db_test_retry = 1;
  vdb_errno = 0;
  vdb_set_detail_text("");
  int company = t->compnr && !(t->kind & PR_COMPANY) ? get_lval(t->compnr) : -1;
  if (!t->handle) {
    if (t->kind & PR_COMPANY) {
      Log_mesg(kSource, __LINE__, "row.action", LOG_FILE, "No cursor for %s (error %d)", "row.action", 509);
      t->error = 509;
      finish(p, t, 509);
      return BI_DONE;
    }
    if (!frame_open(p, t, company, command, with_bypass(), DB_KIND_ROW)) return BI_DONE;
  }
  if ((properties & CMD_INPUT) && t->columns) fields_to_record(t);
  int rc = -1;
  if (row_to_cursor(t, layer_company(company))) rc = vdb_row_action(t->handle, int(flags), layer_company(company), command);
  error = rc == 0 ? 0 : (vdb_errno ? vdb_errno : 215);
  if (db_traced())
    vm_tracef("%s on %s stree %ld err %d\n", command_name(command), t->table->name, long(p->db_trans_id), error);
  t->error = error;
  if (error) {
    error = handled(t, company < 0 ? t->handle->company : company, error, command, with_bypass(), DB_KIND_ROW);
    if (error == DB_FATAL_REPORTED) return BI_DONE;
    t->error = error;
  } else {
    row_from_cursor(t, layer_company(company));
    if (properties & DB_CMD_RETURNS_ROW) {
      if (t->columns) record_to_fields(t);
    } else if ((command == DB_INSERT || command == DB_INSERT_51 || command == DB_UPDATE || command == DB_UPDATE_51 ||
                command == DB_UPDATE_DELAYED) &&
               t->table->rcd_utc) {
      std::string name = std::string(t->table->name) + ".rcd_utc";
      if (vm_symbol *v = db_program_variable(name.c_str()))
        put_lval(v, int32_t(al_get_be(t->row + t->table->rcd_utc->offset, 4)));
    }
  }
  if (boost) add_bonus_ticks();
  finish(p, t, error);
  return BI_DONE;
}

#define ROW_BUILTIN(fn, m0, m1, m2, m3) \
  int fn(int argc) { return row_frame(argc, RowCommands{{m0, m1, m2, m3}}); }
ROW_BUILTIN(bi_db_first, DB_FIRST, DB_FIRST_LOCKED, DB_FIRST_DELAYED, DB_FIRST_51)
ROW_BUILTIN(bi_db_last, DB_LAST, DB_LAST_LOCKED, DB_LAST_DELAYED, DB_LAST_51)
ROW_BUILTIN(bi_db_next, DB_NEXT, DB_NEXT_LOCKED, DB_NEXT_DELAYED, DB_NEXT_51)
ROW_BUILTIN(bi_db_prev, DB_PREV, DB_PREV_LOCKED, DB_PREV_DELAYED, DB_PREV_51)
ROW_BUILTIN(bi_db_gt, DB_GT, DB_GT_LOCKED, DB_GT_DELAYED, DB_GT_51)
ROW_BUILTIN(bi_db_ge, DB_GE, DB_GE_LOCKED, DB_GE_DELAYED, DB_GE_51)
ROW_BUILTIN(bi_db_eq, DB_EQ, DB_EQ_LOCKED, DB_EQ_DELAYED, DB_EQ_51)
ROW_BUILTIN(bi_db_curr, DB_CURR, DB_CURR_LOCKED, DB_CURR_DELAYED, DB_CURR_51)
ROW_BUILTIN(bi_db_lt, DB_LT, DB_LT_LOCKED, DB_LT_DELAYED, DB_LT_51)
ROW_BUILTIN(bi_db_le, DB_LE, DB_LE_LOCKED, DB_LE_DELAYED, DB_LE_51)
ROW_BUILTIN(bi_db_delete, DB_DELETE, DB_DELETE, DB_DELETE_DELAYED, DB_DELETE_51)
ROW_BUILTIN(bi_db_insert, DB_INSERT, DB_INSERT, DB_INSERT, DB_INSERT_51)
ROW_BUILTIN(bi_db_update, DB_UPDATE, DB_UPDATE, DB_UPDATE_DELAYED, DB_UPDATE_51)
#undef ROW_BUILTIN
// db.check.row.changed takes no mode.
int bi_db_check_row_changed(int argc) { return row_frame(argc > 1 ? 1 : argc, RowCommands{{DB_CHECK_ROW_CHANGED, DB_CHECK_ROW_CHANGED, DB_CHECK_ROW_CHANGED, DB_CHECK_ROW_CHANGED}}); }

// ---- the table frame -------------------------------------------------------------------------

// Where a table built-in finds its company number (0: nowhere).
struct TableCommand {
  int code;
  int company_argument;
};

int table_frame(int argc, const TableCommand &command) {
  proc_header *p = cur_proc;
  table_info *t = frame_table(argc);
  if (!t) return BI_DONE;
  int error = 0;
  if (ensure_db_session(p) != 0) return BI_DONE;  // after its fatal error
  t->error = 0;
  vdb_errno = 0;
  vdb_set_detail_text("");
  int company = -1, at = command.company_argument;
  int32_t value = 0;
  int32_t second = argc >= 2 ? get_lval(bi_arg(2)) : 0;
  switch (command.code) {
    case TBL_CREATE_INDEX: case TBL_DROP_INDEX: case TBL_CHANGE_ORDER: case TBL_NR_ROWS: value = second; break;
    case TBL_CLEAR_TABLE: value = second; break;
    case TBL_DROP_TABLE:
      // A second argument below 1000 is the company, one of 1000 or more the command's value.
      if (argc >= 2 && second < 1000) company = second, at = 0;
      else value = second, at = 3;
      break;
    default: break;
  }
  if (at && argc >= at) company = get_lval(bi_arg(at));
  if (t->handle && (t->kind & PR_COMPANY)) company = -1;
  if (!t->handle) {
    if (!frame_open(p, t, company, command.code, 0, DB_KIND_TABLE)) return BI_DONE;
  }
  int rc = vdb_table_action(&value, layer_company(company), t->handle, command.code);
  error = rc == 0 ? 0 : (vdb_errno ? vdb_errno : 215);
  if (db_traced())
    vm_tracef("%s on %s stree %ld err %d\n", table_command_name(command.code), t->table->name, long(p->db_trans_id), error);
  t->error = error;
  if (error) {
    error = handled(t, company, error, command.code, 0, DB_KIND_TABLE);
    if (error == DB_FATAL_REPORTED) return BI_DONE;
    t->error = error;
  } else if (command.code == TBL_NR_ROWS && argc >= 2) {
    put_lval(bi_arg(2), value);
  }
  finish(p, t, error);
  return BI_DONE;
}

#define TABLE_BUILTIN(fn, code, at) \
  int fn(int argc) { return table_frame(argc, TableCommand{code, at}); }
TABLE_BUILTIN(bi_db_create_index, TBL_CREATE_INDEX, 3)
TABLE_BUILTIN(bi_db_drop_index, TBL_DROP_INDEX, 3)
TABLE_BUILTIN(bi_db_change_order, TBL_CHANGE_ORDER, 3)
TABLE_BUILTIN(bi_db_create_table, TBL_CREATE_TABLE, 2)
TABLE_BUILTIN(bi_db_clear_table, TBL_CLEAR_TABLE, 3)
TABLE_BUILTIN(bi_db_drop_table, TBL_DROP_TABLE, 0)
TABLE_BUILTIN(bi_db_lock_table, TBL_LOCK_TABLE, 2)
TABLE_BUILTIN(bi_db_nr_rows, TBL_NR_ROWS, 3)
TABLE_BUILTIN(bi_db_begin_import, TBL_START_IMPORT, 2)
TABLE_BUILTIN(bi_db_end_import, TBL_END_IMPORT, 2)
TABLE_BUILTIN(bi_db_update_statistics, TBL_UPD_STATISTICS, 2)
#undef TABLE_BUILTIN

// ---- questions about the table and its row ------------------------------------------------------

// The table argument of the built-ins that answer -1 for an unknown table.
table_info *known_table(int argc, int needed) {
  if (bi_too_few(argc, needed, -1)) return nullptr;
  int error = 0;
  table_info *t = db_table_argument(1, &error);
  if (!t && error != DB_FATAL_REPORTED) result_lval(-1);
  return t;
}

int bi_db_check_row_domains(int argc) {
  table_info *t = known_table(argc, 2);
  if (!t) return BI_DONE;
  if (t->columns) fields_to_record(t);
  vdb_set_detail_text("");
  const char *bad = dd_first_bad_column(t->table, t->row);
  put_sval(bi_arg(2), bad ? bad : "", -1);
  if (bad) vdb_set_detail_text(al_db_errtext(205));
  result_lval(bad ? 205 : 0);
  return BI_DONE;
}

int bi_db_set_to_default(int argc) {
  table_info *t = known_table(argc, 1);
  if (!t) return BI_DONE;
  std::memcpy(t->row, t->table->default_row, size_t(t->table->int_len));
  if (t->columns) record_to_fields(t);
  result_lval(0);
  return BI_DONE;
}

int bi_db_indexinfo(int argc) {
  table_info *t = known_table(argc, 6);
  if (!t) return BI_DONE;
  dd_key *key = get_dd_key(t->table, get_lval(bi_arg(2)));
  if (!key) {
    result_lval(-2);
    return BI_DONE;
  }
  void *contents = nullptr;
  int32_t sizes[1] = {0};
  if (check_array_dims(bi_arg(3), 1, &contents, SYM_LONG, sizes) < 0) return BI_DONE;
  int32_t stored = 0;
  if (!db_key_description(key, static_cast<int32_t *>(contents), sizes[0], &stored))
    vm_message(3, "Not enough space to store the description of index %d of table %s", int(key->number), t->table->name);
  put_lval(bi_arg(4), stored);
  put_lval(bi_arg(5), key->duplicates);
  put_lval(bi_arg(6), key->active);
  result_lval(0);
  return BI_DONE;
}

// A number of the table definition into the second argument.
int definition_number(int argc, int32_t (*value_of)(const dd_table *)) {
  table_info *t = known_table(argc, 2);
  if (!t) return BI_DONE;
  put_lval(bi_arg(2), value_of(t->table));
  result_lval(0);
  return BI_DONE;
}
int bi_db_nr_indices(int argc) {
  return definition_number(argc, [](const dd_table *t) { return int32_t(t->nkeys); });
}
int bi_db_row_length(int argc) {
  return definition_number(argc, [](const dd_table *t) { return int32_t(t->int_len); });
}

// The copies between the row buffer and the column variables (db_extract): 0, -1 unknown table,
// -2 no default record to lend its variables, -3 unknown column.
enum class Extract { RECORD_TO_COLUMNS, COLUMNS_TO_RECORD, GET_FIELD, PUT_FIELD };

int db_extract(int argc, Extract what) {
  bool field = what == Extract::GET_FIELD || what == Extract::PUT_FIELD;
  if (bi_too_few(argc, field ? 3 : 1, -1)) return BI_DONE;
  vm_symbol *a = bi_arg(1);
  if ((a->flags & (SYM_LONG | SYM_DOUBLE)) && get_lval(a) == -1) {
    vm_tracef("db_extract: Invalid Table Id (-1) specified (Table %s)\n", a->name ? a->name : "");
    result_lval(-1);
    return BI_DONE;
  }
  int error = 0;
  table_info *t = db_table_argument(1, &error);
  if (!t) {
    if (error != DB_FATAL_REPORTED) result_lval(-1);
    return BI_DONE;
  }
  // A record bound to its own buffer borrows the default record's variables for the copy.
  table_info *lender = t;
  unsigned char *saved = nullptr;
  if (!t->columns) {
    lender = nullptr;
    for (pr_table_block *b = cur_proc->db_tables; b && !lender; b = b->next)
      for (table_info &r : b->records)
        if (r.table == t->table && (r.kind & PR_DEFAULT) && !r.slave_copy) lender = &r;
    if (!lender) {
      vm_tracef("db_extract Dest table %s not found\n", t->table->name);
      result_lval(-2);
      return BI_DONE;
    }
    saved = lender->row;
    lender->row = t->row;
  }
  int rc = 0;
  if (!field) {
    if (what == Extract::RECORD_TO_COLUMNS) record_to_fields(lender);
    else fields_to_record(lender);
  } else {
    char name[64];
    _get_sval(bi_arg(2), name, sizeof name, 0x3);
    vm_table_view v{};
    table_view(lender, &v);
    const char *column = std::strchr(name, '.') ? std::strchr(name, '.') + 1 : name;
    rc = -3;
    for (int i = 0; i < v.ncols; i++) {
      const char *dot = std::strchr(v.cols[i].name, '.');
      if (v.cols[i].type == DD_COMBINED || std::strcmp(dot ? dot + 1 : v.cols[i].name, column) != 0) continue;
      if (what == Extract::GET_FIELD) get_field_into_symbol(v.record, &v.cols[i], bi_arg(3), 0);
      else put_field_from_symbol(v.record, &v.cols[i], bi_arg(3), 0);
      rc = 0;
      break;
    }
  }
  if (saved) lender->row = saved;
  result_lval(rc);
  return BI_DONE;
}

int bi_db_record_to_columns(int argc) { return db_extract(argc, Extract::RECORD_TO_COLUMNS); }
int bi_db_columns_to_record(int argc) { return db_extract(argc, Extract::COLUMNS_TO_RECORD); }
int bi_db_get_record_field(int argc) { return db_extract(argc, Extract::GET_FIELD); }
int bi_db_put_record_field(int argc) { return db_extract(argc, Extract::PUT_FIELD); }

bool multi_byte(vm_symbol *s, const char *what) {
  if (!vm_text.ml_environment() || !mlsym_is_ml(s)) return false;
  vm_fatal("%s %p %#lo '%s' is a multi-byte string", what, static_cast<void *>(s), static_cast<unsigned long>(s->flags),
           s->name ? s->name : "");
  return true;
}

int bi_db_get_old_row(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  vm_symbol *a = bi_arg(1);
  if ((a->flags & (SYM_LONG | SYM_DOUBLE)) && get_lval(a) == -1) {
    vm_tracef("db_get_old_row: Invalid Table Id (-1) specified (Table %s)\n", a->name ? a->name : "");
    result_lval(-1);
    return BI_DONE;
  }
  if (multi_byte(bi_arg(2), "current.row") || multi_byte(bi_arg(3), "row.before.update")) return BI_DONE;
  int error = 0;
  table_info *t = db_table_argument(1, &error);
  if (!t && error == DB_FATAL_REPORTED) return BI_DONE;
  vdb_cursor *c = t && t->handle ? vdb_handle_cursor(t->handle, 65535) : nullptr;
  vdb_cursor_extra *x = c ? vdb_extra(c) : nullptr;
  if (!x || !x->old_row || !(x->state & CUR_RECORD)) {
    result_lval(-1);
    return BI_DONE;
  }
  vm_symbol *out = bi_arg(3);
  int32_t have = sym_data_size(out);
  if (have < t->table->int_len) {
    vm_fatal("db.get.old.row(): 3rd argument buffer too small (buffer size %d, old row size %d)", int(have),
             int(t->table->int_len));
    return BI_DONE;
  }
  auto *d = static_cast<unsigned char *>(out->contents);
  int32_t n = t->table->real_len;
  std::memcpy(d, x->old_row, size_t(n));
  // Four zero bytes and the row's company (16 bits, big-endian) follow, where the buffer holds them.
  unsigned char trailer[6] = {0, 0, 0, 0, uint8_t(c->company >> 8), uint8_t(c->company)};
  std::memcpy(d + n, trailer, size_t(have - n < 6 ? have - n : 6));
  result_lval(0);
  return BI_DONE;
}

int bi_db_check_row_dlocked(int argc) {
  table_info *t = known_table(argc, 1);
  if (!t) return BI_DONE;
  proc_header *p = cur_proc;
  if (ensure_db_session(p) != 0) return BI_DONE;  // after its fatal error
  if (!t->handle && db_open_table(t, p, -1) != 0) {
    if (handled(t, -1, vdb_errno, DB_CHECK_ROW_CHANGED, 0, DB_KIND_ROW) != DB_FATAL_REPORTED) result_lval(-1);
    return BI_DONE;
  }
  const dd_table *d = t->table;
  std::vector<unsigned char> row(size_t(d->int_len) + 8);
  if (t->columns) {
    // The key fields of key 1 of the default record, in a scratch row.
    fields_to_record(t);
    std::memcpy(row.data(), d->default_row, size_t(d->int_len));
    for (dd_column *k : dd_key1_parts(d)) std::memcpy(row.data() + k->offset, t->row + k->offset, k->size);
  } else {
    std::memcpy(row.data(), t->row, size_t(d->int_len));
  }
  int32_t stamp = vdb_dlock_stamp(t->handle, 65535, row.data());
  if (stamp < 0) stamp = -(vdb_errno ? vdb_errno : 1);
  if (stamp >= 0) {
    const dd_column *dl = find_dd_column(d, "_dlock");
    if (dl && t->columns) {
      std::string name = std::string(d->name) + "._dlock";
      if (vm_symbol *v = db_program_variable(name.c_str())) put_lval(v, stamp);
    } else if (dl) {
      al_put_be(t->row + dl->offset, 4, uint32_t(stamp));
    }
  }
  result_lval(stamp);
  return BI_DONE;
}

// db.check.restricted (table, mode, name): whether references restrict the current row in the
// mode (1 delete, 2 update): the layer's answer, the restriction's message code into the name.
int bi_db_check_restricted(int argc) {
  table_info *t = known_table(argc, 3);
  if (!t) return BI_DONE;
  proc_header *p = cur_proc;
  if (ensure_db_session(p) != 0) return BI_DONE;  // after its fatal error
  if (t->columns) fields_to_record(t);
  int company = t->compnr && !(t->kind & PR_COMPANY) ? get_lval(t->compnr) : -1;
  if (!t->handle && db_open_table(t, p, company) != 0) {
    if (handled(t, company, vdb_errno, 0, 0, DB_KIND_ROW) != DB_FATAL_REPORTED) result_lval(-1);
    return BI_DONE;
  }
  const char *message = "";
  int status = row_to_cursor(t, layer_company(company))
                   ? vdb_check_restricted(t->handle, layer_company(company), get_lval(bi_arg(2)), &message)
                   : -1;
  put_sval(bi_arg(3), message ? message : "", -1);
  result_lval(status);
  return BI_DONE;
}

// db.permission / get.db.permission (table, [column], [row]): the user's permission on the table
// (or one column) in its company, conditional entries decided on the row when one is given.
int bi_db_permission(int argc) {
  proc_header *p = cur_proc;
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  if (ensure_db_session(p) != 0) {
    if (!db_resumed_elsewhere()) result_lval(-1);
    return BI_DONE;
  }
  table_info *t = known_table(argc, 1);
  if (!t) return BI_DONE;
  int company = t->compnr && !(t->kind & PR_COMPANY) ? get_lval(t->compnr) : -1;
  if (!t->handle && db_open_table(t, p, company) != 0) {
    vdb_errno = vdb_errno ? vdb_errno : 509;
    db_error_handling(t->table->name, company, vdb_errno, 0, 0, DB_KIND_PERMISSION);
    if (!db_resumed_elsewhere()) result_lval(-1);
    return BI_DONE;
  }
  const dd_column *column = nullptr;
  if (argc >= 2) {
    char name[256];
    _get_sval(bi_arg(2), name, sizeof name, 0x3);
    // A column of the table: its full name, or its part after the table's name.
    if (name[0]) column = get_dd_column(std::strchr(name, '.') ? name : (std::string(t->table->name) + "." + name).c_str());
  }
  const unsigned char *row = nullptr;
  if (argc >= 3) {
    vm_symbol *r = bi_arg(3);
    if (multi_byte(r, "rowsym")) return BI_DONE;
    if (r->contents && r->sym_size >= t->table->int_len) row = static_cast<const unsigned char *>(r->contents);
  }
  int logical = company < 0 ? t->handle->company : company;
  int physical = vdb_mapped_company(t->table->name, logical);
  int level = vdb_permission_query(t->table, logical, physical == 65535 ? logical : physical, column, row);
  if (level < 0) put_lval(p->quick[0], level);
  result_lval(level);
  return BI_DONE;
}

int bi_db_ref_handle_mode(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  char name[16];
  _get_sval(bi_arg(1), name, sizeof name, 0x3);
  const dd_table *t = get_dd_table(name);
  if (!t) {
    Log_mesg(kSource, __LINE__, "db_ref_handle_mode", LOG_FILE, "unknown table '%s'\n", name);
    result_lval(-1);
    return BI_DONE;
  }
  // 1 when a delete (or key change) of the table must search referencing rows that no key serves.
  result_lval(ref_needs_scan(t, get_lval(bi_arg(2)) > 0 ? DB_DELETE : DB_UPDATE));
  return BI_DONE;
}

int bi_db_get_physical_compnr(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  char name[16];
  _get_sval(bi_arg(1), name, sizeof name, 0x3);
  vdb_errno = 0;
  int mapped = vdb_mapped_company(name, get_lval(bi_arg(2)));
  if (mapped == 65535 || mapped < 0) {
    int e = vdb_errno ? vdb_errno : -1;
    if (cur_proc && cur_proc->quick[0]) put_lval(cur_proc->quick[0], e);
    result_lval(-1);
    return BI_DONE;
  }
  result_lval(mapped);
  return BI_DONE;
}

int bi_db_error(int argc) {
  if (argc == 0) {
    result_lval(cur_proc->db_last_error);
    return BI_DONE;
  }
  if (argc > 1) {
    vm_fatal("Argument problem in db_error");
    return BI_DONE;
  }
  table_info *t = table_by_id(get_lval(bi_arg(1)));
  result_lval(t ? t->error : -1);
  return BI_DONE;
}

int bi_db_error_message(int) {
  const char *text = vdb_detail_text();
  result_sval(text ? text : "", -1);
  return BI_DONE;
}

int bi_db_detail_error(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  proc_header *p = cur_proc;
  char table[DBP_TABLE_MAX + 1] = "";
  int company = -1;
  int32_t update = 0;
  int error = p->db_trans_id ? vdb_get_detail_error(p->db_trans_id, table, &company, &update) : 0;
  // The detail text the driver gave with the failed buffered update.
  const vdb_transaction *t = error ? vdb_get_transaction(p->db_trans_id) : nullptr;
  put_sval(bi_arg(1), table, -1);
  put_lval(bi_arg(2), company);
  put_sval(bi_arg(3), t && t->error.extra ? t->error.extra : "", -1);
  result_lval(error);
  return BI_DONE;
}

}  // namespace

void bi_db_row_install() {
  static constexpr bi_row rows[] = {
      {"db.first", bi_db_first},
      {"db.last", bi_db_last},
      {"db.next", bi_db_next},
      {"db.prev", bi_db_prev},
      {"db.gt", bi_db_gt},
      {"db.ge", bi_db_ge},
      {"db.eq", bi_db_eq},
      {"db.curr", bi_db_curr},
      {"db.lt", bi_db_lt},
      {"db.le", bi_db_le},
      {"db.delete", bi_db_delete},
      {"db.insert", bi_db_insert},
      {"db.update", bi_db_update},
      {"db.check.row.changed", bi_db_check_row_changed},
      {"db.create.index", bi_db_create_index},
      {"db.drop.index", bi_db_drop_index},
      {"db.change.order", bi_db_change_order},
      {"db.create.table", bi_db_create_table},
      {"db.clear.table", bi_db_clear_table},
      {"db.drop.table", bi_db_drop_table},
      {"db.lock.table", bi_db_lock_table},
      {"db.nr.rows", bi_db_nr_rows},
      {"db.table.begin.import", bi_db_begin_import},
      {"db.table.end.import", bi_db_end_import},
      {"db.table.update.statistics", bi_db_update_statistics},
      {"db.check.row.domains", bi_db_check_row_domains},
      {"db.set.to.default", bi_db_set_to_default},
      {"db.indexinfo", bi_db_indexinfo},
      {"db.nr.indices", bi_db_nr_indices},
      {"db.row.length", bi_db_row_length},
      {"db.record.to.columns", bi_db_record_to_columns},
      {"db.columns.to.record", bi_db_columns_to_record},
      {"db.get.record.field", bi_db_get_record_field},
      {"db.put.record.field", bi_db_put_record_field},
      {"db.get.old.row", bi_db_get_old_row},
      {"db.check.row.dlocked", bi_db_check_row_dlocked},
      {"db.check.restricted", bi_db_check_restricted},
      {"db.ref.handle.mode", bi_db_ref_handle_mode},
      {"db.permission", bi_db_permission},
      {"get.db.permission", bi_db_permission},
      {"db.get.physical.compnr", bi_db_get_physical_compnr},
      {"db.error", bi_db_error},
      {"db.error.message", bi_db_error_message},
      {"db.detail.error", bi_db_detail_error},
  };
  bi_install("builtins", rows);
}

namespace {
// The elementary parts of a key part: combined columns expanded, recursively.
void key_parts(dd_column *c, std::vector<dd_column *> &out) {
  if (c->type != DD_COMBINED) {
    out.push_back(c);
    return;
  }
  for (dd_column **k = c->u.children; k && *k; k++) key_parts(*k, out);
}
}  // namespace

bool db_key_description(const dd_key *key, int32_t *out, int32_t capacity, int32_t *stored) {
  std::vector<dd_column *> parts;
  for (dd_column **k = key->parts; k && *k; k++) key_parts(*k, parts);
  int32_t used = 0;
  *stored = 0;
  bool mlf_env = vm_text.ml_environment();
  for (dd_column *c : parts) {
    if (!out || capacity - used < 3) return false;
    int32_t position = c->offset + 1, length = c->size;
    if ((c->flags & DDC_MULTILANG) && c->depth > 0) {
      int32_t part = c->size / c->depth;
      int32_t lang = cur_proc && cur_proc->data_lang > 0 && cur_proc->data_lang <= c->depth ? cur_proc->data_lang - 1 : 0;
      if (mlf_env) position += lang * part;
      length = part - 1;
    }
    out[used++] = position;
    out[used++] = length;
    out[used++] = c->type;
    ++*stored;
  }
  return true;
}
