// The text of a select over a select description: each select node's list, FROM (the tables in
// their written order when asked, the outer joins as LEFT JOIN trees with their ON conditions,
// the MLF shadow rows of the languages asked), WHERE, GROUP BY and HAVING; UNION, ORDER BY by
// select-item positions with the dialect's null order, and the lock clause; the bound tables.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_mlf.h"
#include "driver/dbs_server.h"
#include "driver/dbs_stmt.h"
#include "driver/qdb.h"
#include "driver/qs_query.h"

namespace {

// Writes a select description as SQL text and decides whether the select can run in steps along an
// index. qdb_build_select_text fills a context, and tree_text walks the UNION tree; for each
// select it first sets the hint text and then writes list, FROM, WHERE, GROUP BY and HAVING.
// Order, lock clause and trailing hint follow once for the whole statement. from_text sets
// cx->outer_joins_apart so that the WHERE leaves out the conditions already written in an ON, and
// select_node_text clears it again. qdb_init_complex_select has to run before the build, which
// reads the iteration fields it leaves in the description.
constexpr const char *kSource = "qdb_select";

// Needs t->dd; from_text and the constant outer join check it before they call this.
const char *physical(const QsTable *t) { return t->dd->physical_name ? t->dd->physical_name : t->dd->table_name; }

// The line comes in as an argument because __LINE__ in here would name this helper and not the
// place that failed.
int cannot_print(int line, const char *what) {
  return dbs_internal_exception(kSource, line, DBS_EXC_UNEXPECTED, 1, DBS_ARG_TEXT, what);
}

// ---- Bound tables ----

void operand_tables(const QpOperand *o, std::vector<int> *out);
// Calls operand_tables and is called by it, as an operand may be a subquery with a WHERE of its
// own.
void condition_tables(const QpNode *list, std::vector<int> *out) {
  for (const QpNode *n = list; n; n = n->next) {
    if (n->flags & QPN_LEAF) {
      const auto *e = static_cast<const QpExpr *>(n->child);
      operand_tables(e->left, out);
      operand_tables(e->right, out);
    } else {
      condition_tables(static_cast<const QpNode *>(n->child), out);
    }
  }
}
// Keeps the order of first appearance and enters a table number once, however often the table is
// used.
void add_table(int number, std::vector<int> *out) {
  if (std::find(out->begin(), out->end(), number) == out->end()) out->push_back(number);
}
void operand_tables(const QpOperand *o, std::vector<int> *out) {
  if (!o) return;
  if (o->kind == QpsSubquery) {
    const auto *part = static_cast<const QsQueryPart *>(o->value.ptr);
    for (const QsTable *t = part->tables; t; t = t->next) add_table(t->number, out);
    condition_tables(part->where, out);
  } else if (o->kind == QpSubexpr) {
    const auto *e = static_cast<const QpSubexprRec *>(o->value.ptr);
    for (const QpOperand *p : {e->left, e->right, e->third, e->fourth}) operand_tables(p, out);
  } else if (o->kind == QpsColList || o->kind == QpsCombined || o->kind == QpsIdxCol) {
    for (auto *l = static_cast<const QpOperandList *>(o->value.ptr); l; l = l->next) operand_tables(l->operand, out);
  }
}
void tree_tables(const qdb_select_node *n, std::vector<int> *out) {
  if (!n) return;
  // A node with a left side is a UNION of two trees and has no tables to read itself; a node
  // without one is a single select.
  if (n->left) {
    tree_tables(n->left, out);
    tree_tables(n->right, out);
    return;
  }
  for (const QsTable *t : n->tables) add_table(t->number, out);
  condition_tables(n->where, out);
  condition_tables(n->having, out);
}

// ---- Select list ----

const char *aggregate_name(uint32_t function) {
  switch (function & QSC_FUNC_MASK) {
    case QSC_MIN: return "MIN";
    case QSC_MAX: return "MAX";
    case QSC_SUM: return "SUM";
    case QSC_AVG: return "AVG";
    case QSC_COUNT: return "COUNT";
    default: return nullptr;
  }
}

int item_text(qdb_context *cx, const qdb_select_item &item) {
  // The layer's slot goes first: 0 means it wrote the item, a negative value is an error, and a
  // positive one leaves the item to the code below.
  if (dbs_server->slots.print_select_item) {
    int rc = dbs_server->slots.print_select_item(cx, &item);
    if (rc <= 0) return rc;
  }
  QpOperand *o = item.operand;
  if (!item.function) {
    if (o && o->kind == QpLong) {
      cx->out += std::to_string(o->value.number);
      return 0;
    }
    return qdb_operand_text(cx, o, nullptr);
  }
  const char *name = aggregate_name(item.function);
  if (!name) return cannot_print(__LINE__, "aggregate");
  cx->out += name;
  if ((item.function & QSC_FUNC_MASK) == QSC_COUNT || !o) {
    cx->out += "(*)";
    return 0;
  }
  uint32_t caps = dbs_server->caps.flags[0];
  // Some DBMSs average integers in integer arithmetic, where 1 and 2 give 1; with the cast the
  // text is AVG(CAST(x AS DOUBLE)) and the result 1.5.
  bool cast = (item.function & QSC_FUNC_MASK) == QSC_AVG && (caps & DBS_CAP_AVG_CAST);
  cx->out += cast ? "(CAST(" : "(";
  if (qdb_operand_text(cx, o, nullptr) < 0) return -1;
  if (cast) cx->out += (caps & DBS_CAP_AVG_FLOAT) ? " AS FLOAT)" : " AS DOUBLE)";
  cx->out += ")";
  return 0;
}

// ---- FROM ----

// A join tree: a leaf of one table, or a LEFT JOIN of two sides with its ON conditions.
struct Join {
  // Set in a leaf and null in a join; the functions below tell the two apart by this field alone.
  const QsTable *table = nullptr;
  Join *left = nullptr, *right = nullptr;
  // Conditions between the same two sides, written with AND in one ON.
  std::vector<QpExpr *> on;
};

// Owns the nodes of all join trees of one FROM. The nodes are allocated one by one, so the plain
// pointers in `trees` and between nodes stay valid while `store` grows; `trees` holds the roots
// only.
struct Joins {
  std::vector<std::unique_ptr<Join>> store;
  std::vector<Join *> trees;
  Join *make() {
    store.push_back(std::make_unique<Join>());
    return store.back().get();
  }
  Join *leaf(const QsTable *t) {
    Join *j = make();
    j->table = t;
    return j;
  }
  Join *join(Join *l, Join *r, QpExpr *e) {
    Join *j = make();
    j->left = l;
    j->right = r;
    j->on.push_back(e);
    return j;
  }
};

// Compares addresses, not names, so one table used twice under two aliases counts as two.
bool contains(const Join *j, const QsTable *t) {
  if (!j) return false;
  if (j->table) return j->table == t;
  return contains(j->left, t) || contains(j->right, t);
}
// The place of the leaf of `t` in the tree at *slot.
Join **leaf_slot(Join **slot, const QsTable *t) {
  // Gives the place that points to the leaf rather than the leaf, so that build_trees can put a
  // join there without knowing the parent; for a tree of one leaf that place is the root.
  Join *j = *slot;
  if (!j) return nullptr;
  if (j->table) return j->table == t ? slot : nullptr;
  if (Join **s = leaf_slot(&j->left, t)) return s;
  return leaf_slot(&j->right, t);
}
// The join node whose right side is the leaf of `r` and whose left side holds `l`.
Join *pair_node(Join *j, const QsTable *l, const QsTable *r) {
  if (!j || j->table) return nullptr;
  // The right side must be the leaf itself. A condition that matches such a node joins its ON
  // instead of bringing the table in a second time.
  if (j->right && j->right->table == r && contains(j->left, l)) return j;
  if (Join *p = pair_node(j->left, l, r)) return p;
  return pair_node(j->right, l, r);
}

// A list stands for the table of its first element. Other kinds, such as a bind, give null, which
// build_trees treats as a failure.
const QsTable *operand_table(const QpOperand *o) {
  if (o && o->kind == QpsColumn) return static_cast<const QsColumnRef *>(o->value.ptr)->table;
  if (o && (o->kind == QpsColList || o->kind == QpsCombined || o->kind == QpsIdxCol)) {
    const auto *l = static_cast<const QpOperandList *>(o->value.ptr);
    return l ? operand_table(l->operand) : nullptr;
  }
  return nullptr;
}

void outer_conditions(QpNode *list, std::vector<QpExpr *> *out, qdb_context *cx) {
  for (QpNode *n = list; n; n = n->next) {
    if (n->flags & QPN_OR) continue;  // only through AND nodes
    if (n->flags & QPN_LEAF) {
      auto *e = static_cast<QpExpr *>(n->child);
      // The same range of operators as the one qdb_expression_text leaves out while
      // outer_joins_apart is set; the two tests must change together, or a condition ends up in
      // both clauses or in neither.
      if (e->op >= QP_REF_CLEAR && e->op <= QP_REF_CLRUNREF) {
        out->push_back(e);
        qdb_trace(cx, "AOJ: add_to_oj_list() Expr %p added.\n", static_cast<void *>(e));
      }
    } else {
      outer_conditions(static_cast<QpNode *>(n->child), out, cx);
    }
  }
}

// Goes over the pending conditions until none is left, attaching each to a tree that already knows
// one of its tables. With T1 to T2 and T2 to T3, the first pass places nothing and starts the tree
// T1-T2; the next finds T2 in it and makes ((T1 LEFT JOIN T2) LEFT JOIN T3).
int build_trees(qdb_context *cx, const std::vector<QpExpr *> &conditions, Joins *joins) {
  std::vector<QpExpr *> pending = conditions;
  while (!pending.empty()) {
    bool progress = false;
    for (size_t i = 0; i < pending.size();) {
      QpExpr *e = pending[i];
      const QsTable *l = operand_table(e->left), *r = operand_table(e->right);
      if (!l || !r) {
        qdb_trace(cx, "Can't make tblname from OJ operands");
        qdb_trace(cx, "\nInternal Tree transformation failed.");
        return -1;
      }
      bool placed = false;
      // A reference to the root pointer, since a join put on top must replace the root inside
      // `trees`.
      for (Join *&tree : joins->trees) {
        if (Join *p = pair_node(tree, l, r)) {
          p->on.push_back(e);
        } else if (contains(tree, l) && !contains(tree, r)) {
          // The tree holds the left table only, so the whole tree becomes the left side of a new
          // join with the right table.
          tree = joins->join(tree, joins->leaf(r), e);
        } else if (Join **s = leaf_slot(&tree, r); s && !contains(tree, l)) {
          *s = joins->join(joins->leaf(l), *s, e);
        } else {
          continue;
        }
        placed = true;
        break;
      }
      if (placed) {
        // The next condition moves into slot i, so i stays as it is.
        pending.erase(pending.begin() + long(i));
        progress = true;
      } else {
        ++i;
      }
    }
    // Nothing fitted in a full pass, so the first pending condition starts a tree of its own.
    // Every pass thus removes at least one condition, which ends the outer loop.
    if (!progress && !pending.empty()) {
      QpExpr *e = pending.front();
      pending.erase(pending.begin());
      joins->trees.push_back(joins->join(joins->leaf(operand_table(e->left)), joins->leaf(operand_table(e->right)), e));
      qdb_trace(cx, "Tree #%d\n", int(joins->trees.size()));
    }
  }
  qdb_trace(cx, "AOJ: OJ tree ready\n");
  return 0;
}

// What the FROM writers need about the select at hand, passed down through the recursion of
// print_join.
struct FromNode {
  const qdb_select_node *node;
  bool hints = true;  // the tables take the hint text of the select being written
  uint64_t languages(const QsTable *t) const {
    // `languages` runs parallel to `tables` and may be shorter; a table without an entry gets mask
    // 0 and therefore no shadow joins.
    for (size_t i = 0; i < node->tables.size(); ++i)
      if (node->tables[i] == t) return i < node->languages.size() ? node->languages[i] : 0;
    return 0;
  }
};

void table_hint(qdb_context *cx, const FromNode &from, const QsTable *t) {
  // In a subquery's FROM the context still holds the hint text of the enclosing select, whose
  // table positions could match by chance.
  if (!from.hints) return;
  std::string h = qdb_hint_text_of(cx->hint_text, t->position);
  if (!h.empty()) cx->out += " " + h + " ";
}

void mlf_joins(qdb_context *cx, const FromNode &from, const QsTable *t) {
  if (uint64_t mask = from.languages(t)) cx->out += dbs_mlf_language_joins(t->dd, t->alias, mask);
}

// Writes a join as "( T1 AS a LEFT  JOIN  T2 AS b ON a.x = b.x)" and adds "T1 -> T2" to the
// description. The brackets keep each side of a deeper tree together.
int print_join(qdb_context *cx, const FromNode &from, const Join *j, std::string *description) {
  if (j->table) {
    cx->out += ' ';
    dbs_sql_name(&cx->out, physical(j->table));
    cx->out += (dbs_server->caps.flags[1] & DBS_CAP2_NO_AS) ? " " : " AS ";
    cx->out += j->table->alias;
    table_hint(cx, from, j->table);
    mlf_joins(cx, from, j->table);
    *description += j->table->name;
    return 0;
  }
  cx->out += "(";
  if (print_join(cx, from, j->left, description) < 0) return -1;
  *description += " -> ";
  cx->out += " LEFT ";
  if (from.hints && (cx->hint_text.flags & QDB_HT_JOIN)) cx->out += cx->hint_text.join;
  cx->out += " JOIN ";
  if (print_join(cx, from, j->right, description) < 0) return -1;
  cx->out += " ON ";
  for (size_t i = 0; i < j->on.size(); ++i) {
    if (i) cx->out += " AND ";
    // A copy, because the operator is changed for printing and the condition tree must keep the
    // original one.
    QpExpr equal = *j->on[i];
    equal.op = QP_EQ;  // the outer join's condition: its equality
    if (qdb_expression_text(cx, &equal) < 0) return -1;
  }
  cx->out += ")";
  return 0;
}

int from_text(qdb_context *cx, const qdb_select_node *node, uint32_t flags, std::string *joins_out,
              bool hints = true) {
  // A copy to sort, so that the node keeps its own order. The language masks still match, as they
  // are looked up by table address in the node's list.
  std::vector<QsTable *> tables = node->tables;
  for (const QsTable *t : tables)
    if (!t || !t->dd) return cannot_print(__LINE__, "table");
  if (flags & QDB_SEL_ORDERED) {
    std::stable_sort(tables.begin(), tables.end(),
                     [](const QsTable *a, const QsTable *b) { return a->position < b->position; });
    // Two equal positions give no definite order, so they are refused rather than left to chance.
    for (size_t i = 1; i < tables.size(); ++i)
      if (tables[i]->position == tables[i - 1]->position) return cannot_print(__LINE__, "table position");
  }
  FromNode from{node, hints};
  cx->out += " FROM ";
  Joins joins;
  std::string description;
  bool ansi = (dbs_server->caps.flags[1] & DBS_CAP2_ANSI_OJ) != 0;
  if (ansi) {
    qdb_trace(cx, "\nAOJ: DBMS Supports ANSI OJ\n");
    std::vector<QpExpr *> conditions;
    outer_conditions(node->where, &conditions, cx);
    qdb_trace(cx, "AOJ: OJ List ready\n");
    if (build_trees(cx, conditions, &joins) < 0) return -1;
    for (size_t i = 0; i < joins.trees.size(); ++i) {
      if (i) cx->out += ",", description += ", ";
      if (print_join(cx, from, joins.trees[i], &description) < 0) return -1;
    }
    // Set only after the trees are printed, and read when the WHERE text is written.
    cx->outer_joins_apart = true;
  }
  // Tables outside every tree follow the joins, so the first of them needs a comma as soon as
  // there is a tree.
  bool first = joins.trees.empty();
  for (const QsTable *t : tables) {
    bool in_tree = false;
    for (const Join *tree : joins.trees) in_tree = in_tree || contains(tree, t);
    if (in_tree) continue;
    if (!first) cx->out += ",";
    first = false;
    dbs_sql_name(&cx->out, physical(t));
    cx->out += ' ';
    cx->out += t->alias;
    table_hint(cx, from, t);
    mlf_joins(cx, from, t);
  }
  if (ansi) {
    qdb_trace(cx, "AOJ: List of OJs = %s\n", description.empty() ? "None" : description.c_str());
    qdb_trace(cx, "AOJ: ANSI Clause made\n");
    qdb_trace(cx, "AOJ: Freeing OJ resources\n");
  }
  *joins_out = description;
  return 0;
}

// The columns of a single-table select's WHERE (through AND nodes) compared with a single value
// ("=") and in ranges (the other comparisons, BETWEEN and INRANGE).
void where_columns(const QpNode *list, std::vector<const dbs_column *> *single, std::vector<const dbs_column *> *range) {
  for (const QpNode *n = list; n; n = n->next) {
    // A node joined by OR does not restrict the rows by itself, so its columns say nothing about a
    // useful index.
    if (n->flags & QPN_OR) continue;
    if (!(n->flags & QPN_LEAF)) {
      where_columns(static_cast<const QpNode *>(n->child), single, range);
      continue;
    }
    const auto *e = static_cast<const QpExpr *>(n->child);
    // These tests rely on the numeric order of the operator constants.
    bool ranged = (e->op >= QP_GT && e->op <= QP_XLE) || (e->op >= QP_REF_SKIP && e->op <= QP_REF_CLRUNREF) ||
                  e->op == QP_BETWEEN || e->op == QP_INRANGE;
    // Other operators, such as LIKE or IN, count neither as single value nor as range.
    if (e->op != QP_EQ && !ranged) continue;
    const QpOperand *left = qs_plain_operand(e->left);
    std::vector<const QpOperand *> parts;
    if (left && (left->kind == QpsColList || left->kind == QpsCombined)) {
      // A tuple enters each of its columns: (a,b) > (1,2) puts both a and b among the ranges.
      for (auto *l = static_cast<const QpOperandList *>(left->value.ptr); l; l = l->next)
        parts.push_back(qs_plain_operand(l->operand));
    } else {
      parts.push_back(left);
    }
    for (const QpOperand *o : parts)
      if (o && o->kind == QpsColumn)
        (ranged ? range : single)->push_back(static_cast<const QsColumnRef *>(o->value.ptr)->column);
  }
}

// The hint text of a select node from the layer's hint slot: the node's own hint record, else
// what the query's passes on (its no-hints bit, or its ordered bit, index and text hints); a node
// left without hints gets an index hint: the index the selection chooses for a single table
// (none without weight), else index 1.
int node_hints(const qdb_select_node *node, const QpHints &outer, qdb_hint_text *out) {
  *out = qdb_hint_text{};
  // A layer without the slot gets an empty hint record, and no index is looked for.
  if (!dbs_server->slots.print_hint) return 0;
  // The bits that count as hints of the node's own; any one of them keeps the query's hints out.
  constexpr uint32_t own = QPH_INDEX | QPH_ROW_MODE | QPH_TEXT | QPH_ORDERED | QPH_NO_HINTS;
  QpHints h = node->hints;
  if (!(h.mask & own)) {
    if (outer.mask & QPH_NO_HINTS) {
      h.mask |= QPH_NO_HINTS;
    } else {
      h.mask |= outer.mask & (QPH_ORDERED | QPH_INDEX | QPH_TEXT);
      h.index_hints = outer.index_hints;
      h.text = outer.text;
    }
  }
  // Tested again after the query's hints were taken over. The index hint is allocated from the
  // pool, so without a pool there is none.
  if (!(h.mask & own) && h.pool) {
    int index = 1;
    if (node->tables.size() == 1) {
      std::vector<const dbs_column *> single, range;
      where_columns(node->where, &single, &range);
      index = qdb_select_index(node->tables[0]->dd, single, range);
    }
    // The copied record still points to the list of its source; starting from null lets
    // qs_set_index_hint make a new list instead of adding to a shared one.
    h.index_hints = nullptr;
    // Number 0 means that no index gained any weight, and then no hint is added.
    if (index > 0 && qs_set_index_hint(&h, index, 0) < 0) return -1;
  }
  return dbs_server->slots.print_hint(&h, out) < 0 ? -1 : 0;
}

int select_node_text(qdb_context *cx, const qdb_select_node *node, uint32_t flags, std::string *joins) {
  if (node->items.empty()) return cannot_print(__LINE__, "select list");
  cx->out += "SELECT ";
  if (!cx->hint_text.select.empty() && (cx->hint_text.flags & QDB_HT_SELECT)) cx->out += cx->hint_text.select + " ";
  if (node->distinct) cx->out += "DISTINCT ";
  for (size_t i = 0; i < node->items.size(); ++i) {
    if (i) cx->out += ",";
    if (item_text(cx, node->items[i]) < 0) return -1;
  }
  if (from_text(cx, node, flags, joins) < 0) return -1;
  if (node->where) {
    // Marked before the keyword. When all conditions were dropped, for example because they stand
    // in an ON, the result is 1 and the keyword is cut off with them.
    size_t mark = cx->out.size();
    cx->out += " WHERE ";
    int rc = qdb_condition_text(cx, node->where);
    if (rc < 0) {
      qdb_trace(cx, "\nError in making WHERE clause.");
      cx->outer_joins_apart = false;
      return -1;
    }
    if (rc == 1) cx->out.resize(mark);
  }
  // Cleared before HAVING and before the next select of a UNION, whose conditions must not be left
  // out on account of this FROM; the error path above does the same.
  cx->outer_joins_apart = false;
  if (!node->group_by.empty()) {
    cx->out += " GROUP BY ";
    for (size_t i = 0; i < node->group_by.size(); ++i) {
      // Positions count from 1. The text of the item is written again instead of its number, as
      // numbers in GROUP BY are not standard SQL.
      int p = node->group_by[i];
      if (p < 1 || p > int(node->items.size())) return cannot_print(__LINE__, "GROUP BY item");
      if (i) cx->out += ",";
      if (item_text(cx, node->items[size_t(p - 1)]) < 0) return -1;
    }
  }
  if (node->having) {
    size_t mark = cx->out.size();
    cx->out += " HAVING ";
    int rc = qdb_condition_text(cx, node->having);
    if (rc < 0) {
      qdb_trace(cx, "\nError in making HAVING clause.");
      return -1;
    }
    if (rc == 1) cx->out.resize(mark);
  }
  return 0;
}

int tree_text(qdb_context *cx, const qdb_select_node *node, uint32_t flags, std::string *joins) {
  if (!node) return cannot_print(__LINE__, "select tree");
  if (!node->left) {
    // Each select of a UNION replaces the hint text, so after the walk the context holds that of
    // the last select written.
    if (node_hints(node, *cx->outer_hints, &cx->hint_text) < 0) return -1;
    return select_node_text(cx, node, flags, joins);
  }
  if (!node->right) return cannot_print(__LINE__, "UNION");
  if (tree_text(cx, node->left, flags, joins) < 0) return -1;
  cx->out += node->union_all ? " UNION ALL " : " UNION  ";
  // The right side collects its joins separately, so that the comma appears only when both sides
  // have some.
  std::string right;
  if (tree_text(cx, node->right, flags, &right) < 0) return -1;
  if (!right.empty()) *joins += (joins->empty() ? "" : ", ") + right;
  return 0;
}

void order_text(qdb_context *cx, const std::vector<qdb_order_item> &order) {
  if (order.empty()) return;
  const dbms_dialect &d = dbs_server->dialect;
  cx->out += " ORDER BY ";
  std::vector<int> seen;
  for (const qdb_order_item &o : order) {
    // A repeated position cannot change the order, so only its first mention counts: 2, 1
    // descending, 2 gives "ORDER BY 2,1 DESC" before the dialect's null order is added.
    if (std::find(seen.begin(), seen.end(), o.position) != seen.end()) continue;
    if (!seen.empty()) cx->out += ",";
    seen.push_back(o.position);
    cx->out += std::to_string(o.position);
    if (o.descending) cx->out += " DESC";
    const char *nulls = o.descending ? d.nulls_descending : d.nulls_ascending;
    if (nulls) cx->out += nulls;
  }
}

void lock_text(qdb_context *cx, uint32_t flags) {
  const dbms_operations &s = *dbs_server;
  // No clause unless a lock is asked for, nor for a DBMS marked as having none.
  if (!(flags & QDB_SEL_LOCK) || (s.caps.flags[0] & DBS_CAP_NO_LOCK_CLAUSE)) return;
  // A shared lock on a DBMS without share mode falls through to the ordinary lock clause, the
  // stronger of the two.
  if ((flags & QDB_SEL_SHARED) && (s.caps.flags[0] & DBS_CAP_SHARE_MODE)) {
    cx->out += s.dialect.share_lock_clause ? s.dialect.share_lock_clause : " LOCK IN SHARE MODE";
    return;
  }
  cx->out += s.dialect.lock_clause ? s.dialect.lock_clause : " FOR UPDATE";
}

}  // namespace

