// Trace records: the binary trace log of timed records that the database layer writes (one
// write of a whole record per call, so that processes sharing the file never interleave), its
// reading, the per-category masks and thresholds, and the configuration language of the
// resource "vlat". al_trace.cpp: records, byte order, times and host addresses;
// al_trace_config.cpp: set-up, resources and the configuration language.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Categories.
enum : int { TRACE_PROC = 0, TRACE_SESS = 1, TRACE_RETRY = 2, TRACE_TRANS = 3, TRACE_SQL = 4 };
inline constexpr int TRACE_CATEGORIES = 5;

// Record types of their own: the timed wrapper (elapsed microseconds at offset 4, the wrapped
// record at offset 8) and the records of category proc that the trace facility writes.
enum : uint16_t {
  TRACE_TIMED = 32767,
  TRACE_PROC_START = 0,
  TRACE_PROC_TIME = 1,
  TRACE_PROC_HOST = 2,
  TRACE_PROC_CONFIG = 3,
  TRACE_PROC_MARK = 4,
};

inline constexpr size_t TRACE_HEADER_SIZE = 12;
inline constexpr int32_t TRACE_MAX_LENGTH = 65533;

// A time pair: seconds since 1970 and nanoseconds.
struct TraceTime {
  int32_t sec;
  int32_t nsec;
};

// Set-up and the output.
void vlat_init(int mode);
int vlat_apply_config();
int vlat_parse(const char *text);  // 0 accepted, 1 syntax error, 2 parser stack exhausted
int vlat_open(int for_writing);    // 0 or -1
void vlat_close();
int vlat_reopen();
void vlat_set_logfile(const char *path);
void vlat_at_exit();
// What a process passes on of its trace to the servers it starts: whether some category is
// traced, the output file, and the settings as the configuration language writes them
// ("all 0 sql 07 th 0").
bool vlat_active();
const char *vlat_logfile();
const char *vlat_settings();
// Text lines of the trace (the role and permission lines of the database layer): while the trace
// is active each line is a mark record of category proc (its time and text), otherwise it goes to
// the standard error stream. vlat_trace_print has the form of a print function to a stream (the
// stream a line goes to while the trace is off), for the base library's role lines.
int vlat_trace_write(const char *format, ...) __attribute__((format(printf, 1, 2)));
int vlat_trace_print(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Test seam: the trace facility as in a new program: the output closed, nothing queued or pending,
// masks and thresholds 0, the resources "vlat", "vlatlog" and "vlat_html" at their defaults, and
// the next vlat_init counts as the first again (the exit record may be registered twice; the
// second finds the output closed).
#ifdef NTV_TEST_SEAMS
void vlat_reset_for_test();
#endif

// Records.
int trace_write_record(int category, void *data, int32_t length);
int trace_read_record(uint32_t *host, int32_t *pid, int *category, void **data, int32_t *length);
void *trace_store_pending(int slot, const TraceTime *start, const void *data, int32_t length);
void trace_flush_pending(int slot);
TraceTime *trace_record_time(int category, void *data);
// Queues the host record of a named host and a number (nothing for a number below 1 and an
// empty name): 0, or -1 when memory is short.
int trace_queue_host(const char *name, int32_t number);

// Masks and thresholds (microseconds, -1 off).
uint32_t trace_set_mask(int category, uint32_t mask);
uint32_t trace_mask(int category);
int32_t trace_set_threshold(int32_t microseconds, int category);
int32_t trace_threshold(int category);

// Times.
int32_t trace_elapsed_us(const TraceTime *later, const TraceTime *earlier);
double trace_us_to_seconds(int32_t microseconds);
int32_t trace_seconds_to_us(double seconds);
const char *trace_format_time(const TraceTime *time, const char *format);
TraceTime trace_now();

// Response-time trace lines: a line timed from a start stamp, written under a trace name
// ("db.4711"), around each request of the database layer and of a driver. The response-time
// trace that would keep such lines is not part of this library, so it is never on: the stamp
// stays empty and nothing is written. Callers keep the calls where the lines belong.
struct TimedTraceStamp {
  TraceTime start;
  uint32_t counter;  // 0: not taken
};
void timed_trace_start(TimedTraceStamp *stamp);
void timed_trace_write(const char *name, const TimedTraceStamp *stamp, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Test seam: a sink that takes each line (trace name, text) as a response-time trace would, so
// that callers can show what they write; null for none again.
#ifdef NTV_TEST_SEAMS
void timed_trace_set_sink_for_test(void (*sink)(const char *name, const char *line));
#endif

// Host addresses (IPv4, network order).
uint32_t al_own_host_addr();
uint32_t al_host_addr(const char *name);
void al_host_name_of(uint32_t address, char *buffer, size_t size);
