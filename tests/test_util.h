// Shared helpers of the test programs: scratch directories and installations, whole-file
// reads, child processes. tests/captured_log.h catches the log messages of the base library.
#pragma once
#include <string>
#include <vector>

namespace ntv_test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Keeps an environment variable's value (or that it was not set) and gives it back at the end,
// or earlier through restore(); the children of later cases inherit this process's environment.
class SavedEnv {
 public:
  explicit SavedEnv(const char *name);
  SavedEnv(const char *name, const char *value);  // and sets it for the lifetime
  ~SavedEnv() { restore(); }
  SavedEnv(const SavedEnv &) = delete;
  SavedEnv &operator=(const SavedEnv &) = delete;
  void restore() const;

 private:
  const char *name_;
  bool had_ = false;
  std::string old_;
};

// Keeps a variable's value (a global, a hook table, a switch) and gives it back at the end of the
// scope, so that a failing assertion leaves nothing behind for the next test; the second form
// also sets it for the scope.
template <class T>
class Saved {
 public:
  explicit Saved(T &place) : place_(place), old_(place) {}
  Saved(T &place, const T &value) : Saved(place) { place_ = value; }
  ~Saved() { place_ = old_; }
  Saved(const Saved &) = delete;
  Saved &operator=(const Saved &) = delete;

 private:
  T &place_;
  T old_;
};

// A scratch installation: a fresh directory, empty or holding a copy of a sample tree of
// tests/data (e.g. "vse"), that is $VSE for the object's lifetime; the previous value of $VSE
// comes back and the directory is removed at the end.
class ScratchVse {
 public:
  explicit ScratchVse(const std::string &sample = "");
  ~ScratchVse();
  ScratchVse(const ScratchVse &) = delete;
  ScratchVse &operator=(const ScratchVse &) = delete;
  const std::string &path() const { return root_; }
  // A path inside the installation (e.g. "lib/zoneinfo/UTC"); its directories are created.
  std::string file(const std::string &relative) const;
  // A path beside the installation, inside the same scratch directory and removed with it.
  std::string scratch(const std::string &name) const { return dir_.file(name); }

 private:
  TempDir dir_;
  std::string root_;
  SavedEnv vse_{"VSE"};
};

// Development tools of release `tag` in the installation `vse`: the tools object that the base
// library looks up through "F_OBJ:", under "<vse>/dtools/<tag>". Gives the line that the package
// definitions (lib/fd<release>.<package>) need for it.
std::string InstallTools(const std::string &vse, const std::string &tag = "DT_07.60");

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &data);
std::vector<std::string> SplitLines(const std::string &text);
// What a shell command prints on standard output (empty when it cannot be started).
std::string CommandOutput(const std::string &command);

// Runs a shell command as another local user ("nobody"), as one who plants files or names would:
// its exit status, or -1 with the reason in *why when this machine cannot (not root, no runuser,
// no such user); the caller then skips.
int AsOtherUser(const std::string &command, std::string *why);

// Runs `fn` in a forked child and returns its exit status (the child exits with fn's result).
int RunInChild(int (*fn)(void *), void *arg);

}  // namespace ntv_test
