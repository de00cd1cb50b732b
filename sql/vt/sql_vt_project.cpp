// The projection node (sql/vt/sql_vt_project.h).
#include "sql/vt/sql_vt_project.h"

#include <cstdio>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_clear_unref.h"
#include "sql/vt/sql_vt_group.h"
#include "sql/vt/sql_vt_join.h"
#include "sql/vt/sql_vt_retry.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_column_ref.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/vt/sql_vtsc_function.h"
#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/vt/sql_vtsc_parameter_ref.h"
#include "sql/vt/sql_vtsc_substr.h"

namespace {
// Turns a select list into numbered result columns over one input node and builds the row source
// that delivers them. MapColumnNamesToIds resolves the input, maps the select items against the
// scope level the input left, then replaces that level with one describing the projection's own
// columns. From then on items_ and descriptors_, parallel arrays indexed by output column, drive
// the checks, the column descriptions, the retry filter and DoCreateRS. A null descriptor means
// the input or compnr_ describes the column. Mapping uses up the select list, so it comes first
// and runs once.
const char kModule[] = "VTNode\\SQLVTProject";

// The same integer column under its two names; CompnrDescriptor picks one by the ANSI flag. Both
// live as long as the process, so compnr_ can simply point at one of them.
const ColumnDescriptor kCompnr(SQL_INTEGER, "_compnr", 0, 0, 1, 4, 1);
const ColumnDescriptor kAnsiCompnr(SQL_INTEGER, "company_nr", 0, 0, 1, 4, 1);

// True when the table's schema describes rcd_utc but has no time stamp of its own. Such a column
// must not be read from the input: ExpandTable skips it or puts a constant in its place.
bool IsMissingRcdUtc(SQLVTTable &table, const ColumnDescriptor &d) {
  return d.name == "rcd_utc" && table.Schema().HasOwnTimeStamp() == 0;
}
}  // namespace

// The state of one mapping run, shared by the Map and Expand methods. It is filled by position in
// MapColumnNamesToIds, so a field added, removed or moved here needs the same change in that
// initialiser list.
struct SQLVTProject::Pass {
  SQLVTScope &scope;
  SQLStatementContext &ctx;
  int32_t flags;
  bool sel;
  SQL_WHERE_USED *listener;
  SQLString compnr;
  // One entry per output column, in step with items_: each Append is paired with one Info, and the
  // index of an entry is later used as the output column number.
  std::vector<SQLVTColumnInfo> infos;
  // The current item's alias and result parameter, and the level of the column it names.
  std::optional<SQLString> alias, target;
  int32_t level = 0;

  // Does nothing unless select targets are wanted, so callers need not test sel. The second
  // argument is 0 for a name the statement gave and 1 for a generated one or none.
  void Target(std::optional<SQLString> name, int32_t generated) const {
    if (sel) AddSelectTarget(ctx, std::move(name), generated);
  }
  // The item's result parameter, given; else a generated name (or none).
  void TargetOr(std::optional<SQLString> generated) const {
    if (target)
      Target(target, 0);
    else
      Target(std::move(generated), 1);
  }
  // Describes the output column just appended to the scope level built at the end. `source` is the
  // input column it shows, or -1 when it shows none, as for an expression, a company number or a
  // column of an enclosing query.
  void Info(const ColumnDescriptor &d, int32_t source, SQLString qualifier, SQLVTTable *table,
            std::optional<SQLString> column, int32_t null_spec, SQLVTClearUnrefKeyRef shared) {
    SQLVTColumnInfo c;
    c.descriptor = d;
    c.source = source;
    c.qualifier = std::move(qualifier);
    c.table = table;
    c.column_name = std::move(column);
    c.null_spec = null_spec;
    // A key of an enclosing query's FROM clause is that query's to renumber.
    if (null_spec == 3 && shared && level == 0) Record(shared);
    // Moved only after the test above, which still reads the key.
    c.shared = std::move(shared);
    infos.push_back(std::move(c));
  }
  // The clear-and-unref keys the result columns carry, by number.
  std::vector<SQLVTClearUnrefKeyRef> keys;
  // Files the key under its number, growing the vector as needed: number 3 on an empty vector
  // gives four slots, 0 to 2 null. Several columns sharing a key overwrite the same slot, so the
  // key is renumbered once only.
  void Record(const SQLVTClearUnrefKeyRef &key) {
    size_t n = static_cast<size_t>(key->Number());
    if (keys.size() <= n) keys.resize(n + 1);
    keys[n] = key;
  }
};

const ColumnDescriptor &SQLVTProject::CompnrDescriptor(bool ansi) { return ansi ? kAnsiCompnr : kCompnr; }

