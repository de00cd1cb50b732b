// The QDB fetch's answers to the optimizer: conditions into WHERE (HAVING once grouped), the sort
// as ORDER BY, the grouping as GROUP BY with its aggregates, the projection as the select list,
// another fetch joined into the FROM (an outer join only over column equalities, as LEFT JOIN ...
// ON), the constant outer join, a UNION of two fetches. Every refusal leaves the fetch as it was:
// new arrays freed, bindings rolled back to their savepoint.
#include <cstring>
#include <new>

#include "base/al_datalang.h"
#include "base/al_mem.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_server.h"
#include "driver/qdb.h"
#include "driver/sqlagent/qps_free_tree.h"
#include "driver/sqlagent/sql_rs_qdb_fetch.h"
#include "sql/core/sql_exception.h"
#include "sql/rs/sql_rs_const_loj.h"
#include "sql/rs/sql_rs_hints.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_search_cond.h"

#define PUSH_MODULE "RowSource\\RSQDBFetch\\SQLRSQDBFetch"

namespace {

bool g_refuse_all = false;

// A column id that is one DBMS column holding the stored value: what a sort key, a group column
// or an aggregate's argument may be.
bool SingleValue(const SQLQDBColumnId *id) {
  if (!id || id->flags != QDB_CID_VALUE || !id->column) return false;
  if (id->column->flags & (DBS_COL_MULTILANG | DBS_COL_ARRAY | DBS_COL_COMPR | DBS_COL_SPLIT)) return false;
  QDBShape sh = qdb_column_shape(*id);
  return sh.columns == 1 && sh.repeat == 1;
}

// A column id whose value in `language` the select can read as one text: a multi-language
// column's stored value (in one record when it is to be grouped on) of a table that fetches that
// language.
bool OneLanguage(const SQLQDBColumnId *id, int32_t language, bool one_record) {
  if (!id || id->flags != QDB_CID_VALUE || !id->column || !id->table) return false;
  const dbs_column *c = id->column;
  if (!(c->flags & DBS_COL_MULTILANG) || (c->flags & (DBS_COL_ARRAY | DBS_COL_COMPR))) return false;
  if (language < 0 || language >= al_data_lang_count() || language >= 64) return false;
  if (language > 0 && !c->mlf_shadow) return false;
  if (one_record && qdb_chain_length(c) != 1) return false;
  // A language the table does not fetch has no value to read.
  return (id->table->languages >> language & 1) != 0;
}

QpNode *LastOf(QpNode *list) {
  while (list->next) list = list->next;
  return list;
}

// The node list in front of *head, its first node an AND member.
void ChainInFront(QpNode *list, QpNode **head) {
  list->flags = uint8_t((list->flags & ~0x7) | QPN_AND);
  LastOf(list)->next = *head;
  *head = list;
}

bool Among(const QsTable *t, const QPSSelect &s) {
  for (int32_t i = 0; i < s.n_tables; ++i)
    if (&s.tables[i]->qs == t) return true;
  return false;
}

}  // namespace

// The array of an element the select reads (an uncompressed array column of this row indexed by
// an integer constant within its size), else null.
const SQLRSSCColumnRef *SQLRSQDBFetch::Element(const SQLRSSCValueExpr &e, int32_t n) {
  if (!e.IsIndexing()) return nullptr;
  const auto &x = static_cast<const SQLRSSCIndexing &>(e);
  if (!x.Left().IsColumnRef() || !x.Right().IsIntegerConst()) return nullptr;
  const auto &ref = static_cast<const SQLRSSCColumnRef &>(x.Left());
  if (ref.GetLevel() != 0 || ref.GetColumn() < 0 || ref.GetColumn() >= n) return nullptr;
  SQLQDBColumnId element;
  return qdb_element_id(stack_.Lookup(0, ref.GetColumn()), ElementIndex(e), &element) ? &ref : nullptr;
}

int32_t SQLRSQDBFetch::ElementIndex(const SQLRSSCValueExpr &e) {
  return static_cast<const SQLRSSCIntegerConst &>(static_cast<const SQLRSSCIndexing &>(e).Right()).Value().GetInteger();
}

// The text of one language the select reads (a multi-language column of this row whose table
// fetches the language), else null.
const SQLRSSCColumnRef *SQLRSQDBFetch::Language(const SQLRSSCValueExpr &e, int32_t n) {
  if (!e.IsMLOneLang()) return nullptr;
  const auto &f = static_cast<const SQLRSSCMLOneLang &>(e);
  if (f.ArgumentCount() < 1 || !f.GetArgument(0).IsColumnRef()) return nullptr;
  const auto &ref = static_cast<const SQLRSSCColumnRef &>(f.GetArgument(0));
  if (ref.GetLevel() != 0 || ref.GetColumn() < 0 || ref.GetColumn() >= n) return nullptr;
  return OneLanguage(stack_.Lookup(0, ref.GetColumn()), f.GetLanguage(), false) ? &ref : nullptr;
}

