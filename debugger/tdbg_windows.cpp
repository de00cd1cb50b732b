// The text debugger's windows: the window layer over the display-server client, the command
// area (input line, border, scrolling text), the source window with its paging, cursor line and
// stop marker, the stack area, the button bars, the split and the resizes, the status line.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/al_path.h"
#include "debugger/tdbg.h"
#include "ui/ds_field_input.h"
#include "ui/ds_groups.h"
#include "ui/ds_input.h"
#include "ui/ds_requests.h"
#include "ui/ds_tables.h"
#include "ui/ds_wire.h"
#include "vm/vm.h"

namespace {

// ---- the display server's window layer -------------------------------------------------------

int32_t ds_main(const char *title, int32_t, int32_t, int32_t pgrp) {
  int32_t w = ds_create_mwindow(nullptr, pgrp, title, 0, 0);
  return w;
}
int32_t ds_window(int32_t parent, int32_t rows, int32_t cols, int32_t row, int32_t col) {
  return ds_create_window(parent, rows, cols, row, col, 0, 0);
}
void ds_print(int32_t w, const char *text, int32_t n) { ds_print_bytes(w, text, n); }
void ds_change(int32_t w, int sub, const int32_t *v, int n) { ds_cwindow(w, sub, v, n); }
void ds_mark(int32_t w, int mode, int32_t row, int32_t col, int32_t cols, int32_t attribute) {
  ds_mark_columns(w, mode, row, col, cols, attribute);
}
// Mapping comes first because the window may be hidden, as the stack window is after it is opened
// or closed by its button.
void ds_raise(int32_t w) {
  ds_map_window(w);
  ds_raise_window(w);
}
// The layer's order is rows, then columns; ds_draw_box is given the columns first.
void ds_box(int32_t w, int32_t rows, int32_t cols) { ds_draw_box(w, 0, 0, cols, rows, 0); }
// Creates one object for the bar and one sub-object per label below it. The code goes along as
// DsNreturnValue and comes back in the select event, where button() in the command loop switches
// on it.
void ds_bar(int32_t window, const char *const *labels, const int32_t *codes, int count) {
  // The bar's id is kept because the sub-objects name it as their parent, while their own ids are
  // not needed again.
  int32_t bar = ds_next_object_id();
  DsMessage(int(DsMessageType::CreateObject), ds_request_pid(), bar);
  DsSetAttribute(int(DsAttr::DsNobjectType), 25);
  DsSetAttribute(int(DsAttr::DsNparent), window);
  DsSetAttribute(int(DsAttr::DsNattribute), 0);
  DsSendMessage();
  for (int i = 0; i < count; ++i) {
    DsMessage(int(DsMessageType::CreateSubObject), ds_request_pid(), ds_next_object_id());
    DsSetAttribute(int(DsAttr::DsNparent), bar);
    DsSetAttribute(int(DsAttr::DsNobjectType), 26);
    DsSetAttribute(int(DsAttr::DsNname), labels[i]);
    DsSetAttribute(int(DsAttr::DsNattribute), 0);
    DsSetAttribute(int(DsAttr::DsNreturnValue), codes[i]);
    DsSendMessage();
  }
  // One flush after the loop sends the whole bar together.
  ds_flush();
}
int ds_read(int32_t w, const char *options, int32_t row, int32_t col, int32_t width, const std::string &old,
            std::string *text, int32_t *key, DsEvent *event) {
  int r = ds_data_input(w, options, row, col, 0, width, width, old.c_str(), text, key);
  // The field call itself returns just the kind and the key; the window, position or button of a
  // click has to be fetched from the last event of the current process.
  if (event) ds_field_last_event(cur_proc, event);
  return r;
}
int32_t ds_key(int32_t w, int32_t row, int32_t col, int32_t width, const char *options, const char *dflt,
               std::string *text, DsEvent *event) {
  int32_t key = ds_input(w, text, options, row, col, 0, width, width, dflt);
  if (event) ds_field_last_event(cur_proc, event);
  return key;
}
// Grabbing ties the windows to the new group. second may be 0 when there is no stack window, and
// *record is null when the hook is not set. The caller keeps the record and gives it back in
// dbg_close_windows.
int32_t ds_group(int32_t window, int32_t second, ds_process_group **record) {
  int32_t g = ds_new_group_id();
  *record = vm_ui.create_process_group ? vm_ui.create_process_group(g) : nullptr;
  ds_grab_mwindow(window, g);
  if (second) ds_grab_mwindow(second, g);
  return g;
}

// The functions are matched to the members of tdbg_io by position. Entries of the same signature,
// such as refresh, raise and unmap, could change places without an error from the compiler.
const tdbg_io kDisplayServer = {ds_main,  ds_window,         ds_destroy_window, ds_print,  ds_change, ds_mark,
                                ds_refresh_window, ds_raise, ds_unmap_window, ds_set_mwindow_title,
                                ds_set_status_field, ds_box, ds_bar, ds_read, ds_key, ds_group};
// tdbg_set_io replaces a null layer with the default, so io() can dereference this without a test.
const tdbg_io *io_in_use = &kDisplayServer;

const tdbg_io &io() { return *io_in_use; }

// Row and column count from 0 here, while source lines and the values in the geometry dialogs
// count from 1.
void cursor(int32_t w, int32_t row, int32_t col) {
  const int32_t v[] = {row, col};
  io().cwindow(w, 9, v, 2);
}
void print(int32_t w, const std::string &text) { io().print(w, text.data(), int32_t(text.size())); }

// Printed around text that is to appear lit. Each lit stretch must be closed with kOff, or the
// attribute would run on into the text that follows.
constexpr char kOn = char(143), kOff = char(139);

struct Button {
  const char *label;
  int32_t code;
};
// The codes are the cases of button() in the command loop. Those from 1 to 4 are treated there as
// commands that may resume the process, so a new button that does not resume needs a number above
// 4.
const Button kMainButtons[] = {{"Quit", 6}, {"Continue", 1}, {"Break", 2148}, {"Next", 3},
                               {"Step", 2}, {"Return", 4},   {"Status", 8},   {"Stack", 11},
                               {"Back", 5}, {"Split+5", 15}, {"Split-5", 16}, {"Help", 7}};
const Button kStackButtons[] = {{"Close", 14}, {"Stack", 11}, {"Stack Detailed", 12}};

// n may be 16 at most, the size of the two arrays; the longest table has 12 entries.
void make_bar(int32_t window, const Button *b, int n) {
  const char *labels[16];
  int32_t codes[16];
  for (int i = 0; i < n; ++i) labels[i] = b[i].label, codes[i] = b[i].code;
  io().button_bar(window, labels, codes, n);
}

// A command area of r rows and c columns at (y, x) of the parent window.
void make_command_area(dbg_process_state *d, int32_t parent, int32_t r, int32_t c, int32_t y, int32_t x) {
  // The input line takes two rows, the border the rest, and the text lies inside the border. With
  // 11 rows and 80 columns the border is 9 by 80 and the text window 7 by 78. The old handles are
  // overwritten, not destroyed, so a caller that rebuilds the area has to save or destroy them
  // first.
  dbg_text_state &t = d->text;
  t.cmd_input = io().create_window(parent, 2, c, y, x);
  t.cmd_border = io().create_window(parent, r - 2, c, y + 2, x);
  io().draw_box(t.cmd_border, r - 2, c);
  t.cmd_text = io().create_window(t.cmd_border, r - 4, c - 2, 1, 1);
  cursor(t.cmd_text, r - 4, c - 3);
  t.cmd_rows = r, t.cmd_cols = c, t.cmd_row = y, t.cmd_col = x;
  t.text_rows = r - 4, t.text_cols = c - 3;
  // Without a stack window the stack output shares the command area, so its handles must follow
  // whenever the area is built anew.
  if (!t.stack_main) t.stack_input = t.cmd_input, t.stack_text = t.cmd_text;
}

void make_stack_area(dbg_process_state *d, int32_t r, int32_t c) {
  // Laid out like the command area, but in stack_main, which has to exist already.
  dbg_text_state &t = d->text;
  t.stack_input = io().create_window(t.stack_main, 2, c, 0, 0);
  t.stack_border = io().create_window(t.stack_main, r - 2, c, 2, 0);
  io().draw_box(t.stack_border, r - 2, c);
  t.stack_text = io().create_window(t.stack_border, r - 4, c - 2, 1, 1);
  cursor(t.stack_text, r - 4, c - 3);
  t.stack_area_rows = r, t.stack_area_cols = c;
}

void make_source_window(dbg_process_state *d, int32_t r, int32_t c, int32_t y, int32_t x) {
  // r and c include the frame, so 12 rows show 10 lines of source. The position kept is that of
  // the frame.
  dbg_text_state &t = d->text;
  t.src_frame = io().create_window(t.parent_window, r, c, y, x);
  io().draw_box(t.src_frame, r, c);
  t.src_text = io().create_window(t.src_frame, r - 2, c - 2, 1, 1);
  t.src_rows = r - 2, t.src_cols = c - 2, t.src_row = y, t.src_col = x;
  // Comes last, since the paging limits are computed from src_rows; it also requests a repaint, as
  // the new window is empty.
  dbg_paging_geometry(d);
}

// The handle is set to 0 through the reference, so destroying it again does nothing and later
// tests see that the window is gone.
void destroy(int32_t &w) {
  if (w) io().destroy(w);
  w = 0;
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The source's line text with tabs expanded and control characters as '^' and the letter, cut
// to the width.
std::string expanded(const char *line, int32_t width) {
  std::string out;
  for (const char *p = line; *p && int32_t(out.size()) < width; ++p) {
    // Unsigned, because on platforms with a signed char the bytes above 127 would be negative and
    // pass for control characters.
    uint8_t c = uint8_t(*p);
    if (c == '\t') {
      // At least one blank is added, then more up to the next multiple of 8: in "ab\tc" the tab
      // becomes six blanks and c lands at offset 8.
      do out += ' ';
      while (out.size() % 8 && int32_t(out.size()) < width);
    } else if (c < 32 || c == 127) {
      out += '^';
      // Adding 64 turns byte 1 into 'A', shown as "^A"; 127 falls outside that rule and is shown
      // as "^?".
      out += char(c == 127 ? '?' : c + 64);
    } else {
      out += char(c);
    }
  }
  // The two characters of a control code may pass the width by one, since the loop tests the
  // length only before each source character.
  if (int32_t(out.size()) > width) out.resize(size_t(width));
  return out;
}

const char *line_text(const dbg_source *s, int32_t line) {
  if (!s || line < 1 || line > s->line_count) return "";
  return s->line_index[size_t(line - 1)];
}

// Cuts a prefix up to the last '!' first and then the directories, with either slash:
// "lib!src/a.p" gives "a.p". The result points into name and lives as long as it does.
const char *base_name(const char *name) {
  const char *b = std::strrchr(name, '!');
  b = b ? b + 1 : name;
  for (const char *p = b; *p; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

}  // namespace

// The layer is kept by pointer, so it has to outlive its use. Null brings the display server's
// layer back.
void tdbg_set_io(const tdbg_io *layer) { io_in_use = layer ? layer : &kDisplayServer; }
const tdbg_io &tdbg_io_in_use() { return io(); }

// ---- output ----------------------------------------------------------------------------------

void tdbg_print(dbg_process_state *d, const char *text) {
  if (!d || (d->flags & DBG_REMOTE)) return;
  if (!d->text.open || !d->text.cmd_text) {
    // Text printed before the windows are open goes to the trace. It is passed as an argument to
    // "%s" because it may contain percent signs of its own.
    vm_tracef("%s", text);
    return;
  }
  io().print(d->text.cmd_text, text, int32_t(std::strlen(text)));
  io().refresh(d->text.cmd_text);
}

void tdbg_line(dbg_process_state *d, const char *text) {
  // The line break goes in front, so a message starts on a fresh line and leaves no empty row
  // below it.
  std::string line = "\n\r ";
  line += text;
  tdbg_print(d, line.c_str());
}

void tdbg_printf(dbg_process_state *d, const char *format, ...) {
  char buffer[8192];
  va_list ap;
  va_start(ap, format);
  // Longer output is cut to 8191 characters.
  std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  tdbg_print(d, buffer);
}

int32_t tdbg_output_window(dbg_process_state *d) {
  // Asking for the window also raises the stack window when that mode is on, so callers should ask
  // only when they are about to print. The result may be 0, and stack_out tests for that.
  if (dbg_layout_values().stack_mode && d->text.stack_main) {
    io().raise(d->text.stack_main);
    return d->text.stack_text;
  }
  return d->text.cmd_text;
}

void tdbg_clear_window(int32_t w) {
  if (!w) return;
  // The cursor goes home first because the clearing starts from it; redraw_source uses the same
  // change to blank the rows below the last source line.
  cursor(w, 0, 0);
  io().cwindow(w, 19, nullptr, 0);
  io().refresh(w);
}

// ---- opening and laying out ------------------------------------------------------------------

void dbg_open_windows(dbg_process_state *d) {
  // Two layouts are possible. With its own display the debugger makes a main window, a stack
  // window and a group for their input; otherwise it places its windows inside the process's
  // window and shares the process's group. dbg_close_windows has to undo whichever was built.
  dbg_load_history();
  dbg_text_state &t = d->text;
  dbg_layout &l = dbg_layout_values();
  proc_header *p = d->session.process;
  const char *title = "Debugger";
  if (dbg_disp) {
    t.main_window = io().create_main(title, l.rows, l.cols, p ? p->pgrp : 0);
    t.parent_window = t.main_window;
    if (server_type == 2) {
      make_command_area(d, t.main_window, 11, 80, 0, 0);
    } else {
      make_bar(t.main_window, kMainButtons, int(std::size(kMainButtons)));
      t.stack_main = io().create_main(title, l.stack_rows, l.stack_cols, p ? p->pgrp : 0);
      make_bar(t.stack_main, kStackButtons, int(std::size(kStackButtons)));
      make_stack_area(d, l.stack_rows, l.stack_cols);
      // The stack window starts hidden and appears when tdbg_output_window raises it.
      io().unmap(t.stack_main);
      make_command_area(d, t.main_window, l.split, l.cols, 0, 0);
    }
    int32_t g = io().new_group(t.main_window, t.stack_main, &t.group);
    if (g) d->group_id = g;
    io().status(t.main_window, 4, "Debugger");
    // The frame begins right below the command area: with 24 rows and a split of 11 it gets 12
    // rows, 10 of them text.
    if (server_type != 2) make_source_window(d, l.rows - l.split - 1, l.cols, l.split, 0);
  } else {
    t.main_window = p ? p->mwindow : 0;
    t.parent_window = t.main_window;
    // In the process's own window the debugger reads the process's own group (one reference
    // more on its record, given back with the windows; a record made here would take the group's
    // events with it when the windows close).
    if (p) {
      d->group_id = p->pgrp;
      if (ds_find_process_group(p->pgrp) && vm_ui.create_process_group)
        t.group = vm_ui.create_process_group(p->pgrp);
    }
    // Both areas start at column 80, to the right of an 80-column screen; with their 52 columns
    // they reach 132.
    make_command_area(d, t.main_window, 11, 52, 0, 80);
    make_source_window(d, 12, 52, 11, 80);
  }
  t.open = true;
  // The first prompt is to start empty, and the new source window has to be painted in full.
  t.skip_prefill = true;
  d->redraw = true;
}

void dbg_close_windows(dbg_process_state *d) {
  dbg_text_state &t = d->text;
  if (!t.open) return;
  // Inner windows go before the frames that contain them.
  destroy(t.src_text), destroy(t.src_frame), destroy(t.cmd_text), destroy(t.cmd_border), destroy(t.cmd_input);
  if (t.stack_main) destroy(t.stack_text), destroy(t.stack_border), destroy(t.stack_input), destroy(t.stack_main);
  // Without its own display, main_window is the process's window and must be left alone.
  if (dbg_disp) destroy(t.main_window);
  // The debugger's own group goes with its windows.
  if (t.group && vm_ui.destroy_process_group) vm_ui.destroy_process_group(t.group);
  t.group = nullptr;
  if (proc_header *p = d->session.process) d->group_id = p->pid;
  // dbg_command_loop tests this and builds the windows again at the next stop.
  t.open = false;
}

void dbg_raise_windows(dbg_process_state *d) {
  if (dbg_disp && (d->flags & DBG_RAISE) && !(d->flags & (DBG_REMOTE | DBG_FIRST)) && d->text.main_window)
    io().raise(d->text.main_window);
}

void dbg_paging_geometry(dbg_process_state *d) {
  dbg_text_state &t = d->text;
  // With 10 visible lines the margin is 10 / 4 + 1 = 3, cut to 2, and scroll_low is 9; with 3
  // lines they are 1 and 3. The margin keeps some context above and below the cursor when paging.
  t.visible_lines = t.src_rows;
  t.scroll_margin = t.visible_lines / 4 + 1;
  if (t.scroll_margin > 2) t.scroll_margin = 2;
  t.scroll_low = t.visible_lines - t.scroll_margin + 1;
  d->redraw = true;
}

void set_split(dbg_process_state *d, int32_t row) {
  if (!dbg_disp) return;
  dbg_layout &l = dbg_layout_values();
  // The limits leave one row of text on either side: a split of 5 gives the command text 5 - 4 = 1
  // row, and a split of rows - 4 gives the source a frame of 3 rows with one inside.
  row = clamp(row, 5, l.rows - 4);
  l.split = row;
  resize_command_area(d, l.rows, l.cols);
}

void resize_command_area(dbg_process_state *d, int32_t rows, int32_t cols) {
  if (!dbg_disp) return;
  dbg_text_state &t = d->text;
  dbg_layout &l = dbg_layout_values();
  l.rows = clamp(rows, 24, 80);
  l.cols = clamp(cols, 80, 132);
  // After the window shrinks, the split may no longer fit: with 24 rows a split of 21 or more
  // becomes 20, the same upper limit that set_split uses.
  if (l.split + 3 >= l.rows) l.split = l.rows - 4;
  // The handles are saved because the make functions overwrite them. The old windows are destroyed
  // only after the new ones stand.
  int32_t old_input = t.cmd_input, old_border = t.cmd_border, old_text = t.cmd_text;
  int32_t old_frame = t.src_frame, old_src = t.src_text;
  bool had_source = old_src != 0;
  // Has to be read before make_command_area, which replaces cmd_text and would make the comparison
  // meaningless.
  bool stack_shared = t.stack_text == old_text;
  make_command_area(d, t.main_window, l.split, l.cols, 0, 0);
  if (stack_shared) t.stack_input = t.cmd_input, t.stack_text = t.cmd_text;
  // Zeroed so that no stale handle remains when the source window is not built again, as after the
  // ds command.
  t.src_frame = t.src_text = 0;
  if (had_source && l.rows > l.split) make_source_window(d, l.rows - l.split - 1, l.cols, l.split, 0);
  destroy(old_src), destroy(old_frame), destroy(old_text), destroy(old_border), destroy(old_input);
  if (t.src_text && d->source) {
    // A new window is empty, so a full repaint is forced; the cursor line is kept, or 1 if there
    // was none.
    d->redraw = true;
    show_source_line(d, t.cursor_line ? t.cursor_line : 1, d->source);
  }
}

void resize_stack_area(dbg_process_state *d, int32_t rows, int32_t cols) {
  if (!dbg_disp || !d->text.stack_main) return;
  dbg_text_state &t = d->text;
  dbg_layout &l = dbg_layout_values();
  l.stack_rows = clamp(rows, 5, 80);
  l.stack_cols = clamp(cols, 40, 160);
  // As with the command area, the new windows are made first and the old ones destroyed from the
  // inside out.
  int32_t a = t.stack_input, b = t.stack_border, c = t.stack_text;
  make_stack_area(d, l.stack_rows, l.stack_cols);
  destroy(c), destroy(b), destroy(a);
}

// ---- the source window -----------------------------------------------------------------------

int line_visible(dbg_process_state *d, dbg_source *s, int32_t line) {
  const dbg_text_state &t = d->text;
  // With top_line 40 and 10 visible lines this holds for 40 to 49, provided that s is the source
  // on display.
  return t.src_text && s == d->source && line >= d->top_line && line <= d->top_line + t.visible_lines - 1;
}

void draw_source_line(dbg_process_state *d, int32_t line) {
  dbg_text_state &t = d->text;
  dbg_source *s = d->source;
  // Rows count from 0 at top_line. A line off the page is skipped, so callers need not test, but
  // top_line must be up to date before the call.
  int32_t row = line - d->top_line;
  if (!t.src_text || !s || row < 0 || row >= t.visible_lines) return;
  cursor(t.src_text, row, 0);
  std::string out;
  bool marker = t.shown_marker == line && t.marker_source == s;
  // On the cursor line the marker column is drawn lit, whether or not it holds the marker.
  if ((d->flags & DBG_HIGHLIGHT) && line == t.cursor_line) {
    out += kOn;
    out += marker ? '>' : ' ';
    out += kOff;
  } else {
    out += marker ? '>' : ' ';
  }
  bool lit = line > s->line_count || line_set_contains(&s->break_lines, uint32_t(line));
  if (lit) out += kOn;
  char number[16];
  std::snprintf(number, sizeof number, "%04d", int(line));
  out += number;
  if (lit) out += kOff;
  out += ": ";
  // 7 is the prefix drawn before the text: the marker, four digits, a colon and a blank. A window
  // of 78 columns leaves 71 for the source.
  int32_t room = t.src_cols - 7;
  out += expanded(line_text(s, line), room > 0 ? room : 0);
  print(t.src_text, out);
}

void redraw_source(dbg_process_state *d) {
  dbg_text_state &t = d->text;
  dbg_source *s = d->source;
  if (!t.src_text || !s) return;
  // top_line is 0 as long as no page has been chosen.
  if (d->top_line < 1) d->top_line = 1;
  for (int32_t row = 0; row < t.visible_lines; ++row) {
    int32_t line = d->top_line + row;
    if (line > s->line_count) {
      cursor(t.src_text, row, 0);
      // Blanks everything from the first row after the source's end, so one call is enough and the
      // loop can stop.
      io().cwindow(t.src_text, 19, nullptr, 0);
      break;
    }
    draw_source_line(d, line);
  }
  // The request is fulfilled here. The window is not refreshed, which is left to the caller so
  // that it can draw more first.
  d->redraw = false;
}

void set_cursor_highlight(dbg_process_state *d, bool on) {
  dbg_text_state &t = d->text;
  if (!t.src_text) return;
  // Only the marker column of the cursor line changes, and nothing when that line is off the page.
  // DBG_HIGHLIGHT is neither read nor set here; callers keep it in step.
  int32_t row = t.cursor_line - d->top_line;
  if (row < 0 || row >= t.visible_lines) return;
  io().mark(t.src_text, on ? 1 : 2, row, 0, 1, 1024);
}

namespace {
void title_for_source(dbg_process_state *d, dbg_source *s) {
  dbg_text_state &t = d->text;
  if (!s || !t.parent_window) return;
  proc_header *p = d->session.process;
  char title[1200];
  std::snprintf(title, sizeof title, "Debugger: source file %s, main object %s, process %ld", s->name.c_str(),
                p ? p->program : "", long(p ? p->pid : 0));
  io().title(t.parent_window, title);
  if (t.stack_main) io().title(t.stack_main, (std::string(title) + " (stack and variables)").c_str());
  if (dbg_disp) io().status(t.main_window, 3, base_name(s->name.c_str()));
}
}  // namespace

void show_source_line(dbg_process_state *d, int32_t line, dbg_source *s) {
  dbg_text_state &t = d->text;
  if (!t.src_text || !s || s->line_count <= 0) {
    // With nothing to draw on, the line is still remembered, so a window opened later can start
    // from it.
    t.cursor_line = line;
    return;
  }
  if (line > s->line_count) {
    dbg_message(d, 10, line, s->name.c_str());
    return;
  }
  if (s != d->source) {
    d->source = s;
    d->redraw = true;
  }
  // One pointer for the whole program remembers the source last put into the titles, so they are
  // sent again only when the source changes.
  static dbg_source *titled = nullptr;
  if (titled != s) {
    titled = s;
    title_for_source(d, s);
  }
  if (!d->redraw) {
    int32_t row = line - d->top_line;
    if (line == t.cursor_line) {
      io().refresh(t.src_text);
      return;
    }
    // While the line stays between the margins the page is kept and only the cursor line is
    // recorded. Outside them, or without a page, the code below repaints.
    if (d->top_line && row >= t.scroll_margin && row <= t.scroll_low) {
      t.cursor_line = line;
      io().refresh(t.src_text);
      return;
    }
    d->redraw = true;
  }
  t.cursor_line = line;
  if (!(d->top_line != 0 && line >= d->top_line + t.scroll_margin && line <= d->top_line + t.scroll_low)) {
    int32_t top = line - (t.scroll_low - t.scroll_margin) / 2 - t.scroll_margin;
    if (line <= t.scroll_margin || top < 1) top = 1;
    d->top_line = top;
  }
  redraw_source(d);
  io().refresh(t.src_text);
}

void move_cursor(dbg_process_state *d, int32_t line, dbg_source *s) {
  dbg_text_state &t = d->text;
  // For a source that is not on display the line is only recorded and the window stays untouched.
  // Callers that switch sources therefore set d->source first.
  if (!t.src_text || !s || s != d->source) {
    t.cursor_line = line;
    return;
  }
  if (line < t.scroll_margin) line = t.scroll_margin;
  // Applied after the lower limit, so in a source shorter than the margin the last line wins.
  if (line > s->line_count && s->line_count > 0) line = s->line_count;
  bool highlight = d->flags & DBG_HIGHLIGHT;
  // The highlight is taken off while cursor_line still names the old line, and put on again at the
  // end when it names the new one.
  if (highlight) set_cursor_highlight(d, false);
  int32_t old = t.cursor_line, top = d->top_line, delta = line - old;
  if (line < d->top_line + t.scroll_margin - 1) {
    top = line - t.scroll_margin + 1;
  } else if (line > d->top_line + t.scroll_low - 1) {
    top = delta == 1 ? line - t.scroll_low + 1 : line - (t.scroll_low - t.scroll_margin) / 2 - t.scroll_margin;
  }
  if (top < 1) top = 1;
  int32_t previous_top = d->top_line;
  t.cursor_line = line;
  if (top != previous_top || d->redraw) {
    // Set before drawing, as draw_source_line computes the row from it.
    d->top_line = top;
    // When cursor and page both move by one line, the window shifts the rows already drawn and
    // only the line that comes into view is added, at the bottom or at the top. Other moves
    // repaint the page.
    if (!d->redraw && (delta == 1 || delta == -1) && (top - previous_top == 1 || top - previous_top == -1) &&
        line < s->line_count) {
      cursor(t.src_text, 0, 0);
      if (top > previous_top) {
        print(t.src_text, std::string{char(27), char(24)});
        draw_source_line(d, top + t.visible_lines - 1);
      } else {
        print(t.src_text, std::string{char(27), char(23), char(1)});
        draw_source_line(d, top);
      }
    } else {
      redraw_source(d);
    }
  } else if (old != line) {
    // The old line is drawn again too. cursor_line already names the new one, so the old line
    // comes out without the lit column.
    if (old >= d->top_line) draw_source_line(d, old);
    draw_source_line(d, line);
  }
  if (highlight) set_cursor_highlight(d, true);
  io().refresh(t.src_text);
}

void move_marker(dbg_process_state *d, dbg_source *s, int32_t line) {
  dbg_text_state &t = d->text;
  // Writes just the marker cell. Nothing is drawn while the marker's line is off the page or
  // belongs to another source; draw_source_line adds it from shown_marker when the line is next
  // painted.
  auto put = [&](int32_t at, bool on) {
    int32_t row = at - d->top_line;
    if (!t.src_text || t.marker_source != d->source || row < 0 || row >= t.visible_lines) return;
    cursor(t.src_text, row, 0);
    // The cell is also the cursor's highlighted one, so on the cursor line it stays lit whether
    // the marker is being put or removed.
    bool lit = (d->flags & DBG_HIGHLIGHT) && at == t.cursor_line;
    print(t.src_text, std::string{lit ? kOn : kOff, on ? '>' : ' ', kOff});
  };
  if (t.shown_marker) put(t.shown_marker, false);
  t.shown_marker = line;
  t.marker_source = s;
  if (line) put(line, true);
}

int32_t find_in_source(dbg_process_state *d, const char *text) {
  dbg_source *s = d->source;
  if (!s || s->line_count <= 0 || !text) return 0;
  for (int32_t k = 1; k <= s->line_count; ++k) {
    // The search starts on the line after the cursor, wraps at the end and comes to the cursor's
    // own line last. With 10 lines and the cursor on 8 the order is 9, 10, 1 and so on up to 8. An
    // empty pattern matches the next line at once.
    int32_t line = (d->text.cursor_line + k - 1) % s->line_count + 1;
    if (std::strstr(line_text(s, line), text)) return line;
  }
  return 0;
}

const char *word_at_cursor(dbg_source *s, int32_t line, int32_t column) {
  // The result lies in this static buffer and is overwritten by the next call, so it has to be
  // copied if it is kept.
  static char word[257];
  const char *text = line_text(s, line);
  // The source text starts at column 8 of the window, counted from 1, so column 10 is index 2. A
  // click on the prefix gives a negative index and no word.
  int32_t at = column - 8;
  int32_t n = int32_t(std::strlen(text));
  if (at < 0 || at >= n) return nullptr;
  auto ident = [](uint8_t c) {
    // In Latin-1 the codes from 192 up are letters except for 215 and 247, the multiplication and
    // division signs.
    return std::isalnum(c) || c == '_' || c == '.' || c == '$' || (c >= 192 && c != 215 && c != 247) || c == 0x9B;
  };
  if (!ident(uint8_t(text[at]))) return nullptr;
  int32_t start = at;
  while (start > 0 && ident(uint8_t(text[start - 1]))) --start;
  // Going forward the word ends before a '$', while going back it may pass one. In "rec$no" a
  // click on rec gives "rec", and a click on no gives "rec$no".
  int32_t end = at;
  while (end < n && ident(uint8_t(text[end])) && text[end] != '$' && end - start < 256) ++end;
  // Numbers in the source are not names, so the word must start with a letter.
  if (!std::isalpha(uint8_t(text[start]))) return nullptr;
  std::memcpy(word, text + start, size_t(end - start));
  word[end - start] = 0;
  return word;
}

// ---- the status line -------------------------------------------------------------------------

void dbg_set_title(dbg_process_state *d) {
  dbg_text_state &t = d->text;
  if (!t.cmd_input) return;
  const char *stop = t.marker_source ? t.marker_source->name.c_str() : "";
  const char *shown = d->source ? d->source->name.c_str() : "";
  char text[1200];
  int n = std::snprintf(text, sizeof text, " Executing:%s:%05d - Source:%s", base_name(stop), int(t.stop_line),
                        base_name(shown));
  cursor(t.cmd_input, 0, 0);
  print(t.cmd_input, text);
  if (d->flags & DBG_HISTORY) {
    // The width right-aligns the word: with 80 columns and 50 characters already written it is 28,
    // ending at column 78. The cap of 190 fits the buffer, and a title that is too long gives 0.
    int width = dbg_layout_values().cols - n - 2;
    char mark[200];
    std::snprintf(mark, sizeof mark, "%*s", width > 0 ? (width < 190 ? width : 190) : 0, "history");
    print(t.cmd_input, mark);
  } else {
    // Removes what a longer title, "history" or "Running..." left behind on the row.
    io().cwindow(t.cmd_input, 13, nullptr, 0);
  }
  io().refresh(t.cmd_input);
}

void dbg_show_running(dbg_process_state *d, int32_t window) {
  if (!window || (d->flags & DBG_REMOTE)) return;
  // This overwrites the row that dbg_set_title writes, which restores it at the next stop.
  cursor(window, 0, 1);
  io().cwindow(window, 13, nullptr, 0);
  print(window, "Running...");
  io().refresh(window);
}

// ---- the geometry dialogs --------------------------------------------------------------------

namespace {

// Both limits belong to the allowed range.
struct Bound {
  int32_t low, high;
};

// The four values edited in a dialog window; false when the user gave no answer in time (the
// display server went away).
bool geometry_dialog(dbg_process_state *d, const char *title, int32_t values[4], Bound bounds[4]) {
  // values is edited in place, and bounds changes as well, so after a false result the caller must
  // not use either. The windows themselves are rebuilt by the callers.
  const tdbg_io &x = io();
  int32_t w = x.create_window(d->text.parent_window, 10, 24, 0, 0);
  x.draw_box(w, 10, 24);
  int32_t len = int32_t(std::strlen(title));
  cursor(w, 0, (24 - len) / 2 > 0 ? (24 - len) / 2 : 0);
  // The escape and the digit are separate literals because a hex escape takes in all hex digits
  // that follow, so "\x1b1" would be read as one number.
  print(w, std::string("\x1b" "1") + title + "\x1b" "0");
  static const char *const kLabels[] = {"start line    :", "start column  :", "no of lines   :", "no of columns :"};
  auto show = [&](int i) {
    cursor(w, 2 + i, 18);
    char v[8];
    std::snprintf(v, sizeof v, "%3d", int(values[i]));
    print(w, v);
  };
  for (int i = 0; i < 4; ++i) {
    cursor(w, 2 + i, 2);
    print(w, kLabels[i]);
    show(i);
  }
  cursor(w, 7, 2);
  print(w, "input ok (y/n):");
  // The limits that an accepted start line or column puts on the lines and columns are taken
  // from the table's bounds each time, so that a start moved back up frees them again.
  const int32_t most_lines = bounds[2].high, most_cols = bounds[3].high;
  bool accepted = false;
  // The limit on rounds ends the dialog with false if the values are never confirmed.
  for (int round = 0; round < 64 && !accepted; ++round) {
    int i = 0;
    while (i < 4) {
      char old[8];
      std::snprintf(old, sizeof old, "%d", int(values[i]));
      std::string text;
      DsEvent ev{};
      int32_t key = x.read_key(w, 2 + i, 18, 3, "NL'\n\x0b'", old, &text, &ev);
      if (key == 1027) {
        x.destroy(w);
        return false;
      }
      int32_t v = std::atoi(text.c_str());
      if (v < bounds[i].low || v > bounds[i].high) {
        // A value out of range is replaced by the nearest limit and shown, and the same field is
        // asked again, because i is not advanced.
        x.cwindow(w, 10, nullptr, 0);  // the alert
        values[i] = v < bounds[i].low ? bounds[i].low : bounds[i].high;
        show(i);
        continue;
      }
      values[i] = v;
      show(i);
      // The area must end by row 24 and column 132: a start line of 10 allows 25 - 10 = 15 lines,
      // and a start column of 81 allows 133 - 81 = 52 columns.
      if (i == 0) bounds[2].high = 25 - v < most_lines ? 25 - v : most_lines;
      if (i == 1) bounds[3].high = 133 - v < most_cols ? 133 - v : most_cols;
      // Key 11 goes back one field and stays on the first, key 27 skips the remaining fields and
      // goes straight to the question, and another key goes on to the next field.
      if (key == 11) i = i > 0 ? i - 1 : 0;
      else if (key == 27) break;
      else ++i;
    }
    std::string answer;
    DsEvent ev{};
    x.read_key(w, 7, 18, 1, "T'yn'L'yn'", "", &answer, &ev);
    // After an answer other than y the fields are gone through again, starting from the values
    // entered so far.
    accepted = answer == "y";
  }
  x.destroy(w);
  return accepted;
}

}  // namespace

void source_window_dialog(dbg_process_state *d, dbg_source *s, int32_t line) {
  dbg_text_state &t = d->text;
  dbg_layout &l = dbg_layout_values();
  if (dbg_disp) {
    // The source window goes below the command area again.
    destroy(t.src_text), destroy(t.src_frame);
    make_source_window(d, l.rows - l.split - 1, l.cols, l.split, 0);
  } else {
    int32_t values[4] = {14, 81, 10, 52};
    // The dialog counts from 1 and includes the frame, while the stored position counts from 0 and
    // the stored size is that of the text. A window at row 11 with 10 text rows is shown as 12 and
    // 12; the call below takes the 1 off again.
    if (t.src_frame) values[0] = t.src_row + 1, values[1] = t.src_col + 1, values[2] = t.src_rows + 2, values[3] = t.src_cols + 2;
    int32_t before[4] = {values[0], values[1], values[2], values[3]};
    Bound bounds[4] = {{1, 22}, {1, 130}, {3, 24}, {32, 132}};
    if (!geometry_dialog(d, "Dim source window", values, bounds)) return;
    // Unchanged values leave the window as it is, unless there is none yet.
    if (std::equal(values, values + 4, before) && t.src_frame) return;
    destroy(t.src_text), destroy(t.src_frame);
    make_source_window(d, values[2], values[3], values[0] - 1, values[1] - 1);
  }
  if (s) {
    // The new window is empty, and without the redraw request show_source_line could return after
    // a mere refresh.
    d->source = s;
    d->redraw = true;
    show_source_line(d, line > 0 ? line : 1, s);
  }
}

void command_window_dialog(dbg_process_state *d) {
  // With its own display the command area is sized by resizing the main window or by the split, so
  // the dialog is for the shared window only.
  if (dbg_disp) return;
  dbg_text_state &t = d->text;
  // cmd_rows and cmd_cols already include the border, so unlike in the source dialog only the
  // position is adjusted.
  int32_t values[4] = {t.cmd_row + 1, t.cmd_col + 1, t.cmd_rows, t.cmd_cols};
  int32_t before[4] = {values[0], values[1], values[2], values[3]};
  Bound bounds[4] = {{1, 22}, {1, 130}, {8, 23}, {52, 132}};
  if (!geometry_dialog(d, "Dim command window", values, bounds)) return;
  if (std::equal(values, values + 4, before)) return;
  destroy(t.cmd_text), destroy(t.cmd_border), destroy(t.cmd_input);
  bool shared = !t.stack_main;
  make_command_area(d, t.parent_window, values[2], values[3], values[0] - 1, values[1] - 1);
  if (shared) t.stack_input = t.cmd_input, t.stack_text = t.cmd_text;
}