SQLVTProject::SQLVTProject(SQLVTNodePtr input, std::unique_ptr<SQLVTSelectList> list, uint32_t distinct)
    : input_(std::move(input)), list_(std::move(list)), distinct_(distinct) {
  items_.reserve(10);
  descriptors_.reserve(10);
}

SQLVTProject::~SQLVTProject() = default;

// Rewrites the sort keys from output columns to input columns, then slips a filter with the retry
// condition between this node and its input. All keys are translated before the tree changes, so a
// key that cannot be translated leaves the input in place. The null result tells that no condition
// is handed back; it already sits in the filter.
SQLVTSCSearchCondPtr SQLVTProject::BuildRetryFilter(SQLStatementContext &ctx, SQLVTRetrySpec *spec,
                                                    SQLRetrySpecList &keys) {
  for (SQLRetrySpec *key = keys.First(); key; key = keys.Next()) {
    if (key->output_column < 0 || key->output_column >= GetNumCols())
      SQLInternalError(kModule, __LINE__, "Retry key on column %d of %d", key->output_column, GetNumCols());
    const SQLVTProjectItem &item = items_[static_cast<size_t>(key->output_column)];
    if (item.type == SQLVTProjectItem::COMPNR)
      throw SQLExSyntaxError("42I75", "RETRY clause cannot be used in an ORDER BY clause that references a _compnr", 0);
    // For a select list b, a over input columns a, b, output column 0 is an item with column 1, so
    // a key on output 0 becomes a key on input 1.
    if (item.type == SQLVTProjectItem::COLUMN)
      key->input_column = item.column;
    else if (item.expression->IsColumnRef())
      key->input_column = static_cast<SQLVTSCColumnRef &>(*item.expression).Position();
    else
      throw SQLExSyntaxError(
          "42I75", "RETRY clause cannot be used in an ORDER BY clause that references a generic value expression", 0);
  }
  auto filter = std::make_unique<SQLVTRetryFilter>(std::move(input_));
  // Kept because ownership passes to input_ on the next line; the filter object itself does not
  // move, so the pointer stays good for setting the condition and for the context.
  SQLVTRetryFilter *raw = filter.get();
  input_ = std::move(filter);
  // The loop above ran the list's cursor to its end; this sets it back to the first key before the
  // condition is built.
  keys.First();
  raw->SetCondition(sql_build_retry_condition(ctx, spec ? spec->mode : 1, keys, raw->Input()));
  // The sort node keeps the keys and the mode in the context; the filter is recorded beside them.
  ctx.retry_filter = raw;
  return nullptr;
}

// The only place where the two arrays grow, which keeps them the same length. An EXPRESSION item
// must come with a descriptor, since GetColumnDescriptor has no other source for it; the other
// kinds may pass null.
void SQLVTProject::Append(SQLVTProjectItem item, std::unique_ptr<ColumnDescriptor> descriptor) {
  items_.push_back(std::move(item));
  descriptors_.push_back(std::move(descriptor));
}

// Appends one input or enclosing-query column as a result column and returns its description as
// seen from above, alias included. The caller still has to add the matching Info.
ColumnDescriptor SQLVTProject::ColumnItem(Pass &pass, const ColumnDescriptor &d, int32_t level, int32_t position) {
  // Without flag 0x200 a multi-language string is cut down to the one language of the language
  // parameter, so the result shows as a plain string of depth 1.
  bool ml = d.type == SQL_ML_STRING && !(pass.flags & 0x200);
  ColumnDescriptor shown = d;
  if (ml) {
    shown.type = SQL_STRING;
    shown.depth = 1;
  }
  SQLVTProjectItem item;
  // A COLUMN item can only name a column of the direct input. A column of an enclosing query
  // (level below 0) or one needing the language conversion therefore becomes an expression.
  if (ml || level < 0) {
    item.type = SQLVTProjectItem::EXPRESSION;
    // Built from the unchanged descriptor d, not from `shown`, since the reference reads the
    // multi-language value that the wrapper then converts.
    item.expression = std::make_unique<SQLVTSCColumnRef>(d, level, position);
    if (ml) {
      auto lang = std::make_unique<SQLVTSCParameterRef>(pass.ctx.LanguageParameter());
      item.expression = std::make_unique<SQLVTSCMLOneLang>(std::move(item.expression), std::move(lang), &pass.ctx);
      pass.ctx.MarkLanguageUsed();
    }
  } else {
    item.type = SQLVTProjectItem::COLUMN;
    item.column = position;
  }
  std::unique_ptr<ColumnDescriptor> own;
  // An own descriptor is needed when the name changes or the item is an expression. A plain column
  // without alias keeps null and goes on reading the input's description.
  if (pass.alias) {
    own = std::make_unique<ColumnDescriptor>(shown);
    own->name = *pass.alias;
  } else if (item.type == SQLVTProjectItem::EXPRESSION) {
    own = std::make_unique<ColumnDescriptor>(shown);
  }
  if (own) shown = *own;
  Append(std::move(item), std::move(own));
  return shown;
}

