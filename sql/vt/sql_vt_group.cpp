// The group node and its scope level (sql/vt/sql_vt_group.h).
#include "sql/vt/sql_vt_group.h"

#include <algorithm>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_join.h"
#include "sql/vt/sql_vt_scope_levels.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_function.h"
#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/vt/sql_vtsc_parameter_ref.h"
#include "sql/vt/sql_vtsc_set_func.h"

namespace {
// Carries a grouped query from its parsed GROUP BY list to a row source. MapColumnNamesToIds
// resolves the child, turns the GROUP BY items into child column numbers and puts a group level
// over the child's scope level. Lookups through that level call back into AddGroupSpec, so the
// node's output columns grow while the clauses above are being resolved. CheckTypes, CheckArrays
// and DoCreateRS then work on arguments that TakeArguments has moved into the node. Node and level
// share the specifications and the grouped state; the level holds a plain reference, so the node
// must exist as long as the level is used.
const char kModule[] = "VTNode\\SQLVTGroup";

// A set function's argument types: with INTEGER or REAL the dates, timestamps and intervals go; the
// one type left, else 0.
int32_t ArgumentType(SQLVTSCValueExpr &argument) {
  int32_t mask = 0;
  argument.AddTypes(mask);
  if (mask & (SQL_INTEGER | SQL_REAL))
    mask &= ~(SQL_DATE | SQL_TIMESTAMP | SQL_INTERVAL_DAYS | SQL_INTERVAL_SECONDS);
  // Each type is one bit, and mask & (mask - 1) clears the lowest one: 0b0110 & 0b0101 leaves
  // 0b0100, so two candidates give 0. INTEGER with DATE yields INTEGER, while INTEGER with REAL
  // stays undecided and yields 0.
  return mask != 0 && (mask & (mask - 1)) == 0 ? mask : 0;
}

[[noreturn]] void NoType(int32_t line) {
  throw SQLExSyntaxError("42T31", "No appropriate type could be derived for aggregate function", line);
}

[[noreturn]] void NotGrouping(const SQLString &name) {
  throw SQLExSyntaxError("42I19", "Column '" + name + "' is not a grouping column", 0);
}

SQLString Qualified(const SQLString *qualifier, const SQLString &name) {
  return qualifier ? *qualifier + "." + name : name;
}
}  // namespace

SQLVTGroup::SQLVTGroup(SQLVTNodePtr child, std::unique_ptr<SQLVTSCValueExprList> group_by, int32_t grouped)
    : child_(std::move(child)), group_by_(std::move(group_by)), grouped_(grouped) {}

SQLVTGroup::~SQLVTGroup() = default;

SQLVTSCSearchCondPtr SQLVTGroup::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTGroup", "BuildRetryFilter");
}

bool SQLVTGroup::IsGroupingColumn(int32_t column) const {
  return std::any_of(columns_.begin(), columns_.end(), [&](const SQLVTGroupColumn &c) { return c.column == column; });
}

