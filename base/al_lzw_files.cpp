// File rules of the compress engine: the file list, the .Z suffix and output names, opening the
// streams, the header check, copying the input's mode and times to the output, removing the
// input, and the module state (work tables, current input and output names).
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_lzw_int.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/strm.h"

// Runs one compress or expand job over a list of files, or from standard input to standard output
// when the list is empty. Each name passes through opening, the header check when expanding,
// choosing and creating the output, and the coder or expander; then either the input is replaced
// by the output or the output is removed. All steps share lzw_state: the names serve messages and
// cleanup, and ofname_live tells whether an unfinished output exists that an interrupt handler may
// delete. The work tables are allocated on first use and released when the list ends.
LzwState lzw_state;

namespace {

constexpr const char *kSource = "al_lzw_files";

// The case is ignored, so "a.z" counts as well as "a.Z". The length test keeps the pointer from
// starting before the name.
bool has_z_suffix(const char *name) {
  size_t n = std::strlen(name);
  return n >= 2 && strcasecmp(name + n - 2, ".Z") == 0;
}

// Stream buffer for a file of `size` bytes (-1 unknown).
int32_t buffer_size(int64_t size) {
  // The user resource compress_iobuf_size would replace this; until the user environment has
  // it, the buffer follows the file.
  return size < 0 || size > LZW_IOBUF ? LZW_IOBUF : int32_t(size);
}

// Zero filling matters: lzw_tables tests the listing pointer of a new table block before anything
// has been assigned to it.
void *table_alloc(int32_t size) { return al_alloc(size, AL_DEFAULT | AL_FREEABLE | AL_ZERO); }

// One named file: compress or expand `name` (already expanded) to its output.
int process_file(uint32_t flags, const char *name, uint32_t mode, LzwOverwriteFn ask) {
  const bool expand = flags & LZW_EXPAND;
  char inname[LZW_NAME_MAX];
  std::snprintf(lzw_state.ifname, sizeof lzw_state.ifname, "%s", name);
  std::snprintf(inname, sizeof inname, "%s", name);
  STRM *in = nullptr;
  int64_t size = -1;
  // Only the coder is given this size; the expander indexes its tables directly by code.
  int32_t hsize = LZW_HSIZE;
  int r;

  if (!expand) {
    if ((r = lzw_open_file(1, &in, &size, inname)) != 0) return r;
    hsize = lzw_hash_size(size);
    std::snprintf(lzw_state.ofname, sizeof lzw_state.ofname, "%s.Z", inname);
  } else {
    // "data" becomes "data.Z", while "data.z" stays as it is. The last argument leaves room for
    // the terminator.
    if (!has_z_suffix(inname)) std::strncat(inname, ".Z", sizeof inname - std::strlen(inname) - 1);
    std::snprintf(lzw_state.ifname, sizeof lzw_state.ifname, "%s", inname);
    if ((r = lzw_open_file(0, &in, &size, inname)) != 0) return r;
    if (!(mode & LZW_NOHEADER) && (r = lzw_read_header(in, inname, &mode)) != 0) {
      sclose(in);
      return r;
    }
    // Drops the two suffix characters: "a.txt.Z" has 7, so the first 5 give "a.txt".
    std::snprintf(lzw_state.ofname, sizeof lzw_state.ofname, "%.*s", int(std::strlen(inname) - 2), inname);
  }

  const bool to_stdout = mode & LZW_STDOUT;
  // A listing goes to stderr and creates no file. Without LZW_STDOUT, out stays null, which the
  // expander's writer accepts.
  const bool listing = expand && (mode & LZW_DEBUG);
  STRM *out = nullptr;
  if (to_stdout) {
    lzw_state.ofname[0] = 0;
    if (!(out = sfdopen(STDOUT_FILENO, "w"))) {
      Log_mesg(kSource, __LINE__, "process_compress_filelist", 0, "Failed to open input stream stdout.\n");
      sclose(in);
      return LZW_OPEN_FAILED;
    }
  } else if (listing) {
    lzw_state.ofname[0] = 0;
  } else {
    // Any answer other than n or N goes on to open the output for writing.
    if (!(mode & LZW_FORCE) && ask) {
      int answer = ask(lzw_state.ofname);
      if (answer == 'n' || answer == 'N') {
        if (mode & LZW_VERBOSE) std::fprintf(stderr, " -- file not overwritten\n");
        lzw_state.ofname[0] = 0;
        sclose(in);
        return LZW_NOT_OVERWRITTEN;
      }
    }
    // Signals wait while the output is created, so that an interrupt handler that finds the
    // file also finds its name to remove it.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    out = sopen(lzw_state.ofname, buffer_size(size), "w");
    // Set only after a successful open, so a file that could not be opened here is never removed
    // by the cleanup.
    if (out) lzw_state.ofname_live = 1;
    // Puts back the caller's mask instead of unblocking everything, so signals that were already
    // blocked stay blocked.
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (!out) {
      Log_mesg(kSource, __LINE__, "parse_compress_arguments", 0, "Could not open %s. Skipping file\n",
               lzw_state.ofname);
      lzw_state.ofname[0] = 0;
      sclose(in);
      return LZW_WRITE_FAILED;
    }
  }
  if (mode & LZW_VERBOSE) std::fprintf(stderr, "%s: ", inname);

  r = expand ? lzw_decompress(out, in, mode) : lzw_compress(out, in, hsize, mode);
  sclose(in);
  // Closing can still fail on buffered data, so its result counts. An earlier error keeps its own
  // code.
  if (out && sclose(out) != 0 && (r == LZW_OK || r == LZW_NOT_SMALLER)) {
    lzw_logerr();
    r = LZW_WRITE_FAILED;
  }
  if (!to_stdout && !listing) {
    if (r == LZW_OK) {
      // Must come before lzw_copystat, which may delete the input: a handler that still removed
      // the output after that would leave neither file.
      lzw_output_done();
      r = lzw_copystat(mode, inname, lzw_state.ofname);
    } else {
      if (r == LZW_NOT_SMALLER && (mode & LZW_VERBOSE)) std::fprintf(stderr, " -- file unchanged\n");
      // If lzw_logerr has already removed the output, the live flag is clear and this call does
      // nothing and returns 0.
      if (lzw_remove_output() != 0)
        Log_mesg(kSource, __LINE__, "compress", 0, "Failed to remove file: %s\n", lzw_state.ofname);
    }
  }
  lzw_output_done();
  lzw_state.ofname[0] = 0;
  return r;
}

// Standard input to standard output.
int process_stdin(uint32_t flags, uint32_t mode) {
  std::snprintf(lzw_state.ifname, sizeof lzw_state.ifname, "stdin");
  lzw_state.ofname[0] = 0;
  STRM *in = sfdopen(STDIN_FILENO, "r");
  if (!in) {
    Log_mesg(kSource, __LINE__, "process_compress_filelist", 0, "Failed to open input stream stdin.\n");
    return LZW_OPEN_FAILED;
  }
  STRM *out = sfdopen(STDOUT_FILENO, "w");
  if (!out) {
    Log_mesg(kSource, __LINE__, "process_compress_filelist", 0, "Failed to open input stream stdout.\n");
    sclose(in);
    return LZW_OPEN_FAILED;
  }
  int r;
  // The empty branch is deliberate: r already holds the header error, and both streams still have
  // to be closed below.
  if (!(flags & LZW_EXPAND))
    r = lzw_compress(out, in, LZW_HSIZE, mode | LZW_STDOUT);
  else if (!(mode & LZW_NOHEADER) && (r = lzw_read_header(in, "stdin", &mode)) != 0)
    ;
  else
    r = lzw_decompress(out, in, mode | LZW_STDOUT);
  sclose(in);
  if (sclose(out) != 0 && (r == LZW_OK || r == LZW_NOT_SMALLER)) {
    lzw_logerr();
    r = LZW_WRITE_FAILED;
  }
  return r;
}

}  // namespace

