// The text debugger's displays: a variable or an expression of the stopped process in its
// formats (declaration, hexadecimal, octal, bytes, times, identifiers), whole arrays element by
// element, assignments; the "More ?" pager of long outputs; the variable listings into the
// window or the spool file with its 66-line pages; the dump of the symbol tables.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/al_mem.h"
#include "base/al_datalang.h"
#include "base/al_expr.h"
#include "base/al_log.h"
#include "base/al_path.h"
#include "builtins/bi_codec.h"
#include "builtins/bi_db_table.h"
#include "builtins/bi_format.h"
#include "builtins/bi_rdi.h"
#include "dbc/dd.h"
#include "debugger/tdbg.h"
#include "vm/vm.h"

namespace {

// Turns variables and expressions of the debugged process into text for the output window, a spool
// file, the log or the trace. dbg_print_variable chooses the path: whole arrays and long strings
// go to dbg_print_elements, table handles to dbg_dump_table, which calls back for its columns, and
// the rest through evaluate. Paged window output asks dbg_more before an item is printed, and its
// answer decides whether the listing goes on. Nesting depth, dump writer, domain name and spool
// line count are shared by the whole file, so displays must not run side by side, and
// dbg_spool_reset has to come before the first dbg_spool_line of a listing.
int display_depth = 0;
VmDumpWriter dump_writer = nullptr;  // the log destination's writer while a process dump lists
char domain_name[15];  // the enumerated domain of format 10
// Lines used so far in the spool file, headings and fill lines included; the remainder by 66 is
// the place on the page.
int32_t spool_lines = 0;

// The compiled code must be freeable, because evaluate releases it with al_free.
void *expr_alloc(size_t size) { return al_alloc(int32_t(size), AL_DEFAULT | AL_FREEABLE | AL_ZERO); }

int expression_output(const char *message) {
  if (dbg_process_state *d = dbg_state_of(cur_proc)) tdbg_line(d, message);
  return 0;
}

void out(dbg_process_state *d, const std::string &text) {
  int32_t w = tdbg_output_window(d);
  // While no window is open the text goes through tdbg_print, which ends at the first NUL; the
  // window call passes the length instead.
  if (!d->text.open || !w) return tdbg_print(d, text.c_str());
  tdbg_io_in_use().print(w, text.data(), int32_t(text.size()));
}

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char small[512];
  // The first vsnprintf uses up ap, so a second pass for long text needs its own copy.
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  std::string r;
  if (n < int(sizeof small)) {
    r = small;
  } else {
    // One extra character takes the NUL that vsnprintf writes and is cut off again: for n = 600
    // the string grows to 601 and ends at 600.
    r.resize(size_t(n) + 1);
    std::vsnprintf(r.data(), r.size(), format, copy);
    r.resize(size_t(n));
  }
  va_end(copy);
  return r;
}

// The result of evaluating a text in the stopped function's scope.
struct Value {
  int type = 0;  // 1 long, 2 double, 3 string, 0 none
  int32_t l = 0;
  double v = 0;
  std::string text;
};

// Compiles the text and evaluates it first as a string, which also tells the type, then once more
// as a long or double for the native value. Type 0 is returned when the compilation fails; the
// messages have then gone to the command window through the hook.
Value evaluate(const char *text, bool raw) {
  Value r;
  int (*saved)(const char *) = yy_message_hook;
  yy_message_hook = expression_output;
  // The debug lookup, expr_err and the message hook are global. There is no early return below, so
  // that all three are put back on every path.
  vm_expr_debug_lookup_on();
  expr_err = 0;
  YyToken *code = yy_expr_compile(text, expr_alloc);
  if (code && expr_err == 0) {
    auto buffer = std::make_unique<char[]>(5121);
    buffer[0] = 0;
    r.type = yy_expr_eval_string_n(code, buffer.get(), 5121, 0);
    // A negative type is treated as a string, so the text in the buffer is still shown.
    if (r.type < 0) r.type = 3;
    r.text = buffer.get();
    // The second evaluation stays silent, otherwise its messages would appear twice.
    yy_message_hook = [](const char *) { return 0; };
    if (r.type == 1) r.l = yy_expr_eval_long(code, 0);
    if (r.type == 2) r.v = yy_expr_eval_double(code, 0);
  } else {
    r.type = 0;
  }
  (void)raw;
  // Code reported as constant is left alone; only other code is freed here.
  if (code && !yy_code_is_constant(code, 0) && !yy_code_is_constant(code, 1)) al_free(code);
  expr_err = 0;
  vm_expr_debug_lookup_off();
  yy_message_hook = saved;
  return r;
}

std::string escaped(int mode, const char *text, int32_t length) {
  // The longest escape, such as \0x01f, takes 6 characters. For 10 characters the buffer has 76
  // bytes; before the last one at most 54 are used, which leaves 22, more than the 12 that
  // dbg_escape_text asks for.
  std::string buffer(size_t(length > 0 ? length : int32_t(std::strlen(text))) * 6 + 16, '\0');
  int n = dbg_escape_text(mode, text, length, buffer.data(), int32_t(buffer.size()));
  buffer.resize(size_t(n));
  return buffer;
}

