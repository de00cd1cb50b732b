// The network fetch leaf: its construction, the messages that wrap its token string, its driver
// statement's life cycle and its dump; the instance and parameter visitors.
#include "sql/net/sql_rs_net_fetch.h"

#include <algorithm>

#include "sql/core/sql_trace.h"
#include "sql/net/sql_db_instance.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"

// Gathers pushed work in one prefix token string and runs it as a single driver statement. Most
// pushes write their operator into a separate string and prepend it, so the latest push is the
// outermost operator; those that change the columns also replace the descriptors. Joins and unions
// append the other leaf's tree and take over its parameters and outer references. All pushes must
// come before DoPrepare, which hands the tokens over once; DoExec then binds current values, and
// the destructor releases the statement.
void SQLGetParametersVisitor::Visit(SQLRSSCParameterRef *ref) { parameters_.push_back(ref->GetParameter()); }

namespace {

bool g_refuse_all = false;

// Returns a copy, since the visitor and its list end with this function.
pconstSQLParameterList ParametersOf(SQLRSSCSearchCond &condition) {
  SQLGetParametersVisitor visitor;
  condition.Accept(visitor);
  return visitor.Parameters();
}

// The merge of two column descriptors of a union.
ColumnDescriptor Merge(const ColumnDescriptor &a, const ColumnDescriptor &b) {
  // Starts from the first operand, so a pair of types not named below keeps the first one's type.
  ColumnDescriptor m = a;
  if ((a.type == SQL_INTEGER && b.type == SQL_REAL) || (a.type == SQL_REAL && b.type == SQL_INTEGER))
    m.type = SQL_REAL;
  else if ((a.type == SQL_STRING && b.type == SQL_ML_STRING) || (a.type == SQL_ML_STRING && b.type == SQL_STRING))
    m.type = SQL_ML_STRING;
  // The wider size wins so that values of both operands fit: lengths 10 and 30 give 30.
  m.length = std::max(a.length, b.length);
  m.depth = std::max(a.depth, b.depth);
  m.lengthKind = std::max(a.lengthKind, b.lengthKind);
  m.multiByte = (a.multiByte || b.multiByte) ? 1 : 0;
  m.nullSpec = SQLNullabilityOr(a.nullSpec, b.nullSpec);
  m.name.clear();
  return m;
}

}  // namespace

// The switch is shared by all leaves in the process, not kept per leaf.
void SQLRSNetFetch::RefuseAllPushes(bool on) { g_refuse_all = on; }

SQLRSNetFetch::SQLRSNetFetch(const SQLString &table, int32_t company, const SQLIndexHint *hint, SQLAgentCalls &calls)
    : calls_(calls) {
  instance_ = std::make_unique<SQLDBInstance>(SQLDBInstanceOf(table.c_str(), company));
  SQLSchemaPtr schema = SQLSchema::Lookup(table);
  schemas_.push_back(schema);
  // Copied from the schema, because later pushes rewrite this leaf's columns.
  descriptors_ = schema->GetColumnDescriptors();
  tokens_.AppendToken(SQLNWTRSTable);
  tokens_.AppendMemory(table.data(), table.size());
  // The company travels as a 16-bit number.
  tokens_.AppendBs2(int16_t(company));
  // A hint without indexes is written like no hint at all, and its order is then ignored.
  if (!hint || hint->indexes.empty()) {
    tokens_.AppendToken(SQLNWTNoIndexHints);
    return;
  }
  static constexpr int32_t kOrders[] = {SQLNWTNull, SQLNWTAscending, SQLNWTDescending};
  // The order indexes kOrders, so it is checked first; 2 picks SQLNWTDescending.
  if (hint->order < 0 || hint->order > 2) SQLInternalError("RowSource\\SQLRSNetFetch", __LINE__, "Unexpected %d", int(hint->order));
  tokens_.AppendToken(SQLNWTIndexHints);
  tokens_.AppendBs1(int8_t(hint->indexes.size()));
  for (int32_t i : hint->indexes) tokens_.AppendBs1(int8_t(i));
  tokens_.AppendToken(kOrders[hint->order]);
}

