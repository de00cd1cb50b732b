// The text debugger: the dialogue of a locally debugged process in windows of the display
// server. A stop shows the position in the source window and reads one input event per call of
// the per-line hook (the LINE instruction runs again while the process stays stopped); the
// command language with its history, the breakpoint commands, the display and assignment of
// variables, the listings with their "More ?" pager and the spool file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "debugger/dbg_core.h"

struct vm_symbol;

// ---- the window layer ------------------------------------------------------------------------

// The requests the text debugger makes of the display server; the default sends them through
// the display-server client (ui/). Tests put their own in place.
struct tdbg_io {
  // A main window of the given size (rows, columns) in a process group: its id.
  int32_t (*create_main)(const char *title, int32_t rows, int32_t cols, int32_t pgrp);
  // A character window inside a parent window.
  int32_t (*create_window)(int32_t parent, int32_t rows, int32_t cols, int32_t row, int32_t col);
  void (*destroy)(int32_t window);
  void (*print)(int32_t window, const char *text, int32_t length);
  // ChangeCWindow: 9 cursor (row, column), 13 clear the row's rest, 19 clear to the end, 20 mark.
  void (*cwindow)(int32_t window, int sub, const int32_t *values, int count);
  // Sub-command 20: mode 1 on, 2 off at (row, column) for columns, with the attribute.
  void (*mark)(int32_t window, int mode, int32_t row, int32_t col, int32_t cols, int32_t attribute);
  void (*refresh)(int32_t window);
  void (*raise)(int32_t window);   // mapped and raised
  void (*unmap)(int32_t window);
  void (*title)(int32_t window, const char *text);
  void (*status)(int32_t window, int32_t field, const char *text);
  void (*draw_box)(int32_t window, int32_t rows, int32_t cols);
  // A button bar of the main window with its buttons (labels and codes).
  void (*button_bar)(int32_t window, const char *const *labels, const int32_t *codes, int count);
  // One step of field input: 1 (or 10) the text entered with its key, 3 waiting for events, 4 a
  // click, 5 a resize, 6 a button (the event in *event).
  int (*read_field)(int32_t window, const char *options, int32_t row, int32_t col, int32_t width,
                    const std::string &old_value, std::string *text, int32_t *key, DsEvent *event);
  // Blocking input of a field of `width` characters at (row, column) of a window with the field
  // attributes given ("KF" for one character): the terminating key (1027 a window closed, 0xFF99
  // a resize, 0xFF9A/0xFF9B Split+5/-5) and the text.
  int32_t (*read_key)(int32_t window, int32_t row, int32_t col, int32_t width, const char *options,
                      const char *default_text, std::string *text, DsEvent *event);
  // The display-server process group of the debugger (0: none made), its record in *record; it
  // grabs the main window and the second one (the stack's; 0 none).
  int32_t (*new_group)(int32_t window, int32_t second, ds_process_group **record);
};
// The window layer in use (the display server's by default); null restores it.
void tdbg_set_io(const tdbg_io *io);
const tdbg_io &tdbg_io_in_use();

// ---- messages --------------------------------------------------------------------------------

