// The file-system built-ins: logical names (pathname), status and disk data, directories,
// copying, moving, removing and the owner and mode of files, absolute paths and the dynamic path
// elements of a process.
#include "builtins/bi_filesys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/al_fs.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_remote.h"
#include "base/al_user.h"
#include "base/debug_bits.h"
#include "base/strm.h"
#include "builtins/bi_files.h"
#include "builtins/bi_process_life.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// An argument that cannot be read leaves an empty text, so the built-ins below go on with "" and
// let the stream call fail instead of reading an unset buffer.
void text_arg(int i, char *buf, int size, int flags = 0x2) {
  if (_get_sval(bi_arg(i), buf, size, flags) < 0) buf[0] = 0;
}

// The path of a built-in's first argument (at most size - 1 bytes), errno cleared: false (the
// result left) when fewer than `needed` arguments came.
bool path_arg(int argc, int needed, char *path, int size) {
  if (bi_too_few(argc, needed, -1)) return false;
  text_arg(1, path, size);
  // Cleared here because the callers hand errno to the variable `e` after their stream call; an
  // older failure must not show up as the result of this one.
  errno = 0;
  return true;
}

// The request text of a logical name of a kind (the kind's tag) for the name search.
std::string pathname_request(const char *prefix, const char *tag, uint32_t kind, const char *name) {
  char buf[256];
  size_t length = std::strlen(name);
  // A short menu or form name is asked for twice: padded with blanks to 15 columns plus "0", then
  // as it is. "abc" gives "F_MENU:", "abc", 12 blanks, "0;F_MENU:abc". An object name that starts
  // with 'r' gets three forms: plain, with "0" and with the user's language character.
  if ((kind == F_MENU || kind == F_FORM) && length < 16)
    std::snprintf(buf, sizeof buf, "%s%s:%-*s0;%s:%s", prefix, tag, 15, name, tag, name);
  else if (kind == F_OBJ && name[0] == 'r')
    std::snprintf(buf, sizeof buf, "%s%s:%s;%s:%s0;%s:%s%c", prefix, tag, name, tag, name, tag, name,
                  al_user_language());
  else
    std::snprintf(buf, sizeof buf, "%s%s:%s", prefix, tag, name);
  return buf;
}

// Tries the candidates of the name search one by one until one opens for reading. Argument 3
// always receives a text: the path found, the name itself for an unknown kind letter (result -1),
// or a path that was tried without success (result an errno value).
int pathname(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  char name[32], kind_text[32];
  text_arg(1, name, sizeof name);
  text_arg(2, kind_text, sizeof kind_text);
  struct KindTag {
    char c;
    uint32_t kind;
    const char *tag;
  };
  static constexpr KindTag kKinds[] = {{'B', F_ADDF, "F_ADDF"}, {'D', F_VRDD, "F_VRDD"}, {'M', F_MENU, "F_MENU"},
                                       {'O', F_OBJ, "F_OBJ"},   {'P', F_SRC, "F_SRC"},   {'S', F_FORM, "F_FORM"}};
  const KindTag *k = nullptr;
  // Only the first character of the kind text counts, and it must be a capital as in the table.
  for (const KindTag &row : kKinds)
    if (row.c == kind_text[0]) k = &row;
  if (!k) {
    put_sval(bi_arg(3), name, -1);
    result_lval(-1);
    return BI_DONE;
  }
  bool nolog = argc >= 4 && get_lval(bi_arg(4)) != 0;
  std::string request = pathname_request(nolog ? "{nolog}" : "", k->tag, k->kind, name);
  ExplodeState state;
  // The search starts from a zeroed state, and each later call must get the same object with the
  // same request.
  std::memset(&state, 0, sizeof state);
  char candidate[256], first[256] = "", last[256] = "";
  int error = 0;
  bool tried = false;
  errno = 0;
  while (_explode_fname(candidate, request.c_str(), "pathname", 0, &state)) {
    if (!tried) std::snprintf(first, sizeof first, "%s", candidate);
    std::snprintf(last, sizeof last, "%s", candidate);
    tried = true;
    errno = 0;
    if (STRM *s = sopen_default(candidate, "r")) {
      sclose(s);
      // The loop is left before the search has run out, so the search gets one more call, with 1
      // where the loop passes 0. That call takes `candidate` as its buffer again, so the result is
      // stored from `last`.
      _explode_fname(candidate, request.c_str(), "pathname", 1, &state);
      al_file_trace(DBG_FDEV, "fil_pathname(%s:%s), oke\n", kind_text, name);
      put_sval(bi_arg(3), last, -1);
      result_lval(0);
      return BI_DONE;
    }
    // An open that fails without setting errno counts as "not found", so a failed candidate never
    // leaves the error at 0.
    int err = errno ? errno : ENOENT;
    al_file_trace(DBG_FDEV, "fil_pathname(%s:%s), not found errno %d\n", kind_text, name, err);
    // An error other than "not found" stays in errno, so that the search knows of it.
    if (error != 0 && error != ENOENT) err = error;
    // The first error other than ENOENT sticks: ENOENT, EACCES, ENOENT ends as EACCES.
    error = err;
    errno = err;
  }
  if (!tried) {
    errno = ENOENT;
    al_file_trace(DBG_FDEV, "fil_pathname(%s), not found in fd-file\n", name);
    put_sval(bi_arg(3), state.path, -1);
    result_lval(ENOENT);
    return BI_DONE;
  }
  // When nothing was found at all the caller sees the first candidate; after another error it sees
  // the last one tried, which need not be the one that gave the error.
  put_sval(bi_arg(3), error == ENOENT ? first : last, -1);
  result_lval(error);
  return BI_DONE;
}