void SQLRSQDBFetch::RefuseAllPushes(bool on) { g_refuse_all = on; }
bool SQLRSQDBFetch::RefusesAllPushes() { return g_refuse_all; }
const std::string &SQLRSQDBFetch::Text() const { return text_; }

bool SQLRSQDBFetch::Plain() const {
  return table_count_ == 1 && request_.select.simple && !grouped_ && !projected_ && !sort_ && !distinct_ && !const_loj_;
}

int32_t SQLRSQDBFetch::FirstItem(int32_t c) {
  int32_t items = 0;
  for (int32_t i = 0; i < c; ++i)
    if (const SQLQDBColumnId *id = stack_.Lookup(0, i)) items += qdb_column_shape(*id).columns;
  return items;
}

void SQLRSQDBFetch::BuildOutputs() {
  QPSSelect &s = request_.select;
  int32_t count = stack_.Count(0);
  std::vector<QpOperand *> out;
  for (int32_t i = 0; i < count; ++i) qdb_output_operands(*stack_.Lookup(0, i), nullptr, &out);
  s.outputs = static_cast<QpOperand **>(qps_alloc(nullptr, sizeof(QpOperand *) * (out.size() + 1)));
  for (QpOperand *o : out) s.outputs[s.n_outputs++] = o;
  if (!group_columns_.empty() && !s.group_by) {
    s.group_by = static_cast<uint16_t *>(qps_alloc(nullptr, sizeof(uint16_t) * (group_columns_.size() + 1)));
    for (int32_t c : group_columns_) s.group_by[s.n_group_by++] = uint16_t(FirstItem(c) + 1);
  }
}

void SQLRSQDBFetch::BuildNode(const QPSSelect &s, qdb_select_node &n, bool leftmost) {
  if (!s.simple) {
    union_nodes_.push_back(std::make_unique<qdb_select_node>());
    n.left = union_nodes_.back().get();
    union_nodes_.push_back(std::make_unique<qdb_select_node>());
    n.right = union_nodes_.back().get();
    n.union_all = s.union_all != 0;
    BuildNode(*s.first, *n.left, leftmost);
    BuildNode(*s.second, *n.right, false);
    return;
  }
  for (int32_t i = 0; i < s.n_tables; ++i) n.tables.push_back(&s.tables[i]->qs);
  // Every language the tables need (the conditions may name one the outputs lack); a column of
  // another language comes from that language's shadow row, joined to its table.
  n.languages.assign(n.tables.size(), 0);
  for (int32_t i = 0; i < s.n_tables; ++i)
    if (s.tables[i]->qs.dd && s.tables[i]->qs.dd->shadow) n.languages[size_t(i)] = s.tables[i]->languages & ~uint64_t(1);
  bool union_side = !request_.select.simple;
  for (int32_t i = 0; i < s.n_outputs; ++i) {
    auto *col = static_cast<QPSColumn *>(s.outputs[i]->value.ptr);
    if (col->flags & QDB_CID_SHADOW)
      for (size_t t = 0; t < n.tables.size(); ++t)
        if (n.tables[t] == col->ref.table) n.languages[t] |= uint64_t(1) << col->extra;
    qdb_select_item item;
    if (col->flags & QDB_CID_RCD_UTC) {
      item.operand = &zero_;  // the pseudo rcd_utc reads 0
    } else if (col->flags & QDB_CID_CONSTANT) {
      constants_.push_back(std::make_unique<QpOperand>());
      constants_.back()->kind = QpLong;
      constants_.back()->value.number = col->extra;
      item.operand = constants_.back().get();
    } else if (s.outputs[i]->kind == QpsHavingCol) {
      // The aggregate's item: its function over the column itself.
      item.function = col->flags & QDB_CID_KIND;
      if (col->column) {
        constants_.push_back(std::make_unique<QpOperand>());
        constants_.back()->kind = QpsColumn;
        constants_.back()->value.ptr = col;
        item.operand = constants_.back().get();
      }
    } else {
      item.operand = s.outputs[i];
    }
    // The union's columns are fetched in the wider form of the two sides.
    if (union_side && leftmost && request_.layout && i < request_.layout->count && request_.layout->entries[i].column &&
        !item.function)
      item.form = request_.layout->entries[i].column;
    n.items.push_back(item);
  }
  if (s.hints) n.hints = *s.hints;
  n.where = s.where;
  n.having = s.having;
  for (int32_t i = 0; i < s.n_group_by; ++i) n.group_by.push_back(int(s.group_by[i]));
  n.distinct = distinct_ && s.simple && &s == &request_.select;
}

