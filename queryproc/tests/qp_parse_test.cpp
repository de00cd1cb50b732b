// Parsing statements into the query model: the grammar's trees, name resolution and completion
// of the select list, the clause rules and the retry-point condition, over a small dictionary.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/services.h"
#include "queryproc/tests/qp_fixture.h"
#include "rds/rds.h"

namespace {

using qp_test::Errors;
using qp_test::QpTest;

// Gives the expression under a node, or null when the node is null or holds a list. The child
// pointer is untyped and QPN_LEAF alone tells which of the two it is, so tests assert on this
// result before they read through it.
QpExpr *Leaf(QpNode *n) { return n && (n->flags & QPN_LEAF) ? static_cast<QpExpr *>(n->child) : nullptr; }
// Yields the dictionary's full name, such as "qtaaa100.a", for a column operand. A null operand or
// one of another kind gives "", so a wrong kind shows up as a failed string comparison instead of
// a bad cast.
const char *ColName(const QpOperand *o) {
  return o && o->kind == QpcCol ? static_cast<QpColRef *>(o->value.ptr)->column->name : "";
}
// Collects the parts flagged QPS_OUTPUT in list order and passes over the rest. Parts without a
// name get a placeholder, so the positions in the result still match those of the output list.
std::vector<std::string> SelectNames(QpQuery *q) {
  std::vector<std::string> out;
  for (QpSelPart *s = q->select_list; s; s = s->next)
    if (s->flags & QPS_OUTPUT) out.push_back(s->name ? s->name : (s->flags & QPS_AGG) ? "<count>" : "<table>");
  return out;
}
// Reads a set as 32-bit integers, so it fits only sets whose rows are four bytes wide. The bytes
// are big-endian: 00 00 00 02 gives 2. The set is rewound first, because the rows are read from
// its current position on.
std::vector<int32_t> SetLongs(QpOperand *o) {
  std::vector<int32_t> out;
  auto *set = static_cast<RDS *>(o->value.ptr);
  unsigned char row[4];
  rds_rewind(set);
  while (rds_next_row(set, row) == 0) out.push_back(int32_t(uint32_t(row[0]) << 24 | row[1] << 16 | row[2] << 8 | row[3]));
  return out;
}

// --- the grammar's trees -----------------------------------------------------------------------
TEST_F(QpTest, NegationBuildsComplementedLeavesUnderExchangedConnectives) {
  // By De Morgan, not (a = 1 or b = 2) is a <> 1 and b <> 2: both comparisons turn round and OR
  // becomes AND, so the tree needs no node for NOT.
  SqlHandle h = Parse("select a from qtaaa100 where not (a = 1 or b = 2)");
  ASSERT_TRUE(h) << AllErrors();
  QpNode *w = Query(h)->where;
  ASSERT_TRUE(Leaf(w) && Leaf(w->next));
  EXPECT_FALSE(w->next->next);
  // The connective is a flag on the members of a list, not a node above them, so it is read from
  // the first member.
  EXPECT_EQ(w->flags & (QPN_AND | QPN_OR), QPN_AND);
  EXPECT_EQ(Leaf(w)->op, QP_NE);
  EXPECT_EQ(Leaf(w->next)->op, QP_NE);
  // The written right operand comes first.
  EXPECT_STREQ(ColName(Leaf(w)->left), "qtaaa100.b");
  EXPECT_STREQ(ColName(Leaf(w->next)->left), "qtaaa100.a");
  EXPECT_NE(qp_test::Masked(WhereDump(h)).find("Operator: <>"), std::string::npos);
}

// Each dump is searched for as a part of the whole. The LIKE cases show anchors added just where
// they are missing: 'x.*' becomes '^x.*$', '^x' becomes '^x$' and 'x$' also becomes '^x$'. Two
// negations cancel, so "not a not in" is dumped as IN. In a + 2 * 3 the first operand of + is the
// bare column, because * binds tighter.
TEST_F(QpTest, PredicatesAsDumps) {
  struct Case {
    const char *where;
    const char *dump;  // a part of the WHERE dump
  } cases[] = {
      {"not a not in (1, 2)", "Operator: IN\n"},
      {"a not in (1, 2)", "Operator: NOT IN\n"},
      {"c like 'x.*'", "'^x.*$'"},
      {"c like '^x'", "'^x$'"},
      {"not c like 'x$'", "Operator: NOT LIKE\n   Operand2: \n      '^x$'"},
      {"a between 1 and 2", "Operator: BETWEEN"},
      {"not a inrange 1 and 2", "Operator: NOT BETWEEN"},
      {"a + 2 * 3 = 7", "Sub expr: (type 3)\n       Operand1: \n         qtaaa100.a\n       Operator: +"},
      {"{b, c} = {1, 'x'}", "CombColumn: \n         <key> [key 2 mode 2 eq 2]\n         qtaaa100.b\n         qtaaa100.c"},
      {"bc = {1, 'x'}", "CombColumn: \n         qtaaa100.bc\n         qtaaa100.b\n         qtaaa100.c"},
      {"k = qtkind.blue", "Operand2: \n      '2'"},
      {"a = :v and b = :1", "Host var: 'v' type 4"},
      {"a = 1.5", "'1.500000' (diga 255 rnd 255)"},
  };
  // The error list is emptied before each parse, so the text printed for a failing case holds just
  // that case's messages.
  for (const Case &c : cases) {
    Errors().clear();
    SqlHandle h = Parse(std::string("select a from qtaaa100 where ") + c.where);
    ASSERT_TRUE(h) << c.where << "\n" << AllErrors();
    std::string dump = WhereDump(h);
    EXPECT_NE(dump.find(c.dump), std::string::npos) << c.where << "\n" << dump;
  }
}

// Precedence is read from the shape of the tree: a wrong grouping would put the leaves at other
// depths or complement other operators.
TEST_F(QpTest, AndBindsTighterThanOrAndNotTighterThanAnd) {
  SqlHandle h = Parse("select a from qtaaa100 where a = 1 or b = 2 and c = 'x'");
  ASSERT_TRUE(h) << AllErrors();
  // The top OR list is wrapped into an AND node; its members: (b = 2 AND c = 'x') then a = 1.
  QpNode *top = Query(h)->where;
  ASSERT_FALSE(top->flags & QPN_LEAF);
  QpNode *alts = static_cast<QpNode *>(top->child);
  // The AND list of b and c hangs under a node of the OR list.
  EXPECT_EQ(alts->flags & (QPN_AND | QPN_OR), QPN_OR);
  ASSERT_FALSE(alts->flags & QPN_LEAF);
  // The members of the nested list carry AND although the node they hang under carries OR. A
  // node's flag speaks of the list it stands in, not of the list below it.
  EXPECT_EQ(static_cast<QpNode *>(alts->child)->flags & (QPN_AND | QPN_OR), QPN_AND);
  ASSERT_TRUE(alts->next && Leaf(alts->next));
  EXPECT_EQ(alts->next->flags & QPN_OR, QPN_OR);
  EXPECT_STREQ(ColName(Leaf(alts->next)->left), "qtaaa100.a");

  // If NOT took in the whole condition, the result would be a <> 1 or b <> 2, with both operators
  // complemented. Here b = 2 keeps its QP_EQ.
  h = Parse("select a from qtaaa100 where not a = 1 and b = 2");
  ASSERT_TRUE(h) << AllErrors();
  QpNode *w = Query(h)->where;
  ASSERT_TRUE(Leaf(w) && Leaf(w->next));
  EXPECT_EQ(Leaf(w)->op, QP_EQ);         // b = 2
  EXPECT_EQ(Leaf(w->next)->op, QP_NE);   // not a = 1
}

// Continuations: in an AND list a true leaf goes on with its sibling, in an OR list it ends the
// list; the last member of a list goes on where the list itself would.
TEST_F(QpTest, LinkedTreesShortCut) {
  SqlHandle h = Parse("select a from qtaaa100 where a = 1 and (b = 2 or b = 3) and c = 'x'");
  ASSERT_TRUE(h) << AllErrors();
  QpNode *w = Query(h)->where;
  // The second argument is where the outermost list goes on after its last member; null stands for
  // the end of the condition.
  qp_link_cond_tree(w, nullptr);
  // Written right first: c = 'x', then the OR list, then a = 1.
  QpNode *c = w, *ors = w->next, *a = w->next->next;
  ASSERT_TRUE(Leaf(c) && ors && !Leaf(ors) && Leaf(a));
  // When c = 'x' holds, the OR list still has to be tested, so the leaf leads to its sibling.
  EXPECT_EQ(c->continuation, ors);
  // As the last member of the top list, a = 1 takes over the null passed to the linking call.
  EXPECT_EQ(a->continuation, nullptr);
  // Both alternatives lead past the OR list to a = 1, for different reasons: the first because one
  // true alternative is enough, the last because it goes on where its list would.
  for (QpNode *m = static_cast<QpNode *>(ors->child); m; m = m->next) EXPECT_EQ(m->continuation, a);
}

// The place of FOR UPDATE decides its reach. After SELECT it marks both tables; after a table in
// FROM it marks that table and leaves the other one alone.
TEST_F(QpTest, ForUpdateMarksTheTablesItNames) {
  SqlHandle h = Parse("select for update qtaaa100.a from qtaaa100, qtbbb100");
  ASSERT_TRUE(h) << AllErrors();
  for (QpTable *t = Query(h)->tables; t; t = t->next) EXPECT_TRUE(t->flags & QPT_FOR_UPDATE) << t->name;
  h = Parse("select qtaaa100.a from qtaaa100 for update, qtbbb100");
  ASSERT_TRUE(h) << AllErrors();
  // The flag test is reduced to a bool before the comparison, since the masked bit itself need not
  // be 1.
  for (QpTable *t = Query(h)->tables; t; t = t->next)
    EXPECT_EQ((t->flags & QPT_FOR_UPDATE) != 0, std::string(t->name) == "qtaaa100") << t->name;
}

// Statements refused, each with the message it must give.
TEST_F(QpTest, Refusals) {
  // The parentheses are never closed, yet the message expected below names '(' and not the end of
  // the query. The parser therefore has to stop at its nesting limit before it reaches the end of
  // the text.
  std::string deep = "select a from qtaaa100 where " + std::string(10001, '(') + "a = 1";
  // The text is a std::string because the deeply nested statement is built at run time; the other
  // cases convert from literals.
  struct Case {
    std::string text;
    const char *message;
  } cases[] = {
      {"select a from qtaaa100 hint use index 1, 2, 3, 4, 5 on qtaaa100", "Only 4 index hints allowed per table"},
      {"select a from qtaaa100 where", "End of Query not expected"},
      {"select a from qtaaa100 where a in (-1)", "Syntax error: '-' not expected"},
      {deep, "Syntax error: '(' not expected"},
      {"select a from qtaaa100 hint array size 1 and array size 2", "Array size already specified"},
      {"select a from qtaaa100 hint array size 0", "Array size must be at least 1"},
      {"select a from qtaaa100 hint use index 7 on qtaaa100", "No index 7 on table 'qtaaa100'"},
      {"select a from qtaaa100 hint use index 300 on qtaaa100", "No index 300 on table 'qtaaa100'"},
      {"select a from qtaaa100 where a = 99999999999", "Integer constant 99999999999 out of range"},
      {"select a from qtaaa100 where a in (1, 4294967296)", "Integer constant 4294967296 out of range"},
      {"select a from qtaaa100 where a = date.to.num(99999999999, 1, 1)", "Illegal date format (99999999999, 1, 1)"},
      {"select a from qtaaa100 where c alike 'x!%' escape '!!'", "Invalid escape sequence '!!'"},
      {"update qtaaa100 set a = 1 where c like 'x'", "Operator LIKE not supported in UPDATE/DELETE statements."},
      {"select a from nosuch00", "Unknown table 'nosuch00'"},
      // resolution
      {"select count(*)", "COUNT() requires argument or FROM clause"},
      {"select a from qtaaa100, qtbbb100", "Column 'a' not uniquely defined ('qtaaa100' and 'qtbbb100')"},
      {"select count(x) from qtaaa100", "Unknown table 'x'"},
      {"select qtaaa100.* :v from qtaaa100", "'qtaaa100.*' can not be bound to external variable"},
      {"select avg(c) from qtaaa100", "Type incompatibility for STRING (type 6 expected [NUMBER])"},
      {"select qtaaa100.zz from qtaaa100", "Table 'qtaaa100' has no column 'zz'"},
      // clause rules
      {"select count(*) from qtaaa100 where count(a) > 1", "Operand QpcHaving not allowed in WHERE"},
      {"select a from qtaaa100 where k in (qtkind.red, qtother.green)", "Invalid enum set elt: 'qtother.green'"},
      {"select a from qtaaa100 where k in (nothing)", "Invalid set element: 'nothing'"},
      {"select a from qtaaa100 where _compnr > 100", "Illegal operator > for companynr specification"},
      {"select a from qtaaa100 where _compnr = _compnr", "Illegal usage of companynr specification"},
      {"select a from qtaaa100 order by 0", "Illegal ORDER BY argument: 0\n"},
      {"select a, b from qtaaa100 order by 3", "Illegal ORDER BY <nr> argument: 3"},
      {"select a, b from qtaaa100 group by a", "Column 'b' is not used as group identifier"},
      {"select a from qtaaa100 group by a, a", "Duplicate entry 'a' in GROUP BY"},
      {"select a from qtaaa100 where a = (select * from qtbbb100)", "Subquery may return only one column for operator '='"},
      {"select a from qtaaa100 where a + 'x' = 1", "Type incompatibility: [NUMBER] and [STRING]"},
      {"select a from qtaaa100 where bc = 1", "Type mismatch: combined and non-combined"},
      {"select a from qtaaa100 where bc = {'x', 'y'}", "Type incompatibility: [NUMBER] and [STRING]"},
      {"select a from qtaaa100 where a(1) = 1", "Subscript for non-array column (qtaaa100.a) not allowed"},
      {"select a from qtaaa100 where a(1; 2) = 1", "Substring for non-string column (qtaaa100.a) not allowed"},
      {"select a from qtaaa100 where c(1, 2) = 'x'", "Subscript for non-array column (qtaaa100.c) not allowed"},
      {"select a from qtaaa100 where 1 & 2 = 'x'", "Type incompatibility for string operation (type 3 expected [STRING])"},
      {"select a from qtaaa100 where a = date '2023-02-29'", "Date string '2023-02-29' does not represent a valid date"},
      {"select a from qtaaa100 where a = date '2023-2'", "Invalid date string '2023-2'"},
      {"select a from qtaaa100 where a = date(2023, 13, 1)", "Illegal date format (Y:2023, M:13, D:1)"},
      {"select a from qtaaa100 group by a order by a with retry", "Generating RetryPoint Condition not yet implemented for GROUP BY"},
      {"select qtaaa100.a from qtaaa100, qtbbb100, qtccc100 where qtbbb100.ra refers to qtaaa100 and qtccc100.rb refers to qtaaa100",
       "Multiple reference not allowed (table 'qtaaa100')"},
      {"select a from qtaaa100 where 5 from qtccc100 refers to qtaaa100 path qtbbb100.ra", "Column required for PATH option"},
      {"select a from qtaaa100 where 5 from qtzzz100.ra refers to qtaaa100", "Unknown column 'qtzzz100.ra'"},
      // A one-character column part is found (no reference leaves it).
      {"select a from qtaaa100 where 5 from qtbbb100.a refers to qtaaa100", "Unknown reference from 'qtbbb100.a' to 'qtaaa100'"},
  };
  for (const Case &c : cases) {
    Errors().clear();
    // Failure output is cut to 80 characters, which keeps the statement with 10001 parentheses
    // from flooding the log.
    EXPECT_FALSE(Parse(c.text)) << c.text.substr(0, 80);
    EXPECT_TRUE(HasError(c.message)) << c.text.substr(0, 80) << "\n" << AllErrors();
  }
}

// These statements have to parse; the resulting trees are not looked at here. The upper-case one
// shows that keywords and names are found whatever their case. The last one uses both ends of the
// signed 32-bit range: the digits of -2147483648 exceed the largest positive value by one, so the
// sign has to count in the range check.
TEST_F(QpTest, AcceptedClauses) {
  const char *ok[] = {
      "select a from qtaaa100 hint array size 2 and buffer 10 rows and first rows and ordered and 'text'",
      "select a from qtaaa100 where _compnr = 100",
      "select a from qtaaa100 where _compnr in (100, 200)",
      "select a from qtaaa100 where 'a' & 'b' = c",
      "select a, b from qtaaa100 order by 2 desc, a with retry repeat last row",
      "select a from qtaaa100 order by a with retry",
      "select a, count(*) from qtaaa100 group by a having count(*) > 1",
      "select a from qtaaa100 where exists (select x from qtbbb100 where qtbbb100.a = qtaaa100.a)",
      "delete from qtaaa100 where a = 1",
      "update qtaaa100 set b = 1, c = 'x' where a = 2",
      "SELECT A FROM QTAAA100 WHERE C = 'X' AS PREPARED SET WITH 5 ROWS",
      "select a from qtaaa100 where a = date.to.num(2024, 2, 29) and b = current_date",
      "select a from qtaaa100 where a = -2147483648 and b = 2147483647",
  };
  for (const char *text : ok) {
    Errors().clear();
    EXPECT_TRUE(Parse(text)) << text << "\n" << AllErrors();
  }
}

// --- name resolution and completion ----------------------------------------------------------
TEST_F(QpTest, StarTakesTheTableWrittenLastFirst) {
  SqlHandle h = Parse("select * from qtaaa100, qtbbb100");
  ASSERT_TRUE(h) << AllErrors();
  std::vector<std::string> names = SelectNames(Query(h));
  // The columns of both tables come first, each group closed by its _compnr, and the two table
  // entries follow. The sorts below take in places 0 to 3 and 5 to 9 and leave out places 4 and
  // 10: '_' sorts before the lower-case letters, so a sort over the whole group would move _compnr
  // to its front.
  std::vector<std::string> expected = {"qtbbb100.a",  "qtbbb100.x",  "qtbbb100.n",  "qtbbb100.ra", "qtbbb100._compnr",
                                       "qtaaa100.a",  "qtaaa100.b",  "qtaaa100.c",  "qtaaa100.f",  "qtaaa100.k",
                                       "qtaaa100._compnr", "qtbbb100", "qtaaa100"};
  // Columns come in the dictionary's order (sorted by name).
  std::sort(expected.begin(), expected.begin() + 4);
  std::sort(expected.begin() + 5, expected.begin() + 10);
  EXPECT_EQ(names, expected);
  for (QpSelPart *s = Query(h)->select_list; s; s = s->next) {
    if (s->name && std::string(s->name).find("_compnr") != std::string::npos) {
      EXPECT_TRUE(s->flags & QPS_COMPNR);
    }
  }
}

// The types follow the argument and the function: the average of the integer column a has type 3
// and length 4, the sum of the float f has type 5 and length 8, and the minimum of the text c
// keeps type 6.
TEST_F(QpTest, AggregatesGetResultTypesAndAvgAddsACount) {
  SqlHandle h = Parse("select avg(a), sum(f), min(c) from qtaaa100");
  ASSERT_TRUE(h) << AllErrors();
  QpSelPart *s = Query(h)->select_list;
  ASSERT_TRUE(s && s->next && s->next->next);
  EXPECT_EQ(s->type, 3);
  EXPECT_EQ(s->length, 4);
  EXPECT_EQ(s->next->type, 5);
  EXPECT_EQ(s->next->length, 8);
  EXPECT_EQ(s->next->next->type, 6);
  int counts = 0;
  // The comparison adds 0 or 1 for each entry. The statement writes no COUNT, so the one found
  // here was added for AVG, which needs the number of rows to divide the sum. It hangs in the
  // table's aggregate list, not among the three written parts.
  for (QpHavingCol *c = Query(h)->tables->agg_columns; c; c = c->next) counts += c->aggregate == QPA_COUNT;
  EXPECT_EQ(counts, 1);
}

TEST_F(QpTest, ForUpdateStarAddsTheLockColumnLast) {
  SqlHandle h = Parse("select for update * from qtbbb100");
  ASSERT_TRUE(h) << AllErrors();
  std::vector<std::string> names = SelectNames(Query(h));
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "qtbbb100._dlock");
  // The table's own entry, which closes the list of a plain star, now stands just before the lock
  // column. Code that takes the last output part for the table entry would go wrong on FOR UPDATE.
  EXPECT_EQ(names[names.size() - 2], "qtbbb100");
}

