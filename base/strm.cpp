// Buffered stream core: creation and closing, the process-wide stream list and buffer sharing,
// flushing, reading, writing, seeking and skipping. Lines, text and big-endian items are in
// strm_text.cpp, memory streams in strm_mem.cpp, local files and opening by name in strm_local.cpp.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/os/os.h"
#include "base/strm.h"
#include "base/strm_int.h"
#include "base/al_log_sites.h"

StrmRemoteOps strm_remote = {};
int (*strm_ipc_fileno)(intptr_t handle) = nullptr;

namespace {

// Head of the list of all streams of the process; a new stream goes to the head.
STRM *strm_list = nullptr;

const StrmMode mode_table[] = {
    {"r", 0x0404, 0x0001},    {"w", 0x0701, 0x0002},    {"x", 0x0711, 0x0002},    {"a", 0x0509, 0x0002},
    {"r+", 0x0402, 0x0003},   {"w+", 0x0702, 0x0003},   {"x+", 0x0712, 0x0003},   {"a+", 0x050A, 0x0003},
    {"rt", 0x0804, 0x0101},   {"wt", 0x0B01, 0x0102},   {"xt", 0x0B11, 0x0102},   {"at", 0x0909, 0x0102},
    {"rt+", 0x0802, 0x0103},  {"wt+", 0x0B02, 0x0103},  {"xt+", 0x0B12, 0x0103},  {"at+", 0x090A, 0x0103},
    {"rb", 0x0404, 0x0001},   {"wb", 0x0701, 0x0002},   {"xb", 0x0711, 0x0002},   {"ab", 0x0509, 0x0002},
    {"rb+", 0x0402, 0x0003},  {"wb+", 0x0702, 0x0003},  {"xb+", 0x0712, 0x0003},  {"ab+", 0x050A, 0x0003},
};

constexpr int32_t DEFAULT_BUFSIZE = 4096;

// Wrong direction: errno 9 (bad file), also as the last error, and STRM_ERR.
int bad_direction(STRM *s) {
  errno = EBADF;
  os_set_last_error(EBADF);
  s->flags |= STRM_ERR;
  return -1;
}

int32_t pending_bytes(const STRM *s) {
  return (s->flags & STRM_WDATA) && s->base ? int32_t(s->ptr - s->base) : 0;
}

// Counts a failed read: 0 is end of data, -1 an error.
void read_failed(STRM *s, int32_t r) { s->flags |= r < 0 ? STRM_ERR : STRM_EOF; }

// A buffered stream that holds read data and is about to be written: seek the handle back to the
// logical position and drop the read data.
int leave_read_use(STRM *s) {
  if (!(s->flags & STRM_RDATA)) return 0;
  int64_t at = s->pos - s->rcnt;
  s->flags &= ~STRM_RDATA;
  s->rcnt = 0;
  s->ptr = s->base;
  if (s->flags & STRM_IPC) return 0;
  return sseek(s, at, 0) < 0 ? -1 : 0;
}

// Makes the buffer ready for writing after a flush: a stream that was not in write use starts
// with an empty buffer.
int begin_write_use(STRM *s) {
  if (!s->base && sgetbuf(s) < 0) {
    s->flags |= STRM_ERR;
    return -1;
  }
  if (!(s->flags & STRM_WDATA)) {
    s->ptr = s->base;
    s->wcnt = int32_t(s->bufsize);
    s->flags |= STRM_WDATA;
  }
  return 0;
}

// The buffer leaves write use for reading: everything pending goes out, and since writes moved
// the handle, its position is taken afresh.
[[gnu::noinline]] int drain_for_reading(STRM *s) {
  if (strm_drain(s) < 0) return -1;
  s->flags &= ~STRM_WDATA;
  s->wcnt = 0;
  if (!(s->flags & STRM_IPC) && s->seekfn) {
    int64_t at = s->seekfn(s->handle, 0, 1);
    if (at >= 0) s->pos = at;
  }
  return 0;
}

// The check a read makes first: a buffer not in write use has nothing to leave.
inline int leave_write_use(STRM *s) { return (s->flags & STRM_WDATA) ? drain_for_reading(s) : 0; }

// A buffer another stream may take: an idle one, but never a channel's. The two streams of a
// channel take turns (request out, reply in), so lending would move one buffer back and forth
// on every exchange.
bool idle_buffer(const STRM *o) {
  if (o->flags & STRM_IPC) return false;
  if (o->flags & STRM_RDATA) return o->rcnt <= 0;
  return !(o->flags & STRM_WDATA) || o->wcnt == int32_t(o->bufsize);
}

// The kernel's copy of file data into memory that lies a few bytes past the data's own offset
// within a page runs at half speed: each load of the copy waits on a store it has just made to
// the same offset of a page. Buffers start on a cache line, so the fills at page-aligned
// positions never meet it; the byte before a buffer keeps its distance from its block (16 to 64).
constexpr uintptr_t kLine = 64, kPage = 4096;

unsigned char *buffer_alloc(uint32_t size) {
  auto *block = static_cast<unsigned char *>(al_alloc(int32_t(size + kLine), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!block) return nullptr;
  uintptr_t at = (reinterpret_cast<uintptr_t>(block) + AL_MEM_ALIGN + kLine - 1) & ~(kLine - 1);
  auto *base = reinterpret_cast<unsigned char *>(at);
  base[-1] = static_cast<unsigned char>(base - block);
  return base;
}

void buffer_free(unsigned char *base) {
  if (base) al_free(base - base[-1]);
}

// Reads straight into the caller's memory at such a distance (streams of the process's own
// descriptors only) go through a scratch area half a page away and are copied from there.
constexpr int32_t kScratch = 64 * 1024;

bool aliases(const STRM *s, const unsigned char *to) {
  if ((s->flags & (STRM_MEM | STRM_REMOTE | STRM_IPC))) return false;
  uintptr_t distance = (reinterpret_cast<uintptr_t>(to) - uintptr_t(s->pos)) & (kPage - 1);
  return distance != 0 && distance < kLine;
}

int32_t read_direct(STRM *s, unsigned char *to, int32_t n) {
  thread_local unsigned char *scratch = nullptr;
  if (aliases(s, to) && !scratch) scratch = static_cast<unsigned char *>(al_alloc(int32_t(kScratch + 2 * kPage), AL_STATIC));
  if (!aliases(s, to) || !scratch) return s->readfn(s->handle, to, n);
  uintptr_t at = reinterpret_cast<uintptr_t>(scratch) + kPage;
  at += (reinterpret_cast<uintptr_t>(to) + kPage / 2 - at) & (kPage - 1);
  auto *via = reinterpret_cast<unsigned char *>(at);
  int32_t r = s->readfn(s->handle, via, std::min(n, kScratch));
  if (r > 0) std::memcpy(to, via, size_t(r));
  return r;
}

}  // namespace

const StrmMode *strm_mode_find(const char *mode) {
  if (!mode) return nullptr;
  for (const StrmMode &m : mode_table)
    if (std::strcmp(m.mode, mode) == 0) return &m;
  return nullptr;
}

STRM *snew(int32_t bufsize, intptr_t handle, const char *mode, uint16_t extra_flags, StrmReadFn readfn,
           StrmWriteFn writefn, StrmSeekFn seekfn, StrmCloseFn closefn, uint32_t *open_flags) {
  const StrmMode *m = strm_mode_find(mode);
  if (!m) {
    errno = EINVAL;
    return nullptr;
  }
  if (bufsize == -1) bufsize = DEFAULT_BUFSIZE;
  if (bufsize < 0) {
    errno = EINVAL;
    return nullptr;
  }
  auto *s = static_cast<STRM *>(al_alloc(sizeof(STRM), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!s) return nullptr;
  s->bufsize = uint32_t(bufsize);
  s->handle = handle;
  s->readfn = readfn;
  s->writefn = writefn;
  s->seekfn = seekfn;
  s->closefn = closefn;
  s->flags = m->stream_flags | extra_flags;
  if (open_flags) *open_flags = m->open_flags;
  s->next = strm_list;
  strm_list = s;
  return s;
}

int sclose(STRM *s) {
  STRM **pp = &strm_list;
  while (*pp && *pp != s) pp = &(*pp)->next;
  if (!s || !*pp) return -1;
  *pp = s->next;
  int result = 0;
  if ((s->flags & STRM_WDATA) && strm_drain(s) < 0) result = -1;
  sfreebuf(s);
  bool has_handle = (s->flags & STRM_NOT_LOCAL) ? s->handle != 0 : s->handle != -1;
  if (s->closefn && has_handle && s->closefn(s->handle) < 0) result = -1;
  al_free(s);
  return result;
}

int sgetbuf(STRM *s) {
  if (s->base) return 0;
  for (STRM *o = strm_list; o; o = o->next) {
    if (o == s || !o->base || o->bufsize != s->bufsize || !idle_buffer(o)) continue;
    s->base = o->base;
    o->flags &= ~(STRM_RDATA | STRM_WDATA);
    o->ptr = o->base = nullptr;
    o->rcnt = o->wcnt = 0;
    s->ptr = s->base;
    return 0;
  }
  s->base = buffer_alloc(s->bufsize);
  s->ptr = s->base;
  return s->base ? 0 : -1;
}

void sfreebuf(STRM *s) {
  buffer_free(s->base);
  s->ptr = s->base = nullptr;
}

int sflush(STRM *s) {
  if (!(s->flags & STRM_WRITE)) return bad_direction(s);
  s->rcnt = 0;
  if (!(s->flags & STRM_WDATA)) {
    s->wcnt = 0;
    s->flags &= ~(STRM_RDATA | STRM_WDATA);
    return 0;
  }
  int32_t n = pending_bytes(s);
  if (n == 0 || !s->base) {
    s->ptr = s->base;
    s->wcnt = s->base ? int32_t(s->bufsize) : 0;
    return 0;
  }
  int32_t r = s->writefn(s->handle, s->base, n);
  if (r < 0) {
    Log_mesg(LOG_SITE(strm_flush), "strm", 0, "sflush(): write error\n");
    s->flags |= STRM_ERR;
    s->ptr = s->base;  // the pending data is dropped
    s->wcnt = int32_t(s->bufsize);
    return -1;
  }
  if (r == 0) return 0;
  r = std::min(r, n);
  if (r < n) std::memmove(s->base, s->base + r, size_t(n - r));
  s->ptr = s->base + (n - r);
  s->wcnt = int32_t(s->bufsize) - (n - r);
  return 0;
}

int strm_drain(STRM *s) {
  for (;;) {
    int32_t before = pending_bytes(s);
    if (sflush(s) < 0) return -1;
    int32_t after = pending_bytes(s);
    if (after == 0) return 0;
    if (after == before) {  // the write function takes nothing more
      s->flags |= STRM_ERR;
      return -1;
    }
  }
}

// sread past what the buffer holds (strm.h takes that case inline).
int32_t strm_read(STRM *s, void *buf, int32_t n) {
  if (!(s->flags & STRM_READ)) return bad_direction(s);
  if (n <= 0) return 0;
  auto *out = static_cast<unsigned char *>(buf);
  int32_t got = 0;
  if (s->bufsize == 0) {
    while (got < n) {
      int32_t r = s->readfn(s->handle, out + got, n - got);
      if (r <= 0) {
        read_failed(s, r);
        break;
      }
      s->pos += r;
      got += r;
    }
    s->rcnt = s->wcnt = 0;
    return got;
  }
  if (leave_write_use(s) < 0) return -1;
  if ((s->flags & STRM_RDATA) && s->rcnt > 0) {
    got = std::min(n, s->rcnt);
    std::memcpy(out, s->ptr, size_t(got));
    s->ptr += got;
    s->rcnt -= got;
    if (got == n) return n;
  }
  // Whole buffer sizes go straight into the caller's memory.
  int32_t bufsize = int32_t(s->bufsize);
  if (n - got >= bufsize) {
    int32_t direct_end = got + (n - got) / bufsize * bufsize;
    while (got < direct_end) {
      int32_t r = read_direct(s, out + got, direct_end - got);
      if (r <= 0) {
        read_failed(s, r);
        return got;
      }
      s->pos += r;
      got += r;
    }
  }
  int32_t rest = n - got;
  if (rest == 0) return got;
  if (!s->base && sgetbuf(s) < 0) {
    s->flags |= STRM_ERR;
    return got;
  }
  s->flags |= STRM_RDATA;
  s->wcnt = 0;
  s->ptr = s->base;
  int32_t have = 0;
  while (have < rest) {
    int32_t r = s->readfn(s->handle, s->base + have, bufsize - have);
    if (r <= 0) {
      read_failed(s, r);
      break;
    }
    s->pos += r;
    have += r;
  }
  if (have < rest) s->flags |= STRM_EOF;
  int32_t take = std::min(have, rest);
  std::memcpy(out + got, s->base, size_t(take));
  s->ptr = s->base + take;
  s->rcnt = have - take;
  return got + take;
}

int sfillbuf(STRM *s) {
  s->rcnt = 0;
  if (!(s->flags & STRM_READ)) return bad_direction(s);
  if (leave_write_use(s) < 0) return -1;
  int32_t r;
  if (s->bufsize == 0) {
    unsigned char byte;
    r = s->readfn(s->handle, &byte, 1);
    if (r > 0) {
      s->pos += 1;
      return byte;
    }
  } else {
    if (!s->base && sgetbuf(s) < 0) {
      s->flags |= STRM_ERR;
      return -1;
    }
    // A failed fill leaves the buffer as it was, so push-back and seeks inside it still work.
    s->wcnt = 0;
    r = s->readfn(s->handle, s->base, int32_t(s->bufsize));
    if (r > 0) {
      s->ptr = s->base;
      s->pos += r;
      s->flags |= STRM_RDATA;
      s->rcnt = r - 1;
      return *s->ptr++;
    }
  }
  s->flags |= r < 0 ? STRM_EOF | STRM_ERR : STRM_EOF;
  s->rcnt = 0;
  return -1;
}

// swrite past the buffer's room (strm.h takes the bytes that fit inline).
int32_t strm_write(STRM *s, const void *buf, int32_t n) {
  if (!(s->flags & STRM_WRITE)) return bad_direction(s);
  if (n <= 0) return n == 0 ? 0 : -1;
  auto *in = static_cast<const unsigned char *>(buf);
  if (s->bufsize && !(s->flags & STRM_RDATA) && s->wcnt >= n) {
    std::memcpy(s->ptr, in, size_t(n));
    s->ptr += n;
    s->wcnt -= n;
    return n;
  }
  if (s->bufsize == 0) {
    if (s->writefn(s->handle, in, n) != n) {
      s->flags |= STRM_ERR;
      return -1;
    }
    return n;
  }
  if (leave_read_use(s) < 0) return -1;
  int32_t left = n;
  int32_t take = std::min(left, std::max(s->wcnt, 0));
  if (take > 0) {
    std::memcpy(s->ptr, in, size_t(take));
    s->ptr += take;
    s->wcnt -= take;
    in += take;
    left -= take;
  }
  int32_t bufsize = int32_t(s->bufsize);
  while (left > 0) {
    if (sflush(s) < 0) return -1;
    // Whole blocks bypass the buffer, but only when nothing is pending in front of them.
    if (pending_bytes(s) == 0) {
      int32_t whole = left / bufsize * bufsize;
      if (whole) {
        if (s->writefn(s->handle, in, whole) != whole) {
          s->flags |= STRM_ERR;
          return -1;
        }
        in += whole;
        left -= whole;
        if (!left) return n;
      }
    }
    if (begin_write_use(s) < 0) return -1;
    if (s->wcnt <= 0) {  // the write function takes nothing: no room can be made
      s->flags |= STRM_ERR;
      return -1;
    }
    take = std::min(left, s->wcnt);
    std::memcpy(s->ptr, in, size_t(take));
    s->ptr += take;
    s->wcnt -= take;
    in += take;
    left -= take;
  }
  return n;
}

int sflushbuf(int c, STRM *s) {
  if (s->wcnt < 0) s->wcnt = 0;
  if (!(s->flags & STRM_WRITE)) return bad_direction(s);
  unsigned char byte = static_cast<unsigned char>(c);
  if (s->bufsize == 0) {
    if (s->writefn(s->handle, &byte, 1) != 1) {
      s->flags |= STRM_ERR;
      return -1;
    }
    return byte;
  }
  if (leave_read_use(s) < 0 || sflush(s) < 0 || begin_write_use(s) < 0) return -1;
  if (s->wcnt <= 0) {
    s->flags |= STRM_ERR;
    return -1;
  }
  *s->ptr++ = byte;
  s->wcnt--;
  return byte;
}

int sungetc(int c, STRM *s) {
  if (s->bufsize == 0) return -1;
  if (!(s->flags & STRM_RDATA) || c == -1) return c;
  // No room before ptr: the buffer start bounds a push-back, whatever the last fill brought.
  if (s->ptr <= s->base) return -1;
  *--s->ptr = static_cast<unsigned char>(c);
  s->rcnt++;
  return c;
}

int64_t sseek(STRM *s, int64_t offset, int whence) {
  if (s->flags & STRM_IPC) return -1;
  if (s->bufsize == 0) {
    int64_t r = s->seekfn ? s->seekfn(s->handle, offset, whence) : -1;
    if (r < 0) {
      s->flags |= STRM_ERR;
      return -1;
    }
    s->flags &= ~(STRM_EOF | STRM_ERR);
    s->pos = r;
    s->rcnt = s->wcnt = 0;
    return r;
  }
  if ((s->flags & STRM_WDATA) && strm_drain(s) < 0) return -1;
  if ((s->flags & STRM_RDATA) && s->base) {
    int64_t logical = s->pos - s->rcnt;
    int64_t behind = s->ptr - s->base;
    bool short_fill = s->ptr + s->rcnt < s->base + s->bufsize;
    bool in_range = true;
    int64_t target = offset;
    if (whence == 1) target = offset + logical;
    else if (whence == 2 && offset == 0 && short_fill) target = s->pos;
    else if (whence != 0) in_range = false;
    if (in_range && target >= logical - behind && target <= logical + s->rcnt) {
      int32_t move = int32_t(target - logical);
      s->ptr += move;
      s->rcnt -= move;
      s->flags &= ~(STRM_EOF | STRM_ERR);
      return target;
    }
  }
  if (whence == 1) {
    int64_t at = stell(s);
    if (at < 0) {
      s->flags |= STRM_ERR;
      return -1;
    }
    offset += at;
    whence = 0;
  } else if (whence != 0 && whence != 2) {
    s->flags |= STRM_ERR;
    return -1;
  }
  int64_t r = s->seekfn ? s->seekfn(s->handle, offset, whence) : -1;
  if (r < 0) {
    s->flags |= STRM_ERR;
    return -1;
  }
  s->ptr = s->base;
  s->flags &= ~(STRM_RDATA | STRM_EOF | STRM_ERR | STRM_WDATA);
  s->pos = r;
  s->rcnt = s->wcnt = 0;
  return r;
}

int64_t stell(STRM *s) {
  if (s->flags & STRM_IPC) return -1;
  if (s->bufsize != 0 && ((s->flags & STRM_RDATA) || (s->flags & (STRM_READ | STRM_WRITE)) == STRM_READ))
    return s->pos - s->rcnt;
  int64_t at = s->seekfn ? s->seekfn(s->handle, 0, 1) : -1;
  if (at < 0) return -1;
  return at + pending_bytes(s);
}

int sskip(STRM *s, int64_t n) {
  if (!(s->flags & STRM_READ)) return bad_direction(s);
  if (n <= 0) return 0;
  if (s->bufsize == 0) {
    int result = 0;
    if (!(s->flags & STRM_IPC)) {
      int64_t r = s->seekfn ? s->seekfn(s->handle, n, 1) : -1;
      if (r < 0) {
        s->flags |= STRM_ERR;
        result = -1;
      } else {
        s->flags &= ~(STRM_EOF | STRM_ERR);
        s->pos = r;
      }
    }
    s->rcnt = s->wcnt = 0;
    return result;
  }
  if (leave_write_use(s) < 0) return -1;
  auto consume_buffered = [&] {
    if (!(s->flags & STRM_RDATA) || s->rcnt <= 0) return;
    int32_t take = int32_t(std::min<int64_t>(n, s->rcnt));
    s->ptr += take;
    s->rcnt -= take;
    n -= take;
  };
  consume_buffered();
  // Whole buffer sizes by one seek; an IPC stream cannot seek and reads them through the buffer.
  int64_t whole = n / s->bufsize * s->bufsize;
  if (whole && !(s->flags & STRM_IPC)) {
    if (sseek(s, whole, 1) < 0) return -1;
    n -= whole;
  }
  while (n > 0) {
    if (sfillbuf(s) < 0) return (s->flags & STRM_ERR) ? -1 : 0;
    n--;
    consume_buffered();
  }
  return 0;
}

int sfileno(STRM *s) {
  if (s->flags & (STRM_MEM | STRM_REMOTE)) return -1;
  if (s->flags & STRM_IPC) return strm_ipc_fileno ? strm_ipc_fileno(s->handle) : -1;
  return int(s->handle);
}

bool sisbinary(STRM *s) {
  if (s->flags & STRM_IPC) return false;
  if (s->flags & STRM_MEM) return true;
  if (s->flags & STRM_REMOTE) {
    if (!strm_remote.isbinary || !s->fsconn) {
      errno = EBADF;
      return false;
    }
    return strm_remote.isbinary(s) > 0;
  }
  return !(s->flags & STRM_TEXT);
}
