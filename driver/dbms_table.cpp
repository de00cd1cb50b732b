// What both database layers do alike over their own SQL runner: the table actions (create and
// drop of tables and indexes, clear, lock, row count, counters, statistics), the open of a table
// against its definition, and the row commands through the framework's statements.
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "driver/dbms.h"
#include "driver/dbs_commands.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_profile.h"
#include "driver/dbs_rowact.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/dbs_stmt.h"

const char *dbms_physical_name(const dbs_dd *dd) { return dd->physical_name ? dd->physical_name : dd->table_name; }

std::string dbms_quoted(const char *name) {
  std::string out;
  dbs_sql_name(&out, name);
  return out;
}

namespace {

const char *physical(const dbs_dd *dd) { return dbms_physical_name(dd); }
std::string quoted(const char *name) { return dbms_quoted(name); }

std::string table_sql(const char *format, const dbs_dd *dd) {
  std::string name = quoted(physical(dd));
  char text[512];
  std::snprintf(text, sizeof text, format, name.c_str());
  return text;
}

int illegal_key(const dbs_dd *dd, int number) {
  return dbms_refuse(103, "Wrong order", "\nIllegal key %d specified for table '%s'.", number, dd->table_name);
}

}  // namespace

int dbms_in_one_transaction(const dbms_sql_runner &r, dbs_session *s, const std::vector<std::string> &sql,
                            const char *keyword) {
  bool own = !r.in_transaction(s);
  if (own && r.exec(s, "BEGIN", keyword) < 0) return -1;
  if (own && r.dialect->definition_lock_wait && r.exec(s, r.dialect->definition_lock_wait, keyword) < 0) {
    int32_t kept = dbs_errno;
    r.exec(s, "ROLLBACK", keyword);
    dbs_errno = kept;
    return -1;
  }
  for (const std::string &statement : sql) {
    if (r.exec(s, statement, keyword) >= 0) continue;
    int32_t kept = dbs_errno;
    if (own) r.exec(s, "ROLLBACK", keyword);
    dbs_errno = kept;
    return -1;
  }
  return own ? r.exec(s, "COMMIT", keyword) : 0;
}

namespace {

int index_action(const dbms_sql_runner &r, dbs_session *s, const dbs_dd *dd, bool create, int32_t number) {
  std::vector<std::string> sql;
  if (number == DBS_ALL_INDEXES) {
    for (int i = 0; i < dd->n_indexes; i++) {
      const dbs_index &ix = dd->indexes[i];
      if (ix.number == 1) continue;
      sql.push_back(create ? dbms_create_index_sql(dd, &ix, true)
                           : "DROP INDEX IF EXISTS " + quoted(dbms_index_name(dd, ix.number).c_str()));
    }
    return dbms_in_one_transaction(r, s, sql, create ? "Create index" : "Drop index");
  }
  const dbs_index *ix = dbs_find_index_by_number(dd, number);
  if (!ix) return illegal_key(dd, number);
  if (number == 1) {
    // The primary key is part of the table: it exists with it and goes only with it.
    if (!create)
      return dbms_refuse(DBS_E_ILLEGAL_STATE, "Drop index", "\nIndex 1 of %s is its primary key", physical(dd));
    std::vector<std::string> columns;
    int found = r.table_columns(s, physical(dd), &columns);
    if (found < 0) return -1;
    return found == 1 ? dbms_refuse(DBS_E_NO_TABLE, "Create index", "\nNo table %s", physical(dd)) : 0;
  }
  std::string text = create ? dbms_create_index_sql(dd, ix, false)
                            : "DROP INDEX " + quoted(dbms_index_name(dd, ix->number).c_str());
  return r.exec(s, text, create ? "Create index" : "Drop index");
}

}  // namespace

// ---- SQL of a definition ----------------------------------------------------------------------

