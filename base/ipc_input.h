// Input multiplexer: the one place where a process waits. Inputs (IPC streams, waitable objects
// and the message window) are registered once with a callback; IpcHandleInput waits for any of
// them or the next timer, calls the callbacks of the ready inputs and runs the due timers.
#pragma once
#include <cstdint>

struct STRM;

enum : int32_t {
  IPC_IO_FREE = 0,
  IPC_IO_STREAM = 1,  // an IPC stream (STRM with STRM_IPC)
  IPC_IO_OBJECT = 2,  // a waitable object: a descriptor that becomes readable (event, listening socket)
};

using IpcInputCallback = void (*)(intptr_t handle, intptr_t argument);
using IpcPollFn = int (*)(intptr_t handle, intptr_t argument);  // true: ready now

struct IpcIoEntry {
  int32_t kind;
  IpcInputCallback callback;  // may be null
  intptr_t handle;            // the STRM of a stream row, the descriptor of an object row
  IpcPollFn poll;             // object rows only, may be null
  intptr_t argument;          // passed unchanged to callback and poll
};

inline constexpr int IPC_IO_TABLE_SIZE = 256;
inline constexpr int IPC_MAXIMUM_WAIT_OBJECTS = 64;

// What the multiplexer needs of the channel behind an IPC stream. The IPC channel layer installs
// its own; the default treats the stream's descriptor as the channel, without read-ahead.
struct IpcChannelOps {
  int32_t (*readahead)(STRM *s);   // bytes in the channel's read-ahead buffer
  int (*read_outstanding)(STRM *s);  // non-zero while a read is outstanding
  // Starts a read: > 0 bytes arrived at once (now in the read-ahead), 0 pending, -1 connection lost.
  int32_t (*start_read)(STRM *s);
  int (*wait_fd)(STRM *s);         // the descriptor that becomes readable when the read completes
  // The connection was found lost in the pre-pass: calls the loss hook and applies the channel's
  // exit policy (which may end the process); returns when the row counts as served.
  void (*lost)(STRM *s);
};
extern IpcChannelOps ipc_channel_ops;

void IpcAddInputStream(STRM *s, IpcInputCallback callback, intptr_t argument);
void IpcRemoveInputStream(STRM *s);
void IpcAddObject(intptr_t handle, IpcPollFn poll, IpcInputCallback callback, intptr_t argument);
void IpcRemoveObject(intptr_t handle);
void IpcSetMsgWindow(intptr_t window);

// Time-out in microseconds: -1 no limit, 0 poll. The number of inputs served, 0, or -1.
int IpcHandleInput(int64_t timeout);
int IpcInputPending();
int Wait4MultipleObjects(int64_t timeout);

// Rows in use (the high-water mark) and a row, for inspection.
int ipc_io_rows();
const IpcIoEntry *ipc_io_entry(int row);
