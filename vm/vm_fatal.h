// The fatal run-time error of a 4GL process (vm_fatal): the message to the user and the XML
// log, where the process stood, the "Process state:" log block with the process dump, then the
// debugger's resume point or the end of the process (the shell goes on). The messages are those
// of the one message table (vm_messages.h).
#pragma once
#include <cstdarg>
#include <cstdint>

#include "vm/vm_messages.h"

// A fatal error of the running 4GL process with the text of a message (its arguments follow).
void vm_fatal_message(int id, ...);
template <typename... Args>
inline void vm_fatal(VmMsgId id, Args... args) {
  vm_fatal_message(int(id), args...);
}
// The same with a text that was made from a message already (passed on from elsewhere).
void vm_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vm_vfatal(const char *format, va_list ap);
// Installed by the process code: ends the process (end_process, reason 2) instead of the
// default mark (state PS_ENDED).
extern void (*vm_fatal_end_hook)(struct proc_header *p);
// The shell's logging state word: 2 while vm_fatal writes its log block.
extern int32_t vm_logging_state;
// The "Can not continue in ..." text of the current process, or false without a call frame.
bool vm_fatal_location(char *out, unsigned size);
