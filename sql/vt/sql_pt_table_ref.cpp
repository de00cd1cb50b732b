// The parse-tree table references (sql/vt/sql_pt_table_ref.h).
#include "sql/vt/sql_pt_table_ref.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_join.h"
#include "sql/vt/sql_vt_least.h"
#include "sql/vt/sql_vt_project.h"
#include "sql/vt/sql_vt_scope_levels.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_compnr.h"
#include "sql/vt/sql_vtsc_identifier.h"

namespace {

// The names of a company-number specification in join form: the column of the table whose company
// is set and the second name (a company-number column, or an ordinary column of the other side).
// False for a constant, a parameter or a list.
bool JoinNames(SQLVTSCSearchCond &spec, const SQLVTSCIdentifier *&first, const SQLVTSCIdentifier *&second) {
  // A specification of another class, or one without a join name, returns false before either
  // output is set, so callers start both pointers at null and read them only after true.
  auto *c = dynamic_cast<SQLVTSCCompnrSpec *>(&spec);
  SQLVTSCIdentifier *join = nullptr;
  if (!c || !c->GetJoinName(&join)) return false;
  first = c->Column();
  second = join;
  return first && second;
}

// A level's error of a name again at the name's line.
template <class F> auto AtLine(int32_t line, F f) -> decltype(f()) {
  try {
    return f();
  } catch (const SQLExSyntaxError &e) {
    // An error that already carries a position passes unchanged; only position 0 is replaced by
    // the name's line.
    if (e.Position() != 0) throw;
    throw SQLExSyntaxError(e.SqlState(), e.Message(), line);
  }
}

}  // namespace

const SQLString &SQLPTTableReference::GetCurrentName() { return Current()->ExposedName(); }

// ---- SQLPTTable ---------------------------------------------------------------------------------

SQLPTTable::SQLPTTable(std::unique_ptr<SQLVTTable> table, bool hidden)
    : hidden_(hidden), base_(true), current_(table.get()), table_(table.get()) {
  // The line is read before the move empties `table`; current_ and table_ stay plain pointers to
  // the node that node_ now owns.
  line = table->line;
  node_ = std::move(table);
}

// current_ is initialised from node_, so node_ has to be declared before current_ in the class.
SQLPTTable::SQLPTTable(SQLVTNodePtr query, const SQLString &correlation)
    : hidden_(false), base_(false), node_(std::move(query)), current_(node_.get()), table_(nullptr),
      correlation_(correlation) {}

SQLPTTable::~SQLPTTable() = default;

const SQLString &SQLPTTable::ExposedName() const { return base_ ? table_->AliasOrName() : *correlation_; }

// Once mapping or TakeTable has moved node_ out this gives null, although table_ itself still
// holds the old address.
SQLVTTable *SQLPTTable::Table() const { return base_ && node_ ? table_ : nullptr; }

// Hands the table to the caller; a derived table, or one already moved out, gives null. The cast
// holds because while base_ is set node_ is the SQLVTTable of the constructor. Afterwards current_
// is null, so NumberColumns must not be called, and ExposedName works only while the new owner
// keeps the table alive.
std::unique_ptr<SQLVTTable> SQLPTTable::TakeTable() {
  if (!base_ || !node_) return nullptr;
  current_ = nullptr;
  return std::unique_ptr<SQLVTTable>(static_cast<SQLVTTable *>(node_.release()));
}

bool SQLPTTable::IsForUpdate() const { return base_ && table_->IsForUpdate(); }

int32_t SQLPTTable::GetLine() const { return base_ ? table_->line : line; }

// Returns the first number free for the next reference: with first 3 and four columns it returns
// 7.
int32_t SQLPTTable::NumberColumns(int32_t first) {
  first_column_ = first;
  return first + current_->GetNumCols();
}

void SQLPTTable::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "PTTable(";
  t.EndLine();
  t.Indent();
  if (base_) {
    t << "IsHidden: " << static_cast<int>(hidden_);
    t.EndLine();
  }
  t << "Correlation name: " << ExposedName();
  t.EndLine();
  current_->Dump();
  t.Unindent();
  t << ")";
  t.EndLine();
}

