// The native subquery: construction, printing, the wrapping into a new query level, and the
// pushes and combinations of the row sources.
#include "driver/native/sql_rs_nat_subquery.h"

#include <cstdio>
#include <cstring>

#include "base/al_datalang.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_server.h"
#include "driver/dbs_stmt.h"
#include "driver/native/sql_rs_nat_factory.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_value_store.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

namespace {

// Null when there is no dbs_server. Most tests then see no restriction; PushGroup takes the
// cautious branch instead, because group_by_any_column is asked for positively.
const dbms_capabilities *Caps() { return dbs_server ? &dbs_server->caps : nullptr; }
bool NoDerivedTables() { return Caps() && Caps()->no_derived_tables; }

// Whether a join condition equates, as itself or as one of its conjuncts, a column of the left
// side with one of the right (the columns from `right_first` on), in either order.
bool HoldsColumnEquality(const SQLRSSCSearchCond &c, int32_t right_first) {
  // One equality among the conjuncts is enough, however deeply the ANDs nest. An OR is neither an
  // AND nor a comparison, so it answers false even when both of its branches hold an equality.
  if (const auto *a = dynamic_cast<const SQLRSSCAnd *>(&c)) {
    for (const auto &o : a->Operands())
      if (HoldsColumnEquality(*o, right_first)) return true;
    return false;
  }
  const auto *e = dynamic_cast<const SQLRSSCComparison *>(&c);
  // A row comparison with more than one expression on a side does not count, nor does any operator
  // but equality.
  if (!e || e->Operator() != SQL_EQUAL || e->List(0).size() != 1 || e->List(1).size() != 1) return false;
  int32_t side[2] = {0, 0};  // 1 left, 2 right
  for (size_t i = 0; i < 2; ++i) {
    const SQLRSSCValueExpr &v = *e->List(i)[0];
    if (!v.IsColumnRef()) return false;
    const auto &ref = static_cast<const SQLRSSCColumnRef &>(v);
    // A column of an enclosing level is a fixed value while this join runs, so it ties neither
    // side.
    if (ref.GetLevel() != 0) return false;
    // With right_first 3, column 1 = column 4 gives sides 1 and 2 and counts; column 1 = column 2
    // gives the same side twice and does not.
    side[i] = ref.GetColumn() < right_first ? 1 : 2;
  }
  return side[0] != side[1];
}

// A reference to column `name` of a derived table, of the item's kind.
SQLRSNatValueExprPtr DerivedColumn(const SQLRSNatValueExprAlias &item, const ColumnDescriptor &d,
                                   const SQLRSNatAlias *alias, const SQLRSNatName &name) {
  // The kind has to survive the nesting, since an array or multi-language item stands for several
  // columns whose names are built from the base name plus a suffix.
  const SQLRSNatValueExpr &e = *item.expression;
  if (e.IsArrayColumnRef()) return std::make_shared<SQLRSNatArrayColRef>(d, alias, name);
  if (e.IsMLFColumnRef()) {
    const auto &m = static_cast<const SQLRSNatMLFColRef &>(e);
    return std::make_shared<SQLRSNatMLFColRef>(d, alias, m.Mask(), m.GetDDColumn(), name);
  }
  if (item.GetNumColumns() == 1) return std::make_shared<SQLRSNatColRef>(d, alias, name);
  // The derived name is not used here: an item of several split or compressed columns is printed
  // without AS, so the derived table exposes them under their own dictionary names.
  return std::make_shared<SQLRSNatSplitOrCompressedColRef>(d, alias, e.GetDDColumn());
}

SQLRSNatName ColumnName(size_t k) {
  char text[24];
  // Gives c000, c012, and c1000 once three digits no longer suffice; 24 bytes hold even the
  // longest size_t.
  std::snprintf(text, sizeof text, "c%03zu", k);
  return std::make_shared<const std::string>(text);
}

// The conjuncts of a search condition, in order.
SQLRSSCSearchCondList Conjuncts(SQLRSSCSearchCondPtr condition) {
  SQLRSSCSearchCondList list;
  // Takes the condition apart for good; OneOf is the way back from a list to one condition.
  SQLRSSCAddToConjunction(std::move(condition), list);
  return list;
}

SQLRSSCSearchCondPtr OneOf(SQLRSSCSearchCondList list) {
  // An empty list becomes null, which is how PushFilter reports that nothing was accepted or
  // nothing rejected; a single conjunct comes back without an AND around it.
  if (list.empty()) return nullptr;
  if (list.size() == 1) return std::move(list.front());
  return std::make_unique<SQLRSSCAnd>(std::move(list));
}

// Pushes the level's columns for the lifetime of the scope (a local stack when none is given).
class Level {
 public:
  // The stack keeps a pointer to the columns and no copy, so the array must be declared before the
  // Level and outlive it.
  Level(SQLRSNatExprStack *stack, const SQLRSNatExprArray &columns) : stack_(stack ? stack : &own_) {
    stack_->Push(&columns);
  }
  // Runs on an exception too, so a conversion that throws SQLExUnsupported leaves the caller's
  // stack at its former depth.
  ~Level() { stack_->Pop(); }
  SQLRSNatExprStack *Stack() const { return stack_; }

