// The profile_all selection of a new process.
#pragma once

struct proc_header;

// True when the value of the resource profile_all selects the object: a value beginning with "1"
// or "2" selects every object; any other non-empty value is a ','-separated list of name parts, one of which must
// occur in the object's name.
bool profile_selected(const char *profile_all_value, const char *object_name);

// The profiling choice of a process at its start: an exempt process (the profiler's own print
// process and its children) has its profiling flag cleared; otherwise, when profile_all selects
// its object, the process flag and the VM flag of profiling are set and "VDB_ALWAYS_FLUSH=1" is
// put in the environment (once per shell).
void select_process_profiling(proc_header *p, const char *object_name);
// Forgets that the environment variable was set, as in a new shell (tests that start profiled
// processes one after another).
void profile_flush_reset_for_test();
