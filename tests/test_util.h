// Shared helpers of the test programs: scratch directories, whole-file reads, child processes.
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

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &data);
std::vector<std::string> SplitLines(const std::string &text);

// Runs `fn` in a forked child and returns its exit status (the child exits with fn's result).
int RunInChild(int (*fn)(void *), void *arg);

}  // namespace ntv_test
