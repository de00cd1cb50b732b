// The join row source (sql/rs/sql_rs_join.h): the nested loops and the FULL join's buffer, the
// combination into one fetch leaf, the parameterised condition and the push-downs.
#include "sql/rs/sql_rs_join.h"

#include <utility>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_text.h"
#include "sql/core/sql_token_string.h"
#include "sql/core/sql_visitor.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_nullify.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"

// Joins two row sources, either by folding both into one fetch leaf of a single database instance
// or by running the join itself. Rewrite tries the fold first; when it fails, the condition of a
// join other than FULL becomes a parameterised filter on the inner side, which is executed again
// for each driving row. Join columns number the left child's first, then the right's from nl on,
// and most methods translate between that numbering and the right child's own. Prepare wires the
// value stores, Exec opens the driving side and Fetch steps through fetch_state_.
#define JOIN_MODULE "RowSource\\SQLRSJoin"

namespace {
// A combined subtree joins at most this many tables.
constexpr int32_t kMaxCombinedTables = 999;
}  // namespace

// An array store keeps its shape: its elements are set to NULL one by one, so a later Assign or
// read still finds an array of the same length.
void SQLRSSetNull(SQLValueStore &store) {
  if (store.GetType() == SQL_ARRAY) {
    for (uint32_t e = 0; e < store.GetLength(); ++e) store.Element(e).SetNull();
    return;
  }
  store.SetNull();
}

// Gives a store the shape its column needs before the first row: a depth below 2 means a single
// value, anything larger an array of that many elements.
void SQLRSStartStore(SQLValueStore &store, const ColumnDescriptor &column) {
  if (column.depth < 2)
    store.SetNull();
  else
    store.SetArray(uint32_t(column.depth));
}

// Changes the references in place, so the expression that owns them is renumbered too. With nl =
// 3, a delta of -3 turns join column 4 into column 1 of the right child.
void SQLRSShift(const pSQLRSSCColumnRefList &refs, int32_t delta) {
  for (SQLRSSCColumnRef *r : refs) r->SetColumn(r->GetColumn() + delta);
}

// Works on a clone, so the caller's expression keeps its numbering even where other lists share
// it.
std::shared_ptr<SQLRSSCValueExpr> SQLRSShifted(const SQLRSSCValueExpr &e, int32_t delta) {
  std::shared_ptr<SQLRSSCValueExpr> copy(e.Clone(nullptr));
  pSQLRSSCColumnRefList refs;
  copy->GetColumnRefs(0, 1, refs);
  SQLRSShift(refs, delta);
  return copy;
}

// Empties the list in each case. No conjunct gives null, a single one comes back as itself without
// an AND around it, and two or more are wrapped in one AND.
SQLRSSCSearchCondPtr SQLRSConjunction(SQLRSSCSearchCondList &list) {
  SQLRSSCSearchCondPtr c;
  if (list.size() == 1)
    c = std::move(list.front());
  else if (!list.empty())
    c = std::make_unique<SQLRSSCAnd>(std::move(list));
  list.clear();
  return c;
}

// The status descriptor describes the extra INTEGER column that a FULL join appends to each
// buffered right row to record whether the row has found a match.
SQLRSJoin::SQLRSJoin(int32_t join_type, SQLRowSourcePtr left, SQLRowSourcePtr right, SQLRSSCSearchCondPtr condition)
    : join_type_(join_type),
      left_(std::move(left)),
      right_(std::move(right)),
      condition_(std::move(condition)),
      status_descriptor_(SQL_INTEGER, "status", 0, 0, ColumnDescriptor::FIXED, 1, 1) {}

SQLRSJoin::~SQLRSJoin() {
  if (buffer_) buffer_->Clear();
}

void SQLRSJoin::Stop(const char *message) { SQLRowSource::Unexpected(JOIN_MODULE, __LINE__, "SQLRSJoin", message); }

void SQLRSJoin::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  left_->GetColumnRefs(depth, mode, list);
  right_->GetColumnRefs(depth, mode, list);
  if (condition_) condition_->GetColumnRefs(depth, mode, list);
}

// A row source that rejects everything delivers no rows. An INNER join is empty as soon as one
// side is; a LEFT or RIGHT join only when its preserved side is, since an empty nullable side
// still yields rows padded with NULLs; a FULL join needs both sides empty.
bool SQLRSJoin::RejectsAllOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  switch (join_type_) {
    case INNER:
      return left_->RejectsAllOnNullifiedCols(depth, intervals) || right_->RejectsAllOnNullifiedCols(depth, intervals);
    case LEFT:
      return left_->RejectsAllOnNullifiedCols(depth, intervals);
    case RIGHT:
      return right_->RejectsAllOnNullifiedCols(depth, intervals);
    default:
      return left_->RejectsAllOnNullifiedCols(depth, intervals) && right_->RejectsAllOnNullifiedCols(depth, intervals);
  }
}

void SQLRSJoin::CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) {
  left_->CRefs2ParameterRefs(depth, columns, parameters);
  right_->CRefs2ParameterRefs(depth, columns, parameters);
  if (condition_) condition_->CRefs2ParameterRefs(depth, columns, parameters);
}

