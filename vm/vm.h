// The virtual machine as the other modules use it: the shell's start-up state, resources,
// trace output and end; processes, the scheduler and the interpreter loop (with
// `vm_interp_install`, the machine's own part of the shell's wiring); retry points; events, vms messages and
// program start through the shell server; the instruction set, the object file format and the
// symbols (the assembler); the object loader's records and call frames (the DLL built-ins); the per-process id table and quick-access slots, and the moves between
// a table record's row buffer and its column variables. A module that fills a seam includes vm/vm_seams.h; one that writes
// built-ins, the built-in author's headers. The headers below are the machine's inner ones:
// only vm/ and the tests include them by name.
#pragma once

#include "vm/bi_event.h"
#include "vm/bi_retry.h"
#include "vm/bi_runprog.h"
#include "vm/bi_vms.h"
#include "vm/vm_args.h"
#include "vm/vm_assign.h"
#include "vm/vm_builtins.h"
#include "vm/vm_expr.h"
#include "vm/vm_fatal.h"
#include "vm/vm_frame.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_loader.h"
#include "vm/vm_messages.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_object.h"
#include "vm/vm_objfile.h"
#include "vm/vm_opcodes.h"
#include "vm/vm_process.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_quick.h"
#include "vm/vm_record.h"
#include "vm/vm_resources.h"
#include "vm/vm_sched.h"
#include "vm/vm_seams.h"
#include "vm/vm_symbol.h"
#include "vm/vsh_exit.h"
#include "vm/vsh_state.h"
#include "vm/vsh_trace.h"
