// The text debugger's command step: one input event per call of the per-line hook while the
// process stays stopped (the LINE instruction runs again), the parsing of a command line into
// its one-character and word commands, the resume commands, the numbered messages.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/al_mem.h"
#include "debugger/dbg.h"
#include "debugger/tdbg.h"
#include "vm/vm.h"
#include "xml/xml.h"
#include "vm/vm_builtin_api.h"

namespace {

// args picks the snprintf call in dbg_message, so it has to agree with the number, type and order
// of the conversions in text. "No line %d in %s" needs 4, the integer first; with 3 the string
// pointer would be read as the integer.
struct Message {
  int number;
  bool bell;
  const char *text;
  int args;  // 0 none, 1 T, 2 N, 3 T then N, 4 N then T
};
// dbg_message searches this table by number, so gaps in the numbering do no harm. The search runs
// on to the end, which means that of two rows with one number the later would win.
const Message kMessages[] = {
    {1, true, "%s: Unknown file", 1},
    {2, true, "%s: Unknown identifier", 1},
    {6, true, "%s: Illegal command (format)", 1},
    {8, true, "%s: No statement found at %d", 3},
    {9, true, "%s: Variable already traced", 1},
    {10, true, "No line %d in %s", 4},
    {11, false, "Breakpoint set at %d in %s", 4},
    {12, false, "Breakpoint deleted at %d in %s", 4},
    {14, true, "Breakpoint already set at %d in %s", 4},
    {24, true, "%s: variable not traced", 1},
    {25, true, "Value must be between 0 and 100", 0},
    {26, false, "Slowdown factor is %d now", 2},
    {27, false, "Error in starting trace %s", 1},
    {28, false, "Error in creating output file", 0},
    {29, false, "Starting help viewer...", 0},
    {30, false, "Can not continue", 0},
    {35, false, "[%d] stopped on %s", 4},
    {36, true, "Illegal expression : \"%s\"", 1},
    {37, true, "Cannot trace variable twice", 0},
    {47, true, "%s: Breakpoint unresolved (pending)", 1},
    {50, false, "Cancelled all unresolved breakpoints for %s", 1},
    {51, true, "Object for source %s not loaded", 1},
};

void cant_continue(dbg_process_state *d) { dbg_message(d, 30); }

// The first three blank-separated words; the number of words in the text.
int split_words(const std::string &text, std::string w[3]) {
  // n counts the words past the third as well, though they are not stored, so that callers can
  // refuse surplus words by testing n > 2 or n > 3. "g a.p 12 x" returns 4 with w holding g, a.p
  // and 12. Entries without a word stay as the caller passed them.
  int n = 0;
  size_t at = 0;
  for (;;) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at >= text.size()) break;
    size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
    if (n < 3) w[n] = text.substr(start, at - start);
    ++n;
  }
  return n;
}

// Text of blanks only gives the empty string. When a first non-blank exists a last one does too,
// so b needs no test of its own.
std::string trimmed(const std::string &t) {
  size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
}

// Turns c or C, s and S with an optional count into one dbg_continue call. *resumed is written
// only on success, so the caller starts it at false and derives from it whether the prompt stays.
// The result is false after a format error or a refused continue, both of which have already
// printed their message.
bool resume_cmd(dbg_process_state *d, char c, int n, const std::string &w2, bool *resumed) {
  proc_header *p = d->session.process;
  if (n > 2) {
    dbg_message(d, 6, 0, std::string(1, c).c_str());
    return false;
  }
  int ok;
  int32_t count;
  if (c == 'c' || c == 'C') {
    // Without a count, c passes -1 while the two step commands pass 1. A second word that is not a
    // number becomes 0 through atoi and is passed on as such.
    count = n == 2 ? std::atoi(w2.c_str()) : -1;
    ok = dbg_continue(p, count, 1, 0);
  } else if (c == 's') {
    count = n == 2 ? std::atoi(w2.c_str()) : 1;
    ok = dbg_continue(p, count, 0, 0);
  } else {
    count = n == 2 ? std::atoi(w2.c_str()) : 1;
    // S differs from s in the last argument, the present top of the stack instead of 0, and it has
    // to be read now, before the process moves on.
    ok = dbg_continue(p, count, 0, uintptr_t(proc_regs(p).a_stack_top));
  }
  if (!ok) {
    cant_continue(d);
    return false;
  }
  *resumed = true;
  if (c == 'S') {
    dbg_show_running(d, d->text.cmd_input);
    // With redraw off, dbg_show_stop skips show_source_line at the next stop and leaves it to
    // move_cursor to repaint, scroll or touch just two lines.
    if (n == 1) d->redraw = false;
  } else if (c == 's') {
    // A single s leaves the title row as it is; "Running..." appears only when a count was given.
    if (n == 2) dbg_show_running(d, d->text.cmd_input);
  } else {
    dbg_show_running(d, d->text.cmd_input);
    proc_header *q = d->session.process;
    // The process's window comes to the front for a plain c or C alone: with a count the process
    // may soon be back here. The session's process is read again after dbg_continue and tested for
    // null.
    if (n == 1 && dbg_disp && (d->flags & DBG_RAISE) && q && q->mwindow) tdbg_io_in_use().raise(q->mwindow);
  }
  return true;
}

