// The FROM clause (sql/vt/sql_vt_multijoin.h).
#include "sql/vt/sql_vt_multijoin.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/vt/sql_vt_join.h"
#include "sql/vt/sql_vt_least.h"
#include "sql/vt/sql_vt_scope_levels.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_compnr.h"
#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/vt/sql_vtsc_refers.h"

namespace {
// Collects the table references of a FROM clause, then resolves them into one join tree and one
// scope level. References, index hints, FOR UPDATE and the predicates taken from WHERE are set
// first; MapColumnNamesToIds then consumes the references' nodes. Most lookups go through a single
// leaf walk whose position is kept in the object, so two walks cannot be nested: a FindTableByName
// inside a leaf loop would move that loop. Column positions run through all references in order
// and must be assigned before a table level is built from the leaves.
const char kModule[] = "VTNode\\SQLVTMultiJoin";

// The column of a company-number specification and its second name (join form), when it has them.
const SQLVTSCIdentifier *SpecPart(const SQLVTSCSearchCond &spec, int32_t part) {
  // Other kinds of condition give null, which callers take as "no name". Part 1 is null too when
  // the specification is not in the join form.
  auto *c = dynamic_cast<const SQLVTSCCompnrSpec *>(&spec);
  if (!c) return nullptr;
  if (part == 0) return c->Column();
  SQLVTSCIdentifier *join = nullptr;
  return c->GetJoinName(&join) ? join : nullptr;
}
}  // namespace

SQLVTMultiJoin::~SQLVTMultiJoin() = default;

// Only the first duplicate is remembered; once one is set, later references are not searched. A
// name is compared with the leaves already present, and then the reference is asked for a
// repetition within itself.
int32_t SQLVTMultiJoin::AddTableReference(SQLPTTableReferencePtr reference, bool drop_duplicates) {
  if (!duplicate_) {
    for (bool done = reference->First(true); !done; done = reference->Next())
      if (FindTableByName(reference->GetCurrentName())) {
        duplicate_ = reference->Current();
        break;
      }
    if (!duplicate_) duplicate_ = reference->GetDuplicateTable();
  }
  if (duplicate_ && drop_duplicates && duplicate_->IsBaseTable() && reference->IsBaseTable()) {
    SQLPTTable *added = reference->AsTable();
    for (const SQLPTTableReferencePtr &r : refs_) {
      SQLPTTable *t = r->IsBaseTable() ? r->AsTable() : nullptr;
      // Both names must agree: a second "T a" is dropped after "T a", but "S a" after "T a" stays
      // and remains the duplicate.
      if (t && t->ExposedName() == added->ExposedName() && t->Table()->TableName() == added->Table()->TableName()) {
        // The dropped reference is destroyed on return, so a pointer to its leaf must not be kept.
        duplicate_ = nullptr;
        return -1;
      }
    }
  }
  // SetForUpdate ran before this reference arrived, so its tables are marked now. Leaves without a
  // table are passed over.
  if (for_update_)
    for (bool done = reference->First(false); !done; done = reference->Next())
      if (SQLVTTable *t = reference->Current()->Table()) t->for_update = 1;
  refs_.push_back(std::move(reference));
  return Count() - 1;
}

// First() answers true when a reference has no leaf to visit, so such references are skipped. The
// increment comes first, which is why a walk starts from -1; it ends with the index equal to
// Count().
void SQLVTMultiJoin::MoveOn() {
  for (++index_; index_ < Count(); ++index_)
    if (!refs_[static_cast<size_t>(index_)]->First(mode_ == 1)) return;
}

void SQLVTMultiJoin::FirstLeaf(int32_t mode) {
  mode_ = mode;
  index_ = -1;
  MoveOn();
}

// Call only while AtEnd() is false, since the current index is used unchecked. The next reference
// is entered only when the present one has run out of leaves.
void SQLVTMultiJoin::NextLeaf() {
  if (refs_[static_cast<size_t>(index_)]->Next()) MoveOn();
}

// On a match the walk is left standing on the leaf found.
bool SQLVTMultiJoin::FindTableByName(const SQLString &name) {
  for (FirstLeaf(1); !AtEnd(); NextLeaf())
    if (CurrentLeaf()->ExposedName() == name) return true;
  return false;
}

void SQLVTMultiJoin::SetForUpdate() {
  for (FirstLeaf(1); !AtEnd(); NextLeaf())
    if (SQLVTTable *t = CurrentLeaf()->Table()) t->for_update = 1;
  for_update_ = true;
}