QpNode *SQLRSQDBFetch::ConvertConjunct(SQLRSSCSearchCond &condition) {
  params_->Save();
  int32_t depth = stack_.Depth();
  QpNode *list = nullptr;
  try {
    list = condition.createQPexprnode(&stack_, params_.get(), nullptr);
  } catch (...) {
    stack_.PopTo(depth);
    params_->RollBack();
    throw;
  }
  stack_.PopTo(depth);
  if (!list) {
    params_->RollBack();
    return nullptr;
  }
  if ((list->flags & 0x7) == QPN_OR) {
    auto *n = qps_new<QpNode>(nullptr);
    n->flags = QPN_AND;
    n->child = list;
    list = n;
  }
  list->flags = uint8_t((list->flags & ~0x7) | QPN_AND);
  return list;
}

SQLRowSourcePtr SQLRSQDBFetch::SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) {
  QPSTable *t = request_.select.tables[0];
  SQLTrace &trace = SQLTrace::Instance();
  if (trace.IsSet(SQL_TRACE_SIMPLIFY)) {
    trace << "[" << SerialNumber() << "]SQLRSQDBFetch::SimplifyTree: table '" << t->qs.name << "' ";
    trace.EndLine();
    if (info) info->Dump();
  }
  // Without a shadow table, or with every column used (no record), every language stays.
  if (!info || !t->qs.dd || !t->qs.dd->shadow || !Plain()) return self;
  const SQLSchemaServer &schema = *schemas_[0];
  uint64_t mask = 0;
  for (int32_t i = 0; i < schema.GetColumnCount(); ++i)
    if (schema.GetColumnDescriptor(i).type == SQL_ML_STRING)
      if (const LanguageUsage *u = info->Usage().Find(i)) mask |= u->mask;
  t->languages = mask;
  return self;
}

void SQLRSQDBFetch::PushHints(const SQLHints &h) {
  int32_t v = 0;
  if (h.GetArrayFetching(v)) {
    fetch_hints_.array_fetch = v ? 1 : 0;
    fetch_hints_.mask |= QPH_ARRAY_FETCH;
  }
  if (h.GetArrayFetchingSize(v)) {
    fetch_hints_.array_size = v;
    fetch_hints_.mask |= QPH_ARRAY_SIZE;
  }
  QpHints &target = request_.select.simple && hints_ ? *hints_ : fetch_hints_;
  if (target.mask & QPH_NO_HINTS) return;
  if (h.IsOrdered()) target.mask |= QPH_ORDERED;
  if (h.GetRowMode(v) && !(target.mask & QPH_ROW_MODE)) {
    target.mask |= QPH_ROW_MODE;
    target.row_mode = v ? 1 : 2;
  }
  if (h.HasNoHints() && !(target.mask & (QPH_INDEX | QPH_ROW_MODE | QPH_TEXT | QPH_ORDERED))) target.mask |= QPH_NO_HINTS;
}

SQLRowSourcePtr SQLRSQDBFetch::PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition,
                                          SQLRSSCSearchCondPtr &rest) {
  // A union, a projection's own columns and the constant outer join's NULL row keep the
  // condition above.
  if (g_refuse_all || !request_.select.simple || projected_ || const_loj_) {
    rest = std::move(condition);
    return self;
  }
  SQLRSSCSearchCondList conjuncts, kept;
  SQLRSSCAddToConjunction(std::move(condition), conjuncts);
  for (SQLRSSCSearchCondPtr &c : conjuncts) {
    QpNode *list = ConvertConjunct(*c);
    if (!list) {
      kept.push_back(std::move(c));
      continue;
    }
    ChainInFront(list, grouped_ ? &request_.select.having : &request_.select.where);
    conditions_.push_back(std::move(c));
  }
  rest = SQLRSConjunction(kept);
  return self;
}

