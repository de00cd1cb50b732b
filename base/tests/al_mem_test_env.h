// Test set-up shared by the allocator's tests: before main, VSE names a fresh directory with a
// log/ subdirectory, so the memory log of every test (and of its death-test children) lands there.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace al_mem_test {

inline std::string make_vse_dir() {
  // A death-test child that runs this program afresh keeps its parent's directory.
  if (const char *inherited = std::getenv("AL_MEM_TEST_VSE")) return inherited;
  char tmpl[] = "/tmp/al_mem_test.XXXXXX";
  std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
  mkdir((dir + "/log").c_str(), 0777);
  setenv("VSE", dir.c_str(), 1);
  setenv("AL_MEM_TEST_VSE", dir.c_str(), 1);
  return dir;
}

inline const std::string vse_dir = make_vse_dir();

}  // namespace al_mem_test