std::unique_ptr<SQLRSNetFetch> SQLRSNetFetch::CreateForTextTable(int32_t company) {
  return std::make_unique<SQLRSNetFetch>("tttxt010", company, nullptr);
}

SQLRSNetFetch::~SQLRSNetFetch() {
  // Zero means that no statement was ever prepared, so there is none to destroy.
  if (stmt_id_ != 0) calls_.Destroy(stmt_id_);
}

// The copy starts with statement id 0 and so prepares a driver statement of its own.
SQLRowSourcePtr SQLRSNetFetch::DoClone(SQLCloneContext *) const {
  std::unique_ptr<SQLRSNetFetch> copy(new SQLRSNetFetch(calls_));
  copy->instance_.reset(instance_->Clone());
  copy->schemas_ = schemas_;
  copy->descriptors_ = descriptors_;
  copy->tokens_ = tokens_;
  // The copied tree is to be read from its beginning, wherever the original's reading stood.
  copy->tokens_.SetReadPos(0);
  return copy;
}

// Compares ids, not pointers, and keeps the first one met: ids {1} joined by {2, 1, 2} give {1,
// 2}.
void SQLAddParameters(pconstSQLParameterList &to, const pconstSQLParameterList &found) {
  for (const SQLParameter *p : found)
    if (std::none_of(to.begin(), to.end(), [&](const SQLParameter *q) { return q->GetId() == p->GetId(); }))
      to.push_back(p);
}

void SQLTraceTokenString(const SQLTokenString &tokens) {
  SQLTrace &t = SQLTrace::Instance();
  t << "TokenString: \"";
  for (const SQLString &line : tokens.DumpLines()) t << line;
  t << "\"";
  t.EndLine();
}

void SQLRSNetFetch::WriteCondition(SQLTokenString &head, SQLRSSCSearchCond &condition) {
  condition.createTokenString(head, 0, outer_refs_);
  // Comes after the writing, so a condition whose writing throws adds no parameters here.
  SQLAddParameters(parameters_, ParametersOf(condition));
}

void SQLRSNetFetch::PushHints(const SQLHints &hints) {
  int32_t rows;
  // Only remembered here, as there may be no statement yet; DoPrepare passes it on.
  if (hints.GetBufferSize(rows)) buffer_size_ = rows;
  SQLTokenString head;
  hints.WriteTokens(head);
  tokens_.Prepend(head);
}

SQLRowSourcePtr SQLRSNetFetch::PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition,
                                          SQLRSSCSearchCondPtr &rest) {
  if (g_refuse_all) {
    rest = std::move(condition);
    return self;
  }
  SQLRSSCSearchCondList conjuncts, taken, others;
  SQLRSSCAddToConjunction(std::move(condition), conjuncts);
  // Sorts the conjuncts by where they can run. Of A, B and C with B on another instance, A and C
  // are written as a filter over an And of 2, and B goes back as the rest.
  for (SQLRSSCSearchCondPtr &c : conjuncts) {
    SQLOperatesOnThisDBInstanceVisitor visitor(*instance_);
    c->Accept(visitor);
    (visitor.Flag() ? taken : others).push_back(std::move(c));
  }
  if (!taken.empty()) {
    // Written aside first: a refused condition leaves the leaf's tree as it was.
    SQLTokenString head;
    head.AppendToken(SQLNWTRSFilter);
    // A single conjunct is written bare, without an And around it.
    if (taken.size() > 1) {
      head.AppendToken(SQLNWTSCAnd);
      head.AppendCount(taken.size());
    }
    for (SQLRSSCSearchCondPtr &c : taken) WriteCondition(head, *c);
    tokens_.Prepend(head);
  }
  // A null rest tells the caller that no filter is left to do; one leftover goes back without an
  // And.
  if (others.empty())
    rest.reset();
  else if (others.size() == 1)
    rest = std::move(others.front());
  else
    rest = std::make_unique<SQLRSSCAnd>(std::move(others));
  return self;
}

