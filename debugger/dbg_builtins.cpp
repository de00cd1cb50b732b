// The dbg.* built-ins: a debugger client (another 4GL process of the shell) attaches a process by
// its pid, sets breakpoints and traces, resumes it, reads and writes its variables and reads its
// state as XML. Every call but attach and info works only on a process attached remotely, and
// makes the target's session the current one first.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_expr.h"
#include "base/al_hash.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "builtins/bi_xml_answers.h"
#include "debugger/dbg_core.h"
#include "debugger/dbg_info.h"
#include "debugger/dbg_install.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "xml/xml.h"

namespace {

// Result codes of the calls.
enum : int32_t {
  // goto_line, the line_break_* functions and trace_set return plain numbers that are passed on
  // unchanged, so these values must stay in step with them. 3 from setting a line means that it
  // was already set, and 7, 8 and 9 from trace_set have no name here.
  R_DONE = 0, R_NO_STATEMENT = 1, R_NO_STATEMENT_AT_LINE = 2, R_NOT_FOUND = 3, R_PENDING = 4, R_NOT_ATTACHED = 5,
  R_NO_COMPILE = 6, R_NOT_STOPPED = 10, R_UNKNOWN = 11, R_NOT_READ = 12, R_NO_VARIABLE = 13, R_WRONG_TYPE = 14,
  R_NO_CONTENTS = 15, R_BAD_ARRAY = 16,
};

int done(int32_t code) {
  result_lval(code);
  return BI_DONE;
}

// A text argument whole, without trailing blanks (a number as its text).
std::string text_arg(int i) {
  vm_symbol *s = bi_arg(i);
  std::vector<char> buf(1024);
  int r = _get_sval(s, buf.data(), int(buf.size()), 0x3);
  // 1 asks for a larger buffer: the second try gets the string's size plus one for the final zero.
  // If that fails too, or the first try failed otherwise, the text is empty.
  if (r == 1) {
    buf.resize(size_t(sym_string_size(s)) + 1);
    r = _get_sval(s, buf.data(), int(buf.size()), 0x3);
  }
  return r == 0 ? buf.data() : "";
}

// The process of the pid when it is attached remotely, its session made current; else null.
proc_header *attached(int32_t pid) {
  proc_header *p = pid > 0 ? find_process(pid) : nullptr;
  // p is null for an unknown pid, so this relies on dbg_is_remote giving false for null before
  // p->state is read. A process that is ending counts as not attached.
  if (!dbg_is_remote(p) || p->state == PS_TERMINATING || p->state == PS_ENDED) return nullptr;
  // The breakpoint functions work on the current session without taking a process, so each call
  // has to switch before using them.
  dbg_set_session(p);
  return p;
}

// Reads the debug state without a null check: call it only with a process that attached()
// returned.
bool stopped(proc_header *p) { return dbg_state_of(p)->flags & DBG_STOPPED; }

int32_t self_pid() { return cur_proc ? cur_proc->pid : 0; }

// ---- process control ------------------------------------------------------------------------

int bi_attach(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  int32_t pid = get_lval(bi_arg(1));
  // With remote attaching switched off, the refusal is logged and answered with 5, before the pid
  // is even looked up.
  if (!dbg_remote_attach) {
    Log_mesg("dbg_builtins", __LINE__, "dbg.process.attach", LOG_FILE, "process %d refused to attach process %d\n",
             int(self_pid()), int(pid));
    return done(R_NOT_ATTACHED);
  }
  proc_header *p = pid > 0 ? find_process(pid) : nullptr;
  // An unknown pid and the caller's own process both give 0. Any other answer comes from
  // dbg_attach, and only a non-zero one is logged as an attach.
  int32_t r = p && p != cur_proc ? dbg_attach(p, 1) : 0;
  if (r) Log_mesg("dbg_builtins", __LINE__, "dbg.process.attach", LOG_FILE, "process %d attached process %d\n",
                  int(self_pid()), int(pid));
  return done(r);
}

// The process control calls answer 0 when no attached process has the pid, and here 1 when the
// request was made. That is the reverse of the R_ codes used by bi_goto, the breakpoints and the
// variables, where 0 is success.
int bi_break(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  proc_header *p = attached(get_lval(bi_arg(1)));
  if (!p) return done(0);
  dbg_clear_step(p);
  return done(1);
}

int resume(int argc, int kind, bool next) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  proc_header *p = attached(get_lval(bi_arg(1)));
  if (!p) return done(0);
  // "next" differs from "step" only here: it hands over the target's present stack top as the
  // frame, where step and continue give 0. Argument 2 is passed on as the count.
  uintptr_t frame = next ? uintptr_t(proc_regs(p).a_stack_top) : 0;
  return done(dbg_continue(p, get_lval(bi_arg(2)), kind, frame));
}

