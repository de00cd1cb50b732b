// 4GL DLL calls: load_dll and the overload list, get_function, the three call built-ins (by
// name, by index and from a call text) with their return handlers, dbg.set.debug.mode, and the
// reads of another process's variables (brp.build, brp.field). A call is an ordinary 4GL call:
// the built-in pushes a frame, switches the machine to the DLL's code and returns; the
// interpreter runs the function and the frame's handler takes the return value.
#include "builtins/bi_dll.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/al_devtools.h"
#include "base/al_mem.h"
#include "base/debug_bits.h"
#include "builtins/bi_files.h"
#include "builtins/bi_hashes.h"
#include "builtins/bi_memory.h"
#include "builtins/bi_process_life.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

bool tracing() { return vm_trace_level >= 1 && (vm_trace_word & DBG_FUN); }

// ---- the ORB process ---------------------------------------------------------------------------
// Under a special server the shell's first process runs the display server's DLL requests (the
// "vms.exec.dll" messages): its outermost call ends with exactly one answer (vm_ui.dll_answer).
// The nesting depth counts its calls in progress; the status is the current answer's.

constexpr uint32_t kOrbTrace = 0x400000;  // the debug-word bit of the ORB traces

struct Orb {
  int32_t nesting = 0;
  int32_t status = 0;
};
Orb &orb() {
  static Orb o;
  return o;
}