bool SQLRSQDBFetch::PushSort(std::unique_ptr<SQLSortSpecList> &keys, int32_t &kind) {
  if (g_refuse_all || sort_ || !keys) return false;
  if (kind != 4 && kind != sort_order_kind_) return false;
  for (const SQLSortSpec &k : *keys) {
    if (k.column < 0 || k.column >= stack_.Count(0) || k.language >= 0) return false;
    const SQLQDBColumnId *id = stack_.Lookup(0, k.column);
    bool computed = id && (id->flags & (QDB_CID_CONSTANT | QDB_CID_RCD_UTC | QDB_CID_AGGREGATE));
    if (!computed && !SingleValue(id)) return false;
  }
  sort_ = std::move(keys);
  kind = sort_order_kind_;
  return true;
}

SQLRowSourcePtr SQLRSQDBFetch::PushGroup(SQLRowSourcePtr self, std::unique_ptr<SQLRSGroupColList> &columns,
                                         std::unique_ptr<SQLRSGroupSpecList> &specs, int32_t &accepted) {
  accepted = 0;
  if (g_refuse_all || grouped_ || !request_.select.simple || projected_ || sort_ || distinct_ || const_loj_ ||
      !columns || !specs)
    return self;
  int32_t n = stack_.Count(0);
  struct GroupKey {
    int32_t column, language, position;
  };
  std::vector<GroupKey> keys;
  std::vector<SQLQDBColumnId> ids;
  std::vector<std::unique_ptr<SQLOutputCol>> outs;
  for (size_t i = 0; i < specs->size(); ++i) {
    const SQLRSGroupSpec &g = (*specs)[i];
    SQLQDBColumnId id;
    if (g.kind == SQLRSGroupSpec::GROUP_COLUMN) {
      if (g.column < 0 || g.column >= n) return self;
      const ColumnDescriptor &d = outputs_[size_t(g.column)]->Descriptor();
      if (g.language >= 0) {
        // One language of a multi-language text: its value in that language.
        if (!OneLanguage(stack_.Lookup(0, g.column), g.language, true)) return self;
        id = *stack_.Lookup(0, g.column);
        id.flags |= QDB_CID_LANGUAGE;
        id.extra = g.language;
        outs.push_back(std::make_unique<SQLOutputCol>(SQL_STRING, d.length, 1));
      } else {
        if (!SingleValue(stack_.Lookup(0, g.column))) return self;
        id = *stack_.Lookup(0, g.column);
        outs.push_back(std::make_unique<SQLOutputCol>(d.type, d.length, d.depth));
      }
      keys.push_back({g.column, g.language, int32_t(i)});
    } else if (g.kind == SQLRSGroupSpec::SET_FUNCTION) {
      if (g.function < 0 || g.function > SQLRSGroupSpec::COUNT)
        SQLInternalError(PUSH_MODULE, __LINE__, "Unexpected type %d", int(g.function));
      if (!g.argument || !g.argument->IsColumnRef()) return self;
      const auto &ref = static_cast<const SQLRSSCColumnRef &>(*g.argument);
      int32_t c = ref.GetColumn();
      // A column stored over several records (a split text) or in any other form than one value
      // refuses the whole grouping.
      if (ref.GetLevel() != 0 || c < 0 || c >= n || !SingleValue(stack_.Lookup(0, c))) return self;
      // COUNT(column) prints as COUNT(*), which counts the NULLs an outer join makes.
      if (g.function == SQLRSGroupSpec::COUNT && outer_joined_) return self;
      const ColumnDescriptor &d = outputs_[size_t(c)]->Descriptor();
      if ((g.function == SQLRSGroupSpec::SUM || g.function == SQLRSGroupSpec::AVG) &&
          d.type != SQL_INTEGER && d.type != SQL_REAL)
        return self;
      id = *stack_.Lookup(0, c);
      id.flags = QDB_CID_VALUE | QDB_CID_AGGREGATE | uint32_t(g.function + 1) << 6;
      if (g.function == SQLRSGroupSpec::AVG) outs.push_back(std::make_unique<SQLOutputCol>(SQL_REAL, 0, 1));
      else if (g.function == SQLRSGroupSpec::COUNT) outs.push_back(std::make_unique<SQLOutputCol>(SQL_INTEGER, 0, 1));
      else outs.push_back(std::make_unique<SQLOutputCol>(d.type, d.length, d.depth));
    } else if (g.kind == SQLRSGroupSpec::COUNT_STAR) {
      id.flags = QDB_CID_COUNT_STAR;
      outs.push_back(std::make_unique<SQLOutputCol>(SQL_INTEGER, 0, 1));
    } else {
      SQLInternalError(PUSH_MODULE, __LINE__, "Unexpected type %d", int(g.kind));
    }
    ids.push_back(id);
  }
  // Every group column must be one of the entries, with its language.
  std::vector<int32_t> group;
  for (const SQLRSGroupCol &c : *columns) {
    int32_t at = -1;
    for (const GroupKey &k : keys)
      if (k.column == c.column && k.language == (c.language >= 0 ? c.language : -1)) at = k.position;
    if (at < 0) return self;
    group.push_back(at);
  }
  // Accepted: the grouping's columns in result order replace the table's.
  auto *array = new SQLQDBColumnId[ids.size() + 1];
  for (size_t i = 0; i < ids.size(); ++i) array[i] = ids[i];
  delete[] stack_.Pop();
  stack_.Push(array, int32_t(ids.size()));
  outputs_ = std::move(outs);
  group_columns_ = std::move(group);
  grouped_ = true;
  accepted = 1;
  return self;
}

