// The debugger and stack traces as the shell's emergency dump calls them. This is the seam; the
// debugger, profiler and tracing subsystem replaces the bodies in dbg.cpp.
#pragma once

struct proc_header;
struct dbg_process_state;

// The call frames of a process between "Stack trace:" and "End Stack trace" in the log.
void log_stack_trace(proc_header *process);
