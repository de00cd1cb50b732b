// The SQL engine's trace (one object per process, writing to standard error) with its mask of
// trace bits, and the engine's stop on a state that no input reaches (SQLInternalError).
// The trace's resources are handed in by their owner (the database layer, a driver).
#pragma once
#include <cstdint>

#include "sql/core/sql_string.h"

// The bits of the trace mask, as the engine tests them.
enum : uint32_t {
  SQL_TRACE_TREES = 0x1,        // validated trees after parsing and resolution, select targets
  SQL_TRACE_CHOICES = 0x2,      // with 0x100: unsupported features, execution-tree choices, cloner
  SQL_TRACE_CALLS = 0x4,        // every public row-source call, rejected rows, re-prepare requests
  SQL_TRACE_CACHE = 0x40,       // statement cache, its size and efficiency
  SQL_TRACE_PACKETS = 0x80,     // every packet buffer sent to and received from a driver
  SQL_TRACE_DUMPS = 0x100,      // expressions and result column descriptors
  SQL_TRACE_INTERFACE = 0x400,  // with 0x800 (mask 0xC00): calls of the classic interface, statements
  SQL_TRACE_STATEMENT = 0x800,  // statement-method entries
  SQL_TRACE_SIMPLIFY = 0x1000,  // row-source tree simplification
};

// The three-valued logic value of the row sources (FALSE 1, TRUE 2, UNKNOWN 4), defined with them.
enum SQLLogicValue : int32_t;

// The trace. Each output first indents (3 blanks a level) when it begins a line; the first output
// of the process begins none, so it is not indented.
class SQLTrace {
 public:
  // The process's trace, made on first use with the mask of the resources handed in so far.
  static SQLTrace &Instance() {
    static SQLTrace *trace = new SQLTrace;  // lives to the end of the process
    return *trace;
  }
  // The mask of the resources handed in: vesk_sql_trace, with the engine bits of tt_sql_trace's
  // bits 020, 04000 and 040000 added when tt_sql_trace is at least 1.
  static uint32_t ComputeFlags();
  // Recomputes the process's mask (at logon and when vesk_sql_trace changes); 0.
  static int Refresh();

  SQLTrace();
  uint32_t Flags() const { return flags_; }
  bool IsSet(uint32_t mask) const { return (flags_ & mask) != 0; }
  int Depth() const { return depth_; }
  // Nothing written yet on the current line (after EndLine).
  bool AtLineStart() const { return at_line_start_ == 1; }
  void Indent() { ++depth_; }
  void Unindent() {
    if (depth_ >= 1) --depth_;
  }
  void ResetIndent() { depth_ = 0; }

  SQLTrace &operator<<(const SQLString &text);
  SQLTrace &operator<<(const char *text);
  SQLTrace &operator<<(int v);
  SQLTrace &operator<<(unsigned v);
  SQLTrace &operator<<(long v);
  SQLTrace &operator<<(long long v);
  SQLTrace &operator<<(double v);
  SQLTrace &operator<<(const void *p);  // every digit of the address
  SQLTrace &operator<<(bool v);         // "True" or "False"
  SQLTrace &operator<<(SQLLogicValue v);
  // A line feed; the next output begins a line.
  SQLTrace &EndLine();
  // printf-style output to standard error, without indentation.
  void Printf(const char *format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void AtLine();
  uint32_t flags_;
  int32_t depth_ = 0;
  int32_t at_line_start_ = 0;
};

// The owner's trace resources (octal values as read): the mask is computed from them.
void sql_trace_set_resources(int32_t vesk_sql_trace, int32_t tt_sql_trace);

// Stops the process on a state that no input reaches: the message to the log (keyword "SQL") and
// to standard error, then abort.
[[noreturn]] void SQLInternalError(const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
