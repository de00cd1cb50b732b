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

inline constexpr int IPC_READAHEAD_SIZE = 4096;

struct IpcChannel {
  uint32_t flags;
  int32_t own_pid;
  int32_t peer_pid;
  STRM *in;
  STRM *out;
  int32_t rhandle;
  int32_t whandle;
  IpcLossHook loss_hook;
  void *hook_arg;
  char *peer_host;
  int outstanding;  // a read is outstanding (the descriptor is watched for readability)
  unsigned char readahead[IPC_READAHEAD_SIZE];
  unsigned char *rptr;
  int32_t rcount;   // -1 after a lost connection
  void *library;
  void (*main_loop)();
};

// Operations of IpcCtl.
enum : int {
  IPC_CTL_SET_LOSS_HOOK = 1,
  IPC_CTL_PEER_HOST = 16,
  IPC_CTL_SET_HOSTNAME = 128,
};

int IpcStartServer(const char *name, uint32_t *flags_out, STRM *pair[2], const char *const *extra, int extra_count,
                   int winsta_mode);
int IpcConnectToParent(char **argv, STRM *pair[2], int argc);
int IpcCtl(int operation, void *buffer, STRM *s);

// The pipe name of a process id and counter: "\\.\pipe\VeskX%x.%03d".
void ipc_pipe_name(char *out, int size, int pid, int counter);
// The pipe counter of this process (the last pipe created).
int ipc_pipe_counter();

// Inside the channel layer: a channel on handles (-1 for none), its streams created.
IpcChannel *ipc_channel_new(uint32_t flags, int fd, int peer_pid, IpcReadFn readfn, IpcWriteFn writefn,
                            IpcCloseFn closefn);
// The two-step close of a channel (the close function of both its streams).
int32_t ipc_channel_close(intptr_t handle);
void ipc_channel_pair(IpcChannel *ch, STRM *pair[2]);
// Installs the channel's hooks in the stream layer and the multiplexer (idempotent).
void ipc_channel_install();
