// The built-in author's API: the registration tables (each owner's names, wrong names stop the
// start-up), the argument helpers and the wait; variables by name, the slot words, proc_alloc,
// switch_company and the memory check inside a running process; the type table, get_qid,
// sym_text_compare; the SIGFPE classification (a real floating-point division by zero reaches
// the process's fatal error).
#include <gtest/gtest.h>

#include <cfenv>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "base/al_fpmask.h"
#include "base/al_msg.h"
#include "base/al_mem.h"
#include "vm/vm_messages.h"
#include "vm/vm_builtin_api.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_builtins.h"
#include "vm/vm_interp.h"
#include "vm/vm_seams.h"
#include "vm/vm_symbol.h"
#include "vm/vsh_exit.h"
#include "vm/vsh_state.h"
#include "tests/test_util.h"

namespace {

class SupportTest : public vm_test::RunTest {
 protected:
  void TearDown() override {
    vm_builtins.allowed_to_start_session_in_company = saved_company_;
    RunTest::TearDown();
  }
  bool (*saved_company_)(const char *, int32_t) = vm_builtins.allowed_to_start_session_in_company;
};

std::string &SessionAsked() {
  static std::string s;
  return s;
}

// Runs inside the process of proc_support.s (globals counter, title = "hello world", background).
int check_by_name(int) {
  AlHashTable *globals = vm_regs.proc_externs;
  // put_lval_by_name: 1 and the value for a known name, 0 and nothing for an unknown one.
  EXPECT_EQ(put_lval_by_name(globals, "counter", 7), 1);
  vm_symbol *counter = sym_lookup(globals, "counter");
  EXPECT_NE(counter, nullptr);
  if (counter) {
    EXPECT_EQ(get_lval(counter), 7);
  }
  EXPECT_EQ(put_lval_by_name(globals, "no.such.name", 7), 0);
  EXPECT_EQ(sym_lookup(globals, "no.such.name"), nullptr);
  // get_sval_by_name honours the buffer's size: a heap buffer of exactly six bytes takes
  // "hello" and its zero (a write past it is caught by the address checker).
  std::vector<char> small(6, 'x');
  EXPECT_EQ(get_sval_by_name(globals, "title", small.data(), small.size()), 5);
  EXPECT_STREQ(small.data(), "hello");
  char whole[64];
  EXPECT_EQ(get_sval_by_name(globals, "title", whole, sizeof whole), 11);
  EXPECT_STREQ(whole, "hello world");
  EXPECT_EQ(get_sval_by_name(globals, "no.such.name", whole, sizeof whole), 0);
  EXPECT_STREQ(whole, "");
  EXPECT_EQ(get_sval_copy(counter, whole, sizeof whole), 1);
  EXPECT_STREQ(whole, "7");

  // Slots: slot 0 with trace level 1 and trace flags 0x4000|0x10 asks the call tracer to print
  // again; a slot that does not exist is ignored.
  vm_regs.trace_after = 0;
  set_proc_slot_value(3, 33);
  EXPECT_EQ(proc_slot_value(3), 33);
  EXPECT_EQ(vm_regs.trace_after, 0u);
  vm_trace_level = 1;
  vm_trace_word = 0x4010;
  set_proc_slot_value(0, 5);
  EXPECT_EQ(vm_regs.trace_after, 1u);
  vm_trace_word = 0;
  vm_trace_level = 0;
  set_proc_slot_value(VM_PROC_SLOTS, 9);
  set_proc_slot_value(-1, 9);
  EXPECT_EQ(proc_slot_value(VM_PROC_SLOTS), 0);

  // proc_alloc: zero-filled, in the process's memory group.
  auto *bytes = static_cast<unsigned char *>(proc_alloc(40));
  if (!bytes) {
    ADD_FAILURE() << "proc_alloc";
    return 1;
  }
  for (int i = 0; i < 40; ++i) EXPECT_EQ(bytes[i], 0);
  int32_t size = 0, group = -9;
  al_mem_classify(bytes, &size, &group);
  EXPECT_EQ(group, cur_proc->mem_group);
  char *copy = proc_strdup("text");
  EXPECT_STREQ(copy ? copy : "(null)", "text");

  // switch_company: the session code without its trailing blanks is asked; refused gives -1.
  std::snprintf(cur_proc->session, sizeof cur_proc->session, "%s", "tdsls4100m000   ");
  cur_proc->company = 100;
  vm_builtins.allowed_to_start_session_in_company = [](const char *session, int32_t company) {
    SessionAsked() = session;
    return company != 999;
  };
  EXPECT_EQ(switch_company(200), 100);
  EXPECT_EQ(SessionAsked(), "tdsls4100m000");
  EXPECT_EQ(cur_proc->company, 200);
  EXPECT_EQ(switch_company(999), -1);
  EXPECT_EQ(cur_proc->company, 200);

  // sym_memory_valid: the three special ids, a group with blocks in use, a deleted group.
  vm_symbol s{};
  for (int32_t id : {-1, -2, -3}) {
    s.malloc_id = id;
    EXPECT_TRUE(sym_memory_valid(&s)) << id;
  }
  int32_t gone = al_group_create(1024, 0);
  al_alloc(16, AL_BY_ID | AL_FREEABLE, gone);
  s.malloc_id = gone;
  EXPECT_TRUE(sym_memory_valid(&s));
  al_group_delete(gone);
  EXPECT_FALSE(sym_memory_valid(&s));
  s.malloc_id = -4;
  EXPECT_FALSE(sym_memory_valid(&s));
  EXPECT_FALSE(sym_memory_valid(nullptr));
  return 1;
}

TEST_F(SupportTest, ByNameSlotsAllocationCompanyAndMemoryInAProcess) {
  builtin_install("abs", check_by_name);
  Start("proc_support", "otsprc0020");
  Run();
}

// The handlers of the whole registry, cleared for a test and put back after it.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < BUILTIN_COUNT; ++i) {
      saved_[i] = {builtin_table[i].function, builtin_table[i].name_function};
      builtin_table[i].function = nullptr;
      builtin_table[i].name_function = nullptr;
    }
  }
  void TearDown() override {
    for (int i = 0; i < BUILTIN_COUNT; ++i) {
      builtin_table[i].function = saved_[i].first;
      builtin_table[i].name_function = saved_[i].second;
    }
  }
  std::pair<builtin_handler, const char *(*)(int32_t)> saved_[BUILTIN_COUNT];
};

