// The evaluation's test build: a memory group for model records, the errors and traces the
// evaluation reports, and a small evaluation context whose hooks add a column kind (bytes of a dictionary
// type, arrays included), a subquery kind and a leaf operator, as the shell and the drivers do.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/al_mem.h"
#include "qpcore/qp_eval.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"
#include "text/tests/codeweave_env.h"

namespace qp_eval_test {

// Texts compare under the default locale (Latin-1 in the plain store mode).
static const auto *kText = ntv_test::AddCodeweaveEnvironment();  // one for each file that includes this

// A column of the test build: `depth` elements of `size` bytes of a dictionary type.
struct TestColumn {
  int dbtype;
  int size;
  int depth;
  std::string bytes;
  const char *name;
  bool constant = false;  // counts as a constant for the expression cache
  int reads = 0;
};
// A subquery of the test build: its fetch result and its value.
struct TestSubquery {
  int result;
  QpOperand value;
};

struct Build {
  std::vector<std::string> errors;
  std::string trace;
  uint32_t mask = 0;
  int32_t pool = 0;
  int leaf_answer = 0;
  int leaf_calls = 0;
  RDS *chain = nullptr;  // the stores the evaluation and the cases make
};
inline Build *build = nullptr;

inline int EvalOperand(const QpEvalContext &cx, QpValue *result, const QpOperand *o, int32_t element) {
  if (o->kind == QpcSubquery) {
    auto *s = static_cast<TestSubquery *>(o->value.ptr);
    if (s->result == 0) result->Refer(s->value);
    return s->result;
  }
  if (o->kind != QpcCol) return QP_EVAL_UNKNOWN;
  auto *c = static_cast<TestColumn *>(o->value.ptr);
  ++c->reads;
  int32_t i = element ? element : 1;
  if (i < 1 || i > c->depth) {
    cx.services->error(
        ("Error in indexing: col " + std::string(c->name) + " index " + std::to_string(i) + "\n").c_str());
    return -1;
  }
  const auto *at = reinterpret_cast<const unsigned char *>(c->bytes.data()) + size_t(i - 1) * size_t(c->size);
  bool text = c->dbtype == 6 || c->dbtype == 14;
  return vdbcol_to_iqcol(cx, 0, text ? c->size : 255, c->dbtype, result, at);
}
inline int TypeDetail(const QpOperand *o) {
  return o->kind == QpcCol ? qp_dbtype_class(static_cast<TestColumn *>(o->value.ptr)->dbtype) : -1;
}
inline bool IsConstant(const QpOperand *o) {
  if (o->kind == QpcCol) return static_cast<TestColumn *>(o->value.ptr)->constant;
  return o->kind == QpString || o->kind == QpLong || o->kind == QpDouble;
}
inline const char *OperandName(const QpOperand *o) {
  return o->kind == QpcCol ? static_cast<TestColumn *>(o->value.ptr)->name : "";
}
inline int EvalLeaf(const QpEvalContext &, QpNode *, QpExpr *e) {
  if (e->op != QP_SEARCH) return QP_EVAL_UNKNOWN;
  ++build->leaf_calls;
  return build->leaf_answer;
}
inline void DumpLeaf(const QpNode *leaf) {
  build->trace += "leaf " + std::to_string(static_cast<QpExpr *>(leaf->child)->op);
}

class EvalTest : public testing::Test {
 protected:
  void SetUp() override {
    build = &build_;
    build_.pool = al_group_create(1024, 0);
    services_ = rds_services;
    services_.error = [](const char *t) { build->errors.push_back(t); };
    services_.trace = [](const char *t) { build->trace += t; };
    services_.trace_mask = [] { return build->mask; };
    services_.query_pool = [] { return build->pool; };
    services_.query_chain = [] { return &build->chain; };
    cx_.hooks = qp_default_hooks();
    cx_.hooks.eval_operand = EvalOperand;
    cx_.hooks.type_detail = TypeDetail;
    cx_.hooks.is_constant = IsConstant;
    cx_.hooks.operand_name = OperandName;
    cx_.hooks.eval_leaf = EvalLeaf;
    cx_.hooks.dump_leaf = DumpLeaf;
    cx_.services = &services_;
  }
  void TearDown() override {
    rds_free_list(build_.chain);
    al_group_delete(build_.pool);
    build = nullptr;
  }

