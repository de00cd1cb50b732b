// The FROM clause's REFERS TO predicates and company-number specifications (sql/vt/sql_vt_multijoin.h):
// the predicates become hidden tables for the path steps, equalities between each referencing row
// and the referenced key, a join tree ordered along the references (inner joins, reference joins,
// constant-reference joins) with the Skip conditions in one filter over it, and each referenced
// table's unref mode; the specifications become values of the tables' company-number sets.
#include <algorithm>
#include <cstring>
#include <list>

#include "dbc/dd.h"
#include "sql/core/sql_exception.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_clear_unref.h"
#include "sql/vt/sql_vt_filter.h"
#include "sql/vt/sql_vt_join.h"
#include "sql/vt/sql_vt_multijoin.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_column_ref.h"
#include "sql/vt/sql_vtsc_compnr.h"
#include "sql/vt/sql_vtsc_cond_util.h"
#include "sql/vt/sql_vtsc_conditions.h"
#include "sql/vt/sql_vtsc_refers.h"

namespace {
// Turns each REFERS TO predicate into equalities and rebuilds the FROM list as one join tree.
// MapReferenceJoins resolves the predicates against a temporary scope level, collecting join
// records and the Skip conditions, then folds together the records that lead into the same table
// and hands their edges to ReferenceGraph. The graph's order decides both the shape of the tree
// and the new column numbering, so conditions built on the old positions are moved through one
// mapping list. ApplyCompnrSpecs works apart from the tree: it finds tables through the scope and
// extends their company-number sets.
const char kModule[] = "VTNode\\SQLVTMultiJoin";

// One resolved predicate (a path step or the target) that is not Skip: the referencing table's
// index (-1 for a row of constants), the referenced one's and the equality.
struct ReferenceJoin {
  int32_t from;
  int32_t to;
  SQLVTSCSearchCondPtr condition;
  int32_t kind = 2;
  bool IsConstant() const { return from == -1 && kind != 1; }
};

// The row of the column (or combined column) `name` of the table whose columns start at `first`;
// null when the table has neither.
SQLVTSCRowValueConstrPtr MakeColumnRow(SQLVTTable &table, int32_t first, const SQLString &name) {
  SQLSchema &schema = table.Schema();
  auto row = std::make_unique<SQLVTSCGenericRowValueConstr>();
  // A plain column wins over a combined column of the same name. Positions count over the whole
  // FROM list: with first = 5, the table's column 2 becomes position 7 at level 0.
  int32_t i = schema.GetColumnIndexByName(name.c_str());
  if (i >= 0) {
    row->AddValue(std::make_unique<SQLVTSCColumnRef>(schema.GetColumnDescriptor(i), 0, first + i));
    return row;
  }
  const intList *parts = schema.GetPseudoColByName(name.c_str());
  if (!parts) return nullptr;
  for (int32_t p : *parts)
    row->AddValue(std::make_unique<SQLVTSCColumnRef>(schema.GetColumnDescriptor(p), 0, first + p));
  return row;
}

// Clones every value, because the original row is moved into the equality while a clear-unref key
// needs the same values for itself.
SQLVTSCRowValueConstrPtr CopyRow(const SQLVTSCRowValueConstr &row) {
  auto copy = std::make_unique<SQLVTSCGenericRowValueConstr>();
  for (const auto &v : row.Values()) copy->AddValue(v->Clone());
  return copy;
}

// The unref mode that the dictionary gives the reference column's reference to the target
// table: 4 SetUnref, 3 ClearUnref, 2 Clear; 0 when the target column is not the primary key or
// the reference is unknown.
int32_t GetReferenceMode(const SQLString &target_table, const std::optional<SQLString> &target_column,
                         const SQLString &referencing_table, const SQLString &reference_column) {
  const dd_table *t = get_dd_table(target_table.c_str());
  if (!t) return 0;
  // Without a target column the reference goes to the primary key, so there is nothing to compare.
  if (target_column) {
    dd_column *c = find_dd_column(t, target_column->c_str());
    if (!c) return 0;
    dd_column *one[] = {c, nullptr};
    // Both sides are broken into their part columns, so a combined column counts as the primary
    // key when it has the same parts in the same order. Otherwise the result is 0 and the caller
    // falls back to SetUnref.
    std::vector<dd_column *> parts = dd_column_parts(one), key = dd_key1_parts(t);
    if (parts.size() != key.size()) return 0;
    for (size_t i = 0; i < parts.size(); ++i)
      if (std::strcmp(parts[i]->name, key[i]->name) != 0) return 0;
  }
  // The dictionary lists incoming references under "table.column" of the referencing side, hence
  // the joined name.
  const SQLString name = referencing_table + "." + reference_column;
  for (int32_t i = 0; i < t->nrefs_to; ++i) {
    if (name != t->refs_to[i].name) continue;
    // The low two bits select the mode, and their order is the reverse of the SQL_UNREF values: 1
    // gives 4, 2 gives 3, 3 gives 2. Zero is an internal error here, not "no mode".
    switch (t->refs_to[i].mode & 0x3) {
      case 1: return SQL_UNREF_SET_UNREF;
      case 2: return SQL_UNREF_CLEAR_UNREF;
      case 3: return SQL_UNREF_CLEAR;
      default: SQLInternalError(kModule, __LINE__, "Unexpected reference mode %d", t->refs_to[i].mode & 0x3);
    }
  }
  return 0;
}

// A leaf's mode after one more predicate of mode m leads into it.
int32_t MergeModes(int32_t current, int32_t m) {
  // Skip wins over every other mode, whichever predicate comes first.
  if (current == SQL_UNREF_SKIP || m == SQL_UNREF_SKIP) return SQL_UNREF_SKIP;
  // A leaf holds a single shared key, which cannot serve two predicates. So a second one turns
  // ClearUnref into Clear even when it asks for ClearUnref too, whereas SetUnref twice stays
  // SetUnref.
  if (current == SQL_UNREF_CLEAR_UNREF) return SQL_UNREF_CLEAR;
  if (current == SQL_UNREF_NONE || current == m) return m;
  return SQL_UNREF_CLEAR;
}

// The reference graph's order: every referenced table after the table referring to it (42I17 on
// a cycle); without edges the index order.
class ReferenceGraph {
 public:
  explicit ReferenceGraph(size_t n) : n_(n), edges_(n * n, 0), state_(n, 0) {}
  void AddEdge(int32_t from, int32_t to) { edges_[size_t(from) * n_ + size_t(to)] = 1; }
  // Visiting from the last index down and pushing finished tables to the front keeps index order
  // where no edge forbids it. With three tables and one edge 2 to 0, Visit(2) yields 2, 0 and
  // Visit(1) then gives 1, 2, 0.
  std::list<int32_t> Order() {
    std::list<int32_t> order;
    for (size_t i = n_; i-- > 0;)
      if (state_[i] == 0) Visit(i, order);
    return order;
  }

