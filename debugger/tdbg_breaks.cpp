// The text debugger's breakpoint commands: line breakpoints by number (b, B, d, D) with the
// pending ones of sources not read yet, function and expression breakpoints (stop in, stop if),
// traces (t, T, u, U), their listing and deletion, and what a firing breakpoint prints.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/al_expr.h"
#include "debugger/tdbg.h"
#include "vm/vm.h"

namespace {

// Carries out the typed breakpoint commands and reports their results in the command window. Line
// breakpoints are kept in the break_lines set of their source, requests for sources not found wait
// in session.pending_line_breaks, and function, expression and trace breakpoints sit under their
// numbers in session.breakpoints. A command checks its word count, picks the source and line,
// calls the breakpoint layer, prints the outcome and, for line breakpoints, redraws what is shown.
// Loops that delete work from a copy of the list, so that deletion does not disturb the walk.
int line_break_state(dbg_source *s, int32_t line) {
  if (line < 1 || line > s->line_count) return -1;
  return line_set_contains(&s->break_lines, uint32_t(line)) ? 1 : 0;
}

// 0 done (its message printed), 1 no statement on the line.
int set_line_break(dbg_process_state *d, dbg_source *s, int32_t line) {
  // Results 0 and 3 have messages of their own here; any other result prints nothing, so the
  // caller has to report it.
  int r = line_break_set(s, line);
  if (r == 0) dbg_message(d, 11, line, s->name.c_str());
  else if (r == 3) dbg_message(d, 14, line, s->name.c_str());
  else return 1;
  return 0;
}

void delete_line_break(dbg_process_state *d, dbg_source *s, int32_t line) {
  char text[1200];
  // Result 0 means deleted and 1 means no such line; any other result is reported as no breakpoint
  // there. Both failure texts start with the bell.
  switch (line_break_delete(s, line)) {
    case 0: std::snprintf(text, sizeof text, "Breakpoint deleted at %d in %s", int(line), s->name.c_str()); break;
    case 1: std::snprintf(text, sizeof text, "\aNo line %d in %s", int(line), s->name.c_str()); break;
    default: std::snprintf(text, sizeof text, "\aNo breakpoint at %d in %s", int(line), s->name.c_str()); break;
  }
  tdbg_line(d, text);
}

void delete_source_breaks(dbg_process_state *d, dbg_source *s) {
  char text[1200];
  if (s->line_break_count) {
    // The line numbers are copied out first, because line_break_delete works on the very set that
    // would otherwise be walked.
    std::vector<uint32_t> lines(s->break_lines.lines, s->break_lines.lines + s->break_lines.count);
    for (uint32_t line : lines) line_break_delete(s, int32_t(line));
    std::snprintf(text, sizeof text, "%s: All breakpoints deleted", s->name.c_str());
  } else {
    std::snprintf(text, sizeof text, "No breakpoints in %s", s->name.c_str());
  }
  tdbg_line(d, text);
}

void cancel_pending(dbg_process_state *d, const std::string &name, int32_t line) {
  auto &pending = d->session.pending_line_breaks;
  bool removed = false;
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->name == name && (line == 0 || it->line == line)) {
      // erase returns the entry after the removed one, so the iterator is advanced by hand only in
      // the other branch.
      it = pending.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (removed) post_dbg_event(d->session.process, line, DBG_EV_LINE_DELETED, name.c_str());
}

void cancel_all_pending(dbg_process_state *d) {
  if (d->session.pending_line_breaks.empty()) return;
  d->session.pending_line_breaks.clear();
  post_dbg_event(d->session.process, 0, DBG_EV_LINE_DELETED, "");
  tdbg_line(d, "All unresolved breakpoints cancelled");
}

void print_pending(dbg_process_state *d, const dbg_pending_line &e, const char *filter) {
  // A null filter lets every entry through; otherwise the names are compared by content.
  if (filter && e.name != filter) return;
  char text[1200];
  std::snprintf(text, sizeof text, "Unresolved breakpoint for %s line %d", e.name.c_str(), int(e.line));
  tdbg_line(d, text);
}

void list_source_breaks(dbg_process_state *d, dbg_source *s) {
  char text[1200];
  std::snprintf(text, sizeof text, "\n\r %d breakpoint(s) in %s", int(s->line_break_count), s->name.c_str());
  tdbg_print(d, text);
  // Starts at 1 to count the heading just printed as a line of the page.
  int32_t counter = 1;
  std::vector<uint32_t> lines(s->break_lines.lines, s->break_lines.lines + s->break_lines.count);
  for (uint32_t line : lines) {
    // Answer 0 from the pager ends the list of this source only; dbg_cmd_list_breaks then goes on
    // with its next source.
    if (dbg_more(d, &counter, 20, d->text.cmd_text) == 0) break;
    std::snprintf(text, sizeof text, "\n\r   %-14s %d", s->name.c_str(), int(line));
    tdbg_print(d, text);
  }
}

// The stop source again from the top line, after deletions.
void show_again(dbg_process_state *d) {
  d->redraw = true;
  // Without a marker source only the redraw flag is left for later; the source window is refreshed
  // only when it exists.
  if (d->text.marker_source) {
    d->source = d->text.marker_source;
    redraw_source(d);
    if (d->text.src_text) tdbg_io_in_use().refresh(d->text.src_text);
  }
}

void print_breakpoint(dbg_process_state *d, const dbg_breakpoint *b) { tdbg_line(d, dbg_breakpoint_text(b).c_str()); }

// The compiler's hook passes no debugger state, so the state is found through cur_proc; without
// one the message is dropped.
int report_compile_message(const char *message) {
  if (dbg_process_state *d = dbg_state_of(cur_proc)) tdbg_line(d, message);
  return 0;
}

}  // namespace