int bi_continue(int argc) { return resume(argc, 1, false); }
int bi_step(int argc) { return resume(argc, 0, false); }
int bi_next(int argc) { return resume(argc, 0, true); }

int bi_return(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  proc_header *p = attached(get_lval(bi_arg(1)));
  return done(p ? dbg_return(p) : 0);
}

int bi_kill(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  int32_t pid = get_lval(bi_arg(1));
  proc_header *p = attached(pid);
  // The caller itself is refused even when it is attached, since it would be ending itself in the
  // middle of its own call.
  if (!p || p == cur_proc) return done(0);
  Log_mesg("dbg_builtins", __LINE__, "dbg.process.kill", LOG_FILE, "process %d killed process %d\n", int(self_pid()),
           int(pid));
  return done(dbg_kill(p));
}

int bi_goto(int argc) {
  if (bi_too_few(argc, 3, R_NOT_ATTACHED)) return BI_DONE;
  proc_header *p = attached(get_lval(bi_arg(1)));
  // A running process gets the same answer as one not attached, because goto_line changes the pc
  // and may do so only while the process is stopped.
  if (!p || !stopped(p)) return done(R_NOT_ATTACHED);
  dbg_source *s = dbg_find_source(text_arg(2).c_str());
  if (!s) return done(R_NOT_READ);
  return done(goto_line(s, get_lval(bi_arg(3))));
}

// ---- breakpoints ------------------------------------------------------------------------------

int line_call(int argc, int (*op)(const char *, int32_t)) {
  // The shared body of the three line calls. attached() is called for its check and for making the
  // session current; op then works on that session. The temporary text lives until op has
  // returned.
  if (bi_too_few(argc, 3, R_NOT_ATTACHED)) return BI_DONE;
  if (!attached(get_lval(bi_arg(1)))) return done(R_NOT_ATTACHED);
  return done(op(text_arg(2).c_str(), get_lval(bi_arg(3))));
}

// The line_break_* names are overloaded; the type of op picks the versions taking a file name,
// which also handle sources not read yet.
int bi_linebreak_set(int argc) { return line_call(argc, line_break_set); }
int bi_linebreak_delete(int argc) { return line_call(argc, line_break_delete); }
int bi_linebreak_toggle(int argc) { return line_call(argc, line_break_toggle); }

// The breakpoint is created in either case and argument 3 gets its number. b->object is filled
// only when the function was found, so null there means pending.
int bi_functionbreak_set(int argc) {
  if (bi_too_few(argc, 3, R_NOT_ATTACHED)) return BI_DONE;
  if (!attached(get_lval(bi_arg(1)))) return done(R_NOT_ATTACHED);
  dbg_breakpoint *b = function_break_set(text_arg(2).c_str());
  put_lval(bi_arg(3), b->number);
  return done(b->object ? R_DONE : R_PENDING);
}

// Deletes breakpoint `number` of the kind (0: every one of the kind).
int delete_call(int argc, int kind, bool all) {
  if (bi_too_few(argc, all ? 1 : 2, R_NOT_ATTACHED)) return BI_DONE;
  if (!attached(get_lval(bi_arg(1)))) return done(R_NOT_ATTACHED);
  if (!all) {
    dbg_breakpoint *b = breakpoint_find(get_lval(bi_arg(2)));
    // All kinds share one sequence of numbers, so the kind is checked too: the number of a trace
    // given to dbg.functionbreak.delete answers 3 and deletes nothing.
    if (!b || b->kind != kind) return done(R_NOT_FOUND);
    breakpoint_delete(b);
    return done(R_DONE);
  }
  // Collected first, because breakpoint_delete erases from the very map this loop walks and would
  // invalidate its iterator.
  std::vector<dbg_breakpoint *> of_kind;
  for (auto &[number, b] : dbg_current_session()->breakpoints)
    if (b->kind == kind) of_kind.push_back(b.get());
  for (dbg_breakpoint *b : of_kind) breakpoint_delete(b);
  return done(of_kind.empty() ? R_NOT_FOUND : R_DONE);
}