// Adds a hint that names one index, creating the list when needed and keeping hints already in it.
// Everything comes from hints->pool, which must be set. The index number is stored in one byte, so
// it has to be at most 255.
int qs_set_index_hint(QpHints *hints, int index, int direction) {
  if (!hints->index_hints && qp_list_new(&hints->index_hints, hints->pool) < 0) {
    dbs_errno = DBS_E_MEMORY;
    return -1;
  }
  auto *e = qp_new<QpIndexHint>(hints->pool);
  if (!e || qp_list_add(hints->index_hints, e) < 0) {
    dbs_errno = DBS_E_MEMORY;
    return -1;
  }
  e->numbers[0] = uint8_t(index);
  e->count = 1;
  e->direction = uint8_t(direction);
  // Set last, so a failed allocation does not leave the bit on.
  hints->mask |= QPH_INDEX;
  return 0;
}

// Writes the FROM only and leaves the WHERE to the caller, except for QSP_CONST_OUTER, where the
// conditions go into the ON and are finished here.
int qdb_subquery_from_text(qdb_context *cx, const QsQueryPart *part) {
  qdb_select_node node;
  for (QsTable *t = part->tables; t; t = t->next) node.tables.push_back(t);
  if (node.tables.empty()) return cannot_print(__LINE__, "subquery table");
  const char *as = (dbs_server->caps.flags[1] & DBS_CAP2_NO_AS) ? " " : " AS ";
  if (part->flags & QSP_CONST_OUTER) {
    // The one row of constants, its table joined ON the subquery's conditions (always, when none).
    const QsTable *t = node.tables[0];
    if (node.tables.size() != 1 || !t->dd) return cannot_print(__LINE__, "constant outer join");
    // Gives, for example, " FROM (SELECT 1) AS one_row LEFT JOIN T AS a ON ...". The LEFT JOIN
    // keeps the single row when nothing in the table matches, so the subquery then yields one row
    // instead of none.
    cx->out += std::string(" FROM (SELECT 1)") + as + "one_row LEFT JOIN ";
    dbs_sql_name(&cx->out, physical(t));
    cx->out += as;
    cx->out += t->alias;
    cx->out += " ON ";
    size_t mark = cx->out.size();
    int rc = part->where ? qdb_condition_text(cx, part->where) : 1;
    if (rc < 0) return -1;
    // LEFT JOIN needs an ON, so a condition that came out empty is replaced by one that holds for
    // every row.
    if (rc == 1) cx->out.resize(mark), cx->out += "1 = 1";
    return 0;
  }
  node.where = part->where;
  std::string joins;
  return from_text(cx, &node, 0, &joins, false);
}