// Moves the cursor line of D to the target when it is a line of D.
void cursor_to(dbg_process_state *d, dbg_source *s, int32_t target) {
  // A target outside the source is dropped, not clamped. In a source of 100 lines with the cursor
  // on 95 and 20 visible lines, the page-down key aims at 114 and the cursor stays where it is.
  if (s && target >= 1 && target <= s->line_count) move_cursor(d, target, s);
}

int stack_frames_left = -1;  // frames still to print (-1: all)

// The stack trace's lines into the output window, each line end as "\n\r"; a frame is one line.
void stack_out(const char *format, ...) {
  // One call of this callback counts as one frame. At 0 the remaining calls print nothing, while
  // -1 skips the countdown and so never runs out.
  if (stack_frames_left == 0) return;
  if (stack_frames_left > 0) --stack_frames_left;
  char text[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // The callback receives no debugger state, so it is looked up from the current process.
  dbg_process_state *d = dbg_state_of(cur_proc);
  if (!d) return;
  std::string out;
  for (const char *c = text; *c; ++c) {
    if (*c == '\n') out += "\n\r";
    else out += *c;
  }
  int32_t w = tdbg_output_window(d);
  // Without an output window or before the windows are open, tdbg_print takes over and sends the
  // text to the trace instead.
  if (!w || !d->text.open) return tdbg_print(d, out.c_str());
  tdbg_io_in_use().print(w, out.data(), int32_t(out.size()));
  tdbg_io_in_use().refresh(w);
}

// f [fullarg|noarg|noname|depth] [depth]: the frames with their arguments (mode 2), without
// (0) or without names (1); the stopped frame reports its current line.
void stack_cmd(int n, const std::string w[3], int mode = 2) {
  // "f noarg 5" gives mode 0 and five frames, and "f 5" gives mode 2 and five frames. A second
  // word that is neither a keyword nor a number becomes depth 0, which is turned into -1, all
  // frames.
  int depth = -1;
  if (n >= 2) {
    if (w[1] == "fullarg") mode = 2;
    else if (w[1] == "noarg") mode = 0;
    else if (w[1] == "noname") mode = 1;
    else mode = 2, depth = std::atoi(w[1].c_str());
  }
  if (n == 3) depth = std::atoi(w[2].c_str());
  tdbg_print(dbg_state_of(cur_proc), "\n\r");
  stack_frames_left = depth <= 0 ? -1 : depth;
  // The program counter is moved back for the length of the trace only. The same step has to be
  // added again afterwards, or the process would go on from a shifted place.
  vm_regs.pc -= 1;
  dbg_stack_trace(nullptr, mode, nullptr, nullptr, stack_out);
  vm_regs.pc += 1;
  stack_frames_left = -1;
}

}  // namespace

void dbg_message(dbg_process_state *d, int number, int32_t n, const char *t) {
  // Neither a missing state nor a remote session gets any output. Callers may therefore report
  // errors without testing for either.
  if (!d || (d->flags & DBG_REMOTE)) return;
  const Message *m = nullptr;
  for (const Message &x : kMessages)
    if (x.number == number) m = &x;
  // A number that is not in the table still produces a line, so a wrong constant in a caller shows
  // up on the screen.
  if (!m) {
    tdbg_line(d, "\aMessage not found");
    return;
  }
  // Longer texts are cut to 2199 characters by snprintf, which matters for messages that quote a
  // source name or an expression.
  char text[2200];
  // A caller may leave out t even where the text has a %s; the empty string keeps a null pointer
  // away from the conversion.
  const char *s = t ? t : "";
  switch (m->args) {
    case 0: std::snprintf(text, sizeof text, "%s", m->text); break;
    case 1: std::snprintf(text, sizeof text, m->text, s); break;
    case 2: std::snprintf(text, sizeof text, m->text, int(n)); break;
    case 3: std::snprintf(text, sizeof text, m->text, s, int(n)); break;
    default: std::snprintf(text, sizeof text, m->text, int(n), s); break;
  }
  tdbg_line(d, (std::string(m->bell ? "\a" : "") + text).c_str());
}

