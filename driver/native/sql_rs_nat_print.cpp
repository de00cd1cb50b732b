// The printers of the native SQL tree: the statement text in memory, and into the SQL trace.
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/native/sql_rs_nat_print.h"
#include "sql/core/sql_trace.h"

// Gathers text pieces in one growing buffer, or passes them to the trace; `capacity_` sizes the
// first allocation and so must stay declared before `buffer_`.
StringPrinter::StringPrinter() : buffer_(static_cast<char *>(std::malloc(capacity_))) {
  if (!buffer_) throw std::bad_alloc();
}

StringPrinter::~StringPrinter() { std::free(buffer_); }

void StringPrinter::Print(const char *text) {
  size_t n = std::strlen(text);
  if (n == 0) return;
  // Equality grows too, saving a byte for CString's NUL: 60 + 40 at capacity 100 grows to 240.
  if (length_ + n >= capacity_) {
    size_t grown = size_t(capacity_) + n + 100;
    // Lengths are 32-bit, so larger buffers are refused.
    if (grown > UINT32_MAX) throw std::bad_alloc();
    auto *bigger = static_cast<char *>(std::malloc(grown));
    if (!bigger) throw std::bad_alloc();
    std::memcpy(bigger, buffer_, length_);
    std::free(buffer_);
    buffer_ = bigger;
    capacity_ = uint32_t(grown);
  }
  std::memcpy(buffer_ + length_, text, n);
  length_ += uint32_t(n);
}

const char *StringPrinter::CString() {
  buffer_[length_] = '\0';
  return buffer_;
}

void LoggerPrinter::Print(const char *text) {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << text;
}
