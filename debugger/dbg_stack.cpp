// 4GL call frames and values in text: the frame walk, the one-line frame descriptions of the
// trace log and the log message, the stack-trace entry points behind vm_debugger.stack_trace,
// the flow trace around built-in calls, the display text of a value, the VM flags' names, the
// lookup of a source file by its logical name, the current location and the process dump's
// variables.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/al_fs.h"
#include "base/debug_bits.h"
#include "base/al_hash.h"
#include "base/al_log.h"
#include "base/al_path.h"
#include "debugger/dbg.h"
#include "debugger/dbg_core.h"
#include "debugger/tdbg.h"
#include "vm/vm.h"

// ---- code --------------------------------------------------------------------------------------

function_record *dbg_function_at(const object_in_process *o, const uint8_t *pc) {
  // Picks the function with the highest entry_pc that is not above pc: with entries at offsets
  // 0x10 and 0x40, offset 0x45 gives the second. The whole table is scanned, so its order does not
  // matter; entries outside this object's code are skipped.
  if (!o || !o->functions || !o->code) return nullptr;
  const uint8_t *end = o->code + o->core->header->sect[2].size;
  function_record *best = nullptr;
  for (int32_t i = 0; i < o->nfunctions; ++i) {
    function_record &f = o->functions[i];
    if (!f.entry_pc || f.entry_pc < o->code || f.entry_pc >= end || f.entry_pc > pc) continue;
    if (!best || f.entry_pc > best->entry_pc) best = &f;
  }
  return best;
}

int dbg_instr_length(const uint8_t *pc, const uint8_t *end) {
  // CAT_N is measured by its own function; the test pc < end comes first so that the opcode is not
  // read past the code.
  return pc < end && *pc == CAT_N ? cat_n_length(pc, end) : instr_length_bounded(pc, end);
}

bool dbg_line_before(const object_in_process *o, const uint8_t *pc, int32_t *line, std::string *source) {
  if (!o || !o->code || !pc) return false;
  // Instructions differ in length, so the code can only be walked forward from its start; the last
  // LINE at or before pc wins. An instruction without a positive length ends the walk, which would
  // otherwise not advance, and the LINE found so far still counts.
  const uint8_t *end = o->code + o->core->header->sect[2].size, *found = nullptr;
  for (const uint8_t *at = o->code; at < end && at <= pc;) {
    int n = dbg_instr_length(at, end);
    if (n <= 0) break;
    if (*at == LINE) found = at;
    at += n;
  }
  if (!found) return false;
  // A LINE holds its opcode, a two-byte line number and a three-byte offset into the strings,
  // where the name is a two-byte length followed by the text. The first bound must be tested
  // before the length is read.
  const uint8_t *name = o->strings + code_u24(found + 3);
  if (name + 2 > o->strings_end || name + 2 + code_u16(name) > o->strings_end) return false;
  *line = int32_t(code_u16(found + 1));
  source->assign(reinterpret_cast<const char *>(name + 2), code_u16(name));
  return true;
}

bool dbg_read_link_block(const object_in_process *o, const function_record *f, dbg_link_block *out) {
  const uint8_t *end = o->code + o->core->header->sect[2].size, *entry = f->entry_pc;
  if (!entry || entry < o->code || end - entry < 7 || *entry != SUB_TEXT) return false;
  // The displacement counts from the end of the five-byte SUB_TEXT: entry offset 100 and
  // displacement 40 give 145. The sum is made in 64 bits so that a large displacement cannot wrap
  // past the bound test below.
  uint64_t link = uint64_t(entry - o->code) + 5 + code_u32(entry + 1);
  if (link + 10 > uint64_t(end - o->code) || o->code[link] != SUB_LINK) return false;
  const uint8_t *at = o->code + link + 5;
  // Five bytes into SUB_LINK come the counts: one byte for the arguments, two for the locals and
  // two for a third group. With the first five bytes they make up the 10 tested above.
  uint32_t a = at[0], l = code_u16(at + 1), e = code_u16(at + 3);
  at += 5;
  // All three groups must fit, at two bytes an entry, though the third is not read: counts 2, 3
  // and 1 need 12 bytes.
  if (at + 2 * (a + l + e) > end) return false;
  for (uint32_t k = 0; k < a + l; ++k, at += 2) {
    // The top bit of an argument's entry is not part of its index: 0x8003 means symbol 3. Locals
    // use all 16 bits. An index outside the symbol table fails the whole read, and out may then
    // already hold some entries, so it is usable only after true.
    uint32_t index = code_u16(at) & (k < a ? 0x7FFF : 0xFFFF);
    if (index >= uint32_t(o->nsymbols)) return false;
    (k < a ? out->args : out->locals).push_back(index);
  }
  return true;
}

