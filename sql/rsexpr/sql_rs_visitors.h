// The visitors of the row-source base, each built on the stack by the public operation that sends
// it: attach (session id, also kept by each text content), detach, time-out (deadline) and buffer size walk the tree and reach each
// row source, each fetch leaf's driver statement and the cloner; SQLIsVariableVisitor tells whether
// a tree or expression reads a row from outside itself. The detach visit goes on past a leaf that
// fails, so every other leaf is detached; the first failure is kept for its sender.
#pragma once
#include <cstdint>
#include <exception>

#include "sql/core/sql_visitor.h"

class SQLAttachVisitor : public SQLVisitor {
 public:
  explicit SQLAttachVisitor(int32_t session_id) : session_id_(session_id) {}
  using SQLVisitor::Visit;
  void VisitRowSource(SQLRowSource *rs) override;
  // A text content reads the text table in the session of its tree.
  void Visit(SQLRSSCTextContent *text) override;

 private:
  int32_t session_id_;
};

class SQLDetachVisitor : public SQLVisitor {
 public:
  using SQLVisitor::Visit;
  void VisitRowSource(SQLRowSource *rs) override;
  // Throws again what the first failing leaf threw, if any.
  void RethrowFirstFailure() const {
    if (first_failure_) std::rethrow_exception(first_failure_);
  }

 private:
  std::exception_ptr first_failure_;
};

class SQLSetTimeOutVisitor : public SQLVisitor {
 public:
  explicit SQLSetTimeOutVisitor(int64_t deadline) : deadline_(deadline) {}
  using SQLVisitor::Visit;
  void VisitRowSource(SQLRowSource *rs) override;

 private:
  int64_t deadline_;
};

class SQLRSSetBufferSizeVisitor : public SQLVisitor {
 public:
  explicit SQLRSSetBufferSizeVisitor(int32_t rows) : rows_(rows) {}
  using SQLVisitor::Visit;
  void VisitRowSource(SQLRowSource *rs) override;

 private:
  int32_t rows_;
};

class SQLIsVariableVisitor : public SQLVisitor {
 public:
  using SQLVisitor::Visit;
  void VisitRowSource(SQLRowSource *rs) override;
  void Visit(SQLRSSCColumnRef *ref) override;
  bool Flag() const { return flag_; }

 private:
  bool flag_ = false;
};

// Whether an expression yields one value for every row of an execution: no parameter, no column
// of its own block or one around it (a subquery's own columns do not count), no fetch leaf that
// is not constant at the depth it is met.
class SQLIsConstantVisitor : public SQLVisitor {
 public:
  using SQLVisitor::Visit;
  void VisitRowSource(SQLRowSource *rs) override;
  void Visit(SQLRSSCColumnRef *ref) override;
  void Visit(SQLRSSCParameterRef *) override { flag_ = false; }
  bool Flag() const { return flag_; }

 private:
  bool flag_ = true;
};
