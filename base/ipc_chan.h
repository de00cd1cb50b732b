// IPC channels: one connection to a server (or, in a started server, to its client), read and
// written through a pair of streams; starting or loading a server by its logical name, and the
// server end's connect to its parent. Pipes are AF_UNIX stream sockets in the abstract namespace
// under the pipe name; sockets are TCP on the loopback address.
#pragma once
#include <cstdint>

struct STRM;

using IpcLossHook = void (*)(STRM *input, void *argument);
using IpcReadFn = int32_t (*)(intptr_t handle, void *buf, int32_t count);
using IpcWriteFn = int32_t (*)(intptr_t handle, const void *buf, int32_t count);
using IpcCloseFn = int32_t (*)(intptr_t handle);

// Operations of IpcCtl.
enum : int {
  IPC_CTL_SET_LOSS_HOOK = 1,
  IPC_CTL_PEER_HOST = 16,
  IPC_CTL_KEEP_ON_LOSS = 32,  // a lost connection only fails the channel: the process goes on
  IPC_CTL_SET_HOSTNAME = 128,
};

int IpcStartServer(const char *name, uint32_t *flags_out, STRM *pair[2], const char *const *extra, int extra_count,
                   int winsta_mode);
int IpcConnectToParent(char **argv, STRM *pair[2], int argc);
int IpcCtl(int operation, void *buffer, STRM *s);

// A channel over a connected TCP socket whose loss only fails the channel (the process goes on):
// its read and write streams into pair; `lost` (may be null) is called with the read stream and
// `argument` when a read finds the connection gone.
void IpcSocketChannel(int fd, IpcLossHook lost, void *argument, STRM *pair[2]);

// The pipe name of a process id and counter: "\\.\pipe\VeskX%x.%03d" (the listening socket's
// abstract name adds ".<random key>", which the started child finds in NTV_PIPE_KEY).
void ipc_pipe_name(char *out, int size, int pid, int counter);
// The pipe counter of this process (the last pipe created).
int ipc_pipe_counter();
