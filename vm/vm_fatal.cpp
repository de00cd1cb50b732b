// vm_fatal, the message texts of the virtual machine and the defaults of
// its hooks (trace writer, message channel, text, dictionary and debugger facts, the debugger's
// and profiler's hooks of the calls).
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
#include "vm/vm_builtin_api.h"
#include "vm/vm_call_hooks.h"
#include "vm/vm_frame.h"
#include "vm/vm_interp.h"
#include "vm/vm_loader.h"
#include "vm/vm_object.h"
#include "vm/vm_process_seam.h"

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
bool in_fatal = false;
}  // namespace

namespace {
bool no_resume(proc_header *, vm_resume_point *) { return false; }
void no_step(proc_header *) {}
void no_xml_log(proc_header *, const char *) {}
void no_line(int32_t, const char *) {}
void no_breakpoints(object_in_process *) {}
void no_stack_trace(int, const char *, const function_record *) {}
void no_prof_call(const function_record *) {}
void no_prof_return(adres_entry *) {}
int32_t version_unknown(const object_in_process *) { return 0; }
const char *no_value_text(const vm_symbol *) { return ""; }
void no_section_on(int) {}
void no_section_off(const char *, int, const char *) {}
void no_section_off_session(int32_t, const char *, int, const char *) {}

// The name of the routine that runs in a frame: its SUB_TEXT names its function record.
const char *frame_function_name(const adres_entry *f) {
  const object_in_process *o = f->frame_object ? f->frame_object : vm_regs.cur_object;
  if (!o || !f->entry_pc || !o->code || f->entry_pc < o->code) return "unknown";
  const uint8_t *e = f->entry_pc;
  uint32_t size = o->core && o->core->header ? o->core->header->sect[2].size : 0;
  if (size < 7 || uint64_t(e - o->code) > size - 7 || *e != SUB_TEXT) return "unknown";
  uint32_t fn = (uint32_t(e[5]) << 8) | e[6];
  if (!o->functions || fn >= uint32_t(o->nfunctions) || !o->functions[fn].name || !*o->functions[fn].name)
    return "unknown";
  return o->functions[fn].name;
}
}  // namespace

VmCallHooks vm_call_hook_defaults() {
  return {no_xml_log,     no_resume,    no_step,       no_line,         no_breakpoints,
          no_stack_trace, no_prof_call, no_prof_return, version_unknown, no_value_text,
          no_section_on,  no_section_off, no_section_off_session};
}
VmCallHooks vm_call_hooks = vm_call_hook_defaults();
int32_t vm_logging_state = 0;

bool vm_fatal_location(char *out, unsigned size) {
  proc_header *p = cur_proc;
  adres_entry *f = frame_top();
  if (!p || !f) return false;
  const char *main_name = p->proc_objects && p->proc_objects->oip ? p->proc_objects->oip->name : p->object_name;
  const object_in_process *running = vm_regs.cur_object;
  bool other = running && p->proc_objects && running != p->proc_objects->oip;
  const char *lead, *builtin;
  if (!vm_regs.cur_builtin) {
    lead = "last function:";
    builtin = vm_regs.last_builtin ? builtin_name_of(vm_regs.last_builtin, -1) : "";
  } else {
    lead = "";
    builtin = builtin_name_of(vm_regs.cur_builtin, -1);
  }
  std::snprintf(out, size, "Can not continue in %s%s%s (%s)[%s%s]", main_name ? main_name : "",
                other ? " in DLL: " : "", other && running->name ? running->name : "", frame_function_name(f), lead,
                builtin);
  return true;
}

void vm_vfatal(const char *format, va_list ap) {
  if (in_fatal) return;  // a fatal error raised while one is reported is dropped
  in_fatal = true;
  // Multibyte characters of the format must not act as directives: masked, formatted, unmasked.
  char masked[1024], formatted[1024], buf[1024];
  al_text.mask_percent(sizeof masked, format, masked, 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(formatted, sizeof formatted, masked, ap);
#pragma GCC diagnostic pop
  al_text.mask_percent(sizeof buf, formatted, buf, 0);

  proc_header *p = cur_proc;
  vm_call_hooks.xml_log_add_message(p, buf);
  vm_message(4, "%s", buf);
  char where[600];
  bool framed = vm_fatal_location(where, sizeof where);
  if (framed) vm_message(4, "%s", where);

  int32_t saved_state = vm_logging_state;
  vm_logging_state = 2;
  Log_mesg_header("Process state:", LOG_FILE, "mul_fun", 472);
  Log_mesg_cont("FATAL ERROR: %s\n", buf);
  if (framed) Log_mesg_cont("%s\n", where);
  if (p) vm_process_services.dump_current();
  Log_mesg_trailer();
  vm_logging_state = saved_state;

  if (p) {
    p->fatal_count++;
    vm_resume_point rp{};
    if (p->state == PS_INIT) {
      vm_regs.vm_flags |= VM_ABANDON_AT_START;  // a process being created runs on the live block
    } else if (p->state == PS_TERMINATING) {
    } else if (vm_call_hooks.resume_point(p, &rp)) {
      vm_call_hooks.clear_step(p);
      vm_regs.vm_flags &= ~VM_RE_ENTRY;
      vm_regs.vm_flags |= VM_NO_OBJECT_SWITCH;
      vm_regs.pc = rp.pc;
      vm_regs.s_stack_top = rp.s_stack_top;
      vm_regs.a_stack_top = static_cast<adres_entry *>(rp.a_stack_top);
      if (rp.object && rp.object != vm_regs.cur_object) load_object_registers(p, rp.object);
      vm_regs.vm_flags |= VM_REGS_RELOADED;
      bi_end_slice();
    } else if (vm_fatal_end_hook) {
      vm_fatal_end_hook(p);
    } else {
      p->state = PS_ENDED;
    }
  }
  in_fatal = false;
}

void vm_fatal_message(int id, ...) {
  va_list ap;
  va_start(ap, id);
  vm_vfatal(id >= 0 && id < VM_MSG_COUNT ? vm_msg(VmMsgId(id)) : "", ap);
  va_end(ap);
}

void vm_fatal(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vm_vfatal(format, ap);
  va_end(ap);
}