std::string dbms_create_table_sql(const dbms_dialect &dialect, const dbs_dd *dd) {
  std::string sql = "CREATE TABLE " + quoted(physical(dd)) + " (";
  for (int i = 0; i < dd->n_columns; i++) {
    const dbs_column *c = &dd->columns[i];
    sql += quoted(dbs_column_db_name(c)) + " " + dbms_column_definition(dialect, c) + ", ";
  }
  const dbs_index *primary = dbs_find_index_by_number(dd, 1);
  if (primary && primary->n_parts > 0) {
    sql += "PRIMARY KEY (";
    for (int p = 0; p < primary->n_parts; p++) sql += (p ? "," : "") + quoted(dbs_column_db_name(primary->parts[p]));
    sql += ")";
  } else if (dd->n_columns > 0) {
    sql.erase(sql.size() - 2);
  }
  return sql + ")";
}

std::string dbms_index_name(const dbs_dd *dd, int number) {
  return std::string(physical(dd)) + "_" + std::to_string(number);
}

std::string dbms_create_index_sql(const dbs_dd *dd, const dbs_index *ix, bool if_not_exists) {
  std::string sql = ix->Dupl ? "CREATE INDEX " : "CREATE UNIQUE INDEX ";
  if (if_not_exists) sql += "IF NOT EXISTS ";
  sql += quoted(dbms_index_name(dd, ix->number).c_str()) + " ON " + quoted(physical(dd)) + " (";
  for (int p = 0; p < ix->n_parts; p++) sql += (p ? "," : "") + quoted(dbs_column_db_name(ix->parts[p]));
  return sql + ")";
}

// ---- Table actions --------------------------------------------------------------------------

int dbms_table_action(const dbms_sql_runner &r, dbs_cursor *c, uint32_t command, int32_t *argument) {
  dbs_session *s = c->table->session;
  const dbs_dd *dd = c->table->dd;
  switch (int(command & 0xFF)) {
    case DBS_T_CREATE_INDEX: return index_action(r, s, dd, true, *argument);
    case DBS_T_DROP_INDEX: return index_action(r, s, dd, false, *argument);
    case DBS_T_CHANGE_ORDER:
      // The reads 1 to 20 follow the index from now on; the database is not touched.
      if (!dbs_find_index_by_number(dd, *argument)) return illegal_key(dd, *argument);
      c->order = *argument;
      return 0;
    case DBS_T_START_IMPORT:
    case DBS_T_END_IMPORT: return 0;
    case DBS_T_CREATE_TABLE: {
      std::vector<std::string> sql{dbms_create_table_sql(*r.dialect, dd)};
      for (int i = 0; i < dd->n_indexes; i++)
        if (dd->indexes[i].number != 1) sql.push_back(dbms_create_index_sql(dd, &dd->indexes[i], false));
      return dbms_in_one_transaction(r, s, sql, "Create table");
    }
    case DBS_T_CLEAR_TABLE: return r.exec(s, table_sql(r.dialect->clear_table_sql, dd), "Clear table");
    case DBS_T_DROP_TABLE: return r.exec(s, table_sql("DROP TABLE %s", dd), "Drop table");
    case DBS_T_LOCK_TABLE: {
      const char *lock = r.dialect->lock_table_sql;
      if (lock && r.in_transaction(s)) return r.exec(s, table_sql(lock, dd), "Lock table");
      // Outside a transaction (or where the transaction's write lock is the lock) the table must exist.
      std::vector<std::string> columns;
      int found = r.table_columns(s, physical(dd), &columns);
      if (found < 0) return -1;
      return found == 1 ? dbms_refuse(DBS_E_NO_TABLE, "Lock table", "\nNo table %s", physical(dd)) : 0;
    }
    case DBS_T_NR_ROWS: {
      int64_t n = 0;
      if (r.count(s, table_sql("SELECT count(*) FROM %s", dd), &n) < 0) return -1;
      *argument = n > INT32_MAX ? INT32_MAX : int32_t(n);
      return 0;
    }
    case DBS_T_CLR_REF_CNT: {
      std::string set;
      for (const dbs_column *counter : {dd->refcntd, dd->refcntu})
        if (counter) set += (set.empty() ? "" : ",") + quoted(dbs_column_db_name(counter)) + "=0";
      if (set.empty()) return 0;
      return r.exec(s, "UPDATE " + quoted(physical(dd)) + " SET " + set, "Clear counters");
    }
    case DBS_T_UPD_STATISTICS: return r.exec(s, table_sql("ANALYZE %s", dd), "Statistics");
    default:
      return dbms_refuse(DBS_E_ILLEGAL_STATE, "Table action", "\nTable action %u is not done by this layer",
                         unsigned(command & 0xFF));
  }
}

