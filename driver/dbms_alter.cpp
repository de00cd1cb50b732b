// What both database layers do alike to alter a table: the statements of an alter-table
// description (indexes dropped, columns dropped, changed and added with their initial value,
// indexes created) in one transaction; a change of type either in place (ALTER COLUMN ... TYPE)
// or by a rebuild of the table (create, copy, drop, rename) where the engine has no such form.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/dbms.h"
#include "driver/dbs_alter.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "driver/dbs_stmt.h"

namespace {

const char *physical(const dbs_dd *dd) { return dbms_physical_name(dd); }
std::string quoted(const char *name) { return dbms_quoted(name); }
std::string quoted(const std::string &name) { return dbms_quoted(name.c_str()); }
std::string column_name(const dbs_column *c) { return quoted(dbs_column_db_name(c)); }

// The parts of a layer's column definition: the type, and what follows " DEFAULT ".
std::string type_of(const dbms_sql_runner &r, const dbs_column *c) {
  std::string d = dbms_column_definition(*r.dialect, c);
  return d.substr(0, d.find(" NOT NULL"));
}
std::string default_of(const dbms_sql_runner &r, const dbs_column *c) {
  std::string d = dbms_column_definition(*r.dialect, c);
  size_t at = d.find(" DEFAULT ");
  return at == std::string::npos ? "" : d.substr(at + 9);
}

// The SQL literal of a column's value: -1 with 512 when text holds a zero byte.
int literal(const dbms_sql_runner &r, const dbs_column *c, const uint8_t *value, std::string *out) {
  char number[64];
  if (dbms_is_integer(c)) {
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(dbms_get_integer(c, value)));
    *out = number;
  } else if (dbms_is_real(c)) {
    std::snprintf(number, sizeof number, "%.17g", dbms_get_real(c, value));
    *out = number;
  } else if (dbms_is_text(c)) {
    *out = "'";
    for (int i = 0; i < c->size; i++) {
      if (!value[i])
        return dbms_refuse(DBS_E_CORRUPT_DD, "Alter table", "\nThe initial value of %s holds a zero byte",
                           dbs_column_db_name(c));
      if (value[i] == '\'') *out += '\'';
      *out += char(value[i]);
    }
    *out += "'";
  } else {
    std::string hex;
    for (int i = 0; i < c->size; i++) {
      std::snprintf(number, sizeof number, "%02x", value[i]);
      hex += number;
    }
    std::string format = r.bytes_literal;
    size_t at = format.find("%s");
    *out = format.substr(0, at) + hex + format.substr(at + 2);
  }
  return 0;
}

// The definition of a created column: its type, NOT NULL, and its initial value as the default.
int created_definition(const dbms_sql_runner &r, const dbs_alter_created &c, std::string *out) {
  std::string value = default_of(r, c.column);
  if (c.initial && literal(r, c.column, c.initial, &value) < 0) return -1;
  *out = type_of(r, c.column) + " NOT NULL DEFAULT " + value;
  return 0;
}

bool touches_primary_key(const dbs_alter &a) {
  for (const dbs_index *x : a.dropped_indexes)
    if (x->number == 1) return true;
  for (const dbs_index *x : a.created_indexes)
    if (x->number == 1) return true;
  for (const dbs_column *c : a.dropped_columns)
    if (c->flags & DBS_COL_KEY) return true;
  return false;
}

const dbs_column *current_of(const dbs_alter &a, const dbs_column *next) {
  for (int i = 0; i < a.current->n_columns; i++)
    if (std::string(dbs_column_db_name(&a.current->columns[i])) == dbs_column_db_name(next)) return &a.current->columns[i];
  return nullptr;
}

// A current column's value converted to the new column's storage: text kept blank-padded to its
// new length, other classes cast.
std::string converted(const dbs_column *from, const dbs_column *to) {
  std::string name = column_name(from);
  if (from->type == to->type && from->size == to->size) return name;
  if (dbms_is_text(to)) return "substr(CAST(" + name + " AS TEXT) || '" + std::string(size_t(to->size), ' ') + "', 1, " +
                               std::to_string(to->size) + ")";
  if (dbms_is_integer(to)) return "CAST(" + name + " AS INTEGER)";
  if (dbms_is_real(to)) return "CAST(" + name + " AS REAL)";
  return "CAST(" + name + " AS BLOB)";
}