SQLRowSourcePtr SQLRSJoin::SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) {
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSJoin: SQLRSSimplifyInfo (", info, ") (in)");
  if (!info) {
    // Every column is used: both sides see every column too.
    left_ = SQLRSSend(std::move(left_), &SQLRowSource::SimplifyTree, nullptr);
    right_ = SQLRSSend(std::move(right_), &SQLRowSource::SimplifyTree, nullptr);
    SQLRSSimplifyTrace(SerialNumber(), "SQLRSJoin: SQLRSSimplifyInfo (", info, ") (out)");
    return self;
  }
  // The condition's columns are marked before the split, or a child could treat a column as unused
  // that only the join condition reads.
  if (condition_) SQLRSAddConditionUsage(*condition_, info->Usage());
  int32_t nl = left_->GetNumCols();
  SQLRSSimplifyInfo right;
  // Usage from column nl on is split off for the right child, and `info` keeps the left part.
  // After both calls the right part is swapped back and merged at the same nl, so the caller gets
  // one record in join numbering again.
  std::unique_ptr<ColumnUsageInfo> split = info->Usage().SplitFrom(nl);
  right.Usage().Swap(*split);
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSJoin: SQLRSSimplifyInfo (", info, ") (left)");
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSJoin: SQLRSSimplifyInfo (", &right, ") (right)");
  left_ = SQLRSSend(std::move(left_), &SQLRowSource::SimplifyTree, info);
  right_ = SQLRSSend(std::move(right_), &SQLRowSource::SimplifyTree, &right);
  right.Usage().Swap(*split);
  info->Usage().MergeBack(std::move(split), nl);
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSJoin: SQLRSSimplifyInfo (", info, ") (out)");
  return self;
}

// Combination is tried on the whole subtree before the children are rewritten, as a child
// rewritten on its own could no longer be merged with its sibling. CombineJoin may also have
// turned a LEFT join into an INNER one, even where it did not combine, so the join type is read
// only afterwards.
SQLRowSourcePtr SQLRSJoin::Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) {
  std::unique_ptr<SQLDBInstance> instance;
  int32_t tables = 0, combined = 0;
  SQLRowSourcePtr now = CombineJoin(std::move(self), instance, tables, filters, combined);
  // A combined result can be a new node that has replaced this one, so from here on only `now` is
  // used and no member is touched.
  if (combined) {
    instance.reset();
    return SQLRSSend(std::move(now), &SQLRowSource::Rewrite, hints, nullptr);
  }
  left_ = SQLRSSend(std::move(left_), &SQLRowSource::Rewrite, hints, nullptr);
  right_ = SQLRSSend(std::move(right_), &SQLRowSource::Rewrite, hints, nullptr);
  // A FULL join keeps its condition: its right rows are read once into a buffer, not executed
  // again per left row, and the condition must be evaluated against each buffered row to mark the
  // matches.
  if (condition_ && join_type_ != FULL) Parameterise();
  return now;
}

// parameters_ and parameter_columns_ run in parallel: entry k of the second is the join column
// whose value feeds entry k of the first. Parameters made here are also held in owned_parameters_,
// which keeps the raw pointers valid for the life of the join.
void SQLRSJoin::AddParameter(const ColumnDescriptor &column, int32_t join_column) {
  auto p = std::make_unique<SQLParameter>();
  p->Describe(column.type, column.length, column.depth);
  parameters_.push_back(p.get());
  parameter_columns_.push_back(join_column);
  owned_parameters_.push_back(std::move(p));
}

// Feeds a parameter that belongs to someone else from a join column. It is not entered in
// owned_parameters_, so its owner must keep it alive as long as this join fetches.
void SQLRSJoin::AddForeignParameter(SQLParameter *parameter, int32_t column) {
  parameters_.push_back(parameter);
  parameter_columns_.push_back(column);
}

// Turns the join condition into a filter of the inner side. With nl = 3 and the condition c1 = c4,
// c1 is a driving column and becomes a parameter, while c4 becomes column 1 of the right child.
// condition_ is null afterwards, so DoFetch takes each row the inner side returns as a match.
void SQLRSJoin::Parameterise() {
  int32_t nl = left_->GetNumCols();
  int32_t first = join_type_ == RIGHT ? nl : 0;
  int32_t count = Driving().GetNumCols();
  pSQLRSSCColumnRefList refs, inner;
  condition_->GetColumnRefs(0, 1, refs);
  for (SQLRSSCColumnRef *r : refs) {
    int32_t c = r->GetColumn();
    if (c >= first && c < first + count)
      AddParameter(*Driving().GetColumnDescriptor(c - first), c);
    else
      inner.push_back(r);
  }
  // The replacement goes by join column numbers and must come before the shift: if c4 were already
  // renumbered to 1, it would look like driving column 1 and be replaced as well.
  condition_->CRefs2ParameterRefs(0, parameter_columns_, parameters_);
  if (join_type_ != RIGHT) SQLRSShift(inner, -nl);
  SQLRowSourcePtr &slot = join_type_ == RIGHT ? left_ : right_;
  SQLRSSCSearchCondPtr rest;
  slot = SQLRSSend(std::move(slot), &SQLRowSource::PushFilter, std::move(condition_), rest);
  // What the inner child does not accept is filtered directly above it, still inside the inner
  // side. Filtering above an outer join instead would drop rows that have to come back with NULLs.
  if (rest) slot = std::make_unique<SQLRSFilter>(std::move(slot), std::move(rest));
}

