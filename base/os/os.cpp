// Platform layer over Linux: last error, file locks, descriptors and address space.
#include "base/os/os.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <syslog.h>
#include <unistd.h>

namespace {
// Wraps Linux calls for locks, descriptors and memory, and routes messages to a replaceable hook.
// A failing lock, close or mapping copies errno into this per-thread code before returning -1 or
// null. Success leaves the old code standing, so it means something only right after a failure.
// The hook, by contrast, is one pointer shared by all threads.
thread_local int last_error = 0;
OsLogHook log_hook = nullptr;
}

void os_set_log_hook(OsLogHook hook) { log_hook = hook; }

void os_log(const char *source, int line, const char *keyword, const char *text) {
  if (log_hook) log_hook(source, line, keyword, text);
  else std::fprintf(stderr, "%s(%d) %s: %s", source, line, keyword, text);
}

int os_last_error() { return last_error; }
void os_set_last_error(int code) { last_error = code; }

int os_lock_range(int fd, int type, int64_t start, int64_t len, bool wait) {
  // The open-file-description commands require l_pid to be 0, which the zeroed struct supplies.
  struct flock fl = {};
  fl.l_type = type == 0 ? F_UNLCK : type == 1 ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
    if (errno == EINTR) continue;
    // POSIX lets a held lock be reported as EACCES or EAGAIN; callers see only EAGAIN.
    if (errno == EACCES) errno = EAGAIN;
    last_error = errno;
    return -1;
  }
}

int os_close(int fd) {
  if (close(fd) == 0) return 0;
  last_error = errno;
  return -1;
}

void *os_vmem_alloc(size_t size) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    last_error = errno;
    return nullptr;
  }
  return p;
}

size_t os_vmem_granularity() { return 65536; }

uint64_t os_vmem_available() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) return rl.rlim_cur;
  struct sysinfo si;
  if (sysinfo(&si) != 0) return 0;
  // The counts are in units of mem_unit bytes: 1000 units of 4096 give 4096000.
  return (uint64_t(si.freeram) + si.bufferram + si.freeswap) * si.mem_unit;
}

// syslog.h defines LOG_WARNING and LOG_INFO as macros of its own, so it is included here only.
void os_debug_output(const char *text) { syslog(LOG_DEBUG, "%s", text); }