int bi_functionbreak_delete(int argc) { return delete_call(argc, DBG_FUNCTION_BREAK, false); }
int bi_functionbreak_delete_all(int argc) { return delete_call(argc, DBG_FUNCTION_BREAK, true); }
int bi_expression_delete(int argc) { return delete_call(argc, DBG_EXPRESSION_BREAK, false); }
int bi_expression_delete_all(int argc) { return delete_call(argc, DBG_EXPRESSION_BREAK, true); }
int bi_trace_delete(int argc) { return delete_call(argc, DBG_TRACE, false); }
int bi_trace_delete_all(int argc) { return delete_call(argc, DBG_TRACE, true); }

// The expression language's messages of one call, collected into a "messages" element (made on
// the first message) of the calling process's XML context.
class MessageCollector {
 public:
  // Takes over the global message hook for the lifetime of the object and remembers the one
  // before. The hook is a plain function without a context argument, hence the static active_;
  // only one collector may be alive at a time.
  MessageCollector() : saved_(yy_message_hook) {
    active_ = this;
    yy_message_hook = collect;
  }
  ~MessageCollector() {
    yy_message_hook = saved_;
    active_ = nullptr;
  }
  // 0 when no message came. Ask only after compiling and evaluating, since the element does not
  // exist before the first message.
  int32_t handle() const { return messages_ ? xmlNodeHandle(messages_) : 0; }

 private:
  static int collect(const char *message) {
    XmlContext *c = builtins_xml_context();
    if (!active_->messages_) active_->messages_ = NewElement(nullptr, c, "messages");
    XmlNode *m = NewElement(active_->messages_, c, "message");
    xmlSetAttribute(message, "text", m, c);
    return 0;
  }
  static MessageCollector *active_;
  int (*saved_)(const char *);
  XmlNode *messages_ = nullptr;
};
MessageCollector *MessageCollector::active_ = nullptr;

int bi_expression_set(int argc) {
  if (bi_too_few(argc, 4, R_NOT_ATTACHED)) return BI_DONE;
  if (!attached(get_lval(bi_arg(1)))) return done(R_NOT_ATTACHED);
  int32_t code;
  {
    // The collector lives only in this block, so the former hook is back before the result is set.
    MessageCollector messages;
    dbg_breakpoint *b = expression_break_set(text_arg(2).c_str());
    // 0 stands for an expression that did not compile; argument 4 then carries the handle of the
    // messages that say why.
    put_lval(bi_arg(3), b ? b->number : 0);
    put_lval(bi_arg(4), messages.handle());
    code = b ? R_DONE : R_NO_COMPILE;
  }
  return done(code);
}

void *expression_alloc(size_t size) { return al_alloc(int32_t(size), AL_DEFAULT | AL_FREEABLE | AL_ZERO); }

int bi_expression_evaluate(int argc) {
  if (bi_too_few(argc, 4, R_UNKNOWN)) return BI_DONE;
  int32_t code = R_DONE;
  {
    // Created before the checks, so argument 4 is set on every path below: when the process is not
    // attached or not stopped, it becomes 0.
    MessageCollector messages;
    proc_header *p = attached(get_lval(bi_arg(1)));
    if (!p) {
      code = R_UNKNOWN;
    } else if (!stopped(p)) {
      code = R_NOT_STOPPED;
    } else {
      expr_err = 0;
      // Both lookup switches are global and must cover compiling and evaluating alike. They have
      // to be off again before another expression is handled, or its names would be looked up in
      // the debugger's way.
      vm_expr_debug_lookup_on();
      dbg_lookup_saved_registers = true;
      YyToken *compiled = yy_expr_compile(text_arg(2).c_str(), expression_alloc);
      bool failed = !compiled || expr_err != 0;
      if (!failed) {
        // Held on the heap because of its size, and started as an empty string so that it is
        // readable even if the evaluation writes nothing.
        auto value = std::make_unique<char[]>(YY_STRING_MAX);
        value[0] = 0;
        yy_expr_eval_string(compiled, value.get(), 0);
        vm_expr_debug_lookup_off();
        dbg_lookup_saved_registers = false;
        // An expression that reports an error gives no value (its messages tell why).
        if (expr_err == 0) put_sval(bi_arg(3), value.get(), -1);
      }
      // Repeated for the path where compiling failed, which skipped the switching off above.
      vm_expr_debug_lookup_off();
      dbg_lookup_saved_registers = false;
      if (compiled && !yy_code_is_constant(compiled, 0) && !yy_code_is_constant(compiled, 1)) al_free(compiled);
      // The error is cleared for the next user of the global. The result stays R_DONE even when
      // the expression failed: argument 3 is then untouched and the messages tell the client.
      expr_err = 0;
    }
    put_lval(bi_arg(4), messages.handle());
  }
  return done(code);
}

