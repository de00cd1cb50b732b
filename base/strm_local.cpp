// Streams over local files and opening by name: the candidate search of sopen (local and remote
// candidates), sfdopen, sreopen, the last resolved name, descriptor helpers and the file trace.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/debug_bits.h"
#include "base/al_explode.h"
#include "base/al_lock.h"
#include "base/al_scramble.h"
#include "base/os/os.h"
#include "base/services.h"
#include "base/strm.h"
#include "base/strm_int.h"

namespace {

// Walks the candidates that strm_path.explode produces for a name until one opens or answers a
// stat; a candidate with '!' goes to the strm_remote table, any other to the local system calls.
// Both openers create the STRM first, because snew also turns the mode text into open flags, and
// bind the handle afterwards. The successful candidate is reported back to explode with found set
// to 1. The last resolved name sits in one process-wide buffer that later calls overwrite. Sopen
// carries errno around its traces, so the caller sees why the open failed.
constexpr mode_t CREATE_PERMISSION = 0666;

// The last resolved name, at most 255 characters, with '/' for every backslash.
char last_name[256];

void (*file_trace_out)(const char *text) = nullptr;

// Until the paths module is there: one candidate, the name as it stands.
int name_itself(char *out, const char *name, const char *, int found, ExplodeState *state) {
  // The first call sets started, so the second returns 0 and ends the caller's loop after one
  // candidate. The closing call with found = 1 also returns 0 and leaves state->path for sopen to
  // read.
  if (found || state->started) return 0;
  state->started = 1;
  size_t n = std::strlen(name);
  if (n >= sizeof state->path) return 0;
  std::memcpy(state->path, name, n + 1);
  std::memcpy(out, name, n + 1);
  return 1;
}
int unexpanded(const char *path, char *out, int, size_t size) {
  size_t n = std::strlen(path);
  if (n >= size) return 0;
  std::memcpy(out, path, n + 1);
  return 1;
}

int32_t local_read(intptr_t handle, void *buf, int32_t count) {
  ssize_t r;
  // A signal that arrives before any byte was moved is no error, so the call is repeated.
  // Otherwise -1 would reach read_failed and set STRM_ERR on a healthy stream.
  do r = ::read(int(handle), buf, size_t(count));
  while (r < 0 && errno == EINTR);
  return int32_t(r);
}

int32_t local_write(intptr_t handle, const void *buf, int32_t count) {
  ssize_t r;
  do r = ::write(int(handle), buf, size_t(count));
  while (r < 0 && errno == EINTR);
  // A short count is passed on as it is: sflush keeps the unwritten rest in the buffer, while the
  // unbuffered and whole-block paths of strm_write count it as an error.
  return int32_t(r);
}

int64_t local_seek(intptr_t handle, int64_t offset, int whence) {
  return ::lseek(int(handle), off_t(offset), whence);
}

int32_t local_close(intptr_t handle) { return al_close(int(handle)); }

STRM *local_stream(intptr_t fd, const char *mode, int32_t bufsize, uint32_t *open_flags) {
  return snew(bufsize, fd, mode, 0, local_read, local_write, local_seek, local_close, open_flags);
}

int open_local_file(const char *path, uint32_t open_flags) {
  int fd;
  // O_CLOEXEC closes the descriptor in programs started by exec, unless al_fd_inherit clears it
  // later. The permissions are still reduced by the process's umask.
  do fd = ::open(path, sopen_flags_to_os(open_flags) | O_CLOEXEC, CREATE_PERMISSION);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) os_set_last_error(errno);
  return fd;
}

// One local candidate of sopen; errno tells why it failed.
STRM *open_local_candidate(const char *path, int32_t bufsize, const char *mode) {
  uint32_t open_flags = 0;
  // The handle starts as -1, which sclose takes as "nothing to close" for a local stream, so the
  // failure path below can drop the stream without closing a descriptor.
  STRM *s = local_stream(-1, mode, bufsize, &open_flags);
  if (!s) return nullptr;
  int fd = open_local_file(path, open_flags);
  // Saved at once, since the trace and sclose may change errno, and sopen decides by it whether to
  // go on searching.
  int err = errno;
  al_file_trace(DBG_FDEV, "open(%s,\"%-3.3s\"), fd %d errno %d\n", path, mode, fd, fd < 0 ? err : 0);
  if (fd < 0) {
    sclose(s);
    errno = err;
    return nullptr;
  }
  s->handle = fd;
  al_file_trace(DBG_FILE, "open (\"%-3.3s\")  %s\n", mode, path);
  return s;
}