std::string qdb_hint_text_of(const qdb_hint_text &record, int position) {
  if (!(record.flags & QDB_HT_TABLES)) return "";
  // An entry with position -1 fits every table. The first fitting entry wins, so a -1 entry hides
  // those listed after it.
  for (const auto &[p, text] : record.tables)
    if (p == position || p == -1) return text;
  return "";
}

std::vector<int> qdb_bound_tables(const qdb_select_node *tree) {
  std::vector<int> out;
  tree_tables(tree, &out);
  return out;
}

// Builds the complete text into *out, which is emptied first. The binds are collected straight
// into out->binds while the text is written. On failure out->text stays empty, but the trace is
// still handed over.
int qdb_build_select_text(const qdb_select_desc &desc, qdb_select_text *out, dbs_statement *statement) {
  *out = qdb_select_text{};
  if (!dbs_server) return cannot_print(__LINE__, "server");
  const char *name = dbs_server->slots.cursor_name ? dbs_server->slots.cursor_name(statement) : nullptr;
  out->cursor_name = name ? name : "--";
  qdb_context cx;
  cx.outer_hints = &desc.hints;
  cx.outer = desc.outer;
  // A single step would be the plain comparison, so stepping needs at least two; a step not yet
  // set counts as the first.
  if (desc.iteration && desc.steps >= 2) {
    cx.iteration = desc.iteration;
    cx.step = desc.step > 0 ? desc.step : 1;
  }
  cx.kind = DBS_STMT_SELECT;
  cx.binds = &out->binds;
  cx.marker = dbs_server->dialect.bind_marker;
  cx.number_format = dbs_server->dialect.bind_number_format;
  cx.plans = qdb_init_plans();
  out->bound_tables = qdb_bound_tables(desc.tree);
  int rc = tree_text(&cx, desc.tree, desc.flags, &out->joins);
  if (rc == 0) {
    // ORDER BY, lock clause and trailing hint belong to the whole statement and therefore come
    // after the last select of a UNION.
    order_text(&cx, desc.order);
    lock_text(&cx, desc.flags);
    if ((cx.hint_text.flags & QDB_HT_TRAILING) && !cx.hint_text.trailing.empty())
      cx.out += " " + cx.hint_text.trailing + " ";
    // Not part of the SQL text; the size is handed back for the caller to use.
    if ((desc.hints.mask & QPH_ARRAY_SIZE) && desc.hints.array_size > 0) {
      out->array_size = desc.hints.array_size;
      qdb_trace(&cx, "\nHint used: array size set to %d", int(desc.hints.array_size));
    }
    out->text = cx.out;
  }
  out->trace = cx.trace;
  return rc < 0 ? -1 : 0;
}

