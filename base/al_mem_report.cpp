// The memory log ("<program>.mlog" in the installation's log directory, else in the current
// directory), the heap report m_help and the memory-error path al_mem_error, which ends the
// process through the fatal message when asked to.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/al_mem.h"
#include "base/al_mem_int.h"
#include "base/os/os.h"

namespace {

constexpr size_t kMemlogPathMax = 260;
constexpr size_t kLineMax = 1023;

char memlog_path[kMemlogPathMax + 1];
bool memlog_path_known;
int memlog_fd = -1;
void (*memlog_hook)(const char *line);

// Turns a null name into empty text, so the result can go straight to a %s.
const char *progname() {
  const char *name = al_mem_services.progname();
  return name ? name : "";
}

// Rounds down, so 1023 bytes show as 0K; the return type matches the %lu formats.
unsigned long kib(uint64_t bytes) { return static_cast<unsigned long>(bytes / 1024); }

}  // namespace

// The path is worked out once and kept, even when it came out empty, so a later change of VSE or
// of the current directory has no effect.
const char *al_memlog_path() {
  if (memlog_path_known) return memlog_path;
  memlog_path_known = true;
  const char *root = std::getenv("VSE");
  if (!root || !*root) root = al_mem_services.vse_dir();
  char logdir[kMemlogPathMax + 1];
  int n;
  // The log directory is used only if both it and its parent are readable and writable and its
  // path fits. A negative snprintf result turns into a huge size_t and fails the same test.
  if (root && *root && access(root, R_OK | W_OK) == 0 &&
      size_t(std::snprintf(logdir, sizeof logdir, "%s/log", root)) < sizeof logdir &&
      access(logdir, R_OK | W_OK) == 0) {
    n = std::snprintf(memlog_path, sizeof memlog_path, "%s/%s.%s", logdir, progname(), "mlog");
  } else {
    char cwd[kMemlogPathMax + 1];
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    size_t len = std::strlen(cwd);
    // A current directory such as "/" already ends in a separator and gets no second one.
    const char *sep = len && (cwd[len - 1] == '/' || cwd[len - 1] == '\\') ? "" : "/";
    n = std::snprintf(memlog_path, sizeof memlog_path, "%s%s%s.%s", cwd, sep, progname(), "mlog");
  }
  if (n < 0 || size_t(n) >= sizeof memlog_path) memlog_path[0] = 0;  // a cut path names no log
  return memlog_path;
}

void al_memlog_open() {
  const char *path = al_memlog_path();
  // With the log already open nothing is written, so a nested call adds no second heading.
  if (!*path || memlog_fd >= 0) return;
  memlog_fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (memlog_fd < 0) return;
  time_t now = time(nullptr);
  struct tm tm;
  char when[64] = "";
  if (localtime_r(&now, &tm)) asctime_r(&tm, when);
  size_t len = std::strlen(when);
  // asctime_r ends its text with a newline; leaving it out keeps the colon on the heading's line.
  if (len && when[len - 1] == '\n') len--;
  al_memlog_printf("%s %.*s:\n", progname(), int(len), when);
}

void al_memlog_printf(const char *format, ...) {
  // With the log closed the line is dropped, and the hook does not see it either.
  if (memlog_fd < 0) return;
  char line[kLineMax + 1];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, so the bytes really stored, at most
  // 1023, are counted here.
  size_t len = std::strlen(line);
  if (write(memlog_fd, line, len) < 0) {
    // nothing more to do: the report is best effort
  }
  // The hook gets the line even if the write failed.
  if (memlog_hook) memlog_hook(line);
}

void al_memlog_close() {
  if (memlog_fd < 0) return;
  close(memlog_fd);  // never locked: a plain close
  memlog_fd = -1;
}

void al_set_memlog_hook(void (*fn)(const char *line)) { memlog_hook = fn; }

