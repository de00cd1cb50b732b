// Record-lock emulation: per-descriptor region lists, the file's named mutex, and the walk that
// turns one request into whole-region unlocks and locks with commit and rollback.
#include "base/al_lock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_fs.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_security.h"
#include "base/os/os.h"
#include "base/os/os_mutex.h"
#include "base/al_log_sites.h"

namespace {

// Emulates record locks that can be split and changed in part on top of system locks taken and
// released as whole regions. Each descriptor has an entry with its sorted regions and the file's
// mutex. WinSetlk turns a request into a range and, holding the mutex, lets apply change the
// regions; commit then makes the result final, or rollback restores the former one. A region's
// state says where it stands: 0 is new in this request, 1 is held, 2 is released by this request
// but still remembered. al_close gives everything back.
FdLocks **fd_table = nullptr;  // indexed by descriptor
int fd_table_size = 0;
int platform = -1;             // al_os_platform, cached

constexpr int64_t UNBOUNDED = INT64_MAX;

// Length 0 stands for a region without an end; as the largest int64_t it compares correctly with
// bounded ends.
int64_t rec_end(const LockRec *r) { return r->len == 0 ? UNBOUNDED : int64_t(r->start) + r->len; }

int set_errno(int e) {
  errno = e;
  os_set_last_error(e);
  return -1;
}

// One system lock or unlock of a whole region.
int lock_region(int fd, int type, int64_t start, int64_t end) {
  int64_t len = end == UNBOUNDED ? 0 : end - start;
  if (os_lock_range(fd, type, start, len, false) == 0) return 0;
  int err = errno;
  if (type != 0) {
    if (err == EAGAIN) return set_errno(EACCES);  // another process holds part of the region
    Log_mesg(LOG_SITE(lock_region), "fcntl", 0, "LockFileEx failed: error %d", err);
  } else {
    Log_mesg(LOG_SITE(unlock_region), "fcntl", 0, "UnlockFile: error %d", err);
  }
  return set_errno(err);
}

// Links a new record (state 0) into the list in order of start, after records of equal start.
LockRec *add_rec(FdLocks *e, int type, int64_t start, int64_t end) {
  auto *r = static_cast<LockRec *>(al_alloc(sizeof(LockRec), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  r->state = 0;
  r->type = int16_t(type);
  // The casts lose nothing, as WinSetlk refuses ranges that reach past INT32_MAX.
  r->start = int32_t(start);
  r->len = end == UNBOUNDED ? 0 : int32_t(end - start);
  LockRec *at = e->first;
  while (at && at->start <= r->start) at = at->next;
  r->next = at;
  r->prev = at ? at->prev : e->last;
  (r->prev ? r->prev->next : e->first) = r;
  (at ? at->prev : e->last) = r;
  return r;
}

void unlink_rec(FdLocks *e, LockRec *r) {
  (r->prev ? r->prev->next : e->first) = r->next;
  (r->next ? r->next->prev : e->last) = r->prev;
  al_free(r);
}

// Locks [start, end) with the type and records it; type 0 adds nothing.
int lock_and_add(int fd, FdLocks *e, int type, int64_t start, int64_t end) {
  if (type == 0 || end <= start) return 0;
  if (lock_region(fd, type, start, end) != 0) return -1;
  add_rec(e, type, start, end);
  return 0;
}

// Applies the region [start, end) of the given type to the held regions.
int apply(int fd, FdLocks *e, int type, int64_t start, int64_t end) {
  for (LockRec *l = e->first; l; l = l->next) {
    // Skips the regions this same request has added or released, which stand in the same list.
    if (l->state != 1) continue;
    int64_t lend = rec_end(l);
    if (lend <= start) continue;
    // The request begins in front of this region, so the gap up to it is locked first.
    if (start < l->start) {
      if (end <= l->start) return lock_and_add(fd, e, type, start, end);
      if (lock_and_add(fd, e, type, start, l->start) != 0) return -1;
      start = l->start;
    }
    if (l->type == type) {
      // Already held with this type: done if the region covers the rest, else go on behind it.
      if (lend >= end) return 0;
      start = lend;
      continue;
    }
    // The record stays in the list with state 2, so that rollback can lock the region again if a
    // later step fails.
    l->state = 2;
    if (lock_region(fd, 0, l->start, lend) != 0) {
      l->state = 1;
      return -1;
    }
    if (lock_and_add(fd, e, l->type, l->start, start) != 0) return -1;
    int64_t over_end = end < lend ? end : lend;
    if (lock_and_add(fd, e, type, start, over_end) != 0) return -1;
    if (over_end <= start) return 0;
    // The request ends inside the region, so the remainder behind it is locked again with its old
    // type.
    if (lend > end) return lock_and_add(fd, e, l->type, end, lend);
    if (lend == UNBOUNDED) return 0;
    start = lend;
    if (start >= end) return 0;
  }
  return lock_and_add(fd, e, type, start, end);
}

void commit(FdLocks *e) {
  for (LockRec *r = e->first, *next; r; r = next) {
    next = r->next;
    if (r->state == 2) unlink_rec(e, r);
    else r->state = 1;
  }
}

// Takes two passes, and their order matters: the new regions may overlap the old ones, so
// unlocking them after the old ones were locked again would tear holes in those. errno is kept for
// the caller, as the unlocks may change it.
void rollback(int fd, FdLocks *e) {
  int err = errno;
  for (LockRec *r = e->first, *next; r; r = next) {
    next = r->next;
    if (r->state != 0) continue;
    if (os_lock_range(fd, 0, r->start, r->len, false) != 0)
      Log_mesg(LOG_SITE(rollback_unlock), "fcntl", 0, "Unlock error during rollback - lock integrity lost");
    unlink_rec(e, r);
  }
  for (LockRec *r = e->first; r; r = r->next) {
    if (r->state != 2) continue;
    if (os_lock_range(fd, r->type, r->start, r->len, false) != 0)
      Log_mesg(LOG_SITE(rollback_relock), "fcntl", 0, "Unlock error during rollback - lock integrity lost");
    r->state = 1;
  }
  errno = err;
}

// The file's named mutex, opened on the entry's first use.
int file_mutex(int fd, FdLocks *e) {
  if (e->mutex >= 0) return e->mutex;
  OsSecurityAttributes sa;
  OsSecurityDescriptor sd;
  if (!WinSecurityAllowAll(&sa, &sd)) {
    Log_mesg(LOG_SITE(lock_security), "fcntl", 0, "WinSecurityAllowAll() failed (error %d)", os_last_error());
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    Log_mesg(LOG_SITE(lock_identity), "fcntl", 0, "GetFileInformationByHandle failed (error %d)", errno);
    return -1;
  }
  char name[64];
  // Built from device and inode, so the same file gives the same name whatever path opened it.
  // Inode 5 on device 2049 becomes "Global\2049.0.5".
  std::snprintf(name, sizeof name, "Global\\%d.%d.%d", int32_t(st.st_dev), int32_t(uint64_t(st.st_ino) >> 32),
                int32_t(st.st_ino & 0xFFFFFFFFu));
  e->mutex = os_mutex_create(name, &sa);
  if (e->mutex < 0) Log_mesg(LOG_SITE(lock_mutex_create), "fcntl", 0, "CreateMutex( '%s' ) failed (error %d)", name, errno);
  return e->mutex;
}

}  // namespace

FdLocks *al_fdlocks_get(int fd, int create) {
  if (fd < 0) return nullptr;
  if (fd >= fd_table_size) {
    if (!create) return nullptr;
    auto *grown = static_cast<FdLocks **>(al_realloc(fd_table, int32_t((fd + 1) * sizeof(FdLocks *))));
    if (!grown) return nullptr;
    // The grown part has undefined contents, and a null slot is what marks a descriptor without an
    // entry.
    for (int i = fd_table_size; i <= fd; ++i) grown[i] = nullptr;
    fd_table = grown;
    fd_table_size = fd + 1;
  }
  if (!fd_table[fd] && create) {
    auto *e = static_cast<FdLocks *>(al_alloc(sizeof(FdLocks), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
    // Zero counts as a valid mutex in file_mutex, so "not opened yet" needs a negative value.
    e->mutex = -1;
    fd_table[fd] = e;
  }
  return fd_table[fd];
}

// Frees the bookkeeping only; the system locks and the mutex have to be released before, as
// al_close does.
void al_fdlocks_free(int fd) {
  FdLocks *e = al_fdlocks_get(fd, 0);
  if (!e) return;
  while (e->first) unlink_rec(e, e->first);
  al_free(e);
  fd_table[fd] = nullptr;
}

int WinSetlk(FlockReq *request, int fd, int command) {
  FdLocks *e = al_fdlocks_get(fd, 1);
  struct stat st;
  if (!e || fstat(fd, &st) != 0) return set_errno(EBADF);
  OsFileId id{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  // The entry takes the file's identity at the first request. If the descriptor number later
  // stands for another file, the recorded regions no longer apply and the request fails with
  // EBADF.
  if (e->oshandle.dev == 0 && e->oshandle.ino == 0) {
    e->oshandle = id;
  } else if (e->oshandle.dev != id.dev || e->oshandle.ino != id.ino) {
    Log_mesg(LOG_SITE(lock_handle_changed), "fcntl", 0, "WinSetlk( ): File Handle has changed");
    return set_errno(EBADF);
  }
  if (platform < 0) platform = al_os_platform();
  int type = request->l_type;
  if (type == AL_F_RDLCK && platform != 1) type = AL_F_WRLCK;
  int64_t start = request->l_start;
  int64_t len = request->l_len;
  if (request->l_whence == 1) {
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return set_errno(errno);
    start += pos;
  } else if (request->l_whence == 2) {
    start += st.st_size;
  }
  // A negative length means the bytes before the start: 100 with -20 becomes [80, 100).
  if (len < 0) {
    start += len;
    len = -len;
  }
  if (start < 0 || start > INT32_MAX || start + len > INT32_MAX) return set_errno(EINVAL);
  int64_t end = len == 0 ? UNBOUNDED : start + len;

  // Held from the first unlock until commit or rollback is through, because apply releases regions
  // for a moment before locking their remains again.
  int mutex = file_mutex(fd, e);
  if (mutex < 0 || os_mutex_wait(mutex) != 0) {
    if (mutex >= 0) Log_mesg(LOG_SITE(lock_mutex_wait), "fcntl", 0, "WaitForSingleObject( %d ) failed, error %d", mutex, errno);
    return set_errno(ENOLCK);
  }
  int result = apply(fd, e, type, start, end);
  if (result != 0) rollback(fd, e);
  else commit(e);
  // Saved because releasing the mutex may change errno, which tells the caller why the lock
  // failed.
  int err = errno;
  if (os_mutex_release(mutex) != 0)
    Log_mesg(LOG_SITE(lock_mutex_release), "fcntl", 0, "ReleaseMutex( %d ) failed, error %d", mutex, errno);
  errno = err;
  return result;
}

int al_fcntl(int fd, int command, FlockReq *request) {
  if (command != AL_F_SETLK) return set_errno(EINVAL);
  if (request->l_type < 0 || request->l_type > 2) {
    Log_mesg(LOG_SITE(lock_action), "fcntl", 0, "Unsupported action %d", request->l_type);
    return set_errno(EINVAL);
  }
  if (platform < 0) platform = al_os_platform();
  if (platform == 2 || platform == 4) return 0;
  return WinSetlk(request, fd, command);
}

int al_close(int fd) {
  if (FdLocks *e = al_fdlocks_get(fd, 0)) {
    // The entry must be gone before os_close, after which the system may hand out the same number
    // for another file.
    for (LockRec *r = e->first; r; r = r->next) os_lock_range(fd, 0, r->start, r->len, false);
    if (e->mutex >= 0) os_mutex_close(e->mutex);
    al_fdlocks_free(fd);
  }
  return os_close(fd);
}