// The order matters: the input is mapped first, because it pushes the scope level the items are
// looked up in; the items next; then that level is popped and wrapped in the projection's own,
// leaving one level pushed for the caller.
SQLVTNodePtr SQLVTProject::MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                               int32_t flags, const SQLVTOuterList *outer,
                                               SQL_WHERE_USED *listener) {
  compnr_ = &CompnrDescriptor((flags & 0x10) != 0);
  // The tables an enclosing outer join restricts, as this select list names them.
  SQLVTOuterList star;
  // Collects one entry per star or pseudo column for the input: t.* gives "t", an unqualified
  // pseudo column an empty string, and a bare * the first name of the outer list.
  if (outer && !outer->empty())
    for (int32_t i = 0; i < list_->items.Count(); ++i) {
      const SQLVTSelectItem &item = *list_->items.At(i);
      if (item.kind == SQLVTSelectItem::TABLE_ALL || item.kind == SQLVTSelectItem::PSEUDO_COLUMN) {
        const SQLString *q = item.name ? item.name->Qualifier() : nullptr;
        if (item.kind == SQLVTSelectItem::TABLE_ALL && item.name && !q) q = &item.name->Text();
        star.push_back(q ? *q : SQLString());
      } else if (item.kind == SQLVTSelectItem::ALL) {
        star.push_back(outer->front());
      }
    }
  for_update_ = input_->IsForUpdate();
  // The input gets the flags without 0x1, so only the projection called with that bit records
  // select targets. It also gets the original 0x200, which DISTINCT clears below for this node's
  // items alone.
  input_ = SQLVTNodeSend(std::move(input_), &SQLVTNode::MapColumnNamesToIds, scope, ctx, flags & ~0x1, &star,
                         listener);
  Pass pass{scope, ctx, flags, (flags & 0x1) != 0, listener, compnr_->name, {}, {}, {}, 0, {}};
  // DISTINCT thus always sees multi-language strings converted to one language.
  if (distinct_) pass.flags &= ~0x200;
  if (pass.sel) {
    ResetSelectTargets(ctx);
    ResetSelectStarTables(ctx);
  }
  for (int32_t i = 0; i < list_->items.Count(); ++i) MapItem(pass, *list_->items.At(i));
  // Tables read for update must be delivered with all their columns, so those no star has covered
  // are expanded behind the selected items. ExpandTable marks each table, so one with the same id
  // is not added again.
  if (pass.sel) {
    SQLVTScopeLevel *level = scope.Innermost();
    for (int32_t i = 0, n = level->GetNumTables(); i < n; ++i) {
      SQLVTTableInfo info;
      level->GetTableInfoByPos(i, info);
      if (info.table && info.table->IsForUpdate() && !IsSelectStarTable(ctx, info.table->Id())) {
        // ExpandTable goes through ColumnItem and Info, which read these fields; left over from
        // the last select item they would rename the added columns or hide their keys.
        pass.level = 0;
        pass.alias.reset();
        pass.target.reset();
        ExpandTable(pass, info);
      }
    }
  }
  std::unique_ptr<SQLVTScopeLevel> level = scope.Pop();
  // A grouped query whose set functions never came: a column named before is no grouping column
  // either (else it would read the group's count in place of its value).
  if (auto *g = dynamic_cast<SQLVTGroupScopeLevel *>(level.get()))
    if (g->Group().Grouped() && !g->Group().QueryGrouped() && g->Pending())
      throw SQLExSyntaxError("42I19", "Column '" + *g->Pending() + "' is not a grouping column", line);
  // Maps input column to output column, -1 for one that is not selected. With a = 0 and b = 1,
  // selecting b, a, b gives sources 1, 0, 1 and the map {1, 2}: the last occurrence wins.
  std::vector<int32_t> map(static_cast<size_t>(std::max(level->GetNumCols(), 0)), -1);
  for (size_t k = 0; k < pass.infos.size(); ++k) {
    int32_t p = pass.infos[k].source;
    if (p >= 0 && p < static_cast<int32_t>(map.size())) map[static_cast<size_t>(p)] = static_cast<int32_t>(k);
  }
  // Must run before the next statement moves infos and map away, as it may add columns to both
  // items_ and infos and fill gaps in the map.
  RenumberClearUnrefKeys(pass.keys, map, pass.infos);
  scope.Push(std::make_unique<SQLVTColumnScopeLevel>(std::move(pass.infos), std::move(level), std::move(map)));
  input_ = SQLVTNodeSend(std::move(input_), &SQLVTNode::Simplify);
  // The mapping methods have taken names and expressions out of the list, so nothing may use it
  // from here on; Dump tests it for null.
  list_.reset();
  return self;
}