// The state of the line decides: outside the source gives message 8, an existing breakpoint is
// deleted, otherwise one is set. The word serves only the message for a line that takes no
// breakpoint.
void dbg_toggle_line_break(dbg_process_state *d, dbg_source *s, int32_t line, const char *word) {
  switch (line_break_state(s, line)) {
    case -1: dbg_message(d, 8, line, "b"); break;
    case 1: delete_line_break(d, s, line); break;
    default:
      if (set_line_break(d, s, line) == 1) dbg_message(d, 8, line, word);
      break;
  }
}

void dbg_cmd_break(dbg_process_state *d, dbg_source *D, int n, const char *w1, const char *w2, const char *w3) {
  dbg_source *s = D;
  int32_t line = d->text.cursor_line;
  if (n > 3) {
    dbg_message(d, 6, 0, w1);
    return;
  }
  if (n >= 2) {
    line = std::atoi(n == 2 ? w2 : w3);
    // atoi yields 0 for text that is no number, so 0 is refused as a wrong command. A negative
    // line gets past this test and is turned down by line_break_state when the source is known.
    if (line == 0) {
      dbg_message(d, 6, 0, w1);
      return;
    }
    if (n == 3) {
      s = ::dbg_find_source(w2);
      if (!s) {
        // The source is not known by this name, so the request is handed over by name and line.
        // There is nothing to draw, hence the return after the message.
        line_break_set(w2, line);
        dbg_message(d, 47, 0, w1);
        return;
      }
    }
  }
  if (!s) {
    dbg_message(d, 8, line, "b");
    return;
  }
  dbg_toggle_line_break(d, s, line, w1);
  // A breakpoint in another source switches the display to that source, so that the user sees the
  // line just changed.
  if (s != D) {
    d->source = s;
    d->redraw = true;
    dbg_set_title(d);
    show_source_line(d, line, s);
  }
  if (line_visible(d, s, line)) {
    draw_source_line(d, line);
    tdbg_io_in_use().refresh(d->text.src_text);
  }
}

void dbg_cmd_list_breaks(dbg_process_state *d, int n, const char *w2) {
  if (n > 2) {
    dbg_message(d, 6, 0, "B");
    return;
  }
  // Without a name the breakpoints of the known sources come first, then the pending ones. With a
  // name, pending entries are looked at only when no source of that name is found.
  if (n == 1) {
    for (auto &[name, s] : d->session.sources) list_source_breaks(d, s.get());
    for (const dbg_pending_line &e : d->session.pending_line_breaks) print_pending(d, e, nullptr);
    return;
  }
  if (dbg_source *s = ::dbg_find_source(w2)) list_source_breaks(d, s);
  else
    for (const dbg_pending_line &e : d->session.pending_line_breaks) print_pending(d, e, w2);
}

