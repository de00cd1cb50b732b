// Breakpoints of the current session: line breakpoints in the sources read (and pending ones
// for sources not read yet), the move of a stopped process to another line, and the numbered
// breakpoints: functions, expressions and traces, with their resolution and their events.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/al_expr.h"
#include "base/al_mem.h"
#include "debugger/dbg_core.h"
#include "vm/vm.h"

namespace {

// Null when no session is current. Events and register lookups here go to this process, so a
// caller must first make the right session current with dbg_set_session.
proc_header *session_process() {
  dbg_session *s = dbg_current_session();
  return s ? s->process : nullptr;
}

int post(int32_t number, int32_t code, const char *text) { return post_dbg_event(session_process(), number, code, text); }

const uint8_t *code_end(const object_in_process *o) { return o->code + o->core->header->sect[2].size; }

// The source text of a LINE instruction at pc (false when its operand lies outside the strings).
bool line_source(const object_in_process *o, const uint8_t *pc, const char **text, uint32_t *length) {
  // A LINE instruction is the opcode, a two-byte line number at pc + 1 and a three-byte offset
  // into the strings at pc + 3; at that offset stand a two-byte length and the text.
  const uint8_t *name = o->strings + code_u24(pc + 3);
  // The length field itself must lie inside the strings before it is read; the text after it is
  // checked separately below.
  if (name < o->strings || name + 2 > o->strings_end) return false;
  *length = code_u16(name);
  if (name + 2 + *length > o->strings_end) return false;
  *text = reinterpret_cast<const char *>(name + 2);
  return true;
}

// Compares by length and bytes, because the text in the strings carries its length and is not
// assumed to end in a zero.
bool same_source(const object_in_process *o, const uint8_t *pc, const std::string &name) {
  const char *text;
  uint32_t length;
  return line_source(o, pc, &text, &length) && length == name.size() && std::memcmp(text, name.data(), length) == 0;
}

// Walks o's code: fn(pc) for every whole instruction until it gives true; that pc, or null.
template <typename Fn>
const uint8_t *walk_code(const object_in_process *o, const uint8_t *from, Fn fn) {
  const uint8_t *end = code_end(o);
  for (const uint8_t *pc = from; pc < end;) {
    int n = dbg_instr_length(pc, end);
    // An instruction without a positive length ends the walk; going on would leave pc where it is
    // and loop forever.
    if (n <= 0) break;
    if (fn(pc)) return pc;
    pc += n;
  }
  return nullptr;
}

void *session_alloc(size_t size) { return al_alloc(int32_t(size), AL_DEFAULT | AL_FREEABLE | AL_ZERO); }

// Compiled code goes back through al_free, except the constant codes 0 and 1, which must not be
// freed here. Null is accepted.
void free_expression(YyToken *code) {
  if (code && !yy_code_is_constant(code, 0) && !yy_code_is_constant(code, 1)) al_free(code);
}

// The session's map owns the breakpoint; the caller gets a plain pointer, valid until forget().
// Numbers only count up, so a breakpoint dropped right after its creation leaves a gap. Needs a
// current session.
dbg_breakpoint *new_breakpoint(int kind, const char *text) {
  dbg_session *s = dbg_current_session();
  auto b = std::make_unique<dbg_breakpoint>();
  b->number = s->next_number++;
  b->kind = kind;
  b->text = text ? text : "";
  dbg_breakpoint *raw = b.get();
  s->breakpoints[raw->number] = std::move(b);
  return raw;
}

void forget(dbg_breakpoint *b) { dbg_current_session()->breakpoints.erase(b->number); }

// A trace's resolution (0, 4, 7, 8 or 9) with the given registers.
int resolve_trace(dbg_breakpoint *b, const vm_registers &r) {
  // With a source name, the scope is the function holding the first LINE of that source at or
  // after b->line; without one, it is the function at the current pc. The results: 0 watched, 4
  // still pending, 7 symbol refused, 8 symbol already watched by another trace, 9 same pending
  // request made twice. b changes only on 0.
  object_in_process *o = r.cur_object;
  function_record *f = nullptr;
  if (b->source_name) {
    dbg_source *s = dbg_find_source(b->source_name->c_str());
    if (!s) return 4;
    o = s->object_context;
    const uint8_t *previous = nullptr, *found = nullptr;
    if (o) {
      walk_code(o, o->code, [&](const uint8_t *pc) {
        if (*pc == LINE && int32_t(code_u16(pc + 1)) >= b->line && same_source(o, pc, *b->source_name)) {
          found = pc;
          return true;
        }
        previous = pc;
        return false;
      });
    }
    // A LINE directly behind SUB_TEXT gets no function, so the name is then looked up without a
    // function scope.
    if (found && !(previous && *previous == SUB_TEXT)) f = dbg_function_at(o, found);
  } else if (o) {
    f = dbg_function_at(o, r.pc);
  }
  vm_symbol *v = o ? dbg_lookup_in(o, f, r.proc_externs, b->text.c_str()) : nullptr;
  dbg_session *session = dbg_current_session();
  if (!v) {
    // The variable is unknown as yet, so duplicates can only be told by their request: two traces
    // of "x" without a source give 9 for the second, while the same name at another line stays
    // pending with 4.
    for (auto &[number, other] : session->breakpoints) {
      if (other.get() == b || other->kind != DBG_TRACE || other->text != b->text) continue;
      bool same_source = (!other->source_name && !b->source_name) ||
                         (other->source_name && b->source_name && *other->source_name == *b->source_name &&
                          other->line == b->line);
      if (same_source) return 9;
    }
    return 4;
  }
  // Here the symbol decides, not the text: two requests that lead to one variable count as
  // duplicates even when their source or line differs.
  for (auto &[number, other] : session->breakpoints)
    if (other.get() != b && other->kind == DBG_TRACE && other->watch && other->symbol == v) return 8;
  // The watch: kept by the debugger (the trace check reads it); a damaged symbol refuses it.
  if (!is_valid_symbol(v, 0)) return 7;
  b->symbol = v;
  b->watch = true;
  return 0;
}

}  // namespace

