// The dumps of 4GL processes written on the emergency paths: the process dump (inside the
// caller's log block), the process list with the screen dump (trace lines), a symbol's trace
// line, and the scheduler's low-memory dump and kill of an XML handler.
#pragma once
#include <cstdint>

struct proc_header;
struct vm_symbol;

#include "vm/vm_seams.h"  // VmDumpWriter

// The process dump of p, written through `out` (process_dump: the lines of the caller's log
// block).
void process_dump_to(proc_header *p, VmDumpWriter out);
void process_dump(proc_header *p);
// The process dump of every process and the screen dump, as trace lines.
void process_list_dump();
// "\t\t\tsymbol %s (%p) %s flags '%s' size %d in %s at line %d\n" as a trace line.
void dump_symbol(const char *title, const char *file, const vm_symbol *s, int line);

// The low-memory dump: a "Low Memory" log block with a line per process and the current
// location. The kill writes it and ends the armed target (end_process reason 2).
void low_memory_dump();
void low_memory_lines(VmDumpWriter out);  // the block's lines
void low_memory_kill();
// Arming makes low_memory_kill the allocator's one-shot low-memory warning hook for `target`;
// disarming clears hook and target.
void low_memory_arm(proc_header *target);
void low_memory_disarm();
proc_header *low_memory_target();  // null when not armed
// The scheduler's pass: makes the kill the allocator's warning asked for.
void low_memory_pass();