// With the command word alone the user is asked about each breakpoint of the displayed source in
// turn; with a line, or a source and a line, that one is deleted without a question.
void dbg_cmd_delete_breaks(dbg_process_state *d, dbg_source *D, int n, const char *w1, const char *w2,
                           const char *w3) {
  if (n == 1) {
    if (!D) return;
    if (!D->line_break_count) {
      tdbg_line(d, ("No breakpoints in " + D->name).c_str());
    } else {
      std::vector<uint32_t> lines(D->break_lines.lines, D->break_lines.lines + D->break_lines.count);
      for (uint32_t line : lines) {
        char question[1200];
        std::snprintf(question, sizeof question, "Delete breakpoint %s: %d ?:", D->name.c_str(), int(line));
        int32_t w = d->text.cmd_input;
        // The question goes to row 1, column 0 of the input window, and the one-character answer
        // is read one column past its end.
        const int32_t at[] = {1, 0};
        tdbg_io_in_use().cwindow(w, 9, at, 2);
        tdbg_io_in_use().print(w, question, int32_t(std::strlen(question)));
        std::string answer;
        DsEvent ev{};
        tdbg_io_in_use().read_key(w, 1, int32_t(std::strlen(question)) + 1, 1, "KF", "", &answer, &ev);
        // "y" deletes and "q" ends the questions; any other answer keeps the breakpoint and moves
        // on to the next.
        if (answer == "y") delete_line_break(d, D, int32_t(line));
        else if (answer == "q") break;
      }
    }
    show_again(d);
    return;
  }
  if (n > 3) {
    dbg_message(d, 6, 0, w1);
    return;
  }
  int32_t line = std::atoi(n == 2 ? w2 : w3);
  if (line == 0) {
    dbg_message(d, 6, 0, w1);
    return;
  }
  // With a line alone and no displayed source this is null, and the pending list is then searched
  // with an empty name.
  dbg_source *s = n == 2 ? D : ::dbg_find_source(w2);
  if (s) {
    delete_line_break(d, s, line);
    if (line_visible(d, s, line)) {
      draw_source_line(d, line);
      tdbg_io_in_use().refresh(d->text.src_text);
    }
  } else {
    std::string name = n == 2 ? "" : w2;
    cancel_pending(d, name, line);
    dbg_message(d, 12, line, name.c_str());
  }
}

void dbg_cmd_delete_all_breaks(dbg_process_state *d, int n, const char *w2) {
  if (n == 1) {
    for (auto &[name, s] : d->session.sources) delete_source_breaks(d, s.get());
    cancel_all_pending(d);
  } else if (dbg_source *s = ::dbg_find_source(w2)) {
    delete_source_breaks(d, s);
  } else {
    cancel_pending(d, w2, 0);
    dbg_message(d, 50, 0, w2);
  }
  show_again(d);
}

std::string dbg_breakpoint_text(const dbg_breakpoint *b) {
  char text[2400];
  switch (b->kind) {
    case DBG_FUNCTION_BREAK:
      // A function breakpoint without an object has not been tied to a function yet and is marked
      // so.
      std::snprintf(text, sizeof text, b->object ? "[%d] stop in \"%s\"" : "[%d] stop in \"%s\" (unresolved)",
                    int(b->number), b->text.c_str());
      break;
    case DBG_EXPRESSION_BREAK: std::snprintf(text, sizeof text, "[%d] stop if \"%s\"", int(b->number), b->text.c_str()); break;
    default: {
      std::string what = b->symbol ? dbg_plain_symbol_name(b->symbol) : b->text;
      what += " ";
      // Without a watch the trace shows as unresolved even if it is to halt. A resolved halting
      // trace number 3 on count with check value 5 reads "[3] trace on count (halt) 5".
      what += !b->watch ? "(unresolved)" : b->halt ? "(halt)" : "";
      what += " ";
      what += b->check_value ? *b->check_value : "";
      std::snprintf(text, sizeof text, "[%d] trace on %s", int(b->number), what.c_str());
      break;
    }
  }
  return text;
}

void dbg_cmd_stop_in(dbg_process_state *d, const char *text) {
  std::string name = text;
  size_t a = name.find_first_not_of(' '), z = name.find_last_not_of(' ');
  // Text of blanks alone is ignored without a message.
  if (a == std::string::npos) return;
  name = name.substr(a, z - a + 1);
  if (dbg_breakpoint *b = function_break_set(name.c_str())) print_breakpoint(d, b);
}