bool SQLVTMultiJoin::IsForUpdate() {
  if (for_update_) return true;
  for (FirstLeaf(0); !AtEnd(); NextLeaf())
    if (CurrentLeaf()->IsForUpdate()) return true;
  return false;
}

SQLVTSCSearchCondPtr SQLVTMultiJoin::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTMultiJoin", "BuildRetryFilter");
}

// A hint is removed only after its table has accepted it, so after an exception the failing hint
// and those behind it are still in the list.
void SQLVTMultiJoin::SetIndexHintsOnTables(SQLVTIndexHintList &hints) {
  while (!hints.empty()) {
    SQLVTIndexHint &hint = hints.front();
    const SQLString &name = hint.table->Text();
    SQLVTTable *table = nullptr;
    // NextLeaf() runs once more after a match, before the condition ends the loop, so the result
    // is kept in `table` and not read from the walk.
    for (FirstLeaf(1); !AtEnd() && !table; NextLeaf())
      if (CurrentLeaf()->IsBaseTable() && CurrentLeaf()->ExposedName() == name) table = CurrentLeaf()->Table();
    if (!table) throw SQLExSyntaxError("42I04", "Unknown table '" + name + "'", hint.table->line);
    try {
      table->SetIndexHint(hint.index);
    } catch (const SQLExSyntaxError &e) {
      // Same state and message, but with the line of the hint, which the table is not given.
      throw SQLExSyntaxError(e.SqlState(), e.Message(), hint.table->line);
    }
    hints.pop_front();
  }
}

// `self` owns this node and is not passed on, so the node lives through the call and goes with the
// parameter; members may be used up to the return.
SQLVTNodePtr SQLVTMultiJoin::MapColumnNamesToIds(SQLVTNodePtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                                 int32_t flags, const SQLVTOuterList *outer,
                                                 SQL_WHERE_USED *listener) {
  SQLVTOuterList restricted;
  // The outer list is const and is copied before the qualifiers of the specifications are added.
  // Without flag 0x10 the references get an empty list, even when `outer` has entries.
  if (flags & 0x10) {
    if (outer) restricted = *outer;
    if (compnr_specs_)
      for (const auto &spec : *compnr_specs_) {
        for (int32_t part = 0; part < 2; ++part)
          if (const SQLVTSCIdentifier *name = SpecPart(*spec, part))
            restricted.push_back(name->Qualifier() ? *name->Qualifier() : SQLString());
      }
  }
  SQLVTNodePtr joined;
  if (HasRefersPredicates()) {
    // The references are followed between single base tables only.
    for (const SQLPTTableReferencePtr &ref : refs_)
      if (!ref->IsBaseTable())
        throw SQLExSyntaxError("42I82",
                               "REFERS TO predicate is not allowed with joined or derived tables in the FROM clause",
                               refers_->front()->line);
    joined = MapReferenceJoins(scope, ctx, flags, (flags & 0x2) != 0, listener);
  } else {
    std::unique_ptr<SQLVTScopeLevel> level;
    int32_t position = 0;
    for (SQLPTTableReferencePtr &ref : refs_) {
      SQLVTNodePtr node = ref->MapColumnNamesToIds(scope, ctx, flags, &restricted, listener);
      // Each reference leaves its own level on the scope. Taking it off at once keeps it out of
      // the resolution of the next reference and lets the levels be paired as the nodes are.
      std::unique_ptr<SQLVTScopeLevel> next = scope.Pop();
      if (!joined) {
        joined = std::move(node);
        level = std::move(next);
      } else {
        // References A, B, C become Join(Join(A, B), C), and the levels are nested the same way.
        joined = std::make_unique<SQLVTJoin>(SQLVTJoin::INNER, std::move(joined), std::move(node), nullptr);
        level = std::make_unique<SQLVTPairScopeLevel>(std::move(level), std::move(next));
      }
      // Each reference starts where the one before it ended: with 3 and then 2 columns they start
      // at 0 and 3, and the total is 5.
      position = ref->NumberColumns(position);
    }
    num_cols_ = position;
    // With no reference an empty level is still pushed, so the scope grows by one in either case;
    // the returned node is then null.
    if (!level) level = std::make_unique<SQLVTTableScopeLevel>(true);
    scope.Push(std::move(level));
  }
  if (compnr_specs_ && !compnr_specs_->empty()) ApplyCompnrSpecs(scope, flags);
  if (listener) ReportUsedNames(*listener);
  return joined;
}

// Counting restarts at 0, so a repeated call does not add to the earlier total.
int32_t SQLVTMultiJoin::NumberReferences() {
  num_cols_ = 0;
  for (SQLPTTableReferencePtr &r : refs_) num_cols_ = r->NumberColumns(num_cols_);
  return num_cols_;
}

