// The internal file table and the stream families on it: seq. (sequential files), pipe., ims.
// (memory streams), dir. (directory listings), fstat.info and the common sock. operations.
#include "builtins/bi_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/al_fs.h"
#include "base/al_log.h"
#include "base/debug_bits.h"
#include "base/al_remote.h"
#include "base/ipc_input.h"
#include "base/strm.h"
#include "builtins/bi_process_life.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

// Gives 4GL programs numbered handles for files, pipes, memory streams, directory listings and
// sockets, a handle being the index of a slot in one fixed table plus 1. An open built-in reserves
// a slot, opens the stream, and then fills the slot or frees it; later calls turn the handle back
// into a stream by kind and direction. A close built-in and the release of a process both end in
// sio_close_entry. A memory stream over a variable is re-pointed at the variable's storage when it
// is looked up, and the based variables that view a stream's memory are refreshed after the
// built-ins.
sio_socket_hooks sio_sockets{};

namespace {

constexpr const char *kSource = "sio_fun";
constexpr int kBadHandle = 9;
// Masks for stream_of: a handle whose kind is outside the mask is treated like a bad handle, which
// is how a read refuses a socket.
constexpr int32_t kStreams = SIO_FILE | SIO_PIPE | SIO_SOCKET | SIO_MEMORY;
constexpr int32_t kFileLike = SIO_FILE | SIO_PIPE | SIO_MEMORY;

// A slot is in use exactly while its owner is set. Handle n is table[n - 1], so 0 and negative
// numbers are no handles.
sio_entry table[SIO_ENTRIES];
// Has to change whenever a view goes from null to set or back: refreshed skips its scan while this
// is 0, so a count that is too low would leave variables pointing at old memory.
int views_in_use = 0;  // entries with a based variable of ims.getproperties

// Compares for equality, so 0 or several kinds joined together do not pass.
bool is_one_kind(int32_t k) {
  return k == SIO_FILE || k == SIO_DIR || k == SIO_PIPE || k == SIO_LISTEN || k == SIO_SOCKET || k == SIO_MEMORY;
}

// The data of a numeric variable: its address and size in bytes, -1 without storage.
int32_t data_area(const vm_symbol *v, void **area) {
  if (!(v->flags & (SYM_LONG | SYM_DOUBLE)) || !v->contents) return -1;
  *area = v->contents;
  return sym_data_size(v);
}

// A memory stream over a variable follows the variable's storage: the stream is pointed at
// where the storage is now (its position and end kept, cut to the storage's size).
void follow_variable(sio_entry *e) {
  // A stream of ims.openvba has no variable behind it and keeps its own memory.
  if (!e->over || !e->first) return;
  void *area = nullptr;
  int32_t size = 0;
  vm_symbol *v = e->over;
  if (v->flags & SYM_STRING) {
    area = sym_value_address(v);
    size = area ? sym_string_size(v) : 0;
  } else {
    size = data_area(v, &area);
    if (size < 0) size = 0;
  }
  auto *m = reinterpret_cast<StrmMemBuf *>(static_cast<STRM *>(e->first)->handle);
  auto *base = static_cast<unsigned char *>(area);
  // The offsets are taken against the old base before it is replaced. With a position of 80, an
  // end and a limit of 100 and storage that now has 60 bytes, all three become 60.
  int64_t cur = m->mcur - m->mbase, end = m->mend - m->mbase, limit = m->mlimit - m->mbase;
  // The limit can only shrink: room lost to a smaller storage does not come back when the variable
  // grows again.
  limit = std::min<int64_t>(limit, size);
  end = std::min(end, limit);
  cur = std::min(cur, limit);
  // Without storage the size was 0, so the offsets are 0 and all four pointers become null
  // together.
  m->mbase = base;
  m->mcur = base ? base + cur : nullptr;
  m->mend = base ? base + end : nullptr;
  m->mlimit = base ? base + limit : nullptr;
}

// The based variable of ims.getproperties sees the stream's memory where it is now.
void point_view(sio_entry *e) {
  if (!e->view) return;
  unsigned char *base = nullptr;
  int32_t length = 0;
  // A stream that is gone or has no memory to show counts as length 0, and the variable then gets
  // a null address rather than a pointer with nothing behind it.
  if (!e->first || smemgetbuf(static_cast<STRM *>(e->first), &base, &length) != 0) length = 0;
  vm_symbol *v = e->view;
  v->contents = length ? base : nullptr;
  v->after = length ? base + length : nullptr;
  v->sym_size = length;
}

int free_entries() {
  int n = 0;
  for (const sio_entry &e : table) n += e.owner ? 0 : 1;
  return n;
}

// An argument that cannot be read counts as an empty text, so callers go on without an error test;
// the length ends at the first zero byte.
int32_t text_arg(int i, char *buf, int size) {
  if (_get_sval(bi_arg(i), buf, size, 0x2) < 0) buf[0] = 0;
  return int32_t(std::strlen(buf));
}

// sio_stream_of_handle, sio_fixed_text and sio_pad_fixed, inline in the table's own built-ins
// (a line read calls each once).
__attribute__((always_inline)) inline STRM *stream_of(int32_t handle, int direction, int32_t mask, int *error) {
  sio_entry *e = handle >= 1 && handle <= SIO_ENTRIES ? &table[handle - 1] : nullptr;
  // A free slot or a kind outside the mask gives 0, which matches no case below and ends as a bad
  // handle.
  int32_t k = e && e->owner ? (e->kind & mask) : 0;
  void *s = nullptr;
  // Files and memory streams use one stream for both directions. Pipes and sockets read from first
  // (direction 0) and write to second, so a missing half gives error 9 for that direction only.
  if (k == SIO_FILE || k == SIO_MEMORY) s = e->first;
  else if (k == SIO_PIPE || k == SIO_SOCKET) s = direction == 0 ? e->first : e->second;
  if (!s) {
    if (error) *error = kBadHandle;
    return nullptr;
  }
  // The variable may have got other storage since the last built-in, so its address is taken anew
  // at each lookup.
  if (k == SIO_MEMORY) follow_variable(e);
  return static_cast<STRM *>(s);
}

// Prepares a string for bytes written straight into its storage and returns that storage with its
// size. Null stands for a non-string, an array or a string without storage. The caller has to fill
// what it does not write, through pad_fixed.
__attribute__((always_inline)) inline char *fixed_text(vm_symbol *s, int32_t *room) {
  if (!(s->flags & SYM_STRING) || (s->flags & SYM_ARRAY)) return nullptr;
  auto *t = static_cast<char *>(sym_value_address(s));
  if (!t) return nullptr;
  s->flags = (s->flags | SYM_FIXED) & ~(SYM_NOT_FIXED | SYM_DIRTY_SYM);
  *room = sym_string_size(s);
  return t;
}

// Blanks the storage behind the written bytes so nothing of the old value remains: 5 bytes in a
// room of 8 leave bytes 5 to 7 blank. With from at 0 the whole value is blanked.
__attribute__((always_inline)) inline void pad_fixed(vm_symbol *s, char *t, int32_t from, int32_t room) {
  if (from < room) std::memset(t + from, ' ', size_t(room - from));
  if (mlsym_is_ml(s)) mlsym_select_language(s);
}

// A handle argument's stream, with 9 in `e` (when `report`) for a bad one.
__attribute__((always_inline)) inline STRM *stream_arg(int i, int direction, int32_t mask, bool report = true) {
  int error = 0;
  STRM *s = stream_of(get_lval(bi_arg(i)), direction, mask, &error);
  // With report false a bad handle shows only in the built-in's result, as in seq.puts or
  // seq.tell, and the process's error variable keeps its value.
  if (!s && report) sio_set_error(error);
  return s;
}

// The offset of the first LF or CR among the n bytes at p, n when there is none: one pass finds
// the end of a line and tells whether a CR comes before it (32 bytes at a time where it can, then
// 16: a line of text ends within a few steps).
int32_t first_lf_or_cr_sse2(const unsigned char *p, int32_t n, int32_t i) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  // Bit b of the mask stands for the byte at offset at + b, so the lowest set bit is the first
  // line end.
  auto ends = [&](int32_t at) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
    return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
  };
  // The second mask is shifted above the first to make one of 32 bits: a CR at byte 20 is bit 4 of
  // the second half, bit 20 after the shift, and the result is i + 20.
  for (; i + 32 <= n; i += 32)
    if (unsigned m = ends(i) | ends(i + 16) << 16) return i + __builtin_ctz(m);
  // Fewer than 32 bytes are left here, so one step of 16 is enough. The last 0 to 15 bytes go one
  // at a time, since a full load would read past p + n.
  if (i + 16 <= n) {
    if (unsigned m = ends(i)) return i + __builtin_ctz(m);
    i += 16;
  }
