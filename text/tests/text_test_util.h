// Helpers of the text tests: the real conversion library found along the loader's path, TSS
// texts written as byte lists, and a capture of the TSS error reports.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "text/codeweave_binding.h"
#include "text/tss_error.h"

namespace text_test {

// Points the loader at the built conversion library and binds it.
inline void BindCodeweave() {
  setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
  unsetenv("VSE_LIB_PATH");
  CodeweaveInitialize();
}

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(char(b));
  return s;
}

// TSS error reports seen by the hook: (severity, text).
struct Report {
  int severity;
  std::string text;
};
inline std::vector<Report> &Reports() {
  static std::vector<Report> seen;
  return seen;
}
inline void CaptureReports() {
  Reports().clear();
  tss_set_error_hook([](int severity, const char *text) { Reports().push_back({severity, text}); });
}

}  // namespace text_test
