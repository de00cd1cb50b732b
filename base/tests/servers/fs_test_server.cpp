// A file server for the client tests: connects to its parent and answers the file-server
// commands on files below $FS_TEST_ROOT. Command 999 ends it at once (a broken connection);
// with FS_TEST_OVERSEND set, a read reply carries 3 bytes more than were asked for; the file
// named by FS_TEST_KEEP cannot be removed (EACCES). Listings are sorted by name; chown accepts
// only the owner "owner" and the group "group" (or empty texts); disk data is fixed.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/al_lock.h"
#include "base/al_perf_int.h"
#include "base/ipc_chan.h"
#include "base/strm.h"

namespace {

// Both streams come from IpcConnectToParent in main: commands are read from in, replies written to
// out. list_dir and copy_file have locals of the same names that hide them.
STRM *in, *out;
std::string root;

// Takes the next zero-terminated text off the command stream, so calls must follow the order of
// the arguments. A failed read ends the process with code 4.
std::string get_path() {
  char buf[1024];
  if (sgetstr(in, buf, sizeof buf) < 0) _exit(4);
  return root + "/" + buf;
}

// Sends 0 or an errno value; result fields that come after it are sent on success only.
void status(int err) { sput16(out, uint32_t(err)); }

// Order and widths are the wire format. Inode, device, size and times are cut to 32 bits.
void put_stat(const struct stat &st) {
  sput16(out, st.st_mode);
  sput32(out, uint32_t(st.st_ino));
  sput32(out, uint32_t(st.st_dev));
  sput32(out, 0);
  sput16(out, uint32_t(st.st_nlink));
  sput32(out, st.st_uid);
  sput32(out, st.st_gid);
  sput32(out, uint32_t(st.st_size));
  sput32(out, uint32_t(st.st_atime));
  sput32(out, uint32_t(st.st_mtime));
  sput32(out, uint32_t(st.st_ctime));
}

struct Entry {
  std::string name;
  uint16_t kind;  // 1 directory, 4 file
  uint32_t perm;  // 1 read, 2 write, 4 execute: 3 for directories, else the owner's bits
  uint32_t size;
};
// The cursor is the index of the next entry to send; equal to the entry count, it marks the end.
struct Listing {
  std::vector<Entry> entries;
  size_t cursor = 0;
  bool open = false;
};
// Slots are never erased, since that would shift the handles after them; a closed one is reset in
// place.
std::vector<Listing> listings;  // the listing handle is the index

// The entries of dir (shown with the prefix), descending depth-1 more levels.
void list_dir(const std::string &dir, const std::string &shown, int depth, std::vector<Entry> &out) {
  // A subdirectory that cannot be opened still appears as an entry, only without contents;
  // open_listing checks the top directory itself.
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent *de = readdir(d))
    if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0) names.push_back(de->d_name);
  // Closed before the recursion, so one directory stream at most is open whatever the depth.
  closedir(d);
  // readdir gives no fixed order. Sorting each level puts a directory right before its contents:
  // "a", "a/x", "b".
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    struct stat st;
    std::string full = dir + "/" + n;
    // stat follows symbolic links, so a dangling link is left out.
    if (stat(full.c_str(), &st) != 0) continue;
    bool is_dir = S_ISDIR(st.st_mode);
    // Mode 0644 gives 1 + 2 = 3, mode 0500 gives 1 + 4 = 5.
    uint32_t perm = is_dir ? 3 : ((st.st_mode & S_IRUSR) ? 1 : 0) | ((st.st_mode & S_IWUSR) ? 2 : 0) | ((st.st_mode & S_IXUSR) ? 4 : 0);
    out.push_back({shown + n, uint16_t(is_dir ? 1 : 4), perm, is_dir ? 0 : uint32_t(st.st_size)});
    if (is_dir && depth > 1) list_dir(full, shown + n + "/", depth - 1, out);
  }
}

// Returns a handle from 0 up, or a negated errno. The whole tree is read here, so later changes on
// disk do not show in an open listing.
int open_listing(const std::string &dir, const std::string &shown, int depth) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return -errno;
  if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
  Listing l;
  l.open = true;
  list_dir(dir, shown, depth, l.entries);
  listings.push_back(std::move(l));
  return int(listings.size() - 1);
}

// Null for an unknown or closed handle. The pointer holds only until the next open_listing, whose
// push_back may move the elements.
Listing *listing(uint32_t h) { return h < listings.size() && listings[h].open ? &listings[h] : nullptr; }

// A lock request of the client: the region of the mode (the whole file for modes 3 and 4).
FlockReq lock_request(int16_t type, uint32_t mode, int32_t start, int32_t len) {
  FlockReq r{};
  r.l_type = type;
  // Start 0 with length 0 means up to the end of the file, however far it grows.
  bool whole = mode == 3 || mode == 4;
  r.l_start = whole ? 0 : start;
  r.l_len = whole ? 0 : len;
  return r;
}

