// Measuring the driver: profiling writes every row action and SQL statement that took longer
// than a threshold into a profile log; statistics count and time every action per command class
// and write a summary into a statistics log at a fixed interval. Both are switched by resources
// the driver program names (their change callbacks are below); a timer stack of ten nested
// start times serves both.
#pragma once
#include <cstdint>

struct dbs_cursor;

// ---- Command classes (what a timer or profile line is counted under) --------------------------

// Row commands are their command byte (1-30); table commands and transaction commands follow.
inline constexpr int DBS_CLASS_TABLE = 100;        // + table command byte
inline constexpr int DBS_CLASS_TRANSACTION = 200;  // + transaction command byte
inline constexpr int DBS_CLASS_LIMIT = 256;

// The clock of every measurement: microseconds of the high-resolution clock (dbs_clock).
int64_t dbs_measure_now_us();

// ---- Timer stack ----------------------------------------------------------------------------

inline constexpr int DBS_TIMER_DEPTH = 10;
// Starts a timer: its index, or -1 (nothing measured) when ten are running.
int dbs_timer_push(int *index);
// Stops the timer of `index`: its time in microseconds (0 for index -1).
int64_t dbs_timer_pop(int index);
int dbs_timer_depth();

// ---- Profiling ------------------------------------------------------------------------------

// Profile phases (bits 0x01 ... 0x20 of the measured mask).
enum : int {
  DBS_PHASE_OPEN = 0,
  DBS_PHASE_EXECUTE = 1,
  DBS_PHASE_FETCH = 2,
  DBS_PHASE_CLOSE = 3,
  DBS_PHASE_DBMS = 4,    // a row command of the database layer
  DBS_PHASE_ACTION = 5,  // the whole action
  DBS_PHASE_COUNT = 6,
};
// Change callback of the profiling resource: a negative value ends profiling, another starts it
// (threshold in seconds) with its log. 0, or -1 with 850 when the log cannot be opened.
int dbs_profiling_changed();
void dbs_profiling_end();
bool dbs_profiling_on();
// A profile line of a row action: begun for the cursor and command class, phases added, written
// when a phase reached the threshold.
void dbs_profile_begin(const dbs_cursor *cursor, int command_class);
void dbs_profile_phase(int phase, int64_t microseconds);
void dbs_profile_write();
// An SQL statement's phase that took longer than the threshold is logged with its text.
void dbs_profile_sql(const char *phase_text, int64_t microseconds, const char *sql);

// ---- Statistics -----------------------------------------------------------------------------

// Events of dbs_statistics_count.
enum : int {
  DBS_STAT_OPENED = 1,
  DBS_STAT_CLOSED = 2,
  DBS_STAT_PARSE = 3,
  DBS_STAT_BIND = 4,
  DBS_STAT_DEFINE = 5,
  DBS_STAT_EXECUTE = 6,
  DBS_STAT_FETCH = 7,
  DBS_STAT_FORCED_CLOSE = 8,
  DBS_STAT_CACHED = 9,
  DBS_STAT_FETCHED = 10,
  DBS_STAT_EXECUTED = 11,
  DBS_STAT_READ = 12,
  DBS_STAT_LOCK = 13,
  DBS_STAT_UPDATE = 14,  // updates, table and transaction commands: by the current class
  DBS_STAT_LOGON = 15,
  DBS_STAT_LOGOFF = 16,
  DBS_STAT_EXTRA = 17,
};
// Change callback of the statistics resource: a negative value ends statistics (writing the
// record once more), another starts them with the whole seconds as interval. 0, or -1 with 501.
int dbs_statistics_changed();
void dbs_statistics_end();
bool dbs_statistics_on();
// The statistics timer of one action of a class; the stop writes the log when the interval passed.
void dbs_timer_start(int command_class);
void dbs_timer_stop();
// Counts an event with a time (microseconds) under the class of the running timer.
void dbs_statistics_count(int event, int64_t microseconds);
// Writes the summary and starts the counters again: 0, or -1 when the log cannot be written.
int dbs_statistics_write();

// ATT_SERVER and DET_SERVER: the two resources of the driver program added to the driver resource
// set (with their log-name resources) and switched as they say; and both ended.
int dbs_measuring_attach();
void dbs_measuring_detach();

#ifdef NTV_TEST_SEAMS
// A clock of the test's own (microseconds) instead of the system's; null restores it.
void dbs_profile_set_clock_for_test(int64_t (*now_us)());
#endif
