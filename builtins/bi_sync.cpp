// Synchronisation objects over eventfd (semaphore mode) and pthread mutexes.
#include "builtins/bi_sync.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "base/al_log.h"

namespace {
// Builds semaphores and mutexes that share one record and one pair of calls. al_so_create has
// make() open the eventfd or the mutex and store the matching wait and release routines in the
// record; al_so_get and al_so_release then call through those pointers. A semaphore keeps its
// counts twice: in the eventfd, which waiters poll, and in an atomic, which enforces the limit.
// al_so_destroy must come last, when no thread uses the record any more, because it frees it.
constexpr const char *kSource = "al_semaphore";
}

struct al_sync_object {
  int32_t type;
  int (*wait)(al_sync_object *);
  int (*release)(al_sync_object *);
  int fd;                       // semaphore
  std::atomic<int32_t> count;   // semaphore: counts given and not yet taken
  pthread_mutex_t mutex;        // mutex
};

namespace {

// Stands in for both routines once al_so_destroy has begun, so a record that survives a failed
// close answers 0 and touches nothing.
int nothing(al_sync_object *) { return 0; }

// Takes one count when there is one: 0, 1 when there is none, else the error number.
int take_count(al_sync_object *so) {
  uint64_t one = 0;
  for (;;) {
    // In semaphore mode a read takes exactly one count and delivers the value 1, however high the
    // counter stands.
    if (read(so->fd, &one, sizeof one) == ssize_t(sizeof one)) {
      // Lowered after the read, while a release raises it before its write, so the atomic is not
      // below what the descriptor holds.
      so->count.fetch_sub(1);
      return 0;
    }
    if (errno == EAGAIN) return 1;
    if (errno != EINTR) return errno;
  }
}

// The descriptor is non-blocking (the input multiplexer and the shell's own thread must never
// hang on it): a wait polls until a count can be taken.
int getSyncSemaphore(al_sync_object *so) {
  for (;;) {
    int rc = take_count(so);
    if (rc == 0) return 0;
    if (rc == 1) {
      struct pollfd p = {so->fd, POLLIN, 0};
      // One new count can wake several waiters but only one read gets it; the others go round and
      // poll again.
      if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      rc = errno;
    }
    Log_mesg(kSource, __LINE__, "getSyncSemaphore", 0, "Error in getSync() %d", rc);
    return -1;
  }
}

int releaseSyncSemaphore(al_sync_object *so) {
  // fetch_add returns the value before the addition: at 99999 the release goes through and makes
  // 100000, at 100000 it is undone and refused.
  if (so->count.fetch_add(1) >= AL_SO_MAX_COUNT) {
    so->count.fetch_sub(1);
    Log_mesg(kSource, __LINE__, "releaseSyncSemaphore", 0, "Error in releaseSync() %d", ERANGE);
    return -1;
  }
  uint64_t one = 1;
  if (write(so->fd, &one, sizeof one) != ssize_t(sizeof one)) {
    so->count.fetch_sub(1);
    Log_mesg(kSource, __LINE__, "releaseSyncSemaphore", 0, "Error in releaseSync() %d", errno);
    return -1;
  }
  return 0;
}

int getSyncMutex(al_sync_object *so) {
  int rc = pthread_mutex_lock(&so->mutex);
  if (rc == 0) return 0;
  Log_mesg(kSource, __LINE__, "getSyncMutex", 0, "Error in getSync() %d", rc);
  return -1;
}

int releaseSyncMutex(al_sync_object *so) {
  // A recursive mutex is freed after as many unlocks as locks; an unlock by a thread that does not
  // hold it fails and ends as -1.
  int rc = pthread_mutex_unlock(&so->mutex);
  if (rc == 0) return 0;
  Log_mesg(kSource, __LINE__, "releaseSyncMutex", 0, "Error in releaseSync() %d", rc);
  return -1;
}

const char *kind_name(int32_t type) {
  return type == AL_SO_SEMAPHORE ? "Semaphore" : type == AL_SO_MUTEX ? "Mutex" : "Wrong type";
}

// Makes the object of the kind; the error number, or 0.
int make(al_sync_object *so, int32_t type, bool locked) {
  if (type == AL_SO_SEMAPHORE) {
    so->fd = eventfd(locked ? 0 : 1, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    if (so->fd < 0) return errno;
    so->count = locked ? 0 : 1;
    so->wait = getSyncSemaphore;
    so->release = releaseSyncSemaphore;
    return 0;
  }
  // The two kind bits can also be 0 or 3, and both end here.
  if (type != AL_SO_MUTEX) return EINVAL;
  // Held by its owner any number of times, as the bridge's callers expect of a mutex.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&so->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) return rc;
  // The creating thread becomes the owner, so the release has to come from that same thread.
  if (locked) pthread_mutex_lock(&so->mutex);
  so->wait = getSyncMutex;
  so->release = releaseSyncMutex;
  return 0;
}

}  // namespace

int al_so_create(int32_t flags, al_sync_object **out) {
  *out = nullptr;
  auto *so = new (std::nothrow) al_sync_object{};
  if (!so) return -2;
  // Zero would be a valid descriptor, so a record without a semaphore holds -1.
  so->fd = -1;
  int32_t type = flags & 3;
  bool locked = (flags & AL_SO_LOCKED) != 0;
  int error = make(so, type, locked);
  if (error) {
    Log_mesg(kSource, __LINE__, "al_so_create", 0, "Error in al_so_create(%s) locked? %d error %d", kind_name(type),
             locked ? 1 : 0, error);
    delete so;
    return -1;
  }
  so->type = type;
  *out = so;
  return 0;
}

int al_so_destroy(al_sync_object *so) {
  if (!so) return -2;
  int32_t type = so->type;
  // Cleared before closing: if the close fails, al_so_handle no longer gives out the descriptor,
  // and a second al_so_destroy finds no kind to close and just frees the record.
  so->type = AL_SO_NONE;
  so->wait = so->release = nothing;
  int rc = 0;
  if (type == AL_SO_SEMAPHORE) rc = close(so->fd) == 0 ? 0 : errno;
  else if (type == AL_SO_MUTEX) rc = pthread_mutex_destroy(&so->mutex);
  if (rc != 0) {
    Log_mesg(kSource, __LINE__, "al_so_destroy", 0, "Error in al_so_destroy(%s) %d", kind_name(type), rc);
    return -1;
  }
  delete so;
  return 0;
}

int al_so_get(al_sync_object *so) { return so ? (so->wait ? so->wait(so) : 0) : -2; }
int al_so_release(al_sync_object *so) { return so ? (so->release ? so->release(so) : 0) : -2; }
int al_so_try_get(al_sync_object *so) {
  if (!so) return -2;
  // A mutex has no non-blocking path here: the call waits until it is held.
  if (so->type != AL_SO_SEMAPHORE) return al_so_get(so);
  int rc = take_count(so);
  if (rc <= 1) return rc;
  Log_mesg(kSource, __LINE__, "getSyncSemaphore", 0, "Error in getSync() %d", rc);
  return -1;
}
int al_so_type(const al_sync_object *so) { return so ? so->type : 0; }
int al_so_handle(const al_sync_object *so) { return so && so->type == AL_SO_SEMAPHORE ? so->fd : -1; }
