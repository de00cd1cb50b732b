// Permission expressions of the driver's query road: the rows a user's roles let him read, as a
// condition tree over the table's columns (allow entries ORed, deny entries negated and ANDed,
// per company and over the roles), added to the WHERE tree where no company decides them; the
// marks of tables whose permissions depend on the company; whether an UPDATE or DELETE may run.
#include <cctype>
#include <cstring>

#include "base/al_log.h"
#include "base/al_role.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "driver/dbs_role.h"
#include "driver/qs_perm.h"
#include "driver/qs_srch.h"

namespace {

// Role entries become condition trees that end up either in a query part's WHERE list or in a
// table's own permission data. `tree_of` converts one parsed entry, `role_answer` combines the
// entries of one role and company, and `qs_build_permission_expression` joins the roles.
// `qs_add_permission_expressions` uses that result with company 0;
// `qs_refresh_permission_expression` uses it with the company pair stored for the table.
// `qs_mark_company_permissions` has to run before the add step, because its flag decides which
// tables that step leaves to the refresh.
constexpr const char *kSource = "qs_perm";

// ---- Lists of conditions -------------------------------------------------------------------------

uint8_t kind_of(const QpNode *list) { return list->flags & (QPN_AND | QPN_OR); }

// A condition as a list of the kind: a single leaf takes the kind, another list is wrapped.
QpNode *as_list(QsQuery *q, uint8_t kind, QpNode *c) {
  if (!c->next && (c->flags & QPN_LEAF)) {
    // Changes the node in place, so a leaf passed here must not still belong to another list.
    c->flags = uint8_t((c->flags & ~(QPN_AND | QPN_OR)) | kind);
    return c;
  }
  // The head node's flags stand for the kind of the whole list.
  if (kind_of(c) == kind) return c;
  return qs_new_node(q->pool, kind, c);
}

// X joined with Y by AND or OR: the members of Y first, then those of X; one absent gives the other.
QpNode *join(QsQuery *q, uint8_t kind, QpNode *x, QpNode *y) {
  if (!x) return y;
  if (!y) return x;
  QpNode *lx = as_list(q, kind, x), *ly = as_list(q, kind, y);
  if (!lx || !ly) return nullptr;
  QpNode *last = ly;
  while (last->next) last = last->next;
  last->next = lx;
  return ly;
}

// ---- The tree of one entry ----------------------------------------------------------------------------

int comparison(int token, bool negate) {
  switch (token) {
    case 314: return negate ? QP_LE : QP_GT;
    case 315: return negate ? QP_GE : QP_LT;
    case 316: return negate ? QP_LT : QP_GE;
    case 317: return negate ? QP_GT : QP_LE;
    case 318: return negate ? QP_EQ : QP_NE;
    case 319: return negate ? QP_NE : QP_EQ;
    default: return -1;
  }
}

int arithmetic(int token) {
  switch (token) {
    case 320: return 151;  // -
    case 321: return 150;  // +
    case 322: return 155;  // &
    case 323: return 154;  // integer division
    case 324: return 153;  // /
    case 325: return 152;  // *
    default: return -1;
  }
}

// The table's column of a condition's name (names compare without case).
const char *column_name(const dbs_dd *dd, const char *name) {
  for (int i = 0; i < dd->n_base; ++i)
    if (strcasecmp(dd->sorted[i]->name, name) == 0) return dd->sorted[i]->name;
  return nullptr;
}

// Declared ahead because operands and subexpressions nest: `subexpr_of` builds its two sides
// through `operand_of`, which calls it back for a nested node.
QpOperand *operand_of(QsQuery *q, QsTable *t, const dbs_cond_operand &side);

QpOperand *subexpr_of(QsQuery *q, QsTable *t, const dbs_cond_node *n) {
  int op = arithmetic(n->op);
  if (op < 0) {
    qs_illegal(kSource, __LINE__);
    return nullptr;
  }
  auto *e = qp_new<QpSubexprRec>(q->pool);
  if (!e) return nullptr;
  e->op = uint8_t(op);
  e->left = operand_of(q, t, n->side[0]);
  e->right = operand_of(q, t, n->side[1]);
  if (!e->left || !e->right) return nullptr;
  return qs_new_operand(q->pool, QpSubexpr, e);
}

QpOperand *operand_of(QsQuery *q, QsTable *t, const dbs_cond_operand &side) {
  switch (side.kind) {
    case DBS_OPD_LONG: {
      QpOperand *o = qs_new_operand(q->pool, QpLong, nullptr);
      if (o) o->value.number = side.lval;
      return o;
    }
    case DBS_OPD_DOUBLE: {
      auto *d = qp_new<QpDoubleValue>(q->pool);
      if (!d) return nullptr;
      *d = QpDoubleValue{0xFF, 0xFF, side.dval};
      return qs_new_operand(q->pool, QpDouble, d);
    }
    case DBS_OPD_STRING: {
      QpOperand *o = qs_new_operand(q->pool, QpString, nullptr);
      if (o) o->value.text = side.text;
      return o;
    }
    case DBS_OPD_COLUMN: {
      // Without a dictionary the name cannot be checked and is used as written.
      const char *name = t->dd ? column_name(t->dd, side.text) : side.text;
      QsColumnRef *ref = name ? qs_column_ref(q, t, name, 0) : nullptr;
      return ref ? qs_new_operand(q->pool, QpsColumn, ref) : nullptr;
    }
    case DBS_OPD_NODE: return subexpr_of(q, t, side.node);
    default: qs_illegal(kSource, __LINE__); return nullptr;
  }
}

// Negation is pushed down to the comparisons by De Morgan's rule: NOT (a > 1 AND b = 2) becomes a
// <= 1 OR b <> 2. Null means that some part could not be built.
QpNode *tree_of(QsQuery *q, QsTable *t, const dbs_cond_node *n, bool negate) {
  if (n->op == 271 || n->op == 290) {
    // Token 271 is a conjunction and 290 a disjunction; `negate` swaps the two.
    bool conj = (n->op == 271) != negate;
    if (n->side[0].kind != DBS_OPD_NODE || n->side[1].kind != DBS_OPD_NODE) {
      qs_illegal(kSource, __LINE__);
      return nullptr;
    }
    QpNode *a = tree_of(q, t, n->side[0].node, negate), *b = tree_of(q, t, n->side[1].node, negate);
    if (!a || !b) return nullptr;
    // The right side goes in first because `join` puts its second list in front, which keeps the
    // written order.
    return join(q, conj ? QPN_AND : QPN_OR, b, a);
  }
  int op = comparison(n->op, negate);
  if (op < 0) {
    qs_illegal(kSource, __LINE__);
    return nullptr;
  }
  auto *e = qp_new<QpExpr>(q->pool);
  if (!e) return nullptr;
  e->op = op;
  e->left = operand_of(q, t, n->side[0]);
  e->right = operand_of(q, t, n->side[1]);
  if (!e->left || !e->right) return nullptr;
  return qs_new_node(q->pool, QPN_AND | QPN_LEAF, e);
}

// ---- A role's answer for a company ----------------------------------------------------------------------

struct Answer {
  // Level 2 with a null condition means access to all rows; level 1 makes the condition
  // irrelevant.
  int level = 1;  // 1 no access, 2 access
  QpNode *condition = nullptr;
  bool failed = false;  // out of memory or an internal fault
};

// The allow trees ORed and the deny trees (negated) ANDed of the entries under a key: false when
// an entry's condition cannot serve (logged; the role gives no access).
bool collect(QsQuery *q, QsTable *t, AlRole *role, const char *key, QpNode **allow, QpNode **deny, bool *failed) {
  for (dbs_perm *p = dbs_role_perm(role, key); p; p = p->next) {
    if (!p->condition) continue;
    if (!p->condition->tree) {
      // An earlier out-of-memory error is kept rather than overwritten by the syntax error.
      if (dbs_errno != DBS_E_MEMORY) dbs_errno = DBS_E_SQL_SYNTAX;
      Log_mesg(kSource, __LINE__, "Permission syntax", 0, "Bad expression syntax in role %s : [%s]", role->name,
               p->condition->text);
      return false;
    }
    // A denying entry is built negated, so its tree is true for the rows it does not deny and can
    // be ANDed with the others.
    bool denying = p->level == DBS_PERM_NONE;
    QpNode *tree = tree_of(q, t, p->condition->tree, denying);
    if (!tree) {
      *failed = true;
      return false;
    }
    if (denying) *deny = join(q, QPN_AND, *deny, tree);
    else *allow = join(q, QPN_OR, *allow, tree);
  }
  return true;
}

// Entries of level 5 outrank those of level 6, which outrank the table's own permission at levels
// 7 to 14. `a5` and `a6` hold the allow trees, `d5` and `d6` the negated deny trees.
Answer role_answer(QsQuery *q, QsTable *t, AlRole *role, int company) {
  Answer a;
  QpNode *a5 = nullptr, *d5 = nullptr, *a6 = nullptr, *d6 = nullptr;
  char name[10];
  std::strncpy(name, t->name, sizeof name - 1);
  name[sizeof name - 1] = '\0';
  for (char *c = name; *c; ++c)
    if (*c == ' ') *c = '\0';
  if (!collect(q, t, role, get_perm_level_name(company, 5, name), &a5, &d5, &a.failed) ||
      !collect(q, t, role, get_perm_level_name(company, 6, name), &a6, &d6, &a.failed))
    return a;
  // The search goes on past levels that have no entry or one of value 1, and stops at the first
  // other value.
  int table_level = 1;
  for (int level = 7; level <= 14 && table_level == 1; ++level)
    if (dbs_perm *p = dbs_role_perm(role, get_perm_level_name(company, level, name))) table_level = p->level;
  // Without table access a row needs an explicit allow: a5 OR (d5 AND a6). Deny entries alone
  // therefore give nothing, and `d6` is not needed, since a level 6 allow wins over a level 6
  // deny.
  if (table_level <= 1) {
    QpNode *rest = a6 ? join(q, QPN_AND, d5, a6) : nullptr;
    a.condition = join(q, QPN_OR, a5, rest);
    a.level = a.condition ? 2 : 1;
    return a;
  }
  // With table access rows are readable unless denied: a5 OR (d5 AND (d6 OR a6)). `a6` matters
  // just as an exception to `d6`, so it is dropped when there is no `d6`.
  QpNode *s = d6 ? join(q, QPN_OR, d6, a6) : nullptr;
  QpNode *x = join(q, QPN_AND, d5, s);
  // With no deny tree the condition stays null and the whole table is readable, even if allow
  // trees exist. A lone level 5 deny of c = 3 gives c <> 3.
  a.condition = x ? join(q, QPN_OR, a5, x) : nullptr;
  a.level = 2;
  return a;
}

// The table name without its blanks.
void plain_name(const QsTable *t, char *out) {
  std::memcpy(out, t->name, 8);
  out[8] = '\0';
  for (char *c = out; *c; ++c)
    if (*c == ' ') *c = '\0';
}

// Whether a role's data permissions of a company restrict a statement below `threshold`.
int update_answer(AlRole *role, const char *table, int company, int threshold) {
  for (int level : {5, 6})
    for (dbs_perm *p = dbs_role_perm(role, get_perm_level_name(company, level, table)); p; p = p->next)
      if (p->level >= 2 && p->level < threshold) return 1;
  return 2;
}

bool ref_check_at_run_time(const QsTable *t) { return (t->flags & QST_REF_CHECK) && t->ref_operator != QP_REF_SKIP; }

// The never-true condition of a table no role lets the user read.
QpNode *no_rows(QsQuery *q, QsTable *t) {
  // A column compared as unequal to itself holds for no value, and a null does not make it true
  // either.
  QsColumnRef *ref = qs_table_ref_column(q, t);
  auto *e = qp_new<QpExpr>(q->pool);
  if (!ref || !e) return nullptr;
  e->op = QP_NE;
  e->left = qs_new_operand(q->pool, QpsColumn, ref);
  e->right = qs_new_operand(q->pool, QpsColumn, ref);
  if (!e->left || !e->right) return nullptr;
  return qs_new_node(q->pool, QPN_AND | QPN_LEAF, e);
}

}  // namespace