// Whether another open file description holds a lock that conflicts with the request.
int is_locked(int fd, const FlockReq &r) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  // Opening through /proc gives a new open file description; a query on fd itself would not report
  // open-file-description locks held through fd.
  int other = open(self, O_RDONLY);
  if (other < 0) return -1;
  // Zeroing matters: the F_OFD commands require l_pid to be 0.
  struct flock fl = {};
  fl.l_type = r.l_type == AL_F_RDLCK ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = r.l_start;
  fl.l_len = r.l_len;
  int rc = fcntl(other, F_OFD_GETLK, &fl);
  close(other);
  // F_OFD_GETLK sets l_type to F_UNLCK when nothing conflicts, else it describes the conflicting
  // lock. So 1 is locked, 0 free, -1 a failure.
  return rc != 0 ? -1 : fl.l_type != F_UNLCK ? 1 : 0;
}

int copy_file(const std::string &from, const std::string &to) {
  int in = open(from.c_str(), O_RDONLY);
  if (in < 0) return errno;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    close(in);
    return e;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) > 0) write(out, buf, size_t(n));
  close(in);
  close(out);
  return 0;
}

int os_flags(uint32_t f) {
  int o = (f & SOF_RDWR) ? O_RDWR : (f & SOF_WRONLY) ? O_WRONLY : O_RDONLY;
  if (f & SOF_CREAT) o |= O_CREAT;
  if (f & SOF_TRUNC) o |= O_TRUNC;
  if (f & SOF_APPEND) o |= O_APPEND;
  if (f & SOF_EXCL) o |= O_EXCL;
  return o;
}

}  // namespace

