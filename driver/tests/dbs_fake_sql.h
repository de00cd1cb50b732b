// A database layer of the tests for the statement layer and the row actions: one table kept in
// memory (rows by the bytes of their key), SQL-cursor slots that record what they are asked and
// answer from it, and an optional failure (such as "Record is locked") for every execute.
#pragma once
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_stmt.h"
#include "driver/tests/dbs_fake_layer.h"

namespace fake_sql {

// The rows of the fake table by their key bytes (the columns of index 1), whole rows as bytes.
inline std::map<std::string, std::vector<uint8_t>> &Rows() {
  static std::map<std::string, std::vector<uint8_t>> rows;
  return rows;
}
inline int32_t &ExecFailure() {  // the dbs_errno every execute fails with (0: none)
  static int32_t code = 0;
  return code;
}
inline int &Executes() {
  static int n = 0;
  return n;
}

struct Cursor : dbms_statement_state {
  std::vector<std::vector<uint8_t>> result;
  size_t next = 0;
};

inline std::string KeyOf(const dbs_statement *st, const std::vector<dbs_bind> &binds) {
  std::string key;
  for (const dbs_bind &b : binds) key.append(reinterpret_cast<const char *>(b.value), size_t(b.column->size));
  return key;
}
inline std::string KeyOfRow(const dbs_dd *dd, const uint8_t *row) {
  const dbs_index *primary = dbs_find_index_by_number(dd, 1);
  std::string key;
  for (int i = 0; i < primary->n_parts; i++)
    key.append(reinterpret_cast<const char *>(row + primary->parts[i]->offset), size_t(primary->parts[i]->size));
  return key;
}
inline std::string Shown(const std::string &key) { return key.substr(0, key.find_last_not_of(' ') + 1); }

inline int Open(int kind, dbs_statement *st) {
  dbs_test::Calls().push_back("open " + std::to_string(kind));
  st->dbms = new Cursor;
  return 0;
}

inline int Exec(dbs_statement *st, int *) {
  Executes()++;
  if (ExecFailure()) {
    dbs_errno = ExecFailure();
    return -1;
  }
  auto *c = static_cast<Cursor *>(st->dbms);
  const dbs_dd *dd = dbs_stmt_dd(st);
  std::string table = dd->table_name;
  switch (st->kind) {
    case DBS_STMT_SELECT: {
      c->result.clear();
      c->next = 0;
      if (st->condition.empty()) {
        for (auto &row : Rows()) c->result.push_back(row.second);
      } else if (auto it = Rows().find(KeyOf(st, st->condition)); it != Rows().end()) {
        c->result.push_back(it->second);
      }
      return 0;
    }
    case DBS_STMT_INSERT: {
      const uint8_t *row = st->value_base;
      std::string key = KeyOfRow(dd, row);
      dbs_test::Calls().push_back("insert " + table + " " + Shown(key));
      if (Rows().count(key)) {
        dbs_errno = 100;
        return -1;
      }
      Rows()[key].assign(row, row + dd->row_len);
      st->rows_affected = 1;
      return 0;
    }
    case DBS_STMT_UPDATE: {
      std::string key = KeyOf(st, st->condition);
      dbs_test::Calls().push_back("update " + table + " " + Shown(key) + " (" + std::to_string(st->set.size()) + ")");
      auto it = Rows().find(key);
      if (it == Rows().end()) return 0;
      for (const dbs_bind &b : st->values) std::memcpy(&it->second[size_t(b.column->offset)], b.value, size_t(b.column->size));
      st->rows_affected = 1;
      return 0;
    }
    default: {
      std::string key = KeyOf(st, st->condition);
      dbs_test::Calls().push_back("delete " + table + " " + Shown(key));
      st->rows_affected = int64_t(Rows().erase(key));
      return 0;
    }
  }
}

inline int Fetch(dbs_statement *st) {
  auto *c = static_cast<Cursor *>(st->dbms);
  if (c->next >= c->result.size()) {
    dbs_errno = 110;
    return -1;
  }
  const std::vector<uint8_t> &row = c->result[c->next++];
  for (const dbs_bind &b : st->output)
    if (size_t(b.column->offset + b.column->size) <= row.size())
      std::memcpy(b.value, &row[size_t(b.column->offset)], size_t(b.column->size));
  return 0;
}

inline int Break(dbs_statement *) {
  dbs_test::Calls().push_back("break");
  return 0;
}

inline int Close(dbs_statement *st) {
  dbs_test::Calls().push_back("close " + std::to_string(st->kind));
  delete static_cast<Cursor *>(st->dbms);
  st->dbms = nullptr;
  return 0;
}

// The slots into a server record, the table emptied.
inline void Install(dbms_operations *server) {
  server->slots.open_sql_cursor = Open;
  server->slots.exec_sql_cursor = Exec;
  server->slots.fetch_sql_cursor = Fetch;
  server->slots.break_sql_cursor = Break;
  server->slots.close_sql_cursor = Close;
  Rows().clear();
  ExecFailure() = 0;
  Executes() = 0;
}

}  // namespace fake_sql
