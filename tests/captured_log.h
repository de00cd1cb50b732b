// Shared helper of the test programs: the log messages of the base library, caught through the
// message hook of al_log.h, for tests that check what was logged. Messages may come from other
// threads of the test (a peer served in a thread); the catching is guarded. CapturedLogBlocks
// also catches the blocks meant for the log file alone, with their source and keyword.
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

// One block as the log file would have it: who logged it, under which keyword, and its text.
struct CapturedBlock {
  std::string source, keyword, text;
  int line = 0;
  int severity = 0;  // 1 information, 2 warning, 3 error
};

// Catches, for its lifetime, every block that goes to the log file (a message whose flags name
// only the file never reaches the message hook): the log runs in event mode with a sink of its
// own and a mask of the file alone. The mode, the mask and the file before come back at the end.
class CapturedLogBlocks {
 public:
  CapturedLogBlocks() : mask_(log_mask()), event_mode_(log_event_mode()) {
    Blocks().clear();
    log_set_event_sink(&kSink);
    log_set_event_mode(1);
    log_setup_mask(LOG_FILE);
  }
  ~CapturedLogBlocks() {
    log_set_event_mode(event_mode_);
    log_set_event_sink(nullptr);
    log_setup_mask(mask_);
  }
  CapturedLogBlocks(const CapturedLogBlocks &) = delete;
  CapturedLogBlocks &operator=(const CapturedLogBlocks &) = delete;
  const std::vector<CapturedBlock> &blocks() const { return Blocks(); }
  // The blocks whose text holds `part`.
  std::vector<CapturedBlock> with(const std::string &part) const {
    std::vector<CapturedBlock> found;
    for (const CapturedBlock &b : Blocks())
      if (b.text.find(part) != std::string::npos) found.push_back(b);
    return found;
  }

 private:
  static std::vector<CapturedBlock> &Blocks() {
    static std::vector<CapturedBlock> b;
    return b;
  }
  static constexpr LogEventSink kSink = {
      [](const char *keyword, const char *source, int line, int, int) -> void * {
        Blocks().push_back({source ? source : "", keyword ? keyword : "", "", line, 0});
        return &Blocks().back();
      },
      [](void *event, const char *text) { static_cast<CapturedBlock *>(event)->text += text; },
      [](void *event, int severity) { static_cast<CapturedBlock *>(event)->severity = severity; },
      [](int) {},
  };
  uint32_t mask_;
  int event_mode_;
};

}  // namespace ntv_test
