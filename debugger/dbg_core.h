// The debugger's records and operations inside the module: the per-process session and state,
// the sources read, the line sets, the numbered breakpoints, the per-line hook with its stop
// test, the resuming of a stopped process, the debug events, the symbol lookup and the frame
// walk. The seam members (dbg.h) and the dbg.* built-ins (dbg_builtins.cpp) sit on these.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct proc_header;
struct object_in_process;
struct function_record;
struct adres_entry;
struct sym_stack_entry;
struct vm_symbol;
struct vm_registers;
struct YyToken;
struct ds_process_group;

// ---- line sets -----------------------------------------------------------------------------

// A sorted set of line numbers: grows by 16 entries, shrinks to count + 16 when a removal leaves
// count + 32 equal to the capacity.
struct dbg_line_set {
  uint32_t count = 0;
  uint32_t capacity = 0;
  uint32_t *lines = nullptr;
  dbg_line_set() = default;
  dbg_line_set(const dbg_line_set &) = delete;
  dbg_line_set &operator=(const dbg_line_set &) = delete;
  ~dbg_line_set();
};
// Index of key, or where it would go (0 for an empty array); unsigned comparison.
uint32_t line_set_find(const uint32_t *lines, uint32_t count, uint32_t key);
int line_set_insert(dbg_line_set *set, uint32_t line);  // 1 inserted, 0 already there
int line_set_remove(dbg_line_set *set, uint32_t line);  // 1 removed, 0 absent
int line_set_contains(const dbg_line_set *set, uint32_t line);
// fn(arg, line, extra) for every line of a copy of the set until fn gives 0: the last result
// (1 for an empty set).
int line_set_foreach(const dbg_line_set *set, int (*fn)(void *arg, uint32_t line, void *extra), void *arg,
                     void *extra = nullptr);

// ---- records -------------------------------------------------------------------------------

// State bits of dbg_process_state::flags.
enum : uint32_t {
  DBG_FIRST = 0x1,      // set on creation, cleared by the first stop
  DBG_HIGHLIGHT = 0x2,
  DBG_HISTORY = 0x4,
  DBG_RAISE = 0x8,
  DBG_STOPPED = 0x80,   // waits for a debugger command
  DBG_REMOTE = 0x100,   // attached to a remote debugger
  DBG_INITIAL_FLAGS = 0x19,
};
// The VM flags the hook tests beside CPU_ENTRY and RE_ENTRY.
inline constexpr uint32_t VM_IN_DEBUGGER = 0x200;

struct dbg_source {
  std::string name;
  std::vector<const char *> line_index;  // start of each line in text (index 0: line 1)
  std::unique_ptr<char[]> text;          // null for a remotely debugged process
  uint16_t line_break_count = 0;
  int32_t line_count = -1;               // -1: no text loaded
  object_in_process *object_context = nullptr;
  dbg_line_set break_lines;
};

enum : int { DBG_FUNCTION_BREAK = 1, DBG_EXPRESSION_BREAK = 2, DBG_TRACE = 3 };

struct dbg_breakpoint {
  int32_t number = 0;
  int kind = 0;
  std::string text;
  // Function breakpoints.
  const uint8_t *first_line = nullptr;
  object_in_process *object = nullptr;
  // Expression breakpoints.
  YyToken *expression = nullptr;
  // Traces.
  bool watch = false;  // the watch is installed
  vm_symbol *symbol = nullptr;
  std::unique_ptr<std::string> check_value;
  std::unique_ptr<std::string> last_value;  // the value's text at the last check (null: none yet)
  uint16_t halt = 0;
  std::unique_ptr<std::string> source_name;
  int32_t line = 0;
  bool reported = false;
  ~dbg_breakpoint();
};

struct dbg_pending_line {
  std::string name;
  int32_t line;
};

struct dbg_session {
  proc_header *process = nullptr;
  std::map<std::string, std::unique_ptr<dbg_source>> sources;
  std::set<std::string> unavailable_sources;
  std::list<dbg_pending_line> pending_line_breaks;
  std::map<int32_t, std::unique_ptr<dbg_breakpoint>> breakpoints;
  int32_t next_number = 1;
};

