// The group row source (sql/rs/sql_rs_group.h): its accumulators and buffers, the key order, the
// grouping of the input, the messages of the optimizer and its dump.
#include "sql/rs/sql_rs_group.h"

#include <new>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_token_string.h"
#include "sql/core/sql_visitor.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_row_compare.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/rsexpr/sql_rssc_search_cond.h"

// Groups the rows of a child row source and computes MIN, MAX, SUM, AVG and COUNT per group. The
// optimizer messages (Rewrite, PushFilter, PushSort, PushProject) reshape the column and spec
// lists first. DoPrepare then turns those lists into accumulators, row buffers and a comparison
// context, so a later change to the lists needs a new prepare. The first DoFetch reads the whole
// child through BuildGroups, and later fetches walk the finished groups by position. The ordered
// container groups_ holds references to rows kept in key_buffer_ and acc_buffer_, so these three
// are filled and cleared together.
#define GROUP_MODULE "RowSource\\SQLRSGroup"

namespace {

ColumnDescriptor IntegerNeverNull() { return ColumnDescriptor(SQL_INTEGER, "", 0, 0, ColumnDescriptor::FIXED, 1, 1); }
ColumnDescriptor RealNullable() {
  return ColumnDescriptor(SQL_REAL, "", 0, 0, ColumnDescriptor::FIXED, ColumnDescriptor::NULLABLE, 1);
}
// The text of one language of a multi-language column.
ColumnDescriptor OneLanguage(const ColumnDescriptor &c) {
  // Depth 1 and SQL_STRING make the result an ordinary string, while length and nullability are
  // taken from the source column.
  return ColumnDescriptor(SQL_STRING, c.name.c_str(), c.length, c.multiByte, c.lengthKind, c.nullSpec, 1);
}
// COUNT is 0 for a group without values, so it is never null. The others are nullable whatever
// their argument, because a group holding nothing but NULLs leaves them without a value.
ColumnDescriptor SetFunction(int32_t function, const ColumnDescriptor &a) {
  if (function == SQLRSGroupSpec::AVG) return RealNullable();
  if (function == SQLRSGroupSpec::COUNT) return IntegerNeverNull();
  return ColumnDescriptor(a.type, "", a.length, a.multiByte, a.lengthKind, ColumnDescriptor::NULLABLE, a.depth);
}
// The 64-bit accumulator of an INTEGER sum.
ColumnDescriptor Wide() {
  // The interval type serves here as a 64-bit store. It stays inside the accumulator buffer:
  // SumOutput turns it back into an INTEGER, which is the type SetFunction announces to the
  // parent.
  return ColumnDescriptor(SQL_INTERVAL_SECONDS, "", 0, 0, ColumnDescriptor::FIXED, ColumnDescriptor::NULLABLE, 1);
}
// A negative language means the whole column, hence all bits. Language 3 gives 8 (bit 3). From 64
// on the result is 0, since a shift by the full width of the type is undefined in C++.
uint64_t LanguageMask(int32_t language) {
  return language < 0 ? SQLAllLanguages() : language < 64 ? uint64_t(1) << language : 0;
}

}  // namespace

SQLRSGroup::SQLRSGroup(SQLRowSourcePtr child, std::unique_ptr<SQLRSGroupColList> columns,
                       std::unique_ptr<SQLRSGroupSpecList> specs)
    : child_(std::move(child)), columns_(std::move(columns)), specs_(std::move(specs)) {}

SQLRSGroup::~SQLRSGroup() { ClearGroups(); }

void SQLRSGroup::Stop(const char *message) { SQLRowSource::Unexpected(GROUP_MODULE, __LINE__, "SQLRSGroup", message); }

// Group columns are bare child column numbers, not expressions, so references can sit in the set
// function arguments and in the child but not in columns_.
void SQLRSGroup::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  for (SQLRSGroupSpec &s : *specs_)
    if (s.kind == SQLRSGroupSpec::SET_FUNCTION) s.argument->GetColumnRefs(depth, mode, list);
  child_->GetColumnRefs(depth, mode, list);
}

void SQLRSGroup::CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) {
  for (SQLRSGroupSpec &s : *specs_)
    if (s.kind == SQLRSGroupSpec::SET_FUNCTION) SQLRSParameteriseShared(s.argument, depth, columns, parameters);
  child_->CRefs2ParameterRefs(depth, columns, parameters);
}