// Makes the keys refer to this node's output columns instead of its input's. A key column that was
// not selected is appended as an extra nameless result column, since the nodes above can only
// reach what the projection delivers.
void SQLVTProject::RenumberClearUnrefKeys(const std::vector<SQLVTClearUnrefKeyRef> &keys, std::vector<int32_t> &map,
                                          std::vector<SQLVTColumnInfo> &infos) {
  for (const SQLVTClearUnrefKeyRef &key : keys) {
    // Numbers no result column carries leave null slots.
    if (!key) continue;
    SQLVTSCRowValueConstr &row = key->Key();
    if (row.GetCount() == 0 || !row.Values().front()->IsColumnRef()) continue;
    for (const auto &v : row.Values()) {
      if (!v->IsColumnRef()) continue;
      auto &ref = static_cast<SQLVTSCColumnRef &>(*v);
      int32_t c = ref.Position();
      if (c < 0 || c >= static_cast<int32_t>(map.size()))
        SQLInternalError(kModule, __LINE__, "Unref key column %d of %d", c, static_cast<int32_t>(map.size()));
      if (map[static_cast<size_t>(c)] == -1) {
        SQLVTProjectItem item;
        item.type = SQLVTProjectItem::COLUMN;
        item.column = c;
        Append(std::move(item), nullptr);
        map[static_cast<size_t>(c)] = GetNumCols() - 1;
        // The level above counts the column too (the clear-and-unref node reads its count); no
        // name finds it.
        SQLVTColumnInfo info;
        info.descriptor = *input_->GetColumnDescriptor(c);
        info.descriptor.name.clear();
        info.source = c;
        infos.push_back(std::move(info));
      }
      // A range of one column with the shift to its new place: input column 5 shown as output 2
      // gives a shift of -3. A fresh list per reference keeps one key column's shift from touching
      // another.
      SQLColumnIdMappingList to_output;
      to_output.AddRange(c, c, map[static_cast<size_t>(c)] - c);
      ref.MapColumnIds(0, to_output);
    }
  }
}

// Resets what the previous item left in the pass, takes this item's alias and result parameter,
// and hands over by kind. One item may yield several output columns.
void SQLVTProject::MapItem(Pass &pass, SQLVTSelectItem &item) {
  pass.target.reset();
  pass.alias.reset();
  pass.level = 0;
  if (item.target) {
    if (!pass.sel)
      throw SQLExSyntaxError("42I73", "Unexpected select target '" + item.target->text + "'", item.target->line);
    pass.target = item.TakeResultParameter();
  }
  if (item.alias) pass.alias = item.TakeAlias();
  // An alias doubles as the result parameter when none is given. It is set before MapExpression
  // runs, so it also suppresses the generated target name there.
  if (pass.sel && !pass.target && pass.alias) pass.target = pass.alias;
  switch (item.kind) {
    case SQLVTSelectItem::ALL:
    case SQLVTSelectItem::TABLE_ALL: MapStar(pass, item); break;
    case SQLVTSelectItem::COLUMN: MapColumnName(pass, *item.name, item.name->line); break;
    case SQLVTSelectItem::EXPRESSION: MapExpression(pass, item); break;
    case SQLVTSelectItem::PSEUDO_COLUMN: MapCompnr(pass, item); break;
    default: SQLInternalError(kModule, __LINE__, "Unexpected select item type: %d", static_cast<int>(item.kind));
  }
}

