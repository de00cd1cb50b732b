// The statement layer: a statement's state order, its bind and output descriptors, its text in
// the single-table forms, and the wrappers of the SQL-cursor slots (transaction start, read-only
// refusal, statistics and profiling around every call).
#include "driver/dbs_stmt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_mlf.h"
#include "driver/dbs_profile.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/dbs_dbcall_trace.h"

namespace {

const char kSource[] = "dbs_stmt";


// A step out of order: the internal exception with the state and the text, flushed; 215.
int state_error(const dbs_statement *st, const char *text) {
  dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_DECIMAL, int(st->state));
  dbs_mesg_append("%s", text);
  dbs_mesg_flush(kSource, __LINE__);
  dbs_errno = DBS_E_ILLEGAL_STATE;
  return -1;
}

// Reads through dbs_server without a check, so a server must be attached before any statement
// call.
const dbms_slots &slots() { return dbs_server->slots; }

// The walk kept open (dbs_keep_walk) and the compared bytes of the row it gave last.
dbs_statement *g_walk = nullptr;
// Has a meaning only while g_walk is set; ending a walk leaves the old bytes here.
std::vector<uint8_t> g_walk_row;

// The fetch slot, traced when the trace asks for it.
int fetch(dbs_statement *st) {
  // Shared by dbs_sql_fetch_cursor and dbs_sql_skip_rows, so skipped rows are traced too, although
  // they are not timed.
  if (!dbs_dbcall_tracing()) return slots().fetch_sql_cursor(st);
  return dbs_trace_fetch(st, [&] { return slots().fetch_sql_cursor(st); });
}

// Times a slot call for the statistics event and, when profiling, the phase (the clock is read
// only while one of them is on).
template <class F>
int timed(int event, int phase, const dbs_statement *st, F call) {
  // Asked once before the call, so that switching the measuring on during the call cannot produce
  // a time without a start.
  bool measured = dbs_profiling_on() || dbs_statistics_on();
  if (!measured) return call();  // nothing would take the counts
  int64_t start = dbs_measure_now_us();
  int rc = call();
  int64_t us = dbs_measure_now_us() - start;
  // Counted whatever the call returned, so failed calls are part of the figures.
  dbs_statistics_count(event, us);
  // A negative phase means the event belongs to no profile phase.
  if (phase >= 0) {
    dbs_profile_phase(phase, us);
    static const char *names[] = {"open", "execute", "fetch", "close"};
    // Guards the index into `names`: a new phase beyond DBS_PHASE_CLOSE is timed but has no name
    // here.
    if (phase <= DBS_PHASE_CLOSE) dbs_profile_sql(names[phase], us, st->text.c_str());
  }
  return rc;
}

int no_slot(const char *what) {
  dbs_errno = DBS_E_ILLEGAL_STATE;
  dbs_mesg_begin("SQL statement", kSource, __LINE__);
  dbs_mesg_append("\nThe database layer has no %s slot", what);
  return dbs_mesg_flush(kSource, __LINE__);
}

// ---- Text ----------------------------------------------------------------------------------

struct Text {
  std::string sql;
  // Numbers run from 1 in the order the markers are written, so the bind lists must follow the
  // order of the text. In an UPDATE with two set columns and one key column the values are 1 and 2
  // and the key is 3.
  int next_bind = 1;
  // The dialect's fixed marker wins, then its number format, then ":%d", which makes the third
  // marker ":3". An empty string in the dialect counts as not given.
  void marker() {
    const dbms_dialect &dialect = dbs_server->dialect;
    if (dialect.bind_marker && *dialect.bind_marker) {
      sql += dialect.bind_marker;
    } else {
      char n[32];
      std::snprintf(n, sizeof n,
                    dialect.bind_number_format && *dialect.bind_number_format ? dialect.bind_number_format : ":%d",
                    next_bind);
      sql += n;
    }
    next_bind++;
  }
  // The qualifier is written as it stands, so the caller passes a plain alias or a name already
  // quoted; the column name is quoted here.
  void column(const char *qualifier, const dbs_column *c) {
    if (qualifier) {
      sql += qualifier;
      sql += '.';
    }
    dbs_sql_name(&sql, dbs_column_db_name(c));
  }
  void table(const dbs_dd *dd) { dbs_sql_name(&sql, dd->physical_name ? dd->physical_name : dd->table_name); }
  // Removes the separator the list loops leave at the end: "x,y," becomes "x,y". Text without that
  // tail, as after an empty list, stays unchanged.
  void drop_tail(const char *tail) {
    size_t n = std::strlen(tail);
    if (sql.size() >= n && sql.compare(sql.size() - n, n, tail) == 0) sql.erase(sql.size() - n);
  }
  // " WHERE " and each key column equal to its bind, joined by " AND ".
  void key_condition(const char *qualifier, const std::vector<dbs_column *> &key) {
    // Without key columns there is no WHERE at all, so an UPDATE or DELETE built this way covers
    // the whole table.
    if (key.empty()) return;
    sql += " WHERE ";
    for (const dbs_column *c : key) {
      column(qualifier, c);
      sql += '=';
      marker();
      sql += " AND ";
    }
    drop_tail(" AND ");
  }
};