TEST_F(QpTest, ColumnsAreSharedAndOuterReferencesMarkTheSubquery) {
  // Column a is written three times at the outer level, once in the select list and twice in the
  // WHERE, and must give a single entry in the table's column list. In the subquery, b is no
  // column of qtbbb100 and so resolves to qtaaa100 of the outer query.
  SqlHandle h = Parse("select a from qtaaa100 where a = 1 and a = 2 and exists (select x from qtbbb100 where x = b)");
  ASSERT_TRUE(h) << AllErrors();
  QpQuery *q = Query(h);
  int refs = 0;
  for (QpColRef *r = q->tables->columns; r; r = r->next) refs += std::string(r->column->name) == "qtaaa100.a";
  EXPECT_EQ(refs, 1);
  // The subquery follows the outer query in the chain of queries.
  ASSERT_TRUE(q->next);
  EXPECT_TRUE(q->next->flags & QPQ_FOUND_OUTER);
  // The flags are compared as a whole, so an additional bit fails the test just as a missing one
  // does.
  EXPECT_EQ(q->next->select_list->flags, 0x14Fu);
}

// --- clause rules ---------------------------------------------------------------------------------
TEST_F(QpTest, InListsBecomeSortedSetsOfTheColumnsKind) {
  // The list has a duplicate, is out of order and holds a fraction. The column is an integer, so
  // 2.5 must not survive as a value of its own, nor be rounded up to 3: four written members leave
  // the set {1, 2}.
  SqlHandle h = Parse("select a from qtaaa100 where a in (2, 1, 2.5, 1)");
  ASSERT_TRUE(h) << AllErrors();
  EXPECT_EQ(SetLongs(Leaf(Query(h)->where)->right), (std::vector<int32_t>{1, 2}));
  h = Parse("select a from qtaaa100 where k in (qtkind.blue, qtkind.red)");
  ASSERT_TRUE(h) << AllErrors();
  // Enum members are stored by their numbers, red as 1 and blue as 2, so the set is sorted by
  // number although blue is written first.
  EXPECT_EQ(SetLongs(Leaf(Query(h)->where)->right), (std::vector<int32_t>{1, 2}));
}

