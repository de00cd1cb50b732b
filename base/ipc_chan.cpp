// The channel of a socket or pipe connection: read-ahead reads, whole writes, the two-step
// close, the loss handling with its exit policy, the multiplexer's hooks, IpcCtl and the host name.
#include "base/ipc_chan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "base/al_crash.h"
#include "base/al_log.h"
#include "base/al_sli.h"
#include "base/ipc_chan_int.h"
#include "base/ipc_info.h"
#include "base/ipc_input.h"
#include "base/strm.h"

namespace {

// Joins one channel to two streams, in and out, whose read, write and close calls arrive here with
// the channel as their handle. Reads are served from the read-ahead first and turn to the socket
// when it is empty. A failed read or write ends in handle_loss, which runs the hook and, for
// client or server channels, ends the process. The multiplexer's hooks reach the same read-ahead
// state through the stream.
char local_host[128];

IpcChannel *chan(intptr_t h) { return reinterpret_cast<IpcChannel *>(h); }
IpcChannel *stream_chan(STRM *s) { return s && (s->flags & STRM_IPC) ? chan(s->handle) : nullptr; }

// The hook runs first, while the channel still exists. A server then closes its streams and exits
// with 0, a client exits with 1; with neither flag this returns and the caller reports -1.
void handle_loss(IpcChannel *ch) {
  if (ch->loss_hook) ch->loss_hook(ch->in, ch->hook_arg);
  if (ch->flags & IPC_SERVER) {
    // Copied out beforehand, since with fd_close the second sclose frees the channel.
    STRM *in = ch->in, *out = ch->out;
    if (in) sclose(in);
    if (out) sclose(out);
    al_run_crash_handlers();
    exit(0);
  }
  if (ch->flags & IPC_CLIENT) {
    al_run_crash_handlers();
    exit(1);
  }
}

// One receive of at most n bytes into `to`: the count, 0 when a receive that does not wait finds
// nothing (the read is then outstanding), or -1 for end of data or an error (rcount -1).
int32_t receive(IpcChannel *ch, void *to, int32_t n, int recv_flags) {
  ch->outstanding = 0;
  if (ch->rhandle < 0) {
    ch->rcount = -1;
    return -1;
  }
  ssize_t got;
  do {
    got = recv(ch->rhandle, to, size_t(n), recv_flags);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    ch->outstanding = 1;
    ch->rcount = 0;
    return 0;
  }
  if (got <= 0) {
    if (got < 0 && errno != ECONNRESET && errno != EPIPE)
      Log_mesg("ipc_glob", __LINE__, "ipc", 0, "ReadFile() failed, error %d\n", errno);
    ch->rcount = -1;
    return -1;
  }
  // rcount is left alone on success, as the bytes may have gone straight to the caller's memory;
  // fill and fd_read set it.
  return int32_t(got);
}

// One receive into the read-ahead: the count, or what receive answers.
int32_t fill(IpcChannel *ch, int recv_flags) {
  ch->rptr = ch->readahead;
  int32_t n = receive(ch, ch->readahead, IPC_READAHEAD_SIZE, recv_flags);
  if (n > 0) ch->rcount = n;
  return n;
}

// Gives at most what is held: with 4 bytes left and n of 10 it returns 4, and the caller must read
// again for the rest.
int32_t serve_readahead(IpcChannel *ch, void *buf, int32_t n) {
  int32_t k = n < ch->rcount ? n : ch->rcount;
  memcpy(buf, ch->rptr, size_t(k));
  ch->rptr += k;
  ch->rcount -= k;
  return k;
}

int32_t fd_read(intptr_t h, void *buf, int32_t n) {
  // Answered first, because a count of 0 further down is treated as a loss.
  if (n == 0) return 0;
  IpcChannel *ch = chan(h);
  errno = 0;
  int32_t r;
  if (ch->rcount > 0) {
    r = serve_readahead(ch, buf, n);
  } else if (n >= IPC_READAHEAD_SIZE) {
    // A read of a read-ahead's size or more (a long message) takes what has come straight into
    // the caller's memory, in one receive.
    ch->rptr = ch->readahead;
    r = receive(ch, buf, n, 0);
    if (r > 0) ch->rcount = 0;
  } else {
    r = fill(ch, 0);
    if (r > 0) r = serve_readahead(ch, buf, n);
  }
  if (r > 0) return r;
  if (r == -1 && (ch->flags & IPC_CLIENT))
    Log_mesg("ipc_glob", __LINE__, "ipc", 0, "Connection to server lost: fd_read %d: num_bytes %d errno %d\n",
             ch->rhandle, r, errno);
  handle_loss(ch);
  return -1;
}

// Returns n or -1, never a partial count. MSG_NOSIGNAL makes a vanished peer an error here instead
// of a SIGPIPE.
int32_t fd_write(intptr_t h, const void *buf, int32_t n) {
  if (n == 0) return 0;
  IpcChannel *ch = chan(h);
  const char *p = static_cast<const char *>(buf);
  int32_t done = 0;
  while (ch->whandle >= 0 && done < n) {
    ssize_t w = send(ch->whandle, p + done, size_t(n - done), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += int32_t(w);
  }
  if (done == n) return n;
  if (ch->flags & IPC_CLIENT)
    Log_mesg("ipc_glob", __LINE__, "ipc", 0, "Connection to server lost: fd_write %d: num_bytes %d errno %d\n",
             ch->whandle, -1, errno);
  handle_loss(ch);
  return -1;
}

// Both streams share the channel, so the first close only sets the flag; the descriptor and the
// memory go at the second, after which the pointer is dead.
int32_t fd_close(intptr_t h) {
  IpcChannel *ch = chan(h);
  if (!(ch->flags & IPC_HALF_CLOSED)) {
    ch->flags |= IPC_HALF_CLOSED;
    return 0;
  }
  if (ch->rhandle >= 0) close(ch->rhandle);
  if (ch->library) {
    al_sli_unload(ch->library);
    ch->main_loop = nullptr;
    ipc_set_shlib_loaded(0);
  }
  errno = 0;
  free(ch->peer_host);
  free(ch);
  return 0;
}

}  // namespace

int32_t ipc_channel_close(intptr_t h) { return fd_close(h); }

namespace {

int chan_fileno(intptr_t h) { return chan(h)->rhandle; }

int32_t op_readahead(STRM *s) {
  IpcChannel *ch = stream_chan(s);
  return ch && ch->rcount > 0 ? ch->rcount : 0;
}
int op_outstanding(STRM *s) {
  IpcChannel *ch = stream_chan(s);
  return ch ? ch->outstanding : 0;
}
// Call it with an empty read-ahead: fill starts again at the buffer's front and would overwrite
// bytes not yet served.
int32_t op_start_read(STRM *s) {
  IpcChannel *ch = stream_chan(s);
  if (!ch) return -1;
  // A library channel without a descriptor has nothing to receive, and fill would mark it as lost.
  if (ch->rhandle < 0 && ch->library) return 0;
  return fill(ch, MSG_DONTWAIT);
}
int op_wait_fd(STRM *s) {
  IpcChannel *ch = stream_chan(s);
  return ch ? ch->rhandle : -1;
}
void op_lost(STRM *s) {
  if (IpcChannel *ch = stream_chan(s)) handle_loss(ch);
}

}  // namespace

void ipc_channel_install() {
  strm_ipc_fileno = chan_fileno;
  ipc_channel_ops = IpcChannelOps{op_readahead, op_outstanding, op_start_read, op_wait_fd, op_lost};
}

IpcChannel *ipc_channel_new(uint32_t flags, int fd, int peer_pid, IpcReadFn readfn, IpcWriteFn writefn,
                            IpcCloseFn closefn) {
  ipc_channel_install();
  auto *ch = static_cast<IpcChannel *>(calloc(1, sizeof(IpcChannel)));
  ch->flags = flags;
  ch->own_pid = int32_t(getpid());
  ch->peer_pid = peer_pid;
  ch->rhandle = ch->whandle = fd;
  ch->rptr = ch->readahead;
  // stream_chan relies on STRM_IPC before it takes a stream's handle for a channel.
  uint16_t extra = STRM_IPC | ((flags & IPC_PIPE) ? STRM_IPC_PIPE : 0) | ((flags & IPC_SOCKET) ? STRM_IPC_SOCKET : 0) |
                   ((flags & IPC_SHLIB) ? STRM_IPC_SHLIB : 0);
  if (!readfn) readfn = fd_read;
  if (!writefn) writefn = fd_write;
  if (!closefn) closefn = fd_close;
  ch->in = snew(4096, intptr_t(ch), "r+", extra, readfn, writefn, nullptr, closefn, nullptr);
  ch->out = snew(4096, intptr_t(ch), "r+", extra, readfn, writefn, nullptr, closefn, nullptr);
  return ch;
}

void ipc_channel_pair(IpcChannel *ch, STRM *pair[2]) {
  pair[0] = ch->in;
  pair[1] = ch->out;
}

// Sets neither the client nor the server flag, so a loss runs the hook and the process goes on,
// with -1 from the read or write.
void IpcSocketChannel(int fd, IpcLossHook lost, void *argument, STRM *pair[2]) {
  IpcChannel *ch = ipc_channel_new(IPC_SOCKET, fd, 0, nullptr, nullptr, nullptr);
  ch->loss_hook = lost;
  ch->hook_arg = argument;
  ipc_channel_pair(ch, pair);
}

int IpcCtl(int operation, void *buffer, STRM *s) {
  // Handled before the stream is looked at, so s may be null here. A name such as box.lan is kept
  // as box.
  if (operation == IPC_CTL_SET_HOSTNAME) {
    const char *text = static_cast<const char *>(buffer);
    snprintf(local_host, sizeof local_host, "%s", text ? text : "");
    if (char *dot = strchr(local_host, '.')) *dot = 0;
    return 0;
  }
  IpcChannel *ch = stream_chan(s);
  if (!ch) return -1;
  if (operation == IPC_CTL_SET_LOSS_HOOK) {
    ch->loss_hook = reinterpret_cast<IpcLossHook>(buffer);
  } else if (operation == IPC_CTL_KEEP_ON_LOSS) {
    // With both flags gone a loss no longer ends the process, though the hook still runs.
    ch->flags &= ~uint32_t(IPC_CLIENT | IPC_SERVER);
  } else if (operation == IPC_CTL_PEER_HOST) {
    char *out = static_cast<char *>(buffer);
    // The caller's buffer must hold 128 bytes; a peer whose name equals the stored local one is
    // reported as an empty text.
    snprintf(out, 128, "%s", ch->peer_host ? ch->peer_host : "");
    if (strcmp(out, local_host) == 0) out[0] = 0;
  }
  return 0;
}