int bi_trace_set(int argc) {
  if (bi_too_few(argc, 5, R_NOT_ATTACHED)) return BI_DONE;
  if (!attached(get_lval(bi_arg(1)))) return done(R_NOT_ATTACHED);
  std::string variable = text_arg(2), check = text_arg(4), source;
  // Source and line belong together: with only six arguments the source is ignored and the trace
  // is resolved at the current pc.
  if (argc >= 7) source = text_arg(6);
  int code = 0;
  dbg_breakpoint *b = trace_set(variable.c_str(), uint16_t(get_lval(bi_arg(3))), check.c_str(),
                                argc >= 7 ? source.c_str() : nullptr, argc >= 7 ? get_lval(bi_arg(7)) : 0, &code);
  // A pending trace has a number as well, with code 4. Only a refused or duplicate one gives 0,
  // with 7, 8 or 9 as the result.
  put_lval(bi_arg(5), b ? b->number : 0);
  return done(code);
}

int bi_source_find_function(int argc) {
  if (bi_too_few(argc, 4, R_UNKNOWN)) return BI_DONE;
  if (!attached(get_lval(bi_arg(1)))) return done(R_UNKNOWN);
  dbg_source *s = dbg_find_source(text_arg(2).c_str());
  if (!s || !s->object_context) return done(R_NOT_READ);
  const uint8_t *at = nullptr;
  int r = line_has_statement(s, get_lval(bi_arg(3)), &at);
  if (r != 0) return done(r == 12 ? R_NOT_READ : R_NO_STATEMENT);
  function_record *f = dbg_function_at(s->object_context, at);
  // A line outside every function, or in one without a name, still succeeds and gives an empty
  // text.
  put_sval(bi_arg(4), f && f->name ? f->name : "", -1);
  return done(R_DONE);
}

// ---- variables ----------------------------------------------------------------------------------

// The variable of the dbg.var.* calls: by object name among the process's objects, then the
// function's qualified name, the plain name in the object, the process's global symbols.
vm_symbol *find_variable(proc_header *p, const std::string &object, const std::string &function,
                         const std::string &name) {
  object_in_process *o = nullptr;
  // No early exit: when several objects have the same name, the last one in the list is taken.
  for (object_in_process *x : dbg_objects(p))
    if (x->name && object == x->name) o = x;
  if (!o) return nullptr;
  if (!function.empty() && o->symbol_hash) {
    bool has = false;
    for (int32_t i = 0; i < o->nfunctions && o->functions; ++i)
      has |= o->functions[i].name && function == o->functions[i].name;
    // The qualified name is tried only if the object really has that function: function "f" and
    // name "i" look up "f.i". If that finds nothing, the search goes on with plain "i", so a
    // variable outside the function can answer.
    if (has)
      if (auto *s = static_cast<vm_symbol *>(al_hash_lookup(o->symbol_hash, (function + "." + name).c_str(), 0)))
        return s;
  }
  if (o->symbol_hash)
    if (auto *s = static_cast<vm_symbol *>(al_hash_lookup(o->symbol_hash, name.c_str(), 0))) return s;
  AlHashTable *externs = dbg_register_block(p).proc_externs;
  return externs ? sym_lookup(externs, name.c_str()) : nullptr;
}

// The dbg.var.* calls share this order: argument 2 is the object, 3 the function, 4 the variable.
vm_symbol *variable_arg(proc_header *p) { return find_variable(p, text_arg(2), text_arg(3), text_arg(4)); }

