// The union node.
#include "sql/vt/sql_vt_union.h"

#include <algorithm>
#include <string>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"
#include "sql/vt/sql_vt_scope_levels.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_compnr.h"
#include "sql/vt/sql_vtsc_value_expr.h"

namespace {
// Merges two queries into one result with its own column descriptors. MapColumnNamesToIds resolves
// the left input and then the right, taking each one's scope level off again, lets ResolveColumns
// check and combine the columns, and pushes a single level describing the result.
// GetColumnDescriptor depends on that step having succeeded. Type and array checks and row source
// creation go to both inputs, left first.
const char kModule[] = "VTNode\\SQLVTUnion";

// The common type of a column of both sides, or 0 when they have none.
int32_t CommonType(int32_t l, int32_t r) {
  if (l == r) return l;
  if ((l == SQL_INTEGER && r == SQL_REAL) || (l == SQL_REAL && r == SQL_INTEGER)) return SQL_REAL;
  if ((l == SQL_STRING && r == SQL_ML_STRING) || (l == SQL_ML_STRING && r == SQL_STRING)) return SQL_ML_STRING;
  // Other mixes, such as INTEGER with STRING, end here, and ResolveColumns reports them as 42T21.
  return 0;
}

// A side of an ML STRING column: ML STRING, or a STRING of depth 1.
bool TakesMLString(const ColumnDescriptor &d) {
  // An ML STRING passes whatever its depth, but a STRING of depth 3 does not, which leads to
  // 42T22.
  return d.type == SQL_ML_STRING || (d.type == SQL_STRING && d.depth == 1);
}
}  // namespace

// Flags 0x213 become 0x211 for UNION ALL and 0x11 for a duplicate-removing union; RightFlags then
// gives 0x210 and 0x10. The ANSI bit 0x10 reaches both inputs unchanged.
int32_t SQLVTUnion::LeftFlags(int32_t flags) const {
  flags &= ~0x2;
  return all_ ? flags : flags & ~0x200;
}

int32_t SQLVTUnion::RightFlags(int32_t flags) const { return LeftFlags(flags) & ~0x1; }

void SQLVTUnion::ResolveColumns() {
  const int32_t count = left_->GetNumCols();
  if (right_->GetNumCols() != count)
    throw SQLExSyntaxError("42I71", "Queries in UNION have different number of result columns", line);
  // Filled aside and moved into place at the end, so a throw in the loop leaves descriptors_ and
  // resolved_ as they were.
  std::vector<ColumnDescriptor> descriptors;
  descriptors.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    const ColumnDescriptor &l = *left_->GetColumnDescriptor(i);
    const ColumnDescriptor &r = *right_->GetColumnDescriptor(i);
    const int32_t type = CommonType(l.type, r.type);
    if (type == 0)
      throw SQLExSyntaxError("42T21", "Incompatible types for UNION column " + std::to_string(i + 1), line);
    // Depths must be equal except where the common type is ML STRING. INTEGER of depth 2 with REAL
    // of depth 3 fails, while STRING of depth 1 with ML STRING passes.
    if (type == SQL_ML_STRING ? !(TakesMLString(l) && TakesMLString(r)) : l.depth != r.depth)
      throw SQLExSyntaxError("42T22", "Incompatible array depth for UNION column " + std::to_string(i + 1), line);
    // Starting from the left descriptor means that fields not overwritten below, the depth among
    // them, keep the left side's value.
    ColumnDescriptor d = l;
    d.type = type;
    // Compared as unsigned, so a negative length outranks a positive one: -1 against 30 stays -1.
    d.length = int32_t(std::max(uint32_t(l.length), uint32_t(r.length)));
    if (l.name != r.name) d.name.clear();
    d.multiByte = (l.multiByte || r.multiByte) ? 1 : 0;
    d.lengthKind = std::max(l.lengthKind, r.lengthKind);
    d.nullSpec = SQLNullabilityOr(l.nullSpec, r.nullSpec);
    descriptors.push_back(std::move(d));
  }
  descriptors_ = std::move(descriptors);
  resolved_ = true;
}