int main(int argc, char **argv) {
  if (const char *perf = getenv("NTV_TEST_PERF_MAPPING")) al_perf::use_mapping(perf);
  const char *r = getenv("FS_TEST_ROOT");
  root = r ? r : "/tmp";
  bool oversend = getenv("FS_TEST_OVERSEND") != nullptr;
  const char *keep_env = getenv("FS_TEST_KEEP");
  // Built just as get_path builds its result, because command 109 compares the two as plain text.
  std::string keep = keep_env ? root + "/" + keep_env : "";
  STRM *pair[2];
  if (IpcConnectToParent(argv, pair, argc) != 0) return 3;
  in = pair[0];
  out = pair[1];
  for (;;) {
    uint32_t cmd = sget16(in);
    // After the end of the stream or an error the value read is no command; taking it as 127
    // closes both streams and leaves the loop.
    if (in->flags & (STRM_EOF | STRM_ERR)) cmd = 127;
    switch (cmd) {
      case 100: {
        std::string p = get_path();
        uint32_t f = sget16(in);
        // The permissions are on the stream only with SOF_CREAT; reading them otherwise would
        // swallow the start of the next command.
        uint32_t perm = (f & SOF_CREAT) ? sget16(in) : 0;
        int fd = open(p.c_str(), os_flags(f), perm);
        // Drops the root and its slash: "/tmp/a.txt" below "/tmp" becomes "a.txt". It goes out
        // before the status, even when the open failed.
        std::string shown = p.substr(root.size() + 1);
        swrite(out, shown.c_str(), int32_t(shown.size() + 1));
        status(fd < 0 ? errno : 0);
        // The descriptor itself is the client's handle for later commands.
        if (fd >= 0) sput16(out, uint32_t(fd));
        break;
      }
      case 101: status(al_close(int(sget16(in))) == 0 ? 0 : errno); break;
      case 102: {
        int fd = int(sget16(in));
        uint32_t count = sget32(in);
        // The 3 spare bytes keep an oversized reply inside the buffer: 10 asked and read, 13 sent.
        std::vector<char> buf(count + 3);
        ssize_t n = read(fd, buf.data(), count);
        if (n < 0) { status(errno); break; }
        if (oversend) n += 3;
        status(0);
        sput32(out, uint32_t(n));
        swrite(out, buf.data(), int32_t(n));
        break;
      }
      case 103: {
        int fd = int(sget16(in));
        uint32_t count = sget32(in);
        std::vector<char> buf(count);
        // The data is taken off the stream before the write, so a failed write leaves the next
        // command in place.
        sread(in, buf.data(), int32_t(count));
        ssize_t n = write(fd, buf.data(), count);
        status(n < 0 ? errno : 0);
        if (n >= 0) sput32(out, uint32_t(n));
        break;
      }
      case 104: {
        int fd = int(sget16(in));
        // Signed, so that a seek can go backwards: 0xFFFFFFFC is -4.
        int32_t off = int32_t(sget32(in));
        int whence = int(sget16(in));
        off_t pos = lseek(fd, off, whence);
        status(pos < 0 ? errno : 0);
        if (pos >= 0) sput32(out, uint32_t(pos));
        break;
      }
      case 105: {
        std::string p = get_path();
        int mode = int(sget16(in));
        status(access(p.c_str(), mode) == 0 ? 0 : errno);
        break;
      }
      case 106: {
        std::string p = get_path();
        status(mkdir(p.c_str(), 0777) == 0 ? 0 : errno);
        break;
      }
      case 107: case 108: {
        struct stat st;
        // Only the chosen branch runs, so just one argument is read: a path for 107, a descriptor
        // for 108.
        int rc = cmd == 107 ? stat(get_path().c_str(), &st) : fstat(int(sget16(in)), &st);
        status(rc == 0 ? 0 : errno);
        if (rc == 0) put_stat(st);
        break;
      }
      case 109: {
        std::string p = get_path();
        status(p == keep ? EACCES : remove(p.c_str()) == 0 ? 0 : errno);
        break;
      }
      case 111: case 112: case 113: {
        int fd = int(sget16(in));
        uint32_t mode = sget16(in);
        int32_t start = int32_t(sget32(in));
        int32_t len = int32_t(sget32(in));
        // Command 112 unlocks whatever the mode. Otherwise modes 1 and 3 lock shared, the rest
        // exclusive: 111 with mode 3 is a shared lock on the whole file.
        int16_t type = cmd == 112 ? AL_F_UNLCK : (mode == 1 || mode == 3) ? AL_F_RDLCK : AL_F_WRLCK;
        FlockReq r = lock_request(type, mode, start, len);
        if (cmd == 113) {
          int answer = is_locked(fd, r);
          status(answer < 0 ? errno : 0);
          if (answer >= 0) sput16(out, uint32_t(answer));
        } else {
          status(al_fcntl(fd, AL_F_SETLK, &r) == 0 ? 0 : errno);
        }
        break;
      }
      case 116: case 126: {
        // Two declarators in sequence guarantee that the source is read first; as call arguments
        // their order would be unspecified.
        std::string from = get_path(), to = get_path();
        status(cmd == 126 ? copy_file(from, to) : rename(from.c_str(), to.c_str()) == 0 ? 0 : errno);
        break;
      }
      case 119: {
        std::string p = get_path();
        char group[256], owner[256];
        sgetstr(in, group, sizeof group);
        sgetstr(in, owner, sizeof owner);
        bool known = (!*owner || !std::strcmp(owner, "owner")) && (!*group || !std::strcmp(group, "group"));
        // A missing file is reported ahead of an unknown owner or group.
        status(access(p.c_str(), F_OK) != 0 ? errno : known ? 0 : EPERM);
        break;
      }
      case 120: case 121: {
        char rel[1024];
        sgetstr(in, rel, sizeof rel);
        int depth = cmd == 121 ? int(sget32(in)) : 1;
        // Command 121 on "sub" lists "sub/x", command 120 just "x".
        std::string shown = cmd == 121 && *rel ? std::string(rel) + "/" : "";
        int h = open_listing(root + "/" + rel, shown, depth);
        status(h < 0 ? -h : 0);
        if (h >= 0) sput16(out, uint32_t(h));
        break;
      }
      case 122: {
        Listing *l = listing(sget16(in));
        // Bits of the kinds wanted: 4 skips directories, 0 lets every kind through.
        uint32_t mask = sget16(in);
        if (!l) { status(EBADF); break; }
        while (l->cursor < l->entries.size() && mask && !(mask & l->entries[l->cursor].kind)) l->cursor++;
        status(0);
        // The end is status 0 and an empty name, with no kind, permissions or size after it.
        if (l->cursor == l->entries.size()) { swrite(out, "", 1); break; }  // the end
        const Entry &e = l->entries[l->cursor++];
        swrite(out, e.name.c_str(), int32_t(e.name.size() + 1));
        sput16(out, e.kind);
        sput32(out, e.perm);
        sput32(out, e.size);
        break;
      }
      case 123: case 124: {
        Listing *l = listing(sget16(in));
        if (l && cmd == 123) l->cursor = 0;
        // Frees the entries and clears open, so the handle answers EBADF from now on.
        if (l && cmd == 124) *l = Listing{};
        status(l ? 0 : EBADF);
        break;
      }
      case 125: {
        std::string p = get_path();
        if (access(p.c_str(), F_OK) != 0) { status(errno); break; }
        status(0);
        // Six letters and the terminating zero.
        swrite(out, "FSTEST", 7);
        sput16(out, 3);
        sput32(out, 0x12345678);
        break;
      }
      case 115: {
        std::string p = get_path();
        int mode = int(sget16(in));
        status(chmod(p.c_str(), mode_t(mode)) == 0 ? 0 : errno);
        break;
      }
      case 117: status(rmdir(get_path().c_str()) == 0 ? 0 : errno); break;
      case 127:
        sclose(out);
        sclose(in);
        return 0;
      // The argument is unused but must be read to keep the stream in step.
      case 128: sget16(in); status(0); sput16(out, 1); break;
      case 999: _exit(7);
      default: status(ENOSYS); break;
    }
    // Sends the buffered reply; each case that leaves by break comes through here, errors
    // included.
    sflush(out);
  }
}
