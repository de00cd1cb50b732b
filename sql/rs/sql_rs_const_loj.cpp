// The constant left outer join (sql/rs/sql_rs_const_loj.h): the fold into the child's fetch leaf,
// the condition moved into the child, and the NULL row of an execution without a passing row.
#include "sql/rs/sql_rs_const_loj.h"

#include <utility>

#include "sql/core/sql_token_string.h"
#include "sql/core/sql_visitor.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_nullify.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"

// Delivers the child rows that pass a condition, and one row of NULLs when an execution yields
// none. Rewrite first asks CombineJoin to fold the node into its child; if that fails it hands the
// condition down, so condition_ may be null and methods that read it test it first. At run time
// DoPrepare sets up own_, DoExec starts the child, and DoFetch fills own_. They share
// fetch_state_: 1 while no row has been delivered, 2 after a passing row, 0 before execution and
// after the end.
#define CONST_LOJ_MODULE "RowSource\\SQLRSConstLeftOuterJoin"

namespace {
// The constant side counts as one table, so a child of 998 tables can still fold and one of 999
// can't.
constexpr int32_t kMaxCombinedTables = 999;
}  // namespace

SQLRSConstLeftOuterJoin::SQLRSConstLeftOuterJoin(SQLRowSourcePtr child, SQLRSSCSearchCondPtr condition)
    : child_(std::move(child)), condition_(std::move(condition)) {}

void SQLRSConstLeftOuterJoin::Stop(const char *message) {
  SQLRowSource::Unexpected(CONST_LOJ_MODULE, __LINE__, "SQLRSConstLeftOuterJoin", message);
}

void SQLRSConstLeftOuterJoin::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  child_->GetColumnRefs(depth, mode, list);
  if (condition_) condition_->GetColumnRefs(depth, mode, list);
}

void SQLRSConstLeftOuterJoin::CRefs2ParameterRefs(int32_t depth, const intList &columns,
                                                  const pSQLParameterList &parameters) {
  child_->CRefs2ParameterRefs(depth, columns, parameters);
  if (condition_) condition_->CRefs2ParameterRefs(depth, columns, parameters);
}

SQLRowSourcePtr SQLRSConstLeftOuterJoin::SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) {
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSConstLeftOuterJoin: SQLRSSimplifyInfo (", info, ") (in)");
  // The columns the condition reads are added before the child simplifies itself, or the child
  // could drop a column still needed here.
  if (info && condition_) SQLRSAddConditionUsage(*condition_, info->Usage());
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::SimplifyTree, info);
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSConstLeftOuterJoin: SQLRSSimplifyInfo (", info, ") (out)");
  return self;
}

SQLRowSourcePtr SQLRSConstLeftOuterJoin::Rewrite(SQLRowSourcePtr self, const SQLHints *hints,
                                                 pSQLRSSCSearchCondList *filters) {
  std::unique_ptr<SQLDBInstance> instance;
  int32_t tables = 0, combined = 0;
  // On success CombineJoin has destroyed this node through self, so the branch below may touch
  // locals and arguments but no member. On failure now holds this node again and child_ is still
  // in place.
  SQLRowSourcePtr now = CombineJoin(std::move(self), instance, tables, filters, combined);
  if (combined) {
    instance.reset();
    return SQLRSSend(std::move(now), &SQLRowSource::Rewrite, hints, nullptr);
  }
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::Rewrite, hints, nullptr);
  if (condition_) {
    SQLRSSCSearchCondPtr rest;
    child_ = SQLRSSend(std::move(child_), &SQLRowSource::PushFilter, std::move(condition_), rest);
    // What the child refuses goes into a filter below this node. condition_ is then empty, and the
    // NULL row is still added above the filtering.
    if (rest) child_ = std::make_unique<SQLRSFilter>(std::move(child_), std::move(rest));
  }
  return now;
}

void SQLRSConstLeftOuterJoin::OptimizeNode() {
  child_->OptimizeNode();
  if (condition_) condition_ = SQLRSSCOptimize(std::move(condition_));
}

SQLRowSourcePtr SQLRSConstLeftOuterJoin::CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance,
                                                     int32_t &tables, pSQLRSSCSearchCondList *filters,
                                                     int32_t &combined) {
  int32_t c = 0, f = 0;
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::CombineJoin, instance, c, filters, f);
  // A database that takes bare operands only would need the child's filter lifted above the fold,
  // where as a nullification it keeps every row the filter drops, nulled, beside the passing ones:
  // such a node stays in the shell.
  if (f == 1 && instance && c + 1 <= kMaxCombinedTables &&
      (instance->nested_operands || !SQLRSLiftsFilter(child_.get()))) {
    combined = 1;
    tables = c + 1;
    SQLRowSourcePtr r = SQLRSSend(std::move(child_), &SQLRowSource::CreateConstLeftOuterJoin, std::move(condition_));
    self.reset();
    return r;
  }
  // The child may have named a database although the fold failed; clearing it keeps the caller
  // from seeing one for a node that was not combined. child_ keeps whatever node the child's own
  // attempt returned.
  instance.reset();
  combined = 0;
  return self;
}