// The identifier text of a 22-character Base64 form, or empty.
std::string identifier_of(const std::string &v) {
  // Blanks may follow the 22 characters, as in a fixed-length string; anything else after them
  // means it is no identifier.
  if (v.size() < 22) return "";
  for (size_t i = 22; i < v.size(); ++i)
    if (v[i] != ' ') return "";
  // 22 Base64 characters carry 132 bits, enough for 16 bytes; the padding makes a full 24, which
  // can decode to at most 18 bytes, the size of the buffer.
  std::string code = v.substr(0, 22) + "==";
  uint8_t b[18];
  if (base64_decode(b, code.c_str(), int32_t(code.size()), 18) != 16) return "";
  return fmt("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4],
             b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string time_text(int32_t value, bool utc) {
  char out[200];
  if (utc) {
    const char *old = std::getenv("TZ");
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    mir_sprintf(nullptr, 2, out, sizeof out, "%u(%02d %H %04Y) %U(%02H%x%02m%x%02s) UTC", value, value);
    // A variable that was not set is removed again, not set to empty, since an empty TZ is not the
    // same as none. The tzset after it makes the C library take up the restored zone.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  } else {
    tzset();
    mir_sprintf(nullptr, 3, out, sizeof out, "%u(%02d %H %04Y) %U(%02H%x%02m%x%02s) %s", value, value, tzname[0]);
  }
  return out;
}

// A long by format, without the name part (the element printer's form).
std::string long_text(int32_t value, int format, const std::string &v) {
  switch (format) {
    case DBG_FMT_HEX: return fmt("0x%x (%s)", unsigned(value), v.c_str());
    case DBG_FMT_HEX8: return fmt("0x%08x (%s)", unsigned(value), v.c_str());
    case DBG_FMT_OCTAL: return fmt("0%o (%s)", unsigned(value), v.c_str());
    case DBG_FMT_UTC: return fmt("%s (%d)", time_text(value, true).c_str(), int(value));
    case DBG_FMT_LOCAL: return fmt("%s (%d)", time_text(value, false).c_str(), int(value));
    default: return fmt("%d", int(value));
  }
}

std::string double_text(double value, int format, const std::string &v) {
  // Formats 3 to 6 add the bit pattern, low word first: 1.0 shows 00000000 3ff00000. memcpy reads
  // the bits without breaking the aliasing rules.
  if (format >= DBG_FMT_HEX && format <= DBG_FMT_OCTAL) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return fmt("%-40.20g %08x %08x (%s)", value, unsigned(bits & 0xffffffffu), unsigned(bits >> 32), v.c_str());
  }
  return v;
}

// A string by format (mode of the escaping), without the name part.
std::string string_text(const char *text, int32_t length, int format, bool symbol) {
  // The low five bits of the mode are the number base, 0x20 turns the caret form off and 0x40
  // escapes every byte. Length 0 makes the escaping end at the first NUL, while the forms with a
  // length show what lies behind it.
  switch (format) {
    case DBG_FMT_HEX: return escaped(0x10, text, length);
    case DBG_FMT_HEX8: return escaped(0x30, text, length);
    case DBG_FMT_BYTES: return escaped(0x50, text, length);
    case DBG_FMT_OCTAL: return symbol ? escaped(0x48, text, length) : escaped(0x10, text, 0);
    default: return escaped(0x10, text, 0);
  }
}

std::string raw_string(vm_symbol *s) {
  const char *text = nullptr;
  int32_t length = 0;
  // A string without contents, or one that cannot be read, counts as empty. NULs and trailing
  // blanks stay in the result, so callers cut them where needed.
  if (!s->contents || get_sval(&text, s, &length, 0) != 0 || !text) return "";
  return std::string(text, size_t(length));
}

// The dimensions of an array or a string as the displays show them: the indexes' sizes, then a
// string's length (a multi-language string's without its language header). The count.
int shown_dims(vm_symbol *s, int32_t sizes[8]) {
  int dims = get_array_dims(sizes, 0, s);
  // The string length is added as a last size: a (3,4) array of strings of 20 shows 3, 4, 20. The
  // test against 8 keeps the write inside sizes.
  if ((s->flags & (SYM_STRING | SYM_ARRAY)) == (SYM_STRING | SYM_ARRAY) && dims < 8) sizes[dims++] = s->sym_size;
  if ((s->flags & SYM_STRING) && dims > 0 && mlsym_is_ml(s)) sizes[dims - 1] = sym_string_size(s);
  return dims;
}

bool blank_or_zero(const std::string &v, bool number) {
  // An empty text also passes. As a number only zeros do, so "0" is left out of the listings while
  // "0.5" stays because of its point.
  for (char c : v)
    if (c != (number ? '0' : ' ')) return false;
  return true;
}

}  // namespace

// ---- texts -----------------------------------------------------------------------------------

int dbg_escape_text(int mode, const char *source, int32_t length, char *dest, int32_t size) {
  int base = mode & 0x1f;
  // The caret form is used only if neither 0x20 nor 0x40 is set.
  bool every = mode & 0x40, caret = !(mode & 0x60);
  int32_t at = 0, i = 0;
  // Twelve free bytes cover the longest escape and the final NUL, so no escape is cut in half and
  // the closing zero fits. When the room runs out the text simply ends early.
  auto room = [&] { return size - at >= 12; };
  while (room() && (length ? i < length : source[i] != 0)) {
    uint8_t c = uint8_t(source[i]);
    // The named escapes serve only text that ends at its NUL. With a length given, a newline comes
    // out as ^J or \0x0a instead.
    if (!every && length == 0) {
      const char *named = nullptr;
      switch (c) {
        case 8: named = "\\b"; break;
        case 10: named = "\\n"; break;
        case 11: named = "\\v"; break;
        case 12: named = "\\f"; break;
        case 13: named = "\\r"; break;
        case 27: named = "\\e"; break;
        case '\\': named = "\\\\"; break;
        case '^': named = "\\^"; break;
        default: break;
      }
      if (named) {
        at += std::snprintf(dest + at, size_t(size - at), "%s", named);
        ++i;
        continue;
      }
    }
    if (c <= 31 && !every) {
      // Adding 64 gives the letter of the control character: 10 becomes 74, the letter J.
      if (caret) at += std::snprintf(dest + at, size_t(size - at), "^%c", char(c + 64));
      else at += std::snprintf(dest + at, size_t(size - at), "\\0x0%x", c);
    } else if (!every && ((c >= 32 && c <= 126) || (c >= 128 && c <= 138) || c >= 160)) {
      // Bytes 128 to 138 and from 160 up pass unchanged; 139 and 140, which dbg_dump_table itself
      // sends around names, are therefore escaped when they occur in a value.
      dest[at++] = char(c);
    } else if (base == 10) {
      at += std::snprintf(dest + at, size_t(size - at), "\\%d", c);
    } else if (base == 8) {
      at += std::snprintf(dest + at, size_t(size - at), "\\0%o", c);
    } else {
      // Any base other than 10 and 8 ends here as hexadecimal: the letter A, with every byte
      // escaped, becomes \0x41.
      at += std::snprintf(dest + at, size_t(size - at), "\\0x%x", c);
    }
    ++i;
  }
  dest[at] = 0;
  return at;
}