#endif
  for (; i < n; ++i)
    if (p[i] == '\n' || p[i] == '\r') return i;
  return n;
}

#if defined(__x86_64__)
// The same with the 32-byte compares of processors that have them (no copies of the compared
// registers, one compare of each kind a step), the last bytes left to the loop above.
__attribute__((target("avx2"))) int32_t first_lf_or_cr_avx2(const unsigned char *p, int32_t n) {
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
    if (unsigned m = unsigned(_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr)))))
      return i + __builtin_ctz(m);
  }
  // The bytes before i hold no line end, so the search goes on from i instead of starting over.
  return first_lf_or_cr_sse2(p, n, i);
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
// Found out once at program start. Calling the AVX2 version on a processor without these
// instructions would stop the program with an illegal instruction.
bool use_avx2 = has_avx2();
#endif

int32_t first_lf_or_cr(const unsigned char *p, int32_t n) {
#if defined(__x86_64__)
  if (use_avx2) return first_lf_or_cr_avx2(p, n);
#endif
  return first_lf_or_cr_sse2(p, n, 0);
}

// The number a 4GL program gets, kept apart from the stream's own flag bits: 16 at the end of the
// stream, else 0. err_flag uses 32 in the same way.
int32_t eof_flag(const STRM *s) { return (s->flags & STRM_EOF) ? 16 : 0; }
int32_t err_flag(const STRM *s) { return (s->flags & STRM_ERR) ? 32 : 0; }

}  // namespace

char *sio_fixed_text(vm_symbol *s, int32_t *room) { return fixed_text(s, room); }
void sio_pad_fixed(vm_symbol *s, char *t, int32_t from, int32_t room) { pad_fixed(s, t, from, room); }

namespace {

// ---- opening -----------------------------------------------------------------------------

// A mode that opens for reading alone: such a stream gets SIO_READ_BUFFER.
bool reads_only(const char *mode) { return mode[0] == 'r' && !std::strchr(mode, '+'); }

int seq_open(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  char name[512], mode[128];
  text_arg(1, name, sizeof name);
  text_arg(2, mode, sizeof mode);
  // The slot comes before the open, so a full table is noticed while there is no stream to close
  // again. From here on a failure has to free the slot.
  int32_t h = sio_alloc_entry();
  if (h < 0) {
    result_lval(h);
    return BI_DONE;
  }
  // Cleared so that a number left by an earlier call is not reported. A failed open that sets none
  // counts as ENOENT; the program gets the number negated, -2 for ENOENT on Linux.
  errno = 0;
  STRM *s = sopen(name, reads_only(mode) ? SIO_READ_BUFFER : -1, mode);
  if (!s) {
    int err = errno ? errno : ENOENT;
    sio_free_entry(h);
    result_lval(-err);
    return BI_DONE;
  }
  // The whole entry is overwritten next, so the owner is carried over; without it the slot would
  // count as free while its stream is open.
  sio_entry *e = sio_entry_of_handle(h);
  *e = sio_entry{s, nullptr, e->owner, SIO_FILE, -1, nullptr, nullptr, nullptr};
  if (argc >= 3) put_sval(bi_arg(3), last_explode_fname(), -1);
  result_lval(h);
  return BI_DONE;
}

int pipe_open(int) {
  result_lval(-1);
  return BI_DONE;
}

// Takes the same steps as seq_open: reserve, open, then fill or free. The depth argument is read
// only for a tree and is 1 when left out.
int dir_open_as(int argc, bool tree) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  char path[512];
  text_arg(1, path, sizeof path);
  int32_t depth = tree ? bi_opt_lval(argc, 2, 1) : 0;
  int32_t h = sio_alloc_entry();
  if (h < 0) {
    result_lval(h);
    return BI_DONE;
  }
  errno = 0;
  FsDir *d = tree ? stream_opendir_tree(depth, path) : stream_opendir(path);
  if (!d) {
    int err = errno ? errno : ENOENT;
    sio_free_entry(h);
    result_lval(-err);
    return BI_DONE;
  }
  sio_entry *e = sio_entry_of_handle(h);
  *e = sio_entry{d, nullptr, e->owner, SIO_DIR, -1, nullptr, nullptr, nullptr};
  result_lval(h);
  return BI_DONE;
}
int dir_open(int argc) { return dir_open_as(argc, false); }
int dir_open_tree(int argc) { return dir_open_as(argc, true); }

