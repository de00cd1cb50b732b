// The row-source base: the traced public operations, the row limit and the time-out of Fetch and
// SkipRows, the attach and detach visits, the descriptor dump and the base's stops.
#include "sql/rsexpr/sql_row_source.h"

#include <ctime>
#include <exception>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_parameter.h"
#include "sql/rsexpr/sql_driver_slots.h"
#include "sql/rsexpr/sql_rs_visitors.h"

#define RS_MODULE "RowSource\\SQLRowSource"

namespace {

// The serial numbers of the process's row sources: the first is 1.
int32_t node_counter = 0;

// Wall-clock time, because deadlines are absolute seconds since 1970; the fraction of a second is
// dropped.
int64_t SystemSeconds() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t(now.tv_sec);
}

// Held as a pointer so that a test build can put in its own clock; every deadline check reads the
// time through it.
int64_t (*clock_now)() = SystemSeconds;

}  // namespace

int64_t SQLRSCurrentSeconds() { return clock_now(); }

#ifdef NTV_TEST_SEAMS
void sql_rs_clock_for_test(int64_t (*now)()) { clock_now = now ? now : SystemSeconds; }
#endif

// The number is taken before the body runs, so the constructor's own trace line already carries
// it.
SQLRowSource::SQLRowSource() : serial_number_(++node_counter) {
  if (TracingCalls()) (TraceLine() << "SQLRowSource constructor").EndLine();
}

SQLRowSource::~SQLRowSource() {
  if (TracingCalls()) (TraceLine() << "SQLRowSource destructor").EndLine();
}

// Only opens the line with the serial number. The caller adds its text and must finish with
// EndLine, and tests TracingCalls first so that nothing is written when call tracing is off.
SQLTrace &SQLRowSource::TraceLine() const {
  return SQLTrace::Instance() << "[" << serial_number_ << "]";
}

// Visits this node before its children. Attach, Close, the time-out and the buffer size all reach
// the tree through this walk.
int32_t SQLRowSource::Accept(SQLVisitor &visitor) {
  visitor.VisitRowSource(this);
  return AcceptChildren(visitor);
}

// Either of the first two steps may hand back a different node, so the result replaces the old
// pointer each time and OptimizeNode runs on the node that is finally the root.
SQLRowSourcePtr SQLRowSource::OptimizeSubtree(SQLRowSourcePtr node) {
  node = SQLRSSend(std::move(node), &SQLRowSource::SimplifyTree, nullptr);
  node = SQLRSSend(std::move(node), &SQLRowSource::Rewrite, nullptr, nullptr);
  node->OptimizeNode();
  return node;
}

// The cast is unchecked, so self must hold a row source. Ownership moves into the optimizer, which
// may delete this very object; no member may be touched after the call.
std::unique_ptr<SQLExecTree> SQLRowSource::Optimize(std::unique_ptr<SQLExecTree> self) {
  SQLRowSourcePtr me(static_cast<SQLRowSource *>(self.release()));
  return OptimizeSubtree(std::move(me));
}

// The state moves to PREPARED only when DoPrepare returns; a failure leaves it as it was and goes
// on to the caller.
void SQLRowSource::Prepare(SQLPrepareContext &ctx) {
  if (TracingCalls()) (TraceLine() << "SQLRowSource::Prepare()").EndLine();
  try {
    DoPrepare(ctx);
  } catch (...) {
    if (TracingCalls()) (TraceLine() << "SQLRowSource::Prepare() failed").EndLine();
    throw;
  }
  state_ = PREPARED;
}

// A failure partway through the walk can leave some nodes attached, so the whole tree is detached
// again before the error goes on. The state changes only on success.
void SQLRowSource::Attach(int32_t session_id) {
  if (TracingCalls())
    (TraceLine() << "SQLRowSource::Attach(SessionId = " << session_id << ")").EndLine();
  SQLAttachVisitor attach(session_id);
  try {
    Accept(attach);
  } catch (...) {
    // Undo what was attached; the attach failure is what the caller hears of.
    SQLDetachVisitor detach;
    // A second failure during the undo is swallowed here, so that the throw below passes on the
    // original attach error.
    try {
      Accept(detach);
    } catch (...) {
    }
    throw;
  }
  state_ = ATTACHED;
}

// The limit is kept for this node's own Fetch and also handed to DoSetMaxRows. A limit of 0 means
// that no row is delivered.
void SQLRowSource::SetMaxRows(int32_t limit) {
  if (TracingCalls()) (TraceLine() << "SQLRowSource::SetMaxRows(" << limit << ")").EndLine();
  max_rows_ = limit;
  DoSetMaxRows(limit);
}

