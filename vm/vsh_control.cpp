// The monitor commands (monitor_command, the message-window handler) and the built-ins
// toggle.cpu and vsh.mesg$. Every command is checked against the sender's user id as the kernel
// gives it, never against the user name the record carries.
#include "vm/vsh_control.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_window.h"
#include "base/debug_bits.h"
#include "base/os/os_msgwin.h"
#include "vm/bi_runprog.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_object.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_resources.h"
#include "vm/vm_sched.h"
#include "vm/vsh_state.h"

namespace {

// Executes monitor commands and gives 4GL code switches over tracing and logging. A record from
// the message window is decoded, run by monitor_command under the user id the kernel reports, and
// sent back after its output lines. For resource updates and the process list, toggle.cpu fills
// such a record itself and runs it with the shell's own user id. The writer and its context decide
// where the lines go, while the outcome travels in the record's ok and arg fields.
constexpr const char *kSource = "vsh_ctrl";

// The monitor's listing of the shared-memory object store: not built (no listing).
void no_shm_listing(void (*)(const char *)) {}
void (*shm_listing)(void (*write)(const char *text)) = no_shm_listing;

// The answer's file name. One the field cannot hold whole is not sent cut short, where it would name
// another file: the answer then names none, and the log says why.
void set_arg(monitor_cmd *cmd, const char *name) {
  size_t n = std::strlen(name);
  // A name exactly as long as the field is refused too, since the terminating zero needs a byte.
  if (n >= sizeof cmd->arg) {
    Log_mesg(kSource, __LINE__, "monitor", 0, "The file name %s is too long for the monitor answer", name);
    n = 0;
  }
  std::memcpy(cmd->arg, name, n);
  cmd->arg[n] = 0;
}

void process_list(MonitorLineWriter write_line, void *context) {
  write_line(context, "   PID   PPID   PGRP SESSION            TICKS FLAGS    S CMP MEM\n");
  for (proc_header *p = first_process(); p; p = next_process(p)) {
    // The memory column shows 0 for a process whose mem_group is 0 or below; the group is asked
    // for its size only when the id is positive.
    write_line(context, "%6d %6d %6d %-15.15s %8d %08o %c %03d %8d\n", int(p->pid), int(p->ppid), int(p->pgrp),
               p->session, int(p->ticks), unsigned(p->flags), process_state_letter(p->state), int(p->company),
               int(p->mem_group > 0 ? al_group_used_bytes(p->mem_group) : 0));
    write_line(context, "object: %s\n", p->program);
    if (p->proc_objects) {
      write_line(context, "oic:\n");
      for (proc_object_entry *e = p->proc_objects; e; e = e->next)
        if (e->oip && e->oip->name) write_line(context, "\t%s\n", e->oip->name);
    }
  }
}

// The message program (a 4GL object, resource 3gl_message_prog) shows the text, its one
// argument, in a process of its own; without it the text goes to the log.
void show_message(const char *text) {
  const char *program = three_gl_message_prog;
  proc_header *p = program && *program ? create_process(program, 1, nullptr, nullptr) : nullptr;
  if (!p) {
    Log_mesg(kSource, __LINE__, "monitor", 0, "%s", text);
    return;
  }
  char *argv[] = {const_cast<char *>(text), nullptr};
  vm_process_services.set_process_args(p, 1, argv);
}

// Resource update text: the database layer's set first, then every set.
bool update_resources(const char *text) {
  bool done = false;
  // A return of 0 counts as done, so the general update runs only when there is no database set or
  // that set did not take the text.
  if (AlResourceSet *db = vm_dbc.resources()) done = al_update_resources(text, db) == 0;
  if (!done) done = al_update_resources(text, nullptr) == 0;
  // Set even when the update failed: close_log_file returns early on this flag, so the log file
  // survives the end of the shell.
  option_flags |= VSH_OPT_KEEPLOG;
  return done;
}

}  // namespace

#ifdef NTV_TEST_SEAMS
void vsh_control_set_shm_listing_for_test(void (*listing)(void (*write)(const char *text))) {
  shm_listing = listing ? listing : no_shm_listing;
}
#endif