void SQLRSJoin::OptimizeNode() {
  left_->OptimizeNode();
  right_->OptimizeNode();
  if (condition_) condition_ = SQLRSSCOptimize(std::move(condition_));
}

// Works bottom up: both children combine first, then this join decides whether their results fit
// into one leaf. On success `combined` is 1, and `instance` and `tables` describe the leaf to the
// join above. On refusal the node stays, with children that may have been combined or replaced on
// their own.
SQLRowSourcePtr SQLRSJoin::CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance,
                                       int32_t &tables, pSQLRSSCSearchCondList *filters, int32_t &combined) {
  int32_t nl = left_->GetNumCols(), nr = right_->GetNumCols();
  // Each filter is evaluated with the right columns (with nl = 3 and nr = 2, the closed interval 3
  // to 4) taken as NULL. If the conjunction cannot be TRUE, no padded row survives, so padding is
  // pointless. The change of join type remains even if the join is not combined.
  if (join_type_ == LEFT && filters && !filters->empty()) {
    // No row with NULL right columns passes the filters above: the outer join is an inner one.
    SQLColumnIntervalList intervals{{nl, nl + nr - 1}};
    SQLLogicValueSet all;
    bool first = true;
    for (SQLRSSCSearchCond *f : *filters) {
      SQLLogicValueSet v = f->ValueOnNullifiedCols(0, intervals);
      all = first ? v : SQLLogicValueSet::And(all, v);
      first = false;
    }
    if (!all.Contains(SQL_TRUE)) join_type_ = INNER;
  }
  std::unique_ptr<SQLDBInstance> li, ri;
  int32_t lc = 0, rc = 0, lf = 0, rf = 0;
  // Only the left child gets the filters, because its columns have the same numbers in the join;
  // for the right child every reference would be off by nl.
  right_ = SQLRSSend(std::move(right_), &SQLRowSource::CombineJoin, ri, rc, nullptr, rf);
  left_ = SQLRSSend(std::move(left_), &SQLRowSource::CombineJoin, li, lc, filters, lf);
  // Both sides must have become leaves of the same instance. An outer join further allows at most
  // one table on its nullable side, a FULL join needs the instance's support, and where the
  // instance takes only simple outer join conditions the condition must be a column equality
  // between the sides.
  bool can = lf == 1 && rf == 1 && li && ri && *li == *ri && lc + rc <= kMaxCombinedTables;
  can = can && !(join_type_ == LEFT && rc > 1) && !(join_type_ == RIGHT && lc > 1);
  can = can && !(join_type_ == FULL && li->full_outer_join == 0);
  can = can && !(join_type_ != INNER && li->outer_join_any_condition == 0 && condition_ &&
                 !condition_->IsColumnEquality(nl));
  // Bare operands only: the filter of an outer join's nullable side cannot go above the combined
  // join (as a nullification a preserved row would come back nulled beside its real matches, or
  // once for each row the filter drops), nor can a filter of either side of a full join. Such a
  // join stays in the shell.
  if (can && li->nested_operands == 0) {
    bool left_filter = SQLRSLiftsFilter(left_.get()), right_filter = SQLRSLiftsFilter(right_.get());
    can = !(join_type_ == LEFT && right_filter) && !(join_type_ == RIGHT && left_filter) &&
          !(join_type_ == FULL && (left_filter || right_filter));
  }
  if (!can) {
    combined = 0;
    return self;
  }
  combined = 1;
  tables = lc + rc;
  instance = std::move(li);
  if (instance->nested_operands == 0) return CombineByPulling(std::move(self), nl, nr);
  // The pointer is taken first because the call moves right_ into its own argument.
  SQLRowSource *receiver = right_.get();
  SQLRowSourcePtr r = receiver->CreateJoin(std::move(right_), join_type_, left_, condition_, combined);
  if (combined) return r;  // the children and the condition are the new node's
  // A refusing receiver hands the right child back, and it must return to its slot before this
  // join can go on as a node of its own. The instance is dropped so that the caller sees no leaf.
  right_ = std::move(r);
  instance.reset();
  return self;
}

