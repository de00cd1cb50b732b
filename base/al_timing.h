// Timing samples: named records that add up the time of the intervals a routine times itself
// over (the base library's high-resolution clock) and count its events, registered on first
// use and reported together as trace lines.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

struct timing_sample {
  const char *name = "";
  struct timespec start = {};  // of the running interval
  int64_t total_sec = 0;
  int32_t total_nsec = 0;      // always below 1000000000
  int32_t intervals = 0;
  int32_t events = 0;
  int32_t sample = 0;          // the report's number
  timing_sample *next = nullptr;  // registered samples
  bool registered = false;

  explicit timing_sample(const char *sample_name) : name(sample_name) {}
};

// Puts the sample at the front of the registered list (once).
void timing_sample_register(timing_sample *s);
// Registers the sample when it is new and takes the start of an interval.
void timing_sample_start(timing_sample *s);
// Adds now minus the start to the total and counts the interval: 0, or the clock's error.
int timing_sample_stop(timing_sample *s);
// The separator line, then one line per registered sample; then each sample's number grows by
// one and its total and counts are cleared. Lines go to the shell's trace output (standard error
// outside the shell).
void timing_sample_report();
// The report's lines as one text (what timing_sample_report writes), without clearing anything.
std::string timing_sample_text();

// Test seam: takes every registered sample off the list and clears it (number 0, nothing counted),
// as in a new program, so that each may be registered again and a case may register samples on its
// stack. Call it while they still live.
#ifdef NTV_TEST_SEAMS
void timing_sample_reset_for_test();
#endif
