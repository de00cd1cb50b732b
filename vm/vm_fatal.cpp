// vm_fatal in its first form, the message texts of the virtual machine and the defaults of
// its hooks (trace writer, message channel, text, dictionary and debugger facts).
#include "vm/vm_fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/al_log.h"
#include "base/al_msg.h"
#include "vm/vm_hooks.h"
#include "vm/vm_process.h"
#include "base/services.h"
#include "vm/vsh_state.h"

proc_header *cur_proc = nullptr;
vm_registers vm_regs{};

uint32_t &vm_trace_word = vsh_debug_flags;
int32_t &vm_trace_level = trace_level;
void (*vm_trace_writer)(const char *text) = nullptr;

void vm_tracef(const char *format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (vm_trace_writer)
    vm_trace_writer(buf);
  else
    std::fputs(buf, stderr);
}

namespace {
void log_message(int32_t pid, int severity, const char *text) {
  Log_mesg("vm", 0, "VM", severity >= 3 ? 0 : 0x80, "%s", text);
}
bool no() { return false; }
bool yes() { return true; }
int one() { return 1; }
const vm_domain *no_domain(const char *) { return nullptr; }
void no_package(const char *) {}
int allowed(const char *) { return 1; }
}  // namespace

void (*vm_message_hook)(int32_t pid, int severity, const char *text) = log_message;
VmTextHooks vm_text_hooks = {no, one, no, yes};
VmDictHooks vm_dict_hooks = {no_domain, no_package, allowed};
void (*vm_dbg_object_loaded)(void *process, int32_t number, int event, const char *name) = nullptr;
void (*vm_fatal_end_hook)(proc_header *p) = nullptr;

void vm_message(int severity, const char *format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  vm_message_hook(cur_proc ? cur_proc->pid : 0, severity, buf);
}

namespace {
const char *msg_text[VM_MSG_COUNT];
bool in_fatal = false;
}  // namespace

AlTextEntry vm_text_table[] = {
    {"MR_NOT_ALLOWED", &msg_text[MR_NOT_ALLOWED], "Not allowed to run %s"},
    {"MR_ILL_OBJ1", &msg_text[MR_ILL_OBJ1], "Illegal object '%s' (error type 1)"},
    {"MR_UNK_PDOM", &msg_text[MR_UNK_PDOM], "Unknown program domain '%s'"},
    {"MR_NO_PERMS", &msg_text[MR_NO_PERMS], "no permission for '%s'"},
    {"MR_E_READNG", &msg_text[MR_E_READNG], "Can't read session or object (%s)"},
    {"MR_UNDEFLBL", &msg_text[MR_UNDEFLBL], "(%s) undefined function"},
    {nullptr, nullptr, nullptr},
};

const char *vm_msg(VmMsgId id) {
  const char *t = msg_text[id];
  return t ? t : vm_text_table[id].default_text;
}

void vm_fatal(const char *format, ...) {
  if (in_fatal) return;  // a fatal error raised while one is reported is dropped
  in_fatal = true;
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  vm_message(4, "%s", buf);
  if (proc_header *p = cur_proc) {
    p->fatal_count++;
    if (p->state == PS_INIT)
      vm_regs.vm_flags |= VM_ABANDON_AT_START;
    else if (p->state != PS_TERMINATING) {
      if (vm_fatal_end_hook)
        vm_fatal_end_hook(p);
      else
        p->state = PS_ENDED;
    }
  }
  in_fatal = false;
}