// One remote candidate of sopen, through the file-server client when it is installed.
STRM *open_remote_candidate(const char *name, const char *mode, char *expanded_path) {
  uint32_t open_flags = 0;
  // For a stream that is not local, 0 means "no handle": if the open fails and leaves it so,
  // sclose does not call the remote close. The buffer size given to sopen has no effect here.
  STRM *s = snew(STRM_REMOTE_BUFSIZE, 0, mode, STRM_REMOTE, strm_remote.read, strm_remote.write,
                 strm_remote.seek, strm_remote.close, &open_flags);
  if (!s) return nullptr;
  int r = -1;
  if (strm_remote.open) {
    r = strm_remote.open(name, s, expanded_path, open_flags);
  } else {
    errno = ENOENT;
    os_set_last_error(ENOENT);
  }
  int err = errno;
  char shown[512];  // a logon name's password never appears in a trace
  al_file_trace(DBG_FDEV, "r_open(%s, \"%-3.3s\"), fd %d errno %d\n", ipc_log_name(name, shown, sizeof shown),
                mode, r == 0 ? s->rhandle : -1, r == 0 ? 0 : err);
  if (r != 0) {
    sclose(s);
    errno = err;
    return nullptr;
  }
  al_file_trace(DBG_FILE, "r_open (\"%-3.3s\") %s\n", mode, ipc_log_name(name, shown, sizeof shown));
  return s;
}

// The part of a name that is resolved: for ":user:passwd:vse@machine!file_path" what follows the
// last '@'; null for such a name without '@'.
const char *resolved_part(const char *name) {
  if (name[0] != ':') return name;
  // For ":u:p:vse@host!dir/f" this gives "host!dir/f".
  const char *at = std::strrchr(name, '@');
  return at ? at + 1 : nullptr;
}

int local_stat(const char *path, struct stat *st) {
  // "dir//" becomes "dir", but a lone "/" keeps its one character and still names the root.
  std::string p = path;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  return ::stat(p.c_str(), st);
}

}  // namespace

StrmPathServices strm_path = {name_itself, unexpanded};

STRM *sopen(const char *name, int32_t bufsize, const char *mode) {
  char shown[512];  // names in traces, a logon name's password masked
  // A null mode finds no row either, so the strchr on mode further down gets a real string.
  if (!name || !strm_mode_find(mode)) {
    errno = EINVAL;
    return nullptr;
  }
  const char *lookup = resolved_part(name);
  if (!lookup) {
    al_file_trace(
        DBG_FDEV,
        "sopen(%s) failed.\nValid format ':user:passwd:vse@machine!file_path' or 'machine!file_path'.",
        ipc_log_name(name, shown, sizeof shown));
    errno = EINVAL;
    return nullptr;
  }
  ExplodeState state;
  std::memset(&state, 0, sizeof state);
  char candidate[256];
  const char *resolved = lookup;
  STRM *s = nullptr;
  while (strm_path.explode(candidate, lookup, "sopen", 0, &state)) {
    al_file_trace(DBG_FDEV, "explode: %s, %s, %s\n", ipc_log_name(name, shown, sizeof shown), candidate,
                  state.path);
    // Candidates are made from lookup, which has lost the logon prefix; a name with ':' is
    // therefore passed to the remote open in full.
    if (std::strchr(candidate, '!'))
      s = open_remote_candidate(name[0] == ':' ? name : candidate, mode, state.path);
    else
      s = open_local_candidate(candidate, bufsize, mode);
    if (s) {
      // Ends the search as successful. The name remembered is state.path, not the candidate,
      // because a remote open leaves the server's path there.
      strm_path.explode(candidate, lookup, "sopen", 1, &state);
      resolved = state.path;
      break;
    }
    // A "w" mode that is refused access stops here; going on could create or truncate a file of
    // the same name at a later candidate. Modes without a 'w', such as "a" or "x", try the next
    // one.
    if (errno == EACCES && std::strchr(mode, 'w')) {
      resolved = candidate;
      break;
    }
  }
  int err = errno;
  set_last_explode_fname(resolved);
  // The pointer in hex behind "0x" (the C library's %p would add a second "0x").
  al_file_trace(DBG_FDEV, "sopen(%s, \"%-3.3s\") 0x%" PRIxPTR "\n", ipc_log_name(name, shown, sizeof shown),
                mode, reinterpret_cast<uintptr_t>(s));
  errno = err;
  return s;
}

