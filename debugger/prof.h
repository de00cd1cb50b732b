// The call-graph profiler: the records of a profiled process, its measurement of 4GL calls,
// bracketing built-ins and special sections (waits), and the closing of a profile.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct proc_header;
struct object_in_process;
struct function_record;
struct adres_entry;

struct prof_time {
  int32_t sec = 0, nsec = 0;  // nsec kept in 0 .. 999,999,999
};

struct prof_times {
  prof_time user, system, real;
};

prof_times prof_add(const prof_times &a, const prof_times &b);
prof_times prof_sub(const prof_times &a, const prof_times &b);  // a - b

struct prof_sample {
  int32_t user_sec, user_nsec, sys_sec, sys_nsec, real_sec, real_nsec;
  int32_t mem;
  int32_t invalid;
  int32_t ticks;
};

// One reading of the clocks: user and system milliseconds, the wall clock in milliseconds;
// false when the process times cannot be read. Replaceable (tests drive a clock of their own).
using prof_clock_fn = bool (*)(int64_t *user_ms, int64_t *system_ms, int64_t *real_ms);
extern prof_clock_fn prof_clock;

enum prof_kind : int32_t { PROF_FUNCTION = 0, PROF_CALLED = 1, PROF_SPECIAL = 2 };

inline constexpr int PROF_SPECIALS = 10;
inline constexpr int PROF_TIMERS = 200;
inline constexpr int PROF_INLINE_LEVELS = 5;
// The names of the special sections 0 .. 9 (the wait summary's too).
extern const char *const prof_special_names[PROF_SPECIALS];

struct prof_object;

struct prof_rec {
  prof_rec() = default;
  prof_rec(const prof_rec &) = delete;
  prof_rec &operator=(const prof_rec &) = delete;
  uint32_t count = 0, total_count = 0;
  int32_t alloc = 0, freed = 0, total_alloc = 0, total_freed = 0;
  prof_times tot_self, self_b, cur_self, cur_desc, tot_desc;
  prof_object *object = nullptr;
  // Recursion-level records by level (entry 0 unused): inline while the capacity is 5, then an
  // array of 10, doubling; -1 marks a level record itself.
  int32_t levels_capacity = PROF_INLINE_LEVELS;
  prof_rec *inline_levels[PROF_INLINE_LEVELS] = {};
  std::vector<prof_rec *> level_array;
  prof_rec *&level(int32_t k) { return levels_capacity == PROF_INLINE_LEVELS ? inline_levels[k] : level_array[size_t(k)]; }
  int32_t max_depth = 0, depth = 0;
  prof_sample start{};
  const function_record *descriptor = nullptr;
  std::string name, object_name;
  int32_t ticks = 0, total_ticks = 0;
  uint8_t timer_active = 0;
  uint32_t callers_head = 0, children_tail = 0, children_head = 0;
  std::vector<uint32_t> callers, children, merged_callers, merged_children;
  uint32_t done = 0;
  int32_t rank = 0, run_rank = 0;
  prof_kind kind = PROF_FUNCTION;
  int32_t special_id = -1;
  uint32_t special_running = 0;
  int32_t sql_kind = 0;
  std::vector<prof_rec *> function_list;  // an object header record: its functions
  int32_t function_count = 0;
  std::string special_name;
};

struct prof_arc {
  uint32_t count = 0;
  uint32_t next = 0;  // next arc of the same call site
  prof_rec *self = nullptr, *parent = nullptr;
  uint32_t next_child = 0, next_caller = 0;
  prof_times tot_self, tot_desc;
  std::string label;  // arcs into built-ins and special sections; its first 8 characters key it
};

// The tables of one object of a profiled process.
struct prof_object {
  object_in_process *object = nullptr;
  std::vector<prof_rec> functions;  // the header record, then one per function (index = number)
  std::vector<prof_rec> called;     // one per called name
  prof_rec specials[PROF_SPECIALS];
  std::vector<uint32_t> sites;      // arc index per code byte offset (0: none yet)
  prof_rec &header() { return functions[0]; }
};