int some_handler(int) { return BI_DONE; }

// The virtual machine's installation gives a handler to every name the owner column gives the
// "vm" and to no other name.
TEST_F(RegistryTest, TheVirtualMachineInstallsExactlyItsNames) {
  builtin_hash_init();
  vm_interp_install();
  int mine = 0;
  for (int i = 0; i < BUILTIN_COUNT; ++i) {
    const builtin_entry &e = builtin_table[i];
    bool owned = std::strcmp(builtin_owner(&e), "vm") == 0;
    mine += owned;
    EXPECT_EQ(e.function != nullptr, owned)
        << e.name << " of " << builtin_owner(&e);
  }
  EXPECT_EQ(mine, 66);
}

TEST_F(RegistryTest, AWrongTableStopsTheStartUpAndInstallsNothing) {
  const bi_row unknown[] = {{"sleep", some_handler}, {"no.such.builtin", some_handler}};
  const bi_row foreign[] = {{"sleep", some_handler}, {"abs", some_handler}};
  const bi_row sound[] = {{"sleep", some_handler}};
  const bi_row of_ui[] = {{"form.control", some_handler, [](int32_t) { return "form.control(x)"; }}};
  char why[128];
  EXPECT_STREQ(bi_table_fault("vm", unknown, why, sizeof why), "no.such.builtin: not a built-in name");
  EXPECT_STREQ(bi_table_fault("vm", foreign, why, sizeof why), "abs: a built-in of builtins");
  EXPECT_EQ(bi_table_fault("vm", sound, why, sizeof why), nullptr) << why;
  EXPECT_STREQ(bi_table_fault("ui", sound, why, sizeof why), "sleep: a built-in of vm");
  EXPECT_EXIT(bi_install("vm", unknown), ::testing::ExitedWithCode(1),
              "no.such.builtin: not a built-in name");
  EXPECT_EXIT(bi_install("vm", foreign), ::testing::ExitedWithCode(1), "abs: a built-in of builtins");
  EXPECT_EQ(builtin_lookup("sleep")->function, nullptr);
  bi_install("vm", sound);
  bi_install("ui", of_ui);
  EXPECT_EQ(builtin_lookup("sleep")->function, some_handler);
  EXPECT_STREQ(builtin_name_of(some_handler, -1), "form.control(x)");  // form.control stands first
}

