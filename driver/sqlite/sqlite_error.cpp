// SQLite's result codes as the framework's error numbers, and the report of a failed call.
#include <sqlite3.h>

#include <cstring>

#include "driver/dbms.h"
#include "driver/sqlite/sqlite_int.h"

namespace {
const char kSource[] = "sqlite_error";

// Result code (extended codes before their primary code) → dbs_errno, with the shell's text.
struct CodeRow {
  int rc;
  int32_t code;
};
constexpr CodeRow kCodes[] = {
    {SQLITE_CONSTRAINT_PRIMARYKEY, 100},  // "Duplicate value"
    {SQLITE_CONSTRAINT_UNIQUE, 100},
    {SQLITE_BUSY, 107},  // "Record is locked"
    {SQLITE_LOCKED, 107},
    {SQLITE_READONLY, DBS_E_READ_ONLY},  // "Transaction is read only" (PRAGMA query_only)
    {SQLITE_NOMEM, DBS_E_MEMORY},
    {SQLITE_MISMATCH, DBS_E_CORRUPT_DD},  // the table does not match its definition
    {SQLITE_CANTOPEN, 510},               // "Database not on"
    {SQLITE_PERM, 514},                   // "Security error; probably no permission"
    {SQLITE_AUTH, 514},
    {SQLITE_FULL, 523},  // "Database full, please contact your system administrator"
};
constexpr int32_t kGeneralError = 304;  // "General SQL error"

}  // namespace

int sqlite_error_code(int rc, const char *message) {
  for (const CodeRow &row : kCodes)
    if (rc == row.rc) return row.code;
  for (const CodeRow &row : kCodes)
    if ((rc & 0xFF) == row.rc) return row.code;
  // SQLite reports a missing or existing object as a plain error; only its text tells them.
  if ((rc & 0xFF) == SQLITE_ERROR && message) {
    if (std::strncmp(message, "no such table", 13) == 0) return DBS_E_NO_TABLE;
    if (std::strstr(message, " already exists")) return DBS_E_TABLE_EXISTS;
    // The layer's division and remainder functions fail a zero divisor as the shell does.
    if (std::strcmp(message, "Division by 0 in expression") == 0 || std::strcmp(message, "Modulo 0 in expression") == 0)
      return 306;
  }
  return kGeneralError;
}

int sqlite_fail(sqlite3 *db, int rc, const char *keyword, const char *step) {
  const char *message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (db) rc = sqlite3_extended_errcode(db);
  dbs_errno = sqlite_error_code(rc, message);
  if (dbms_expected_answer(dbs_errno)) return -1;
  dbs_mesg_begin(keyword, kSource, __LINE__);
  dbs_mesg_append("\n%s: SQLite error %d: %s", step, rc, message);
  return dbs_mesg_flush(kSource, __LINE__);
}

int sqlite_exec(sqlite3 *db, const char *sql, const char *keyword) {
  dbs_end_walk();  // a statement left executing must not hold up a transaction's end or a change
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? 0 : sqlite_fail(db, rc, keyword, sql);
}
