// Process services of the platform: the window station and desktop state, the message window
// through which processes of the system send data to each other by process id, the processor
// affinity from the registry, and the diagnostic output of the crash path (exception name,
// stack trace, crash dump).
#pragma once
#include <cstdint>

struct AlFaultRecord;

// Window stations and desktops have no counterpart here: the state and names are kept as if.
int CreateVeskWinStation();
int al_set_winstation(int target, int quiet);  // 1 system's, 2 "WinSta0", 3 another; the previous state or 0
int al_get_winstation_desktop(char *station, char *desktop);  // 64 bytes each: 1 or 0

// The shell's handler of data messages (sender's pid, data word, data, size) -> result.
using AlCopyDataHandler = int32_t (*)(int32_t sender_pid, uint32_t data_word, void *data, uint32_t size);
extern AlCopyDataHandler vsh_copydata_handler;

// The message window "VeskWnd<pid>": its handle, or -1 (also when no_ipc_msg_window is on).
intptr_t al_create_msg_window();
// Sends data to the message window of process `pid`: the receiver's result, or -1.
int32_t SendMessageToPid(int32_t pid, uint32_t data_word, uint32_t size, const void *data);
// The setting no_ipc_msg_window (resource, else NO_IPC_MSG_WINDOW): non-zero when on.
int al_no_ipc_msg_window();

int al_set_process_affinity();
int al_is_windows_9x();

// Crash path.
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