 private:
  SQLRSNatExprStack own_;
  SQLRSNatExprStack *stack_;
};

}  // namespace

// ---- The expression stack ---------------------------------------------------------------------

void SQLRSNatExprStack::Push(const SQLRSNatExprArray *columns) {
  // top_ starts at -1, so ten pushes fill slots 0 to 9 and the eleventh throws. The test precedes
  // the increment, so a failed push leaves the stack as it was.
  if (top_ + 1 >= MAX_LEVELS) throw SQLExUnsupported("More than 10 query levels in a native statement");
  slots_[size_t(++top_)] = columns;
}

SQLRSNatValueExprPtr SQLRSNatExprStack::Lookup(int32_t level, int32_t column) const {
  // Levels count outwards from the top: with top_ at 2, level 0 reads slot 2 and level -1 reads
  // slot 1. The pushes catch the exception for a bad position and treat the expression as one the
  // DBMS cannot evaluate.
  int32_t at = top_ + level;
  if (level > 0 || at < 0 || !slots_[size_t(at)] || column < 0 || size_t(column) >= slots_[size_t(at)]->size())
    throw SQLExUnsupported("Column " + std::to_string(column) + " of level " + std::to_string(level) +
                           " is not in the native statement");
  return (*slots_[size_t(at)])[size_t(column)];
}

// ---- Construction and printing ----------------------------------------------------------------

SQLRSNatSubquery::SQLRSNatSubquery(const char *table, std::shared_ptr<SQLSchemaServer> schema) {
  auto t = std::make_shared<SQLRSNatTableName>();
  const dbs_dd *dd = schema->GetDD();
  dbs_sql_name(&t->name, dd && dd->physical_name ? dd->physical_name : table);
  // Only a table with a shadow keeps its dictionary entry; without it, printing adds no language
  // joins and SimplifyTree returns at once.
  t->dd = dd && dd->shadow ? dd : nullptr;
  t->schema = schema;
  from_ = std::make_unique<SQLRSNatTableList>(SQLRSNatTableList{t});
  // The column references hold this address, not the table. The table is held by shared pointer in
  // the FROM list, and later in the query that takes the list over, which keeps the address valid.
  const SQLRSNatAlias *alias = &t->alias;
  for (int32_t i = 0; i < schema->GetColumnCount(); ++i) {
    ColumnDescriptor d = schema->GetColumnDescriptor(i);
    const dbs_column *r = schema->GetDDColumn(i);
    // Every column starts out with nullSpec 1, as COUNT results do; outer joins later raise it to
    // NULLABLE.
    d.nullSpec = 1;
    descriptors_.push_back(d);
    SQLRSNatValueExprPtr e;
    // The last schema column is the time stamp. Where the table has none of its own, a constant
    // fills the place so that the select list still matches the schema position by position. This
    // test comes first because the branches below read the dictionary column.
    if (i == schema->GetColumnCount() - 1 && !schema->HasOwnTimeStamp()) {
      const SQLRSNatFactory *f = dbs_server ? dbs_server->native_factory : nullptr;
      if (f) f->CreateTimestampConst(e, nullptr, 0);
      else e = std::make_shared<SQLRSNatIntConst>(0);
    } else if (d.depth == 1 && !(r->flags & DBS_COL_SPLIT)) {
      e = std::make_shared<SQLRSNatColRef>(d, alias, r);
    } else if (d.depth == 1 && r->type != DBS_T_STRING && r->type != DBS_T_BINARY && r->type != DBS_T_MBSTRING) {
      e = std::make_shared<SQLRSNatSplitOrCompressedColRef>(d, alias, r);
    } else if (d.depth == 1) {
      // A text split into parts is one value again: its parts concatenated.
      e = std::make_shared<SQLRSNatColRef>(d, alias, r);
      // The records of a chain lie next to each other, and each one but the last carries
      // DBS_COL_CONT. Three records A, B, C become ((A||B)||C).
      for (const dbs_column *part = r; part->flags & DBS_COL_CONT;)
        e = std::make_shared<SQLRSNatBinaryExpr>(e, std::make_shared<SQLRSNatColRef>(d, alias, ++part),
                                                 SQLRSNatBinaryExpr::CONCATENATE);
    } else if (r->flags & DBS_COL_MULTILANG) {
      // The mask is passed by address, so the languages that SimplifyTree drops later are also
      // dropped when this column is printed.
      e = std::make_shared<SQLRSNatMLFColRef>(d, alias, &t->language_mask, r);
    } else if (r->flags & (DBS_COL_SPLIT | DBS_COL_COMPR)) {
      e = std::make_shared<SQLRSNatSplitOrCompressedColRef>(d, alias, r);
    } else {
      e = std::make_shared<SQLRSNatArrayColRef>(d, alias, r);
    }
    // One item per descriptor: select_ and descriptors_ run in parallel, and the methods below
    // rely on a position meaning the same column in both.
    select_.push_back(std::make_shared<SQLRSNatValueExprAlias>(std::move(e)));
  }
}

