// One call frame of the address stack (`adres_entry`): where the called routine started, where
// the return resumes, the string-stack mark and the arguments of the call. Entry 0 of a
// process's address stack is its base frame; every call pushes the next entry.
#pragma once
#include <cstdint>

#include "vm/vm_process.h"

struct object_in_process;
struct sym_stack_entry;
struct adres_entry;

// Called by the return of a frame pushed by a built-in: (frame, symbol-stack top, result entry).
typedef void (*frame_return_fn)(adres_entry *frame, sym_stack_entry *top, sym_stack_entry *result);

struct adres_entry {
  char *str_mark;                     // string-stack top when the routine was entered
  const uint8_t *ret_pc;              // two bytes before the end of the calling instruction
  const uint8_t *entry_pc;            // first instruction of the called routine
  object_in_process *frame_object;    // the object whose code runs in this frame
  sym_stack_entry *args_top;          // symbol-stack entry of the last argument
  uint8_t argc;
  uint8_t drop;                       // 0 function, 1 procedure, k > 1 built-in into 4GL
  frame_return_fn on_return;
  int32_t trace_time;                 // tracing build: milliseconds at the call
};

// The frame the register a_stack_top names (null without one), and the base frame.
inline adres_entry *frame_top() { return vm_regs.a_stack_top; }
inline adres_entry *frame_base() { return vm_regs.a_stack_base; }
inline void frame_set_top(adres_entry *f) { vm_regs.a_stack_top = f; }
