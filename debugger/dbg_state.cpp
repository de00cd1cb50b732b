// The per-process debugger state and the per-line hook: creating the state (local or attached
// to a remote debugger), the current session, reading sources, the stop test with its step
// counter and frame limit, the stop itself (a stopped process blocks and runs its LINE again when
// continued), resuming, the debug events and the symbol lookup of the debugger.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/al_hash.h"
#include "base/al_log.h"
#include "debugger/dbg_core.h"
#include "debugger/tdbg.h"
#include "base/al_expr.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// Points into the dbg_process_state of the process set last and owns nothing. While it is null,
// dbg_find_source finds no source and dbg_lookup_symbol falls back to the live registers.
dbg_session *current_session = nullptr;

// The text of the LINE instruction's source-name operand (a counted constant of the strings).
const uint8_t *line_name_operand(const vm_registers &r, const uint8_t *line_pc) {
  // The operand is a 24-bit offset into the object's strings, three bytes into the instruction.
  // Callers pass pc - 6, because the pc has already moved past the LINE when the hook runs.
  return r.obj_strings + code_u24(line_pc + 3);
}

void cmd_print(dbg_process_state *d, const char *text) { tdbg_print(d, text); }

// A missing path and one that is not a regular file both give 0 with *found false, so the caller
// must look at found rather than at the time.
int32_t mtime_of(const std::string &path, bool *found) {
  struct stat st{};
  *found = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  return *found ? int32_t(st.st_mtime) : 0;
}

}  // namespace

bool dbg_lookup_saved_registers = false;

// Overwrites p->dbg_state without looking at it, so callers check first that the process has no
// state yet.
dbg_process_state *dbg_create_state(proc_header *p, bool remote) {
  auto *d = new dbg_process_state;
  d->session.process = p;
  d->group_id = p->pid;
  if (remote) d->flags |= DBG_REMOTE;
  p->dbg_state = d;
  return d;
}

// Refuses a process that already has a state, local or remote. The state must exist before the
// event is posted, since post_dbg_event drops events of processes that are not marked remote.
int dbg_attach(proc_header *p, int remote) {
  if (!p || p->dbg_state) return 0;
  dbg_create_state(p, remote != 0);
  post_dbg_event(p, remote, DBG_EV_ATTACHED, "attached");
  return 1;
}

// Only a remote attachment passes from parent to child. The child of a locally debugged process
// gets its own state at its first LINE.
void dbg_process_created(proc_header *child) {
  proc_header *parent = child ? find_process(child->ppid) : nullptr;
  if (parent && dbg_is_remote(parent)) dbg_attach(child, 1);
}

vm_registers &dbg_register_block(proc_header *p) { return proc_regs(p); }

bool dbg_is_remote(const proc_header *p) {
  dbg_process_state *d = dbg_state_of(p);
  return d && (d->flags & DBG_REMOTE);
}

// Returns the process of the session before, so that a caller can put it back. A process without
// debugger state leaves no current session.
proc_header *dbg_set_session(proc_header *p) {
  proc_header *previous = current_session ? current_session->process : nullptr;
  dbg_process_state *d = dbg_state_of(p);
  current_session = d ? &d->session : nullptr;
  return previous;
}

dbg_session *dbg_current_session() { return current_session; }

// With both fields zero, stop_test stops at the next LINE it sees.
dbg_process_state *dbg_clear_step(proc_header *p) {
  dbg_process_state *d = dbg_state_of(p);
  if (d) {
    d->step_count = 0;
    d->step_frame = 0;
  }
  return d;
}

// Resumes a stopped process. A positive step count is in lines and a negative one in breakpoint
// hits: count 3 stops at the third LINE, while with kind 1 it becomes -3 and stops at the third
// break line. A nonzero frame keeps lines of deeper calls from counting.
int dbg_continue(proc_header *p, int32_t count, int kind, uintptr_t frame) {
  dbg_process_state *d = dbg_state_of(p);
  if (!d || !(d->flags & DBG_STOPPED) || (proc_regs(p).vm_flags & VM_NO_OBJECT_SWITCH)) return 0;
  int32_t n = count < 0 ? -count : count;
  d->step_count = kind == 1 ? -n : n;
  d->step_frame = frame;
  d->flags &= ~DBG_STOPPED;
  // Only a process blocked for a remote client needs waking. Its LINE then runs again, finds
  // DBG_STOPPED off, and stop_handler lets it go on.
  if (p->state == PS_BLOCKING) make_running(p);
  post_dbg_event(p, 0, DBG_EV_CONTINUE, "continue");
  return 1;
}