const char *dbg_type_name(const vm_symbol *s) {
  // The first matching flag wins, so the order matters: a based or fixed string is named by that
  // property, not as STRING.
  uint32_t f = s->flags;
  if (f & SYM_BOOLEAN) return "BOOLEAN";
  if (f & SYM_LONG) return "LONG";
  if (f & SYM_DOUBLE) return "DOUBLE";
  if ((f & SYM_BASED) && (f & SYM_FIXED)) return "FXD-BSD";
  if (f & SYM_BASED) return "BASED";
  if (f & SYM_FIXED) return "FIXED";
  if (f & SYM_STRING) return "STRING";
  return "";
}

std::string dbg_value_text(vm_symbol *s) {
  // Null, invalid and unallocated symbols all give an empty text, so callers need no check of
  // their own.
  if (!s || !is_valid_symbol(s, 0) || !s->contents) return "";
  std::string v;
  if (s->flags & SYM_STRING) {
    v = raw_string(s);
    v = v.substr(0, v.find('\0'));
    while (!v.empty() && v.back() == ' ') v.pop_back();
  } else if (s->flags & SYM_DOUBLE) {
    v = fmt("%.15g", get_dval(s));
  } else {
    v = fmt("%d", int(get_lval(s)));
  }
  if (v.size() > 1023) v.resize(1023);
  return v;
}

// The buffer of 15 keeps 14 characters and cuts longer names; null clears the name.
void dbg_set_domain(const char *name) { std::snprintf(domain_name, sizeof domain_name, "%s", name ? name : ""); }

// The test for zero is needed because strchr also finds the terminating NUL and would report it as
// an operator.
int dbg_has_operator(int c) { return c && std::strchr("()+-*\\&?:/<>=", c) != nullptr; }

// Skips to the first character that can start a name, then reads twice from there: the name up to
// a bracket, blank, comma or colon, and the display text up to the colon. "tab(2) :x" looks up tab
// and displays "tab(2)". Null is returned when no name is left or the lookup finds none.
vm_symbol *dbg_parse_target(const char *text, std::string *display) {
  const char *p = text;
  // From 0xC0 up the Latin-1 letters count, except 0xD7 and 0xF7, the multiplication and division
  // signs.
  auto starts = [](uint8_t c) { return std::isalnum(c) || c == '_' || (c >= 0xC0 && c != 0xD7 && c != 0xF7); };
  while (*p && !starts(uint8_t(*p))) ++p;
  std::string name;
  const char *q = p;
  while (*q && *q != '(' && *q != ' ' && *q != ',' && *q != ':') name += *q++;
  display->clear();
  for (q = p; *q && *q != ':'; ++q) *display += *q;
  while (!display->empty() && display->back() == ' ') display->pop_back();
  return name.empty() ? nullptr : dbg_lookup_symbol(name.c_str());
}

// ---- the pager ------------------------------------------------------------------------------

int dbg_more(dbg_process_state *d, int32_t *counter, int32_t length, int32_t window) {
  dbg_text_state &t = d->text;
  const tdbg_io &io = tdbg_io_in_use();
  // Without a stack window everything is measured against the command window, whatever window was
  // passed.
  bool command = window == t.cmd_text || !t.stack_main;
  int32_t cols = command ? t.text_cols : t.stack_area_cols - 3;
  int32_t rows = command ? t.text_rows : t.stack_area_rows - 4;
  int32_t prompt = command ? t.cmd_input : t.stack_input;
  int32_t prompt_row = command ? 1 : 0;
  // The input window is read from the state at each call, because the resize handling below may
  // have changed it.
  auto clear_prompt = [&] {
    const int32_t at[] = {prompt_row, 0};
    io.cwindow(command ? t.cmd_input : t.stack_input, 9, at, 2);
    io.cwindow(command ? t.cmd_input : t.stack_input, 13, nullptr, 0);
  };
  // Guards the division below against a width not set yet.
  if (cols < 1) cols = 80;
  int32_t page = rows - 2;
  // An item of 200 characters in 90 columns counts 3 lines; one of exactly 90 counts 2.
  int32_t lines = length / cols + 1;
  // A first item longer than the page is let through without a question, since a prompt on an
  // empty page would help nobody.
  if (*counter == 0 && lines > page) {
    *counter = lines;
    return -1;
  }
  // With 12 rows the page is 10, and items pass without a prompt until the counter would exceed
  // 11.
  if (*counter + lines <= page + 1) {
    *counter += lines;
    clear_prompt();
    return -1;
  }
  // What has been printed is made visible before the user is asked about more.
  io.refresh(window);
  clear_prompt();
  io.print(prompt, "  More ? ", 9);
  io.raise(window);
  std::string answer;
  DsEvent ev{};
  // The default answer is "y", so the Enter key alone goes on.
  int32_t key = io.read_key(prompt, prompt_row, 9, 1, "KF", "y", &answer, &ev);
  // A closed window ends the listing; if the output was in the stack window, that window is taken
  // off the screen as well.
  if (key == 1027) {
    if (!command && t.stack_main) io.unmap(t.stack_main);
    clear_prompt();
    t.clear_input = true;
    return 0;
  }
  if (key == 0xFF99) {
    // If the key came without a resize event, one is built from the layout values, so that the
    // code below has a single form to handle. Its data hold window, columns, rows, while the
    // resize functions take rows before columns.
    if (ev.type != DsNresizeWindow) ev = DsEvent{DsNresizeWindow, 0, {t.main_window, dbg_layout_values().cols, dbg_layout_values().rows}};
    if (ev.data[0] == t.main_window) resize_command_area(d, ev.data[2], ev.data[1]);
    else resize_stack_area(d, ev.data[2], ev.data[1]);
    prompt = command ? t.cmd_input : t.stack_input;
    clear_prompt();
    t.clear_input = true;
    // The page was laid out for the old size, so the listing stops and the command is marked to
    // run again.
    t.repeat_command = true;
    return 0;
  }
  if (key == 0xFF9A || key == 0xFF9B) {
    // Moves the split by five rows either way; as after a resize, the command is then repeated.
    set_split(d, dbg_layout_values().split + (key == 0xFF9A ? 5 : -5));
    dbg_set_title(d);
    t.repeat_command = true;
    t.clear_input = true;
    return 0;
  }
  // A new page begins with the pending item, so the counter is set to its lines, not increased.
  if (answer == "y" || answer.empty()) {
    *counter = lines;
    clear_prompt();
    t.clear_input = true;
    return -1;
  }
  // Answer x returns 1: dbg_print_elements stops with the current variable, while
  // dbg_list_variables goes on to the next one, as only 0 ends it.
  if (answer == "x") {
    *counter = lines;
    clear_prompt();
    return 1;
  }
  clear_prompt();
  t.clear_input = true;
  return 0;
}

