// Path operations on local or remote names: stat, fstat, access, mkdir with parents, remove,
// unlink, rmdir, chmod, chown and disk data. Remote names go to their host's server as one
// command each (path_command of al_remote_int.h).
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
// A program that uses the path operations also has them behind strm_access and al_mkdir_p.
struct Installer {
  Installer() { al_remote_install(); }
} installer;
}  // namespace

// For a remote name, path_command hands back the connection through c because the stat fields
// still have to be read from c->in. Only reply_broken, asked after that read, tells whether st can
// be used.
int stream_stat(const char *path, struct stat *st) {
  if (is_remote(path)) {
    FsServerConn *c;
    if (path_command(FS_STAT, path, &c) != 0) return -1;
    get_stat(c->in, st);
    return reply_broken(c) ? -1 : 0;
  }
  char exp[256];
  if (!expand_local(path, exp)) return -1;
  std::string p = exp;
  // "C:/" must keep its separator, since "C:" alone names the drive's current directory on
  // Windows. "C:/tmp/" becomes "C:/tmp", and a lone "/" is kept by the size check below.
  bool drive_root = p.size() == 3 && p[1] == ':' && (p[2] == '/' || p[2] == '\\');
  if (!drive_root && p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  return ::stat(p.c_str(), st) == 0 ? 0 : fail(errno);
}

// Memory and IPC streams have no file to ask about and fail at once. A remote stream is named to
// the server by its rhandle, a local one by its own descriptor.
int stream_fstat(STRM *s, struct stat *st) {
  if (!s || (s->flags & (STRM_MEM | STRM_IPC))) return -1;
  if (s->flags & STRM_REMOTE) {
    FsServerConn *c = s->fsconn;
    if (!c) return fail(EBADF);
    if (command(c, FS_FSTAT, [&](STRM *out) { sput16(out, uint16_t(s->rhandle)); }) != 0) return -1;
    get_stat(c->in, st);
    return reply_broken(c) ? -1 : 0;
  }
  return ::fstat(int(s->handle), st) == 0 ? 0 : fail(errno);
}

int stream_access(const char *path, int mode) {
  if (is_remote(path)) return path_command(FS_ACCESS, path, [&](STRM *out) { sput16(out, uint16_t(mode)); });
  char exp[256];
  if (!expand_local(path, exp)) return -1;
  return HAL_access_ex(1, exp, mode);
}

// Returns 1 when the directory was made, 0 when a local name already existed, and -1 on failure. A
// remote success is reported as 1.
int stream_mkdir(const char *path) {
  if (is_remote(path)) return path_command(FS_MKDIR, path) == 0 ? 1 : -1;
  char exp[256];
  if (!expand_local(path, exp)) return -1;
  struct stat st;
  if (::stat(exp, &st) == 0) return 0;
  return al_mkdir_p(exp) == 1 ? 1 : -1;
}

int stream_remove(const char *path) {
  if (is_remote(path)) return path_command(FS_REMOVE, path);
  char exp[256];
  if (!expand_local(path, exp)) return -1;
  return ::remove(exp) == 0 ? 0 : fail(errno);
}

// Same work as stream_remove, but success is 1 instead of 0, so callers must not mix up the two
// conventions.
int stream_unlink(const char *path) {
  int r = stream_remove(path);
  return r == 0 ? 1 : r;
}

// Success is 1 here, as in stream_mkdir and stream_unlink, not 0.
int stream_rmdir(const char *path) {
  if (is_remote(path)) return path_command(FS_RMDIR, path) == 0 ? 1 : -1;
  char exp[256];
  if (!expand_local(path, exp)) return -1;
  return ::rmdir(exp) == 0 ? 1 : fail(errno);
}

int stream_chmod(const char *path, int mode) {
  if (is_remote(path)) return path_command(FS_CHMOD, path, [&](STRM *out) { sput16(out, uint16_t(mode)); });
  char exp[256];
  if (!expand_local(path, exp)) return -1;
  // The mask keeps the permission bits and drops the file type, so a full st_mode of 0100644 is
  // applied as 0644.
  return ::chmod(exp, mode_t(mode & 0xFFF)) == 0 ? 0 : fail(errno);
}

// Local names are left alone and count as success. On the wire name2 goes before name1, the
// reverse of the parameters, and a null name is sent as an empty text so that two texts follow the
// path either way.
int stream_chown(const char *name1, const char *path, const char *name2) {
  if (!is_remote(path)) return 0;
  return path_command(FS_CHOWN, path, [&](STRM *out) {
    put_text(out, name2 ? name2 : "");
    put_text(out, name1 ? name1 : "");
  });
}

int stream_diskinfo(const char *path, int *drive_type, char *volume_name, uint32_t *serial) {
  char volume[256];
  // The remote reply holds the volume text whether or not the caller wants it, so it needs
  // somewhere to go. A caller's own buffer must have room for 256 bytes.
  if (!volume_name) volume_name = volume;
  if (is_remote(path)) {
    FsServerConn *c;
    if (path_command(FS_DISKINFO, path, &c) != 0) return -1;
    if (sgetstr(c->in, volume_name, 256) < 0) volume_name[0] = '\0';
    // Type and serial number are read into locals in wire order and handed out only once the reply
    // proved whole.
    uint32_t type = sget16(c->in);
    uint32_t number = sget32(c->in);
    if (reply_broken(c)) return -1;
    if (drive_type) *drive_type = int(type);
    if (serial) *serial = number;
    return 0;
  }
  char exp[256];
  if (!expand_local(path, exp)) return -1;
  return al_disk_info(exp, volume_name, serial, drive_type) == 0 ? 0 : -1;
}
