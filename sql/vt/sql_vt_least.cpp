// The least forms' parts, their dump and their stops.
#include "sql/vt/sql_vt_least.h"

#include <string>

#include "sql/core/sql_trace.h"
#include "sql/vt/sql_pt_table_ref.h"
#include "sql/vt/sql_vt_clause.h"
#include "sql/vt/sql_vt_filter.h"
#include "sql/vt/sql_vt_group.h"
#include "sql/vt/sql_vt_project.h"
#include "sql/vt/sql_vt_multijoin.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_case.h"
#include "sql/vt/sql_vtsc_row_value.h"

namespace {
// Builds the ordered part lists of the least forms, writes validated-tree objects to the trace,
// and stops the operations the least forms do not carry out. Parts are appended through one
// private function and read back in the same order by the dump. The object dump tests the dynamic
// type branch by branch and calls itself or the object's own Dump for children, so a whole tree
// comes out nested. The stops pass the module, the line and a class name built from the form's own
// name, so one class serves many grammar forms.
const char kModule[] = "VTNode\\SQLVTLeast";
// The class as the stop names it: SQLVTSC<name> for expressions, SQLVT<name> for nodes.
std::string ExprClass(const SQLVTLeastParts &p) { return std::string("SQLVTSC") + p.Name(); }
// A form named "Select" gives "SQLVTSelect". The string is a temporary, so the c_str() taken from
// it below is valid only until the call it is passed to ends.
std::string NodeClass(const SQLVTLeastParts &p) { return std::string("SQLVT") + p.Name(); }
}

// Every adder ends here and gets *this back, so calls can be chained. The part is moved because it
// owns its object through a unique_ptr and cannot be copied.
SQLVTLeastParts &SQLVTLeastParts::Put(SQLVTLeastPart part) {
  parts_.push_back(std::move(part));
  return *this;
}
// A null object is still stored: it keeps its place in the order and is dumped as NULL. ObjectAt()
// gives null for a code, real or text part as well, so only `kind` tells an absent object from
// those.
SQLVTLeastParts &SQLVTLeastParts::Add(std::unique_ptr<SQLVTObject> object) {
  return Put(SQLVTLeastPart{std::move(object), 0, 0, SQLString(), SQLVTLeastPart::OBJECT});
}
SQLVTLeastParts &SQLVTLeastParts::Code(int64_t code) {
  return Put(SQLVTLeastPart{nullptr, code, 0, SQLString(), SQLVTLeastPart::CODE});
}
SQLVTLeastParts &SQLVTLeastParts::Real(double value) {
  return Put(SQLVTLeastPart{nullptr, 0, value, SQLString(), SQLVTLeastPart::REAL});
}
SQLVTLeastParts &SQLVTLeastParts::Text(SQLString text) {
  return Put(SQLVTLeastPart{nullptr, 0, 0, std::move(text), SQLVTLeastPart::TEXT});
}

// For a form named X with a null object, the code 5 and the text abc, this writes X(NULL, 5,
// 'abc'). Nothing ends the line, so the output can sit inside a parent's parentheses.
void SQLVTLeastParts::DumpParts() const {
  SQLTrace &t = SQLTrace::Instance();
  t << name_ << "(";
  for (size_t i = 0; i < parts_.size(); ++i) {
    if (i) t << ", ";
    const SQLVTLeastPart &p = parts_[i];
    switch (p.kind) {
      case SQLVTLeastPart::OBJECT: sql_vt_dump_object(p.object.get()); break;
      case SQLVTLeastPart::CODE: t << static_cast<long long>(p.code); break;
      case SQLVTLeastPart::REAL: t << p.real; break;
      // The text is written as it is: a quote inside it is not doubled.
      case SQLVTLeastPart::TEXT: t << "'" << p.text << "'"; break;
    }
  }
  t << ")";
}

