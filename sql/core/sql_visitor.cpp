// The visitor's row-source stack: pushes and pops checked against its ten entries.
#include "sql/core/sql_visitor.h"

#include "sql/core/sql_exception.h"

namespace {

[[noreturn]] void StackFault(const char *what) {
  throw SQLException("QP000", 215, what);
}

}  // namespace

void SQLVisitor::Push(SQLRowSource *rs) {
  if (stack_count_ >= kStackSize) StackFault("Query nested too deeply: a visitor keeps at most 10 row sources");
  stack_[stack_count_++] = rs;
}

void SQLVisitor::Pop() {
  if (stack_count_ <= 0) StackFault("Visitor stack empty at a pop");
  --stack_count_;
}

void SQLVisitor::ReplaceTop(SQLRowSource *rs) {
  Pop();
  Push(rs);
}
