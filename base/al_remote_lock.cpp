// Sequential-file locks ("seq.lock", "seq.unlock", "seq.islocked") on local or remote streams:
// the mode checks, then a non-waiting record-lock call of al_lock.h for a local file or one
// command (111-113) to the stream's server.
#include <cerrno>

#include "base/al_lock.h"
#include "base/al_remote.h"
#include "base/al_remote_int.h"

using namespace al_remote;

namespace {

enum : int { SHARED_REGION = 1, EXCLUSIVE_REGION = 2, SHARED_FILE = 3, EXCLUSIVE_FILE = 4 };

// 0 when the request may go on, else -1: memory and IPC streams (no errno), a region mode with
// an empty or negative region (no errno), an unknown mode (errno EINVAL).
int check(STRM *s, int mode, int32_t start, int32_t length) {
  if (!s || (s->flags & (STRM_MEM | STRM_IPC))) return -1;
  switch (mode) {
    case SHARED_REGION:
    case EXCLUSIVE_REGION: return length >= 1 && start >= 0 ? 0 : -1;
    case SHARED_FILE:
    case EXCLUSIVE_FILE: return 0;
    default: return fail(EINVAL);
  }
}

// The request to the stream's server; `answer` receives the 16-bit answer of islocked.
int remote_request(STRM *s, uint16_t cmd, int mode, int32_t start, int32_t length, uint32_t *answer) {
  FsServerConn *c = s->fsconn;
  if (!c) return fail(EBADF);
  if (command(c, cmd, [&](STRM *out) {
        sput16(out, uint16_t(s->rhandle));
        sput16(out, uint16_t(mode));
        sput32(out, uint32_t(start));
        sput32(out, uint32_t(length));
      }) != 0)
    return -1;
  if (!answer) return 0;
  *answer = sget16(c->in);
  return reply_broken(c) ? -1 : 0;
}

// The local record-lock call: shared or exclusive by mode (unlock for `unlock`), the whole file
// as start 0 and length 0.
int local_request(STRM *s, bool unlock, int mode, int32_t start, int32_t length) {
  bool whole = mode == SHARED_FILE || mode == EXCLUSIVE_FILE;
  bool shared = mode == SHARED_REGION || mode == SHARED_FILE;
  FlockReq req{};
  req.l_type = unlock ? AL_F_UNLCK : shared ? AL_F_RDLCK : AL_F_WRLCK;
  req.l_whence = 0;
  req.l_start = whole ? 0 : start;
  req.l_len = whole ? 0 : length;
  return al_fcntl(int(s->handle), AL_F_SETLK, &req) == 0 ? 0 : -1;
}

int lock_or_unlock(STRM *s, bool unlock, int mode, int32_t start, int32_t length) {
  if (check(s, mode, start, length) != 0) return -1;
  if (s->flags & STRM_REMOTE) return remote_request(s, unlock ? FS_UNLOCK : FS_LOCK, mode, start, length, nullptr);
  return local_request(s, unlock, mode, start, length);
}

}  // namespace

int stream_lock(STRM *s, int mode, int32_t start, int32_t length) { return lock_or_unlock(s, false, mode, start, length); }

int stream_unlock(STRM *s, int mode, int32_t start, int32_t length) { return lock_or_unlock(s, true, mode, start, length); }

int stream_islocked(STRM *s, int mode, int32_t start, int32_t length) {
  if (check(s, mode, start, length) != 0) return -1;
  if (!(s->flags & STRM_REMOTE)) return fail(EINVAL);
  uint32_t answer = 0;
  if (remote_request(s, FS_ISLOCKED, mode, start, length, &answer) != 0) return -1;
  return int(int16_t(answer));
}
