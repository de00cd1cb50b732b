// The fatal run-time error of a 4GL process (vm_fatal): the message to the user and the XML
// log, where the process stood, the "Process state:" log block with the process dump, then the
// debugger's resume point or the end of the process (the shell goes on). Also the shell's
// replaceable message texts (MR_ keys) that the virtual machine reports.
#pragma once
#include <cstdint>

struct AlTextEntry;

void vm_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
#ifdef NTV_TEST_SEAMS
// The end of a process after its fatal error, instead of end_process (null: end_process again).
void vm_fatal_set_end_for_test(void (*end)(struct proc_header *p));
#endif
// The shell's logging state word: 2 while vm_fatal writes its log block.
extern int32_t vm_logging_state;
// The "Can not continue in ..." text of the current process, or false without a call frame.
bool vm_fatal_location(char *out, unsigned size);

enum VmMsgId {
  MR_NOT_ALLOWED,  // "Not allowed to run %s"
  MR_ILL_OBJ1,     // "Illegal object '%s' (error type 1)"
  MR_UNK_PDOM,     // "Unknown program domain '%s'"
  MR_NO_PERMS,     // "no permission for '%s'"
  MR_E_READNG,     // "Can't read session or object (%s)"
  MR_UNDEFLBL,     // "(%s) undefined function"
  MR_NOTARRAY,     // "Not an array"
  MR_TYPEMIS,      // "Type mismatch"
  VM_MSG_COUNT
};
const char *vm_msg(VmMsgId id);
extern AlTextEntry vm_text_table[];