// ---- the element printer --------------------------------------------------------------------

int dbg_print_elements(dbg_process_state *d, int32_t *counter, vm_symbol *s, int destination, FILE *spool, int format,
                       bool nested) {
  const char *name = s->name ? s->name : "";
  // d may be null for the log, as dbg_dump_variable_values passes it; the window and the pager are
  // then not touched.
  int32_t window = d ? tdbg_output_window(d) : 0;
  // Sends one finished line to its destination. Each destination takes its own variant, because
  // the spool file ends lines with "\n\r" and the log and trace with "\n".
  auto emit_line = [&](const std::string &label_line, const std::string &spool_form, const std::string &log_form) {
    switch (destination) {
      case DBG_TO_WINDOW: out(d, label_line); break;
      case DBG_TO_SPOOL: dbg_spool_line(spool, spool_form.c_str()); break;
      case DBG_TO_LOG:
        if (dump_writer) dump_writer("%s", log_form.c_str());
        else Log_mesg_cont("%s", log_form.c_str());
        break;
      default: vm_tracef("%s", log_form.c_str()); break;
    }
  };
  // A based variable without storage has no elements to read, so one line says so and the listing
  // goes on with -1.
  if (!s->contents) {
    std::string text = fmt("  %s based and null", name);
    if (destination == DBG_TO_WINDOW) {
      if (dbg_more(d, counter, int32_t(text.size()), window) == 0) return 0;
      out(d, "\x1b" "4" + text + "\x1b" + (nested ? "4" : "0"));
    } else {
      emit_line("", text + "\n\r", text + "\n");
    }
    return -1;
  }
  int32_t sizes[8] = {};
  // The indexes only: a STRING array's sizes leave its string length out, a plain string has none.
  int dims = get_array_dims(sizes, 0, s);
  bool string = s->flags & SYM_STRING;
  int index_dims = (s->flags & SYM_ARRAY) ? dims : 0;
  int64_t count = 1;
  // A dimension of zero or less makes the count 0. The loop then does not run, and the remainder
  // by sizes[i] inside it can never divide by zero.
  for (int i = 0; i < index_dims; ++i) count *= sizes[i] > 0 ? sizes[i] : 0;
  if (destination == DBG_TO_WINDOW) out(d, "\x1b" "4");
  bool ml = string && mlsym_is_ml(s);
  // One value with its label: -1 go on, else the pager's answer to return (0 stop, 1 x).
  auto show = [&](const std::string &label, const std::string &value, bool quoted) {
    const char *q = quoted ? "\"" : "";
    if (destination == DBG_TO_WINDOW) {
      // The 20 added stand for the label of at least 17 characters and the " = " after it.
      int r = dbg_more(d, counter, int32_t(value.size()) + 20, window);
      if (r == 0 || r == 1) return r;
      // Values over 4094 characters are shortened, and " ..." after the value tells the user so.
      size_t cut = quoted ? 4093 : 4095;
      bool cut_off = value.size() > 4094;
      out(d, fmt("\n\r %-17s = ", label.c_str()) + q + (cut_off ? value.substr(0, cut) : value) + q +
                 (cut_off ? " ..." : ""));
      return -1;
    }
    const char *type = dbg_type_name(s);
    const char *end = destination == DBG_TO_SPOOL ? "\n\r" : "\n";
    // Outside the window a value is split into pieces of 50, each on a line with type and label:
    // 120 characters give lines of 50, 50 and 20. The test for at == 0 lets an empty value still
    // print its line.
    for (size_t at = 0; at == 0 || at < value.size(); at += 50) {
      std::string line = fmt("%-7s %-19s %s%.*s%s%s", type, label.c_str(), q, 50, value.c_str() + at, q, end);
      emit_line("", line, line);
      if (value.size() <= 50) break;
    }
    return -1;
  };
  bool any = false;
  int32_t sub[8] = {};
  for (int64_t e = 0; e < count; ++e) {
    int64_t rest = e;
    // Turns the running number into indexes with the last one running fastest: for sizes 2 and 3,
    // element 4 gives 4 % 3 + 1 = 2 and then 1 % 2 + 1 = 2, that is (2,2).
    for (int i = index_dims - 1; i >= 0; --i) {
      sub[i] = int32_t(rest % sizes[i]) + 1;
      rest /= sizes[i];
    }
    std::string label = name;
    if (s->flags & SYM_ARRAY) {
      label += "(";
      for (int i = 0; i < index_dims; ++i) label += std::to_string(sub[i]) + (i + 1 < index_dims ? "," : "");
      label += ")";
    }
    // One value per element; a multi-language string has one per data language, each labelled
    // with its language (the current one marked), the language its text is in and the high bit
    // of its status byte.
    std::vector<std::pair<std::string, std::string>> texts;  // label, raw text of a string
    vm_symbol view{};
    if (string && ml) {
      // Works on a copy of the symbol, so that pointing it at a single element leaves the variable
      // itself unchanged.
      vm_symbol e = *s;
      if (s->flags & SYM_ARRAY) {
        const sym_dim *dim = sym_dims(s);
        int64_t offset = 0;
        // Indexes start at 1, so one is taken off before multiplying by the stride of the
        // dimension.
        for (int i = 0; i < index_dims; ++i) offset += int64_t(sub[i] - 1) * dim[i].stride;
        // With the array flag and the others cleared, the language functions treat the copy as one
        // plain string.
        e.flags = s->flags & ~(SYM_ARRAY | SYM_COMBINED | SYM_DD_NAME | SYM_POINTER);
        e.contents = static_cast<char *>(s->contents) + offset;
        e.ndims = 1;
      }
      int32_t width = sym_string_size(&e);
      int current = al_data_lang_index() < 0 ? 0 : al_data_lang_index();  // none chosen: the base's
      bool window_form = destination == DBG_TO_WINDOW;
      char off = window_form ? (nested ? '4' : '0') : ' ';
      for (int k = 0; k < mlsym_language_count(); ++k) {
        const char *text = static_cast<const char *>(mlsym_value_address(&e, k));
        // A language without a text address, or a string without width, gets no line.
        if (!text || width <= 0) continue;
        // The symbol may hold more languages than the table knows; the replacement text avoids
        // reading past the table.
        const char *code = k < al_data_lang_total() ? al_data_lang_table()[k].code : "<erroneous language index>";
        bool here = k == current;
        texts.emplace_back(fmt("%s %c%c%s %c[%s][%d]%c%c", label.c_str(), window_form ? 27 : ' ',
                               here && window_form ? '1' : off, code, here ? 'C' : ' ', mlsym_language_text(&e, k),
                               mlsym_is_fallback(&e, k) ? 1 : 0, window_form ? 27 : ' ', off),
                           std::string(text, size_t(width)));
      }
    } else if (s->flags & SYM_ARRAY) {
      int32_t at[8];
      for (int i = 0; i < index_dims; ++i) at[i] = sub[i];
      // For strings array_element is given one more index behind the array's own, set to 1.
      if (string) at[index_dims] = 1;
      if (array_element(at, s, &view) < 0) continue;
      if (string) texts.emplace_back(label, raw_string(&view));
    } else {
      view = *s;
      if (string) texts.emplace_back(label, raw_string(&view));
    }
    if (!string) {
      std::string value;
      if (s->flags & SYM_DOUBLE) {
        double v = get_dval(&view);
        std::string t = fmt("%.15g", v);
        // Zero elements are left out unless a format from 3 to 6 asks for the bits; an array of
        // zeros therefore ends as "is empty".
        if ((format < DBG_FMT_HEX || format > DBG_FMT_OCTAL) && v == 0) continue;
        value = double_text(v, format, t);
      } else {
        int32_t v = get_lval(&view);
        if ((format < DBG_FMT_HEX || format > DBG_FMT_OCTAL) && v == 0) continue;
        if (s->flags & SYM_BOOLEAN) value = fmt(v ? "true (%d)" : "false (%d)", int(v));
        else value = long_text(v, format, std::to_string(v));
      }
      any = true;
      // Any answer from 0 up ends the variable and is handed to the caller, which has to tell 0
      // from 1.
      if (int r = show(label, value, false); r >= 0) return r;
      continue;
    }
    for (auto &[shown_label, raw] : texts) {
      // Only formats 3 to 5 look behind the first NUL. Octal output is cut there too, but unlike
      // the remaining formats it still shows blank strings.
      if (format < DBG_FMT_HEX || format > DBG_FMT_BYTES) raw = raw.substr(0, raw.find('\0'));
      if ((format < DBG_FMT_HEX || format > DBG_FMT_OCTAL) && blank_or_zero(raw, false)) continue;
      std::string value;
      bool quoted = true;
      if (format == DBG_FMT_ID) {
        std::string id = identifier_of(raw);
        value = id.empty() ? escaped(0x10, raw.c_str(), 0) : "\"" + id + "\" (\"" + raw + "\")";
        // A recognised identifier already carries its own quotes, so none are put around it; other
        // text is escaped as usual.
        if (!id.empty()) quoted = false;
      } else {
        value = string_text(raw.c_str(), int32_t(raw.size()), format, true);
      }
      any = true;
      if (int r = show(shown_label, value, quoted); r >= 0) return r;
    }
  }
  if (!any && destination == DBG_TO_WINDOW) {
    out(d, fmt("\r\n%s '%s' is empty", (s->flags & SYM_ARRAY) ? "Array" : "String", name));
    out(d, "\x1b" "0");
  }
  return -1;
}

