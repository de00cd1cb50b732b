// Table records of a 4GL process: blocks of 32 chained from the process record, the one-entry
// cache, the default record with its column variables and rcd.t<table>, the bound records of
// db.bind, the table argument of the database built-ins, the record's end (with the slave's
// hand-over of its handles), the process end with its open transaction, and the debugger's dump.
#include "builtins/bi_db_table.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/al_hash.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_res.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "builtins/bi_db.h"
#include "dbc/dd.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_layer.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"

namespace {

const char kSource[] = "builtins/bi_db_table.cpp";

// The one-entry cache: the process (and its pid, never reused) and the default record found last.
struct {
  proc_header *process;
  int32_t pid;
  table_info *record;
} cache;

bool db_traced() { return (vm_trace_word & DBG_VDBACT) != 0; }

// Set when making a table's variables ended in a fatal error: the process may be gone, so
// nothing of it is touched any more and the built-in returns at once.
bool fatal_reported = false;

proc_header *process_or_current(proc_header *p) { return p ? p : cur_proc; }

// The external symbols of a process.
AlHashTable *externs_of(proc_header *p) { return p ? proc_regs(p).proc_externs : nullptr; }

// The 4GL name of a column: "<table>.<column>" (the dictionary may hold it so already).
std::string column_variable(const dd_table *t, const dd_column &c) {
  size_t n = std::strlen(t->name);
  if (std::strncmp(c.name, t->name, n) == 0 && c.name[n] == '.') return c.name;
  return std::string(t->name) + "." + c.name;
}

// The columns of a table as the record layer reads them, made once per table definition. A
// definition made again (a dictionary read anew) at the same address is seen by its columns.
struct TableView {
  const dd_column *columns = nullptr;
  int ncolumns = -1;
  std::vector<std::string> names;
  std::vector<vm_dd_column> cols;
};

const std::vector<vm_dd_column> &view_columns(const dd_table *t) {
  // The view of the last table asked for, kept for the next question (a map's entries stay
  // where they are while others are added).
  static const dd_table *last_table = nullptr;
  static TableView *last_view = nullptr;
  if (t == last_table && last_view->columns == t->columns && last_view->ncolumns == t->ncolumns) return last_view->cols;
  static std::unordered_map<const dd_table *, TableView> views;
  TableView &v = views[t];
  last_table = t;
  last_view = &v;
  if (v.columns == t->columns && v.ncolumns == t->ncolumns) return v.cols;
  v = TableView{};
  v.columns = t->columns;
  v.ncolumns = t->ncolumns;
  v.names.reserve(size_t(t->ncolumns));
  for (int i = 0; i < t->ncolumns; i++) v.names.push_back(column_variable(t, t->columns[i]));
  for (int i = 0; i < t->ncolumns; i++) {
    const dd_column &c = t->columns[i];
    vm_dd_column col{};
    col.offset = c.offset;
    col.size = c.size;
    col.count = c.depth > 1 ? c.depth : 1;
    col.type = c.type;
    col.name = v.names[size_t(i)].c_str();
    col.flags = ((c.flags & DDC_ARRAY) || c.depth > 1 ? 0x1u : 0u) | (c.flags & DDC_MULTILANG ? 0x200u : 0u);
    if (c.type != DD_COMBINED && c.u.domain) col.domain_chars = uint16_t(c.u.domain->clen > 0 ? c.u.domain->clen : 0);
    v.cols.push_back(col);
  }
  return v.cols;
}

// The symbol flags a column asks for.
uint32_t column_flags(const dd_column &c) {
  uint32_t f = dd_type_to_sym_flags(c.type);
  if (f & SYM_STRING) f |= SYM_FIXED;
  if (c.depth > 1) f |= SYM_ARRAY;
  return f | SYM_DD_NAME;
}

// Bytes of a column variable's storage outside its symbol record (0 for a plain number).
int32_t column_storage(const dd_column &c) {
  uint32_t f = dd_type_to_sym_flags(c.type);
  if (f & SYM_STRING) return c.size;
  if (c.depth > 1) return int32_t(c.depth) * ((f & SYM_DOUBLE) ? 8 : 4);
  return 0;
}

void *palloc(proc_header *p, int32_t size) {
  return al_alloc(size > 0 ? size : 1, AL_BY_ID | AL_FREEABLE | AL_ZERO, p->mem_group);
}

table_info *new_record(proc_header *p) {
  for (pr_table_block *b = p->db_tables; b; b = b->next)
    for (table_info &r : b->records)
      if (!r.table) return &r;
  auto *b = static_cast<pr_table_block *>(palloc(p, int32_t(sizeof(pr_table_block))));
  if (!b) return nullptr;
  b->next = p->db_tables;
  p->db_tables = b;
  return &b->records[0];
}

template <class F> void for_each_record(proc_header *p, F fn) {
  for (pr_table_block *b = p ? p->db_tables : nullptr; b; b = b->next)
    for (table_info &r : b->records)
      if (r.table) fn(r);
}

table_info *default_record(proc_header *p, const dd_table *t) {
  table_info *found = nullptr;
  for_each_record(p, [&](table_info &r) {
    if (!found && r.table == t && (r.kind & PR_DEFAULT) && !r.slave_copy) found = &r;
  });
  return found;
}

// Whether a declared variable's value can go into its column as it is: the kind (and an array's
// shape) the column asks for, with storage.
bool declared_fits(const vm_dd_column &c, uint32_t wanted, const vm_symbol *s) {
  const uint32_t mask = SYM_ARRAY | SYM_STRING | SYM_DOUBLE | SYM_LONG;
  if ((s->flags & mask) != (wanted & mask) || !s->contents) return false;
  if (!(s->flags & SYM_ARRAY)) return true;
  return s->ndims == ((s->flags & SYM_STRING) ? 2 : 1) && sym_dims(s)[0].extent == c.count;
}

// The variables of a table for its default record: the column variables (a variable that the
// program declared is taken over), rcd.t<table> over the row buffer, and <table>._compnr looked
// up. The row and the variables start as the table's default row; with `keep_declared` (the
// first built-in on the table writes its row) a declared variable keeps the value the program
// gave it. False after the fatal error of a declared variable whose type differs from its column.
bool create_symbols(proc_header *p, dd_table *t, table_info *r, bool keep_declared) {
  AlHashTable *externs = externs_of(p);
  std::memcpy(r->row, t->default_row, size_t(t->int_len));
  const std::vector<vm_dd_column> &view = view_columns(t);
  int32_t bytes = 0;
  for (int i = 0; i < t->ncolumns; i++)
    if (t->columns[i].type != DD_COMBINED) bytes += column_storage(t->columns[i]);
  auto **columns = static_cast<vm_symbol **>(palloc(p, int32_t(sizeof(vm_symbol *)) * (t->ncolumns + 1)));
  char *storage = static_cast<char *>(palloc(p, bytes));
  if (!columns || !storage) {
    if (columns) al_free(columns);
    if (storage) al_free(storage);
    return false;
  }
  r->columns = columns;
  r->storage = storage;
  char *next = storage;
  for (int i = 0; i < t->ncolumns; i++) {
    const dd_column &c = t->columns[i];
    if (c.type == DD_COMBINED) continue;
    std::string name = column_variable(t, c);
    uint32_t wanted = column_flags(c);
    vm_symbol *s = externs ? static_cast<vm_symbol *>(al_hash_lookup(externs, name.c_str(), 0)) : nullptr;
    if (s) {
      if (((s->flags & SYM_STRING) != 0) != ((wanted & SYM_STRING) != 0)) {
        fatal_reported = true;
        vm_fatal(MR_FIELDDIF, name.c_str(), static_cast<unsigned long>(s->flags), static_cast<unsigned long>(wanted));
        return false;
      }
      if (keep_declared && declared_fits(view[size_t(i)], wanted, s))
        put_field_from_symbol(reinterpret_cast<char *>(r->row), &view[size_t(i)], s, 0);
      s->flags = (s->flags & (SYM_EXTERN | SYM_GLOBALSCOPE | SYM_STRIP_SYM)) | wanted;
    } else {
      s = new_symbol(p);
      if (!s) return false;
      s->name = al_strdup_in(p->mem_group, name.c_str(), AL_BY_ID);
      s->flags = wanted;
      if (externs) al_hash_insert(externs, s);
    }
    int32_t n = column_storage(c);
    if (wanted & SYM_STRING) {
      s->sym_size = c.depth > 1 ? c.size / c.depth : c.size;
      if (c.depth > 1) {
        uint32_t shape[2] = {uint32_t(s->sym_size), c.depth};
        symbol_set_dims(p, s, shape, 2);
      }
      s->contents = next;
    } else if (c.depth > 1) {
      uint32_t shape[1] = {c.depth};
      symbol_set_dims(p, s, shape, 1);
      s->contents = next;
    } else {
      s->value.lval = 0;
      s->sym_size = (wanted & SYM_DOUBLE) ? 8 : 4;
      s->contents = &s->value;
    }
    next += n;
    s->after = static_cast<char *>(s->contents) + (n ? n : s->sym_size);
    columns[i] = s;
  }
  // rcd.t<table>: the row buffer itself.
  std::string rcd = std::string("rcd.t") + t->name;
  vm_symbol *b = externs ? static_cast<vm_symbol *>(al_hash_lookup(externs, rcd.c_str(), 0)) : nullptr;
  if (!b) {
    b = new_symbol(p);
    if (!b) return false;
    b->name = al_strdup_in(p->mem_group, rcd.c_str(), AL_BY_ID);
    if (externs) al_hash_insert(externs, b);
  }
  b->flags = (b->flags & SYM_EXTERN) | SYM_STRING | SYM_FIXED | SYM_DD_NAME | SYM_BASED | SYM_COMBINED;
  b->contents = r->row;
  b->sym_size = t->int_len;
  b->after = r->row + t->int_len;
  b->value.table = r;
  record_to_fields(r);
  r->compnr = externs ? static_cast<vm_symbol *>(al_hash_lookup(externs, (std::string(t->name) + "._compnr").c_str(), 0))
                      : nullptr;
  if (db_traced()) vm_tracef("\tcreate_symbols for table %s %d table fields (size %d)\n", t->name, int(t->ncolumns), int(bytes));
  return true;
}

// Whether another record of the process shares the storage of r's column variables.
bool storage_shared(proc_header *p, const table_info *r) {
  bool shared = false;
  for_each_record(p, [&](table_info &o) { shared = shared || (&o != r && o.columns && o.columns == r->columns); });
  return shared;
}


// The process's name as its messages and its database session show it.
const char *process_name(const proc_header *p) {
  return p->session[0] ? p->session : p->program[0] ? p->program : p->object_name;
}

void put_error_var(proc_header *p, int32_t error) {
  if (p && p->quick[0]) put_lval(p->quick[0], error);
}

}  // namespace