std::unique_ptr<SQLRSNatSubquery> SQLRSNatSubquery::Copy(const SQLRSNatSubquery &source) {
  // A query is changed in place by the pushes: a copy sharing it would change its source too.
  if (!source.from_) SQLInternalError("RowSource\\SQLRSNatSubquery", __LINE__, "Copy of a native subquery in query form");
  std::unique_ptr<SQLRSNatSubquery> s(new SQLRSNatSubquery);
  // The lists are new but the tables in them are shared, so the alias addresses inside the shared
  // select items stay right for the copy as well.
  s->from_ = std::make_unique<SQLRSNatTableList>(*source.from_);
  s->select_ = source.select_;
  s->descriptors_ = source.descriptors_;
  return s;
}

void SQLRSNatSubquery::Print(Printer &p, SQLRSNatPrintContext &c) const {
  // In query form the query prints its own select list; select_ then only serves to convert the
  // next push.
  if (query_) {
    query_->Print(p, c);
  } else {
    p.Print("SELECT ");
    bool first = true;
    for (const auto &item : select_) {
      if (!first) p.Print(",");
      first = false;
      item->Print(p, c);
    }
    p.Print(" FROM ");
    first = true;
    for (const auto &t : *from_) {
      if (!first) p.Print(",");
      first = false;
      t->Print(p, c);
    }
  }
  // The order stays outside the query, so it is printed last in either form. Its columns are
  // 1-based positions in the printed select list, as PushSort computed them.
  if (order_ && !order_->empty()) {
    p.Print(" ORDER BY ");
    bool first = true;
    for (const SQLSortSpec &s : *order_) {
      if (!first) p.Print(",");
      first = false;
      p.Print(std::to_string(s.column));
      if (s.descending) p.Print(" DESC");
      p.Print(c.Factory().NullsOrder(s.descending != 0));
    }
  }
}

// Needs query form. Replaces list entries with new items and leaves the old item objects alone,
// because the nested query's own select list still points to those and must go on printing the
// inner expressions.
SQLRSNatTablePtr SQLRSNatSubquery::DerivedTableOf(SQLRSNatSelectList &items, SQLRSNatSelectList::iterator first) {
  const SQLRSNatFactory *f = dbs_server ? dbs_server->native_factory : nullptr;
  std::shared_ptr<SQLRSNatDerivedTable> x = f ? f->CreateDerivedTable() : std::make_shared<SQLRSNatDerivedTable>();
  std::vector<SQLRSNatName> names;
  size_t k = 0;
  // The walk ends at this side's own column count. With 3 columns here and 5 in a joined list,
  // items 0 to 2 are replaced and the other side starts at item 3.
  for (auto it = first; k < descriptors_.size() && it != items.end(); ++it, ++k) {
    names.push_back(ColumnName(k));
    *it = std::make_shared<SQLRSNatValueExprAlias>(DerivedColumn(**it, descriptors_[k], &x->alias, names.back()));
  }
  // The inner items must carry the same names, in the same order, as the references just made, or
  // the outer level would name columns the derived table does not have.
  query_->SetColumnNames(names);
  x->query = query_;
  return x;
}