STRM *sopen_default(const char *name, const char *mode) { return sopen(name, -1, mode); }

STRM *sfdopen(int fd, const char *mode) { return sfdopen_size(fd, mode, -1, nullptr); }

STRM *sfdopen_size(int fd, const char *mode, int32_t bufsize, int *os_flags) {
  uint32_t open_flags = 0;
  STRM *s = local_stream(fd, mode, bufsize, &open_flags);
  // Only tells the caller which open(2) flags match the mode; the descriptor itself is not
  // changed. When snew fails, fd stays open and remains the caller's.
  if (s && os_flags) *os_flags = sopen_flags_to_os(open_flags);
  return s;
}

// Pending writes of the old file are written out first; its buffered data is dropped.
STRM *sreopen(STRM *s, const char *name, const char *mode) {
  if (!s || (s->flags & STRM_NOT_LOCAL)) return nullptr;
  char path[256];
  const StrmMode *row = strm_mode_find(mode);
  // Checked before the old file is touched, so a bad mode or name leaves the stream as it was.
  if (!row || !name || !strm_path.expand_env(name, path, 0, sizeof path)) {
    errno = EINVAL;
    return nullptr;
  }
  // Must come before the close below, while the old descriptor can still take the pending bytes.
  if (s->flags & STRM_WDATA) strm_drain(s);
  s->ptr = s->base;
  s->rcnt = s->wcnt = 0;
  s->pos = 0;
  s->flags &= ~(STRM_RDATA | STRM_WDATA);
  if (s->handle != -1) al_close(int(s->handle));
  // If the open fails, the stream stays in the process list without a descriptor; the caller still
  // owns it and sclose will skip the close function.
  s->handle = -1;
  int fd = open_local_file(path, row->open_flags);
  if (fd < 0) return nullptr;
  s->handle = fd;
  // Replaces the whole flag word, which also clears STRM_EOF and STRM_ERR of the old file. The
  // buffer and its size are kept.
  s->flags = row->stream_flags;
  return s;
}

void get_last_explode_fname(size_t size, char *buf) {
  // With size 0 there is no room even for the final zero, and size - 1 would wrap to a huge value.
  if (size == 0) return;
  size_t n = std::strlen(last_name);
  if (n > size - 1) n = size - 1;
  std::memcpy(buf, last_name, n);
  buf[n] = '\0';
}

const char *last_explode_fname() { return last_name; }

void set_last_explode_fname(const char *name) {
  size_t n = std::strlen(name);
  if (n > sizeof last_name - 1) n = sizeof last_name - 1;
  for (size_t i = 0; i < n; i++) last_name[i] = name[i] == '\\' ? '/' : name[i];
  last_name[n] = '\0';
}

int get_explode_fname(const char *name) {
  const char *lookup = resolved_part(name);
  if (!lookup) return 0;
  ExplodeState state;
  std::memset(&state, 0, sizeof state);
  char candidate[256];
  // Takes the first candidate without testing that it exists. The result is 0 only for a ':' name
  // without '@'; when there is no candidate, the name itself is remembered.
  if (strm_path.explode(candidate, lookup, "sopen", 0, &state)) {
    set_last_explode_fname(candidate);
    strm_path.explode(candidate, lookup, "sopen", 1, &state);
  } else {
    set_last_explode_fname(lookup);
  }
  return 1;
}