int dbg_find_source(dbg_process_state *d, const char *name, dbg_source **out) {
  // The qualified call with one argument is the plain lookup by name. This overload adds the
  // switch of the display: a source that is found becomes d->source and is marked for repainting.
  // When nothing is found *out is null and the display keeps its source.
  dbg_source *s = ::dbg_find_source(name);
  *out = s;
  if (!s) return 0;
  if (s != d->source) {
    // After this the caller's own test of s against d->source no longer sees a difference, so
    // redraw must be set here for the next move_cursor to paint the new source.
    d->source = s;
    d->redraw = true;
    d->last_source_name = nullptr;
  }
  return 1;
}

int dbg_load_source(dbg_process_state *d, const char *name, dbg_source **out) { return dbg_find_source(d, name, out); }

// ---- the command step --------------------------------------------------------------------------

void dbg_show_stop(dbg_process_state *d, dbg_source *s, int32_t line) {
  dbg_text_state &t = d->text;
  dbg_raise_windows(d);
  if (s && s != d->source) d->source = s, d->redraw = true;
  if (d->redraw) show_source_line(d, line, s);
  // The old marker has to go while marker_source still names its own source, because move_marker
  // compares that field with d->source before it touches the window. After the assignments below,
  // the test would be made for the wrong source.
  if (t.shown_marker) move_marker(d, t.marker_source, 0);
  t.stop_line = line;
  t.marker_source = s;
  move_marker(d, s, line);
  // The flag comes before the cursor is moved, since move_cursor carries the highlight from the
  // old line to the new one only when the flag is set.
  d->flags |= DBG_HIGHLIGHT;
  set_cursor_highlight(d, true);
  move_cursor(d, line, s);
  dbg_history_leave(d);
  dbg_set_title(d);
}

namespace {

// The command field: Ctrl-J, Ctrl-K, Ctrl-U, Ctrl-D, Escape and '?' end the input at once and
// are delivered as the command text; '.' is no leave key; blanks fill the field.
const char kCommandOptions[] = "FL'\n\x0b\x15\x04\x1b?'FILL' '";

// Returns the kind of input that dbg_command_loop branches on. The field's text lives in the
// caller's buffer between calls: a new read starts with an empty or prefilled buffer, a retried
// one goes on with what is already there.
int read_command(dbg_process_state *d, std::string *buffer, int32_t *key, DsEvent *event) {
  dbg_text_state &t = d->text;
  // With VM_DS_RETRY set, the same read is being continued. Clearing or prefilling the buffer now
  // would lose what the user has typed so far.
  if (!(vm_regs.vm_flags & VM_DS_RETRY)) {
    buffer->clear();
    if (t.history_index >= 0 && t.history_index < TDBG_HISTORY && dbg_history().entries[t.history_index]) {
      // dbg_open_windows sets skip_prefill, so the first prompt after opening starts empty even
      // when the history has an entry to offer. The flag is used up here.
      if (t.skip_prefill) t.skip_prefill = false;
      else *buffer = *dbg_history().entries[t.history_index];
    }
    if (t.main_window) tdbg_io_in_use().raise(t.main_window);
    // The one-blank command sets clear_input. It takes effect once, after the prefill, so it also
    // removes text that came from the history.
    if (t.clear_input) buffer->clear(), t.clear_input = false;
  }
  // 80 columns give a field of 78. The lower limit of 1 keeps the resize below from getting a zero
  // or negative width.
  int32_t width = t.cmd_cols - 2 > 0 ? t.cmd_cols - 2 : 1;
  if (int32_t(buffer->size()) > width) buffer->resize(size_t(width));
  // The default text is copied because buffer is also the output of read_field; as a reference to
  // the same string, the default could change while it is being read.
  std::string old = *buffer;
  int kind = tdbg_io_in_use().read_field(t.cmd_input, kCommandOptions, 1, 0, width, old, buffer, key,
                                         event);
  return kind;
}

// Codes that have a typed counterpart become command text and go through dbg_do_command, so button
// and keyboard behave alike; the others act here and return. The codes are those of kMainButtons
// and kStackButtons, and the two places must be changed together.
void button(dbg_process_state *d, int32_t code, bool *resumed, bool *reset_title) {
  proc_header *p = d->session.process;
  dbg_text_state &t = d->text;
  std::string text;
  switch (code) {
    case 1: text = "c"; break;
    case 2: text = "s"; break;
    case 3: text = "S"; break;
    case 4: text = "return"; break;
    case 5:
      d->source = t.marker_source;
      d->redraw = true;
      show_source_line(d, t.stop_line, t.marker_source);
      return;
    case 6: dbg_kill(p); *resumed = true; return;
    case 7: text = "help"; break;
    case 8: text = "status"; break;
    // These two are the control characters that dbg_do_command handles as cases 21 and 4, paging
    // up and down.
    case 9: text = "\x15"; break;
    case 10: text = "\x04"; break;
    case 11:
    case 12: {
      std::string none[3] = {"f", "", ""};
      // With n = 1 stack_cmd reads none of the words, so the mode given here stands: 1 leaves out
      // the names, 2 shows the full arguments.
      stack_cmd(1, none, code == 11 ? 1 : 2);
      return;
    }
    case 14:
      if (t.stack_main) tdbg_io_in_use().unmap(t.stack_main);
      return;
    case 15:
      // set_split builds a new command area, whose input window is empty, hence the request to
      // write the title again.
      set_split(d, dbg_layout_values().split + 5);
      *reset_title = true;
      return;
    case 16:
      set_split(d, dbg_layout_values().split - 5);
      *reset_title = true;
      return;
    case 2148: dbg_clear_step(p); return;
    default: return;
  }
  // The flag is cleared first so that its state afterwards carries the outcome: dbg_do_command
  // sets it again when the process stays stopped. Codes 1 to 4 read the result from it; the
  // remaining text commands do not resume, and the flag is simply set.
  vm_regs.vm_flags &= ~VM_RE_ENTRY;
  dbg_do_command(d, d->source, &text, t.stop_line);
  if (code <= 4) *resumed = !(vm_regs.vm_flags & VM_RE_ENTRY);
  else vm_regs.vm_flags |= VM_RE_ENTRY;
}

}  // namespace

