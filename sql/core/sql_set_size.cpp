// The trace line of a select target.
#include "sql/core/sql_set_size.h"

void SQLSelectTarget::Log() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  trace << (name ? name : "<NULL>");
  if (derived) trace << " (derived)";
}
