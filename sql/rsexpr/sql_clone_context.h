// SQLCloneContext: what a copy of a tree is made for. The cloner copies its subtree once per
// combination of company numbers with the company-number parameters it fixes: a company-number
// table placeholder and a company-variable text content whose parameter is listed become the
// table and the text of that company; every other node passes the context on unchanged.
#pragma once
#include <algorithm>
#include <utility>

#include "sql/rsexpr/sql_rs_types.h"

class SQLCloneContext {
 public:
  explicit SQLCloneContext(pSQLParameterList parameters) : parameters_(std::move(parameters)) {}

  const pSQLParameterList &Parameters() const { return parameters_; }
  // True when the context fixes this parameter (the same object).
  bool Fixes(const SQLParameter *parameter) const {
    return std::find(parameters_.begin(), parameters_.end(), parameter) != parameters_.end();
  }

 private:
  pSQLParameterList parameters_;
};

// Whether a clone context (or none) fixes the parameter.
inline bool SQLCloneFixes(const SQLCloneContext *ctx, const SQLParameter *parameter) {
  return ctx && ctx->Fixes(parameter);
}
