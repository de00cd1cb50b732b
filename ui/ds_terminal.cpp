/*
 * Gives programs their character-screen built-ins and registers them by name under one group. Some
 * turn numbers and text into control byte strings and send nothing; the rest fetch their arguments
 * and pass a request to the display-server calls, mostly for the window held in the current
 * process's window word. That word is the shared state: creating, changing or deleting a window
 * rewrites it, and later calls read it. A query whose reply has not come asks to be called again,
 * so whatever precedes the query must bear repetition or be skipped on resumption.
 */
#include "ui/ds_terminal.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "builtins/bi_codec.h"
#include "text/tss.h"
#include "ui/ds_bi_args.h"
#include "ui/ds_requests.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

constexpr char ESC = 27;

// Gives 0 when there is no current process, so callers can read the window without testing
// cur_proc themselves.
int32_t current_window() { return cur_proc ? cur_proc->window : 0; }

// The length is handed over explicitly because a control string may hold a zero byte: delch$(0) is
// 27, 26, 0.
int text_result(const std::string &s) {
  result_sval(s.data(), int32_t(s.size()));
  return BI_DONE;
}
// A text argument up to its zero byte (a fixed string's unused bytes are no text).
std::string arg_text(int i) { return ds_bi::text(i, std::string::npos); }
int32_t arg(int i) { return get_lval(bi_arg(i)); }
// Keeps the low eight bits, so 300 becomes byte 44 and -1 becomes byte 255.
char chr(int32_t v) { return char(uint8_t(v)); }

// n bytes of one value; one without an argument, none for a negative count.
int repeated(int argc, char byte) {
  // The sign is tested before the cast to size_t, where -1 would turn into an enormous length.
  int32_t n = bi_opt_lval(argc, 1, 1);
  return text_result(n > 0 ? std::string(size_t(n), byte) : std::string());
}

// A sequence of ESC, a code and its values as bytes.
int escape(char code, std::initializer_list<int32_t> values) {
  std::string s = {ESC, code};
  for (int32_t v : values) s += chr(v);
  return text_result(s);
}

int bs(int argc) { return repeated(argc, 8); }
int fs(int argc) { return repeated(argc, 12); }
int lf(int argc) { return repeated(argc, 10); }
int cs(int argc) { return text_result({ESC, chr(bi_opt_lval(argc, 1, 0) + 2)}); }
// A single byte without ESC; the subtraction wraps modulo 256, so 127 gives byte 10 and 0 gives
// byte 139.
int cf(int) { return text_result(std::string(1, chr(arg(1) - 117))); }
int cp(int) { return text_result({ESC, chr(9), chr(arg(1)), ESC, chr(11), chr(arg(2))}); }
// Colour numbers 0 to 7 keep fg$ within codes 48 to 55 and bg$ within 56 to 63; the number is not
// range-checked, so fg$(8) yields the same bytes as bg$(0).
int fg(int) { return text_result({ESC, chr(48 + arg(1))}); }
int bg(int) { return text_result({ESC, chr(56 + arg(1))}); }
int sf(int) { return text_result({ESC, chr(32 + arg(1))}); }
int tab(int) {
  // Splits the column into two base-64 digits, each raised by 33: 200 is 3 * 64 + 8 and goes as
  // bytes 36 and 41.
  int32_t n = arg(1);
  return escape(20, {n / 64 + 33, n % 64 + 33});
}
int pc(int) { return escape(19, {arg(1) + 32}); }
int pf(int) { return escape(21, {arg(1) + 32}); }
int delch(int) { return escape(26, {arg(1)}); }
int deleteln(int) { return escape(23, {arg(1)}); }
int insch(int) { return text_result(std::string{ESC, ESC} + arg_text(1) + std::string{ESC, chr(28)}); }
int insertln(int) { return text_result(std::string{ESC, chr(24)} + arg_text(1)); }
int pp(int) {
  std::string text = arg_text(1);
  // The length travels in one byte raised by 32, so 223 is the longest text (byte 255); 224 would
  // wrap to 0. A longer text gives the empty result.
  if (text.size() >= 224) return text_result({});
  return text_result(std::string{ESC, chr(34), chr(int32_t(text.size()) + 32)} + text);
}

