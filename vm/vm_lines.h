// What a process's start takes from its neighbours: the predefined external variables of its
// main object (given storage and completed by the built-ins), the profile_all selection of its
// object, and the running object's line tables, which the debugger keeps per process.
#pragma once
#include <cstdint>

struct proc_header;
struct object_in_process;

// True when the value of the resource profile_all selects the object: "1" or "2" select every
// object; any other non-empty value is a ','-separated list of name parts, one of which must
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

// The line tables of the running object: for the current process's debugging record (none: 0),
// the debug version's table when one is loaded, else the plain object's; one accessor for each
// of the record's two tables.
const void *current_line_table();
const void *current_line_table_2();

// Set by LINE when the debugger ended the slice there (the slice end then gives no bonus
// warning); read and cleared by the loop at the slice end.
extern bool slice_end_at_line;
