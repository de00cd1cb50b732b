// The "processinfo" document of a stopped process: the tree, the parts of the mask, breakpoints
// and sources, symbols in byte order, values as text and Base64 (xmllint reads every document,
// base64 -d gives the value back).
#include <gtest/gtest.h>

#include <cstring>

#include "builtins/bi_xml_answers.h"
#include "debugger/dbg_info.h"
#include "debugger/tests/dbg_fixture.h"
#include "tests/test_util.h"
#include "xml/xml.h"

namespace {

using dbg_test::Step;

class InfoTest : public dbg_test::DebuggerTest {
 protected:
  // The document as a file; xmllint must read it.
  std::string Written(XmlNode *root, const std::string &name) {
    std::vector<char> area(1 << 20);
    int32_t n = xmlTssWriteMemory(area.data(), uint32_t(area.size()), root, root, 0);
    EXPECT_GT(n, 0);
    std::string path = dir_.file(name);
    ntv_test::WriteFile(path, std::string(area.data(), size_t(n > 0 ? n : 0)));
    EXPECT_EQ(ntv_test::CommandOutput("xmllint --noout " + path + " 2>&1; echo $?"), "0\n");
    return path;
  }
  std::string XPath(const std::string &path, const std::string &expr) {
    std::string out = ntv_test::CommandOutput("xmllint --xpath '" + expr + "' " + path + " 2>/dev/null");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  ntv_test::TempDir dir_;
};

TEST_F(InfoTest, AStoppedProcessIsDescribedWhole) {
  std::string all, one, running, normal;
  Step prepare = [](proc_header *t) {
    dbg_set_session(t);
    function_break_set("sub");
    line_break_set("step.4gl", 11);
    line_break_set("other.4gl", 3);
    int code;
    EXPECT_NE(trace_set("counter", 1, "5", nullptr, 0, &code), nullptr);
    EXPECT_NE(trace_set("x", 0, "", "step.4gl", 11, &code), nullptr);
    EXPECT_NE(expression_break_set("counter = 9"), nullptr);
    // A title with a byte that is no XML character: Base64 only.
    vm_symbol *title = sym_lookup(t->regs.proc_externs, "title");
    std::memcpy(title->contents, "a<b&\x01", 5);
    return dbg_continue(t, 1, 1, 0) == 1;  // on to sub's first line (its breakpoint)
  };
  int32_t target_parent = 0, driver_parent = 0;
  Step describe = [&](proc_header *t) {
    target_parent = t->ppid;
    driver_parent = driver_->ppid;
    dbg_info_request r;
    r.mask = 0x7FF;
    r.stack_depth = 1;
    all = Written(dbg_process_info(r, builtins_xml_context()), "all.xml");
    r.pid = t->pid;
    one = Written(dbg_process_info(r, builtins_xml_context()), "one.xml");
    EXPECT_EQ(dbg_continue(t, 1, 1, 0), 1);
    running = Written(dbg_process_info(r, builtins_xml_context()), "running.xml");
    r.pid = driver_->pid;
    normal = Written(dbg_process_info(r, builtins_xml_context()), "normal.xml");
    return true;
  };
  EXPECT_EQ(Debug({prepare, describe}), (std::vector<std::string>{"1", "10", "11"}));
  std::string pid = std::to_string(dbg_test::Drive().target);
  std::string me = "/processinfo//process[@id=\"" + pid + "\"]";
  EXPECT_EQ(XPath(one, "string(/processinfo/@process)"), pid);
  EXPECT_EQ(XPath(one, "string(/processinfo/process/@status)"), "broken");
  EXPECT_EQ(XPath(running, "string(/processinfo/process/@status)"), "debugged");
  EXPECT_EQ(XPath(running, "count(//stacktrace)"), "0");
  // Not attached: id, name and status only (and its parent, sitting under the root).
  EXPECT_EQ(XPath(normal, "count(/processinfo/process/@*)"), driver_parent ? "4" : "3");
  EXPECT_EQ(XPath(normal, "count(/processinfo/process/*)"), "0");
  EXPECT_EQ(XPath(normal, "string(/processinfo/process/@status)"), "normal");
  // The stack: one frame (the depth asked), sub at line 10.
  EXPECT_EQ(XPath(one, "count(//stackframe)"), "1");
  EXPECT_EQ(XPath(one, "string(//stackframe/@name)") + XPath(one, "string(//stackframe/@line)"), "sub10");
  EXPECT_EQ(XPath(one, "string(//stackframe/argument/@name)"), "x");
  // Breakpoints and sources.
  EXPECT_EQ(XPath(one, "string(//functionbreak/@status)"), "resolved");
  EXPECT_EQ(XPath(one, "string(//expression/@name)"), "counter = 9");
  EXPECT_EQ(XPath(one, "string(//trace[@name=\"counter\"]/@status)") + XPath(one, "string(//trace/@halt)") +
                XPath(one, "string(//trace/@check_value)"),
            "resolvedyes5");
  EXPECT_EQ(XPath(one, "string(//trace[@name=\"x\"]/@sourcefile)"), "step.4gl");
  EXPECT_EQ(XPath(one, "string(//sourcefile[@status=\"resolved\"]/linebreak/@line)"), "11");
  EXPECT_EQ(XPath(one, "string(//sourcefile[@status=\"pending\"]/@name)"), "other.4gl");
  // The external symbols in byte order of their names, the title's value in Base64 only.
  std::string order = ntv_test::CommandOutput("xmllint --xpath '//external_symbols/symbol/@name' " + one +
                                              " | tr ' ' '\\n' | grep . ");
  std::string sorted = ntv_test::CommandOutput("xmllint --xpath '//external_symbols/symbol/@name' " + one +
                                               " | tr ' ' '\\n' | grep . | LC_ALL=C sort");
  EXPECT_EQ(order, sorted);
  std::string title = "//external_symbols/symbol[@name=\"title\"]";
  EXPECT_EQ(XPath(one, "count(" + title + "/value[@format=\"string\"])"), "0");
  EXPECT_EQ(ntv_test::CommandOutput("xmllint --xpath 'string(" + title + "/value[@format=\"base64\"])' " + one +
                                    " | base64 -d | od -An -c | tr -s ' '"),
            " a < b & 001\n");
  std::string counter = "//external_symbols/symbol[@name=\"counter\"]";
  EXPECT_EQ(XPath(one, "string(" + counter + "/value[@format=\"long\"])"), "1");
  EXPECT_EQ(XPath(one, "string(" + counter + "/@type)"), "long");
  EXPECT_EQ(XPath(one, "string(//symbol[@name=\"grid\"]/dimensions/@size)"), "2");
  // Directly under the root, with a "parent" only for a process that has one.
  EXPECT_EQ(XPath(one, "count(/processinfo/process)"), "1");
  EXPECT_EQ(XPath(one, "string(/processinfo/process/@parent)"), target_parent ? std::to_string(target_parent) : "");
  EXPECT_EQ(XPath(all, "count(" + me + ")"), "1");
}

TEST_F(InfoTest, ChildrenSitInsideTheirParents) {
  // A child made by the debugged process: attached with it, and inside its element.
  std::string doc;
  Step child = [&](proc_header *t) {
    proc_header *keep = cur_proc;
    vm_registers saved = vm_regs;
    cur_proc->regs = vm_regs;
    cur_proc = t;
    vm_regs = t->regs;
    proc_header *c = StartText(dbg_test::kSpinProgram, Fresh("otsspn"));
    t->regs = vm_regs;
    cur_proc = keep;
    vm_regs = saved;
    EXPECT_NE(c, nullptr);
    if (!c) return false;
    EXPECT_EQ(c->ppid, t->pid);
    EXPECT_TRUE(dbg_is_remote(c));
    dbg_info_request r;
    doc = Written(dbg_process_info(r, builtins_xml_context()), "tree.xml");
    std::string path = "//process[@id=\"" + std::to_string(t->pid) + "\"]/process[@id=\"" + std::to_string(c->pid) + "\"]";
    EXPECT_EQ(XPath(doc, "count(" + path + ")"), "1");
    EXPECT_EQ(XPath(doc, "count(" + path + "/@parent)"), "0");
    r.pid = c->pid;
    doc = Written(dbg_process_info(r, builtins_xml_context()), "child.xml");
    EXPECT_EQ(XPath(doc, "string(/processinfo/process/@parent)"), std::to_string(t->pid));
    end_process(c, 1);
    return true;
  };
  Debug({child});
}

}  // namespace