// ---- records ---------------------------------------------------------------------------------

namespace {

// find_or_create_pr_table; `keep_declared`: a default record made now keeps the values of the
// column variables the program declared (the first built-in on the table writes its row).
table_info *find_or_create(const char *table, proc_header *p, int flags, bool keep_declared) {
  p = process_or_current(p);
  if (!p || !table) return nullptr;
  dd_table *t = get_dd_table(table);
  if (!t) return nullptr;
  table_info *r = nullptr;
  if (flags & PR_DEFAULT) {
    if (cache.process == p && cache.pid == p->pid && cache.record && cache.record->table == t) return cache.record;
    if ((r = default_record(p, t))) {
      cache = {p, p->pid, r};
      return r;
    }
  }
  r = new_record(p);
  if (!r) return nullptr;
  *r = table_info{};
  r->table = t;
  r->kind = uint8_t(flags);
  if (flags & PR_DEFAULT) {
    r->row = static_cast<unsigned char *>(palloc(p, t->int_len + 8));
    r->own_row = true;
    if (!r->row || !create_symbols(p, t, r, keep_declared)) {
      if (!fatal_reported) free_pr_table(r, p);
      return nullptr;
    }
    cache = {p, p->pid, r};
  }
  if (db_traced())
    vm_tracef(" process %ld find or create pr_table (%p) '%s' flag %d pr_columns %p rec %p\n", long(p->pid),
              static_cast<void *>(r), table, flags, static_cast<void *>(r->columns), static_cast<void *>(r->row));
  return r;
}

}  // namespace