// Takes over the stream: with no free slot it is closed here. A null stream, from an open that
// failed, gives the slot back and returns -1, so callers pass the open's result on unchecked.
int open_memory(STRM *s, vm_symbol *over) {
  int32_t h = sio_alloc_entry();
  if (h < 0) {
    if (s) sclose(s);
    return h;
  }
  if (!s) {
    sio_free_entry(h);
    return -1;
  }
  sio_entry *e = sio_entry_of_handle(h);
  *e = sio_entry{s, nullptr, e->owner, SIO_MEMORY, -1, over, nullptr, nullptr};
  return h;
}

int ims_openfba(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  vm_symbol *v = bi_arg(1);
  void *area = nullptr;
  int32_t length;
  if (v->flags & SYM_STRING) {
    area = sym_value_address(v);
    length = area ? sym_string_size(v) : -1;
  } else {
    length = data_area(v, &area);
  }
  char mode[128];
  text_arg(3, mode, sizeof mode);
  // The stream goes on using the symbol's storage after this call, so a symbol marked as an
  // expression is refused like one without storage.
  if (length < 0 || !area || (v->flags & SYM_EXPR)) {
    result_lval(-1);
    return BI_DONE;
  }
  // The size asked for is cut to the storage: 200 over a variable of 80 bytes gives a stream of
  // 80, and a negative size gives 0.
  int32_t size = std::min(get_lval(bi_arg(2)), length);
  if (size < 0) size = 0;
  // Tested before the stream is made. The call to sio_alloc_entry then reserves nothing; it logs
  // the full table and supplies the result code.
  if (free_entries() == 0) {
    result_lval(sio_alloc_entry());
    return BI_DONE;
  }
  // The variable is recorded with the stream, which is what makes follow_variable act on it.
  result_lval(open_memory(smemopen(area, size, mode), v));
  return BI_DONE;
}

int ims_openvba(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  char mode[128];
  text_arg(1, mode, sizeof mode);
  int32_t initial = bi_opt_lval(argc, 2, 0), step = bi_opt_lval(argc, 3, 0);
  if (free_entries() == 0) {
    result_lval(sio_alloc_entry());
    return BI_DONE;
  }
  // An initial size of 0 or none at all becomes 4096 bytes; the step goes through as given.
  result_lval(open_memory(smemopen_grow(mode, step, initial ? initial : 4096), nullptr));
  return BI_DONE;
}

// ---- closing and the flags ----------------------------------------------------------------

int any_close(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  // The kind in the slot decides how to close, not the built-in's name, so the four close
  // built-ins are interchangeable.
  sio_entry *e = sio_entry_of_handle(get_lval(bi_arg(1)));
  if (!e || !e->owner || !is_one_kind(e->kind)) {
    sio_set_error(kBadHandle);
    result_lval(-1);
    return BI_DONE;
  }
  result_lval(sio_close_entry(e));
  return BI_DONE;
}

int any_flush(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  int32_t h = get_lval(bi_arg(1));
  // Direction 1 picks the write half of a pipe or socket, the one that can hold unwritten bytes.
  STRM *s = stream_arg(1, 1, kStreams);
  if (s && sio_kind_of_handle(h) == SIO_SOCKET) al_file_trace(DBG_SOCK, "sock.flush( %ld )\n", long(h));
  result_lval(s ? (sflush(s) == 0 ? 0 : -1) : -1);
  if (s && (s->flags & STRM_ERR)) sio_set_error(errno);
  return BI_DONE;
}

int any_clearerr(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  sio_entry *e = sio_entry_of_handle(get_lval(bi_arg(1)));
  int32_t k = e && e->owner ? e->kind : 0;
  if (k != SIO_FILE && k != SIO_MEMORY && k != SIO_PIPE) {
    result_lval(-1);
    return BI_DONE;
  }
  // The flags are cleared on whatever half of a pipe is there, but with one half missing the call
  // still answers -1 with error 9.
  bool missing = !e->first || (k == SIO_PIPE && !e->second);
  if (e->first) static_cast<STRM *>(e->first)->flags &= ~(STRM_EOF | STRM_ERR);
  if (k == SIO_PIPE && e->second) static_cast<STRM *>(e->second)->flags &= ~(STRM_EOF | STRM_ERR);
  if (missing) sio_set_error(kBadHandle);
  result_lval(missing ? -1 : 0);
  return BI_DONE;
}

int any_eof(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  STRM *s = stream_arg(1, 0, kStreams);
  result_lval(s ? eof_flag(s) : -1);
  return BI_DONE;
}

int any_error(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  int32_t h = get_lval(bi_arg(1));
  STRM *s = stream_arg(1, 0, kStreams);
  if (!s) {
    result_lval(-1);
    return BI_DONE;
  }
  int32_t r = err_flag(s);
  int32_t k = sio_kind_of_handle(h);
  // The halves of a pipe or socket carry separate flags, so the write half is asked when the read
  // half shows no error. A missing write half counts as no error and leaves the error variable
  // alone.
  if (!r && (k == SIO_PIPE || k == SIO_SOCKET)) {
    int ignored;
    if (STRM *w = sio_stream_of_handle(h, 1, kStreams, &ignored)) r = err_flag(w);
  }
  result_lval(r);
  return BI_DONE;
}

