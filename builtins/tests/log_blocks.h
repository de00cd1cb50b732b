// Shared helper of the role and session-record tests: the blocks meant for the log file (their
// flags name the file alone, so that they never reach the message hook), caught from the
// helper's start to its end.
#pragma once
#include <string>

#include "tests/captured_log.h"

namespace bi_test {

class LogBlocks : public ntv_test::CapturedLogBlocks {
 public:
  bool holds(const std::string &part) const { return !with(part).empty(); }
  // Every block as a line "keyword: text", for the message of a failed expectation.
  std::string text() const {
    std::string t;
    for (const ntv_test::CapturedBlock &b : blocks()) t += b.keyword + ": " + b.text + "\n";
    return t;
  }
};

}  // namespace bi_test