std::vector<object_in_process *> dbg_objects(proc_header *p) {
  std::vector<object_in_process *> out;
  if (!p) return out;
  // The register copy of the list is not kept for the running process: the process record's.
  for (proc_object_entry *e = p == cur_proc && vm_regs.proc_objects ? vm_regs.proc_objects : p->proc_objects; e; e = e->next)
    if (e->oip) out.push_back(e->oip);
  return out;
}

std::vector<dbg_frame> dbg_frames(proc_header *p) {
  std::vector<dbg_frame> out;
  if (!p) return out;
  vm_registers &r = dbg_register_block(p);
  // An empty or missing call stack gives no frames. The entry at a_stack_base itself is not a
  // frame.
  if (!r.a_stack_top || !r.a_stack_base || r.a_stack_top <= r.a_stack_base) return out;
  // The innermost frame stands at the register pc; each outer one stands at the ret_pc of the
  // frame it called, hence the assignment at the end of the loop.
  const uint8_t *pc = r.pc;
  for (adres_entry *f = r.a_stack_top; f > r.a_stack_base; --f) {
    // Numbers count from the outermost frame: with three frames the vector holds 2, 1, 0 in that
    // order.
    dbg_frame d{int32_t(f - r.a_stack_base - 1), f, pc, f->frame_object, nullptr};
    if (d.object) {
      // An exact match on the entry address is preferred; the search by pc is the fallback when no
      // function of the object has that entry.
      for (int32_t i = 0; i < d.object->nfunctions && d.object->functions; ++i)
        if (d.object->functions[i].entry_pc == f->entry_pc) d.function = &d.object->functions[i];
      if (!d.function) d.function = dbg_function_at(d.object, pc);
    }
    out.push_back(d);
    pc = f->ret_pc;
  }
  return out;
}

// ---- values ------------------------------------------------------------------------------------

namespace {

// Bytes outside the printable range as "\xHH" (and '\\' doubled), into at most size - 1 bytes.
void escape_text(const char *text, int32_t length, char *out, size_t size) {
  size_t n = 0;
  for (int32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char piece[8];
    // Only bytes below 0x20 and 0x7F become hex escapes; bytes from 0x80 up pass unchanged.
    if (c < 0x20 || c == 0x7F) std::snprintf(piece, sizeof piece, "\\x%02x", c);
    else if (c == '\\') std::snprintf(piece, sizeof piece, "\\\\");
    else std::snprintf(piece, sizeof piece, "%c", c);
    size_t k = std::strlen(piece);
    // A piece goes in whole or not at all, so an escape is not split, and one byte stays free for
    // the terminator.
    if (n + k >= size) break;
    std::memcpy(out + n, piece, k);
    n += k;
  }
  out[n] = 0;
}

}  // namespace

int format_symbol_value(const vm_symbol *s, char *out) {
  // out must have room for 300 bytes. Validity is tested before the flags are used, and only an
  // invalid symbol gives -1; a symbol without contents is a normal result.
  if (!s || !is_valid_symbol(s, 0)) {
    std::snprintf(out, 300, "*** INVALID SYMBOL %p ***", static_cast<const void *>(s));
    return -1;
  }
  if ((s->flags & SYM_ARRAY) && s->contents) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", s->contents);
    // The address is padded on the left to eight characters.
    size_t n = std::strlen(address);
    std::snprintf(out, 300, "^%s%s", n < 8 ? std::string(8 - n, '0').c_str() : "", address);
    return 0;
  }
  if ((s->flags & (SYM_STRING | SYM_POINTER | SYM_ARRAY)) && !s->contents) {
    std::snprintf(out, 300, "[based and null]");
    return 0;
  }
  if (!s->contents) {
    std::snprintf(out, 300, "[based and null]");
    return 0;
  }
  if (s->flags & SYM_STRING) {
    const char *text = nullptr;
    int32_t length = 0;
    // A failed read is shown as an empty string, "".
    if (get_sval(&text, const_cast<vm_symbol *>(s), &length, 0) != 0 || !text) length = 0;
    int32_t end = 0;
    while (end < length && text[end]) ++end;
    // Up to 128 characters are shown in full; from 129 on, the first 127 are kept and ">" follows
    // the closing quote. Escapes can shorten the text further: the 252-byte buffer holds at most
    // 62 of the four-character ones.
    bool cut = end > 128;
    if (cut) end = 127;
    char escaped[252];
    escape_text(text ? text : "", end, escaped, sizeof escaped);
    std::snprintf(out, 300, "\"%s\"%s", escaped, cut ? ">" : "");
    return 0;
  }
  if (s->flags & SYM_DOUBLE) std::snprintf(out, 300, "%.15g", arg_read_double(s, 0));
  else std::snprintf(out, 300, "%d", int(arg_read_long(s, 0)));
  return 0;
}