// Resolves a general expression and gives it a result type. Names are derived from the expression
// before MapColumnNamesToIds, which may replace the identifier nodes they are read from.
void SQLVTProject::MapExpression(Pass &pass, SQLVTSelectItem &item) {
  SQLVTSCValueExprPtr e = item.TakeExpression();
  if ((pass.flags & 0x4) && !pass.target)
    if (SQLVTSCSubstrOrIndexing *s = e->AsSubstrOrIndexing()) {
      SQLVTSCIdentifier *id = s->Base() ? s->Base()->AsIdentifier() : nullptr;
      SQLVTSCIntegerConst *n = s->Argument() ? s->Argument()->AsIntegerConst() : nullptr;
      SQLVTScopeHit hit;
      // Only a constant index on a single array column of a table gets a name of its own: element
      // 3 of column c in table t becomes target "t.c(3)".
      if (id && n && pass.scope.Lookup(*id, hit, false) && hit.kind == SQLVTScopeHit::SINGLE && hit.table &&
          hit.descriptor && hit.descriptor->depth > 1) {
        const SQLString *table = scope_result_level(hit);
        char buf[32];
        std::snprintf(buf, sizeof buf, "(%d)", n->Value());
        pass.target = (table ? *table : hit.table->TableName()) + "." + hit.descriptor->name + buf;
      }
    }
  if ((pass.flags & 0x8) && !pass.alias)
    if (SQLVTSCIdentifier *id = e->AsIdentifier()) pass.alias = id->Text();
  e = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::MapColumnNamesToIds, pass.scope, pass.ctx, pass.flags & ~0x1,
                  pass.listener, 0);
  int32_t mask = 0;
  // Collects the possible types as bits. If a number is possible the date and interval readings
  // are dropped; after that exactly one bit must remain. A mask of 5, for example, has two bits,
  // as 5 & 4 is not 0, and is refused as ambiguous.
  e->AddTypes(mask);
  if (mask & (SQL_INTEGER | SQL_REAL))
    mask &= ~(SQL_DATE | SQL_TIMESTAMP | SQL_INTERVAL_DAYS | SQL_INTERVAL_SECONDS);
  if (mask == 0 || (mask & (mask - 1)) != 0)
    throw SQLExSyntaxError("42T26", "Value expression in SELECT clause has ambiguous type", e->line);
  auto d = std::make_unique<ColumnDescriptor>(mask, pass.alias ? pass.alias->c_str() : "", -1, 0, 1, 4, 1);
  // Copied here because the descriptor is handed to Append before Info needs it.
  ColumnDescriptor shown = *d;
  SQLVTProjectItem it;
  it.expression = std::move(e);
  Append(std::move(it), std::move(d));
  if (pass.target)
    pass.Target(pass.target, 0);
  else
    pass.Target(std::nullopt, 1);
  pass.Info(shown, -1, SQLString(), nullptr, std::nullopt, 0, nullptr);
}

// Maps the company number pseudo column to the one table of this query it can belong to. Where no
// such table node is found, for instance behind a derived table, it is looked up as an ordinary
// column name.
void SQLVTProject::MapCompnr(Pass &pass, SQLVTSelectItem &item) {
  const SQLVTSCIdentifier &name = *item.name;
  SQLVTScope &scope = pass.scope;
  if (scope.HasNoTables()) return MapColumnName(pass, name, name.line);
  SQLVTTableInfo info;
  SQLVTTable *table = nullptr;
  if (const SQLString *q = name.Qualifier()) {
    if (!scope.LookupTable(*q, info) || info.level != 0)
      throw SQLExSyntaxError("42I04", "Unknown table '" + *q + "'", name.line);
    if (!info.table) return MapColumnName(pass, name, name.line);
    table = info.table;
  } else {
    SQLVTScopeHit hit;
    // A real column of that name in this query counts as one candidate, so any table beside it
    // makes the reference ambiguous, just as two tables do. A match in an enclosing query does not
    // count.
    bool taken = scope.Lookup(name, hit, false) && hit.level == 0;
    for (int32_t i = 0, n = scope.GetNumTables(); i < n; ++i) {
      SQLVTTableInfo t;
      scope.GetTableInfoByPos(i, t);
      if (!t.table) continue;
      if (taken) throw SQLExSyntaxError("42I02", "Ambiguous column reference '" + name.Text() + "'", name.line);
      taken = true;
      info = t;
      table = t.table;
    }
    if (!table) return MapColumnName(pass, name, name.line);
  }
  // Under GROUP BY the number has a single value per group only if the table is fully grouped.
  if (info.grouped && !info.fully_grouped)
    throw SQLExSyntaxError("42I19", "Column '" + name.Text() + "' is not a grouping column", name.line);
  std::unique_ptr<ColumnDescriptor> own;
  if (pass.alias) {
    own = std::make_unique<ColumnDescriptor>(*compnr_);
    own->name = *pass.alias;
    own->nullSpec = 4;
  }
  ColumnDescriptor shown = own ? *own : *compnr_;
  SQLVTProjectItem it;
  it.type = SQLVTProjectItem::COMPNR;
  it.table = table;
  Append(std::move(it), std::move(own));
  pass.Info(shown, -1, pass.alias ? SQLString() : table->AliasOrName(), table, pass.compnr, info.null_spec, info.shared);
  pass.TargetOr(table->TableName() + "." + pass.compnr);
  SQLNotifyColumnUse(table->TableName(), pass.compnr, pass.listener);
}

