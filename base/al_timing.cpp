// Timing samples: the registered list, the interval arithmetic and the report.
#include "base/al_timing.h"

#include <cstdio>

#include "base/al_fs.h"
#include "base/services.h"

namespace {

// Adds up measured intervals per sample and prints the totals. Samples are chained through their
// own next pointer, newest registration first, and are not copied, so a registered sample must
// stay alive while it is in the list. Starting registers a sample and notes the time, stopping
// adds the difference, and the report prints and clears the totals.
timing_sample *samples = nullptr;

constexpr const char *SEPARATOR = "-----------------------------------------------------------------\n";

std::string sample_line(const timing_sample *s) {
  char line[160];
  std::snprintf(line, sizeof line, "%25s: sample %3d: %d.%09d s (%3d intervals, %3d events)\n", s->name, s->sample,
                int(s->total_sec), s->total_nsec, s->intervals, s->events);
  return line;
}

void write_line(const std::string &text) {
  if (vsh_log_line) vsh_log_line(text.c_str());
  else std::fputs(text.c_str(), stderr);
}

}  // namespace

void timing_sample_register(timing_sample *s) {
  // Linking a sample twice would turn the list into a loop.
  if (s->registered) return;
  s->registered = true;
  s->next = samples;
  samples = s;
}

void timing_sample_start(timing_sample *s) {
  // Registering comes before the clock is read, so it is not part of the measured time.
  timing_sample_register(s);
  al_hrtime(&s->start);
}

int timing_sample_stop(timing_sample *s) {
  struct timespec now;
  if (int rc = al_hrtime(&now)) return rc;
  int64_t sec = int64_t(now.tv_sec) - int64_t(s->start.tv_sec);
  int64_t nsec = int64_t(now.tv_nsec) - int64_t(s->start.tv_nsec);
  // Borrows a second: from 1.9 s to 3.1 s gives 2 s and -800000000 ns, which becomes 1 s and
  // 200000000 ns.
  if (nsec < 0) nsec += 1000000000, sec -= 1;
  s->total_sec += sec;
  s->total_nsec += int32_t(nsec);
  // Both parts are below one second, so the sum fits 32 bits and one carry is enough.
  if (s->total_nsec >= 1000000000) s->total_nsec -= 1000000000, s->total_sec += 1;
  s->intervals++;
  return 0;
}

std::string timing_sample_text() {
  std::string text = SEPARATOR;
  for (const timing_sample *s = samples; s; s = s->next) text += sample_line(s);
  return text;
}

void timing_sample_report() {
  write_line(SEPARATOR);
  for (timing_sample *s = samples; s; s = s->next) {
    write_line(sample_line(s));
    // The next report covers only intervals stopped after this one; the start time is kept, so a
    // running interval counts there in full.
    s->sample++;
    s->total_sec = 0, s->total_nsec = 0, s->intervals = 0, s->events = 0;
  }
}

#ifdef NTV_TEST_SEAMS
void timing_sample_reset_for_test() {
  while (timing_sample *s = samples) {
    // The head moves on first, because the assignment below overwrites the next pointer.
    samples = s->next;
    *s = timing_sample(s->name);
  }
}
#endif
