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

// Connections.
FsServerConn *host_node(const char *name);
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
