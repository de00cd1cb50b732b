// The expression, environment and symbol built-ins.
#include "builtins/bi_symbols.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_expr.h"
#include "base/al_hash.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_tmp.h"
#include "base/al_user.h"
#include "builtins/bi_asm.h"
#include "builtins/bi_math.h"
#include "builtins/bi_memory.h"
#include "builtins/bi_process_life.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// Implements 4GL built-ins that compile and evaluate expressions, answer questions about company,
// system and users, and create or re-aim variables. They read their arguments with bi_arg,
// numbered from 1, leave any result through result_lval, result_sval or bi_result_dval, and return
// BI_DONE even on failure. Compiled expressions live in a table of the current process, and their
// ids lead from expr.compile to the evaluators and expr.free. base.extern and at.base lay a based
// variable over storage owned by another and record the limits within which base.next may move it.
// SYMBOL_ROWS ties names to functions, and bi_symbols_install registers it.
constexpr uint32_t KIND = SYM_LONG | SYM_DOUBLE | SYM_STRING;

// Changed by the two app.lock.count built-ins and read from outside through app_lock_count; it
// never falls below 0.
int32_t app_locks = 0;

// Stores v in the process's first quick symbol, the `e` of these built-ins; does nothing when
// there is no process or no such symbol.
void set_e(int32_t v) {
  if (cur_proc && cur_proc->quick[0]) put_lval(cur_proc->quick[0], v);
}

// A text argument: at most `size` - 1 bytes, trailing blanks removed.
std::string text_arg(int i, size_t size = 1024) {
  std::vector<char> b(size);
  _get_sval(bi_arg(i), b.data(), int(size), 0x1 | 0x2);
  return b.data();
}

// ---- expressions --------------------------------------------------------------------------

void *expr_alloc(size_t size) {
  // Handed to the compiler as its allocator, so compiled code belongs to the memory group of the
  // running process, or to group 0 without one.
  return al_alloc(int32_t(size), AL_BY_ID | AL_FREEABLE | AL_ZERO, cur_proc ? cur_proc->mem_group : 0);
}

// Tells whether a code may go to al_free: null and the codes recognised as the constants 0 and 1
// may not. Each release of compiled code here asks this first.
bool real_code(const YyToken *code) {
  return code && !yy_code_is_constant(code, 0) && !yy_code_is_constant(code, 1);
}

// Counts the messages of a single compilation; it outlives the call, so expr_compile resets it
// each time.
int compile_messages = 0;
int (*compile_forward)(const char *) = nullptr;
// Stands in as the message hook during a compilation: counts the message, then passes it to the
// hook that was there before, or to stderr when there was none.
int count_compile_message(const char *message) {
  ++compile_messages;
  if (compile_forward) return compile_forward(message);
  std::fputs(message, stderr);
  return 0;
}

// Compiles a text and returns its id, or 0 on failure, with the error in `e`. The id is the table
// slot plus 1, which keeps 0 free to mean failure.
int expr_compile(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  bi_process_data *d = bi_data_of(cur_proc);
  const char *text;
  int32_t n;
  if (!d || get_sval(&text, bi_arg(1), &n, 1) != 0) {
    result_lval(0);
    return BI_DONE;
  }
  // The argument need not end in a zero within its n bytes; the copy stops at a zero or at n and
  // gives the compiler a terminated text.
  std::string copy(text, strnlen(text, size_t(n)));
  // A text the compiler reports on (a syntax error gives the constant 0 with a message) failed.
  expr_err = 0;
  compile_messages = 0;
  compile_forward = yy_message_hook;
  yy_message_hook = count_compile_message;
  YyToken *code = yy_expr_compile(copy.c_str(), expr_alloc);
  // Put back before the outcome is examined, so no return below can leave the counting hook
  // installed.
  yy_message_hook = compile_forward;
  // An error code from the compiler takes precedence; when it only issued messages, `e` becomes
  // -1.
  int32_t error = expr_err != 0 ? expr_err : compile_messages ? -1 : 0;
  set_e(error);
  // The compiler can return code although it reported an error; that code gets no slot and so has
  // to be released here.
  if (error != 0 || !code) {
    if (real_code(code)) al_free(code);
    result_lval(0);
    return BI_DONE;
  }
  // The first slot emptied by expr_free is used again: with ids 1, 2 and 3 in use and 2 freed, the
  // next compilation returns 2. An id must therefore not be used after it was freed.
  int32_t slot = 0;
  while (slot < d->nexprs && d->exprs[slot]) ++slot;
  if (slot == d->nexprs) {
    // The table starts at 8 entries and doubles when full: 8, 16, 32. nexprs is the number of
    // slots ever used, cap_exprs the room there is.
    if (d->nexprs == d->cap_exprs) {
      int32_t cap = d->cap_exprs ? d->cap_exprs * 2 : 8;
      auto **grown = static_cast<YyToken **>(
          al_alloc(int32_t(sizeof(YyToken *)) * cap, AL_BY_ID | AL_ZERO, cur_proc->mem_group));
      if (!grown) {
        // Without a slot nothing would own the code, so it is released before the failure is
        // returned.
        if (real_code(code)) al_free(code);
        result_lval(0);
        return BI_DONE;
      }
      if (d->nexprs) std::memcpy(grown, d->exprs, sizeof(YyToken *) * size_t(d->nexprs));
      d->exprs = grown;
      d->cap_exprs = cap;
    }
    ++d->nexprs;
  }
  d->exprs[slot] = code;
  result_lval(slot + 1);
  return BI_DONE;
}

// The compiled expression of an id, or null after "expression %d not found" and e = -1.
YyToken *expression(int32_t id) {
  // Valid ids run from 1 to nexprs, and the slot must still be filled; a freed id is reported like
  // one that never existed.
  bi_process_data *d = bi_data_of(cur_proc);
  if (d && id >= 1 && id <= d->nexprs && d->exprs[id - 1]) return d->exprs[id - 1];
  vm_message(3, "expression %d not found\n", id);
  set_e(-1);
  return nullptr;
}