// Serves both status built-ins: `all` selects the longer path buffer and the full list of values
// written by sio_put_stat, otherwise four values are stored.
int stat_of(int argc, bool all) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  char path[all ? 1024 : 256];
  text_arg(1, path, int(sizeof path));
  struct stat st{};
  errno = 0;
  if (stream_stat(path, &st) != 0) {
    result_lval(errno ? errno : ENOENT);
    return BI_DONE;
  }
  if (all) {
    sio_put_stat(argc, 2, st);
  } else {
    const int64_t values[] = {int64_t(st.st_size), int64_t(st.st_ctime), int64_t(st.st_mtime), int64_t(st.st_atime)};
    // Stops at the last argument given: with argc 3 only the size and the ctime are stored.
    for (int i = 0; i < 4 && 2 + i <= argc; ++i) put_lval(bi_arg(2 + i), int32_t(values[i]));
  }
  result_lval(0);
  return BI_DONE;
}
int file_stat(int argc) { return stat_of(argc, false); }
int stat_info(int argc) { return stat_of(argc, true); }

int disk_info(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  char path[1024], volume[256] = "";
  text_arg(1, path, sizeof path);
  int type = 0;
  uint32_t serial = 0;
  errno = 0;
  if (stream_diskinfo(path, &type, volume, &serial) != 0 || type == 1) {
    // Type 1 counts as a failure even when the call returned 0, and it gives ENOENT whatever errno
    // holds.
    result_lval(errno && type != 1 ? errno : ENOENT);
    return BI_DONE;
  }
  if (argc >= 2) put_lval(bi_arg(2), type);
  if (argc >= 3) put_sval(bi_arg(3), volume, -1);
  if (argc >= 4) put_lval(bi_arg(4), int32_t(serial));
  result_lval(0);
  return BI_DONE;
}

int make_dir(int argc) {
  char path[255];
  if (!path_arg(argc, 1, path, sizeof path)) return BI_DONE;
  int r = stream_mkdir(path);
  if (r != 0) sio_set_error(errno);
  result_lval(r);
  return BI_DONE;
}

int remove_dir(int argc) {
  char path[1023];
  if (!path_arg(argc, 1, path, sizeof path)) return BI_DONE;
  // Only -1 is a failure here; any other return value becomes 0.
  int r = stream_rmdir(path) == -1 ? -1 : 0;
  if (r) sio_set_error(errno);
  result_lval(r);
  return BI_DONE;
}

int make_symlink(int) {
  result_lval(-1);
  return BI_DONE;
}

