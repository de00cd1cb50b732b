// The in-process transport: a shared-library server runs on the client's thread, and both ends
// exchange bytes through one paged buffer of the client process, with an optional pending
// source that the database layer registers instead of writing a long block.
#pragma once
#include <cstdint>

#include "base/ipc_chan.h"

inline constexpr int IPC_DIR_PAGE = 4096;
inline constexpr int IPC_DIR_PAGES = 1024;

// The pending source: read function, its handle, the offset to read from and the bytes left.
using IpcDirSourceFn = int32_t (*)(intptr_t handle, int64_t offset, void *buf, int32_t count);
void ipc_dir_set_pending(IpcDirSourceFn fn, intptr_t handle, int64_t offset, int32_t count);

// The buffer's functions (the channel's read, write, close and second close). A write that
// would fill the last page logs "Buffer overflow in combined Vshell/driver." and gives -1.
int32_t dir_fd_read(intptr_t handle, void *buf, int32_t count);
int32_t dir_fd_write(intptr_t handle, const void *buf, int32_t count);
int32_t dir_fd_close(intptr_t handle);
int32_t dir_fd_close2(intptr_t handle);
int32_t ipc_dir_unread();  // unread bytes plus pending bytes
void ipc_dir_reset();

// Exported by a shared-library server: the client's channel functions for the library's channel.
extern "C" void IpcDirSetCombo(IpcReadFn readfn, IpcWriteFn writefn, IpcCloseFn closefn, IpcCloseFn close2fn);
// The channel's main-loop entry (null for other channels).
void (*ipc_dir_main_loop(STRM *s))();