bool orb_process() { return cur_proc && special_pid > 0 && cur_proc->pid == special_pid; }
// Answers (and BASED string literals) belong to installations of older tools only.
bool orb_answers() { return orb_process() && !dt_at_least_71(); }
bool orb_outermost() { return orb_answers() && orb().nesting == 0; }
bool vja_server() {
  static const bool on = [] {
    const char *v = std::getenv("VJA_SERVER");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

void orb_trace(const char *what) {
  if (vm_trace_word & kOrbTrace)
    vm_tracef("%s call nesting[%d] pid[%ld]\n", what, int(orb().nesting), long(cur_proc ? cur_proc->pid : 0));
}

// A failure of a call built-in: the ORB process's outermost call answers with the message (a
// nested call's failure is its caller's result, the answer comes when the outermost call ends).
void dll_error(const char *message, int32_t status) {
  if (orb_outermost()) {
    orb().status = status;
    vm_ui.dll_answer("", message, orb().status);
    orb().status = 0;
  }
  if (tracing()) vm_tracef("DLL ERROR: %s\n", message);
}

// A DLL name argument: without trailing blanks, at most 254 bytes (the layer warns of a cut).
std::string dll_name_arg(int i) {
  char name[255];
  if (_get_sval(bi_arg(i), name, sizeof name, 0x1) < 0) return {};
  return name;
}

std::string lowered(std::string s) {
  for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

object_in_process *dll_by_id(int32_t id) {
  if (!cur_proc) return nullptr;
  for (proc_object_entry *e = cur_proc->proc_objects; e; e = e->next)
    if (e->oip && e->oip->number == id) return e->oip;
  return nullptr;
}

// The position of a function in the DLL's sorted table (-1: none).
int function_position(object_in_process *dll, const std::string &name) {
  if (!dll || !dll->core) return -1;
  function_declaration *d = dll_search(dll->core, name.c_str());
  for (int i = 0; d && i < dll->core->ndecls; ++i)
    if (dll->core->decls[i] == d) return i;
  return -1;
}

const uint8_t *entry_of(object_in_process *dll, int position) {
  if (!dll || !dll->core || position < 0 || position >= dll->core->ndecls) return nullptr;
  const function_declaration *d = dll->core->decls[position];
  if (d->fn_index >= dll->nfunctions) return nullptr;
  return dll->functions[d->fn_index].entry_pc;
}

// ---- load_dll and get_function --------------------------------------------------------------

int load_dll(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  std::string name = dll_name_arg(1);
  int32_t flags = bi_opt_lval(argc, 2, 0);
  object_in_process *caller = vm_regs.cur_object;
  object_in_process *dll = name.empty() ? nullptr : get_object_in_process((flags & 2) ? 1 : 0, name.c_str());
  if (!dll || !caller) return result_lval(0), BI_DONE;
  // Out of the list, then back at the front (flag 1) or at the end.
  dll_list_entry *entry = nullptr;
  for (dll_list_entry **e = &caller->dll_list; *e; e = &(*e)->next)
    if ((*e)->oip == dll) {
      entry = *e;
      *e = entry->next;
      break;
    }
  if (!entry) {
    entry = static_cast<dll_list_entry *>(proc_alloc(sizeof(dll_list_entry)));
    if (!entry) return result_lval(0), BI_DONE;
    entry->oip = dll;
  }
  entry->flag = (flags & 1) ? 1 : 0;
  if (entry->flag) {
    entry->next = caller->dll_list;
    caller->dll_list = entry;
  } else {
    dll_list_entry **e = &caller->dll_list;
    while (*e) e = &(*e)->next;
    entry->next = nullptr;
    *e = entry;
  }
  // The linker's search of every DLL's table: set by the first load_dll that asks for it.
  if (!vm_regs.dll_objects && (flags & 4)) vm_regs.dll_objects = dll;
  if (tracing()) {
    vm_tracef("DLL --------Overload List search-order:\n");
    for (dll_list_entry *e = caller->dll_list; e; e = e->next) vm_tracef("DLL    --------%d %s\n", e->flag, e->oip->name);
    vm_tracef("DLL    Load Dll %s\n", name.c_str());
  }
  result_lval(dll->number);
  return BI_DONE;
}

int get_function(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  object_in_process *dll = dll_by_id(get_lval(bi_arg(1)));
  char name[256];
  _get_sval(bi_arg(2), name, sizeof name, 0x1);
  if (tracing()) vm_tracef("DLL get_function (%s) in dll (%s)\n", name, dll ? dll->name : "");
  int at = function_position(dll, lowered(name));
  result_lval(at > 0 ? at : 0);
  return BI_DONE;
}

// ---- the call ---------------------------------------------------------------------------------

// What a handler needs of the call that pushed its frame: the built-in's first argument entry
// and its count (the frame's drop count also counts the result slot of a procedure call). Keyed by
// the frame; a frame pushed again replaces its record.
struct CallRecord {
  sym_stack_entry *control;
  int lead;
  bool orb_outer;  // the ORB process's outermost call
  bool based = false;  // its text literals are BASED strings of the call's own
};
std::unordered_map<const adres_entry *, CallRecord> &call_records() {
  static std::unordered_map<const adres_entry *, CallRecord> r;
  return r;
}

// The built-in's argument k (1-based) of the call that pushed frame f.
sym_stack_entry *leading(adres_entry *f, int k) { return call_records()[f].control + (k - 1); }

void store_zero(sym_stack_entry *control) {
  control->temp = vm_symbol{};
  control->temp.flags = SYM_LONG;
  control->temp.name = "";
  control->temp.language = -1;
  control->temp.value.lval = 0;
  control->temp.contents = &control->temp.value;
  control->sym = &control->temp;
}

void assign_result(sym_stack_entry *result, sym_stack_entry *var) {
  if (result && result->sym && var && var->sym) assign_symbol(result->sym, var->sym);
}

// The return value as the ORB answer reports it.
std::string return_text(sym_stack_entry *result) {
  vm_symbol *s = result ? result->sym : nullptr;
  if (!s || !s->contents) return {};
  char b[64];
  if (s->flags & SYM_STRING) {
    const char *t = "";
    int32_t len = 0;
    if (get_sval(&t, s, &len, 0) != 0) return {};
    return std::string(t, strnlen(t, size_t(len)));
  }
  if (s->flags & SYM_DOUBLE) {
    std::snprintf(b, sizeof b, "%.*e", 15, get_dval(s));
    return b;
  }
  std::snprintf(b, sizeof b, "%ld", long(get_lval(s)));
  return b;
}

// A call of the ORB process returned: one level less; the outermost one answers.
void orb_returned(adres_entry *f, const char *what, sym_stack_entry *result, const std::string &text) {
  if (!orb_process()) return;
  if (orb().nesting > 0) --orb().nesting;
  orb_trace(what);
  if (!call_records()[f].orb_outer || orb().nesting != 0) return;
  std::string ret = return_text(result);
  if (vm_trace_word & kOrbTrace) vm_tracef("check_ORB_call() return[%s] args[%s]\n", ret.c_str(), text.c_str());
  vm_ui.dll_answer(text.c_str(), ret.c_str(), orb().status);
  orb().status = 0;
}

// The BASED string literals of a call text are given back.
void free_literals(adres_entry *f) {
  if (!call_records()[f].based) return;
  sym_stack_entry *first = leading(f, call_records()[f].lead + 1);
  for (int i = 0; i < f->argc; ++i)
    if (first[i].sym == &first[i].temp && (first[i].temp.flags & SYM_BASED)) bi_based_free(&first[i].temp);
}

// The handler of a call with a result var (the built-in's argument 3).
void ret_arg(adres_entry *f, sym_stack_entry *, sym_stack_entry *result) {
  assign_result(result, leading(f, 3));
  orb_returned(f, "ret_arg()", result, {});
  free_literals(f);
  store_zero(leading(f, 1));
}

// The ORB process's calls without a result var: the value is dropped, the call still counted.
void ret_drop(adres_entry *f, sym_stack_entry *, sym_stack_entry *result) {
  orb_returned(f, "ret_arg()", result, {});
  free_literals(f);
  store_zero(leading(f, 1));
}

// The rebuilt call text: name(arg,...) with the values the arguments have now.
std::string call_text(const char *name, sym_stack_entry *first, int n, bool formatted, bool orb_outer) {
  std::string out = name && *name ? name : "?";
  out += '(';
  for (int i = 0; i < n; ++i) {
    vm_symbol *s = first[i].sym;
    if (i) out += ',';
    if (s->flags & SYM_STRING) {
      const char *t = "";
      int32_t len = 0;
      if (get_sval(&t, s, &len, 0) != 0) len = 0;
      int32_t m = 0;
      while (m < len && t[m]) ++m;
      out += '"';
      for (int32_t k = 0; k < m; ++k) {
        unsigned char c = static_cast<unsigned char>(t[k]);
        if (c == 0x9B && k + 3 < m) {  // an extended character: its bytes unchanged
          out.append(t + k, 4);
          k += 3;
          continue;
        }
        out += char(c);
        if (c == '"' && !formatted) out += '"';
      }
      out += '"';
    } else if (s->flags & SYM_DOUBLE) {
      char b[64];
      std::snprintf(b, sizeof b, !formatted && orb_outer ? "%.15e" : "%.15g", get_dval(s));
      out += b;
      if (!formatted && !std::strpbrk(b, ".eE")) out += ".0";
    } else {
      out += std::to_string(get_lval(s));
    }
  }
  return out + ')';
}

// The name of the function a frame entered (its SUB_TEXT instruction's function record).
const char *entered_name(adres_entry *f) {
  object_in_process *o = f->frame_object;
  const uint8_t *e = f->entry_pc;
  if (!o || !e || !o->functions) return nullptr;
  uint32_t fn = code_u16(e + 5);
  return int32_t(fn) < o->nfunctions ? o->functions[fn].name : nullptr;
}

// parse_and_exec_function with a call-text var (argument 4) and perhaps a format flag (5).
void ret_arg_parse(adres_entry *f, sym_stack_entry *, sym_stack_entry *result) {
  int lead = call_records()[f].lead;
  assign_result(result, leading(f, 3));
  bool formatted = lead >= 5 && get_lval(leading(f, 5)->sym) >= 1;
  std::string text = call_text(entered_name(f), leading(f, lead + 1), f->argc, formatted, call_records()[f].orb_outer);
  put_sval(leading(f, 4)->sym, text.c_str(), int32_t(text.size()));
  orb_returned(f, "ret_arg_parse()", result, text);
  free_literals(f);
  store_zero(leading(f, 1));
}

// Pushes the frame of a call of `entry` in `dll` with `passed` arguments after `lead` leading
// ones: 0, or -4 after the fatal error of a full address stack.
int set_up_call(object_in_process *dll, const uint8_t *entry, int lead, int passed, frame_return_fn on_return,
                const char *what) {
  adres_entry *f = vm_regs.a_stack_top + 1;
  if (f >= vm_regs.a_stack_base + max_a_stack) {
    vm_fatal("adres_stack overflow entries > %ld\n", long(max_a_stack));
    return -4;
  }
  vm_regs.vm_flags |= VM_BUILTIN_4GL_CALL;
  load_object_registers(cur_proc, dll);
  vm_regs.a_stack_top = f;
  *f = adres_entry{};
  f->entry_pc = entry;
  f->str_mark = vm_regs.str_stack_top;
  f->argc = uint8_t(passed);
  f->drop = uint8_t(lead);
  bool outer = orb_outermost();
  if (orb_process() && !on_return) on_return = ret_drop;
  f->on_return = on_return;
  call_records()[f] = {vm_regs.s_stack_top, lead, outer};
  if (orb_process()) {
    ++orb().nesting;
    orb_trace(what);
  }
  vm_regs.pc = entry;
  result_lval(0);
  cur_proc->ticks -= vm_regs.slice_count;
  vm_regs.slice_count = 0;
  return 0;
}

int exec_dll_function(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  std::string dll_name = dll_name_arg(1);
  char fn[256];
  _get_sval(bi_arg(2), fn, sizeof fn, 0x1);
  if (tracing()) vm_tracef("DLL Load Dll %s\n", dll_name.c_str());
  object_in_process *dll = dll_name.empty() ? nullptr : get_object_in_process(0, dll_name.c_str());
  if (!dll) return result_lval(-1), BI_DONE;
  if (tracing()) vm_tracef("DLL exec_dll_function (%s) in dll (%s)\n", fn, dll_name.c_str());
  const uint8_t *entry = entry_of(dll, function_position(dll, lowered(fn)));
  if (!entry) return result_lval(-2), BI_DONE;
  int lead = argc > 2 ? 3 : 2;
  if (set_up_call(dll, entry, lead, argc - lead, argc > 2 ? ret_arg : nullptr, "dll_exec_dll_function()") != 0)
    result_lval(-1);
  return BI_DONE;
}

int exec_function(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  object_in_process *dll = dll_by_id(get_lval(bi_arg(1)));
  if (!dll) return result_lval(-1), BI_DONE;
  int32_t index = get_lval(bi_arg(2));
  const uint8_t *entry = index >= 1 && index < dll->core->ndecls ? entry_of(dll, index) : nullptr;
  if (tracing())
    vm_tracef("DLL exec_function(%s) in dll (%s)\n", entry ? dll->core->decls[index]->name : "", dll->name);
  if (!entry) return result_lval(-2), BI_DONE;
  int lead = argc > 2 ? 3 : 2;
  if (set_up_call(dll, entry, lead, argc - lead, argc > 2 ? ret_arg : nullptr, "dll_exec_function()") != 0)
    result_lval(-1);
  return BI_DONE;
}

// ---- call texts ---------------------------------------------------------------------------------

struct CallText {
  std::string function;
  struct Arg {
    enum { LONG, DOUBLE, STRING, SYMBOL } kind;
    int32_t l = 0;
    double d = 0;
    std::string s;
    vm_symbol *sym = nullptr;  // a variable (null for an element)
    vm_symbol view{};          // an element of an array (copied with the argument, so no pointer to it)
  };
  std::vector<Arg> args;
};

vm_symbol *find_symbol(const std::string &name) {
  vm_symbol *s = nullptr;
  if (vm_regs.cur_object && vm_regs.cur_object->symbol_hash) s = sym_lookup(vm_regs.cur_object->symbol_hash, name.c_str());
  if (!s && vm_regs.proc_externs) s = sym_lookup(vm_regs.proc_externs, name.c_str());
  return s;
}

// The parser of call texts: a name, '(', literals and variables separated by ',', ')'. Null, or
// the message of the first fault.
class CallParser {
 public:
  explicit CallParser(const std::string &t) : t_(t) {}
  const char *parse(CallText *out) {
    skip();
    if (!name_start()) return "General syntax error.";
    out->function = name();
    skip();
    if (!eat('(')) return "'(' not expected.";
    skip();
    if (eat(')')) return end();
    for (;;) {
      CallText::Arg a;
      if (const char *e = argument(&a)) return e;
      out->args.push_back(std::move(a));
      skip();
      if (eat(')')) return end();
      if (!eat(',')) return at_end() ? "')' not expected, expected ','" : "Unexpected token, expected ','";
      skip();
    }
  }

 private:
  const char *end() {
    skip();
    return at_end() ? nullptr : "Superfluous tokens.";
  }
  bool at_end() const { return i_ >= t_.size(); }
  char peek() const { return at_end() ? 0 : t_[i_]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  void skip() {
    while (!at_end() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
  }
  bool name_start() const { return std::isalpha(static_cast<unsigned char>(peek())) || peek() == '_'; }
  std::string name() {
    size_t a = i_;
    while (!at_end() && (std::isalnum(static_cast<unsigned char>(t_[i_])) || std::strchr("_.$", t_[i_]))) ++i_;
    return t_.substr(a, i_ - a);
  }
  bool number(double *d, bool *real) {
    size_t a = i_;
    if (peek() == '-') ++i_;
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_, digits = true;
    *real = false;
    if (peek() == '.') {
      *real = true;
      ++i_;
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_, digits = true;
    }
    if (digits && (peek() == 'e' || peek() == 'E')) {
      *real = true;
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_;
    }
    if (!digits) {
      i_ = a;
      return false;
    }
    *d = std::strtod(t_.c_str() + a, nullptr);
    return true;
  }
  bool integer(long *v) {
    skip();
    size_t a = i_;
    while (std::isdigit(static_cast<unsigned char>(peek()))) ++i_;
    if (a == i_) return false;
    *v = std::strtol(t_.c_str() + a, nullptr, 10);
    return true;
  }
  const char *argument(CallText::Arg *a) {
    if (eat('"')) {
      a->kind = CallText::Arg::STRING;
      for (;;) {
        if (at_end()) return "General syntax error.";
        char c = t_[i_++];
        if (c == '"') {
          if (!eat('"')) break;  // a doubled quote stands for one
        }
        a->s += c;
      }
      return nullptr;
    }
    double d;
    bool real;
    if (peek() == '-' || std::isdigit(static_cast<unsigned char>(peek())) || peek() == '.') {
      if (!number(&d, &real)) return "Unexpected token, expected INT, REAL or STR.";
      if (real) {
        a->kind = CallText::Arg::DOUBLE;
        a->d = d;
      } else {
        // An integer beyond 32 bits is no LONG: refused, never wrapped.
        if (d < -2147483648.0 || d > 2147483647.0) return "Unexpected token, expected INT, REAL or STR.";
        a->kind = CallText::Arg::LONG;
        a->l = int32_t(d);
      }
      return nullptr;
    }
    if (!name_start()) return "Unexpected token, expected INT, REAL or STR.";
    vm_symbol *s = find_symbol(name());
    if (!s) return "Symbol is unknown or inaccessible";
    a->kind = CallText::Arg::SYMBOL;
    a->sym = s;
    if (!(s->flags & SYM_ARRAY)) return nullptr;
    if (!(s->flags & (SYM_LONG | SYM_DOUBLE | SYM_STRING))) return "Expected a LONG, DOUBLE or STRING array";
    int32_t sizes[5] = {};
    int n = get_array_dims(sizes, 0, s);
    skip();
    if (!eat('(')) return "Subscript value expected";
    int32_t subs[5] = {};
    for (int k = 0; k < n; ++k) {
      long v;
      if (!integer(&v)) return "Subscript value expected";
      if (v < 1 || v > sizes[k]) return "Subscript out of range";
      subs[k] = int32_t(v);
      skip();
      if (k + 1 < n && !eat(',')) return "',' expected";
    }
    subs[n] = 1;
    if ((s->flags & SYM_STRING) && eat(';')) {
      long v;
      int32_t len[5];
      get_array_dims(len, 1, s);
      if (!integer(&v)) return "Length value expected";
      if (v < 1 || v > len[0]) return "Length value out of range";
      subs[n] = int32_t(v);
      skip();
    }
    if (!eat(')')) return "')' expected";
    if (array_element(subs, s, &a->view) != 0) return "Subscript out of range";
    a->sym = nullptr;
    return nullptr;
  }

  const std::string &t_;
  size_t i_ = 0;
};

int parse_and_exec_function(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  std::string dll_name = dll_name_arg(1);
  std::string text = bi_arg_data(2);
  if (tracing()) {
    vm_tracef("DLL Load DLL %s\n", dll_name.c_str());
    vm_tracef("DLL parse_and_exec_function: %s\n", text.c_str());
  }
  // The ORB process's outermost call runs a request of the display server: only a function of a
  // DLL the process has loaded itself and that the user's roles allow.
  object_in_process *dll = nullptr;
  if (orb_process() && orb().nesting == 0) {
    for (proc_object_entry *e = cur_proc->proc_objects; e && !dll; e = e->next)
      if (e->oip && dll_name == e->oip->name && vm_builtins.lib_permission(e->oip->name)) dll = e->oip;
  } else if (!dll_name.empty()) {
    dll = get_object_in_process(0, dll_name.c_str());
  }
  if (!dll) return dll_error("can't load dll", -1), result_lval(-1), BI_DONE;
  CallText call;
  if (const char *e = CallParser(text).parse(&call)) {
    dll_error(e, -3);
    return result_lval(-3), BI_DONE;
  }
  if (tracing()) vm_tracef("DLL parse_and_exec_function (%s) in dll (%s)\n", call.function.c_str(), dll_name.c_str());
  const uint8_t *entry = entry_of(dll, function_position(dll, lowered(call.function)));
  if (!entry) {
    dll_error("Function not found.", -2);
    return result_lval(-2), BI_DONE;
  }
  // The arguments go on the symbol stack behind the built-in's own; literal texts on the string
  // stack.
  int count = int(call.args.size());
  sym_stack_entry *first = vm_regs.s_stack_top + argc;
  if (count > 255 || first + count >= vm_regs.s_stack_base + max_s_stack) {
    dll_error("General syntax error.", -3);
    return result_lval(-3), BI_DONE;
  }
  // Texts become BASED strings in the process's memory (given back when the call returns) for the
  // ORB process's outermost call and under VJA_SERVER, with older tools; else they go on the
  // string stack.
  bool based = !dt_at_least_71() && (vja_server() || orb_outermost());
  int64_t text_bytes = 0;
  for (const CallText::Arg &a : call.args)
    if (a.kind == CallText::Arg::STRING) text_bytes += int64_t(a.s.size()) + 1;
  if (!based && text_bytes > str_stack_free()) {
    vm_fatal(MR_STR_STACK_FULL, "parse_and_exec_function");
    return result_lval(-3), BI_DONE;
  }
  for (int i = 0; i < count; ++i) {
    CallText::Arg &a = call.args[size_t(i)];
    sym_stack_entry *e = first + i;
    if (a.kind == CallText::Arg::SYMBOL) {
      if (!a.sym) {
        e->temp = a.view;
        e->sym = &e->temp;
      } else {
        e->sym = a.sym;
      }
      continue;
    }
    e->temp = vm_symbol{};
    e->temp.name = "";
    e->temp.language = -1;
    e->temp.ndims = 1;
    if (a.kind == CallText::Arg::LONG) {
      e->temp.flags = SYM_LONG;
      e->temp.value.lval = a.l;
      e->temp.contents = &e->temp.value;
    } else if (a.kind == CallText::Arg::DOUBLE) {
      e->temp.flags = SYM_DOUBLE;
      e->temp.value.dval = a.d;
      e->temp.contents = &e->temp.value;
    } else if (based) {
      e->temp.flags = SYM_STRING | SYM_BASED;
      char *p = bi_based_resize(&e->temp, int32_t(a.s.size()));
      if (!p) {
        vm_fatal("%s: out of memory", "parse_and_exec_function");
        return result_lval(-3), BI_DONE;
      }
      std::memcpy(p, a.s.data(), a.s.size());
    } else {
      char *p = vm_regs.str_stack_top;
      std::memcpy(p, a.s.data(), a.s.size());
      p[a.s.size()] = 0;
      vm_regs.str_stack_top += a.s.size() + 1;
      e->temp.flags = SYM_STRING;
      e->temp.contents = p;
      e->temp.after = p + a.s.size();
      e->temp.sym_size = int32_t(a.s.size());
      e->temp.malloc_id = -3;
    }
    e->sym = &e->temp;
  }
  frame_return_fn handler = argc == 3 ? ret_arg : argc >= 4 ? ret_arg_parse : based ? ret_drop : nullptr;
  if (set_up_call(dll, entry, argc, count, handler, "dll_parse_and_exec_function()") != 0)
    result_lval(-1);
  else
    call_records()[vm_regs.a_stack_top].based = based;
  return BI_DONE;
}

// ---- the DLL debug mode ---------------------------------------------------------------------

int set_debug_mode(int argc) {
  if (argc < 1 || !cur_proc) return BI_DONE;
  int32_t mode = get_lval(bi_arg(1));
  if (mode != 0 && mode != 1) {
    vm_fatal("set_dll_debug_mode(%d) not allowed", int(mode));
    return BI_DONE;
  }
  if (cur_proc->flags & PF_DEBUG) {
    vm_fatal("set_dll_debug_mode() called while debug mode on");
    return BI_DONE;
  }
  cur_proc->dll_debug_mode = uint8_t(mode);
  return BI_DONE;
}

// ---- variables of another process -------------------------------------------------------------

// The process each process reads through brp.field (by pid; 0: none).
std::unordered_map<int32_t, int32_t> &selections() {
  static std::unordered_map<int32_t, int32_t> s;
  return s;
}

void forget_selection(proc_header *p) { selections().erase(p->pid); }

void trace_request() {
  if (vm_trace_level >= 1 && (vm_trace_word & DBG_CPU) && (vm_trace_word & DBG_FUN)) vm_regs.trace_after = 1;
}

int brp_build(int argc) {
  trace_request();
  if (argc < 1 || !cur_proc) return BI_DONE;
  int32_t pid = get_lval(bi_arg(1));
  auto &sel = selections();
  auto it = sel.find(cur_proc->pid);
  if (it != sel.end() && it->second == pid && pid != 0) return BI_DONE;
  proc_header *p = find_process(pid);
  bool alive = p && p->phase == 0;
  sel[cur_proc->pid] = alive ? pid : 0;
  sio_set_error(alive ? 0 : 2);
  return BI_DONE;
}

int brp_field(int argc) {
  trace_request();
  if (argc < 2 || !cur_proc) return BI_DONE;
  auto it = selections().find(cur_proc->pid);
  proc_header *p = it == selections().end() || !it->second ? nullptr : find_process(it->second);
  vm_symbol *found = nullptr;
  if (p && p->phase == 0) {
    object_in_process *o = proc_regs(p).cur_object;
    char name[256];
    _get_sval(bi_arg(1), name, sizeof name, 0x1 | 0x2);
    // The object's own symbols, then the external ones it shares with the process.
    if (o && o->symbol_hash) found = sym_lookup(o->symbol_hash, name);
    if (found && slot_is_encoded(o, found)) found = nullptr;
    if (!found && proc_regs(p).proc_externs) found = sym_lookup(proc_regs(p).proc_externs, name);
  }
  if (found && found->contents) assign_symbol(found, bi_arg(2));
  sio_set_error(found && found->contents ? 0 : 2);
  return BI_DONE;
}

const bi_row kRows[] = {
    {"load_dll", load_dll},
    {"get_function", get_function},
    {"exec_dll_function", exec_dll_function},
    {"exec_function", exec_function},
    {"parse_and_exec_function", parse_and_exec_function},
    {"dbg.set.debug.mode", set_debug_mode},
    {"brp.build", brp_build},
    {"brp.field", brp_field},
};

}  // namespace

int bi_dll_call(object_in_process *dll, int position, int lead, int passed,
                void (*on_return)(adres_entry *, sym_stack_entry *, sym_stack_entry *)) {
  const uint8_t *entry = entry_of(dll, position);
  if (!entry) return -2;
  return set_up_call(dll, entry, lead, passed, on_return, "dll_exec_function()") == 0 ? 0 : -4;
}

const char *bi_dll_parse_call_text(const char *text, std::string *function, int *arguments) {
  CallText call;
  std::string t = text;
  const char *e = CallParser(t).parse(&call);
  *function = call.function;
  *arguments = int(call.args.size());
  return e;
}

int bi_dll_function_position(object_in_process *dll, const char *name) {
  return function_position(dll, lowered(name));
}

void bi_dll_install() {
  bi_install("builtins", kRows);
  bi_register_process_release(1, "brp", forget_selection);
}