// On refusal the keys stay with the caller; on success they are released, and the columns remain
// as they were.
bool SQLRSNetFetch::PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &nulls) {
  if (g_refuse_all) return false;
  SQLTokenString head;
  head.AppendToken(SQLNWTRSSort);
  head.AppendCount(keys->size());
  for (const SQLSortSpec &k : *keys) {
    head.AppendBs2(int16_t(k.column));
    head.AppendBs2(int16_t(k.language));
    head.AppendToken(k.descending == 1 ? SQLNWTDescending : SQLNWTAscending);
  }
  tokens_.Prepend(head);
  keys.reset();
  nulls = SQL_UNKNOWN;
  return true;
}

SQLRowSourcePtr SQLRSNetFetch::PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &columns,
                                         std::unique_ptr<SQLRSGroupSpecList> &specs, int32_t &accepted) {
  // Indexed by the set function's number, so the order here must match that enumeration.
  static constexpr int32_t kFunctions[] = {SQLNWTMin, SQLNWTMax, SQLNWTSum, SQLNWTAvg, SQLNWTCount};
  accepted = 0;
  if (g_refuse_all) return self;
  SQLTokenString head;
  head.AppendToken(SQLNWTRSGroup);
  head.AppendCount(columns->size());
  for (const SQLRSGroupCol &c : *columns) {
    head.AppendBs2(int16_t(c.column));
    head.AppendBs2(int16_t(c.language));
  }
  head.AppendCount(specs->size());
  // Built apart because the loop still reads the old descriptors by column number; they are
  // replaced only after the last spec.
  ColumnDescriptorArray result;
  for (const SQLRSGroupSpec &g : *specs) {
    if (g.kind == SQLRSGroupSpec::GROUP_COLUMN) {
      head.AppendToken(SQLNWTColumnId);
      head.AppendBs2(int16_t(g.column));
      head.AppendBs2(int16_t(g.language));
      // A grouped column keeps its type and size but loses its name.
      ColumnDescriptor d = descriptors_[size_t(g.column)];
      d.name.clear();
      d.nullSpec = ColumnDescriptor::NULLABLE;
      result.push_back(d);
    } else if (g.kind == SQLRSGroupSpec::SET_FUNCTION) {
      head.AppendToken(kFunctions[g.function]);
      g.argument->createTokenString(head, 0, outer_refs_);
      SQLGetParametersVisitor found;
      g.argument->Accept(found);
      SQLAddParameters(parameters_, found.Parameters());
      ColumnDescriptor a = g.argument->GetColumnDescriptor();
      // AVG is REAL whatever it averages and COUNT is INTEGER, while MIN, MAX and SUM keep the
      // argument's type. All but COUNT are nullable, since over no values they yield NULL.
      if (g.function == SQLRSGroupSpec::AVG)
        result.emplace_back(SQL_REAL, "", 0, 0, ColumnDescriptor::FIXED, ColumnDescriptor::NULLABLE, 1);
      else if (g.function == SQLRSGroupSpec::COUNT)
        result.emplace_back(SQL_INTEGER, "", 0, 0, ColumnDescriptor::FIXED, 1, 1);
      else
        result.emplace_back(a.type, "", a.length, a.multiByte, a.lengthKind, ColumnDescriptor::NULLABLE, a.depth);
    } else {
      head.AppendToken(SQLNWTCountStar);
      result.emplace_back(SQL_INTEGER, "", 0, 0, ColumnDescriptor::FIXED, 1, 1);
    }
  }
  tokens_.Prepend(head);
  descriptors_ = std::move(result);
  columns.reset();
  specs.reset();
  accepted = 1;
  return self;
}