// The scan lets SUM(a) in the select list and again in HAVING share one output position. The lists
// grow only after the descriptor is worked out, so a type error leaves them unchanged.
int32_t SQLVTGroup::AddGroupSpec(const SQLVTGroupSpec &spec) {
  for (size_t i = 0; i < specs_.size(); ++i) {
    const SQLVTGroupSpec &s = specs_[i];
    if (s.kind != spec.kind) continue;
    if (s.kind == SQLVTGroupSpec::COUNT_STAR ||
        (s.kind == SQLVTGroupSpec::GROUP_COLUMN && s.column == spec.column) ||
        (s.kind == SQLVTGroupSpec::SET_FUNCTION && s.function == spec.function && Argument(i) && spec.argument &&
         vt_exprs_equal(Argument(i), spec.argument.get())))
      return static_cast<int32_t>(i);
  }
  SQLVTGroupSpec copy = spec;
  std::unique_ptr<ColumnDescriptor> d;
  switch (spec.kind) {
    case SQLVTGroupSpec::COUNT_STAR: d = std::make_unique<ColumnDescriptor>(SQL_INTEGER, "", 0, 0, 1, 0, 1); break;
    case SQLVTGroupSpec::GROUP_COLUMN: {
      // Leaving d null means that the child's descriptor serves as it is. An ML STRING column is
      // shown as the text of one language, so it needs its own copy with type STRING and depth 1.
      const ColumnDescriptor *c = child_->GetColumnDescriptor(spec.column);
      if (c->type == SQL_ML_STRING) {
        d = std::make_unique<ColumnDescriptor>(*c);
        d->type = SQL_STRING;
        d->depth = 1;
        if (ctx_) ctx_->MarkLanguageUsed();
      }
      break;
    }
    case SQLVTGroupSpec::SET_FUNCTION: {
      int32_t type = ArgumentType(*copy.argument);
      if (type == 0) NoType(spec.line);
      if (type == SQL_ML_STRING) {
        copy.ml = true;
        ctx_->MarkLanguageUsed();
        type = SQL_STRING;
      }
      // MIN, MAX and SUM keep the argument's type, AVG turns INTEGER into REAL, and COUNT is
      // INTEGER whatever it counts. COUNT passes 0 where the others pass NULLABLE: over no rows it
      // gives 0, and they give null.
      switch (spec.function) {
        case 0:
        case 1: d = std::make_unique<ColumnDescriptor>(type, "", -1, 0, 1, ColumnDescriptor::NULLABLE, 1); break;
        case 2:
          if (type != SQL_INTEGER && type != SQL_REAL && type != SQL_INTERVAL_DAYS && type != SQL_INTERVAL_SECONDS)
            throw SQLExSyntaxError("42T20", "Invalid argument type for SUM function", spec.line);
          d = std::make_unique<ColumnDescriptor>(type, "", 0, 0, 1, ColumnDescriptor::NULLABLE, 1);
          break;
        case 3:
          if (type != SQL_INTEGER && type != SQL_REAL)
            throw SQLExSyntaxError("42T20", "Invalid argument type for AVG function", spec.line);
          d = std::make_unique<ColumnDescriptor>(SQL_REAL, "", 0, 0, 1, ColumnDescriptor::NULLABLE, 1);
          break;
        case 4: d = std::make_unique<ColumnDescriptor>(SQL_INTEGER, "", 0, 0, 1, 0, 1); break;
        default: SQLInternalError(kModule, __LINE__, "Unexpected set function specification: %d", spec.function);
      }
      break;
    }
    default: SQLInternalError(kModule, __LINE__, "Unexpected set function specification: %d", spec.kind);
  }
  // The three vectors are parallel and must grow together, since one index serves as the output
  // column number in all of them. The argument slot stays null until TakeArguments fills it.
  specs_.push_back(std::move(copy));
  arguments_.push_back(nullptr);
  descriptors_.push_back(std::move(d));
  return static_cast<int32_t>(specs_.size() - 1);
}

const ColumnDescriptor *SQLVTGroup::GetColumnDescriptor(int32_t column) {
  if (column < 0 || column >= GetNumCols()) return nullptr;
  const auto &d = descriptors_[static_cast<size_t>(column)];
  return d ? d.get() : child_->GetColumnDescriptor(specs_[static_cast<size_t>(column)].column);
}