// Describes the columns without addresses; rebase fills in the values once the row buffer is
// known. With three columns and key_parts 2 the first two carry DBS_BIND_KEY_PART.
void add_binds(std::vector<dbs_bind> *list, const std::vector<dbs_column *> &columns, int32_t type, int key_parts) {
  list->clear();
  for (size_t i = 0; i < columns.size(); i++) {
    int32_t t = type | (int(i) < key_parts ? DBS_BIND_KEY_PART : 0);
    list->push_back(dbs_bind{nullptr, t, columns[i], 0});
  }
}

// The output columns of a select: the first key column, the list given, or every column.
void select_columns(dbs_statement *st) {
  dbs_dd *dd = dbs_stmt_dd(st);
  if (st->options & DBS_SO_SINGLE) {
    // An empty key gives an empty list instead of reading past its end.
    st->row.assign(st->key.begin(), st->key.begin() + (st->key.empty() ? 0 : 1));
  } else if (!(st->options & DBS_SO_LIST)) {
    // With DBS_SO_LIST the branch is skipped and the list given to dbs_stmt_new stays.
    st->row.clear();
    for (int i = 0; i < dd->n_columns; i++) st->row.push_back(&dd->columns[i]);
  }
}

void rebase(std::vector<dbs_bind> &list, const uint8_t *base) {
  // Each value lies at its column's offset in the row. A null base makes the values null, so no
  // bind keeps an address in an earlier buffer. The const_cast is needed because inputs and
  // outputs share one bind type.
  for (dbs_bind &b : list) b.value = base ? const_cast<uint8_t *>(base) + b.column->offset : nullptr;
}

// The outputs of a select of the languages: at their places in the row, the indicators of the
// other languages in the statement's own area.
void rebase_languages(dbs_statement *st, uint8_t *base) {
  for (size_t i = 0; i < st->output.size(); i++) {
    // A place of 0 or more is an offset in the row. A negative one names an indicator of three
    // bytes: -1 is at byte 0 of the area, -2 at byte 3. The binds then hold addresses inside
    // `indicators`, so that vector must not grow while they are in use.
    int32_t at = st->language_offsets[i];
    st->output[i].value = at >= 0 ? (base ? base + at : nullptr) : st->indicators.data() + size_t(-at - 1) * 3;
  }
}