int stream_stat_with_explode(const char *name, struct stat *st) {
  const char *lookup = resolved_part(name);
  if (!lookup) {
    errno = EINVAL;
    return -1;
  }
  ExplodeState state;
  std::memset(&state, 0, sizeof state);
  char candidate[256];
  while (strm_path.explode(candidate, lookup, "sopen", 0, &state)) {
    int r;
    if (std::strchr(candidate, '!')) {
      // A remote candidate of a ":user:passwd:vse@" name gets its prefix back.
      std::string path = std::string(name, size_t(lookup - name)) + candidate;
      if (strm_remote.stat) {
        r = strm_remote.stat(path.c_str(), st);
      } else {
        errno = ENOENT;
        r = -1;
      }
    } else {
      r = local_stat(candidate, st);
    }
    // Any failure, even a refused access, moves on to the next candidate, unlike the "w" case of
    // sopen.
    if (r == 0) {
      set_last_explode_fname(candidate);
      strm_path.explode(candidate, lookup, "sopen", 1, &state);
      return 0;
    }
  }
  set_last_explode_fname(name);
  return -1;
}

intptr_t al_osfhandle(int fd) { return fd; }

namespace {
int set_cloexec(int fd, bool on) {
  int flags = fcntl(fd, F_GETFD);
  // The flags are read first and only FD_CLOEXEC is changed, so other descriptor flags survive.
  if (flags < 0 || fcntl(fd, F_SETFD, on ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC) < 0) {
    os_set_last_error(errno);
    return -1;
  }
  return 0;
}
}  // namespace

int al_fd_noinherit(int fd) { return set_cloexec(fd, true); }
int al_fd_inherit(int fd) { return set_cloexec(fd, false); }

int sopen_flags_to_os(uint32_t open_flags) {
  // Without SOF_WRONLY or SOF_RDWR the result stays read-only; SOF_BINARY and SOF_TEXT have no
  // counterpart here. Mode "w" (0x0701) gives O_WRONLY | O_CREAT | O_TRUNC.
  int os = O_RDONLY;
  if (open_flags & SOF_WRONLY) os |= O_WRONLY;
  if (open_flags & SOF_RDWR) os |= O_RDWR;
  if (open_flags & SOF_APPEND) os |= O_APPEND;
  if (open_flags & SOF_EXCL) os |= O_EXCL;
  if (open_flags & SOF_CREAT) os |= O_CREAT;
  if (open_flags & SOF_TRUNC) os |= O_TRUNC;
  return os;
}

int al_fstat(struct stat *st, int, int fd) { return ::fstat(fd, st); }
int al_stat(struct stat *st, int, const char *path) { return ::stat(path, st); }

void al_file_trace(uint32_t level, const char *format, ...) {
  // Every bit of level must be on, not just one of them. Callers' arguments, such as ipc_log_name,
  // are evaluated even when nothing is traced.
  if ((vsh_debug_flags & level) != level) return;
  char buf[2048];  // at most 2,047 characters; a longer text is cut
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (file_trace_out) file_trace_out(buf);
  else std::fprintf(stderr, "%s", buf);
}

void al_file_trace_init() { file_trace_out = vsh_log_line; }

int strm_access(const char *path, int mode) {
  if (strm_remote.access) return strm_remote.access(path, mode);
  // Mode 6 asks for W_OK | R_OK; a mode with neither bit becomes F_OK, a plain test that the name
  // exists.
  int m = (mode & 2 ? W_OK : 0) | (mode & 4 ? R_OK : 0);
  return access(path, m ? m : F_OK) == 0 ? 0 : -1;
}

const char *ipc_log_name(const char *name, char *buf, int size) {
  // The result may be name itself, a constant or buf, so it lasts only as long as name and buf
  // stay unchanged.
  if (!name || name[0] != ':') return name ? name : "";
  return ipc_log_host(name, buf, size);
}

const char *ipc_log_host(const char *name, char *buf, int size) {
  if (!name) return "";
  // Skips a leading ':' so that c1 is the colon after the user, in both forms of the name.
  const char *c1 = std::strchr(name + (name[0] == ':' ? 1 : 0), ':');
  if (!c1) return name;
  // The password is a fixed-length scrambled text, which may itself hold colons.
  const char *rest = std::strlen(c1 + 1) > size_t(AL_SCRAMBLED_LEN) ? c1 + 1 + AL_SCRAMBLED_LEN : "";
  // Keeps everything up to and including that colon: ":ann:", the scrambled text and ":root@h!f"
  // become ":ann:********:root@h!f". If no more than AL_SCRAMBLED_LEN characters follow the colon,
  // all of them are hidden. A result longer than buf is cut.
  std::snprintf(buf, size_t(size), "%.*s********%s", int(c1 + 1 - name), name, rest);
  return buf;
}
