// The nullify row source (sql/rs/sql_rs_nullify.h): the nulling per row, and the messages that
// dissolve the node into a filter or remove it.
#include "sql/rs/sql_rs_nullify.h"

#include <utility>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_visitor.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"

// Passes the child's rows through one for one and puts NULL in a chosen set of columns wherever
// the condition is not TRUE. Preparation gives each nulled column a store of the node's own and
// lets the other columns share the child's stores; each fetch then fills only the own stores.
// Before that, pushed filters, groupings and projections reshape the tree. A message that makes
// the node superfluous moves its members into locals, destroys the node through self and returns
// what replaces it, so no member may be touched after that reset.
#define NULLIFY_MODULE "RowSource\\SQLRSNullify"

// Takes ownership of all three arguments. The column list and the condition must not be null,
// since the methods use them unchecked; the numbers in the list are zero-based child columns.
SQLRSNullify::SQLRSNullify(SQLRowSourcePtr child, std::unique_ptr<intList> columns, SQLRSSCSearchCondPtr condition)
    : child_(std::move(child)), columns_(std::move(columns)), condition_(std::move(condition)) {}

void SQLRSNullify::Stop(const char *message) {
  SQLRowSource::Unexpected(NULLIFY_MODULE, __LINE__, "SQLRSNullify", message);
}

// The nulled column numbers are not references and do not appear in the list, so renumbering the
// collected references leaves them as they were.
void SQLRSNullify::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  child_->GetColumnRefs(depth, mode, list);
  condition_->GetColumnRefs(depth, mode, list);
}

void SQLRSNullify::CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) {
  child_->CRefs2ParameterRefs(depth, columns, parameters);
  condition_->CRefs2ParameterRefs(depth, columns, parameters);
}

void SQLRSNullify::OptimizeNode() {
  child_->OptimizeNode();
  condition_ = SQLRSSCOptimize(std::move(condition_));
}

// Sorts the filter's conjuncts by what they do on a nulled row. One conjunct that cannot be TRUE
// there is enough to dissolve the node; otherwise the node stays and rest returns what must still
// be tested above it.
SQLRowSourcePtr SQLRSNullify::PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition,
                                         SQLRSSCSearchCondPtr &rest) {
  rest.reset();
  int32_t n = child_->GetNumCols();
  std::vector<bool> marked(size_t(n), false);
  for (int32_t c : *columns_)
    if (c >= 0 && c < n) marked[size_t(c)] = true;
  // Neighbouring nulled columns are merged into closed ranges: columns 2, 3 and 5 give [2,3] and
  // [5,5].
  SQLColumnIntervalList intervals;
  for (int32_t c = 0; c < n; ++c) {
    if (!marked[size_t(c)]) continue;
    if (!intervals.empty() && intervals.back().high == c - 1)
      intervals.back().high = c;
    else
      intervals.push_back({c, c});
  }
  SQLRSSCSearchCondList conjuncts, clean, rejecting, keeping;
  SQLRSSCAddToConjunction(std::move(condition), conjuncts);
  for (SQLRSSCSearchCondPtr &s : conjuncts) {
    pSQLRSSCColumnRefList refs;
    s->GetColumnRefs(0, 1, refs);
    bool nullified = false;
    for (SQLRSSCColumnRef *r : refs)
      nullified = nullified || (r->GetColumn() >= 0 && r->GetColumn() < n && marked[size_t(r->GetColumn())]);
    // A conjunct that reads no nulled column sees the same values above and below the node, so it
    // may move down.
    if (!nullified)
      clean.push_back(std::move(s));
    else if (!s->ValueOnNullifiedCols(0, intervals).Contains(SQL_TRUE))
      rejecting.push_back(std::move(s));
    else
      keeping.push_back(std::move(s));
  }
  if (rejecting.empty()) {
    SQLRSSCSearchCondPtr below;
    if (SQLRSSCSearchCondPtr c = SQLRSConjunction(clean))
      child_ = SQLRSSend(std::move(child_), &SQLRowSource::PushFilter, std::move(c), below);
    // What the child did not take joins the conjuncts that can be TRUE on NULLs and goes back to
    // the sender.
    if (below) keeping.push_back(std::move(below));
    rest = SQLRSConjunction(keeping);
    return self;
  }
  // A row whose nullified columns are NULL fails the filter: the node's rows that it nulls are
  // dropped, and the others pass unchanged.
  SQLRSSCSearchCondList all;
  for (SQLRSSCSearchCondList *l : {&rejecting, &keeping, &clean})
    for (SQLRSSCSearchCondPtr &s : *l) all.push_back(std::move(s));
  // Where the condition is TRUE the nulled columns equal the child's, so every conjunct can be
  // tested below. With column 2 nulled unless c0 = 1, the filter c2 > 5 becomes c0 = 1 AND c2 > 5
  // on the child.
  auto d = std::make_unique<SQLRSSCAnd>(std::move(condition_), SQLRSConjunction(all));
  SQLRSSCSearchCondPtr left;
  SQLRowSourcePtr child = SQLRSSend(std::move(child_), &SQLRowSource::PushFilter, std::move(d), left);
  self.reset();
  if (left) return std::make_unique<SQLRSFilter>(std::move(child), std::move(left));
  return child;
}