std::string vm_flags_text(uint32_t flags) {
  static const struct {
    uint32_t bit;
    const char *name;
  } names[] = {{VM_CPU_ENTRY, "CPU_ENTRY"}, {VM_RE_ENTRY, "RE_ENTRY"}, {VM_DS_RETRY, "DS_RETRY"},
               {VM_AWAIT_EVENT, "AWAIT_EVENT"}, {VM_DS_RESTART, "DS_RESTART"}};
  // Bits without a name in the table are left out, and no known bit gives an empty text. Two set
  // bits give, for example, "CPU_ENTRY|DS_RETRY", in table order.
  std::string out;
  for (const auto &n : names)
    if (flags & n.bit) out += std::string(out.empty() ? "" : "|") + n.name;
  return out;
}

// ---- frame lines -------------------------------------------------------------------------------

namespace {

constexpr size_t kLineMax = 1023;

// "name(arg,arg,...)" after the heading, cut with "..." when the next item would leave fewer than
// five bytes of the 1023.
std::string argument_line(const dbg_frame &f, int detail, const char *heading) {
  std::string line = std::string(heading) + " " + (f.function && f.function->name ? f.function->name : "") + "(";
  dbg_link_block link;
  // When the link block cannot be read, the line is just the name with empty parentheses.
  if (f.object && f.function && dbg_read_link_block(f.object, f.function, &link)) {
    std::vector<uint32_t> all = link.args;
    all.insert(all.end(), link.locals.begin(), link.locals.end());
    bool first = true;
    for (size_t k = 0; k < all.size(); ++k) {
      vm_symbol *s = f.object->symbols[all[k]];
      char value[300];
      // The slot is tested before the symbol is touched: an encoded slot is not passed to the
      // functions that read a symbol.
      if (slot_is_encoded(f.object, s)) std::snprintf(value, sizeof value, "[not made]");
      else format_symbol_value(s, value);
      std::string item;
      const char *name = slot_is_encoded(f.object, s) ? "" : dbg_plain_symbol_name(s);
      if (detail >= 2) {
        if (*name) item = std::string(name) + "=" + value;
        else item = "[<" + std::to_string(k + 1) + "> " + symbol_type_name(s->flags) + "]=" + value;
      } else {
        item = value;
      }
      if (!first) item = "," + item;
      // The five bytes leave room for the "..." and the closing parenthesis. A line of 1000 bytes
      // still takes an item of 18 but not one of 19, and the first item that does not fit ends the
      // list.
      if (line.size() + item.size() + 5 > kLineMax) {
        line += "...";
        break;
      }
      line += item;
      first = false;
    }
  }
  return line + ")";
}

std::string position_text(const dbg_frame &f) {
  int32_t line;
  std::string source;
  // Without a LINE before the pc the position is empty, and the frame line is still written.
  if (!dbg_line_before(f.object, f.pc, &line, &source)) return "";
  return "at " + source + ":" + std::to_string(line);
}

// One frame line in the trace form (1) or the log-message form (2); false: no function (the
// walk stops).
bool write_frame(const dbg_frame &f, int detail, int form, const char *heading, VmDumpWriter out) {
  if (!f.function) return false;
  const char *object = f.object && f.object->name && *f.object->name ? f.object->name : (form == 2 ? "" : "--unknown--");
  if (detail >= 1) {
    std::string args = argument_line(f, detail, heading);
    out(form == 2 ? "   %s, %s (in object %s)\n" : "%s, %s (in object %s)\n", args.c_str(), position_text(f).c_str(),
        object);
  } else {
    out("%s %s() (object %s)\n", heading, f.function->name ? f.function->name : "", object);
  }
  return true;
}

std::string depth_heading(const char *title, int depth) {
  char buf[600];
  // Depth 2 gives "Stack (depth 02): " and three more blanks, so deeper frames are indented
  // further.
  std::string indent(size_t(depth) + 1, ' ');
  std::snprintf(buf, sizeof buf, "%s (depth %02d): %s", title, depth, indent.c_str());
  return buf;
}

}  // namespace

