// Memory streams: an unbuffered STRM over a caller's fixed buffer or over an owned buffer that
// grows as it is written; the handle is the StrmMemBuf.
#include <cerrno>
#include <cstring>

#include "base/al_mem.h"
#include "base/strm.h"
#include "base/strm_int.h"

namespace {

// Serves reads, writes and seeks from one block of memory described by four pointers: its start,
// the current position, the end of the data and the end of the allocation. The open functions get
// a stream from mem_stream and then fill in the buffer fields, which the callbacks reach through
// the handle. A growable stream has no block until a write, or a seek away from zero, calls
// mem_grow. Growth can move the block, so positions are carried across it as offsets.
constexpr int32_t MEM_READABLE = 1;
constexpr int32_t MEM_WRITABLE = 2;
// Not taken from the mode: mem_stream masks this bit out and smemopen_grow sets it. It also tells
// mem_close that the block is the stream's own.
constexpr int32_t MEM_GROWABLE = 4;
constexpr int64_t MEM_PAGE = 4096;

StrmMemBuf *membuf(intptr_t handle) { return reinterpret_cast<StrmMemBuf *>(handle); }

// Offsets from mbase; all pointers are null before a growable buffer exists.
int64_t off(const StrmMemBuf *m, const unsigned char *p) { return m->mbase ? p - m->mbase : 0; }

// Strictly above s, even when s is already a multiple: with step 4096, 4095 gives 4096 but 4096
// gives 8192.
int64_t next_multiple_above(int64_t s, int64_t step) { return (s / step + 1) * step; }

// Grows the buffer so that it holds at least `need` bytes: 0 or -1.
int mem_grow(StrmMemBuf *m, int64_t need) {
  if (!(m->mflags & MEM_GROWABLE)) return -1;
  // Taken before the reallocation, because the old pointers are stale once the block has moved.
  int64_t cur = off(m, m->mcur), end = off(m, m->mend), limit = off(m, m->mlimit);
  int64_t size;
  if (m->mbase) {
    if (m->mstep > 0) {
      size = next_multiple_above(need, m->mstep);
    } else {
      // Without a step the block doubles, or goes to the next page multiple if that is too small:
      // from 4096 bytes, a need of 5000 gives 8192 and a need of 10000 gives 12288.
      size = 2 * limit;
      if (need > size) size = need / MEM_PAGE * MEM_PAGE + MEM_PAGE;
    }
  } else {
    size = m->minit;
    if (need > size) size = next_multiple_above(need, m->mstep > 0 ? m->mstep : MEM_PAGE);
  }
  // Sizes are passed on as int32_t, so a block of 1 GiB can no longer double.
  if (size < need || size > INT32_MAX) return -1;
  unsigned char *p;
  if (m->mbase) {
    p = static_cast<unsigned char *>(al_realloc(m->mbase, int32_t(size)));
    if (!p) return -1;
    // The new tail is cleared so that a gap left by seeking past the data reads as zeros.
    std::memset(p + limit, 0, size_t(size - limit));
  } else {
    p = static_cast<unsigned char *>(al_alloc(int32_t(size), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
    if (!p) return -1;
  }
  m->mbase = p;
  m->mcur = p + cur;
  m->mend = p + end;
  m->mlimit = p + size;
  return 0;
}

int32_t mem_read(intptr_t handle, void *buf, int32_t count) {
  StrmMemBuf *m = membuf(handle);
  // Reading at the end of the data gives -1, not 0.
  if (!(m->mflags & MEM_READABLE) || !m->mbase || m->mcur >= m->mend) return -1;
  int32_t n = count < m->mend - m->mcur ? count : int32_t(m->mend - m->mcur);
  std::memcpy(buf, m->mcur, size_t(n));
  m->mcur += n;
  return n;
}

int32_t mem_write(intptr_t handle, const void *buf, int32_t count) {
  StrmMemBuf *m = membuf(handle);
  if (!(m->mflags & MEM_WRITABLE)) return -1;
  if (count <= 0) return 0;
  if ((m->mflags & MEM_GROWABLE) && !m->mbase) mem_grow(m, m->minit);
  int64_t cur = off(m, m->mcur);
  if (cur + count > off(m, m->mlimit) && mem_grow(m, cur + count) < 0) {
    // A fixed buffer cannot grow, so its write is cut short: at position 8 of 10 bytes, a count of
    // 5 stores 2, and at position 10 the result is -1.
    int64_t room = off(m, m->mend) - cur;
    if (room <= 0) return -1;
    if (count > room) count = int32_t(room);
  }
  std::memcpy(m->mcur, buf, size_t(count));
  m->mcur += count;
  if (m->mcur > m->mend) m->mend = m->mcur;
  return count;
}

int64_t mem_seek(intptr_t handle, int64_t offset, int whence) {
  StrmMemBuf *m = membuf(handle);
  if (!m->mbase && offset == 0) return 0;
  int64_t from;
  switch (whence) {
    case 0: from = 0; break;
    case 1: from = off(m, m->mcur); break;
    case 2: from = off(m, m->mend); break;
    default: return -1;
  }
  int64_t target = from + offset;
  if (target < 0) return -1;
  // The end of the allocation itself is a valid position: it is where the next write goes.
  if (target > off(m, m->mlimit)) {
    // Growing here leaves mend where it is; the data gets longer when a write follows.
    if (!(m->mflags & MEM_WRITABLE) || mem_grow(m, target) < 0) return -1;
  }
  if (!m->mbase) return target == 0 ? 0 : -1;
  m->mcur = m->mbase + target;
  return target;
}

int32_t mem_close(intptr_t handle) {
  StrmMemBuf *m = membuf(handle);
  // A fixed buffer belongs to the caller and is left alone.
  if ((m->mflags & MEM_GROWABLE) && m->mbase) al_free(m->mbase);
  al_free(m);
  return 0;
}

STRM *mem_stream(const char *mode, StrmMemBuf **out) {
  const StrmMode *row = strm_mode_find(mode);
  if (!row) {
    errno = EINVAL;
    return nullptr;
  }
  auto *m = static_cast<StrmMemBuf *>(al_alloc(sizeof(StrmMemBuf), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!m) return nullptr;
  m->mflags = row->stream_flags & (MEM_READABLE | MEM_WRITABLE);
  STRM *s = snew(0, reinterpret_cast<intptr_t>(m), mode, STRM_MEM, mem_read, mem_write, mem_seek, mem_close,
                 nullptr);
  if (!s) {
    al_free(m);
    return nullptr;
  }
  *out = m;
  return s;
}

StrmMemBuf *mem_of(STRM *s) { return s && (s->flags & STRM_MEM) ? membuf(s->handle) : nullptr; }

}  // namespace

STRM *smemopen(void *buf, int32_t length, const char *mode) {
  if (length < 0 || (!buf && length > 0)) {
    errno = EINVAL;
    return nullptr;
  }
  StrmMemBuf *m;
  STRM *s = mem_stream(mode, &m);
  if (!s) return nullptr;
  auto *p = static_cast<unsigned char *>(buf);
  m->mbase = m->mcur = p;
  // The whole length counts as data from the start, whatever the mode, so a seek from the end
  // starts at length.
  m->mend = m->mlimit = p ? p + length : p;
  return s;
}

STRM *smemopen_grow(const char *mode, int32_t step, int32_t initial) {
  if (step < 0 || initial < 0) {
    errno = EINVAL;
    return nullptr;
  }
  StrmMemBuf *m;
  STRM *s = mem_stream(mode, &m);
  if (!s) return nullptr;
  m->mflags |= MEM_GROWABLE;
  m->minit = initial ? initial : int32_t(MEM_PAGE);
  m->mstep = step;
  return s;
}

// The pointer handed out goes stale when a later write or seek grows the buffer, and when the
// stream is closed.
int smemgetbuf(STRM *s, unsigned char **base, int32_t *length) {
  StrmMemBuf *m = mem_of(s);
  if (!m || !m->mbase) return -1;
  *base = m->mbase;
  *length = int32_t(m->mend - m->mbase);
  return 0;
}

int smem_isfixed(STRM *s) {
  StrmMemBuf *m = mem_of(s);
  return m && !(m->mflags & MEM_GROWABLE) ? 1 : 0;
}

// Takes effect at the next growth; a step of 0 goes back to doubling.
int smemsetstep(STRM *s, int32_t step) {
  StrmMemBuf *m = mem_of(s);
  if (!m || !(m->mflags & MEM_GROWABLE) || step < 0) return -1;
  m->mstep = step;
  return 0;
}