TEST_F(QpTest, CompanyNumberConditionsBecomeSpecifications) {
  // Two specifications of one table are alternatives (two AND-ed ones are refused).
  SqlHandle h = Parse("select a from qtaaa100 where 100 = _compnr or _compnr in (1, 2)");
  ASSERT_TRUE(h) << AllErrors();
  QpTable *t = Query(h)->tables;
  EXPECT_TRUE(t->flags & QPT_HAS_COMPNR);
  EXPECT_TRUE(t->flags & QPT_MULTI_COMPNR);
  ASSERT_TRUE(t->compnr);
  // Both alternatives are chained under the one specification record of the table, next to their
  // leaves in the WHERE tree.
  int n = 0;
  for (QpCompnrOperRec *c = t->compnr->conditions; c; c = c->next) ++n;
  EXPECT_EQ(n, 2);
  QpNode *alternatives = Query(h)->where;
  // An OR list at the top is wrapped into a node. Stepping down when the first node is no leaf
  // lets the loop below work with or without that wrapper.
  if (!(alternatives->flags & QPN_LEAF)) alternatives = static_cast<QpNode *>(alternatives->child);
  for (QpNode *w = alternatives; w; w = w->next) {
    EXPECT_EQ(Leaf(w)->op, QP_COMPNR);
    // The table side stands on the left in both leaves, also for "100 = _compnr", where the
    // constant was written first. Later code need not look for it on the right.
    EXPECT_EQ(Leaf(w)->left->kind, QpcCompnrTbl);
    EXPECT_EQ(Leaf(w)->right->kind, QpCompnrOper);
  }
}