// ---- bytes and lines ----------------------------------------------------------------------

int any_read(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  STRM *s = stream_arg(3, 0, kFileLike);
  int32_t room = 0;
  char *t = s ? sio_fixed_text(bi_arg(1), &room) : nullptr;
  if (!s || !t) {
    if (s) sio_set_error(EINVAL);
    result_lval(-1);
    return BI_DONE;
  }
  // The count is cut to the variable: 100 asked for with a string of 80 reads 80, and the other 20
  // stay in the stream. A count of 0 or less reads nothing and blanks the variable.
  int32_t n = std::min(get_lval(bi_arg(2)), room);
  int32_t got = n > 0 ? sread(s, t, n) : 0;
  if (got < 0) {
    sio_set_error(errno);
    // A failed read blanks the whole variable, so a program does not take the old content for
    // data.
    sio_pad_fixed(bi_arg(1), t, 0, room);
    result_lval(-1);
    return BI_DONE;
  }
  sio_pad_fixed(bi_arg(1), t, got, room);
  result_lval(got);
  return BI_DONE;
}

int any_write(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  STRM *s = stream_arg(3, 1, kFileLike);
  const char *t;
  int32_t length = 0;
  if (!s || get_sval(&t, bi_arg(1), &length, 0) != 0) {
    result_lval(-1);
    return BI_DONE;
  }
  // The count cannot go beyond the text, and a negative one writes nothing and returns 0.
  int32_t n = std::max(0, std::min(get_lval(bi_arg(2)), length));
  int32_t put = n ? swrite(s, t, n) : 0;
  if (put != n) sio_set_error(errno);
  // A partial write is a failure: the result is the full count or -1, not the number of bytes that
  // got out.
  result_lval(put == n ? n : -1);
  return BI_DONE;
}

// Reads one line into the buffer: CR skipped, LF or the end ends it; beyond the room the rest is
// dropped (mode 0, 2) or left for the next read (mode 1); mode 2 refuses a last line without LF.
int any_gets(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  STRM *s = stream_arg(3, 0, kFileLike);
  int32_t mode = bi_opt_lval(argc, 4, 0);
  int32_t room = 0;
  vm_symbol *buf = bi_arg(1);
  int32_t limit = get_lval(bi_arg(2));
  // For a non-string, an array or a bad handle the room stays 0, so the one test below refuses
  // them together with a limit of 0 or less.
  if (s && (buf->flags & SYM_STRING) && !(buf->flags & SYM_ARRAY)) room = sym_string_size(buf);
  room = std::min(room, limit);
  if (!s || room <= 0 || (s->flags & STRM_EOF)) {
    result_lval(-1);
    return BI_DONE;
  }
  int32_t size = room;
  char *t = fixed_text(buf, &size);
  if (!t) {  // a string without storage (a based variable pointing nowhere) takes no line
    result_lval(-1);
    return BI_DONE;
  }
  // The size keeps the whole variable for the padding at the end, while room also obeys the
  // caller's limit: limit 10 on a string of 80 stores at most 10 bytes and blanks the rest.
  room = std::min(size, limit);
  int32_t stored = 0, truncated = 0;
  bool at_end = false;
  for (;;) {
    // Whole runs of the buffered bytes at once, up to a line feed (mode 1 stops at the room).
    if (int32_t avail = mode == 1 ? 0 : sbuffered(s); avail > 0) {
      const unsigned char *p = s->ptr;
      int32_t k = first_lf_or_cr(p, avail);
      // When the first line end is an LF, or the buffer has none, the run is free of CRs and can
      // be copied in one piece.
      const void *lf = k < avail && p[k] == '\n' ? p + k : nullptr;
      if (k == avail || lf) {  // no CR before the line's end
        // With a room of 10, 7 bytes stored and a run of 5, 3 bytes are copied and the line is
        // marked truncated; sconsume still takes the full run, which drops the other 2.
        int32_t fit = std::min(k, room - stored);
        std::memcpy(t + stored, p, size_t(fit));
        stored += fit;
        if (fit < k) truncated = 1;
      } else {
        // The bytes before k hold neither LF nor CR, so the search for the LF starts at the CR.
        lf = std::memchr(p + k, '\n', size_t(avail - k));
        k = lf ? int32_t(static_cast<const unsigned char *>(lf) - p) : avail;
        for (int32_t i = 0; i < k; ++i) {
          if (p[i] == '\r') continue;
          if (stored < room) t[stored++] = char(p[i]);
          else truncated = 1;
        }
      }
      // The LF is consumed but not stored. Without one the whole buffer is used up, and the next
      // pass goes to sgetc for more data.
      sconsume(s, lf ? k + 1 : k);
      if (lf) break;
      continue;
    }
    // Reached for each byte in mode 1, and in the other modes when nothing is buffered.
    int c = sgetc(s);
    if (c == EOF) {
      at_end = true;
      break;
    }
    if (c == '\r') continue;
    if (c == '\n') break;
    if (stored < room) {
      t[stored++] = char(c);
      // A full buffer in mode 1 looks one step ahead. If the line ends right there, the line end
      // is consumed, so the next read does not begin with an empty line; another byte is put back.
      // With a room of 5, hello and LF is a complete line, while hello! leaves the exclamation
      // mark for the next read.
      if (mode == 1 && stored == room) {
        int d = sgetc(s);
        if (d == '\r') d = sgetc(s);
        if (d != '\n' && d != EOF) {
          sungetc(d, s);
          truncated = 1;
        }
        break;
      }
      continue;
    }
    truncated = 1;
  }
  int32_t r = 0;
  // The end with nothing stored is no line. A last line abc without LF is returned with result 0
  // in modes 0 and 1; mode 2 returns -1 and reports it as truncated.
  if (at_end && (stored == 0 || mode == 2)) {
    if (stored && mode == 2) truncated = 1;
    r = -1;
  }
  if (r == 0) pad_fixed(buf, t, stored, size);
  if (argc >= 5) put_lval(bi_arg(5), truncated);
  result_lval(r);
  return BI_DONE;
}

