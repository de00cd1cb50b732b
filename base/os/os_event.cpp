// Platform layer: event objects over eventfd. The counter is non-zero while the event is
// signalled; reading it resets the event. Auto-reset events are remembered by descriptor.
#include "base/os/os_event.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "base/os/os.h"

namespace {

unsigned char *auto_reset = nullptr;  // indexed by descriptor: 1 for an auto-reset event
int auto_reset_size = 0;

void mark_auto(int fd, unsigned char value) {
  if (fd >= auto_reset_size) {
    if (!value) return;
    int size = fd + 64;
    auto *grown = static_cast<unsigned char *>(std::realloc(auto_reset, size_t(size)));
    if (!grown) return;
    for (int i = auto_reset_size; i < size; ++i) grown[i] = 0;
    auto_reset = grown;
    auto_reset_size = size;
  }
  auto_reset[fd] = value;
}

int fail() {
  os_set_last_error(errno);
  return -1;
}

}  // namespace

int os_event_create(int manual_reset, int initial_state) {
  int fd = eventfd(initial_state ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return fail();
  mark_auto(fd, manual_reset ? 0 : 1);
  return fd;
}

int os_event_set(int handle) {
  uint64_t one = 1;
  return write(handle, &one, sizeof one) == sizeof one ? 0 : fail();
}

int os_event_reset(int handle) {
  uint64_t value;
  if (read(handle, &value, sizeof value) == sizeof value || errno == EAGAIN) return 0;
  return fail();
}

int os_event_close(int handle) {
  mark_auto(handle, 0);
  return close(handle) == 0 ? 0 : fail();
}

int os_event_is_set(int handle) {
  struct pollfd p = {handle, POLLIN, 0};
  int n = poll(&p, 1, 0);
  if (n < 0) return fail();
  return n > 0 && (p.revents & POLLIN) ? 1 : 0;
}

void os_object_waited(int handle) {
  if (handle >= 0 && handle < auto_reset_size && auto_reset[handle]) os_event_reset(handle);
}
