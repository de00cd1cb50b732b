// Shared helper of the test programs: the log messages of the base library, caught through the
// message hook of al_log.h, for tests that check what was logged.
#pragma once
#include <string>
#include <vector>

#include "base/al_log.h"

namespace ntv_test {

// The messages caught since the last CaptureLog().
inline std::vector<std::string> &CapturedMessages() {
  static std::vector<std::string> seen;
  return seen;
}

// Starts (or restarts) catching: forgets what was caught and installs the hook.
inline void CaptureLog() {
  CapturedMessages().clear();
  log_set_message_hook([](const char *m) { CapturedMessages().push_back(m); });
}

// Stops catching (the messages caught stay readable).
inline void StopCapturingLog() { log_set_message_hook(nullptr); }

// Whether a caught message holds `part`.
inline bool LogHolds(const std::string &part) {
  for (const std::string &m : CapturedMessages())
    if (m.find(part) != std::string::npos) return true;
  return false;
}

// Catches the log messages for its lifetime.
class CapturedLog {
 public:
  CapturedLog() { CaptureLog(); }
  ~CapturedLog() { StopCapturingLog(); }
  CapturedLog(const CapturedLog &) = delete;
  CapturedLog &operator=(const CapturedLog &) = delete;
  const std::vector<std::string> &messages() const { return CapturedMessages(); }
  bool holds(const std::string &part) const { return LogHolds(part); }
};

}  // namespace ntv_test