// Returns 2 for access, with a null condition when all rows are readable, 1 when no role gives
// access and -1 on failure.
int qs_build_permission_expression(QsQuery *q, QsTable *t, int physical, int logical, QpNode **condition) {
  *condition = nullptr;
  if (dbs_super_user()) return 2;
  int result = 1;
  QpNode *collected = nullptr;
  for (AlRole *role = dbs_first_role(); role; role = role->next) {
    Answer a = role_answer(q, t, role, physical);
    if (a.failed) return -1;
    // When the two companies differ, a role must give access in both and a row must meet both
    // conditions.
    if (logical != physical && a.level != 1) {
      Answer b = role_answer(q, t, role, logical);
      if (b.failed) return -1;
      if (b.level == 1) continue;
      a.condition = join(q, QPN_AND, a.condition, b.condition);
    }
    if (a.level == 1) continue;
    // Roles add up, so one role without restriction makes the conditions collected from the others
    // pointless.
    if (!a.condition) {
      *condition = nullptr;
      return 2;
    }
    collected = join(q, QPN_OR, collected, a.condition);
    result = 2;
  }
  *condition = collected;
  return result;
}

int qs_mark_company_permissions(QsQuery *q) {
  if (dbs_super_user()) return 0;
  for (int i = 0; i < q->n_tables; ++i) {
    QsTable *t = q->tables[i];
    char name[9];
    plain_name(t, name);
    char five[6] = {}, two[3] = {};
    std::strncpy(five, name, 5);
    std::strncpy(two, name, 2);
    // Entries may be held under the full name, its first five or first two characters, or for all
    // tables: abcde123 is looked up as abcde123, abcde, ab and *.
    const char *keys[] = {name, five, two, "*"};
    for (AlRole *role = dbs_first_role(); role && !(t->flags & QST_COMPANY_PERMS); role = role->next)
      for (const char *key : keys)
        for (dbs_perm *p = dbs_role_perm(role, key); p; p = p->next_table)
          if (p->compnr != -1) t->flags |= QST_COMPANY_PERMS;
  }
  return 0;
}