// Tells the child which of its columns, and which languages of them, are still needed: those
// behind the outputs used above, plus the grouping columns.
SQLRowSourcePtr SQLRSGroup::SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) {
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSGroup: SQLRSSimplifyInfo (", info, ") (in)");
  SQLRSSimplifyInfo below;
  SQLRSForUsedColumns(info, int32_t(specs_->size()), [&](int32_t i, uint64_t mask) {
    const SQLRSGroupSpec &s = (*specs_)[size_t(i)];
    if (s.kind == SQLRSGroupSpec::GROUP_COLUMN) {
      below.Usage().Add(s.column, LanguageUsage{LanguageMask(s.language), 0});
    } else if (s.kind == SQLRSGroupSpec::SET_FUNCTION) {
      SQLSimplifyTreeVisitor visitor(below.Usage(), mask);
      s.argument->Accept(visitor);
    }
  });
  // Grouping columns are needed even when no output shows them, because leaving one out would
  // merge groups that differ only in that column.
  for (const SQLRSGroupCol &c : *columns_) below.Usage().Add(c.column, LanguageUsage{LanguageMask(c.language), 0});
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::SimplifyTree, &below);
  SQLRSSimplifyTrace(SerialNumber(), "SQLRSGroup: SQLRSSimplifyInfo (", info, ") (out)");
  return self;
}

SQLRowSourcePtr SQLRSGroup::Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *) {
  // A grouping numbers its columns anew: the filters above do not reach below it.
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::Rewrite, hints, nullptr);
  int32_t accepted = 0;
  // The child may take over the whole grouping. The lists go by reference to their owning
  // pointers, so once the child has accepted they must not be relied on here. The child then takes
  // this node's place and self is destroyed on return.
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::PushGroup, columns_, specs_, accepted);
  if (accepted) return std::move(child_);
  return self;
}

void SQLRSGroup::OptimizeNode() {
  for (SQLRSGroupSpec &s : *specs_)
    if (s.kind == SQLRSGroupSpec::SET_FUNCTION) s.argument->Optimize();
  child_->OptimizeNode();
}

// Splits the condition into conjuncts. One that reads just plain group columns can run before the
// grouping, since all rows of a group share those values and it keeps or drops whole groups. The
// others go back to the caller in rest. With output 0 showing child column 3 and output 1 a SUM, a
// test on output 0 goes down as a test on column 3 and a test on output 1 stays above.
SQLRowSourcePtr SQLRSGroup::PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &rest) {
  // Output column -> child column, for the plain group columns shown by value.
  std::vector<int32_t> map(specs_->size(), -1);
  for (size_t p = 0; p < specs_->size(); ++p) {
    const SQLRSGroupSpec &s = (*specs_)[p];
    // A column shown in one language stays at -1: its output is a string taken out of the child
    // column, so a condition on it does not fit the child column itself.
    if (s.kind == SQLRSGroupSpec::GROUP_COLUMN && s.language < 0) map[p] = s.column;
  }
  SQLRSSCSearchCondList conjuncts, above, below;
  SQLRSSCAddToConjunction(std::move(condition), conjuncts);
  for (SQLRSSCSearchCondPtr &s : conjuncts) {
    pSQLRSSCColumnRefList refs;
    s->GetColumnRefs(0, 1, refs);
    if (SQLRSRenumber(refs, map)) below.push_back(std::move(s));
    else above.push_back(std::move(s));
  }
  rest = SQLRSConjunction(above);
  if (SQLRSSCSearchCondPtr c = SQLRSConjunction(below)) {
    SQLRSSCSearchCondPtr left;
    child_ = SQLRSSend(std::move(child_), &SQLRowSource::PushFilter, std::move(c), left);
    // The caller has been told that these conjuncts are dealt with, so whatever the child declines
    // must be kept in force by a filter directly below the grouping.
    if (left) child_ = std::make_unique<SQLRSFilter>(std::move(child_), std::move(left));
  }
  return self;
}