// Strips both operands down to bare leaves, joins those, and puts the stripped nodes back above
// the join: filters directly over it, nullifications over the filters. nl and nr are passed in
// because they must be the counts from before the operands were moved.
SQLRowSourcePtr SQLRSJoin::CombineByPulling(SQLRowSourcePtr self, int32_t nl, int32_t nr) {
  bool preserved_left = join_type_ == INNER || join_type_ == LEFT;
  SQLRowSourcePtr &preserved = preserved_left ? left_ : right_;
  SQLRowSourcePtr &other = preserved_left ? right_ : left_;
  bool other_right = preserved_left;
  std::vector<std::unique_ptr<intList>> columns;
  std::vector<SQLRSSCSearchCondPtr> conditions;
  // Whatever leaves the right operand must be renumbered for its new place above the join: with nl
  // = 3, right column 1 becomes column 4. Parts of the left operand already have the right
  // numbers.
  auto shift = [&](bool right, SQLRSSCSearchCond *c, intList *list) {
    if (!right) return;
    if (c) {
      pSQLRSSCColumnRefList refs;
      c->GetColumnRefs(0, 1, refs);
      SQLRSShift(refs, nl);
    }
    if (list)
      for (int32_t &k : *list) k += nl;
  };
  auto range = [](int32_t from, int32_t n) {
    auto l = std::make_unique<intList>();
    for (int32_t k = 0; k < n; ++k) l->push_back(from + k);
    return l;
  };
  // Each nullify an operand carries goes above the combined join.
  auto pull_nullifies = [&](SQLRowSourcePtr &slot, bool right, bool add_join_condition) {
    // Operands can carry several nullifications, so pulling repeats until no condition comes back.
    // The join condition is added at most once, ahead of the first one found; if there is none, it
    // is not added.
    for (bool first = true;; first = false) {
      std::unique_ptr<intList> list;
      SQLRSSCSearchCondPtr c;
      slot = SQLRSSend(std::move(slot), &SQLRowSource::PullNullify, list, c);
      if (!c) return;
      if (first && add_join_condition && condition_) {
        // The join's own condition nulls the nullable side where the preserved side's rows end
        // up without their filter.
        columns.push_back(join_type_ == LEFT ? range(nl, nr) : range(0, nl));
        conditions.push_back(condition_->Clone(nullptr));
      }
      shift(right, c.get(), list.get());
      columns.push_back(std::move(list));
      conditions.push_back(std::move(c));
    }
  };
  pull_nullifies(other, other_right, false);
  // Only an inner join gets here with a filter on this side (CombineJoin).
  SQLRSSCSearchCondPtr f;
  // The filter is pulled once the nullifications above it are gone. Each side is emptied
  // completely before the leaves are joined.
  other = SQLRSSend(std::move(other), &SQLRowSource::PullFilter, f);
  if (f) shift(other_right, f.get(), nullptr);
  pull_nullifies(preserved, !other_right, true);
  SQLRSSCSearchCondPtr g;
  preserved = SQLRSSend(std::move(preserved), &SQLRowSource::PullFilter, g);
  if (g) shift(!other_right, g.get(), nullptr);
  int32_t ignored = 0;
  SQLRowSource *receiver = right_.get();
  SQLRowSourcePtr r = receiver->CreateJoin(std::move(right_), join_type_, left_, condition_, ignored);
  if (f && g)
    r = std::make_unique<SQLRSFilter>(std::move(r), std::make_unique<SQLRSSCAnd>(std::move(f), std::move(g)));
  else if (f || g)
    r = std::make_unique<SQLRSFilter>(std::move(r), std::move(f ? f : g));
  // The wrapping follows the order of collection, so the first entry ends up innermost, and those
  // of the other side lie below those of the preserved side.
  for (size_t i = 0; i < columns.size(); ++i)
    r = std::make_unique<SQLRSNullify>(std::move(r), std::move(columns[i]), std::move(conditions[i]));
  // `self` owns this join, so the reset destroys it together with the members that `preserved` and
  // `other` refer to. Only the local `r` may be used after it.
  self.reset();
  return r;
}

// Splits the condition into conjuncts and sends each as deep as the join type allows. `rest`
// returns, in join numbering, what must stay above the join; a FULL join returns the whole
// condition, as either side's rows can be padded with NULLs.
SQLRowSourcePtr SQLRSJoin::PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition,
                                      SQLRSSCSearchCondPtr &rest) {
  rest.reset();
  if (join_type_ == FULL) {
    rest = std::move(condition);
    return self;
  }
  int32_t nl = left_->GetNumCols(), nr = right_->GetNumCols();
  bool preserved_right = join_type_ == RIGHT;
  int32_t ps = preserved_right ? nl : 0, pn = preserved_right ? nr : nl;
  SQLRSSCSearchCondList above, preserved, other;
  std::vector<bool> has_parameter;
  // Columns that already feed a parameter are noted so that further conjuncts reuse it instead of
  // adding another that would be set for each driving row.
  if (join_type_ == INNER) {
    has_parameter.assign(size_t(nl), false);
    for (int32_t c : parameter_columns_)
      if (c >= 0 && c < nl) has_parameter[size_t(c)] = true;
  }
  SQLRSSCSearchCondList conjuncts;
  SQLRSSCAddToConjunction(std::move(condition), conjuncts);
  for (SQLRSSCSearchCondPtr &s : conjuncts) {
    pSQLRSSCColumnRefList refs;
    s->GetColumnRefs(0, 1, refs);
    // A conjunct without column references stays `inside` and goes to the preserved side, where it
    // can stop the driving rows themselves.
    bool inside = true;
    for (SQLRSSCColumnRef *r : refs) inside = inside && r->GetColumn() >= ps && r->GetColumn() < ps + pn;
    if (inside) {
      if (preserved_right) SQLRSShift(refs, -nl);
      preserved.push_back(std::move(s));
    } else if (join_type_ != INNER) {
      // On the nullable side of an outer join a filter would remove matches rather than result
      // rows: a left row whose only match fails the filter would return padded with NULLs. The
      // conjunct therefore stays above.
      above.push_back(std::move(s));
    } else {
      // In an INNER join the left child drives, so left columns become parameters and the conjunct
      // goes to the right child. With nl = 2, c0 = c3 arrives there as parameter = column 1. A
      // conjunct on right columns alone needs no parameter.
      pSQLRSSCColumnRefList right_refs;
      for (SQLRSSCColumnRef *r : refs) {
        int32_t c = r->GetColumn();
        if (c >= nl) {
          right_refs.push_back(r);
          continue;
        }
        if (!has_parameter[size_t(c)]) {
          has_parameter[size_t(c)] = true;
          AddParameter(*GetColumnDescriptor(c), c);
        }
      }
      // As in Parameterise, left references are replaced while all numbers are still the join's;
      // shifting first would let right columns pass for left ones.
      s->CRefs2ParameterRefs(0, parameter_columns_, parameters_);
      SQLRSShift(right_refs, -nl);
      other.push_back(std::move(s));
    }
  }
  rest = SQLRSConjunction(above);
  // A child may keep only part of what it is offered; the remainder becomes a filter right above
  // that child.
  auto offer = [](SQLRowSourcePtr &slot, SQLRSSCSearchCondList &list) {
    SQLRSSCSearchCondPtr c = SQLRSConjunction(list);
    if (!c) return;
    SQLRSSCSearchCondPtr r2;
    slot = SQLRSSend(std::move(slot), &SQLRowSource::PushFilter, std::move(c), r2);
    if (r2) slot = std::make_unique<SQLRSFilter>(std::move(slot), std::move(r2));
  };
  offer(preserved_right ? right_ : left_, preserved);
  offer(preserved_right ? left_ : right_, other);
  return self;
}

