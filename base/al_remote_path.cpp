// Path operations on local or remote names: stat, fstat, access, mkdir with parents, remove,
// unlink, rmdir and chmod. Remote names go to their host's server as one command each.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_fs.h"
#include "base/al_path.h"
#include "base/al_remote.h"
#include "base/al_remote_int.h"
#include "base/os/os.h"

using namespace al_remote;

namespace {

int fail(int err) {
  errno = err;
  os_set_last_error(err);
  return -1;
}

bool is_remote(const char *path) { return std::strchr(path, '!') != nullptr; }

// The connection of a remote name, or null with errno ENOENT.
FsServerConn *conn_for(const char *path) {
  FsServerConn *c = host_node(path);
  if (!c) fail(ENOENT);
  return c;
}

bool expand_local(const char *path, char out[256]) { return al_expand_env(path, out, 0) != 0; }

// A path-only command: 0 or -1.
// One command on a remote path, with a 16-bit mode behind the path when the command takes one.
int path_command(uint16_t cmd, const char *path, int mode = -1) {
  FsServerConn *c = conn_for(path);
  if (!c) return -1;
  sput16(c->out, cmd);
  put_text(c->out, remote_path(path));
  if (mode >= 0) sput16(c->out, uint16_t(mode));
  sflush(c->out);
  return reply_status(c);
}

}  // namespace

int stream_stat(const char *path, struct stat *st) {
  if (is_remote(path)) {
    FsServerConn *c = conn_for(path);
    if (!c) return -1;
    sput16(c->out, FS_STAT);
    put_text(c->out, remote_path(path));
    sflush(c->out);
    if (reply_status(c) != 0) return -1;
    get_stat(c->in, st);
    return 0;
  }
  char exp[256];
  if (!expand_local(path, exp)) return fail(EINVAL);
  std::string p = exp;
  bool drive_root = p.size() == 3 && p[1] == ':' && (p[2] == '/' || p[2] == '\\');
  if (!drive_root && p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  return ::stat(p.c_str(), st) == 0 ? 0 : fail(errno);
}

int stream_fstat(STRM *s, struct stat *st) {
  if (!s || (s->flags & (STRM_MEM | STRM_IPC))) return -1;
  if (s->flags & STRM_REMOTE) {
    FsServerConn *c = s->fsconn;
    if (!c) return fail(EBADF);
    sput16(c->out, FS_FSTAT);
    sput16(c->out, uint16_t(s->rhandle));
    sflush(c->out);
    if (reply_status(c) != 0) return -1;
    get_stat(c->in, st);
    return 0;
  }
  return ::fstat(int(s->handle), st) == 0 ? 0 : fail(errno);
}

int stream_access(const char *path, int mode) {
  if (is_remote(path)) return path_command(FS_ACCESS, path, mode & 0xFFFF);
  char exp[256];
  if (!expand_local(path, exp)) return fail(EINVAL);
  return HAL_access_ex(1, exp, mode);
}

int stream_mkdir(const char *path) {
  if (is_remote(path)) return path_command(FS_MKDIR, path) == 0 ? 1 : -1;
  char exp[256];
  if (!expand_local(path, exp)) return fail(EINVAL);
  struct stat st;
  if (::stat(exp, &st) == 0) return 0;
  return al_mkdir_p(exp) == 1 ? 1 : -1;
}

int stream_remove(const char *path) {
  if (is_remote(path)) return path_command(FS_REMOVE, path);
  char exp[256];
  if (!expand_local(path, exp)) return fail(EINVAL);
  return ::remove(exp) == 0 ? 0 : fail(errno);
}

int stream_unlink(const char *path) {
  int r = stream_remove(path);
  return r == 0 ? 1 : r;
}

int stream_rmdir(const char *path) {
  if (is_remote(path)) return path_command(FS_RMDIR, path) == 0 ? 1 : -1;
  char exp[256];
  if (!expand_local(path, exp)) return fail(EINVAL);
  return ::rmdir(exp) == 0 ? 1 : fail(errno);
}

int stream_chmod(const char *path, int mode) {
  if (is_remote(path)) return path_command(FS_CHMOD, path, mode & 0xFFFF);
  char exp[256];
  if (!expand_local(path, exp)) return fail(EINVAL);
  return ::chmod(exp, mode_t(mode & 0xFFF)) == 0 ? 0 : fail(errno);
}