// Takes over a sort by making its keys the leading group columns, so that the groups come out in
// that order without a separate sort. With group columns 1, 2, 3 and keys on the outputs showing 3
// (descending) and 1, columns_ becomes 3, 1, 2 and sort_ holds 3 descending, 1.
bool SQLRSGroup::PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &mode) {
  // All keys are checked before anything changes, so a refusal leaves both the node and the
  // caller's keys untouched. A set function cannot be a key, as its value is not known while the
  // groups are being ordered.
  for (const SQLSortSpec &k : *keys)
    if (k.column < 0 || size_t(k.column) >= specs_->size() || (*specs_)[size_t(k.column)].kind != SQLRSGroupSpec::GROUP_COLUMN)
      return false;
  auto columns = std::make_unique<SQLRSGroupColList>();
  auto sort = std::make_unique<SQLSortSpecList>();
  for (const SQLSortSpec &k : *keys) {
    const SQLRSGroupSpec &s = (*specs_)[size_t(k.column)];
    bool seen = false;
    for (const SQLRSGroupCol &c : *columns) seen = seen || c.column == s.column;
    if (seen) continue;  // the first key of a column orders it
    columns->push_back(SQLRSGroupCol{s.column, s.language});
    sort->push_back(SQLSortSpec{s.column, k.language, k.descending});
  }
  // The group columns without a sort key follow behind. They must stay in the list, as they still
  // decide which rows belong together.
  for (const SQLRSGroupCol &c : *columns_) {
    bool seen = false;
    for (const SQLRSGroupCol &n : *columns) seen = seen || n.column == c.column;
    if (!seen) columns->push_back(c);
  }
  columns_ = std::move(columns);
  sort_ = std::move(sort);
  keys.reset();
  // The mode is also an answer to the caller: 4 goes back as 2. NULLs sort after data unless the
  // mode is 1.
  if (mode == 4) mode = 2;
  nulls_after_ = mode == 1 ? 0 : 1;
  return true;
}

void SQLRSGroup::BuildDescriptors() {
  // The list is cached and only its length is compared, so code that replaces specs_ must replace
  // descriptors_ as well, as PushProject does.
  if (descriptors_.size() == specs_->size()) return;
  descriptors_.clear();
  for (const SQLRSGroupSpec &s : *specs_) {
    if (s.kind == SQLRSGroupSpec::GROUP_COLUMN) {
      const ColumnDescriptor &c = *child_->GetColumnDescriptor(s.column);
      descriptors_.push_back(s.language < 0 ? c : OneLanguage(c));
    } else if (s.kind == SQLRSGroupSpec::SET_FUNCTION) {
      descriptors_.push_back(SetFunction(s.function, s.argument->GetColumnDescriptor()));
    } else {
      descriptors_.push_back(IntegerNeverNull());
    }
  }
}

const ColumnDescriptor *SQLRSGroup::DoGetColumnDescriptor(int32_t column) {
  BuildDescriptors();
  return &descriptors_[size_t(column)];
}

