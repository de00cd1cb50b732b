// SQLRSCompnrJoin: a join whose right side runs per company. Its right child is wrapped in a
// cloner; the left row's company-number columns feed integer parameters, with which the cloner
// runs the right side for the companies they name. It executes as the join does, never combines
// into one fetch, and draws no conclusion from the right side about NULL columns or order.
#pragma once
#include <cstdint>
#include <vector>

#include "sql/rs/sql_rs_join.h"

class SQLRSCompnrJoin : public SQLRSJoin {
 public:
  // `parameters` (not owned, made INTEGER here) receive the left join columns `columns`, in order;
  // `further` goes to the cloner.
  SQLRSCompnrJoin(int32_t join_type, SQLRowSourcePtr left, SQLRowSourcePtr right, SQLRSSCSearchCondPtr condition,
                  const pSQLParameterList &parameters, SQLParameter *further, const intList &columns);

  bool RejectsAllOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override { return false; }
  bool PushSort(std::unique_ptr<SQLSortSpecList> &, int32_t &) override { return false; }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &, int32_t &, pSQLRSSCSearchCondList *,
                              int32_t &combined) override {
    combined = 0;
    return self;
  }

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override;
  const char *DumpName() const override { return "SQLRSCompnrJoin("; }
  void DumpExtra() override;

 private:
  // The copy's constructor: the right child is a cloner already.
  struct Wrapped {};
  SQLRSCompnrJoin(Wrapped, int32_t join_type, SQLRowSourcePtr left, SQLRowSourcePtr cloner,
                  SQLRSSCSearchCondPtr condition, const pSQLParameterList &parameters, SQLParameter *further,
                  const intList &columns);

  intList columns_;
  pSQLParameterList compnr_parameters_;
  SQLParameter *further_;
};
