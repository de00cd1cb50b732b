// The virtual machine's traces and messages: the shell's trace words, the trace writer, the
// user-message helper over the one message door (`vm_ui.send_message`), and the domain record
// of the data dictionary as the loader uses it. The seams of the modules above are in
// vm/vm_seams.h.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "base/services.h"
#include "vm/vm_seams.h"

// Trace word of the shell (the -dbg bits: 0x2 objects, 0x8000 load source, 0x200000 and
// 0x2000000 link traces) and its trace level.
// They are the shell's own words (`debug_level`, `trace_level`).
// (The trace word is bound here, where every reader sees it: a check of it is one load.)
inline uint32_t &vm_trace_word = vsh_debug_flags;
extern int32_t &vm_trace_level;
// Trace writer: one formatted text; default: standard error.
extern void (*vm_trace_writer)(const char *text);
void vm_tracef(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A user message of the current process through the message door (severity 1 message,
// 2 warning, 3 error, 4 fatal).
void vm_message(int severity, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A data-dictionary domain as the loader uses it.
struct vm_domain {
  uint16_t length;
  uint8_t type;  // 14 = multibyte text
};
