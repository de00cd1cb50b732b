// The least stack trace: no frames (the callers write "Stack trace:" and "End Stack trace").
#include "debugger/dbg.h"

void dbg_stack_trace(proc_header *, int, const char *, const function_record *, VmDumpWriter) {}