 private:
  void Visit(size_t i, std::list<int32_t> &order) {
    // States: 0 not visited, 1 on the current recursion path, 2 placed in the order.
    state_[i] = 1;
    for (size_t j = n_; j-- > 0;) {
      if (!edges_[i * n_ + j]) continue;
      // Meeting a table still on the path closes a cycle. A table that refers to itself ends here
      // too, since its state is already 1.
      if (state_[j] == 1) throw SQLExSyntaxError("42I17", "Cycle in REFERS TO predicates", 0);
      if (state_[j] == 0) Visit(j, order);
    }
    state_[i] = 2;
    order.push_front(int32_t(i));
  }
  size_t n_;
  std::vector<int32_t> edges_;
  std::vector<int32_t> state_;
};

}  // namespace

int32_t SQLVTMultiJoin::FindExplicitTableIndex(const SQLString &name) {
  for (int32_t i = 0; i < Count(); ++i) {
    // Hidden path-step tables are passed over, so a REFERS TO target can only be a table the query
    // names itself.
    SQLPTTable *leaf = GetTable(i);
    if (leaf && !leaf->IsHidden() && leaf->ExposedName() == name) return i;
  }
  return -1;
}

int32_t SQLVTMultiJoin::FindTableIndexByColumn(int32_t position) {
  for (int32_t i = 0; i < Count(); ++i) {
    SQLPTTable *leaf = GetTable(i);
    if (!leaf || !leaf->BaseTable()) continue;
    int32_t p = leaf->GetFirstColumn();
    // Half-open range: a table with first column 3 and 2 columns owns positions 3 and 4.
    if (p <= position && position < p + leaf->BaseTable()->GetNumCols()) return i;
  }
  return -1;
}

