// The one message table of the virtual machine and the shell (vm_messages.inc): every message
// has a key (its catalogue key) and a default text. The shell's catalogue loader replaces the
// texts from the "mr" catalogue in the user's language; -deftext lists the table. A 4GL
// process's fatal errors are raised with their key (vm_fatal(MR_..., ...), vm_fatal.h).
#pragma once

struct AlTextEntry;

enum VmMsgId : int {
#define VM_MESSAGE(key, text) key,
#include "vm/vm_messages.inc"
#undef VM_MESSAGE
  VM_MSG_COUNT
};

// The current text of a message: the catalogue's when one replaced it, else the default.
const char *vm_msg(VmMsgId id);
// The table (ending with a null key) for the catalogue loader and -deftext.
extern AlTextEntry vm_message_table[];
// A message of the table to the user with its severity (vm_message, vm_hooks.h).
void vm_message_key(int severity, int id, ...);
template <typename... Args>
inline void vm_message(int severity, VmMsgId id, Args... args) {
  vm_message_key(severity, int(id), args...);
}
// After a catalogue was loaded: a text whose conversions (%d, %s, ...) differ from its
// default's would read its arguments wrongly; it is logged and the default is used again.
// Returns the number of texts put back.
int vm_messages_check();