// ---- table records --------------------------------------------------------------------------

namespace {
bool dumping_table = false;  // a dump asked for inside a dump does nothing
}

void dbg_dump_table(dbg_process_state *d, int32_t window, vm_symbol *s, int format, int32_t *counter) {
  // A column that is itself a table handle leads through dbg_print_variable back to this function;
  // the flag ends that recursion.
  if (dumping_table) return;
  dbg_text_state &t = d->text;
  const tdbg_io &io = tdbg_io_in_use();
  if (dbg_layout_values().stack_mode && t.stack_main) io.raise(t.stack_main);
  else if (t.main_window) io.raise(t.main_window);
  dumping_table = true;
  int32_t id = get_lval(s);
  table_info *table = vm_builtins.table_by_id ? vm_builtins.table_by_id(id) : nullptr;
  vm_table_view view{};
  // An unknown handle, a view that cannot be had and hooks that are not installed all end in the
  // same message. The flag must be cleared on this return too, or later dumps would do nothing.
  if (!table || !vm_builtins.table_view || !vm_builtins.table_view(table, &view)) {
    out(d, fmt("\n\r Cannot dump table with id %d", int(id)));
    dumping_table = false;
    return;
  }
  out(d, "\n\r");
  out(d, fmt("\n\rTable: %c%s%c%c%c", char(140), view.code ? view.code : "", char(139), char(27), '4'));
  *counter += 2;
  // The last two columns of the view are left out: with 6 columns the loop ends after i = 3.
  for (int i = 0; i + 2 < view.ncols; ++i) {
    const char *name = view.cols[i].name;
    if (!name || !dbg_lookup_symbol(name)) continue;
    int printed;
    if (format == DBG_FMT_DECL_LEN) {
      std::string line = fmt("\n\r %c%s%c   domain: %s", char(140), name, char(139), "");
      out(d, line);
      printed = int(line.size());
    } else {
      printed = dbg_print_variable(d, counter, name, format);
    }
    // Arrays and long strings do their own paging inside dbg_print_elements and add nothing to the
    // returned length, so the pager is asked here only for text not yet counted.
    if (printed > 0) {
      int r = dbg_more(d, counter, printed, window);
      if (r == 0 || r == 1) break;
    }
  }
  tdbg_clear_window(dbg_layout_values().stack_mode && t.stack_main ? t.stack_input : t.cmd_input);
  dumping_table = false;
}

// ---- displaying a variable ------------------------------------------------------------------