// Swallows the evaluator's messages while the quiet switch is on.
int quiet_hook(const char *) { return 0; }

// Evaluates with the optional `$$` value and the quiet switch.
template <typename Eval>
void evaluate(int argc, YyToken *code, Eval eval) {
  // Passes the second argument on in its own type, with the type code telling eval which of the
  // three values counts. The text lives only until eval returns, so eval must not keep the
  // pointer. The previous message hook is restored afterwards and `e` is set to 0.
  auto saved = yy_message_hook;
  if (argc >= 3 && get_lval(bi_arg(3)) != 0) yy_message_hook = quiet_hook;
  if (argc >= 2) {
    vm_symbol *v = bi_arg(2);
    if (v->flags & SYM_LONG)
      eval(code, YY_LONG, get_lval(v), 0.0, nullptr);
    else if (v->flags & SYM_DOUBLE)
      eval(code, YY_REAL, 0, get_dval(v), nullptr);
    else {
      std::string t = text_arg(2, 4096);
      eval(code, YY_TEXT, 0, 0.0, t.c_str());
    }
  } else {
    eval(code, YY_NONE, 0, 0.0, nullptr);
  }
  yy_message_hook = saved;
  set_e(0);
}

// Looks up the code, then lets evaluate choose the `$$` type; the lambda passes exactly the value
// that belongs to the type code. An unknown id gives 0 with `e` at -1, which tells it from an
// expression whose value is 0.
int l_expr(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  YyToken *code = expression(get_lval(bi_arg(1)));
  if (!code) {
    result_lval(0);
    return BI_DONE;
  }
  int32_t r = 0;
  evaluate(argc, code, [&](YyToken *c, int type, int32_t l, double dv, const char *t) {
    r = type == YY_LONG   ? yy_expr_eval_long(c, type, l)
        : type == YY_REAL ? yy_expr_eval_long(c, type, dv)
        : type == YY_TEXT ? yy_expr_eval_long(c, type, t)
                          : yy_expr_eval_long(c, 0);
  });
  result_lval(r);
  return BI_DONE;
}

// Same path as l_expr, with a double as the result.
int d_expr(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  YyToken *code = expression(get_lval(bi_arg(1)));
  if (!code) {
    bi_result_dval(0.0);
    return BI_DONE;
  }
  double r = 0;
  evaluate(argc, code, [&](YyToken *c, int type, int32_t l, double dv, const char *t) {
    r = type == YY_LONG   ? yy_expr_eval_double(c, type, l)
        : type == YY_REAL ? yy_expr_eval_double(c, type, dv)
        : type == YY_TEXT ? yy_expr_eval_double(c, type, t)
                          : yy_expr_eval_double(c, 0);
  });
  bi_result_dval(r);
  return BI_DONE;
}

// Same path as l_expr, but the evaluator writes into a buffer of YY_STRING_MAX bytes. The vector
// starts filled with zeros, so the result is empty when nothing is written.
int s_expr(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  YyToken *code = expression(get_lval(bi_arg(1)));
  if (!code) {
    result_sval("", 0);
    return BI_DONE;
  }
  std::vector<char> out(YY_STRING_MAX);
  evaluate(argc, code, [&](YyToken *c, int type, int32_t l, double dv, const char *t) {
    if (type == YY_LONG)
      yy_expr_eval_string(c, out.data(), type, l);
    else if (type == YY_REAL)
      yy_expr_eval_string(c, out.data(), type, dv);
    else if (type == YY_TEXT)
      yy_expr_eval_string(c, out.data(), type, t);
    else
      yy_expr_eval_string(c, out.data(), 0);
  });
  result_sval(out.data(), -1);
  return BI_DONE;
}

// Ignores an unknown id without a message, unlike the evaluators. Emptying the slot makes a second
// free harmless and offers the slot to expr_compile; nexprs does not shrink.
int expr_free(int argc) {
  if (argc < 1) return BI_DONE;
  bi_process_data *d = bi_data_of(cur_proc);
  int32_t id = get_lval(bi_arg(1));
  if (!d || id < 1 || id > d->nexprs || !d->exprs[id - 1]) return BI_DONE;
  if (real_code(d->exprs[id - 1])) al_free(d->exprs[id - 1]);
  d->exprs[id - 1] = nullptr;
  return BI_DONE;
}

// ---- company, installation, system --------------------------------------------------------

int get_compnr(int) {
  result_lval(cur_proc ? cur_proc->company : 0);
  return BI_DONE;
}

// The company already current is accepted without calling switch_company; for another one, a
// non-negative answer from it gives 1.
int compnr_check(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  int32_t company = get_lval(bi_arg(1));
  if (cur_proc && cur_proc->company == company) {
    result_lval(1);
    return BI_DONE;
  }
  result_lval(switch_company(company) >= 0 ? 1 : 0);
  return BI_DONE;
}

int vse_dir(int) {
  result_sval(al_vse_dir(), -1);
  return BI_DONE;
}
int vse_tmp_dir(int) {
  result_sval(al_vse_tmp(), -1);
  return BI_DONE;
}
int vse_release(int) {
  result_sval(al_release_text(), -1);
  return BI_DONE;
}
int vse_tolvane(int) {
  result_sval(al_process_set(), -1);
  return BI_DONE;
}

// An unset variable and one with an empty value both give an empty text, so the caller cannot tell
// them apart.
int getenv_(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  std::string name = text_arg(1, 256);
  const char *v = name.empty() ? nullptr : std::getenv(name.c_str());
  result_sval(v ? v : "", -1);
  return BI_DONE;
}