// The condition and order of a read in the order of an index: its key columns compared with the
// row's as one row value ("=" for db_eq, ">" for db_next and db_gt ...), the order's columns
// ascending or, for the reads backwards, descending, and the first row only.
int ordered_read(Text *t, const dbs_statement *st, const dbs_dd *dd) {
  int command = dbs_ordered_read_command(st->options);
  const char *op = nullptr;
  switch (command) {
    // No comparison: the first row of the order, or for 3, which sorts descending, the last.
    case 1: case 3: break;
    case 5: case 9: op = ">"; break;
    case 7: case 17: op = "<"; break;
    case 11: op = ">="; break;
    case 13: op = "="; break;
    case 19: op = "<="; break;
    default:
      return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_DECIMAL, command);
  }
  // Empty when the table has no index of that number, which is refused here because ORDER BY would
  // have no columns.
  std::vector<dbs_column *> order = dbs_index_order_columns(dd, dbs_ordered_read_key(st->options));
  if (order.empty())
    return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_DECIMAL,
                                  dbs_ordered_read_key(st->options));
  const char *ranges = dbs_server->dialect.walk_range_marker;
  // True for ">" and "<" alone; ">=" and "<=" have a second character, and "=" is no range.
  bool strict = op && (op[0] == '>' || op[0] == '<') && !op[1];
  // The split needs more than one key column, a dialect with a range marker, and a statement that
  // walks on; a select of the languages keeps the row-value form.
  if (strict && st->key.size() > 1 && ranges && (st->options & DBS_SO_WALK) && st->language_offsets.empty()) {
    // (c1, ..., cn) > (v1, ..., vn) as the rows of c1 > v1, of c1 = v1 AND c2 > v2, ..., of the
    // earlier columns equal and cn > vn: disjoint ranges that the ORDER BY merges.
    std::string select = t->sql;
    // The select so far was saved because each range repeats it in full. For key (c1, c2) and ">"
    // the conditions are c1 > v1, then c1 = v1 AND c2 > v2.
    t->sql.clear();
    for (size_t i = 0; i < st->key.size(); i++) {
      t->sql += i ? " UNION ALL " + select + " WHERE " : select + " WHERE ";
      for (size_t j = 0; j <= i; j++) {
        t->column("a", st->key[j]);
        // The earlier columns are held equal; just the last column of the range takes the
        // comparison.
        t->sql += j < i ? "=" : op;
        char marker[32];
        // The marker is given the column's position, so v1 is named in each range but bound once.
        // This keeps the n binds of the condition list sufficient for the n ranges.
        std::snprintf(marker, sizeof marker, ranges, int(j + 1));
        t->sql += marker;
        if (j < i) t->sql += " AND ";
      }
    }
    // Continues as if each key column had used one marker, though marker() was not called.
    t->next_bind = int(st->key.size()) + 1;
  } else if (op && !st->key.empty()) {
    // One row value against another: (c1,c2) > (:1,:2) with the default number format.
    t->sql += " WHERE (";
    for (const dbs_column *c : st->key) {
      t->column("a", c);
      t->sql += ',';
    }
    t->drop_tail(",");
    t->sql += ") ";
    t->sql += op;
    t->sql += " (";
    for (size_t i = 0; i < st->key.size(); i++) {
      t->marker();
      t->sql += ',';
    }
    t->drop_tail(",");
    t->sql += ')';
  }
  // The commands whose order is descending; they must match the "<" and "<=" cases above, plus 3
  // for the last row.
  bool backwards = command == 3 || command == 7 || command == 17 || command == 19;
  t->sql += " ORDER BY ";
  for (const dbs_column *c : order) {
    t->column("a", c);
    t->sql += backwards ? " DESC," : ",";
  }
  t->drop_tail(",");
  // A walk is read on by further fetches, so it must not be cut off after its first row.
  if (!(st->options & DBS_SO_WALK)) t->sql += " LIMIT 1";
  return 0;
}

}  // namespace

// Gives the index's columns followed by those primary key columns it lacks, so rows equal in the
// index still have a fixed order. Index (b, c) with primary key (a, b) gives b, c, a. Key number 1
// is the primary key itself and gets nothing added; an unknown number leaves the list empty.
void dbs_index_order_columns(const dbs_dd *dd, int key, std::vector<dbs_column *> *order) {
  order->clear();
  const dbs_index *index = dbs_find_index_by_number(dd, key);
  if (!index) return;
  order->assign(index->parts, index->parts + index->n_parts);
  if (const dbs_index *primary = key == 1 ? nullptr : dbs_find_index_by_number(dd, 1))
    for (int i = 0; i < primary->n_parts; i++)
      if (std::find(order->begin(), order->end(), primary->parts[i]) == order->end()) order->push_back(primary->parts[i]);
}

std::vector<dbs_column *> dbs_index_order_columns(const dbs_dd *dd, int key) {
  std::vector<dbs_column *> order;
  dbs_index_order_columns(dd, key, &order);
  return order;
}

// ---- Names ---------------------------------------------------------------------------------

void dbs_sql_name(std::string *out, const char *name) {
  *out += '"';
  for (const char *p = name; *p; ++p) {
    // A quote inside the name is doubled, so a"b is written as "a""b" and cannot end the quoted
    // name early.
    if (*p == '"') *out += '"';
    *out += *p;
  }
  *out += '"';
}

// A missing or empty DbName falls back to the column's own name.
const char *dbs_column_db_name(const dbs_column *c) { return c->DbName && *c->DbName ? c->DbName : c->name; }

