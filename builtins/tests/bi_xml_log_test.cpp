// The XML process log: a process listening to its own messages, the numbering of logs and
// messages, copies for the listener, the cut of long texts.
#include <string>

#include "builtins/tests/xml_fixture.h"

namespace {

using xml_test::XmlTest;

// Every answer is written with rec, one output line per call, and the whole list is compared at
// the end. A call whose result changes therefore shows up at its own position in the list.
TEST_F(XmlTest, LogKeepsOnlyWhileListenedAndNumbersLogs) {
  auto lines = Lines("", R"(
    me = mypid()
    xmlputstringtolog(me, "before any listener")
    g = xmlgetlog(me)
    rec(g)
    a = xmlinstallloglistener(me)
    xmlputstringtolog(me, "one")
    b = xmlinstallloglistener(me)
    xmlputstringtolog(me, "two")
    g = xmlgetlog(me)
    n = xmlname$(g)
    t = xmldata$(g)
    k = xmlgetnumrightsiblings(g)
    r = xmlgetrightsibling(g)
    m = xmlname$(r)
    rec(a, b, n, t, k, m)
    h = xmlgetlog(me)
    k = xmlgetnumrightsiblings(h)
    xmlcleanuplog(me)
    t = xmldata$(g)
    rec(k, t)
    e = xmlgetlog(me)
    xmlputstringtolog(me, "three")
    g = xmlgetlog(me)
    n = xmlname$(g)
    rec(e, n)
    xmldeinstallloglistener(me)
    xmlputstringtolog(me, "four")
    g = xmlgetlog(me)
    rec(g)
  )");
  // The second install also returns 0 and keeps what is already logged, so "one" and "two" stay
  // together as mesg(1.1) and mesg(1.2). The nodes in g outlive xmlcleanuplog, which is why "one"
  // can still be read after it. The next text becomes mesg(2.1): the log number rises and the
  // message number starts again at 1.
  std::vector<std::string> want = {"0", "0|0|mesg(1.1)|one|1|mesg(1.2)", "1|one", "0|mesg(2.1)", "0"};
  EXPECT_EQ(lines, want) << AllMessages();
}

TEST_F(XmlTest, LogTextsAreCut) {
  std::string text(1500, 'x');
  auto lines = Lines("", R"(
    me = mypid()
    a = xmlinstallloglistener(me)
    xmlputstringtolog(me, )" + Quoted(text) + R"()
    g = xmlgetlog(me)
    n = xmlgetdatalength(g)
    rec(n)
  )");
  // Of the 1500 characters put, 1022 come back.
  EXPECT_EQ(lines, std::vector<std::string>{"1022"}) << AllMessages();
}

}  // namespace
