// The package tool: packs files and directory trees into one package archive (".vpk"), unpacks
// and lists such archives. Run inside the shell by run.prog of "vpack" and as the program
// tools/ntvvpack. Progress goes to the standard output, errors to the standard error.
//
// The archive: a header "%d\n%lu\n%lu\n" (version 2 written, 1 and 2 read; the total of the data
// bytes; the number of entries, never 0: all of them in version 2, only the file entries in
// version 1), then per entry "%s\n%lu\n%d\n" (name, size, type 1 directory, 2 file, 3 symbolic
// link), a file's size bytes of content, a link's target line.
#pragma once
#include <cstdio>

// Result codes.
enum : int {
  VPACK_OK = 0,
  VPACK_USAGE = 1,
  VPACK_FORMAT = 2,
  VPACK_READ = 3,
  VPACK_WRITE = 4,
  VPACK_OPEN_OUTPUT = 5,
  VPACK_ACCESS = 6,
  VPACK_EXISTS = 7,
  VPACK_MEMORY = 8,
  VPACK_NO_CWD = 9,
  VPACK_PACK_FILE = 11,
};

// The tool with its command line (argv[0] the program's name): its result code.
int vpack_main(int argc, char **argv);

// Reads an open archive: lists it (out_dir null) or unpacks it below out_dir. `select` (null:
// every entry) with `skip_selected` keeps the entries at or below that path, or all others;
// `overwrite` replaces existing files. `archive` names the archive in messages. The result code.
int vpack_read(FILE *in, const char *archive, const char *out_dir, const char *select, bool skip_selected,
               bool overwrite);
