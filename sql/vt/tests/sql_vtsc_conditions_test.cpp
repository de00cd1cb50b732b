// Search conditions built directly: the common-type table and the widening, the extractions of
// company-number specifications and REFERS TO predicates with their collapse, the connectives'
// walks, what the grammar cannot build (a LIKE operand or escape of another type, a two-character
// escape at run time), the subquery predicates over a test node and their run-time values against
// sqlite3, and the stops no statement reaches.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "sql/core/sql_exception.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_least.h"
#include "sql/vt/sql_vtsc_compnr.h"
#include "sql/vt/sql_vtsc_refers.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vtsc_case.h"
#include "sql/vt/sql_vtsc_scalar_subquery.h"
#include "sql/vt/sql_vtsc_conditions.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/vt/sql_vtsc_parameter_ref.h"
#include "sql/vt/tests/sql_vt_test_node.h"
#include "sql/vt/tests/sql_vt_test_scope.h"
#include "sql/vt/tests/sql_vt_test_util.h"
#include "tests/test_util.h"

using namespace ntv_test;

namespace {

// Joins state, message and position into one string, such as "42T04 Incompatible types for IN
// operator @8", so that one comparison covers all three. The native code is checked on the way:
// every error compared through here must carry 302, and a mismatch is recorded without ending the
// test.
std::string ErrorText(const SQLExSyntaxError &x) {
  EXPECT_EQ(x.Native(), 302);
  return std::string(x.SqlState()) + " " + x.Message() + " @" + std::to_string(x.Position());
}

// With a log the leaf appends an entry "name.method" for a walk that reaches it, which is how the
// order of the walks is read back. Tests that look only at the shape of the tree pass no log.
SQLVTSCSearchCondPtr Leaf(const char *name, std::vector<std::string> *log = nullptr) {
  return std::make_unique<SQLVTSCTestCond>(name, log);
}
std::unique_ptr<SQLVTSCIdentifier> Name(const char *text) {
  return std::make_unique<SQLVTSCIdentifier>(std::make_unique<SQLVTName>(SQLString(text)));
}
// A company-number specification, a join specification and a REFERS TO predicate at a line.
SQLVTSCSearchCondPtr Spec(int32_t line) {
  auto c = std::make_unique<SQLVTSCCompnrSpec>(Name("_compnr"), 100);
  c->line = line;
  return c;
}
SQLVTSCSearchCondPtr JoinSpec(int32_t line) {
  auto c = std::make_unique<SQLVTSCCompnrJoinSpec>(Name("a._compnr"), Name("b.x"));
  c->line = line;
  return c;
}
SQLVTSCSearchCondPtr Refers(int32_t line) {
  auto c = std::make_unique<SQLVTSCRefers>(std::make_unique<SQLVTSCImplicitRowValueConstr>(Name("a")), Name("u"),
                                           nullptr, SQL_UNREF_AUTO, nullptr);
  c->line = line;
  return c;
}
// Takes the condition over and hands it back, so that a line can be set inside a larger
// expression, where no variable names the condition.
SQLVTSCSearchCondPtr Lined(SQLVTSCSearchCondPtr c, int32_t line) {
  c->line = line;
  return c;
}
SQLVTSCValueExprPtr Str(const char *s) { return std::make_unique<SQLVTSCStringConst>(SQLString(s)); }

// The lines of what the array holds.
std::string Lines(const SQLVTSCSearchCondArray &array) {
  std::string out;
  for (const auto &c : array) out += std::to_string(c->line) + ";";
  return out;
}

// One INTEGER column holding 1 and NULL.
std::unique_ptr<TestNode> OneAndNull() {
  // Two rows of one cell each. The second cell is given its type before it is set to null, so that
  // it stands for an INTEGER without a value and fits the column descriptor below.
  std::vector<SQLRSTestLeaf::Row> rows(2, SQLRSTestLeaf::Row(1));
  rows[0][0].SetInteger(1);
  rows[1][0].SetType(SQL_INTEGER);
  rows[1][0].SetNull();
  return std::make_unique<TestNode>(std::vector<ColumnDescriptor>{Column("v", SQL_INTEGER)}, std::move(rows));
}

// The run-time value of a checked condition: "TRUE", "FALSE", "UNKNOWN" or "ERROR:  <state>".
std::string Truth(SQLVTSCSearchCond &c) {
  // Builds a new run-time condition at each call, so one checked condition can be evaluated
  // repeatedly. Type checking must have been done by the caller. Errors from building, preparing
  // and evaluating all end in the same catch, so the answer does not tell which step failed.
  try {
    SQLRSSCSearchCondPtr rs = c.CreateRSSearchCond();
    SQLPrepareContext prepare(0);
    rs->Prepare(prepare);
    // Prepare has to come before Evaluate. Whatever is neither SQL_TRUE nor SQL_FALSE counts as
    // unknown.
    switch (rs->Evaluate()) {
      case SQL_TRUE: return "TRUE";
      case SQL_FALSE: return "FALSE";
      default: return "UNKNOWN";
    }
  } catch (const SQLException &x) {
    // Only the state is kept, after two blanks; expected texts have to spell both.
    return std::string("ERROR:  ") + x.SqlState();
  }
}

// The query is placed between double quotes on a command line, so its own text literals must use
// single quotes. Error output is merged into the answer, so a query that sqlite3 refuses shows its
// message in the failed comparison.
std::string Sqlite(const std::string &query) {
  std::string answer = CommandOutput("sqlite3 :memory: \"" + query + "\" 2>&1");
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

}  // namespace

TEST(SQLVTSCConditions, CommonTypeAndWidening) {
  // Types are bits, and an operand may offer several at once. This mask is 0x37f with the ML
  // STRING bit taken out, the set an operand has while its type is still open.
  const int32_t untyped = 0x37f & ~SQL_ML_STRING;
  // The state is what sql_result_type returns: in this table 0 goes with a common type, 1 with
  // none and 2 with a conflict. The result is checked in all three, because a conflict still
  // writes one.
  struct Case {
    int32_t left, right, state, result;
  } cases[] = {
      {SQL_INTEGER, SQL_REAL, 0, SQL_REAL},
      {SQL_REAL, SQL_INTEGER, 0, SQL_REAL},
      {SQL_INTEGER, SQL_INTEGER, 0, SQL_INTEGER},
      // An untyped parameter: rows 2 and 4 apply, REAL first.
      {untyped, SQL_INTEGER, 0, SQL_REAL},
      {untyped, SQL_DATE, 0, SQL_DATE},
      // A conflict leaves the first applying row's result written.
      {SQL_STRING | SQL_INTEGER, SQL_STRING | SQL_INTEGER, 2, SQL_INTEGER},
      {SQL_STRING, SQL_DATE, 1, -1},
      {SQL_ML_STRING, SQL_STRING, 1, -1},
      {SQL_ARRAY, SQL_ARRAY, 1, -1},
      {SQL_RAW, SQL_RAW | SQL_STRING, 0, SQL_RAW},
      {SQL_INTERVAL_SECONDS, SQL_INTERVAL_SECONDS, 0, SQL_INTERVAL_SECONDS},
      // INTEGER first, then DATE beside it: the INTEGER stands.
      {SQL_INTEGER | SQL_DATE, SQL_INTEGER | SQL_DATE, 0, SQL_INTEGER},
      {SQL_DATE | SQL_STRING, SQL_DATE | SQL_STRING, 2, SQL_DATE},
  };
  for (const Case &c : cases) {
    // Starts at -1 so that the rows of state 1, which expect -1 back, prove that the function
    // leaves the result alone when there is no common type.
    int32_t result = -1;
    EXPECT_EQ(sql_result_type(&c.left, &c.right, &result), c.state) << c.left << " " << c.right;
    EXPECT_EQ(result, c.result) << c.left << " " << c.right;
  }
  // The wider type may stand on either side: here REAL is on the left, in the next line it is on
  // the right.
  EXPECT_EQ(sql_widening(SQL_REAL, SQL_INTEGER), SQL_REAL);
  // Numbers and strings are widened independently in one call: INTEGER against REAL gives REAL,
  // STRING against ML STRING gives ML STRING, and the answer holds both bits.
  EXPECT_EQ(sql_widening(SQL_INTEGER | SQL_STRING, SQL_REAL | SQL_ML_STRING), SQL_REAL | SQL_ML_STRING);
  // Equal types need no widening, and the answer is then 0, not the type itself.
  EXPECT_EQ(sql_widening(SQL_REAL, SQL_REAL), 0);
  EXPECT_EQ(sql_widening(SQL_STRING, SQL_STRING), 0);
}

TEST(SQLVTSCConditions, ExtractionsAndCollapse) {
  // The specifications leave in conjunct order; one operand left is the condition.
  SQLVTSCSearchCondArray array;
  // The join specification sits in a nested AND, so the extraction has to reach operands that were
  // not written at the top level.
  SQLVTSCSearchCondPtr c = std::make_unique<SQLVTSCAnd>(
      Spec(1), std::make_unique<SQLVTSCAnd>(Leaf("x"), JoinSpec(2)));
  // The send takes the condition over and returns what is to stand in its place, which may be
  // another node or nothing. The result must therefore be assigned back; the old pointer must not
  // be used afterwards.
  c = SQLVTSCCondSend(std::move(c), &SQLVTSCSearchCond::CheckCompnrSpecs, array);
  ASSERT_NE(c, nullptr);
  // Both specifications are gone and x is the only operand left, so the AND itself goes too and
  // the leaf takes its place.
  EXPECT_EQ(DumpOf(*c), "TestCond(x)");
  EXPECT_EQ(Lines(array), "1;2;");
  // Nothing but REFERS TO predicates: nothing remains; CheckCompnrSpecs leaves them.
  array.clear();
  c = std::make_unique<SQLVTSCAnd>(Refers(1), Refers(2));
  // The two extractions do not touch each other's predicates: this one finds nothing to take, and
  // the next one, over the same condition, takes both.
  c = SQLVTSCCondSend(std::move(c), &SQLVTSCSearchCond::CheckCompnrSpecs, array);
  EXPECT_TRUE(array.empty());
  c = SQLVTSCCondSend(std::move(c), &SQLVTSCSearchCond::CheckRefers, array);
  // A null result means that no condition remains. A caller has to expect it, since each operand
  // of the AND was extracted.
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(array.size(), 2u);
  // Below an OR: refused at the OR's line; what moved before stays the caller's.
  array.clear();
  c = Lined(std::make_unique<SQLVTSCOr>(Leaf("x"), std::make_unique<SQLVTSCAnd>(Spec(4), Leaf("y"))),
            3);
  try {
    // The extraction throws, so the assignment is not carried out, and c is given a new condition
    // before it is used again.
    c = SQLVTSCCondSend(std::move(c), &SQLVTSCSearchCond::CheckCompnrSpecs, array);
    ADD_FAILURE();
  } catch (const SQLExSyntaxError &x) {
    EXPECT_EQ(ErrorText(x), "42I30 Compnr specification in OR condition @3");
  }
  EXPECT_EQ(Lines(array), "4;");
  // An OR without them collapses nothing.
  array.clear();
  c = std::make_unique<SQLVTSCOr>(Leaf("x"), Leaf("y"));
  SQLVTSCSearchCond *before = c.get();
  c = SQLVTSCCondSend(std::move(c), &SQLVTSCSearchCond::CheckRefers, array);
  // The same node comes back, not an equal one: where nothing is extracted, nothing is rebuilt.
  EXPECT_EQ(c.get(), before);
}

TEST(SQLVTSCConditions, ConnectivesWalkTheirOperandsInOrder) {
  std::vector<std::string> log;
  // The four leaves share one log and are named a to d from left to right, so alphabetical entries
  // mean that a walk kept the written order through OR, AND and NOT.
  auto c = std::make_unique<SQLVTSCAnd>(
      std::make_unique<SQLVTSCOr>(Leaf("a", &log), Leaf("b", &log)),
      std::make_unique<SQLVTSCAnd>(std::make_unique<SQLVTSCNot>(Leaf("c", &log)), Leaf("d", &log)));
  // The inner AND flattened into the outer one; the OR kept whole.
  ASSERT_EQ(c->Operands().size(), 3u);
  SQLVTScope scope;
  SQLStatementContext ctx;
  // The three walks run one after the other over the whole tree. The log must show a to d
  // completed for one walk before the next one begins.
  c->MapColumnNamesToIds(scope, ctx, 0, nullptr);
  c->CheckArrays();
  c->CheckTypes();
  SQLColumnIdMappingList mapping;
  // Only an AND of leaves renumbers; the stops are below.
  auto leaves = std::make_unique<SQLVTSCAnd>(Leaf("e", &log), Leaf("f", &log));
  // Uses an AND of its own, because c holds an OR and a NOT, and both stop the process when
  // MapColumnIds reaches them.
  leaves->MapColumnIds(0, mapping);
  EXPECT_EQ(log, (std::vector<std::string>{"a.MapColumnNamesToIds", "b.MapColumnNamesToIds", "c.MapColumnNamesToIds",
                                           "d.MapColumnNamesToIds", "a.CheckArrays", "b.CheckArrays", "c.CheckArrays",
                                           "d.CheckArrays", "a.CheckTypes", "b.CheckTypes", "c.CheckTypes",
                                           "d.CheckTypes", "e.MapColumnIds", "f.MapColumnIds"}));
  // Emptied so that the count at the end covers the building of the run-time tree alone.
  log.clear();
  SQLRSSCSearchCondPtr rs = c->CreateRSSearchCond();
  auto *a = dynamic_cast<SQLRSSCAnd *>(rs.get());
  ASSERT_NE(a, nullptr);
  // The run-time tree keeps the flattened shape: the OR in place 0, the NOT in place 1 and leaf d
  // in place 2, not an AND within an AND.
  EXPECT_EQ(a->Operands().size(), 3u);
  EXPECT_NE(dynamic_cast<const SQLRSSCOr *>(a->Operands()[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<const SQLRSSCNot *>(a->Operands()[1].get()), nullptr);
  // Four entries for the four leaves a to d, so building the tree calls each leaf once.
  EXPECT_EQ(log.size(), 4u);
}

TEST(SQLVTSCConditions, LikeOperandsOfOtherTypes) {
  // Declared before the cases because a parameter reference holds only its address; it has to
  // outlive them.
  SQLParameter p;
  // Each case owns its operands and gives them up to the LIKE under test. That is why the table is
  // not const and the loop takes its cases by non-const reference.
  struct Case {
    SQLVTSCValueExprPtr string, pattern, escape;
    const char *error;
    const char *after;
  } cases[] = {
      {Str("abc"), Int(5), nullptr, "42T05 Invalid type for right operand of LIKE operator. Type STRING expected @7",
       "Like( mode: ansi string: StringConst(abc) pattern: IntegerConst(5) )"},
      // The escape is tested after string and pattern are cast: the parameter is a string by then.
      {std::make_unique<SQLVTSCParameterRef>(&p), Str("a%"), Int(1),
       "42T05 Invalid type for escape character of LIKE operator. Type STRING expected @7",
       "Like( mode: ansi string: ParameterRef(Parameter(id=N,VSQL_STRING,strLength=0)) pattern: StringConst(a%) "
       "escape: IntegerConst(1) )"},
  };
  for (Case &c : cases) {
    SQLVTSCLike like(std::move(c.string), std::move(c.pattern), std::move(c.escape), 1);
    // The operands get no line of their own, and both errors are expected at 7, the line of the
    // LIKE.
    like.line = 7;
    try {
      like.CheckTypes();
      ADD_FAILURE() << c.error;
    } catch (const SQLExSyntaxError &x) {
      EXPECT_EQ(ErrorText(x), c.error);
    }
    // Dumps the LIKE after the refusal to show how far the casts had come: in the second case the
    // parameter already is a STRING although the escape was refused. Line breaks and the blanks
    // around them become one blank, and a closing blank is removed, so the expected text fits on
    // one line.
    EXPECT_EQ(std::regex_replace(std::regex_replace(DumpOf(like), std::regex("\\s*\n\\s*"), " "), std::regex(" $"), ""),
              c.after);
  }
}

TEST(SQLVTSCConditions, TwoCharacterEscapeAtRunTime) {
  // The grammar refuses a written one (22019 at its line); one that reaches the run time the same.
  SQLVTSCLike like(Str("a%"), Str("a!%"), Str("!!"), 1);
  // Passes the type check, since "!!" is a string like any other. Its length is noticed only when
  // the condition runs, which then gives 22019.
  like.CheckTypes();
  EXPECT_EQ(Truth(like), "ERROR:  22019");
  // With the single character ! as escape, the pattern a!% means the letter a followed by a
  // literal percent sign, and that is exactly the string on the left.
  SQLVTSCLike good(Str("a%"), Str("a!%"), Str("!"), 1);
  good.CheckTypes();
  EXPECT_EQ(Truth(good), "TRUE");
}

TEST(SQLVTSCConditions, SubqueryPredicates) {
  SQLStatementContext ctx;
  SQLVTScope scope;
  SQLVTTestScope(scope);
  // Taken after the test scope has been set up, so the later checks ask whether the number of
  // levels is back where it was, whatever that setup added.
  const int32_t levels = scope.Count();
  // Resolved with the flags 0x118 keep; the level the subquery leaves is dropped.
  int32_t seen = -1;
  // The test node writes the flags it is resolved with into seen. The start value -1 would remain
  // if the subquery were never reached.
  SQLVTSCExists exists(std::make_unique<TestNode>(std::vector<ColumnDescriptor>{Column("v", SQL_INTEGER)},
                                                  std::vector<SQLRSTestLeaf::Row>{}, &seen));
  // Passes 0x1df, that is 0x1ff without 0x20, because 0x20 would refuse the subquery. Of these
  // bits only 0x118 arrive below: 0x1df & 0x118 is 0x118.
  exists.MapColumnNamesToIds(scope, ctx, 0x1ff & ~0x20, nullptr);
  EXPECT_EQ(seen, 0x118);
  EXPECT_EQ(scope.Count(), levels);
  EXPECT_EQ(Truth(exists), "FALSE");
  // Asked a second time on purpose: the predicate can build another run-time condition from its
  // subquery, with the same answer for the empty node.
  EXPECT_EQ(Truth(exists), "FALSE");

  // Conditions are made by functions, so that each case gets a fresh tree when its turn comes and
  // the table itself owns none.
  struct Case {
    std::function<SQLVTSCSearchCondPtr()> make;
    int32_t flags;
    const char *error;
  } cases[] = {
      {[] {
         auto node = OneAndNull();
         node->line = 4;
         return std::make_unique<SQLVTSCExists>(std::move(node));
       },
       0x20, "42I90 Subquery used in set function specification @4"},
      {[] {
         auto node = OneAndNull();
         node->line = 5;
         return std::make_unique<SQLVTSCInSubquery>(Int(1), std::move(node));
       },
       0x20, "42I90 Subquery used in set function specification @5"},
      {[] {
         auto node = std::make_unique<TestNode>(
             std::vector<ColumnDescriptor>{Column("a", SQL_INTEGER), Column("b", SQL_INTEGER)},
             std::vector<SQLRSTestLeaf::Row>{});
         // The column count is reported at the subquery's line as well, here 6.
         node->line = 6;
         return std::make_unique<SQLVTSCInSubquery>(Int(1), std::move(node));
       },
       0, "42I25 Select clause of subquery in IN predicate contains more than 1 item @6"},
      {[] { return Lined(std::make_unique<SQLVTSCInSubquery>(Str("a"), OneAndNull()), 8); }, 0,
       "42T04 Incompatible types for IN operator @8"},
      {[] {
         // The third argument makes the column an array of depth 3, which cannot be compared with
         // the plain value 1 on the left.
         auto node = std::make_unique<TestNode>(std::vector<ColumnDescriptor>{Column("v", SQL_INTEGER, 3)},
                                                std::vector<SQLRSTestLeaf::Row>{});
         // Here the line belongs to the predicate: conflicts between the two sides, of type or of
         // depth, are reported at the IN and not at its subquery.
         return Lined(std::make_unique<SQLVTSCInSubquery>(Int(1), std::move(node)), 9);
       },
       0,
       "42I48 Cannot compare array values with non-array values or array values of different depth @9"},
  };
  for (Case &c : cases) {
    SQLVTSCSearchCondPtr cond = c.make();
    try {
      // The checks run in the order name resolution, array depth, types. A case may fail in any of
      // them; the message tells which one it was.
      cond->MapColumnNamesToIds(scope, ctx, c.flags, nullptr);
      cond->CheckArrays();
      cond->CheckTypes();
      ADD_FAILURE() << c.error;
    } catch (const SQLExSyntaxError &x) {
      EXPECT_EQ(ErrorText(x), c.error);
    }
    // Holds for failures too: the level opened for the subquery is gone even when resolving or
    // checking it ended in an exception.
    EXPECT_EQ(scope.Count(), levels) << c.error;
  }
}

TEST(SQLVTSCConditions, InSubqueryWithNullAgainstSqlite) {
  SQLStatementContext ctx;
  SQLVTScope scope;
  // The subquery holds 1 and NULL. Finding 1 is TRUE whatever else is there; 2 matches neither,
  // and the comparison with NULL leaves it UNKNOWN. NOT turns TRUE into FALSE but keeps UNKNOWN.
  struct Case {
    int32_t value;
    bool negated;
    const char *sqlite;
  } cases[] = {
      {1, false, "SELECT CASE WHEN 1 IN (SELECT 1 UNION ALL SELECT NULL) THEN 'TRUE' ELSE 'UNKNOWN' END"},
      {2, false, "SELECT coalesce(CASE WHEN 2 IN (SELECT 1 UNION ALL SELECT NULL) THEN 'TRUE' END, 'UNKNOWN')"},
      {1, true, "SELECT CASE WHEN 1 NOT IN (SELECT 1 UNION ALL SELECT NULL) THEN 'TRUE' ELSE 'FALSE' END"},
      {2, true, "SELECT coalesce(CASE WHEN 2 NOT IN (SELECT 1 UNION ALL SELECT NULL) THEN 'TRUE' END, 'UNKNOWN')"},
  };
  for (const Case &c : cases) {
    SQLVTSCSearchCondPtr in = std::make_unique<SQLVTSCInSubquery>(Int(c.value), OneAndNull());
    // NOT IN is built as a NOT over the IN predicate, so these cases run the negation as well.
    if (c.negated) in = std::make_unique<SQLVTSCNot>(std::move(in));
    in->MapColumnNamesToIds(scope, ctx, 0, nullptr);
    in->CheckArrays();
    in->CheckTypes();
    EXPECT_EQ(Truth(*in), Sqlite(c.sqlite)) << c.sqlite;
  }
  // EXISTS asks for rows and not for their values, so the NULL among them cannot make the answer
  // UNKNOWN.
  SQLVTSCExists exists(OneAndNull());
  exists.MapColumnNamesToIds(scope, ctx, 0, nullptr);
  EXPECT_EQ(Truth(exists), Sqlite("SELECT CASE WHEN EXISTS (SELECT 1 UNION ALL SELECT NULL) THEN 'TRUE' END"));
}

TEST(SQLVTSCConditionsDeathTest, RenumberingBelowOtherThanAndStops) {
  SQLColumnIdMappingList m;
  // Wraps one constant as a row of one value, the form the range predicates take for their
  // operands.
  auto row = [] { return std::make_unique<SQLVTSCImplicitRowValueConstr>(Int(1)); };
  // The text is a regular expression matched against the error output of the dying process, hence
  // the escaped parentheses. BETWEEN and the range form of IN are both expected under the name
  // SQLVTSCRange, not under their own.
  struct Case {
    std::function<void()> call;
    const char *text;
  } cases[] = {
      {[&] { SQLVTSCOr(Leaf("a"), Leaf("b")).MapColumnIds(0, m); }, "SQLVTSCOr::MapColumnIds\\(\\) called"},
      {[&] { SQLVTSCNot(Leaf("a")).MapColumnIds(0, m); }, "SQLVTSCNot::MapColumnIds\\(\\) called"},
      {[&] { SQLVTSCBetween(row(), row(), row()).MapColumnIds(0, m); }, "SQLVTSCRange::MapColumnIds\\(\\) called"},
      {[&] { SQLVTSCInRange(row(), row(), row()).MapColumnIds(0, m); }, "SQLVTSCRange::MapColumnIds\\(\\) called"},
      {[&] { SQLVTSCInSet(Int(1), row()).MapColumnIds(0, m); }, "SQLVTSCInSet::MapColumnIds called"},
      {[&] { SQLVTSCLike(Str("a"), Str("a"), nullptr, 1).MapColumnIds(0, m); },
       "SQLVTSCLike::MapColumnIds\\(\\) called"},
      {[&] { SQLVTSCExists(OneAndNull()).MapColumnIds(0, m); }, "SQLVTSCExists::MapColumnIds\\(\\) called"},
      {[&] { SQLVTSCInSubquery(Int(1), OneAndNull()).MapColumnIds(0, m); },
       "SQLVTSCInSubquery::MapColumnIds\\(\\) called"},
      {[&] { SQLVTSCIsNull(Int(1)).MapColumnIds(0, m); }, "SQLVTSCIsNull::MapColumnIds\\(\\) called"},
      {[&] { Spec(1)->MapColumnIds(0, m); }, "SQLVTSCCompnrSpec::MapColumnIds\\(\\) called"},
      {[&] {
         SQLVTScope scope;
         SQLStatementContext ctx;
         // A join specification has to be extracted with CheckCompnrSpecs before names are
         // resolved; one still in the condition at that point stops the process. The message names
         // SQLVTSCCompnrSpec for it too.
         JoinSpec(1)->MapColumnNamesToIds(scope, ctx, 0, nullptr);
       },
       "SQLVTSCCompnrSpec::MapColumnNamesToIds\\(\\) called"},
  };
  // EXPECT_DEATH runs the call in a child process, so each stop ends only that child and the loop
  // goes on to the next case.
  for (const Case &c : cases) EXPECT_DEATH(c.call(), c.text) << c.text;
}

// A CASE copy is deep: it outlives the original, equals it, and owns its own parts.
TEST(SQLVTSCConditions, CaseCopiesAreDeep) {
  // The second clause has no THEN expression, which stands for THEN NULL, so copying and comparing
  // must cope with a null part.
  auto whens = [] {
    auto l = std::make_unique<SQLVTSCCaseWhenClauseList>();
    l->Append(std::make_unique<SQLVTSCCaseWhenClause>(Int(1), Str("x")));
    l->Append(std::make_unique<SQLVTSCCaseWhenClause>(Int(2), nullptr));
    return l;
  };
  std::vector<SQLVTSCValueExprPtr> originals;
  originals.push_back(std::make_unique<SQLVTSCSimpleCase>(Int(7), whens(), Str("z")));
  auto args = std::make_unique<SQLVTSCCaseWhenClauseList>();
  args->Append(std::make_unique<SQLVTSCCaseWhenClause>(Str("a")));
  args->Append(std::make_unique<SQLVTSCCaseWhenClause>(Str("b")));
  originals.push_back(std::make_unique<SQLVTSCCoalesce>(std::move(args)));
  for (SQLVTSCValueExprPtr &original : originals) {
    original->line = 3;
    // Taken while the original still exists, since the comparison at the end of the loop comes
    // after its destruction.
    std::string dump = DumpOf(*original);
    SQLVTSCValueExprPtr copy = original->Clone();
    ASSERT_NE(copy.get(), original.get());
    EXPECT_TRUE(copy->IsEqual(*original)) << dump;
    EXPECT_EQ(copy->line, 3);
    // Destroyed before the copy is dumped, so the copy has to manage with parts of its own. The
    // comparison with IsEqual needs both and therefore comes earlier.
    original.reset();
    EXPECT_EQ(DumpOf(*copy), dump);
  }
}

TEST(SQLVTSCConditionsDeathTest, SearchedCaseHasNoCopy) {
  auto l = std::make_unique<SQLVTSCCaseWhenClauseList>();
  l->Append(std::make_unique<SQLVTSCCaseWhenClause>(Leaf("c"), Int(1)));
  // Built outside the death check, so that only the call to Clone can be what ends the process.
  SQLVTSCSearchedCase c(std::move(l), nullptr);
  EXPECT_DEATH(c.Clone(), "SQLVTSCSearchedCase::Clone\\(\\) called");
}

// A scalar subquery: one column, whose type it takes (REAL over INTEGER too), its depth; resolved
// in a level of its own that is dropped; refused in a set function; at run time the one row's
// value, NULL for none, 21000 for two.
TEST(SQLVTSCConditions, ScalarSubqueries) {
  // An empty optional becomes a NULL. The type is set first in either case, so that a NULL cell is
  // an INTEGER one too.
  auto rows = [](std::vector<std::optional<int32_t>> values) {
    std::vector<SQLRSTestLeaf::Row> out;
    for (auto v : values) {
      out.emplace_back(1);
      out.back()[0].SetType(SQL_INTEGER);
      if (v)
        out.back()[0].SetInteger(*v);
      else
        out.back()[0].SetNull();
    }
    return out;
  };
  auto sub = [](std::vector<ColumnDescriptor> columns, std::vector<SQLRSTestLeaf::Row> r = {}) {
    auto e = std::make_unique<SQLVTSCScalarSubquery>(std::make_unique<TestNode>(std::move(columns), std::move(r)));
    e->line = 4;
    return e;
  };
  // Returns "none" when nothing is thrown, so accepted and refused calls are checked in the same
  // way. Only syntax errors are caught; another exception would fail the test.
  auto error = [](const std::function<void()> &f) {
    try {
      f();
    } catch (const SQLExSyntaxError &x) {
      return ErrorText(x);
    }
    return std::string("none");
  };
  SQLVTScope scope;
  SQLStatementContext ctx;
  // Takes the expression over and returns what resolution leaves in its place. Types, depth and
  // casts are asked of this result, since they depend on the resolved subquery.
  auto resolve = [&](SQLVTSCValueExprPtr e, int32_t flags = 0) {
    return SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, flags, nullptr, 0);
  };
  EXPECT_EQ(error([&] { resolve(sub({Column("s", SQL_STRING)}))->Cast(nullptr, SQL_REAL, 0); }),
            "42T19 Invalid type REAL for scalar subquery @4");
  EXPECT_EQ(error([&] { resolve(sub({Column("s", SQL_STRING)}))->Cast(nullptr, SQL_STRING, 0); }), "none");
  // An INTEGER column may serve where REAL is wanted, while the STRING column above was refused
  // for it.
  EXPECT_EQ(error([&] { resolve(sub({Column("i", SQL_INTEGER)}))->Cast(nullptr, SQL_REAL, 0); }), "none");
  EXPECT_EQ(error([&] { resolve(sub({Column("a", SQL_INTEGER), Column("b", SQL_INTEGER)})); }),
            "42I25 SELECT clause of scalar subquery contains more than 1 item @0");
  EXPECT_EQ(error([&] { resolve(sub({Column("a", SQL_INTEGER)}), 0x20); }),
            "42I90 Subquery used in set function specification @0");
  // The scope began without levels and has none now, although two of the calls above ended in an
  // exception.
  EXPECT_EQ(scope.Count(), 0);
  EXPECT_EQ(resolve(sub({Column("arr", SQL_INTEGER, 4)}))->GetArrayDepth(), 4);
  EXPECT_EQ(resolve(sub({Column("ml", SQL_ML_STRING)}))->GetArrayDepth(), 1);
  EXPECT_EQ(resolve(sub({Column("s", SQL_STRING)}))->GetTypes(), SQL_STRING);
  EXPECT_EQ(DumpOf(*sub({Column("a", SQL_INTEGER)})), "ScalarSubquery(\n   TestNode(1))");
  auto value = [&](std::vector<std::optional<int32_t>> values) {
    SQLVTSCValueExprPtr e = resolve(sub({Column("v", SQL_INTEGER)}, rows(values)));
    SQLRSSCValueExprPtr rs = e->CreateRSValueExpr();
    SQLPrepareContext prepare(0);
    try {
      // Prepare returns the address of the value, and Evaluate fills it. The value may be read
      // only after Evaluate and while the run-time expression still exists.
      const SQLValueStore *v = rs->Prepare(prepare);
      rs->Evaluate();
      return v->IsNull() ? std::string("NULL") : std::to_string(v->GetInteger());
    } catch (const SQLException &x) {
      return std::string(x.SqlState()) + " " + std::to_string(x.Native());
    }
  };
  EXPECT_EQ(value({7}), "7");
  EXPECT_EQ(value({}), "NULL");
  // A second row is an error and not a choice of the first one. It carries the native code 310,
  // unlike the 302 of the syntax errors.
  EXPECT_EQ(value({1, 2}), "21000 310");
}

TEST(SQLVTSCConditionsDeathTest, ScalarSubqueryHasNoCopy) {
  SQLVTSCScalarSubquery e(OneAndNull());
  EXPECT_DEATH(e.Clone(), "SQLVTSCScalarSubquery::Clone\\(\\) called");
}
