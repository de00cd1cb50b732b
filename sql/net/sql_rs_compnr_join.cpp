// The company-number join (sql/net/sql_rs_compnr_join.h).
#include "sql/net/sql_rs_compnr_join.h"

#include "sql/core/sql_parameter.h"
#include "sql/net/sql_rs_cloner.h"

// Makes the right side of the join repeatable by wrapping it in a cloner fed from the left row.
// The public constructor does the wrapping and delegates to the tagged one, which ties each
// parameter to its left column. DoClone calls the tagged one directly, because its right child is
// a copied cloner already and must not be wrapped twice. The parameters are borrowed, and a copy
// goes on using the same ones.
SQLRSCompnrJoin::SQLRSCompnrJoin(int32_t join_type, SQLRowSourcePtr left, SQLRowSourcePtr right,
                                 SQLRSSCSearchCondPtr condition, const pSQLParameterList &parameters,
                                 SQLParameter *further, const intList &columns)
    : SQLRSCompnrJoin(Wrapped{}, join_type, std::move(left),
                      std::make_unique<SQLRSCloner>(std::move(right), parameters, further), std::move(condition),
                      parameters, further, columns) {}

SQLRSCompnrJoin::SQLRSCompnrJoin(Wrapped, int32_t join_type, SQLRowSourcePtr left, SQLRowSourcePtr cloner,
                                 SQLRSSCSearchCondPtr condition, const pSQLParameterList &parameters,
                                 SQLParameter *further, const intList &columns)
    : SQLRSJoin(join_type, std::move(left), std::move(cloner), std::move(condition)),
      columns_(columns),
      compnr_parameters_(parameters),
      further_(further) {
  // Pairs by position and ends with the shorter list: with three parameters and two columns, the
  // third is neither described nor registered.
  for (size_t k = 0; k < parameters.size() && k < columns.size(); ++k) {
    parameters[k]->Describe(SQL_INTEGER, 0, 1);
    AddForeignParameter(parameters[k], columns[k]);
  }
}

SQLRowSourcePtr SQLRSCompnrJoin::DoClone(SQLCloneContext *ctx) const {
  SQLRowSourcePtr left = CloneLeft(ctx);
  SQLRowSourcePtr right = CloneRight(ctx);
  return std::unique_ptr<SQLRSCompnrJoin>(new SQLRSCompnrJoin(Wrapped{}, JoinType(), std::move(left), std::move(right),
                                                              CloneCondition(ctx), compnr_parameters_, further_,
                                                              columns_));
}

// Stops at the shorter list as the constructor does, so only pairs that were registered are
// traced.
void SQLRSCompnrJoin::DumpExtra() {
  SQLTrace &t = SQLTrace::Instance();
  for (size_t k = 0; k < columns_.size() && k < compnr_parameters_.size(); ++k) {
    t << "ColumnId: " << int(columns_[k]) << " Parameter: ";
    compnr_parameters_[k]->Log();
    t.EndLine();
  }
}
