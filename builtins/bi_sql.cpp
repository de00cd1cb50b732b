// The SQL statement built-ins: thin frames over the classic SQL interface (sql/sql_classic.h)
// with the process's statement records, the RETRY clause across retry points, the error routing
// into db_error_handling, the profiler's query records, and the call-backs through which the
// interface resolves 4GL names and moves values between rows and 4GL variables.
#include "builtins/bi_sql.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_bytes.h"
#include "base/al_datalang.h"
#include "base/al_devtools.h"
#include "base/al_num.h"
#include "base/services.h"
#include "builtins/bi_db.h"
#include "builtins/bi_db_error.h"
#include "builtins/bi_db_table.h"
#include "builtins/bi_process_life.h"
#include "builtins/builtins_seam.h"
#include "dbc/dd.h"
#include "dbc/dd_value.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "queryproc/qp_iface.h"
#include "sql/sql_classic.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"

namespace {

// ---- the tools level and the current query --------------------------------------------------------------
int older_tools = -1;

const char *current_text = nullptr;
const char *(*previous_query_text)() = nullptr;

// The statement's text is the current query while a built-in runs; the one before comes back.
class CurrentQuery {
 public:
  explicit CurrentQuery(const char *text) : saved_(current_text) { current_text = text; }
  ~CurrentQuery() { current_text = saved_; }
  CurrentQuery(const CurrentQuery &) = delete;
  CurrentQuery &operator=(const CurrentQuery &) = delete;

