// Platform layer: named mutexes shared between processes and the "allow every user" security
// attributes that the base library's shared kernel objects are created with.
// A named mutex is a lock file under the shared-memory directory, taken with flock(2) and
// removed again by the release, so that no file stays behind.
#pragma once
#include <cstdint>

// A security descriptor without an access list admits every user: on Linux the file mode 0666.
struct OsSecurityDescriptor {
  uint32_t mode;  // permission bits of the object's file, 0 until initialised
};

struct OsSecurityAttributes {
  uint32_t length;                   // size of this record
  OsSecurityDescriptor *descriptor;  // the descriptor, or null for the default (0600)
  int inherit;                       // handles inherited by children
};

// Opens the mutex `name` (e.g. "Global\1.2.3"), creating it when it does not exist: a handle
// (a small number >= 0) or -1 with errno. The backslash of a namespace prefix becomes '.' in the
// file name.
int os_mutex_create(const char *name, const OsSecurityAttributes *attrs);
// Waits without time limit for the mutex: 0 or -1.
int os_mutex_wait(int handle);
// Releases the mutex: 0 or -1.
int os_mutex_release(int handle);
// Closes the handle (releasing the mutex when held): 0 or -1.
int os_mutex_close(int handle);
// The file that stands for the mutex `name` (for diagnostics and tests).
const char *os_mutex_path(const char *name, char *out, int size);
