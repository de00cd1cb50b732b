// The debugger, the stack traces and the traces as the virtual machine calls them: the bodies
// of the members of vm_debugger (vm/vm_seams.h) that the debugger fills.
#pragma once

#include "vm/vm_seams.h"

// The call frames of process p (null: the current one) written through `out` (the one door of
// call-stack prints, vm_debugger.stack_trace): with a title the current frame headed by
// "%s (depth %02d): %s"; without, every frame, framed by "Stack trace:" and "End Stack trace"
// when p is given.
void dbg_stack_trace(proc_header *p, int level, const char *title, const function_record *fn, VmDumpWriter out);
// The flow trace of a built-in call, before (after 0) and after it.
void dbg_flow_trace(int after, int argc, int result_used);
// The current 4GL function and object (false: no object runs).
bool dbg_location(const char **function, const char **object);
// The process dump's variables: every named variable of the process's objects with its value
// (none that is empty or zero), arrays and strings element by element.
void dbg_dump_variables(proc_header *p, VmDumpWriter out);