// Narrows the outputs to those the list reads and asks the child for no more than these and the
// grouping need. On return the list holds one column reference per new output, in the new order.
// For the entries o2+o0 and o1, with references found in that order, it becomes o2, o1, o0.
SQLRowSourcePtr SQLRSGroup::PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) {
  distinct = 0;
  // This must come before the child is narrowed: the descriptors are read from the child by its
  // old column numbers, and the code below copies them from here.
  BuildDescriptors();
  int32_t outputs = int32_t(specs_->size());
  // Each used output once: the first new one of an entry in its place, later ones at the end.
  std::vector<bool> used(size_t(outputs), false);
  SQLRSSCValueExprRefPtrList firsts, later;
  for (auto &e : list) {
    pSQLRSSCColumnRefList refs;
    e->GetColumnRefs(0, 1, refs);
    bool first = true;
    for (SQLRSSCColumnRef *r : refs) {
      int32_t c = r->GetColumn();
      if (c < 0 || c >= outputs || used[size_t(c)]) continue;
      used[size_t(c)] = true;
      auto ref = std::make_shared<SQLRSSCColumnRef>(0, c, descriptors_[size_t(c)]);
      (first ? firsts : later).push_back(std::move(ref));
      first = false;
    }
  }
  list = std::move(firsts);
  for (auto &e : later) list.push_back(std::move(e));
  // What the child must deliver: the used outputs' columns, then every group column.
  int32_t old_count = child_->GetNumCols();
  std::vector<bool> wanted(size_t(old_count), false);
  SQLRSSCValueExprRefPtrList below;
  auto want = [&](int32_t c) {
    if (c < 0 || c >= old_count || wanted[size_t(c)]) return;
    wanted[size_t(c)] = true;
    below.push_back(std::make_shared<SQLRSSCColumnRef>(0, c, *child_->GetColumnDescriptor(c)));
  };
  for (int32_t p = 0; p < outputs; ++p) {
    if (!used[size_t(p)]) continue;
    const SQLRSGroupSpec &s = (*specs_)[size_t(p)];
    if (s.kind == SQLRSGroupSpec::GROUP_COLUMN) {
      want(s.column);
    } else if (s.kind == SQLRSGroupSpec::SET_FUNCTION) {
      pSQLRSSCColumnRefList refs;
      s.argument->GetColumnRefs(0, 1, refs);
      for (SQLRSSCColumnRef *r : refs) want(r->GetColumn());
    }
  }
  for (const SQLRSGroupCol &c : *columns_) want(c.column);
  int32_t scratch = 0;
  // The child may change the list to say what it really delivers, so the map from old to new
  // column numbers is built from the list after the call. Its distinct answer is ignored and 0 is
  // passed in, because dropping duplicate rows below a grouping would change COUNT and SUM.
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::PushProject, below, scratch);
  std::vector<int32_t> map = SQLRSProjectionMap(below, old_count);
  auto renumber = [&](int32_t c) {
    if (c < 0 || size_t(c) >= map.size() || map[size_t(c)] < 0)
      SQLInternalError(GROUP_MODULE, __LINE__, "Group column %d not delivered by the child", int(c));
    return map[size_t(c)];
  };
  auto specs = std::make_unique<SQLRSGroupSpecList>();
  std::vector<ColumnDescriptor> descriptors;
  if (list.empty()) {
    // No output is read, but the number of groups still matters to the parent. A single default
    // spec keeps the row from having no columns at all.
    specs->push_back(SQLRSGroupSpec());
    descriptors.push_back(IntegerNeverNull());
    list.push_back(std::make_shared<SQLRSSCColumnRef>(0, 0, descriptors.back()));
  } else {
    for (auto &e : list) {
      int32_t old = static_cast<SQLRSSCColumnRef &>(*e).GetColumn();
      // The copy shares its argument with the old spec, so the renumbering below changes that
      // expression in place. An output stands in the list only once, so this loop does not come to
      // the same spec twice.
      SQLRSGroupSpec s = (*specs_)[size_t(old)];
      if (s.kind == SQLRSGroupSpec::GROUP_COLUMN) {
        s.column = renumber(s.column);
      } else if (s.kind == SQLRSGroupSpec::SET_FUNCTION) {
        pSQLRSSCColumnRefList refs;
        s.argument->GetColumnRefs(0, 1, refs);
        if (!SQLRSRenumber(refs, map))
          SQLInternalError(GROUP_MODULE, __LINE__, "Set function argument not delivered by the child");
      } else if (s.kind != SQLRSGroupSpec::COUNT_STAR) {
        SQLInternalError(GROUP_MODULE, __LINE__, "Unexpected type %d", int(s.kind));
      }
      specs->push_back(std::move(s));
      descriptors.push_back(descriptors_[size_t(old)]);
    }
  }
  // Group columns and sort keys are renumbered where they stand. Their positions must not move,
  // because Compare pairs sort key i with group column i.
  for (SQLRSGroupCol &c : *columns_) c.column = renumber(c.column);
  if (sort_)
    for (SQLSortSpec &k : *sort_) k.column = renumber(k.column);
  specs_ = std::move(specs);
  descriptors_ = std::move(descriptors);
  return self;
}

SQLRowSourcePtr SQLRSGroup::CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance, int32_t &tables,
                                        pSQLRSSCSearchCondList *, int32_t &combined) {
  int32_t scratch = 0;
  // Conditions from above use this node's column numbers, so none are passed down. The child's
  // table count goes into a scratch variable, and a combined subtree counts as one table for the
  // caller.
  child_ = SQLRSSend(std::move(child_), &SQLRowSource::CombineJoin, instance, scratch, nullptr, combined);
  if (combined == 1) tables = 1;
  return self;
}

void SQLRSGroup::createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) {
  // Indexed by the function number, so the order must follow the constants from MIN to COUNT, as
  // must the names in Dump.
  static constexpr int32_t kFunctions[] = {SQLNWTMin, SQLNWTMax, SQLNWTSum, SQLNWTAvg, SQLNWTCount};
  tokens.AppendToken(SQLNWTRSGroup);
  tokens.AppendCount(columns_->size());
  for (const SQLRSGroupCol &c : *columns_) {
    tokens.AppendBs2(int16_t(c.column));
    tokens.AppendBs2(int16_t(c.language));
  }
  tokens.AppendCount(specs_->size());
  for (const SQLRSGroupSpec &s : *specs_) {
    if (s.kind == SQLRSGroupSpec::GROUP_COLUMN) {
      tokens.AppendToken(SQLNWTColumnId);
      tokens.AppendBs2(int16_t(s.column));
      tokens.AppendBs2(int16_t(s.language));
    } else if (s.kind == SQLRSGroupSpec::SET_FUNCTION) {
      tokens.AppendToken(kFunctions[s.function]);
      s.argument->createTokenString(tokens, level, outer_refs);
    } else {
      tokens.AppendToken(SQLNWTCountStar);
    }
  }
  child_->createTokenString(tokens, level, outer_refs);
}