// The text debugger's part of a process's state: its windows with their geometry, the paging of
// the source window and the command step's own fields (debugger/tdbg.h).
struct dbg_text_state {
  // Windows: main, parent, command input line, command border, command text, source frame,
  // source text, stack input line, stack main, stack border, stack text (0: none).
  int32_t main_window = 0, parent_window = 0, cmd_input = 0, cmd_border = 0, cmd_text = 0, src_frame = 0,
          src_text = 0, stack_input = 0, stack_main = 0, stack_border = 0, stack_text = 0;
  bool open = false;
  int32_t cmd_cols = 0, cmd_rows = 0, cmd_col = 0, cmd_row = 0;        // the command area
  int32_t stack_area_cols = 0, stack_area_rows = 0;                    // the stack area
  int32_t text_cols = 0, text_rows = 0;                                // the command text window
  int32_t src_cols = 0, src_rows = 0, src_row = 0, src_col = 0;        // the source text window
  int32_t cursor_line = 0, visible_lines = 0, scroll_margin = 1, scroll_low = 1;
  int32_t shown_marker = 0;                  // the row's line that shows '>' (0 none)
  dbg_source *marker_source = nullptr;
  int32_t stop_line = 0;                     // where the process is stopped
  int32_t history_index = -1;
  bool skip_prefill = false, clear_input = false, repeat_command = false;
  int32_t slowdown = 0;
  ds_process_group *group = nullptr;         // the debugger's own display-server group (null: none)
  std::string input;                         // the command line being edited
};

struct dbg_process_state {
  dbg_session session;
  dbg_text_state text;
  dbg_source *source = nullptr;
  const uint8_t *last_source_name = nullptr;  // the LINE operand's text in the object (identity)
  int32_t top_line = 0, marker_line = 0;
  bool redraw = false;
  int32_t step_count = 0;
  uintptr_t step_frame = 0;  // address-stack position that limits stepping; 0 none
  bool source_missing = false;
  std::unique_ptr<std::string> spool_name;
  int32_t group_id = 0;
  const uint8_t *line_pc = nullptr;
  sym_stack_entry *line_symbol_top = nullptr;
  adres_entry *line_frame = nullptr;
  object_in_process *line_context = nullptr;
  uint32_t flags = DBG_INITIAL_FLAGS;
  std::string ptrace_text1, ptrace_text2;
};

// The process's state (null: never debugged).
inline dbg_process_state *dbg_state_of(const proc_header *p);

// ---- the state and resuming ------------------------------------------------------------------

dbg_process_state *dbg_create_state(proc_header *p, bool remote);
// Creates the state (remote: bit 0x100, event 10 "attached"): 1, or 0 when already debugged.
int dbg_attach(proc_header *p, int remote);
// Resumes a stopped process: kind 1 continue (count negative), else step or next; 1 or 0.
int dbg_continue(proc_header *p, int32_t count, int kind, uintptr_t frame);
int dbg_return(proc_header *p);
int dbg_kill(proc_header *p);
dbg_process_state *dbg_clear_step(proc_header *p);
vm_registers &dbg_register_block(proc_header *p);
bool dbg_is_remote(const proc_header *p);
// Makes p's session the current one; the previous current session's process.
proc_header *dbg_set_session(proc_header *p);
dbg_session *dbg_current_session();
vm_symbol *dbg_lookup_symbol(const char *name);
// The lookup in function f (null: none) of object o, then o's symbols, then the externals.
struct AlHashTable;
vm_symbol *dbg_lookup_in(object_in_process *o, const function_record *f, AlHashTable *externs, const char *name);
// While set, dbg_lookup_symbol reads the session process's saved registers.
extern bool dbg_lookup_saved_registers;

// The per-line hook and the first entry of a routine (the seam members).
void dbg_debug_line(int32_t line, const char *source);
void dbg_apply_breakpoints(object_in_process *object);
// The process of a child: attached when its parent is attached remotely.
void dbg_process_created(proc_header *child);

// ---- events --------------------------------------------------------------------------------

