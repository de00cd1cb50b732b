// Platform layer: named shared mappings and semaphores over POSIX shm_open and sem_open, with
// the owner-and-group mode that the base library's shared objects are created with.
#include "base/os/os_shm.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens, creates, maps and removes POSIX shared-memory objects and semaphores that processes find
// by name. Names pass through mapped_name, so creating, opening and unlinking arrive at the same
// system name. An existing object is checked against trusted_owner, which is process-wide state,
// so os_shared_trust_owner_of has to run before objects of the installation's user are opened. A
// mapping takes two steps: os_shm_open yields a descriptor, and os_shm_map reads the size from it.
constexpr mode_t kMode = 0660;
uid_t trusted_owner = uid_t(-1);

char *mapped_name(const char *prefix, const char *name, char *out, size_t size) {
  int n = std::snprintf(out, size, "/%s.", prefix);
  // Stops at size - 1 to leave room for the zero byte. Only the leading slash may remain, because
  // POSIX leaves further slashes in such names implementation-defined.
  for (const char *p = name; *p && size_t(n) < size - 1; ++p) out[n++] = (*p == '\\' || *p == '/') ? '.' : *p;
  out[size_t(n) < size ? n : size - 1] = '\0';
  return out;
}

}  // namespace

void os_shared_trust_owner_of(const char *dir) {
  struct stat st;
  // uid_t(-1) means no extra owner, so a failed stat also withdraws an owner set earlier.
  trusted_owner = dir && *dir && stat(dir, &st) == 0 ? st.st_uid : uid_t(-1);
}

bool os_shared_trusted(const struct stat &st) {
  bool owner = st.st_uid == 0 || st.st_uid == geteuid() || (trusted_owner != uid_t(-1) && st.st_uid == trusted_owner);
  if (owner && (st.st_mode & S_IRWXO) == 0) return true;
  errno = EPERM;
  return false;
}

const char *os_shm_name(const char *prefix, const char *name, char *out, size_t size) {
  return mapped_name(prefix, name, out, size);
}

int os_shm_open(const char *name, int create, size_t size) {
  char path[256];
  mapped_name("ntv-shm", name, path, sizeof path);
  int fd = shm_open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0), kMode);
  if (fd < 0) return fd;
  if (!create) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && os_shared_trusted(st)) return fd;
    close(fd);
    errno = EPERM;
    return -1;
  }
  // The umask may have taken the group bits: set the mode exactly.
  if (fchmod(fd, kMode) != 0 || ftruncate(fd, off_t(size)) != 0) {
    // O_EXCL proves that this call made the object, so removing it is right. errno is saved
    // because the cleanup calls may overwrite it.
    int err = errno;
    close(fd);
    shm_unlink(path);
    errno = err;
    return -1;
  }
  return fd;
}

int os_shm_unlink(const char *name) {
  char path[256];
  return shm_unlink(mapped_name("ntv-shm", name, path, sizeof path));
}

void *os_shm_map(int fd, size_t *size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  // An opener can arrive between the creator's shm_open and ftruncate and find size 0, which mmap
  // would reject.
  if (st.st_size <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  void *p = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  *size = size_t(st.st_size);
  return p;
}

sem_t *os_sem_open(const char *name, int create, unsigned initial) {
  char path[256];
  mapped_name("ntv-sem", name, path, sizeof path);
  if (!create) {
    // The semaphore's file as the C library names it; checked before it is opened.
    struct stat st;
    if (lstat(("/dev/shm/sem." + std::string(path + 1)).c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || !os_shared_trusted(st))) {
      errno = EPERM;
      return nullptr;
    }
    sem_t *sem = sem_open(path, 0);
    return sem == SEM_FAILED ? nullptr : sem;
  }
  sem_unlink(path);
  // sem_open applies the umask and gives no descriptor for fchmod, so the mask is cleared around
  // the call to keep the group bits.
  mode_t old = umask(0);
  sem_t *sem = sem_open(path, O_CREAT | O_EXCL, kMode, initial);
  umask(old);
  return sem == SEM_FAILED ? nullptr : sem;
}

int os_sem_close(sem_t *sem) { return sem ? sem_close(sem) : 0; }

int os_sem_unlink(const char *name) {
  char path[256];
  return sem_unlink(mapped_name("ntv-sem", name, path, sizeof path));
}

int os_sem_wait(sem_t *sem, bool interruptible) {
  for (;;) {
    if (sem_wait(sem) == 0) return 0;
    if (errno != EINTR || interruptible) return -1;
  }
}

int os_sem_wait_for(sem_t *sem, int milliseconds) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += long(milliseconds % 1000) * 1000000;
  // sem_timedwait needs tv_nsec below one second. For 2500 ms at 700000000 ns, the sum 1200000000
  // becomes one more second and 200000000 ns. The deadline is absolute, so retries after signals
  // do not lengthen the wait.
  if (until.tv_nsec >= 1000000000) until.tv_sec++, until.tv_nsec -= 1000000000;
  for (;;) {
    if (sem_timedwait(sem, &until) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int os_sem_post(sem_t *sem) { return sem_post(sem); }
