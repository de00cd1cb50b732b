// Errors of the driver framework: the error number of the request (`dbs_errno`, driver/dbs_server.h),
// the codes the framework sets, the one driver message that explains a failure in the error log,
// the internal-exception report, and the process's high-resolution clock.
//
// A failing operation sets dbs_errno, may open a message with dbs_mesg_begin, appends details,
// flushes it with dbs_mesg_flush and returns -1. Callers pass the failure up unchanged.
#pragma once
#include <cstdint>

#include "base/db_errors.h"

// Reply codes: every database error number (base/db_errors.inc) as DBS_E_<NAME>.
enum : int32_t {
#define DB_ERROR(code, name, text) DBS_E_##name = VDB_E_##name,
#include "base/db_errors.inc"
#undef DB_ERROR
  DBS_E_SESSION_ID = VDB_E_NO_SERVER,  // the answer to a session id the driver does not know
};

// ---- The driver message -------------------------------------------------------------------

inline constexpr int DBS_MESG_SIZE = 20480;  // text beyond it is not written

// Opens a new message: keyword (null: "Message"), where it was begun, and dbs_errno as it is now.
void dbs_mesg_begin(const char *keyword, const char *source, int line);
// Appends printf-formatted text, opening a message with keyword "Message" when none is open.
// Returns the number of characters added.
int dbs_mesg_append(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes the open message into the error log (and, with log mode DEBUG, into the driver log) and
// closes it. Returns -1.
int dbs_mesg_flush(const char *source, int line);
// The text of the open message ("" when none is open); for the driver log and tests.
const char *dbs_mesg_text();

// ---- Internal exceptions ------------------------------------------------------------------

// Kinds (flags AND 0x3F) and the flag that flushes the report at once.
enum : uint32_t {
  DBS_EXC_ILLEGAL = 0,
  DBS_EXC_UNEXPECTED = 1,
  DBS_EXC_NOT_IMPLEMENTED = 2,
  DBS_EXC_FLUSH = 0x40,
};
// Argument type codes: each is followed by its value (int, int, int, const char *, double,
// const void *, int).
enum : int {
  DBS_ARG_OCTAL = 0,
  DBS_ARG_DECIMAL = 1,
  DBS_ARG_HEX = 2,
  DBS_ARG_TEXT = 3,
  DBS_ARG_REAL = 4,
  DBS_ARG_ADDRESS = 5,
  DBS_ARG_CHAR = 6,
};

// Sets dbs_errno to 215 and opens a message naming the kind and the arguments; flag 0x40
// flushes it. Returns -1 (also at once on an unknown type code, which ends the argument list).
int dbs_internal_exception(const char *source, int line, uint32_t flags, int argc, ...);
// "Illegal condition", "Unexpected condition", "Not implemented"; null for any other kind.
const char *dbs_exception_kind_name(int kind);

// ---- The clock ----------------------------------------------------------------------------

// A high-resolution, monotonic time.
void dbs_clock(int64_t *seconds, int64_t *nanoseconds);
// The arithmetic of dbs_clock: a counter value at a frequency (ticks per second; 0 = no counter,
// and then count is the wall clock in milliseconds).
void dbs_clock_split(uint64_t count, uint64_t frequency, int64_t *seconds, int64_t *nanoseconds);