int bi_var_get_type(int argc) {
  if (bi_too_few(argc, 5, R_UNKNOWN)) return BI_DONE;
  proc_header *p = attached(get_lval(bi_arg(1)));
  if (!p) return done(R_UNKNOWN);
  vm_symbol *s = variable_arg(p);
  if (!s) {
    put_lval(bi_arg(5), -1);
    return done(R_NO_VARIABLE);
  }
  // The special kinds are tested before the basic ones: a symbol flagged both BOOLEAN and LONG
  // answers 16, not 3. SYM_ARRAY is not looked at, so an array of LONG answers 3 like a single
  // LONG.
  int32_t type = (s->flags & SYM_BOOLEAN) ? 16 : (s->flags & SYM_TSS_STRING) ? 14 : (s->flags & SYM_STRING) ? 6
               : (s->flags & SYM_DOUBLE) ? 5 : (s->flags & SYM_LONG) ? 3 : -1;
  put_lval(bi_arg(5), type);
  return done(type == -1 ? R_WRONG_TYPE : R_DONE);
}

// get (put false) or put a variable of the type (1 LONG, 2 DOUBLE, 4 STRING).
int var_call(int argc, uint32_t type, bool put) {
  if (bi_too_few(argc, 5, R_UNKNOWN)) return BI_DONE;
  proc_header *p = attached(get_lval(bi_arg(1)));
  if (!p) return done(R_UNKNOWN);
  // Writing needs a stopped process; reading is allowed while it runs.
  if (put && !stopped(p)) return done(R_NOT_STOPPED);
  vm_symbol *s = variable_arg(p);
  if (!s) return done(R_NO_VARIABLE);
  // The low three bits hold the basic type and must match exactly, as nothing is converted here.
  // Arrays are turned away; they have calls of their own.
  if ((s->flags & 7) != type || (s->flags & SYM_ARRAY)) return done(R_WRONG_TYPE);
  // Storage may be missing although the symbol exists: a string then answers 15, a number 13 as if
  // there were no variable.
  if (!s->contents) return done(type == SYM_STRING ? R_NO_CONTENTS : R_NO_VARIABLE);
  vm_symbol *ref = bi_arg(5);
  if (type == SYM_LONG) {
    if (put) put_lval(s, get_lval(ref));
    else put_lval(ref, arg_read_long(s, 0));
  } else if (type == SYM_DOUBLE) {
    if (put) put_dval(s, get_dval(ref));
    else put_dval(ref, arg_read_double(s, 0));
  } else {
    const char *t = nullptr;
    int32_t n = 0;
    if (put) {
      // A value that cannot be read as a string is written as an empty one.
      if (get_sval(&t, ref, &n, 0) != 0) n = 0;
      std::string copy(t ? t : "", size_t(n));
      put_sval(s, copy.c_str(), int32_t(copy.size()));
    } else {
      if (get_sval(&t, s, &n, 0) != 0) n = 0;
      // Reading stops at the first zero byte: four bytes "ab", 0, 0 give "ab". The put branch
      // above instead keeps the full length it was given.
      int32_t m = 0;
      while (m < n && t[m]) ++m;
      std::string copy(t ? t : "", size_t(m));
      put_sval(ref, copy.c_str(), int32_t(copy.size()));
    }
  }
  return done(R_DONE);
}

int bi_var_get_long(int argc) { return var_call(argc, SYM_LONG, false); }
int bi_var_get_double(int argc) { return var_call(argc, SYM_DOUBLE, false); }
int bi_var_get_string(int argc) { return var_call(argc, SYM_STRING, false); }
int bi_var_put_long(int argc) { return var_call(argc, SYM_LONG, true); }
int bi_var_put_double(int argc) { return var_call(argc, SYM_DOUBLE, true); }
int bi_var_put_string(int argc) { return var_call(argc, SYM_STRING, true); }