// The nested loops return rows in the order of the driving side, so a sort can go down only if
// each key is a column of that side. One key from elsewhere refuses the whole sort.
bool SQLRSJoin::PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &mode) {
  int32_t nl = left_->GetNumCols(), nr = right_->GetNumCols();
  bool preserved_right = join_type_ == RIGHT;
  int32_t ps = preserved_right ? nl : 0, pn = preserved_right ? nr : nl;
  for (const SQLSortSpec &k : *keys)
    if (k.column < ps || k.column >= ps + pn) return false;
  if (!preserved_right) return left_->PushSort(keys, mode);
  // The right child is offered a renumbered copy, so a refusal leaves the caller's keys as they
  // were. Once the copy is taken, the caller's list is released, as nothing is left to sort above.
  auto copy = std::make_unique<SQLSortSpecList>();
  for (const SQLSortSpec &k : *keys) copy->push_back(SQLSortSpec{k.column - nl, k.language, k.descending});
  if (!right_->PushSort(copy, mode)) return false;
  keys.reset();
  return true;
}

// Narrows both children to what the list and the join itself need, then rewrites `list` to the
// columns now delivered, left ones first. Trace with nl = 2, nr = 2, list {c3} and condition c0 =
// c2: the list grows to {c3, c0, c2}, the left child is asked for 0, the right for 1 and 0. If
// they deliver just that, the list becomes {c0, c3, c2} and the condition reads columns 0 and 2.
SQLRowSourcePtr SQLRSJoin::PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) {
  distinct = 0;
  int32_t nl = left_->GetNumCols(), nr = right_->GetNumCols(), n = nl + nr;
  pSQLRSSCColumnRefList condition_refs;
  if (condition_) condition_->GetColumnRefs(0, 1, condition_refs);
  std::vector<bool> delivered(size_t(n), false), needed(size_t(n), false);
  auto column_of = [](const SQLRSSCValueExpr &e) { return static_cast<const SQLRSSCColumnRef &>(e).GetColumn(); };
  for (auto &e : list)
    if (e->IsColumnRef() && column_of(*e) >= 0 && column_of(*e) < n) delivered[size_t(column_of(*e))] = true;
  for (SQLRSSCColumnRef *r : condition_refs)
    if (r->GetColumn() >= 0 && r->GetColumn() < n) needed[size_t(r->GetColumn())] = true;
  for (int32_t c : parameter_columns_)
    if (c >= 0 && c < n) needed[size_t(c)] = true;
  // Columns read by the condition or by a parameter must survive even if the caller does not ask
  // for them; they are added once, and the caller finds them in the returned list.
  for (int32_t c = 0; c < n; ++c)
    if (needed[size_t(c)] && !delivered[size_t(c)]) {
      list.push_back(std::make_shared<SQLRSSCColumnRef>(0, c, *GetColumnDescriptor(c)));
      delivered[size_t(c)] = true;
    }
  SQLRSSCValueExprRefPtrList ll, rl;
  // The copies sent to the right child with the caller's expressions they stand for.
  std::vector<std::pair<const SQLRSSCValueExpr *, std::shared_ptr<SQLRSSCValueExpr>>> pushed_right;
  auto to_left = [&](int32_t c) { ll.push_back(std::make_shared<SQLRSSCColumnRef>(0, c, *left_->GetColumnDescriptor(c))); };
  auto to_right = [&](int32_t c) {
    rl.push_back(std::make_shared<SQLRSSCColumnRef>(0, c - nl, *right_->GetColumnDescriptor(c - nl)));
  };
  for (auto &e : list) {
    if (e->IsColumnRef()) {
      int32_t c = column_of(*e);
      if (c < nl)
        ll.push_back(e);
      else
        to_right(c);
      continue;
    }
    // A constant may only come from a side that is never padded, or it would turn NULL in padded
    // rows. A FULL join has no such side, so the constant is not sent down and the caller has to
    // compute it.
    auto constant = [&]() {
      if (join_type_ == RIGHT)
        rl.push_back(e);
      else if (join_type_ != FULL)
        ll.push_back(e);
    };
    if (e->IsIntegerConst()) {
      constant();
      continue;
    }
    if (e->IsCompnrParameterRef()) {
      rl.push_back(e);
      continue;
    }
    pSQLRSSCColumnRefList refs;
    e->GetColumnRefs(0, 1, refs);
    bool all_left = true, all_right = true;
    for (SQLRSSCColumnRef *r : refs) {
      all_left = all_left && r->GetColumn() < nl;
      all_right = all_right && r->GetColumn() >= nl;
    }
    // An expression goes down whole only to a side whose rows the join never replaces by NULLs:
    // computed below the null-supplying side, COALESCE(u.v, 0) would be NULL, not 0, where the
    // join supplies the NULLs. Elsewhere its columns go down and it is computed above.
    const bool left_kept = join_type_ == INNER || join_type_ == LEFT;
    const bool right_kept = join_type_ == INNER || join_type_ == RIGHT;
    if (refs.empty()) {
      constant();
    } else if (all_left && left_kept) {
      ll.push_back(e);
    } else if (all_right && right_kept) {
      // The right child gets a copy in its own numbering: the caller's expression, and what the
      // child keeps of the copy, each stay in their own.
      rl.push_back(SQLRSShifted(*e, -nl));
      pushed_right.emplace_back(rl.back().get(), e);
    } else {
      // Neither child can compute the expression as a whole, so its columns go down one by one;
      // `delivered` keeps a column from being requested twice.
      for (SQLRSSCColumnRef *r : refs) {
        int32_t c = r->GetColumn();
        if (c < 0 || c >= n || delivered[size_t(c)]) continue;
        delivered[size_t(c)] = true;
        if (c < nl)
          to_left(c);
        else
          to_right(c);
      }
    }
  }
  // Each child is asked for at least one column, even when the caller needs nothing from that
  // side.
  if (ll.empty()) to_left(0);
  if (rl.empty()) rl.push_back(std::make_shared<SQLRSSCColumnRef>(0, 0, *right_->GetColumnDescriptor(0)));
  int32_t child_distinct = 0;
  left_ = SQLRSSend(std::move(left_), &SQLRowSource::PushProject, ll, child_distinct);
  child_distinct = 0;
  right_ = SQLRSSend(std::move(right_), &SQLRowSource::PushProject, rl, child_distinct);
  // The children may have changed their lists, so the result is rebuilt from what they really
  // deliver. Right columns are raised by the old nl, because the list still speaks the numbering
  // from before the projection.
  list.clear();
  for (auto &e : ll) list.push_back(e);
  for (auto &e : rl) {
    if (e->IsColumnRef()) {
      list.push_back(std::make_shared<SQLRSSCColumnRef>(0, column_of(*e) + nl, e->GetColumnDescriptor()));
      continue;
    }
    // A copy the child computes whole is delivered as the caller's own expression, which the
    // caller finds again even where its equality is identity (CASE, COALESCE, subqueries).
    std::shared_ptr<SQLRSSCValueExpr> original;
    for (const auto &[copy, caller] : pushed_right)
      if (copy == e.get()) original = caller;
    list.push_back(original ? original : SQLRSShifted(*e, nl));
  }
  // The map leads from an old column number to its new position, negative where the column is
  // gone. The condition and the parameter columns must follow it, or they would read other columns
  // after the projection.
  std::vector<int32_t> map = SQLRSProjectionMap(list, n);
  if (!SQLRSRenumber(condition_refs, map))
    SQLInternalError(JOIN_MODULE, __LINE__, "Join condition column not delivered by the children");
  for (int32_t &c : parameter_columns_) {
    if (c < 0 || c >= n || map[size_t(c)] < 0)
      SQLInternalError(JOIN_MODULE, __LINE__, "Join parameter column not delivered by the children");
    c = map[size_t(c)];
  }
  // The cached descriptors describe the old columns; clearing them makes the next
  // DoGetColumnDescriptor rebuild them from the children.
  descriptors_.clear();
  return self;
}

