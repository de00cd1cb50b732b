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
#ifdef NTV_TEST_SEAMS
// The end of a process after its fatal error, instead of end_process (null: end_process again).
void vm_fatal_set_end_for_test(void (*end)(struct proc_header *p));
#endif
// The shell's logging state word: 2 while vm_fatal writes its log block.
extern int32_t vm_logging_state;
// The "Can not continue in ..." text of the current process, or false without a call frame.
bool vm_fatal_location(char *out, unsigned size);