table_info *find_or_create_pr_table(const char *table, proc_header *p, int flags) {
  return find_or_create(table, p, flags, false);
}

void free_pr_table(table_info *r, proc_header *p) {
  p = process_or_current(p);
  if (!r || !r->table) return;
  if (cache.record == r) cache = {nullptr, 0, nullptr};
  if (r->handle) {
    proc_header *master = p && p->db_trans_mode == 2 ? find_process(p->db_master_pid) : nullptr;
    if (master && master != p && close_slave_cursors == 0) {
      if (table_info *m = find_or_create_pr_table(r->table->name, master, PR_BOUND)) {
        m->handle = r->handle;
        m->error = r->error;
        m->slave_copy = 1;
        if (db_traced())
          vm_tracef(" process %ld, Slave: copy pr_table for %s to master %ld\n", long(p->pid), r->table->name,
                    long(master->pid));
      } else {
        vdb_close(r->handle);
      }
    } else {
      vdb_close(r->handle);
    }
    r->handle = nullptr;
  }
  if (db_traced() && p) vm_tracef(" process %ld, free_pr_table for %s\n", long(p->pid), r->table->name);
  const char *name = r->table->name;
  int ncolumns = r->table->ncolumns;
  r->table = nullptr;  // free now: the sharing test below looks at the others only
  if (r->columns && !storage_shared(p, r)) {
    // The storage goes; the variables stay in the symbol table, without data (a later use is the
    // zero-pointer error, a later record of the table gives them storage again).
    char *block = static_cast<char *>(r->storage);
    for (int i = 0; i < ncolumns; i++)
      if (vm_symbol *c = r->columns[i]; c && block && c->contents != &c->value) c->contents = c->after = nullptr;
    std::string rcd = std::string("rcd.t") + name;
    if (vm_symbol *b = externs_of(p) ? static_cast<vm_symbol *>(al_hash_lookup(externs_of(p), rcd.c_str(), 0)) : nullptr;
        b && b->value.table == r) {
      b->contents = nullptr;
      b->value.table = nullptr;
    }
    if (r->storage) al_free(r->storage);
    al_free(r->columns);
  }
  if (r->own_row && r->row) {
    bool shared = false;
    for_each_record(p, [&](table_info &o) { shared = shared || o.row == r->row; });
    if (!shared) al_free(r->row);
  }
  *r = table_info{};
}

