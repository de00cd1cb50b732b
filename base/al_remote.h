// The remote file-server client: one connection (a pair of STRMs) per host and logon, the STRM
// functions of remote files, and the path operations that take local or remote names.
// A name with '!' is remote: "machine!file_path" or ":user:passwd:vse@machine!file_path".
#pragma once
#include <cstdint>
#include <sys/stat.h>

#include "base/strm.h"

struct FsServerConn {
  char host[32];
  char logon[260];
  STRM *in;
  STRM *out;
  FsServerConn *next;
};

// Command numbers of the file-server protocol.
enum : uint16_t {
  FS_OPEN = 100, FS_CLOSE = 101, FS_READ = 102, FS_WRITE = 103, FS_SEEK = 104, FS_ACCESS = 105,
  FS_MKDIR = 106, FS_STAT = 107, FS_FSTAT = 108, FS_REMOVE = 109, FS_LOCK = 111, FS_UNLOCK = 112,
  FS_ISLOCKED = 113, FS_CHMOD = 115, FS_MOVE = 116, FS_RMDIR = 117, FS_CHOWN = 119, FS_OPENDIR = 120,
  FS_OPENDIR_TREE = 121, FS_READDIR = 122, FS_REWINDDIR = 123, FS_CLOSEDIR = 124, FS_DISKINFO = 125,
  FS_COPY = 126, FS_QUIT = 127, FS_ISBINARY = 128,
};

// How a file server is started: the server name and its extra arguments; 0 with the streams in
// pair[0] (from the server) and pair[1] (to it), else -1. The default is IpcStartServer.
using FsServerStartFn = int (*)(const char *server_name, const char *const *extra, int extra_count, STRM *pair[2]);
extern FsServerStartFn fs_server_start;

// A directory listing: local (dconn null, dhandle the slot of al_fs.h) or remote (the server's
// listing handle). `name` holds the last remote entry's name (the listing record proper has only the
// first two fields; the name must stay valid until the next read or close of this listing).
struct FsDir {
  int32_t dhandle;
  FsServerConn *dconn;
  char name[1024];
};

// Connections.
FsServerConn *host_node(const char *name);
// The connection of the first candidate of the name (resolved as sopen does) whose server can be
// found or started; the last resolved name becomes that candidate. Null when there is none.
FsServerConn *host_explode_node(const char *name);
void fs_close_all();
// The process-wide connection list (newest first).
FsServerConn *fs_conn_list();

// Remote STRMs (installed into strm_remote by al_remote_install; also done at start-up).
int r_open(const char *name, STRM *s, char *expanded_path, uint32_t open_flags);
int32_t fs_read(intptr_t handle, void *buf, int32_t count);
int32_t fs_write(intptr_t handle, const void *buf, int32_t count);
int64_t fs_seek(intptr_t handle, int64_t offset, int whence);
int32_t fs_close(intptr_t handle);
void al_remote_install();

// Path operations (local or remote names).
int stream_stat(const char *path, struct stat *st);
int stream_fstat(STRM *s, struct stat *st);
int stream_access(const char *path, int mode);
int stream_mkdir(const char *path);
int stream_remove(const char *path);
int stream_unlink(const char *path);
int stream_rmdir(const char *path);
int stream_chmod(const char *path, int mode);
int stream_chown(const char *name1, const char *path, const char *name2);
// Disk data: drive type (the numbering of al_disk_info), volume name (256 bytes), serial number.
int stream_diskinfo(const char *path, int *drive_type, char *volume_name, uint32_t *serial);

// Directory listings. The mask of stream_readdir selects kinds (1 directories, 4 files; 0 means
// 5, other bits are dropped); the entry's size, kind and permissions (1 read, 2 write, 4 execute)
// go to the out parameters that are given. The name stays valid until the next read or close.
FsDir *stream_opendir(const char *path);
FsDir *stream_opendir_tree(int depth, const char *path);
const char *stream_readdir(uint32_t *size, FsDir *dir, int mask, int *kind, int *perm);
int stream_rewinddir(FsDir *dir);
int stream_closedir(FsDir *dir);

// Copy and move: 0, -1 not found or cannot open, -2 read error, -3 write or server error, -4 a
// move whose source could not be removed (the destination is removed then too).
int stream_copy(const char *source, const char *destination);
int stream_move(const char *source, const char *destination);

// Sequential-file locks. Modes: 1 shared / 2 exclusive lock of the region (length >= 1 and
// start >= 0), 3 shared / 4 exclusive lock of the whole file. 0 or -1; stream_islocked returns
// the server's answer and is not available for local files (errno EINVAL).
int stream_lock(STRM *s, int mode, int32_t start, int32_t length);
int stream_unlock(STRM *s, int mode, int32_t start, int32_t length);
int stream_islocked(STRM *s, int mode, int32_t start, int32_t length);
