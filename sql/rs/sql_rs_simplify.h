// The optimizer's column usage and what its passes share. SimplifyTree hands each node an
// SQLRSSimplifyInfo: the columns of the node's result used above it, each with the data languages
// needed (a 64-bit mask, bit i language i) and whether its language indicator is (ColumnUsageInfo,
// a skip list from column to LanguageUsage; a null info: every column in every language).
// SQLSimplifyTreeVisitor adds what an expression or condition reads and simplifies the subquery
// trees it meets. The projection push-down's renumbering map serves the projection and the filter.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sql/core/sql_skip_list.h"
#include "sql/core/sql_visitor.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/rsexpr/sql_rs_types.h"

class SQLRSSCSearchCond;
class SQLRSSCValueExpr;

// The mask of every data language of the user environment: the n low bits.
uint64_t SQLAllLanguages();

struct LanguageUsage {
  uint64_t mask = 0;
  int32_t indicator = 0;  // 1: the column's language indicator is needed
};

class ColumnUsageInfo {
 public:
  using Map = SkipList<LanguageUsage>;

  ColumnUsageInfo();
  ColumnUsageInfo(const ColumnUsageInfo &) = delete;
  ColumnUsageInfo &operator=(const ColumnUsageInfo &) = delete;

  // Merges into the column's record: masks ORed, the indicator set when either has it.
  void Add(int32_t column, LanguageUsage usage);
  // The column's record; null when the column is not used.
  const LanguageUsage *Find(int32_t column);
  Map &Entries() { return *map_; }
  bool Empty() const { return map_->Empty(); }

  // The join's split: the columns from `first` on move into a new info, counted from 0 there;
  // MergeBack puts them back after the left side's, counted from `first` again.
  std::unique_ptr<ColumnUsageInfo> SplitFrom(int32_t first);
  void MergeBack(std::unique_ptr<ColumnUsageInfo> right, int32_t first);
  void Swap(ColumnUsageInfo &other) { map_.swap(other.map_); }

  // "ColumnUsageInfo: <column>:[<languages>[:langInd]],..." and the line end.
  void Dump();

 private:
  explicit ColumnUsageInfo(std::unique_ptr<Map> map) : map_(std::move(map)) {}
  std::unique_ptr<Map> map_;
};

class SQLRSSimplifyInfo {
 public:
  ColumnUsageInfo &Usage() { return usage_; }
  // The line "SQLRSSimplifyInfo:", then the usage one step deeper.
  void Dump();

 private:
  ColumnUsageInfo usage_;
};

// Adds each column its expression or condition reads at its own level to the target, in the
// languages of the visit's mask; the subqueries it meets are simplified (with a null info). A
// multi-language function of a column counts only its language (and LANGOF the indicator).
class SQLSimplifyTreeVisitor : public SQLVisitor {
 public:
  SQLSimplifyTreeVisitor(ColumnUsageInfo &target, uint64_t mask) : target_(target), mask_(mask) {}
  using SQLVisitor::Visit;
  bool DescendMLFunction() override { return false; }
  void Visit(SQLRSCloner *) override {}
  void Visit(SQLRSSCExists *exists) override;
  void Visit(SQLRSSCInSubquery *in) override;
  void Visit(SQLRSSCColumnRef *ref) override;
  void Visit(SQLRSSCScalarSubquery *subquery) override;
  void Visit(SQLRSSCMLOneLang *f) override;
  void Visit(SQLRSSCMLLangOf *f) override;
  void Visit(SQLRSSCMLCheckInLang *f) override;

 private:
  void AddLanguage(const SQLRSSCValueExpr &operand, int32_t language, int32_t indicator);
  ColumnUsageInfo &target_;
  uint64_t mask_;
};

// The usage of every column a condition reads, in every language.
void SQLRSAddConditionUsage(SQLRSSCSearchCond &condition, ColumnUsageInfo &target);

// Calls `used` for each output position below n that the info marks used, with its mask; every
// position with the all-languages mask when the info is null.
void SQLRSForUsedColumns(SQLRSSimplifyInfo *info, int32_t n, const std::function<void(int32_t, uint64_t)> &used);

// The trace line of a node's simplification under trace bit 0x1000: "[<serial>]<text><info or
// NULL><suffix>", then the info's dump when there is one.
void SQLRSSimplifyTrace(int32_t serial, const char *text, SQLRSSimplifyInfo *info, const char *suffix);

// The projection push-down's map over a receiver's old columns: -1, and for each position p of
// `list` holding a column reference of its own level, map[its column] = p.
std::vector<int32_t> SQLRSProjectionMap(const SQLRSSCValueExprRefPtrList &list, int32_t old_count);
// Renumbers the references through the map; false (nothing changed) when one has no entry.
bool SQLRSRenumber(const pSQLRSSCColumnRefList &refs, const std::vector<int32_t> &map);
// CRefs2ParameterRefs of an expression a list shares: a column reference gives way to a copy
// handed over; every other expression replaces its operands and stays the list's.
void SQLRSParameteriseShared(std::shared_ptr<SQLRSSCValueExpr> &e, int32_t depth, const intList &columns,
                             const pSQLParameterList &parameters);