table_info *table_by_id(int32_t id) {
  return id ? static_cast<table_info *>(proc_id_to_ptr(PR_TABLE_ID_KIND, uint32_t(id))) : nullptr;
}

bool table_view(const table_info *t, vm_table_view *out) {
  if (!t || !t->table) return false;
  const std::vector<vm_dd_column> &cols = view_columns(t->table);
  out->code = t->table->name;
  out->int_len = t->table->int_len;
  out->mlf = (t->table->mode & DDM_MULTILANG) != 0;
  out->ncols = int(cols.size());
  out->cols = cols.data();
  out->record = reinterpret_cast<char *>(t->row);
  out->fields = t->columns;
  return true;
}

table_info *dump_next_table_cursor(proc_header *p, table_info *previous, char *buffer, int size) {
  bool passed = previous == nullptr;
  table_info *next = nullptr;
  for_each_record(p, [&](table_info &r) {
    if (next) return;
    if (passed) next = &r;
    else if (&r == previous) passed = true;
  });
  // The handle in hexadecimal after its "0x" (this platform's %p would print a second one).
  if (next) std::snprintf(buffer, size_t(size), "      table name '%s' cursor 0x%" PRIxPTR "\n", next->table->name,
                          reinterpret_cast<uintptr_t>(next->handle));
  return next;
}

// ---- what every database built-in shares ------------------------------------------------------

void db_store_error(proc_header *p, int error, const char *table) {
  if (!p) return;
  p->db_last_error = error;
  put_error_var(p, error);
  if (error && table && p->quick[4]) put_sval(p->quick[4], table, -1);
}

vm_symbol *db_program_variable(const char *name) { return sym_lookup(vm_regs.proc_externs, name); }