// One line of the query summary: the arcs into sql.parse, sql.exec, sql.fetch and sql.skip.rows
// of one query, their counts and self times.
struct prof_query {
  uint32_t parse_arc = 0, exec_arc = 0, fetch_arc = 0, skip_arc = 0;
  uint32_t parse_count = 0, exec_count = 0, fetch_count = 0, skip_count = 0;
  prof_times parse_times, exec_times, fetch_times, skip_times, total_times;
  int32_t valid = 0;
};

struct prof_process {
  proc_header *process = nullptr;
  std::vector<prof_rec *> stack;  // the measurements in progress, innermost last
  prof_rec *timers[PROF_TIMERS] = {};
  prof_rec *current = nullptr;
  std::vector<prof_rec *> all_records;
  prof_rec *last_timer = nullptr;
  prof_rec root;
  prof_rec process_specials[PROF_SPECIALS];
  std::vector<prof_arc> arcs;  // index 0 unused
  uint32_t arc_capacity = 5000;
  uint32_t prof_arc_free = 0;
  std::deque<prof_rec> level_pool;  // grows past its first 3 x max_a_stack records
  size_t level_pool_capacity = 0;
  double total_user = 0, total_system = 0, total_real = 0;
  int32_t record_count = 1;
  bool closed = false;
  std::unordered_map<object_in_process *, std::unique_ptr<prof_object>> objects;
  std::vector<object_in_process *> object_order;  // in order of their first measurement
  object_in_process *last_object = nullptr;  // the last object looked up, and its tables
  prof_object *last_tables = nullptr;
  std::vector<prof_rec *> object_headers, sql_records;
  std::vector<prof_query> queries;
  std::vector<uint32_t> query_arcs;
  uint32_t merged_arcs = 0;
  bool arcs_linked = false;
  int32_t object_count = 0, sql_record_count = 0;
  std::unordered_map<std::string, int32_t> query_texts;  // query text -> the id it is profiled under
  double query_real = 0, fetch_real = 0, exec_real = 0, parse_real = 0, skip_real = 0;
  uint32_t fetch_count = 0, exec_count = 0, parse_count = 0, skip_count = 0;
  int32_t exit_reason = 0;  // 1 killed, 2 ended by an error
  prof_process() = default;
  prof_process(const prof_process &) = delete;
  prof_process &operator=(const prof_process &) = delete;
  ~prof_process() {
    for (prof_rec *t : timers) delete t;
  }
};

// The profile of p (null: none).
prof_process *prof_of(proc_header *p);

// The measuring operations on the current process.
void prof_function_call(const function_record *fn);
void prof_function_return(adres_entry *frame);
void prof_builtin_on();
void prof_builtin_off(const char *format, ...) __attribute__((format(printf, 1, 2)));
void sys_s_auto_on(int section);
void sys_s_auto_off(const char *text1, const char *text2, int section, const char *description);
// Ends the running special section with a label naming process pid (code: a three-character
// prefix and the operation's name).
void sys_s_auto_off_session(int32_t pid, const char *text, const char *code, int section, const char *description);
// The same on behalf of process p: made current for the call, then the previous one again.
void sys_s_auto_on_process(proc_header *p, int section);
void sys_s_auto_off_process(proc_header *p, const char *text1, const char *text2, int section, const char *description);
void prof_process_suspend(proc_header *p);
void prof_process_resume(proc_header *p);
void prof_flush_hook(int starting);

// Closes the profile of p: 0, or -1 when p has none.
int prof_close(proc_header *p);
// The profile of the current process, made when it has none (null once closed): the timers'
// way in, which measure in every process.
prof_process *prof_open_current();
// A reading of the clocks into s (keep_real: the running record's real start is kept).
void prof_take_sample(prof_process *pp, prof_sample *s, bool keep_real);
void prof_add_elapsed(const prof_sample &now, prof_rec *r);

