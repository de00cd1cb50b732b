// Uniquely named temporary files: created exclusively (never over an existing file), readable
// and writable by their owner only.
#pragma once

// Creates "<directory>/<prefix 3 chars><9 digits>" (directory default: the temporary directory,
// prefix default "tmp"); 0 with the name in out_name (256 bytes), else the errno value.
int creat_tmp_file(int seed, const char *directory, const char *prefix, char *out_name);