// The array element request of the array calls: checks in the order attached, names, found,
// ARRAY, index vector; the element subscripts (1-based, the position 1 added for a STRING
// array) into subs.
int array_request(int argc, int needed, proc_header **p, vm_symbol **array, std::vector<int32_t> *subs,
                  std::vector<int32_t> *extents) {
  // On any result but R_DONE the outputs may be only partly filled, so callers test the code
  // before using them.
  if (argc < needed) return R_UNKNOWN;
  *p = attached(get_lval(bi_arg(1)));
  if (!*p) return R_UNKNOWN;
  std::string object = text_arg(2), name = text_arg(4);
  if (object.empty() || name.empty()) return R_BAD_ARRAY;
  *array = find_variable(*p, object, text_arg(3), name);
  if (!*array) return R_NO_VARIABLE;
  vm_symbol *a = *array;
  if (!(a->flags & SYM_ARRAY) || !a->contents || !a->value.dims_end) return R_WRONG_TYPE;
  vm_symbol *vector = bi_arg(5);
  // The index vector must be a LONG array with at least as many elements as the array has
  // dimensions, even for a STRING array, whose last index is not read.
  if (!(vector->flags & SYM_ARRAY) || (vector->flags & 7) != SYM_LONG || !vector->contents ||
      vector->sym_size < int32_t(a->ndims))
    return R_BAD_ARRAY;
  // The last dimension of a STRING array is the character position, not an element index. With
  // extents 10 and 20 and the vector (3, 7), subs becomes {3, 1} and extents {10}; the 7 is
  // ignored.
  int element_dims = (a->flags & SYM_STRING) ? a->ndims - 1 : a->ndims;
  const sym_dim *d = sym_dims(a);
  for (int k = 0; k < element_dims; ++k) {
    int32_t index = static_cast<const int32_t *>(vector->contents)[k];
    // index < 1 is tested first, so the cast to unsigned never sees a negative number.
    if (index < 1 || uint32_t(index) > d[k].extent) return R_BAD_ARRAY;
    subs->push_back(index);
    extents->push_back(int32_t(d[k].extent));
  }
  if (a->flags & SYM_STRING) subs->push_back(1);
  return R_DONE;
}

int bi_var_get_arrayvalues(int argc) {
  proc_header *p = nullptr;
  vm_symbol *a = nullptr;
  std::vector<int32_t> subs, extents;
  int code = array_request(argc, 7, &p, &a, &subs, &extents);
  int32_t count = code == R_DONE ? get_lval(bi_arg(6)) : 0;
  int element_dims = int(extents.size());
  // The run goes along the last element dimension only and must end inside it: with extent 10 and
  // first index 8, a count of 3 ends at 10 and passes, 4 would reach 11 and fails. element_dims is
  // tested first because subs and extents may have no entry to look at.
  if (code == R_DONE && (element_dims == 0 || count < 1 || subs[size_t(element_dims - 1)] + count - 1 > extents.back()))
    code = R_BAD_ARRAY;
  if (code != R_DONE) {
    // Argument 7 exists only when enough arguments came, and having too few is itself one of the
    // failures that lead here.
    if (argc >= 7) put_lval(bi_arg(7), 0);
    return done(code);
  }
  XmlContext *c = builtins_xml_context();
  XmlNode *root = NewElement(nullptr, c, "elements");
  XmlNode *dims = NewElement(root, c, "dimensions");
  // Written before the loop below changes subs, so the dimensions show the first element of the
  // run.
  for (int k = 0; k < element_dims; ++k) {
    XmlNode *dim = NewElement(dims, c, "dimension");
    xmlSetAttribute(std::to_string(k + 1).c_str(), "id", dim, c);
    NewData(dim, c, std::to_string(subs[size_t(k)]).c_str());
  }
  int32_t first = subs[size_t(element_dims - 1)];
  for (int32_t i = 0; i < count; ++i) {
    subs[size_t(element_dims - 1)] = first + i;
    vm_symbol element{};
    XmlNode *e = NewElement(root, c, "element");
    xmlSetAttribute(std::to_string(first + i).c_str(), "index", e, c);
    // If the element cannot be reached, its XML element stays in the answer with just the index,
    // and the numbering has no gap.
    if (array_element(subs.data(), a, &element) == 0) {
      // element starts out zeroed, so the array's BOOLEAN flag is carried over for
      // dbg_value_elements to see.
      element.flags |= a->flags & SYM_BOOLEAN;
      dbg_value_elements(e, &element, 0);
    }
  }
  put_lval(bi_arg(7), xmlNodeHandle(root));
  return done(R_DONE);
}