void SQLRSNatSubquery::WrapInQuerySpec() {
  auto q = std::make_shared<SQLRSNatQuerySpec>();
  if (!query_) {
    // First level: the tables move into the query and from_ becomes null, which is how Copy
    // recognises query form. The expressions in select_ stay valid as they are.
    q->from = std::move(from_);
  } else {
    // Later level: the current query becomes the only table of the new one, and select_ now refers
    // to its c000, c001 and so on.
    SQLRSNatTablePtr x = DerivedTableOf(select_, select_.begin());
    q->from = std::make_unique<SQLRSNatTableList>(SQLRSNatTableList{x});
  }
  // The query gets a list of its own. If it shared select_, the replacements of a later
  // DerivedTableOf would reach into the query being nested.
  q->select = std::make_shared<SQLRSNatSelectList>(select_);
  query_ = std::move(q);
}

void SQLRSNatSubquery::JoinFromList() {
  if (!from_ || from_->size() < 2) return;
  // Folds from the left: tables A, B, C become a join of (A with B) with C, so the column order is
  // kept and the list ends with a single entry that can be one side of a join.
  SQLRSNatTablePtr chain = from_->front();
  for (auto it = std::next(from_->begin()); it != from_->end(); ++it) {
    auto j = std::make_shared<SQLRSNatJoinedTable>();
    j->left = chain;
    j->right = *it;
    chain = j;
  }
  from_->clear();
  from_->push_back(chain);
}

SQLRSNatExprArray SQLRSNatSubquery::SelectExpressions() const {
  // Indexed by column position, which is the form the expression stack looks columns up in.
  SQLRSNatExprArray out;
  for (const auto &item : select_) out.push_back(item->expression);
  return out;
}

// ---- Pushes -----------------------------------------------------------------------------------

void SQLRSNatSubquery::PushFilter(SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &accepted,
                                  SQLRSSCSearchCondPtr &rejected, SQLRSNatExprStack *stack) {
  accepted = nullptr;
  rejected = nullptr;
  // A union has no WHERE of its own, so the filter needs a level around it; where derived tables
  // are not available the whole condition goes back.
  if (query_ && query_->IsQueryExpr()) {
    if (NoDerivedTables()) {
      rejected = std::move(condition);
      return;
    }
    WrapInQuerySpec();
  }
  // Each conjunct is tried alone. Of a=1 AND f(b)=2 AND c>3, with f unknown to the DBMS, a=1 and
  // c>3 are accepted and f(b)=2 is rejected.
  SQLRSSCSearchCondList conjuncts = Conjuncts(std::move(condition)), taken, left;
  SQLRSNatSearchCondList native;
  {
    SQLRSNatExprArray columns = SelectExpressions();
    Level level(stack, columns);
    for (SQLRSSCSearchCondPtr &c : conjuncts) {
      try {
        // Conversion comes before the move, so a conjunct that throws is still whole when it is
        // put among the rejected ones.
        native.push_back(c->createNatSearchCond(level.Stack(), 0));
        taken.push_back(std::move(c));
      } catch (const SQLExUnsupported &) {
        left.push_back(std::move(c));
      }
    }
  }
  // A FROM list holds no conditions. Wrapping it leaves the expressions in select_ unchanged, so
  // the conditions converted above still fit.
  if (!query_) WrapInQuerySpec();
  if (!native.empty()) query_->AddCondition(std::make_shared<SQLRSNatAnd>(std::move(native)));
  accepted = OneOf(std::move(taken));
  rejected = OneOf(std::move(left));
}

