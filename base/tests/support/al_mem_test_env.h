// Test set-up shared by the allocator's tests: before main, VSE names a fresh directory with a
// log/ subdirectory, so the memory log of every test (and of its death-test children) lands there.
// The process that made the directory removes it at its exit.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace al_mem_test {

class VseDir {
 public:
  VseDir() {
    // A death-test child that runs this program afresh keeps its parent's directory.
    if (const char *inherited = std::getenv("AL_MEM_TEST_VSE")) {
      path = inherited;
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "al_mem_test.XXXXXX").string();
    path = mkdtemp(tmpl.data()) ? tmpl : "/tmp";
    if (path != "/tmp") owner_ = getpid();
    mkdir((path + "/log").c_str(), 0777);
    setenv("VSE", path.c_str(), 1);
    setenv("AL_MEM_TEST_VSE", path.c_str(), 1);
  }
  ~VseDir() {
    std::error_code ec;
    if (owner_ == getpid()) std::filesystem::remove_all(path, ec);
  }
  std::string path;

 private:
  pid_t owner_ = 0;
};

inline const VseDir vse = VseDir();
inline const std::string &vse_dir = vse.path;

}  // namespace al_mem_test