void monitor_command(monitor_cmd *cmd, MonitorLineWriter write_line, void *context, int64_t sender_uid) {
  if (cmd->user[0])
    write_line(context, "\nCommand %d (arg '%s') issued by user %s\n", int(cmd->command), cmd->arg, cmd->user);
  else
    write_line(context, "\nCommand %d (arg '%s') issued internally\n", int(cmd->command), cmd->arg);
  bool compatible = cmd->version == MONITOR_CMD_VERSION;
  char arg[MONITOR_ARG_SIZE];
  // The record is request and answer in one. After a version mismatch set_arg has already
  // overwritten cmd->arg when the switch runs, so the commands read this copy.
  std::memcpy(arg, cmd->arg, sizeof arg);
  if (!compatible) {
    write_line(context, "Incompatible command version: %d\n", int(cmd->version));
    set_arg(cmd, log_file_name);
    cmd->ok = 0;
  }
  cmd->reserved = 0;
  // Returning here keeps every command from running; the sender still gets the lines written so
  // far and the name of the log file.
  if (sender_uid != int64_t(geteuid())) {
    write_line(context, "No permission\n");
    set_arg(cmd, log_file_name);
    cmd->ok = 0;
    return;
  }
  bool ok = true;
  switch (cmd->command) {
    case 1:
      process_list(write_line, context);
      break;
    case 2: {
      m_help("vsh_control", __LINE__, 0xF);
      std::string report = std::string(al_vse_dir()) + "/log/m_help.log";
      set_arg(cmd, report.c_str());
      break;
    }
    case 3:
      // Read as octal and stored as the whole word, not merged: "17" sets 15, and a text without
      // octal digits sets 0.
      debug_level = uint32_t(std::strtoul(arg, nullptr, 8));
      break;
    case 4: {
      int32_t pid = int32_t(std::atol(arg));
      // A text without a number gives pid 0, which is not looked up and ends as "No such process",
      // the same answer as for the initial process.
      proc_header *p = pid > 0 ? find_process(pid) : nullptr;
      if (!p || p == initial_process) {
        write_line(context, "%d: No such process\n", int(pid));
        ok = false;
      } else {
        end_process(p, 1);
      }
      break;
    }
    case 5:
      for (proc_header *p = first_process(), *n; p; p = n) {
        // The successor is fetched first, so the walk does not depend on p after end_process.
        n = next_process(p);
        if (p != initial_process && p->state != PS_TERMINATING) end_process(p, 1);
      }
      break;
    case 6: {
      // The 32 spare bytes cover the 17 fixed characters of the message and the terminating zero.
      char text[MONITOR_USER_SIZE + MONITOR_ARG_SIZE + 32];
      std::snprintf(text, sizeof text, "Message from %s: '%s'", cmd->user, arg);
      show_message(text);
      break;
    }
    case 7:
      ok = update_resources(arg);
      break;
    default:
      ok = false;
      break;
  }
  // Command 2 has already put the name of its report into arg; the others, failed and unknown ones
  // included, answer with the log file.
  if (cmd->command != 2) set_arg(cmd, log_file_name);
  // A record of another version is still executed, but its ok stays 0 even when the command
  // succeeded.
  cmd->ok = ok && compatible ? 1 : 0;
}