SQLRowSourcePtr SQLRSGroup::DoClone(SQLCloneContext *ctx) const {
  auto specs = std::make_unique<SQLRSGroupSpecList>();
  for (const SQLRSGroupSpec &s : *specs_) {
    SQLRSGroupSpec copy = s;
    // Copying the spec copies just the shared pointer. Without a clone of its own, preparing or
    // renumbering one tree would alter the arguments of the other.
    if (s.argument) copy.argument = std::shared_ptr<SQLRSSCValueExpr>(s.argument->Clone(ctx));
    specs->push_back(std::move(copy));
  }
  return std::make_unique<SQLRSGroup>(child_->Clone(ctx), std::make_unique<SQLRSGroupColList>(*columns_),
                                      std::move(specs));
}

void SQLRSGroup::DoPrepare(SQLPrepareContext &ctx) {
  // The child goes first, because the arguments and keys prepared below bind to its value stores.
  child_->Prepare(ctx);
  ClearGroups();
  BuildDescriptors();
  int32_t child_count = child_->GetNumCols();
  output_.assign(specs_->size(), SQLValueStore());
  std::vector<int32_t> map(size_t(child_count), -1);
  accumulators_.clear();
  acc_descriptors_.clear();
  initial_.clear();
  // Column references at depth 0 now resolve to the child's row. The level has to last until the
  // end of the method, as the language expressions of the keys are prepared under it too.
  SQLPrepareContext::ScopedLevel level(ctx, SQLPrepareContext::RowOf(*child_), child_.get());
  for (size_t p = 0; p < specs_->size(); ++p) {
    SQLRSGroupSpec &s = (*specs_)[p];
    output_[p].SetType(descriptors_[p].type);
    output_[p].SetNull();
    SQLValueStore zero;
    zero.SetInteger(0);
    SQLValueStore null;
    if (s.kind == SQLRSGroupSpec::GROUP_COLUMN) {
      if (s.column >= 0 && s.column < child_count) map[size_t(s.column)] = int32_t(p);
    } else if (s.kind == SQLRSGroupSpec::SET_FUNCTION) {
      if (s.function < 0 || s.function > SQLRSGroupSpec::COUNT)
        SQLInternalError(GROUP_MODULE, __LINE__, "Unexpected type");
      SQLValueStore *argument = s.argument->Prepare(ctx);
      ColumnDescriptor a = s.argument->GetColumnDescriptor();
      null.SetType(a.type);
      null.SetNull();
      // An average takes two neighbouring accumulators, a REAL sum and a count of the non-null
      // values. For 4, NULL, 6 they end as 10 and 2, which gives 5. DoFetch relies on this pair
      // and its order.
      if (s.function == SQLRSGroupSpec::AVG) {
        accumulators_.push_back(Accumulator{SQLRSGroupSpec::SUM, true, argument});
        acc_descriptors_.push_back(RealNullable());
        SQLValueStore real;
        real.SetType(SQL_REAL);
        real.SetNull();
        initial_.push_back(real);
        accumulators_.push_back(Accumulator{SQLRSGroupSpec::COUNT, false, argument});
        acc_descriptors_.push_back(IntegerNeverNull());
        initial_.push_back(zero);
      } else if (s.function == SQLRSGroupSpec::SUM && a.type == SQL_INTEGER) {
        // An INTEGER sum runs in 64 bits: only the group's sum must lie within 32 (SumOutput).
        accumulators_.push_back(Accumulator{s.function, false, argument, true});
        acc_descriptors_.push_back(Wide());
        SQLValueStore wide;
        wide.SetType(SQL_INTERVAL_SECONDS);
        wide.SetNull();
        initial_.push_back(wide);
      } else {
        accumulators_.push_back(Accumulator{s.function, false, argument});
        acc_descriptors_.push_back(SetFunction(s.function, a));
        initial_.push_back(s.function == SQLRSGroupSpec::COUNT ? zero : null);
      }
    } else if (s.kind == SQLRSGroupSpec::COUNT_STAR) {
      // A null argument marks COUNT(*), which Accumulate raises for every row without looking at a
      // value.
      accumulators_.push_back(Accumulator{SQLRSGroupSpec::COUNT, false, nullptr});
      acc_descriptors_.push_back(IntegerNeverNull());
      initial_.push_back(zero);
    } else {
      SQLInternalError(GROUP_MODULE, __LINE__, "Unexpected type %d", int(s.kind));
    }
  }
  fresh_.assign(initial_.size(), SQLValueStore());
  acc_buffer_.reset();
  if (!accumulators_.empty()) {
    std::vector<const ColumnDescriptor *> d;
    for (const ColumnDescriptor &c : acc_descriptors_) d.push_back(&c);
    acc_buffer_ = std::make_unique<SQLVSBuffer>(int32_t(d.size()), d.data());
  }
  key_expressions_.clear();
  key_descriptors_.clear();
  key_stores_.clear();
  column_output_.clear();
  for (const SQLRSGroupCol &c : *columns_) {
    if (c.column < 0 || c.column >= child_count)
      SQLInternalError(GROUP_MODULE, __LINE__, "Group column %d of %d", int(c.column), int(child_count));
    // This is -1 for a group column that no output shows. It still separates groups, but DoFetch
    // does not copy it out.
    column_output_.push_back(map[size_t(c.column)]);
    const ColumnDescriptor &d = *child_->GetColumnDescriptor(c.column);
    if (c.language < 0) {
      // A plain column is compared straight from the child's store, so its key value changes with
      // each fetch and needs no evaluation. A column in one language gets an expression that
      // BuildGroups has to evaluate for every row.
      key_stores_.push_back(child_->GetValueStoreAddr(c.column));
      key_descriptors_.push_back(d);
      continue;
    }
    auto one = std::make_unique<SQLRSSCMLOneLang>(c.language);
    one->AddArgument(std::make_unique<SQLRSSCColumnRef>(0, c.column, d));
    key_stores_.push_back(one->Prepare(ctx));
    key_expressions_.push_back(std::move(one));
    key_descriptors_.push_back(OneLanguage(d));
  }
  key_buffer_.reset();
  if (!columns_->empty()) {
    std::vector<const ColumnDescriptor *> d;
    for (const ColumnDescriptor &c : key_descriptors_) d.push_back(&c);
    key_buffer_ = std::make_unique<SQLVSBuffer>(int32_t(d.size()), d.data());
  }
  // The context holds raw pointers to the buffer and the lists, so it is set after they have
  // reached their final form. The container in turn keeps the address of context_.
  context_ = CompareContext{key_buffer_.get(), columns_.get(), sort_.get(), &key_stores_, nulls_after_ != 0};
  groups_ = SL<Entry, SQLRowRef>(Compare, &context_);
  position_ = -1;
}