// Later calls in the same run return the same block, so its contents carry over from file to file
// and each user must set up the entries it relies on. The listing buffer is added only once a call
// asks for LZW_DEBUG.
LzwTables *lzw_tables(uint32_t mode) {
  LzwTables *t = lzw_state.tables;
  if (!t) {
    t = static_cast<LzwTables *>(table_alloc(sizeof(LzwTables)));
    if (!t) return nullptr;
    t->htab = static_cast<int32_t *>(table_alloc(LZW_HSIZE * int32_t(sizeof(LzwSlot))));
    t->codetab = static_cast<uint16_t *>(table_alloc(LZW_HSIZE * int32_t(sizeof(uint16_t))));
    t->inbuf = static_cast<unsigned char *>(table_alloc(LZW_CHUNK + 8));
    t->outbuf = static_cast<unsigned char *>(table_alloc(LZW_CHUNK + 8));
    // Stored before the check so that lzw_tables_release can find a partly allocated block and
    // free what it got.
    lzw_state.tables = t;
    if (!t->htab || !t->codetab || !t->inbuf || !t->outbuf) {
      lzw_tables_release();
      return nullptr;
    }
  }
  if ((mode & LZW_DEBUG) && !t->listing && !(t->listing = static_cast<char *>(table_alloc(LZW_LISTING_SIZE))))
    return nullptr;
  return t;
}