SQLRowSourcePtr SQLRSQDBFetch::PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) {
  int32_t wants_distinct = distinct;
  distinct = 0;
  int32_t n = stack_.Count(0);
  auto deliver_all = [&] {
    list.clear();
    for (int32_t c = 0; c < n; ++c)
      list.push_back(std::make_shared<SQLRSSCColumnRef>(0, c, *DoGetColumnDescriptor(c)));
  };
  if (g_refuse_all || !request_.select.simple || projected_ || sort_ || const_loj_) {
    deliver_all();
    return self;
  }
  auto references = [&](const SQLRSSCValueExpr &e, bool aggregate_only) {
    pSQLRSSCColumnRefList refs;
    // Those of this level, a correlated subquery's outer references (their own level below 0)
    // included.
    const_cast<SQLRSSCValueExpr &>(e).GetColumnRefs(0, 1, refs);
    std::vector<int32_t> out;
    for (SQLRSSCColumnRef *r : refs) {
      if (r->GetColumn() < 0 || r->GetColumn() >= n) continue;
      if (aggregate_only && !(stack_.Lookup(0, r->GetColumn())->flags & QDB_CID_AGGREGATE)) continue;
      out.push_back(r->GetColumn());
    }
    return out;
  };
  if (grouped_ && group_columns_.empty()) {
    // A scalar aggregate: projected only where the list reads an aggregate.
    bool aggregate = false;
    for (auto &e : list) aggregate = aggregate || !references(*e, true).empty();
    if (!aggregate) {
      deliver_all();
      return self;
    }
  }
  std::vector<int32_t> map(size_t(n), -1);
  SQLRSSCValueExprRefPtrList out, tail;
  bool full = true;
  for (auto &e : list) {
    if (e->IsColumnRef()) {
      const auto &ref = static_cast<const SQLRSSCColumnRef &>(*e);
      if (ref.GetLevel() != 0 || ref.GetColumn() < 0 || ref.GetColumn() >= n) {
        full = false;
        continue;
      }
      map[size_t(ref.GetColumn())] = -2;
      out.push_back(e);
      continue;
    }
    if (e->IsIntegerConst() || Element(*e, n) || Language(*e, n)) {
      out.push_back(e);
      continue;
    }
    // Not for the DBMS: the columns it reads, the first in its place, the others at the end.
    full = false;
    bool first = true;
    for (int32_t c : references(*e, false)) {
      if (map[size_t(c)] != -1) continue;
      map[size_t(c)] = -2;
      auto ref = std::make_shared<SQLRSSCColumnRef>(0, c, *DoGetColumnDescriptor(c));
      (first ? out : tail).push_back(std::move(ref));
      first = false;
    }
  }
  for (int32_t g : group_columns_)
    if (map[size_t(g)] == -1) {
      map[size_t(g)] = -2;
      tail.push_back(std::make_shared<SQLRSSCColumnRef>(0, g, *DoGetColumnDescriptor(g)));
      full = false;
    }
  for (auto &e : tail) out.push_back(std::move(e));
  if (out.empty()) out.push_back(std::make_shared<SQLRSSCIntegerConst>(1));
  // The new columns and their ids.
  auto *array = new SQLQDBColumnId[out.size() + 1];
  std::vector<std::unique_ptr<SQLOutputCol>> outs;
  std::vector<int32_t> first_position(size_t(n), -1);
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i]->IsColumnRef()) {
      int32_t c = static_cast<const SQLRSSCColumnRef &>(*out[i]).GetColumn();
      array[i] = *stack_.Lookup(0, c);
      const ColumnDescriptor &d = outputs_[size_t(c)]->Descriptor();
      outs.push_back(std::make_unique<SQLOutputCol>(d.type, d.length, d.depth));
      if (first_position[size_t(c)] < 0) first_position[size_t(c)] = int32_t(i);
    } else if (const SQLRSSCColumnRef *array_ref = Element(*out[i], n)) {
      // One element: the old id of the array read at that element, one value.
      int32_t c = array_ref->GetColumn();
      qdb_element_id(stack_.Lookup(0, c), ElementIndex(*out[i]), &array[i]);
      const ColumnDescriptor &d = outputs_[size_t(c)]->Descriptor();
      outs.push_back(std::make_unique<SQLOutputCol>(d.type, d.length, 1));
    } else if (const SQLRSSCColumnRef *text = Language(*out[i], n)) {
      // One language of a multi-language text: that language's value, a STRING.
      int32_t c = text->GetColumn();
      array[i] = *stack_.Lookup(0, c);
      array[i].flags |= QDB_CID_LANGUAGE;
      array[i].extra = static_cast<const SQLRSSCMLOneLang &>(*out[i]).GetLanguage();
      outs.push_back(std::make_unique<SQLOutputCol>(SQL_STRING, outputs_[size_t(c)]->Descriptor().length, 1));
    } else {
      array[i] = SQLQDBColumnId{nullptr, nullptr, QDB_CID_CONSTANT,
                                static_cast<const SQLRSSCIntegerConst &>(*out[i]).Value().GetInteger()};
      outs.push_back(std::make_unique<SQLOutputCol>(SQL_INTEGER, 0, 1));
    }
  }
  for (int32_t &g : group_columns_) g = first_position[size_t(g)];
  delete[] stack_.Pop();
  stack_.Push(array, int32_t(out.size()));
  outputs_ = std::move(outs);
  projected_ = 1;
  // DISTINCT goes with the select when the list is the projection's own.
  if (wants_distinct == 1 && full && out.size() == list.size()) {
    distinct_ = true;
    distinct = 1;
  }
  list = std::move(out);
  return self;
}

