// Shared-memory segments: a small stand-in for the installation's shared-memory manager
// service. It creates the segment, keeps the attach count in the header and answers the
// commands that processes send through the two semaphores, one at a time.
#include <cerrno>

#include "base/al_shm.h"
#include "base/al_shm_int.h"
#include "base/os/os_shm.h"

int shmserv_start(int32_t piece_size, int32_t pieces, int32_t value) {
  return create_shm(piece_size, pieces, nullptr, value);
}

int shmserv_next() {
  ShmState &s = shm_state();
  if (!s.base || !s.ready || os_sem_wait(s.ready, true) != 0) return -1;
  ShmSegmentHeader *h = shm_header();
  shm_lock();
  uint32_t command = h->command;
  if (command == SHM_CMD_ATTACH) h->attach_count++;
  if (command == SHM_CMD_DETACH && h->attach_count > 0) h->attach_count--;
  shm_unlock();
  shm_update_counters();
  os_sem_post(s.slot);
  return int(command);
}

void shmserv_stop() { shm_remove(1); }