namespace {

struct WindowReply {
  int32_t pid;
};

void send_line(void *context, const char *format, ...) {
  char line[MONITOR_LINE_SIZE];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  // The size includes the terminating zero, so the receiver gets a complete string; vsnprintf has
  // already cut a line that was too long.
  SendMessageToPid(static_cast<WindowReply *>(context)->pid, MONITOR_MSG_LINE, uint32_t(std::strlen(line) + 1), line);
}

void trace_line(void *, const char *format, ...) {
  char line[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  // Passed through "%s" so that a percent sign in the finished line is not taken as a format
  // again.
  vm_tracef("%s", line);
}

// An internal command (from toggle.cpu): the shell's own user, lines to the trace writer.
bool internal_command(int command, const char *arg) {
  // Zeroing leaves the user name empty, which makes monitor_command write "issued internally".
  monitor_cmd cmd{};
  cmd.version = MONITOR_CMD_VERSION;
  cmd.command = command;
  std::snprintf(cmd.arg, sizeof cmd.arg, "%s", arg);
  monitor_command(&cmd, trace_line, nullptr, int64_t(geteuid()));
  return cmd.ok == 1;
}

void memlog_to_trace(const char *line) { vm_tracef("%s", line); }

// Charges the rest of the slice and lets the interpreter switch builds at once.
void switch_build() {
  vm_regs.vm_flags |= VM_SWITCH_BUILD;
  bi_end_slice();
}

int bi_toggle_cpu(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  int32_t action = get_lval(bi_arg(1));
  auto value = [&] { return bi_opt_lval(argc, 2); };
  switch (action) {
    case 0:
    case 1: {
      uint32_t before = debug_level;
      if (action)
        debug_level |= DBG_CPU;
      else
        debug_level &= ~uint32_t(DBG_CPU);
      // Switching costs the rest of the slice, so a call that repeats the current setting does
      // nothing.
      if (debug_level != before) switch_build();
      break;
    }
    case 2:
    case 3:
    case 4: {
      char name[MONITOR_ARG_SIZE] = "", val[MONITOR_ARG_SIZE] = "", text[2 * MONITOR_ARG_SIZE + 2];
      if (argc >= 2) _get_sval(bi_arg(2), name, sizeof name, 0x1);
      if (argc >= 3) _get_sval(bi_arg(3), val, sizeof val, 0x1);
      // The action picks the sign: 2 builds "name=val", 3 "name+val" and 4 "name-val". Without a
      // third argument nothing follows the sign.
      std::snprintf(text, sizeof text, "%s%c%s", name, "=+-"[action - 2], val);
      internal_command(7, text);
      break;
    }
    case 5:
      internal_command(1, "");
      break;
    case 6:
      // This action can only turn the flag on; a value of 0 leaves it as it is.
      if (value()) option_flags |= VSH_OPT_KEEPLOG;
      if (argc >= 3) put_sval(bi_arg(3), log_file_name, -1);
      break;
    case 7:
      if (value()) option_flags |= VSH_OPT_LOGTIME; else option_flags &= ~int32_t(VSH_OPT_LOGTIME);
      break;
    case 8:
      // The hook is in place only during m_help, so that just this report goes to the trace
      // writer.
      al_set_memlog_hook(memlog_to_trace);
      m_help("vsh_control", __LINE__, value());
      al_set_memlog_hook(nullptr);
      break;
    case 9:
      vm_ui.trace_level(value() ? 67 : 1);
      break;
    case 10:
    case 12: {
      int (*sw)(int) = action == 10 ? vm_ui.message_hook : vm_ui.trace_switch;
      // With a third argument the hook is called with -1 instead of 0 or 1, and its result is
      // turned round: 1 stays 1, 0 becomes 2.
      if (argc >= 3)
        put_lval(bi_arg(3), 2 - sw(-1));
      else sw(value() ? 1 : 0);
      break;
    }
    case 11:
      shm_listing(memlog_to_trace);
      break;
    case 13:
      // 4GL code sees the level one higher than it is stored: setting 4 stores 3, and asking gives
      // 4 again. With a third argument the level is only read.
      if (argc >= 3) {
        put_lval(bi_arg(3), trace_level + 1);
      } else {
        trace_level = value() - 1;
        vm_tracef("setting tracelevel to %d\n", int(trace_level));
      }
      break;
    default:
      break;
  }
  return BI_DONE;
}

// The number after `word` in text, when the word is there.
bool number_after(const char *text, const char *word, long *out) {
  // The first match anywhere in the text counts. When no digits follow, strtol gives 0, so
  // "symdebug x" switches symbol debugging off.
  const char *at = std::strstr(text, word);
  if (!at) return false;
  *out = std::strtol(at + std::strlen(word), nullptr, 10);
  return true;
}

int bi_vsh_mesg(int argc) {
  char text[8192] = "";
  // One byte of the buffer is held back for the newline appended next.
  if (argc >= 1) _get_sval(bi_arg(1), text, int(sizeof text) - 1, 0x2);
  std::strcat(text, "\n");
  long n;
  // Stored as given, unlike action 13 of toggle.cpu, which subtracts 1. The keywords are tested
  // independently, so one text can trigger several of them.
  if (number_after(text, "tracelevel ", &n)) trace_level = int32_t(n);
  if (number_after(text, "symdebug ", &n)) {
    if (n)
      debug_level |= DBG_SYM;
    else
      debug_level &= ~uint32_t(DBG_SYM);
  }
  // The signal goes to the shell itself. After a handler that returns, such as the one that only
  // notes SIGTERM, the text is still traced below.
  if (number_after(text, "kill ", &n) && n > 0 && n < NSIG) std::raise(int(n));
  vm_tracef("%s", text);
  return BI_DONE;
}

}  // namespace

// Returns 1 once a record was decoded and answered, whether or not its command succeeded; 0 means
// a different kind of message or a record that could not be decoded, and nothing is sent back.
int32_t vsh_window_message(int32_t sender_pid, uint32_t data_word, void *data, uint32_t size) {
  if (data_word != MONITOR_MSG_RECORD) return 0;
  monitor_cmd cmd;
  if (!monitor_cmd_decode(data, size, &cmd)) {
    Log_mesg(kSource, __LINE__, "monitor", 0, "Monitor command of process %d refused: %u bytes, %zu expected",
             int(sender_pid), unsigned(size), MONITOR_CMD_SIZE);
    return 0;
  }
  WindowReply reply{sender_pid};
  monitor_command(&cmd, send_line, &reply, os_msgwin_sender_uid());
  unsigned char out[MONITOR_CMD_SIZE];
  // Encoded after the command has run, so the record carries the final ok and arg, also when the
  // sender was refused.
  monitor_cmd_encode(cmd, out);
  SendMessageToPid(sender_pid, MONITOR_MSG_RECORD, MONITOR_CMD_SIZE, out);
  return 1;
}

void vm_control_builtins_install() {
  static constexpr bi_row rows[] = {
      {"toggle.cpu", bi_toggle_cpu},
      {"vsh.mesg$", bi_vsh_mesg},
  };
  bi_install("vm", rows);
  // Until this assignment, window messages do not reach the monitor commands through this handler.
  vsh_copydata_handler = vsh_window_message;
}

void vm_shellsrv_builtins_install() {
  vm_runprog_builtins_install();
  vm_control_builtins_install();
}