int path_is_absolute(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  char path[1024];
  text_arg(1, path, sizeof path);
  result_lval(path_absolute(path) ? 1 : 0);
  return BI_DONE;
}

int make_path_absolute(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  char path[1024], out[1024], cwd[1024];
  text_arg(1, path, sizeof path, 0x3);
  // Stays null for a path that is already absolute, which tells normal_absolute_path to use the
  // path alone.
  const char *dir = nullptr;
  if (!path_absolute(path)) {
    if (!getcwd(cwd, sizeof cwd)) {
      result_lval(-1);
      return BI_DONE;
    }
    dir = cwd;
  }
  if (normal_absolute_path(dir, path, out, sizeof out) != 0) {
    result_lval(-1);
    return BI_DONE;
  }
  // Argument 1 is input and output; the error exits above leave it unchanged.
  put_sval(bi_arg(1), out, -1);
  result_lval(0);
  return BI_DONE;
}

// Both buffers must hold at least 1023 bytes, since the size is fixed here and not passed in.
int two_paths(char *from, char *to) {
  text_arg(1, from, 1023);
  text_arg(2, to, 1023);
  errno = 0;
  return 0;
}

int file_cp(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  char from[1023], to[1023];
  two_paths(from, to);
  int r = stream_copy(from, to);
  // Set after a success too, unlike in file_mv, so `e` is overwritten by every copy.
  sio_set_error(errno);
  // Success is 1, so a positive error from the copy is negated; otherwise an error of 1 would read
  // as success.
  result_lval(r == 0 ? 1 : (r < 0 ? r : -r));
  return BI_DONE;
}

int file_mv(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  char from[1023], to[1023];
  two_paths(from, to);
  int r = stream_move(from, to);
  if (r) sio_set_error(errno);
  result_lval(r == 0 ? 0 : (r < 0 ? r : -r));
  return BI_DONE;
}

int file_rm(int argc) {
  char path[1024];
  if (!path_arg(argc, 1, path, sizeof path)) return BI_DONE;
  int r = stream_remove(path);
  sio_set_error(errno);
  result_lval(r == 0 ? 1 : -1);
  return BI_DONE;
}

int file_chmod(int argc) {
  char path[1024];
  if (!path_arg(argc, 2, path, sizeof path)) return BI_DONE;
  int r = stream_chmod(path, get_lval(bi_arg(2))) == 0 ? 0 : -1;
  if (r) sio_set_error(errno);
  result_lval(r);
  return BI_DONE;
}

int file_chown(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  char path[1024], user[256], group[1023];
  text_arg(1, path, sizeof path);
  text_arg(2, user, sizeof user, 0x3);
  text_arg(3, group, sizeof group, 0x3);
  errno = 0;
  // stream_chown takes the group first and the user last, while the built-in's arguments are path,
  // user, group.
  int r = stream_chown(group, path, user);
  if (r) sio_set_error(errno);
  result_lval(r);
  return BI_DONE;
}

// The dynamic path elements set by set.dynamic.file.path.elements, per process.
std::unordered_map<proc_header *, char *> &own_texts() {
  static std::unordered_map<proc_header *, char *> m;
  return m;
}

// Drops only the record and frees nothing, as the text lies in the process's own memory group.
// Without this a later process header at the same address would inherit the entry, and
// set_dyn_path could take a dead pointer for its own.
void forget_text(proc_header *p) { own_texts().erase(p); }

// The process of the optional process-id argument i (the caller without it); null when no
// living process has that id.
proc_header *process_arg(int argc, int i) {
  if (argc < i) return cur_proc;
  int32_t pid = get_lval(bi_arg(i));
  return cur_proc && pid == cur_proc->pid ? cur_proc : find_process(pid);
}

