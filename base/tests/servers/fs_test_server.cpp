// A file server for the client tests: connects to its parent and answers the file-server
// commands on files below $FS_TEST_ROOT. Command 999 ends it at once (a broken connection);
// with FS_TEST_OVERSEND set, a read reply carries 3 bytes more than were asked for.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/al_perf_int.h"
#include "base/ipc_chan.h"
#include "base/strm.h"

namespace {

STRM *in, *out;
std::string root;

std::string get_path() {
  char buf[1024];
  if (sgetstr(in, buf, sizeof buf) < 0) _exit(4);
  return root + "/" + buf;
}

void status(int err) { sput16(out, uint32_t(err)); }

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
  STRM *pair[2];
  if (IpcConnectToParent(argv, pair, argc) != 0) return 3;
  in = pair[0];
  out = pair[1];
  for (;;) {
    uint32_t cmd = sget16(in);
    if (in->flags & (STRM_EOF | STRM_ERR)) cmd = 127;
    switch (cmd) {
      case 100: {
        std::string p = get_path();
        uint32_t f = sget16(in);
        uint32_t perm = (f & SOF_CREAT) ? sget16(in) : 0;
        int fd = open(p.c_str(), os_flags(f), perm);
        std::string shown = p.substr(root.size() + 1);
        swrite(out, shown.c_str(), int32_t(shown.size() + 1));
        status(fd < 0 ? errno : 0);
        if (fd >= 0) sput16(out, uint32_t(fd));
        break;
      }
      case 101: status(close(int(sget16(in))) == 0 ? 0 : errno); break;
      case 102: {
        int fd = int(sget16(in));
        uint32_t count = sget32(in);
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
        sread(in, buf.data(), int32_t(count));
        ssize_t n = write(fd, buf.data(), count);
        status(n < 0 ? errno : 0);
        if (n >= 0) sput32(out, uint32_t(n));
        break;
      }
      case 104: {
        int fd = int(sget16(in));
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
        int rc = cmd == 107 ? stat(get_path().c_str(), &st) : fstat(int(sget16(in)), &st);
        status(rc == 0 ? 0 : errno);
        if (rc == 0) put_stat(st);
        break;
      }
      case 109: status(remove(get_path().c_str()) == 0 ? 0 : errno); break;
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
      case 128: sget16(in); status(0); sput16(out, 1); break;
      case 999: _exit(7);
      default: status(ENOSYS); break;
    }
    sflush(out);
  }
}