// A reference over two steps joins through an added entry of the table between, named "%s#%d".
TEST_F(QpTest, ReferencesBecomeJoinsAlongTheRoute) {
  // The route runs from qtccc100.rb to qtbbb100 and from qtbbb100.ra to qtaaa100. Since qtbbb100
  // is not in the FROM clause, the join needs an entry of its own for it.
  SqlHandle h = Parse("select qtaaa100.a from qtaaa100, qtccc100 where qtccc100.rb refers to qtaaa100");
  ASSERT_TRUE(h) << AllErrors();
  QpQuery *q = Query(h);
  // The added entry stands at the head of the table list. The written tables follow with the last
  // one first, so qtaaa100 is two steps further on.
  QpTable *between = q->tables;
  ASSERT_TRUE(between);
  EXPECT_STREQ(between->name, "qtbbb100#1");
  QpTable *target = between->next->next;
  ASSERT_TRUE(target);
  EXPECT_STREQ(target->name, "qtaaa100");
  EXPECT_TRUE(target->flags & QPT_REF_TARGET);
  ASSERT_TRUE(target->ref_col);
  // The target remembers the column the reference was written from, not qtbbb100.ra, which
  // performs the last step.
  EXPECT_STREQ(target->ref_col->name, "qtccc100.rb");
  QpNode *w = q->where;
  ASSERT_TRUE(Leaf(w) && Leaf(w->next));
  // The step that reaches the target comes first: qtaaa100.a against qtbbb100.ra, then qtbbb100.a
  // against qtccc100.rb. Without an UNREF clause the operator is QP_REF_SETUNREF.
  EXPECT_EQ(Leaf(w)->op, QP_REF_SETUNREF);
  EXPECT_STREQ(ColName(Leaf(w)->left), "qtaaa100.a");
  EXPECT_STREQ(ColName(Leaf(w)->right), "qtbbb100.ra");
  // The column name still reads "qtbbb100.ra", without the "#1", so it can't tell which entry of
  // the table is meant. The pointer shows that the column belongs to the added entry.
  EXPECT_EQ(static_cast<QpColRef *>(Leaf(w)->right->value.ptr)->table, between);
  EXPECT_STREQ(ColName(Leaf(w->next)->left), "qtbbb100.a");
  EXPECT_STREQ(ColName(Leaf(w->next)->right), "qtccc100.rb");
  // A value on the source side stands on the right of the last step; UNREF picks the operator.
  h = Parse("select a from qtaaa100 where :k from qtbbb100.ra refers to qtaaa100 unref skip");
  ASSERT_TRUE(h) << AllErrors();
  w = Query(h)->where;
  ASSERT_TRUE(Leaf(w));
  EXPECT_EQ(Leaf(w)->op, QP_REF_SKIP);
  EXPECT_EQ(Leaf(w)->right->kind, QpcHostvar);
}