int dbms_open_table(const dbms_sql_runner &r, dbs_cursor *c) {
  const dbs_dd *dd = c->table->dd;
  std::vector<std::string> columns;
  int found = r.table_columns(c->table->session, physical(dd), &columns);
  if (found < 0) return -1;
  if (found == 1) {
    dbs_errno = DBS_E_NO_TABLE;
    return -1;
  }
  std::set<std::string> present(columns.begin(), columns.end());
  for (int i = 0; i < dd->n_columns; i++) {
    const char *name = dbs_column_db_name(&dd->columns[i]);
    if (!present.count(name))
      return dbms_refuse(DBS_E_CORRUPT_DD, "Open table", "\nTable %s has no column %s of its definition",
                         physical(dd), name);
  }
  return 0;
}

// ---- Row commands over statements -------------------------------------------------------------

namespace {

// The bytes of the columns in the cursor's row, into `out` (its room kept from row to row).
void column_bytes(const dbs_cursor *c, const std::vector<dbs_column *> &columns, std::vector<uint8_t> *out) {
  out->clear();
  for (const dbs_column *col : columns) {
    const uint8_t *at = c->row + col->offset;
    out->insert(out->end(), at, at + col->size * (col->dept > 1 ? col->dept : 1));
  }
}

// A read by a walk's statement: the next row of the statement kept open when the cursor's row is
// still the last it gave, else the first of a new execution; the statement stays open after a
// row, and ends with the table's end.
int walk_row(dbs_cursor *c, dbs_statement *st, const std::vector<dbs_column *> &compared) {
  // The key and the row are built anew for each read; their room serves every read.
  static std::vector<uint8_t> key, row;
  column_bytes(c, compared, &key);
  if (!dbs_walk_goes_on(st, key)) {
    dbs_end_walk();
    if (dbs_exec_with_retry(c->row, c, st) < 0) return -1;
  }
  const dbs_dd *dd = c->table->dd;
  row.assign(c->row, c->row + (dd->row_len_mula > dd->row_len ? dd->row_len_mula : dd->row_len));
  if (dbs_fetch_with_retry(row.data(), c, st) < 0) {
    int32_t kept = dbs_errno;
    dbs_end_walk();
    dbs_stmt_break(st);
    dbs_errno = kept;
    return -1;
  }
  std::memcpy(c->row, row.data(), row.size());
  column_bytes(c, compared, &key);
  dbs_keep_walk(st, key);
  return 0;
}

// A read of row command 1 to 20 in the order of the cursor's index: its columns and then those of
// index 1 it lacks. db_first and db_last take the first row of that order forwards or backwards,
// db_gt to db_le the first row whose index columns compare so with the row's, db_next and db_prev
// the row after the buffer's in the whole order; db_eq and db_curr on index 1 and db_curr on any
// index are reads by the primary key. The even commands lock the row they read (a read-only
// transaction refuses them with 204). The row read replaces the buffer's; none: 110, db_eq 111.
int read_in_order(dbs_cursor *c, int op) {
  const dbs_dd *dd = c->table->dd;
  int key = c->order > 0 ? c->order : 1;
  int read = op & 1 ? op : op - 1;
  bool lock = !(op & 1);
  // Each read executes its statement (counted as an executed read): none is served from a cache
  // or from the rows of an earlier one.
  if (read == DB_CURR || (read == DB_EQ && key == 1)) {
    dbs_statistics_count(DBS_STAT_EXECUTED, 0);
    return dbs_read_by_primary_key(c, lock ? DB_EQ_LOCKED : DB_EQ);
  }
  const dbs_index *index = dbs_find_index_by_number(dd, key);
  if (!index) return illegal_key(dd, key);
  if (lock && (c->table->session->status & DBS_TRANS_READ_ONLY)) {
    dbs_errno = DBS_E_READ_ONLY;
    return -1;
  }
  // The columns compared and the index's whole order, their room kept from read to read.
  static std::vector<dbs_column *> compared, order;
  compared.clear();
  if (read == DB_NEXT || read == DB_PREV) dbs_index_order_columns(dd, key, &compared);
  else if (read >= DB_GT) compared.assign(index->parts, index->parts + index->n_parts);
  // db_gt and db_lt on an index whose parts are its whole order are db_next and db_prev.
  int walk = read == DB_NEXT || read == DB_PREV ? read : 0;
  if (read == DB_GT || read == DB_LT) {
    dbs_index_order_columns(dd, key, &order);
    if (compared == order) walk = read == DB_GT ? DB_NEXT : DB_PREV;
  }
  if (lock || dd->n_mlf || !dbs_server || !dbs_server->dialect.keeps_walks) walk = 0;
  uint32_t options = DBS_SO_ALL | dbs_ordered_read_options(walk ? walk : read, key) | (lock ? DBS_SO_LOCK : 0);
  if (dd->n_mlf) options |= DBS_SO_LANGUAGES;
  if (walk) options |= DBS_SO_WALK;
  dbs_statement *st =
      dbs_statement_get(c, DBS_STMT_SELECT, options, compared.data(), int(compared.size()), nullptr, 0);
  if (!st) return -1;
  dbs_statistics_count(DBS_STAT_EXECUTED, 0);
  if (!walk) return dbs_read_statement_row(c, st, read == DB_EQ);
  return walk_row(c, st, compared);
}

}  // namespace