// Result 0 on success and -1 for an empty name or a failing setenv. Lengths are refused with bits:
// 1 for a name over 256 bytes, 2 for a value over 1024, and 3 for both. An existing variable is
// overwritten.
int setenv_(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  const char *t;
  int32_t n = 0, m = 0;
  std::string name, value;
  if (get_sval(&t, bi_arg(1), &n, 1) == 0) name.assign(t, strnlen(t, size_t(n)));
  if (get_sval(&t, bi_arg(2), &m, 1) == 0) value.assign(t, strnlen(t, size_t(m)));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // The name is measured after its trailing blanks are gone, while the value keeps its blanks and
  // they count: a value of 1024 bytes passes, one of 1025 sets bit 2.
  int code = (name.size() > 256 ? 1 : 0) | (value.size() >= 1025 ? 2 : 0);
  if (code) {
    result_lval(code);
    return BI_DONE;
  }
  // setenv copies the texts (putenv would keep a pointer into the string stack).
  result_lval(name.empty() ? -1 : ::setenv(name.c_str(), value.c_str(), 1));
  return BI_DONE;
}

int get_resource(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  std::string name = text_arg(1, 256);
  char value[1024];
  // The buffer is not initialised, so it may be read only when al_get_resource answers 1.
  result_sval(al_get_resource(name.c_str(), value, sizeof value) == 1 ? value : "", -1);
  return BI_DONE;
}

int hostname(int) {
  char h[256] = {};
  // gethostname need not terminate a name it cuts short; passing one byte less than the zeroed
  // buffer keeps a zero at the end.
  if (gethostname(h, sizeof h - 1) != 0) h[0] = 0;
  result_sval(h, -1);
  return BI_DONE;
}

// The shared-library search path of this system is LD_LIBRARY_PATH.
int syslibpath_env_var(int) {
  result_sval("LD_LIBRARY_PATH", -1);
  return BI_DONE;
}

// getpwnam_r returns 0 also when there is no such user and then leaves `found` null, so both have
// to be tested. A lookup that fails for another reason counts as not existing.
int user_exists(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  std::string name = text_arg(1, 256);
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  result_lval(
      !name.empty() && getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found ? 1 : 0);
  return BI_DONE;
}

int group_exists(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  std::string name = text_arg(1, 256);
  struct group gr, *found = nullptr;
  // Larger than the buffer for a user, because the group's member list has to fit in it too.
  std::vector<char> buf(65536);
  result_lval(
      !name.empty() && getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) == 0 && found ? 1 : 0);
  return BI_DONE;
}

int is_administrator(int) {
  result_lval(geteuid() == 0 ? 1 : 0);
  return BI_DONE;
}

int getcwd_(int) {
  char d[1024] = {};
  // A path that does not fit in the 1024 bytes makes getcwd fail, and the result is then empty.
  if (!::getcwd(d, sizeof d)) d[0] = 0;
  result_sval(d, -1);
  return BI_DONE;
}

// The operating-system type code of this platform (Linux).
constexpr int32_t kOsType = 4;

int ostype(int) {
  result_lval(kOsType);
  return BI_DONE;
}

int vshell_pid(int) {
  // Read once, at the first call, and kept for later calls.
  static const int32_t pid = int32_t(getpid());
  result_lval(pid);
  return BI_DONE;
}

int ttyname_long(int) {
  // Takes the leading number of the terminal name: "12" gives 12, and a name that does not begin
  // with a number, such as "pts/3", gives 0.
  result_lval(int32_t(std::strtol(al_terminal_name(), nullptr, 10)));
  return BI_DONE;
}

int ttyname_text(int) {
  result_sval(al_terminal_name(), -1);
  return BI_DONE;
}

// A missing or blank prefix is passed on as null. `e` is written only on failure, together with an
// empty result, so the result has to be tested first.
int creat_tmp_file(int argc) {
  std::string prefix = argc >= 1 ? text_arg(1, 1024) : "";
  char name[AL_TMP_NAME_MAX];
  int err =
      creat_tmp_file_n(int(getpid()), nullptr, prefix.empty() ? nullptr : prefix.c_str(), name, sizeof name);
  if (err != 0) {
    set_e(err);
    result_sval("", 0);
    return BI_DONE;
  }
  result_sval(name, -1);
  return BI_DONE;
}

int fsum(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  std::string t = text_arg(1, 255);
  result_lval(int32_t(name_checksum(t.size(), t.c_str())));
  return BI_DONE;
}

int app_lock_incr(int) {
  ++app_locks;
  return BI_DONE;
}
int app_lock_decr(int) {
  // A decrement without a matching increment is ignored, so the count stays at 0.
  if (app_locks > 0) --app_locks;
  return BI_DONE;
}

// The bits of vm_trace_word that 4GL programs may read and write; the others are hidden from them
// and preserved.
constexpr uint32_t kDebugMask = 0x1BBBBFFF;

// Returns the previous options, so a caller can restore them with a second call. Bits outside the
// mask are dropped from the argument: setting 0x4001 on a word of 0 stores only 0x0001.
int set_debug_cpu_opts(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  uint32_t previous = vm_trace_word & kDebugMask;
  vm_trace_word = (vm_trace_word & ~kDebugMask) | (uint32_t(get_lval(bi_arg(1))) & kDebugMask);
  result_lval(int32_t(previous));
  return BI_DONE;
}
int get_debug_cpu_opts(int) {
  result_lval(int32_t(vm_trace_word & kDebugMask));
  return BI_DONE;
}
int cpu_is_debug(int) {
  // Bit 0x4000 lies outside kDebugMask, so set.debug.cpu.opts can neither set nor clear it.
  result_lval((vm_trace_word & 0x4000) ? 1 : 0);
  return BI_DONE;
}

// The instance id to the service manager on the port given: 1 when it took it.
int put_instance_id(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  char id[256];
  // An id that cannot be read is sent as an empty text.
  if (_get_sval(bi_arg(1), id, sizeof id, 0x2) < 0) id[0] = 0;
  result_lval(asm_put_instance_id(id, get_lval(bi_arg(2))) == 0 ? 1 : 0);
  return BI_DONE;
}

// ---- symbols ------------------------------------------------------------------------------