int dbg_print_variable(dbg_process_state *d, int32_t *counter, const char *text, int format) {
  int32_t window = tdbg_output_window(d);
  // The depth tells a display asked for by the user from one nested in a table dump. Every return
  // below goes through finish, which lowers it again and sends the closing attribute only for the
  // outermost one.
  if (display_depth < 0) display_depth = 0;
  ++display_depth;
  size_t printed = 0;
  // Counts the characters sent, which become the return value and the length that dbg_dump_table
  // gives to the pager.
  auto print = [&](const std::string &s) {
    out(d, s);
    printed += s.size();
  };
  std::string shown;
  // The bracket counts as an operator, so "tab(2)" is evaluated as an expression, while "tab"
  // alone is looked up as a symbol and can be shown as a whole array.
  bool operators = false;
  for (const char *c = text; *c; ++c)
    if (dbg_has_operator(uint8_t(*c))) operators = true;
  vm_symbol *s = operators ? nullptr : dbg_parse_target(text, &shown);
  auto finish = [&] {
    if (window) tdbg_io_in_use().refresh(window);
    if (--display_depth <= 0) {
      display_depth = 0;
      out(d, "\x1b" "0");
    }
    return int(printed);
  };
  if (s) {
    if (!is_valid_symbol(s, 0)) {
      print("\n\rERROR: symbol is invalid\n\r");
      return finish();
    }
    if ((s->flags & SYM_DD_NAME) && format != DBG_FMT_DOMAIN && s->name) {
      // A column variable of an enumerated domain is shown by its domain.
      const dd_column *c = get_dd_column(s->name);
      // The domain pointer is read only when the column type is not 13.
      const dd_domain *dom = c && c->type != 13 ? c->u.domain : nullptr;
      if (dom && dom->type == 11) {
        // Two characters of package and at most 12 of name fill the 14 that domain_name can hold.
        // The name stays set for later displays in format 10.
        std::snprintf(domain_name, sizeof domain_name, "%.2s%.12s", dom->package, dom->name);
        format = DBG_FMT_DOMAIN;
      }
    }
    bool table_handle = ((s->flags & (SYM_TABLE | SYM_LONG)) == (SYM_TABLE | SYM_LONG)) ||
                        (s->name && std::strcmp(dbg_plain_symbol_name(s), "tmain") == 0);
    if (format == DBG_FMT_DECL || format == DBG_FMT_DECL_LEN) {
      if (table_handle) dbg_dump_table(d, window, s, format, counter);
      std::string line = fmt("\n\r %s", shown.c_str());
      // A multi-language string's length is its text's, without the language header.
      if (format == DBG_FMT_DECL_LEN && (s->flags & SYM_STRING)) line += fmt("[length %d]", int(sym_string_size(s)));
      int32_t sizes[8] = {};
      int dims = (s->flags & (SYM_ARRAY | SYM_STRING)) ? shown_dims(s, sizes) : 0;
      if (dims > 0) {
        line += "(";
        for (int i = 0; i < dims; ++i) line += fmt("%d,", int(sizes[i]));
        // Each size was followed by a comma; the backspace moves over the last one so that the
        // bracket takes its place on the screen.
        line += "\b)";
      }
      line += fmt("     flags: %011o (%s)", unsigned(s->flags), sym_flags_text(s->flags));
      print(line);
      return finish();
    }
    // The array is shown as a whole only if the text is nothing but its name.
    bool whole_array = (s->flags & SYM_ARRAY) && shown == (s->name ? dbg_plain_symbol_name(s) : "");
    if (((s->flags & SYM_STRING) && !(s->flags & SYM_ARRAY) && (s->sym_size > 256 || mlsym_is_ml(s))) || whole_array) {
      // Only the outermost display starts with an empty line, which is counted for the pager as
      // well.
      if (display_depth == 1) {
        out(d, "\n\r");
        ++*counter;
      }
      dbg_print_elements(d, counter, s, DBG_TO_WINDOW, nullptr, format, false);
      return finish();
    }
    if (table_handle) {
      dbg_dump_table(d, window, s, format, counter);
      return finish();
    }
  }
  Value v;
  bool string_symbol = s && (s->flags & SYM_STRING) && !(s->flags & SYM_ARRAY);
  // Formats 3 to 5 read the string straight from the symbol, because the text from evaluate would
  // end at its first NUL.
  if (string_symbol && format >= DBG_FMT_HEX && format <= DBG_FMT_BYTES) {
    v.type = 3;
    v.text = raw_string(s);
  } else {
    v = evaluate(text, format >= DBG_FMT_HEX && format <= DBG_FMT_BYTES);
  }
  const std::string &n = s ? shown : std::string(text);
  if (s && (s->flags & SYM_BOOLEAN)) {
    // If the evaluation did not give a long, the truth value is taken from the number in its text.
    int32_t l = v.type == 1 ? v.l : std::atoi(v.text.c_str());
    print(fmt(l ? "\n\r %s = true (%d)" : "\n\r %s = false (%d)", n.c_str(), int(l)));
  } else if (string_symbol || v.type == 3) {
    if (format == DBG_FMT_ID) {
      std::string id = identifier_of(v.text);
      // Text that is no identifier falls through to the ordinary string display below.
      if (!id.empty()) {
        print(fmt("\n\r %s = \"%s\" (\"%s\")", n.c_str(), id.c_str(), v.text.c_str()));
        return finish();
      }
    }
    std::string e = string_text(v.text.c_str(), int32_t(v.text.size()), format, string_symbol);
    print(fmt("\n\r %s = \"%s\"", n.c_str(), e.c_str()));
  } else if (v.type == 1 && format == DBG_FMT_DOMAIN) {
    std::string shown_value;
    // Zero is reported as not initialized without looking at the domain. Other values are looked
    // up in the domain loaded by name, and one text covers both a missing domain and an unknown
    // value.
    if (v.l == 0) {
      shown_value = "enum not initialized";
    } else {
      const dd_domain *dom = domain_name[0] ? find_domain_load(domain_name) : nullptr;
      std::string text = dom ? domain_value_text(dom, v.l) : "";
      shown_value = !text.empty() ? fmt("%s.%s", domain_name, text.c_str())
                                  : fmt("value not in domain '%s', or domain doesn't exist", domain_name);
    }
    print(fmt("\n\r %s = %d (%s) ", n.c_str(), int(v.l), shown_value.c_str()));
  } else if (v.type == 1) {
    if (format == DBG_FMT_HEX || format == DBG_FMT_HEX8 || format == DBG_FMT_OCTAL || format == DBG_FMT_UTC ||
        format == DBG_FMT_LOCAL)
      print(fmt("\n\r %s = %s", n.c_str(), long_text(v.l, format, v.text).c_str()));
    else
      print(fmt("\n\r %s = %d", n.c_str(), int(v.l)));
  } else if (v.type == 2) {
    print(fmt("\n\r %s = %s", n.c_str(), double_text(v.v, format, v.text).c_str()));
  }
  // For type 0 none of the branches has printed anything; what went wrong was already reported
  // during the evaluation.
  return finish();
}