// bc$: three, four or five arguments, each its own sequence ending in ESC, chr(100), chr(255).
int bc(int argc) {
  // Arguments 1 to 3 are read unconditionally below, so this test has to come first.
  if (bi_too_few(argc, 3, BI_EMPTY_TEXT)) return BI_DONE;
  int32_t a = arg(1), b = arg(2);
  std::string text = arg_text(3);
  const std::string end = {ESC, chr(100), chr(255)};
  int32_t length = int32_t(text.size());
  // With four arguments the numbers travel as full 32-bit words in base64, so this form returns
  // before the one-byte length limit below applies.
  if (argc == 4) {
    uint8_t block[16];
    const int32_t words[4] = {a, b, length, arg(4)};
    // Lays each word down high byte first: 258 becomes 0, 0, 1, 2.
    for (int w = 0; w < 4; ++w)
      for (int i = 0; i < 4; ++i) block[4 * w + i] = uint8_t(uint32_t(words[w]) >> (24 - 8 * i));
    // Sixteen bytes make 24 base64 characters, which leaves room to spare in 32.
    char encoded[32];
    int32_t n = base64_encode(block, 16, encoded, sizeof encoded);
    return text_result(std::string{ESC, chr(25)} + std::string(encoded, size_t(n > 0 ? n : 0)) + text + end);
  }
  // Both remaining forms hold the length in one byte raised by 32, hence the same limit as in pp$.
  if (length >= 224) return text_result({});
  if (argc >= 5)
    return text_result(std::string{ESC, chr(23), chr(a + 32), chr(b + 32), chr(length + 32), chr(arg(4) + 32),
                                   chr(arg(5) + 32)} +
                       text + end);
  // The first number is split over two bytes, its low six bits and its top two: 200 goes as 8 + 32
  // = 40 and, at the end, 192 + 32 = 224.
  return text_result(
      std::string{ESC, chr(24), chr((a & 63) + 32), chr(b + 32), chr(length + 32), chr((a & 192) + 32)} + text + end);
}

// ---- windows ------------------------------------------------------------------------------

