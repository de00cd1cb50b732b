// Temporary files: a process-wide counter seeded from the process id, the terminal and the
// caller's seed names the file; each name is created with O_EXCL so that an existing file (or a
// link planted under the name) is never opened, and the file gets mode 0600.
#include "base/al_tmp.h"

#include "base/al_lock.h"
#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_user.h"
#include "base/strm.h"
#include "base/os/os.h"
#include "base/al_log_sites.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int32_t tmp_counter;  // 0 until the first use
}

int creat_tmp_file(int seed, const char *directory, const char *prefix, char *out_name) {
  return creat_tmp_file_n(seed, directory, prefix, out_name, AL_TMP_NAME_MAX);
}

int creat_tmp_file_n(int seed, const char *directory, const char *prefix, char *out_name, size_t size) {
  if (size == 0) return ENAMETOOLONG;
  if (size > AL_TMP_NAME_MAX) size = AL_TMP_NAME_MAX;
  if (!directory) directory = al_vse_tmp_dir(0);
  if (!directory) directory = "";
  if (!prefix) prefix = "tmp";
  out_name[0] = 0;
  if (tmp_counter == 0) {
    const char *term = al_terminal_name();
    int32_t term_no = int32_t(std::strtol(term ? term : "", nullptr, 10));
    tmp_counter = int32_t(uint32_t(getpid()) << 16) | ((term_no & 15) | ((seed & 0xFFF) << 4));
    if (tmp_counter < 0) tmp_counter = tmp_counter == INT32_MIN ? INT32_MAX : -tmp_counter;
  }
  if (*directory && strm_access(directory, 6) != 0) {
    int e = errno;
    Log_mesg(LOG_SITE(tmp_access), "creat_tmp_file", 0, "Cannot create tmp file: Cannot access/write in: %s", directory);
    return e;
  }
  char name[AL_TMP_NAME_MAX];
  int err = 0;
  for (int attempt = 0; attempt < 100000000; attempt++) {
    int n = std::snprintf(name, sizeof name, "%s%s%.3s%09d", directory, *directory ? "/" : "", prefix,
                          tmp_counter % 100000000);
    tmp_counter = tmp_counter == INT32_MAX ? 1 : tmp_counter + 1;
    if (n < 0 || size_t(n) >= size) {
      err = ENAMETOOLONG;
      break;
    }
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      al_close(fd);
      std::memcpy(out_name, name, size_t(n) + 1);
      return 0;
    }
    err = errno;
    // Only a taken name moves on to the next; a directory that refuses the file would refuse
    // every name.
    if (err != EEXIST) break;
  }
  Log_mesg(LOG_SITE(tmp_create), "creat_tmp_file", 0, "Cannot create tmp file: %s (%d)", name, err);
  errno = err;
  return err;
}

int al_open_own_file(const char *name, bool append) {
  // Without O_NONBLOCK a planted FIFO would block the open; it is refused below like any other
  // file that is not a regular one.
  int fd =
      ::open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0), 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    al_close(fd);
    errno = EPERM;
    return -1;
  }
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || (!append && ftruncate(fd, 0) != 0)) {
    int e = errno;
    al_close(fd);
    errno = e;
    return -1;
  }
  return fd;
}