// Both Find and Insert compare the current input row's key stores with a stored key row.
int SQLRSGroup::Compare(const Entry &, const SL<Entry, SQLRowRef>::Entry &entry, void *context) {
  const auto &ctx = *static_cast<const CompareContext *>(context);
  // Without group columns all rows are equal, which gives the single group.
  if (ctx.columns->empty()) return 0;
  const SQLValueStore *stored = ctx.keys->GetRow(entry.key.key);
  for (size_t i = 0; i < ctx.columns->size(); ++i) {
    int c = SQLRSCompareValues((*ctx.probe)[i], &stored[i], ctx.nulls_after, false);
    // Sort keys are the leading group columns, so i indexes both lists. Columns past the last sort
    // key compare in ascending order.
    if (c != 0) return ctx.sort && i < ctx.sort->size() && (*ctx.sort)[i].descending == 1 ? -c : c;
  }
  return 0;
}

// Adds the current input row to one row of accumulators. The arguments must have been evaluated
// already, since their stores are read here through pointers.
void SQLRSGroup::Accumulate(SQLValueStore *acc) {
  for (size_t i = 0; i < accumulators_.size(); ++i) {
    const Accumulator &a = accumulators_[i];
    SQLValueStore &into = acc[i];
    if (!a.argument) {
      into.SetInteger(into.GetInteger() + 1);
      continue;
    }
    const SQLValueStore &v = *a.argument;
    // NULL takes no part in a set function. A group of NULLs alone therefore keeps its starting
    // values: NULL for MIN, MAX and SUM, 0 for COUNT.
    if (v.IsNull()) continue;
    switch (a.function) {
      case SQLRSGroupSpec::COUNT: into.SetInteger(into.GetInteger() + 1); break;
      case SQLRSGroupSpec::MIN:
        if (into.IsNull() || SQLRSComparePresent(v, into, false) < 0) into.Assign(v);
        break;
      case SQLRSGroupSpec::MAX:
        if (into.IsNull() || SQLRSComparePresent(v, into, false) > 0) into.Assign(v);
        break;
      case SQLRSGroupSpec::SUM:
        if (a.wide) {
          into.SetIntervalSeconds((into.IsNull() ? 0 : into.GetInt64()) + v.GetInteger());
        } else if (into.IsNull()) {
          // The sum of an average is a REAL from its first value on.
          if (a.average_sum) into.CopyAndCast(v, SQL_REAL);
          else into.Assign(v);
        } else {
          SQLValueStoreAdd(into, v, into);
        }
        break;
      // DoPrepare splits AVG into a SUM and a COUNT, so no accumulator should arrive here with
      // that function.
      default: SQLInternalError(GROUP_MODULE, __LINE__, "Unexpected set funcion (AVG) in group buffer");
    }
  }
}

