// Record-lock emulation: the POSIX record-lock call (set without waiting) over byte-range locks
// that can neither overlap nor change type. Each descriptor keeps the regions it holds; a request
// becomes a sequence of whole-region unlocks and locks under the file's named mutex, rolled back
// as a whole when a step fails.
#pragma once
#include <cstdint>

enum : int16_t {
  AL_F_UNLCK = 0,  // unlock
  AL_F_RDLCK = 1,  // shared
  AL_F_WRLCK = 2,  // exclusive
};
inline constexpr int AL_F_SETLK = 6;  // set without waiting: the only command accepted

struct FlockReq {
  int16_t l_type;
  int16_t l_whence;  // 0 from the start, 1 from the current position, 2 from the end
  int32_t l_start;
  int32_t l_len;     // 0: to the end of the file and beyond; negative: the region ends at l_start
};

struct LockRec {
  int16_t state;  // 0 added by the current request, 1 held, 2 given up by the current request
  int16_t type;
  int32_t start;
  int32_t len;    // 0: to the end of the file and beyond
  int32_t wait;   // always 0: no request waits
  LockRec *next;
  LockRec *prev;
};

// Identity of the file behind a descriptor; stands for the operating-system handle.
struct OsFileId {
  uint64_t dev;
  uint64_t ino;
};

struct FdLocks {
  OsFileId oshandle;  // recorded at the first request; dev 0 and ino 0 until then
  int mutex;          // the file's named mutex, -1 until first used
  LockRec *first;     // held regions, ordered by start
  LockRec *last;
};

int al_fcntl(int fd, int command, FlockReq *request);
int WinSetlk(FlockReq *request, int fd, int command);
FdLocks *al_fdlocks_get(int fd, int create);
void al_fdlocks_free(int fd);
// Gives up every region the descriptor holds, closes the file's mutex, frees the entry and closes
// the descriptor: the close result. Every descriptor of the system is closed through it.
int al_close(int fd);
