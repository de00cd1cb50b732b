// 4GL DLL calls run as programs: load_dll and the overload list's order, calls by name, by index
// and from call texts (literals, variables, the rebuilt text), the failures of each, the DLL
// debug-mode bit, and the reads of another process's variables.
#include <string>

#include "builtins/bi_dll.h"
#include "builtins/tests/xml_fixture.h"
#include "vm/vm_hooks.h"
#include "vm/vm_sched.h"

namespace {

// A DLL of two functions: pick(l, d, s) gives l back; triple(n) gives 3 n.
const char *kDll = R"(object relno=72 flags=NAMES
decl triple fn=triple argc=1
decl pick fn=pick argc=3 flags=LONG
param l flags=LONG
param d flags=DOUBLE|0x8000000
param s flags=STRING|ARRAY dims=7
symbol n LONG
symbol l LONG
symbol d DOUBLE
symbol s STRING 10
function triple entry=triple
function pick entry=pick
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
  SUB_LINK args=l,d,s locals=
end
)";

// A DLL without functions.
const char *kEmptyDll = "object relno=72 flags=NAMES\ncode\n  NOP\nend\n";

std::vector<std::string> &Traces() {
  static std::vector<std::string> t;
  return t;
}

class DllTest : public xml_test::XmlTest {
 protected:
  void SetUp() override {
    XmlTest::SetUp();
    bi_dll_install();
    bi_dll_signature_install();
    std::string error;
    ASSERT_TRUE(objasm_write_file(kDll, vm_test::RunInst().ObjectFile("otsdlx0001"), &error)) << error;
    ASSERT_TRUE(objasm_write_file(kEmptyDll, vm_test::RunInst().ObjectFile("otsdlx0002"), &error)) << error;
    Traces().clear();
  }
};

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
  std::vector<std::string> want = {"0|21", "1|0|15", "-2|-1|-2|-1", "0|-5|pick(-5,3.0,\"\"\"\")",
                                   "0|36|triple(12)", "-3|-3|-2|-3|-3"};
  EXPECT_EQ(lines, want) << AllMessages();
}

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
  EXPECT_EQ(lines, std::vector<std::string>{"0"}) << AllMessages();
  std::string all;
  for (const std::string &t : Traces())
    if (t.rfind("DLL", 0) == 0) all += t;
  EXPECT_NE(all.find("DLL --------Overload List search-order:\nDLL    --------1 otsdlx0001\nDLL    --------1 "
                     "otsdlx0002\nDLL    Load Dll otsdlx0001\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("DLL    --------0 otsdlx0001\nDLL    --------0 otsdlx0002\n"), std::string::npos) << all;
}

TEST_F(DllTest, DebugModeBit) {
  auto lines = Lines("", R"(
    dbg.set.debug.mode(1)
    rec(1)
    dbg.set.debug.mode(0)
    rec(2)
    dbg.set.debug.mode(2)
    rec(3)
  )");
  EXPECT_EQ(lines, (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(vm_test::Said("set_dll_debug_mode(2) not allowed")) << AllMessages();
}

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
  EXPECT_EQ(lines, std::vector<std::string>{
                       decl + "<DllSignature><dllName>otsdlx0001</dllName><MethodSignature><methodName>pick</methodName>"
                              "<datatype>i4</datatype><domain></domain><Parameter><parameterName>l</parameterName><scope>in"
                              "</scope><datatype>i4</datatype><domain></domain></Parameter><Parameter><parameterName>d</"
                              "parameterName><scope>inout</scope><datatype>r8</datatype><domain></domain></Parameter>"
                              "<Parameter><parameterName>s</parameterName><scope>in</scope><datatype>string</datatype>"
                              "<domain></domain><arrayDepth>1</arrayDepth><elementSize>7</elementSize></Parameter>"
                              "</MethodSignature><MethodSignature><methodName>triple</methodName><domain></domain>"
                              "</MethodSignature></DllSignature>|" +
                       decl + "<DllSignature><dllName>otsdlx0002</dllName></DllSignature>|0"})
      << AllMessages();
}

}  // namespace