// The table made again from the new definition: its rows copied over, the new columns with
// their initial values, then its indexes.
int rebuild(const dbms_sql_runner &r, const dbs_alter &a, std::vector<std::string> *sql) {
  std::string table = physical(a.current);
  std::string scratch = table + "_alter";
  dbs_dd copy = *a.next;
  copy.physical_name = scratch.data();
  sql->push_back("DROP TABLE IF EXISTS " + quoted(scratch));
  sql->push_back(dbms_create_table_sql(*r.dialect, &copy));
  std::string columns, values;
  for (int i = 0; i < a.next->n_columns; i++) {
    const dbs_column *n = &a.next->columns[i];
    std::string value;
    if (const dbs_column *c = current_of(a, n)) {
      value = converted(c, n);
    } else {
      const dbs_alter_created *created = nullptr;
      for (const dbs_alter_created &x : a.created_columns)
        if (x.column == n) created = &x;
      if (!created || !created->initial) continue;  // the table's default
      if (literal(r, n, created->initial, &value) < 0) return -1;
    }
    columns += (columns.empty() ? "" : ", ") + column_name(n);
    values += (values.empty() ? "" : ", ") + value;
  }
  sql->push_back("INSERT INTO " + quoted(scratch) + " (" + columns + ") SELECT " + values + " FROM " + quoted(table));
  sql->push_back("DROP TABLE " + quoted(table));
  sql->push_back("ALTER TABLE " + quoted(scratch) + " RENAME TO " + quoted(table));
  for (int i = 0; i < a.next->n_indexes; i++)
    if (a.next->indexes[i].number != 1) sql->push_back(dbms_create_index_sql(a.next, &a.next->indexes[i], false));
  return 0;
}

// The change in place: indexes dropped, columns dropped, changed and added, indexes created.
int in_place(const dbms_sql_runner &r, const dbs_alter &a, std::vector<std::string> *sql) {
  std::string table = quoted(physical(a.current));
  std::string alter = "ALTER TABLE " + table + " ";
  for (const dbs_index *x : a.dropped_indexes)
    sql->push_back(x->number == 1 ? alter + "DROP CONSTRAINT IF EXISTS " + quoted(std::string(physical(a.current)) + "_pkey")
                                  : "DROP INDEX IF EXISTS " + quoted(dbms_index_name(a.current, x->number)));
  for (const dbs_column *c : a.dropped_columns) sql->push_back(alter + "DROP COLUMN " + column_name(c));
  for (const dbs_alter_modified &m : a.modified_columns) {
    std::string column = column_name(m.current);
    sql->push_back(alter + "ALTER COLUMN " + column + " DROP DEFAULT");
    sql->push_back(alter + "ALTER COLUMN " + column + " TYPE " + type_of(r, m.next) + " USING " + column +
                   "::" + type_of(r, m.next).substr(0, type_of(r, m.next).find(" COLLATE")));
    sql->push_back(alter + "ALTER COLUMN " + column + " SET DEFAULT " + default_of(r, m.next));
  }
  for (const dbs_alter_created &c : a.created_columns) {
    std::string definition;
    if (created_definition(r, c, &definition) < 0) return -1;
    sql->push_back(alter + "ADD COLUMN " + column_name(c.column) + " " + definition);
  }
  for (const dbs_index *x : a.created_indexes) {
    if (x->number != 1) {
      sql->push_back(dbms_create_index_sql(a.next, x, false));
      continue;
    }
    std::string parts;
    for (int p = 0; p < x->n_parts; p++) parts += (p ? "," : "") + column_name(x->parts[p]);
    sql->push_back(alter + "ADD PRIMARY KEY (" + parts + ")");
  }
  return 0;
}

}  // namespace

int dbms_alter_compare_columns(const dbs_column *current, const dbs_column *next) {
  return current->DbTp == next->DbTp && current->DbSz == next->DbSz ? 0 : 1;
}

int dbms_alter_compare_indexes(const dbs_index *current, const dbs_index *next) {
  for (int p = 0; p < current->n_parts && p < next->n_parts; p++)
    if (dbms_alter_compare_columns(current->parts[p], next->parts[p]) != 0) return 1;
  return 0;
}

int32_t dbms_alter_table(const dbms_sql_runner &r, dbs_session *s, dbs_alter *a, int32_t mode) {
  if (!s) {
    dbms_refuse(DBS_E_SESSION_ID, "Alter table", "\nAlter table of %s without a session", physical(a->current));
    return DBS_ALTER_ERROR;
  }
  // Every change below is one transaction: atomic whatever the mode asks.
  if (mode == DBS_ALTER_MODE_CHECK) return DBS_ALTER_OK;
  std::vector<std::string> sql;
  bool rebuilt = r.rebuild_to_modify && (!a->modified_columns.empty() || touches_primary_key(*a));
  if (rebuilt) {
    if (rebuild(r, *a, &sql) < 0) return DBS_ALTER_ERROR;
  } else {
    if (in_place(r, *a, &sql) < 0) return DBS_ALTER_ERROR;
  }
  return dbms_in_one_transaction(r, s, sql, "Alter table") < 0 ? DBS_ALTER_ERROR : DBS_ALTER_OK;
}