 private:
  const char *saved_;
};

bool profiling() { return (vm_regs.vm_flags & VM_PROFILING) != 0; }

void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report(const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  bi_sql_report(0, text);
}

// ---- statement records ------------------------------------------------------------------------------------
bi_sql_stmt *&first_of(proc_header *p) { return bi_data_of(p)->sql_stmts; }

// Records come from the process's memory group, which frees them with the process; a closed
// statement's record serves the next one.
bi_sql_stmt *add_statement(proc_header *p, SqlClassicId handle) {
  bi_process_data *d = bi_data_of(p);
  bi_sql_stmt *s = d->sql_spare;
  if (s) d->sql_spare = s->next;
  else s = static_cast<bi_sql_stmt *>(proc_alloc(sizeof(bi_sql_stmt)));
  if (!s) return nullptr;
  *s = bi_sql_stmt{};
  s->handle = handle;
  s->retry_state = sql_has_retry(handle) == 1 ? BI_SQL_RETRY_NEW : BI_SQL_NO_RETRY;
  s->next = first_of(p);
  first_of(p) = s;
  return s;
}

void unlink_statement(proc_header *p, bi_sql_stmt *s) {
  for (bi_sql_stmt **at = &first_of(p); *at; at = &(*at)->next)
    if (*at == s) {
      *at = s->next;
      break;
    }
  bi_process_data *d = bi_data_of(p);
  s->next = d->sql_spare;
  d->sql_spare = s;
}

// A text argument whole, without its trailing blanks.
std::string text_argument(int i) {
  const char *text = nullptr;
  int32_t length = 0;
  if (get_sval(&text, bi_arg(i), &length, 0) != 0 || !text || length <= 0) return {};
  std::string s(text, size_t(length));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The handle an id argument names; 0 (which the interface rejects) for an unknown id.
SqlClassicId handle_of(vm_symbol *arg, bi_sql_stmt **record = nullptr) {
  bi_sql_stmt *s = bi_sql_statement(get_lval(arg));
  if (record) *record = s;
  return s ? s->handle : 0;
}

int statement_type(SqlClassicId handle) {
  int t = sql_get_stmt_type(handle);
  return t < 0 ? 0 : t;
}

// The end of a built-in: the error into e and the process's last database error, the result.
void finish(int error) {
  db_store_error(cur_proc, error, nullptr);
  result_lval(error);
}

// ---- 4GL variables by name ---------------------------------------------------------------------------------
vm_symbol *calling_symbol(const char *name) {
  vm_symbol *s = nullptr;
  if (vm_regs.cur_object && vm_regs.cur_object->symbol_hash) s = sym_lookup(vm_regs.cur_object->symbol_hash, name);
  if (!s && vm_regs.proc_externs) s = sym_lookup(vm_regs.proc_externs, name);
  return s;
}

// The lowercased name, in a buffer that grows as needed (at least 100 bytes).
const char *lowercased(const char *name) {
  static std::vector<char> scratch(100);
  size_t n = std::strlen(name);
  if (scratch.size() < n + 1) scratch.resize(n + 1);
  for (size_t i = 0; i < n; ++i) scratch[i] = char(std::tolower(static_cast<unsigned char>(name[i])));
  scratch[n] = 0;
  return scratch.data();
}

// The variable <table>._dlock of the program, when it declares one.
vm_symbol *dlock_variable(const dd_table *t) {
  if (!t) return nullptr;
  std::string name = std::string(t->name) + "._dlock";
  return calling_symbol(name.c_str());
}

table_info *default_record(const std::string &table) {
  table_info *t = find_or_create_pr_table(table.c_str(), cur_proc, PR_DEFAULT);
  if (!t) report("Undefined table %s used", table.c_str());
  return t;
}

void *resolve_table(const char *name, void **table_out) {
  table_info *t = nullptr;
  if (get_dd_table(name)) {
    t = default_record(name);
  } else {
    vm_symbol *v = calling_symbol(name);
    if (!v) {
      report("Undefined symbol %s (type %d) used in query", name, 2);
      return nullptr;
    }
    t = table_by_id((v->flags & (SYM_LONG | SYM_DOUBLE)) ? get_lval(v) : 0);
    if (!t) report("Undefined table %s", name);
  }
  if (!t) return nullptr;
  if (table_out) *table_out = dlock_variable(t->table);
  return t;
}

// `given`: the name as the query wrote it, whose column part the dictionary may spell with
// capitals (the table's variables are named so).
void *resolve_column(const char *name, const char *given, void **table_out) {
  vm_symbol *s = calling_symbol(name);
  if (s && !table_out) return s;
  const char *dot = std::strchr(name, '.');
  if (!dot) {
    // The older query processor asks for a table selected whole (t.*) by its bare name.
    if (!s && get_dd_table(name)) return resolve_table(name, nullptr);
    if (s) return s;
    vm_tracef("Illegal column name '%s'\n", name);
    return nullptr;
  }
  table_info *t = default_record(std::string(name, size_t(dot - name)));
  if (!t) return nullptr;
  if (table_out) *table_out = t;
  if (s) return s;
  if (!(s = calling_symbol(name))) s = find_table_field_symbol(cur_proc, name);
  if (!s && std::strcmp(name, given) != 0 && !(s = calling_symbol(given))) s = find_table_field_symbol(cur_proc, given);
  if (!s) report("Undefined symbol %s (type %d) used in query", name, 1);
  return s;
}

// ---- values into 4GL variables -------------------------------------------------------------------------------
bool text_type(int type) { return type == 6 || type == 14 || type == 15 || type == 17; }

int32_t width_of(int type) {
  switch (type) {
    case 1: case 11: return 1;
    case 2: return 2;
    case 5: return 8;
    default: return 4;
  }
}

double rounded(double v, int digits) {
  if (v == 0 || !std::isfinite(v)) return v;
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  return std::strtod(text, nullptr);
}

// One numeric element: integers as a long, floats as a double.
struct Number {
  bool is_double;
  int32_t l;
  double d;
};
Number number_of(int type, const unsigned char *p, int digits) {
  switch (type) {
    case 1: case 11: return {false, p[0], 0};
    case 2: return {false, int16_t(uint16_t(p[0] << 8 | p[1])), 0};
    case 4: return {true, 0, rounded(al_get_float(p), digits)};
    case 5: return {true, 0, al_get_double(p)};
    default: return {false, int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]), 0};
  }
}