// HAVING names group columns and aggregates of the select list; a plain column is a group column.
TEST_F(QpTest, HavingOperandsAreGroupColumns) {
  SqlHandle h = Parse("select a, count(*) from qtaaa100 group by a having a = 1 and count(*) > 2");
  ASSERT_TRUE(h) << AllErrors();
  QpNode *n = Query(h)->having;
  // The right operand comes first here too, so count(*) > 2 is the first leaf and a = 1 the
  // second.
  ASSERT_TRUE(Leaf(n) && Leaf(n->next));
  auto *count = static_cast<QpHavingCol *>(Leaf(n)->left->value.ptr);
  auto *group = static_cast<QpHavingCol *>(Leaf(n->next)->left->value.ptr);
  EXPECT_EQ(Leaf(n)->left->kind, QpcHaving);
  EXPECT_EQ(count->aggregate, QPA_COUNT);
  EXPECT_EQ(Leaf(n->next)->left->kind, QpcHaving);
  // An aggregate code of 0 marks a plain group column, and this is what tells it from an
  // aggregate, as both operands have the kind QpcHaving.
  EXPECT_EQ(group->aggregate, 0);
  EXPECT_STREQ(group->column->column->name, "qtaaa100.a");
  // b is neither a group column nor aggregated in the select list, so max(b) has nothing to refer
  // to and the statement is refused.
  EXPECT_FALSE(Parse("select a, count(*) from qtaaa100 group by a having max(b) > 1"));
  EXPECT_TRUE(HasError("Illegal column for HAVING: 'b'")) << AllErrors();
}

