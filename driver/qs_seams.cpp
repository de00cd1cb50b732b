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

int qps_cost_of_column(QsQuery *, QpOperand *o) {
  dbs_column *cols[QP_MAX_INDEX_HINTS * 4 + 1] = {};
  const dbs_dd *dd = nullptr;
  int n = 0;
  if (o->kind == QpsColumn) {
    auto *ref = static_cast<QsColumnRef *>(o->value.ptr);
    dd = ref->table->dd;
    cols[n++] = ref->column;
  } else if (o->kind == QpsColList) {
    for (auto *l = static_cast<QpOperandList *>(o->value.ptr); l && n < int(sizeof cols / sizeof cols[0]) - 1; l = l->next) {
      auto *ref = static_cast<QsColumnRef *>(l->operand->value.ptr);
      if (!dd) dd = ref->table->dd;
      cols[n++] = ref->column;
    }
  } else {
    qs_illegal("qp_conv.c", __LINE__);
    qp_dump_printf(0, "Unexpected type %d in qps_cost_of_column\n", o->kind);
    return 0;
  }
  for (int i = 0; i < n; ++i)
    if (!cols[i]) return 6;
  if (!dd) return 6;
  int mode = DBS_MATCH_NONE, count = 0;
  dbs_dict_find_index(dd, cols, &mode, &count);
  switch (mode) {
    case DBS_MATCH_UNIQUE: return 3;
    case DBS_MATCH_DUPLICATE: return 4;
    case DBS_MATCH_LIST:
    case DBS_MATCH_LEADING: return 5;
    default: return 6;
  }
}

QsResultView *qs_new_db_view(QsQuery *q, QsResultView **list) {
  auto *v = qp_new<QsResultView>(q->pool);
  if (!v) return nullptr;
  v->state = 1;
  v->next = *list;
  *list = v;
  return v;
}