// Looks through any stack of nullify nodes to the first other operand; a null operand gives false.
bool SQLRSLiftsFilter(SQLRowSource *operand) {
  while (auto *nullify = dynamic_cast<SQLRSNullify *>(operand)) operand = nullify->Child();
  return dynamic_cast<SQLRSFilter *>(operand) != nullptr;
}

SQLRowSourcePtr SQLRSNullify::PullNullify(SQLRowSourcePtr self, std::unique_ptr<intList> &columns,
                                          SQLRSSCSearchCondPtr &condition) {
  columns = std::move(columns_);
  condition = std::move(condition_);
  SQLRowSourcePtr child = std::move(child_);
  self.reset();
  return child;
}

// The child would sort a nulled column by its values before the nulling, so such a key is refused.
// Other keys can go down, as the node keeps the row order.
bool SQLRSNullify::PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &mode) {
  for (const SQLSortSpec &k : *keys)
    for (int32_t c : *columns_)
      if (k.column == c) return false;
  return child_->PushSort(keys, mode);
}

// A grouping that reads a nulled column stays above. Otherwise the nulling cannot affect its
// result, and the node goes away whatever the child answers in accepted. COUNT_STAR reads no
// column, and the node does not change the number of rows.
SQLRowSourcePtr SQLRSNullify::PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &columns,
                                        std::unique_ptr<SQLRSGroupSpecList> &specs, int32_t &accepted) {
  std::vector<int32_t> read;
  for (const SQLRSGroupSpec &s : *specs) {
    switch (s.kind) {
      case SQLRSGroupSpec::GROUP_COLUMN:
        read.push_back(s.column);
        break;
      case SQLRSGroupSpec::SET_FUNCTION: {
        pSQLRSSCColumnRefList refs;
        s.argument->GetColumnRefs(0, 1, refs);
        for (SQLRSSCColumnRef *r : refs) read.push_back(r->GetColumn());
        break;
      }
      case SQLRSGroupSpec::COUNT_STAR:
        break;
      default:
        SQLInternalError(NULLIFY_MODULE, __LINE__, "Unexpected type");
    }
  }
  for (const SQLRSGroupCol &g : *columns) read.push_back(g.column);
  for (int32_t c : read)
    for (int32_t k : *columns_)
      if (c == k) {
        accepted = 0;
        return self;
      }
  SQLRowSourcePtr child = SQLRSSend(std::move(child_), &SQLRowSource::PushGroup, columns, specs, accepted);
  self.reset();
  return child;
}

// Duplicates are never reported as removed, because rows that differ in the child can become equal
// once nulled.
SQLRowSourcePtr SQLRSNullify::PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) {
  distinct = 0;
  int32_t n = child_->GetNumCols();
  std::vector<bool> marked(size_t(n), false);
  for (auto &e : list) {
    pSQLRSSCColumnRefList refs;
    e->GetColumnRefs(0, 1, refs);
    for (SQLRSSCColumnRef *r : refs)
      if (r->GetColumn() >= 0 && r->GetColumn() < n) marked[size_t(r->GetColumn())] = true;
  }
  // A nulled column that no expression reads needs no nulling; if none is left, the list goes down
  // unchanged and the node disappears.
  intList kept;
  for (int32_t c : *columns_)
    if (c >= 0 && c < n && marked[size_t(c)]) kept.push_back(c);
  *columns_ = kept;
  pSQLRSSCColumnRefList condition_refs;
  if (!columns_->empty()) {
    condition_->GetColumnRefs(0, 1, condition_refs);
    for (SQLRSSCColumnRef *r : condition_refs)
      if (r->GetColumn() >= 0 && r->GetColumn() < n) marked[size_t(r->GetColumn())] = true;
    // Expressions must be computed after the nulling, so the child is asked for bare columns only,
    // including those the condition reads. If the list reads 1 and 4, column 4 is nulled and the
    // condition reads 3, the child gets 1, 3, 4.
    list.clear();
    for (int32_t c = 0; c < n; ++c)
      if (marked[size_t(c)]) list.push_back(std::make_shared<SQLRSSCColumnRef>(0, c, *child_->GetColumnDescriptor(c)));
  }
  int32_t child_distinct = 0;
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::PushProject, list, child_distinct);
  if (columns_->empty()) {
    SQLRowSourcePtr child = std::move(child_);
    self.reset();
    return child;
  }
  // The condition and the nulled columns still carry the old numbers and must follow the child's
  // new layout. In the example, if the child delivers just that list, 3 becomes 1 and 4 becomes 2.
  std::vector<int32_t> map = SQLRSProjectionMap(list, n);
  if (!SQLRSRenumber(condition_refs, map))
    SQLInternalError(NULLIFY_MODULE, __LINE__, "Nullify condition column not delivered by the child");
  for (int32_t &c : *columns_) {
    if (map[size_t(c)] < 0) SQLInternalError(NULLIFY_MODULE, __LINE__, "Nullified column not delivered by the child");
    c = map[size_t(c)];
  }
  return self;
}

