// The fatal run-time error of a 4GL process (vm_fatal) in its first form: the message goes out
// at severity 4 and the process is marked ended; the resume point of the debugger and the
// process dump follow with the process issues. Also the shell's replaceable message texts
// (MR_ keys) that the virtual machine reports.
#pragma once
#include <cstdint>

struct AlTextEntry;

void vm_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Installed by the process issue: ends the process (reason 2) instead of the default mark.
extern void (*vm_fatal_end_hook)(struct proc_header *p);

enum VmMsgId {
  MR_NOT_ALLOWED,  // "Not allowed to run %s"
  MR_ILL_OBJ1,     // "Illegal object '%s' (error type 1)"
  MR_UNK_PDOM,     // "Unknown program domain '%s'"
  MR_NO_PERMS,     // "no permission for '%s'"
  MR_E_READNG,     // "Can't read session or object (%s)"
  MR_UNDEFLBL,     // "(%s) undefined function"
  VM_MSG_COUNT
};
const char *vm_msg(VmMsgId id);
extern AlTextEntry vm_text_table[];