// The full stack of p: "Stack trace:\n", one line per frame headed by its depth, "End Stack
// trace\n"; the framing lines are the caller's when it gives none (p null). With a title only the
// current frame, headed by the title and the stack's depth.
void dbg_stack_trace(proc_header *p, int level, const char *title, const function_record *fn, VmDumpWriter out) {
  proc_header *target = p ? p : cur_proc;
  std::vector<dbg_frame> frames = dbg_frames(target);
  // Levels above 2 count as 2. Level 0 gives bare names, 1 adds values and the position, and 2
  // adds the symbols' names.
  int detail = level >= 2 ? 2 : level;
  if (title && *title) {
    std::string heading = depth_heading(title, int(frames.size()));
    // The caller's function replaces the one found for the innermost frame. Only the local copy of
    // the frame changes, and the cast is there because the field is not const.
    if (fn && !frames.empty()) frames[0].function = const_cast<function_record *>(fn);
    if (!frames.empty()) write_frame(frames[0], detail, 1, heading.c_str(), out);
    else if (fn) out("%s %s() (object %s)\n", heading.c_str(), fn->name ? fn->name : "",
                     vm_regs.cur_object && vm_regs.cur_object->name ? vm_regs.cur_object->name : "--unknown--");
    return;
  }
  // The log-message form is recognised by the writer itself, so a wrapper around Log_mesg_cont
  // would get the trace form.
  int form = out == Log_mesg_cont ? 2 : 1;
  if (p) out("Stack trace:\n");
  for (const dbg_frame &f : frames) {
    // Depths count from 1 at the outermost frame, so three frames are written as 3, 2, 1. A frame
    // without a function ends the list, even if outer frames follow.
    std::string heading = depth_heading("Stack", f.number + 1);
    if (!write_frame(f, detail, form, heading.c_str(), out)) break;
  }
  if (p) out("End Stack trace\n");
}

// ---- the flow trace ------------------------------------------------------------------------------