// The condition's place is always filled, with a null token if there is none, so that the left and
// right operands keep their positions.
void SQLRSJoin::createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) {
  tokens.AppendToken(SQLNWTRSJoin);
  tokens.AppendJoinType(join_type_);
  if (condition_)
    condition_->createTokenString(tokens, level, outer_refs);
  else
    tokens.AppendToken(SQLNWTNull);
  left_->createTokenString(tokens, level, outer_refs);
  right_->createTokenString(tokens, level, outer_refs);
}

SQLRSSCSearchCondPtr SQLRSJoin::CloneCondition(SQLCloneContext *ctx) const {
  return condition_ ? condition_->Clone(ctx) : nullptr;
}

// The children are cloned in separate statements because the evaluation order of call arguments is
// unspecified; this way left, right and condition meet the clone context in a fixed order.
SQLRowSourcePtr SQLRSJoin::DoClone(SQLCloneContext *ctx) const {
  SQLRowSourcePtr left = left_->Clone(ctx);
  SQLRowSourcePtr right = right_->Clone(ctx);
  return std::make_unique<SQLRSJoin>(join_type_, std::move(left), std::move(right), CloneCondition(ctx));
}

// The children come first, since the descriptors and store addresses collected below are theirs.
void SQLRSJoin::DoPrepare(SQLPrepareContext &ctx) {
  left_->Prepare(ctx);
  right_->Prepare(ctx);
  int32_t nl = left_->GetNumCols(), nr = right_->GetNumCols();
  buffer_.reset();
  // The buffer has nr + 1 columns: the right row and, at index nr, the status flag that FetchFull
  // sets on a match.
  if (join_type_ == FULL) {
    buffer_columns_.clear();
    for (int32_t i = 0; i < nr; ++i) buffer_columns_.push_back(right_->GetColumnDescriptor(i));
    buffer_columns_.push_back(&status_descriptor_);
    buffer_ = std::make_unique<SQLVSBuffer>(nr + 1, buffer_columns_.data());
    buffer_row_.assign(size_t(nr) + 1, SQLValueStore());
  } else {
    // Found at every Prepare: a child prepared again may hand out other stores.
    int32_t first = join_type_ == RIGHT ? nl : 0;
    parameter_sources_.clear();
    for (size_t k = 0; k < parameters_.size() && k < parameter_columns_.size(); ++k)
      parameter_sources_.push_back(Driving().GetValueStoreAddr(parameter_columns_[k] - first));
  }
  // Only columns the join may have to set to NULL get stores of its own: the right ones for LEFT,
  // the left ones for RIGHT, all for FULL, none for INNER. Nulling a child's store directly would
  // overwrite data the child owns. own_ and child_stores_ run in parallel.
  int32_t own_first = join_type_ == LEFT ? nl : 0;
  int32_t own_count = join_type_ == LEFT ? nr : join_type_ == RIGHT ? nl : join_type_ == FULL ? nl + nr : 0;
  own_.assign(size_t(own_count), SQLValueStore());
  child_stores_.clear();
  for (int32_t i = 0; i < own_count; ++i) {
    int32_t c = own_first + i;
    SQLRowSource &child = c < nl ? *left_ : *right_;
    int32_t k = c < nl ? c : c - nl;
    child_stores_.push_back(child.GetValueStoreAddr(k));
    SQLRSStartStore(own_[size_t(i)], *child.GetColumnDescriptor(k));
  }
  if (condition_) {
    // The condition reads the children's stores, because it is evaluated before a row is copied to
    // own_. The right columns of a FULL join are the exception: their rows come from the buffer
    // and are placed in own_ before the test.
    std::vector<SQLValueStore *> row;
    for (int32_t c = 0; c < nl; ++c) row.push_back(left_->GetValueStoreAddr(c));
    for (int32_t c = 0; c < nr; ++c)
      row.push_back(join_type_ == FULL ? &own_[size_t(nl + c)] : right_->GetValueStoreAddr(c));
    SQLPrepareContext::ScopedLevel level(ctx, std::move(row), this);
    condition_->Prepare(ctx);
  }
}

