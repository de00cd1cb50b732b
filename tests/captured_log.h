// Shared helper of the test programs: the log messages of the base library, caught through the
// message hook of al_log.h, for tests that check what was logged. Messages may come from other
// threads of the test (a peer served in a thread); the catching is guarded.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "base/al_log.h"

namespace ntv_test {

inline std::mutex &CapturedLogMutex() {
  static std::mutex m;
  return m;
}

// The messages caught since the last CaptureLog(). Read it directly only while no other thread
// logs; CapturedText() and LogHolds() take the guard.
inline std::vector<std::string> &CapturedMessages() {
  static std::vector<std::string> seen;
  return seen;
}

// Starts (or restarts) catching: forgets what was caught and installs the hook.
inline void CaptureLog() {
  {
    std::lock_guard<std::mutex> lock(CapturedLogMutex());
    CapturedMessages().clear();
  }
  log_set_message_hook([](const char *m) {
    std::lock_guard<std::mutex> lock(CapturedLogMutex());
    CapturedMessages().push_back(m);
  });
}

// Stops catching (the messages caught stay readable).
inline void StopCapturingLog() { log_set_message_hook(nullptr); }

// Every caught message, each followed by a line feed.
inline std::string CapturedText() {
  std::lock_guard<std::mutex> lock(CapturedLogMutex());
  std::string text;
  for (const std::string &m : CapturedMessages()) text += m + "\n";
  return text;
}

// Whether a caught message holds `part`.
inline bool LogHolds(const std::string &part) {
  std::lock_guard<std::mutex> lock(CapturedLogMutex());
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
