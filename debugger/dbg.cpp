// The least stack trace: the frame lines without frames.
#include "debugger/dbg.h"

#include "base/al_log.h"

void log_stack_trace(proc_header *) {
  Log_mesg_cont("Stack trace:\n");
  Log_mesg_cont("End Stack trace\n");
}
