// The WHERE-only predicates built directly: the restriction sets of company numbers (one table of
// sets and what each operation answers), the dumps of sets, values and specifications, the hand-over
// of a company-number list, and the REFERS TO predicate in the condition protocol with its dump.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "sql/core/sql_parameter.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vtsc_compnr.h"
#include "sql/vt/sql_vtsc_refers.h"
#include "sql/vt/tests/sql_vt_test_util.h"
#include "tests/test_util.h"

using namespace ntv_test;

namespace {

// Each call makes a fresh identifier that the caller owns, so it can be moved straight into the
// predicate under test.
std::unique_ptr<SQLVTSCIdentifier> Name(const char *text) {
  return std::make_unique<SQLVTSCIdentifier>(std::make_unique<SQLVTName>(SQLString(text)));
}

// Two sets a and b, and parameters: p and q hold 100, r holds 200, v and w are a join's.
// Without the line end the capture closes with.
std::string Line(std::string s) {
  // Only one line end goes. A dump that closes with its own line end still shows it, which is why
  // the specification texts expected below end in ")\n".
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Every case gets its own instance. The sets refer to each other and to the parameters by address,
// so the fills take the instance by reference.
struct Sets {
  SQLVTCompnrRestrictions a, b;
  // p and q agree in value but are separate objects. That tells "two parameters holding one value"
  // from "one parameter twice".
  SQLParameter p{100}, q{100}, r{200}, v{0}, w{0};

  // The parameters' traces written as their names.
  std::string Named(std::string s) {
    // Ids are only known at run time, so they are swapped for fixed names the table can spell out.
    // The pattern includes the comma after the id, so id 1 cannot match inside id 12.
    const std::pair<SQLParameter *, const char *> params[] = {{&p, "p"}, {&q, "q"}, {&r, "r"}, {&v, "v"}, {&w, "w"}};
    for (auto &[param, n] : params)
      s = std::regex_replace(s, std::regex("Parameter\\(id=" + std::to_string(param->GetId()) + ",VSQL_INTEGER\\)"), n);
    return s;
  }
  // A set's values as "[...]", the referenced sets by their names.
  std::string Text(const SQLVTCompnrRestrictions &set) {
    SQLTraceCapture capture(1);
    set.Dump();
    std::string s = capture.Text();
    // Everything up to the bracket is cut off, including the set's own id, which differs from case
    // to case.
    s = s.substr(s.find(" Restrictions: ") + std::strlen(" Restrictions: "));
    // The lookahead stops a short id from matching the start of a longer one: with a's id 1, "Ref:
    // 12" must stay as it is.
    s = std::regex_replace(s, std::regex("Ref: " + std::to_string(a.Id()) + "(?![0-9])"), "Ref: a");
    s = std::regex_replace(s, std::regex("Ref: " + std::to_string(b.Id()) + "(?![0-9])"), "Ref: b");
    return Named(Line(s));
  }
  std::string Value(const SQLVTSCCompnrValue *value) {
    // A set can have a single answer and still hold no value, as the empty set does. The null
    // pointer then reads "none" in the table.
    if (!value) return "none";
    SQLTraceCapture capture(1);
    value->Dump();
    return Named(Line(capture.Text()));
  }
  std::string Kind(SQLVTCompnrRestrictions &set) {
    // The start values expose a GetValue that reports a kind without filling its output: a
    // constant would read "0 -7" and a variable "2 ?".
    int32_t constant = -7;
    SQLParameter *variable = nullptr;
    int32_t kind = set.GetValue(&constant, &variable);
    std::string s = std::to_string(kind);
    // The value is added only for the kind that supplies it, so the kinds 1 and -1 stand alone in
    // the table.
    if (kind == SQL_COMPNR_CONSTANT) s += " " + std::to_string(constant);
    if (kind == SQL_COMPNR_VARIABLE) s += variable == &v ? " v" : variable == &w ? " w" : " ?";
    return s;
  }
};

}  // namespace

TEST(SQLVTCompnrRestrictions, WhatEachSetAnswers) {
  // In the kind column 0 is one agreed number, 2 one variable, 1 no value at all and -1 values
  // that do not agree. The single value and the kind may differ: 100 beside a parameter holding
  // 100 is not single, as the classes differ, yet gives "0 100" because the numbers match.
  struct Case {
    const char *what;
    std::function<void(Sets &)> fill;
    // Also true when the walk finds no value, as for the empty set or two sets that only refer to
    // each other.
    bool single;
    const char *single_value;  // when single
    const char *kind;  // GetValue: the kind, then the constant or the parameter
    // True as soon as a variable is reached, directly or through a reference, even if it stands
    // beside a conflicting constant.
    bool variable;
    // Matches the single column in every row: a set reduces when at most one distinct value is
    // reached.
    bool reduces;
    // On success references give way to the value found, so "[Ref: b]" with a variable in b
    // becomes "[Variable: v]". On failure the list keeps its references and order.
    const char *after;   // a after Reduce
    const char *b_kind;  // b's GetValue after all of a's walks: no mark left behind
  } cases[] = {
      {"100 and a reference to a set of 100", [](Sets &s) { s.a.AddInteger(100), s.a.AddSetRef(&s.b), s.b.AddInteger(100); },
       true, "Integer: 100", "0 100", false, true, "[Integer: 100]", "0 100"},
      {"100 and 200", [](Sets &s) { s.a.AddInteger(100), s.a.AddInteger(200); }, false, "none", "-1", false, false,
       "[Integer: 100,Integer: 200]", "1"},
      // Values of different classes always differ; by their numbers now they agree.
      {"100 and a parameter holding 100", [](Sets &s) { s.a.AddInteger(100), s.a.AddParameter(&s.p); }, false, "none",
       "0 100", false, false, "[Integer: 100,Parameter: p]", "1"},
      {"100 and a parameter holding 200", [](Sets &s) { s.a.AddInteger(100), s.a.AddParameter(&s.r); }, false, "none",
       "-1", false, false, "[Integer: 100,Parameter: r]", "1"},
      {"two sets that only refer to each other", [](Sets &s) { s.a.AddSetRef(&s.b), s.b.AddSetRef(&s.a); }, true,
       "none", "1", false, true, "[]", "1"},
      {"a variable", [](Sets &s) { s.a.AddVariable(&s.v); }, true, "Variable: v", "2 v", true, true, "[Variable: v]",
       "1"},
      {"a reference to a variable", [](Sets &s) { s.a.AddSetRef(&s.b), s.b.AddVariable(&s.v); }, true, "Variable: v",
       "2 v", true, true, "[Variable: v]", "2 v"},
      {"empty", [](Sets &) {}, true, "none", "1", false, true, "[]", "1"},
      {"two parameters holding one value", [](Sets &s) { s.a.AddParameter(&s.p), s.a.AddParameter(&s.q); }, false,
       "none", "0 100", false, false, "[Parameter: p,Parameter: q]", "1"},
      {"one parameter twice", [](Sets &s) { s.a.AddParameter(&s.p), s.a.AddParameter(&s.p); }, true, "Parameter: p",
       "0 100", false, true, "[Parameter: p]", "1"},
      {"two variables", [](Sets &s) { s.a.AddVariable(&s.v), s.a.AddVariable(&s.w); }, false, "none", "-1", true,
       false, "[Variable: v,Variable: w]", "1"},
      {"a constant and a variable", [](Sets &s) { s.a.AddInteger(100), s.a.AddVariable(&s.v); }, false, "none", "-1",
       true, false, "[Integer: 100,Variable: v]", "1"},
      // A joined set that conflicts: the walk through it stops early and leaves it unmarked.
      {"a reference to a set of 100 and 300",
       [](Sets &s) { s.a.AddSetRef(&s.b), s.a.AddInteger(100), s.b.AddInteger(100), s.b.AddInteger(300); }, false,
       "none", "-1", false, false, "[Ref: b,Integer: 100]", "-1"},
      {"joined sets of 100 and 200",
       [](Sets &s) { s.a.AddInteger(100), s.a.AddSetRef(&s.b), s.b.AddInteger(200), s.b.AddSetRef(&s.a); }, false,
       "none", "-1", false, false, "[Integer: 100,Ref: b]", "-1"},
      // The set met again while walked holds nothing: b's 100 alone decides.
      {"a reference to a set of 100 that refers back",
       [](Sets &s) { s.a.AddSetRef(&s.b), s.b.AddInteger(100), s.b.AddSetRef(&s.a); }, true, "Integer: 100", "0 100",
       false, true, "[Integer: 100]", "0 100"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, since Reduce changes the set and would spoil the next case.
    Sets s;
    c.fill(s);
    const SQLVTSCCompnrValue *single = nullptr;
    EXPECT_EQ(s.a.GetSingleValue(&single), c.single);
    if (c.single) EXPECT_EQ(s.Value(single), c.single_value);
    EXPECT_EQ(s.Kind(s.a), c.kind);
    EXPECT_EQ(s.a.compnr_set_is_variable(), c.variable);
    // Asked after the walks that started at a. A mark left on b would make it count as empty, so
    // the first row would give 1 instead of "0 100".
    EXPECT_EQ(s.Kind(s.b), c.b_kind);
    // Taken before Reduce, which may rewrite the list.
    const std::string before = s.Text(s.a);
    // This looks at the set's own entries, not at what they lead to: a set holding only a
    // reference is restricted even where its kind is 1.
    EXPECT_EQ(s.a.IsRestricted(), before != "[]");
    EXPECT_EQ(s.a.Reduce(), c.reduces);
    EXPECT_EQ(s.a.IsReduced(), c.reduces);
    EXPECT_EQ(s.Text(s.a), c.after);
    // A refused Reduce must be all or nothing, with no entry dropped or replaced on the way.
    if (!c.reduces) EXPECT_EQ(s.Text(s.a), before);
  }
}

TEST(SQLVTCompnrRestrictions, IdsCountUpAndTheDumpNamesThem) {
  SQLVTCompnrRestrictions a, b;
  // Only the distance is fixed, because the ids themselves depend on how many sets were made
  // earlier in the run.
  EXPECT_EQ(b.Id(), a.Id() + 1);
  EXPECT_GE(a.Id(), 1);
  a.AddInteger(100);
  // b is empty but is still listed: the dump writes a reference as an id and does not walk into
  // it.
  a.AddSetRef(&b);
  SQLTraceCapture capture(1);
  a.Dump();
  EXPECT_EQ(Line(capture.Text()), "Id: " + std::to_string(a.Id()) + " Restrictions: [Integer: 100,Ref: " +
                                std::to_string(b.Id()) + "]");
  // Nothing while the trace is off.
  SQLTraceCapture off(0);
  a.Dump();
  EXPECT_EQ(Line(off.Text()), "");
}

TEST(SQLVTSCCompnrSpec, DumpsOfEachForm) {
  SQLParameter p;
  // The dump shows a parameter by its id, not its value, so the expected text has to be put
  // together at run time.
  const std::string id = std::to_string(p.GetId());
  struct Case {
    std::function<SQLVTSCSearchCondPtr()> make;
    // Names come out in lower case, so "T._compnr" is expected as "t._compnr". The join form dumps
    // just like a specification with two names, and an empty list still gets its CompnrList line.
    std::string dump;
  } cases[] = {
      {[] { return std::make_unique<SQLVTSCCompnrSpec>(Name("_compnr"), 100); },
       "CompnrSpec(\n   CompnrName: _compnr\n   Compnr: 100\n)\n"},
      {[&] { return std::make_unique<SQLVTSCCompnrSpec>(Name("T._compnr"), &p); },
       "CompnrSpec(\n   CompnrName: t._compnr\n   ParameterId: " + id + "\n)\n"},
      {[] { return std::make_unique<SQLVTSCCompnrSpec>(Name("a._compnr"), Name("b._compnr")); },
       "CompnrSpec(\n   CompnrName: a._compnr\n   CompnrName: b._compnr\n)\n"},
      {[] { return std::make_unique<SQLVTSCCompnrJoinSpec>(Name("a._compnr"), Name("b._compnr")); },
       "CompnrSpec(\n   CompnrName: a._compnr\n   CompnrName: b._compnr\n)\n"},
      {[] {
         return std::make_unique<SQLVTSCCompnrSpec>(Name("company_nr"), std::make_unique<SQLVTCompnrList>(
                                                                            SQLVTCompnrList{1, 2, 3}));
       },
       "CompnrSpec(\n   CompnrName: company_nr\n   CompnrList: 1,2,3\n)\n"},
      {[] { return std::make_unique<SQLVTSCCompnrSpec>(Name("company_nr"), std::make_unique<SQLVTCompnrList>()); },
       "CompnrSpec(\n   CompnrName: company_nr\n   CompnrList: \n)\n"},
  };
  for (const Case &c : cases) {
    SQLVTSCSearchCondPtr spec = c.make();
    SQLTraceCapture capture(1);
    spec->Dump();
    EXPECT_EQ(Line(capture.Text()), c.dump);
  }
}

TEST(SQLVTSCCompnrSpec, TheListIsHandedOverOnceWithANewIntegerParameter) {
  // Unsorted and with a duplicate, to show that the hand-over neither sorts nor merges the
  // numbers.
  SQLVTSCCompnrSpec spec(Name("company_nr"), std::make_unique<SQLVTCompnrList>(SQLVTCompnrList{200, 100, 200}));
  SQLParameter *none = nullptr;
  EXPECT_FALSE(spec.GetParameter(&none));
  std::unique_ptr<SQLVTCompnrList> list;
  // The list moves to the caller and a new parameter takes its place. The caller owns that
  // parameter too, while the specification keeps only a pointer to it.
  std::unique_ptr<SQLParameter> p = spec.TakeCompnrList(list);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(*list, (SQLVTCompnrList{200, 100, 200}));
  EXPECT_EQ(p->GetDeclaredType(), SQL_INTEGER);
  // The parameter stands for one company number at a time, so its array count is 1 although the
  // list has three entries.
  EXPECT_EQ(p->GetArrayCount(), 1);
  EXPECT_EQ(spec.CompnrList(), nullptr);
  SQLParameter *got = nullptr;
  EXPECT_TRUE(spec.GetParameter(&got));
  EXPECT_EQ(got, p.get());
  {
    // With the list gone the same specification dumps in its parameter form.
    SQLTraceCapture capture(1);
    spec.Dump();
    EXPECT_EQ(Line(capture.Text()),
              "CompnrSpec(\n   CompnrName: company_nr\n   ParameterId: " + std::to_string(p->GetId()) + "\n)\n");
  }
  // Once only; the other forms have nothing to hand over.
  std::unique_ptr<SQLVTCompnrList> again;
  EXPECT_EQ(spec.TakeCompnrList(again), nullptr);
  EXPECT_EQ(again, nullptr);
  // Company number 0 is a real constant, not a sign for "none". Starting n at -1 proves that
  // GetCompnr wrote the 0.
  SQLVTSCCompnrSpec constant(Name("_compnr"), 0);
  int32_t n = -1;
  EXPECT_TRUE(constant.GetCompnr(&n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(constant.TakeCompnrList(again), nullptr);
  SQLVTSCIdentifier *join = nullptr;
  EXPECT_FALSE(constant.GetJoinName(&join));
  // A specification holding a parameter has no constant to give, so GetCompnr refuses.
  EXPECT_FALSE(SQLVTSCCompnrSpec(Name("_compnr"), &*p).GetCompnr(&n));
}

// In the protocol: a specification leaves through CheckCompnrSpecs and nothing else; a REFERS TO
// predicate through CheckRefers; neither converts, and the checks leave both as they are.
TEST(SQLVTSCWhereOnly, ConditionProtocol) {
  auto refers = [] {
    auto r = std::make_unique<SQLVTSCRefers>(std::make_unique<SQLVTSCImplicitRowValueConstr>(Name("a")), Name("u"),
                                             nullptr, SQL_UNREF_AUTO, nullptr);
    r->line = 3;
    return r;
  };
  auto spec = [] {
    auto s = std::make_unique<SQLVTSCCompnrSpec>(Name("_compnr"), 100);
    s->line = 4;
    return s;
  };
  SQLVTScope scope;
  SQLStatementContext ctx;
  std::vector<SQLVTSCSearchCondPtr> both;
  both.push_back(refers());
  both.push_back(spec());
  for (SQLVTSCSearchCondPtr &c : both) {
    const std::string before = DumpOf(*c);
    // The mapping steps run for the REFERS TO predicate only. They get an empty scope and an empty
    // mapping list, and the dump compared below must still be unchanged.
    if (dynamic_cast<SQLVTSCRefers *>(c.get())) {
      c->MapColumnNamesToIds(scope, ctx, 0, nullptr);
      c->MapColumnIds(0, SQLColumnIdMappingList());
    }
    c->CheckArrays();
    c->CheckTypes();
    // Null means that the predicate yields no condition of its own here.
    EXPECT_EQ(c->CreateRSSearchCond(), nullptr);
    EXPECT_EQ(DumpOf(*c), before);
    // Worked out now because c is moved from below and ends up null.
    const bool is_refers = dynamic_cast<SQLVTSCRefers *>(c.get()) != nullptr;
    SQLVTSCSearchCondArray array;
    // Ownership travels through the calls, so the plain pointer is kept to show that the same
    // object comes back or lands in the array.
    SQLVTSCSearchCond *raw = c.get();
    // The other extraction keeps it.
    c = SQLVTSCCondSend(std::move(c),
                        is_refers ? &SQLVTSCSearchCond::CheckCompnrSpecs : &SQLVTSCSearchCond::CheckRefers, array);
    // An extraction that does not apply returns the condition itself and adds nothing to the
    // array.
    EXPECT_EQ(c.get(), raw);
    EXPECT_TRUE(array.empty());
    c = SQLVTSCCondSend(std::move(c),
                        is_refers ? &SQLVTSCSearchCond::CheckRefers : &SQLVTSCSearchCond::CheckCompnrSpecs, array);
    // The matching extraction leaves null in place of the condition, and the array becomes its
    // owner.
    EXPECT_EQ(c, nullptr);
    ASSERT_EQ(array.size(), 1u);
    EXPECT_EQ(array[0].get(), raw);
  }
}

TEST(SQLVTSCRefers, DumpNamesEveryModeAndThePath) {
  // Indexed by the mode itself, so the order must follow the SQL_UNREF constants, counting from
  // SQL_UNREF_NONE as 0.
  const char *names[] = {"None", "Skip", "Clear", "ClearUnref", "SetUnref", "Auto"};
  for (int32_t mode = SQL_UNREF_NONE; mode <= SQL_UNREF_AUTO; ++mode) {
    // Without a path and a foreign key their lines are left out of the dump altogether, not
    // printed empty.
    SQLVTSCRefers r(std::make_unique<SQLVTSCImplicitRowValueConstr>(Name("a")), Name("u"), nullptr, mode, nullptr);
    EXPECT_EQ(DumpOf(r), std::string("Refers(\n   from: ( Identifier(a) )\n   to: Identifier(u)\n   unrefMode: ") +
                             names[mode] + "\n)\n");
  }
  auto row = std::make_unique<SQLVTSCGenericRowValueConstr>();
  row->AddValue(Int(1));
  row->AddValue(Int(2));
  auto path = std::make_unique<pSQLVTSCIdentifierDelArray>();
  // The path keeps the order of appending, and the dump joins it with commas.
  path->Append(Name("t.x"));
  path->Append(Name("v.y"));
  SQLVTSCRefers r(std::move(row), Name("u.k"), std::move(path), SQL_UNREF_SET_UNREF, Name("t.c"));
  // The foreign key is the last constructor argument but is printed right after the from row,
  // ahead of the target.
  EXPECT_EQ(DumpOf(r),
            "Refers(\n   from: ( IntegerConst(1), IntegerConst(2) )\n   fromForeignKey: Identifier(t.c)\n"
            "   to: Identifier(u.k)\n   path: t.x, v.y\n   unrefMode: SetUnref\n)\n");
  // The row and the path were moved in, so from here on they can only be reached through the
  // predicate.
  EXPECT_EQ(r.Path()->Count(), 2);
  EXPECT_EQ(r.To()->Text(), "u.k");
  EXPECT_EQ(r.FromForeignKey()->Text(), "t.c");
  EXPECT_EQ(r.From()->GetCount(), 2);
  EXPECT_EQ(r.UnrefMode(), SQL_UNREF_SET_UNREF);
}