void store_number(vm_symbol *s, const Number &n) {
  if (s->flags & SYM_STRING) {
    char text[64];
    if (n.is_double) std::snprintf(text, sizeof text, "%.15g", n.d);
    else std::snprintf(text, sizeof text, "%d", n.l);
    put_sval(s, text, -1);
  } else if (s->flags & SYM_DOUBLE) {
    put_dval(s, n.is_double ? n.d : n.l);
  } else {
    put_lval(s, n.is_double ? int32_t(n.d) : n.l);
  }
}

// Elements of an array variable (1 for a scalar) and the element count of the array.
int32_t elements_of(const vm_symbol *s) {
  if (!(s->flags & SYM_ARRAY) || !s->ndims) return 1;
  int outer = (s->flags & SYM_STRING) ? s->ndims - 1 : s->ndims;
  int64_t n = 1;
  const sym_dim *d = sym_dims(s);
  for (int k = 0; k < outer; ++k) n *= d[k].extent;
  return int32_t(n);
}

// A text element into a string (blanks or zero bytes after it, cut to the size).
void store_text(vm_symbol *s, char *at, int32_t size, const unsigned char *src, int32_t n, char fill) {
  int32_t k = n < size ? n : size;
  if (!at && fill == 0 && !(s->flags & SYM_TSS_STRING)) at = static_cast<char *>(s->contents);
  if (at) {
    std::memcpy(at, src, size_t(k));
    std::memset(at + k, fill, size_t(size - k));
    return;
  }
  std::string padded(reinterpret_cast<const char *>(src), size_t(k));
  padded.append(size_t(size - k), fill);
  arg_store_text(s, padded.data(), size, 0);
  s->flags &= ~SYM_DIRTY_SYM;
}

// The size of a string variable's text.
int32_t text_size(const vm_symbol *s) { return s->sym_size > 0 ? s->sym_size : 0; }

void put_text(vm_symbol *s, const unsigned char *data, int type, int32_t length, int32_t depth) {
  int32_t step = depth > 0 ? length / depth : length;
  int32_t n = step;
  char fill = type == 15 ? 0 : ' ';
  if (!(s->flags & SYM_STRING)) {
    put_sval(s, reinterpret_cast<const char *>(data), n);
    return;
  }
  int32_t count = elements_of(s);
  int32_t size = text_size(s);
  if (count == 1 && !(s->flags & SYM_ARRAY)) {
    store_text(s, nullptr, size, data, n, fill);
  } else {
    int32_t m = count < depth ? count : depth;
    auto *base = static_cast<char *>(s->contents);
    if (!base) return;
    for (int32_t i = 0; i < m; ++i) store_text(s, base + int64_t(i) * size, size, data + int64_t(i) * step, n, fill);
    s->flags &= ~SYM_DIRTY_SYM;
  }
}

// Type 17: one element per data language, each its text and language byte. A multi-language
// variable takes every element into its language parts (a language the value lacks stays
// undefined); another variable takes the current language's text as a text column.
void put_languages(vm_symbol *s, const unsigned char *data, int32_t length, int32_t depth) {
  int32_t step = depth > 0 ? length / depth : length;
  if (step < 1) return;
  int32_t width = step - 1;
  if (!mlsym_is_ml(s)) {
    int lang = al_data_lang_index();
    if (lang < 0 || lang >= depth) lang = 0;
    put_text(s, data + int64_t(lang) * step, 6, width, 1);
    return;
  }
  int32_t count = mlsym_language_count();
  std::vector<unsigned char> buffer(size_t(count) * size_t(step), ' ');
  for (int32_t k = 0; k < count; ++k) {
    unsigned char *to = buffer.data() + int64_t(k) * step;
    if (k < depth) std::memcpy(to, data + int64_t(k) * step, size_t(step));
    else to[width] = MLSYM_FRESH_STATUS;
  }
  if (mlsym_fill_from_mlvbuf(buffer.data(), width, s) != 0) return;
  // The current data language's part becomes the element's own text; the parts stay.
  auto *e = static_cast<char *>(s->contents);
  int lang = al_data_lang_index() < 0 ? 0 : al_data_lang_index();
  if (mlsym_buffer(mlsym_handle(e)) && lang < count)
    std::memmove(e + MLSYM_HEADER, mlsym_value_address(s, lang), size_t(s->sym_size - MLSYM_HEADER));
}

