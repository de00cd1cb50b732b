// The command history of the text debugger (one table for the shell, entry 0 the newest) and
// the user's history file "lib/user/h<user>" that keeps it between sessions together with the
// layout of the windows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_user.h"
#include "debugger/tdbg.h"
#include "vm/vm.h"

namespace {

constexpr size_t kLineMax = 256;

// The old string is freed before the copy is made, so text must not refer to entry i itself.
void set_entry(int i, const std::string &text) {
  delete dbg_history().entries[i];
  dbg_history().entries[i] = new std::string(text);
}

// A null slot and a stored empty string both read as empty here. The reference dies when that
// entry is replaced or freed.
const std::string &entry(int i) {
  static const std::string empty;
  const std::string *e = dbg_history().entries[i];
  return e ? *e : empty;
}

// Entries i-1 ... 0 one place up (entry i freed first); entry 0 left empty (null).
void shift_up(int i) {
  auto &h = dbg_history().entries;
  delete h[i];
  // Only pointers move, from the top down so none is overwritten before it is copied: with i = 2,
  // a b c becomes null a b, and entries above 2 stay put.
  for (int k = i; k > 0; --k) h[k] = h[k - 1];
  h[0] = nullptr;
}

}  // namespace

dbg_history_table &dbg_history() {
  static dbg_history_table table;
  return table;
}

dbg_layout &dbg_layout_values() {
  static dbg_layout layout;
  return layout;
}

namespace {
bool history_loaded = false;
}

// Clearing the flag lets the next dbg_load_history read the file again; the layout values are
// kept.
void dbg_history_clear() {
  history_loaded = false;
  for (auto &e : dbg_history().entries) {
    delete e;
    e = nullptr;
  }
}

void dbg_set_trap(bool on) { vm_trap_calls = on; }

// An empty result means the name was refused: loading then goes on with defaults, and saving
// writes nothing.
std::string dbg_history_path(const char *user) {
  if (!user || !*user) user = "vesk";
  // The name becomes part of a path: one that could leave the directory is refused.
  if (std::strchr(user, '/') || std::strchr(user, '\\') || std::strstr(user, "..")) return "";
  return std::string(al_vse_dir()) + "/lib/user/h" + user;
}

void dbg_read_history(FILE *f) {
  dbg_layout &l = dbg_layout_values();
  // Room for 256 characters, the newline and the terminating zero.
  char line[kLineMax + 2];
  // Entries are filled from 1 up, leaving entry 0 for the command to come.
  int number = 0, next = 1;
  while (std::fgets(line, sizeof line, f)) {
    size_t n = std::strlen(line);
    bool whole = n > 0 && line[n - 1] == '\n';
    if (!whole && !std::feof(f)) {
      // A line longer than the file's lines may be: passed over to its end.
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
      ++number;
      continue;
    }
    if (whole) line[--n] = 0;
    if (n && line[n - 1] == '\r') line[--n] = 0;
    ++number;
    if (n > kLineMax) continue;
    if (number == 1 && line[0] == '#') {
      int swin = 0;
      // Fields that fail to parse keep their earlier values. The swin value is read but not used,
      // as dbg_load_history works out stack_mode itself.
      std::sscanf(line, "# l=%d sl=%d c=%d sc=%d sp=%d swin=%d", &l.rows, &l.stack_rows, &l.cols, &l.stack_cols,
                  &l.split, &swin);
      continue;
    }
    // The first line is reserved for the layout, so it never becomes an entry.
    if (number == 1) continue;
    if (next >= TDBG_HISTORY) break;
    set_entry(next++, line);
  }
}

void dbg_load_history() {
  dbg_layout &l = dbg_layout_values();
  if (!history_loaded) {
    history_loaded = true;
    set_entry(0, "");
    std::string path = dbg_history_path(al_current_user());
    log_suppress();
    FILE *f = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (f) {
      dbg_read_history(f);
      std::fclose(f);
    }
    log_resume();
    dbg_layout d0;
    if (l.rows == 0) l.rows = d0.rows;
    if (l.stack_rows == 0) l.stack_rows = d0.stack_rows;
    if (l.cols == 0) l.cols = d0.cols;
    if (l.stack_cols == 0) l.stack_cols = d0.stack_cols;
    if (l.split == 0) l.split = d0.split;
    // The split must leave more than three rows below it: with 10 rows a split of 6 stays, while 7
    // resets both values.
    if (l.split + 3 >= l.rows) {
      l.split = d0.split;
      l.rows = d0.rows;
    }
  }
  // Worked out on every call, not just the first, so a later change of dbg_swin or server_type
  // takes effect.
  l.stack_mode = (dbg_swin != -1 && server_type != 2) ? (dbg_swin != 0) : 0;
}