// Built on first use and again whenever the column count no longer fits. Columns of a side that
// can be padded are reported as NULLABLE, whatever the child says. The returned pointer holds only
// until the next rebuild.
const ColumnDescriptor *SQLRSJoin::DoGetColumnDescriptor(int32_t column) {
  int32_t nl = left_->GetNumCols(), nr = right_->GetNumCols();
  if (descriptors_.size() != size_t(nl + nr)) {
    descriptors_.clear();
    for (int32_t c = 0; c < nl; ++c) {
      descriptors_.push_back(*left_->GetColumnDescriptor(c));
      if (join_type_ == RIGHT || join_type_ == FULL) descriptors_.back().nullSpec = ColumnDescriptor::NULLABLE;
    }
    for (int32_t c = 0; c < nr; ++c) {
      descriptors_.push_back(*right_->GetColumnDescriptor(c));
      if (join_type_ == LEFT || join_type_ == FULL) descriptors_.back().nullSpec = ColumnDescriptor::NULLABLE;
    }
  }
  return &descriptors_[size_t(column)];
}

SQLValueStore *SQLRSJoin::DoGetValueStoreAddr(int32_t column) {
  int32_t nl = left_->GetNumCols();
  switch (join_type_) {
    case INNER:
      return column < nl ? left_->GetValueStoreAddr(column) : right_->GetValueStoreAddr(column - nl);
    case LEFT:
      return column < nl ? left_->GetValueStoreAddr(column) : &own_[size_t(column - nl)];
    case RIGHT:
      return column < nl ? &own_[size_t(column)] : right_->GetValueStoreAddr(column - nl);
    default:
      return &own_[size_t(column)];
  }
}

// Every preserved row yields at least one result row, so for a limit of 10 no more than 10 of them
// are needed. An INNER join passes no limit on, since a driving row may find no match and yield
// nothing.
void SQLRSJoin::DoSetMaxRows(int32_t limit) {
  if (join_type_ == LEFT || join_type_ == FULL) left_->SetMaxRows(limit);
  if (join_type_ == RIGHT) right_->SetMaxRows(limit);
}