void put_numbers(vm_symbol *s, const unsigned char *data, int type, int32_t depth, int digits) {
  int32_t w = width_of(type);
  if (!(s->flags & SYM_ARRAY)) {
    store_number(s, number_of(type, data, digits));
    return;
  }
  int32_t count = elements_of(s);
  int32_t m = count < depth ? count : depth;
  for (int32_t i = 0; i < m; ++i) {
    Number n = number_of(type, data + int64_t(i) * w, digits);
    if (!s->contents) return;
    if (s->flags & SYM_LONG) {
      int32_t v = n.is_double ? int32_t(n.d) : n.l;
      std::memcpy(static_cast<char *>(s->contents) + int64_t(i) * 4, &v, 4);
    } else if (s->flags & SYM_DOUBLE) {
      double v = n.is_double ? n.d : n.l;
      std::memcpy(static_cast<char *>(s->contents) + int64_t(i) * 8, &v, 8);
    }
  }
}

// The delayed-lock stamp of a row fetched for update into a record: the record's cursor takes
// the row as read under a delayed lock (the id it already holds the row under, else a new one),
// so a later delayed update or delete of the record meets a change made meanwhile; the stamp
// goes into the row's delayed-lock field and into <table>._dlock. 0, or -1 on any failure.
int dlock_stamp(table_info *t) {
  if (!t || !t->table || !t->row) return -1;
  proc_header *p = cur_proc;
  if (!t->handle && db_open_table(t, p, -1) != 0) return -1;
  int company = vdb_row_compnr(t->table, t->row);
  int32_t stamp = vdb_dlock_take_row(t->handle, company >= 0 ? company : 65535, t->row);
  if (stamp < 0) return -1;
  if (vm_symbol *v = dlock_variable(t->table)) put_lval(v, stamp);
  return 0;
}

// Type 0: a table selected whole; the length is the mode (0 the row, 1 and 2 its delayed lock).
void put_row(table_info *t, const void *data, int32_t mode) {
  if (!t || !t->table || !t->row) return;
  if (bi_sql_older_tools()) {
    if (mode == 0 && data) {
      std::memcpy(t->row, data, size_t(t->table->int_len));
      if (t->columns) record_to_fields(t);
    }
  } else if (t->columns) {
    fields_to_record(t);
  }
  if (mode != 0) dlock_stamp(t);
}

// ---- the built-ins -------------------------------------------------------------------------------------------
// sql.parse (text, [flags])
int bi_sql_parse(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  proc_header *p = cur_proc;
  if (ensure_db_session(p) != 0) return BI_DONE;  // after its fatal error
  int flags = argc >= 2 ? get_lval(bi_arg(2)) & 0x17 : 0;
  if (bi_sql_older_tools()) flags = (flags & SQL_PARSE_QUIET) | SQL_OLDER_PROCESSOR;
  // The whole text: a cut one could lose the tail of a statement, such as its WHERE condition.
  const char *text = nullptr;
  int32_t length = 0;
  std::string query;
  if (get_sval(&text, bi_arg(1), &length, 0) == 0 && text) query.assign(text, size_t(length > 0 ? length : 0));
  CurrentQuery current(query.c_str());
  bool anchored = profiling();
  if (anchored) vm_debugger.prof_builtin_on();
  auto anchor_off = [&](uint32_t id) {
    if (anchored)
      vm_debugger.prof_builtin_off("%8d<A NAME=\"query id %8d\"></A> query id %d\n        %s", int(id), int(id), int(id),
                                   query.c_str());
  };
  vdb_errno = 0;
  SqlClassicId handle = sql_parse(query.data(), p->db_trans_id, flags);
  int error = vdb_errno;
  uint32_t id = 0;
  if (handle) {
    bi_sql_stmt *s = add_statement(p, handle);
    id = s ? proc_ptr_to_id(BI_SQL_ID_KIND, s) : 0;
    if (s) s->id = id;
    error = 0;
    if (!id) {
      if (s) unlink_statement(p, s);
      sql_close(handle);
      error = 501;
    }
    anchor_off(id);
  } else {
    if (!error) error = 301;
    anchor_off(0);
    if (!(flags & SQL_PARSE_QUIET)) {
      error = db_error_handling(nullptr, -1, error, 0, 0, DB_KIND_SQL);
      if (db_resumed_elsewhere()) return BI_DONE;
    }
  }
  db_store_error(p, error, nullptr);
  result_lval(int32_t(id));
  return BI_DONE;
}

