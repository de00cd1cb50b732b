// Fixture of the assembled value and call programs: the shell's loop runs them as 4GL
// processes, and a few test built-ins let a program show what it computed. "abs" records each
// argument as a short text (kind, view marks, size and the raw bytes); "cos" sets flags on its
// first argument's symbol (argument 2) and clears others (argument 3); "sin" returns the sum of
// its LONG arguments; "tan" waits `waits` times (CPU_ENTRY) before it finishes; "exp" calls a
// routine of the running object as a built-in into 4GL code does.
#pragma once
#include <string>
#include <vector>

#include "text/tss_locale.h"
#include "vm/tests/saved_seams.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_fatal.h"
#include "vm/vm_frame.h"
#include "vm/vm_interp.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_seams.h"

namespace vm_test {

inline std::vector<std::string> &Recorded() {
  static std::vector<std::string> r;
  return r;
}
inline int &TanWaits() {
  static int w;
  return w;
}
inline int &TanCalls() {
  static int c;
  return c;
}

// The text "abs" records for one symbol: L:<value>, L*<size>:<value> for an element view,
// D:<value>, S<marks><size>:<bytes> (marks: t TSS_STRING, x EXPR, p POINTER, d DIRTY_SYM,
// f FIXED; a zero byte shows as \0), "nil" without contents.
inline std::string Shown(const vm_symbol *s) {
  if (!s) return "null";
  if (!s->contents) return "nil";
  char buf[64];
  if (s->flags & SYM_LONG) {
    int32_t v;
    std::memcpy(&v, s->contents, 4);
    if (s->flags & SYM_POINTER)
      std::snprintf(buf, sizeof buf, "L*%d:%d", s->sym_size, v);
    else
      std::snprintf(buf, sizeof buf, "L:%d", v);
    return buf;
  }
  if (s->flags & SYM_DOUBLE) {
    double v;
    std::memcpy(&v, s->contents, 8);
    std::snprintf(buf, sizeof buf, "D:%.10g", v);
    return buf;
  }
  std::string out = "S";
  if (s->flags & SYM_TSS_STRING) out += 't';
  if (s->flags & SYM_EXPR) out += 'x';
  if (s->flags & SYM_POINTER) out += 'p';
  if (s->flags & SYM_DIRTY_SYM) out += 'd';
  if (s->flags & SYM_FIXED) out += 'f';
  const char *t = static_cast<const char *>(sym_value_address(s));
  int n = sym_string_size(s);
  out += std::to_string(n) + ":";
  for (int i = 0; t && i < n; ++i) {
    if (t[i] == 0)
      out += "\\0";
    else
      out += t[i];
  }
  return out;
}

inline int record_args(int argc) {
  for (int i = 0; i < argc; ++i) Recorded().push_back(Shown(vm_regs.s_stack_top[i].sym));
  // Without arguments: the bytes in use on the string stack.
  if (argc == 0)
    Recorded().push_back("str=" + std::to_string(vm_regs.str_stack_top - vm_regs.str_stack_base) +
                         " sp=" + std::to_string(vm_regs.s_stack_top - vm_regs.s_stack_base));
  return 1;
}
inline int set_flags(int argc) {
  vm_symbol *s = vm_regs.s_stack_top[0].sym;
  if (argc >= 2) s->flags |= uint32_t(get_lval(vm_regs.s_stack_top[1].sym));
  if (argc >= 3) s->flags &= ~uint32_t(get_lval(vm_regs.s_stack_top[2].sym));
  return 1;
}
inline int sum_args(int argc) {
  int32_t sum = 0;
  for (int i = 0; i < argc; ++i) sum += get_lval(vm_regs.s_stack_top[i].sym);
  Recorded().push_back("sin(" + std::to_string(argc) + ")=" + std::to_string(sum));
  result_lval(sum);
  return 1;
}
inline int wait_then_sum(int argc) {
  ++TanCalls();
  if (TanWaits() > 0) {
    --TanWaits();
    Recorded().push_back(vm_regs.vm_flags & VM_RE_ENTRY ? "tan waits again" : "tan waits");
    vm_regs.vm_flags |= VM_CPU_ENTRY | VM_RE_ENTRY;
    cur_proc->ticks -= vm_regs.slice_count;
    vm_regs.slice_count = 0;
    return 1;
  }
  Recorded().push_back(vm_regs.vm_flags & VM_RE_ENTRY ? "tan resumed" : "tan at once");
  vm_regs.vm_flags &= ~VM_RE_ENTRY;
  return sum_args(argc);
}

// "exp" (code offset, arguments...): runs the routine at that offset of the running object with
// the arguments, as the built-ins that call 4GL code do: a frame of its own (one control
// argument, drop 1), the routine entered by the loop, its result stored into the first
// argument's entry when it returns.
inline void exp_returned(adres_entry *f, sym_stack_entry *top, sym_stack_entry *result) {
  sym_stack_entry *control = top - int(f->argc) - (int(f->drop) - 1);
  Recorded().push_back("returned " + Shown(result ? result->sym : nullptr));
  int32_t v = result && result->sym ? get_lval(result->sym) : -1;
  control->temp = vm_symbol{};
  control->temp.flags = SYM_LONG;
  control->temp.value.lval = v;
  control->temp.contents = &control->temp.value;
  control->sym = &control->temp;
}
inline int call_into_4gl(int argc) {
  sym_stack_entry *first = vm_regs.s_stack_top;
  int32_t offset = get_lval(first->sym);
  adres_entry *f = vm_regs.a_stack_top + 1;
  if (f >= vm_regs.a_stack_base + max_a_stack) {
    vm_fatal("adres_stack overflow entries > %ld\n", long(max_a_stack));
    return 1;
  }
  vm_regs.a_stack_top = f;
  *f = adres_entry{};
  f->entry_pc = cur_proc->code_base + offset;
  f->str_mark = vm_regs.str_stack_top;
  f->argc = uint8_t(argc - 1);
  f->drop = 1;
  f->on_return = exp_returned;
  vm_regs.pc = f->entry_pc;
  result_lval(-1);
  cur_proc->ticks -= vm_regs.slice_count;
  vm_regs.slice_count = 0;
  vm_regs.vm_flags |= VM_BUILTIN_4GL_CALL;
  return 1;
}

class ProgramTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    builtin_install("abs", record_args);
    builtin_install("cos", set_flags);
    builtin_install("sin", sum_args);
    builtin_install("tan", wait_then_sum);
    builtin_install("exp", call_into_4gl);
    saved_seams_.save();
    vm_text.multibyte_store = [] { return true; };  // TSS_STRING symbols stay TSS_STRING
    // The plain text store with the Latin-1 locale: collation is byte order.
    TSSset_store_mode(1);
    TSSset_default_locale();
    Recorded().clear();
    TanWaits() = 0;
    TanCalls() = 0;
  }
  // Assembles vm/tests/programs/<program>.s as the object `name` without starting it (an
  // object that another one calls).
  void Assemble(const std::string &program, const std::string &name) {
    std::ifstream in(std::string(NTV_SOURCE_DIR) + "/vm/tests/programs/" + program + ".s");
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    ASSERT_TRUE(objasm_write_file(text.str(), RunInst().ObjectFile(name), &error)) << error;
  }
  // Runs one program to its end; the recorded texts.
  std::vector<std::string> RunProgram(const std::string &program, const std::string &name) {
    Start(program, name);
    Run();
    return Recorded();
  }
  void TearDown() override {
    saved_seams_.restore();
    RunTest::TearDown();
  }
  // Ready for the next program of the same test: nothing recorded, no messages.
  void Again() {
    Recorded().clear();
    Messages().clear();
    AllEnded() = false;
  }
  // The messages sent while it ran, joined (for failure output).
  static std::string AllMessages() {
    std::string all;
    for (const std::string &m : Messages()) all += m + "\n";
    return all;
  }

 private:
  vm_test::SavedSeams saved_seams_;
};

}  // namespace vm_test
