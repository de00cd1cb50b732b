// The SQL trace: its mask from the handed-in resources, indentation and the output operators;
// and SQLInternalError.
#include "sql/core/sql_trace.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/al_log.h"
#include "sql/core/sql_text.h"

namespace {

// Both values stay 0, which sets no trace bit, until sql_trace_set_resources stores the owner's.
int32_t vesk_sql_trace_value = 0;
int32_t tt_sql_trace_value = 0;

// The bits of tt_sql_trace (the older processor's trace) and the engine bits each adds.
struct OlderTraceBit {
  int32_t bit;
  uint32_t engine_bits;
};
constexpr OlderTraceBit kOlderTraceBits[] = {
    {020, 0x3C},
    {04000, SQL_TRACE_DUMPS | SQL_TRACE_CHOICES | SQL_TRACE_TREES},
    {040000, SQL_TRACE_PACKETS},
};

}  // namespace

// Only stores the values: a trace that already exists keeps its old mask until SQLTrace::Refresh
// recomputes it.
void sql_trace_set_resources(int32_t vesk_sql_trace, int32_t tt_sql_trace) {
  vesk_sql_trace_value = vesk_sql_trace;
  tt_sql_trace_value = tt_sql_trace;
}

uint32_t SQLTrace::ComputeFlags() {
  uint32_t mask = uint32_t(vesk_sql_trace_value);
  // A negative value has its high bits set, so without this test it would switch on older bits by
  // accident. A value of octal 04020 matches 020 and 04000, which add 0x3C and 0x103, so the mask
  // gains 0x13F.
  if (tt_sql_trace_value >= 1)
    for (const OlderTraceBit &b : kOlderTraceBits)
      if (tt_sql_trace_value & b.bit) mask |= b.engine_bits;
  return mask;
}

SQLTrace::SQLTrace() : flags_(ComputeFlags()) {}

int SQLTrace::Refresh() {
  Instance().flags_ = ComputeFlags();
  return 0;
}

void SQLTrace::Printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

// Indents once a line: clearing the flag lets the further pieces of the same line follow without
// blanks. At depth 2 the empty string is padded to 6 blanks.
void SQLTrace::AtLine() {
  if (at_line_start_ != 1) return;
  Printf("%*s", 3 * depth_, "");
  at_line_start_ = 0;
}

SQLTrace &SQLTrace::operator<<(const SQLString &text) {
  AtLine();
  Printf("%s", text.c_str());
  return *this;
}

SQLTrace &SQLTrace::operator<<(const char *text) {
  AtLine();
  Printf("%s", text);
  return *this;
}

SQLTrace &SQLTrace::operator<<(int v) {
  AtLine();
  Printf("%d", v);
  return *this;
}

SQLTrace &SQLTrace::operator<<(unsigned v) {
  AtLine();
  Printf("%u", v);
  return *this;
}

SQLTrace &SQLTrace::operator<<(long v) {
  AtLine();
  Printf("%s", SQLInt64ToString(v));
  return *this;
}

SQLTrace &SQLTrace::operator<<(long long v) {
  AtLine();
  Printf("%s", SQLInt64ToString(v));
  return *this;
}

SQLTrace &SQLTrace::operator<<(double v) {
  AtLine();
  Printf("%lf", v);
  return *this;
}

SQLTrace &SQLTrace::operator<<(const void *p) {
  AtLine();
  Printf("%016" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  return *this;
}

SQLTrace &SQLTrace::operator<<(bool v) {
  AtLine();
  Printf("%s", v ? "True" : "False");
  return *this;
}

SQLTrace &SQLTrace::operator<<(SQLLogicValue v) {
  AtLine();
  const char *name = "<?>";
  // The trace header declares this enum without its enumerators, so the cases go by number; any
  // other value prints as "<?>".
  switch (int32_t(v)) {
    case 1: name = "FALSE"; break;
    case 2: name = "TRUE"; break;
    case 4: name = "UNKNOWN"; break;
  }
  Printf("%s", name);
  return *this;
}

SQLTrace &SQLTrace::EndLine() {
  // Called even when the line is empty, so a blank line still carries its indentation.
  AtLine();
  Printf("\n");
  at_line_start_ = 1;
  return *this;
}

void SQLInternalError(const char *file, int line, const char *format, ...) {
  char message[1036];
  va_list ap;
  va_start(ap, format);
  // A message longer than the buffer is cut, not overrun. It is formatted once and then serves
  // both the log and standard error.
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  Log_mesg_header("SQL", 0, file, line);
  Log_mesg_cont("%s\n", "SQL processor stopped. Internal error:");
  Log_mesg_cont("%s\n", message);
  Log_mesg_trailer();
  std::fprintf(stderr, "SQL processor stopped in file %s, line %d.\nInternal error:\n%s\n", file, line, message);
  std::abort();
}