int create_new_symbol(int argc) {
  // At most six arguments leave at most four dimensions, which is what the arrays below hold.
  if (argc < 2 || argc > 6 || !(bi_arg(1)->flags & SYM_STRING)) {
    if (argc >= 1) result_lval(-2);
    return BI_DONE;
  }
  const char *t;
  int32_t n;
  std::string name;
  if (get_sval(&t, bi_arg(1), &n, 1) == 0) name.assign(t, strnlen(t, size_t(n)));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return result_lval(-6), BI_DONE;
  if (name.size() > 255) return result_lval(-7), BI_DONE;
  int32_t type = get_lval(bi_arg(2));
  uint32_t flags;
  // The low byte is the type, and the bits 0x100 and 0x200 above it make the variable based or
  // fixed: 0x103 is a based long, 0x206 a fixed string.
  switch (type & 0xFF) {
    case 3: flags = SYM_LONG; break;
    case 5: flags = SYM_DOUBLE; break;
    case 6:
    case 15: flags = SYM_STRING; break;
    case 14: flags = SYM_STRING | SYM_TSS_STRING; break;
    default: return result_lval(-3), BI_DONE;
  }
  if (type & 0x200) flags |= SYM_FIXED;
  if (type & 0x100) flags |= SYM_BASED;
  proc_header *p = cur_proc;
  if (!p || !vm_regs.proc_externs) return result_lval(-2), BI_DONE;
  if (al_hash_lookup(vm_regs.proc_externs, name.c_str(), 0)) return result_lval(-4), BI_DONE;
  // Dimensions (outermost first; for a string the first is its length).
  int ndims = argc - 2;
  int32_t dims[4];
  for (int i = 0; i < ndims; ++i) {
    dims[i] = get_lval(bi_arg(i + 3));
    if (dims[i] < 1) return result_lval(-2), BI_DONE;
  }
  vm_symbol *s = new_symbol(p);
  if (!s) return result_lval(-2), BI_DONE;
  // The symbol outlives this call, so its name is copied into the memory group of the process.
  s->name = al_strdup_in(p->mem_group, name.c_str(), AL_BY_ID);
  s->flags = flags | SYM_EXTERN;
  s->malloc_id = p->mem_group;
  bool text = flags & SYM_STRING;
  // A string without dimensions is one long. For a SYM_TSS_STRING the given length is multiplied
  // by the internal factor to get bytes.
  int32_t length = text ? (ndims ? dims[0] : 1) : 0;
  if (text && (flags & SYM_TSS_STRING)) length *= vm_text.internal_factor();
  // Counts the real array dimensions; for a string the first argument is its length and is left
  // out.
  int outer = text ? ndims - 1 : ndims;
  int64_t bytes = text ? length : ((flags & SYM_DOUBLE) ? 8 : 4);
  if (outer > 0) {
    s->flags |= SYM_ARRAY | (text ? SYM_FIXED : 0);
    uint32_t inner_first[4];
    int k = 0;
    if (text) inner_first[k++] = uint32_t(length);
    // symbol_set_dims takes the innermost extent first. A string with dimensions 10, 3, 2 becomes
    // 10, 2, 3 with 60 bytes; a long with 3, 2 becomes 2, 3 with 24.
    for (int i = ndims - 1; i >= (text ? 1 : 0); --i) inner_first[k++] = uint32_t(dims[i]), bytes *= dims[i];
    // The limit keeps the size, with the extra byte added below, within an int32_t.
    if (bytes > 0x7FFFFFF0 || !symbol_set_dims(p, s, inner_first, k)) return result_lval(-2), BI_DONE;
  } else if (text) {
    s->sym_size = length;
    s->ndims = 1;
  }
  // A based variable gets no storage of its own; base.extern or at.base gives it some later.
  if (!(flags & SYM_BASED)) {
    if (outer > 0 || text) {
      // The extra byte stays zero behind the data and is not counted in `after`. Strings start
      // filled with blanks, numbers as zeros.
      auto *data = static_cast<char *>(al_alloc(int32_t(bytes) + 1, AL_BY_ID | AL_ZERO, p->mem_group));
      if (!data) return result_lval(-2), BI_DONE;
      if (text) std::memset(data, ' ', size_t(bytes));
      s->contents = data;
      s->after = data + bytes;
    } else {
      // A single long or double is kept inside the symbol itself.
      s->contents = &s->value;
    }
  }
  // Done last, so that a symbol whose set-up failed can never be found by name.
  al_hash_insert(vm_regs.proc_externs, s);
  result_lval(0);
  return BI_DONE;
}

// Detaches a based variable from the storage it views. A variable with storage of its own is left
// alone, since clearing the pointer would lose its data.
int nullify_symbol(int argc) {
  if (argc < 1) return BI_DONE;
  vm_symbol *s = bi_arg(1);
  if (s->flags & SYM_BASED) s->contents = s->after = nullptr;
  return BI_DONE;
}

int not_fixed(int argc) {
  if (argc >= 1) bi_arg(1)->flags |= SYM_NOT_FIXED;
  return BI_DONE;
}

// A variable of a live process by name (null when the process has ended or has none).
vm_symbol *process_variable(int32_t pid, const char *name) {
  proc_header *q = find_process(pid);
  if (!q || q->phase != 0 || q->state == PS_TERMINATING || q->state == PS_ENDED) return nullptr;
  // Looks in the extern table of the process asked for, not in vm_regs, which create_new_symbol
  // uses for the running one.
  AlHashTable *table = proc_regs(q).proc_externs;
  return table ? static_cast<vm_symbol *>(al_hash_lookup(table, name, 0)) : nullptr;
}