int refresh(int argc) {
  if (argc >= 1)
    ds_window_command(arg(1), 37);
  else
    ds_window_command(current_window(), 1);
  result_lval(0);
  return BI_DONE;
}
int box(int argc) {
  if (bi_too_few(argc, 5)) return BI_DONE;
  // Only the position is shifted from counting at 1 to counting at 0; the other three arguments
  // pass unchanged.
  ds_draw_box(current_window(), arg(1) - 1, arg(2) - 1, arg(3), arg(4), arg(5));
  return BI_DONE;
}
int cl_screen(int argc) {
  if (bi_too_few(argc, 4)) return BI_DONE;
  // The request wants each pair in the opposite order, with positions from 0: cl.screen with 3, 5,
  // 10, 20 sends 4, 2, 20, 10.
  const int32_t v[] = {arg(2) - 1, arg(1) - 1, arg(4), arg(3)};
  ds_cwindow(current_window(), 2, v, 4);
  return BI_DONE;
}
// Changes the process's window word alone; no request goes out, and the next built-in working on
// the current window picks up the new number.
int change_window(int) {
  if (cur_proc) cur_proc->window = arg(1);
  return BI_DONE;
}
int current_window_bi(int) {
  result_lval(current_window());
  return BI_DONE;
}
// The window creations take the current window as their parent; the new one becomes current.
int made_current(int32_t window) {
  // The creating call has already run with the old window word as parent by the time it is
  // overwritten here.
  if (cur_proc) cur_proc->window = window;
  result_lval(window);
  return BI_DONE;
}
int new_window(int argc) {
  if (bi_too_few(argc, 4, 0)) return BI_DONE;
  return made_current(ds_create_window(current_window(), arg(1), arg(2), arg(3), arg(4), 0, 0));
}
int sub_window(int argc) {
  if (bi_too_few(argc, 5, 0)) return BI_DONE;
  return made_current(ds_create_subwindow(current_window(), arg(1), arg(2), arg(3), arg(4), arg(5)));
}
int frame_window(int argc) {
  if (bi_too_few(argc, 7, 0)) return BI_DONE;
  return made_current(
      ds_create_frame_window(current_window(), arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(7)));
}
// Destroys the window, then asks for the main window's object (re-entrant), which becomes
// current when the destroyed window was.
int del_window(int) {
  int32_t window = get_lval(bi_arg(1));
  // On resumption the destroy request has already gone out; only the query below is repeated.
  if (!bi_resuming()) ds_destroy_window(window);
  int32_t object = ds_get_mwindow_object(0);
  if (vm_regs.vm_flags & VM_DS_RETRY) {
    bi_wait(VM_RE_ENTRY);
    return BI_DONE;
  }
  // An object of 0 means there is nothing to switch to, and the window word then stays as it was.
  if (cur_proc && cur_proc->window == window && object) cur_proc->window = object;
  return BI_DONE;
}
int cwindow_of_arg(int sub) {
  ds_cwindow(arg(1), sub);
  return BI_DONE;
}
int scroll(int) { return cwindow_of_arg(26); }
int no_scroll(int) { return cwindow_of_arg(27); }
int cursor_on(int) {
  ds_cwindow(current_window(), 8);
  return BI_DONE;
}
int cursor_off(int) {
  ds_cwindow(current_window(), 7);
  ds_flush();
  return BI_DONE;
}
int move_window(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  // Swapped and shifted to count from 0: move.window with 3, 5 sends 4, 2. The resize below swaps
  // too but subtracts nothing, since sizes have no origin.
  const int32_t v[] = {arg(2) - 1, arg(1) - 1};
  ds_cwindow(current_window(), 24, v, 2);
  return BI_DONE;
}
int resize_window(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  const int32_t v[] = {arg(2), arg(1)};
  ds_cwindow(current_window(), 25, v, 2);
  return BI_DONE;
}
int set_bg_color(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  const int32_t v[] = {arg(2)};
  ds_cwindow(arg(1), 6, v, 1);
  return BI_DONE;
}
int set_fg_color(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  const int32_t v[] = {arg(2)};
  ds_cwindow(arg(1), 5, v, 1);
  return BI_DONE;
}
int map_window(int) {
  ds_map_window(arg(1));
  return BI_DONE;
}
int unmap_window(int) {
  ds_unmap_window(arg(1));
  return BI_DONE;
}
int first_window(int) {
  ds_raise_window(arg(1));
  return BI_DONE;
}
int last_window(int) {
  ds_lower_window(arg(1));
  return BI_DONE;
}
int wrebuild(int) {
  ds_rebuild_window(current_window(), arg(1));
  return BI_DONE;
}

// The re-entrant queries: the built-in is called again while the reply is awaited.
bool waiting(int r) {
  // Only a failed query with the retry flag set is a wait. A failure without the flag gives false,
  // and the caller goes on with the values it holds.
  if (r != 0 || !(vm_regs.vm_flags & VM_DS_RETRY)) return false;
  bi_wait(0);
  return true;
}
int window_size(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  int32_t rows = 0, columns = 0;
  if (waiting(ds_get_window_size(current_window(), &rows, &columns))) return BI_DONE;
  // The program's variables are written once the reply is in, so a call that has to wait leaves
  // them untouched.
  put_lval(bi_arg(1), rows);
  put_lval(bi_arg(2), columns);
  result_lval(1);
  return BI_DONE;
}
int cursor_query(int which, int argc) {
  int32_t row = 0, column = 0;
  if (waiting(ds_get_cursor(current_window(), &row, &column, false))) return BI_DONE;
  if (which == 0) {
    result_lval(row + 1);
  } else if (which == 1) {
    result_lval(column + 1);
  } else {
    // Without two arguments there is nowhere to store the position, and the result is 1 all the
    // same.
    if (argc >= 2) {
      put_lval(bi_arg(1), row + 1);
      put_lval(bi_arg(2), column + 1);
    }
    result_lval(1);
  }
  return BI_DONE;
}
int get_row(int argc) { return cursor_query(0, argc); }
int get_col(int argc) { return cursor_query(1, argc); }
int get_cp(int argc) { return cursor_query(2, argc); }