// Can be called with no tables or with some members null. Clearing the pointer makes the next
// lzw_tables call allocate afresh.
void lzw_tables_release() {
  LzwTables *t = lzw_state.tables;
  if (!t) return;
  for (void *p : {static_cast<void *>(t->htab), static_cast<void *>(t->codetab), static_cast<void *>(t->listing),
                  static_cast<void *>(t->inbuf), static_cast<void *>(t->outbuf)})
    if (p) al_free(p);
  al_free(t);
  lzw_state.tables = nullptr;
}

// Gives a name only while the output is incomplete; a finished output yields "", so a caller that
// deletes by this name leaves it alone.
const char *compress_output_name() { return lzw_state.ofname_live ? lzw_state.ofname : ""; }

int lzw_remove_output() {
  bool live = lzw_state.ofname_live;
  // Cleared before the unlink, so a second call does not try again. A file that is already gone
  // counts as removed.
  lzw_state.ofname_live = 0;
  if (!live || !lzw_state.ofname[0]) return 0;
  return ::unlink(lzw_state.ofname) == 0 || errno == ENOENT ? 0 : -1;
}

int process_compress_filelist(uint32_t flags, char **file_list, uint32_t mode, LzwOverwriteFn ask) {
  int result = 0;
  if (!file_list || !file_list[0]) {
    result = process_stdin(flags, mode);
  } else {
    // The first nonzero result ends the list, and the remaining names are not touched.
    for (char **f = file_list; *f && result == 0; f++) {
      lzw_state.ofname[0] = 0;
      char name[LZW_NAME_MAX];
      const char *raw = *f;
      size_t n = std::strlen(raw);
      // Strips one pair of enclosing quotes: "a b" in quotes has n = 5, and 3 characters are kept
      // from the second on. A lone quote is too short and stays.
      if (n >= 2 && raw[0] == '"' && raw[n - 1] == '"') {
        raw++;
        n -= 2;
      }
      std::snprintf(name, sizeof name, "%.*s", int(n), raw);
      char expanded[LZW_NAME_MAX];
      if (al_expand_env(name, expanded, 0, sizeof expanded - 2) == 0) {
        Log_mesg(kSource, __LINE__, "process_compress_filelist", 0, "Unable to expand %s\n", name);
        result = LZW_OPEN_FAILED;
        break;
      }
      result = process_file(flags, expanded, mode, ask);
    }
  }
  // Failures inside the loop leave by break, not return, so that the tables are released here in
  // every case.
  lzw_tables_release();
  return result;
}

int lzw_open_file(int compress, STRM **in, int64_t *size, const char *name) {
  *in = nullptr;
  *size = -1;
  // Both suffix checks come before the file is touched; on these returns *in is null and there is
  // nothing to close.
  if (compress && has_z_suffix(name)) {
    Log_mesg(kSource, __LINE__, "open_file", 0, "%s already has .Z suffix -- no change\n", name);
    return LZW_HAS_SUFFIX;
  }
  if (!compress && !has_z_suffix(name)) {
    Log_mesg(kSource, __LINE__, "open_file", 0, "%s has no .Z suffix -- no decompress\n", name);
    return LZW_NO_SUFFIX;
  }
  struct stat st;
  // The size picks the stream buffer and, when compressing, the hash size. Pipes and devices stay
  // at -1 and get the largest buffer.
  if (::stat(name, &st) == 0 && S_ISREG(st.st_mode)) *size = int64_t(st.st_size);  // else unknown
  if (!(*in = sopen(name, buffer_size(*size), "r"))) {
    Log_mesg(kSource, __LINE__, "open_file", 0, "Could not open %s\n", name);
    return LZW_OPEN_FAILED;
  }
  return 0;
}