table_info *db_table_argument(int n, int *error, bool writes) {
  fatal_reported = false;
  vm_symbol *a = bi_arg(n);
  int32_t id = (a->flags & (SYM_LONG | SYM_DOUBLE | SYM_STRING)) ? get_lval(a) : 0;
  if (table_info *t = table_by_id(id)) return t;
  int e = 0;
  table_info *t = nullptr;
  if (a->name && a->name[0] && a->name[1]) {
    vdb_errno = 0;
    t = find_or_create(a->name + 1, cur_proc, PR_DEFAULT, writes);
    if (t) {
      uint32_t nid = proc_ptr_to_id(PR_TABLE_ID_KIND, t);
      if (nid) {
        put_lval(a, int32_t(nid));
        return t;
      }
      e = 501;
    } else if (fatal_reported) {
      *error = DB_FATAL_REPORTED;
      return nullptr;
    } else {
      e = vdb_errno ? vdb_errno : 509;
    }
  } else {
    e = 513;
  }
  *error = e;
  db_store_error(cur_proc, e, nullptr);
  return nullptr;
}

int db_open_table(table_info *t, proc_header *p, int company) {
  vdb_errno = 0;
  if (vdb_open(nullptr, &t->handle, t->table->name, company < 0 ? p->company : company, 0, p->db_trans_id) != 0) {
    t->handle = nullptr;
    return vdb_errno ? vdb_errno : 509;
  }
  return 0;
}

// ---- db.bind, db.unbind ---------------------------------------------------------------------

namespace {

int bi_db_bind(int argc) {
  proc_header *p = cur_proc;
  if (ensure_db_session(p) != 0) return BI_DONE;  // after its fatal error
  char text[10] = "";
  if (argc >= 1) _get_sval(bi_arg(1), text, sizeof text, 0x2);
  const char *table = text[0] ? text + 1 : "";
  if (argc > 3 || argc < 1) {
    put_error_var(p, -1);
    result_lval(0);
    return BI_DONE;
  }
  vm_symbol *buffer = argc >= 2 ? bi_arg(2) : nullptr;
  bool default_binding = true;
  if (buffer) {
    char rcd[16];
    std::snprintf(rcd, sizeof rcd, "rcd.%s", text);
    bool named = buffer->name && buffer->name[0];
    default_binding = named && std::strcmp(buffer->name, rcd) == 0;
    if (argc == 3 && !named) default_binding = true;  // a plain string: the default binding
  }
  int32_t previous_company = -1;
  if (argc == 3) {
    previous_company = switch_company(get_lval(bi_arg(3)));
    if (previous_company < 0) {
      db_store_error(p, 208, table);
      result_lval(0);
      return BI_DONE;
    }
  }
  int error = 0;
  uint32_t id = 0;
  vdb_errno = 0;
  table_info *r = find_or_create_pr_table(table, p, PR_BOUND);
  if (!r) {
    error = vdb_errno ? vdb_errno : 509;
    Log_mesg(kSource, __LINE__, "db.bind", LOG_FILE, "No table for %s (error %d)", "db.bind", error);
  } else {
    bool ok = true;
    if (default_binding) {
      table_info *d = find_or_create_pr_table(table, p, PR_DEFAULT);
      if (d) {
        r->row = d->row;
        r->columns = d->columns;
        r->storage = d->storage;
      } else {
        ok = false;
        error = vdb_errno ? vdb_errno : 509;
      }
    } else if (!buffer->contents && !(buffer->flags & (SYM_LONG | SYM_DOUBLE))) {
      Log_mesg(kSource, __LINE__, "db.bind", LOG_FILE, "record_buf not defined");
      ok = false;
      error = 509;
    } else if (mlsym_is_ml(buffer)) {
      free_pr_table(r, p);
      if (previous_company >= 0) switch_company(previous_company);
      vm_fatal("record_buf %p %#lo '%s' is a multi-byte string", static_cast<void *>(buffer),
               static_cast<unsigned long>(buffer->flags), buffer->name ? buffer->name : "");
      return BI_DONE;
    } else if (sym_data_size(buffer) < r->table->int_len) {
      int32_t need = r->table->int_len;
      free_pr_table(r, p);
      if (previous_company >= 0) switch_company(previous_company);
      vm_fatal("buffer size error int_len %d length %ld", int(need), long(sym_data_size(buffer)));
      return BI_DONE;
    } else {
      r->row = static_cast<unsigned char *>(buffer->contents);
    }
    if (ok) {
      error = db_open_table(r, p, -1);
      if (error) {
        db_error_handling(table, p->company, error, 0, 0, DB_KIND_BIND);
        error = vdb_errno ? vdb_errno : error;
      }
      r->error = error;
      if (argc == 3) r->kind |= PR_SWITCHED | PR_COMPANY;
    }
    if (!ok) {
      free_pr_table(r, p);
      r = nullptr;
    }
  }
  if (previous_company >= 0) switch_company(previous_company);
  if (r) {
    id = proc_ptr_to_id(PR_TABLE_ID_KIND, r);
    if (!id) error = 501;
  }
  put_error_var(p, error);
  result_lval(int32_t(id));
  return BI_DONE;
}

int bi_db_unbind(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  int32_t id = get_lval(bi_arg(1));
  table_info *r = table_by_id(id);
  if (!r) {
    vm_fatal("Wrong pr_table pointer passed\n");
    return BI_DONE;
  }
  free_pr_table(r, cur_proc);
  proc_id_release(PR_TABLE_ID_KIND, uint32_t(id));
  put_lval(bi_arg(1), 0);
  result_lval(0);
  return BI_DONE;
}

}  // namespace