// Lays based variable b over a variable of another process, sharing the storage rather than
// copying it. The checks on type and text kind come before b is touched. Result 1 on success, 0
// after an error.
int base_extern(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  vm_symbol *b = bi_arg(1);
  std::string name = text_arg(2, 256);
  int32_t pid = get_lval(bi_arg(3));
  vm_symbol *s = process_variable(pid, name.c_str());
  if (!s || !s->contents) {
    vm_fatal("Error base_extern %s not found in proces %ld", name.c_str(), long(pid));
    result_lval(0);
    return BI_DONE;
  }
  // Both the value type and being an array or not must agree, so a single long cannot view an
  // array of longs.
  if (!(b->flags & SYM_BASED) || (b->flags & (KIND | SYM_ARRAY)) != (s->flags & (KIND | SYM_ARRAY))) {
    vm_fatal("Error base_extern %s failed type problem", name.c_str());
    result_lval(0);
    return BI_DONE;
  }
  if ((b->flags & SYM_TSS_STRING) != (s->flags & SYM_TSS_STRING)) {
    vm_fatal("Error base_extern: mix of singlebyte and multibyte not allowed");
    result_lval(0);
    return BI_DONE;
  }
  int32_t bytes = bi_storage_bytes(s);
  if (b->flags & SYM_ARRAY) {
    int32_t sizes[4];
    int n = get_array_dims(sizes, 0, s);
    uint32_t inner_first[4];
    // Reversed because symbol_set_dims wants the innermost first: 3, 2, 10 is passed as 10, 2, 3.
    // The number of dimensions must already equal that of b.
    for (int i = 0; i < n; ++i) inner_first[i] = uint32_t(sizes[n - 1 - i]);
    if (n != b->ndims || !symbol_set_dims(cur_proc, b, inner_first, n)) {
      vm_fatal("Error base_extern %s failed type problem", name.c_str());
      result_lval(0);
      return BI_DONE;
    }
  } else if (b->flags & SYM_STRING) {
    b->sym_size = s->sym_size;
  }
  b->contents = s->contents;
  b->after = static_cast<char *>(s->contents) + bytes;
  b->malloc_id = s->malloc_id;
  // Records the source's whole storage as the range for base.next.
  bi_view_set(b, static_cast<const char *>(s->contents), static_cast<const char *>(b->after));
  result_lval(1);
  return BI_DONE;
}

// Lets at_base tell its arguments apart: an array, string or pointer is a variable, anything else
// a subscript.
bool is_base_candidate(const vm_symbol *s) {
  return (s->flags & (SYM_ARRAY | SYM_STRING | SYM_POINTER)) != 0;
}

// Declared separately to carry the format attribute, with which the compiler checks the arguments
// of each call.
int at_base_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
int at_base_fail(const char *format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // The finished text can hold a variable name with a percent sign, so it is passed as an argument
  // and not as the format.
  vm_fatal("%s", text);
  result_lval(-1);
  return BI_DONE;
}

// Aims a based variable at an element inside a target. The arguments are the target, its
// subscripts, the based variable and its subscripts; a pid and a name may replace the target. The
// element fixes the start, the subscripts of the based variable its size, and the result must fit
// in what is left of the target. Result 0, or -1 after an error.
int at_base(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  int i = 1;
  vm_symbol *target = bi_arg(1);
  std::string tname = target->name ? target->name : "";
  // A single long followed by a string selects the form with pid and name.
  if ((target->flags & (KIND | SYM_ARRAY)) == SYM_LONG && (bi_arg(2)->flags & SYM_STRING) && argc >= 3) {
    int32_t pid = get_lval(target);
    tname = text_arg(2, 256);
    target = process_variable(pid, tname.c_str());
    if (!target) {
      vm_fatal("Error base_extern %s not found in proces %ld", tname.c_str(), long(pid));
      result_lval(-1);
      return BI_DONE;
    }
    i = 2;
  }
  if (!is_base_candidate(target) || !target->contents)
    return at_base_fail("at_base: at table no array or string or pointer\n");
  // The target's subscripts, then the based variable, then its subscripts.
  int32_t at_subs[5];
  int n_at = 0;
  // Now at the first argument behind the target: 2 in the direct form, 3 after a pid and name.
  ++i;
  // The first array, string or pointer ends the subscripts and is the based variable.
  for (; i <= argc && !is_base_candidate(bi_arg(i)); ++i) {
    if (n_at == 4) return at_base_fail("base_at: No base\n");
    at_subs[n_at++] = get_lval(bi_arg(i));
  }
  if (i > argc) return at_base_fail("base_at: No base\n");
  vm_symbol *b = bi_arg(i++);
  int32_t base_subs[5];
  int n_base = 0;
  for (; i <= argc; ++i) {
    if (n_base == 4) return at_base_fail("base_at: No base\n");
    base_subs[n_base++] = get_lval(bi_arg(i));
  }
  if (!(b->flags & SYM_BASED)) return at_base_fail("base_at: No base\n");
  // Only the value type has to agree; an array may be viewed as a single string and the other way
  // round.
  if ((b->flags & KIND) != (target->flags & KIND)) return at_base_fail("base_at: type mismatch\n");
  // The target's shape: extents outermost first (a string's length innermost).
  uint32_t es = (target->flags & SYM_STRING) ? 1 : (target->flags & SYM_DOUBLE) ? 8 : 4;
  int32_t total = bi_storage_bytes(target);
  int t_dims = 1;
  // The shape of a target that is no array: one dimension over all its elements. Arrays replace it
  // with their own extents and strides.
  uint32_t extent[4] = {uint32_t(total / int32_t(es))}, stride[4] = {1};
  if (target->flags & SYM_ARRAY) {
    t_dims = target->ndims;
    const sym_dim *d = sym_dims(target);
    for (int k = 0; k < t_dims; ++k) extent[k] = d[k].extent, stride[k] = d[k].stride;
  } else if (target->flags & SYM_STRING) {
    extent[0] = uint32_t(mlsym_is_ml(target) ? mlsym_size_sub(target->sym_size) : target->sym_size);
  }
  if (n_at > t_dims)
    return at_base_fail(
        "base_at: wrong element specification of '%s' at_dims - at_dims_buf > no_at_dims (%d > %d) \n",
        tname.c_str(), n_at, t_dims);
  int b_dims = (b->flags & SYM_ARRAY) ? b->ndims : 1;
  if (n_base > b_dims)
    return at_base_fail(
        "base_at: wrong element specification of '%s' base_dims - base_dims_buf > no_base_dims (%d > %d) \n",
        b->name ? b->name : "", n_base, b_dims);
  // The addressed element: every given subscript narrows, 0 keeps the whole dimension; the view
  // may reach from there to the end of the target's storage.
  int64_t offset = 0;
  // Strides count elements, so es turns them into bytes. For a long array with extents 3, 4 and
  // strides 4, 1, subscripts 2, 3 give (1*4 + 2*1) * 4 = 24 of its 48 bytes, leaving a region of
  // 24.
  for (int k = 0; k < n_at; ++k) {
    if (at_subs[k] < 0 || uint32_t(at_subs[k]) > extent[k])
      return at_base_fail("Can't put base at in at.base() offset is wrong\n");
    // The first 0 ends the walk; subscripts behind it are neither used nor checked.
    if (at_subs[k] == 0) break;
    offset += int64_t(at_subs[k] - 1) * stride[k] * es;
  }
  int64_t region = total - offset;
  // The based variable's extents (outermost first): given, else its inner ones the target's
  // innermost extents and its outermost what the rest of the storage holds; a negative one counts
  // from the end of that dimension.
  uint32_t sizes[4];
  int64_t inner = es;
  for (int k = b_dims - 1; k >= 0; --k) {
    // Lines the dimensions up at the innermost end: with three in the target and two in the based
    // variable, k = 1 takes level 2 and k = 0 level 1.
    int level = t_dims - (b_dims - k);
    int64_t natural = k == 0 ? region / inner : level >= 0 ? int64_t(extent[level]) : 1;
    if (!(target->flags & SYM_ARRAY) && (target->flags & SYM_STRING) && k == b_dims - 1 && b_dims > 1)
      natural = extent[0];
    int32_t v = k < n_base ? base_subs[k] : 0;
    // With a region of 24 bytes, a one-dimensional long array gets 24 / 4 = 6 elements by default;
    // -1 also gives 6, -2 gives 5.
    int64_t size = v > 0 ? v : v < 0 ? natural + v + 1 : natural;
    // A size out of range becomes 0, which makes base_size 0 and is refused below.
    if (size < 0 || size > 0x7FFFFFFF) size = 0;
    sizes[k] = uint32_t(size);
    // `inner` is the divisor for the outermost dimension, so a size of 0 must not be multiplied
    // into it.
    inner *= size ? size : 1;
  }
  int64_t base_size = es;
  for (int k = 0; k < b_dims; ++k) base_size *= sizes[k];
  if (!(b->flags & SYM_ARRAY) && (b->flags & SYM_STRING)) base_size = sizes[0];
  if (base_size < 1 || base_size > region)
    return at_base_fail("base_at: base_size %d at_size %d\n", int(base_size), int(region));
  if (b->flags & SYM_ARRAY) {
    uint32_t inner_first[4];
    for (int k = 0; k < b_dims; ++k) inner_first[k] = sizes[b_dims - 1 - k];
    if (!symbol_set_dims(cur_proc, b, inner_first, b_dims))
      return at_base_fail("base_at: base_size %d at_size %d\n", int(base_size), int(region));
  } else if (b->flags & SYM_STRING) {
    b->sym_size = int32_t(base_size);
    b->ndims = 1;
  }
  char *start = static_cast<char *>(target->contents) + offset;
  b->contents = start;
  b->after = start + base_size;
  // Takes the text kind over from the target, where base_extern refuses a mixture.
  b->flags = (b->flags & ~SYM_TSS_STRING) | (target->flags & SYM_TSS_STRING);
  b->malloc_id = target->malloc_id;
  // The limits are those of the whole target and not of the element chosen, so base.next can also
  // move back before the starting point.
  bi_view_set(b, static_cast<const char *>(target->contents),
              static_cast<const char *>(target->contents) + total);
  result_lval(0);
  return BI_DONE;
}

