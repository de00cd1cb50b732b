// Retry points of a 4GL process: retry.point sets one where the program stands, jump.retry.point
// goes back to it (unwinding the frames above it) and retry.level asks whether it is still
// valid. The database layer's error handling uses jump_retry_point, retry_point_level and
// retry_point_1_reset; a jump to retry point 1 waits a random 1 to 3.9 seconds first.
#pragma once
#include <cstdint>

#include "vm/vm_frame.h"

struct proc_header;

// VM flag: the process arrives at a retry point by a jump.
inline constexpr uint32_t VM_RETRY_ARRIVED = 0x10000;

// One retry point of a process (allocated zero-filled in its memory group, newest first).
struct retry_point {
  retry_point *next;
  int32_t number;
  int32_t jumps;                  // how often it was jumped to
  char *str_top;                  // string-stack top when set
  const uint8_t *pc;              // the retry.point call, made again after a jump
  adres_entry frame;              // copy of the frame it was set in
  adres_entry *a_top;             // that frame's place on the address stack
  struct sym_stack_entry *s_top;  // symbol-stack top before the call
  int64_t last_jump_sec, last_jump_usec;
};


// 0 after the jump (the process goes on at the retry point), -1 when retry point n is missing
// or its frame is gone.
int jump_retry_point(int32_t n);
// -1 no retry point n; -2 its frame is gone; else its jump count.
int32_t retry_point_level(int32_t n);
void retry_point_1_reset();
// The retry point n of a process, or null.
retry_point *find_retry_point(proc_header *p, int32_t n);

// Installs retry.point, jump.retry.point and retry.level, and the process-symbol built-ins
// (vm_procsym_builtins_install).
void vm_retry_builtins_install();