int dbg_assign(dbg_process_state *d, const char *text) {
  std::string shown;
  vm_symbol *s = dbg_parse_target(text, &shown);
  // Evaluating the text is what carries out the assignment; the target parsed before serves only
  // the report. The evaluation also runs when the target is unknown, which then returns -1.
  Value v = evaluate(text, false);
  if (s) {
    tdbg_line(d, fmt((s->flags & SYM_STRING) ? "Assignment: %s to \"%s\"" : "Assignment: %s to %s", shown.c_str(),
                     v.text.c_str())
                     .c_str());
    return 0;
  }
  tdbg_line(d, fmt("\a%s: Unknown identifier", text).c_str());
  return -1;
}

// ---- the spool file and the listings --------------------------------------------------------

FILE *open_spool_file(dbg_process_state *d) {
  // mkstemp replaces the six X in place, so path holds the real name afterwards.
  std::string path = std::string(al_vse_tmp_dir(0)) + "/dbgXXXXXX";
  // mkstemp: a new file of our own, mode 0600, that nobody could have put there before.
  int fd = ::mkstemp(path.data());
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);
  FILE *f = fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    ::unlink(path.c_str());
    return nullptr;
  }
  // The name is recorded only once the stream exists, and it replaces the name of an earlier spool
  // file. The caller has to close the stream.
  d->spool_name = std::make_unique<std::string>(path);
  return f;
}

void dbg_spool_reset() { spool_lines = 0; }

// Builds pages of 66 lines and expects text to be one line with its line end. The first call
// prints heading, empty line and text, so the count goes from 0 to 3. The text at place 62 raises
// it to 63, and three empty lines fill the page to 66, where the next call starts page 66 / 66 + 1
// = 2.
void dbg_spool_line(FILE *stream, const char *text) {
  if (!stream) return;
  int32_t n = spool_lines++;
  if (n % 66 == 0) {
    std::fprintf(stream, "survey of variables in program %s, page %d\n\r\n\r%s",
                 cur_proc ? cur_proc->program : "", int(n / 66 + 1), text);
    spool_lines += 2;
  } else if (n % 66 == 62) {
    std::fputs(text, stream);
    while (spool_lines % 66 != 0) {
      std::fputs("\n\r", stream);
      ++spool_lines;
    }
  } else {
    std::fputs(text, stream);
  }
}

int dbg_list_variables(dbg_process_state *d, proc_header *p, bool spool, bool values) {
  std::vector<object_in_process *> objects = dbg_objects(p);
  if (objects.empty()) return -1;
  FILE *f = nullptr;
  // No objects, or no spool file, gives -1 before anything is listed.
  if (spool && !(f = open_spool_file(d))) return -1;
  dbg_spool_reset();
  int32_t counter = 0;
  int32_t window = tdbg_output_window(d);
  bool stop = false;
  for (object_in_process *o : objects) {
    for (int32_t i = 0; i < o->nsymbols && !stop; ++i) {
      vm_symbol *s = o->symbols[i];
      // Empty and encoded slots, symbols without a name and invalid ones are passed over before
      // their flags are used.
      if (!s || slot_is_encoded(o, s) || !s->name || !*s->name || !is_valid_symbol(s, 0)) continue;
      uint32_t fl = s->flags;
      if (!(fl & (SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_BOOLEAN))) continue;
      const char *name = s->name;
      if ((fl & (SYM_STRING | SYM_ARRAY))) {
        if (values) {
          int r = dbg_print_elements(d, &counter, s, spool ? DBG_TO_SPOOL : DBG_TO_WINDOW, f, 0, false);
          // Answer 1 only ends the current variable; 0 ends the whole listing through the loop
          // condition and the check after the inner loop.
          if (r == 0) stop = true;
          continue;
        }
        if (!spool && dbg_more(d, &counter, 1, window) == 0) {
          stop = true;
          break;
        }
        int32_t sizes[8] = {};
        int dims = get_array_dims(sizes, (fl & SYM_STRING) ? 1 : 0, s);
        std::string label = std::string(name) + "(";
        for (int k = 0; k < dims; ++k) label += std::to_string(sizes[k]) + ",";
        // The comma after the last size becomes the closing bracket; without any sizes the label
        // ends in "()".
        if (label.back() == ',') label.back() = ')';
        else label += ")";
        if (spool) dbg_spool_line(f, fmt("%-7s %s \n\r", dbg_type_name(s), label.c_str()).c_str());
        else out(d, fmt("\n\r %s", label.c_str()));
        continue;
      }
      std::string value;
      if (values) {
        if (fl & SYM_DOUBLE) value = fmt("%.15g", get_dval(s));
        else value = std::to_string(get_lval(s));
        // Variables that are zero are left out of a listing with values.
        if (blank_or_zero(value, true)) continue;
        if (fl & SYM_BOOLEAN) value = std::string(get_lval(s) ? "true  " : "false ") + value;
      }
      if (spool) {
        dbg_spool_line(f, fmt("%-7s %-19s %.*s\n\r", dbg_type_name(s), name, 4092, value.c_str()).c_str());
      } else {
        if (dbg_more(d, &counter, int32_t(value.size()) + 18, window) == 0) {
          stop = true;
          break;
        }
        out(d, fmt("\n\r %-17s", name) + (values ? " = " + value : std::string(" = ")));
      }
    }
    if (stop) break;
  }
  // Reached after a stop as well, so that the spool file is closed on every path once it is open.
  if (f) std::fclose(f);
  if (window) tdbg_io_in_use().refresh(window);
  return 0;
}