bool SQLRSNatSubquery::PushProject(const std::vector<std::shared_ptr<SQLRSSCValueExpr>> &expressions,
                                   int32_t &distinct, SQLRSNatExprStack *stack) {
  // An ORDER BY names select-list positions: a new list would leave it ordering others.
  if (order_ && !order_->empty()) {
    // distinct is also an answer: 0 tells the caller that duplicates were not removed here.
    distinct = 0;
    return false;
  }
  // A new level is needed for a union, for DISTINCT over a grouped query, and for a plain
  // projection of a DISTINCT one, where fewer columns in the same SELECT would change which rows
  // count as duplicates.
  if (!query_ || query_->IsQueryExpr() || (distinct == 1 && query_->HasGroupBy()) ||
      (distinct == 0 && query_->IsDistinct())) {
    // Only nesting an existing query needs a derived table; a FROM list is wrapped without one, so
    // the capability does not matter for it.
    if (query_ && NoDerivedTables()) {
      distinct = 0;
      return false;
    }
    WrapInQuerySpec();
  }
  // Built aside, so that an expression that cannot be converted leaves select_ and the descriptors
  // as they were. A level added above may remain; it selects the same rows.
  auto list = std::make_shared<SQLRSNatSelectList>();
  {
    SQLRSNatExprArray columns = SelectExpressions();
    Level level(stack, columns);
    try {
      for (const auto &e : expressions)
        list->push_back(std::make_shared<SQLRSNatValueExprAlias>(e->createNatValueExpr(level.Stack(), 0)));
    } catch (const SQLExUnsupported &) {
      distinct = 0;
      return false;
    }
  }
  // Set only after every expression has converted. The cast holds because a union was wrapped into
  // a query specification above.
  if (distinct == 1) static_cast<SQLRSNatQuerySpec &>(*query_).distinct = 1;
  descriptors_.clear();
  for (const auto &e : expressions) descriptors_.push_back(e->GetColumnDescriptor());
  // The copy has to be taken before the list is moved into the query.
  select_ = *list;
  query_->SetSelectList(std::move(list));
  return true;
}

bool SQLRSNatSubquery::PushGroup(const SQLRSGroupColList &groups, const SQLRSGroupSpecList &columns) {
  // Grouping merges into the current SELECT only if that has no grouping or DISTINCT yet, since
  // both would have to be applied before the new grouping.
  bool merge = query_ && !query_->IsQueryExpr() && !query_->HasGroupBy() && !query_->IsDistinct();
  if (merge) {
    std::vector<int32_t> positions;
    for (const SQLRSGroupCol &g : groups) positions.push_back(g.column);
    // The grouped items must be plain columns of this level; other expressions are grouped from
    // outside, where they have become columns of a derived table.
    merge = query_->ColumnsAreLocalColumnRefs(positions);
  }
  if (merge && !(Caps() && Caps()->group_by_any_column)) {
    // A set function over a select item with a scalar subquery needs a level of its own.
    std::vector<bool> marked(select_.size());
    // Marks the select positions that set functions read, so that a scalar subquery in an item no
    // set function touches does not force a new level.
    for (const SQLRSGroupSpec &s : columns) {
      if (s.kind != SQLRSGroupSpec::SET_FUNCTION || !s.argument) continue;
      pSQLRSSCColumnRefList refs;
      s.argument->GetColumnRefs(0, 1, refs);  // those of level 0
      for (SQLRSSCColumnRef *r : refs)
        if (r->GetColumn() >= 0 && size_t(r->GetColumn()) < marked.size()) marked[size_t(r->GetColumn())] = true;
    }
    size_t k = 0;
    for (const auto &item : select_)
      if (marked[k++] && item->expression->ContainsScalarSubquery()) merge = false;
  }
  if (!merge) {
    if (query_ && NoDerivedTables()) return false;
    WrapInQuerySpec();
  }
  // Taken after the possible wrap, because that replaces the expressions in select_.
  SQLRSNatExprArray level0 = SelectExpressions();
  // A stack of one level: a reference to an enclosing query throws in Lookup and the push is
  // declined.
  SQLRSNatExprStack stack;
  stack.Push(&level0);
  auto language = [&](SQLRSNatValueExprPtr e, int32_t l) -> SQLRSNatValueExprPtr {
    // A negative language means the column as it stands; otherwise one language is picked out of a
    // multi-language value.
    if (l < 0) return e;
    auto m = std::dynamic_pointer_cast<SQLRSNatMLFColRef>(e);
    if (!m) throw SQLExUnsupported("A language of a column that has none");
    return std::make_shared<SQLRSNatMLOneLang>(m, l);
  };
  auto group = std::make_unique<SQLRSNatValueExprList>();
  auto list = std::make_shared<SQLRSNatSelectList>();
  std::vector<ColumnDescriptor> descriptors;
  try {
    for (const SQLRSGroupCol &g : groups) group->push_back(language(stack.Lookup(0, g.column), g.language));
    for (const SQLRSGroupSpec &s : columns) {
      SQLRSNatValueExprPtr e;
      ColumnDescriptor d;
      d.name = SQLString("");
      switch (s.kind) {
        case SQLRSGroupSpec::GROUP_COLUMN:
          e = language(stack.Lookup(0, s.column), s.language);
          // Lookup has already thrown for a position outside the select list, so at() finds its
          // descriptor.
          d = descriptors_.at(size_t(s.column));
          if (d.type == SQL_ML_STRING) {
            d.type = SQL_STRING;
            d.depth = 1;
          }
          break;
        case SQLRSGroupSpec::SET_FUNCTION:
          e = sql_nat_factory().CreateAggregate(&stack, s.function, *s.argument);
          if (s.function == SQLRSGroupSpec::AVG) {
            d.type = SQL_REAL;
            // AVG is NULL for a group without non-null values, whatever the argument's own
            // nullSpec; COUNT gives 0 there and keeps nullSpec 1.
            d.nullSpec = ColumnDescriptor::NULLABLE;
          } else if (s.function == SQLRSGroupSpec::COUNT) {
            d.type = SQL_INTEGER;
            d.nullSpec = 1;
          } else {
            // The remaining functions answer in the type of their argument, but can be NULL for
            // the same reason as AVG.
            d = s.argument->GetColumnDescriptor();
            d.name = SQLString("");
            d.nullSpec = ColumnDescriptor::NULLABLE;
          }
          break;
        default:
          e = std::make_shared<SQLRSNatSFCCountStar>();
          d.type = SQL_INTEGER;
          d.nullSpec = 1;
          break;
      }
      list->push_back(std::make_shared<SQLRSNatValueExprAlias>(std::move(e)));
      descriptors.push_back(d);
    }
  } catch (const SQLExUnsupported &) {
    return false;
  }
  // Nothing of the current result is replaced until all groups and columns have converted, so the
  // refusal above leaves select_ and descriptors_ matching the query.
  descriptors_ = std::move(descriptors);
  select_ = *list;
  query_->SetSelectAndGroupLists(std::move(group), std::move(list));
  return true;
}