// sql.select.bind (id, name, variable)
int bi_sql_select_bind(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  SqlClassicId handle = handle_of(bi_arg(1));
  std::string name = text_argument(2);
  vm_symbol *v = bi_arg(3);
  if (!(v->flags & (SYM_LONG | SYM_DOUBLE | SYM_STRING))) {
    vm_fatal("Unimplemented type %#o for '%s'", unsigned(v->flags), name.c_str());
    result_lval(-1);
    return BI_DONE;
  }
  CurrentQuery current(handle ? sql_get_stmt_text(handle) : nullptr);
  int r = sql_select_bind(handle, name.c_str(), v);
  result_lval(r);
  return BI_DONE;
}

// sql.where.bind and sql.bind.input (id, name, variable)
int bi_sql_bind_input(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  SqlClassicId handle = handle_of(bi_arg(1));
  std::string name = text_argument(2);
  vm_symbol *v = bi_arg(3);
  if (v->flags & SYM_ARRAY) {
    vm_fatal("Array not implemented");
    result_lval(-1);
    return BI_DONE;
  }
  int r = -1;
  CurrentQuery current(handle ? sql_get_stmt_text(handle) : nullptr);
  if (v->flags & SYM_LONG) {
    int32_t l = get_lval(v);
    r = sql_bind_input(&l, handle, name.c_str(), 3, 4);
  } else if (v->flags & SYM_DOUBLE) {
    double d = get_dval(v);
    r = sql_bind_input(&d, handle, name.c_str(), 5, 8);
  } else if (v->flags & SYM_STRING) {
    const char *text = nullptr;
    int32_t length = 0;
    if (get_sval(&text, v, &length, 0) != 0) text = "", length = 0;
    std::string copy(text ? text : "", size_t(length > 0 ? length : 0));
    r = sql_bind_input(copy.c_str(), handle, name.c_str(), 6, int32_t(copy.size()));
  } else {
    vm_fatal("Unimplemented type %#o for '%s'", unsigned(v->flags), name.c_str());
  }
  result_lval(r);
  return BI_DONE;
}

// sql.set.rds.full (id, value)
int bi_sql_set_rds_full(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  SqlClassicId handle = handle_of(bi_arg(1));
  int32_t value = get_lval(bi_arg(2));
  result_lval(sql_set_buffer_size(handle, value) == 0 ? 0 : -1);
  return BI_DONE;
}

