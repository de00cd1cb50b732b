// The visits of the row-source base. A fetch leaf and the cloner are told apart from the other row
// sources as the visit reaches them (before their children), so that leaves of every build are met.
#include "sql/rsexpr/sql_rs_visitors.h"

#include "sql/rsexpr/sql_rs_fetch.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_text_content.h"

// The state changes before the driver statement is attached, so a leaf that throws is already
// ATTACHED; the detach visit that follows a failed attach puts it back to PREPARED.
void SQLAttachVisitor::VisitRowSource(SQLRowSource *rs) {
  rs->state_ = SQLRowSource::ATTACHED;
  if (auto *leaf = dynamic_cast<SQLRSFetch *>(rs)) leaf->AttachStmt(session_id_);
  if (auto *cloner = dynamic_cast<SQLRSClonerSide *>(rs)) cloner->KeepSessionId(session_id_);
}

void SQLAttachVisitor::Visit(SQLRSSCTextContent *text) { text->SetAttach(session_id_); }

void SQLDetachVisitor::VisitRowSource(SQLRowSource *rs) {
  // Set outside the try, so a leaf whose detach fails still ends up PREPARED.
  rs->state_ = SQLRowSource::PREPARED;
  try {
    if (auto *leaf = dynamic_cast<SQLRSFetch *>(rs)) leaf->DetachStmt();
    if (auto *cloner = dynamic_cast<SQLRSClonerSide *>(rs)) cloner->DetachClones();
  } catch (...) {
    // Swallowed here to let the visit go on; later failures are dropped.
    if (!first_failure_) first_failure_ = std::current_exception();
  }
}

void SQLSetTimeOutVisitor::VisitRowSource(SQLRowSource *rs) {
  rs->deadline_ = deadline_;
  if (auto *leaf = dynamic_cast<SQLRSFetch *>(rs)) leaf->SetTimeOutOnStmt(deadline_);
}

void SQLRSSetBufferSizeVisitor::VisitRowSource(SQLRowSource *rs) {
  if (auto *leaf = dynamic_cast<SQLRSFetch *>(rs)) leaf->SetBufferSize(rows_);
}

void SQLIsVariableVisitor::VisitRowSource(SQLRowSource *rs) {
  if (auto *leaf = dynamic_cast<SQLRSFetch *>(rs)) {
    if (leaf->IsVariableAtDepth(SubqueryDepth())) flag_ = true;
  } else if (auto *cloner = dynamic_cast<SQLRSClonerSide *>(rs)) {
    // The cloner's own AcceptChildren leaves this subtree out, so without this step its outer
    // references would go unnoticed.
    cloner->ClonedSubtree()->Accept(*this);
    Pop();
  }
}

void SQLIsVariableVisitor::Visit(SQLRSSCColumnRef *ref) {
  // Level 0 at depth 1 gives 1, a subquery's own column; level -1 there gives 0, a row from
  // outside.
  if (ref->GetLevel() + SubqueryDepth() <= 0) flag_ = true;
}

void SQLIsConstantVisitor::VisitRowSource(SQLRowSource *rs) {
  if (auto *leaf = dynamic_cast<SQLRSFetch *>(rs))
    if (!leaf->IsConstantAtDepth(SubqueryDepth())) flag_ = false;
}

// The flag is only ever cleared, so one such reference settles the answer.
void SQLIsConstantVisitor::Visit(SQLRSSCColumnRef *ref) {
  if (ref->GetLevel() + SubqueryDepth() < 1) flag_ = false;
}