SQLRowSourcePtr SQLRSNetFetch::PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) {
  if (g_refuse_all) {
    // Every column delivered as it is; the projection above keeps its work.
    distinct = 0;
    list.clear();
    for (size_t c = 0; c < descriptors_.size(); ++c)
      list.push_back(std::make_shared<SQLRSSCColumnRef>(0, int32_t(c), descriptors_[c]));
    return self;
  }
  // The first marks columns already delivered as plain references, the second those that
  // expressions left to the caller must read. If column 1 runs here and another expression reading
  // column 3 does not, the leaf delivers columns 1 and 3.
  std::vector<bool> projected(descriptors_.size()), needed(descriptors_.size());
  SQLRSSCValueExprRefPtrList kept;
  ColumnDescriptorArray result;
  bool dropped = false;
  // Counted copies: a refused token leaves the caller's list whole.
  for (std::shared_ptr<SQLRSSCValueExpr> &e : list) {
    SQLOperatesOnThisDBInstanceVisitor here(*instance_);
    e->Accept(here);
    if (here.Flag()) {
      result.push_back(e->GetColumnDescriptor());
      if (e->IsColumnRef()) {
        auto *ref = static_cast<SQLRSSCColumnRef *>(e.get());
        // A reference to an outer level numbers another source's columns, so it must not mark one
        // of this leaf's.
        if (ref->GetLevel() == 0) projected[size_t(ref->GetColumn())] = true;
      }
      kept.push_back(e);
      continue;
    }
    dropped = true;
    pSQLRSSCColumnRefList refs;
    e->GetColumnRefs(0, 1, refs);
    for (SQLRSSCColumnRef *r : refs) needed[size_t(r->GetColumn())] = true;
  }
  // Adds each missing column once, in ascending order, even if several expressions read it.
  for (size_t c = 0; c < needed.size(); ++c)
    if (needed[c] && !projected[c]) {
      kept.push_back(std::make_shared<SQLRSSCColumnRef>(0, int32_t(c), descriptors_[c]));
      result.push_back(descriptors_[c]);
    }
  // Happens when no expression runs here and none reads a column; the rows must still arrive, so
  // column 0 carries them.
  if (kept.empty()) {
    kept.push_back(std::make_shared<SQLRSSCColumnRef>(0, 0, descriptors_[0]));
    result.push_back(descriptors_[0]);
  }
  SQLTokenString head;
  head.AppendToken(SQLNWTRSProject);
  head.AppendToken(distinct == 1 ? SQLNWTDistinct : SQLNWTAll);
  head.AppendCount(kept.size());
  for (std::shared_ptr<SQLRSSCValueExpr> &e : kept) {
    e->createTokenString(head, 0, outer_refs_);
    SQLGetParametersVisitor found;
    e->Accept(found);
    SQLAddParameters(parameters_, found.Parameters());
  }
  tokens_.Prepend(head);
  // The caller learns from the new list what is delivered, in the order of the new descriptors.
  list = std::move(kept);
  descriptors_ = std::move(result);
  // Different column values can give equal expression values, so duplicates must be removed again
  // above, after the expressions are computed.
  if (dropped) distinct = 0;
  return self;
}

// Not a mere query: each successful call puts another prepare operator in front of the tree.
bool SQLRSNetFetch::RowSetIsPrepared() {
  if (g_refuse_all) return false;
  SQLTokenString head;
  head.AppendToken(SQLNWTRSPrepare);
  tokens_.Prepend(head);
  return true;
}

SQLRowSourcePtr SQLRSNetFetch::CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance,
                                           int32_t &tables, pSQLRSSCSearchCondList *, int32_t &combined) {
  tables = 1;
  combined = g_refuse_all ? 0 : 1;
  // The caller gets its own copy of the instance, even when combining is refused.
  instance.reset(instance_->Clone());
  return self;
}