SQLVTNodePtr SQLVTGroup::MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                             int32_t flags, const SQLVTOuterList *outer, SQL_WHERE_USED *listener) {
  ctx_ = &ctx;
  // This must be asked before the next line: resolution may put a join node in the child's place,
  // and that node raises an error for IsForUpdate.
  for_update_ = child_->IsForUpdate();
  child_ = SQLVTNodeSend(std::move(child_), &SQLVTNode::MapColumnNamesToIds, scope, ctx, flags, outer, listener);
  const SQLString compnr = (flags & 0x10) ? "company_nr" : "_compnr";
  std::vector<SQLString> compnr_tables;
  if (group_by_) {
    columns_.reserve(group_by_->items.size());
    for (const SQLVTSCValueExprPtr &e : group_by_->items) {
      SQLVTSCIdentifier *id = e->AsIdentifier();
      if (!id) SQLInternalError(kModule, __LINE__, "GROUP BY item is no identifier");
      auto unknown = [&] { throw SQLExSyntaxError("42I03", "Unknown column '" + id->Text() + "'", id->line); };
      SQLVTScopeHit hit;
      // The company number is first tried as an ordinary column. Failing a single column of this
      // query, the item is tied to a table: the one its qualifier names, or the one base table in
      // scope. Such an item adds no entry to columns_, just the table's name for the level's
      // fully_grouped answer.
      if (scope.GetNumTables() > 0 && id->ColumnPart() == compnr) {
        if (scope.Lookup(*id, hit, false) && hit.level == 0 && hit.kind == SQLVTScopeHit::SINGLE) {
          columns_.push_back({hit.column, nullptr});
          if (hit.table) compnr_tables.push_back(hit.table->AliasOrName());
          continue;
        }
        SQLString name;
        if (const SQLString *q = id->Qualifier()) {
          SQLVTTableInfo info;
          if (!scope.LookupTable(*q, info) || info.level != 0)
            throw SQLExSyntaxError("42I04", "Unknown table '" + *q + "'", id->line);
          if (!info.table) unknown();
          name = *q;
        } else {
          // Entries without a base table are passed over, so one base table beside a derived table
          // is not ambiguous, while two base tables give 42I02.
          SQLVTTable *found = nullptr;
          for (int32_t i = 0, n = scope.GetNumTables(); i < n; ++i) {
            SQLVTTableInfo info;
            scope.GetTableInfoByPos(i, info);
            if (!info.table) continue;
            if (found) throw SQLExSyntaxError("42I02", "Ambiguous column reference '" + id->Text() + "'", id->line);
            found = info.table;
          }
          if (!found) unknown();
          name = found->AliasOrName();
        }
        compnr_tables.push_back(name);
        continue;
      }
      // A grouping column is a column of this query's FROM clause.
      if (!scope.Lookup(*id, hit, false) || hit.level != 0) unknown();
      // A combined column stands for several child columns, and each becomes a grouping column of
      // its own: parts 1 and 4 add two entries.
      std::vector<int32_t> parts = hit.kind == SQLVTScopeHit::SINGLE ? std::vector<int32_t>{hit.column} : hit.parts;
      for (int32_t p : parts) {
        const ColumnDescriptor *d = child_->GetColumnDescriptor(p);
        SQLParameter *language = nullptr;
        if (d && d->type == SQL_ML_STRING) {
          language = ctx.LanguageParameter();
          ctx.MarkLanguageUsed();
        }
        columns_.push_back({p, language});
        if (listener && hit.table && hit.kind != SQLVTScopeHit::SINGLE && d)
          SQLNotifyColumnUse(hit.table->TableName(), d->name, listener);
      }
      if (listener && hit.table)
        SQLNotifyColumnUse(hit.table->TableName(),
                           hit.kind == SQLVTScopeHit::SINGLE ? hit.descriptor->name : hit.combined_name, listener);
    }
    // This must be set before the group level is made, because the level's constructor reads it to
    // choose the column count it shows.
    query_grouped_ = true;
  }
  group_by_.reset();
  resolved_ = true;
  auto level = std::make_unique<SQLVTGroupScopeLevel>(scope.Pop(), *this);
  if (!compnr_tables.empty()) level->SetCompnrGroupTables(std::move(compnr_tables));
  scope.Push(std::move(level));
  return self;
}

SQLVTNodePtr SQLVTGroup::Simplify(SQLVTNodePtr self) {
  if (grouped_) return self;
  // The child is moved out first because self.reset() destroys this node with whatever it still
  // owns. No member may be touched after that.
  SQLVTNodePtr child = std::move(child_);
  self.reset();
  return child;
}