// Weighs each index by the run of leading parts the conditions use, each further part counting
// less by the factor. With weights 10 and 5, factor 0.5 and index (a,b,c), a as single value gives
// 10 and b as range 2.5; c is unused, so the total is 12.5. Returns the number of the heaviest
// index, or 0 if none has weight or dd is null.
int qdb_select_index(const dbs_dd *dd, const std::vector<const dbs_column *> &single,
                     const std::vector<const dbs_column *> &range, std::string *trace) {
  const dbs_resource_vars &res = dbs_server->res;
  std::string t;
  char buf[160];
  auto put = [&](const char *format, auto... args) {
    std::snprintf(buf, sizeof buf, format, args...);
    t += buf;
  };
  auto listed = [](const std::vector<const dbs_column *> &list, const dbs_column *c) {
    return std::find(list.begin(), list.end(), c) != list.end();
  };
  t += "\nIndex selection:";
  put("\n  columns used in single-value expr (weight %d):", int(res.hint_idx_weight_equal));
  for (const dbs_column *c : single) put(" %s", c->name);
  put("\n  columns used in range expr (weight %d): ", int(res.hint_idx_weight_range));
  for (const dbs_column *c : range) put("%s ", c->name);
  put("\n  factor (%f): ", res.hint_idx_weight_factor);
  int best = 0;
  double best_weight = 0;
  for (int i = 0; dd && i < dd->n_indexes; ++i) {
    const dbs_index &x = dd->indexes[i];
    put("\n  _index%d: ", int(x.number));
    double equal = res.hint_idx_weight_equal, ranged = res.hint_idx_weight_range, weight = 0;
    for (int p = 0; p < x.n_parts; ++p) {
      const dbs_column *c = x.parts[p];
      bool is_single = listed(single, c);
      if (is_single) {
        weight += equal;
      } else if (listed(range, c)) {
        weight += ranged;
      } else {
        put("[%s] ", c->name);
        // An unused part ends the run: the parts behind it do not narrow the search in the index.
        break;
      }
      put("%s(%f) ", c->name, is_single ? equal : ranged);
      // After a range part, later single-value parts may weigh no more than a range, since the
      // index is no longer fixed to one value there.
      if (!is_single && ranged < equal) equal = ranged;
      equal *= res.hint_idx_weight_factor;
      ranged *= res.hint_idx_weight_factor;
    }
    put(": weight %f", weight);
    // Only a greater weight replaces the best, so the earlier index wins a tie and a weight of 0
    // is not chosen.
    if (weight > best_weight) best_weight = weight, best = x.number;
  }
  put("\n  Best index: %d", best);
  dbs_log_level_printf(DBS_LOG_SQL, "%s", t.c_str());
  if (trace) *trace = t;
  return best;
}

