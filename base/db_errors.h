// The database error numbers, one list (db_errors.inc) for the texts of al_db_errtext, the
// shell's database layer, the driver protocol's codec and the drivers: vdb_errno and every reply
// code of the protocol take these names.
#pragma once
#include <cstdint>

enum : int32_t {
#define DB_ERROR(code, name, text) VDB_E_##name = code,
#include "base/db_errors.inc"
#undef DB_ERROR
};

// The ranges of the reference errors and of the fatal errors (a fatal error ends the transaction).
inline constexpr int32_t VDB_E_REFERENCE_FIRST = 600;
inline constexpr int32_t VDB_E_REFERENCE_LAST = 649;
inline constexpr int32_t VDB_E_FATAL_FIRST = 850;
inline constexpr int32_t VDB_E_FATAL_LAST = 899;