// Sets fetch_state_ to 1. The states are: 0, the driving side is exhausted; 1, the next driving
// row is due; 2, the inner side is being read without a match so far; 3, the current driving row
// has matched.
void SQLRSJoin::DoExec() {
  if (join_type_ != FULL) {
    Driving().Exec();
    fetch_state_ = 1;
    return;
  }
  left_->Exec();
  right_->Exec();
  buffer_->Clear();
  buffer_->Rewind();
  int32_t nr = right_->GetNumCols();
  // The flag is set once in the reused row, so each buffered row starts as unmatched.
  buffer_row_[size_t(nr)].SetInteger(0);
  while (right_->Fetch() != 0) {
    for (int32_t i = 0; i < nr; ++i) buffer_row_[size_t(i)].Assign(*right_->GetValueStoreAddr(i));
    SQLRowRef ref;
    buffer_->AddRow(ref, buffer_row_.data());
  }
  right_->Break();
  fetch_state_ = 1;
}

int32_t SQLRSJoin::DoFetch() {
  if (join_type_ == FULL) return FetchFull();
  SQLRowSource &driving = Driving();
  SQLRowSource &inner = Inner();
  for (;;) {
    if (fetch_state_ == 0) return 0;
    if (fetch_state_ == 1) {
      if (driving.Fetch() == 0) {
        fetch_state_ = 0;
        return 0;
      }
      // The values must be in place before the inner side is executed, as its filter reads them.
      for (size_t k = 0; k < parameter_sources_.size(); ++k) parameters_[k]->SetValue(*parameter_sources_[k]);
      inner.Exec();
      fetch_state_ = 2;
    }
    // A call in state 3 resumes here with the next inner row. For a driving row with two matches,
    // two calls return them, and a third finds the inner side at its end and moves on to the next
    // driving row.
    while (inner.Fetch() != 0) {
      if (condition_ && condition_->Evaluate() != SQL_TRUE) continue;
      for (size_t i = 0; i < own_.size(); ++i) own_[i].Assign(*child_stores_[i]);
      fetch_state_ = 3;
      return 1;
    }
    inner.Break();
    // State 2 at the end of the inner rows means the driving row never matched. This is determined
    // before the state is reset, and then an outer join returns the row once with NULLs.
    bool unmatched = join_type_ != INNER && fetch_state_ == 2;
    if (unmatched)
      for (SQLValueStore &s : own_) SQLRSSetNull(s);
    fetch_state_ = 1;
    if (unmatched) return 1;
  }
}

// Runs in two passes: first each left row against the whole buffer, marking the right rows that
// match, then once more over the buffer for the right rows left unmarked.
int32_t SQLRSJoin::FetchFull() {
  size_t nl = size_t(left_->GetNumCols()), nr = size_t(right_->GetNumCols());
  while (fetch_state_ != 0) {
    if (fetch_state_ == 1) {
      if (left_->Fetch() == 0) {
        fetch_state_ = 0;
        buffer_->Rewind();
        break;
      }
      for (size_t i = 0; i < nl; ++i) own_[i].Assign(*child_stores_[i]);
      fetch_state_ = 2;
      buffer_->Rewind();
    }
    // The row is fetched for update because the match is recorded in the buffer itself. The right
    // values go to own_ first, where the condition reads them.
    while (SQLValueStore *record = buffer_->NextRowForUpdate()) {
      for (size_t i = 0; i < nr; ++i) own_[nl + i].Assign(record[i]);
      if (!condition_ || condition_->Evaluate() == SQL_TRUE) {
        record[nr].SetInteger(1);
        fetch_state_ = 3;
        return 1;
      }
    }
    bool unmatched = fetch_state_ == 2;
    if (unmatched)
      for (size_t i = 0; i < nr; ++i) SQLRSSetNull(own_[nl + i]);
    fetch_state_ = 1;
    if (unmatched) return 1;
  }
  // Reached only in state 0, after the rewind at the end of the left rows. Later calls skip the
  // loop above and continue from the buffer's current position, so each unmatched right row is
  // returned once.
  while (const SQLValueStore *record = buffer_->NextRow()) {
    if (record[nr].GetInteger() != 0) continue;
    for (size_t i = 0; i < nr; ++i) own_[nl + i].Assign(record[i]);
    for (size_t i = 0; i < nl; ++i) SQLRSSetNull(own_[i]);
    return 1;
  }
  return 0;
}

// The inner side is stopped only while it is open, in state 2 or 3. A FULL join has already
// stopped its right child in DoExec after filling the buffer.
void SQLRSJoin::DoBreak() {
  Driving().Break();
  if (join_type_ != FULL && (fetch_state_ == 2 || fetch_state_ == 3)) Inner().Break();
  if (buffer_) buffer_->Clear();
  if (condition_) condition_->Reset();
  fetch_state_ = 0;
}

void SQLRSJoin::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << DumpName();
  t.Indent();
  t.EndLine();
  t << "JoinType: " << SQLJoinTypeToString(join_type_);
  t.EndLine();
  DumpExtra();
  t << "LeftRS: ";
  left_->DumpColumnDescriptors();
  t.EndLine();
  t << "RightRS: ";
  right_->DumpColumnDescriptors();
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

// Each child's entry is popped from the visitor's stack before the join pushes itself, so the
// condition is visited with the join in place, and the join itself is visited last.
int32_t SQLRSJoin::AcceptChildren(SQLVisitor &visitor) {
  left_->Accept(visitor);
  visitor.Pop();
  right_->Accept(visitor);
  visitor.Pop();
  visitor.Push(this);
  if (condition_) condition_->Accept(visitor);
  visitor.Visit(this);
  return 0;
}