void dbg_command_loop(dbg_process_state *d, dbg_source *s, int32_t line) {
  dbg_text_state &t = d->text;
  if (!t.open) dbg_open_windows(d);
  // A clear VM_RE_ENTRY means that this is the first call for the stop. Later calls at the same
  // prompt must not move the cursor back to the stopped line, so they skip this.
  if (!(vm_regs.vm_flags & VM_RE_ENTRY)) {
    dbg_show_stop(d, s, line);
    if (vm_regs.vm_flags & VM_NO_OBJECT_SWITCH) cant_continue(d);
  }
  // The buffer belongs to the debugger state, not to this call, because read_command expects to
  // find the typed text again when a read is retried.
  std::string &buffer = t.input;
  int32_t key = 0;
  DsEvent ev{};
  int kind = read_command(d, &buffer, &key, &ev);
  bool decided = false, reset_title = false, resumed = false;
  if (kind == 1 || kind == 10) {
    // A window closed at the prompt (the key 1027 of its window): the main window ends the
    // process, another one is hidden.
    if (key == 1027) buffer = ev.type == DsNkeyPress && ev.data[0] != t.main_window ? "H" : "q";
    // In history mode a key that dbg_history_key accepts is finished here. decided stays false, so
    // the step ends by asking for another call and no command is run.
    if ((d->flags & DBG_HISTORY) && dbg_history_key(d, buffer.c_str())) {
      if (!(d->flags & DBG_HISTORY)) reset_title = true;
      else reset_title = true;  // the status line shows "history" or the index moved
    } else {
      // Cleared before the command so that a set flag below can only mean that the command kept
      // the process stopped.
      vm_regs.vm_flags &= ~VM_RE_ENTRY;
      if (d->flags & DBG_HISTORY) dbg_history_leave(d), reset_title = true;
      do {
        // Reset before each run, since the command itself asks for the repetition. The loop also
        // ends when the process no longer has this state.
        t.repeat_command = false;
        dbg_do_command(d, d->source, &buffer, line);
      } while (t.repeat_command && dbg_state_of(cur_proc) == d);
      // t and buffer are references into d, so nothing of it may be touched once the current
      // process has another state or none.
      if (dbg_state_of(cur_proc) != d) return;  // the process ended
      // Control keys and a blank are not worth recalling, so the first character must lie above
      // 32. The help command empties the buffer and is left out by the same test.
      if (!buffer.empty() && uint8_t(buffer[0]) > 32) dbg_history_note(&buffer);
      decided = true;
    }
  } else if (kind == 4) {
    // The click's window, column, row and button.
    if (ev.data[0] == t.src_text && d->source) {
      int32_t clicked = ev.data[2] + d->top_line - 1;
      int32_t column = ev.data[1];
      // The columns follow the layout of draw_source_line: 1 is the marker, 2 to 5 the line
      // number, 6 and 7 the colon and blank, and the source text starts at 8. A change there has
      // to be repeated here and in word_at_cursor.
      if (column <= 1) {
        if (clicked >= 1 && clicked <= d->source->line_count) move_cursor(d, clicked, d->source);
        else dbg_message(d, 10, clicked, d->source->name.c_str());
      } else if (column <= 5) {
        dbg_toggle_line_break(d, d->source, clicked, "b");
        // The number is shown lit for a line with a break, so the line is drawn again after the
        // toggle.
        draw_source_line(d, clicked);
        tdbg_io_in_use().refresh(t.src_text);
      } else if (const char *word = word_at_cursor(d->source, clicked, column)) {
        // word_at_cursor returns its static buffer, which the next call overwrites; the copy also
        // gives dbg_history_note a string to take.
        std::string w = word;
        if (vm_symbol *sym = dbg_lookup_symbol(w.c_str())) {
          // A LONG holding a live XML node's handle: the node is shown by its viewer program.
          if ((sym->flags & SYM_LONG) && !(sym->flags & SYM_ARRAY) && is_valid_symbol(sym, 0)) {
            int32_t handle = get_lval(sym);
            if (xmlNodeFromHandle(handle)) {
              // Started running, as the other viewers: one made asleep would never show it.
              if (proc_header *viewer = create_process("ottstpxmlshow", 1, nullptr, nullptr)) {
                std::string arg = std::to_string(long(handle));
                char *args[] = {arg.data(), nullptr};
                if (vm_process_services.set_process_args) vm_process_services.set_process_args(viewer, 1, args);
              }
            }
          }
          // Button 3 hands the name to the history; another button prints the variable's value.
          if (ev.data[3] == 3) {
            dbg_history_note(&w);
          } else {
            int32_t counter = 0;
            dbg_print_variable(d, &counter, w.c_str(), DBG_FMT_DEFAULT);
          }
        }
      }
    }
  } else if (kind == 5) {
    // The resized window, its columns and rows.
    if (ev.data[0] == t.main_window) {
      // The event carries columns before rows while the resize functions take rows first, so the
      // two are passed crosswise.
      resize_command_area(d, ev.data[2], ev.data[1]);
      reset_title = true;
    } else {
      resize_stack_area(d, ev.data[2], ev.data[1]);
    }
  } else if (kind == 6 && ev.type == DsNbuttonSelect) {
    button(d, ev.data[1], &resumed, &reset_title);  // the bar button's code
    if (dbg_state_of(cur_proc) != d) return;
    decided = resumed;
  }
  // Kind 3 keeps both flags, so the next call continues this read and its text. After another kind
  // the next read starts afresh.
  if (kind != 3) vm_regs.vm_flags &= ~(VM_DS_RETRY | VM_AWAIT_EVENT);
  // The stop's display is taken down only when a command ran and neither flag holds the process.
  // In the other case VM_RE_ENTRY and VM_CPU_ENTRY bring control back for the next event.
  if (decided && !(vm_regs.vm_flags & (VM_RE_ENTRY | VM_CPU_EXIT))) {
    set_cursor_highlight(d, false);
    // Cleared before the marker is erased, because move_marker leaves its cell lit when the flag
    // is set and the marker stands on the cursor line.
    d->flags &= ~DBG_HIGHLIGHT;
    move_marker(d, t.marker_source, 0);
    dbg_history_leave(d);
  } else {
    vm_regs.vm_flags |= VM_RE_ENTRY | VM_CPU_ENTRY;
  }
  if (reset_title) dbg_set_title(d);
}

