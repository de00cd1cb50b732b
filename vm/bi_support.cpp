// Support routines of the built-in libraries: variables by name, get_qid, switch_company,
// dd_type_to_sym_flags, the process's slot words, proc_alloc, sym_memory_valid,
// sym_text_compare and the floating-point fault filter of the interpreter.
#include "vm/bi_support.h"

#include <csignal>
#include <cstring>
#include <string>

#include "base/al_hash.h"
#include "base/al_mem.h"
#include "text/tss_locale.h"
#include "vm/vm_args.h"
#include "vm/vm_hooks.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_process.h"
#include "vm/vm_symbol.h"

// Gives the built-in libraries small, mostly independent helpers for symbols, the current process
// and the interpreter. The by-name routines all go through sym_lookup, which gives null for a null
// table or name, so their callers need no check of their own. The process helpers work on cur_proc
// and fall back to a neutral result when there is none. Text reaches a caller's buffer through
// get_sval_copy, which does the cutting and termination.
vm_symbol *sym_lookup(AlHashTable *table, const char *name) {
  if (!table || !name) return nullptr;
  return static_cast<vm_symbol *>(al_hash_lookup(table, name, 0));
}

int put_lval_by_name(AlHashTable *table, const char *name, int32_t value) {
  vm_symbol *s = sym_lookup(table, name);
  if (!s) return 0;
  put_lval(s, value);
  return 1;
}

int32_t get_sval_copy(vm_symbol *s, char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  // Terminated before the symbol is looked at, so each failure below still leaves the caller an
  // empty text. With size 4 and the text "abcdef", n drops from 6 to 3, the buffer holds "abc" and
  // 3 is returned.
  buffer[0] = 0;
  if (!s) return 0;
  const char *text = nullptr;
  int32_t length = 0;
  if (get_sval(&text, s, &length, 0) != 0 || !text || length <= 0) return 0;
  size_t n = size_t(length);
  if (const void *z = std::memchr(text, 0, n)) n = size_t(static_cast<const char *>(z) - text);
  if (n > size - 1) n = size - 1;  // the buffer is full: the rest is cut, never written past it
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  return int32_t(n);
}

int32_t get_sval_by_name(AlHashTable *table, const char *name, char *buffer, size_t size) {
  return get_sval_copy(sym_lookup(table, name), buffer, size);
}

int32_t get_qid(const vm_symbol *s) {
  if (!s) return -1;
  // The upper half of the word is masked off: 0x00020005 gives id 5, and 0x0002FFFF gives the
  // invalid id and so -1.
  int32_t id = int32_t(s->slot_word & 0xFFFF);
  bool valid = id != 0xFFFF;
  if (vm_trace_level >= 3 && (vm_trace_word & 0x10))
    vm_tracef("get_qid(\"%s\") returns id %d %s\n", s->name ? s->name : "", id, valid ? "valid" : "invalid");
  return valid ? id : -1;
}

int32_t switch_company(int32_t company) {
  proc_header *p = cur_proc;
  if (!p) return -1;
  // The session field may fill its 16 bytes without a zero, hence the bounded length; its blank
  // padding is removed before the permission check.
  std::string session(p->session, strnlen(p->session, 16));
  while (!session.empty() && session.back() == ' ') session.pop_back();
  if (!vm_builtins.allowed_to_start_session_in_company(session.c_str(), company)) return -1;
  int32_t previous = p->company;
  p->company = company;
  return previous;
}

uint32_t dd_type_to_sym_flags(int32_t type) {
  switch (type) {
    case 1: case 2: case 3: case 7: case 8: case 9: case 10: case 11: case 12: return SYM_LONG;
    case 4: case 5: return SYM_DOUBLE;
    case 6: case 15: return SYM_STRING;
    case 13: return SYM_COMBINED;
    // The flags of type 14 depend on the store mode at the time of the call, so a result should
    // not be kept across a change of mode.
    case 14: return TSSstore_mode() > 0 ? SYM_STRING : SYM_STRING | SYM_TSS_STRING;
    default: return 0;
  }
}

void set_proc_slot_value(int32_t slot, int32_t value) {
  proc_header *p = cur_proc;
  if (!p || slot < 0 || slot >= VM_PROC_SLOTS) return;
  p->slots[slot] = value;
  if (slot == 0 && vm_trace_level >= 1 && (vm_trace_word & 0x4000) && (vm_trace_word & 0x10)) vm_regs.trace_after = 1;
}

int32_t proc_slot_value(int32_t slot) {
  proc_header *p = cur_proc;
  if (!p || slot < 0 || slot >= VM_PROC_SLOTS) return 0;
  return p->slots[slot];
}

void *proc_alloc(int32_t size) {
  // A negative size is refused here, before it reaches the allocator; the memory belongs to the
  // process's group, not to the caller.
  if (!cur_proc || size < 0) return nullptr;
  return al_alloc(size, AL_BY_ID | AL_ZERO, cur_proc->mem_group);
}

char *proc_strdup(const char *text) {
  if (!cur_proc || !text) return nullptr;
  return al_strdup_in(cur_proc->mem_group, text, AL_BY_ID);
}

bool sym_memory_valid(const vm_symbol *s) {
  if (!s) return false;
  int32_t id = s->malloc_id;
  if (id == -1 || id == -2 || id == -3) return true;
  return id >= 0 && al_group_in_use(id) != 0;
}

int sym_text_compare(int32_t length, const char *text, const char *other, int32_t n, int32_t *position) {
  int32_t i = 0;
  int diff = 0;
  for (; i < n; ++i) {
    // Bytes past length count as zero, so a shorter text sorts first: "ab" with length 2 against
    // "abc" differs at position 2 with 0 - 99 = -99. Both sides are read as unsigned, so bytes
    // above 127 sort after ASCII.
    int a = i < length ? static_cast<unsigned char>(text[i]) : 0;
    int b = static_cast<unsigned char>(other[i]);
    if (a != b) {
      diff = a - b;
      break;
    }
    if (b == 0) break;
  }
  if (position) *position = i;
  return diff;
}

int vm_fpe_filter(int si_code) {
  switch (si_code) {
    case FPE_INTDIV:
    case FPE_FLTOVF:
    case FPE_FLTUND:
    case FPE_FLTDIV:
      return -1;
    default:
      return 0;
  }
}