// The text of a string argument up to its size or first zero byte.
int32_t string_text(int i, const char **t) {
  int32_t length = 0;
  if (get_sval(t, bi_arg(i), &length, 0) != 0) return -1;
  // A zero byte inside the string ends the text: two letters, a zero byte and two more letters
  // give a length of 2.
  const void *zero = std::memchr(*t, 0, size_t(length));
  return zero ? int32_t(static_cast<const char *>(zero) - *t) : length;
}

int any_puts(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  STRM *s = stream_arg(2, 1, kFileLike, false);
  const char *t;
  int32_t n = s ? string_text(1, &t) : -1;
  if (n < 0) {
    result_lval(-1);
    return BI_DONE;
  }
  // Stops at the first write error, and the LF is then left out as well. The program gets 32 for
  // an error, 0 for success and -1 for a bad handle or text.
  for (int32_t i = 0; i < n && !(s->flags & STRM_ERR); ++i) sputc(t[i], s);
  if (!(s->flags & STRM_ERR)) sputc('\n', s);
  result_lval(err_flag(s));
  return BI_DONE;
}

int any_spool_line(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  STRM *s = stream_arg(2, 1, kFileLike);
  const char *t;
  int32_t n = s ? string_text(1, &t) : -1;
  if (n < 0) {
    result_lval(-1);
    return BI_DONE;
  }
  while (n > 0 && t[n - 1] == ' ') --n;
  // A line of blanks has no bytes left to write but still puts out its LF, so it appears as an
  // empty line.
  if (n) swrite(s, t, n);
  sputc('\n', s);
  // The source variable is filled with zero bytes once the line is written, so a caller that still
  // needs the text has to keep a copy.
  vm_symbol *v = bi_arg(1);
  if ((v->flags & SYM_STRING) && !(v->flags & SYM_EXPR))
    if (void *area = sym_value_address(v)) std::memset(area, 0, size_t(sym_string_size(v)));
  result_lval(err_flag(s));
  return BI_DONE;
}

int any_getc(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  STRM *s = stream_arg(1, 0, kFileLike);
  int c = s ? sgetc(s) : EOF;
  // At the end c is EOF and this byte means nothing; the length of 0 below keeps it out of the
  // result, so the end and a bad handle both give an empty text.
  char one = char(c);
  result_sval(&one, c == EOF ? 0 : 1);
  return BI_DONE;
}

int any_putc(int argc) {
  if (bi_too_few(argc, 2, BI_EMPTY_TEXT)) return BI_DONE;
  STRM *s = stream_arg(2, 1, kFileLike);
  const char *t;
  int32_t n = 0;
  // The order of the tests matters: t is set only after get_sval has succeeded, and t[0] exists
  // only when n is above 0. Just the first byte is written.
  bool ok = s && get_sval(&t, bi_arg(1), &n, 0) == 0 && n > 0 && sputc(t[0], s) != EOF;
  result_sval(ok ? t : "", ok ? 1 : 0);
  return BI_DONE;
}

int seq_ungetc(int argc) {
  if (bi_too_few(argc, 2, BI_EMPTY_TEXT)) return BI_DONE;
  STRM *s = stream_arg(2, 0, SIO_FILE | SIO_PIPE);
  const char *t;
  // Exactly one character can go back; an empty or longer text is refused. The cast keeps the byte
  // 0xFF from becoming -1, which is EOF.
  bool ok = s && string_text(1, &t) == 1 && sungetc(static_cast<unsigned char>(t[0]), s) != EOF;
  result_sval(ok ? t : "", ok ? 1 : 0);
  return BI_DONE;
}

int any_r_long(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  STRM *s = stream_arg(1, 0, kFileLike, false);
  // A stored value of -1 and a bad handle give the same result here.
  result_lval(s ? int32_t(sget32(s)) : -1);
  return BI_DONE;
}

int any_w_long(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  STRM *s = stream_arg(2, 1, kFileLike, false);
  if (s) sput32(s, uint32_t(get_lval(bi_arg(1))));
  // The 0 says only that the handle was good; a failed write has to be asked for with the error
  // built-in.
  result_lval(s ? 0 : -1);
  return BI_DONE;
}

int any_r_short(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  STRM *s = stream_arg(1, 0, kFileLike, false);
  // The mask gives 0 to 65535, so -1 can only mean a bad handle. A short written as -1 comes back
  // as 65535.
  result_lval(s ? int32_t(sget16(s) & 0xFFFF) : -1);
  return BI_DONE;
}

int any_w_short(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  STRM *s = stream_arg(2, 1, kFileLike, false);
  if (s) sput16(s, uint32_t(get_lval(bi_arg(1))) & 0xFFFF);
  result_lval(s ? 0 : -1);
  return BI_DONE;
}

// ---- positions ----------------------------------------------------------------------------

constexpr int32_t kSeekable = SIO_FILE | SIO_MEMORY;

int any_rewind(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  STRM *s = stream_arg(1, 0, kSeekable, false);
  if (s) sseek(s, 0, 0);
  result_lval(s ? 0 : -1);
  return BI_DONE;
}

int any_tell(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  STRM *s = stream_arg(1, 0, kSeekable, false);
  result_lval(s ? int32_t(stell(s)) : -1);
  return BI_DONE;
}

int any_seek(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  STRM *s = stream_arg(3, 0, kSeekable, false);
  int32_t whence = get_lval(bi_arg(2));
  // An origin outside 0 to 2 is refused before the stream is touched.
  result_lval(s && whence >= 0 && whence <= 2 ? int32_t(sseek(s, get_lval(bi_arg(1)), whence)) : -1);
  return BI_DONE;
}