void dbg_cmd_stop_if(dbg_process_state *d, const char *text) {
  std::string expression = text;
  size_t a = expression.find_first_not_of(' '), z = expression.find_last_not_of(' ');
  if (a == std::string::npos) return;
  expression = expression.substr(a, z - a + 1);
  // The hook is changed only around the compilation, so that its errors appear in the command
  // window, and is put back before the result is reported.
  int (*saved)(const char *) = yy_message_hook;
  yy_message_hook = report_compile_message;
  dbg_breakpoint *b = expression_break_set(expression.c_str());
  yy_message_hook = saved;
  if (!b) dbg_message(d, 36, 0, expression.c_str());
  else print_breakpoint(d, b);
}

int dbg_cmd_trace(dbg_process_state *d, const char *name, const char *value, int halt) {
  int code = 0;
  dbg_breakpoint *b = trace_set(name, uint16_t(halt), value, nullptr, 0, &code);
  if (b) {
    // The value at this moment becomes last_value, in the text form of dbg_value_text.
    if (b->watch && b->symbol) b->last_value = std::make_unique<std::string>(dbg_value_text(b->symbol));
    print_breakpoint(d, b);
    return 0;
  }
  // Code 9 prints two messages; a code other than 7, 8 and 9 is only returned to the caller.
  if (code == 7) dbg_message(d, 27, 0, name);
  else if (code == 8) dbg_message(d, 37);
  else if (code == 9) dbg_message(d, 37), dbg_message(d, 9, 0, name);
  return code;
}

int dbg_untrace(dbg_process_state *d, const char *name) {
  vm_symbol *v = dbg_lookup_symbol(name);
  if (!v) {
    dbg_message(d, 2, 0, name);
    return 0;
  }
  for (auto &[number, b] : d->session.breakpoints) {
    // Symbols are compared, not names, so a trace that has no symbol yet is not found here.
    if (b->kind == DBG_TRACE && b->symbol == v) {
      char text[64];
      std::snprintf(text, sizeof text, "[%d] deleted", int(number));
      tdbg_line(d, text);
      // The return must follow at once: the deleted entry belongs to the map being walked. Only
      // the first matching trace goes.
      breakpoint_delete(b.get());
      return 1;
    }
  }
  dbg_message(d, 24, 0, name);
  return 0;
}

void dbg_list_breakpoints(dbg_process_state *d, int kind) {
  for (auto &[number, b] : d->session.breakpoints)
    if (kind == 0 || b->kind == kind) print_breakpoint(d, b.get());
}

void dbg_show_breakpoint(dbg_process_state *d, int32_t number) {
  if (dbg_breakpoint *b = breakpoint_find(number)) {
    print_breakpoint(d, b);
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "\a[%d] unknown", int(number));
  tdbg_line(d, text);
}

void dbg_delete_breakpoints(dbg_process_state *d, int kind) {
  // Pointers are gathered first, with kind 0 taking all, so that the walk over the map has ended
  // before the first deletion.
  std::vector<dbg_breakpoint *> doomed;
  for (auto &[number, b] : d->session.breakpoints)
    if (kind == 0 || b->kind == kind) doomed.push_back(b.get());
  for (dbg_breakpoint *b : doomed) {
    char text[64];
    // The text is built before breakpoint_delete, since b must not be read afterwards.
    std::snprintf(text, sizeof text, "[%d] deleted", int(b->number));
    tdbg_line(d, text);
    breakpoint_delete(b);
  }
}

void dbg_delete_breakpoint(dbg_process_state *d, int32_t number) {
  char text[64];
  if (dbg_breakpoint *b = breakpoint_find(number)) {
    std::snprintf(text, sizeof text, "[%d] deleted", int(number));
    tdbg_line(d, text);
    breakpoint_delete(b);
  } else {
    std::snprintf(text, sizeof text, "\a[%d] unknown", int(number));
    tdbg_line(d, text);
  }
}

void dbg_recentre(dbg_process_state *d) {
  if (d->step_count != 0) return;
  d->redraw = true;
  int32_t marker = d->text.stop_line;
  if (marker < d->top_line || marker >= d->top_line + d->text.visible_lines) {
    d->top_line = marker - d->text.visible_lines / 4;
    if (d->top_line < 1) d->top_line = 1;
  }
}