// Unlike the row limit, the deadline is carried through the tree by a visitor.
void SQLRowSource::SetTimeOut(int64_t deadline) {
  if (TracingCalls())
    (TraceLine() << "SQLRowSource::SetTimeOut(" << long(deadline) << ")").EndLine();
  SQLSetTimeOutVisitor visitor(deadline);
  Accept(visitor);
}

void SQLRowSource::SetBufferSize(int32_t rows) {
  if (TracingCalls()) (TraceLine() << "SQLRowSource::SetBufferSize(" << rows << ")").EndLine();
  SQLRSSetBufferSizeVisitor visitor(rows);
  Accept(visitor);
}

// Both handlers only trace and rethrow; the first exists because an SQLException has a code,
// message and state to show.
int32_t SQLRowSource::Exec() {
  if (TracingCalls()) (TraceLine() << "SQLRowSource::Exec()").EndLine();
  try {
    DoExec();
  } catch (const SQLException &e) {
    if (TracingCalls())
      (TraceLine() << "SQLRowSource::Exec() failed " << e.Native() << " '" << e.Message() << "' " << e.SqlState())
          .EndLine();
    throw;
  } catch (...) {
    if (TracingCalls()) (TraceLine() << "SQLRowSource::Exec() failed").EndLine();
    throw;
  }
  if (TracingCalls()) (TraceLine() << "SQLRowSource::Exec() succeeded").EndLine();
  // Counting starts again with each successful execution, so a repeated Exec gets the full row
  // limit.
  fetch_count_ = 0;
  state_ = EXECUTED;
  return 0;
}

// The deadline second itself is still allowed: with deadline 100, a call at 100 goes on and one at
// 101 throws. Deadline 0 never expires.
void SQLRowSource::CheckTimeOut() {
  if (deadline_ == 0 || SQLRSCurrentSeconds() <= deadline_) return;
  if (TracingCalls()) (TraceLine() << "Reached TimeOut value" << ": no row").EndLine();
  throw SQLExVDBError(313);
}

// The short path for untraced fetching. TracedFetch repeats the same checks and counting, so a
// change to one must be made in the other too.
int32_t SQLRowSource::Fetch() {
  if (TracingCalls()) return TracedFetch();
  if (deadline_ != 0) CheckTimeOut();
  // With limit 3, the counts 0, 1 and 2 let DoFetch run and the fourth call returns 0 without
  // reaching it. A negative limit skips the test.
  if (max_rows_ >= 0 && fetch_count_ >= max_rows_) return 0;
  const int32_t row = DoFetch();
  // Reached only when DoFetch returns, so a fetch that throws is not counted.
  ++fetch_count_;
  return row;
}

// Does what Fetch does, with the outcome logged: the limit reached, a failure, the row's values,
// or no row.
int32_t SQLRowSource::TracedFetch() {
  SQLTrace &trace = SQLTrace::Instance();
  if (TracingCalls()) (TraceLine() << "SQLRowSource::Fetch()").EndLine();
  CheckTimeOut();
  if (max_rows_ >= 0 && fetch_count_ >= max_rows_) {
    if (TracingCalls()) (TraceLine() << "Reached MaxRows value " << max_rows_ << ": no row").EndLine();
    return 0;
  }
  int32_t row;
  try {
    row = DoFetch();
  } catch (...) {
    if (TracingCalls()) (TraceLine() << "SQLRowSource::Fetch() failed").EndLine();
    throw;
  }
  if (TracingCalls()) {
    // The value stores are logged only when a row came.
    if (row != 0) {
      (TraceLine() << "Row: ").EndLine();
      trace.Indent();
      int32_t n = DoGetNumCols();
      for (int32_t i = 0; i < n; ++i) {
        trace << i << ":";
        DoGetValueStoreAddr(i)->Log();
        trace.EndLine();
      }
      trace.Unindent();
    } else {
      (TraceLine() << "No rows").EndLine();
    }
  }
  ++fetch_count_;
  return row;
}

// A count of 0 or less skips nothing, but the deadline is still checked first.
int32_t SQLRowSource::SkipRows(int32_t count) {
  if (TracingCalls()) (TraceLine() << "SQLRowSource::SkipRows(" << count << ")").EndLine();
  CheckTimeOut();
  int32_t skipped = 0;
  if (count > 0) {
    try {
      skipped = DoSkipRows(count);
      // A negative answer from DoSkipRows asks for skipping by single fetches. These go through
      // Fetch, so the deadline and the row limit apply: straight after Exec, with limit 5 and
      // count 10, at most 5 rows are skipped.
      if (skipped < 0) {
        skipped = 0;
        while (skipped < count && Fetch() != 0) ++skipped;
      }
    } catch (...) {
      if (TracingCalls()) (TraceLine() << "SQLRowSource::SkipRows() failed").EndLine();
      throw;
    }
  }
  if (TracingCalls()) (TraceLine() << "Skipped: " << skipped).EndLine();
  return skipped;
}