// Bits of flags: 1 the totals, 2 the free lists, 4 the used lists, 8 the chunks. The line that
// opens each group's details is printed whatever the flags. The log is closed at the end, so a
// caller that had it open must open it again.
void m_help(const char *source, int line, int flags) {
  al_memlog_open();
  al_memlog_printf("*** m_help called from '%s', pid %d, %s:%d with flags 0%o\n", progname(), int(getpid()),
                   source, line, unsigned(flags));
  if (flags & 1)
    al_memlog_printf("total %3luK current %3luK free %3luK\n", kib(al_mem_total_bytes), kib(al_mem_current_bytes),
                     kib(al_mem_free_bytes));
  if (flags & 8) {
    if (al_free_chunks) {
      al_memlog_printf("free blocks:\n");
      uint64_t sum = 0;
      // The second address of each range is the first byte after the chunk; sum runs over the
      // list.
      for (AlMemChunk *c = al_free_chunks; c; c = c->next) {
        sum += c->size;
        al_memlog_printf("     (%p-%p:%3luK) next (%p) sum %3luK\n", static_cast<void *>(c),
                         static_cast<void *>(reinterpret_cast<char *>(c) + c->size), kib(c->size),
                         static_cast<void *>(c->next), kib(sum));
      }
    }
    al_memlog_printf("used blocks:\n");
    uint64_t total = 0;
    // The static and the default group both have id 0, so both appear as group 000. Here sum
    // starts again for each group while total runs on over all of them.
    for (AlMemGroup *g = &al_static_group; g; g = g->next) {
      uint64_t sum = 0;
      for (AlMemChunk *c = g->chunks; c; c = c->next) {
        sum += c->size;
        total += c->size;
        al_memlog_printf("group %03lu (%p-%p:%3luK) next (%p) sum %3luK tot %3luK\n", static_cast<unsigned long>(g->id),
                         static_cast<void *>(c), static_cast<void *>(reinterpret_cast<char *>(c) + c->size),
                         kib(c->size), static_cast<void *>(c->next), kib(sum), kib(total));
      }
    }
  }
  for (AlMemGroup *g = &al_static_group; g; g = g->next) {
    al_memlog_printf("Details of group %lu (%3luK): ", static_cast<unsigned long>(g->id), kib(g->chunk_size));
    if (flags & 2) {
      uint64_t free_sum = 0;
      // Added up beforehand because the sum is printed ahead of the list itself.
      for (AlMemBlockHeader *b = g->free_list; b; b = b->next) free_sum += b->size;
      al_memlog_printf("free_list (%p:%6d:%3luK) free_base (%p:%6d:%3luK) ", static_cast<void *>(g->free_list),
                       int(free_sum), kib(free_sum), static_cast<void *>(g->chunk_cursor), int(g->chunk_left),
                       kib(g->chunk_left));
    }
    if (flags & 4) {
      uint64_t used_sum = 0;
      for (AlMemBlockHeader *b = g->used_list; b; b = b->next) used_sum += b->size;
      al_memlog_printf("used_list (%p:%6d:%3luK)", static_cast<void *>(g->used_list), int(used_sum), kib(used_sum));
    }
    al_memlog_printf("\n");
    // The address shown as adrs, b + 1, is the one the user of a block holds, just behind the
    // header.
    if (flags & 2)
      for (AlMemBlockHeader *b = g->free_list; b; b = b->next)
        al_memlog_printf("free (%p-%p:%6d:%3luK) adrs (%p) next (%p) prev (%p)\n", static_cast<void *>(b),
                         static_cast<void *>(reinterpret_cast<char *>(b) + b->size), int(b->size), kib(b->size),
                         static_cast<void *>(b + 1), static_cast<void *>(b->next), static_cast<void *>(b->prev));
    if (flags & 4)
      for (AlMemBlockHeader *b = g->used_list; b; b = b->next)
        al_memlog_printf("used (%p-%p:%6d:%4d Kb) adrs (%p) next (%p) prev (%p)\n", static_cast<void *>(b),
                         static_cast<void *>(reinterpret_cast<char *>(b) + b->size), int(b->size),
                         int(b->size / 1024), static_cast<void *>(b + 1), static_cast<void *>(b->next),
                         static_cast<void *>(b->prev));
  }
  al_memlog_close();
}

// In flags, bit 2 adds a heap report and bit 1 ends in the fatal message. No newline is added to
// the text, so the format has to bring its own.
void al_mem_error(const char *source, int line, int flags, const char *format, ...) {
  al_memlog_open();
  char message[kLineMax + 1];
  va_list ap;
  va_start(ap, format);
  // Formatted here because al_memlog_printf takes plain arguments and no va_list.
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  al_memlog_printf("%s:%d ERROR:%s", source, line, message);
  // Closed before the report, so that m_help opens the log again and writes its own heading.
  al_memlog_close();
  // 7 is 1 + 2 + 4: totals, free lists and used lists, without the chunks.
  if (flags & 2) m_help(source, line, 7);
  if (flags & 1) {
    // The 64 extra bytes hold the fixed wording and the final zero beside the longest path.
    char text[kMemlogPathMax + 64];
    std::snprintf(text, sizeof text, "Memory error - more information is in file \"%s\"", al_memlog_path());
    al_mem_fatal(source, line, text);
  }
}

void al_mem_bad_pointer(const void *p, long id) {
  // Flags of -1 set every bit, which asks for both the heap report and the fatal message.
  al_mem_error("al_mem.cpp", __LINE__, -1, "bad memory %p id %ld in free.\n", p, id);
  std::exit(1);  // not reached: the error above ends the process
}