// Gives node_ away: the caller owns the mapped tree and current_ only points into it. Both roads
// have to leave exactly one level on the scope, because SQLPTJoin pops one after mapping each
// side.
SQLVTNodePtr SQLPTTable::MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                             const SQLVTOuterList *outer, SQL_WHERE_USED *listener) {
  if (base_) {
    // SQLPTJoin sets 0x40 and 0x80 for a side that can supply NULLs. 0x40 wraps the table whatever
    // its schema, 0x80 only one whose schema has no time stamp of its own.
    bool wrap = (flags & 0x40) || ((flags & 0x80) && table_->Schema().HasOwnTimeStamp() == 0);
    if (!wrap) {
      SQLVTNodePtr result =
          SQLVTNodeSend(std::move(node_), &SQLVTNode::MapColumnNamesToIds, scope, ctx, flags, outer, listener);
      current_ = result.get();
      return result;
    }
    // On the null-supplying side the table becomes «(SELECT * FROM t) t» under its exposed name.
    correlation_ = ExposedName();
    auto list = std::make_unique<SQLVTSelectList>();
    list->line = table_->line;
    list->Append(std::make_unique<SQLVTSelectItem>());
    int32_t line = table_->line;
    auto project = std::make_unique<SQLVTProject>(std::move(node_), std::move(list), 0);
    project->line = line;
    node_ = std::move(project);
    current_ = node_.get();
    // From here the object answers as a derived table: ExposedName reads correlation_, which had
    // to be filled while base_ was still set, and Table() gives null.
    base_ = false;
  }
  // Inside a derived table its own correlation name means nothing, so a match is passed on as the
  // empty name and other tables' names are dropped: for table b, {a, b, ""} becomes {"", ""}.
  // Without an outer list the query gets an empty one, not null.
  SQLVTOuterList local;
  if (outer)
    for (const SQLString &name : *outer)
      if (name.empty() || name == *correlation_) local.push_back(SQLString());
  // The mask keeps 0x200, 0x100, 0x10 and 0x08. It drops 0x40 and 0x80, so a request to wrap this
  // reference does not reach the tables inside it.
  SQLVTNodePtr result =
      SQLVTNodeSend(std::move(node_), &SQLVTNode::MapColumnNamesToIds, scope, ctx, flags & 0x318, &local, listener);
  current_ = result.get();
  // Replaces the query's level by one that shows its columns under the correlation name; the depth
  // of the scope stays the same.
  scope.Push(std::make_unique<SQLVTDerivedTableScopeLevel>(scope.Pop(), *correlation_));
  return result;
}

// ---- SQLPTJoin ----------------------------------------------------------------------------------

SQLPTJoin::SQLPTJoin(int32_t join_type, SQLPTTableReferencePtr left, SQLPTTableReferencePtr right,
                     SQLVTSCSearchCondPtr condition)
    : join_type_(join_type), left_(std::move(left)), right_(std::move(right)), condition_(std::move(condition)) {
  line = left_->line;
  // A duplicate found inside either side wins, the left one first; only without one are the names
  // of the two sides compared with each other, hidden tables left out.
  duplicate_ = left_->GetDuplicateTable();
  if (!duplicate_) duplicate_ = right_->GetDuplicateTable();
  for (bool done = right_->First(true); !duplicate_ && !done; done = right_->Next()) {
    const SQLString &name = right_->GetCurrentName();
    for (bool ldone = left_->First(true); !ldone; ldone = left_->Next())
      if (left_->GetCurrentName() == name) {
        // Taken at once, because the outer loop still calls right_->Next() before it sees that
        // duplicate_ is set; the break leaves only the inner loop.
        duplicate_ = right_->Current();
        break;
      }
  }
}

bool SQLPTJoin::First(bool skip_hidden) {
  skip_hidden_ = skip_hidden;
  cursor_ = nullptr;
  return Next();
}

// Walks the left side, then the right, and returns true when both are exhausted. For a JOIN b,
// First stops at a, Next at b, and the following Next returns true. The end resets cursor_ to
// null, so one more Next starts again at the left.
bool SQLPTJoin::Next() {
  if (!cursor_) {
    cursor_ = left_.get();
    cursor_->First(skip_hidden_);
  } else {
    cursor_->Next();
  }
  // A loop and not a single test, since the right side may have nothing to show either, for
  // instance when its tables are hidden and skipped.
  while (cursor_->IsDone()) {
    if (cursor_ == right_.get()) {
      cursor_ = nullptr;
      return true;
    }
    cursor_ = right_.get();
    cursor_->First(skip_hidden_);
  }
  return false;
}

