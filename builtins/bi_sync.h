// Synchronisation objects: a counting semaphore or a mutex behind one record with a wait and a
// release routine, so that the Java bridge holds either kind through one interface. A semaphore
// is an eventfd in semaphore mode (each wait takes one count; the input multiplexer can wait on
// its descriptor), a mutex a recursive pthread mutex.
#pragma once
#include <cstdint>

struct al_sync_object;

enum : int32_t {
  AL_SO_NONE = 0,
  AL_SO_SEMAPHORE = 1,
  AL_SO_MUTEX = 2,
  AL_SO_LOCKED = 0x200,  // created locked: a semaphore with count 0, a mutex held by the caller
};
inline constexpr int32_t AL_SO_MAX_COUNT = 100000;  // the largest count of a semaphore

// Creates the object of the kind in flags (bits 0 and 1; 0x200 locked): 0; -1 after the log line
// "Error in al_so_create(%s) locked? %d error %d" (a wrong type or a failed creation); -2 when
// the record cannot be allocated. *out is the record, or null on every failure.
int al_so_create(int32_t flags, al_sync_object **out);
// Closes and frees the object: 0, -1 (the close failed; logged, not freed), -2 for no record.
int al_so_destroy(al_sync_object *so);
// Waits without time limit (a semaphore: for a count, which it takes; a mutex: to hold it): 0,
// -1 (logged), -2 for no record.
int al_so_get(al_sync_object *so);
// A semaphore's count when there is one now: 0 taken, 1 none (nothing waits); other kinds as
// al_so_get.
int al_so_try_get(al_sync_object *so);
// Raises a semaphore's count by one (refused at AL_SO_MAX_COUNT), releases a mutex: 0, -1
// (logged), -2 for no record.
int al_so_release(al_sync_object *so);
// The kind, 0 for no record.
int al_so_type(const al_sync_object *so);
// The descriptor that is readable while a semaphore has a count (the input multiplexer waits on
// it); -1 for a mutex or no record.
int al_so_handle(const al_sync_object *so);