bool SQLRSNatSubquery::PushSort(const SQLSortSpecList &sort) {
  std::vector<int32_t> start, count;
  int32_t at = 1;
  for (const auto &item : select_) {
    // An item can print as several columns, so its position is not its index: items of 1, 3 and 1
    // columns start at 1, 2 and 5.
    start.push_back(at);
    count.push_back(item->GetNumColumns());
    at += item->GetNumColumns();
  }
  auto order = std::make_unique<SQLSortSpecList>();
  for (const SQLSortSpec &s : sort) {
    if (s.column < 0 || size_t(s.column) >= start.size()) continue;
    int32_t first = start[size_t(s.column)], n = count[size_t(s.column)];
    if (s.language >= 0 && al_data_lang_count() > 0) {
      // A multi-language item prints, for each language, the indicator column and then the parts.
      // With 3 languages and 2 parts n is 9 and m is 2; an item starting at 2 has language 1 at
      // columns 5 to 7, and first becomes 2 + 3*1 + 1 = 6, which skips the indicator.
      int32_t m = n / al_data_lang_count() - 1;
      first += (m + 1) * s.language + 1;
      n = m;
    }
    for (int32_t i = 0; i < n; ++i) order->push_back(SQLSortSpec{first + i, s.language, s.descending});
  }
  // Replaces an earlier order instead of adding to it; sort columns outside the select list have
  // been skipped.
  order_ = std::move(order);
  return true;
}