// Skips count bytes (negative: back): inside the buffered bytes only the buffer pointer moves;
// elsewhere the stream seeks to the target. The new absolute position, -1 on failure.
int64_t skip_stream(STRM *s, int64_t count) {
  if (s->flags & STRM_IPC) return -1;
  // Written bytes still in the buffer belong to the old position, so they go out before the move;
  // if that fails nothing moves.
  if (s->bufsize && (s->flags & STRM_WDATA) && sflush(s) != 0) return -1;
  if (s->bufsize && (s->flags & STRM_RDATA) && s->base) {
    // The buffer was read ahead, so the reader's position is pos less the unread bytes. With pos
    // 4096 and rcnt 96 it is 4000; skipping 50 moves ptr, leaves 46 unread and returns 4050.
    int64_t logical = s->pos - s->rcnt;
    int64_t consumed = s->ptr - s->base;
    // Back as far as the buffer's start and forward to the end of its unread bytes no seek is
    // needed.
    if (count >= -consumed && count <= s->rcnt) {
      s->ptr += count;
      s->rcnt -= int32_t(count);
      return logical + count;
    }
    int64_t target = logical + count;
    if (target < 0 || sseek(s, target, 0) < 0) {
      s->flags |= STRM_ERR;
      return -1;
    }
    return target;
  }
  // No bytes read ahead: the position comes from the stream itself, and a target before the start
  // is a failure that also marks the stream with an error.
  int64_t at = stell(s);
  if (at < 0 || at + count < 0 || sseek(s, at + count, 0) < 0) {
    s->flags |= STRM_ERR;
    return -1;
  }
  s->flags &= ~(STRM_EOF | STRM_ERR);
  return at + count;
}

int any_skip(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  STRM *s = stream_arg(2, 0, kSeekable, false);
  result_lval(s ? int32_t(skip_stream(s, get_lval(bi_arg(1)))) : -1);
  return BI_DONE;
}

int seq_unlink(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  char name[512];
  text_arg(1, name, sizeof name);
  errno = 0;
  int r = stream_remove(name);
  // The result is 0 or a negated error number, with EINVAL when the failure left errno at 0.
  result_lval(r == 0 ? 0 : -(errno ? errno : EINVAL));
  return BI_DONE;
}

// Shared by the three lock built-ins: the handle is argument 4, and arguments 1 to 3 go to fn in
// order. Only a result of -1 from fn is replaced by the negated errno; other results pass through,
// so stream_islocked can give its own answer.
int lock_call(int argc, int (*fn)(STRM *, int, int32_t, int32_t)) {
  if (bi_too_few(argc, 4, -1)) return BI_DONE;
  STRM *s = stream_arg(4, 0, SIO_FILE, false);
  if (!s) {
    result_lval(-1);
    return BI_DONE;
  }
  errno = 0;
  int r = fn(s, get_lval(bi_arg(1)), get_lval(bi_arg(2)), get_lval(bi_arg(3)));
  result_lval(r == -1 ? -(errno ? errno : EINVAL) : r);
  return BI_DONE;
}
int seq_lock(int argc) { return lock_call(argc, stream_lock); }
int seq_unlock(int argc) { return lock_call(argc, stream_unlock); }
int seq_islocked(int argc) { return lock_call(argc, stream_islocked); }

// ---- memory streams -----------------------------------------------------------------------

int ims_getproperties(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  sio_entry *e = sio_entry_of_handle(get_lval(bi_arg(1)));
  unsigned char *base = nullptr;
  int32_t length = 0;
  if (!e || !e->owner || e->kind != SIO_MEMORY || !e->first ||
      smemgetbuf(static_cast<STRM *>(e->first), &base, &length) != 0) {
    result_lval(-1);
    return BI_DONE;
  }
  vm_symbol *v = bi_arg(2);
  constexpr uint32_t kRefused = SYM_LONG | SYM_DOUBLE | SYM_ARRAY | SYM_DD_NAME;
  // Only a based variable can be pointed at foreign memory, and the refused kinds could not show
  // it as one run of bytes. This ends in a fatal error, not in a result of -1.
  if (!(v->flags & SYM_BASED) || (v->flags & kRefused)) {
    vm_fatal("Variable Byte Array Get Properties type violation of buffer argument");
    return BI_DONE;
  }
  if (mlsym_env_active()) v->flags &= ~SYM_TSS_STRING;
  // A variable views one stream at a time. The older link is cut first, or point_view would set
  // the variable's address from two streams in turn.
  for (sio_entry &other : table)
    if (other.view == v) {
      other.view = nullptr;
      --views_in_use;
    }
  // Counted only when the entry had no view; putting a new variable in place of another leaves the
  // number as it is.
  if (!e->view) ++views_in_use;
  e->view = v;
  // Kept apart from the stream's owner, as the process calling now may be another one;
  // sio_close_process_files uses it to drop the link.
  e->view_owner = cur_proc;
  point_view(e);
  if (argc >= 3) put_lval(bi_arg(3), length);
  result_lval(0);
  return BI_DONE;
}

int ims_setvbaproperties(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  STRM *s = stream_arg(1, 0, SIO_MEMORY, false);
  result_lval(s && smemsetstep(s, get_lval(bi_arg(2))) == 0 ? 0 : -1);
  return BI_DONE;
}

// ---- directory listings and status ----------------------------------------------------------

int dir_rewind(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  FsDir *d = sio_dir_of_handle(get_lval(bi_arg(1)));
  result_lval(d && stream_rewinddir(d) == 0 ? 0 : -1);
  return BI_DONE;
}

// The file names whose part from the first '.' on marks them as programs.
bool program_name(const char *name) {
  const char *slash = std::strrchr(name, '/');
  // The first dot of the last path part counts, not the last dot: run.EXE is a program, a.b.exe is
  // not, since .b.exe matches none of the endings.
  const char *dot = std::strchr(slash ? slash + 1 : name, '.');
  if (!dot) return false;
  for (const char *ext : {".exe", ".cmd", ".bat", ".com"})
    if (strcasecmp(dot, ext) == 0) return true;
  return false;
}