// A syntax error runs no action of the rules it stops (no completion of a half-read subquery).
TEST_F(QpTest, ASyntaxErrorIsTheOnlyReport) {
  EXPECT_FALSE(Parse("select a from qtaaa100 where a = (select a, x from qtbbb100)"));
  // The whole list is compared, not searched for one message, so any further report from a
  // completion step would fail the test.
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Syntax error: ',' not expected",
                                                "Found 1 errors during scanning/parsing .. Stopped."}));
}

// --- retry-point condition --------------------------------------------------------------------------
// The alternatives of the generated OR list as "column op" strings, AND members joined by '&'.
std::vector<std::string> RetryAlternatives(QpQuery *q) {
  std::vector<std::string> out;
  QpNode *top = q->retry->cond;
  // The generated condition is a wrapper node, and its child is the OR list of alternatives.
  QpNode *alts = static_cast<QpNode *>(top->child);
  for (QpNode *n = alts; n; n = n->next) {
    std::string text;
    QpNode *m = (n->flags & QPN_LEAF) ? n : static_cast<QpNode *>(n->child);
    // An alternative that is a leaf stands for itself, so the loop ends after one pass: its next
    // pointer leads to the next alternative, not to another AND member. For a nested list the loop
    // follows next to the end.
    for (bool first = true; m; m = (n->flags & QPN_LEAF) ? nullptr : m->next, first = false) {
      QpExpr *e = Leaf(m);
      // The 9 skips the prefix "qtaaa100.", eight characters and the dot, so the helper fits
      // tables with eight-character names. A left side that is no column, such as the combined a
      // and b of a three-part order, is shown as "tuple".
      std::string left = e->left->kind == QpcCol ? ColName(e->left) + 9 : "tuple";
      text += (first ? "" : " & ") + left + " " + qp_token_name(e->op);
    }
    out.push_back(text);
  }
  return out;
}