SQLVTNodePtr SQLVTMultiJoin::MapReferenceJoins(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                                               bool unref_aware, SQL_WHERE_USED *listener) {
  NumberReferences();
  PushTableScopeLevel(scope, true, unref_aware);
  std::vector<std::unique_ptr<ReferenceJoin>> records;
  SQLVTSCSearchCondPtr inner;
  int32_t next_key = 0;

  for (const SQLVTSCSearchCondPtr &c : *refers_) {
    auto &R = static_cast<SQLVTSCRefers &>(*c);
    // The row is moved out of the predicate, and its line is saved before resolution because the
    // resolved row may be another object.
    SQLVTSCRowValueConstrPtr row = R.TakeFrom();
    const int32_t row_line = row->line;
    row = vt_resolve_row(std::move(row), scope, ctx, 0, listener);

    // The referencing table: the one table of a row of columns, or none for constants.
    int32_t t = -1;
    bool columns = false;
    int32_t n = 0;
    for (const auto &v : row->Values()) {
      bool column = v->IsColumnRef();
      // The first value decides whether the row is one of columns or of constants; a later value
      // of the other sort, or one that is neither, raises 42I12.
      if (n++ == 0) columns = column;
      if (columns != column || (!column && !v->IsConstant()))
        throw SQLExSyntaxError("42I12", "Combined reference operand must contain only constants or only columns",
                               row_line);
      if (!column) continue;
      auto &ref = static_cast<SQLVTSCColumnRef &>(*v);
      // A column of an outer query has a level other than 0 and gets index -1, so it is rejected
      // with 42I13 like a column of a second table.
      int32_t k = ref.Level() == 0 ? FindTableIndexByColumn(ref.Position()) : -1;
      if (k < 0 || (t >= 0 && k != t))
        throw SQLExSyntaxError("42I13", "Columns in combined reference operand cannot be of different tables.",
                               row_line);
      t = k;
    }

    // The referencing table and reference column, when known.
    std::optional<SQLString> ref_table, ref_column;
    // A row of constants has no referencing table, so the reference FROM clause can name one. It
    // serves only the dictionary lookup of the unref mode and adds no table to the join.
    const SQLVTSCIdentifier *fk = R.FromForeignKey();
    if (t >= 0) {
      if (fk)
        throw SQLExSyntaxError("42I70", "Reference FROM clause '" + fk->Text() + "' used with non-constant reference",
                               fk->line);
      SQLVTTable &table = *GetTable(t)->BaseTable();
      ref_table = table.TableName();
      // Several separate columns that are not one combined column leave ref_column unset, and AUTO
      // then ends as SetUnref.
      if (row->GetCount() == 1) {
        auto &ref = static_cast<SQLVTSCColumnRef &>(*row->Values().front());
        ref_column = table.GetColumnDescriptor(ref.Position() - GetTable(t)->GetFirstColumn())->name;
      } else if (row->GetKind() == SQLVTSCRowValueConstr::PSEUDO_COL) {
        ref_column = static_cast<SQLVTSCPseudoColRowValueConstr &>(*row).Name();
      }
    } else if (fk) {
      if (!fk->Qualifier())
        throw SQLExSyntaxError("42I70", "Invalid reference FROM clause element '" + fk->Text() + "'", fk->line);
      const dd_table *dd = get_dd_table(fk->Qualifier()->c_str());
      if (!dd)
        throw SQLExSyntaxError("42I04", "Unknown table '" + *fk->Qualifier() + "' in reference FROM clause",
                               fk->line);
      if (!find_dd_column(dd, fk->ColumnPart().c_str()))
        throw SQLExSyntaxError("42I03", "Unknown column '" + fk->ColumnPart() + "' in reference FROM clause",
                               fk->line);
      ref_table = *fk->Qualifier();
      ref_column = fk->ColumnPart();
    }

    // One equality per path step and one for the target.
    int32_t current = t;
    auto join = [&](int32_t k, SQLPTTable &leaf, SQLVTSCRowValueConstrPtr key) {
      // This reads the leaf's mode, so the caller must have set or merged it before. A leaf merged
      // away from ClearUnref loses the key an earlier predicate gave it.
      if (leaf.unref_mode != SQL_UNREF_CLEAR_UNREF) leaf.shared.reset();
      // The shorter side decides how many leading values are compared: a row of 2 against a key of
      // 3 parts gives two equalities.
      int32_t n = std::min(row->GetCount(), key->GetCount());
      row->Truncate(n);
      // The copy must be taken before the row is moved into the comparison below, and after
      // truncation so that it holds just the compared values.
      if (leaf.unref_mode == SQL_UNREF_CLEAR_UNREF) leaf.shared = std::make_shared<SQLVTClearUnrefKey>(next_key++, CopyRow(*row));
      key->Truncate(n);
      SQLVTSCSearchCondPtr condition = std::make_unique<SQLVTSCComparison>(std::move(row), 0, std::move(key));
      condition->line = R.line;
      // Skip conditions go into the common filter and leave no record, so their tables get no edge
      // from them and are joined as plain inner tables.
      if (R.UnrefMode() == SQL_UNREF_SKIP)
        inner = inner ? std::make_unique<SQLVTSCAnd>(std::move(inner), std::move(condition)) : std::move(condition);
      else
        records.push_back(std::make_unique<ReferenceJoin>(ReferenceJoin{current, k, std::move(condition)}));
    };
    if (pSQLVTSCIdentifierDelArray *path = R.Path())
      for (int32_t s = 0; s < path->Count(); ++s) {
        const SQLVTSCIdentifier &step = *path->At(s);
        auto table = std::make_unique<SQLVTTable>();
        table->SetTableName(step.Qualifier() ? *step.Qualifier() : step.Text());
        table->line = step.line;
        table->SetCompnrParameter(ctx);
        // The statement gets a plain pointer; ownership passes to the SQLPTTable two lines below,
        // which is why the pointer is kept in node.
        ctx.tables.push_back(table.get());
        SQLVTTable *node = table.get();
        int32_t k = AddTableReference(std::make_unique<SQLPTTable>(std::move(table), true), false);
        SQLPTTable &leaf = *GetTable(k);
        // The hidden table's columns are numbered after all existing ones, which leaves positions
        // already used in earlier conditions valid.
        num_cols_ = leaf.NumberColumns(num_cols_);
        SQLVTSCRowValueConstrPtr key = MakeColumnRow(*node, leaf.GetFirstColumn(), "_index1");
        if (!key) throw SQLExSyntaxError("42I03", "Unknown column '" + node->TableName() + "._index1'", step.line);
        SQLVTSCRowValueConstrPtr next = MakeColumnRow(*node, leaf.GetFirstColumn(), step.ColumnPart());
        if (!next) throw SQLExSyntaxError("42I03", "Unknown column '" + step.Text() + "'", step.line);
        leaf.unref_mode = SQL_UNREF_CLEAR;
        join(k, leaf, std::move(key));
        // The step's own column becomes the referencing row for what follows. For A.x by way of
        // B.y to C the conditions are A.x = B._index1 and then B.y = C._index1.
        row = std::move(next);
        current = k;
        ref_table = node->TableName();
        ref_column = step.ColumnPart();
      }

    const SQLVTSCIdentifier &to = *R.To();
    const SQLString target = to.Qualifier() ? *to.Qualifier() : to.Text();
    std::optional<SQLString> target_column;
    if (to.Qualifier()) target_column = to.ColumnPart();
    int32_t k = FindExplicitTableIndex(target);
    if (k < 0) throw SQLExSyntaxError("42I04", "Unknown table '" + target + "'", to.line);
    SQLPTTable &leaf = *GetTable(k);
    SQLVTTable &table = *leaf.BaseTable();
    SQLVTSCRowValueConstrPtr key =
        MakeColumnRow(table, leaf.GetFirstColumn(), target_column ? *target_column : SQLString("_index1"));
    if (!key)
      throw SQLExSyntaxError("42I03", "Unknown column '" + (target_column ? to.Text() : target + "._index1") + "'",
                             to.line);
    int32_t m = R.UnrefMode();
    // AUTO takes the dictionary's mode when both the referencing table and column are known, and
    // SetUnref when that gives nothing.
    if (m == SQL_UNREF_AUTO) {
      m = ref_table && ref_column ? GetReferenceMode(table.TableName(), target_column, *ref_table, *ref_column) : 0;
      if (m == 0) m = SQL_UNREF_SET_UNREF;
    }
    // Without unref awareness every mode but Skip is reduced to Clear.
    if (!unref_aware && m != SQL_UNREF_SKIP) m = SQL_UNREF_CLEAR;
    // Merging comes before join, which keeps or drops the shared key by the merged mode.
    leaf.unref_mode = MergeModes(leaf.unref_mode, m);
    join(k, leaf, std::move(key));
  }

  // Each table is led into by at most one table; two predicates of one pair make one join.
  const size_t count = size_t(Count());
  std::vector<ReferenceJoin *> incoming(count, nullptr);
  ReferenceGraph graph(count);
  for (auto &r : records) {
    ReferenceJoin *&in = incoming[size_t(r->to)];
    if (!in) {
      in = r.get();
      // A constant reference adds no edge, since its table depends on no other.
      if (!r->IsConstant()) graph.AddEdge(r->from, r->to);
    } else if (in->from != r->from) {
      // Constants have index -1, so a table reached both from constants and from another table
      // also fails here.
      throw SQLExSyntaxError("42I18", "Table '" + GetTable(r->to)->ExposedName() + "' is referred to by different tables",
                             0);
    } else {
      auto both = std::make_unique<SQLVTSCAnd>(std::move(r->condition), std::move(in->condition));
      in->condition = std::move(both);
      // The emptied record stays as a null entry; from here on the joins are reached through
      // incoming.
      r.reset();
    }
  }

  SQLColumnIdMappingList mapping;
  SQLVTNodePtr joined;
  int32_t p = 0;
  for (int32_t i : graph.Order()) {
    SQLPTTable &leaf = *GetTable(i);
    SQLVTTable &table = *leaf.BaseTable();
    const int32_t o = leaf.GetFirstColumn(), n = table.GetNumCols();
    // Records how far this table's columns move. If table 1 (positions 3 to 4) is placed before
    // table 0 (positions 0 to 2), the ranges are 3 to 4 by -3 and 0 to 2 by +2.
    if (o != p) mapping.AddRange(o, o + n - 1, p - o);
    // The table node goes into the tree, with the statement context.
    SQLVTScope own;
    SQLVTNodePtr node = leaf.MapColumnNamesToIds(own, ctx, flags & ~0xC0, nullptr, nullptr);
    ReferenceJoin *r = incoming[size_t(i)];
    if (!r) {
      joined = joined ? std::make_unique<SQLVTJoin>(SQLVTJoin::INNER, std::move(joined), std::move(node), nullptr)
                      : std::move(node);
    } else if (r->IsConstant()) {
      SQLVTSCSearchCondPtr condition = std::move(r->condition);
      // This condition is evaluated over the table alone, so its columns are rebased to start at
      // 0: with o = 5 and n = 3, positions 5 to 7 become 0 to 2. The common mapping would be wrong
      // here.
      if (o != 0) {
        SQLColumnIdMappingList own_columns;
        own_columns.AddRange(o, o + n - 1, -o);
        condition->MapColumnIds(0, own_columns);
      }
      SQLVTNodePtr constant = std::make_unique<SQLVTConstLeftOuterJoin>(std::move(node), std::move(condition));
      joined = joined ? std::make_unique<SQLVTJoin>(SQLVTJoin::INNER, std::move(joined), std::move(constant), nullptr)
                      : std::move(constant);
    } else {
      // The order puts the referencing table first, so a tree must exist by now.
      if (!joined) SQLInternalError(kModule, __LINE__, "Reference join into table %d without its source", i);
      SQLVTSCSearchCondPtr condition = std::move(r->condition);
      // The mapping already covers both sides: this table's range was added above and the
      // referencing table's on an earlier turn.
      condition->MapColumnIds(0, mapping);
      joined = std::make_unique<SQLVTJoin>(SQLVTJoin::LEFT, std::move(joined), std::move(node), std::move(condition));
    }
    if (leaf.unref_mode == SQL_UNREF_CLEAR_UNREF && leaf.shared) leaf.shared->Key().MapColumnIds(0, mapping);
    // Renumbers the leaf to its new place; o had to be read before this, as it is the old start.
    p = leaf.NumberColumns(p);
  }
  num_cols_ = p;
  // The Skip conditions may touch any table, so they are mapped only after the loop has completed
  // the mapping.
  if (inner) {
    inner->MapColumnIds(0, mapping);
    joined = std::make_unique<SQLVTFilter>(std::move(joined), std::move(inner));
  }
  // The level pushed at the start belongs to the old numbering, so it is replaced by one made
  // after the leaves were renumbered.
  scope.Pop();
  PushTableScopeLevel(scope, false, unref_aware);
  return joined;
}

