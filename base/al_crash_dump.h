// The diagnostic output of the crash path: the exception code and name of a fault, the stack
// trace and the crash dump, and the invalid-parameter report.
#pragma once
#include <cstdint>

struct AlFaultRecord;

uint32_t al_exception_code(const AlFaultRecord *record);
const char *al_exception_name(uint32_t code);
void al_write_exception_info(const AlFaultRecord *record);
void al_write_stack_trace_and_dump(const AlFaultRecord *record, int write_dump);
void al_enable_invalid_parameter_handler(int on);
// Reports an invalid parameter (expression, function, file, line) with a stack trace; returns.
void al_invalid_parameter_handler(const char *expression, const char *function, const char *file, unsigned line);

// Exception codes of the name table.
enum : uint32_t {
  EXCEPTION_ACCESS_VIOLATION = 0xC0000005,
  EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002,
  EXCEPTION_BREAKPOINT = 0x80000003,
  EXCEPTION_SINGLE_STEP = 0x80000004,
  EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C,
  EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008D,
  EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E,
  EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F,
  EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090,
  EXCEPTION_FLT_OVERFLOW = 0xC0000091,
  EXCEPTION_FLT_STACK_CHECK = 0xC0000092,
  EXCEPTION_FLT_UNDERFLOW = 0xC0000093,
  EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094,
  EXCEPTION_INT_OVERFLOW = 0xC0000095,
  EXCEPTION_PRIV_INSTRUCTION = 0xC0000096,
  EXCEPTION_IN_PAGE_ERROR = 0xC0000006,
  EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D,
  EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025,
  EXCEPTION_STACK_OVERFLOW = 0xC00000FD,
  EXCEPTION_INVALID_DISPOSITION = 0xC0000026,
  EXCEPTION_GUARD_PAGE = 0x80000001,
  EXCEPTION_INVALID_HANDLE = 0xC0000008,
};
// A signal without an entry of its own is reported as this base plus the signal number.
inline constexpr uint32_t AL_EXCEPTION_SIGNAL_BASE = 0xE0000000;
