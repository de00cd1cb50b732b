// Platform layer: named mutexes over flock(2) on lock files in /dev/shm (or /tmp). The owner
// removes the file when it releases the mutex; a waiter that then holds the lock of a removed
// file opens the name again, so every process always meets on the file the name stands for.
#include "base/os/os_mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os/os.h"
#include "base/os/os_shm.h"

namespace {

struct Mutex {
  char *path;  // null: a free slot
  int fd;      // -1 while the name is not open
  mode_t mode;
  int flags;
};
Mutex *mutexes = nullptr;
int mutex_count = 0;

const char *mutex_dir() {
  struct stat st;
  return stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
}

int fail() {
  os_set_last_error(errno);
  return -1;
}

Mutex *lookup(int handle) {
  if (handle < 0 || handle >= mutex_count || !mutexes[handle].path) {
    errno = EBADF;
    return nullptr;
  }
  return &mutexes[handle];
}

// Opens the name, creating the file when it does not exist.
int open_name(Mutex *m) {
  // Open an existing file without O_CREAT: a sticky directory may refuse O_CREAT on a file of
  // another user even when its mode admits everyone.
  for (int tries = 0; tries < 100; ++tries) {
    int fd = open(m->path, m->flags | O_NOFOLLOW);
    if (fd >= 0) {
      // A mutex of the owner and group is used only when nobody else could have planted it.
      struct stat st;
      if ((m->mode & S_IRWXO) == 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !os_shared_trusted(st))) {
        close(fd);
        errno = EPERM;
        return -1;
      }
      return fd;
    }
    if (errno != ENOENT) return fd;
    mode_t old = umask(0);
    fd = open(m->path, m->flags | O_CREAT | O_EXCL, m->mode);
    umask(old);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

const char *os_mutex_path(const char *name, char *out, int size) {
  int n = std::snprintf(out, size, "%s/ntv-mutex.", mutex_dir());
  for (const char *p = name; *p && n < size - 1; ++p) out[n++] = (*p == '\\' || *p == '/') ? '.' : *p;
  if (n < size) out[n] = '\0';
  return out;
}

int os_mutex_create(const char *name, const OsSecurityAttributes *attrs) {
  int handle = 0;
  while (handle < mutex_count && mutexes[handle].path) ++handle;
  if (handle == mutex_count) {
    auto *grown = static_cast<Mutex *>(std::realloc(mutexes, (mutex_count + 16) * sizeof(Mutex)));
    if (!grown) return fail();
    for (int i = mutex_count; i < mutex_count + 16; ++i) grown[i] = Mutex{nullptr, -1, 0, 0};
    mutexes = grown;
    mutex_count += 16;
  }
  char path[512];
  os_mutex_path(name, path, sizeof path);
  Mutex m = {nullptr, -1, 0600, O_RDWR | O_CLOEXEC};
  if (attrs && attrs->descriptor && attrs->descriptor->mode) m.mode = attrs->descriptor->mode;
  if (attrs && attrs->inherit) m.flags &= ~O_CLOEXEC;
  m.path = strdup(path);  // the file itself is made by the first wait
  if (!m.path) {
    errno = ENOMEM;
    return fail();
  }
  mutexes[handle] = m;
  return handle;
}

int os_mutex_wait(int handle) {
  Mutex *m = lookup(handle);
  if (!m) return fail();
  for (;;) {
    if (m->fd < 0 && (m->fd = open_name(m)) < 0) return fail();
    if (flock(m->fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      return fail();
    }
    struct stat held, named;
    if (fstat(m->fd, &held) == 0 && stat(m->path, &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      return 0;
    close(m->fd);  // the owner before us removed this file: meet on the name's new file
    m->fd = -1;
  }
}

int os_mutex_release(int handle) {
  Mutex *m = lookup(handle);
  if (!m || m->fd < 0) return fail();
  unlink(m->path);  // may fail in a sticky directory for another user's file: then it stays
  int rc = flock(m->fd, LOCK_UN);
  close(m->fd);
  m->fd = -1;
  return rc == 0 ? 0 : fail();
}

int os_mutex_close(int handle) {
  Mutex *m = lookup(handle);
  if (!m) return fail();
  if (m->fd >= 0) close(m->fd);
  free(m->path);
  *m = Mutex{nullptr, -1, 0, 0};
  return 0;
}