// The first matching branch wins, so the order is part of the logic: special forms come before the
// general class they derive from. The pointer is only read and stays with the caller, and null is
// accepted, which lets callers pass optional children directly.
void sql_vt_dump_object(const SQLVTObject *object) {
  SQLTrace &t = SQLTrace::Instance();
  if (!object) {
    t << "NULL";
  } else if (auto *least = dynamic_cast<const SQLVTLeastParts *>(object)) {
    // This test must stay ahead of the expression and node branches. SQLVTSCLeastExpr is also a
    // SQLVTSCValueExpr and SQLVTLeastNode is also a SQLVTNode; caught there, a least node would
    // lose the hints written below.
    least->DumpParts();
    if (auto *node = dynamic_cast<const SQLVTLeastNode *>(object)) {
      for (const SQLVTIndexHint &h : node->index_hints) {
        // Hints follow the closing parenthesis of the parts: table T with the index numbers 1 and
        // 2 adds " UseIndex(T 1 2)".
        t << " UseIndex(" << h.table->Text();
        for (int32_t i = 0; i < h.index.count; ++i) t << " " << static_cast<int>(h.index.numbers[i]);
        t << ")";
      }
      if (const SQLHints *hints = node->Hints()) t << " Hints(" << static_cast<int>(hints->Mask()) << ")";
    }
  } else if (auto *project = dynamic_cast<const SQLVTProject *>(object)) {
    // Input, select list and the distinct flag as a number, on one line; caught by the SQLVTNode
    // branch further down, the node would use its own Dump instead.
    t << "Project(";
    sql_vt_dump_object(&project->Input());
    t << ", ";
    sql_vt_dump_object(project->SelectList());
    t << ", " << static_cast<int>(project->Distinct()) << ")";
    if (const SQLHints *hints = project->Hints()) t << " Hints(" << static_cast<int>(hints->Mask()) << ")";
  } else if (auto *filter = dynamic_cast<const SQLVTFilter *>(object)) {
    t << "Filter(";
    sql_vt_dump_object(&filter->Child());
    t << ", ";
    sql_vt_dump_object(&filter->Condition());
    t << ")";
  } else if (auto *group = dynamic_cast<const SQLVTGroup *>(object)) {
    t << "Group(";
    sql_vt_dump_object(&group->Child());
    t << ", ";
    sql_vt_dump_object(group->GroupBy());
    t << ", " << static_cast<int>(group->Grouped()) << ")";
  } else if (auto *row = dynamic_cast<const SQLVTSCRowValueConstr *>(object)) {
    row->Dump();
  } else if (auto *e = dynamic_cast<const SQLVTSCValueExpr *>(object)) {
    e->Dump();
  } else if (auto *c = dynamic_cast<const SQLVTSCSearchCond *>(object)) {
    c->Dump();
  } else if (auto *n = dynamic_cast<const SQLVTSCIdentifier::String *>(object)) {
    t << n->text;
  } else if (auto *item = dynamic_cast<const SQLVTSelectItem *>(object)) {
    item->Dump();
  } else if (auto *list = dynamic_cast<const SQLVTSelectList *>(object)) {
    t << "SelectList(";
    for (int32_t i = 0; i < list->items.Count(); ++i) {
      if (i) t << ", ";
      list->items.At(i)->Dump();
    }
    t << ")";
  } else if (auto *sort = dynamic_cast<const SQLVTSortSpecList *>(object)) {
    t << "SortSpecList(";
    for (int32_t i = 0; i < sort->items.Count(); ++i) {
      const SQLVTSortSpec *s = sort->items.At(i);
      if (i) t << ", ";
      // A sort item is given either by name or by position; without a name the position is
      // written, as in SortSpecList(2 DESC).
      if (s->name) s->name->Dump();
      else t << static_cast<int>(s->position);
      t << (s->descending ? " DESC" : " ASC");
    }
    t << ")";
  } else if (auto *set = dynamic_cast<const SQLVTSetClauseList *>(object)) {
    t << "SetClauseList(";
    bool first = true;
    for (const auto &clause : set->items) {
      if (!first) t << ", ";
      first = false;
      // The target column is written by name when the clause has one, otherwise by its number.
      if (clause->column)
        clause->column->Dump();
      else
        t << clause->column_number;
      t << " = ";
      clause->value->Dump();
    }
    t << ")";
  } else if (auto *vl = dynamic_cast<const SQLVTSCValueExprList *>(object)) {
    t << "ValueExprList(";
    bool first = true;
    for (const auto &e2 : vl->items) {
      if (!first) t << ", ";
      first = false;
      e2->Dump();
    }
    t << ")";
  } else if (auto *from = dynamic_cast<const SQLVTMultiJoin *>(object)) {
    // Reads the references by index rather than through the leaf walk, because the walk changes
    // the node's cursor and this object is const.
    t << "MultiJoin(";
    for (int32_t i = 0; i < from->Count(); ++i) {
      if (i) t << ", ";
      sql_vt_dump_object(&from->Reference(i));
    }
    t << ")";
  } else if (auto *pt = dynamic_cast<const SQLPTTable *>(object)) {
    t << "PTTable(";
    // A base table shows only its table; any other leaf shows its node and then the name it is
    // exposed under.
    if (pt->IsBaseTable()) {
      sql_vt_dump_object(pt->Table());
    } else {
      sql_vt_dump_object(pt->Node());
      t << ", '" << pt->ExposedName() << "'";
    }
    t << ")";
  } else if (auto *join = dynamic_cast<const SQLPTJoin *>(object)) {
    t << "PTJoin(";
    sql_vt_dump_object(&join->Left());
    t << ", ";
    sql_vt_dump_object(&join->Right());
    t << ", " << static_cast<int>(join->JoinType()) << ", ";
    sql_vt_dump_object(join->Condition());
    t << ")";
  } else if (auto *table = dynamic_cast<const SQLVTTable *>(object)) {
    t << "Table(" << table->TableName();
    if (table->CorrelationName()) t << " " << *table->CorrelationName();
    if (table->for_update) t << " FOR UPDATE";
    t << ")";
  } else if (dynamic_cast<const SQLVTNode *>(object)) {
    // The remaining nodes, the finished joins among them, write their own form. SQLVTNode::Dump()
    // is not const, hence the cast.
    const_cast<SQLVTNode *>(static_cast<const SQLVTNode *>(object))->Dump();
  } else {
    // Reached by an object of none of the classes above; the trace still gets a word in its place.
    t << "Object";
  }
}