namespace {

// The column behind a select-item position counted from 1, or null for a position outside the
// list, an aggregate or any other expression; no index order can be derived from those.
const dbs_column *item_column(const qdb_select_node *node, int position) {
  if (position < 1 || position > int(node->items.size())) return nullptr;
  const qdb_select_item &item = node->items[size_t(position - 1)];
  if (item.function || !item.operand || item.operand->kind != QpsColumn) return nullptr;
  return static_cast<const QsColumnRef *>(item.operand->value.ptr)->column;
}

// The tuple comparison of the WHERE over the leading parts of the index, walked through AND nodes
// only: null when there is none or more than one, or an OR is met.
const QpExpr *iteration_candidate(qdb_context *cx, QpNode *list, const dbs_index &index, int direction, int *count) {
  const QpExpr *found = nullptr;
  for (QpNode *n = list; n; n = n->next) {
    // A count of 2 is enough to make the caller's test for exactly one fail, and since the counter
    // is shared by the whole recursion and only grows, nothing found later can undo it.
    if (n->flags & QPN_OR) {
      *count = 2;
      return nullptr;
    }
    if (!(n->flags & QPN_LEAF)) {
      const QpExpr *inner = iteration_candidate(cx, static_cast<QpNode *>(n->child), index, direction, count);
      if (inner) found = inner;
      continue;
    }
    auto *e = static_cast<const QpExpr *>(n->child);
    // The comparison must point the way the index is read: "greater" for ascending (1), "less" for
    // descending (2).
    bool up = e->op == QP_GE || e->op == QP_GT, down = e->op == QP_LE || e->op == QP_LT;
    bool match = (direction == 1 && up) || (direction == 2 && down);
    const QpOperand *left = qs_plain_operand(e->left);
    if (match && left && (left->kind == QpsColList || left->kind == QpsCombined)) {
      // The elements must be the first index parts in the same order. With index (a,b,c) the tuple
      // (a,b) fits, while (b,c) fails at its first element.
      int i = 0;
      for (auto *l = static_cast<const QpOperandList *>(left->value.ptr); l && match; l = l->next, ++i) {
        const QpOperand *o = qs_plain_operand(l->operand);
        match = i < index.n_parts && o && o->kind == QpsColumn &&
                static_cast<const QsColumnRef *>(o->value.ptr)->column == index.parts[i];
      }
      // Fewer than two elements leave nothing to split into steps.
      match = match && i >= 2;
    } else {
      match = false;
    }
    qdb_trace(cx, "\nCheck iter expr %p op %d: %d ", static_cast<const void *>(e), int(e->op), int(match));
    if (match) {
      ++*count;
      found = e;
    }
  }
  return found;
}

}  // namespace