// Moves a based variable by n elements, one by default and backwards when n is negative; its size
// stays the same. Result 0, or -1 with the variable unmoved.
int base_next(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  vm_symbol *b = bi_arg(1);
  int32_t n = argc >= 2 ? get_lval(bi_arg(2)) : 1;
  // One step is one string or one number, also when the variable is an array: a view of several
  // strings of 10 moves by 10 bytes, not by its whole size.
  int32_t step = (b->flags & SYM_STRING)
                     ? ((b->flags & SYM_ARRAY) ? int32_t(sym_dims(b)[b->ndims - 1].extent) : b->sym_size)
                 : (b->flags & SYM_DOUBLE) ? 8
                                           : 4;
  int32_t view = bi_storage_bytes(b);
  const char *start = nullptr, *end = nullptr;
  // Without recorded limits the variable's present storage is the range, so only a move of 0
  // succeeds.
  if (!(b->flags & SYM_BASED) || !b->contents || !bi_view_limits(b, &start, &end)) {
    start = static_cast<const char *>(b->contents);
    end = start ? start + view : nullptr;
  }
  const char *now = static_cast<const char *>(b->contents);
  int64_t move = int64_t(n) * step;
  // The whole view has to stay inside: 8 bytes of longs at offset 12 in 24 bytes may move to 16,
  // since 16 + 8 = 24, but the next step would end at 28 and is refused.
  if (!now || now + move < start || now + move + view > end) {
    result_lval(-1);  // past the storage it views: refused
    return BI_DONE;
  }
  b->contents = const_cast<char *>(now + move);
  b->after = static_cast<char *>(b->contents) + view;
  result_lval(0);
  return BI_DONE;
}

int array_size_in_bytes(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  result_lval(bi_storage_bytes(bi_arg(1)));
  return BI_DONE;
}

int array_info(int argc) {
  if (argc < 3) return BI_DONE;
  vm_symbol *a = bi_arg(1), *count = bi_arg(2), *info = bi_arg(3);
  int32_t sizes[5] = {};
  int n = get_array_dims(sizes, 1, a);
  int dims = (a->flags & SYM_ARRAY) ? a->ndims : n;
  // The receiving array needs at least four cells, even for a variable with fewer dimensions.
  int need = dims > 4 ? dims : 4;
  if ((info->flags & (KIND | SYM_ARRAY)) != (SYM_LONG | SYM_ARRAY) || info->ndims != 1 || !info->contents ||
      bi_storage_bytes(info) < need * 4) {
    vm_fatal("array.info() variable '%s' must be a 1-dimensional long array of at least size 4",
             info->name ? info->name : "");
    return BI_DONE;
  }
  put_lval(count, dims);
  auto *out = static_cast<char *>(info->contents);
  int32_t cells = bi_storage_bytes(info) / 4;
  // Fills every cell, with zeros behind the last dimension: sizes 3 and 5 in an array of six give
  // 3, 5, 0, 0, 0, 0.
  for (int k = 0; k < cells; ++k) {
    int32_t v = k < n ? sizes[k] : 0;
    std::memcpy(out + 4 * k, &v, 4);
  }
  return BI_DONE;
}

