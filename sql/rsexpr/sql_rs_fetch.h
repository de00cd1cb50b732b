// SQLRSFetch: the base of the fetch leaves, the row sources that get their rows from a database
// driver statement (the shell's network fetch, the driver's own leaves). It adds seven operations
// after the row source's, for the driver statement, the database instance and the dependence on
// outer rows; the attach, detach, time-out and buffer-size visits reach every leaf through them.
// SQLRSClonerSide: what those visits reach of the cloner, whose kept subtree no visit enters.
#pragma once
#include <cstdint>

#include "sql/rsexpr/sql_row_source.h"

class SQLRSFetch : public SQLRowSource {
 public:
  // The leaf takes the size itself (no visit, no trace).
  void SetBufferSize(int32_t rows) override = 0;

  virtual void SetTimeOutOnStmt(int64_t deadline) = 0;
  virtual bool OperatesOnThisDBInstance(const SQLDBInstance &instance) = 0;
  // The leaf's own instance (it keeps it).
  virtual SQLDBInstance *GetDBInstance() = 0;
  virtual void AttachStmt(int32_t session_id) = 0;
  virtual void DetachStmt() = 0;
  // True when the leaf reads a row outside the subtree seen at `depth`.
  virtual bool IsVariableAtDepth(int32_t depth) = 0;
  virtual bool IsConstantAtDepth(int32_t depth) = 0;
};

class SQLRSClonerSide {
 public:
  // The subtree the cloner clones (not visited by the cloner's AcceptChildren).
  virtual SQLRowSource *ClonedSubtree() = 0;
  // The session its clones are attached to: those made later, and those kept over a close.
  virtual void KeepSessionId(int32_t session_id) = 0;
  virtual void DetachClones() = 0;

 protected:
  ~SQLRSClonerSide() = default;
};
