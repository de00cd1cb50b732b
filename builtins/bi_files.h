// The shell's internal file table: 352 entries that the 4GL handles 1 to 352 name, shared by
// every 4GL process of the shell, each holding the streams of a file, a directory listing, a
// pipe, a socket or a memory stream. The routines that allocate, look up and close entries
// serve the stream families (seq., pipe., ims., dir., fstat.info, the common sock. operations),
// the socket built-ins and the XML built-ins that read and write sequential files.
#pragma once
#include <cstdint>

struct STRM;
struct FsDir;
struct proc_header;
struct vm_symbol;

// Entry kinds: single bits, so that an operation accepts a set of them as a mask.
enum : int32_t {
  SIO_FILE = 1,
  SIO_DIR = 2,
  SIO_PIPE = 4,
  SIO_LISTEN = 8,
  SIO_SOCKET = 16,
  SIO_MEMORY = 32,
};
// State bits of the socket kinds (8 and 16); -1 for every other kind.
enum : int32_t { SIO_EVENTS = 1, SIO_ARMED = 2, SIO_WAITING = 4, SIO_PENDING = 8, SIO_FAILED = 16 };

inline constexpr int SIO_ENTRIES = 352;
// What an opening built-in returns when no entry is free.
inline constexpr int32_t SIO_TABLE_FULL = -11;
// The buffer of a file that seq.open opens only for reading ("r", "rt", "rb"); every other mode
// has the stream's default of 4096. Nothing the program sees depends on it (positions, seeks,
// skips and push-back count from the bytes the program took, not from those read ahead); a
// reader of lines makes a sixteenth of the system calls the default would.
inline constexpr int32_t SIO_READ_BUFFER = 64 * 1024;

struct sio_entry {
  void *first;         // file or memory STRM, FsDir, read STRM, or the server-socket record
  void *second;        // write STRM of a pipe or connected socket; else null
  proc_header *owner;  // the process that allocated it; null: free
  int32_t kind;        // 0 after a close
  int32_t state;
  // A memory stream over a 4GL variable (ims.openfba): the variable, whose storage the stream
  // is pointed at again before each use, so that storage that moved is never left behind.
  vm_symbol *over;
  // The based variable of ims.getproperties, kept pointing at the stream's current memory
  // while the stream grows and emptied when the stream closes.
  vm_symbol *view;
  proc_header *view_owner;  // the process of that variable
};

// The first free entry, owned by the current process: its handle, or SIO_TABLE_FULL after
// "Internal file table is full (%d)" in the log.
int32_t sio_alloc_entry();
void sio_free_entry(int32_t handle);
sio_entry *sio_entry_of_handle(int32_t handle);  // null outside 1..352
int32_t sio_handle_of_entry(const sio_entry *entry);
int32_t sio_kind_of_handle(int32_t handle);  // 0 for a bad handle
// The stream of a handle whose kind is in `mask`: the first stream of kinds 1, 2 and 32, the
// read (direction 0) or write (1) stream of kinds 4 and 16. Otherwise *error = 9 and null.
STRM *sio_stream_of_handle(int32_t handle, int direction, int32_t mask, int *error);
// The listing of a SIO_DIR entry; otherwise 9 in `e` and null.
FsDir *sio_dir_of_handle(int32_t handle);
// Closes the entry's streams by kind and frees it: 0, or -1 (the last close's failure, an
// empty first word, an unknown kind).
int sio_close_entry(sio_entry *entry);
// Closes every entry the process owns (destroy phase 1 of the process).
void sio_close_process_files(proc_header *p);

// What the socket built-ins add to closing: the server-socket record of a SIO_LISTEN entry and
// the queued socket events of an entry. Null until they are installed (a listening entry then
// closes with -1, and no events are dropped).
struct sio_socket_hooks {
  int (*close_listen)(sio_entry *entry);
  void (*drop_events)(sio_entry *entry);
};
extern sio_socket_hooks sio_sockets;

// Fills the output arguments first .. argc with the status in the order size, mode, inode,
// device, uid, gid, links, ctime, mtime, atime (as far as they are given).
void sio_put_stat(int argc, int first, const struct stat &st);

// The text storage of a string variable (not an array), made a fixed string: its bytes and the
// room in *room; null for another kind. The pad fills the room after `from` with blanks and
// selects the current language of a multi-language variable.
char *sio_fixed_text(vm_symbol *s, int32_t *room);
void sio_pad_fixed(vm_symbol *s, char *t, int32_t from, int32_t room);

// Stores a value in the predefined variable `e` of the current process.
void sio_set_error(int32_t value);

// Installs the stream families and registers the table's phase-1 release.
void bi_files_install();

#ifdef NTV_TEST_SEAMS
// Closes every entry (tests that start from an empty table).
void sio_reset_for_test();
// The line search without the processor's 32-byte compares (true), or with them where it has
// them (false, the default).
void sio_portable_for_test(bool portable);
#endif