// A statement belongs to a session table or to a query; the table is asked first. With neither the
// result is null, which dbs_sql_open_cursor refuses.
dbs_session *dbs_stmt_session(const dbs_statement *st) {
  return st->table ? st->table->session : st->query ? st->query->query_session() : nullptr;
}
// The same choice for the table description. dbs_stmt_text uses the result unchecked, so a
// statement needs one of the two before its text is built.
dbs_dd *dbs_stmt_dd(const dbs_statement *st) {
  return st->table ? st->table->dd : st->query ? st->query->query_dd() : nullptr;
}

// ---- Records -------------------------------------------------------------------------------

dbs_statement *dbs_stmt_new(dbs_session_table *table, int32_t kind, uint32_t options, dbs_column *const *key,
                            int n_key, dbs_column *const *columns, int n_columns) {
  auto *st = new (std::nothrow) dbs_statement{};
  if (!st) {
    dbs_errno = DBS_E_MEMORY;
    return nullptr;
  }
  st->table = table;
  st->kind = kind;
  st->options = options;
  if (key) st->key.assign(key, key + n_key);
  st->key_parts = n_key;
  // The columns of an UPDATE are those it sets; for the other kinds they are the row's columns.
  // For a SELECT without a list they are filled in at open.
  std::vector<dbs_column *> &list = kind == DBS_STMT_UPDATE ? st->set : st->row;
  if (columns) list.assign(columns, columns + n_columns);
  return st;
}

void dbs_stmt_free(dbs_statement *st) {
  if (!st) return;
  // Forgotten before the delete, so that a later dbs_end_walk does not reach freed memory.
  if (st == g_walk) g_walk = nullptr;
  if (st->state & DBS_STMT_OPENED) dbs_stmt_close(st);
  delete st;
}

// ---- Text of the single-table forms ------------------------------------------------------------

int dbs_stmt_text(dbs_statement *st) {
  // Builds the text into a local buffer and stores it at the end, so a failure leaves st->text as
  // it was. For a SELECT of the languages st->output must be filled first, as its select list is
  // read from there.
  dbs_dd *dd = dbs_stmt_dd(st);
  const dbms_capabilities &caps = dbs_server->caps;
  Text t;
  bool alias = caps.flags[0] & DBS_CAP_DML_ALIAS;
  std::string qualifier;
  if (!alias) dbs_sql_name(&qualifier, dd->physical_name ? dd->physical_name : dd->table_name);
  // Without the alias capability the key columns are qualified by the quoted table name.
  // `qualifier` must live as long as this pointer into it.
  const char *dml_qualifier = alias ? "a" : qualifier.c_str();
  switch (st->kind) {
    case DBS_STMT_SELECT:
      t.sql = "SELECT ";
      if (!st->language_offsets.empty()) {
        for (const dbs_bind &b : st->output) {
          // The alias is a temporary string that lasts until the end of this statement, long
          // enough for column() to copy it.
          t.column(dbs_mlf_alias(b.spare).c_str(), b.column);
          t.sql += ',';
        }
      } else {
        for (const dbs_column *c : st->row) {
          t.column("a", c);
          t.sql += ',';
        }
      }
      t.drop_tail(",");
      t.sql += " FROM ";
      t.table(dd);
      t.sql += " a";
      if (!st->language_offsets.empty()) t.sql += dbs_mlf_joins(dd, "a");
      if (st->options & DBS_SO_ORDERED) {
        if (ordered_read(&t, st, dd) < 0) return -1;
      } else {
        t.key_condition("a", st->key);
      }
      if ((st->options & (DBS_SO_LOCK | DBS_SO_SHARED)) && !(caps.flags[0] & DBS_CAP_NO_LOCK_CLAUSE)) {
        const dbms_dialect &d = dbs_server->dialect;
        // A shared lock needs the option and the capability; without the capability the statement
        // falls back to the ordinary lock clause.
        bool share = (st->options & DBS_SO_SHARED) && (caps.flags[0] & DBS_CAP_SHARE_MODE);
        const char *clause = share ? d.share_lock_clause : d.lock_clause;
        t.sql += clause ? clause : share ? " LOCK IN SHARE MODE" : " FOR UPDATE";
      }
      break;
    case DBS_STMT_INSERT:
      t.sql = "INSERT INTO ";
      t.table(dd);
      t.sql += " (";
      for (const dbs_column *c : st->row) {
        t.column(nullptr, c);
        t.sql += ',';
      }
      t.drop_tail(",");
      t.sql += ") VALUES (";
      // One marker for each column named above, in the same order as st->values, which is built
      // from the same list.
      for (size_t i = 0; i < st->row.size(); i++) {
        t.marker();
        t.sql += ',';
      }
      t.drop_tail(",");
      t.sql += ')';
      break;
    case DBS_STMT_UPDATE:
      t.sql = "UPDATE ";
      t.table(dd);
      if (alias) t.sql += " a";
      t.sql += " SET ";
      for (const dbs_column *c : st->set) {
        t.column(nullptr, c);
        t.sql += '=';
        // A relative update adds the bound value to the stored one: with column "n" the text is
        // "n"="n"+ :1.
        if (st->options & DBS_SO_RELATIVE) {
          t.column(nullptr, c);
          t.sql += "+ ";
        }
        t.marker();
        t.sql += ',';
      }
      t.drop_tail(",");
      // Comes after SET, so the numbers of the key binds follow those of the values.
      t.key_condition(dml_qualifier, st->key);
      break;
    case DBS_STMT_DELETE:
      t.sql = "DELETE FROM ";
      t.table(dd);
      if (alias) t.sql += " a";
      t.key_condition(dml_qualifier, st->key);
      break;
    default:
      return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_DECIMAL,
                                    int(st->kind));
  }
  st->text = std::move(t.sql);
  return 0;
}