// One step limited to the caller's frame. With the stack top at base + 2 the limit is base + 1, so
// lines are passed over until the current frame is gone. At the bottom of the stack the limit is
// 0, which makes it a plain single step.
int dbg_return(proc_header *p) {
  vm_registers &r = proc_regs(p);
  uintptr_t caller = r.a_stack_top && r.a_stack_top > r.a_stack_base ? uintptr_t(r.a_stack_top - 1) : 0;
  return dbg_continue(p, 1, 0, caller);
}

int dbg_kill(proc_header *p) {
  if (!dbg_state_of(p)) return 0;
  end_process(p, 1);
  return 1;
}

// ---- events ----------------------------------------------------------------------------------

int post_dbg_event(proc_header *p, int32_t number, int32_t code, const char *text) {
  // A result of 0 tells the caller that no client was informed; apply_pending then prints the
  // message on the terminal instead.
  if (!dbg_is_remote(p)) return 0;
  int32_t event[VMS_EVENT_LONGS] = {VMS_EVENT_TYPE, p->pid, code, number};
  vms_send_message_from(p, event, VMS_EVENT_LONGS, text ? text : "", -1, 0, "vms.debug", 0);
  return 1;
}

// ---- sources ---------------------------------------------------------------------------------

dbg_source *dbg_find_source(const char *name) {
  // Finds only sources already loaded in the current session, so dbg_set_session has to come
  // first; load_source does the reading.
  if (!current_session || !name) return nullptr;
  auto it = current_session->sources.find(name);
  return it == current_session->sources.end() ? nullptr : it->second.get();
}