// Reads the child to its end, finding or creating the group of each row. Nothing can be returned
// earlier, because the last input row may still change any group.
void SQLRSGroup::BuildGroups() {
  ClearGroups();
  std::vector<SQLValueStore> key_row(key_stores_.size());
  if (columns_->empty()) {
    // One group whatever the input: an empty input still gives its row.
    SQLRowRef acc;
    acc_buffer_->AddRow(acc, initial_.data());
    groups_.Insert(Entry{}, acc);
  }
  std::vector<SQLRSSCValueExpr *> arguments;
  for (SQLRSGroupSpec &s : *specs_)
    if (s.kind == SQLRSGroupSpec::SET_FUNCTION) arguments.push_back(s.argument.get());
  while (child_->Fetch() == 1) {
    // Keys and arguments are brought up to date before the lookup: Find compares the key stores,
    // and Accumulate reads the argument stores.
    for (auto &e : key_expressions_) e->Evaluate();
    for (SQLRSSCValueExpr *a : arguments) a->Evaluate();
    SQLRowRef *found = nullptr;
    if (columns_->empty()) {
      found = &groups_.At(0).value;
    } else {
      try {
        // The empty entry is just a placeholder. Compare ignores it and uses the current row's key
        // stores, and a missing group is reported by an exception.
        found = groups_.Find(Entry{});
      } catch (const SLExNotExists &) {
      }
    }
    if (found) {
      // There is no accumulator buffer when the outputs are group columns alone. The grouping then
      // merely removes duplicates, and a row of a known group has nothing to add.
      if (acc_buffer_) Accumulate(acc_buffer_->GetRowForUpdate(*found));
      continue;
    }
    // A new group starts from the initial values and takes in its first row before it is stored,
    // so a COUNT(*) enters the buffer as 1, not 0.
    for (size_t i = 0; i < initial_.size(); ++i) fresh_[i] = initial_[i];
    Accumulate(fresh_.data());
    Entry e;
    // The stores change with the next fetch, so the key values are copied into the buffer, where
    // later comparisons read them through e.key.
    for (size_t i = 0; i < key_stores_.size(); ++i) key_row[i] = *key_stores_[i];
    key_buffer_->AddRow(e.key, key_row.data());
    SQLRowRef acc;
    if (acc_buffer_) acc_buffer_->AddRow(acc, fresh_.data());
    try {
      groups_.Insert(e, acc);
    } catch (const std::bad_alloc &) {
      throw;
    } catch (const SQLException &) {
      throw;  // a key row the comparison could not read back (the spill file)
    } catch (...) {
      SQLInternalError(GROUP_MODULE, __LINE__, "Unexpected exception");
    }
  }
  // Set only after the input has been read completely, so a build cut short by an exception does
  // not pass for a finished one.
  first_fetch_ = false;
}

int32_t SQLRSGroup::DoFetch() {
  if (first_fetch_) {
    BuildGroups();
    position_ = groups_.Count() == 0 ? -1 : 0;
    if (position_ < 0) return 0;
  } else {
    if (position_ < 0 || position_ + 1 >= groups_.Count()) {
      // Going back to -1 makes further fetches after the end return 0 as well.
      position_ = -1;
      return 0;
    }
    ++position_;
  }
  // The container is ordered by Compare, so walking it by position delivers the order accepted in
  // PushSort.
  auto &entry = groups_.At(position_);
  if (key_buffer_) {
    const SQLValueStore *k = key_buffer_->GetRow(entry.key.key);
    for (size_t i = 0; i < column_output_.size(); ++i)
      if (column_output_[i] >= 0) output_[size_t(column_output_[i])] = k[i];
  }
  if (!acc_buffer_) return 1;
  const SQLValueStore *acc = acc_buffer_->GetRow(entry.value);
  // This index runs through the accumulators in the order in which DoPrepare created them: none
  // for a group column, two for an average, one for anything else.
  size_t a = 0;
  for (size_t p = 0; p < specs_->size(); ++p) {
    const SQLRSGroupSpec &s = (*specs_)[p];
    if (s.kind == SQLRSGroupSpec::GROUP_COLUMN) continue;
    if (s.kind == SQLRSGroupSpec::SET_FUNCTION && s.function == SQLRSGroupSpec::AVG) {
      const SQLValueStore &sum = acc[a], &count = acc[a + 1];
      a += 2;
      // The sum is NULL exactly when no value was counted, so this test also keeps the division
      // below from meeting a count of 0.
      if (sum.IsNull()) {
        output_[p].SetType(SQL_REAL);
        output_[p].SetNull();
      } else {
        double n = count.GetType() == SQL_REAL ? count.GetReal() : double(count.GetInteger());
        output_[p].SetReal(sum.GetReal() / n);
      }
      continue;
    }
    if (accumulators_[a].wide) SumOutput(acc[a++], output_[p]);
    else output_[p] = acc[a++];
  }
  return 1;
}

