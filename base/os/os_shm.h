// Platform layer: named shared mappings (shm_open) and named counting semaphores (sem_open) for
// the base library's shared-memory segment and performance data. A name such as "Global\1234"
// becomes "/ntv-shm.Global.1234" (or "/ntv-sem...."): separators turn into '.'.
// Objects are created readable and writable by the owner and the group only; an existing one is
// used only when it is of a trusted owner and open to no one else (another local user could have
// planted it): else the open fails with EPERM.
#pragma once
#include <cstddef>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/types.h>

// The owner trusted besides root and this process's user: the installation's, the owner of its
// root directory `dir` (none when it cannot be read), given before the installation's objects are opened.
void os_shared_trust_owner_of(const char *dir);
// Whether an existing object may be used: owned by root, this process's user or the trusted
// owner, and without permissions for others. false sets errno to EPERM.
bool os_shared_trusted(const struct stat &st);

// Opens the mapping `name`: create 0 opens an existing one, 1 creates a new one of `size` bytes
// (failing when it exists). A descriptor or -1 with errno.
int os_shm_open(const char *name, int create, size_t size);
int os_shm_unlink(const char *name);
// Maps a whole mapping read-write anywhere; its size through `size`. Null on failure.
void *os_shm_map(int fd, size_t *size);

// Opens the semaphore `name`; create 1 makes a fresh one with `initial` (an old one is removed
// first). Null with errno on failure.
sem_t *os_sem_open(const char *name, int create, unsigned initial);
int os_sem_close(sem_t *sem);
int os_sem_unlink(const char *name);
// Waits without time limit (restarting after signals unless `interruptible`): 0 or -1.
int os_sem_wait(sem_t *sem, bool interruptible);
// Waits at most `milliseconds` (restarting after signals): 0, or -1 with ETIMEDOUT or another errno.
int os_sem_wait_for(sem_t *sem, int milliseconds);
int os_sem_post(sem_t *sem);

// The object name the platform uses for `name`; prefix "ntv-shm" or "ntv-sem".
const char *os_shm_name(const char *prefix, const char *name, char *out, size_t size);
