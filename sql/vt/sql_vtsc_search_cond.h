// SQLVTSCSearchCond: the base of the validated search conditions. For now its least form: the
// destructor and the dump, all a WHEN clause of a searched CASE needs; the conditions' protocol
// (row-source conversion, renumbering, resolution, the extractions, the checks, the conjunct and
// disjunct walks) joins it with the conditions.
#pragma once
#include <memory>

#include "sql/vt/sql_vt_object.h"

class SQLVTSCSearchCond : public SQLVTObject {
 public:
  SQLVTSCSearchCond() = default;
  SQLVTSCSearchCond(const SQLVTSCSearchCond &) = delete;
  SQLVTSCSearchCond &operator=(const SQLVTSCSearchCond &) = delete;
  ~SQLVTSCSearchCond() override = default;

  // On the SQL trace.
  virtual void Dump() const = 0;
};
using SQLVTSCSearchCondPtr = std::unique_ptr<SQLVTSCSearchCond>;