// Checks the range on the final sum alone, so running totals may leave 32 bits: 2000000000 +
// 2000000000 - 2000000000 is fine. If the sum ends at 4000000000, SQLSTATE 22003 (numeric value
// out of range) is thrown.
void SQLRSGroup::SumOutput(const SQLValueStore &sum, SQLValueStore &out) {
  if (sum.IsNull()) {
    out.SetType(SQL_INTEGER);
    out.SetNull();
    return;
  }
  const int64_t v = sum.GetInt64();
  if (v < INT32_MIN || v > INT32_MAX) throw SQLException("22003");
  out.SetInteger(int32_t(v));
}

// Entries refer to rows in the two buffers, so the container and the buffers are emptied together.
// The buffers are missing before the first prepare, when there are no group columns, or when there
// are no accumulators.
void SQLRSGroup::ClearGroups() {
  groups_.Clear();
  if (key_buffer_) key_buffer_->Clear();
  if (acc_buffer_) acc_buffer_->Clear();
  position_ = -1;
}

void SQLRSGroup::DoBreak() {
  ClearGroups();
  // With this off and position_ at -1, a fetch after the break reports the end instead of reading
  // the child again.
  first_fetch_ = false;
  for (auto &e : key_expressions_) e->Reset();
  child_->Break();
}

void SQLRSGroup::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  static const char *const kNames[] = {"MIN(", "MAX(", "SUM(", "AVG(", "COUNT("};
  t << "SQLRSGroup(";
  t.Indent();
  t.EndLine();
  t << "Group Columns:";
  t.Indent();
  for (const SQLRSGroupCol &c : *columns_) {
    t.EndLine();
    t << "GroupCol(" << int(c.column);
    if (c.language >= 0) t << ", language=" << int(c.language);
    t << ")";
  }
  t.Unindent();
  t.EndLine();
  if (sort_) {
    t << "Sort Column Ids:";
    t.Indent();
    for (const SQLSortSpec &k : *sort_) {
      t.EndLine();
      SQLDumpSortSpec(k);
    }
    t.Unindent();
    t.EndLine();
    t << "Sorts NULLs after data: " << (nulls_after_ != 0);
    t.EndLine();
  }
  t << "Group Specifications:";
  t.Indent();
  for (const SQLRSGroupSpec &s : *specs_) {
    t.EndLine();
    t << "GroupSpec(";
    if (s.kind == SQLRSGroupSpec::GROUP_COLUMN) {
      t << int(s.column);
      if (s.language >= 0) t << ", language=" << int(s.language);
    } else if (s.kind == SQLRSGroupSpec::SET_FUNCTION) {
      // A function number outside the table is printed as "?(", so that a dump of a damaged tree
      // does not read past the names.
      t << (s.function >= 0 && s.function <= SQLRSGroupSpec::COUNT ? kNames[s.function] : "?(");
      s.argument->Dump();
      t << ")";
    } else {
      t << "COUNT(*)";
    }
    t << ")";
  }
  t.Unindent();
  t.EndLine();
  t << "Child: ";
  child_->DumpColumnDescriptors();
  t.EndLine();
  t.Unindent();
  t << ")";
}

int32_t SQLRSGroup::AcceptChildren(SQLVisitor &visitor) {
  // The child and the arguments are visited before the node itself. The return value is the
  // child's, and the results of the arguments are dropped.
  int32_t r = child_->Accept(visitor);
  for (SQLRSGroupSpec &s : *specs_)
    if (s.kind == SQLRSGroupSpec::SET_FUNCTION) s.argument->Accept(visitor);
  visitor.Visit(this);
  visitor.ReplaceTop(this);
  return r;
}
