// Shared by the compress program's tests: running a program with redirected standard files, the
// deterministic test corpus, and the reference tools (ncompress, gzip) by absolute path.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_util.h"

namespace compress_test {

// The reference compressor of Debian's ncompress package (it installs itself as "compress").
inline constexpr const char *kNcompress = "/usr/bin/compress";
inline constexpr const char *kGzip = "/bin/gzip";

struct Result {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Environment of every run: the log goes to `log_dir`; our own SIGSEGV handler stays ours
// under AddressSanitizer.
inline void PrepareChildEnv(const std::string &log_dir) {
  setenv("VSE_LOG", log_dir.c_str(), 1);
  std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  if (asan.find("allow_user_segv_handler") == std::string::npos)
    setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "allow_user_segv_handler=1").c_str(), 1);
}

inline std::vector<char *> Argv(const std::string &program, const std::vector<std::string> &args) {
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Runs `program` with `args` in directory `cwd`, standard input from `input_path`.
inline Result Run(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                  const std::string &input_path = "/dev/null") {
  ntv_test::TempDir io;
  std::string out = io.file("out"), err = io.file("err");
  auto argv = Argv(program, args);
  pid_t pid = fork();
  if (pid == 0) {
    PrepareChildEnv(io.path());
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int in = open(input_path.c_str(), O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ntv_test::ReadFile(out),
          ntv_test::ReadFile(err)};
}

inline Result Compress(const std::vector<std::string> &args, const std::string &cwd,
                       const std::string &input_path = "/dev/null") {
  return Run(COMPRESS_BIN, args, cwd, input_path);
}

// True when the reference tool exists and is not our own program.
inline bool HaveNcompress() {
  struct stat ref, ours;
  if (stat(kNcompress, &ref) != 0 || stat(COMPRESS_BIN, &ours) != 0) return false;
  return ref.st_ino != ours.st_ino || ref.st_dev != ours.st_dev;
}

inline bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

inline uint64_t Next(uint64_t &s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

inline std::string RandomBytes(size_t n, uint64_t seed) {
  std::string r(n, '\0');
  for (auto &c : r) c = char(Next(seed) >> 24);
  return r;
}

// Words of a small vocabulary with a skewed choice, in lines: compresses like prose.
inline std::string Text(size_t n, uint64_t seed) {
  static const char *const words[] = {"the", "of", "and", "stream", "code", "table", "width", "file",
                                      "output", "a", "to", "in", "is", "compress", "reset", "block",
                                      "ratio", "input", "header", "bits", "expand", "name", "suffix", "mode"};
  std::string r;
  while (r.size() < n) {
    uint64_t v = Next(seed);
    r += words[(v % 24) * ((v >> 8) % 24) / 24];
    r += (v >> 16) % 11 == 0 ? ".\n" : " ";
    if ((v >> 20) % 97 == 0) r += std::to_string(v % 100000);
  }
  r.resize(n);
  return r;
}

// The corpus: (name, bytes), generated from fixed seeds.
inline std::vector<std::pair<std::string, std::string>> Corpus() {
  std::string binary;
  for (uint32_t i = 0; binary.size() < 150000; i++) {
    uint32_t rec[4] = {i, i * 2654435761u, 0, i % 7 == 0 ? 0xFFFFFFFFu : 0x10000u + (i & 0xFF)};
    binary.append(reinterpret_cast<const char *>(rec), sizeof rec);
  }
  std::string repetitive;
  while (repetitive.size() < 400000) repetitive += "abcabcabcabd0123456789";
  // Several MB: text with stretches of random bytes, so that the table fills and resets often.
  std::string large;
  for (uint64_t k = 0; large.size() < 3000000; k++)
    large += k % 5 == 4 ? RandomBytes(60000, k + 1) : Text(200000, k + 100);
  return {{"empty", ""},
          {"one", "x"},
          {"text", Text(250000, 7)},
          {"binary", binary},
          {"random", RandomBytes(120000, 99)},
          {"repetitive", repetitive},
          {"large", large}};
}

}  // namespace compress_test