int qs_add_permission_expressions(QsQuery *q) {
  // A second call would append the same conditions to the WHERE again.
  if (q->perm_added) return 0;
  q->perm_added = true;
  q->flags &= ~QSQ_PERM_COMPILED;
  if (dbs_super_user()) {
    q->flags |= QSQ_PERM_COMPILED;
    return 0;
  }
  // Stays true while no table is left for a run-time decision; just then is the query marked as
  // having its permissions compiled in.
  bool all = true;
  for (QsQueryPart *part = q->parts; part; part = part->next)
    for (QsTable *t = part->tables; t; t = t->next) {
      if ((t->flags & QST_COMPANY_PERMS) || ref_check_at_run_time(t)) {
        all = false;
        continue;
      }
      QpNode *condition = nullptr;
      // Company 0 serves here because tables with company-specific entries were skipped above.
      int r = qs_build_permission_expression(q, t, 0, 0, &condition);
      if (r < 0) return -1;
      if (r == 1) {
        t->flags |= QST_UNREADABLE;
        if (!(condition = no_rows(q, t))) return -1;
      }
      if (!condition) continue;
      if (!part->where) {
        part->where = as_list(q, QPN_AND, condition);
        continue;
      }
      // The WHERE must be an AND list before anything is appended. With a = 1 OR b = 2 and the
      // permission c < 5, appending directly would add a third alternative; wrapping gives (a = 1
      // OR b = 2) AND c < 5.
      QpNode *where = as_list(q, QPN_AND, part->where), *added = as_list(q, QPN_AND, condition);
      if (!where || !added) return -1;
      QpNode *last = where;
      while (last->next) last = last->next;
      last->next = added;
      part->where = where;
    }
  if (all) q->flags |= QSQ_PERM_COMPILED;
  return 0;
}

