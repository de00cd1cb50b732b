// Shared-memory segments: the one segment that all processes of an installation share, created
// and kept by the shared-memory manager service (SHMSERV); processes link to it, take zeroed
// memory from it with shm_brk and detach again. Records in the segment hold offsets from its
// start, never pointers, so every process may map it at an address of its own.
#pragma once
#include <cstddef>
#include <cstdint>

// One entry of the piece table; the addresses are offsets from the segment's start.
struct ShmPiece {
  uint32_t address;     // offset of the piece (0 for the first)
  uint32_t next_free;   // offset of the next free byte
  uint32_t free_bytes;
  uint32_t in_use;
};

struct ShmSegmentHeader {
  ShmPiece pieces[3];       // 0
  uint8_t user_area[68];    // 48: for the shared-memory object store
  uint32_t piece_size;      // 116: at least 288
  uint32_t piece_count;     // 120
  uint32_t creator_value;   // 124: the service's own value
  uint32_t self_address;    // 128: 0, the segment is position independent
  uint32_t attach_count;    // 132: kept by the service
  uint32_t command;         // 136: the last command for the service
  uint32_t command_arg;     // 140
};
static_assert(sizeof(ShmSegmentHeader) == 144);

// Commands for the service.
enum : uint32_t { SHM_CMD_ATTACH = 1, SHM_CMD_DETACH = 2 };

int create_shm(int32_t piece_size, int32_t pieces, void *address, int32_t value);
int link_shm();
int unlink_shm();
void *shm_brk(int32_t size);
void shm_lock();
void shm_unlock();
int shm_attached_count();
void shm_reset();
int shm_remove(int force);
void shm_print_info();
// Waits at most the command patience (5 s; shm_set_command_patience) for the manager to take the
// command before: -1 with "Check whether Shared Memory Manager is running" logged after it.
int shm_send_command(int32_t command, int32_t argument);
void shm_set_command_patience(int milliseconds);
void *shm_address();
// The bytes of the segment as this process mapped it (0 unmapped): records read from the segment
// are checked against it before they are followed.
size_t shm_size();

// Consulted when the segment is full: true makes shm_brk return null instead of ending the process.
void shm_set_nomem_hook(bool (*hook)());
// Set when a system call of this module failed.
int shm_error();
// The names of the segment's objects: 0 mutex, 1 command-slot and 2 command-ready semaphore,
// 3 the file mapping.
const char *shm_object_name(int which, char *out, int size);

// The client's shared-memory entry points, in the fixed order client and library share. A
// shared-library server that runs in its client's process receives them through AlShmSetCombo;
// from then on every operation of this module forwards to the client's function, so both use the
// client's one attachment, and the object store checks the segment through `check` (0 here).
struct ShmCombo {
  int (*create_shm)(int32_t piece_size, int32_t pieces, void *address, int32_t value);
  int (*link_shm)();
  int (*unlink_shm)();
  void *(*shm_brk)(int32_t size);
  void (*shm_lock)();
  void (*shm_unlock)();
  int (*shm_attached_count)();
  void (*shm_reset)();
  int (*shm_remove)(int force);
  void (*shm_print_info)();
  int (*shm_send_command)(int32_t command, int32_t argument);
  void *(*shm_address)();
  int (*shm_error)();
  void (*shm_set_nomem_hook)(bool (*hook)());
  int (*check)();
  size_t (*shm_size)();
};
static_assert(sizeof(ShmCombo) == 16 * sizeof(void *));
// This process's own table (what a client hands over).
const ShmCombo *shm_combo_table();
// Exported by every program and shared-library server of this system: a non-null table puts this
// copy of the module into in-process mode; null leaves it.
extern "C" void AlShmSetCombo(const ShmCombo *table);

// The stand-in for the shared-memory manager service: creates the segment, then carries out
// the commands that processes send, one per call of shmserv_next (the attach count; the counter
// of attached processes). shmserv_next returns the command, or -1 when the wait was
// interrupted by a signal. shmserv_stop detaches and removes the segment.
int shmserv_start(int32_t piece_size, int32_t pieces, int32_t value);
int shmserv_next();
void shmserv_stop();