// A character argument: a LONG as its code, a text's first byte; -1 for none.
int char_arg(int i) {
  vm_symbol *s = bi_arg(i);
  // Only the low byte counts, so a long of -1 is character 255 and not "none"; only an empty text
  // gives -1.
  if (s->flags & SYM_LONG) return get_lval(s) & 0xFF;
  std::string t = text_arg(i, 8);
  return t.empty() ? -1 : uint8_t(t[0]);
}

// Joins an array of strings into one text, field by field with sep between them and row_end behind
// each row. With flag 1, a row of "ab " and "c  ", sep ',' and row_end 10 gives "ab,c" and a
// newline, result 5. Returns the length, or -1 on error.
int array_to_string(int argc) {
  if (bi_too_few(argc, 6, -1)) return BI_DONE;
  vm_symbol *a = bi_arg(1), *d = bi_arg(2);
  if (d->flags & SYM_TSS_STRING) {
    vm_fatal("array.to.string(): destination symbol (2nd argument) should not be a mb string");
    result_lval(-1);
    return BI_DONE;
  }
  int32_t sizes[5];
  if ((a->flags & (SYM_STRING | SYM_ARRAY)) != (SYM_STRING | SYM_ARRAY) || !a->contents || !d->contents ||
      !(d->flags & SYM_STRING) || get_array_dims(sizes, 1, a) < 2) {
    result_lval(-1);
    return BI_DONE;
  }
  int n = get_array_dims(sizes, 1, a);
  // The string length comes first, then rows, then columns; a two-dimensional array is treated as
  // rows of one column.
  int32_t len = sizes[0], rows = sizes[1], cols = n >= 3 ? sizes[2] : 1;
  int flags = get_lval(bi_arg(3)), row_end = char_arg(4), sep = char_arg(5), marker = char_arg(6);
  const char *src = static_cast<const char *>(a->contents);
  std::string out;
  for (int32_t r = 0; r < rows; ++r) {
    std::string row;
    bool any = false;
    for (int32_t c = 0; c < cols; ++c) {
      std::string e(src + (int64_t(r) * cols + c) * len, size_t(len));
      // A zero byte ends the field early, whatever follows it in its storage.
      e.resize(strnlen(e.c_str(), e.size()));
      if (flags & 1) {
        while (!e.empty() && e.back() == ' ') e.pop_back();
        // A field that begins with the marker becomes one blank, which is not empty and so also
        // keeps its row from being skipped.
        if (!e.empty() && marker >= 0 && uint8_t(e[0]) == marker) e = " ";
      }
      any = any || !e.empty();
      if (c && sep >= 0) row += char(sep);
      row += e;
    }
    // Flag 2 drops a row whose fields are all empty, with its separators and row end. Without flag
    // 1, fields filled with blanks do not count as empty.
    if ((flags & 2) && !any) continue;
    out += row;
    if (row_end >= 0) out += char(row_end);
  }
  int32_t room = bi_storage_bytes(d);
  // Tested before anything is written, so the destination is unchanged on failure. An exact fit is
  // allowed.
  if (int64_t(out.size()) > room) {
    vm_fatal("array.to.string(): destination buffer too small!");
    result_lval(-1);
    return BI_DONE;
  }
  std::memcpy(d->contents, out.data(), out.size());
  // Unused room is filled with blanks in a fixed string; otherwise a zero ends the text, and a
  // text that fills the destination gets none.
  if (int32_t(out.size()) < room) {
    if (d->flags & SYM_FIXED)
      std::memset(static_cast<char *>(d->contents) + out.size(), ' ', size_t(room) - out.size());
    else
      static_cast<char *>(d->contents)[out.size()] = 0;
  }
  result_lval(int32_t(out.size()));
  return BI_DONE;
}

