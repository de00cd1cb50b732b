// Shared helpers of the test programs.
#include "tests/test_util.h"

#include "base/al_devtools.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace ntv_test {

// Gives tests scratch directories, environment variables that are put back, whole-file access and
// child processes. A scratch installation combines the first two: its directory becomes $VSE, and
// member order governs how both are undone. File reads and command output report failure only as
// an empty or short string, while the child runners fold the way a process ended into one int.
TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ntv-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports failure without throwing a filesystem error out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

// Only the pointer to the name is kept, so the name must outlive the object; the value is copied
// because a later setenv may invalidate getenv's result.
SavedEnv::SavedEnv(const char *name) : name_(name) {
  if (const char *old = std::getenv(name)) had_ = true, old_ = old;
}

SavedEnv::SavedEnv(const char *name, const char *value) : SavedEnv(name) { setenv(name, value, 1); }

void SavedEnv::restore() const {
  if (had_)
    setenv(name_, old_.c_str(), 1);
  else
    unsetenv(name_);
}

ScratchVse::ScratchVse(const std::string &sample) : root_(dir_.file("vse")) {
  if (sample.empty())
    std::filesystem::create_directory(root_);
  else
    std::filesystem::copy(std::string(NTV_TEST_DATA) + "/" + sample, root_,
                          std::filesystem::copy_options::recursive);
  // vse_ has saved the former value by now, as members are initialised before this body runs.
  setenv("VSE", root_.c_str(), 1);
}

// Members are destroyed in reverse order: vse_ restores $VSE before dir_ removes the tree.
ScratchVse::~ScratchVse() = default;

std::string ScratchVse::file(const std::string &relative) const {
  std::filesystem::path p = std::filesystem::path(root_) / relative;
  std::filesystem::create_directories(p.parent_path());
  return p.string();
}

std::string InstallTools(const std::string &vse, const std::string &tag) {
  // An object name "o12345..." lives at "<dir>/o12345/o45...".
  const std::string name = DT_VERSION_OBJECT, dir = vse + "/dtools/" + tag;
  std::filesystem::create_directories(dir + "/" + name.substr(0, 6));
  // The file name drops two digits: o1234567 gives o12345/o34567.
  WriteFile(dir + "/" + name.substr(0, 6) + "/o" + name.substr(3), "");
  return name.substr(0, 6) + ":" + dir + "\n";
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string CommandOutput(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

void WriteFile(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Keeps a last line without a newline; "a\n" gives one line, "a\n\nb" three.
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

int RunInChild(int (*fn)(void *), void *arg) {
  pid_t pid = fork();
  // _exit skips the exit handlers and stdio buffers inherited from the parent.
  if (pid == 0) _exit(fn(arg));
  int status = 0;
  waitpid(pid, &status, 0);
  // Only the low eight bits of fn's result survive; a child killed by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int AsOtherUser(const std::string &command, std::string *why) {
  if (geteuid() != 0) return *why = "not running as root: cannot act as another local user", -1;
  if (access("/usr/sbin/runuser", X_OK) != 0) return *why = "no /usr/sbin/runuser", -1;
  if (!getpwnam("nobody")) return *why = "no user nobody", -1;
  std::string quoted;
  // Each single quote closes the quoted string, adds an escaped quote and reopens it.
  for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  int status = std::system(("/usr/sbin/runuser -u nobody -- /bin/sh -c '" + quoted + "' 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace ntv_test