// ---- parsing and the commands ----------------------------------------------------------------

void dbg_do_command(dbg_process_state *d, dbg_source *D, std::string *text, int32_t L) {
  // The tests go from the special to the general: an assignment, a search, a name with a slash
  // format, a one-character command, a word command, and at last an expression to print. A new
  // command must be placed ahead of the final branch, or it is taken for a variable.
  dbg_text_state &t = d->text;
  proc_header *p = d->session.process;
  bool stays = true;  // false: the command resumed, moved or ended the process
  auto finish = [&] {
    if (stays) vm_regs.vm_flags |= VM_RE_ENTRY | VM_CPU_ENTRY;
  };
  // Tested on the whole text before it is split, so that blanks and slashes in the assigned value
  // are not taken for commands.
  if (text->find(":=") != std::string::npos) {
    dbg_assign(d, text->c_str());
    return finish();
  }
  std::string w[3];
  int n = split_words(*text, w);
  std::string w1 = w[0];
  // Text of blanks has no word, so its own first characters serve: a single blank reaches the ' '
  // case below. Empty text stays empty and leaves on the next test.
  if (w1.empty()) w1 = text->substr(0, 2);
  if (w1.empty()) return finish();
  int32_t counter = 0;
  if (w1[0] == '/') {
    // Everything after the first slash is the pattern, blanks included: "/end if" looks for "end
    // if".
    std::string pattern = text->substr(text->find('/') + 1);
    int32_t found = find_in_source(d, pattern.c_str());
    if (found) move_cursor(d, found, D);
    else tdbg_line(d, ("\a" + pattern + ": Pattern not found").c_str());
    return finish();
  }
  // "total/" becomes "total" and is printed in the default format.
  if (w1.size() > 1 && w1.back() == '/') {
    std::string shown = *text;
    shown[shown.find('/')] = ' ';
    dbg_print_variable(d, &counter, trimmed(shown).c_str(), DBG_FMT_DEFAULT);
    return finish();
  }
  if (w1.size() > 2 && w1[w1.size() - 2] == '/') {
    static const char kLetters[] = "dDxXbould";
    char letter = w1.back();
    std::string name = w1.substr(0, w1.size() - 2);
    const char *at = std::strchr("dDxXboulg", letter);
    // The format code is the letter's position counted from 1, so "x/d" gives 1 and "x/X" gives 4.
    // letter is tested too because strchr also finds the string's terminating zero.
    if (at && letter) {
      dbg_print_variable(d, &counter, name.c_str(), int(at - "dDxXboulg") + 1);
      return finish();
    }
    (void)kLetters;
    if (letter == 'c') {
      // The domain is the rest of the line after the first word, not just the second word. Without
      // one the value is printed in the default format with a remark.
      std::string domain = trimmed(text->substr(text->find(w1) + w1.size()));
      if (domain.empty()) {
        dbg_print_variable(d, &counter, name.c_str(), DBG_FMT_DEFAULT);
        tdbg_print(d, " (no domain specified)");
      } else {
        dbg_set_domain(domain.c_str());
        dbg_print_variable(d, &counter, name.c_str(), DBG_FMT_DOMAIN);
      }
      return finish();
    }
    dbg_message(d, 6, 0, w1.c_str());
  }
  const std::string &w2 = w[1], &w3 = w[2];
  if (w1.size() == 1) {
    char c = w1[0];
    int32_t page = t.visible_lines;
    switch (c) {
      // A page is one line less than the window shows, so one line of context remains: with 20
      // visible lines the cursor goes from 30 to 49.
      case 4: cursor_to(d, D, t.cursor_line + page - 1); break;
      case 10: cursor_to(d, D, t.cursor_line + 1); break;
      case 11: cursor_to(d, D, t.cursor_line - 1); break;
      case 21: cursor_to(d, D, t.cursor_line - page + 1); break;
      case 27:
        dbg_history_enter(d);
        dbg_set_title(d);
        break;
      case ' ': t.clear_input = true; break;
      // The caller's text is rewritten, so the help branch can empty it and keep it out of the
      // history. The nested call has already set the flags, hence the plain return.
      case '?': *text = "help"; dbg_do_command(d, D, text, L); return;
      case 'c':
      case 'C':
      case 's':
      case 'S': {
        bool resumed = false;
        resume_cmd(d, c, n, w2, &resumed);
        stays = !resumed;
        break;
      }
      case 'b': dbg_cmd_break(d, D, n, w1.c_str(), w2.c_str(), w3.c_str()); break;
      case 'B': dbg_cmd_list_breaks(d, n, w2.c_str()); break;
      case 'd': dbg_cmd_delete_breaks(d, D, n, w1.c_str(), w2.c_str(), w3.c_str()); break;
      case 'D': dbg_cmd_delete_all_breaks(d, n, w2.c_str()); break;
      case 'g': {
        if (n < 2 || n > 3) {
          dbg_message(d, 6, 0, w1.c_str());
          break;
        }
        dbg_source *s = D;
        int32_t line = std::atoi((n == 2 ? w2 : w3).c_str());
        // This lookup leaves d->source alone, unlike the overload used by v, so a failed g does
        // not change what the window shows.
        if (n == 3) s = ::dbg_find_source(w2.c_str());
        if (line == 0) {
          dbg_message(d, 6, 0, w1.c_str());
          break;
        }
        if (!s || goto_line(s, line) != 0) {
          dbg_message(d, 8, line, w1.c_str());
          break;
        }
        dbg_clear_step(p);  // the process stops again at that line's LINE instruction
        stays = false;
        break;
      }
      case 't':
      case 'T':
        if (n < 2 || n > 3) dbg_message(d, 6, 0, w1.c_str());
        else dbg_cmd_trace(d, w2.c_str(), n == 3 ? w3.c_str() : nullptr, c == 't');
        break;
      case 'u':
        if (n == 2) dbg_untrace(d, w2.c_str());
        else if (n > 2) dbg_message(d, 6, 0, w1.c_str());
        break;
      case 'U': dbg_delete_breakpoints(d, DBG_TRACE); break;
      case 'f':
        if (n > 3) tdbg_line(d, ("\a" + w1 + ": Illegal command (format)").c_str());
        else stack_cmd(n, w);
        break;
      case 'l': dbg_list_variables(d, p, false, false); break;
      case 'L': dbg_list_variables(d, p, false, true); break;
      case 'p': {
        // Taken before d->source is overwritten. The title names the shown source and needs
        // writing again only if that changes.
        bool other = D != t.marker_source;
        d->source = t.marker_source;
        d->redraw = true;
        show_source_line(d, t.stop_line, t.marker_source);
        if (other) dbg_set_title(d);
        break;
      }
      case 'H':
        if (t.stack_main) tdbg_io_in_use().unmap(t.stack_main);
        break;
      case 'q':
        if (n > 1) {
          dbg_message(d, 6, 0, w1.c_str());
          break;
        }
        end_process(p, 1);
        stays = false;
        return;
      case 'v': {
        if (n == 1) {
          dbg_message(d, 6, 0, w1.c_str());
          break;
        }
        if (n > 3) {
          dbg_set_title(d);
          break;
        }
        if (n == 2 && (w2[0] == '+' || w2[0] == '-')) {
          int32_t target = t.cursor_line + std::atoi(w2.c_str());
          if (!D || target < 1 || target > D->line_count) dbg_message(d, 10, target, D ? D->name.c_str() : "");
          else move_cursor(d, target, D);
          break;
        }
        dbg_source *s = D;
        int32_t line = 0;
        if (n == 2 && std::isdigit(uint8_t(w2[0]))) {
          line = std::atoi(w2.c_str());
        } else {
          if (!dbg_find_source(d, w2.c_str(), &s)) {
            dbg_message(d, 51, 0, w2.c_str());
            dbg_set_title(d);
            break;
          }
          line = 1;
          if (n == 3) {
            line = std::atoi(w3.c_str());
            if (line == 0) {
              dbg_message(d, 6, 0, w1.c_str());
              break;
            }
          }
        }
        if (s && (line < 1 || line > s->line_count)) {
          dbg_message(d, 10, line, s->name.c_str());
          line = s->line_count;
        }
        if (s) {
          if (s != d->source) d->source = s, d->redraw = true;
          move_cursor(d, line, s);
        }
        dbg_set_title(d);
        break;
      }
      default:
        if (n > 1) dbg_print_variable(d, &counter, text->c_str(), DBG_FMT_DEFAULT);
        else dbg_print_variable(d, &counter, w1.c_str(), DBG_FMT_DEFAULT);
        break;
    }
    return finish();
  }
  if (w1 == "CC") {
    bool resumed = false;
    resume_cmd(d, 'c', n, w2, &resumed);
    stays = !resumed;
  } else if (w1 == "slow") {
    // The unsigned conversion lets one comparison reject negative values as well: -1 becomes
    // 4294967295. A rejected or absent value also switches the slowdown off.
    uint32_t factor = uint32_t(std::atoi(w2.c_str()));
    if (n >= 2 && factor <= 100) {
      t.slowdown = int32_t(factor) * 15000;
      dbg_message(d, 26, int32_t(factor));
    } else {
      dbg_message(d, 25);
      t.slowdown = 0;
    }
  } else if (w1 == "sym") {
    if (dbg_dump_symbol_tables(d, n >= 2 ? std::atoi(w2.c_str()) : (p ? p->pid : 0)) != 0) dbg_message(d, 28);
  } else if (w1 == "dd") {
    if (dbg_dump_dictionary(d) != 0) dbg_message(d, 28);
  } else if (w1 == "mem") {
    m_help("debug2", 1303, 7);  // the base library's heap into the memory log
  } else if (w1 == "fdebug") {
    dbg_list_table_cursors(d, false);
  } else if (w1 == "Fdebug") {
    dbg_list_table_cursors(d, true);
  } else if (w1 == "lp") {
    dbg_list_variables(d, p, true, false);
  } else if (w1 == "Lp") {
    dbg_list_variables(d, p, true, true);
  } else if (w1 == "split") {
    int32_t row = std::atoi(w2.c_str());
    if (row != 0) set_split(d, row);
    dbg_set_title(d);
  } else if (w1 == "status") {
    if (n == 1) dbg_list_breakpoints(d, 0);
    else if (w2 == "stop") dbg_list_breakpoints(d, DBG_FUNCTION_BREAK), dbg_list_breakpoints(d, DBG_EXPRESSION_BREAK);
    else if (w2 == "trace") dbg_list_breakpoints(d, DBG_TRACE);
    else if (int32_t number = std::atoi(w2.c_str())) dbg_show_breakpoint(d, number);
  } else if (text->compare(0, 7, "stop if") == 0) {
    // The raw text is compared because the condition may hold many words; 7 is the length of both
    // "stop if" and "stop in".
    dbg_cmd_stop_if(d, text->c_str() + 7);
  } else if (text->compare(0, 7, "stop in") == 0) {
    dbg_cmd_stop_in(d, text->c_str() + 7);
  } else if (w1 == "delete") {
    if (w2 == "all") dbg_delete_breakpoints(d, 0);
    else if (int32_t number = std::atoi(w2.c_str())) dbg_delete_breakpoint(d, number);
  } else if (w1 == "width") {
    if (int32_t cols = std::atoi(w2.c_str())) resize_command_area(d, dbg_layout_values().rows, cols);
    dbg_set_title(d);
  } else if (w1 == "swap") {
    if (w2 == "off") d->flags &= ~DBG_RAISE;
    else d->flags |= DBG_RAISE;
  } else if (w1 == "swin") {
    // Under server_type 2 dbg_open_windows creates no separate stack window, so there is nothing
    // to switch. Elsewhere stack_mode tells tdbg_output_window where stack output goes.
    if (server_type != 2) {
      if (w2 == "off") {
        dbg_layout_values().stack_mode = 0;
        if (t.stack_main) tdbg_io_in_use().unmap(t.stack_main);
      } else {
        dbg_layout_values().stack_mode = 1;
      }
    }
  } else if (w1 == "hide") {
    // The defaults are opposite: swap without a word sets DBG_RAISE, hide without a word clears
    // it.
    if (w2 == "on") d->flags |= DBG_RAISE;
    else d->flags &= ~DBG_RAISE;
  } else if (w1 == "clear") {
    tdbg_clear_window(t.cmd_text);
  } else if (w1 == "return") {
    if (dbg_return(p)) {
      dbg_show_running(d, t.cmd_input);
      d->redraw = true;
      stays = false;
    } else {
      cant_continue(d);
    }
  } else if (w1 == "help") {
    dbg_message(d, 29);
    create_process("ottstpdebughelp", 1, nullptr, nullptr);
    // An empty buffer keeps this command out of the history in dbg_command_loop.
    text->clear();
  } else if (w1 == "cc") {
    command_window_dialog(d);
    dbg_set_title(d);
  } else if (w1 == "cs") {
    dbg_source *s = D;
    if (n >= 2 && !dbg_find_source(d, w2.c_str(), &s)) {
      dbg_message(d, 1, 0, w2.c_str());
    } else {
      source_window_dialog(d, s, t.cursor_line);
    }
    dbg_set_title(d);
  } else if (w1 == "pending.events") {
    // Counted for the process's own group, not the debugger's.
    uint32_t context = vm_regs.vm_flags & VM_IN_DEBUGGER;
    vm_regs.vm_flags &= ~VM_IN_DEBUGGER;
    int n_events = p ? pending_events(p) : 0;
    // context is 0 when the flag was clear before, so the or restores the earlier state and does
    // not switch it on.
    vm_regs.vm_flags |= context;
    tdbg_printf(d, "\n\rPending Events: %d", n_events);
  } else if (w1 == "ds") {
    if (t.src_text) tdbg_io_in_use().destroy(t.src_text);
    if (t.src_frame) tdbg_io_in_use().destroy(t.src_frame);
    // The drawing functions test src_text for 0 and return, so the debugger works on without a
    // source window until cs makes one.
    t.src_text = t.src_frame = 0;
    dbg_set_title(d);
  } else if (w1 == "trap") {
    if (w2 == "on") dbg_set_trap(true);
    else if (w2 == "off") dbg_set_trap(false);
  } else {
    // The whole text goes to the printer, not just the first word, so an expression may contain
    // blanks.
    dbg_print_variable(d, &counter, text->c_str(), DBG_FMT_DEFAULT);
  }
  finish();
}