void SQLPTJoin::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "PTJoin(JoinType: " << SQLVTJoin::TypeName(join_type_);
  t.EndLine();
  t.Indent();
  left_->Dump();
  right_->Dump();
  if (condition_) {
    sql_vt_dump_under("On condition:", [&] { condition_->Dump(); });
    t.Unindent();
  }
  t.Unindent();
}

// Sets the company-number predicates of the ON clause apart, maps each side and takes its scope
// level, then lowers the join type where the outer list allows. Each predicate then either ties
// the company sets of two tables together or becomes a column that feeds a parameter at run time.
// The rest of the condition is mapped last, over both sides, and the result is a plain join or,
// when columns were recorded, a SQLVTCompnrJoin.
SQLVTNodePtr SQLPTJoin::MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                            const SQLVTOuterList *outer, SQL_WHERE_USED *listener) {
  enum { LEFT_SIDE, RIGHT_SIDE };
  SQLVTSCSearchCondArray specs;
  if (condition_) {
    // The condition is moved into a call on itself, so the call goes through a plain pointer. What
    // comes back replaces condition_, and specs receives the predicates handled below.
    SQLVTSCSearchCond *c = condition_.get();
    condition_ = c->CheckCompnrSpecs(std::move(condition_), specs);
  }
  const bool ansi = (flags & 0x10) != 0;
  const SQLString C = ansi ? "company_nr" : "_compnr";
  const bool left_outer = join_type_ == SQLVTJoin::LEFT || join_type_ == SQLVTJoin::FULL;
  const bool right_outer = join_type_ == SQLVTJoin::RIGHT || join_type_ == SQLVTJoin::FULL;

  SQLVTOuterList local;
  const SQLVTOuterList *left_list = outer, *right_list = outer;
  int32_t left_flags = flags, right_flags = flags;
  if (ansi) {
    // The tables named by this join's company predicates are added to the names from above. A side
    // whose rows the join preserves gets only the outer list, since the ON clause cannot remove
    // its rows. For a LEFT JOIN b ON a.company_nr = b.company_nr, b's side sees both names and a's
    // side neither.
    if (outer) local = *outer;
    for (auto &spec : specs) {
      const SQLVTSCIdentifier *n1 = nullptr, *n2 = nullptr;
      bool join = JoinNames(*spec, n1, n2);
      auto *c = dynamic_cast<SQLVTSCCompnrSpec *>(spec.get());
      const SQLVTSCIdentifier *column = c ? c->Column() : nullptr;
      if (column) local.push_back(column->Qualifier() ? *column->Qualifier() : SQLString());
      if (join && n2->ColumnPart() == "company_nr") local.push_back(n2->Qualifier() ? *n2->Qualifier() : SQLString());
    }
    left_list = left_outer ? outer : &local;
    right_list = right_outer ? outer : &local;
    // A RIGHT join marks its left side, a LEFT join its right, a FULL join both. The declared type
    // decides, because the lowered one is known only after the sides are mapped.
    if (right_outer) left_flags |= 0x40;
    if (left_outer) right_flags |= 0x40;
  }
  if (flags & 0x100) {
    if (right_outer) left_flags |= 0x80;
    if (left_outer) right_flags |= 0x80;
  }

  SQLVTNodePtr left = left_->MapColumnNamesToIds(scope, ctx, left_flags, left_list, listener);
  // Taken off before the right side is mapped, so that names in the right side cannot resolve to
  // tables of the left.
  std::unique_ptr<SQLVTScopeLevel> left_level = scope.Pop();
  SQLVTNodePtr right = right_->MapColumnNamesToIds(scope, ctx, right_flags, right_list, listener);
  std::unique_ptr<SQLVTScopeLevel> right_level = scope.Pop();

  // A name in the outer list rules out the NULL rows supplied for its side, so the type is
  // lowered. With FULL and {a, b}, a on the left turns it into LEFT, then b on the right turns
  // that into INNER.
  int32_t type = join_type_;
  if (ansi && outer)
    for (const SQLString &name : *outer) {
      SQLVTTableInfo info;
      if (left_level->GetTableInfo(name, info)) {
        if (type == SQLVTJoin::FULL) type = SQLVTJoin::LEFT;
        else if (type == SQLVTJoin::RIGHT) type = SQLVTJoin::INNER;
      }
      if (right_level->GetTableInfo(name, info)) {
        if (type == SQLVTJoin::FULL) type = SQLVTJoin::RIGHT;
        else if (type == SQLVTJoin::LEFT) type = SQLVTJoin::INNER;
      }
    }

  // The company-number predicates of the ON condition.
  std::list<int32_t> columns;
  // Kept in step with columns: the nth column supplies the value of the nth parameter.
  std::list<SQLParameter *> parameters;
  // Finds the one side whose table the company column belongs to, and hands that table back in
  // `holder`; a name found on both sides or on neither is an error.
  auto locate = [&](const SQLVTSCIdentifier &name, SQLVTTable *&holder) {
    return AtLine(name.line, [&] {
      SQLVTTable *on_left = left_level->LookupCompnrColumn(name.Qualifier(), ansi);
      SQLVTTable *on_right = right_level->LookupCompnrColumn(name.Qualifier(), ansi);
      if (on_left && on_right)
        throw SQLExSyntaxError("42I02", "Ambiguous column reference '" + name.Text() + "'", name.line);
      if (!on_left && !on_right) {
        // Both sides' levels are off the scope here, so a hit can only come from an enclosing
        // query, which gets an error of its own.
        int32_t level = 0;
        if (scope.LookupCompnrColumn(name.Qualifier(), ansi, level))
          throw SQLExSyntaxError("42I89", "Outer " + C + " column reference '" + name.Text() + "'", name.line);
        throw SQLExSyntaxError("42I03", "Unknown column '" + name.Text() + "'", name.line);
      }
      holder = on_left ? on_left : on_right;
      return on_left ? LEFT_SIDE : RIGHT_SIDE;
    });
  };
  for (auto &spec : specs) {
    const SQLVTSCIdentifier *n1 = nullptr, *n2 = nullptr;
    if (!JoinNames(*spec, n1, n2))
      throw SQLExSyntaxError("42I89", "Unsupported " + C + " specification in the ON clause of a join", spec->line);
    const SQLString &N1 = n1->Text(), &N2 = n2->Text();
    // The lowered type counts: a FULL join that the outer list turned into LEFT passes.
    if (type == SQLVTJoin::FULL)
      throw SQLExSyntaxError("42I89", C + " join predicate used in a FULL OUTER join", n1->line);
    SQLVTTable *t1 = nullptr, *t2 = nullptr;
    int side1 = locate(*n1, t1);
    bool compnr2 = n2->ColumnPart() == C;
    if (!compnr2 && type == SQLVTJoin::RIGHT)
      throw SQLExSyntaxError(
          "42I89", C + " join predicate is only supported in the ON clause of INNER and LEFT OUTER joins", n1->line);
    // An ordinary column counts as left for now, and t2 stays null; the lookup further down
    // rejects it if it belongs to the right side.
    int side2 = compnr2 ? locate(*n2, t2) : LEFT_SIDE;
    SQLParameter *made = nullptr;
    // Makes the table's company a run-time integer parameter, remembered in `made` so that the
    // join can feed it.
    auto variable_for = [&](SQLVTTable *table) {
      made = ctx.NewParameter();
      made->Describe(SQL_INTEGER, 0, 1);
      table->SetVariableCompnr(made);
    };
    // X refers to Y: a reference to Y's company set is appended to X's.
    auto refers = [](SQLVTTable *x, SQLVTTable *y) { x->Restrictions().AddSetRef(&y->Restrictions()); };
    auto branch = [&](const char *which, const char *join) {
      return SQLExSyntaxError("42I89", C + " join predicate on columns '" + N1 + "' and '" + N2 +
                                           "' does not restrict the company set of the " + which +
                                           " branch of the " + join,
                              n1->line);
    };
    switch (type) {
      case SQLVTJoin::INNER:
        // With two company columns each set restricts the other. When N2 is an ordinary column, or
        // its table's company is itself a variable, the value is known only row by row, so N1's
        // table gets a parameter. Testing compnr2 first also keeps a null t2 from being used.
        if (compnr2 && !t2->HoldsVariable()) refers(t1, t2), refers(t2, t1);
        else variable_for(t1);
        break;
      case SQLVTJoin::LEFT:
        // Left rows survive whatever the ON clause says, so only the right side's company set may
        // be narrowed. A predicate with both names on the left would narrow nothing there.
        if (side1 == LEFT_SIDE && side2 == LEFT_SIDE) throw branch("right", "LEFT OUTER JOIN");
        if (side1 == LEFT_SIDE) {
          if (!t1->HoldsVariable()) refers(t2, t1);
          else variable_for(t2);
        } else if (side2 == LEFT_SIDE) {
          if (compnr2 && !t2->HoldsVariable()) refers(t1, t2);
          else variable_for(t1);
        } else {
          refers(t1, t2), refers(t2, t1);
        }
        break;
      // Mirrors LEFT: only sets on the left side are narrowed. FULL and ordinary second columns
      // were rejected above, so t2 is set here.
      default:  // RIGHT OUTER
        if (side1 == LEFT_SIDE) {
          refers(t1, t2);
          if (side2 == LEFT_SIDE) refers(t2, t1);
        } else if (side2 == LEFT_SIDE) {
          refers(t2, t1);
        } else {
          throw branch("left", "RIGHT OUTER JOIN");
        }
    }
    SQLParameter *variable = nullptr;
    int32_t constant = 0;
    // A true answer ends the predicate with no column recorded; if that holds for every predicate,
    // a plain SQLVTJoin is built at the end.
    if (t1->GetCompnr(constant, variable)) continue;
    int32_t column = 0;
    if (compnr2) {
      if (side1 == side2)
        throw SQLExSyntaxError("42I89", "Unsupported multi " + C + " join; the columns '" + N1 + "' and '" + N2 +
                                            "' must identify tables from different sides of the join",
                               n1->line);
      SQLVTScopeLevel &level = side2 == LEFT_SIDE ? *left_level : *right_level;
      SQLVTScopeHit hit;
      if (!AtLine(n2->line, [&] { return level.LookupColumn(n2->Qualifier(), n2->ColumnPart(), hit); }))
        throw SQLExSyntaxError("42I03", "Unknown column '" + N2 + "'", n2->line);
      // The joined row has the left columns first, so a right column is shifted by their count:
      // column 2 behind four left columns becomes 6.
      column = hit.column + (side2 == RIGHT_SIDE ? left_level->GetNumCols() : 0);
    } else {
      // Both sides are searched before judging, so that an ambiguous name is reported as such and
      // not as a column of the wrong side.
      SQLVTScopeHit on_left, on_right;
      bool l = AtLine(n2->line, [&] { return left_level->LookupColumn(n2->Qualifier(), n2->ColumnPart(), on_left); });
      bool r = AtLine(n2->line, [&] { return right_level->LookupColumn(n2->Qualifier(), n2->ColumnPart(), on_right); });
      if (l && r) throw SQLExSyntaxError("42I02", "Ambiguous column reference '" + N2 + "'", n2->line);
      if (r)
        throw SQLExSyntaxError("42I89", "Unsupported multi " + C + " join; the column '" + N2 +
                                            "' must identify a table from the left side of the join",
                               n2->line);
      if (!l) throw SQLExSyntaxError("42I03", "Unknown column '" + N2 + "'", n2->line);
      // The kind is tested first, as the descriptor is read only for a SINGLE hit.
      if (on_left.kind != SQLVTScopeHit::SINGLE || on_left.descriptor->type != SQL_INTEGER)
        throw SQLExSyntaxError("42T01", "Incompatible types for " + C + " join; column '" + N2 +
                                            "' should be of type INTEGER",
                               n2->line);
      // Only an INNER join gets here with N1 on the left; LEFT has thrown in the switch and RIGHT
      // before it.
      if (side1 == LEFT_SIDE)
        throw SQLExSyntaxError("42I89", "Unsupported multi " + C + " join; the column '" + N1 +
                                            "' must identify a table from the right side of the join",
                               n1->line);
      column = on_left.column;
    }
    columns.push_back(column);
    // The join feeds the parameter that selects the company of N1's table.
    parameters.push_back(made ? made : variable);
  }

  // Consumes both levels, so every lookup by side has to come before this. The pair lets the
  // remaining condition see both sides and stays as the join's single level for the caller.
  scope.Push(std::make_unique<SQLVTPairScopeLevel>(std::move(left_level), std::move(right_level)));
  if (condition_) condition_->MapColumnNamesToIds(scope, ctx, flags & ~0x200, listener);
  if (columns.empty())
    return std::make_unique<SQLVTJoin>(type, std::move(left), std::move(right), std::move(condition_));
  // Registered only now, after every predicate has passed its checks and the rest of the condition
  // is mapped.
  for (SQLParameter *p : parameters) sql_add_statement_parameter(ctx, p);
  return std::make_unique<SQLVTCompnrJoin>(std::move(left), std::move(right), type, std::move(condition_), columns,
                                           parameters, ctx.CurrentCompnrParameter());
}