int dbms_row_action(dbs_cursor *c, uint32_t command, const dbs_row_argument *rows) {
  const dbs_dd *dd = c->table->dd;
  int op = int(command & 0xFF);
  if (op >= DB_FIRST && op <= DB_LE_LOCKED) return read_in_order(c, op);
  if (op == DB_LOCK_REF) return dbs_read_by_primary_key(c, op);
  const dbs_index *primary = dbs_find_index_by_number(dd, 1);
  if (!primary) return dbms_refuse(DBS_E_ILLEGAL_STATE, "Row action", "\nTable %s has no primary index", dd->table_name);
  std::vector<dbs_column *> all;
  for (int i = 0; i < dd->n_columns; i++) all.push_back(&dd->columns[i]);
  dbs_statement *st = nullptr;
  switch (op) {
    case DB_DELETE:
      st = dbs_statement_get(c, DBS_STMT_DELETE, DBS_SO_BY_KEY | DBS_SO_KEY, primary->parts, primary->n_parts, nullptr, 0);
      return st ? dbs_stmt_exec(st, c->row, nullptr, 0) : -1;
    case DB_INSERT:
      st = dbs_statement_get(c, DBS_STMT_INSERT, 0, nullptr, 0, all.data(), int(all.size()));
      return st ? dbs_stmt_exec(st, nullptr, c->row, 0) : -1;
    case DB_UPDATE:
      if (!rows || !rows->rows) return dbms_refuse(DBS_E_ILLEGAL_STATE, "Row action", "\nUpdate without its rows");
      st = dbs_statement_get(c, DBS_STMT_UPDATE, DBS_SO_BY_KEY | DBS_SO_KEY, primary->parts, primary->n_parts,
                             all.data(), int(all.size()));
      return st ? dbs_stmt_exec(st, rows->rows, rows->rows + dd->row_len, 0) : -1;
    default:
      return dbms_refuse(DBS_E_ILLEGAL_STATE, "Row action", "\nRow command %d is not done by this layer", op);
  }
}
