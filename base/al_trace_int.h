// Internals shared by the trace files: the per-category switches, the writer's state and the
// trace-file path of the resource "vlatlog".
#pragma once
#include <cstdint>

struct TraceState {
  uint32_t mask[5] = {};
  int32_t threshold[5] = {};
  int writer = 0;  // 0 not opened, 1 reading, 2 writing, 3 failed
  int fd = -1;
};
extern TraceState trace_state;
extern char *vlat_path;  // the resource "vlatlog", a freeable copy

// Opens the output in the direction (no hook): 0 or -1.
int trace_open_output(int for_writing);
// Queues a record to be written ahead of the first record: 0 or -1.
int trace_queue(int32_t length, const void *data);

// Test seam of the records (al_trace.cpp): the queue, the pending slots and the buffers freed,
// the state as in a new program (the caller closes the output first).
#ifdef NTV_TEST_SEAMS
void trace_records_reset_for_test();
#endif
