// LZW compression of files in the .Z format: the option parser of the compress tool, the file
// rules (.Z suffix, output name, copying the input's mode and times), the coder and the expander.
// al_lzw_int.h holds the work tables and the module state shared by the al_lzw_*.cpp files.
#pragma once
#include <cstdint>

struct STRM;

// Mode word ("option word" of the front end): maximum code width in the low bits, then flags.
enum : uint32_t {
  LZW_BITS_MASK = 0x1F,
  LZW_BITS_TEST = 0x3F,   // mask under which the width is read back
  LZW_FORCE = 0x40,       // -f, -F: keep the result even when it is not smaller
  LZW_BLOCK = 0x80,       // block mode: table reset with the CLEAR code (cleared by -C)
  LZW_VERBOSE = 0x100,    // -u sets, -q clears
  LZW_NOHEADER = 0x200,   // -n: raw code stream
  LZW_STDOUT = 0x400,     // -c
  LZW_DEBUG = 0x800,      // -D: listings (set together with LZW_VERBOSE)
};

// Flag word.
enum : uint32_t {
  LZW_EXPAND = 1,   // -d
  LZW_VERSION = 2,  // -v, -V
  LZW_HELP = 4,     // -h
};

// Results of the engine, per file; the first non-zero one ends a file list.
enum : int {
  LZW_OK = 0,
  LZW_NOT_SMALLER = 2,     // output removed, input kept
  LZW_HAS_SUFFIX = 3,      // a file to compress already ends in .Z
  LZW_NO_SUFFIX = 4,       // a file to expand has no .Z
  LZW_OPEN_FAILED = 5,     // input or standard stream not opened, or name not expanded
  LZW_WRITE_FAILED = 7,    // output not opened or not written
  LZW_BAD_HEADER = 8,
  LZW_TOO_MANY_BITS = 9,
  LZW_NOT_OVERWRITTEN = 10,
  LZW_NOT_REGULAR = 12,    // input status unreadable or not a regular file
  LZW_OTHER_LINKS = 13,
  LZW_CORRUPT = 14,
};

inline constexpr int LZW_MAXBITS = 16;
inline constexpr int LZW_INIT_BITS = 9;
inline constexpr int LZW_ERRBUF_SIZE = 256;

// Overwrite question: called with the output name before an existing output is written over
// (unless forced); 'n' or 'N' skips the file, any other answer goes on.
using LzwOverwriteFn = int (*)(const char *output_name);

// Parses the options and file names of argv[1..argc-1] into the null-terminated file list (argc
// entries), the mode word and the flag word. 0, or 1 after an option error, whose text goes into
// errbuf (LZW_ERRBUF_SIZE bytes) when one is given, else to the log.
int parse_compress_arguments(char **argv, char **file_list, uint32_t *mode, int argc, uint32_t *flags,
                             char *errbuf);

// Compresses or expands each file of the list (or standard input to standard output when the list
// is empty or null). 0, or the result of the first file that failed.
int process_compress_filelist(uint32_t flags, char **file_list, uint32_t mode, LzwOverwriteFn ask);

// The .Z header of `in`: 0 with the width and block mode taken into *mode, or LZW_BAD_HEADER.
int lzw_read_header(STRM *in, const char *name, uint32_t *mode);

// Opens the input: 0, LZW_HAS_SUFFIX, LZW_NO_SUFFIX or LZW_OPEN_FAILED. *size is the file size,
// -1 when its status is unavailable.
int lzw_open_file(int compress, STRM **in, int64_t *size, const char *name);

// Gives the output the input's mode and times and removes the input: 0, LZW_NOT_REGULAR or
// LZW_OTHER_LINKS (the output is then removed).
int lzw_copystat(uint32_t mode, const char *input, const char *output);

// Reports a write error and removes the output file.
void lzw_logerr();

// The coder and the expander over open streams. hsize is the hash-table size for compression.
int lzw_compress(STRM *out, STRM *in, int32_t hsize, uint32_t mode);
int lzw_decompress(STRM *out, STRM *in, uint32_t mode);

// Hash-table size for compressing an input of `size` bytes (-1: unknown).
int32_t lzw_hash_size(int64_t size);

// The output file being written, "" when none: set once the file has been created and emptied
// when it is complete. Signal handlers may read it.
const char *compress_output_name();