int dir_entry(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  FsDir *d = sio_dir_of_handle(get_lval(bi_arg(1)));
  int32_t kinds = bi_opt_lval(argc, 2, 0);
  uint32_t size = 0;
  int kind = 0, perm = 0;
  const char *name = nullptr;
  // Passes over the . and .. entries, also at the end of a longer path. With a bad handle name
  // stays null, which gives the same empty text as the end of the listing.
  while (d && (name = stream_readdir(&size, d, kinds, &kind, &perm))) {
    const char *slash = std::strrchr(name, '/');
    const char *last = slash ? slash + 1 : name;
    if (std::strcmp(last, ".") != 0 && std::strcmp(last, "..") != 0) break;
  }
  if (!name) {
    result_sval("", 0);
    return BI_DONE;
  }
  if (kind == AL_DIR_KIND_DIR) {
    perm = 3;
    size = 0;
  } else {
    // A file has bit 1 set, keeps bit 2 from stream_readdir and gets 4 for a program name: perm 2
    // for run.exe becomes 7. Directories are set to 3 with size 0 above.
    perm = 1 | (perm & 2) | (program_name(name) ? 4 : 0);
  }
  if (argc >= 3) put_lval(bi_arg(3), kind);
  if (argc >= 4) put_lval(bi_arg(4), int32_t(size));
  if (argc >= 5) put_lval(bi_arg(5), perm);
  result_sval(name, -1);
  return BI_DONE;
}

int fstat_info(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  STRM *s = stream_arg(1, 0, SIO_FILE | SIO_PIPE | SIO_SOCKET, false);
  if (!s) {
    // Failures here are positive error numbers, unlike the negated ones of seq.open: ENOENT for a
    // bad handle, otherwise errno or EIO.
    result_lval(ENOENT);
    return BI_DONE;
  }
  struct stat st{};
  errno = 0;
  if (stream_fstat(s, &st) != 0) {
    int err = errno ? errno : EIO;
    sio_set_error(err);
    result_lval(err);
    return BI_DONE;
  }
  sio_put_stat(argc, 2, st);
  result_lval(0);
  return BI_DONE;
}

// Every built-in of the table leaves the based variables of ims.getproperties pointing at their
// streams' memory as it is after the call (a stream that grew has moved it).
template <int (*handler)(int)>
int refreshed(int argc) {
  int r = handler(argc);
  // Runs after the handler, when the stream's memory has its final place, and spares calls the
  // scan while no view exists.
  if (views_in_use)
    for (sio_entry &e : table)
      if (e.view) point_view(&e);
  return r;
}

// The families share handlers, and the kind in the slot and the masks decide what a call accepts.
// A new row needs refreshed around its handler if it can move or resize a stream's memory.
constexpr bi_row FILE_ROWS[] = {
    {"seq.open", refreshed<seq_open>},
    {"seq.close", refreshed<any_close>},
    {"pipe.close", refreshed<any_close>},
    {"ims.close", refreshed<any_close>},
    {"dir.close", refreshed<any_close>},
    {"seq.flush", refreshed<any_flush>},
    {"pipe.flush", refreshed<any_flush>},
    {"ims.flush", refreshed<any_flush>},
    {"sock.flush", refreshed<any_flush>},
    {"seq.clearerr", refreshed<any_clearerr>},
    {"pipe.clearerr", refreshed<any_clearerr>},
    {"ims.clearerr", refreshed<any_clearerr>},
    {"sock.clearerr", refreshed<any_clearerr>},
    {"seq.eof", refreshed<any_eof>},
    {"pipe.eof", refreshed<any_eof>},
    {"ims.eof", refreshed<any_eof>},
    {"sock.eof", refreshed<any_eof>},
    {"seq.error", refreshed<any_error>},
    {"pipe.error", refreshed<any_error>},
    {"ims.error", refreshed<any_error>},
    {"sock.error", refreshed<any_error>},
    {"seq.read", refreshed<any_read>},
    {"pipe.read", refreshed<any_read>},
    {"ims.read", refreshed<any_read>},
    {"seq.write", refreshed<any_write>},
    {"pipe.write", refreshed<any_write>},
    {"ims.write", refreshed<any_write>},
    {"seq.gets", refreshed<any_gets>},
    {"pipe.gets", refreshed<any_gets>},
    {"ims.gets", refreshed<any_gets>},
    {"seq.puts", refreshed<any_puts>},
    {"pipe.puts", refreshed<any_puts>},
    {"ims.puts", refreshed<any_puts>},
    {"seq.spool.line", refreshed<any_spool_line>},
    {"ims.spool.line", refreshed<any_spool_line>},
    {"seq.getc$", refreshed<any_getc>},
    {"ims.getc$", refreshed<any_getc>},
    {"seq.putc$", refreshed<any_putc>},
    {"ims.putc$", refreshed<any_putc>},
    {"seq.ungetc$", refreshed<seq_ungetc>},
    {"seq.r.long", refreshed<any_r_long>},
    {"ims.r.long", refreshed<any_r_long>},
    {"seq.w.long", refreshed<any_w_long>},
    {"ims.w.long", refreshed<any_w_long>},
    {"seq.r.short", refreshed<any_r_short>},
    {"ims.r.short", refreshed<any_r_short>},
    {"seq.w.short", refreshed<any_w_short>},
    {"ims.w.short", refreshed<any_w_short>},
    {"seq.rewind", refreshed<any_rewind>},
    {"ims.rewind", refreshed<any_rewind>},
    {"seq.tell", refreshed<any_tell>},
    {"ims.tell", refreshed<any_tell>},
    {"seq.seek", refreshed<any_seek>},
    {"ims.seek", refreshed<any_seek>},
    {"seq.skip", refreshed<any_skip>},
    {"ims.skip", refreshed<any_skip>},
    {"seq.unlink", refreshed<seq_unlink>},
    {"seq.lock", refreshed<seq_lock>},
    {"seq.unlock", refreshed<seq_unlock>},
    {"seq.islocked", refreshed<seq_islocked>},
    {"pipe.open", refreshed<pipe_open>},
    {"ims.openfba", refreshed<ims_openfba>},
    {"ims.openvba", refreshed<ims_openvba>},
    {"ims.getproperties", refreshed<ims_getproperties>},
    {"ims.setvbaproperties", refreshed<ims_setvbaproperties>},
    {"dir.open", refreshed<dir_open>},
    {"dir.open.tree", refreshed<dir_open_tree>},
    {"dir.rewind", refreshed<dir_rewind>},
    {"dir.entry", refreshed<dir_entry>},
    {"fstat.info", refreshed<fstat_info>},
};

}  // namespace

// ---- the table ----------------------------------------------------------------------------