SQLRowSourcePtr SQLRSQDBFetch::CombineJoin(SQLRowSourcePtr self, std::unique_ptr<SQLDBInstance> &instance,
                                           int32_t &tables, pSQLRSSCSearchCondList *, int32_t &combined) {
  instance.reset(instance_->Clone());
  tables = table_count_;
  bool joinable = request_.select.simple && !grouped_ && !projected_ && !sort_ && !distinct_ && !const_loj_;
  combined = g_refuse_all || no_combine_ || !joinable ? 0 : 1;
  return self;
}

SQLRowSourcePtr SQLRSQDBFetch::CreateJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &other,
                                          SQLRSSCSearchCondPtr &condition, int32_t &accepted) {
  accepted = 0;
  auto *left = dynamic_cast<SQLRSQDBFetch *>(other.get());
  if (!left) return self;
  // The other fetch's tables come first.
  SQLRowSourcePtr result = left->CreateLeftOuterJoin(std::move(other), join_type, self, condition, accepted);
  if (accepted) return result;
  other = std::move(result);
  return self;
}

SQLRowSourcePtr SQLRSQDBFetch::CreateLeftOuterJoin(SQLRowSourcePtr self, int32_t join_type, SQLRowSourcePtr &fetch,
                                                   SQLRSSCSearchCondPtr &condition, int32_t &accepted) {
  accepted = 0;
  auto *o = dynamic_cast<SQLRSQDBFetch *>(fetch.get());
  auto joinable = [](const SQLRSQDBFetch &f) {
    return f.request_.select.simple && !f.grouped_ && !f.projected_ && !f.sort_ && !f.distinct_ && !f.const_loj_ &&
           !f.no_combine_;
  };
  if (!o || o == this || g_refuse_all || !joinable(*this) || !joinable(*o)) return self;
  bool outer = join_type == 1 || join_type == 2;
  if (outer) {
    // The outer join prints as LEFT JOIN ... ON its column equalities: without a condition, or
    // with a nullable side that filters its own rows or holds more than one table, the rows
    // would differ.
    SQLRSQDBFetch &nullable = join_type == 1 ? *o : *this;
    if (!condition || !(dbs_server && (dbs_server->caps.flags[1] & DBS_CAP2_ANSI_OJ))) return self;
    if (nullable.request_.select.where || nullable.table_count_ != 1) return self;
  }
  int32_t nt = stack_.Count(0), no = o->stack_.Count(0);
  auto combined_ids = [&] {
    auto *ids = new SQLQDBColumnId[size_t(nt + no) + 1];
    for (int32_t i = 0; i < nt; ++i) ids[i] = *stack_.Lookup(0, i);
    for (int32_t i = 0; i < no; ++i) ids[nt + i] = *o->stack_.Lookup(0, i);
    return ids;
  };
  QpNode *list = nullptr;
  if (condition) {
    // The condition reads the joined row: both fetches' columns, this one's first.
    params_->Save();
    int32_t depth = stack_.Depth();
    if (!stack_.Push(combined_ids(), nt + no)) {
      params_->RollBack();
      return self;
    }
    try {
      list = condition->createQPexprnode(&stack_, params_.get(), nullptr);
    } catch (...) {
      stack_.PopTo(depth);
      params_->RollBack();
      throw;
    }
    stack_.PopTo(depth);
    auto refuse = [&] {
      qps_free_node_list(list);
      params_->RollBack();
      return std::move(self);
    };
    if (!list) return refuse();
    if (outer) {
      // Only an AND of equalities between a column of each side: each becomes the outer join's
      // operator with the preserved side's column on the left.
      const QPSSelect &preserved = join_type == 1 ? request_.select : o->request_.select;
      const QPSSelect &nullable = join_type == 1 ? o->request_.select : request_.select;
      for (QpNode *n = list; n; n = n->next) {
        if (!(n->flags & QPN_LEAF) || (n->next && (n->flags & QPN_OR))) return refuse();
        auto *e = static_cast<QpExpr *>(n->child);
        if (e->op != QP_EQ) return refuse();
        const QsTable *l = qps_operand_table(e->left), *r = qps_operand_table(e->right);
        if (!l || !r) return refuse();
        if (Among(r, preserved) && Among(l, nullable)) std::swap(e->left, e->right), std::swap(l, r);
        if (!Among(l, preserved) || !Among(r, nullable)) return refuse();
      }
      for (QpNode *n = list; n; n = n->next) static_cast<QpExpr *>(n->child)->op = QP_REF_CLEAR;
    } else if ((list->flags & 0x7) == QPN_OR) {
      auto *w = qps_new<QpNode>(nullptr);
      w->flags = QPN_AND;
      w->child = list;
      list = w;
    }
  }
  // Accepted: one select over the tables of both.
  QPSSelect &s = request_.select, &os = o->request_.select;
  auto *tables = static_cast<QPSTable **>(qps_alloc(nullptr, sizeof(QPSTable *) * size_t(s.n_tables + os.n_tables + 1)));
  for (int32_t i = 0; i < s.n_tables; ++i) tables[i] = s.tables[i];
  for (int32_t i = 0; i < os.n_tables; ++i) tables[s.n_tables + i] = os.tables[i];
  auto *ids = combined_ids();
  al_free(s.tables);
  s.tables = tables;
  s.n_tables += os.n_tables;
  al_free(os.tables);
  os.tables = nullptr;
  os.n_tables = 0;
  if (os.where) {
    QpNode **tail = &s.where;
    while (*tail) tail = &(*tail)->next;
    *tail = os.where;
    os.where = nullptr;
  }
  delete[] stack_.Pop();
  stack_.Push(ids, nt + no);
  schemas_.insert(schemas_.end(), o->schemas_.begin(), o->schemas_.end());
  for (auto &c : o->outputs_) outputs_.push_back(std::move(c));
  o->outputs_.clear();
  for (auto &c : o->conditions_) conditions_.push_back(std::move(c));
  o->conditions_.clear();
  params_->TakeAll(*o->params_);
  if (list) {
    ChainInFront(list, &s.where);
    conditions_.push_back(std::move(condition));
  }
  table_count_ += o->table_count_;
  outer_joined_ = outer_joined_ || o->outer_joined_ || outer;
  closed_ = 1;
  accepted = 1;
  fetch.reset();
  return self;
}