// sql.exec (id)
int bi_sql_exec(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  bi_sql_stmt *s = nullptr;
  SqlClassicId handle = handle_of(bi_arg(1), &s);
  if (!s) {
    result_lval(-1);
    return BI_DONE;
  }
  proc_header *p = cur_proc;
  CurrentQuery current(sql_get_stmt_text(handle));
  bool anchored = profiling();
  if (anchored) vm_debugger.prof_builtin_on();
  auto anchor_off = [&] {
    if (anchored)
      vm_debugger.prof_builtin_off("%8d<A HREF=\"#query id %8d\"> query id %d</A>", int(s->id), int(s->id), int(s->id));
    anchored = false;
  };
  int16_t company = int16_t(p->company);
  bool retry = false;
  if (s->retry_state != BI_SQL_NO_RETRY) {
    int32_t count = retry_point_level(1);
    if (count < 0) report("sql_exec: No RetryPoint specified");
    else if (s->retry_state != BI_SQL_RETRY_NEW && count != s->retry_state) retry = true;
    s->retry_state = count;
  }
  vdb_errno = 0;
  int r = retry ? sql_retry(handle) : sql_exec(handle, company);
  int error = r == 0 ? 0 : (vdb_errno ? vdb_errno : -1);
  int type = statement_type(handle);
  if (error == 111 && !retry) {
    vdb_errno = 0;
    anchor_off();
    db_store_error(p, 0, nullptr);
    result_lval(111);
    return BI_DONE;
  }
  if (error == 0) {
    if (type == 2 || type == 4) add_bonus_ticks();
  } else {
    error = db_error_handling(nullptr, -1, error, type, 0, DB_KIND_SQL);
    anchor_off();
    if (db_resumed_elsewhere()) return BI_DONE;
  }
  anchor_off();
  finish(error);
  return BI_DONE;
}

// The end of the rows (110 after rows, 111 none) is the result, with the database error cleared.
bool end_of_rows(int error) { return error == 110 || error == 111; }

// sql.fetch (id)
int bi_sql_fetch(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  bi_sql_stmt *s = nullptr;
  SqlClassicId handle = handle_of(bi_arg(1), &s);
  CurrentQuery current(s ? sql_get_stmt_text(handle) : nullptr);
  bool anchored = profiling();
  if (anchored) vm_debugger.prof_builtin_on();
  vdb_errno = 0;
  int r = sql_fetch(handle);
  int id = s ? int(s->id) : 0;
  if (anchored) vm_debugger.prof_builtin_off("%8d<A HREF=\"#query id %8d\"> query id %d</A>", id, id, id);
  int error = r < 0 ? (vdb_errno ? vdb_errno : -1) : 0;
  if (end_of_rows(error)) {
    vdb_errno = 0;
    db_store_error(cur_proc, 0, nullptr);
    result_lval(error);
    return BI_DONE;
  }
  if (error) {
    error = db_error_handling(nullptr, -1, error, statement_type(handle), 0, DB_KIND_SQL);
    if (db_resumed_elsewhere()) return BI_DONE;
  }
  finish(error);
  return BI_DONE;
}

// sql.skip.rows (id, rows, [skipped])
int bi_sql_skip_rows(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  bi_sql_stmt *s = nullptr;
  SqlClassicId handle = handle_of(bi_arg(1), &s);
  int32_t n = get_lval(bi_arg(2));
  CurrentQuery current(s ? sql_get_stmt_text(handle) : nullptr);
  bool anchored = profiling();
  if (anchored) vm_debugger.prof_builtin_on();
  int32_t skipped = 0;
  vdb_errno = 0;
  int r = sql_skip_rows(handle, n, &skipped);
  int id = s ? int(s->id) : 0;
  if (anchored) vm_debugger.prof_builtin_off("%8d<A HREF=\"#query id %8d\"> query id %d</A>", id, id, id);
  int error = r < 0 ? (vdb_errno ? vdb_errno : -1) : 0;
  if (argc >= 3) put_lval(bi_arg(3), skipped);
  if (end_of_rows(error)) {
    vdb_errno = 0;
    db_store_error(cur_proc, 0, nullptr);
    result_lval(error);
    return BI_DONE;
  }
  finish(error);
  return BI_DONE;
}

// sql.break (id)
int bi_sql_break(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  bi_sql_stmt *s = nullptr;
  SqlClassicId handle = handle_of(bi_arg(1), &s);
  CurrentQuery current(s ? sql_get_stmt_text(handle) : nullptr);
  vdb_errno = 0;
  int r = sql_break(handle);
  finish(r == 0 ? 0 : (vdb_errno ? vdb_errno : -1));
  return BI_DONE;
}

