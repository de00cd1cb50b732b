// The parameter references: descriptor, visit and dump.
#include "sql/rsexpr/sql_rssc_parameter_ref.h"

#include "sql/core/sql_trace.h"
#include "sql/core/sql_visitor.h"

// Everything the reference reports about itself is asked of the parameter at the time of the call,
// so it keeps no type or length of its own. Both dumps share DumpBody, which leaves the test of
// the trace flags to its callers.
void SQLRSSCParameterRef::Accept(SQLVisitor &visitor) { visitor.Visit(this); }

ColumnDescriptor SQLRSSCParameterRef::GetColumnDescriptor() {
  int32_t type = parameter_->GetDeclaredType();
  return ColumnDescriptor(type, "", parameter_->GetLength(), type == SQL_STRING ? 1 : 0,
                          ColumnDescriptor::EXEC_FIXED, ColumnDescriptor::NULLABLE, parameter_->GetArrayCount());
}

void SQLRSSCParameterRef::DumpBody() const {
  SQLTrace &trace = SQLTrace::Instance();
  trace << "ParameterRef(";
  trace.Indent();
  trace.EndLine();
  parameter_->Log();
  trace.Unindent();
  trace.EndLine();
  trace << ")";
}

void SQLRSSCParameterRef::Dump() const {
  if (SQLTrace::Instance().Flags() == 0) return;
  DumpBody();
}

void SQLRSSCCompnrParameterRef::Dump() const {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() == 0) return;
  // Runs straight into the shared body's text, so the trace reads CompnrParameterRef(.
  trace << "Compnr";
  DumpBody();
}
