// vm_fatal and the message texts of the virtual machine; the trace words, the trace writer and
// the user-message helper over the message door.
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
#include "vm/vm_builtins.h"
#include "vm/vm_seams.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_frame.h"
#include "vm/vm_interp.h"
#include "vm/vm_loader.h"
#include "vm/vm_object.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_sched.h"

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
#ifdef NTV_TEST_SEAMS
void (*end_for_test)(proc_header *p) = nullptr;
#endif

// The end of a process after its fatal error: end_process (reason 0) for a process of the
// process table; one that the scheduler does not know is only marked ended.
void end_after_fatal(proc_header *p) {
#ifdef NTV_TEST_SEAMS
  if (end_for_test) return end_for_test(p);
#endif
  if (find_process(p->pid) == p)
    end_process(p, 0);
  else
    p->state = PS_ENDED;
}
}  // namespace

#ifdef NTV_TEST_SEAMS
void vm_fatal_set_end_for_test(void (*end)(proc_header *p)) { end_for_test = end; }
#endif

void vm_message(int severity, const char *format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  vm_ui.send_message(cur_proc ? cur_proc->pid : 0, severity, buf);
}

namespace {
bool in_fatal = false;
}  // namespace

namespace {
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
  vm_builtins.xml_log_add_message(p, buf);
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
    } else if (vm_debugger.resume_point(p, &rp)) {
      vm_debugger.clear_step(p);
      vm_regs.vm_flags &= ~VM_RE_ENTRY;
      vm_regs.vm_flags |= VM_NO_OBJECT_SWITCH;
      vm_regs.pc = rp.pc;
      vm_regs.s_stack_top = rp.s_stack_top;
      vm_regs.a_stack_top = static_cast<adres_entry *>(rp.a_stack_top);
      if (rp.object && rp.object != vm_regs.cur_object) load_object_registers(p, rp.object);
      vm_regs.vm_flags |= VM_REGS_RELOADED;
      bi_end_slice();
    } else {
      end_after_fatal(p);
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