// The later passes call this first, so they do not depend on which of them runs first: a filled
// slot is skipped, and an argument is taken and wrapped once. It must wait until name resolution
// has let go of the arguments, or the internal error is raised.
void SQLVTGroup::TakeArguments() {
  for (size_t i = 0; i < specs_.size(); ++i) {
    SQLVTGroupSpec &s = specs_[i];
    if (s.kind != SQLVTGroupSpec::SET_FUNCTION || arguments_[i]) continue;
    arguments_[i] = sql_vt_take_shared_argument(s.argument);
    if (!arguments_[i]) SQLInternalError(kModule, __LINE__, "Set function argument %d still shared", int(i));
    if (s.ml) {
      auto lang = std::make_unique<SQLVTSCParameterRef>(ctx_->LanguageParameter());
      lang->line = s.line;
      arguments_[i] = std::make_unique<SQLVTSCMLOneLang>(std::move(arguments_[i]), std::move(lang), ctx_);
      arguments_[i]->line = s.line;
    }
  }
}

void SQLVTGroup::CheckTypes() {
  TakeArguments();
  for (size_t i = 0; i < specs_.size(); ++i) {
    if (specs_[i].kind != SQLVTGroupSpec::SET_FUNCTION) continue;
    // The type is derived anew because the slot may now hold the ML STRING wrapper. Cast hands
    // back the expression to use from then on, so its result replaces the slot.
    int32_t type = ArgumentType(*arguments_[i]);
    if (type == 0) NoType(specs_[i].line);
    arguments_[i] = SQLVTSCSend(std::move(arguments_[i]), &SQLVTSCValueExpr::Cast, type, 1);
  }
  child_->CheckTypes();
}

void SQLVTGroup::CheckArrays() {
  TakeArguments();
  // The child goes first, so its error is reported ahead of one in an argument. Depth 1 passes as
  // a plain value; depth 2 is refused.
  child_->CheckArrays();
  for (size_t i = 0; i < specs_.size(); ++i) {
    if (specs_[i].kind != SQLVTGroupSpec::SET_FUNCTION) continue;
    arguments_[i]->CheckArrays();
    if (arguments_[i]->GetArrayDepth() > 1)
      throw SQLException("42I51", 302, "Aggregate function applied to array column");
  }
}

SQLRowSourcePtr SQLVTGroup::DoCreateRS() {
  auto columns = std::make_unique<SQLRSGroupColList>();
  for (const SQLVTGroupColumn &c : columns_) columns->push_back({c.column, c.language ? c.language->GetId() : -1});
  auto specs = std::make_unique<SQLRSGroupSpecList>();
  // The default specification is the one COUNT(*) gets below, so the row source has at least one
  // even when the clauses above name no column.
  if (specs_.empty()) specs->push_back(SQLRSGroupSpec());
  TakeArguments();
  for (size_t i = 0; i < specs_.size(); ++i) {
    const SQLVTGroupSpec &s = specs_[i];
    switch (s.kind) {
      case SQLVTGroupSpec::GROUP_COLUMN:
        specs->push_back(SQLRSGroupSpec(s.column, s.language ? s.language->GetId() : -1));
        break;
      case SQLVTGroupSpec::COUNT_STAR: specs->push_back(SQLRSGroupSpec()); break;
      default:
        specs->push_back(
            SQLRSGroupSpec(s.function, std::shared_ptr<SQLRSSCValueExpr>(arguments_[i]->CreateRSValueExpr())));
    }
  }
  SQLRowSourcePtr child = child_->CreateRS();
  return std::make_unique<SQLRSGroup>(std::move(child), std::move(columns), std::move(specs));
}