dbg_breakpoint::~dbg_breakpoint() { free_expression(expression); }

// ---- line breakpoints -----------------------------------------------------------------------

int line_has_statement(const dbg_source *s, int32_t line, const uint8_t **at) {
  const object_in_process *o = s->object_context;
  if (!o || !o->code) return 12;
  // A line_count of -1 means the length is not known, so then only the lower bound is checked.
  if (line <= 0 || (s->line_count != -1 && line > s->line_count)) return 1;
  const uint8_t *found = walk_code(o, o->code, [&](const uint8_t *pc) {
    return *pc == LINE && int32_t(code_u16(pc + 1)) == line && same_source(o, pc, s->name);
  });
  if (!found) return 1;
  // Written only on success; on 1 or 12 the caller's pointer keeps its value.
  if (at) *at = found;
  return 0;
}

// Returns 0 when set, 3 when already set and 2 for every failure of line_has_statement, its 12
// included. Looking in the set first keeps line_break_count equal to the number of lines in it.
int line_break_set(dbg_source *s, int32_t line) {
  if (line_set_contains(&s->break_lines, uint32_t(line))) {
    post(line, DBG_EV_LINE_ALREADY, s->name.c_str());
    return 3;
  }
  if (line_has_statement(s, line) == 0) {
    line_set_insert(&s->break_lines, uint32_t(line));
    s->line_break_count++;
    post(line, DBG_EV_LINE_SET, s->name.c_str());
    return 0;
  }
  post(line, DBG_EV_LINE_NO_STATEMENT, s->name.c_str());
  return 2;
}

