// The debugger and stack traces as the virtual machine calls them. This is the seam; the
// debugger, profiler and tracing subsystem replaces the bodies in dbg.cpp.
#pragma once

#include "vm/vm_seams.h"

// The call frames of process p (null: the current one) written through `out`, each line headed
// by title (the one door of call-stack prints, vm_debugger.stack_trace). The least body: no
// frames.
void dbg_stack_trace(proc_header *p, int level, const char *title, const function_record *fn, VmDumpWriter out);