void db_dump_tables(proc_header *p, void (*out)(const char *format, ...)) {
  char line[128];
  for (table_info *r = dump_next_table_cursor(p, nullptr, line, sizeof line); r;
       r = dump_next_table_cursor(p, r, line, sizeof line))
    out("%s", line);
}

// ---- the process end ----------------------------------------------------------------------

void end_process_tables(proc_header *p) {
  if (!p) return;
  proc_header *saved = cur_proc;
  if (!cur_proc) cur_proc = p;
  bool has_tables = false;
  for_each_record(p, [&](table_info &) { has_tables = true; });
  if (has_tables && ensure_db_session(p) == 0) {
    if (p->db_trans_mode == 2) {
      if (db_traced())
        vm_tracef(" slave process %ld (Master %ld) Automatic rollback suppressed\n", long(p->pid), long(p->db_master_pid));
    } else if (p->db_trans_id) {
      vdb_errno = 0;
      vdb_transaction_action(TRANS_NOT_ACTIVE, p->db_trans_id);
      int state = vdb_errno;
      // The layer answers 0 where its drivers said 213 (started, nothing updated): committed too.
      int command = state == 203 ? TRANS_ABORT : state == 213 || state == 0 ? TRANS_COMMIT : 0;
      if (state == 203) vm_message(3, "%s: A not terminated transaction is aborted", process_name(p));
      if (command) {
        vdb_errno = 0;
        int rc = vdb_transaction_action(command, p->db_trans_id);
        int error = rc < 0 ? (vdb_errno ? vdb_errno : -1) : 0;
        if (db_traced()) vm_tracef("System %s on stree %ld err %d\n", db_command_name(command), long(p->db_trans_id), error);
        if (error) vm_message(3, "%s: Automatic %s failed (error %d)", process_name(p), db_command_name(command), error);
      } else if (state != 0) {
        Log_mesg(kSource, __LINE__, "end_process_tables", 0, "error %d for TRANS_NOT_ACTIVE", state);
      }
    }
  }
  for (pr_table_block *b = p->db_tables; b; b = b->next)
    for (table_info &r : b->records)
      if (r.table) free_pr_table(&r, p);
  for (pr_table_block *b = p->db_tables; b;) {
    pr_table_block *next = b->next;
    al_free(b);
    b = next;
  }
  p->db_tables = nullptr;
  if (cache.process == p) cache = {nullptr, 0, nullptr};
  cur_proc = saved;
}

// ---- installation -----------------------------------------------------------------------------

void bi_db_table_install() {
  static constexpr bi_row rows[] = {
      {"db.bind", bi_db_bind},
      {"db.unbind", bi_db_unbind},
  };
  bi_install("builtins", rows);
}
