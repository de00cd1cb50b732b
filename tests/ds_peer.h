// The test side of the scripted display server (tests/dspeer/dspeer.py): runs a scenario
// against a shell that the peer starts beside it (mode 0, named pipes) or as its child (mode 2,
// a socket pair), and hands back the peer's exit code, its transcript and screen dumps.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/test_util.h"

#ifndef DSPEER_DIR
#error "DSPEER_DIR names tests/dspeer"
#endif

namespace ds_peer {

struct Options {
  int mode = 2;              // 0 named pipes, 2 the parent's socket pair
  std::string kind = "va";   // the pipes' names in mode 0: "va" or "vx"
  std::string shell_option;  // mode 0: the shell's option, when not "-" and the kind
  bool utf8 = false;         // the shell runs with -dsunicode
  bool old_dialect = false;  // InitServer is answered with server type 2
  int timeout = 30;          // seconds the peer serves after the scenario, the shell's end included
};

struct Result {
  int rc = -1;             // the peer's: 0 when every step passed and the shell ended
  std::string transcript;  // one line per frame
  std::string err;         // the peer's standard error (the transcript again on a failure)
  int shell_rc = -1;       // from the transcript's last line "= shell exit N"
  std::string Screen(const std::string &name) const { return ntv_test::ReadFile(screens + "/" + name + ".txt"); }
  std::string screens;
};

// Runs the scenario; `shell` is the shell's binary and arguments (the peer adds -va/-vx or the
// handle block), `env` the environment of both (an empty value removes the name), `dir` a
// scratch directory for the scenario, transcript and dumps.
inline Result Run(const std::string &scenario, const Options &o, const std::vector<std::string> &shell,
                  const std::map<std::string, std::string> &env, const std::string &dir) {
  Result r;
  std::string script = dir + "/scenario.txt", transcript = dir + "/transcript.txt", err = dir + "/peer.err";
  r.screens = dir + "/screens";
  ntv_test::WriteFile(script, scenario);
  unlink(transcript.c_str());
  std::vector<std::string> args = {"python3",      std::string(DSPEER_DIR) + "/dspeer.py",
                                   "--mode",       std::to_string(o.mode),
                                   "--kind",       o.kind,
                                   "--script",     script,
                                   "--transcript", transcript,
                                   "--screens",    r.screens,
                                   "--timeout",    std::to_string(o.timeout)};
  if (o.utf8) args.push_back("--utf8");
  if (o.old_dialect) args.push_back("--old");
  if (!o.shell_option.empty()) args.push_back("--shell-option=" + o.shell_option);
  args.push_back("--");
  args.insert(args.end(), shell.begin(), shell.end());
  if (o.utf8) args.insert(args.end() - long(shell.size()) + 1, "-dsunicode");  // an option, before the program
  pid_t pid = fork();
  if (pid == 0) {
    for (auto &[k, v] : env) {
      if (v.empty())
        unsetenv(k.c_str());
      else
        setenv(k.c_str(), v.c_str(), 1);
    }
    FILE *f = std::freopen(err.c_str(), "w", stderr);
    (void)f;
    dup2(2, 1);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("python3", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (access(transcript.c_str(), F_OK) == 0) r.transcript = ntv_test::ReadFile(transcript);
  r.err = ntv_test::ReadFile(err);
  size_t at = r.transcript.rfind("= shell exit ");
  if (at != std::string::npos) r.shell_rc = std::atoi(r.transcript.c_str() + at + 13);
  return r;
}

// The transcript's lines that begin with the prefix ("> request InitServer", "< reply").
inline std::vector<std::string> Lines(const std::string &transcript, const std::string &prefix) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < transcript.size()) {
    size_t nl = transcript.find('\n', at);
    std::string line = transcript.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// The shell's side of a stream (the bytes a client wrote) as the peer's transcript shows it,
// decoded by the peer in a file of `dir`.
inline std::string Decode(const std::string &bytes, const std::string &dir, bool utf8 = false) {
  std::string path = dir + "/frames.bin";
  ntv_test::WriteFile(path, bytes);
  std::string cmd = "PYTHONIOENCODING=utf-8 python3 " + std::string(DSPEER_DIR) + "/dspeer.py " +
                    (utf8 ? "--utf8 " : "") + "--decode " + path;
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace ds_peer