// The argument helpers and the wait on a stack of three entries, outside the loop.
TEST(BuiltinApi, ArgumentsCountCheckAndWait) {
  sym_stack_entry stack[3]{};
  vm_symbol values[3]{};
  for (int i = 0; i < 3; ++i) {
    values[i].flags = SYM_LONG;
    values[i].name = "";
    values[i].contents = &values[i].value;
    values[i].value.lval = 10 * (i + 1);
    stack[i].sym = &values[i];
  }
  ntv_test::Saved saved_regs(vm_regs);
  ntv_test::Saved saved_proc(cur_proc);
  ntv_test::Saved saved_hooks(vm_debugger);
  vm_regs.s_stack_top = stack;
  EXPECT_EQ(bi_arg(2), &values[1]);
  EXPECT_EQ(bi_arg_entry(3), &stack[2]);
  EXPECT_EQ(bi_opt_lval(3, 3, -1), 30);
  EXPECT_EQ(bi_opt_lval(2, 3, -1), -1);  // not passed: the fallback, the entry is not read
  EXPECT_EQ(bi_opt_dval(2, 2), 20.0);
  EXPECT_FALSE(bi_too_few(3, 3, -7));
  EXPECT_EQ(stack[0].sym, &values[0]);  // enough arguments: no result
  EXPECT_TRUE(bi_too_few(2, 3));
  EXPECT_EQ(stack[0].sym, &values[0]);
  EXPECT_TRUE(bi_too_few(2, 3, -7));
  EXPECT_EQ(get_lval(stack[0].sym), -7);

  // The wait: CPU_ENTRY with the flags asked, the profiler's section, the rest of the slice
  // charged to the process.
  static int section = 0;
  vm_debugger.sys_s_auto_on = [](int s) { section = s; };
  static proc_header p{};
  cur_proc = &p;
  p.ticks = 100;
  vm_regs.slice_count = 40;
  vm_regs.vm_flags = 0;
  bi_wait(VM_DS_RETRY, BI_MESSAGE_WAIT);
  EXPECT_EQ(vm_regs.vm_flags, uint32_t(VM_CPU_ENTRY | VM_DS_RETRY));
  EXPECT_EQ(section, BI_MESSAGE_WAIT);
  EXPECT_EQ(p.ticks, 60);
  EXPECT_EQ(vm_regs.slice_count, 0);
  EXPECT_FALSE(bi_resuming());
  section = 0;
  vm_regs.vm_flags = 0;
  bi_wait();
  EXPECT_EQ(vm_regs.vm_flags, uint32_t(VM_CPU_ENTRY | VM_RE_ENTRY));
  EXPECT_TRUE(bi_resuming());
  EXPECT_EQ(section, 0);
}

TEST(SupportTable, DataDictionaryTypes) {
  struct Case {
    int32_t type;
    uint32_t flags;
  } cases[] = {{0, 0},          {1, SYM_LONG},   {2, SYM_LONG},  {3, SYM_LONG},      {4, SYM_DOUBLE},
               {5, SYM_DOUBLE}, {6, SYM_STRING}, {7, SYM_LONG},  {8, SYM_LONG},      {9, SYM_LONG},
               {10, SYM_LONG},  {11, SYM_LONG},  {12, SYM_LONG}, {13, SYM_COMBINED}, {15, SYM_STRING},
               {16, 0},         {-1, 0}};
  for (const Case &c : cases) EXPECT_EQ(dd_type_to_sym_flags(c.type), c.flags) << c.type;
  // Multibyte text: a plain STRING under the text store's switch.
  EXPECT_EQ(dd_type_to_sym_flags(14), uint32_t(SYM_STRING));
}

TEST(SupportTable, QueryIds) {
  std::string trace;
  static std::string *out = &trace;
  ntv_test::Saved saved_writer(vm_trace_writer);
  vm_trace_writer = [](const char *text) { *out += text; };
  vm_symbol q{};
  q.name = "query1";
  q.slot_word = 12;
  EXPECT_EQ(get_qid(nullptr), -1);
  EXPECT_EQ(get_qid(&q), 12);
  EXPECT_EQ(trace, "");  // traced only at level 3 with flag 0x10
  vm_trace_level = 3;
  vm_trace_word = 0x10;
  EXPECT_EQ(get_qid(&q), 12);
  q.slot_word = 65535;
  EXPECT_EQ(get_qid(&q), -1);
  vm_trace_level = 0;
  vm_trace_word = 0;
  EXPECT_EQ(trace, "get_qid(\"query1\") returns id 12 valid\nget_qid(\"query1\") returns id 65535 invalid\n");
}