// keyin$: the key as a TSS character (an extended one when the code is a valid wide character),
// the empty text when none came; the call repeats while the read is not finished.
int keyin(int argc) {
  int32_t key = 0;
  if (ds_keyin(current_window(), &key, bi_opt_lval(argc, 1, 0)) == 0) {
    bi_wait(0);
    return BI_DONE;
  }
  if (key == 0) return text_result({});
  char out[8];
  // A code that is no valid wide character, or that fails to convert, falls through to a single
  // byte made of its low eight bits.
  if (TSSis_valid_wc(TssWchar(key))) {
    int n = TSSwctomb(TssWchar(key), out);
    if (n > 0) return text_result(std::string(out, size_t(n)));
  }
  return text_result(std::string(1, chr(key)));
}

int dump_screen(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  char *text = nullptr;
  int32_t rows = 0, columns = 0;
  int got = ds_dump_window(arg(1), 32767, &text, &rows, &columns);
  // The text is put into the argument before free releases the buffer; when no dump came the
  // pointer is still null, which free accepts.
  if (got && text) put_sval(bi_arg(2), text, -1);
  free(text);
  result_lval(got);
  return BI_DONE;
}
int aux_open(int) {
  result_lval(ds_aux_open(current_window()));
  return BI_DONE;
}
int aux_print(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  std::string text = arg_text(1);
  ds_aux_print(current_window(), text.c_str(), int32_t(text.size()), bi_opt_lval(argc, 2, 0));
  return BI_DONE;
}
int aux_close(int) {
  ds_aux_close(current_window());
  return BI_DONE;
}
// #output: at most 127 bytes of the text as one PrintPrimitive.
int output(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  std::string text = arg_text(1);
  ds_print_bytes(current_window(), text.data(), int32_t(text.size() > 127 ? 127 : text.size()));
  return BI_DONE;
}

const bi_row kRows[] = {
    {"bs$", bs},
    {"fs$", fs},
    {"lf$", lf},
    {"cs$", cs},
    {"cf$", cf},
    {"cp$", cp},
    {"fg$", fg},
    {"bg$", bg},
    {"sf$", sf},
    {"tab$", tab},
    {"pc$", pc},
    {"pf$", pf},
    {"delch$", delch},
    {"deleteln$", deleteln},
    {"insch$", insch},
    {"insertln$", insertln},
    {"pp$", pp},
    {"bc$", bc},
    {"refresh", refresh},
    {"box", box},
    {"cl.screen", cl_screen},
    {"change.window", change_window},
    {"current.window", current_window_bi},
    {"new.window", new_window},
    {"sub.window", sub_window},
    {"frame.window", frame_window},
    {"del.window", del_window},
    {"free.window", del_window},
    {"scroll", scroll},
    {"no.scroll", no_scroll},
    {"cursor.on", cursor_on},
    {"cursor.off", cursor_off},
    {"move.window", move_window},
    {"resize.window", resize_window},
    {"set.bg.color", set_bg_color},
    {"set.fg.color", set_fg_color},
    {"map.window", map_window},
    {"unmap.window", unmap_window},
    {"first.window", first_window},
    {"last.window", last_window},
    {"wrebuild", wrebuild},
    {"window.size", window_size},
    {"get.row", get_row},
    {"get.col", get_col},
    {"get.cp", get_cp},
    {"keyin$", keyin},
    {"dump.screen", dump_screen},
    {"aux.open", aux_open},
    {"aux.print", aux_print},
    {"aux.close", aux_close},
    {"#output", output},
};

}  // namespace

void ds_terminal_install() { bi_install("ui", kRows); }
