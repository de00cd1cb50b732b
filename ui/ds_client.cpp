// The least display-server client: the null device (no user interface) is a real connection,
// on which messages for the user go to standard error (the shell's log file); named pipes are
// opened when a display server made them; a parent's socket pair is not understood yet. The
// events of the display server are read in ds_events.cpp.
#include "ui/ds_client.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_timer.h"
#include "ui/ds_events.h"
#include "vm/vm.h"

namespace {

int to_ds = -1, from_ds = -1;
int mode_connected = -1;
void (*on_ds_timeout)() = nullptr;
void (*on_session_timeout)() = nullptr;

void ds_timer_fired(AlTimer *) {
  if (on_ds_timeout) on_ds_timeout();
}
int32_t session_seconds = 0;
// An idle time-out: the shell stops only when its scheduler has not run for the whole time; else
// the check moves to that long after the scheduler's last pass.
void session_timer_fired(AlTimer *) {
  int64_t idle = int64_t(time(nullptr) - vm_last_activity());
  if (idle >= session_seconds) {
    if (on_session_timeout) on_session_timeout();
    return;
  }
  al_timer_create(0, AL_TIMER_ALARM, session_timer_fired, int32_t(session_seconds - idle) * 1000);
}

void write_all(int fd, const char *data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    n -= size_t(w);
  }
}

}  // namespace

int DsConnect(int mode, int type, int, char **, int) {
  if (mode == 4) {
    // Requests go nowhere; the input stream is the null server's pipe (its events).
    to_ds = open("/dev/null", O_WRONLY | O_CLOEXEC);
    from_ds = ds_null_server_open();
    if (to_ds < 0 || from_ds < 0) return 0;
    ds_input_attach(from_ds);
    mode_connected = 4;
    return 1;
  }
  if (mode == 0) {
    char name[300];
    std::snprintf(name, sizeof name, "%s/vshell.to.%s", al_vse_tmp_dir(0), type == 1 ? "vx" : "va");
    to_ds = open(name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (to_ds < 0) {
      Log_mesg("ds_client", __LINE__, "DsConnect", LOG_ERRNO, "Cannot open %s", name);
      return 0;
    }
    mode_connected = 0;
    return 1;
  }
  Log_mesg("ds_client", __LINE__, "DsConnect", 0, "No display-server connection in mode %d", mode);
  return 0;
}

int ds_connected() { return mode_connected >= 0; }
int ds_init_server() { return ds_connected(); }
int ds_session_flag() { return 0; }

void ds_close_server() {
  ds_input_detach();
  ds_null_server_close();
  if (to_ds >= 0) close(to_ds);
  if (from_ds >= 0) close(from_ds);
  to_ds = from_ds = -1;
  mode_connected = -1;
}

void ds_start_error(const char *text) {
  if (mode_connected == 4) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
  } else if (to_ds >= 0) {
    write_all(to_ds, text, std::strlen(text));
    write_all(to_ds, "\n", 1);
  }
}

void ds_read_answer() {}

void ds_send_ready() {
  if (to_ds >= 0) write_all(to_ds, "O.K.", 5);
}

void ds_send_text(int32_t pid, int severity, const char *text) {
  if (mode_connected == 4 || mode_connected < 0) {
    std::fprintf(stderr, "message (pid %d, severity %d): %s\n", int(pid), severity, text);
    std::fflush(stderr);
  }
}

void ds_send_message(int32_t pid, int severity, const char *format, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ds_send_text(pid, severity, text);
}

void ds_execute_session_file() {}
void ds_toggle_message_trace() {}

void ds_set_timeout_handlers(void (*ds_timeout)(), void (*session_timeout)(), void (*)(const char *)) {
  on_ds_timeout = ds_timeout;
  on_session_timeout = session_timeout;
}

void ds_arm_timeout_timer(int32_t seconds) {
  if (seconds > 0) al_timer_create(0, AL_TIMER_ALARM, ds_timer_fired, seconds * 1000);
}

void ds_arm_session_timer(int32_t seconds) {
  session_seconds = seconds;
  if (seconds > 0) al_timer_create(0, AL_TIMER_ALARM, session_timer_fired, seconds * 1000);
}