SQLRowSourcePtr SQLRSNetFetch::CreateJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &other,
                                          SQLRSSCSearchCondPtr &condition, int32_t &accepted) {
  accepted = 0;
  if (g_refuse_all) return self;
  // Taken before the pointer is moved away. The other leaf becomes the left operand and this one
  // the right.
  SQLRowSource *receiver = other.get();
  SQLRowSourcePtr result = receiver->CreateLeftOuterJoin(std::move(other), join_type, self, condition, accepted);
  // On acceptance the callee has reset self and with it destroyed this leaf, so no member may be
  // touched from here on.
  if (accepted) return result;
  // Refused: the left operand came back as the result and returns to its owner.
  other = std::move(result);
  return self;
}

// The caller prepends its operator to this leaf's tree, and the other tree goes behind, giving
// operator, left, right.
void SQLRSNetFetch::Absorb(SQLRSNetFetch &other) {
  tokens_.Append(other.tokens_);
  schemas_.insert(schemas_.end(), other.schemas_.begin(), other.schemas_.end());
  parameters_.insert(parameters_.end(), other.parameters_.begin(), other.parameters_.end());
  // The other's tree names its outer parameters by id: they stay bound, by this leaf now.
  outer_refs_.splice(outer_refs_.end(), other.outer_refs_);
}

SQLRowSourcePtr SQLRSNetFetch::CreateLeftOuterJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &fetch,
                                                   SQLRSSCSearchCondPtr &condition, int32_t &accepted) {
  accepted = 0;
  if (g_refuse_all) return self;
  // The cast is unchecked, so the right operand must be a network fetch leaf.
  auto &right = static_cast<SQLRSNetFetch &>(*fetch);
  SQLTokenString head;
  head.AppendToken(SQLNWTRSJoin);
  head.AppendJoinType(join_type);
  if (condition)
    WriteCondition(head, *condition);
  else
    head.AppendToken(SQLNWTNull);
  tokens_.Prepend(head);
  // Counted before the right columns are added, as it marks the border between the two sides.
  size_t left = descriptors_.size();
  descriptors_.insert(descriptors_.end(), right.descriptors_.begin(), right.descriptors_.end());
  // An outer join can fill a side with NULLs. With three left and two right columns, type 1 makes
  // columns 3 and 4 nullable, type 2 columns 0 to 2, type 3 all five.
  for (size_t i = 0; i < descriptors_.size(); ++i)
    if ((i < left && (join_type == 2 || join_type == 3)) || (i >= left && (join_type == 1 || join_type == 3)))
      descriptors_[i].nullSpec = ColumnDescriptor::NULLABLE;
  Absorb(right);
  fetch.reset();
  condition.reset();
  accepted = 1;
  return self;
}

// The condition must not be null here, unlike in CreateLeftOuterJoin, which writes a null token
// for a missing one.
SQLRowSourcePtr SQLRSNetFetch::CreateConstLeftOuterJoin(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition) {
  SQLTokenString head;
  head.AppendToken(SQLNWTRSConstLeftOuterJoin);
  WriteCondition(head, *condition);
  tokens_.Prepend(head);
  return self;
}

// Turns the call round as CreateJoin does: the other leaf's tree comes first in the union. A null
// result means refusal, with both operands left in place.
SQLRowSourcePtr SQLRSNetFetch::MergeUnion(SQLRowSourcePtr &self, SQLRowSourcePtr &other, int32_t all) {
  if (g_refuse_all) return nullptr;
  SQLRowSource *receiver = other.get();
  return receiver->MergeUnionFetch(other, self, all);
}

