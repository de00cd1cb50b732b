// Shared fixture of the settings tests: a private copy of the sample installation tree
// (tests/data/vse) in a scratch directory, and the capture of the log messages of tests/.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/al_log.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

namespace settings_test {

// A scratch directory holding a copy of the sample installation; removed at the end.
class VseTree {
 public:
  VseTree() {
    std::filesystem::copy(NTV_TEST_DATA "/vse", dir_.file("vse"), std::filesystem::copy_options::recursive);
  }
  std::string vse() const { return dir_.file("vse"); }
  std::string scratch(const std::string &name) const { return dir_.file(name); }

 private:
  ntv_test::TempDir dir_;
};

// One tree for a whole test program, for the values that the process caches (root, temporary
// directory, definition files).
inline VseTree &SharedTree() {
  static VseTree tree;
  return tree;
}

// The log capture of the shared helpers (tests/captured_log.h), under the names these tests use.
inline std::vector<std::string> &Messages() { return ntv_test::CapturedMessages(); }
inline void CaptureMessages() { ntv_test::CaptureLog(); }
inline bool Logged(const std::string &part) { return ntv_test::LogHolds(part); }

}  // namespace settings_test
