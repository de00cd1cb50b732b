// The debug log of the shell server: "sh<pid>.log" in the temporary directory, opened once on
// the first line written with debug on, created without following links and readable by the
// owner only; a failed open is not retried.
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_path.h"
#include "cmdhost/cmdhost.h"

namespace {
FILE *log_file;
bool open_tried;

FILE *open_log() {
  open_tried = true;
  char path[1024];
  if (std::snprintf(path, sizeof path, "%s/sh%d.log", al_vse_tmp_dir(0), int(getpid())) >= int(sizeof path))
    return nullptr;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st;
  // Only a plain file of our own with one name, never another user's or a hard link to one.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
      fchmod(fd, 0600) != 0) {
    close(fd);
    return nullptr;
  }
  FILE *f = fdopen(fd, "w");
  if (!f) close(fd);
  return f;
}
}  // namespace

void cmdhost_log(const char *format, ...) {
  if (!cmdhost_debug) return;
  if (!log_file && !open_tried) log_file = open_log();
  if (!log_file) return;
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);  // a longer line is cut at 511 characters
  va_end(ap);
  std::fputs(line, log_file);
  std::fputs("\n", log_file);
  std::fflush(log_file);
}

void cmdhost_close_log() {
  if (log_file) std::fclose(log_file);
  log_file = nullptr;
}