  // --- model records ---------------------------------------------------------------------------------
  QpOperand *Operand(int kind) {
    auto *o = qp_new<QpOperand>(build_.pool);
    o->kind = kind;
    return o;
  }
  QpOperand *Long(int32_t v) {
    QpOperand *o = Operand(QpLong);
    o->value.number = v;
    return o;
  }
  QpOperand *Dbl(double v, uint8_t digits = 0xFF) {
    QpOperand *o = Operand(QpDouble);
    auto *d = qp_new<QpDoubleValue>(build_.pool);
    d->digits = digits;
    d->round = digits;
    d->value = v;
    o->value.ptr = d;
    return o;
  }
  QpOperand *Str(const char *s) {
    QpOperand *o = Operand(QpString);
    o->value.text = qp_strdup(build_.pool, s);
    return o;
  }
  QpOperand *Null() { return Operand(QpNullValue); }
  QpOperand *Sub(int op, QpOperand *l, QpOperand *r, QpOperand *third = nullptr, QpOperand *fourth = nullptr) {
    auto *s = qp_new<QpSubexprRec>(build_.pool);
    s->op = uint8_t(op);
    s->left = l;
    s->right = r;
    s->third = third;
    s->fourth = fourth;
    QpOperand *o = Operand(QpSubexpr);
    o->value.ptr = s;
    return o;
  }
  QpOperand *Column(TestColumn *c) {
    QpOperand *o = Operand(QpcCol);
    o->value.ptr = c;
    return o;
  }
  QpOperand *Subquery(TestSubquery *s) {
    QpOperand *o = Operand(QpcSubquery);
    o->value.ptr = s;
    return o;
  }
  QpOperand *Tuple(int kind, std::vector<QpOperand *> parts) {
    QpOperandList *list = nullptr;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      auto *l = qp_new<QpOperandList>(build_.pool);
      l->operand = *it;
      l->next = list;
      list = l;
    }
    if (kind == QpcCombCol) {  // the head: the combined column itself, never a part
      auto *head = qp_new<QpOperandList>(build_.pool);
      head->operand = Null();
      head->next = list;
      list = head;
    }
    QpOperand *o = Operand(kind);
    o->value.ptr = list;
    return o;
  }
  // A one-column value set (sorted, as the parser builds them) of a kind and element size.
  RDS *NewSet(int kind, int width) {
    RDS *set = rds_create_set(kind, width, 0, &services_);
    auto *spec = static_cast<int16_t *>(qp_alloc(build_.pool, 2 * sizeof(int16_t)));
    spec[0] = 1;
    set->sort_spec = spec;
    return set;
  }
  QpOperand *LongSet(std::vector<int32_t> values) {
    RDS *set = NewSet(QpLong, 4);
    for (int32_t v : values) {
      unsigned char row[4];
      rds_put_long(&set->cols[0], row, v);
      rds_insert_distinct(set, row);
    }
    return SetOperand(set);
  }
  QpOperand *TextSet(int width, std::vector<std::string> values) {
    RDS *set = NewSet(QpString, width);
    for (const std::string &v : values) {
      std::string row = v;
      row.resize(size_t(width), ' ');
      rds_insert_distinct(set, row.data());
    }
    return SetOperand(set);
  }
  QpOperand *SetOperand(RDS *set) {
    QpOperand *o = Operand(QpSet);
    o->value.ptr = set;
    return o;
  }
  QpNode *Leaf(int op, QpOperand *l, QpOperand *r) {
    auto *e = qp_new<QpExpr>(build_.pool);
    e->op = op;
    e->left = l;
    e->right = r;
    auto *n = qp_new<QpNode>(build_.pool);
    n->flags = QPN_LEAF | QPN_AND;
    n->child = e;
    return n;
  }
  // A list of the nodes, AND or OR by its head.
  QpNode *List(uint8_t kind, std::vector<QpNode *> members) {
    for (size_t i = 0; i < members.size(); ++i) {
      members[i]->flags = uint8_t((members[i]->flags & QPN_LEAF) | kind);
      members[i]->next = i + 1 < members.size() ? members[i + 1] : nullptr;
    }
    return members.empty() ? nullptr : members[0];
  }
  QpNode *Inner(QpNode *list) {
    auto *n = qp_new<QpNode>(build_.pool);
    n->child = list;
    return n;
  }

  std::string Errors() {
    std::string all;
    for (const std::string &e : build_.errors) all += e + "\n";
    return all;
  }

  Build build_;
  RdsServices services_{};  // the test build's store services
  QpEvalContext cx_{};      // the test build's evaluation context
};

}  // namespace qp_eval_test
