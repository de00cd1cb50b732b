// The events of the display-server client: the wire codec of the event record, the reader of
// the input stream (events reassembled across reads, decoded and posted), the hooks it installs
// into the scheduler and the event built-ins, and the null display server's input pipe.
#include "ui/ds_events.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/al_log.h"
#include "base/ipc_input.h"
#include "ui/ds_dispatch.h"
#include "ui/ds_input.h"
#include "vm/vm.h"

namespace {

int input_fd = -1;
int null_server_fd = -1;           // the null server's write end
uint8_t partial[DS_EVENT_WIRE_SIZE];  // an event the stream has not delivered whole yet
size_t partial_have = 0;

void put_word(uint8_t *out, int32_t v) {
  auto u = uint32_t(v);
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(u >> (8 * i));
}
int32_t get_word(const uint8_t *in) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(in[i]) << (8 * i);
  return int32_t(u);
}

void dispatch(const uint8_t *bytes) {
  DsEvent ev;
  if (ds_event_decode(bytes, DS_EVENT_WIRE_SIZE, &ev) != 0) {
    Log_mesg("ds_events", __LINE__, "ds_read_null_server_events", 0, "Event refused: type %d for process %d", get_word(bytes),
             get_word(bytes + 4));
    return;
  }
  if (!post_event(&ev))
    Log_mesg("ds_events", __LINE__, "ds_read_null_server_events", 0, "Event %s for process %d: no such process",
             ds_event_name(ev.type), ev.target);
}

void input_ready(intptr_t, intptr_t) { ds_read_null_server_events(); }

}  // namespace

bool ds_poll_and_read() {
  if (input_fd < 0) return DsReadInput() > 0;  // a display server's frames
  if (!ds_poll_input()) return false;
  ds_read_null_server_events();
  return true;
}

void ds_event_encode(const DsEvent *ev, uint8_t out[DS_EVENT_WIRE_SIZE]) {
  put_word(out, ev->type);
  put_word(out + 4, ev->target);
  for (int i = 0; i < 10; ++i) put_word(out + 8 + 4 * i, ev->data[i]);
}

int ds_event_decode(const uint8_t *bytes, size_t n, DsEvent *ev) {
  if (!bytes || n != DS_EVENT_WIRE_SIZE) return -1;
  int32_t type = get_word(bytes), target = get_word(bytes + 4);
  if (type < 1 || type > DS_LAST_EVENT_TYPE || target < 1) return -1;
  ev->type = type;
  ev->target = target;
  for (int i = 0; i < 10; ++i) ev->data[i] = get_word(bytes + 8 + 4 * i);
  return 0;
}

void ds_input_attach(int fd) {
  ds_input_detach();
  input_fd = fd;
  partial_have = 0;
  IpcAddObject(fd, nullptr, input_ready, 0);
}

void ds_input_detach() {
  if (input_fd < 0) return;
  IpcRemoveObject(input_fd);
  input_fd = -1;
  partial_have = 0;
}

int ds_poll_input() {
  if (input_fd < 0) return 0;
  struct pollfd p = {input_fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void ds_read_null_server_events() {
  if (input_fd < 0) return;
  uint8_t buf[4096];
  for (;;) {
    ssize_t got = read(input_fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      size_t take = DS_EVENT_WIRE_SIZE - partial_have;
      if (size_t(got - at) < take) take = size_t(got - at);
      std::memcpy(partial + partial_have, buf + at, take);
      partial_have += take;
      at += ssize_t(take);
      if (partial_have == DS_EVENT_WIRE_SIZE) {
        partial_have = 0;
        dispatch(partial);
      }
    }
    if (size_t(got) < sizeof buf) return;
  }
}

// Without a user interface there are no windows to select input of.
void ds_select_input(int32_t, int32_t, int32_t) {}
// send.signal: the values as the display server's signal message would carry them.
void DsReadSignal(int32_t a, int32_t b, int32_t c) { ds_carry_out_signal(a, b, c); }

int ds_null_server_open() {
  ds_null_server_close();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  null_server_fd = fds[1];
  return fds[0];
}

void ds_null_server_close() {
  if (null_server_fd >= 0) close(null_server_fd);
  null_server_fd = -1;
}

int ds_null_server_send(const void *bytes, size_t n) {
  if (null_server_fd < 0) return -1;
  ssize_t w;
  do w = write(null_server_fd, bytes, n);
  while (w < 0 && errno == EINTR);
  return w == ssize_t(n) ? 0 : -1;
}
