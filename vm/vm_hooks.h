// What the virtual machine's loader needs of the shell and of the text layer: the trace words and trace writer, the run-time message channel, the text-store facts, the
// domain lookup and the permission check. Each is a hook with a plain default, replaced by
// its owner at start-up (listed in docs/ARCHITECTURE.md).
#pragma once
#include <cstdarg>
#include <cstdint>

// Trace word of the shell (the -dbg bits: 0x2 objects, 0x8000 load source, 0x200000 and
// 0x2000000 link traces) and its trace level.
// They are the shell's own words (`debug_level`, `trace_level`).
extern uint32_t &vm_trace_word;
extern int32_t &vm_trace_level;
// Trace writer: one formatted text; default: standard error.
extern void (*vm_trace_writer)(const char *text);
void vm_tracef(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The run-time message channel (the display-server message: severity 1 message, 2 warning,
// 3 error, 4 fatal); default: the log.
extern void (*vm_message_hook)(int32_t pid, int severity, const char *text);
void vm_message(int severity, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Text layer facts.
struct VmTextHooks {
  bool (*multibyte_store)();   // the text store is multibyte (else TSS_STRING is dropped)
  int (*internal_factor)();    // bytes per character of the current locale
  bool (*ml_environment)();    // multi-language environment on (8-byte language header)
  bool (*latin1)();            // the current locale is plain ISO Latin-1
};
extern VmTextHooks vm_text_hooks;

// A data-dictionary domain as the loader uses it.
struct vm_domain {
  uint16_t length;
  uint8_t type;  // 14 = multibyte text
};
struct VmDictHooks {
  // The domain of a full domain name, or null (the package's domains are loaded on first use).
  const vm_domain *(*find_domain)(const char *name);
  void (*load_package_domains)(const char *package);
  // Non-zero when the user's roles allow the object.
  int (*lib_permission)(const char *object_name);
};
extern VmDictHooks vm_dict_hooks;

// The debugger's hook for an object newly loaded into a process.
extern void (*vm_dbg_object_loaded)(void *process, int32_t number, int event, const char *name);
