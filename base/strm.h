// Buffered streams (STRM): one byte-stream type over local files, remote files, IPC channel
// ends and memory buffers, with the big-endian put/get of every binary protocol.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

struct FsServerConn;

// Stream flags.
enum : uint16_t {
  STRM_READ = 0x0001,
  STRM_WRITE = 0x0002,
  STRM_RDATA = 0x0008,   // the buffer holds read data
  STRM_EOF = 0x0010,
  STRM_ERR = 0x0020,
  STRM_WDATA = 0x0080,   // the buffer is in write use
  STRM_TEXT = 0x0100,
  STRM_IPC = 0x0200,     // channel stream: no seek, no position
  STRM_REMOTE = 0x0400,  // a file behind a file server
  STRM_IPC_PIPE = 0x0800,
  STRM_IPC_SHLIB = 0x1000,
  STRM_IPC_SOCKET = 0x4000,
  STRM_MEM = 0x8000,
};

// Stream open flags (the open intent of a mode text; also sent to the file server).
enum : uint32_t {
  SOF_WRONLY = 0x0001,
  SOF_RDWR = 0x0002,
  SOF_RDONLY = 0x0004,
  SOF_APPEND = 0x0008,
  SOF_EXCL = 0x0010,
  SOF_CREAT = 0x0100,
  SOF_TRUNC = 0x0200,
  SOF_BINARY = 0x0400,
  SOF_TEXT = 0x0800,
};

// Positions are 64-bit so that files beyond 2 GiB work; transfer counts stay 32-bit.
using StrmReadFn = int32_t (*)(intptr_t handle, void *buf, int32_t count);
using StrmWriteFn = int32_t (*)(intptr_t handle, const void *buf, int32_t count);
using StrmSeekFn = int64_t (*)(intptr_t handle, int64_t offset, int whence);
using StrmCloseFn = int32_t (*)(intptr_t handle);

struct STRM {
  int32_t rcnt;            // read bytes still in the buffer after ptr
  int32_t wcnt;            // room left for written bytes after ptr
  uint32_t bufsize;        // 0 = unbuffered
  unsigned char *ptr;
  unsigned char *base;     // null until first needed
  FsServerConn *fsconn;    // remote streams only
  StrmReadFn readfn;
  StrmWriteFn writefn;
  StrmSeekFn seekfn;       // absent for IPC streams
  StrmCloseFn closefn;
  intptr_t handle;         // descriptor, StrmMemBuf*, IpcChannel* or the STRM itself
  int64_t pos;             // handle offset after the last read or seek
  STRM *next;              // process-wide stream list
  uint16_t flags;
  int16_t rhandle;         // the file server's handle of a remote file
};

struct StrmMemBuf {
  unsigned char *mbase;
  unsigned char *mcur;
  unsigned char *mend;
  unsigned char *mlimit;
  int32_t mflags;          // 1 readable, 2 writable, 4 growable and owned
  int32_t minit;           // first allocation of a growable buffer
  int32_t mstep;           // growth step, 0 = doubling
};

// Functions of remote files, installed by the file-server client; all null until it is there,
// and a remote open then fails with errno ENOENT.
struct StrmRemoteOps {
  // Opens the remote file `name` and binds `s` to it; leaves the server's path in expanded_path
  // (256 bytes). 0 or -1.
  int (*open)(const char *name, STRM *s, char *expanded_path, uint32_t open_flags);
  StrmReadFn read;
  StrmWriteFn write;
  StrmSeekFn seek;
  StrmCloseFn close;
  int (*isbinary)(STRM *s);                        // 1 binary, 0 text, -1 failure (errno set)
  int (*stat)(const char *path, struct stat *st);  // 0 or -1
  int (*access)(const char *path, int mode);       // stream_access: 0 or -1 with errno
};
extern StrmRemoteOps strm_remote;

struct ExplodeState;
// The name search and the ${VAR} expansion of sopen and sreopen, installed by the paths module
// (al_path) when it initialises: `explode` is _explode_fname, `expand_env` al_expand_env. The
// defaults take the name as it stands (one candidate, nothing expanded).
struct StrmPathServices {
  int (*explode)(char *out, const char *name, const char *tag, int found, ExplodeState *state);
  int (*expand_env)(const char *path, char *out, int remote, size_t size);
};
extern StrmPathServices strm_path;

// Access test of a local or remote path (mode 2 write, 4 read, 6 both): 0, or -1 with errno.
// Through the file-server client when it is installed, else a plain test of the local name.
int strm_access(const char *path, int mode);

// Descriptor behind an IPC stream's channel, installed by the IPC layer; null gives -1.
extern int (*strm_ipc_fileno)(intptr_t handle);

// Buffer size of every remote stream.
inline constexpr int32_t STRM_REMOTE_BUFSIZE = 4088;

// Creation and closing.
STRM *snew(int32_t bufsize, intptr_t handle, const char *mode, uint16_t extra_flags, StrmReadFn readfn,
           StrmWriteFn writefn, StrmSeekFn seekfn, StrmCloseFn closefn, uint32_t *open_flags);
STRM *sopen(const char *name, int32_t bufsize, const char *mode);
STRM *sopen_default(const char *name, const char *mode);
STRM *sfdopen(int fd, const char *mode);
STRM *sfdopen_size(int fd, const char *mode, int32_t bufsize, int *os_flags);
STRM *sreopen(STRM *s, const char *name, const char *mode);
int sclose(STRM *s);

