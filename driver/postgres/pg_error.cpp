// PostgreSQL's SQLSTATEs as the framework's error numbers, and the report of a failed call.
#include <cstring>

#include "driver/dbms.h"
#include "driver/postgres/pg_int.h"

namespace {
const char kSource[] = "pg_error";

// SQLSTATE, or its class (the first characters) → dbs_errno, with the shell's text. Full codes
// come before the classes that hold them.
struct StateRow {
  const char *state;
  int32_t code;
};
constexpr StateRow kStates[] = {
    {"23505", 100},                 // unique_violation: "Duplicate value"
    {"55P03", 107},                 // lock_not_available (lock_timeout): "Record is locked"
    {"40P01", 107},                 // deadlock_detected
    {"40001", 107},                 // serialization_failure
    {"25006", DBS_E_READ_ONLY},     // read_only_sql_transaction
    {"25P02", DBS_E_ABORTED},       // in_failed_sql_transaction: "Current transaction is aborted"
    {"42P01", DBS_E_NO_TABLE},      // undefined_table
    {"42P07", DBS_E_TABLE_EXISTS},  // duplicate_table (indexes too)
    {"42703", DBS_E_CORRUPT_DD},    // undefined_column: the table does not match its definition
    {"42804", DBS_E_CORRUPT_DD},    // datatype_mismatch
    {"22001", DBS_E_CORRUPT_DD},    // string_data_right_truncation
    {"21000", 310},                 // cardinality_violation: a scalar subquery of two rows
    {"22011", 309},                 // substring_error: a negative length
    {"22012", 306},                 // division_by_zero
    {"22003", 205},                 // numeric_value_out_of_range
    {"42501", 514},                 // insufficient_privilege: "Security error; probably no permission"
    {"53100", 523},                 // disk_full: "Database full, please contact your system administrator"
    {"53200", DBS_E_MEMORY},        // out_of_memory
    {"08", 522},                    // connection exception: "Database driver lost connection to the database"
    {"57P", 522},                   // the server shut down or crashed
    {"28", 540},                    // invalid authorization: "Database logon denied, please contact ..."
};
constexpr int32_t kGeneralError = 304;  // "General SQL error"

}  // namespace

int pg_error_code(const char *sqlstate) {
  if (!sqlstate) return 522;
  for (const StateRow &row : kStates)
    if (std::strncmp(sqlstate, row.state, std::strlen(row.state)) == 0) return row.code;
  return kGeneralError;
}

int pg_fail(PGconn *conn, PGresult *result, const char *keyword, const char *step) {
  const char *field = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string state = field ? field : "";
  std::string message =
      result && *PQresultErrorMessage(result) ? PQresultErrorMessage(result) : PQerrorMessage(conn);
  // Without a result or an SQLSTATE the connection itself failed.
  dbs_errno = field ? pg_error_code(state.c_str()) : (PQstatus(conn) == CONNECTION_BAD ? 522 : kGeneralError);
  PQclear(result);
  if (dbms_expected_answer(dbs_errno)) return -1;
  dbs_mesg_begin(keyword, kSource, __LINE__);
  dbs_mesg_append("\n%s: PostgreSQL error %s: %s", step, field ? state.c_str() : "-", message.c_str());
  return dbs_mesg_flush(kSource, __LINE__);
}

int pg_exec(PGconn *conn, const char *sql, const char *keyword) {
  pg_settle(conn);
  PGresult *result = PQexec(conn, sql);
  ExecStatusType status = PQresultStatus(result);
  if (result && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)) {
    PQclear(result);
    return 0;
  }
  return pg_fail(conn, result, keyword, sql);
}