// ---- The statement layer ---------------------------------------------------------------------

int dbs_stmt_open(dbs_statement *st) {
  const dbms_slots &s = slots();
  if (!s.open_sql_cursor || !s.exec_sql_cursor || !s.fetch_sql_cursor || !s.close_sql_cursor) {
    return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 4, DBS_ARG_ADDRESS,
                                  reinterpret_cast<const void *>(s.open_sql_cursor), DBS_ARG_ADDRESS,
                                  reinterpret_cast<const void *>(s.exec_sql_cursor), DBS_ARG_ADDRESS,
                                  reinterpret_cast<const void *>(s.fetch_sql_cursor), DBS_ARG_ADDRESS,
                                  reinterpret_cast<const void *>(s.close_sql_cursor));
  }
  if (st->state & DBS_STMT_OPENED) return state_error(st, "\nStatement already opened.");
  if (st->kind < DBS_STMT_SELECT || st->kind > DBS_STMT_DELETE)
    return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_DECIMAL,
                                  int(st->kind));
  if (st->kind == DBS_STMT_SELECT) select_columns(st);
  st->output.clear();
  st->condition.clear();
  st->values.clear();
  st->language_offsets.clear();
  add_binds(&st->condition, st->key, DBS_BIND_PLAIN, st->key_parts);
  if (st->kind == DBS_STMT_SELECT) add_binds(&st->output, st->row, DBS_BIND_PLAIN, 0);
  // Runs after the plain outputs are listed and before the text, which takes its joined form from
  // language_offsets.
  if (st->kind == DBS_STMT_SELECT && (st->options & DBS_SO_LANGUAGES) && dbs_mlf_select_languages(st) < 0) return -1;
  if (st->kind == DBS_STMT_INSERT) add_binds(&st->values, st->row, DBS_BIND_PLAIN, 0);
  if (st->kind == DBS_STMT_UPDATE)
    add_binds(&st->values, st->set, st->options & DBS_SO_RELATIVE ? DBS_BIND_RELATIVE : DBS_BIND_PLAIN, 0);
  if (dbs_stmt_text(st) < 0) return -1;
  if (dbs_sql_open_cursor(st->kind, st) < 0) return -1;
  // Assigned, not added: a BROKEN bit left from an earlier use, which the close does not clear,
  // goes away here.
  st->state = DBS_STMT_OPENED;
  // The descriptors were just rebuilt without addresses; null bases make the next execute work
  // them out again.
  st->condition_base = st->value_base = nullptr;
  st->output_base = nullptr;
  return 0;
}