void dbg_flow_trace(int after, int argc, int result_used) {
  // One start time is shared by all calls. The "before" line prints the elapsed clock itself, the
  // "after" line the milliseconds since the latest "before" call.
  static int64_t started = 0;
  int32_t ms;
  if (!after) {
    started = al_elapsed_ms();
    ms = int32_t(started);
  } else {
    ms = int32_t(al_elapsed_ms() - started);
  }
  const char *tag = after ? "after  fun:" : "before fun:";
  int depth = cur_proc ? int(dbg_frames(cur_proc).size()) : 0;
  std::string indent(size_t(depth) + 2, ' ');
  const char *name = builtin_name_of(vm_regs.cur_builtin, after);
  char header[600];
  std::snprintf(header, sizeof header,
                (vm_trace_word & DBG_FLOW) ? "%8d: Flow:       %s %s %s %s" : "%8d: %s %s %s %s", int(ms), tag,
                indent.c_str(), name ? name : "", "");
  // At trace level 0 neither the arguments nor the returned value are written.
  if (vm_trace_level == 0) {
    vm_tracef("%s()\n", header);
    return;
  }
  std::string line = std::string(header) + "(";
  for (int i = 0; i < argc; ++i) {
    vm_symbol *s = vm_regs.s_stack_top[i].sym;
    char value[300];
    std::string item;
    // After the call the top slot is shown as a placeholder among the arguments; its value appears
    // in the "returns" line below.
    if (after && i == 0) {
      item = "[ tmp sym ]";
    } else if (format_symbol_value(s, value) != 0) {
      // An invalid argument is reported to the user, the trace and the log, then left out of the
      // line; the remaining arguments are still shown. The position in the report counts from 1.
      char report[600];
      std::snprintf(report, sizeof report, "%s vshell function '%s': argument %d %p '%s' is incorrect",
                    after ? "after" : "before", name ? name : "", i + 1, static_cast<void *>(s), "");
      vm_ui.send_message(cur_proc ? cur_proc->pid : 0, 3, report);
      vm_tracef("%s\n", report);
      Log_mesg("debug1", 2558, "vshell function", LOG_FILE, "%s", report);
      continue;
    } else {
      const char *symbol_name = s->name && *s->name ? s->name : "";
      // An unnamed symbol shows its type in brackets from level 3 on. Level 1 prints values alone,
      // level 2 "name=value", and level 3 puts address, octal flags and size in front for strings.
      std::string shown = *symbol_name ? symbol_name : (vm_trace_level >= 3 ? std::string("[") + symbol_type_name(s->flags) + "]" : "");
      if (vm_trace_level >= 3 && (s->flags & SYM_STRING)) {
        char b[700];
        std::snprintf(b, sizeof b, "%p %#o %d %s=%s", s->contents, unsigned(s->flags), int(s->sym_size), shown.c_str(),
                      value);
        item = b;
      } else if (vm_trace_level >= 2) {
        item = shown + "=" + value;
      } else {
        item = value;
      }
    }
    if (i > 0) item = "," + item;
    if (line.size() + item.size() + 5 > kLineMax) {
      line += "...";
      break;
    }
    line += item;
  }
  line += ")";
  vm_tracef("%s,  vshell call %s \n", line.c_str(), vm_flags_text(vm_regs.vm_flags).c_str());
  if (after) {
    // The preset text stays when there is no result symbol. The header is then rebuilt with 0 in
    // the time column.
    char value[300] = "[null sym]";
    if (vm_regs.s_stack_top && vm_regs.s_stack_top->sym) format_symbol_value(vm_regs.s_stack_top->sym, value);
    std::snprintf(header, sizeof header,
                  (vm_trace_word & DBG_FLOW) ? "%8d: Flow:       %s %s %s %s" : "%8d: %s %s %s %s", 0, tag,
                  indent.c_str(), "returns   : (", value);
    vm_tracef("%s)%s\n", header, result_used ? "" : " NOT USED");
  }
}

// ---- sources, the location and the process dump ---------------------------------------------

std::string source_file_path(const char *name) {
  char list[1200];
  const char *tmp = al_vse_tmp_dir(0);
  const char *plain = std::strrchr(name, '/');
  plain = plain ? plain + 1 : name;
  // Candidates in order: the name as given, its last component, and the name under the temporary
  // directory. "a/b.c" with "/tmp" gives "a/b.c;b.c;/tmp/a/b.c".
  std::snprintf(list, sizeof list, "F_SRC:%s;%s;%s/%s", name, plain, tmp ? tmp : "", name);
  std::string tmp_prefix = std::string(tmp ? tmp : "") + "/";
  ExplodeState state{};
  char candidate[256];
  int found = 0;
  while (_explode_fname(candidate, list, "source_file_path", found, &state)) {
    struct stat st{};
    // Only a readable regular file counts; a directory of the same name is passed over.
    bool ok = ::stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate, R_OK) == 0;
    // The temporary directory is everybody's: a source there is read only when it is the user's own.
    if (ok && tmp && *tmp && std::strncmp(candidate, tmp_prefix.c_str(), tmp_prefix.size()) == 0 && st.st_uid != ::geteuid())
      ok = false;
    if (ok) {
      _explode_fname(candidate, list, "source_file_path", 1, &state);
      return std::string(candidate).substr(0, 511);
    }
  }
  // With no match the name comes back unchanged, so the result alone does not show that a file
  // exists.
  return name;
}

bool dbg_location(const char **function, const char **object) {
  object_in_process *o = vm_regs.cur_object;
  // On false neither output is written. On true both point at names that are not copied here, so
  // they are good only as long as the object's records are.
  if (!cur_proc || !o) return false;
  function_record *f = dbg_function_at(o, vm_regs.pc);
  *function = f && f->name ? f->name : " No Function ";
  *object = o->name ? o->name : "";
  return true;
}

void dbg_dump_variables(proc_header *p, VmDumpWriter out) { dbg_dump_variable_values(p, out); }
