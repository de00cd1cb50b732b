// Input multiplexer: the IO table, registration, the pre-pass over streams and polled objects,
// the one poll(2) over every registered input and the message window, and IpcHandleInput with
// its timer adjustment.
#include "base/ipc_input.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sched.h>
#include <time.h>

#include "base/al_crash.h"
#include "base/al_log.h"
#include "base/al_timer.h"
#include "base/os/os.h"
#include "base/os/os_event.h"
#include "base/os/os_msgwin.h"
#include "base/services.h"
#include "base/strm.h"

namespace {

// Waits for input on registered streams, polled objects and a message window, and calls the
// callback of what is ready. IpcHandleInput first serves streams with buffered bytes, then
// shortens the timeout to the next timer and calls Wait4MultipleObjects. That makes a pre-pass for
// input poll(2) cannot see, and blocks only if the pre-pass served nothing. Stream access goes
// through ipc_channel_ops, which a channel layer can replace. Rows hold bare stream pointers, so a
// stream must be removed before it is freed.
IpcIoEntry io_table[IPC_IO_TABLE_SIZE];
// Removal frees a row but never lowers this mark, so loops must expect free rows below it.
int io_rows = 0;            // high-water mark
intptr_t msg_window = -1;
bool msg_window_set = false;
// The stream poll last reported, kept so that IpcInputPending can answer for bytes still unread in
// the descriptor.
STRM *last_signalled = nullptr;

int32_t no_readahead(STRM *) { return 0; }
// Saying that a read is outstanding makes the pre-pass skip start_read, so with these defaults a
// stream goes straight to poll.
int always_outstanding(STRM *) { return 1; }
int32_t read_pending(STRM *) { return 0; }
// Until a channel layer installs its own, an IPC stream's handle is its descriptor.
int stream_fd(STRM *s) { return strm_ipc_fileno ? sfileno(s) : int(s->handle); }
void lost_nothing(STRM *) {}

void sleep_ms(int64_t ms) {
  if (ms <= 0) {
    sched_yield();
    return;
  }
  struct timespec ts = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // nanosleep stores the remaining time back in ts, so an interrupted sleep goes on for the rest
  // only.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Registers a row of the kind; updates a row of the same kind and handle in place.
void add_row(int32_t kind, intptr_t handle, IpcPollFn poll, IpcInputCallback callback, intptr_t argument,
             const char *overflow) {
  int row = -1;
  // The whole table is searched for the same input before a free row is taken; otherwise a gap
  // lower down would lead to a duplicate.
  for (int i = 0; i < io_rows && row < 0; ++i)
    if (io_table[i].kind == kind && io_table[i].handle == handle) row = i;
  for (int i = 0; i < io_rows && row < 0; ++i)
    if (io_table[i].kind == IPC_IO_FREE) row = i;
  if (row < 0) {
    if (io_rows >= IPC_IO_TABLE_SIZE) {
      Log_mesg("ipc_multi", __LINE__, "IPC", 0, "%s", overflow);
      al_run_crash_handlers();
      std::exit(1);
    }
    row = io_rows++;
  }
  io_table[row] = IpcIoEntry{kind, callback, handle, kind == IPC_IO_OBJECT ? poll : nullptr, argument};
}

void remove_row(int32_t kind, intptr_t handle) {
  for (int i = 0; i < io_rows; ++i) {
    if (io_table[i].kind == kind && io_table[i].handle == handle) {
      io_table[i] = IpcIoEntry{};
      return;
    }
  }
}

// Calls a ready row's callback; the row may be changed by the callback.
void serve(int row) {
  // Works on a copy, because the callback may remove or replace its own row.
  IpcIoEntry e = io_table[row];
  if (e.callback) e.callback(e.handle, e.argument);
}

}  // namespace

IpcChannelOps ipc_channel_ops = {no_readahead, always_outstanding, read_pending, stream_fd, lost_nothing};

void IpcAddInputStream(STRM *s, IpcInputCallback callback, intptr_t argument) {
  if (!s || !(s->flags & STRM_IPC)) {
    Log_mesg("ipc_multi", __LINE__, "IPC", 0, "IpcAddInputStream() called for non-ipc stream");
    return;
  }
  add_row(IPC_IO_STREAM, intptr_t(s), nullptr, callback, argument, "IpcAddInputStream() - IO table overflow, abort");
}

void IpcRemoveInputStream(STRM *s) { remove_row(IPC_IO_STREAM, intptr_t(s)); }

void IpcAddObject(intptr_t handle, IpcPollFn poll, IpcInputCallback callback, intptr_t argument) {
  add_row(IPC_IO_OBJECT, handle, poll, callback, argument, "IpcAddObject() - IO table overflow, abort");
}

void IpcRemoveObject(intptr_t handle) { remove_row(IPC_IO_OBJECT, handle); }

void IpcSetMsgWindow(intptr_t window) {
  msg_window = window;
  // A negative window switches this input off.
  msg_window_set = window >= 0;
}

int ipc_io_rows() { return io_rows; }
const IpcIoEntry *ipc_io_entry(int row) { return row >= 0 && row < io_rows ? &io_table[row] : nullptr; }

// The timeout is in microseconds, and a negative one sets no limit on poll. Returns the number of
// inputs served, 0 when time runs out, or -1 on failure; when caught signals end the wait, the
// result is that of al_serve_caught_signals.
int Wait4MultipleObjects(int64_t timeout) {
  // Pre-pass: read-ahead bytes, reads that complete at once, lost connections, polled objects.
  int served = 0;
  for (int i = 0; i < io_rows; ++i) {
    IpcIoEntry &e = io_table[i];
    bool ready = false;
    if (e.kind == IPC_IO_STREAM) {
      STRM *s = reinterpret_cast<STRM *>(e.handle);
      if (ipc_channel_ops.readahead(s) > 0) {
        ready = true;
      } else if (!ipc_channel_ops.read_outstanding(s)) {
        // A negative result means the connection is lost, 0 that the read is still pending, and a
        // positive one that data is there.
        int32_t n = ipc_channel_ops.start_read(s);
        if (n < 0) {
          ipc_channel_ops.lost(s);
          ++served;
          continue;
        }
        ready = n > 0;
      }
    } else if (e.kind == IPC_IO_OBJECT && e.poll) {
      ready = e.poll(e.handle, e.argument) != 0;
    }
    if (ready) {
      ++served;
      serve(i);
    }
  }
  if (served) return served;

  // One poll over every input, in row order, the message window last.
  struct pollfd fds[IPC_MAXIMUM_WAIT_OBJECTS + 2];
  int rows[IPC_MAXIMUM_WAIT_OBJECTS];
  int count = 0;
  for (int i = 0; i < io_rows; ++i) {
    const IpcIoEntry &e = io_table[i];
    if (e.kind == IPC_IO_FREE) continue;
    if (count < IPC_MAXIMUM_WAIT_OBJECTS) {
      int fd = e.kind == IPC_IO_STREAM ? ipc_channel_ops.wait_fd(reinterpret_cast<STRM *>(e.handle)) : int(e.handle);
      fds[count] = pollfd{fd, POLLIN, 0};
      rows[count] = i;
    }
    // Counting goes on past the limit so that the message below can give the full number.
    ++count;
  }
  if (count == 0 && !msg_window_set) {
    sleep_ms(timeout < 0 ? 0 : timeout / 1000);
    return al_serve_caught_signals();
  }
  if (count > IPC_MAXIMUM_WAIT_OBJECTS) {
    Log_mesg("ipc_multi", __LINE__, "IPC", 0,
             "Wait4MultipleObjects() can only handle %d objects (MAXIMUM_WAIT_OBJECTS as defined at NT-level).\n"
             "Currently %d objects have been registered. Abort.",
             IPC_MAXIMUM_WAIT_OBJECTS, count);
    return -1;
  }
  int nfds = count;
  if (msg_window_set) fds[nfds++] = pollfd{int(msg_window), POLLIN, 0};
  // The self-pipe of the caught signals wakes the wait; they are served outside their handler.
  int signals_at = -1;
  if (al_caught_signal_fd() >= 0) {
    signals_at = nfds;
    fds[nfds++] = pollfd{al_caught_signal_fd(), POLLIN, 0};
  }
  // Rounds down to milliseconds: 1500 becomes 1, and anything below 1000 makes poll return at
  // once.
  int ms = timeout < 0 ? -1 : int(timeout / 1000 > 0x7FFFFFFF ? 0x7FFFFFFF : timeout / 1000);
  int rc = poll(fds, nfds, ms);
  if (rc < 0) {
    if (errno == EINTR) return al_serve_caught_signals();
    os_set_last_error(errno);
    Log_mesg("ipc_multi", __LINE__, "IPC", 0, "WaitForMultipleObjects() failed: error %d", errno);
    return -1;
  }
  if (rc == 0) return 0;
  for (int k = 0; k < nfds; ++k) {
    // Hang-ups and errors also set revents without being asked for, so the callback gets to see a
    // closed connection.
    if (!fds[k].revents) continue;
    if (fds[k].revents & POLLNVAL) {
      os_set_last_error(EBADF);
      Log_mesg("ipc_multi", __LINE__, "IPC", 0, "WaitForMultipleObjects() failed: error %d", EBADF);
      return -1;
    }
    // Must come before the window test. With three inputs and no window, the signal pipe sits at
    // index 3, which equals count.
    if (k == signals_at) return al_serve_caught_signals();
    if (k == count) {
      os_msgwin_dispatch(int(msg_window));
      return 1;
    }
    IpcIoEntry &e = io_table[rows[k]];
    // Set before the callback runs, so that IpcInputPending already answers 1 inside it.
    if (e.kind == IPC_IO_STREAM) last_signalled = reinterpret_cast<STRM *>(e.handle);
    else os_object_waited(int(e.handle));
    serve(rows[k]);
    // One input is served per wait, the lowest row first. Others that are ready stay so and are
    // reported by the next poll.
    return 1;
  }
  return 0;
}

int IpcHandleInput(int64_t timeout) {
  last_signalled = nullptr;
  al_serve_caught_signals();
  int served = 0;
  for (int i = 0; i < io_rows; ++i) {
    IpcIoEntry &e = io_table[i];
    // Bytes already in the stream's buffer have left the descriptor, so poll would not report
    // them.
    if (e.kind != IPC_IO_STREAM || reinterpret_cast<STRM *>(e.handle)->rcnt <= 0) continue;
    ++served;
    serve(i);
  }
  if (served) return served;

  bool timers = al_timer_active() != 0;
  if (timers) {
    // Timer waits are in milliseconds. With a timeout of 5000000 and a timer due in 20, the wait
    // becomes 20000 microseconds.
    int64_t wait_us = int64_t(al_timer_wait()) * 1000;
    if (timeout < 0 || wait_us < timeout) timeout = wait_us;
  }
  int result = Wait4MultipleObjects(timeout);
  // Timers run whatever the wait returned, so a result of 0 can still mean that a timer has fired.
  if (timers) al_timer_run();
  return result;
}

int IpcInputPending() {
  STRM *ds = DsInputStream;
  if (!ds) return 0;
  if (ds->rcnt > 0 || ((ds->flags & STRM_IPC) && ipc_channel_ops.readahead(ds) > 0)) return 1;
  if (ds == last_signalled) {
    // The mark is used up by one answer; a second call needs buffered bytes or a new signal to
    // give 1.
    last_signalled = nullptr;
    return 1;
  }
  return 0;
}