SQLRowSourcePtr SQLRSQDBFetch::CreateConstLeftOuterJoin(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition) {
  if (condition) {
    SQLRSSCSearchCondList conjuncts;
    SQLRSSCAddToConjunction(std::move(condition), conjuncts);
    params_->Save();
    std::vector<QpNode *> lists;
    bool all = true;
    for (SQLRSSCSearchCondPtr &c : conjuncts) {
      int32_t depth = stack_.Depth();
      QpNode *l = c->createQPexprnode(&stack_, params_.get(), nullptr);
      stack_.PopTo(depth);
      if (!l) {
        all = false;
        break;
      }
      lists.push_back(l);
    }
    if (!all) {
      // The engine's constant outer join keeps it; this fetch is not offered to it again.
      for (QpNode *l : lists) qps_free_node_list(l);
      params_->RollBack();
      no_combine_ = true;
      return std::make_unique<SQLRSConstLeftOuterJoin>(std::move(self), SQLRSConjunction(conjuncts));
    }
    for (QpNode *l : lists) {
      if ((l->flags & 0x7) == QPN_OR) {
        auto *w = qps_new<QpNode>(nullptr);
        w->child = l;
        l = w;
      }
      ChainInFront(l, &request_.select.where);
    }
    for (SQLRSSCSearchCondPtr &c : conjuncts) conditions_.push_back(std::move(c));
  }
  const_loj_ = true;
  return self;
}