SQLRowSourcePtr SQLRSNullify::DoClone(SQLCloneContext *) const {
  throw SQLException("QP000", 215, "Unexpected message SQLRSNullify::DoClone");
}

void SQLRSNullify::DoPrepare(SQLPrepareContext &ctx) {
  child_->Prepare(ctx);
  int32_t n = child_->GetNumCols();
  {
    // The condition is prepared against the child's row, so it reads the values from before the
    // nulling.
    SQLPrepareContext::ScopedLevel level(ctx, SQLPrepareContext::RowOf(*child_), this);
    condition_->Prepare(ctx);
  }
  size_t k = columns_->size();
  // The own stores get their final number here, before their addresses are handed out; resizing
  // the vector later would leave those pointers dangling.
  own_.assign(k, SQLValueStore());
  element_counts_.assign(k, 0);
  sources_.assign(k, nullptr);
  column_stores_.assign(size_t(n), nullptr);
  for (size_t i = 0; i < k; ++i) {
    int32_t c = (*columns_)[i];
    if (c < 0 || c >= n) SQLInternalError(NULLIFY_MODULE, __LINE__, "Nullified column %d of %d", int(c), int(n));
    column_stores_[size_t(c)] = &own_[i];
    sources_[i] = child_->GetValueStoreAddr(c);
  }
  for (int32_t c = 0; c < n; ++c)
    if (!column_stores_[size_t(c)]) column_stores_[size_t(c)] = child_->GetValueStoreAddr(c);
}

int32_t SQLRSNullify::DoFetch() {
  if (child_->Fetch() == 0) return 0;
  if (first_row_) {
    for (size_t i = 0; i < own_.size(); ++i) {
      // Array lengths are taken from the first fetched row and kept for later ones; a count of 0
      // sends the column down the scalar path below.
      element_counts_[i] = sources_[i]->GetType() == SQL_ARRAY ? sources_[i]->GetLength() : 0;
      if (element_counts_[i] != 0) own_[i].SetArray(element_counts_[i]);
    }
    first_row_ = 0;
  }
  // UNKNOWN nulls the columns just as FALSE does. The one answer holds for all nulled columns and
  // for every element of an array.
  bool keep = condition_->Evaluate() == SQL_TRUE;
  for (size_t i = 0; i < own_.size(); ++i) {
    if (keep)
      own_[i].Assign(*sources_[i]);
    else if (element_counts_[i] == 0)
      own_[i].SetNull();
    else
      for (uint32_t e = 0; e < element_counts_[i]; ++e) own_[i].Element(e).SetNull();
  }
  return 1;
}

void SQLRSNullify::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SQLRSNullify(";
  t.Indent();
  t.EndLine();
  t << "Condition:";
  t.Indent();
  t.EndLine();
  condition_->Dump();
  t.Unindent();
  t.EndLine();
  t << "Nullify column ids:";
  for (int32_t c : *columns_) t << int(c) << " ";
  t.EndLine();
  t << "Child:";
  t.Indent();
  t.EndLine();
  child_->DumpColumnDescriptors();
  // Closes two levels, the child's and the node's own.
  t.Unindent();
  t.Unindent();
  t.EndLine();
  t << ")";
}

// The child and the condition are visited before the node itself, and only the child's result is
// returned.
int32_t SQLRSNullify::AcceptChildren(SQLVisitor &visitor) {
  int32_t r = child_->Accept(visitor);
  condition_->Accept(visitor);
  visitor.Visit(this);
  visitor.ReplaceTop(this);
  return r;
}