// Byte transfer. sread, swrite, sgetc and sputc take bytes that fit the buffer inline and leave
// everything else (filling, flushing, direction changes, errors) to the functions below them.
inline int32_t sread(STRM *s, void *buf, int32_t n);
inline int32_t swrite(STRM *s, const void *buf, int32_t n);
inline int sgetc(STRM *s);
inline int sputc(int c, STRM *s);
int32_t strm_read(STRM *s, void *buf, int32_t n);
int32_t strm_write(STRM *s, const void *buf, int32_t n);
int sungetc(int c, STRM *s);
int sskip(STRM *s, int64_t n);
int64_t sseek(STRM *s, int64_t offset, int whence);
int64_t stell(STRM *s);
int sflush(STRM *s);
int sfillbuf(STRM *s);
int sflushbuf(int c, STRM *s);
int sgetbuf(STRM *s);     // gives the stream its buffer (an idle one of the same size, or a new one)
void sfreebuf(STRM *s);

// Lines and text.
char *sgets(STRM *s, char *buf, int n, int crlf);
char *sgets_crlf(STRM *s, char *buf, int n);
char *sgets_lf(STRM *s, char *buf, int n);
int32_t sputs(STRM *s, const char *text);
// Formats at most 4,095 characters (a longer text is cut) and writes them: their count, -1 on a
// write failure, or the formatter's result when it is below 1.
int sfprintf(STRM *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
int svfprintf(STRM *s, const char *format, va_list ap);

// The read data waiting in the buffer (none while it is in write use): a reader may look at
// sbuffered(s) bytes from s->ptr and take k of them with sconsume(s, k).
inline int32_t sbuffered(const STRM *s) {
  return (s->flags & (STRM_RDATA | STRM_WDATA)) == STRM_RDATA && s->rcnt > 0 ? s->rcnt : 0;
}
inline void sconsume(STRM *s, int32_t k) {
  s->ptr += k;
  s->rcnt -= k;
}

inline int32_t sread(STRM *s, void *buf, int32_t n) {
  if ((s->flags & (STRM_READ | STRM_RDATA | STRM_WDATA)) == (STRM_READ | STRM_RDATA) && n > 0 && s->rcnt >= n) {
    std::memcpy(buf, s->ptr, size_t(n));
    sconsume(s, n);
    return n;
  }
  return strm_read(s, buf, n);
}

inline int32_t swrite(STRM *s, const void *buf, int32_t n) {
  if ((s->flags & (STRM_WRITE | STRM_RDATA)) == STRM_WRITE && s->bufsize && n > 0 && s->wcnt >= n) {
    std::memcpy(s->ptr, buf, size_t(n));
    s->ptr += n;
    s->wcnt -= n;
    return n;
  }
  return strm_write(s, buf, n);
}

inline int sgetc(STRM *s) {
  if (--s->rcnt >= 0) return *s->ptr++;
  return sfillbuf(s);
}

inline int sputc(int c, STRM *s) {
  if (--s->wcnt >= 0) return *s->ptr++ = static_cast<unsigned char>(c);
  return sflushbuf(c, s);
}

// Big-endian items.
int sput16(STRM *s, uint32_t v);
int sput32(STRM *s, uint32_t v);
uint32_t sget16(STRM *s);
uint32_t sget32(STRM *s);
// Reads up to and including a zero byte or the end of data and keeps at most capacity-1 bytes:
// the length kept, or -1 when the stream ended before its first byte. sgetstr_ds reads from
// DsInputStream with a capacity of 4096 (-1 while no display server is connected).
int32_t sgetstr(STRM *s, char *buf, int32_t capacity);
int32_t sgetstr_ds(char *buf);

// Queries.
int sfileno(STRM *s);
bool sisbinary(STRM *s);

// Memory streams.
STRM *smemopen(void *buf, int32_t length, const char *mode);
STRM *smemopen_grow(const char *mode, int32_t step, int32_t initial);
int smemgetbuf(STRM *s, unsigned char **base, int32_t *length);
int smem_isfixed(STRM *s);
int smemsetstep(STRM *s, int32_t step);

// Resolved names.
void get_last_explode_fname(size_t size, char *buf);
const char *last_explode_fname();
// Sets the last resolved name (at most 255 characters, '/' for every backslash).
void set_last_explode_fname(const char *name);
int get_explode_fname(const char *name);
int stream_stat_with_explode(const char *name, struct stat *st);
// The name as it may appear in logs: the password of ":user:passwd:root@host!name" is masked
// (into buf of size bytes; a name without one is returned as it is).
const char *ipc_log_name(const char *name, char *buf, int size);
// The same for a host part whose leading ':' was taken off ("user:passwd:root@host", a target
// "user:passwd:root@host!name"): with or without the ':', a name that holds one is masked.
const char *ipc_log_host(const char *name, char *buf, int size);

// Local descriptors.
intptr_t al_osfhandle(int fd);
int al_fd_noinherit(int fd);
int al_fd_inherit(int fd);
int sopen_flags_to_os(uint32_t open_flags);
int al_fstat(struct stat *st, int ignored, int fd);
int al_stat(struct stat *st, int ignored, const char *path);

// File trace (levels 0x400 "dbgfdev", 0x80000 "dbgfile").
void al_file_trace(uint32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void al_file_trace_init();