enum DbgEvent : int32_t {
  DBG_EV_LINE_PENDING = 0, DBG_EV_LINE_DELETED = 1, DBG_EV_LINE_SET = 2, DBG_EV_LINE_NO_STATEMENT = 3,
  DBG_EV_LINE_ALREADY = 4, DBG_EV_ATTACHED = 10, DBG_EV_STOPPED = 11, DBG_EV_CONTINUE = 12,
  DBG_EV_SOURCE = 20, DBG_EV_FUNC_SET = 30, DBG_EV_FUNC_PENDING = 31, DBG_EV_FUNC_RESOLVED = 32,
  DBG_EV_FUNC_HIT = 33, DBG_EV_FUNC_DELETED = 34, DBG_EV_EXPR_SET = 40, DBG_EV_EXPR_HIT = 42,
  DBG_EV_EXPR_DELETED = 43, DBG_EV_TRACE_SET = 50, DBG_EV_TRACE_PENDING = 51, DBG_EV_TRACE_RESOLVED = 52,
  DBG_EV_TRACE_DELETED = 55, DBG_EV_TRACE_DUPLICATE = 56, DBG_EV_TRACE_REFUSED = 57, DBG_EV_OBJECT = 60,
};
// Posts a "vms.debug" message for an attached process: 1, else 0 (nothing posted).
int post_dbg_event(proc_header *p, int32_t number, int32_t code, const char *text);

// ---- sources, line breakpoints and numbered breakpoints (current session) -------------------

dbg_source *dbg_find_source(const char *name);
// 0 found, 1 no statement (or line 0 / past the file), 12 no object; the instruction in *at.
int line_has_statement(const dbg_source *s, int32_t line, const uint8_t **at = nullptr);
int line_break_set(dbg_source *s, int32_t line);
int line_break_delete(dbg_source *s, int32_t line);
int line_break_toggle(dbg_source *s, int32_t line);
int line_break_set(const char *file, int32_t line);
int line_break_delete(const char *file, int32_t line);
int line_break_toggle(const char *file, int32_t line);
int goto_line(dbg_source *s, int32_t line);

dbg_breakpoint *function_break_set(const char *name);
// Looks the function up in the session process's objects: true when it is found now.
bool function_break_resolve(dbg_breakpoint *b);
// Null when the expression does not compile (the messages go to the installed reporter).
dbg_breakpoint *expression_break_set(const char *text);
// Null with *code 7, 8 or 9 when refused; else the trace with *code 0 or 4.
dbg_breakpoint *trace_set(const char *variable, uint16_t halt, const char *check_value, const char *source_name,
                          int32_t line, int *code);
void breakpoint_delete(dbg_breakpoint *b);
dbg_breakpoint *breakpoint_find(int32_t number);

// ---- code and frames -------------------------------------------------------------------------

// The length of the instruction at pc in code that ends at end (CAT_N by its operand list); 0
// when it does not fit or is not an instruction.
int dbg_instr_length(const uint8_t *pc, const uint8_t *end);
// The function of o whose start is the greatest not above pc (null: none).
function_record *dbg_function_at(const object_in_process *o, const uint8_t *pc);
// The nearest LINE instruction at or before pc in o's code: its line and source text (false: none).
bool dbg_line_before(const object_in_process *o, const uint8_t *pc, int32_t *line, std::string *source);
// The argument, local and external symbol indexes of a function's link block.
struct dbg_link_block {
  std::vector<uint32_t> args, locals;
};
bool dbg_read_link_block(const object_in_process *o, const function_record *f, dbg_link_block *out);
// The name of a symbol without its function's prefix and point.
const char *dbg_plain_symbol_name(const vm_symbol *s);

struct dbg_frame {
  int32_t number;            // 0 for the first frame above the base
  adres_entry *frame;
  const uint8_t *pc;         // the current pc for the top frame, else the return address above
  object_in_process *object;
  function_record *function;  // null: none found
};
// The frames of p from the innermost outwards.
std::vector<dbg_frame> dbg_frames(proc_header *p);

// The objects of p in load order.
std::vector<object_in_process *> dbg_objects(proc_header *p);

// ---- texts ---------------------------------------------------------------------------------

// The display text of a symbol's value into out (at least 300 bytes): -1 for an invalid symbol.
int format_symbol_value(const vm_symbol *s, char *out);
std::string vm_flags_text(uint32_t flags);
// The path the logical name "F_SRC:%s;%s;%s/%s" opens, else the plain name.
std::string source_file_path(const char *name);

#include "vm/vm.h"
inline dbg_process_state *dbg_state_of(const proc_header *p) {
  return p ? static_cast<dbg_process_state *>(p->dbg_state) : nullptr;
}
