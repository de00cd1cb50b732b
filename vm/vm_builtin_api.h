// What a built-in function's author uses: the handler convention, its arguments (plain and
// optional) and the argument-count check, the argument and result layer (vm_args.h) with the
// multi-language symbols (vm_mlsym.h), the "call me again" wait, the registration table of a
// module installed in one call, memory of the current process, its slot words, global
// variables by name and the company switch.
//
// A handler takes the argument count of the call and returns an int that means nothing: the
// call instruction discards it (handlers return BI_DONE). Results go into the first
// argument's entry (result_lval, result_sval, result_sval_tss); a handler that cannot complete
// yet calls bi_wait and returns, and the call runs again with the same arguments.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "vm/vm_args.h"
#include "vm/vm_builtins.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_process.h"

struct AlHashTable;
struct object_in_process;
struct vm_symbol;

// What every handler returns (the call instruction does not read it).
inline constexpr int BI_DONE = 1;

// ---- arguments --------------------------------------------------------------------------

// The stack entry of argument i (1-based) and its symbol. Valid for i <= argc.
inline sym_stack_entry *bi_arg_entry(int i) { return vm_regs.s_stack_top + (i - 1); }
inline vm_symbol *bi_arg(int i) { return bi_arg_entry(i)->sym; }
// Optional arguments: get_lval / get_dval of argument i when the call passed it, else fallback.
inline int32_t bi_opt_lval(int argc, int i, int32_t fallback = 0) { return argc >= i ? get_lval(bi_arg(i)) : fallback; }
double bi_opt_dval(int argc, int i, double fallback = 0.0);

// The argument-count check that opens a handler: true when the call passed fewer than
// `needed` arguments, after leaving the result the handler gives then (none, a LONG, or the
// empty text). The handler returns at once:
//   if (bi_too_few(argc, 3, -1)) return BI_DONE;
struct bi_empty_text {};
inline constexpr bi_empty_text BI_EMPTY_TEXT{};
inline bool bi_too_few(int argc, int needed) { return argc < needed; }
inline bool bi_too_few(int argc, int needed, int32_t result) {
  if (argc >= needed) return false;
  result_lval(result);
  return true;
}
inline bool bi_too_few(int argc, int needed, bi_empty_text) {
  if (argc >= needed) return false;
  result_sval("", 0);
  return true;
}

// The calling 4GL function's own arguments (the frame at the top of the address stack): their
// count (0 in a process's base frame) and the stack entry of argument n (1-based; null when n
// lies outside 1 .. count).
int bi_caller_argc();
sym_stack_entry *bi_caller_arg_entry(int n);

// ---- waiting ----------------------------------------------------------------------------

// The profiler's sections of the waiting built-ins.
enum bi_wait_section : int {
  BI_NO_SECTION = 0,
  BI_PROCESS_WAIT = 3,  // "3GL process wait": sleep, suspend, wait, wait.and.activate
  BI_ZOOM_WAIT = 4,
  BI_MESSAGE_WAIT = 5,  // buckets and vms messages
};

// Ends the time slice of the running process: the rest of the slice is charged to it.
void bi_end_slice();
// Enters the profiler's section (BI_NO_SECTION: none) without waiting.
void bi_enter_section(int section);
// "Call me again": sets CPU_ENTRY with `flags` (RE_ENTRY by default, so that the next call
// knows it resumes; the handler clears RE_ENTRY when it completes), enters the profiler's
// section and ends the slice. The call instruction then backs up to the call, so the same call
// runs with the same arguments the next time the process runs. The process's state (sleeping,
// blocking) is the handler's choice, made before.
void bi_wait(uint32_t flags = VM_RE_ENTRY, int section = BI_NO_SECTION);
// True while the call resumes after bi_wait (RE_ENTRY set).
inline bool bi_resuming() { return (vm_regs.vm_flags & VM_RE_ENTRY) != 0; }

// ---- registration -----------------------------------------------------------------------

// One row of a module's table: a name of the registry, its handler and, for a name whose
// messages name the running call, the name function.
struct bi_row {
  const char *name;
  builtin_handler handler;
  const char *(*name_function)(int32_t argument) = nullptr;
};

// Installs a module's table. Every name must be in the registry and owned by `owner` (the
// owner column of builtin_names.inc: "vm", "builtins", "ui", "debugger"); otherwise the
// start-up stops: the fault is logged and the shell exits with 1, before anything is installed.
void bi_install(const char *owner, std::span<const bi_row> rows);
// The check alone: null when the table is sound, else the fault ("%s: not a built-in name" or
// "%s: a built-in of %s") in `buffer`.
const char *bi_table_fault(const char *owner, std::span<const bi_row> rows, char *buffer, size_t size);

// ---- the current process ----------------------------------------------------------------

// Zero-filled memory and a text copy in the current process's memory group (freed with it).
void *proc_alloc(int32_t size);
char *proc_strdup(const char *text);

// The process's slot words (set by the socket and form built-ins).
inline constexpr int VM_PROC_SLOTS = 8;
void set_proc_slot_value(int32_t slot, int32_t value);
int32_t proc_slot_value(int32_t slot);

// Global variables by name, in the given symbol table (normally the current process's
// global symbols, vm_regs.proc_externs); sym_lookup is in vm_symbol.h.
// 1 when the symbol was found and set, 0 when the name is unknown.
int put_lval_by_name(AlHashTable *table, const char *name, int32_t value);
// The symbol's raw text (up to its size, stopping at a zero byte) with a zero byte into buffer
// (size bytes with the zero; a longer text is cut): its length. An unknown name or a symbol
// without a text gives the empty text.
int32_t get_sval_by_name(AlHashTable *table, const char *name, char *buffer, size_t size);
int32_t get_sval_copy(vm_symbol *s, char *buffer, size_t size);

// The object of that name in the current process, loaded when it is not (null when it cannot be
// loaded; nothing is reported).
object_in_process *bi_process_object(const char *name);

// The level words of an object's header: the base level word, whether the object has an
// extension header, its version and (version 2) its level word.
struct bi_object_levels {
  uint32_t base_level;
  bool has_ext;
  uint32_t ext_version, ext_level;
};
// Of a loaded object (false for none).
bool bi_object_header_levels(const object_in_process *object, bi_object_levels *out);
// Of the object of that name, its header read for the question and the copy deleted again (false
// when it cannot be read; nothing is reported).
bool bi_object_header_levels_by_name(const char *name, bi_object_levels *out);

// The previous company number, or -1 when the current session may not run in the company.
int32_t switch_company(int32_t company);