void SQLVTGroup::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "VTGroup(";
  t.EndLine();
  t.Indent();
  if (group_by_) {
    t << "GroupColumns:";
    t.EndLine();
    t.Indent();
    for (const SQLVTSCValueExprPtr &e : group_by_->items) {
      e->Dump();
      t.EndLine();
    }
    t.Unindent();
  }
  if (resolved_) {
    t << "GroupColumns:";
    t.EndLine();
    t.Indent();
    for (const SQLVTGroupColumn &c : columns_) {
      t << c.column;
      if (c.language) {
        t << " (language: ";
        c.language->Log();
        t << ")";
      }
      t.EndLine();
    }
    t.Unindent();
  }
  t << "GroupSpec:";
  t.EndLine();
  t.Indent();
  static const char *const kNames[] = {"MIN(", "MAX(", "SUM(", "AVG(", "COUNT("};
  for (size_t i = 0; i < specs_.size(); ++i) {
    const SQLVTGroupSpec &s = specs_[i];
    t << "GroupSpec(";
    if (s.kind == SQLVTGroupSpec::GROUP_COLUMN) {
      t << s.column;
      if (s.language) {
        t << ", language: ";
        s.language->Log();
      }
    } else if (s.kind == SQLVTGroupSpec::SET_FUNCTION) {
      t << (s.function >= 0 && s.function <= 4 ? kNames[s.function] : "?(");
      Argument(i)->Dump();
      t << ")";
    } else {
      t << "COUNT(*)";
    }
    t << ")";
    t.EndLine();
  }
  t.Unindent();
  sql_vt_dump_under("Child:", [&] { child_->Dump(); });
  // sql_vt_dump_under leaves its indent open. The first call closes that one, the second the one
  // opened under the node's label.
  t.Unindent();
  t.Unindent();
  t << ")";
  t.EndLine();
}

// ---- The group level ----------------------------------------------------------------------------

SQLVTGroupScopeLevel::SQLVTGroupScopeLevel(std::unique_ptr<SQLVTScopeLevel> inner, SQLVTGroup &group)
    : inner_(std::move(inner)), group_(group) {
  // Indexed by child column, the map gives the output column, or -1 while the column has not been
  // shown.
  map_.assign(static_cast<size_t>(std::max(inner_->GetNumCols(), 0)), -1);
  num_cols_ = group_.QueryGrouped() ? group_.GetNumCols() : inner_->GetNumCols();
}

// Translates a child column number into an output number, adding the column on its first use. With
// child columns a, b, c as 0, 1, 2 and GROUP BY c, b, the select list b, COUNT(*), c gives b
// output 0, COUNT(*) output 1 and c output 2; map_ ends as -1, 0, 2.
int32_t SQLVTGroupScopeLevel::Show(int32_t column) {
  SQLVTGroupSpec spec;
  spec.kind = SQLVTGroupSpec::GROUP_COLUMN;
  spec.column = column;
  for (const SQLVTGroupColumn &c : group_.GroupingColumns())
    if (c.column == column) spec.language = c.language;
  int32_t shown = group_.AddGroupSpec(spec);
  if (column >= 0 && column < static_cast<int32_t>(map_.size())) map_[static_cast<size_t>(column)] = shown;
  return shown;
}

// A query with GROUP BY is grouped from the start, so pending_ arises just without one. There the
// order of the select list does not matter: in a, COUNT(*) the name a becomes pending and
// AddSetFunction refuses it, and in COUNT(*), a the query is already grouped and a is refused
// here.
bool SQLVTGroupScopeLevel::LookupColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) {
  SQLVTScopeHit h;
  if (!inner_->LookupColumn(qualifier, name, h)) return false;
  h.from_table = 0;
  if (!group_.QueryGrouped()) {
    pending_ = Qualified(qualifier, name);
    hit = std::move(h);
    return true;
  }
  if (h.kind == SQLVTScopeHit::SINGLE) {
    if (!group_.IsGroupingColumn(h.column)) NotGrouping(Qualified(qualifier, name));
    h.column = Show(h.column);
    h.descriptor = group_.GetColumnDescriptor(h.column);
  } else {
    // All parts are checked before the first is shown, so a refused column leaves no output column
    // behind.
    for (int32_t p : h.parts)
      if (!group_.IsGroupingColumn(p)) NotGrouping(Qualified(qualifier, name));
    for (int32_t &p : h.parts) p = Show(p);
  }
  if (h.null_spec == 3) h.null_spec = 1;
  Refresh();
  hit = std::move(h);
  return true;
}