// sql.error (id, error, text)
int bi_sql_error(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  bi_sql_stmt *s = nullptr;
  SqlClassicId handle = handle_of(bi_arg(1), &s);
  if (!s) {
    result_lval(-1);
    return BI_DONE;
  }
  int32_t number = 0;
  const char *message = nullptr;
  if (sql_get_error(&number, handle, &message) < 0 || !message) {
    result_lval(-1);
    return BI_DONE;
  }
  put_lval(bi_arg(2), number);
  put_sval(bi_arg(3), message, -1);
  result_lval(0);
  return BI_DONE;
}

// sql.close (id)
int bi_sql_close(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  bi_sql_stmt *s = nullptr;
  int32_t id = get_lval(bi_arg(1));
  SqlClassicId handle = handle_of(bi_arg(1), &s);
  vdb_errno = 0;
  int r = sql_close(handle);
  if (s) {
    proc_id_release(BI_SQL_ID_KIND, uint32_t(id));
    unlink_statement(cur_proc, s);
  }
  result_lval(r == 0 ? 0 : (vdb_errno ? vdb_errno : -1));
  return BI_DONE;
}

const bi_row kRows[] = {
    {"sql.parse", bi_sql_parse},
    {"sql.select.bind", bi_sql_select_bind},
    {"sql.where.bind", bi_sql_bind_input},
    {"sql.bind.input", bi_sql_bind_input},
    {"sql.set.rds.full", bi_sql_set_rds_full},
    {"sql.exec", bi_sql_exec},
    {"sql.fetch", bi_sql_fetch},
    {"sql.skip.rows", bi_sql_skip_rows},
    {"sql.break", bi_sql_break},
    {"sql.error", bi_sql_error},
    {"sql.close", bi_sql_close},
};

template <class F> QpFunction fn(F *f) { return reinterpret_cast<QpFunction>(f); }

}  // namespace

// ---- call-backs -------------------------------------------------------------------------------------------------
int bi_sql_report(int, const char *text) {
  if (!text || vdb_errno == 520) return 0;
  proc_header *p = cur_proc;
  if (p) xml_log_add_message(p, text);
  vm_symbol *bypass = calling_symbol("error.bypass");
  bool quiet = bypass && bypass->contents && (bypass->flags & (SYM_LONG | SYM_DOUBLE)) && get_lval(bypass) == 1;
  if (!quiet && vm_ui.send_message) vm_ui.send_message(p ? p->pid : 0, 3, text);
  return 0;
}

void *mir_sql_var(const char *name, int kind, void *table_out, int, int) {
  if (!name || !cur_proc) return nullptr;
  const char *lower = lowercased(name);
  std::string own(lower);  // the scratch buffer serves the next call
  switch (kind) {
    case 1: return resolve_column(own.c_str(), name, static_cast<void **>(table_out));
    case 2: return resolve_table(own.c_str(), static_cast<void **>(table_out));
    default: vm_tracef("Unexpected type %d in mir_sql_var\n", kind); return nullptr;
  }
}

int bi_sql_get_value(void *variable, const void **value, unsigned char *type, int32_t *length) {
  static int32_t l;
  static double d;
  auto *s = static_cast<vm_symbol *>(variable);
  if (!s) return 0;
  if (s->flags & SYM_LONG) {
    l = get_lval(s);
    *value = &l, *type = 3, *length = 4;
  } else if (s->flags & SYM_DOUBLE) {
    d = get_dval(s);
    *value = &d, *type = 5, *length = 8;
  } else if (s->flags & SYM_STRING) {
    const char *text = nullptr;
    int32_t n = 0;
    if (get_sval(&text, s, &n, 0) != 0) return 0;
    *value = text, *type = 6, *length = n;
  } else {
    report("Symbol type %o not (yet) implemented", unsigned(s->flags));
    return 0;
  }
  return 1;
}