SQLRowSourcePtr SQLRSNetFetch::MergeUnionFetch(SQLRowSourcePtr &self, SQLRowSourcePtr &fetch, int32_t all) {
  if (g_refuse_all) return nullptr;
  auto &other = static_cast<SQLRSNetFetch &>(*fetch);
  SQLTokenString head;
  head.AppendToken(SQLNWTRSUnion);
  head.AppendBs2(all != 0 ? 1 : 0);
  tokens_.Prepend(head);
  for (size_t i = 0; i < descriptors_.size() && i < other.descriptors_.size(); ++i)
    descriptors_[i] = Merge(descriptors_[i], other.descriptors_[i]);
  Absorb(other);
  fetch.reset();
  // The parameter is a reference, so ownership leaves the caller's pointer only by this explicit
  // move.
  return std::move(self);
}

// An entry of level -1 counts as variable at depth 1, where the sum is 0, but not at depth 2,
// where it is 1.
bool SQLRSNetFetch::IsVariableAtDepth(int32_t depth) {
  return std::any_of(outer_refs_.begin(), outer_refs_.end(),
                     [&](const SQLOuterCRef2Param &e) { return e.level + depth <= 0; });
}

bool SQLRSNetFetch::IsConstantAtDepth(int32_t depth) { return parameters_.empty() && !IsVariableAtDepth(depth); }

void SQLRSNetFetch::DoPrepare(SQLPrepareContext &ctx) {
  // A repeated prepare keeps the existing statement, so work pushed after the first would not
  // reach the driver.
  if (stmt_id_ == 0) stmt_id_ = calls_.Prepare(ctx.Mode(), tokens_);
  {
    // The leaf's own block counts as level 0 of its outer references.
    SQLPrepareContext::ScopedLevel own(ctx, {}, this);
    for (SQLOuterCRef2Param &e : outer_refs_) {
      // Keeps the address of the outer column's store, not its value; DoExec reads through it.
      e.source = ctx.Levels().ValueStore(e.level, e.column);
      const ColumnDescriptor *d = ctx.Levels().RowSource(e.level)->GetColumnDescriptor(e.column);
      e.parameter->Describe(d->type, d->length, d->depth);
    }
  }
  // Replaces the stores, so addresses handed out before this call are no longer valid. Each store
  // is allocated on its own and stays put while the list grows.
  stores_.clear();
  std::vector<SQLValueStore *> row;
  for (size_t i = 0; i < descriptors_.size(); ++i) {
    stores_.push_back(std::make_unique<SQLValueStore>());
    row.push_back(stores_.back().get());
  }
  calls_.DescribeResult(stmt_id_, int32_t(row.size()), row.data(), descriptors_);
  // Zero means that no hint gave a size, and the call is left out.
  if (buffer_size_ != 0) calls_.SetBufferSize(stmt_id_, buffer_size_);
}

// Needs DoPrepare first, for the statement and the outer sources. If an outer column holds 7 at
// one Exec and 8 at the next, the second binds 8.
void SQLRSNetFetch::DoExec() {
  calls_.BindParams(stmt_id_, parameters_);
  for (SQLOuterCRef2Param &e : outer_refs_) {
    e.parameter->SetValue(*e.source);
    calls_.BindParam(stmt_id_, *e.parameter);
  }
  calls_.Exec(stmt_id_);
}

void SQLRSNetFetch::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "SQLRSNetFetch(";
  t.Indent();
  t.EndLine();
  t << "Column Descriptors: ";
  t.Indent();
  t.EndLine();
  // The comma makes the line end part of the loop body, so each descriptor gets its own line.
  for (size_t i = 0; i < descriptors_.size(); ++i) t << int(i) << ": " << descriptors_[i], t.EndLine();
  t.Unindent();
  SQLTraceTokenString(tokens_);
  t.Unindent();
  t << ")";
}

int32_t SQLRSNetFetch::AcceptChildren(SQLVisitor &visitor) {
  // Lets a visitor see the leaf by its own type, as SQLOperatesOnThisDBInstanceVisitor needs to
  // compare instances.
  visitor.Visit(this);
  visitor.Push(this);
  return 0;
}
