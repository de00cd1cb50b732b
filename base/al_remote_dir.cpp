// Directory listings on local or remote names ("dir.open", "dir.open.tree"): an FsDir is either
// a slot of the local listing table (al_fs.h) or a listing handle of the host's server
// (commands 120-124). Entries come one at a time with their kind, permissions and size.
#include <cerrno>
#include <new>

#include "base/al_fs.h"
#include "base/al_remote.h"
#include "base/al_remote_int.h"

using namespace al_remote;

namespace {

FsDir *new_dir(int32_t handle, FsServerConn *conn) {
  FsDir *d = new (std::nothrow) FsDir{};
  if (!d) {
    fail(ENOMEM);
    return nullptr;
  }
  d->dhandle = handle;
  d->dconn = conn;
  return d;
}

// A remote listing: the command with the path and `fields`, and the listing handle of the reply.
template <class Fields>
FsDir *open_remote(uint16_t cmd, const char *path, Fields fields) {
  FsServerConn *c;
  if (path_command(cmd, path, fields, &c) != 0) return nullptr;
  uint32_t handle = sget16(c->in);
  if (reply_broken(c)) return nullptr;
  return new_dir(int32_t(handle), c);
}

FsDir *open_local(int slot) { return slot < 0 ? nullptr : new_dir(slot, nullptr); }

// A command on a remote listing that carries only its handle: 0 or -1.
int listing_command(FsDir *dir, uint16_t cmd) {
  return command(dir->dconn, cmd, [&](STRM *out) { sput16(out, uint16_t(dir->dhandle)); });
}

}  // namespace

FsDir *stream_opendir(const char *path) {
  if (is_remote(path)) return open_remote(FS_OPENDIR, path, [](STRM *) {});
  char exp[256];
  if (!expand_local(path, exp)) return nullptr;
  return open_local(al_dir_open(exp, 0));
}

FsDir *stream_opendir_tree(int depth, const char *path) {
  if (is_remote(path)) return open_remote(FS_OPENDIR_TREE, path, [&](STRM *out) { sput32(out, uint32_t(depth)); });
  char exp[256];
  if (!expand_local(path, exp)) return nullptr;
  return open_local(al_dir_open_tree(depth, exp));
}

const char *stream_readdir(uint32_t *size, FsDir *dir, int mask, int *kind, int *perm) {
  if (!dir) {
    fail(EBADF);
    return nullptr;
  }
  if (mask == 0) mask = AL_DIR_KIND_DIR | AL_DIR_KIND_FILE;
  mask &= AL_DIR_KIND_DIR | AL_DIR_KIND_FILE;
  uint32_t esize;
  int ekind, eperm;
  const char *name;
  if (FsServerConn *c = dir->dconn) {
    if (command(c, FS_READDIR, [&](STRM *out) {
          sput16(out, uint16_t(dir->dhandle));
          sput16(out, uint16_t(mask));
        }) != 0)
      return nullptr;
    if (sgetstr(c->in, dir->name, sizeof dir->name) < 0) dir->name[0] = '\0';
    if (reply_broken(c) || !dir->name[0]) return nullptr;  // a broken reply, or the end
    ekind = int(sget16(c->in));
    eperm = int(int32_t(sget32(c->in)));
    esize = sget32(c->in);
    if (reply_broken(c)) return nullptr;
    name = dir->name;
  } else {
    DirEntry *e = al_dir_read(dir->dhandle, mask);
    if (!e) return nullptr;
    ekind = e->kind;
    eperm = e->perm;
    esize = e->size;
    name = e->name;
  }
  if (size) *size = esize;
  if (kind) *kind = ekind;
  if (perm) *perm = eperm;
  return name;
}

int stream_rewinddir(FsDir *dir) {
  if (!dir) return fail(EBADF);
  if (dir->dconn) return listing_command(dir, FS_REWINDDIR);
  return al_dir_rewind(dir->dhandle);
}

int stream_closedir(FsDir *dir) {
  if (!dir) return fail(EBADF);
  int r = dir->dconn ? listing_command(dir, FS_CLOSEDIR) : al_dir_close(dir->dhandle) == 0 ? 0 : -1;
  delete dir;
  return r;
}
