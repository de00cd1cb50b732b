// File-system services: copy and move of local files, the access tests, directory creation with
// its parents, drive data and the thin adaptors over the C run time.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/statfs.h>
#include <unistd.h>

#include "base/al_fs.h"
#include "base/al_lock.h"
#include "base/al_log.h"
#include "base/os/os.h"
#include "base/al_log_sites.h"

namespace {

int set_errno(int e) {
  errno = e;
  os_set_last_error(e);
  return -1;
}

// The same file under two names (also through links or "./").
bool same_file(const char *a, const char *b) {
  if (std::strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Copies the open source into the open destination in blocks of 4096 bytes: 0 or -1.
int copy_data(int in, int out) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      done += w;
    }
  }
}

// Copies source to a new temporary file beside the destination and renames it over the
// destination: the destination is never without its old or its new data.
int copy_over(const char *source, const char *destination) {
  char dir[4096];
  al_dirname(destination, dir, sizeof dir);
  std::string tmp = std::string(dir) + "/.ntvmvXXXXXX";
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  int out = mkstemp(tmp.data());
  if (out < 0) {
    int e = errno;
    close(in);
    return set_errno(e);
  }
  struct stat st;
  int rc = copy_data(in, out);
  if (rc == 0 && fstat(in, &st) == 0) fchmod(out, st.st_mode & 07777);
  if (rc == 0) rc = fsync(out);
  int e = errno;
  al_close(in);
  if (al_close(out) != 0 && rc == 0) rc = -1, e = errno;
  if (rc == 0 && rename(tmp.c_str(), destination) != 0) rc = -1, e = errno;
  if (rc != 0) {
    unlink(tmp.c_str());
    return set_errno(e);
  }
  return 0;
}

}  // namespace

int al_copy_file(const char *source, const char *destination) {
  if (same_file(source, destination)) {
    set_errno(EPERM);
    return 0;
  }
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return set_errno(errno);
  int out = open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    int e = errno;
    al_close(in);
    return set_errno(e);
  }
  int rc = copy_data(in, out);
  int e = errno;
  al_close(in);
  if (al_close(out) != 0 && rc == 0) rc = -1, e = errno;
  if (rc != 0) {
    unlink(destination);
    return set_errno(e);
  }
  return 0;
}

int al_move_file(const char *source, const char *destination) {
  if (access(source, F_OK) != 0 || access(source, W_OK) != 0) return set_errno(errno);
  if (same_file(source, destination)) return set_errno(EINVAL);
  // The rename replaces an existing destination in one step.
  if (rename(source, destination) == 0) return 0;
  if (errno != EXDEV) return set_errno(errno);
  if (copy_over(source, destination) != 0) return -1;
  return unlink(source) == 0 ? 0 : set_errno(errno);
}

int HAL_access_ex(int compat, const char *path, int mode) {
  if (compat == 2) return access(path, mode & 6) == 0 ? 0 : set_errno(errno);
  if (compat != 1) {
    Log_mesg(LOG_SITE(hal_compat), "HAL_access_ex", 0, "No valid HAL compat flag specified.");
    return -1;
  }
  struct stat st;
  if (stat(path, &st) != 0) return set_errno(errno);
  if (S_ISDIR(st.st_mode)) return access(path, mode & 6) == 0 ? 0 : set_errno(errno);
  int flags = (mode & 6) == 6 ? O_RDWR : (mode & 2) ? O_WRONLY : (mode & 4) ? O_RDONLY : O_PATH;
  int fd = open(path, flags | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return set_errno(errno);
  close(fd);
  return 0;
}

int al_is_dir(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int al_mkdir(const char *path) { return mkdir(path, 0777); }

int al_mkdir_p(const char *path) {
  if (!path || !*path) return set_errno(EINVAL);
  if (std::strchr(path, '!')) return al_fs_remote_mkdir(path);
  char buf[4096];
  int n = al_is_abs_path(path) ? std::snprintf(buf, sizeof buf, "%s", path) : std::snprintf(buf, sizeof buf, "./%s", path);
  if (n >= int(sizeof buf)) return set_errno(ENAMETOOLONG);
  while (n > 1 && (buf[n - 1] == '/' || buf[n - 1] == '\\')) buf[--n] = '\0';
  if (access(buf, F_OK) == 0) return 0;
  // Cut components off the end until an existing prefix that can be read and written.
  int cuts[512];
  int ncut = 0;
  for (;;) {
    char *sep = const_cast<char *>(al_last_sep(buf));
    if (!sep || ncut == 512) return set_errno(ENOENT);
    cuts[ncut++] = int(sep - buf);
    *sep = '\0';
    const char *prefix = buf[0] ? buf : "/";
    if (access(prefix, R_OK | W_OK) == 0) break;
    if (errno != ENOENT) return set_errno(errno);
  }
  // Restore the cut components one by one, creating each.
  while (ncut > 0) {
    buf[cuts[--ncut]] = '/';
    if (mkdir(buf, 0777) != 0 && errno != EEXIST) return set_errno(errno);
  }
  return 1;
}

int al_disk_info(const char *path, char *volume_name, uint32_t *serial, int *drive_type) {
  struct statfs fs;
  if (statfs(path, &fs) != 0) return set_errno(ENOENT);
  int type = 3;
  switch (uint64_t(fs.f_type)) {
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
      type = 4;
      break;
    case 0x9660:  // ISO 9660
    case 0x15013346:  // UDF
      type = 5;
      break;
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
      type = 6;
      break;
  }
  if (drive_type) *drive_type = type;
  if (volume_name) volume_name[0] = '\0';  // file systems here carry no volume name
  if (serial) {
    uint32_t words[2];
    std::memcpy(words, &fs.f_fsid, sizeof words);
    *serial = words[0] ^ words[1];
  }
  return 0;
}

int al_chmod(const char *path, int mode) { return chmod(path, mode_t(mode & 0xFFF)) == 0 ? 0 : set_errno(errno); }
int al_access(const char *path, int mode) { return access(path, mode & 6) == 0 ? 0 : set_errno(errno); }
int al_rmdir(const char *path) { return rmdir(path) == 0 ? 0 : set_errno(errno); }
int al_remove(const char *path) { return remove(path) == 0 ? 0 : set_errno(errno); }
int al_stat(struct stat *buf, const char *path) { return stat(path, buf) == 0 ? 0 : set_errno(errno); }
int al_utime(struct utimbuf *buf, const char *path) { return utime(path, buf) == 0 ? 0 : set_errno(errno); }

// Until the file-server client is installed, a remote directory cannot be created.
int (*al_fs_remote_mkdir)(const char *path) = [](const char *) { return set_errno(ENOSYS); };