// A sort with RETRY over a union passes the sort's grouped-query test, because IsGroupByQuery is
// false here, and is then refused by this throw.
SQLVTSCSearchCondPtr SQLVTUnion::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) {
  throw SQLExSyntaxError("42I74", "A RETRY clause cannot be used in a UNION query", 0);
}

SQLRowSourcePtr SQLVTUnion::DoCreateRS() {
  // Separate statements fix the order, left before right; as arguments of one call their
  // evaluation order would be unspecified.
  SQLRowSourcePtr left = left_->CreateRS();
  SQLRowSourcePtr right = right_->CreateRS();
  return std::make_unique<SQLRSUnion>(std::move(left), std::move(right), all_);
}

const ColumnDescriptor *SQLVTUnion::GetColumnDescriptor(int32_t column) {
  if (!resolved_) sql_vt_not_supported(kModule, __LINE__, "SQLVTUnion", "GetColumnDescriptor");
  // The pointer refers into descriptors_ and holds until ResolveColumns replaces the vector. An
  // index out of range throws std::out_of_range.
  return &descriptors_.at(size_t(column));
}

void SQLVTUnion::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "VTUnion(";
  t.EndLine();
  t.Indent();
  t << "All: " << (all_ ? "True" : "False");
  t.EndLine();
  t << "LeftChild:";
  t.EndLine();
  t.Indent();
  left_->Dump();
  t.Unindent();
  t.EndLine();
  t << "RightChild:";
  t.EndLine();
  t.Indent();
  right_->Dump();
  t.Unindent();
  t.EndLine();
  t.Unindent();
  t << ")";
  t.EndLine();
}

SQLVTNodePtr SQLVTUnion::MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                             int32_t flags, const SQLVTOuterList *outer,
                                             SQL_WHERE_USED *listener) {
  left_ = SQLVTNodeSend(std::move(left_), &SQLVTNode::MapColumnNamesToIds, scope, ctx, LeftFlags(flags),
                        outer, listener);
  // Must come off before the right input is resolved, or the right query's names could be looked
  // up among the left query's columns.
  std::unique_ptr<SQLVTScopeLevel> left_level = scope.Pop();
  right_ = SQLVTNodeSend(std::move(right_), &SQLVTNode::MapColumnNamesToIds, scope, ctx, RightFlags(flags),
                         outer, listener);
  std::unique_ptr<SQLVTScopeLevel> right_level = scope.Pop();
  // Needs both inputs resolved, since it reads their column counts and descriptors.
  ResolveColumns();
  // Under restricted outer tables the company numbers of both sides are one.
  SQLVTTable *holder = nullptr;
  if (outer && !outer->empty() && left_level && right_level) {
    const bool ansi = (flags & 0x10) != 0;
    SQLVTTable *l = left_level->LookupCompnrColumn(nullptr, ansi);
    SQLVTTable *r = right_level->LookupCompnrColumn(nullptr, ansi);
    if (l && r) {
      // The link goes both ways, so a company restriction on either table can be reached from the
      // other.
      l->Restrictions().AddSetRef(&r->Restrictions());
      r->Restrictions().AddSetRef(&l->Restrictions());
      // With the sets linked, the left table can stand for both sides; it becomes the table of
      // each result column below. Otherwise that table stays null.
      holder = l;
    }
  }
  std::vector<SQLVTColumnInfo> columns;
  columns.reserve(descriptors_.size());
  for (const ColumnDescriptor &d : descriptors_) {
    SQLVTColumnInfo c;
    c.descriptor = d;
    c.table = holder;
    columns.push_back(std::move(c));
  }
  // Enclosing clauses see the result columns through this level, not the tables of the inputs.
  scope.Push(std::make_unique<SQLVTColumnScopeLevel>(std::move(columns)));
  return self;
}

void SQLVTUnion::CheckTypes() {
  left_->CheckTypes();
  right_->CheckTypes();
}

void SQLVTUnion::CheckArrays() {
  left_->CheckArrays();
  right_->CheckArrays();
}

// An empty list is accepted without effect. Hints are not passed on to the inputs.
void SQLVTUnion::SetIndexHintsOnTables(SQLVTIndexHintList &hints) {
  if (!hints.empty()) throw SQLExSyntaxError("42I76", "Index hint specified on UNION query", line);
}
