// What the database layers (driver/sqlite/, driver/postgres/) share beyond the server record:
// the read-only start among the transaction commands, the answers the framework expects of a
// layer, and the report of a refusal.
#pragma once
#include <cstdint>

// The read-only start of a transaction (set_readonly), beside the commands of dbs_session.h.
inline constexpr uint32_t DBMS_TRANS_READ_ONLY = 2;

// Answers the framework handles itself (duplicate, locked, no table, table exists): a layer
// does not write them to the error log.
bool dbms_expected_answer(int32_t code);

// Sets dbs_errno to `code`, writes the formatted text to the error log under `keyword` (a
// driver message), and returns -1.
int dbms_refuse(int32_t code, const char *keyword, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