void dbg_dump_variable_values(proc_header *p, VmDumpWriter writer) {
  VmDumpWriter saved = dump_writer;
  // The element printer finds the writer through this variable. The former one is put back at the
  // end, so that later log output takes its usual way again.
  dump_writer = writer;
  for (object_in_process *o : dbg_objects(p)) {
    for (int32_t i = 0; i < o->nsymbols; ++i) {
      vm_symbol *s = o->symbols[i];
      if (!s || slot_is_encoded(o, s) || !s->name || !*s->name || !is_valid_symbol(s, 0)) continue;
      uint32_t fl = s->flags;
      if (!(fl & (SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_BOOLEAN))) continue;
      if (fl & (SYM_STRING | SYM_ARRAY)) {
        int32_t counter = 0;
        // The log destination needs neither debugger state nor pager, so null is passed and the
        // counter is only a placeholder.
        dbg_print_elements(nullptr, &counter, s, DBG_TO_LOG, nullptr, 0, false);
        continue;
      }
      std::string value = (fl & SYM_DOUBLE) ? fmt("%.15g", get_dval(s)) : std::to_string(get_lval(s));
      if (blank_or_zero(value, true)) continue;
      if (fl & SYM_BOOLEAN) value = std::string(get_lval(s) ? "true  " : "false ") + value;
      writer("%-7s %-19s %.*s\n", dbg_type_name(s), s->name, 4092, value.c_str());
    }
  }
  dump_writer = saved;
}

void dbg_list_table_cursors(dbg_process_state *d, bool spool) {
  proc_header *p = d->session.process;
  FILE *f = nullptr;
  if (spool && !(f = open_spool_file(d))) return;
  dbg_spool_reset();
  int32_t counter = 0, window = tdbg_output_window(d);
  char line[1200];
  // Each call gets the previous cursor and fills line with the text of the next one; null ends the
  // walk.
  for (table_info *r = dump_next_table_cursor(p, nullptr, line, sizeof line); r;
       r = dump_next_table_cursor(p, r, line, sizeof line)) {
    std::string text = line;
    size_t a = text.find_first_not_of(' ');
    // Leading blanks and line ends are taken off, because each destination adds its own.
    text = a == std::string::npos ? "" : text.substr(a);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (spool) {
      dbg_spool_line(f, (text + "\n\r").c_str());
      continue;
    }
    // A stop leaves the loop but still passes the fclose below.
    if (dbg_more(d, &counter, int32_t(text.size()) + 1, window) == 0) break;
    out(d, "\n\r " + text);
    if (window) tdbg_io_in_use().refresh(window);
  }
  if (f) std::fclose(f);
}

int dbg_dump_dictionary(dbg_process_state *d) {
  FILE *f = open_spool_file(d);
  if (!f) return -1;
  // The description as the dictionary writes it, one line at a time.
  std::string text = dd_dump();
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // The newline belongs to its piece, and a last line without one runs to the end of the text:
    // "a\nb" is written as "a\n" and "b".
    end = end == std::string::npos ? text.size() : end + 1;
    std::fwrite(text.data() + at, 1, end - at, f);
    at = end;
  }
  std::fclose(f);
  return 0;
}

int dbg_dump_symbol_tables(dbg_process_state *d, int32_t pid) {
  proc_header *p = find_process(pid);
  if (!p) return -1;
  std::vector<object_in_process *> objects = dbg_objects(p);
  // Checked before the spool file is opened, so that a process without objects leaves no empty
  // file and no new spool_name.
  if (objects.empty()) return -1;
  FILE *f = open_spool_file(d);
  if (!f) return -1;
  for (object_in_process *o : objects) {
    const char *oname = o->name ? o->name : "";
    std::fprintf(f, "****** object: %s ; start of symboltbl *******\n\r", oname);
    std::fprintf(f, "SYMBOLS:\n");
    int number = 0;
    for (int32_t i = 0; i < o->nsymbols; ++i) {
      vm_symbol *s = o->symbols[i];
      if (!s || slot_is_encoded(o, s)) continue;
      // The number counts the symbols listed, not the slots, so skipped slots leave no gaps. The
      // flags are printed in octal.
      std::fprintf(f, "(%d)-> flags %lo ", ++number, static_cast<unsigned long>(s->flags));
      if (s->flags & (SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_BOOLEAN)) {
        std::fprintf(f, "size %d ", int(s->sym_size));
        if (s->flags & (SYM_ARRAY | SYM_STRING)) {
          int32_t sizes[8] = {};
          int dims = shown_dims(s, sizes);
          std::fprintf(f, "nr_dims %d ", dims);
          for (int k = 0; k < dims; ++k) std::fprintf(f, "[%d] %d ", k, int(sizes[k]));
        }
        char value[300] = "";
        // Arrays and symbols without storage keep the empty text and show "value ()".
        if (s->contents && !(s->flags & SYM_ARRAY)) format_symbol_value(s, value);
        std::fprintf(f, " value (%s)", value);
      }
      if (s->name && *s->name) std::fprintf(f, " name (%s)", s->name);
      std::fprintf(f, "\n\r");
    }
    std::fprintf(f, "FUNCTIONS:\n");
    number = 0;
    for (int32_t i = 0; i < o->nfunctions; ++i) {
      const function_record &fn = o->functions[i];
      std::fprintf(f, "(%d)-> flags %lo ", ++number, static_cast<unsigned long>(fn.flags));
      // The entry point is shown as an offset from the start of the object's code, and as 0 when
      // there is no entry or no core.
      int32_t pc = fn.entry_pc && o->core ? int32_t(fn.entry_pc - o->code) : 0;
      std::fprintf(f, " name (%s) refcount (%d) pc (%d)", fn.name ? fn.name : "", int(fn.refcount), int(pc));
      // A function without an entry point is unresolved; one whose object differs from the listed
      // one is shown with the name of that object.
      if (!fn.entry_pc) std::fprintf(f, " unresolved dll function\n");
      else if (fn.object && fn.object != o) std::fprintf(f, " function in dll: %s\n", fn.object->name ? fn.object->name : "");
      else std::fprintf(f, "\n");
    }
    std::fprintf(f, "****** object: %s ; end of symboltbl *******\n\r", oname);
  }
  std::fclose(f);
  return 0;
}