int set_dyn_path(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  proc_header *p = process_arg(argc, 2);
  if (!p) {
    result_lval(-1);
    return BI_DONE;
  }
  const char *t;
  int32_t n = 0;
  // A text that cannot be read counts as empty, and n = 0 also keeps `t` from being read. An empty
  // or all-blank text removes the process's elements.
  if (get_sval(&t, bi_arg(1), &n, 0) != 0) n = 0;
  while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == 0)) --n;
  // Only a text set here can be freed: the one a process starts with goes with its memory group.
  auto own = own_texts().find(p);
  if (own != own_texts().end()) {
    // Freed only while the process still points at it; if the field has been changed elsewhere,
    // the record alone is dropped.
    if (own->second == p->dyn_path_elems) al_free(own->second);
    own_texts().erase(own);
  }
  p->dyn_path_elems = nullptr;
  if (n > 0) {
    // Allocated in the group of the target process, not the caller's, so that the text lives as
    // long as the process that uses it. The extra byte is for the closing zero.
    auto *copy = static_cast<char *>(al_alloc(n + 1, AL_BY_ID | AL_FREEABLE, p->mem_group));
    if (copy) {
      std::memcpy(copy, t, size_t(n));
      copy[n] = 0;
      own_texts()[p] = copy;
    }
    p->dyn_path_elems = copy;
  }
  result_lval(0);
  return BI_DONE;
}

int get_dyn_path(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  proc_header *p = process_arg(argc, 2);
  if (!p) {
    result_lval(-1);
    return BI_DONE;
  }
  put_sval(bi_arg(1), p->dyn_path_elems ? p->dyn_path_elems : "", -1);
  result_lval(0);
  return BI_DONE;
}

constexpr bi_row FILESYS_ROWS[] = {
    {"pathname", pathname},
    {"file.stat", file_stat},
    {"stat.info", stat_info},
    {"disk.info", disk_info},
    {"mkdir", make_dir},
    {"rmdir", remove_dir},
    {"symlink", make_symlink},
    {"path.is.absolute", path_is_absolute},
    {"make.path.absolute", make_path_absolute},
    {"file.cp", file_cp},
    {"file.mv", file_mv},
    {"file.rm", file_rm},
    {"file.chmod", file_chmod},
    {"file.chown", file_chown},
    {"set.dynamic.file.path.elements", set_dyn_path},
    {"get.dynamic.file.path.elements", get_dyn_path},
};

bool is_sep(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool path_absolute(const char *path) {
  if (is_sep(path[0])) return true;
  bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  // The tests run left to right and stop at the zero byte, so a one-letter path is not read past
  // its end. "C:" and "C:x" are not absolute.
  return letter && path[1] == ':' && is_sep(path[2]);
}

// The joined text must be absolute, because its first one or three characters are taken as the
// root without a check. `out` is written only on success.
int normal_absolute_path(const char *dir, const char *path, char *out, size_t size) {
  std::string whole;
  if (dir) {
    // The 1 is for the separator put between them: 500 and 522 bytes pass with 1023, 500 and 523
    // are refused.
    if (std::strlen(dir) + std::strlen(path) + 1 >= 1024) return -1;
    whole = std::string(dir) + "/" + path;
  } else {
    whole = path;
  }
  // The root: a separator, or a drive letter, ':' and a separator.
  size_t root = is_sep(whole[0]) ? 1 : 3;
  std::string result = whole.substr(0, root);
  size_t i = root;
  while (i < whole.size()) {
    size_t end = i;
    while (end < whole.size() && !is_sep(whole[end])) ++end;
    std::string part = whole.substr(i, end - i);
    bool sep = end < whole.size();
    i = sep ? end + 1 : end;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Nothing is left above the root, so "/.." fails instead of staying at "/".
      if (result.size() <= root) return -1;
      // With "/a/b/../c" the result is "/a/b/" here: cut starts at 4, steps back over 'b' to 3 and
      // leaves "/a/", to which "c" is then added.
      size_t cut = result.size() - 1;  // the separator after the last component
      while (cut > root && !is_sep(result[cut - 1])) --cut;
      result.resize(cut);
      continue;
    }
    result += part;
    // The separator is kept as written, '/' or '\', and a trailing one stays: "/a/b/.." gives
    // "/a/".
    if (sep) result += whole[end];
  }
  // `size` includes the zero byte, so at most size - 1 characters fit.
  if (result.size() >= size) return -1;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return 0;
}

void bi_filesys_install() {
  bi_install("builtins", FILESYS_ROWS);
  bi_register_process_release(2, "dynamic paths", forget_text);
}