SQLRowSourcePtr SQLRSConstLeftOuterJoin::PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list,
                                                     int32_t &distinct) {
  distinct = 0;
  pSQLRSSCColumnRefList refs;
  int32_t n = child_->GetNumCols();
  if (condition_) {
    condition_->GetColumnRefs(0, 1, refs);
    std::vector<bool> delivered(size_t(n), false), needed(size_t(n), false);
    for (auto &e : list)
      if (e->IsColumnRef()) {
        int32_t c = static_cast<const SQLRSSCColumnRef &>(*e).GetColumn();
        if (c >= 0 && c < n) delivered[size_t(c)] = true;
      }
    for (SQLRSSCColumnRef *r : refs)
      if (r->GetColumn() >= 0 && r->GetColumn() < n) needed[size_t(r->GetColumn())] = true;
    // Missing condition columns go to the end, so the positions the caller asked for stand. With
    // list {c2} and a condition on c0 and c2 the list becomes {c2, c0}, and the condition's
    // references change from 2 to 0 and from 0 to 1.
    for (int32_t c = 0; c < n; ++c)
      if (needed[size_t(c)] && !delivered[size_t(c)])
        list.push_back(std::make_shared<SQLRSSCColumnRef>(0, c, *GetColumnDescriptor(c)));
  }
  int32_t child_distinct = 0;
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::PushProject, list, child_distinct);
  if (condition_ && !SQLRSRenumber(refs, SQLRSProjectionMap(list, n)))
    SQLInternalError(CONST_LOJ_MODULE, __LINE__, "Join condition column not delivered by the child");
  // DoGetColumnDescriptor refills its cache only when the count differs, so a projection onto as
  // many columns as before would otherwise keep the old descriptors.
  descriptors_.clear();
  return self;
}

void SQLRSConstLeftOuterJoin::createTokenString(SQLTokenString &tokens, int32_t level,
                                                pSQLOuterCRef2ParamList &outer_refs) {
  tokens.AppendToken(SQLNWTRSConstLeftOuterJoin);
  if (condition_)
    condition_->createTokenString(tokens, level, outer_refs);
  else
    tokens.AppendToken(SQLNWTNull);
  child_->createTokenString(tokens, level, outer_refs);
}

SQLRowSourcePtr SQLRSConstLeftOuterJoin::DoClone(SQLCloneContext *ctx) const {
  SQLRowSourcePtr child = child_->Clone(ctx);
  return std::make_unique<SQLRSConstLeftOuterJoin>(std::move(child), condition_ ? condition_->Clone(ctx) : nullptr);
}

void SQLRSConstLeftOuterJoin::DoPrepare(SQLPrepareContext &ctx) {
  child_->Prepare(ctx);
  int32_t n = child_->GetNumCols();
  if (condition_) {
    // The condition reads the child's stores, not own_, so DoFetch can test a row before copying
    // it.
    SQLPrepareContext::ScopedLevel level(ctx, SQLPrepareContext::RowOf(*child_), this);
    condition_->Prepare(ctx);
  }
  own_.assign(size_t(n), SQLValueStore());
  child_stores_.clear();
  for (int32_t c = 0; c < n; ++c) {
    child_stores_.push_back(child_->GetValueStoreAddr(c));
    SQLRSStartStore(own_[size_t(c)], *child_->GetColumnDescriptor(c));
  }
}

const ColumnDescriptor *SQLRSConstLeftOuterJoin::DoGetColumnDescriptor(int32_t column) {
  int32_t n = child_->GetNumCols();
  if (descriptors_.size() != size_t(n)) {
    descriptors_.clear();
    for (int32_t c = 0; c < n; ++c) {
      descriptors_.push_back(*child_->GetColumnDescriptor(c));
      // Any column can be NULL in the added row, even one the child declares as not nullable.
      descriptors_.back().nullSpec = ColumnDescriptor::NULLABLE;
    }
  }
  return &descriptors_[size_t(column)];
}

int32_t SQLRSConstLeftOuterJoin::DoFetch() {
  // After the end the child has been broken off, so further calls must return 0 without fetching
  // from it.
  if (fetch_state_ == 0) return 0;
  while (child_->Fetch() != 0) {
    if (condition_ && condition_->Evaluate() != SQL_TRUE) continue;
    for (size_t i = 0; i < own_.size(); ++i) own_[i].Assign(*child_stores_[i]);
    fetch_state_ = 2;
    return 1;
  }
  child_->Break();
  // State 1 here means that no row has passed. Three child rows all rejected give the returns 1
  // (the NULL row), 0; two passing rows give 1, 1, 0.
  bool none = fetch_state_ == 1;
  if (none)
    for (SQLValueStore &s : own_) SQLRSSetNull(s);
  fetch_state_ = 0;
  return none ? 1 : 0;
}

void SQLRSConstLeftOuterJoin::DoBreak() {
  // In state 0 the child either was not executed or has already been broken off by DoFetch, so it
  // is left alone.
  if (fetch_state_ == 1 || fetch_state_ == 2) child_->Break();
  if (condition_) condition_->Reset();
  fetch_state_ = 0;
}

void SQLRSConstLeftOuterJoin::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SQLRSConstLeftOuterJoin(";
  t.Indent();
  t.EndLine();
  t << "ChildRS: ";
  child_->DumpColumnDescriptors();
  t.EndLine();
  t << "Join condition: ";
  if (condition_)
    condition_->Dump();
  else
    t << "-- none --";
  t.EndLine();
  t.Unindent();
  t << ")";
}

int32_t SQLRSConstLeftOuterJoin::AcceptChildren(SQLVisitor &visitor) {
  int32_t r = child_->Accept(visitor);
  visitor.Visit(this);
  visitor.ReplaceTop(this);
  if (condition_) condition_->Accept(visitor);
  return r;
}
