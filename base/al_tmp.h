// Uniquely named temporary files: created exclusively (never over an existing file), readable
// and writable by their owner only.
#pragma once
#include <cstddef>

// Room for a temporary file's name, with its NUL.
inline constexpr size_t AL_TMP_NAME_MAX = 256;

// Creates "<directory>/<prefix 3 chars><9 digits>" (directory default: the temporary directory,
// prefix default "tmp"); 0 with the name in out_name (AL_TMP_NAME_MAX bytes), else the errno value.
int creat_tmp_file(int seed, const char *directory, const char *prefix, char *out_name);
// The same into out_name of size bytes: ENAMETOOLONG (nothing created) when the name does not fit.
int creat_tmp_file_n(int seed, const char *directory, const char *prefix, char *out_name, size_t size);

// Opens the file `name` for writing as a private file of this user: no link is followed, only a
// regular file of the process's own user with one name is taken (a new file gets mode 0600), and
// it is emptied unless `append`. The descriptor (close-on-exec), else -1 with errno.
int al_open_own_file(const char *name, bool append);