// With a saved row of a = 3 and b = 7 and the order a, b, a row passes when a > 3, or when a = 3
// and b > 7: (3, 8) and (4, 1) pass, (3, 7) does not. REPEAT LAST ROW turns the comparison of the
// last item into >=, which lets (3, 7) through again. DESC reverses the comparison of its own
// item. With three items, the equality on the earlier two is one comparison of a tuple.
TEST_F(QpTest, RetryConditionLetsOnlyLaterRowsThrough) {
  struct Case {
    const char *order;
    std::vector<std::string> alternatives;  // in the list's order: the last written item first
  } cases[] = {
      {"a, b with retry", {"b > & a =", "a >"}},
      {"a, b with retry repeat last row", {"b >= & a =", "a >"}},
      {"a desc, b, c desc with retry repeat last row", {"c <= & tuple =", "b > & a =", "a <"}},
  };
  for (const Case &c : cases) {
    SqlHandle h = Parse(std::string("select a, b, c from qtaaa100 where a > 0 order by ") + c.order);
    ASSERT_TRUE(h) << c.order << AllErrors();
    QpQuery *q = Query(h);
    ASSERT_TRUE(q->retry && q->retry->cond) << c.order;
    EXPECT_TRUE(q->flags & QPQ_RETRY);
    EXPECT_EQ(RetryAlternatives(q), c.alternatives) << c.order;
    // The WHERE follows the generated part in the top AND list.
    ASSERT_TRUE(q->retry->cond->next);
    // The leaf is the same expression object as in the query's WHERE, not a copy, so a change made
    // through one tree is seen through the other.
    EXPECT_EQ(Leaf(q->retry->cond->next), Leaf(q->where));
  }
}

// Float ORDER BY columns keep their fraction in the retry value.
TEST_F(QpTest, FloatRetryValuesStayDoubles) {
  SqlHandle h = Parse("select f from qtaaa100 order by f with retry");
  ASSERT_TRUE(h) << AllErrors();
  QpRetry *r = Query(h)->retry;
  ASSERT_TRUE(r && r->values);
  // An integer would cut a saved 2.75 down to 2, and the condition f > 2 would then return the
  // saved row a second time.
  EXPECT_EQ(r->values->value->kind, QpDouble);
}

// The run-time states go with a reset and leave the parse-time flags alone.
TEST_F(QpTest, TableRunStates) {
  SqlHandle h = Parse("select qtaaa100.a from qtaaa100, qtbbb100 for update");
  ASSERT_TRUE(h) << AllErrors();
  // The table written last heads the list, so b is qtbbb100, the one marked FOR UPDATE. That gives
  // it a parse-time flag which the reset must keep.
  QpTable *b = Query(h)->tables, *a = b->next;
  uint32_t was = b->flags;
  int out = 0;
  // No run state is set yet, so the answer is 0.
  EXPECT_EQ(qp_table_state_set(b, &out), 0);
  b->flags |= QPT_STATE_NEW;
  EXPECT_EQ(qp_table_state_set(b, &out), 1);
  EXPECT_EQ(out, 1);
  // The 5 is a marker: the second call still answers 1 but must not write to out again.
  out = 5;
  EXPECT_EQ(qp_table_state_set(b, &out), 1);
  EXPECT_EQ(out, 5);
  a->flags |= QPT_STATE_SET | QPT_STATE_MARK;
  out = 0;
  EXPECT_EQ(qp_table_state_set(a, &out), 1);
  EXPECT_EQ(out, 0);
  qp_clear_table_states(Query(h));
  // Comparing with the flags saved before the first call shows that the reset removes the run
  // states and nothing else.
  EXPECT_EQ(b->flags, was);
  EXPECT_EQ(a->flags & QPT_RUN_STATES, 0u);
  EXPECT_NE(b->flags & QPT_FOR_UPDATE, 0u);
}

// Saving a retry point fills the values from the current row: integers from their big-endian
// bytes, texts over the item's length, doubles with their fraction; a type without an operand
// form is reported and leaves its value.
const unsigned char *retry_row = nullptr;
// Supplies the current row to qp_fill_retry_values. The table is ignored, which is enough for a
// query over one table; retry_row has to be set before the call.
const unsigned char *RetryRow(const QpTable *) { return retry_row; }

