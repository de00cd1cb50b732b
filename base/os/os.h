// Platform layer: the operating-system services the base library is written against, over Linux.
#pragma once
#include <cstddef>
#include <cstdint>

// The thread's "last error" code beside errno. Linux reports one error number, so this is
// errno's copy at the failure that set it; 0 when none.
int os_last_error();
void os_set_last_error(int code);

// Byte-range lock on an open file (open-file-description lock, so it holds between processes and
// between descriptors of one process). type 0 unlocks, 1 shared, 2 exclusive; len 0 = to the end.
// Non-blocking unless `wait`: a held lock fails with errno EAGAIN (11). 0 or -1.
int os_lock_range(int fd, int type, int64_t start, int64_t len, bool wait);

// Closes a descriptor: 0 or -1.
int os_close(int fd);

// Address space for the allocator: reserves and commits `size` bytes (read/write), null on failure.
void *os_vmem_alloc(size_t size);
// Allocation granularity of os_vmem_alloc.
size_t os_vmem_granularity();
// Bytes of memory the process may still obtain (the address-space limit when one is set, else
// the available physical memory and swap).
uint64_t os_vmem_available();

// Text for a debugger watching the process (syslog at debug level).
void os_debug_output(const char *text);

// Messages of the platform layer (source, line, keyword, text) go through this hook; logging
// installs Log_mesg when it starts. Until then (or with null) they go to standard error.
using OsLogHook = void (*)(const char *source, int line, const char *keyword, const char *text);
void os_set_log_hook(OsLogHook hook);
void os_log(const char *source, int line, const char *keyword, const char *text);
