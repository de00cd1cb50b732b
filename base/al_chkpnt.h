// Checkpoint log: a text file of timed lines (elapsed, user and system time since a snapshot)
// that the database layer writes around its operations; switched on by CHKPNT=1, written to
// CHKPNT_FILE or $VSE/log/chkpnt<pid>.log.
#pragma once
#include <cstdint>

struct ChkpntSnapshot {
  int32_t seconds;
  int32_t nanoseconds;  // milliseconds times 1,000,000
  int32_t user_ms;
  int32_t kernel_ms;
  int32_t level;
};

// Fills the snapshot when the log is on and enters one nesting level.
void chkpnt_snapshot(ChkpntSnapshot *out);
// Writes one line for the work since `start`; the level returns to start's level.
void chkpnt_write(const char *tag, const ChkpntSnapshot *start, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