TEST_F(QpTest, RetryValuesFromTheCurrentRow) {
  SqlHandle h = Parse("select a, c, f from qtaaa100 order by a, c desc, f with retry");
  ASSERT_TRUE(h) << AllErrors();
  qp_select_query(h, true);
  QpRetry *r = Query(h)->retry;
  ASSERT_TRUE(r);
  dd_table *t = get_dd_table("qtaaa100");
  // The row is filled with blanks, so the three bytes "abc" written below read as a text padded to
  // the column's length of six.
  std::vector<unsigned char> row(size_t(t->int_len), ' ');
  // Writes raw bytes at the column's dictionary offset. The name is given without its table
  // prefix, and the caller must pass no more bytes than the column holds.
  auto put = [&](const char *column, const void *bytes, size_t n) {
    std::memcpy(row.data() + find_dd_column(t, column)->offset, bytes, n);
  };
  // In two's complement, FF FF FF F9 is 2^32 - 7, read as -7. A negative value shows that the sign
  // survives the conversion.
  const unsigned char a[] = {0xFF, 0xFF, 0xFF, 0xF9};
  // 2.75 has an exact binary form, so the value read back can be compared with == further down.
  const double f = 2.75;
  put("a", a, 4);
  put("c", "abc", 3);
  put("f", &f, sizeof f);
  retry_row = row.data();
  // Finds the value for a column by its name after the nine-character table prefix, or gives null
  // when the order has no such column.
  auto value = [&](const char *column) -> QpOperand * {
    for (QpRetryValue *v = r->values; v; v = v->next)
      if (std::strcmp(static_cast<QpColRef *>(v->item->target)->column->name + 9, column) == 0) return v->value;
    return nullptr;
  };
  // The capture starts before tracing is switched on, so the trace lines of the save end up in the
  // captured text. Tracing is off again before the text is read.
  testing::internal::CaptureStderr();
  qp_trace_changed(0x40);
  qp_fill_retry_values(r, RetryRow);
  qp_trace_changed(0);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("Set retry value for vcol qtaaa100.a: '-7'\n"), std::string::npos) << out;
  EXPECT_EQ(value("a")->kind, QpLong);
  EXPECT_EQ(value("a")->value.number, -7);
  EXPECT_STREQ(value("c")->value.text, "abc   ");
  ASSERT_EQ(value("f")->kind, QpDouble);
  EXPECT_EQ(static_cast<QpDoubleValue *>(value("f")->value.ptr)->value, 2.75);
  // A second save writes into the same text buffer.
  const char *buffer = value("c")->value.text;
  put("c", "xyzuvw", 6);
  qp_fill_retry_values(r, RetryRow);
  // The address is compared too: anything that holds a pointer to the text sees the new value
  // after a second save.
  EXPECT_EQ(value("c")->value.text, buffer);
  EXPECT_STREQ(buffer, "xyzuvw");
  Errors().clear();
  // Gives the item of a a type that has no operand form, after two good saves. The next save must
  // report it and leave the earlier -7 in place.
  for (QpRetryValue *v = r->values; v; v = v->next)
    if (v->value == value("a")) v->item->type = 13;
  qp_fill_retry_values(r, RetryRow);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Converting dbs type 13 to qp type 34 not allowed\n"}));
  EXPECT_EQ(value("a")->value.number, -7);
  // The row is local to this test, so the file-level pointer is reset before the row goes away.
  retry_row = nullptr;
}

TEST_F(QpTest, WithRetryWithoutOrderByGeneratesNothing) {
  // WITH RETRY belongs to ORDER BY; without it the text does not parse as a retry point.
  SqlHandle h = Parse("select a from qtaaa100 order by a");
  ASSERT_TRUE(h);
  // An ORDER BY alone leaves the retry pointer null, so code that uses it has to test it first.
  EXPECT_FALSE(Query(h)->retry);
}

// --- day numbers ---------------------------------------------------------------------------------
TEST_F(QpTest, DayNumbersAgreeWithPython) {
  // The dates include the first and last days Python's date type can hold and the leap day of a
  // century year divisible by 400. The parts are strings because they are pasted into both the
  // Python call and the statement, and they carry no leading zeros, which Python 3 refuses in
  // integers.
  const char *dates[][3] = {{"1", "1", "1"}, {"1970", "1", "1"}, {"2000", "2", "29"}, {"2024", "12", "31"}, {"9999", "12", "31"}};
  for (auto &d : dates) {
    std::string cmd = std::string("python3 -c 'import datetime; print(datetime.date(") + d[0] + "," + d[1] + "," +
                      d[2] + ").toordinal())'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    long expected = 0;
    // Without a usable python3 nothing is printed, no number is read, and the test fails here
    // instead of comparing with 0.
    ASSERT_EQ(std::fscanf(p, "%ld", &expected), 1);
    pclose(p);
    std::string text = std::string("select a from qtaaa100 where a = date '") + d[0] + "-" + d[1] + "-" + d[2] +
                       "' and b = date.to.num(" + d[0] + ", " + d[1] + ", " + d[2] + ")";
    SqlHandle h = Parse(text);
    ASSERT_TRUE(h) << text << AllErrors();
    // The two leaves hold the date literal and the date.to.num call, so both ways of writing a day
    // must give the same number. Day 1 is 1 January of year 1.
    for (QpNode *w = Query(h)->where; w; w = w->next) EXPECT_EQ(Leaf(w)->right->value.number, expected) << text;
  }
}

}  // namespace