SQLRowSourcePtr SQLRSQDBFetch::MergeUnion(SQLRowSourcePtr &self, SQLRowSourcePtr &other, int32_t all) {
  SQLRowSource *receiver = other.get();
  return receiver->MergeUnionFetch(other, self, all);
}

SQLRowSourcePtr SQLRSQDBFetch::MergeUnionFetch(SQLRowSourcePtr &self, SQLRowSourcePtr &fetch, int32_t all) {
  auto *o = dynamic_cast<SQLRSQDBFetch *>(fetch.get());
  auto mergeable = [](const SQLRSQDBFetch &f) { return !f.grouped_ && !f.sort_ && !f.distinct_ && !f.const_loj_; };
  if (!o || o == this || g_refuse_all || !mergeable(*this) || !mergeable(*o)) return nullptr;
  int32_t n = stack_.Count(0);
  if (o->stack_.Count(0) != n) return nullptr;
  std::vector<bool> wider(size_t(n), false);
  for (int32_t i = 0; i < n; ++i) {
    const SQLQDBColumnId &a = *stack_.Lookup(0, i), &b = *o->stack_.Lookup(0, i);
    QDBShape sa = qdb_column_shape(a), sb = qdb_column_shape(b);
    if (sa.columns != 1 || sb.columns != 1 || sa.repeat != 1 || sb.repeat != 1) return nullptr;
    int32_t t = sa.type, u = sb.type;
    if ((t == 4 && u == 3) || (t == 3 && u == 4)) return nullptr;
    if (t == 8 && sa.length != sb.length && (!dbs_server || !dbs_server->caps.union_mixed_raw_lengths || u != t))
      return nullptr;
    if (t > 5 && u != t) return nullptr;
    if (t >= 1 && t <= 5 && !(u >= 1 && u <= 5)) return nullptr;
    if (u > t || sb.length > sa.length) {
      // The wider side's column gives the form both are fetched in.
      if (a.flags != QDB_CID_VALUE || b.flags != QDB_CID_VALUE || !b.column) return nullptr;
      wider[size_t(i)] = true;
    }
  }
  if (request_.select.simple && !request_.select.outputs) BuildOutputs();
  if (o->request_.select.simple && !o->request_.select.outputs) o->BuildOutputs();
  auto *first = qps_new<QPSSelect>(nullptr);
  auto *second = qps_new<QPSSelect>(nullptr);
  *first = request_.select;
  *second = o->request_.select;
  second->hints = nullptr;  // the other's record goes with it
  request_.select = QPSSelect{};
  request_.select.simple = 0;
  request_.select.first = first;
  request_.select.second = second;
  request_.select.union_all = all != 0;
  request_.select.hints = hints_;
  o->request_.select = QPSSelect{};
  o->request_.select.simple = 1;
  for (int32_t i = 0; i < n; ++i) {
    const ColumnDescriptor &dt = outputs_[size_t(i)]->Descriptor();
    const ColumnDescriptor &du = o->outputs_[size_t(i)]->Descriptor();
    int32_t type = dt.type;
    if ((dt.type == SQL_INTEGER && du.type == SQL_REAL) || (dt.type == SQL_STRING && du.type == SQL_ML_STRING))
      type = du.type;
    int32_t length = std::max(dt.length, du.length);
    if (type != dt.type || length != dt.length)
      outputs_[size_t(i)] = std::make_unique<SQLOutputCol>(type, length, dt.depth);
    if (wider[size_t(i)]) {
      SQLQDBColumnId &a = *stack_.Lookup(0, i);
      const SQLQDBColumnId &b = *o->stack_.Lookup(0, i);
      a.table = nullptr;
      a.column = b.column;
      a.flags = b.flags;
      a.extra = b.extra;
    }
  }
  schemas_.insert(schemas_.end(), o->schemas_.begin(), o->schemas_.end());
  for (auto &c : o->conditions_) conditions_.push_back(std::move(c));
  o->conditions_.clear();
  params_->TakeAll(*o->params_);
  closed_ = 1;
  fetch.reset();
  return std::move(self);
}
