// Fixtures of the validated-tree tests: a recording object whose destructor logs its number, a
// search condition that dumps its name, small makers of constants and WHEN lists, and the dump.
#pragma once
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "sql/core/sql_trace.h"
#include "sql/rsexpr/tests/sql_rs_test_leaf.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/vt/sql_vtsc_case.h"
#include "sql/vt/sql_vtsc_conditions.h"
#include "sql/vt/sql_vtsc_const.h"

namespace ntv_test {

// Logs its number when it is destroyed, into a log the test keeps.
class SQLVTRecording : public SQLVTObject {
 public:
  SQLVTRecording(int n, std::shared_ptr<std::vector<int>> log) : n_(n), log_(std::move(log)) {}
  ~SQLVTRecording() override { log_->push_back(n_); }

 private:
  int n_;
  std::shared_ptr<std::vector<int>> log_;
};

// A leaf condition that writes the operations it is asked to `log` (when given): "<name>.<op>".
class SQLVTSCTestCond : public SQLVTSCLeafCond {
 public:
  explicit SQLVTSCTestCond(std::string name, std::vector<std::string> *log = nullptr)
      : name_(std::move(name)), log_(log) {}
  void Dump() const override { SQLTrace::Instance() << "TestCond(" << name_ << ")"; }
  SQLRSSCSearchCondPtr CreateRSSearchCond() override {
    Note("CreateRSSearchCond");
    return std::make_unique<SQLRSSCIsNull>(std::make_unique<SQLRSSCStringConst>(name_.c_str(), static_cast<uint32_t>(name_.size())));
  }
  void MapColumnIds(int32_t, const SQLColumnIdMappingList &) override { Note("MapColumnIds"); }
  void MapColumnNamesToIds(SQLVTScope &, SQLStatementContext &, int32_t, SQL_WHERE_USED *) override {
    Note("MapColumnNamesToIds");
  }
  void CheckArrays() override { Note("CheckArrays"); }
  void CheckTypes() override { Note("CheckTypes"); }

 private:
  void Note(const char *op) {
    if (log_) log_->push_back(name_ + "." + op);
  }
  std::string name_;
  std::vector<std::string> *log_;
};

// The dump, the parameters' ids written as N.
template <class E>
std::string DumpOf(const E &e) {
  SQLTraceCapture capture(1);
  e.Dump();
  std::string text = capture.Text();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return std::regex_replace(text, std::regex("id=[0-9]+"), "id=N");
}

inline SQLVTSCValueExprPtr Int(int32_t v) { return std::make_unique<SQLVTSCIntegerConst>(v); }

// WHEN clauses of value and result pairs; a result of nullptr stands for NULL.
inline std::unique_ptr<SQLVTSCCaseWhenClauseList> Whens(std::vector<std::pair<int32_t, const int32_t *>> pairs) {
  auto list = std::make_unique<SQLVTSCCaseWhenClauseList>();
  for (auto &[when, then] : pairs)
    list->Append(std::make_unique<SQLVTSCCaseWhenClause>(Int(when), then ? Int(*then) : SQLVTSCValueExprPtr()));
  return list;
}

}  // namespace ntv_test
