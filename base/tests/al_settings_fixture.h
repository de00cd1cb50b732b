// Shared fixture of the settings tests: a private copy of the sample installation tree
// (tests/data/vse) in a scratch directory, and a capture of the log messages.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/al_log.h"

namespace settings_test {

// A scratch directory holding a copy of the sample installation; removed at the end.
class VseTree {
 public:
  VseTree() {
    char tmpl[] = "/tmp/ntv_vse_XXXXXX";
    root_ = mkdtemp(tmpl);
    std::filesystem::copy(NTV_TEST_DATA "/vse", root_ + "/vse", std::filesystem::copy_options::recursive);
  }
  ~VseTree() { std::filesystem::remove_all(root_); }
  std::string vse() const { return root_ + "/vse"; }
  std::string scratch(const std::string &name) const { return root_ + "/" + name; }

 private:
  std::string root_;
};

// One tree for a whole test program, for the values that the process caches (root, temporary
// directory, definition files).
inline VseTree &SharedTree() {
  static VseTree tree;
  return tree;
}

// Log messages seen through the message hook since the last Clear().
inline std::vector<std::string> &Messages() {
  static std::vector<std::string> seen;
  return seen;
}
inline void CaptureMessages() {
  Messages().clear();
  log_set_message_hook([](const char *m) { Messages().push_back(m); });
}
inline bool Logged(const std::string &part) {
  for (const std::string &m : Messages())
    if (m.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace settings_test