// Maps a named column. A single column gives one item; a combined column gives one item per part,
// in the order of the parts.
void SQLVTProject::MapColumnName(Pass &pass, const SQLVTSCIdentifier &name, int32_t line) {
  SQLVTScopeHit hit;
  if (!pass.scope.Lookup(name, hit, false))
    throw SQLExSyntaxError("42I03", "Unknown column '" + name.Text() + "'", line);
  const SQLString *qualifier = scope_result_level(hit);
  const SQLString table_name = hit.table ? hit.table->TableName() : qualifier ? *qualifier : SQLString();
  pass.level = hit.level;
  if (hit.kind == SQLVTScopeHit::SINGLE) {
    const ColumnDescriptor &d = *hit.descriptor;
    ColumnDescriptor shown;
    // The table does not store this column, so it is unknown unless flag 0x100 asks for a stand-by
    // value; then a timestamp constant of 0 is delivered.
    if (hit.from_table && hit.rcd_utc_not_stored && d.name == "rcd_utc") {
      if (!(pass.flags & 0x100)) throw SQLExSyntaxError("42I03", "Unknown column '" + name.Text() + "'", line);
      auto own = std::make_unique<ColumnDescriptor>(d);
      if (pass.alias) own->name = *pass.alias;
      shown = *own;
      SQLVTProjectItem it;
      it.expression = std::make_unique<SQLVTSCTimestampConst>(0);
      it.expression->line = line;
      Append(std::move(it), std::move(own));
    } else {
      shown = ColumnItem(pass, d, hit.level, hit.column);
    }
    // Only a column of this query's own input has a source. An alias drops the qualifier, so the
    // column is then known by its alias alone.
    pass.Info(shown, hit.level == 0 ? hit.column : -1, pass.alias || !qualifier ? SQLString() : *qualifier, hit.table,
              d.name, hit.null_spec, hit.shared);
    if (hit.table)
      pass.TargetOr(hit.table->TableName() + "." + d.name);
    else
      pass.TargetOr(std::nullopt);
    if (hit.table || qualifier) SQLNotifyColumnUse(table_name, d.name, pass.listener);
    return;
  }
  // One alias or result parameter cannot name several result columns, so it is accepted only for a
  // combined column of a single part.
  if ((pass.alias || pass.target) && hit.parts.size() > 1)
    throw SQLExSyntaxError("42I52", "Result parameter defined on multi part combined column '" + name.Text() + "'",
                           line);
  if (hit.table || qualifier) SQLNotifyColumnUse(table_name, hit.combined_name, pass.listener);
  for (int32_t p : hit.parts) {
    const ColumnDescriptor *d = pass.scope.GetColumnDescriptorAt(hit.level, p);
    if (!d) SQLInternalError(kModule, __LINE__, "No column %d at level %d", p, hit.level);
    ColumnDescriptor part = *d;
    ColumnDescriptor shown = ColumnItem(pass, part, hit.level, p);
    pass.Info(shown, hit.level == 0 ? p : -1, pass.alias || !qualifier ? SQLString() : *qualifier, hit.table, part.name,
              hit.null_spec, hit.shared);
    if (hit.table)
      pass.TargetOr(hit.table->TableName() + "." + part.name);
    else
      pass.TargetOr(std::nullopt);
    if (hit.table || qualifier) SQLNotifyColumnUse(table_name, part.name, pass.listener);
  }
}

// Expands * or t.* by one of two routes: over a scope level without tables it copies the level's
// visible columns, otherwise it expands each table entry in FROM order.
void SQLVTProject::MapStar(Pass &pass, SQLVTSelectItem &item) {
  SQLVTScope &scope = pass.scope;
  SQLVTScopeLevel *level = scope.Innermost();
  const SQLString *q = nullptr;
  if (item.kind == SQLVTSelectItem::TABLE_ALL) q = item.name->Qualifier() ? item.name->Qualifier() : &item.name->Text();
  const int32_t line = item.name ? item.name->line : item.line;
  if (scope.HasNoTables()) {
    bool taken = false;
    for (int32_t i = 0, n = level->GetNumCols(); i < n; ++i) {
      SQLVTScopeHit hit;
      level->GetColumnInfoByPos(i, hit);
      if (q && (!hit.table_name || *hit.table_name != *q)) continue;
      taken = true;
      ColumnDescriptor shown = ColumnItem(pass, *hit.descriptor, 0, i);
      pass.Info(shown, i, hit.table_name ? *hit.table_name : SQLString(), hit.table, hit.underlying_name, hit.null_spec,
                hit.shared);
      pass.Target(std::nullopt, 1);
    }
    // A qualifier that matched no column names no known table; a bare * over an empty level
    // passes.
    if (q && !taken) throw SQLExSyntaxError("42I04", "Unknown table '" + *q + "'", line);
    return;
  }
  std::vector<SQLVTTableInfo> tables;
  if (q) {
    SQLVTTableInfo info;
    if (!scope.LookupTable(*q, info) || info.level != 0)
      throw SQLExSyntaxError("42I04", "Unknown table '" + *q + "'", line);
    tables.push_back(info);
  } else {
    for (int32_t i = 0, n = level->GetNumTables(); i < n; ++i) {
      SQLVTTableInfo info;
      level->GetTableInfoByPos(i, info);
      tables.push_back(info);
    }
  }
  try {
    for (const SQLVTTableInfo &info : tables) {
      if (info.table) {
        ExpandTable(pass, info);
      } else if (auto *d = dynamic_cast<SQLVTDerivedTableScopeLevel *>(info.derived)) {
        ExpandDerived(pass, info, *d);
      } else {
        SQLInternalError(kModule, __LINE__, "Table entry without table");
      }
    }
  } catch (const SQLExSyntaxError &e) {
    // ExpandTable does not know where the star stands and throws with position 0; the star's own
    // line is filled in here, while an error that has a position keeps it.
    throw SQLExSyntaxError(e.SqlState(), e.Message(), e.Position() ? e.Position() : line);
  }
}