// Points the binds at the caller's buffers, runs the slot and moves the state on. It can be called
// again without a new open.
int dbs_stmt_exec(dbs_statement *st, const uint8_t *condition_base, const uint8_t *value_base, int mode) {
  if (!(st->state & DBS_STMT_OPENED)) return state_error(st, "\nStatement not opened before execute.");
  // Addresses are worked out again when the buffer changes or is null. With the same buffer they
  // still hold, and new contents are picked up through them.
  if (condition_base != st->condition_base || !condition_base) {
    rebase(st->condition, condition_base);
    st->condition_base = condition_base;
  }
  if (value_base != st->value_base || !value_base) {
    rebase(st->values, value_base);
    st->value_base = value_base;
  }
  // Cleared first, so a count from the previous execution cannot hide that this one touched no
  // row.
  st->rows_affected = 0;
  if (dbs_sql_exec_cursor(st, &mode) < 0) return -1;
  // A new execution starts with no row fetched and no longer broken, so dbs_stmt_break acts again.
  st->state = (st->state | DBS_STMT_EXECUTED) & ~uint32_t(DBS_STMT_FETCHED | DBS_STMT_BROKEN);
  // An UPDATE or DELETE that matched no row is reported as a missing record, although the
  // statement itself ran and stays EXECUTED.
  if ((st->kind == DBS_STMT_UPDATE || st->kind == DBS_STMT_DELETE) && st->rows_affected == 0) {
    dbs_errno = DBS_E_NO_RECORD;
    return -1;
  }
  return 0;
}

// Needs an executed statement. The FETCHED bit is set only after a row arrived; at the end of the
// rows or on an error the state stays as it was.
int dbs_stmt_fetch(uint8_t *row_base, dbs_statement *st) {
  if (!(st->state & DBS_STMT_EXECUTED)) return state_error(st, "\nStatement not executed before fetch.");
  if (row_base != st->output_base) {
    // Outputs of a language select may lie outside the row, so they cannot be placed by column
    // offset alone.
    if (st->language_offsets.empty()) rebase(st->output, row_base);
    else rebase_languages(st, row_base);
    st->output_base = row_base;
  }
  if (dbs_sql_fetch_cursor(st) < 0) return -1;
  if (!st->language_offsets.empty() && !st->skipping) dbs_mlf_languages_fetched(st, row_base);
  st->state |= DBS_STMT_FETCHED;
  return 0;
}

void dbs_keep_walk(dbs_statement *st, const std::vector<uint8_t> &row) {
  // One walk is kept at a time: another statement's walk is broken off first, while keeping the
  // same one just replaces its row.
  if (g_walk && g_walk != st) dbs_end_walk();
  g_walk = st;
  g_walk_row = row;
}

bool dbs_walk_goes_on(const dbs_statement *st, const std::vector<uint8_t> &row) {
  // Holds only for the kept statement asked from the very row it gave last; a single differing
  // byte means its cursor does not stand where the caller is.
  return g_walk && g_walk == st && g_walk_row == row;
}

// Breaks the cursor but leaves the statement open, so it can be executed again without a new open.
void dbs_end_walk() {
  dbs_statement *st = g_walk;
  g_walk = nullptr;
  if (st && (st->state & DBS_STMT_OPENED)) dbs_stmt_break(st);
}

int dbs_stmt_break(dbs_statement *st) {
  if (!(st->state & DBS_STMT_OPENED)) return state_error(st, "\nStatement not opened before break.");
  // A second break does nothing and succeeds.
  if (st->state & DBS_STMT_BROKEN) return 0;
  // A layer without a break slot is fine here: the statement is just marked as broken.
  int rc = slots().break_sql_cursor ? dbs_sql_break_cursor(st) : 0;
  st->state |= DBS_STMT_BROKEN;
  return rc;
}

// The descriptors are cleared after the slot, which may still look at them. The state bits go even
// when the slot fails, so a failed close is not tried again by dbs_stmt_free.
int dbs_stmt_close(dbs_statement *st) {
  if (!(st->state & DBS_STMT_OPENED)) return state_error(st, "\nStatement not opened before close.");
  if (st == g_walk) g_walk = nullptr;
  int rc = dbs_sql_close_cursor(st);
  st->output.clear();
  st->condition.clear();
  st->values.clear();
  st->state &= ~uint32_t(DBS_STMT_OPENED | DBS_STMT_EXECUTED | DBS_STMT_FETCHED);
  return rc;
}

// ---- The wrappers ------------------------------------------------------------------------------

