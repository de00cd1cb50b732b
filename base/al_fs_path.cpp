// File-system services: path-name analysis (separators, base and directory names) and the
// normalisation of al_fullpath.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/al_fs.h"

namespace {

// Takes path names apart and normalises them as text, with slash and backslash equal as
// separators. al_last_sep carries both the base-name and the directory-name function, and
// al_is_abs_path decides whether al_fullpath puts the current directory in front. That getcwd call
// is the one question put to the system, so the path need not exist and ".." is cancelled against
// the text before it, even where that names a link.
bool is_sep(char c) { return c == '/' || c == '\\'; }
char dirname_buffer[260];

}  // namespace

int al_is_abs_path(const char *path) {
  if (!path) return 0;
  if (is_sep(path[0])) return 1;
  bool letter = (path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z');
  // The tests stop at the first that fails, so "C" is not read past its terminator; "C:x" counts
  // as relative.
  return letter && path[1] == ':' && is_sep(path[2]) ? 1 : 0;
}

const char *al_first_sep(const char *path) {
  for (const char *p = path; p && *p; ++p)
    if (is_sep(*p)) return p;
  return nullptr;
}

const char *al_last_sep(const char *path) {
  const char *last = nullptr;
  for (const char *p = path; p && *p; ++p)
    if (is_sep(*p)) last = p;
  return last;
}

const char *al_basename(const char *path) {
  if (const char *bang = std::strchr(path, '!')) path = bang + 1;
  const char *sep = al_last_sep(path);
  return sep ? sep + 1 : path;
}

// A null out selects one static buffer, so the next such call overwrites the result. A result that
// does not fit is cut to size - 1 characters without an error.
char *al_dirname(const char *path, char *out, size_t size) {
  if (!out) {
    out = dirname_buffer;
    size = sizeof dirname_buffer;
  }
  if (size == 0) return out;
  const char *sep = path ? al_last_sep(path) : nullptr;
  if (!sep) {
    std::snprintf(out, size, ".");
    return out;
  }
  size_t n = size_t(sep - path);
  while (n > 0 && is_sep(path[n - 1])) --n;
  if (n == 0) {
    std::snprintf(out, size, "/");
    return out;
  }
  if (n > size - 1) n = size - 1;
  if (out != path) std::memmove(out, path, n);
  out[n] = '\0';
  return out;
}

int al_fullpath(char *out, const char *path, size_t size) {
  // A relative path is taken from the current directory.
  char joined[8192];
  if (!al_is_abs_path(path)) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return -1;
    if (std::snprintf(joined, sizeof joined, "%s/%s", cwd, path) >= int(sizeof joined)) return errno = ERANGE, -1;
    path = joined;
  }
  size_t len = 0;
  auto put = [&](char c) {
    if (len + 1 >= size) return false;
    out[len++] = c;
    return true;
  };
  const char *p = path;
  if (!is_sep(p[0])) {  // a drive letter and ':'
    if (!put(p[0]) || !put(':')) return errno = ERANGE, -1;
    p += 2;
  }
  if (!put('/')) return errno = ERANGE, -1;
  size_t root = len;  // never removed by ".."
  while (*p) {
    while (is_sep(*p)) ++p;  // a separator after a separator is dropped
    const char *end = p;
    while (*end && !is_sep(*end)) ++end;
    size_t n = size_t(end - p);
    if (n == 2 && p[0] == '.' && p[1] == '.') {
      if (len <= root) return errno = EINVAL, -1;
      // For "/a/b/../c" out holds "/a/b/" here; the cut goes back to "/a/", and "c" then follows
      // to give "/a/c".
      --len;  // the separator after the last component
      while (len > root && out[len - 1] != '/') --len;
    } else if (n > 0 && !(n == 1 && p[0] == '.')) {
      for (size_t i = 0; i < n; ++i)
        if (!put(p[i])) return errno = ERANGE, -1;
      if (!put('/')) return errno = ERANGE, -1;
    }
    p = end;
  }
  if (len > root) --len;  // no separator after the last component
  out[len] = '\0';
  return 0;
}
