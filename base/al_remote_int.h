// Internal helpers of the file-server client shared by its connection, stream, path, listing,
// lock and copy files: one request/reply round trip, reply reading with broken-connection
// detection, the remote part of a name, and the local/remote split of path operations.
#pragma once
#include <cstdint>

#include "base/al_remote.h"

namespace al_remote {
// Reads the 16-bit error code of a reply; a code, or a broken connection (EIO), becomes errno
// and the thread's last error. 0 or -1.
int reply_status(FsServerConn *c);
// True when the reply stream ended or failed (the items read from it are then 0xFFFF...); errno
// and the thread's last error become EIO.
bool reply_broken(FsServerConn *c);
// The path after the last '!' of a name.
const char *remote_path(const char *name);
// Sends a text with its zero byte.
void put_text(STRM *s, const char *text);
// Reads a 40-byte stat record.
void get_stat(STRM *s, struct stat *st);
// Sets errno and the thread's last error: -1.
int fail(int err);
// A name with '!' is remote.
bool is_remote(const char *path);
// The connection of a remote name, or null with errno ENOENT.
FsServerConn *conn_for(const char *path);
// A local name through al_expand_env into out (256 bytes); false with errno EINVAL.
bool expand_local(const char *path, char out[256]);

// One round trip: the command number, whatever `fields` writes behind it, flush, and the reply's
// error code (0 or -1). On 0 the caller reads the reply's fields from c->in.
template <class Fields>
int command(FsServerConn *c, uint16_t cmd, Fields fields) {
  sput16(c->out, cmd);
  fields(c->out);
  sflush(c->out);
  return reply_status(c);
}
inline int command(FsServerConn *c, uint16_t cmd) {
  return command(c, cmd, [](STRM *) {});
}

// A command on a remote name: the path after its last '!' and then `fields`. -1 with errno
// ENOENT when the connection cannot be found. The connection goes to *conn (when given) for the
// reply's fields.
template <class Fields>
int path_command(uint16_t cmd, const char *path, Fields fields, FsServerConn **conn = nullptr) {
  FsServerConn *c = conn_for(path);
  if (!c) return -1;
  if (conn) *conn = c;
  return command(c, cmd, [&](STRM *out) {
    put_text(out, remote_path(path));
    fields(out);
  });
}
inline int path_command(uint16_t cmd, const char *path, FsServerConn **conn = nullptr) {
  return path_command(cmd, path, [](STRM *) {}, conn);
}
}  // namespace al_remote