int dbs_sql_open_cursor(int kind, dbs_statement *st) {
  if (kind < DBS_STMT_SELECT || kind > DBS_STMT_DELETE)
    return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_DECIMAL, kind);
  dbs_session *s = dbs_stmt_session(st);
  if (!s) return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT,
                                        "statement without a session");
  // Refused before the transaction is started, so a forbidden change does not open one. The test
  // relies on SELECT being the lowest kind.
  if (kind > DBS_STMT_SELECT && (s->status & DBS_TRANS_READ_ONLY)) {
    dbs_errno = DBS_E_READ_ONLY;
    return -1;
  }
  if (dbs_ensure_transaction(s) < 0) return -1;
  if (!slots().open_sql_cursor) return no_slot("open-SQL-cursor");
  dbs_log_level_printf(DBS_LOG_SQL, "\nSQL: %s", st->text.c_str());
  // A statement over a condition tree has its text written first (the trace keeps the text the
  // statement came with).
  auto open = [&] {
    // An INSERT has no condition to write. This runs inside the timed call, so writing the text
    // counts as part of the open.
    if (st->query && kind != DBS_STMT_INSERT && st->query->open_text(st, kind) < 0)
      return -1;
    return slots().open_sql_cursor(kind, st);
  };
  int rc = timed(DBS_STAT_OPENED, DBS_PHASE_OPEN, st,
                 [&] { return dbs_dbcall_tracing() ? dbs_trace_open(kind, st, open) : open(); });
  // A parse is counted only for an open that succeeded.
  if (rc >= 0) dbs_statistics_count(DBS_STAT_PARSE, 0);
  return rc;
}

// Executing any statement ends the kept walk: another statement's cursor is broken off, its own is
// merely forgotten. `mode` goes to the slot by address; dbs_stmt_exec passes its own copy, so a
// change made there does not reach its caller.
int dbs_sql_exec_cursor(dbs_statement *st, int *mode) {
  if (st == g_walk) g_walk = nullptr;  // executed again: its execution starts afresh
  else dbs_end_walk();
  dbs_session *s = dbs_stmt_session(st);
  if (s && dbs_ensure_transaction(s) < 0) return -1;
  // Marked before the slot runs, so the session counts as updated even when the change then fails.
  if (s && (st->kind == DBS_STMT_UPDATE || st->kind == DBS_STMT_DELETE)) s->status |= DBS_TRANS_UPDATED;
  if (!slots().exec_sql_cursor) return no_slot("execute-SQL-cursor");
  // time_out is a point in time in seconds, not a duration; 0 or less means no limit.
  if (st->time_out > 0 && int64_t(std::time(nullptr)) >= st->time_out) {
    dbs_errno = DBS_E_TIME_LIMIT;  // its time limit has passed: the DBMS is not asked
    return -1;
  }
  dbs_statistics_count(DBS_STAT_BIND, 0);
  auto exec = [&] { return slots().exec_sql_cursor(st, mode); };
  return timed(DBS_STAT_EXECUTE, DBS_PHASE_EXECUTE, st,
               [&] { return dbs_dbcall_tracing() ? dbs_trace_exec(st, exec) : exec(); });
}

int dbs_sql_fetch_cursor(dbs_statement *st) {
  if (!slots().fetch_sql_cursor) return no_slot("fetch-SQL-cursor");
  return timed(DBS_STAT_FETCH, DBS_PHASE_FETCH, st, [&] { return fetch(st); });
}

int dbs_sql_close_cursor(dbs_statement *st) {
  if (!slots().close_sql_cursor) return no_slot("close-SQL-cursor");
  auto close = [&] { return slots().close_sql_cursor(st); };
  return timed(DBS_STAT_CLOSED, DBS_PHASE_CLOSE, st,
               [&] { return dbs_dbcall_tracing() ? dbs_trace_close(st, close) : close(); });
}

// Unlike the other wrappers it is traced but neither timed nor counted.
int dbs_sql_break_cursor(dbs_statement *st) {
  if (!slots().break_sql_cursor) return no_slot("break-SQL-cursor");
  auto brk = [&] { return slots().break_sql_cursor(st); };
  return dbs_dbcall_tracing() ? dbs_trace_break(st, brk) : brk();
}

// Fetches and drops up to `count` rows, giving the number really passed: fewer than asked means
// the rows ended or a fetch failed. The FETCHED state is not touched, and -1 means there is no
// fetch slot.
int dbs_sql_skip_rows(int count, dbs_statement *st) {
  if (!slots().fetch_sql_cursor) return -1;
  // Set around the loop alone, so code called from the fetch can tell a dropped row from one that
  // is wanted.
  st->skipping = true;
  int n = 0;
  while (n < count && fetch(st) >= 0) n++;
  st->skipping = false;
  return n;
}

int dbs_dbms_write_object(int code, void *first, void *second) {
  // A layer without this slot gives 0, not an error.
  return slots().write_object ? slots().write_object(code, first, second) : 0;
}
