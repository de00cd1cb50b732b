// Profiling and statistics of the driver: the timer stack, the profile log of slow actions and
// statements, the counters per command class and the statistics log written at an interval.
#include "driver/dbs_profile.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>
#include <string>

#include "base/al_log.h"
#include "base/al_res.h"
#include "base/al_tmp.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_resources.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "proto/dbp_names.h"

namespace {

const char kSource[] = "dbs_profile";

// Both parts of the clock become one integer count of microseconds, and what lies below a
// microsecond is cut off: 2 s and 1500 ns give 2000001.
int64_t system_now_us() {
  int64_t s, ns;
  dbs_clock(&s, &ns);
  return s * 1000000 + ns / 1000;
}
// Timers, interval checks and dbs_measure_now_us read the time through this pointer, so replacing
// it moves all of them together. It must not be null; the test setter puts system_now_us back for
// a null argument.
int64_t (*now_us)() = system_now_us;

// ---- Timer stack ----------------------------------------------------------------------------

int64_t timer_start[DBS_TIMER_DEPTH];
int timers = 0;  // running timers, counted beyond the depth too

// ---- Log files ------------------------------------------------------------------------------

std::string local_stamp(bool milliseconds) {
  // Stamps read the real-time clock directly, so a clock put into now_us changes the measured
  // durations but not the dates printed in the logs.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  char text[64];
  // The milliseconds are cut, not rounded: 45999999 ns prints as 045, and 999999999 ns as 999, so
  // the field keeps its three digits.
  if (milliseconds)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d[%02d:%02d:%02d.%03d]", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(ts.tv_nsec / 1000000));
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d[%02d:%02d:%02d]", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// Opens a log for appending ("$$" in the name is the process id). A failure is logged with its
// cause under `keyword` and gives null with dbs_errno 850.
FILE *open_log(const char *name, const char *keyword) {
  char path[300];
  // This check comes before any system call, so there is no errno to report and ENAMETOOLONG is
  // named by hand. The message shows the name as given, since no finished path exists.
  if (!dbs_log_file_name(name, int(getpid()), path, sizeof path)) {
    Log_mesg(kSource, __LINE__, keyword, 0, "\nError %d opening '%s'. (the name is too long)", ENAMETOOLONG, name);
    dbs_errno = DBS_E_ABORTED;
    return nullptr;
  }
  // Opened as the driver's own file only: never through a planted link or another user's file.
  int fd = al_open_own_file(path, true);
  FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
  // fdopen takes over the descriptor only when it succeeds; after a failure it is still owned here
  // and would leak if not closed.
  if (fd >= 0 && !f) close(fd);
  if (!f) {
    // Copied first, because the logging call and strerror may change errno before it is printed.
    int e = errno;
    Log_mesg(kSource, __LINE__, keyword, 0, "\nError %d opening '%s'. (%s)", e, path, std::strerror(e));
    dbs_errno = DBS_E_ABORTED;
  }
  return f;
}

// The value of a real resource and of the text resource beside it ("<name>_name").
double profiling_value = -1, statistics_value = -1;
// The addresses of these pointers are handed to the resource set, which fills them. They can still
// be null when a change callback runs, so the callbacks test them through text_of, where null and
// empty count the same.
char *profiling_name = nullptr, *statistics_name = nullptr;

const char *text_of(char *const *v) { return *v ? *v : ""; }

// ---- Profiling ------------------------------------------------------------------------------

struct Profile {
  // Owned, but as a plain pointer: deleting a Profile does not close it. dbs_profiling_end closes
  // it, and dbs_profiling_changed hands it on to the next Profile.
  FILE *file = nullptr;
  double threshold = 0;          // seconds
  // Summed microseconds per phase; a value counts only when its bit in mask is set, so a measured
  // zero differs from a phase that did not run.
  int64_t phases[DBS_PHASE_COUNT] = {};
  unsigned mask = 0;             // phases measured
  // True from dbs_profile_begin to dbs_profile_write; phase times arriving outside that span are
  // ignored.
  bool active = false;
  int command_class = 0;
  // Borrowed. dbs_profile_write reads the table name through it, so the cursor must live until the
  // action's line is written.
  const dbs_cursor *cursor = nullptr;
};
// Null means profiling is off, which is the first thing the profiling functions test.
Profile *profile = nullptr;

// The command name of a class without its prefix ("R_", "T_", "D_").
const char *class_name(int command_class) {
  // The highest range is tested first, because a transaction class also lies above
  // DBS_CLASS_TABLE. Class 203 asks for transaction command 3, 101 for table command 1, and 22 for
  // row command 22.
  const char *name = command_class >= DBS_CLASS_TRANSACTION ? dbs_db_command_name(command_class - DBS_CLASS_TRANSACTION)
                     : command_class >= DBS_CLASS_TABLE   ? dbs_table_command_name(command_class - DBS_CLASS_TABLE)
                                                          : dbs_row_command_name(command_class);
  // A prefix is cut only when something remains after it: "R_X" becomes "X", while a name of two
  // characters or fewer is returned whole.
  return std::strlen(name) > 2 && name[1] == '_' ? name + 2 : name;
}

// ---- Statistics -----------------------------------------------------------------------------

struct Counter {
  int32_t count = 0;
  int64_t us = 0;
  // Each call counts one event, even when its time is 0, so events without a measured time still
  // show in the counts and pull the average down.
  void add(int64_t t) {
    count++;
    us += t;
  }
};
struct Statistics {
  // Stays null until the first summary is written; switching statistics on does not open the log.
  FILE *file = nullptr;
  int32_t interval = 0;  // seconds
  int64_t start_us = 0;  // of the interval; 0 not started
  // Indexed directly by the event numbers DBS_STAT_OPENED to DBS_STAT_FETCH, which leaves element
  // 0 unused.
  Counter cursor[8];     // events 1-7
  Counter forced_close;
  Counter by_class[DBS_CLASS_LIMIT][6];  // read, cached, fetched, executed, lock, update/command
  Counter extra[DBS_CLASS_LIMIT];
  Counter logon, logoff;
};
// Null means statistics are off. dbs_timer_stop may set it to null when the log fails, so the
// pointer must not be held across that call.
Statistics *stats = nullptr;
// Set by dbs_timer_start and left standing after the stop; events are booked under it. It is kept
// within 0 to DBS_CLASS_LIMIT - 1, because it indexes by_class and extra without a further check.
int current_class = 0;
// Keeps a start inside a running action from changing the class or clearing the timer stack.
bool timer_running = false;

// Positions in the second dimension of by_class; their order must match the array of six counters
// there.
enum { READ = 0, CACHED = 1, FETCHED = 2, EXECUTED = 3, LOCK = 4, UPDATE = 5 };

// The read classes of the statistics' columns: First Last Next Prev Curr Great Gteq Equal Less Eqle.
constexpr int kReadColumns[10][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {15, 16}, {9, 10}, {11, 12}, {13, 14}, {17, 18}, {19, 20}};

// Adds the two command classes that share a column. For column 0 these are classes 1 and 2, so 3
// and 4 reads give a count of 7. It reads stats unchecked, so statistics must be on.
Counter read_column(int column, int what) {
  Counter c;
  for (int cls : kReadColumns[column]) {
    c.count += stats->by_class[cls][what].count;
    c.us += stats->by_class[cls][what].us;
  }
  return c;
}
double seconds(int64_t us) { return double(us) / 1000000.0; }
// The test avoids a division by zero for actions that did not occur. Four events of 2000000
// microseconds together give 0.5 seconds.
double average(const Counter &c) { return c.count ? seconds(c.us) / c.count : 0.0; }

// Counts and times are added separately, so an average of the result is weighted by the number of
// events. The parts are copies, which lets a caller pass its own running total and assign the
// result back to it.
Counter sum(std::initializer_list<Counter> parts) {
  Counter c;
  for (const Counter &p : parts) c.count += p.count, c.us += p.us;
  return c;
}

}  // namespace

int64_t dbs_measure_now_us() { return now_us(); }

// ---- Timer stack ----------------------------------------------------------------------------

int dbs_timer_push(int *index) {
  // The count goes up even when no slot is free. The eleventh nested push gets i = 10 and index -1
  // and leaves timers at 11, so its own pop brings the count back to 10 without freeing a slot an
  // outer timer still uses.
  int i = timers++;
  if (i >= DBS_TIMER_DEPTH) {
    *index = -1;
    return -1;
  }
  timer_start[i] = now_us();
  *index = i;
  return i;
}

// Timers must be popped in reverse order of their pushes, because only the count is lowered. If
// slot 0 were popped while slot 1 runs, the next push would take slot 1 again and overwrite its
// start time. An index of -1 must be popped as well, to keep the count level.
int64_t dbs_timer_pop(int index) {
  // dbs_timer_start sets the count to 0, so a pop of a timer pushed before it can arrive here at
  // 0; the test keeps the next push from getting a negative slot.
  if (timers > 0) timers--;
  if (index < 0 || index >= DBS_TIMER_DEPTH) return 0;
  return now_us() - timer_start[index];
}

int dbs_timer_depth() { return timers; }

// ---- Profiling ------------------------------------------------------------------------------

bool dbs_profiling_on() { return profile != nullptr; }

// Does nothing when profiling is off, so it can be called again or before any start. A measurement
// in progress is dropped without a line.
void dbs_profiling_end() {
  if (!profile) return;
  if (profile->file) {
    std::fprintf(profile->file, "\n%s: Profiling turned off", local_stamp(false).c_str());
    std::fclose(profile->file);
  }
  delete profile;
  profile = nullptr;
}

// Serves as the callback of both the value and the log-name resource and is called directly on
// attach, so it may run when only one of them is set. Without a server, a resource name or a log
// name it returns 0 and changes nothing.
int dbs_profiling_changed() {
  if (!dbs_server || !dbs_server->profiling_resource || !*text_of(&profiling_name)) return 0;
  if (profiling_value < 0) {
    dbs_profiling_end();
    return 0;
  }
  // An open log moves to the new Profile, so a new threshold goes on in the same file; the log
  // name is used only when no file is open.
  FILE *kept = profile ? profile->file : nullptr;
  // The old object goes with its half-measured action, if there is one: the new Profile starts
  // inactive, and the pending dbs_profile_write then returns at once.
  delete profile;
  profile = new Profile;
  profile->file = kept ? kept : open_log(profiling_name, "Open Profile Log");
  if (!profile->file) {
    // Without a log profiling is off altogether, so no later call meets a Profile whose file is
    // null.
    delete profile;
    profile = nullptr;
    return -1;
  }
  profile->threshold = profiling_value;
  std::fprintf(profile->file, "\n%s: Profiling value = %.2f sec", local_stamp(false).c_str(), profiling_value);
  std::fflush(profile->file);
  return 0;
}

void dbs_profile_begin(const dbs_cursor *cursor, int command_class) {
  if (!profile) return;
  // The outer action keeps its measurement: a nested begin only leaves a debug warning, and its
  // phases are added to the line already begun.
  if (profile->active) {
    dbs_log_debug_printf("\nWarning : profiling already active : %d", profile->command_class);
    return;
  }
  profile->active = true;
  // Both the mask and the sums are cleared, since the same Profile object serves one action after
  // another.
  profile->mask = 0;
  std::memset(profile->phases, 0, sizeof profile->phases);
  profile->command_class = command_class;
  profile->cursor = cursor;
}

// Times of one phase add up: two fetches of 2000 and 3000 microseconds leave 5000. Phase numbers
// outside 0 to DBS_PHASE_COUNT - 1 are dropped, as they would index past the array.
void dbs_profile_phase(int phase, int64_t microseconds) {
  if (!profile || !profile->active || phase < 0 || phase >= DBS_PHASE_COUNT) return;
  profile->phases[phase] += microseconds;
  profile->mask |= 1u << phase;
}

void dbs_profile_write() {
  if (!profile || !profile->active) return;
  // Cleared before the threshold test, so that a quick action, which writes nothing, still makes
  // room for the next begin.
  profile->active = false;
  bool slow = false;
  // One measured phase at or above the threshold is enough, and the phases are not added up. With
  // a threshold of 0.5, phases of 0.3 and 0.3 seconds write nothing, while 0.1 and 0.5 do. A
  // threshold of 0 logs every action that measured a phase.
  for (int p = 0; p < DBS_PHASE_COUNT; p++)
    if ((profile->mask & (1u << p)) && seconds(profile->phases[p]) >= profile->threshold) slow = true;
  if (!slow) return;
  const dbs_cursor *c = profile->cursor;
  // An action may have no cursor or no table; its line then shows "?" and company 000.
  const dbs_dd *dd = c && c->table ? c->table->dd : nullptr;
  char head[160];
  std::snprintf(head, sizeof head, "\n<%5d> %-7s %s%03d %d %-7s:", int(getpid()), dbs_product_name(),
                dd ? dd->table_name : "?", dd ? dd->compnr : 0, 1, class_name(profile->command_class));
  std::string text = head;
  for (int p = 0; p < DBS_PHASE_COUNT; p++) {
    // A phase that was not measured leaves no blank column, so the figures are the measured phases
    // in the order of their numbers. 1234567 microseconds print as 1.235, right-aligned in seven
    // places.
    if (!(profile->mask & (1u << p))) continue;
    char v[32];
    std::snprintf(v, sizeof v, "%7.3f", seconds(profile->phases[p]));
    text += v;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::fputs(text.c_str(), profile->file);
  // Flushed line by line, so the log can be followed while the process runs and keeps its last
  // lines if the process dies.
  std::fflush(profile->file);
}

void dbs_profile_sql(const char *phase_text, int64_t microseconds, const char *sql) {
  // Only needs profiling to be on: a statement is logged on its own, whether or not an action was
  // begun.
  if (!profile) return;
  dbs_log_debug_printf("\nProf timer %d, start %d, stop %d, diff %d, sec %f", dbs_timer_depth(), 0,
                       int(microseconds), int(microseconds), seconds(microseconds));
  // Here the time must be above the threshold, while an action line is also written for an equal
  // time: with 0.5, a statement of exactly 500000 microseconds is not logged.
  if (seconds(microseconds) <= profile->threshold) return;
  const char *session = "?";
  // A session that cannot be found does not stop the entry; it is written with "?" as the name,
  // after a message when a server exists.
  if (dbs_session *s = dbs_server ? dbs_find_session(dbs_server->session_id) : nullptr) {
    session = s->name;
  } else if (dbs_server) {
    Log_mesg(kSource, __LINE__, "Invalid session id", 0, "Invalid session id %d received.", dbs_server->session_id);
  }
  FILE *f = profile->file;
  std::fprintf(f, "\n------ Profiling value exceeded -----");
  std::fprintf(f, "\n<%s><%s>:%s: ", dbs_product_name(), session, local_stamp(true).c_str());
  std::fprintf(f, "\nTime (%s) : %f seconds", phase_text, seconds(microseconds));
  std::fprintf(f, "\nSQL statement:\n%s", sql ? sql : "");
  std::fprintf(f, "\n-------------------------------------");
  std::fflush(f);
}

// ---- Statistics -----------------------------------------------------------------------------

bool dbs_statistics_on() { return stats != nullptr; }

// The summary has to come before the file is closed and the counters are deleted.
// dbs_statistics_write opens the log if no summary was written yet, so even a short run leaves
// one.
void dbs_statistics_end() {
  if (!stats) return;
  // A last summary that cannot be written is logged; it is no failure of what ends them.
  int32_t kept = dbs_errno;
  dbs_statistics_write();
  dbs_errno = kept;
  if (stats->file) std::fclose(stats->file);
  delete stats;
  stats = nullptr;
}

int dbs_statistics_changed() {
  if (!dbs_server || !dbs_server->statistics_resource || !*text_of(&statistics_name)) return 0;
  if (statistics_value < 0) {
    dbs_statistics_end();
    return 0;
  }
  FILE *kept = stats ? stats->file : nullptr;
  // The counters gathered so far go without a summary; only the open file carries over. start_us
  // is 0 again, so the next action begins a new interval.
  delete stats;
  stats = new (std::nothrow) Statistics;
  if (!stats) {
    // At this point no Statistics object holds the file any more, so it would leak if it were not
    // closed here.
    if (kept) std::fclose(kept);
    dbs_errno = DBS_E_MEMORY;
    return -1;
  }
  stats->file = kept;
  // The fraction is cut off: 90.7 gives 90 seconds, and 0.5 gives 0, with which each
  // dbs_timer_stop writes a summary.
  stats->interval = int32_t(statistics_value);
  return 0;
}

void dbs_timer_start(int command_class) {
  if (!stats || timer_running) return;
  // Starts the timer stack afresh for each action. A path that left without its pop would
  // otherwise hold a slot for good, and ten of these would end all measuring. Indexes pushed
  // before this call are no longer valid.
  timers = 0;
  // A class outside the table is booked under 0, because the value is used as an array index
  // later.
  current_class = command_class >= 0 && command_class < DBS_CLASS_LIMIT ? command_class : 0;
  // The interval begins with the first action after statistics were switched on, not with the
  // switching itself.
  if (stats->start_us == 0) stats->start_us = now_us();
  timer_running = true;
}

void dbs_timer_stop() {
  if (!stats || !timer_running) return;
  timer_running = false;
  // The interval is checked only here, so an idle process writes no summary until its next action
  // ends. The product is taken in 64 bits: 3600 seconds are 3600000000 microseconds, more than an
  // int32_t holds.
  if (stats->interval >= 0 && now_us() - stats->start_us >= int64_t(stats->interval) * 1000000) {
    // A log that cannot be written switches the statistics off (its cause is logged); the action
    // measured keeps its own answer.
    int32_t kept = dbs_errno;
    int written = dbs_statistics_write();
    dbs_errno = kept;
    if (written < 0) {
      // The file is null when the log could not be opened and still open when a write to it
      // failed, so it is closed only in the second case.
      if (stats->file) std::fclose(stats->file);
      delete stats;
      stats = nullptr;
      return;
    }
    // Counted from after the write, so a late summary does not shorten the next interval.
    // dbs_statistics_write itself leaves the start as it was.
    stats->start_us = now_us();
  }
}

void dbs_statistics_count(int event, int64_t us) {
  if (!stats) return;
  // Points at the six counters of the current class; the events below choose one of them, while
  // cursor, logon and logoff events are counted without regard to class.
  Counter *by = stats->by_class[current_class];
  switch (event) {
    case DBS_STAT_OPENED: case DBS_STAT_CLOSED: case DBS_STAT_PARSE: case DBS_STAT_BIND:
    case DBS_STAT_DEFINE: case DBS_STAT_EXECUTE: case DBS_STAT_FETCH: stats->cursor[event].add(us); break;
    case DBS_STAT_FORCED_CLOSE: stats->forced_close.add(us); break;
    case DBS_STAT_CACHED: by[CACHED].add(us); break;
    case DBS_STAT_FETCHED: by[FETCHED].add(us); break;
    case DBS_STAT_EXECUTED: by[EXECUTED].add(us); break;
    case DBS_STAT_READ: by[READ].add(us); break;
    case DBS_STAT_LOCK: by[LOCK].add(us); break;
    case DBS_STAT_UPDATE: by[UPDATE].add(us); break;
    case DBS_STAT_LOGON: stats->logon.add(us); break;
    case DBS_STAT_LOGOFF: stats->logoff.add(us); break;
    case DBS_STAT_EXTRA: stats->extra[current_class].add(us); break;
    default: break;
  }
}

int dbs_statistics_write() {
  if (!stats) return 0;
  // The log is opened by the first summary and then kept open for the later ones.
  if (!stats->file) stats->file = open_log(statistics_name, "Open Statistics Log");
  FILE *f = stats->file;
  // Returns before the counters are touched, so what was gathered is still there after a failed
  // open.
  if (!f) return -1;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  std::fprintf(f, "\n<%d> %04d-%02d-%02d[%02d:%02d:%02d]: Statistics [interval = %d]\n", int(getpid()),
               t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, stats->interval);
  std::fprintf(f, "\n                            C U R S O R S");
  std::fprintf(f, "\n         Opened  Closed   Parse    Bind  Define Execute   Fetch");
  const char *cursor_labels[3] = {"\nCount   ", "\nTime(s) ", "\nAvg     "};
  for (int what = 0; what < 3; what++) {
    std::fprintf(f, "%s", cursor_labels[what]);
    for (int i = 1; i <= 7; i++) {
      const Counter &c = stats->cursor[i];
      // The first column goes without the leading blank because the row label already ends at the
      // right place.
      if (what == 0) std::fprintf(f, i > 1 ? " %7d" : "%7d", c.count);
      else std::fprintf(f, i > 1 ? " %7.2f" : "%7.2f", what == 1 ? seconds(c.us) : average(c));
    }
  }

  std::fprintf(f, "\n\n                           D A T A B A S E");
  std::fprintf(f, "\n                First  Last  Next  Prev  Curr Great  Gteq Equal  Less  Eqle Equal*");
  // Gathered once up front, as the detail rows, the summary and the percentages below all use the
  // same figures.
  Counter reads[10], cached[10], fetched[10], executed[10], locks[10];
  for (int i = 0; i < 10; i++) {
    reads[i] = read_column(i, READ), cached[i] = read_column(i, CACHED), fetched[i] = read_column(i, FETCHED);
    executed[i] = read_column(i, EXECUTED), locks[i] = read_column(i, LOCK);
  }
  // `star` fills the extra "Equal*" column. It is class 14 alone, which the Equal column already
  // includes as the second of its pair 13 and 14, so the two must not be added.
  auto counts = [&](const char *label, const Counter *c, const Counter *star) {
    std::fprintf(f, "%s", label);
    for (int i = 0; i < 10; i++) std::fprintf(f, i ? " %5d" : "%5d", c[i].count);
    if (star) std::fprintf(f, " %6d", star->count);
  };
  auto reals = [&](const char *label, const Counter *c, bool avg) {
    std::fprintf(f, "%s", label);
    for (int i = 0; i < 10; i++) std::fprintf(f, i ? " %5.2f" : "%5.2f", avg ? average(c[i]) : seconds(c[i].us));
  };
  counts("\nCount    Read   ", reads, nullptr);
  counts("\nCached   Read   ", cached, &stats->by_class[14][CACHED]);
  counts("\nFetched  Read   ", fetched, nullptr);
  counts("\nExecuted Read   ", executed, &stats->by_class[14][EXECUTED]);
  reals("\nTime(s)  Read   ", reads, false);
  reals("\nAvg      Read   ", reads, true);
  counts("\nCount    Lock   ", locks, nullptr);
  reals("\nTime(s)  Lock   ", locks, false);
  reals("\nAvg      Lock   ", locks, true);

  // The order follows the headings Insert, Delete, Update and not the class numbers: 22, 21, 23.
  Counter updates[3] = {stats->by_class[22][UPDATE], stats->by_class[21][UPDATE], stats->by_class[23][UPDATE]};
  std::fprintf(f, "\n\n                Insert  Delete  Update");
  std::fprintf(f, "\nCount    Exe    %6d  %6d  %6d", updates[0].count, updates[1].count, updates[2].count);
  std::fprintf(f, "\nTime(s)  Exe    %6.2f  %6.2f  %6.2f", seconds(updates[0].us), seconds(updates[1].us),
               seconds(updates[2].us));
  std::fprintf(f, "\nAvg      Exe    %6.2f  %6.2f  %6.2f", average(updates[0]), average(updates[1]),
               average(updates[2]));

  Counter tables[8];
  // The eight columns are the table command classes 101 to 108 in order, so a change of the
  // headings must keep to that sequence.
  for (int i = 0; i < 8; i++) tables[i] = stats->by_class[DBS_CLASS_TABLE + 1 + i][UPDATE];
  std::fprintf(f, "\n\n                CrIdx DrIdx ChOrd CrTbl ClTbl DrTbl LkTbl NrRow");
  const char *exe_labels[3] = {"\nCount    Exe    ", "\nTime(s)  Exe    ", "\nAvg      Exe    "};
  for (int what = 0; what < 3; what++) {
    std::fprintf(f, "%s", exe_labels[what]);
    for (int i = 0; i < 8; i++) {
      if (what == 0) std::fprintf(f, i ? " %5d" : "%5d", tables[i].count);
      else std::fprintf(f, i ? " %5.2f" : "%5.2f", what == 1 ? seconds(tables[i].us) : average(tables[i]));
    }
  }
  const int transaction_classes[4] = {1, 3, 2, 5};  // commit, abort, read-only, not active
  Counter transactions[4];
  // Reads classes 201, 203, 202 and 205 in that order, to match the headings below.
  for (int i = 0; i < 4; i++) transactions[i] = stats->by_class[DBS_CLASS_TRANSACTION + transaction_classes[i]][UPDATE];
  std::fprintf(f, "\n\n                Commt Rolbk RdOnl NotAc");
  for (int what = 0; what < 3; what++) {
    std::fprintf(f, "%s", exe_labels[what]);
    for (int i = 0; i < 4; i++) {
      if (what == 0) std::fprintf(f, i ? " %5d" : "%5d", transactions[i].count);
      else std::fprintf(f, i ? " %5.2f" : "%5.2f", what == 1 ? seconds(transactions[i].us) : average(transactions[i]));
    }
  }

  // First and Next make up the ascending reads, Last and Prev the descending ones, and Equal the
  // exact ones. The other columns appear only in the total of all reads, so the three lines need
  // not add up to it.
  Counter asc = sum({reads[0], reads[2]}), desc = sum({reads[1], reads[3]}), exact = reads[7];
  Counter all;
  for (const Counter &r : reads) all = sum({all, r});
  Counter changed = sum({updates[0], updates[1], updates[2]});
  std::fprintf(f, "\n\n                        S U M M A R Y");
  std::fprintf(f, "\n                          Count     Time(s)         Avg");
  std::fprintf(f, "\nTotal asc   read (s)    %7ld     %7.2f     %7.2f", long(asc.count), seconds(asc.us), average(asc));
  std::fprintf(f, "\nTotal desc  read (s)    %7ld     %7.2f     %7.2f", long(desc.count), seconds(desc.us), average(desc));
  std::fprintf(f, "\nTotal exact read (s)    %7ld     %7.2f     %7.2f", long(exact.count), seconds(exact.us),
               average(exact));
  std::fprintf(f, "\nTotal all   read (s)    %7ld     %7.2f     %7.2f", long(all.count), seconds(all.us), average(all));
  std::fprintf(f, "\nTotal updates    (s)    %7ld     %7.2f     %7.2f", long(changed.count), seconds(changed.us),
               average(changed));
  Counter cached_all, fetched_all;
  for (int i = 0; i < 10; i++) cached_all = sum({cached_all, cached[i]}), fetched_all = sum({fetched_all, fetched[i]});
  // The share is taken of all reads of this interval and is 0 when there were none. 30 hits in 120
  // reads give 25.00; the factor 100.0 keeps the division from being an integer one.
  auto percent = [&](int32_t n) { return all.count ? 100.0 * n / all.count : 0.0; };
  std::fprintf(f, "\n\n                          Count        Perc");
  std::fprintf(f, "\nTotal cache hit (%%)     %7d     %7.2f", cached_all.count, percent(cached_all.count));
  std::fprintf(f, "\nTotal fetch opt (%%)     %7d     %7.2f", fetched_all.count, percent(fetched_all.count));
  std::fprintf(f, "\n\n                          Count");
  std::fprintf(f, "\nForced close            %7d", stats->forced_close.count);
  std::fprintf(f, "\nCurrent open cursors    %7d", stats->cursor[DBS_STAT_OPENED].count - stats->cursor[DBS_STAT_CLOSED].count);
  std::fprintf(f, "\nSessions (logon/logoff) %7d / %d", stats->logon.count, stats->logoff.count);
  // Output is buffered, so a full disk may show only at the flush; ferror adds failures of the
  // earlier prints. The counters are reset in either case.
  bool failed = std::fflush(f) != 0 || std::ferror(f);
  // The counters start again; the interval and the file stay.
  FILE *file = stats->file;
  int32_t interval = stats->interval;
  // Carried over unchanged; dbs_timer_stop moves it on after a summary that was written.
  int64_t start = stats->start_us;
  *stats = Statistics{};
  stats->file = file, stats->interval = interval, stats->start_us = start;
  return failed ? -1 : 0;
}

// ---- The resources of the driver program ------------------------------------------------------

namespace {

// Adds a real resource and its name resource once per process; 0 or -1.
int add_pair(const char *name, double *value, char **log_name, int (*changed)()) {
  if (!name || !dbs_resource_set()) return 0;
  // The resource outlives a detach, so a later attach finds it here and adds nothing, which keeps
  // one record per name.
  if (al_find_resource(name, 0)) return 0;
  std::string name_name = std::string(name) + "_name";
  static std::string kept[2];  // the added records keep pointers to their names
  // One slot per pair, picked by the address of the value. The strings are static and each is
  // assigned once, so the pointer given to the resource set stays valid for the life of the
  // process.
  std::string &slot = kept[value == &profiling_value ? 0 : 1];
  slot = name_name;
  // The default of -1.0 means off: both change callbacks take a negative value as the order to
  // end.
  if (dbs_add_resource(value, AL_RES_DOUBLE | AL_RES_ENV | AL_RES_RUNTIME, "-1.0", name, changed) < 0) return -1;
  if (dbs_add_resource(log_name, AL_RES_STRING | AL_RES_ENV | AL_RES_RUNTIME, "", slot.c_str(), changed) < 0) return -1;
  // 1 tells dbs_measuring_attach that something was added and the files must be loaded again; 0
  // means the set is as it was.
  return 1;
}

}  // namespace

int dbs_measuring_attach() {
  if (!dbs_server) return 0;
  int a = add_pair(dbs_server->profiling_resource, &profiling_value, &profiling_name, dbs_profiling_changed);
  int b = add_pair(dbs_server->statistics_resource, &statistics_value, &statistics_name, dbs_statistics_changed);
  if (a < 0 || b < 0) return -1;
  // The set was loaded before the additions: again, for the files' values of them.
  if ((a > 0 || b > 0) && dbs_load_resources() < 0) return -1;
  // Called directly and not left to the resource callbacks: on a later attach nothing is added or
  // loaded, yet the measuring ended by dbs_measuring_detach has to start again from the values
  // still held.
  if (dbs_profiling_changed() < 0) return -1;
  return dbs_statistics_changed();
}

// Ends both kinds of measuring but leaves their resources and values in place; the last statistics
// summary is written on the way.
void dbs_measuring_detach() {
  dbs_profiling_end();
  dbs_statistics_end();
}

#ifdef NTV_TEST_SEAMS
void dbs_profile_set_clock_for_test(int64_t (*clock)()) { now_us = clock ? clock : system_now_us; }
#endif
