// 4GL DLL calls run as programs: load_dll and the overload list's order, calls by name, by index
// and from call texts (literals, variables, the rebuilt text), the failures of each, the DLL
// debug-mode bit, and the reads of another process's variables.
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/al_devtools.h"
#include "builtins/bi_dll.h"
#include "builtins/tests/xml_fixture.h"
#include "vm/vm_hooks.h"
#include "vm/vm_sched.h"
#include "vm/vm_seams.h"

namespace {

// A DLL of three functions: pick(l, &d, s) gives l back; triple(n) gives 3 n; arrays(sa) 0.
const char *kDll = R"(object relno=72 flags=NAMES
decl triple fn=triple argc=1 flags=LONG
param n flags=LONG
decl pick fn=pick argc=3 flags=LONG
param l flags=LONG
param d flags=DOUBLE|0x8000000
param s flags=STRING
decl arrays fn=arrays argc=1
param sa flags=STRING|ARRAY dims=7
symbol sa STRING|ARRAY 4 7
symbol n LONG
symbol l LONG
symbol d DOUBLE
symbol s STRING 10
function triple entry=triple
function pick entry=pick
function arrays entry=arrays
code
  NOP
triple:
  SUB_TEXT tlink triple
  TXY_ADD n n
  TTX_ADD n
  RET
tlink:
  SUB_LINK args=n locals=
pick:
  SUB_TEXT plink pick
  PUSH l
  RET
plink:
  SUB_LINK args=l,d,&s locals=
arrays:
  SUB_TEXT alink arrays
  PUSHLONG 0
  RET
alink:
  SUB_LINK args=sa locals=
end
)";

// A DLL without functions.
const char *kEmptyDll = "object relno=72 flags=NAMES\ncode\n  NOP\nend\n";

// Holds the trace texts for the tests. The writers installed in vm_trace_writer are plain function
// pointers, so their lambdas can't capture a local vector and reach this static one instead.
std::vector<std::string> &Traces() {
  static std::vector<std::string> t;
  return t;
}

class DllTest : public xml_test::XmlTest {
 protected:
  // The base fixture is set up first, then the DLL and XML method built-ins are installed and both
  // DLLs are written as object files under the names the programs load. The trace list is static
  // and outlives each test, so it is emptied here; otherwise a test would also match the texts of
  // the one before it.
  void SetUp() override {
    XmlTest::SetUp();
    bi_dll_install();
    bi_dll_signature_install();
    bi_xml_method_install();
    std::string error;
    ASSERT_TRUE(objasm_write_file(kDll, vm_test::RunInst().ObjectFile("otsdlx0001"), &error)) << error;
    ASSERT_TRUE(objasm_write_file(kEmptyDll, vm_test::RunInst().ObjectFile("otsdlx0002"), &error)) << error;
    Traces().clear();
  }
};

// One program makes all the calls, and each rec gives one line with its values joined by bars. The
// name "TRIPLE" finds triple, so case doesn't count, and 7 comes back as 21. The index expected
// for triple is 2 although it is declared first: counted from zero, that is its place in the order
// arrays, pick, triple, which SignaturesInXml expects too.
TEST_F(DllTest, CallsByNameIndexAndText) {
  auto lines = Lines(R"(
      res LONG
      txt STRING 80
      txt2 STRING 80
      v LONG
  )", R"P(
    id = load_dll("otsdlx0001")
    x = exec_dll_function("otsdlx0001", "TRIPLE", res, 7)
    rec(x, res)
    k = get_function(id, "triple")
    y = exec_function(id, k, res, 5)
    rec(k, y, res)
    z = exec_function(id, 0, res, 5)
    w = exec_function(9999, 1, res, 5)
    u = exec_dll_function("otsdlx0001", "none", res, 1)
    t = exec_dll_function("otsnone999", "triple", res, 1)
    rec(z, w, u, t)
    p = parse_and_exec_function("otsdlx0001", "pick(-5, 3.0, \"\"\"\")", res, txt)
    rec(p, res, txt)
    v := 12
    p = parse_and_exec_function("otsdlx0001", "triple(v)", res, txt2, 1)
    rec(p, res, txt2)
    q = parse_and_exec_function("otsdlx0001", "f(1,,2)", res)
    q2 = parse_and_exec_function("otsdlx0001", "pick(nosuch)", res)
    q3 = parse_and_exec_function("otsdlx0001", "nosuch(1)", res)
    q4 = parse_and_exec_function("otsdlx0001", "pick(1) x", res)
    q5 = parse_and_exec_function("otsdlx0001", "(1)", res)
    rec(q, q2, q3, q4, q5)
  )P");
  // A DLL that can't be found, by id or by name, gives -1, and an unknown function gives -2. A
  // faulty call text gives -3: f(1,,2) gets -3 and not -2 although there is no f, so the syntax is
  // judged before the name is looked up. The rebuilt text drops the blanks between arguments and
  // shows a variable by its value, so triple(v) with v at 12 becomes triple(12) and gives 36.
  std::vector<std::string> want = {"0|21", "2|0|15", "-2|-1|-2|-1", "0|-5|pick(-5,3.0,\"\"\"\")",
                                   "0|36|triple(12)", "-3|-3|-2|-3|-3"};
  EXPECT_EQ(lines, want) << AllMessages();
}

