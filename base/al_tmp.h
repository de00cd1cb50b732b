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
