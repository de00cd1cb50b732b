// The prepare context: the argument of every Prepare of an execution tree. It carries the
// statement's mode word and the levels of the rows being prepared: each level is the array of the
// value stores of one row (the current row of one query block) with the row source that describes
// its columns. A node whose expressions read a row pushes that row as a level, prepares them and
// pops it; a column reference of level L (0 its own row, -1 the enclosing block's, ...) reads the
// level L places below the top. Ten levels at most: pushing an eleventh, and reading a level or
// column outside what is pushed, throw SQLException QP000 (215) for the statement to report.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/core/sql_value_store.h"

class SQLRowSource;

// The level stack: the values arrays (owned; the stores are the row sources') with their counts,
// and the row sources of the same levels (not owned), each with its own top.
class CompnrParamValues {
 public:
  static constexpr int32_t kLevels = 10;

  CompnrParamValues() = default;
  CompnrParamValues(const CompnrParamValues &) = default;  // new arrays with the same pointers
  CompnrParamValues &operator=(const CompnrParamValues &) = default;

  void PushLevel(std::vector<SQLValueStore *> values);
  void PopLevel();
  void PushRowSource(SQLRowSource *rs);
  void PopRowSource();
  // Entry `column` of the values array `offset` levels below the values top (offset 0 or less).
  SQLValueStore *ValueStore(int32_t offset, int32_t column) const;
  // The row source `offset` levels below the row-source top.
  SQLRowSource *RowSource(int32_t offset) const;
  // The number of entries of the level `offset` below the values top.
  int32_t Count(int32_t offset) const;
  int32_t ValuesTop() const { return values_top_; }
  int32_t RowSourceTop() const { return rs_top_; }
  std::unique_ptr<CompnrParamValues> Clone() const { return std::make_unique<CompnrParamValues>(*this); }

 private:
  int32_t Level(int32_t top, int32_t offset) const;

  std::array<std::vector<SQLValueStore *>, kLevels> values_;
  std::array<SQLRowSource *, kLevels> row_sources_ = {};
  int32_t values_top_ = -1;
  int32_t rs_top_ = -1;
};

class SQLPrepareContext {
 public:
  // The mode word: 16 when the statement was parsed in ANSI mode (and for the text lookup), else 0.
  explicit SQLPrepareContext(int32_t mode) : mode_(mode) {}

  int32_t Mode() const { return mode_; }
  CompnrParamValues &Levels() { return levels_; }
  const CompnrParamValues &Levels() const { return levels_; }
  // A heap copy with the same mode and a copy of the levels (the cloner keeps one).
  std::unique_ptr<SQLPrepareContext> Clone() const { return std::make_unique<SQLPrepareContext>(*this); }

  // A row and the row source describing it pushed together, and popped together.
  void PushLevel(std::vector<SQLValueStore *> values, SQLRowSource *rs) {
    levels_.PushLevel(std::move(values));
    try {
      levels_.PushRowSource(rs);
    } catch (...) {
      levels_.PopLevel();
      throw;
    }
  }
  void PopLevel() {
    levels_.PopRowSource();
    levels_.PopLevel();
  }
  // The value stores of a row source's columns 0 .. GetNumCols - 1.
  static std::vector<SQLValueStore *> RowOf(SQLRowSource &rs);

  // A level pushed for the span of a scope: the row of `input` (its stores), described by `rs`;
  // popped on every way out.
  class ScopedLevel {
   public:
    ScopedLevel(SQLPrepareContext &ctx, std::vector<SQLValueStore *> values, SQLRowSource *rs) : ctx_(ctx) {
      ctx_.PushLevel(std::move(values), rs);
    }
    ~ScopedLevel() { ctx_.PopLevel(); }
    ScopedLevel(const ScopedLevel &) = delete;
    ScopedLevel &operator=(const ScopedLevel &) = delete;

   private:
    SQLPrepareContext &ctx_;
  };

 private:
  int32_t mode_;
  CompnrParamValues levels_;
};