// Packs arrays into a binary record string, row by row, with one format letter per array. Format
// "BL" with two rows writes 1 + 4 bytes per row, 10 in all. Returns the number of bytes written,
// or -1 on error.
int many_to_string(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  vm_symbol *d = bi_arg(1);
  std::string format = text_arg(2, 64);
  int32_t rows = get_lval(bi_arg(3));
  int arrays = argc - 3;
  if (arrays != int(format.size())) {
    vm_fatal("many.to.string(): number of supplied arrays (%d) does not match expected format elements (%d)",
             arrays, int(format.size()));
    result_lval(-1);
    return BI_DONE;
  }
  for (int k = 0; k < arrays; ++k) {
    vm_symbol *s = bi_arg(4 + k);
    char f = format[size_t(k)];
    uint32_t want = f == 'B' || f == 'I' || f == 'L' ? SYM_LONG
                    : f == 'F' || f == 'D'           ? SYM_DOUBLE
                                                     : SYM_STRING;
    if ((s->flags & KIND) != want || !s->contents) {
      const char *kind = want == SYM_LONG ? "LONG" : want == SYM_DOUBLE ? "DOUBLE" : "STRING";
      vm_fatal("many.to.string(format element %i): '%s' expected '%s' ('%c')", k + 1, s->name ? s->name : "",
               kind, f);
      result_lval(-1);
      return BI_DONE;
    }
  }
  if (!d->contents || !(d->flags & SYM_STRING)) {
    result_lval(-1);
    return BI_DONE;
  }
  auto *out = static_cast<unsigned char *>(d->contents);
  int32_t room = bi_storage_bytes(d), at = 0;
  bool full = false;
  for (int32_t r = 0; r < rows && !full; ++r) {
    for (int k = 0; k < arrays && !full; ++k) {
      vm_symbol *s = bi_arg(4 + k);
      char f = format[size_t(k)];
      int32_t es = (s->flags & SYM_STRING)
                       ? ((s->flags & SYM_ARRAY) ? int32_t(sym_dims(s)[s->ndims - 1].extent) : s->sym_size)
                   : (s->flags & SYM_DOUBLE) ? 8
                                             : 4;
      // The first array to run out of rows ends the whole packing. Fields already written for that
      // row stay and are counted.
      if (int64_t(r + 1) * es > bi_storage_bytes(s)) {
        full = true;  // the array has no row r
        break;
      }
      const unsigned char *e = static_cast<const unsigned char *>(s->contents) + int64_t(r) * es;
      unsigned char field[8];
      const unsigned char *bytes = field;
      int32_t width;
      if (f == 'B' || f == 'I' || f == 'L') {
        int32_t v;
        std::memcpy(&v, e, 4);
        width = f == 'B' ? 1 : f == 'I' ? 2 : 4;
        // Integers go out with the highest byte first, whatever the machine: 258 as 'I' becomes
        // the bytes 1 and 2. Higher bytes that do not fit the width are dropped.
        for (int b = width - 1; b >= 0; --b, v = int32_t(uint32_t(v) >> 8)) field[b] = uint8_t(v);
      } else if (f == 'F' || f == 'D') {
        double v;
        std::memcpy(&v, e, 8);
        if (f == 'F') {
          float x = float(v);
          // Floating-point values are copied in the machine's own byte order, unlike the integers
          // above.
          std::memcpy(field, &x, 4);
          width = 4;
        } else {
          std::memcpy(field, &v, 8);
          width = 8;
        }
      } else {
        bytes = e;
        width = es;
      }
      // A field is written whole or not at all; the first one that does not fit ends the packing.
      if (at + width > room) {
        full = true;
        break;
      }
      std::memcpy(out + at, bytes, size_t(width));
      at += width;
    }
  }
  // The data may contain zero bytes and gets neither padding nor a terminator, so this count is
  // the only measure of its length.
  result_lval(at);
  return BI_DONE;
}

// ---- stubs --------------------------------------------------------------------------------

int not_provided(int) {
  result_lval(-100);
  return BI_DONE;
}
int corba_available(int) {
  result_lval(0);
  return BI_DONE;
}
// Accepts the call and sets no result.
int nothing(int) { return BI_DONE; }

// The `$` is part of the name: "ttyname" returns a number and "ttyname$" a text, through different
// functions.
constexpr bi_row SYMBOL_ROWS[] = {
    {"expr.compile", expr_compile},
    {"l.expr", l_expr},
    {"d.expr", d_expr},
    {"s.expr$", s_expr},
    {"expr.free", expr_free},
    {"get.compnr", get_compnr},
    {"compnr.check", compnr_check},
    {"vse.dir$", vse_dir},
    {"vse.tmp.dir$", vse_tmp_dir},
    {"vse.release$", vse_release},
    {"vse.tolvane$", vse_tolvane},
    {"getenv$", getenv_},
    {"setenv", setenv_},
    {"get.resource$", get_resource},
    {"hostname$", hostname},
    {"syslibpath.env.var$", syslibpath_env_var},
    {"user.exists", user_exists},
    {"group.exists", group_exists},
    {"is.administrator", is_administrator},
    {"getcwd", getcwd_},
    {"ostype", ostype},
    {"vshell.pid", vshell_pid},
    {"ttyname", ttyname_long},
    {"ttyname$", ttyname_text},
    {"creat.tmp.file$", creat_tmp_file},
    {"fsum", fsum},
    {"app.lock.count.incr", app_lock_incr},
    {"app.lock.count.decr", app_lock_decr},
    {"set.debug.cpu.opts", set_debug_cpu_opts},
    {"get.debug.cpu.opts", get_debug_cpu_opts},
    {"cpu.is.debug", cpu_is_debug},
    {"asm.put.instance.id", put_instance_id},
    {"create.new.symbol", create_new_symbol},
    {"nullify.symbol", nullify_symbol},
    {"not.fixed", not_fixed},
    {"base.extern", base_extern},
    {"at.base", at_base},
    {"base.next", base_next},
    {"array.get.size.in.bytes", array_size_in_bytes},
    {"array.info", array_info},
    {"array.to.string", array_to_string},
    {"many.to.string", many_to_string},
    {"corba.available", corba_available},
    {"type.define", not_provided},
    {"type.free", not_provided},
    {"type.get.fieldnumber", not_provided},
    {"container.create", not_provided},
    {"container.clear", not_provided},
    {"container.resize", not_provided},
    {"container.set.nfields", not_provided},
    {"container.set.ifields", not_provided},
    {"container.set.fields", not_provided},
    {"container.get.nfields", not_provided},
    {"container.get.ifields", not_provided},
    {"container.get.fields", not_provided},
    {"container.actual.size", not_provided},
    {"container.get.actual.size", not_provided},
    {"container.set.actual.size", not_provided},
    {"container.size", not_provided},
    {"container.free", not_provided},
    {"xma.process_next_event", not_provided},
    {"xma.init_instance", not_provided},
    {"fini.service", not_provided},
    {"corba.boa.process_next_event", not_provided},
    {"corba.boa.set_impl", not_provided},
    {"corba.orb.string_to_object", not_provided},
    {"corba.orb.release", not_provided},
    {"corba.request.invoke", not_provided},
    {"corba.request.send", not_provided},
    {"corba.request.get_response", not_provided},
    {"corba.request.object", not_provided},
    {"corba.request.delete", not_provided},
    {"dummy", nothing},
    {"start.mark", nothing},
    {"end.mark", nothing},
};

}  // namespace

// Outside the unnamed namespace, so other files can read the count but not change it.
int32_t app_lock_count() { return app_locks; }

void bi_symbols_install() { bi_install("builtins", SYMBOL_ROWS); }