namespace {

// Runs after each newly loaded source, which may be what an unresolved function breakpoint or a
// line breakpoint on a source not yet seen was waiting for.
void apply_pending(dbg_process_state *d, dbg_source *s) {
  dbg_session &session = d->session;
  for (auto &[number, b] : session.breakpoints) {
    if (b->kind != DBG_FUNCTION_BREAK || b->object || !function_break_resolve(b.get())) continue;
    if (!post_dbg_event(session.process, b->number, DBG_EV_FUNC_RESOLVED, b->text.c_str())) {
      char text[600];
      std::snprintf(text, sizeof text, "\n\r [%d] stop in %s", int(b->number), b->text.c_str());
      cmd_print(d, text);
    }
  }
  for (auto it = session.pending_line_breaks.begin(); it != session.pending_line_breaks.end();) {
    if (it->name != s->name) {
      ++it;
      continue;
    }
    // A nonzero result means that no statement was found at that line. The entry is erased below
    // either way, so a pending line is tried once.
    if (line_break_set(s, it->line) != 0 && !(d->flags & DBG_REMOTE)) {
      char text[600];
      std::snprintf(text, sizeof text, "\n\r \a%s: No statement found at %d", "pending break", int(it->line));
      cmd_print(d, text);
    }
    it = session.pending_line_breaks.erase(it);
  }
}

dbg_source *load_source(dbg_process_state *d, const char *name) {
  dbg_session &session = d->session;
  // After a failure dbg_debug_line does not remember the source name and comes back here at the
  // next LINE. This set keeps that from touching the file system each time.
  if (session.unavailable_sources.count(name)) return nullptr;
  bool remote = d->flags & DBG_REMOTE;
  std::string path = source_file_path(name);
  bool found = false;
  int32_t mtime = mtime_of(path, &found);
  std::string text;
  // For a remote session only the file's existence and time are checked; its text is neither read
  // nor split into lines.
  if (found && !remote) {
    std::ifstream in(path, std::ios::binary);
    // A file that exists but cannot be opened is treated like a missing one.
    found = bool(in);
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  if (!found) {
    session.unavailable_sources.insert(name);
    if (!d->source_missing && !remote) {
      char line[600];
      std::snprintf(line, sizeof line, "\n\r \a%s: Source file not found", name);
      cmd_print(d, line);
    }
    d->source_missing = true;
    d->redraw = true;
    return nullptr;
  }
  object_in_process *o = vm_regs.cur_object;
  // An object without a recorded time gives no warning.
  if (o && o->core && o->core->mtime && o->core->mtime < mtime) {
    char line[600];
    std::snprintf(line, sizeof line, "\r\n \aWARNING: Source file \"%s\" more recent than object file.", name);
    cmd_print(d, line);
  }
  auto s = std::make_unique<dbg_source>();
  s->name = name;
  s->object_context = o;
  if (!remote) {
    // The line index points into this one buffer, so the buffer has to live as long as the index.
    // Each newline becomes a terminator, and the extra byte ends a last line that has none.
    s->text = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(s->text.get(), text.data(), text.size());
    s->text[text.size()] = 0;
    char *at = s->text.get(), *end = at + text.size();
    s->line_count = 0;
    // "a\nb" and "a\nb\n" both give two lines, because the loop ends when a final newline brings
    // it to the end. An empty file gives none.
    while (at < end) {
      s->line_index.push_back(at);
      s->line_count++;
      char *nl = static_cast<char *>(std::memchr(at, '\n', size_t(end - at)));
      if (!nl) break;
      *nl = 0;
      at = nl + 1;
    }
  }
  post_dbg_event(session.process, 0, DBG_EV_SOURCE, name);
  // Taken before the move empties s. It stays valid because the map holds the source through a
  // unique_ptr.
  dbg_source *raw = s.get();
  session.sources[name] = std::move(s);
  apply_pending(d, raw);
  d->redraw = true;
  return raw;
}

// The messages of an expression evaluated by the per-line check (the text debugger's error
// reporter shows them in its window; until it is there, the trace).
int trace_message(const char *message) {
  vm_tracef("%s\n", message);
  return 0;
}

// The text debugger's per-line check of the numbered breakpoints: a function breakpoint fires
// at its function's first LINE, an expression breakpoint when its expression is true.
void check_breakpoints(dbg_process_state *d, const uint8_t *line_pc) {
  // The loop does not end at the first hit, so several breakpoints can fire and report on the same
  // line.
  for (auto &[number, b] : d->session.breakpoints) {
    bool fired = false;
    // Compares instruction addresses, so it fires each time the function's first LINE runs. An
    // unresolved breakpoint has no first_line and is passed over.
    if (b->kind == DBG_FUNCTION_BREAK && b->first_line && b->first_line == line_pc) {
      fired = true;
      post_dbg_event(d->session.process, b->number, DBG_EV_FUNC_HIT, b->text.c_str());
    } else if (b->kind == DBG_EXPRESSION_BREAK && b->expression) {
      // The hook and the debugger's lookup mode are in place only during the evaluation. Clearing
      // expr_err afterwards keeps a failing expression from leaving its error to the program being
      // debugged.
      int (*saved)(const char *) = yy_message_hook;
      yy_message_hook = trace_message;
      vm_expr_debug_lookup_on();
      fired = yy_expr_eval_bool(b->expression, 0) != 0;
      vm_expr_debug_lookup_off();
      yy_message_hook = saved;
      expr_err = 0;
      if (fired) post_dbg_event(d->session.process, b->number, DBG_EV_EXPR_HIT, b->text.c_str());
    } else if (b->kind == DBG_TRACE && b->watch && b->symbol) {
      // The watch: the value's text against the one seen at the last check.
      std::string now = dbg_value_text(b->symbol);
      // The first check only records the value; a change can be seen from the second one on.
      if (!b->last_value) {
        b->last_value = std::make_unique<std::string>(now);
        continue;
      }
      if (now == *b->last_value) continue;
      *b->last_value = now;
      bool remote = d->flags & DBG_REMOTE;
      if (!remote) {
        int32_t counter = 0;
        dbg_print_variable(d, &counter, dbg_plain_symbol_name(b->symbol), 0);
      }
      // A halt watch stops at any change, one with check_value only when the new text equals it.
      // Other watches just show the change and let the process run.
      bool stop = b->halt || (b->check_value && *b->check_value == now);
      if (stop) {
        d->step_count = 0;
        dbg_message(d, 35, b->number, dbg_plain_symbol_name(b->symbol));
        post_dbg_event(d->session.process, b->number, b->halt ? 54 : 53, b->halt ? b->text.c_str() : now.c_str());
      }
      if (!remote) dbg_recentre(d);
      continue;
    }
    if (fired) {
      // A zero count is what stop_test, running on after this check, takes as a stop once its
      // frame limit allows it.
      d->step_count = 0;
      if (!(d->flags & DBG_REMOTE)) {
        char text[1200];
        std::snprintf(text, sizeof text,
                      b->kind == DBG_FUNCTION_BREAK ? "[%d] stopped in %s" : "[%d] stopped on \"%s\"", int(b->number),
                      b->text.c_str());
        tdbg_line(d, text);
        dbg_recentre(d);
      }
    }
  }
}

bool stop_test(dbg_process_state *d, int32_t line) {
  // Has to run before the counter is looked at, since a breakpoint that fires works by setting
  // step_count to zero.
  if (!d->session.breakpoints.empty()) check_breakpoints(d, vm_regs.pc - 6);
  uintptr_t frame = uintptr_t(vm_regs.a_stack_top);
  if (d->step_frame != 0) {
    // The call stack grows upwards, so a higher top means a deeper call than the one being stepped
    // in.
    if (d->step_frame < frame) return false;
    if (d->step_count > 0) d->step_count--;
    if (d->step_count != 0) return false;
    // The count is used up in the wanted frame, so the limit is dropped and the zero count below
    // stops the process.
    d->step_frame = 0;
  }
  if (d->source && line_set_contains(&d->source->break_lines, uint32_t(line))) {
    if (!(d->flags & DBG_REMOTE)) {
      char text[600];
      std::snprintf(text, sizeof text, "\n\r Breakpoint hit at %d in %s", int(line), d->source->name.c_str());
      cmd_print(d, text);
    }
    // A negative count moves towards zero with each break line: -2 becomes -1 and runs on, and the
    // next hit stops. With a line count pending, a break line ends the stepping at once.
    if (d->step_count < 0) d->step_count++;
    else d->step_count = 0;
  }
  if (d->step_count == 0) return true;
  if (d->step_count > 0 && --d->step_count == 0) return true;
  return false;
}

// A stopped process: its LINE instruction runs again while it stays stopped. One attached to a
// remote debugger blocks until the client continues it; a local one hands one input event per
// call to the text debugger and gives up its time slice between them.
void stop_handler(dbg_process_state *d, int32_t line) {
  if (!(vm_regs.vm_flags & VM_RE_ENTRY)) d->flags &= ~DBG_FIRST;
  if (!(d->flags & DBG_REMOTE) && (d->flags & DBG_STOPPED)) {
    dbg_command_loop(d, d->source, line);
    // A command may have ended the process or made another one current, so the slice is given up
    // only if this state still belongs to cur_proc.
    if (cur_proc && dbg_state_of(cur_proc) == d && (vm_regs.vm_flags & VM_RE_ENTRY)) bi_end_slice();
    return;
  }
  // The process was continued since its last LINE. Clearing VM_RE_ENTRY lets this LINE complete
  // instead of running again.
  if (!(d->flags & DBG_STOPPED)) {
    vm_regs.vm_flags &= ~VM_RE_ENTRY;
    return;
  }
  vm_regs.vm_flags |= VM_CPU_ENTRY | VM_RE_ENTRY;
  bi_end_slice();
  if (cur_proc->state == PS_RUNNING) make_blocking(cur_proc);
}

// A command wrote its output into the spool file: the viewer shows it, and the stopped process
// sleeps until the viewer has ended (the end of a child of its group wakes it; its LINE then
// runs again and the next input event is read). A viewer that cannot be started leaves the
// process at its prompt: nothing would wake it.
void start_spool_viewer(dbg_process_state *d, proc_header *p) {
  // A copy, because the argument array needs writable characters.
  std::string name = *d->spool_name;
  proc_header *viewer = create_process(TDBG_SPOOL_VIEWER, 1, nullptr, nullptr);
  if (!viewer) return;
  char *args[] = {name.data(), nullptr};
  if (vm_process_services.set_process_args) vm_process_services.set_process_args(viewer, 1, args);
  bi_end_slice();
  if (p->state == PS_RUNNING) make_sleeping(p);
}

}  // namespace

void dbg_debug_line(int32_t line, const char *) {
  proc_header *p = cur_proc;
  if (!p) return;
  dbg_process_state *d = dbg_state_of(p);
  bool attached = d && (d->flags & DBG_REMOTE);
  // Without a remote client, debugging needs a server with a user interface and an enabled
  // debugger. An attached process skips both conditions.
  if (!attached && (server_type == VSH_SERVER_NO_UI || disable_debugger != 0)) return;
  if (!d) {
    d = dbg_create_state(p, false);
    cmd_print(d, "\r\n\x1b" "4\x8c Type \"help\" or \"?\" for command reference\x8b\x1b" "0");
  }
  // Set at each LINE, since other processes may have run in between and the source lookup below
  // uses the current session.
  dbg_set_session(p);
  const uint8_t *name = line_name_operand(vm_regs, vm_regs.pc - 6);
  bool reentry = vm_regs.vm_flags & VM_RE_ENTRY;
  if (!reentry) {
    // Comparing the operand's address avoids building a string at each line; only a different
    // constant leads to a lookup.
    if (name != d->last_source_name) {
      std::string text(reinterpret_cast<const char *>(name + 2), code_u16(name));
      dbg_source *s = dbg_find_source(text.c_str());
      if (!s) s = load_source(d, text.c_str());
      if (!s) return;
      d->source = s;
      d->last_source_name = name;
      d->top_line = 0;
      d->redraw = true;
    } else if (!d->source) {
      if (vm_regs.vm_flags & VM_NO_OBJECT_SWITCH) vm_ui.error("illegal continue\n", "debug1", 581, "debug_line");
      return;
    }
  }
  // Cleared before any command runs, so a name found after stop_handler was set during this call.
  d->spool_name.reset();
  if (reentry) {
    stop_handler(d, line);
  } else {
    if (!attached) vm_regs.vm_flags |= VM_IN_DEBUGGER;
    if (stop_test(d, line)) {
      post_dbg_event(p, line, DBG_EV_STOPPED, d->source ? d->source->name.c_str() : "");
      d->flags |= DBG_STOPPED;
      stop_handler(d, line);
    }
  }
  if (d->spool_name && cur_proc == p) start_spool_viewer(d, p);
  // Reached with the flag off when the LINE is complete and the process runs on. The position is
  // kept as that of the last line executed.
  if (!(vm_regs.vm_flags & VM_RE_ENTRY)) {
    vm_regs.vm_flags &= ~VM_IN_DEBUGGER;
    d->marker_line = line;
    d->line_pc = vm_regs.pc - 6;
    d->line_symbol_top = vm_regs.s_stack_top;
    d->line_frame = vm_regs.a_stack_top;
    d->line_context = vm_regs.cur_object;
  }
}

// ---- the symbol lookup -----------------------------------------------------------------------

const char *dbg_plain_symbol_name(const vm_symbol *s) {
  // "main.count" gives "count"; a symbol without a name gives an empty string.
  const char *name = s && s->name ? s->name : "";
  const char *dot = std::strrchr(name, '.');
  return dot ? dot + 1 : name;
}

// Searches from the inside out: the function's arguments, its locals, the qualified name in the
// object's hash, the plain name there, and last the externs. A null f skips the function's own
// names.
vm_symbol *dbg_lookup_in(object_in_process *o, const function_record *f, AlHashTable *externs, const char *name) {
  if (!o || !name) return nullptr;
  if (f && f->name) {
    std::string qualified = std::string(f->name) + "." + name;
    dbg_link_block link;
    if (dbg_read_link_block(o, f, &link)) {
      std::vector<uint32_t> declared = link.args;
      declared.insert(declared.end(), link.locals.begin(), link.locals.end());
      for (uint32_t index : declared) {
        vm_symbol *s = o->symbols[index];
        if (slot_is_encoded(o, s)) continue;  // not made yet (the routine never ran)
        if (s->name && (qualified == s->name || std::strcmp(s->name, name) == 0)) return s;
      }
    }
    if (o->symbol_hash)
      if (auto *s = static_cast<vm_symbol *>(al_hash_lookup(o->symbol_hash, qualified.c_str(), 0))) return s;
  }
  if (o->symbol_hash)
    if (auto *s = static_cast<vm_symbol *>(al_hash_lookup(o->symbol_hash, name, 0))) return s;
  return externs ? sym_lookup(externs, name) : nullptr;
}

vm_symbol *dbg_lookup_symbol(const char *name) {
  proc_header *p = current_session ? current_session->process : nullptr;
  // Another process's saved registers are used only while dbg_lookup_saved_registers is set;
  // otherwise the lookup works on the live registers, whichever process the session names.
  const vm_registers &r = (dbg_lookup_saved_registers && p && p != cur_proc) ? p->regs : vm_regs;
  object_in_process *o = r.cur_object;
  return dbg_lookup_in(o, o ? dbg_function_at(o, r.pc) : nullptr, r.proc_externs, name);
}