void mir_sql_put_extvar(void *variable, const void *data, int type, int32_t length, const int32_t *info) {
  if (type < 0 || type > 17) {
    vm_fatal("Illegal type %d in mir_sql_put_extvar", type);
    return;
  }
  if (type == 0) {
    put_row(static_cast<table_info *>(variable), data, length);
    return;
  }
  if (type == 13 || type == 16 || !variable || !data) return;
  auto *s = static_cast<vm_symbol *>(variable);
  int allowed = text_type(type) ? 2 : 1;
  if (s->ndims > allowed) {
    report("Too many dimensions for symbol %s", s->name ? s->name : "");
    return;
  }
  if (type == 15 && !(s->flags & SYM_STRING)) {
    report("Cannot bind a RAW column to a non-string variable");
    return;
  }
  int32_t depth = info && info[0] > 0 ? info[0] : 1;
  const auto *bytes = static_cast<const unsigned char *>(data);
  if (text_type(type)) {
    // A multi-language value selects its current language itself, keeping the other parts.
    if (type == 17) {
      put_languages(s, bytes, length, depth);
      return;
    }
    put_text(s, bytes, type, length, depth);
    if (mlsym_is_ml(s)) mlsym_select_language(s);
    return;
  }
  int digits = info && info[1] > 0 ? info[1] : 6;
  put_numbers(s, bytes, type, depth, digits);
}

bi_sql_stmt *bi_sql_statement(int32_t id) {
  if (id == 0) return nullptr;
  auto *s = static_cast<bi_sql_stmt *>(proc_id_to_ptr(BI_SQL_ID_KIND, uint32_t(id)));
  if (!s) return nullptr;
  // Only a record of this process's list.
  for (bi_sql_stmt *k = bi_sql_statements(cur_proc); k; k = k->next)
    if (k == s) return s;
  return nullptr;
}

bi_sql_stmt *bi_sql_statements(proc_header *p) { return p && p->bi_data ? p->bi_data->sql_stmts : nullptr; }

void bi_sql_close_all(proc_header *p) {
  if (!p || !p->bi_data) return;  // a process that never parsed a statement
  bi_sql_stmt *s = p->bi_data->sql_stmts;
  p->bi_data->sql_stmts = nullptr;
  while (s) {
    bi_sql_stmt *next = s->next;
    sql_close(s->handle);
    proc_id_release_of(p, BI_SQL_ID_KIND, s->id);
    s = next;
  }
}

const char *bi_sql_current_text() { return current_text; }

const char *bi_sql_query_text() {
  if (current_text) return current_text;
  return previous_query_text ? previous_query_text() : nullptr;
}
void bi_sql_set_previous_query_text(const char *(*previous)()) { previous_query_text = previous; }

bool bi_sql_older_tools() {
  if (older_tools < 0) older_tools = determine_DT_version() == 0 ? 1 : 0;
  return older_tools == 1;
}

void bi_sql_set_older_tools_for_test(int older) { older_tools = older; }

void bi_sql_install() {
  bi_install("builtins", kRows);
  bi_register_process_release(1, "sql", bi_sql_close_all);
}

// ---- the seam ----------------------------------------------------------------------------------------------------
void sql_builtins_init() {
  sql_init_func(SQL_FUNC_ERROR, fn(bi_sql_report));
  sql_init_func(SQL_CRT_EXTVAR, fn(mir_sql_var));
  sql_init_func(SQL_GET_EXTVAR, fn(bi_sql_get_value));
  sql_init_func(SQL_PUT_EXTVAR, fn(mir_sql_put_extvar));
}

void sql_save_retry_values(proc_header *p) {
  if (!p || !find_retry_point(p, 1)) return;
  for (bi_sql_stmt *s = bi_sql_statements(p); s; s = s->next) {
    if (s->retry_state < BI_SQL_RETRY_SAVED) continue;
    sql_save_retry(s->handle);
    s->retry_state = BI_SQL_RETRY_SAVED;
  }
}