void SQLVTMultiJoin::PushTableScopeLevel(SQLVTScope &scope, bool all_leaves, bool unref_aware) {
  auto level = std::make_unique<SQLVTTableScopeLevel>(true);
  for (FirstLeaf(all_leaves ? 0 : 1); !AtEnd(); NextLeaf()) {
    SQLPTTable *leaf = CurrentLeaf();
    int32_t kind = 0;
    if (unref_aware) {
      switch (leaf->unref_mode) {
        case 0: case 1: kind = 0; break;
        // The numbers do not map in order: mode 4 becomes kind 2, while mode 3 stays 3.
        case 2: kind = 1; break;
        case 4: kind = 2; break;
        case 3: kind = 3; break;
        default: SQLInternalError(kModule, __LINE__, "Unexpected unrefMode %d", leaf->unref_mode);
      }
    }
    level->AddTable(SQLVTTableEntry{leaf->BaseTable(), leaf->GetFirstColumn(), kind, leaf->shared});
  }
  scope.Push(std::move(level));
}

void SQLVTMultiJoin::ReportUsedNames(SQL_WHERE_USED &listener) {
  for (FirstLeaf(0); !AtEnd(); NextLeaf()) {
    SQLPTTable *leaf = CurrentLeaf();
    if (!leaf->IsBaseTable()) continue;
    SQLVTTable *table = leaf->BaseTable();
    const SQLString &name = table ? table->TableName() : leaf->ExposedName();
    listener.Add(name, 2);
    if (!compnr_specs_) continue;
    for (int32_t part = 0; part < 2; ++part)
      for (const auto &spec : *compnr_specs_) {
        const SQLVTSCIdentifier *n = SpecPart(*spec, part);
        // An unqualified specification counts for every base table. A qualified one is matched by
        // exposed name but reported by table name: for T exposed as a, a specification on a adds
        // "T._compnr".
        if (n && (!n->Qualifier() || *n->Qualifier() == leaf->ExposedName())) listener.Add(name + "._compnr", 3);
      }
  }
  if (!refers_) return;
  // The columns the references name, a combined column's parts too.
  auto column = [&](const SQLString &table, const SQLString &name) {
    listener.Add(table + "." + name, 3);
    SQLSchemaPtr schema = SQLSchema::Lookup(table);
    // A real column is complete with the entry above. A combined column c with the parts x and y
    // also adds T.x and T.y.
    if (schema->GetColumnIndexByName(name.c_str()) >= 0) return;
    if (const intList *parts = schema->GetPseudoColByName(name.c_str()))
      for (int32_t p : *parts) listener.Add(table + "." + schema->GetColumnDescriptor(p).name, 3);
  };
  for (const auto &c : *refers_) {
    auto *r = dynamic_cast<SQLVTSCRefers *>(c.get());
    if (!r) continue;
    if (const SQLVTSCIdentifier *fk = r->FromForeignKey(); fk && fk->Qualifier()) {
      listener.Add(*fk->Qualifier(), 2);
      column(*fk->Qualifier(), fk->ColumnPart());
    }
    const SQLVTSCIdentifier &to = *r->To();
    if (to.Qualifier()) {
      // This qualifier is an exposed name and is translated to its table name first; those of the
      // foreign key and the path are used as table names directly.
      int32_t k = FindExplicitTableIndex(*to.Qualifier());
      if (k >= 0) column(GetTable(k)->BaseTable()->TableName(), to.ColumnPart());
    }
    if (pSQLVTSCIdentifierDelArray *path = r->Path())
      for (int32_t s = 0; s < path->Count(); ++s)
        if (path->At(s)->Qualifier()) column(*path->At(s)->Qualifier(), path->At(s)->ColumnPart());
  }
}

void SQLVTMultiJoin::Dump() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "VTMultiJoin(";
  t.EndLine();
  t.Indent();
  t << "ForUpdate: " << for_update_;
  t.EndLine();
  t << "TableReferences:";
  t.EndLine();
  t.Indent();
  for (const SQLPTTableReferencePtr &r : refs_) r->Dump();
  t.Unindent();
  auto list = [&](const char *label, const std::optional<SQLVTSCSearchCondArray> &a) {
    // An absent list writes nothing, while an empty one still writes its label.
    if (!a) return;
    t << label;
    t.EndLine();
    t.Indent();
    for (const auto &c : *a) {
      c->Dump();
      t.EndLine();
    }
    t.Unindent();
  };
  list("CompnrSpecs:", compnr_specs_);
  list("References:", refers_);
  t.Unindent();
  t << ")";
}