TEST(SupportTable, TextCompare) {
  struct Case {
    int32_t length;
    const char *text;
    const char *other;
    int32_t n;
    int sign;
    int32_t position;
  } cases[] = {
      {5, "hello", "hello", 10, 0, 5},   // equal, the other's zero reached past the length
      {5, "hellox", "hello", 10, 0, 5},  // bytes beyond the length are absent
      {5, "hello", "help", 10, -1, 3},   // 'l' < 'p'
      {3, "abc", "abcd", 10, -1, 3},     // the text ends first
      {4, "abcd", "abc", 10, 1, 3},      // the other ends first
      {5, "hello", "help", 3, 0, 3},     // only n bytes are compared
      {0, "", "", 4, 0, 0},
      {2, "\xe9z", "ez", 4, 1, 0},  // bytes compare unsigned
  };
  for (const Case &c : cases) {
    int32_t position = -1;
    int d = sym_text_compare(c.length, c.text, c.other, c.n, &position);
    EXPECT_EQ((d > 0) - (d < 0), c.sign) << c.text << " / " << c.other;
    EXPECT_EQ(position, c.position) << c.text << " / " << c.other;
  }
  int32_t position = 0;
  EXPECT_EQ(sym_text_compare(1, "b", "a", 1, &position), 'b' - 'a');
}

TEST(SupportTable, FloatingPointFaultFilter) {
  for (int code : {int(FPE_INTDIV), int(FPE_FLTOVF), int(FPE_FLTUND), int(FPE_FLTDIV)})
    EXPECT_EQ(vm_fpe_filter(code), -1) << code;
  for (int code :
       {int(FPE_INTOVF), int(FPE_FLTINV), int(FPE_FLTRES), int(FPE_FLTSUB), int(SI_USER), int(SI_TKILL), 0})
    EXPECT_EQ(vm_fpe_filter(code), 0) << code;
}

// A real division by zero under the 4GL masks: the shell's SIGFPE handler classifies it as the
// process's fault, reports it through the fatal error and resumes at the interpreter's point;
// a SIGFPE sent by a program is not.
sigjmp_buf resume_point;
std::vector<std::string> fatal_texts;

TEST(SupportSignal, FloatDivideByZeroBecomesTheProcessFatalError) {
  ntv_test::Saved saved(vm_process_services);
  fatal_texts.clear();
  vm_process_services.current = [](VmProcessInfo *out) {
    *out = VmProcessInfo{};
    out->pid = 5;
    out->object = "otsprc0021";
    return true;
  };
  vm_process_services.fatal = [](const char *text) { fatal_texts.push_back(text); };
  vm_process_services.fault_resume = [] { siglongjmp(resume_point, 1); };
  // The path of a SIGFPE that is not the process's lists the processes before the shell stops.
  vm_process_services.dump_list = [] { siglongjmp(resume_point, 2); };
  al_text_defaults(vm_message_table);
  install_fpe_handler();
  volatile double zero = 0.0;
  volatile double result = 0.0;
  int how = sigsetjmp(resume_point, 1);
  if (how == 0) {
    al_fp_init();  // division by zero and overflow trap, as in the shell
    result = 1.0 / zero;
    ADD_FAILURE() << "no SIGFPE: " << result;
  }
  EXPECT_EQ(how, 1);
  // A SIGFPE sent by a program (si_code SI_TKILL) is no 4GL fault: no fatal error, the shell's end.
  install_fpe_handler();
  how = sigsetjmp(resume_point, 1);
  if (how == 0) {
    raise(SIGFPE);
    ADD_FAILURE() << "raise returned";
  }
  EXPECT_EQ(how, 2);
  fedisableexcept(FE_ALL_EXCEPT);
  feclearexcept(FE_ALL_EXCEPT);
  std::signal(SIGFPE, SIG_DFL);
  ASSERT_EQ(fatal_texts.size(), 1u);
  EXPECT_EQ(fatal_texts[0], "float exception in 'otsprc0021'");
}

}  // namespace
