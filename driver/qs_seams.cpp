// Column references, fixed sets, the index cost of a column and new DB views.
#include <cstring>
#include <vector>

#include "base/al_log.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "driver/qs_query.h"
#include "rds/rds.h"

namespace {
// The flags of a column reference of each output kind: the function code of a result column, 8 the
// company number.
constexpr uint32_t kKindFlags[] = {
    QSC_AS_COLUMN,                             // 0 the column
    QSC_FUNCTION | QSC_MIN | QSC_AS_COLUMN,    // 1 MIN
    QSC_FUNCTION | QSC_MAX | QSC_AS_COLUMN,    // 2 MAX
    QSC_FUNCTION | QSC_SUM | QSC_LONG,         // 3 SUM(L)
    QSC_FUNCTION | QSC_SUM | QSC_DOUBLE,       // 4 SUM(D)
    QSC_FUNCTION | QSC_AVG | QSC_LONG,         // 5 AVG(L)
    QSC_FUNCTION | QSC_AVG | QSC_DOUBLE,       // 6 AVG(D)
    QSC_FUNCTION | QSC_COUNT | QSC_LONG,       // 7 COUNT
    QSC_COMPNR,                                // 8 the company number
    QSC_LONG,                                  // 9 RowNr
    QSC_FUNCTION | QSC_EXISTS | QSC_LONG,      // 10 EXISTS
};
}  // namespace

QsColumnRef *qs_column_ref(QsQuery *q, QsTable *t, const char *name, int kind) {
  if (kind < 0 || kind > 10) return nullptr;
  uint32_t flags = kKindFlags[kind];
  if (kind != 9 && name && *name) flags |= QSC_NAMED;
  for (QsColumnRef *c = t->columns; c; c = c->next)
    if (c->flags == flags && std::strcmp(c->name, name ? name : "") == 0) return c;
  auto *c = qp_new<QsColumnRef>(q->pool);
  if (!c) return nullptr;
  c->table = t;
  c->name = name ? name : "";
  c->flags = flags;
  c->slot = -1;
  if (t->dd && *c->name && std::strcmp(c->name, "_compnr") != 0) c->column = dbs_dict_find_column(t->dd, c->name);
  c->next = t->columns;
  t->columns = c;
  return c;
}

QsColumnRef *qs_table_ref_column(QsQuery *q, QsTable *t) {
  const char *name = "Refcntu";
  if (t->dd)
    if (const dbs_index *key = dbs_find_index_by_number(t->dd, 1); key && key->n_parts > 0) name = key->parts[0]->name;
  return qs_column_ref(q, t, name, 10);
}

QsFixSet *qs_make_fix_set(QsQuery *q, RDS *rds) {
  auto *set = qp_new<QsFixSet>(q->pool);
  if (!set) return nullptr;
  set->rds = rds;
  set->count = rds->tot_entry;
  set->elements = set->count ? static_cast<QpOperand *>(qp_alloc(q->pool, int32_t(sizeof(QpOperand)) * set->count)) : nullptr;
  if (set->count && !set->elements) return nullptr;
  rds_rewind(rds);
  const rds_col &c = rds->cols[0];
  std::vector<uint8_t> row(size_t(rds->row_size) + 1);
  // Reals stand as doubles, other numbers as longs, the rest as texts.
  int type = c.type == RDS_FLT || c.type == RDS_DBL || c.type <= RDS_LNG ? c.type : DBS_T_STRING;
  for (int32_t i = 0; i < set->count; ++i) {
    QpValue v;
    if (rds_next_row(rds, row.data()) != 0 || define_operand(row.data() + c.offset, type, c.size, &v, nullptr) != 0 ||
        qp_store_value(q->pool, &v, &set->elements[i]) != 0)
      return nullptr;
  }
  rds_rewind(rds);
  qp_dump_printf(0, "Generated fix set:\n");
  QpOperand shown{QpsFixSet, {}};
  shown.value.ptr = set;
  qp_dump_operand(0, &shown);
  return set;
}

namespace {
// The cost of reading a table by an index of a match mode (0: the index a hint chose).
int cost_of_mode(int mode) {
  switch (mode) {
    case 0: return 3;  // an index that a hint chose
    case DBS_MATCH_UNIQUE: return 3;
    case DBS_MATCH_DUPLICATE: return 4;
    case DBS_MATCH_LIST:
    case DBS_MATCH_LEADING: return 5;
    case DBS_MATCH_NONE: return 6;
    default: qs_illegal("qp_conv.c", __LINE__); return 8;
  }
}
}  // namespace

int qps_cost_of_column(QsQuery *q, QpOperand *o) {
  if (o->kind == QpsIdxCol) return cost_of_mode(static_cast<QsColumnCost *>(o->value.ptr)->mode);
  QpOperandList *list = nullptr;
  if (o->kind == QpsColumn) {
    if (!(list = qp_new<QpOperandList>(q->pool)) || !(list->operand = qp_new<QpOperand>(q->pool))) return -1;
    *list->operand = *o;
  } else if (o->kind == QpsColList) {
    list = static_cast<QpOperandList *>(o->value.ptr);
  } else {
    qs_illegal("qp_conv.c", __LINE__);
    qp_dump_printf(0, "Unexpected type %d in qps_cost_of_column\n", o->kind);
    return 0;
  }
  std::vector<dbs_column *> cols;
  const dbs_dd *dd = nullptr;
  for (QpOperandList *l = list; l; l = l->next) {
    if (!l->operand || l->operand->kind != QpsColumn) {
      qs_illegal("qp_conv.c", __LINE__);
      continue;
    }
    auto *ref = static_cast<QsColumnRef *>(l->operand->value.ptr);
    if (!dd) dd = ref->table->dd;
    cols.push_back(ref->column);
  }
  // A table without dictionary, or a column it does not know, is read by no index.
  if (!dd || cols.empty()) return 6;
  for (dbs_column *c : cols)
    if (!c) return 6;
  cols.push_back(nullptr);
  int mode = DBS_MATCH_NONE, count = 0;
  const dbs_index *index = dbs_dict_find_index(dd, cols.data(), &mode, &count);
  auto *cost = qp_new<QsColumnCost>(q->pool);
  if (!cost) return -1;
  cost->index = index;
  cost->mode = int16_t(mode);
  cost->count = int16_t(count);
  cost->columns = list;
  cost->plain = *o;
  o->kind = QpsIdxCol;
  o->value.ptr = cost;
  return cost_of_mode(mode < DBS_MATCH_UNIQUE ? -1 : mode);
}

QsResultView *qs_new_db_view(QsQuery *q, QsResultView **list) {
  auto *v = qp_new<QsResultView>(q->pool);
  if (!v) return nullptr;
  v->state = 1;
  v->next = *list;
  *list = v;
  return v;
}