// No value is returned here or in the other stops with a result, so sql_vt_not_supported must not
// come back. The operation name is a plain literal and has to be kept equal to the function's name
// by hand.
SQLVTSCValueExprPtr SQLVTSCLeastExpr::Cast(SQLVTSCValueExprPtr, int32_t, int32_t) {
  sql_vt_not_supported(kModule, __LINE__, ExprClass(*this).c_str(), "Cast");
}
SQLVTSCValueExprPtr SQLVTSCLeastExpr::Clone() const { sql_vt_not_supported(kModule, __LINE__, ExprClass(*this).c_str(), "Clone"); }
SQLRSSCValueExprPtr SQLVTSCLeastExpr::CreateRSValueExpr() {
  sql_vt_not_supported(kModule, __LINE__, ExprClass(*this).c_str(), "CreateRSValueExpr");
}
void SQLVTSCLeastExpr::AddTypes(int32_t &) { sql_vt_not_supported(kModule, __LINE__, ExprClass(*this).c_str(), "AddTypes"); }
void SQLVTSCLeastExpr::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported(kModule, __LINE__, ExprClass(*this).c_str(), "MapColumnIds");
}
SQLVTSCValueExprPtr SQLVTSCLeastExpr::MapColumnNamesToIds(SQLVTSCValueExprPtr, SQLVTScope &, SQLStatementContext &,
                                                          int32_t, SQL_WHERE_USED *, int32_t) {
  sql_vt_not_supported(kModule, __LINE__, ExprClass(*this).c_str(), "MapColumnNamesToIds");
}

SQLVTSCSearchCondPtr SQLVTLeastNode::BuildRetryFilter(SQLStatementContext &, SQLVTRetrySpec *, SQLRetrySpecList &) {
  sql_vt_not_supported(kModule, __LINE__, NodeClass(*this).c_str(), "BuildRetryFilter");
}
SQLRowSourcePtr SQLVTLeastNode::DoCreateRS() { sql_vt_not_supported(kModule, __LINE__, NodeClass(*this).c_str(), "DoCreateRS"); }
const ColumnDescriptor *SQLVTLeastNode::GetColumnDescriptor(int32_t) {
  sql_vt_not_supported(kModule, __LINE__, NodeClass(*this).c_str(), "GetColumnDescriptor");
}
int32_t SQLVTLeastNode::GetNumCols() { sql_vt_not_supported(kModule, __LINE__, NodeClass(*this).c_str(), "GetNumCols"); }
SQLVTNodePtr SQLVTLeastNode::MapColumnNamesToIds(SQLVTNodePtr, SQLVTScope &, SQLStatementContext &, int32_t,
                                                 const SQLVTOuterList *, SQL_WHERE_USED *) {
  sql_vt_not_supported(kModule, __LINE__, NodeClass(*this).c_str(), "MapColumnNamesToIds");
}
void SQLVTLeastNode::CheckTypes() { sql_vt_not_supported(kModule, __LINE__, NodeClass(*this).c_str(), "CheckTypes"); }
void SQLVTLeastNode::CheckArrays() { sql_vt_not_supported(kModule, __LINE__, NodeClass(*this).c_str(), "CheckArrays"); }
// SQLVTNode has a stop for this too, but that one names SQLVTNode; the override names the concrete
// form.
bool SQLVTLeastNode::IsGroupByQuery() { sql_vt_not_supported(kModule, __LINE__, NodeClass(*this).c_str(), "IsGroupByQuery"); }