// The column is not passed through Show, because a set function's argument is computed over the
// child's rows and needs the child's numbers. It need not be a grouping column either.
bool SQLVTGroupScopeLevel::LookupInAggregate(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) {
  SQLVTScopeHit h;
  if (!inner_->LookupColumn(qualifier, name, h)) return false;
  if (h.kind != SQLVTScopeHit::SINGLE)
    throw SQLExSyntaxError("42I20", "Aggregate function on combined column '" + Qualified(qualifier, name) + "'", 0);
  if (pending_) NotGrouping(*pending_);
  group_.SetQueryGrouped();
  Refresh();
  hit = std::move(h);
  return true;
}

void SQLVTGroupScopeLevel::AddSetFunction(int32_t kind, const std::shared_ptr<SQLVTSCValueExpr> &argument,
                                          int32_t line, const ColumnDescriptor *&descriptor, int32_t &position) {
  SQLVTGroupSpec spec;
  spec.kind = argument ? SQLVTGroupSpec::SET_FUNCTION : SQLVTGroupSpec::COUNT_STAR;
  spec.function = kind;
  spec.argument = argument;
  spec.line = argument ? argument->line : line;
  position = group_.AddGroupSpec(spec);
  descriptor = group_.GetColumnDescriptor(position);
  // The test is repeated here because COUNT(*) and arguments without columns, such as SUM(1), do
  // not pass through LookupInAggregate. For the same reason SetQueryGrouped is called below, which
  // also makes Simplify keep the node.
  if (pending_) throw SQLExSyntaxError("42I19", "Column '" + *pending_ + "' is not a grouping column", line);
  Refresh();
  group_.SetQueryGrouped();
}

bool SQLVTGroupScopeLevel::LookupCombinedColumn(const SQLString *qualifier, const SQLString &name,
                                                SQLVTScopeHit &hit) {
  SQLVTScopeHit h;
  if (!inner_->LookupCombinedColumn(qualifier, name, h)) return false;
  // Succeeds just when each part has been shown already; it adds no output columns itself. With
  // map_ as -1, 0, 2, parts 1 and 2 become 0 and 2, while parts 0 and 1 give false and leave hit
  // untouched.
  for (int32_t &p : h.parts) {
    int32_t shown = p >= 0 && p < static_cast<int32_t>(map_.size()) ? map_[static_cast<size_t>(p)] : -1;
    if (shown < 0) return false;
    p = shown;
  }
  if (h.null_spec == 3) h.null_spec = 1;
  hit = std::move(h);
  return true;
}

bool SQLVTGroupScopeLevel::CompnrGrouped(const SQLString &name) const {
  return std::find(compnr_tables_.begin(), compnr_tables_.end(), name) != compnr_tables_.end();
}

bool SQLVTGroupScopeLevel::GetTableInfo(const SQLString &name, SQLVTTableInfo &info) {
  if (!inner_->GetTableInfo(name, info)) return false;
  info.grouped = 1;
  // The inner level knows nothing of the grouping, so both table lookups overwrite its answer with
  // whether this table's company number is among the GROUP BY items.
  info.fully_grouped = CompnrGrouped(name);
  if (info.null_spec == 3) info.null_spec = 1;
  return true;
}

void SQLVTGroupScopeLevel::GetTableInfoByPos(int32_t index, SQLVTTableInfo &info) {
  inner_->GetTableInfoByPos(index, info);
  info.grouped = 1;
  SQLString name;
  if (info.table)
    name = info.table->AliasOrName();
  else if (auto *d = dynamic_cast<SQLVTDerivedTableScopeLevel *>(info.derived))
    name = d->Name();
  info.fully_grouped = CompnrGrouped(name);
}