int line_break_delete(dbg_source *s, int32_t line) {
  if (line <= 0 || (s->line_count != -1 && line > s->line_count)) return 1;
  if (!line_set_remove(&s->break_lines, uint32_t(line))) return 3;
  s->line_break_count--;
  post(line, DBG_EV_LINE_DELETED, s->name.c_str());
  return 0;
}

// Deletes first and sets only when the delete found nothing (3). A line out of range gives 1 and
// is not tried again as a set.
int line_break_toggle(dbg_source *s, int32_t line) {
  int r = line_break_delete(s, line);
  return r == 3 ? line_break_set(s, line) : r;
}

namespace {

void add_pending(const char *file, int32_t line) {
  dbg_current_session()->pending_line_breaks.push_back({file, line});
  post(line, DBG_EV_LINE_PENDING, file);
}

// Goes through the whole list, since add_pending does not look for duplicates: a line made pending
// twice is removed completely, with one event.
bool remove_pending(const char *file, int32_t line) {
  auto &pending = dbg_current_session()->pending_line_breaks;
  bool removed = false;
  for (auto it = pending.begin(); it != pending.end();) {
    if (it->name == file && it->line == line) {
      it = pending.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (removed) post(line, DBG_EV_LINE_DELETED, file);
  return removed;
}

}  // namespace

int line_break_set(const char *file, int32_t line) {
  if (dbg_source *s = dbg_find_source(file)) return line_break_set(s, line);
  add_pending(file, line);
  return 4;
}

// For a source not read yet, 4 says that a pending entry was removed and 3 that there was none.
int line_break_delete(const char *file, int32_t line) {
  if (dbg_source *s = dbg_find_source(file)) return line_break_delete(s, line);
  return remove_pending(file, line) ? 4 : 3;
}

int line_break_toggle(const char *file, int32_t line) {
  if (dbg_source *s = dbg_find_source(file)) return line_break_toggle(s, line);
  if (!remove_pending(file, line)) add_pending(file, line);
  return 4;
}

int goto_line(dbg_source *s, int32_t line) {
  const uint8_t *at = nullptr;
  int r = line_has_statement(s, line, &at);
  if (r != 0) return r;
  proc_header *p = session_process();
  vm_registers &regs = dbg_register_block(p);
  // Only inside the code the process runs: another object's code would run with this one's
  // registers.
  if (s->object_context != regs.cur_object) return 12;
  // Only pc moves; the other registers stay as they are. A process already at that instruction
  // gets no second event.
  if (regs.pc != at) {
    regs.pc = at;
    post(line, DBG_EV_STOPPED, s->name.c_str());
  }
  return 0;
}

// ---- numbered breakpoints ---------------------------------------------------------------------

bool function_break_resolve(dbg_breakpoint *b) {
  proc_header *p = session_process();
  for (object_in_process *o : dbg_objects(p)) {
    if (!o->functions || !o->code) continue;
    const uint8_t *end = code_end(o);
    for (int32_t i = 0; i < o->nfunctions; ++i) {
      function_record &f = o->functions[i];
      // The comparison is exact against b->text, which function_break_set has put in lower case.
      // An entry outside the object's code is passed over, so the walk below starts inside it.
      if (!f.name || b->text != f.name || !f.entry_pc || f.entry_pc < o->code || f.entry_pc >= end) continue;
      b->object = o;
      bool past_start = false;
      b->first_line = walk_code(o, f.entry_pc, [&](const uint8_t *pc) {
        if (*pc == SUB_TEXT && past_start) return true;  // the next routine: none of its own
        past_start = true;
        return *pc == LINE;
      });
      if (b->first_line && *b->first_line != LINE) b->first_line = nullptr;
      return true;
    }
  }
  return false;
}

dbg_breakpoint *function_break_set(const char *name) {
  std::string lower = name ? name : "";
  // The cast matters: tolower is undefined for negative char values, such as letters beyond ASCII
  // where char is signed.
  for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  dbg_breakpoint *b = new_breakpoint(DBG_FUNCTION_BREAK, lower.c_str());
  bool resolved = function_break_resolve(b);
  post(b->number, resolved ? DBG_EV_FUNC_SET : DBG_EV_FUNC_PENDING, b->text.c_str());
  return b;
}

dbg_breakpoint *expression_break_set(const char *text) {
  // expr_err is a global that outlives a call, so it is cleared before compiling and again after a
  // failure. Code may come back even though an error was reported; it is then freed and no number
  // is used up.
  expr_err = 0;
  vm_expr_debug_lookup_on();
  YyToken *code = yy_expr_compile(text ? text : "", session_alloc);
  vm_expr_debug_lookup_off();
  if (!code || expr_err != 0) {
    free_expression(code);
    expr_err = 0;
    return nullptr;
  }
  dbg_breakpoint *b = new_breakpoint(DBG_EXPRESSION_BREAK, text);
  b->expression = code;
  post(b->number, DBG_EV_EXPR_SET, b->text.c_str());
  return b;
}

dbg_breakpoint *trace_set(const char *variable, uint16_t halt, const char *check_value, const char *source_name,
                          int32_t line, int *code) {
  dbg_breakpoint *b = new_breakpoint(DBG_TRACE, variable);
  if (source_name) b->source_name = std::make_unique<std::string>(source_name);
  b->line = line;
  *code = resolve_trace(b, dbg_register_block(session_process()));
  // Pending (4) is kept like success. With 7, 8 or 9 the new breakpoint is dropped and null
  // returned, and *code tells why.
  if (*code != 0 && *code != 4) {
    forget(b);
    return nullptr;
  }
  b->halt = halt;
  if (check_value && *check_value) b->check_value = std::make_unique<std::string>(check_value);
  post(b->number, b->watch ? DBG_EV_TRACE_SET : DBG_EV_TRACE_PENDING, b->text.c_str());
  return b;
}

// The event goes out before forget(), which destroys b and its text. The caller's pointer is dead
// afterwards.
void breakpoint_delete(dbg_breakpoint *b) {
  switch (b->kind) {
    case DBG_FUNCTION_BREAK: post(b->number, DBG_EV_FUNC_DELETED, b->text.c_str()); break;
    case DBG_EXPRESSION_BREAK: post(b->number, DBG_EV_EXPR_DELETED, b->text.c_str()); break;
    case DBG_TRACE: post(b->number, DBG_EV_TRACE_DELETED, b->text.c_str()); break;
  }
  forget(b);
}

dbg_breakpoint *breakpoint_find(int32_t number) {
  dbg_session *s = dbg_current_session();
  if (!s) return nullptr;
  auto it = s->breakpoints.find(number);
  return it == s->breakpoints.end() ? nullptr : it->second.get();
}

// Tries the unresolved traces of the running process again, against the live registers in vm_regs.
// A trace that is refused or a duplicate stays in the session but is marked reported, so its event
// comes once; one still pending (4) is tried again at the next call.
void dbg_apply_breakpoints(object_in_process *) {
  if (!dbg_state_of(cur_proc)) return;
  dbg_set_session(cur_proc);
  dbg_session *s = dbg_current_session();
  for (auto &[number, b] : s->breakpoints) {
    if (b->kind != DBG_TRACE || b->watch || b->reported) continue;
    switch (resolve_trace(b.get(), vm_regs)) {
      case 0: post(b->number, DBG_EV_TRACE_RESOLVED, b->text.c_str()); break;
      case 7:
        post(b->number, DBG_EV_TRACE_REFUSED, b->text.c_str());
        b->reported = true;
        break;
      case 8:
      case 9:
        post(b->number, DBG_EV_TRACE_DUPLICATE, b->text.c_str());
        b->reported = true;
        break;
      default: break;
    }
  }
}