// Closing and the preparation of the call graph (prof_report.cpp).
void prof_collect_totals(prof_process &pp);
void prof_link_arcs(prof_process &pp, prof_object &t, std::string *report);
void prof_build_lists(prof_process &pp, prof_rec &r, std::string *report);
std::vector<uint32_t> prof_merge_arcs(prof_process &pp, const std::vector<uint32_t> &list, bool by_caller,
                                      std::string *report);
void prof_sort_lists(prof_process &pp, prof_rec &r, bool by_run_time, bool merged);
void collect_prof_totals(prof_process &pp, prof_rec &r, std::string *report);
void prof_build_queries(prof_process &pp);
std::string prof_record_name(const prof_rec &r, bool with_object, bool mark_depth);
double prof_percent(double part, double whole);
double prof_seconds(prof_time t);
// The orders of the report (descending; the last tie-break the larger count).
enum prof_order { PROF_BY_CPU_SELF, PROF_BY_RUN_SELF, PROF_BY_CPU_TOTAL, PROF_BY_RUN_TOTAL };
void prof_sort_records(std::vector<prof_rec *> &records, prof_order order);
// Every record's tot_self against its merged callers and tot_desc against its merged children:
// the lines of the differences (empty when all agree).
std::string prof_consistency_report(prof_process &pp);

// The query id under which a query is profiled (statement number: its own; stored: where the
// id is kept in the statement). Without a text the stored id; -1 for an invalid statement.
int32_t prof_query_id(int32_t statement_number, int32_t *stored, const char *text);

// The report of an ending process (exit reason 1 killed, 2 error): its mode, the session-code
// table, the close and the pages.
void prof_write_process_report(proc_header *p, int exit_reason);
// The report mode of a profiled process by its object name (2 short page, 3 full page).
int prof_report_mode(const char *profile_all_value, const char *object_name);
// The profile directory as prof_dir, the temporary directory and $HOME make it.
std::string prof_directory(const char *prof_dir_value);
// The page of a process (mode 2 or 3) and the system page; false when the file cannot be made.
bool prof_write_page(proc_header *p, const std::string &file, int mode);
bool prof_write_system_page(const std::string &file, int32_t pid);
// The session code recorded for an ended process and its report mode ("no ses code", 1 unknown).
const char *prof_session_of(int32_t pid, int32_t *mode);
void prof_record_session(int32_t pid, const char *code, int32_t mode);
// A page's safety: HTML text escaped, a file-name part of safe characters, a line of a
// configuration or environment dump with its secret values masked.
std::string prof_html_escape(const std::string &text);
std::string prof_safe_name(const std::string &text);
std::string prof_mask_secret(const std::string &line);
// A configuration file's lines as the system page shows them (masked, escaped).
std::string prof_dump_lines(FILE *f);
// The arc dump of the debug pages.
void prof_arc_dump(prof_process &pp, uint32_t index, std::string *out);
// The tools-version lookup of the process page: 0 with the text, or the database error.
extern int (*prof_tools_version_lookup)(const char **rest, int32_t *length);
// The built-ins of the timers, the clock, the 3GL profiler name and the ARM tracing.
void prof_builtins_install();
void prof_arm_reset_for_test();
// The 3GL profiler program (set.profprint) and the environment at start-up.
extern char prof_3gl_program[17];
void prof_save_startup_environment();
void prof_reset_shell_state_for_test();
// Called with a closed profile when its process ends, before the profile goes (the report).
extern std::function<void(prof_process &)> prof_on_end;

// The end of a profiled process: closes its profile, hands it to prof_on_end, and lets it go.
void prof_end(proc_header *p, int how);
// sys_s_auto_off_session as the waiting built-ins call it: (pid, description, section, code).
void prof_auto_off_session(int32_t pid, const char *text, int section, const char *label);