void SQLVTMultiJoin::ApplyCompnrSpecs(SQLVTScope &scope, int32_t flags) {
  const bool ansi = (flags & 0x10) != 0;
  auto find = [&](const SQLVTSCIdentifier &name, bool &outer) {
    int32_t level = 0;
    SQLVTTable *holder = nullptr;
    try {
      holder = scope.LookupCompnrColumn(name.Qualifier(), ansi, level);
    } catch (const SQLExSyntaxError &e) {
      // The ambiguity error from the lookup carries position 0; the name's own line is put in
      // then, while a position already set is kept.
      throw SQLExSyntaxError(e.SqlState(), e.Message(), e.Position() ? e.Position() : name.line);
    }
    if (!holder) throw SQLExSyntaxError("42I03", "Unknown column '" + name.Text() + "'", name.line);
    outer = level != 0;
    return &holder->Restrictions();
  };
  for (const SQLVTSCSearchCondPtr &c : *compnr_specs_) {
    auto *spec = dynamic_cast<SQLVTSCCompnrSpec *>(c.get());
    if (!spec || !spec->Column()) continue;
    const SQLVTSCIdentifier &name = *spec->Column();
    bool outer1 = false;
    SQLVTCompnrRestrictions *set1 = find(name, outer1);
    int32_t compnr = -1;
    SQLParameter *parameter = nullptr;
    SQLVTSCIdentifier *join = nullptr;
    // A number or parameter may restrict only a table of this query level, not one of an enclosing
    // query.
    auto own = [&] {
      if (outer1)
        throw SQLExSyntaxError("42I89", "Compnr restriction on outer column reference '" + name.Text() + "'",
                               name.line);
    };
    // A negative number is not taken as a company and falls through to the other forms.
    if (spec->GetCompnr(&compnr) && compnr >= 0) {
      own();
      set1->AddInteger(compnr);
    } else if (spec->GetParameter(&parameter) && parameter) {
      own();
      set1->AddParameter(parameter);
    } else if (spec->GetJoinName(&join) && join) {
      bool outer2 = false;
      SQLVTCompnrRestrictions *set2 = find(*join, outer2);
      if (outer1 && outer2)
        throw SQLExSyntaxError("42I89", "Compnr join between outer column references '" + name.Text() + "' and '" +
                                            join->Text() + "'",
                               join->line);
      // The link is entered on both sides, but an outer table's set is left unchanged: if only the
      // second name is outer, set1 refers to set2 and not the reverse.
      if (!outer1) set1->AddSetRef(set2);
      if (!outer2) set2->AddSetRef(set1);
    }
  }
}