int bi_var_put_arrayvalue(int argc) {
  proc_header *p = nullptr;
  vm_symbol *a = nullptr;
  std::vector<int32_t> subs, extents;
  int code = array_request(argc, 7, &p, &a, &subs, &extents);
  if (code != R_DONE) return done(code);
  vm_symbol *value = bi_arg(6);
  // The value must have the array's own basic type; a LONG is not accepted for a DOUBLE array.
  if ((value->flags & 7) != (a->flags & 7)) return done(R_WRONG_TYPE);
  vm_symbol element{};
  if (array_element(subs.data(), a, &element) != 0) return done(R_BAD_ARRAY);
  if (a->flags & SYM_STRING) {
    // A fixed-width string of the array's string length, blank-filled.
    int32_t width = element.sym_size;  // the element's text (after a language header)
    const char *t = nullptr;
    int32_t n = 0;
    if (get_sval(&t, value, &n, 0) != 0) n = 0;
    auto *to = static_cast<char *>(element.contents);
    // A longer text is cut at the width and a shorter one filled up: "abc" in a width of 10
    // becomes three letters and seven blanks. No final zero is written, as it would fall into the
    // next element.
    int32_t k = std::min(n, width);
    std::memcpy(to, t ? t : "", size_t(k));
    std::memset(to + k, ' ', size_t(width - k));
  } else if (a->flags & SYM_DOUBLE) {
    double v = get_dval(value);
    std::memcpy(element.contents, &v, sizeof v);
  } else {
    int32_t v = get_lval(value);
    std::memcpy(element.contents, &v, sizeof v);
  }
  put_lval(bi_arg(7), 0);
  return done(R_DONE);
}

// ---- the process info document ----------------------------------------------------------

int bi_process_info(int argc) {
  // Needs no attached process and does not switch the session here. The text filters are guarded
  // by argc because text_arg reads its argument without checking that it was passed; one left out
  // keeps the request's default.
  dbg_info_request r;
  r.pid = bi_opt_lval(argc, 1);
  r.mask = uint32_t(bi_opt_lval(argc, 2));
  r.object_id = bi_opt_lval(argc, 3);
  r.function_number = bi_opt_lval(argc, 4);
  if (argc >= 5) r.internal_symbol = text_arg(5);
  if (argc >= 6) r.external_symbol = text_arg(6);
  r.stack_depth = bi_opt_lval(argc, 7);
  if (argc >= 8) r.source_file = text_arg(8);
  r.function_break = bi_opt_lval(argc, 9);
  r.expression = bi_opt_lval(argc, 10);
  r.trace = bi_opt_lval(argc, 11);
  XmlNode *root = dbg_process_info(r, builtins_xml_context());
  return done(xmlNodeHandle(root));
}

// The three "put ... arrayvalue" names share one body, which goes by the types of the array and
// the value and not by the name called.
const bi_row kRows[] = {
    {"dbg.process.attach", bi_attach},
    {"dbg.process.break", bi_break},
    {"dbg.process.continue", bi_continue},
    {"dbg.process.step", bi_step},
    {"dbg.process.next", bi_next},
    {"dbg.process.return", bi_return},
    {"dbg.process.kill", bi_kill},
    {"dbg.process.goto", bi_goto},
    {"dbg.process.info", bi_process_info},
    {"dbg.linebreak.set", bi_linebreak_set},
    {"dbg.linebreak.delete", bi_linebreak_delete},
    {"dbg.linebreak.toggle", bi_linebreak_toggle},
    {"dbg.functionbreak.set", bi_functionbreak_set},
    {"dbg.functionbreak.delete", bi_functionbreak_delete},
    {"dbg.functionbreak.delete.all", bi_functionbreak_delete_all},
    {"dbg.expression.set", bi_expression_set},
    {"dbg.expression.delete", bi_expression_delete},
    {"dbg.expression.delete.all", bi_expression_delete_all},
    {"dbg.expression.evaluate", bi_expression_evaluate},
    {"dbg.trace.set", bi_trace_set},
    {"dbg.trace.delete", bi_trace_delete},
    {"dbg.trace.delete.all", bi_trace_delete_all},
    {"dbg.source.find.function", bi_source_find_function},
    {"dbg.var.get.type", bi_var_get_type},
    {"dbg.var.get.long", bi_var_get_long},
    {"dbg.var.get.double", bi_var_get_double},
    {"dbg.var.get.string", bi_var_get_string},
    {"dbg.var.put.long", bi_var_put_long},
    {"dbg.var.put.double", bi_var_put_double},
    {"dbg.var.put.string", bi_var_put_string},
    {"dbg.var.get.arrayvalues", bi_var_get_arrayvalues},
    {"dbg.var.put.long.arrayvalue", bi_var_put_arrayvalue},
    {"dbg.var.put.double.arrayvalue", bi_var_put_arrayvalue},
    {"dbg.var.put.string.arrayvalue", bi_var_put_arrayvalue},
};

}  // namespace

// Until this has run, none of the dbg.* names in the table are registered by this code.
void dbg_builtins_install() { bi_install("debugger", kRows); }