void dbg_save_history() {
  std::string path = dbg_history_path(al_current_user());
  if (path.empty()) return;
  const dbg_layout &l = dbg_layout_values();
  log_suppress();
  // Written whole into a private file beside it, then put in place: never a half-written file,
  // never readable by another user.
  std::string temp = path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (f) {
    std::fprintf(f, "# l=%d sl=%d c=%d sc=%d sp=%d swin=%d\n", l.rows, l.stack_rows, l.cols, l.stack_cols, l.split,
                 l.stack_mode);
    for (int i = 0; i < TDBG_HISTORY && dbg_history().entries[i]; ++i) {
      const std::string &e = entry(i);
      // Empty and one-character commands are not kept between sessions, and an embedded newline
      // would read back as two entries.
      if (e.size() <= 1 || e.size() > kLineMax || e.find('\n') != std::string::npos) continue;
      std::fprintf(f, "%s\n", e.c_str());
    }
    bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose stands first so that the file is closed even when flushing failed.
    ok = std::fclose(f) == 0 && ok;
    // The old file is replaced only after every earlier step succeeded; otherwise it stays as it
    // was.
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
  } else if (fd >= 0) {
    ::close(fd);
    ::unlink(temp.c_str());
  }
  log_resume();
}

// ---- history operations ------------------------------------------------------------------------

void dbg_history_enter(dbg_process_state *d) {
  d->flags |= DBG_HISTORY;
  d->text.history_index = 0;
}

void dbg_history_leave(dbg_process_state *d) {
  d->flags &= ~DBG_HISTORY;
  d->text.history_index = 0;
}

// Code 10 steps to a newer entry, 11 to an older one, stopping at the first null slot, and 27
// leaves history mode. Returns 1 if the key was handled, 0 for others, including null text.
int dbg_history_key(dbg_process_state *d, const char *text) {
  switch (uint8_t(text ? text[0] : 0)) {
    case 10:
      if (d->text.history_index > 0) d->text.history_index--;
      return 1;
    case 11: {
      int32_t i = d->text.history_index + 1;
      if (i < TDBG_HISTORY && dbg_history().entries[i]) d->text.history_index = i;
      return 1;
    }
    case 27: dbg_history_leave(d); return 1;
    default: return 0;
  }
}

int dbg_history_find(const char *text) {
  for (int i = 0; i < 19; ++i)
    if (dbg_history().entries[i] && *dbg_history().entries[i] == text) return i;
  return -1;
}

void dbg_history_add(std::string *text) {
  // "H" recalls the newest command into the caller's string and leaves the table unchanged.
  if (*text == "H") {
    *text = entry(0);
    return;
  }
  if (dbg_history().entries[0]) {
    int i = dbg_history_find(text->c_str());
    // A repeated command moves to the front instead of appearing twice; a new one pushes out the
    // last slot.
    shift_up(i < 0 ? TDBG_HISTORY - 1 : i);
  }
  set_entry(0, *text);
}

void dbg_history_note(std::string *text) {
  if (text->empty()) return;
  if (text->size() >= 2) {
    // A one-character command is overwritten by the next longer one: after "list", "n", "go" the
    // table holds go, list.
    if (entry(0).size() == 1) set_entry(0, *text);
    else dbg_history_add(text);
    return;
  }
  if (*text == "H") {  // a closed window: the history stays, the prompt shows the last command
    dbg_history_add(text);
    return;
  }
  // Successive one-character commands share entry 0, so stepping with "n" and "s" does not push
  // longer commands out.
  if (entry(0).size() > 1) {
    int i = dbg_history_find(text->c_str());
    shift_up(i < 0 ? TDBG_HISTORY - 1 : i);
  }
  set_entry(0, *text == "q" ? std::string() : *text);
}