// Goes back to ATTACHED, not PREPARED: the execution ends but the session stays.
void SQLRowSource::Break() {
  if (TracingCalls()) (TraceLine() << "SQLRowSource::Break()").EndLine();
  DoBreak();
  state_ = ATTACHED;
}

// A failure while detaching is traced and goes no further, and the state becomes PREPARED either
// way.
void SQLRowSource::Close() {
  if (TracingCalls()) (TraceLine() << "SQLRowSource::Close()").EndLine();
  SQLDetachVisitor detach;
  try {
    Accept(detach);
    // Brings out a failure the visitor kept during the walk, so that it reaches the trace below.
    detach.RethrowFirstFailure();
  } catch (...) {
    if (TracingCalls()) (TraceLine() << "SQLRowSource::Close() failed").EndLine();
  }
  state_ = PREPARED;
}

void SQLRowSource::DumpColumnDescriptors() {
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.Flags() != 0) trace << "[" << serial_number_ << "]";
  // The descriptor list depends on the dump flag, but Dump at the end is called whatever the flags
  // are.
  if (trace.IsSet(SQL_TRACE_DUMPS)) {
    trace << "Column descriptors:";
    trace.EndLine();
    trace.Indent();
    int32_t n = GetNumCols();
    for (int32_t i = 0; i < n; ++i) {
      trace << i << ": " << *GetColumnDescriptor(i);
      trace.EndLine();
    }
    trace.Unindent();
  }
  Dump();
}

// Takes the caller's module and line, so the report names the place of the stop and not this
// helper.
void SQLRowSource::Unexpected(const char *module, int line, const char *cls, const char *message) {
  SQLInternalError(module, line, "Unexpected message %s::%s", cls, message);
}

// Reaching this base body is an internal error, and the arguments passed by reference are left
// untouched.
SQLRowSourcePtr SQLRowSource::CreateLeftOuterJoin(SQLRowSourcePtr, int32_t, SQLRowSourcePtr &, SQLRSSCSearchCondPtr &,
                                                  int32_t &) {
  SQLInternalError(RS_MODULE, __LINE__, "Unexpected message CreateLeftOuterJoin(SQLRSFetch*)");
}

SQLRowSourcePtr SQLRowSource::CreateJoin(SQLRowSourcePtr, int32_t, SQLRowSourcePtr &, SQLRSSCSearchCondPtr &,
                                         int32_t &) {
  SQLInternalError(RS_MODULE, __LINE__, "Unexpected message CreateJoin(SQLRowSource*)");
}

SQLRowSourcePtr SQLRowSource::CreateConstLeftOuterJoin(SQLRowSourcePtr, SQLRSSCSearchCondPtr) {
  SQLInternalError(RS_MODULE, __LINE__, "Unexpected message CreateConstLeftOuterJoin()");
}

// Unlike the join stops above, this is a normal answer: null, with both inputs untouched and still
// owned by the caller.
SQLRowSourcePtr SQLRowSource::MergeUnionFetch(SQLRowSourcePtr &, SQLRowSourcePtr &, int32_t) { return nullptr; }

SQLRowSourcePtr SQLRowSource::MergeUnion(SQLRowSourcePtr &, SQLRowSourcePtr &, int32_t) { return nullptr; }

void SQLRowSource::createTokenString(SQLTokenString &, int32_t, pSQLOuterCRef2ParamList &) {
  Unexpected(RS_MODULE, __LINE__, "SQLRowSource", "createTokenString");
}

// The table is read on every call, so a body installed later takes effect for nodes that already
// exist. The class name is passed in because the base cannot tell which subclass is asking.
SQLRSNatSubquery *SQLRowSource::NatSubqueryStub(const char *cls, SQLRSNatExprStack *stack) {
  return sql_driver_slots().createNatSubquery(*this, cls, stack);
}

// Hands the columns, bindings and group through unchanged; with the shell's stop in the slot the
// call does not return.
QPSSubquery *SQLRowSource::QPSubqueryStub(const char *cls, SQLQDBColumnIdStack *columns,
                                          SQLRSFetchParameters *bindings, AlMemGroup *group) {
  return sql_driver_slots().createQPsubquery(*this, cls, columns, bindings, group);
}