int lzw_read_header(STRM *in, const char *name, uint32_t *mode) {
  // Cleared so that err below can only come from this read, not from an earlier failure.
  errno = 0;
  unsigned char h[3];
  int32_t got = sread(in, h, 3);
  int err = errno;
  // The third byte holds the code width in its low bits and block mode in the top bit: 0x90 means
  // 16 bits with block mode. On success the stream stands at the first code, where the expander
  // begins counting bits.
  if (got == 3 && h[0] == 0x1F && h[1] == 0x9D) {
    int bits = h[2] & LZW_BITS_MASK;
    if (bits > LZW_MAXBITS) {
      std::fprintf(stderr, "%s: compressed with %d bits, can only handle %d bits\n", name, bits, LZW_MAXBITS);
      return LZW_TOO_MANY_BITS;
    }
    // No coder writes fewer than 9 bits; such a header is not ours.
    if (bits >= LZW_INIT_BITS) {
      *mode = (*mode & ~(LZW_BITS_TEST | LZW_BLOCK)) | uint32_t(bits) | (h[2] & 0x80 ? uint32_t(LZW_BLOCK) : 0u);
      return 0;
    }
  }
  if ((in->flags & STRM_ERR) && err)
    Log_mesg(kSource, __LINE__, "read_header", 0, "Error in reading %s. errno = %d (%s)\n", name, err,
             std::strerror(err));
  else
    Log_mesg(kSource, __LINE__, "read_header", 0, "%s: not in compressed format\n", name);
  return LZW_BAD_HEADER;
}

// Decides which of the two files survives. A regular input with a single link is replaced by the
// output; otherwise the output is deleted and the input stays, since removing one name of several
// would leave the others holding the old data.
int lzw_copystat(uint32_t mode, const char *input, const char *output) {
  struct stat st;
  if (::stat(input, &st) != 0) {
    Log_mesg(kSource, __LINE__, "copystat", 0, "Cannot get file statistics on: %s\n", input);
    return LZW_NOT_REGULAR;
  }
  if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
    // The mask drops the file type and keeps the permission and set-id bits: 0100644 gives 0644. A
    // failure here is logged and does not change the result.
    if (::chmod(output, st.st_mode & 07777) != 0)
      Log_mesg(kSource, __LINE__, "copystat", 0, "Changing file permssions failed on: %s\n", output);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, output, times, 0);
    // The input goes last, once the output has been closed and given its mode and times.
    if (::unlink(input) != 0) Log_mesg(kSource, __LINE__, "copystat", 0, "Failed to remove file: %s\n", input);
    if (mode & LZW_VERBOSE) std::fprintf(stderr, " -- replaced with %s\n", output);
    return LZW_OK;
  }
  if (::unlink(output) != 0) Log_mesg(kSource, __LINE__, "copystat", 0, "Failed to remove file: %s\n", output);
  if (!S_ISREG(st.st_mode)) {
    if (mode & LZW_VERBOSE) std::fprintf(stderr, "%s: " " -- not a regular file: unchanged\n", input);
    return LZW_NOT_REGULAR;
  }
  // The count leaves out the name being handled: st_nlink 3 is reported as 2 other links.
  if (mode & LZW_VERBOSE)
    std::fprintf(stderr, "%s: " " -- has %d other links: unchanged\n", input, int(st.st_nlink - 1));
  return LZW_OTHER_LINKS;
}

// Also called by the expander when a write fails. With standard output the live flag is not set,
// so only the message is logged.
void lzw_logerr() {
  Log_mesg(kSource, __LINE__, "logerr", 0, "An error occured when writing to output stream\n");
  lzw_remove_output();
}
