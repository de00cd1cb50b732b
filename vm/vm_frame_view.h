// The call frame as routine entry, return and vm_fatal read it: the fields of one entry of the
// address stack in their order. The call instructions own the frame record; until theirs is in
// this tree, this view of the same layout is what these readers use (frame_at).
#pragma once
#include <cstdint>

#include "vm/vm_process.h"

struct sym_stack_entry;
struct object_in_process;
struct routine_frame;
typedef void (*frame_return_fn)(routine_frame *frame, sym_stack_entry *top, sym_stack_entry *result);

struct routine_frame {
  char *str_mark;                  // string-stack top when the routine was entered
  const uint8_t *ret_pc;           // the return goes on at ret_pc + 2
  const uint8_t *entry_pc;         // the routine's SUB_TEXT (or SUB_LINK)
  object_in_process *frame_object; // the object whose code runs in the frame
  sym_stack_entry *args_top;       // the entry of the last argument
  uint8_t argc;
  uint8_t drop;                    // 0 function, 1 procedure, k > 1 built-in into 4GL
  frame_return_fn on_return;
  int32_t trace_time;
};

// The frame the register a_stack_top names (null without one), and its caller.
inline routine_frame *frame_top() { return reinterpret_cast<routine_frame *>(vm_regs.a_stack_top); }
inline routine_frame *frame_base() { return reinterpret_cast<routine_frame *>(vm_regs.a_stack_base); }
inline void frame_set_top(routine_frame *f) { vm_regs.a_stack_top = reinterpret_cast<adres_entry *>(f); }