// A grouped query's column as the group level shows it (42I19 when it is no grouping column).
namespace {
// Asks the innermost level alone, so an equally named column of an enclosing query cannot match. A
// combined column counts as not found.
bool GroupedColumn(SQLVTScope &scope, const SQLString &qualifier, const SQLString &column, SQLVTScopeHit &hit) {
  return scope.Innermost()->LookupColumn(&qualifier, column, hit) && hit.kind == SQLVTScopeHit::SINGLE;
}
}  // namespace

// Appends all columns of a table followed by its company number, so a table of 4 columns yields 5
// results when none is skipped.
void SQLVTProject::ExpandTable(Pass &pass, const SQLVTTableInfo &info) {
  SQLVTTable &table = *info.table;
  const SQLString &qualifier = table.AliasOrName();
  if (info.grouped && !info.fully_grouped)
    throw SQLExSyntaxError("42I19", "Column '" + qualifier + "." + pass.compnr + "' is not a grouping column", 0);
  for (int32_t i = 0, n = table.GetNumCols(); i < n; ++i) {
    const ColumnDescriptor &d = *table.GetColumnDescriptor(i);
    // Input columns of the tables lie one after another: with first_column 4, column 2 of this
    // table is input column 6. A skipped rcd_utc still counts in i, so later positions stay right.
    int32_t position = info.first_column + i;
    ColumnDescriptor shown;
    if (IsMissingRcdUtc(table, d)) {
      if (!(pass.flags & 0x100)) continue;
      auto own = std::make_unique<ColumnDescriptor>(d);
      shown = *own;
      SQLVTProjectItem it;
      it.expression = std::make_unique<SQLVTSCTimestampConst>(0);
      Append(std::move(it), std::move(own));
    } else if (info.grouped) {
      // The group's output column that shows it.
      SQLVTScopeHit hit;
      // Above a group the input is the group's output, so the position comes from there. The table
      // passed the fully-grouped test, hence a missing column is an internal error and not a
      // user's mistake.
      if (!GroupedColumn(pass.scope, qualifier, d.name, hit))
        SQLInternalError(kModule, __LINE__, "Column %s.%s not found", qualifier.c_str(), d.name.c_str());
      position = hit.column;
      shown = ColumnItem(pass, *hit.descriptor, 0, position);
    } else {
      shown = ColumnItem(pass, d, 0, position);
    }
    pass.Info(shown, position, qualifier, &table, d.name, info.null_spec, info.shared);
    pass.Target(table.TableName() + "." + d.name, 1);
    SQLNotifyColumnUse(table.TableName(), d.name, pass.listener);
  }
  SQLVTProjectItem it;
  it.type = SQLVTProjectItem::COMPNR;
  it.table = &table;
  Append(std::move(it), nullptr);
  pass.Info(*compnr_, -1, qualifier, &table, pass.compnr, info.null_spec, info.shared);
  if (pass.sel) {
    pass.Target(table.TableName() + "." + pass.compnr, 1);
    // Keeps a table that is expanded twice, as in t.*, t.*, from being recorded twice; the
    // mapping's final step relies on the same record.
    if (!IsSelectStarTable(pass.ctx, table.Id()))
      AddSelectStarTable(pass.ctx, table.Id(), table.TableName(), table.IsForUpdate());
  }
  SQLNotifyColumnUse(table.TableName(), pass.compnr, pass.listener);
}

void SQLVTProject::ExpandDerived(Pass &pass, const SQLVTTableInfo &info, SQLVTDerivedTableScopeLevel &level) {
  for (int32_t i = 0, n = level.GetNumCols(); i < n; ++i) {
    SQLVTScopeHit hit;
    level.GetColumnInfoByPos(i, hit);
    int32_t position = info.first_column + i;
    const ColumnDescriptor *d = hit.descriptor;
    // As in ExpandTable, the group's output column replaces the computed position, and its
    // descriptor the derived table's.
    if (info.grouped) {
      SQLVTScopeHit shown;
      if (!GroupedColumn(pass.scope, level.Name(), d->name, shown))
        SQLInternalError(kModule, __LINE__, "Column %s.%s not found", level.Name().c_str(), d->name.c_str());
      position = shown.column;
      d = shown.descriptor;
    }
    ColumnDescriptor c = ColumnItem(pass, *d, 0, position);
    pass.Info(c, position, level.Name(), hit.table, hit.underlying_name, hit.null_spec, hit.shared);
    pass.Target(std::nullopt, 1);
  }
}

