// The file-system built-ins: logical names, status, disk data, directories, copies and moves,
// modes and owners, absolute paths and the dynamic path elements of a process.
#pragma once
#include <cstddef>

// True for a path that begins with '/' or '\', or with a drive letter, ':' and a separator.
bool path_absolute(const char *path);
// The absolute, normalised form of `path` (in `dir` when dir is not null) into out: "." parts
// and doubled separators dropped, ".." taking the part before it away. 0, or -1 when the two
// texts together reach 1024 bytes, a ".." climbs above the root or the result does not fit.
int normal_absolute_path(const char *dir, const char *path, char *out, size_t size);

void bi_filesys_install();