// Loads both DLLs plainly, then both again with 1 as the second argument, and reads the resulting
// lists from the trace. In the list marked 1, otsdlx0001 stands ahead of otsdlx0002 although it
// was loaded with 1 after it; in the list marked 0 the two stand in the order they were loaded.
TEST_F(DllTest, LoadDllOrdersTheOverloadList) {
  ntv_test::Saved<int32_t> level(vm_trace_level, 1);
  ntv_test::Saved<uint32_t> word(vm_trace_word, vm_trace_word | 0x10);
  ntv_test::Saved<void (*)(const char *)> writer(vm_trace_writer, [](const char *t) { Traces().push_back(t); });
  auto lines = Lines("", R"(
    a = load_dll("otsdlx0001")
    b = load_dll("otsdlx0002")
    c = load_dll("otsdlx0002", 1)
    d = load_dll("otsdlx0001", 1)
    f = load_dll("otsnone999", 2)
    rec(f)
  )");
  // Only the load of the missing DLL is recorded: load_dll answers 0 for it and the program goes
  // on.
  EXPECT_EQ(lines, std::vector<std::string>{"0"}) << AllMessages();
  std::string all;
  // A search from the back limited to position 0 is a test for a prefix. The matching texts are
  // joined, because the expected passages run over several lines that may come from separate
  // writes.
  for (const std::string &t : Traces())
    if (t.rfind("DLL", 0) == 0) all += t;
  EXPECT_NE(all.find("DLL --------Overload List search-order:\nDLL    --------1 otsdlx0001\nDLL    --------1 "
                     "otsdlx0002\nDLL    Load Dll otsdlx0001\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("DLL    --------0 otsdlx0001\nDLL    --------0 otsdlx0002\n"), std::string::npos) << all;
}

// The third mode, 2, is refused with a fatal error, so the program ends there: rec(3) never runs
// and just two lines come back.
TEST_F(DllTest, DebugModeBit) {
  // Replaces a built-in with one that returns the process's debug-mode field, which lets the 4GL
  // program record the bit after each change.
  builtin_install("times.close", [](int) {
    result_lval(cur_proc->dll_debug_mode);
    return BI_DONE;
  });
  auto lines = Lines("", R"(
    dbg.set.debug.mode(1)
    b = times.close()
    rec(1, b)
    dbg.set.debug.mode(0)
    b = times.close()
    rec(2, b)
    dbg.set.debug.mode(2)
    rec(3)
  )");
  EXPECT_EQ(lines, (std::vector<std::string>{"1|1", "2|0"}));
  EXPECT_TRUE(vm_test::Said("set_dll_debug_mode(2) not allowed")) << AllMessages();
}

// While the debugger's debug mode is on the bit stays as it is: the fatal error ends the program.
TEST_F(DllTest, DebugModeBitRefusedUnderTheDebugger) {
  // Starts at -1, a value the bit can't have, so that a release hook that never ran isn't taken
  // for a bit of 0. It is static because the hook's lambda captures nothing.
  static int bit = -1;
  builtin_install("times.close", [](int) {
    cur_proc->flags |= PF_DEBUG;
    return BI_DONE;
  });
  // The fatal error ends the program before it could record anything, so the bit is read from the
  // process header when the process is released.
  ntv_test::Saved<void (*)(proc_header *)> release(vm_builtins.process_release_1, [](proc_header *p) {
    bit = p->dll_debug_mode;
  });
  auto lines = Lines("", R"(
    times.close()
    dbg.set.debug.mode(1)
    rec(1)
  )");
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(bit, 0);
  EXPECT_TRUE(vm_test::Said("set_dll_debug_mode() called while debug mode on")) << AllMessages();
}

// The process selects itself by its own pid, so no second process is needed and the expected value
// is known. w is set to 0 before the last read, so the 77 recorded from it can only have come from
// the field v. A status of 2 means nothing was found, 0 means success.
TEST_F(DllTest, FieldsOfAnotherProcess) {
  // Without a selection, and a selection of a process that does not exist: nothing found.
  auto lines = Lines("v LONG\ne LONG", R"(
    brp.field("v", v)
    rec(e)
    brp.build(999999)
    rec(e)
    brp.field("v", v)
    rec(e)
    me = mypid()
    v := 77
    brp.build(me)
    rec(e)
    w := 0
    brp.field("v", w)
    rec(e, w)
  )");
  EXPECT_EQ(lines, (std::vector<std::string>{"2", "2", "2", "0", "0|77"})) << AllMessages();
}

// A request for a DLL method in a document <r><call>...</call></r>: the call's status and the
// document after it (its declaration cut off).
struct Method {
  const char *request;
  const char *status;
  const char *after;
};

TEST_F(DllTest, MethodsCalledFromXml) {
  // Builds a request around the varying method and parameter elements. The DLL name is in capitals
  // on purpose: the expected error messages show it in lower case.
  const auto ctor = [](const std::string &method, const std::string &params) {
    return "<r><call><constructor language=\"VeskDLL\"><dll>OTSDLX0001</dll>" + method + "<parameters>" + params +
           "</parameters></constructor></call></r>";
  };
  // With dt and scope="out" the return value is written into the answer, here 21 for 7. The second
  // case leaves both out, and its answer holds only an empty triple element.
  const std::string m = "<method dt=\"i4\" scope=\"out\">triple</method>";
  const std::string pick = "<method dt=\"dateTime\" scope=\"out\">pick</method>";
  // The time is one hour ahead of UTC, so 03:04:05+01:00 comes back from the LONG as 02:04:05
  // without an offset. d is asked for as inout and is returned beside the method's value; s is
  // not.
  const std::string pick_args = "<l dt=\"dateTime\">2020-01-02T03:04:05+01:00</l><d dt=\"r8\" scope=\"inout\">1.5</d><s>x</s>";
  // A successful call puts a tuple after the call element, a failed one an error element. A wrong
  // argument count or an unknown method is -2; a fault in the request itself or in an argument's
  // scope is -3. l is refused as "out" because the DLL takes it by value; only d is declared by
  // reference.
  struct Case {
    std::string request, want;
  } cases[] = {
      {ctor(m, "<n dt=\"int\">7</n>"), "0|<r><call/><tuple><old><triple><triple dt=\"i4\">21</triple></triple></old></tuple></r>"},
      {ctor("<method>triple</method>", "<n>7</n>"), "0|<r><call/><tuple><old><triple/></old></tuple></r>"},
      {ctor(pick, pick_args), "0|<r><call/><tuple><old><pick><pick dt=\"dateTime\">2020-01-02T02:04:05</pick>"
                              "<d dt=\"r8\">1.5</d></pick></old></tuple></r>"},
      {ctor(pick, "<l>1</l><d>2</d>"),
       "-2|<r><call/><error TYPE=\"Enumeration\"><elem>Illegal number of args (2) for &apos;otsdlx0001&apos;.&apos;pick&apos; expected "
       "3</elem></error></r>"},
      {ctor(pick, "<l scope=\"out\">1</l><d>2</d><s>x</s>"),
       "-3|<r><call/><error TYPE=\"Enumeration\"><elem>error with argument &apos;l&apos; in &apos;otsdlx0001&apos;.&apos;pick&apos;: scope "
       "mismatch callByRef is false</elem></error></r>"},
      {ctor("<method>none</method>", ""),
       "-2|<r><call/><error TYPE=\"Enumeration\"><elem>methodName &apos;none&apos; unknown in dll &apos;otsdlx0001&apos;</elem></error></r>"},
      {"<r><call><constructor language=\"other\"/></call></r>",
       "-3|<r><call/><error TYPE=\"Enumeration\"><elem>attribute language has wrong value (not VeskDLL)</elem></error></r>"},
      {"<r><call/></r>", "-3|<r><call/><error TYPE=\"Enumeration\"><elem>tag &lt;constructor&gt; not found</elem></error></r>"},
  };
  for (const Case &c : cases) {
    const std::string &req = c.request;
    // The program itself deletes the call's first child after the run, which is why the wanted
    // documents show an empty call element. The name ottmet matters: the request at the end of
    // this test runs without it and is refused.
    auto lines = Lines("", "d = xmlreadfromstring(" + Quoted(req) + ", d)\nq = xmlgetfirstchild(d)\n"
                           "r = xmlexecutedllmethod(q)\nc = xmlgetfirstchild(q)\nx = xmldelete(c)\n"
                           "s = xmlstring$(d)\nrec(r, s)\n",
                       "ottmet");
    ASSERT_EQ(lines.size(), 1u) << req << AllMessages();
    std::string got = lines[0];
    size_t decl = got.find("<?xml version=\"1.0\"?>");
    // 21 is the length of the XML declaration just searched for; the status and bar before it
    // stay.
    if (decl != std::string::npos) got.erase(decl, 21);
    EXPECT_EQ(got, c.want) << req;
  }
  // A caller whose name the requests refuse: -13, nothing changed.
  auto lines = Lines("", "d = xmlreadfromstring(" + Quoted(ctor(m, "<n>7</n>")) + ", d)\nq = xmlgetfirstchild(d)\n"
                         "r = xmlexecutedllmethod(q)\nk = xmlgetnumchilds(d)\nrec(r, k)\n");
  // The count of 1 shows that the root still has only its call element: a refused request gets
  // neither a tuple nor an error beside it.
  EXPECT_EQ(lines, std::vector<std::string>{"-13|1"});
}

// The conversions into a LONG argument and back into the result's text, by dt: pick(l, d, s)
// gives l back, written in the method's dt.
TEST_F(DllTest, TypedValuesThroughALongArgument) {
  // Values are cut toward zero (2.75 gives 2, -2.75 gives -2), a string gives its leading digits,
  // and 1e10, too large for a LONG, gives -2147483648. Times are moved to UTC: 23:00:00+02:00
  // becomes 21:00:00, and 03:04:05-01:00 becomes 04:04:05.
  struct Row {
    const char *dt, *in, *out;
  } rows[] = {
      {"string", "12abc", "12"},        {"i1", "-7", "-7"},          {"ui1", "200", "200"},
      {"i2", "-300", "-300"},           {"ui2", "65535", "65535"},   {"i4", "2147483647", "2147483647"},
      {"int", "42", "42"},              {"ui4", "17", "17"},         {"i8", "-1", "-1"},
      {"ui8", "5", "5"},                {"r4", "2.75", "2"},         {"r8", "-2.75", "-2"},
      {"fixed", "1e10", "-2147483648"}, {"boolean", "1", "1"},       {"date", "2020-1-2", "2020-01-02"},
      {"dateTime", "2020-01-02T03:04:05-01:00", "2020-01-02T04:04:05"},
      {"dateTime.tz", "1970-01-01T00:00:00", "1970-01-01T00:00:00"},
      {"time", "10:30", "10:30:00"},    {"time.tz", "23:00:00+02:00", "21:00:00"},
  };
  for (const Row &r : rows) {
    // The same dt stands on the method and on l, so each row tests the conversion in both
    // directions. d and s are only fillers, needed because pick refuses a request with fewer than
    // three arguments.
    std::string req = std::string("<r><call><constructor language=\"VeskDLL\"><dll>otsdlx0001</dll><method dt=\"") +
                      r.dt + "\" scope=\"out\">pick</method><parameters><l dt=\"" + r.dt + "\">" + r.in +
                      "</l><d>0</d><s/></parameters></constructor></call></r>";
    // The answer nests two elements named pick: the search finds the outer one, which stands for
    // the call, and its first child holds the returned value.
    auto lines = Lines("", "d = xmlreadfromstring(" + Quoted(req) + ", d)\nq = xmlgetfirstchild(d)\n"
                           "r = xmlexecutedllmethod(q)\nt = xmlgetrightsibling(q)\nf = xmlfindfirst(\"pick\", t)\n"
                           "g = xmlgetfirstchild(f)\nv = xmldata$(g)\nrec(r, v)\n",
                       "ottval");
    EXPECT_EQ(lines, std::vector<std::string>{std::string("0|") + r.out}) << r.dt << " " << r.in << AllMessages();
  }
}

// A DLL function that calls itself through exec_dll_function without end: the address stack's
// end is the fatal error, no frame is written past it.
TEST_F(DllTest, EndlessCallsStopAtTheAddressStack) {
  std::string error;
  // The function pushes its own DLL's name and its own name as strings, so every round goes
  // through the built-in's lookup by name and not through a direct jump.
  ASSERT_TRUE(objasm_write_file("object relno=72 flags=NAMES\ndecl again fn=again argc=0\nfunction again entry=again\n"
                                "code\n  NOP\nagain:\n  SUB_TEXT alink again\n  PUSHS \"otsdlx0003\"\n"
                                "  PUSHS \"again\"\n  JSR_P \"exec_dll_function\" 2\n  PUSHLONG 0\n  RET\n"
                                "alink:\n  SUB_LINK args= locals=\nend\n",
                                vm_test::RunInst().ObjectFile("otsdlx0003"), &error))
      << error;
  auto lines = Lines("", "r = exec_dll_function(\"otsdlx0003\", \"again\")\nrec(r)\n");
  EXPECT_TRUE(lines.empty());
  // The message is matched only up to the number, so the test doesn't depend on the size of the
  // stack.
  EXPECT_TRUE(vm_test::Said("adres_stack overflow entries > ")) << AllMessages();
}

// Faults of call texts, with array elements: each is -3 and its message (the DLL error trace); a
// sound element reference runs.
TEST_F(DllTest, CallTextFaultsName) {
  ntv_test::Saved<int32_t> level(vm_trace_level, 1);
  ntv_test::Saved<uint32_t> word(vm_trace_word, vm_trace_word | 0x10);
  ntv_test::Saved<void (*)(const char *)> writer(vm_trace_writer, [](const char *t) { Traces().push_back(t); });
  // The bounds follow from the declarations in the program below: la has 3 elements, so subscripts
  // 0 and 4 are out of range, and the strings of sa are 4 long, so a length of 5 is too.
  // 9999999999 doesn't fit a 32-bit LONG and is no valid number token.
  struct Case {
    const char *text, *message;
  } cases[] = {
      {"triple(la)", "Subscript value expected"},
      {"triple(la(4))", "Subscript out of range"},
      {"triple(la(0))", "Subscript out of range"},
      {"triple(la(1,2))", "')' expected"},
      {"pick(1, 2.0, sa(2;5))", "Length value out of range"},
      {"pick(1, 2.0, sa(2;))", "Length value expected"},
      {"triple(1 2)", "Unexpected token, expected ','"},
      {"triple(1", "')' not expected, expected ','"},
      {"triple", "'(' not expected."},
      {"triple(+)", "Unexpected token, expected INT, REAL or STR."},
      {"triple(9999999999)", "Unexpected token, expected INT, REAL or STR."},
  };
  // The program and the wanted messages grow from the same table in the same order, so a new case
  // needs only a new row.
  std::string program, want;
  for (const Case &c : cases) {
    program += std::string("r = parse_and_exec_function(\"otsdlx0001\", ") + Quoted(c.text) + ", res)\nrec(r)\n";
    want += std::string("DLL ERROR: ") + c.message + "\n";
  }
  // The sound reference takes 3 characters of an element that was never assigned, and the rebuilt
  // text shows it as an empty string.
  program += "r = parse_and_exec_function(\"otsdlx0001\", \"pick(7, 2.0, sa(2;3))\", res, txt)\nrec(r, res, txt)\n";
  auto lines = Lines("res LONG\ntxt STRING 80\nla LONG|ARRAY 3\nsa STRING|ARRAY 4 7", program);
  std::vector<std::string> want_lines(std::size(cases), "-3");
  want_lines.push_back("0|7|pick(7,2.0,\"\")");
  EXPECT_EQ(lines, want_lines) << AllMessages();
  std::string errors;
  for (const std::string &t : Traces())
    if (t.rfind("DLL ERROR: ", 0) == 0) errors += t;
  // Comparing the whole joined text also proves that each fault writes its message once and that
  // the sound call writes none.
  EXPECT_EQ(errors, want);
}

// The ORB process (the special server's first process) under older tools: each outermost call
// answers once (the rebuilt text, the return text, the status), a nested call not; a failure
// answers with its message; only DLLs the process loaded itself run.
TEST_F(DllTest, OrbCallsAnswerOnce) {
  static std::vector<std::string> answers;
  answers.clear();
  ntv_test::Saved<void (*)(const char *, const char *, int32_t)> answer(
      vm_ui.dll_answer, [](const char *text, const char *ret, int32_t status) {
        answers.push_back(std::string(text) + "|" + ret + "|" + std::to_string(status));
      });
  ntv_test::Saved<int32_t> orb(special_pid, 0);
  ntv_test::Saved<uint32_t> word(vm_trace_word, vm_trace_word | 0x400000);
  ntv_test::Saved<void (*)(const char *)> writer(vm_trace_writer, [](const char *t) { Traces().push_back(t); });
  // The pid is not known until the program runs, so the program's first statement calls this to
  // make itself the ORB process.
  builtin_install("times.close", [](int) {
    special_pid = cur_proc->pid;
    return BI_DONE;
  });
  dt_at_least_71();
  std::string tag = dt_release_tag();
  dt_set_flags("DT_07.00");
  std::string error;
  // outer calls triple of otsdlx0001 with 2 through exec_dll_function and returns the result, 6.
  // This gives one call nested in another.
  ASSERT_TRUE(objasm_write_file("object relno=72 flags=NAMES\ndecl outer fn=outer argc=0 flags=LONG\nsymbol r LONG\nsymbol x LONG\n"
                                "function outer entry=outer\ncode\n  NOP\nouter:\n  SUB_TEXT olink outer\n  PUSH x\n"
                                "  PUSHS \"otsdlx0001\"\n  PUSHS \"triple\"\n  PUSH r\n  PUSHLONG 2\n"
                                "  JSR \"exec_dll_function\" 4\n  MOVE\n  PUSH r\n  RET\nolink:\n  SUB_LINK args= locals=r,x\nend\n",
                                vm_test::RunInst().ObjectFile("otsdlx0004"), &error))
      << error;
  // otsdlx0002 exists as an object file but this program never loads it, so its call fails with
  // -1. The call of triple(4) passes no result variable, yet its value 12 is still answered.
  auto lines = Lines("res LONG\ntxt STRING 80", R"P(
    times.close()
    a = load_dll("otsdlx0001")
    b = load_dll("otsdlx0004")
    p = parse_and_exec_function("otsdlx0001", "pick(-5, 2.5, \"a\"\"b\")", res, txt)
    rec(p, res, txt)
    q = parse_and_exec_function("otsdlx0002", "triple(1)", res)
    r = parse_and_exec_function("otsdlx0001", "f(1,,2)", res)
    s = parse_and_exec_function("otsdlx0001", "triple(4)")
    t = parse_and_exec_function("otsdlx0004", "outer()", res)
    rec(q, r, s, t, res)
  )P");
  // Puts back the release tag read above, so that later tests don't run under DT_07.00.
  dt_set_flags(tag.c_str());
  EXPECT_EQ(lines, (std::vector<std::string>{"0|-5|pick(-5,2.500000000000000e+00,\"a\"\"b\")", "-1|-3|0|0|6"}))
      << AllMessages();
  // Five outermost calls give five answers. The inner call of outer would have added a second one
  // with 6. The text is empty where the program passed no variable for it.
  std::vector<std::string> want = {"pick(-5,2.500000000000000e+00,\"a\"\"b\")|-5|0", "|can't load dll|-1",
                                   "|Unexpected token, expected INT, REAL or STR.|-3", "|12|0", "|6|0"};
  EXPECT_EQ(answers, want);
  // The ORB traces: the answer of the first call, the nesting of the last.
  std::string all;
  for (const std::string &t : Traces()) all += t;
  EXPECT_NE(all.find("check_ORB_call() return[-5] args[pick(-5,2.500000000000000e+00,\"a\"\"b\")]\n"), std::string::npos)
      << all;
  size_t outer = all.rfind("dll_parse_and_exec_function() call nesting[1] pid[");
  ASSERT_NE(outer, std::string::npos) << all;
  std::string nesting;
  // Starts at the last outermost call and takes the digit after each " call nesting[", which is 14
  // characters long. The wanted 1210 reads as outer entered, triple entered inside it, then the
  // level falling back to 1 and 0. Only levels below 10 can be read this way.
  for (size_t at = all.find(" call nesting[", outer); at != std::string::npos; at = all.find(" call nesting[", at + 1))
    nesting += all.substr(at + 14, 1);
  EXPECT_EQ(nesting, "1210") << all;
}

TEST_F(DllTest, SignaturesInXml) {
  auto lines = Lines("", R"(
    d = xmldllsignature("otsdlx0001")
    s = xmlstring$(d)
    e = xmldllsignature("otsdlx0002")
    t = xmlstring$(e)
    f = xmldllsignature("otsnone999")
    rec(s, t, f)
  )");
  const std::string decl = "<?xml version=\"1.0\"?>";
  // The methods come sorted by name, not as declared. arrays has no datatype of its own because
  // its declaration gives no return type, and its dims=7 appears as the element size. d is inout
  // because of its by-reference flag. A DLL without functions still gives a document, while a
  // missing one gives 0.
  EXPECT_EQ(lines, std::vector<std::string>{
                       decl + "<DllSignature><dllName>otsdlx0001</dllName>"
                              "<MethodSignature><methodName>arrays</methodName><domain></domain><Parameter><parameterName>"
                              "sa</parameterName><scope>in</scope><datatype>string</datatype><domain></domain><arrayDepth>1"
                              "</arrayDepth><elementSize>7</elementSize></Parameter></MethodSignature>"
                              "<MethodSignature><methodName>pick</methodName>"
                              "<datatype>i4</datatype><domain></domain><Parameter><parameterName>l</parameterName><scope>in"
                              "</scope><datatype>i4</datatype><domain></domain></Parameter><Parameter><parameterName>d</"
                              "parameterName><scope>inout</scope><datatype>r8</datatype><domain></domain></Parameter>"
                              "<Parameter><parameterName>s</parameterName><scope>in</scope><datatype>string</datatype>"
                              "<domain></domain></Parameter></MethodSignature>"
                              "<MethodSignature><methodName>triple</methodName><datatype>i4</datatype><domain></domain>"
                              "<Parameter><parameterName>n</parameterName><scope>in</scope><datatype>i4</datatype><domain>"
                              "</domain></Parameter></MethodSignature></DllSignature>|" +
                       decl + "<DllSignature><dllName>otsdlx0002</dllName></DllSignature>|0"})
      << AllMessages();
  // xmllint reads the documents.
  ASSERT_EQ(lines.size(), 1u);
  std::string text = lines[0];
  // Each document ends at a bar, so the loop takes the two documents and stops at the 0 left after
  // the last bar.
  for (size_t bar; (bar = text.find('|')) != std::string::npos;) {
    std::string doc = text.substr(0, bar), path = dir_.path() + "/signature.xml";
    text.erase(0, bar + 1);
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before xmllint opens it.
    std::ofstream(path) << doc;
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0) << doc;
  }
}

}  // namespace