bool SQLRSNatSubquery::ProjectColumns(const std::vector<int32_t> &keep) {
  // Dropping a column from a DISTINCT query would merge rows, and dropping one under an ORDER BY
  // would shift the positions it names.
  if (!query_ || query_->IsDistinct() || (order_ && !order_->empty())) return false;
  query_->ProjectColumns(keep);
  SQLRSNatSelectList items;
  std::vector<ColumnDescriptor> descriptors;
  size_t k = 0;
  for (const auto &item : select_) {
    // keep holds a flag per position, not column numbers: {1,0,1} keeps the first and third. The
    // query applies the same flags, so its list and select_ stay aligned.
    if (k < keep.size() && keep[k]) {
      items.push_back(item);
      descriptors.push_back(descriptors_[k]);
    }
    ++k;
  }
  select_ = std::move(items);
  descriptors_ = std::move(descriptors);
  return true;
}

// ---- Combinations -----------------------------------------------------------------------------

SQLRSNatTablePtr SQLRSNatSubquery::SingleTable() {
  JoinFromList();
  return from_->front();
}

void SQLRSNatSubquery::BecomeFromList(SQLRSNatTablePtr table) {
  if (from_) from_->clear();
  else from_ = std::make_unique<SQLRSNatTableList>();
  // The table passed in already holds the old query as a derived table if there was one, so
  // letting go of it here loses nothing.
  query_ = nullptr;
  from_->push_back(std::move(table));
}

bool SQLRSNatSubquery::Join(int32_t type, SQLRSNatSubquery &right, SQLRSSCSearchCond *condition,
                            SQLRSNatExprStack *stack) {
  // The capability tests come before anything is changed, so both subqueries are untouched when
  // they refuse.
  if (type == SQLRSNatJoinedTable::FULL && Caps() && Caps()->no_full_join) return false;
  size_t left_count = descriptors_.size();
  if (type == SQLRSNatJoinedTable::FULL && condition && Caps() && Caps()->full_join_needs_equality &&
      !HoldsColumnEquality(*condition, int32_t(left_count)))
    return false;
  SQLRSNatSelectList combined = select_;
  combined.insert(combined.end(), right.select_.begin(), right.select_.end());
  if (!query_ && !right.query_ && type == SQLRSNatJoinedTable::INNER && !condition) {
    // Two FROM lists without a condition are simply one longer list; no join node or derived table
    // is needed.
    from_->splice(from_->end(), *right.from_);
    descriptors_.insert(descriptors_.end(), right.descriptors_.begin(), right.descriptors_.end());
    select_ = std::move(combined);
    return true;
  }
  auto j = std::make_shared<SQLRSNatJoinedTable>();
  j->type = type;
  auto right_first = std::next(combined.begin(), std::ptrdiff_t(left_count));
  // Both sides are turned into tables before the right descriptors are appended: DerivedTableOf
  // counts by descriptors_, and with the longer list the left side would also claim the right
  // side's items.
  j->left = query_ ? DerivedTableOf(combined, combined.begin()) : SingleTable();
  j->right = right.query_ ? right.DerivedTableOf(combined, right_first) : right.SingleTable();
  descriptors_.insert(descriptors_.end(), right.descriptors_.begin(), right.descriptors_.end());
  if (condition) {
    // The condition numbers its columns through both sides, the right ones starting at left_count.
    SQLRSNatExprArray columns;
    for (const auto &item : combined) columns.push_back(item->expression);
    try {
      Level level(stack, columns);
      j->condition = condition->createNatSearchCond(level.Stack(), 0);
    } catch (const SQLExUnsupported &) {
      // select_ and query_ have not been replaced yet, so cutting the descriptors back restores
      // this side.
      descriptors_.resize(left_count);
      return false;
    }
  } else {
    // A join that gets here without a condition still needs an ON clause when it is an outer one,
    // so it is given 1=1.
    auto one = std::make_shared<SQLRSNatComparison>();
    auto c1 = std::make_shared<SQLRSNatIntConst>(1);
    one->left.push_back(c1);
    one->right.push_back(c1);
    j->condition = one;
  }
  // The join now holds the right side's table, so the right subquery gives up its own entry.
  if (right.from_) right.from_->clear();
  BecomeFromList(j);
  select_ = std::move(combined);
  // Rows without a partner get NULLs for the other side: a LEFT join makes the right columns
  // nullable, a RIGHT join the left ones, a FULL join both.
  if (type == SQLRSNatJoinedTable::LEFT || type == SQLRSNatJoinedTable::FULL)
    for (size_t k = left_count; k < descriptors_.size(); ++k) descriptors_[k].nullSpec = ColumnDescriptor::NULLABLE;
  if (type == SQLRSNatJoinedTable::RIGHT || type == SQLRSNatJoinedTable::FULL)
    for (size_t k = 0; k < left_count; ++k) descriptors_[k].nullSpec = ColumnDescriptor::NULLABLE;
  return true;
}

