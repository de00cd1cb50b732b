// Inside the channel layer (ipc_chan.cpp, ipc_start.cpp, the in-process transport and the remote
// boot): the channel record behind an IPC stream's handle and the functions that make, pair,
// close and install channels.
#pragma once
#include <cstdint>

#include "base/ipc_chan.h"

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

// A channel on handles (-1 for none), its streams created.
IpcChannel *ipc_channel_new(uint32_t flags, int fd, int peer_pid, IpcReadFn readfn, IpcWriteFn writefn,
                            IpcCloseFn closefn);
// The two-step close of a channel (the close function of both its streams).
int32_t ipc_channel_close(intptr_t handle);
void ipc_channel_pair(IpcChannel *ch, STRM *pair[2]);
// Installs the channel's hooks in the stream layer and the multiplexer (idempotent).
void ipc_channel_install();

#ifdef NTV_TEST_SEAMS
// Whether the socket start asks the kernel's socket diagnostics who its peer is (the default), or
// reads /proc/net/tcp as it does where they do not answer.
void ipc_use_socket_diag_for_test(bool use);
#endif
