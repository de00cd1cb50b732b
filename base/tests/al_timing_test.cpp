// Timing samples: registration once, the interval sums with their nanosecond carry, and the
// report that numbers the samples and starts them again from zero.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/al_timing.h"
#include "base/services.h"

namespace {

std::vector<std::string> &Lines() {
  static std::vector<std::string> l;
  return l;
}

// The registered list holds the case's own samples only. The case's samples live on its stack,
// so they leave the list before they go, however the case ends.
struct SamplesUnregistered {
  SamplesUnregistered() { timing_sample_reset_for_test(); }
  ~SamplesUnregistered() { timing_sample_reset_for_test(); }
};

class TimingSample : public ::testing::Test {
 protected:
  void SetUp() override { Lines().clear(); }
  void TearDown() override { vsh_log_line = nullptr; }
};

TEST_F(TimingSample, ReportNumbersTheSamplesAndClearsThem) {
  timing_sample a("first.step"), b("second.step");
  SamplesUnregistered unregistered;  // goes before a and b
  timing_sample_start(&a);
  timing_sample_start(&a);  // registered once
  EXPECT_EQ(timing_sample_stop(&a), 0);
  a.events += 3;
  timing_sample_register(&b);
  // An interval whose nanoseconds borrow, and totals that carry into the seconds.
  b.start = {0, 999999999};
  b.total_nsec = 999999999;
  ASSERT_EQ(timing_sample_stop(&b), 0);
  EXPECT_LT(b.total_nsec, 1000000000);
  EXPECT_GE(b.total_sec, 1);
  EXPECT_EQ(b.intervals, 1);

  vsh_log_line = [](const char *text) { Lines().push_back(text); };
  timing_sample_report();
  ASSERT_EQ(Lines().size(), 3u);
  EXPECT_EQ(Lines()[0], "-----------------------------------------------------------------\n");
  EXPECT_EQ(Lines()[1].substr(0, 39), "              second.step: sample   0: ");
  EXPECT_NE(Lines()[1].find(" s (  1 intervals,   0 events)\n"), std::string::npos) << Lines()[1];
  EXPECT_EQ(Lines()[2].substr(0, 39), "               first.step: sample   0: ");
  EXPECT_NE(Lines()[2].find(" s (  1 intervals,   3 events)\n"), std::string::npos) << Lines()[2];
  Lines().clear();
  timing_sample_report();
  ASSERT_EQ(Lines().size(), 3u);
  EXPECT_EQ(Lines()[1], "              second.step: sample   1: 0.000000000 s (  0 intervals,   0 events)\n");
  EXPECT_EQ(Lines()[2], "               first.step: sample   1: 0.000000000 s (  0 intervals,   0 events)\n");
  vsh_log_line = nullptr;
}

}  // namespace