void SQLRSNatSubquery::ConstLeftOuterJoin(SQLRSSCSearchCond &condition, SQLRSNatExprStack *stack) {
  auto j = std::make_shared<SQLRSNatJoinedTable>();
  j->type = SQLRSNatJoinedTable::LEFT;
  auto d = std::make_shared<SQLRSNatTableName>();
  char *block = dbms_info_instance();
  if (dbs_server && dbs_server->slots.dummy_table_name) dbs_server->slots.dummy_table_name(dbs_server->context, block);
  d->name.assign(block, strnlen(block, 256));
  // The dummy table adds no select item, so the column positions and descriptors stay those of the
  // right side.
  j->left = d;
  j->right = query_ ? DerivedTableOf(select_, select_.begin()) : SingleTable();
  // Read after DerivedTableOf, which replaced the items: the condition must name the derived
  // table's columns, not those inside it.
  SQLRSNatExprArray columns = SelectExpressions();
  {
    Level level(stack, columns);
    j->condition = condition.createNatSearchCond(level.Stack(), 0);
  }
  BecomeFromList(j);
}

bool SQLRSNatSubquery::Union(bool all, SQLRSNatSubquery &right) {
  if (!query_) WrapInQuerySpec();
  if (!right.query_) right.WrapInQuerySpec();
  if (right.descriptors_.size() != descriptors_.size()) return false;
  bool check_items = false;
  // Without a server the mixed lengths are taken as allowed.
  bool mixed_raw = Caps() ? Caps()->union_mixed_raw_lengths != 0 : true;
  for (size_t k = 0; k < descriptors_.size(); ++k) {
    const ColumnDescriptor &l = descriptors_[k], &r = right.descriptors_[k];
    if (l.type == SQL_RAW) {
      if (l.length != r.length && !mixed_raw) return false;
    } else if ((l.type == SQL_ML_STRING || r.type == SQL_ML_STRING) && l.type != r.type) {
      return false;
    } else if (l.type == SQL_STRING) {
      if (l.multiByte != r.multiByte) return false;
      // For multibyte text and for arrays equal descriptors are not enough: one side may keep the
      // value in split or compressed columns, which do not line up with the other side's, so the
      // items are compared too.
      if (l.multiByte) check_items = true;
    }
    if (l.depth > 1) check_items = true;
  }
  if (check_items) {
    for (auto a = select_.begin(), b = right.select_.begin(); a != select_.end() && b != right.select_.end(); ++a, ++b)
      if ((*a)->IsSplitOrCompressed() || (*b)->IsSplitOrCompressed()) return false;
  }
  // select_ keeps the left side's items; the next push over the union wraps it and turns them into
  // references to the derived table.
  query_ = std::make_shared<SQLRSNatQueryExpr>(all ? 1 : 0, query_, right.query_);
  for (size_t k = 0; k < descriptors_.size(); ++k) {
    ColumnDescriptor &l = descriptors_[k];
    const ColumnDescriptor &r = right.descriptors_[k];
    // The result must hold values of both sides: INTEGER with REAL becomes REAL, and lengths 10
    // and 20 become 20.
    if ((l.type == SQL_INTEGER && r.type == SQL_REAL) || (l.type == SQL_REAL && r.type == SQL_INTEGER)) l.type = SQL_REAL;
    l.length = std::max(l.length, r.length);
    l.multiByte = l.multiByte || r.multiByte;
    l.lengthKind = std::max(l.lengthKind, r.lengthKind);
    l.name = SQLString("");
    // A left nullSpec of 1 takes the right side's value, a 4 stays unless the right is NULLABLE,
    // and anything else becomes NULLABLE.
    if (l.nullSpec == 1) l.nullSpec = r.nullSpec;
    else if (l.nullSpec == 4 && r.nullSpec == ColumnDescriptor::NULLABLE) l.nullSpec = ColumnDescriptor::NULLABLE;
    else if (l.nullSpec != 4) l.nullSpec = ColumnDescriptor::NULLABLE;
  }
  return true;
}
