// SQLRSSCSearchCond: the base of the run-time search conditions. For now it holds its two
// driver-only slots, answered through the build's table (createQPexprnode for each class; the
// base's createNatSearchCond stops naming SQLRSSCSearchCond); the evaluation, analysis and token
// protocol of the conditions joins it in its own slots before them.
#pragma once
#include <cstdint>
#include <memory>

#include "sql/rsexpr/sql_rs_types.h"

class SQLRSSCSearchCond {
 public:
  SQLRSSCSearchCond() = default;
  SQLRSSCSearchCond(const SQLRSSCSearchCond &) = delete;
  SQLRSSCSearchCond &operator=(const SQLRSSCSearchCond &) = delete;
  virtual ~SQLRSSCSearchCond() = default;

  // Driver-only: a node list of the driver's query processor, or null when the DBMS cannot take it.
  virtual QpNode *createQPexprnode(SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                                   AlMemGroup *group) = 0;
  // Driver-only: the native form.
  virtual std::shared_ptr<SQLRSNatSearchCond> createNatSearchCond(SQLRSNatExprStack *stack, int32_t word);

 protected:
  QpNode *QPExprNodeStub(const char *cls, SQLQDBColumnIdStack *columns, SQLRSFetchParameters *bindings,
                         AlMemGroup *group);
  std::shared_ptr<SQLRSNatSearchCond> NatSearchCondStub(const char *cls, SQLRSNatExprStack *stack, int32_t word);
};
