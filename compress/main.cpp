// The compress tool: command line, help and version texts, the overwrite question, and removal
// of a partial output when the run is interrupted or crashes. The work is the base library's
// compress engine (base/al_lzw.h).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_lzw.h"
#include "base/al_mem.h"
#include "base/services.h"

namespace {

constexpr const char *kUsage = "Usage: compress [-b maxbits] [-cCdDfhuvV] [file ...]\n";
constexpr int kInterrupted = 11;

const char *const kHelp[] = {
    "\nInputs:\n",
    "-b:\t\tParameter limits the max number of bits/code.\n",
    "-c:\t\tWrite output on stdout, don't remove original.\n",
    "-C:\t\tTurn off block compress.\n",
    "-d:\t\tDecompress compressed input.\n",
    "-D:\t\tDebug (verbose) output. In case of decompress: only codes are shown.\n",
    "-f:\t\tForces output file to be generated, even if the file already\n",
    "\t\texists, and even if no space is saved by compressing.\n",
    "\t\tIf -f is not used, the user will be prompted for overwrite,\n",
    "\t\totherwise, the output file will not be overwritten.\n",
    "-h:\t\tAdditional usage information\n",
    "-n:\t\tNo header: useful to uncompress old files\n",
    "-q:\t\tQuiet. No compression statistics\n",
    "-u:\t\tUnquiet. Write compression statistics\n",
    "-vV:\t\tVersion information\n",
    "\nfile ...:\tFiles to be compressed. If none specified, stdin is used.\n",
    "\nOutputs:\n",
    "file.Z:\t\tCompressed form of file with same mode, owner, and utimes\n",
    "\t\tor stdout if stdin used as input or -c flag specified\n",
};

// 1 while the run expands: the crash handler then names the input as corrupt.
volatile sig_atomic_t expanding = 0;

// Signal handlers write with write(2) only.
void say(const char *text) {
  ssize_t r = write(STDERR_FILENO, text, std::strlen(text));
  (void)r;
}

void on_interrupt(int) {
  const char *name = compress_output_name();
  if (*name) {
    say("file ");
    say(name);
    say(" will be removed\n");
    unlink(name);
  }
  _exit(kInterrupted);
}

void on_crash(int) {
  const char *name = compress_output_name();
  if (*name) {
    if (expanding) {
      say("uncompress: corrupt input, file ");
      say(name);
      say(" will be removed\n");
    }
    unlink(name);
  }
  _exit(kInterrupted);
}

int install(int sig, void (*fn)(int), struct sigaction *old) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  return sigaction(sig, &sa, old);
}

void print_help() {
  std::fputs(kUsage, stderr);
  for (const char *line : kHelp) std::fputs(line, stderr);
}

// The short version banner.
void print_version() {
  std::fprintf(stderr, "%s\n", port_version_item(10, "unknown"));
  std::fprintf(stderr, "Product version %s\n", port_version_item(8, "unknown"));
  std::fprintf(stderr, "Port number     %s\n", port_version_item(0, "unknown"));
}

}  // namespace

// Overwrite question for an existing output: 'y' to go on, 'n' to keep the file. Without a
// terminal on standard input the file is overwritten; when the input ends before an answer,
// it is kept.
int FileDoExist(const char *output) {
  char answer[2] = {'y', 0};
  const int fd = STDIN_FILENO;
  if (access(output, F_OK) != 0) return 'y';
  std::fprintf(stderr, "%s already exists;", output);
  if (!isatty(fd)) return answer[0];
  for (;;) {
    std::fprintf(stderr, " do you wish to overwrite %s (y or n)? ", output);
    std::fflush(stderr);
    answer[0] = answer[1] = 0;
    ssize_t got;
    do got = read(fd, answer, 2);
    while (got < 0 && errno == EINTR);
    bool ended = got <= 0;
    if (got < 0) Log_mesg("compress", __LINE__, "FileDoExist", 0, "Failed to read user input from stderr.\n");
    // The rest of the line is discarded (a lone newline is a whole line).
    if (got == 1 && answer[0] == '\n') answer[1] = '\n';
    while (!ended && answer[1] != '\n') {
      do got = read(fd, &answer[1], 1);
      while (got < 0 && errno == EINTR);
      if (got < 0) Log_mesg("compress", __LINE__, "FileDoExist", 0, "Failed to read user input from stderr.\n");
      ended = got <= 0;
    }
    switch (answer[0]) {
      case 'y': case 'Y': case 'n': case 'N': return answer[0];
    }
    if (ended) return 'n';
  }
}

int compress_main(int argc, char **argv) {
  log_set_progname(argv[0], LOG_FILE | LOG_STDERR, 0, 1);

  auto **file_list = static_cast<char **>(al_alloc(int32_t(argc * sizeof(char *)), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!file_list) return 1;
  file_list[0] = nullptr;
  uint32_t mode = 0, flags = 0;
  char errbuf[LZW_ERRBUF_SIZE];
  int r = parse_compress_arguments(argv, file_list, &mode, argc, &flags, errbuf);
  if (r != 0) {
    std::fprintf(stderr, "%s\n", errbuf);
    std::fputs(kUsage, stderr);
    al_free(file_list);
    return r;
  }
  if (flags & LZW_VERSION) {
    print_version();
    al_free(file_list);
    return 0;
  }
  if (flags & LZW_HELP) {
    print_help();
    al_free(file_list);
    return 0;
  }

  struct sigaction old_int;
  bool int_installed = install(SIGINT, on_interrupt, &old_int) == 0;
  expanding = (flags & LZW_EXPAND) ? 1 : 0;
  install(SIGSEGV, on_crash, nullptr);

  LzwOverwriteFn ask = (mode & (LZW_FORCE | LZW_STDOUT | LZW_DEBUG)) ? nullptr : FileDoExist;
  r = process_compress_filelist(flags, file_list, mode, ask);
  al_free(file_list);
  if (int_installed) sigaction(SIGINT, &old_int, nullptr);
  return r;
}

int main(int argc, char **argv) { return compress_main(argc, argv); }