// Decides whether the select runs in steps: it looks for an index that gives the wanted order,
// then for the one tuple comparison over its leading parts. Not finding them is no error; the
// result is 0 either way, and desc->iteration stays null.
int qdb_init_complex_select(qdb_select_desc *desc, std::string *trace) {
  qdb_context cx;
  qdb_trace(&cx, "\nInit complex select.");
  desc->iteration_index = desc->direction = desc->steps = 0;
  desc->iteration = nullptr;
  const qdb_plans &plans = qdb_init_plans();
  const qdb_select_node *node = desc->tree;
  // Only for one select over one table; a UNION or a join has no single index to follow.
  if (node && !node->left && node->tables.size() == 1 && node->tables[0] && node->tables[0]->dd) {
    const dbs_dd *dd = node->tables[0]->dd;
    int index = 0, direction = 0;
    if (!desc->order.empty()) {
      bool descending = desc->order[0].descending;
      std::vector<const dbs_column *> columns;
      for (const qdb_order_item &o : desc->order) {
        const dbs_column *c = item_column(node, o.position);
        // An expression, or a mix of ascending and descending items, cannot be matched with one
        // index here, so the list is emptied and the search below is skipped.
        if (!c || o.descending != descending) {
          columns.clear();
          break;
        }
        columns.push_back(c);
      }
      for (int i = 0; !columns.empty() && !index && i < dd->n_indexes; ++i) {
        const dbs_index &x = dd->indexes[i];
        // The sort columns must be leading parts of the index, in order; the first index that fits
        // is taken.
        bool leading = int(columns.size()) <= x.n_parts;
        for (size_t p = 0; leading && p < columns.size(); ++p) leading = x.parts[p] == columns[p];
        if (leading) index = x.number, direction = descending ? 2 : 1;
      }
      // An index hint naming another index leaves the select without one.
      if (index && (node->hints.mask & QPH_INDEX) && node->hints.index_hints)
        for (QpListNode *l = node->hints.index_hints->head; l; l = l->next) {
          auto *h = static_cast<const QpIndexHint *>(l->data);
          if (h->count >= 1 && h->numbers[0] != index) index = 0;
        }
    } else if ((node->hints.mask & QPH_INDEX) && node->hints.index_hints && node->hints.index_hints->head &&
               !node->hints.index_hints->head->next) {
      auto *h = static_cast<const QpIndexHint *>(node->hints.index_hints->head->data);
      // Without ORDER BY, a lone hint naming one index supplies index and direction: 2 is
      // descending, anything else ascending.
      if (h->count == 1) index = h->numbers[0], direction = h->direction == 2 ? 2 : 1;
    }
    if (index && plans.plan == QDB_PLAN_ITERATIVE) {
      const dbs_index *x = nullptr;
      for (int i = 0; i < dd->n_indexes; ++i)
        if (dd->indexes[i].number == index) x = &dd->indexes[i];
      int count = 0;
      // A hinted number may match no index of the table; x is then null and the select is not
      // split.
      const QpExpr *e = x ? iteration_candidate(&cx, node->where, *x, direction, &count) : nullptr;
      if (e && count == 1) {
        desc->iteration_index = index;
        desc->direction = direction;
        desc->iteration = e;
        // One step per tuple element, so a comparison over three columns runs in three steps. The
        // cast holds because iteration_candidate accepts only lists on the left.
        int n = 0;
        for (auto *l = static_cast<const QpOperandList *>(qs_plain_operand(e->left)->value.ptr); l; l = l->next) ++n;
        desc->steps = n;
        desc->flags |= QDB_SEL_ITERATIVE;
        qdb_trace(&cx, "\nIteration applied.");
      } else {
        qdb_trace(&cx, "\nNo iteration applied.");
      }
    }
  }
  qdb_trace(&cx, "\nInit complex select done.");
  if (trace) *trace = cx.trace;
  return 0;
}
