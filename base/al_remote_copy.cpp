// Copy and move ("file.cp", "file.mv") between local and remote names: both local through
// al_fs.h, both on one server connection as one command (126, 116), otherwise through two
// streams in 4096-byte blocks, removing the destination when the transfer fails.
#include <cerrno>

#include "base/al_fs.h"
#include "base/al_remote.h"
#include "base/al_remote_int.h"

using namespace al_remote;

namespace {

enum : int { COPY_OK = 0, NOT_OPENED = -1, READ_FAILED = -2, WRITE_FAILED = -3, SOURCE_KEPT = -4 };

// Both names local: al_copy_file or al_move_file on the expanded names.
int local_transfer(const char *source, const char *destination, bool move) {
  char src[256], dst[256];
  if (!expand_local(source, src) || !expand_local(destination, dst)) return NOT_OPENED;
  int r = move ? al_move_file(src, dst) : al_copy_file(src, dst);
  return r == 0 ? COPY_OK : NOT_OPENED;
}

// Both names on one connection: one command with the two paths.
int server_transfer(const char *source, const char *destination, bool move) {
  int r = path_command(move ? FS_MOVE : FS_COPY, source, [&](STRM *out) { put_text(out, remote_path(destination)); });
  return r == 0 ? COPY_OK : WRITE_FAILED;
}

// Through two streams; the destination is removed when the copy fails.
int stream_transfer(const char *source, const char *destination) {
  STRM *in = sopen_default(source, "r");
  if (!in) return NOT_OPENED;
  STRM *out = sopen_default(destination, "w");
  if (!out) {
    sclose(in);
    return NOT_OPENED;
  }
  int r = COPY_OK;
  char block[4096];
  for (;;) {
    int32_t n = sread(in, block, sizeof block);
    if (n < 0 || (in->flags & STRM_ERR)) {
      r = READ_FAILED;
      break;
    }
    if (n == 0) break;
    if (swrite(out, block, n) != n) {
      r = WRITE_FAILED;
      break;
    }
  }
  sclose(in);
  if (sclose(out) != 0 && r == COPY_OK) r = WRITE_FAILED;
  if (r != COPY_OK) {
    int err = errno;
    stream_remove(destination);
    errno = err;
  }
  return r;
}

int transfer(const char *source, const char *destination, bool move) {
  bool src_remote = is_remote(source), dst_remote = is_remote(destination);
  if (!src_remote && !dst_remote) return local_transfer(source, destination, move);
  FsServerConn *src_conn = nullptr, *dst_conn = nullptr;
  if (src_remote && !(src_conn = conn_for(source))) return NOT_OPENED;
  if (dst_remote && !(dst_conn = conn_for(destination))) return NOT_OPENED;
  if (src_conn && src_conn == dst_conn) return server_transfer(source, destination, move);
  int r = stream_transfer(source, destination);
  if (r != COPY_OK || !move) return r;
  if (stream_remove(source) == 0) return COPY_OK;
  int err = errno;
  stream_remove(destination);
  errno = err;
  return SOURCE_KEPT;
}

}  // namespace

int stream_copy(const char *source, const char *destination) { return transfer(source, destination, false); }

int stream_move(const char *source, const char *destination) { return transfer(source, destination, true); }
