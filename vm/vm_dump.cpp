// The process dump, the process list with the screen dump, the symbol trace line, and the
// low-memory dump and kill. The allocator's warning only marks the kill; the scheduler's next
// pass makes it (a process is not ended from inside an allocation).
#include "vm/vm_dump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "vm/vm_builtins.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_sched.h"
#include "vm/vm_symbol.h"

namespace {

// Formats process state as text and ends a chosen process when memory runs low. The dump routines
// take a printf-like writer, so the same code serves the message log and the trace. For low
// memory, arming stores one target and sets the allocator's hook, the hook sets a flag, and the
// scheduler's pass acts on that flag by dumping, disarming and ending the target. The target and
// the flag are the only state kept between these calls.
void log_writer(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_writer(const char *format, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  Log_mesg_cont("%s", text);
}
void trace_writer(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace_writer(const char *format, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // The finished text is passed as an argument, not as the format, so a percent sign in a name or
  // a screen line is printed as it stands. Text beyond 4095 characters has been cut by then.
  vm_tracef("%s", text);
}

const char *state_word(int state) {
  switch (state) {
    case PS_INIT: return "Init";
    case PS_RUNNING: return "Run";
    case PS_BLOCKING: return "Block";
    case PS_SLEEPING: return "Sleep";
    case PS_TERMINATING: return "Term";
    default: return "Unknown";
  }
}

// Null while nothing is armed. The pointer is used as it stands when the kill is made, so the
// process must still exist then, or have been disarmed before it went.
proc_header *armed_target = nullptr;
bool kill_pending = false;

// The allocator's one-shot warning: the kill is made by the scheduler's next pass.
void low_memory_warned() { kill_pending = true; }

}  // namespace


void process_dump_to(proc_header *p, VmDumpWriter out) {
  if (!p) return;
  const vm_registers &r = proc_regs(p);
  out("**** S T A R T  Proces Information: ****\n");
  out("Pid %d Parent %d Pstate %s cpu.flags %o name '%s' line %d current_data_lang %d\n", int(p->pid), int(p->ppid),
      state_word(p->state), unsigned(r.vm_flags), p->session, int(r.cur_line), int(p->data_lang));
  out("session code : '%s' pid %d parent %d\n", p->session, int(p->pid), int(p->ppid));
  // The program name stands in only when the object name is empty; with both empty the line is
  // left out.
  if (p->object_name[0]) out("object : '%s'\n", p->object_name);
  else if (p->program[0]) out("object : '%s'\n", p->program);
  if (p->zoom_field[0]) out("zoomed field : '%s'\n", p->zoom_field);
  if (p->ret_zoom_field[0]) out("ret zoomed field : '%s'\n", p->ret_zoom_field);
  if (p->printer[0]) out("default printer : '%s'\n", p->printer);
  out("Objects in process:\n");
  for (proc_object_entry *e = p->proc_objects; e; e = e->next)
    if (e->oip && e->oip->name) out("\t%s\n", e->oip->name);
  out("forms read:\n");
  vm_ui.dump_forms(p, out);
  out("reports:\n");
  vm_ui.dump_reports(p, out);
  out("Tables:\n");
  vm_dbc.dump_tables(p, out);
  out("variables:\n");
  vm_debugger.dump_variables(p, out);
  out("stack trace:\n");
  vm_debugger.stack_trace(p, 0, "", nullptr, out);
  out("**** E N D  Proces Information ****\n");
}

void process_dump(proc_header *p) { process_dump_to(p, log_writer); }

void process_list_dump() {
  trace_writer("**** S T A R T  Proces list: ****\n");
  for (proc_header *p = first_process(); p; p = next_process(p)) process_dump_to(p, trace_writer);
  trace_writer("**** E N D  Proces list ****\n");
  trace_writer("**** S T A R T  Screen dump: ****\n");
  // The main window's text, a trace line per screen line.
  if (const char *screen = vm_ui.screen_text()) {
    // An empty line still gives a trace line, but a final newline adds none: "ab\n\ncd\n" gives
    // "ab", "" and "cd". The last line may lack its newline, and then its length runs to the zero
    // byte.
    for (const char *at = screen; *at;) {
      const char *end = std::strchr(at, '\n');
      int n = end ? int(end - at) : int(std::strlen(at));
      trace_writer("%.*s\n", n, at);
      at += n + (end ? 1 : 0);
    }
  }
  trace_writer("**** E N D  Screen dump ****\n");
}

void dump_symbol(const char *title, const char *file, const vm_symbol *s, int line) {
  if (!s) return;
  vm_tracef("\t\t\tsymbol %s (%p) %s flags '%s' size %d in %s at line %d\n", title ? title : "",
            static_cast<const void *>(s), s->name ? s->name : "", sym_flags_text(s->flags), int(s->sym_size),
            file ? file : "", line);
}

void low_memory_lines(VmDumpWriter out) {
  out("Check MEM in next processes:\n");
  out("   PID   PPID   PGRP SESSION            TICKS FLAGS    S CMP MEM");
  // Each row begins with its newline, because the heading ends without one. The session is padded
  // and cut to 15 characters to keep the columns aligned, and a process without a memory group
  // counts as 0 bytes.
  for (proc_header *p = first_process(); p; p = next_process(p))
    out("\n%6d %6d %6d %-15.15s %8d %08o %c %03d %8d", int(p->pid), int(p->ppid), int(p->pgrp), p->session, int(p->ticks),
        unsigned(proc_regs(p).vm_flags), process_state_letter(p->state), int(p->company),
        int(p->mem_group > 0 ? al_group_used_bytes(p->mem_group) : 0));
  const char *function = nullptr, *object = nullptr;
  char where[256] = "";
  // Without a location from the debugger the text stays empty and the last line ends after its
  // colon.
  if (vm_debugger.location(&function, &object))
    std::snprintf(where, sizeof where, " (%s() in object %s)", function ? function : "", object ? object : "");
  out("\nCurrent location: %s", where);
}

void low_memory_dump() {
  Log_mesg_header("Low Memory", LOG_FILE, "vm_dump", __LINE__);
  low_memory_lines(log_writer);
  Log_mesg_trailer();
}

void low_memory_kill() {
  kill_pending = false;
  // Copied first because disarming clears it. The dump comes before the end of the process so that
  // the list still shows it, and disarming comes before end_process so that allocations made while
  // ending it cannot mark another kill.
  proc_header *p = armed_target;
  low_memory_dump();
  low_memory_disarm();
  if (p) end_process(p, 2);
}

// Arming again replaces the target and drops a kill already marked for the previous one. The hook
// is set each time because the warning comes only once.
void low_memory_arm(proc_header *target) {
  armed_target = target;
  kill_pending = false;
  al_set_low_memory_warning_hook(low_memory_warned);
}

void low_memory_disarm() {
  if (armed_target) al_set_low_memory_warning_hook(nullptr);
  armed_target = nullptr;
  kill_pending = false;
}

proc_header *low_memory_target() { return armed_target; }

// Called by the scheduler at the start of every pass.
void low_memory_pass() {
  // low_memory_kill clears the flag first, so one warning leads to one kill.
  if (kill_pending) low_memory_kill();
}