// Null for a number out of range. The own descriptor is tried first because an aliased column or
// company number has one too; without it a COLUMN asks the input and a company number falls back
// to compnr_.
const ColumnDescriptor *SQLVTProject::GetColumnDescriptor(int32_t column) {
  if (column < 0 || column >= GetNumCols()) return nullptr;
  if (const auto &d = descriptors_[static_cast<size_t>(column)]) return d.get();
  const SQLVTProjectItem &item = items_[static_cast<size_t>(column)];
  if (item.type == SQLVTProjectItem::COLUMN) return input_->GetColumnDescriptor(item.column);
  return compnr_;
}

void SQLVTProject::CheckTypes() {
  for (size_t i = 0; i < items_.size(); ++i) {
    SQLVTProjectItem &item = items_[i];
    if (item.type != SQLVTProjectItem::EXPRESSION) continue;
    item.expression->CheckTypes();
    int32_t type = GetColumnDescriptor(static_cast<int32_t>(i))->type;
    // Casts the checked expression to the type already announced for the column, so the value
    // delivered agrees with what the nodes above were told. Cast may return another node, hence
    // the reassignment.
    item.expression = SQLVTSCSend(std::move(item.expression), &SQLVTSCValueExpr::Cast, type, 0);
  }
  input_->CheckTypes();
}

void SQLVTProject::CheckArrays() {
  for (SQLVTProjectItem &item : items_)
    if (item.type == SQLVTProjectItem::EXPRESSION) item.expression->CheckArrays();
  input_->CheckArrays();
}

// Translates the items one for one and in order, since the position in the list is the output
// column number. The input goes through CreateRS so that its hints take effect.
SQLRowSourcePtr SQLVTProject::DoCreateRS() {
  SQLRowSourcePtr rs = input_->CreateRS();
  SQLRSSCValueExprRefPtrList list;
  for (const SQLVTProjectItem &item : items_) switch (item.type) {
      case SQLVTProjectItem::EXPRESSION: list.emplace_back(item.expression->CreateRSValueExpr()); break;
      case SQLVTProjectItem::COLUMN: {
        // The input's description until the statement's descriptor pass puts the row source's in
        // its place, so that a sort or DISTINCT above never meets a column of no type.
        const ColumnDescriptor *d = input_->GetColumnDescriptor(item.column);
        ColumnDescriptor incomplete(0, "<incomplete>", 0, 0, 1, 4, 1);
        list.emplace_back(std::make_shared<SQLRSSCColumnRef>(0, item.column, d ? *d : incomplete));
        break;
      }
      case SQLVTProjectItem::COMPNR: {
        int32_t constant = 0;
        SQLParameter *variable = nullptr;
        // The table tells whether its company number is a fixed value, which becomes a constant,
        // or comes from a parameter read through a reference.
        if (item.table->GetCompnr(constant, variable))
          list.emplace_back(std::make_shared<SQLRSSCIntegerConst>(constant));
        else
          list.emplace_back(std::make_shared<SQLRSSCCompnrParameterRef>(variable));
        break;
      }
      default: SQLInternalError(kModule, __LINE__, "Unknown project item type: %d", static_cast<int>(item.type));
    }
  return std::make_unique<SQLRSProject>(std::move(rs), std::move(list), static_cast<int32_t>(distinct_));
}

// Usable before and after mapping: before it the select list is printed, after it the resolved
// projection.
void SQLVTProject::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "VTProject(";
  t.EndLine();
  t.Indent();
  if (distinct_) {
    t << "distinct";
    t.EndLine();
  }
  if (list_) {
    for (int32_t i = 0; i < list_->items.Count(); ++i) {
      if (i) t << ",";
      list_->items.At(i)->Dump();
    }
    t.EndLine();
  }
  if (!items_.empty()) {
    t << "Projection:";
    t.EndLine();
    t.Indent();
    for (size_t i = 0; i < items_.size(); ++i) {
      if (i) t << ",";
      const SQLVTProjectItem &item = items_[i];
      switch (item.type) {
        case SQLVTProjectItem::EXPRESSION: item.expression->Dump(); break;
        case SQLVTProjectItem::COLUMN: t << "ColumnRef(0," << item.column << ")"; break;
        case SQLVTProjectItem::COMPNR: t << item.table->AliasOrName() << "._compnr"; break;
        default: SQLInternalError(kModule, __LINE__, "Unknown project item type: %d", static_cast<int>(item.type));
      }
    }
    t.EndLine();
    t.Unindent();
  }
  sql_vt_dump_under("Child:", [&] { input_->Dump(); });
  t.Unindent();
  t.Unindent();
  t << ")";
  t.EndLine();
}