void sio_put_stat(int argc, int first, const struct stat &st) {
  const int64_t values[] = {int64_t(st.st_size), int64_t(st.st_mode), int64_t(st.st_ino), int64_t(st.st_dev),
                            int64_t(st.st_uid),  int64_t(st.st_gid),  int64_t(st.st_nlink), int64_t(st.st_ctime),
                            int64_t(st.st_mtime), int64_t(st.st_atime)};
  // Stops at the last argument passed: with first 2 and argc 4 only size, mode and inode number
  // are stored. The order of the values is the order of the arguments.
  for (int i = 0; i < 10 && first + i <= argc; ++i) put_lval(bi_arg(first + i), int32_t(values[i]));
}

// Without a running process or its first quick symbol the number is dropped.
void sio_set_error(int32_t value) {
  if (cur_proc && cur_proc->quick[0]) put_lval(cur_proc->quick[0], value);
}

// Takes the lowest free slot, so a closed handle's number is soon given out again and an old copy
// of it then names another stream.
int32_t sio_alloc_entry() {
  for (int i = 0; i < SIO_ENTRIES; ++i)
    if (!table[i].owner) {
      table[i] = sio_entry{};
      // Without a process the slot's own address serves as owner: not null, so the slot is in use,
      // and equal to no process, so sio_close_process_files leaves it open.
      table[i].owner = cur_proc ? cur_proc : reinterpret_cast<proc_header *>(&table[i]);
      return i + 1;
    }
  Log_mesg(kSource, __LINE__, "sio_alloc_entry", 0, "Internal file table is full (%d)", SIO_ENTRIES);
  return SIO_TABLE_FULL;
}

int free_entries() {
  int n = 0;
  for (const sio_entry &e : table) n += e.owner ? 0 : 1;
  return n;
}

// Clears only the owner and closes nothing, so it suits a slot whose open failed; an open stream
// has to go through sio_close_entry.
void sio_free_entry(int32_t handle) {
  if (sio_entry *e = sio_entry_of_handle(handle)) e->owner = nullptr;
}

// Checks only the range and returns free slots too, so callers have to test the owner themselves.
sio_entry *sio_entry_of_handle(int32_t handle) {
  return handle >= 1 && handle <= SIO_ENTRIES ? &table[handle - 1] : nullptr;
}

int32_t sio_handle_of_entry(const sio_entry *entry) { return int32_t(entry - table) + 1; }

int32_t sio_kind_of_handle(int32_t handle) {
  sio_entry *e = sio_entry_of_handle(handle);
  return e && e->owner ? e->kind : 0;
}

STRM *sio_stream_of_handle(int32_t handle, int direction, int32_t mask, int *error) { return stream_of(handle, direction, mask, error); }

// Sets error 9 itself for anything but an open directory, so callers only test for null.
FsDir *sio_dir_of_handle(int32_t handle) {
  sio_entry *e = sio_entry_of_handle(handle);
  if (!e || !e->owner || e->kind != SIO_DIR || !e->first) {
    sio_set_error(kBadHandle);
    return nullptr;
  }
  return static_cast<FsDir *>(e->first);
}

// Closes whatever the entry holds, by its kind, and leaves the slot empty for reuse. The result
// stays -1 for an unknown kind and for a file, memory stream or directory that has nothing open.
int sio_close_entry(sio_entry *e) {
  int r = -1;
  switch (e->kind) {
    case SIO_FILE:
    case SIO_MEMORY:
      if (e->first) {
        // The variable's storage may have moved since the last call, and sclose should not meet
        // the old address.
        if (e->kind == SIO_MEMORY) follow_variable(e);
        r = sclose(static_cast<STRM *>(e->first));
      }
      break;
    case SIO_DIR:
      if (e->first) r = stream_closedir(static_cast<FsDir *>(e->first));
      break;
    case SIO_PIPE:
      r = 0;
      if (e->first) r = sclose(static_cast<STRM *>(e->first));
      if (e->second) r = sclose(static_cast<STRM *>(e->second));
      e->state = 0;
      break;
    case SIO_LISTEN:
      // The socket hooks may be unset, so each is tested; without close_listen the result is -1.
      r = sio_sockets.close_listen ? sio_sockets.close_listen(e) : -1;
      if (sio_sockets.drop_events) sio_sockets.drop_events(e);
      break;
    case SIO_SOCKET:
      r = 0;
      if (e->first) {
        // Taken off the input list while the stream still exists, so the list does not keep a
        // closed stream.
        IpcRemoveInputStream(static_cast<STRM *>(e->first));
        r = sclose(static_cast<STRM *>(e->first));
      }
      if (e->second) r = sclose(static_cast<STRM *>(e->second));
      if (sio_sockets.drop_events) sio_sockets.drop_events(e);
      break;
    default:
      break;
  }
  // Has to come before point_view, which sees the null stream and takes the address away from the
  // variable instead of leaving it on the closed stream's memory.
  e->first = e->second = nullptr;
  if (e->view) {
    point_view(e);
    --views_in_use;
  }
  *e = sio_entry{};
  return r;
}

void sio_close_process_files(proc_header *p) {
  for (sio_entry &e : table) {
    if (e.owner == p) sio_close_entry(&e);
    // Entries closed just above have lost their view, so this finds streams of other owners seen
    // through a variable of p. The stream stays open; only the link goes, so later refreshes do
    // not write to a variable of a released process.
    if (e.view && e.view_owner == p) {
      e.view = nullptr;
      --views_in_use;
    }
  }
}

#ifdef NTV_TEST_SEAMS
void sio_reset_for_test() {
  for (sio_entry &e : table)
    if (e.owner) sio_close_entry(&e);
}

void sio_portable_for_test(bool portable) {
#if defined(__x86_64__)
  // True forces the SSE2 or plain search; false goes back to what the processor supports instead
  // of forcing AVX2.
  use_avx2 = !portable && has_avx2();
#else
  (void)portable;
#endif
}
#endif

void bi_files_install() {
  bi_install("builtins", FILE_ROWS);
  // Makes the release of a process close the files it left open.
  bi_register_process_release(1, "files", sio_close_process_files);
}
