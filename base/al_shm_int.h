// Shared-memory segments, private: the process's attachment, shared by the segment code and
// the stand-in for the manager service.
#pragma once
#include <cstddef>
#include <semaphore.h>

#include "base/al_perf.h"
#include "base/al_shm.h"

struct ShmState {
  char *base = nullptr;   // the segment, null when not attached
  size_t size = 0;        // bytes mapped
  int mapping = -1;       // descriptor of the mapping
  int mutex = -1;         // os_mutex handle
  sem_t *slot = nullptr;  // command semaphores, held by the creator
  sem_t *ready = nullptr;
  int links = 0;
  int segments = 0;
  int error = 0;
  bool (*nomem)() = nullptr;
  AlPerfCounter *counters[4] = {};  // counters 11 to 14
};

ShmState &shm_state();
ShmSegmentHeader *shm_header();
// Forgets the attachment without telling the service.
void shm_detach();
// Publishes size and use (counters 11 and 12) or the attach count (13).
void shm_update_counters();