// Returns 2 when no data permission restricts the statement, 1 when each role restricts it, and 0
// when there is no table, no dictionary or no role.
int qs_update_permission(QsQuery *q) {
  uint32_t kind = q->top->flags & (QSP_UPDATE | QSP_DELETE);
  if (dbs_super_user() || !kind) return 2;
  QsTable *t = q->top->tables;
  if (!t || !t->dd) return 0;
  int threshold = (kind & QSP_DELETE) ? DBS_PERM_DELETE : DBS_PERM_UPDATE;
  char name[9];
  plain_name(t, name);
  int result = 0;
  for (AlRole *role = dbs_first_role(); role; role = role->next) {
    int a = update_answer(role, name, t->dd->data_compnr, threshold);
    // Within a role the stricter of the two companies counts, while across roles the most generous
    // answer wins: answers 1 and 2 from two roles give 2.
    if (t->dd->compnr != t->dd->data_compnr) {
      int b = update_answer(role, name, t->dd->compnr, threshold);
      if (b < a) a = b;
    }
    if (a > result) result = a;
    if (result == 2) break;
  }
  return result;
}

int qs_refresh_permission_expression(QsQuery *q, QsTable *t) {
  QsPermData *p = t->perm;
  if (!p || dbs_super_user() || (!(t->flags & QST_COMPANY_PERMS) && !ref_check_at_run_time(t))) return 0;
  // The old condition and mark are cleared first, so a failed or unreadable result cannot leave
  // those of the previous companies in force.
  p->condition = nullptr;
  t->flags &= ~QST_UNREADABLE;
  QpNode *condition = nullptr;
  int r = qs_build_permission_expression(q, t, p->physical, p->logical, &condition);
  if (r < 0) return -1;
  if (r == 1) {
    // The flag alone records that nothing is readable; unlike in the WHERE case, no never-true
    // condition is built.
    t->flags |= QST_UNREADABLE;
    return 0;
  }
  // This tree stays outside the plan, so the linking that `complete_tree` does for the plan list
  // does not reach it.
  qp_link_cond_tree(condition, nullptr);
  p->condition = condition;
  return 0;
}
