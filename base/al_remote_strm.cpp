// Remote STRMs: opening a file on its host's server and the read, write, seek, close and
// is-binary functions of such streams. A read never hands back more than was asked for.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_fs.h"
#include "base/al_remote.h"
#include "base/al_remote_int.h"
#include "base/ipc_info.h"
#include "base/os/os.h"

using namespace al_remote;

namespace {

// The handle of a remote stream is the address of its STRM, as r_open stores it, so this cast only
// undoes that one.
STRM *stream_of(intptr_t handle) { return reinterpret_cast<STRM *>(handle); }

// fs_close clears fsconn, so using a stream after a successful close ends here with EBADF and
// sends nothing to the server.
FsServerConn *conn_of(STRM *s) {
  if (!s || !s->fsconn) {
    errno = EBADF;
    return nullptr;
  }
  return s->fsconn;
}

int remote_isbinary(STRM *s) {
  FsServerConn *c = conn_of(s);
  if (!c) return -1;
  if (command(c, FS_ISBINARY, [&](STRM *out) { sput16(out, uint16_t(s->rhandle)); }) != 0) return -1;
  uint32_t answer = sget16(c->in);
  if (reply_broken(c)) return -1;
  return answer ? 1 : 0;
}

int remote_stat(const char *path, struct stat *st) { return stream_stat(path, st); }

struct Installer {
  Installer() { al_remote_install(); }
} installer;

}  // namespace

// Both path and stream code call this from static constructors, whose order across source files is
// not fixed. Repeating it is harmless because it stores the same pointers again.
void al_remote_install() {
  strm_remote.open = r_open;
  strm_remote.read = fs_read;
  strm_remote.write = fs_write;
  strm_remote.seek = fs_seek;
  strm_remote.close = fs_close;
  strm_remote.isbinary = remote_isbinary;
  strm_remote.stat = remote_stat;
  strm_remote.access = stream_access;
  al_fs_remote_mkdir = stream_mkdir;
}

// Sends the open request by hand and takes the reply apart in order: resolved path, status, server
// handle. The fields of s are set only after all of it arrived, so a failed open leaves s as it
// was.
int r_open(const char *name, STRM *s, char *expanded_path, uint32_t open_flags) {
  char m1[600], m2[600];
  al_file_trace(0x400, "\nr_open( FILE = '%s', EXP_PATH = '%s' )", ipc_log_name(name, m1, sizeof m1),
                ipc_log_name(expanded_path ? expanded_path : "", m2, sizeof m2));
  FsServerConn *c = host_node(name);
  if (!c) return -1;
  // Two spellings reach this point: one starting with ':' that remote_path takes apart, and
  // "host!path", where "srv!/tmp/a" gives "/tmp/a".
  const char *path = name[0] == ':' ? remote_path(name) : std::strchr(name, '!') + 1;
  sput16(c->out, FS_OPEN);
  put_text(c->out, path);
  sput16(c->out, open_flags & 0xFFFF);
  // The creation mode is part of the request only when SOF_CREAT is among the flags sent just
  // before it.
  if (open_flags & SOF_CREAT) sput16(c->out, 0666);
  sflush(c->out);  // the reply carries the resolved path in front of its error code
  char resolved[256];  // sgetstr reads the whole text and keeps at most 255 characters
  if (sgetstr(c->in, resolved, sizeof resolved) < 0) resolved[0] = 0;
  // Filled in before the status is known, so the caller gets the name even if the open fails. The
  // buffer must hold 256 bytes.
  if (expanded_path) {
    std::string full = std::string(c->host) + '!' + resolved;
    std::snprintf(expanded_path, 256, "%.255s", full.c_str());
  }
  if (reply_status(c) != 0) return -1;
  uint32_t rhandle = sget16(c->in);
  if (reply_broken(c)) return -1;
  s->rhandle = int16_t(rhandle);
  s->fsconn = c;
  // The other stream functions receive only this handle and get back to s through stream_of.
  s->handle = reinterpret_cast<intptr_t>(s);
  return 0;
}

// Returns the number of bytes stored in buf, which may be below count, or -1 when the command, the
// reply or the transfer fails.
int32_t fs_read(intptr_t handle, void *buf, int32_t count) {
  STRM *s = stream_of(handle);
  FsServerConn *c = conn_of(s);
  if (!c) return -1;
  if (command(c, FS_READ, [&](STRM *out) {
        sput16(out, uint16_t(s->rhandle));
        sput32(out, uint32_t(count));
      }) != 0)
    return -1;
  uint32_t n = sget32(c->in);
  if (reply_broken(c)) return -1;
  // With count 100 and a server that announces 130 bytes, keep is 100 and the loop below drains
  // 30. Left unread, those 30 would be taken for the start of the next reply.
  uint32_t keep = n > uint32_t(count) ? uint32_t(count) : n;
  if (sread(c->in, buf, int32_t(keep)) != int32_t(keep)) return fail(EIO);
  // A server that sends more than was asked for: the surplus is read and dropped.
  for (uint32_t left = n - keep; left > 0;) {
    char sink[512];
    int32_t part = int32_t(left > sizeof sink ? sizeof sink : left);
    if (sread(c->in, sink, part) != part) return fail(EIO);
    left -= uint32_t(part);
  }
  return int32_t(keep);
}

// The result is the count the server reports, which callers should compare with the count they
// passed.
int32_t fs_write(intptr_t handle, const void *buf, int32_t count) {
  STRM *s = stream_of(handle);
  FsServerConn *c = conn_of(s);
  if (!c) return -1;
  if (command(c, FS_WRITE, [&](STRM *out) {
        sput16(out, uint16_t(s->rhandle));
        sput32(out, uint32_t(count));
        swrite(out, buf, count);
      }) != 0)
    return -1;
  uint32_t n = sget32(c->in);
  return reply_broken(c) ? -1 : int32_t(n);
}

int64_t fs_seek(intptr_t handle, int64_t offset, int whence) {
  STRM *s = stream_of(handle);
  FsServerConn *c = conn_of(s);
  if (!c) return -1;
  if (command(c, FS_SEEK, [&](STRM *out) {
        sput16(out, uint16_t(s->rhandle));
        sput32(out, uint32_t(offset));
        sput16(out, uint16_t(whence));
      }) != 0)
    return -1;
  // The new position is taken as unsigned, so 3000000000 comes back as a positive number and
  // cannot be confused with -1.
  uint32_t pos = sget32(c->in);
  return reply_broken(c) ? -1 : int64_t(pos);
}

int32_t fs_close(intptr_t handle) {
  STRM *s = stream_of(handle);
  FsServerConn *c = conn_of(s);
  if (!c) return -1;
  if (command(c, FS_CLOSE, [&](STRM *out) { sput16(out, uint16_t(s->rhandle)); }) != 0) return -1;
  // Cleared only after the server confirmed the close; after a failed command the stream keeps its
  // connection.
  s->fsconn = nullptr;
  return 0;
}