// A numbered message: "\n\r " and its text (the bell first where it has one), nothing for a
// process attached to a remote debugger.
void dbg_message(dbg_process_state *d, int number, int32_t n = 0, const char *t = "");
// "\n\r " and the text into the command text window (refreshed); to the trace while no window
// is open; nothing for a remote process.
void tdbg_line(dbg_process_state *d, const char *text);
void tdbg_print(dbg_process_state *d, const char *text);  // as it stands
void tdbg_printf(dbg_process_state *d, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The output window of displays (the stack text window with the stack mode) and its prompt window.
int32_t tdbg_output_window(dbg_process_state *d);

// ---- the history -----------------------------------------------------------------------------

inline constexpr int TDBG_HISTORY = 100;
struct dbg_history_table {
  std::string *entries[TDBG_HISTORY] = {};  // null: no entry
};
dbg_history_table &dbg_history();
// The layout values kept with the history.
struct dbg_layout {
  int32_t rows = 37, stack_rows = 20, cols = 90, stack_cols = 90, split = 11;
  int32_t stack_mode = 0;
};
dbg_layout &dbg_layout_values();
// "lib/user/h<user>" under the installation root; empty when the user name cannot make a file
// name (it holds '/', '\\' or "..").
std::string dbg_history_path(const char *user);
void dbg_load_history();
// The history file's lines: the header into the layout, the entries from entry 1 on; lines
// longer than 256 bytes are passed over.
void dbg_read_history(FILE *f);
void dbg_save_history();
void dbg_history_clear();  // every entry freed and the file to be read again (tests)
void dbg_history_enter(dbg_process_state *d);
void dbg_history_leave(dbg_process_state *d);
int dbg_history_key(dbg_process_state *d, const char *text);
int dbg_history_find(const char *text);
void dbg_history_add(std::string *text);
void dbg_history_note(std::string *text);

// The shell's "trap on" flag (vm_trap_calls).
void dbg_set_trap(bool on);

// ---- windows ---------------------------------------------------------------------------------

void dbg_open_windows(dbg_process_state *d);
void dbg_close_windows(dbg_process_state *d);
void dbg_raise_windows(dbg_process_state *d);
void set_split(dbg_process_state *d, int32_t row);
void resize_command_area(dbg_process_state *d, int32_t rows, int32_t cols);
void resize_stack_area(dbg_process_state *d, int32_t rows, int32_t cols);
void dbg_paging_geometry(dbg_process_state *d);
void show_source_line(dbg_process_state *d, int32_t line, dbg_source *s);
void move_cursor(dbg_process_state *d, int32_t line, dbg_source *s);
void move_marker(dbg_process_state *d, dbg_source *s, int32_t line);  // line 0 erases it
void draw_source_line(dbg_process_state *d, int32_t line);
void redraw_source(dbg_process_state *d);
void set_cursor_highlight(dbg_process_state *d, bool on);
int line_visible(dbg_process_state *d, dbg_source *s, int32_t line);
int32_t find_in_source(dbg_process_state *d, const char *text);
const char *word_at_cursor(dbg_source *s, int32_t line, int32_t column);
void dbg_set_title(dbg_process_state *d);
void dbg_show_running(dbg_process_state *d, int32_t window);
void tdbg_clear_window(int32_t window);
// The geometry dialogs (only without dbg_disp): "Dim source window" and "Dim command window".
void source_window_dialog(dbg_process_state *d, dbg_source *s, int32_t line);
void command_window_dialog(dbg_process_state *d);

// ---- the command step ------------------------------------------------------------------------

// The stop of a local process (from the per-line hook): one input event handled.
void dbg_command_loop(dbg_process_state *d, dbg_source *s, int32_t line);
void dbg_show_stop(dbg_process_state *d, dbg_source *s, int32_t line);
void dbg_do_command(dbg_process_state *d, dbg_source *displayed, std::string *text, int32_t line);
int dbg_load_source(dbg_process_state *d, const char *name, dbg_source **out);
int dbg_find_source(dbg_process_state *d, const char *name, dbg_source **out);

// ---- breakpoints by command ------------------------------------------------------------------

void dbg_cmd_break(dbg_process_state *d, dbg_source *displayed, int n, const char *w1, const char *w2, const char *w3);
void dbg_toggle_line_break(dbg_process_state *d, dbg_source *s, int32_t line, const char *word);
void dbg_cmd_list_breaks(dbg_process_state *d, int n, const char *w2);
void dbg_cmd_delete_breaks(dbg_process_state *d, dbg_source *displayed, int n, const char *w1, const char *w2,
                           const char *w3);
void dbg_cmd_delete_all_breaks(dbg_process_state *d, int n, const char *w2);
void dbg_cmd_stop_in(dbg_process_state *d, const char *text);
void dbg_cmd_stop_if(dbg_process_state *d, const char *text);
int dbg_cmd_trace(dbg_process_state *d, const char *name, const char *value, int halt);
int dbg_untrace(dbg_process_state *d, const char *name);
void dbg_list_breakpoints(dbg_process_state *d, int kind);
void dbg_show_breakpoint(dbg_process_state *d, int32_t number);
void dbg_delete_breakpoints(dbg_process_state *d, int kind);
void dbg_delete_breakpoint(dbg_process_state *d, int32_t number);
std::string dbg_breakpoint_text(const dbg_breakpoint *b);
// The per-line check's printing side for a local process (kind 3 traces shown, recentring).
void dbg_recentre(dbg_process_state *d);

// ---- display and assignment ------------------------------------------------------------------

enum : int {
  DBG_FMT_DEFAULT = 0, DBG_FMT_DECL = 1, DBG_FMT_DECL_LEN = 2, DBG_FMT_HEX = 3, DBG_FMT_HEX8 = 4, DBG_FMT_BYTES = 5,
  DBG_FMT_OCTAL = 6, DBG_FMT_UTC = 7, DBG_FMT_LOCAL = 8, DBG_FMT_ID = 9, DBG_FMT_DOMAIN = 10,
};
int dbg_print_variable(dbg_process_state *d, int32_t *counter, const char *text, int format);
int dbg_assign(dbg_process_state *d, const char *text);
vm_symbol *dbg_parse_target(const char *text, std::string *display_name);
int dbg_has_operator(int c);
// The enumerated domain of format 10 (at most 14 characters).
void dbg_set_domain(const char *name);
// A variable's value as text for the traces (at most 1023 characters; a string up to its first
// NUL without trailing blanks).
std::string dbg_value_text(vm_symbol *s);
int dbg_escape_text(int mode, const char *source, int32_t length, char *destination, int32_t size);
const char *dbg_type_name(const vm_symbol *s);
// A table record by its handle: the columns that have variables, each displayed (format 2: the
// names and domains); "Cannot dump table with id %d" for a handle without a live table.
void dbg_dump_table(dbg_process_state *d, int32_t window, vm_symbol *s, int format, int32_t *counter);
// Element printer destinations.
enum : int { DBG_TO_WINDOW = 0, DBG_TO_SPOOL = 1, DBG_TO_LOG = 2, DBG_TO_TRACE = 3 };
int dbg_print_elements(dbg_process_state *d, int32_t *counter, vm_symbol *s, int destination, FILE *spool, int format,
                       bool nested);

// ---- pager, listings and the spool file ------------------------------------------------------

// One item of n characters for output window w: -1 go on, 1 go on (answer x), 0 stop.
int dbg_more(dbg_process_state *d, int32_t *counter, int32_t length, int32_t window);
int dbg_list_variables(dbg_process_state *d, proc_header *p, bool spool, bool values);
int dbg_dump_symbol_tables(dbg_process_state *d, int32_t pid);
// The data dictionary's description (its loaded tables and domains) into a new spool file,
// line by line: 0, or -1 when the spool file cannot be made.
int dbg_dump_dictionary(dbg_process_state *d);
// The spool viewer's object: started with the spool file's name when a command has written one.
inline constexpr const char TDBG_SPOOL_VIEWER[] = "ottstpdbgspool";
// The open table cursors of the process: into the window, paged (fdebug), or the spool file (Fdebug).
void dbg_list_table_cursors(dbg_process_state *d, bool spool);
// A new spool file (prefix "dbg", mode 0600) named in spool_name: its stream, null on failure.
FILE *open_spool_file(dbg_process_state *d);
void dbg_spool_line(FILE *stream, const char *text);
void dbg_spool_reset();
// The process dump's variables with their values, one line each ("%-7s %-19s %.*s\n"), arrays
// and strings element by element.
void dbg_dump_variable_values(proc_header *p, VmDumpWriter writer);
