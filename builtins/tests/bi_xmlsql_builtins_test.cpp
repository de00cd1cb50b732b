// The XML-SQL built-ins as 4GL programs call them: the object gate, a request node of 0, the
// caches set up once by xmlinitsql, a refresh, and the counters into arrays.
#include "builtins/bi_xmlsql.h"
#include "builtins/bi_xmlsql_cache.h"
#include "builtins/tests/xml_fixture.h"
#include "vm/vm.h"

namespace {

class XmlSqlBuiltins : public xml_test::XmlTest {
 protected:
  void SetUp() override {
    XmlTest::SetUp();
    bi_xmlsql_install();
  }
  void TearDown() override {
    xmlsql_release_caches();
    xml_numCursors = xml_numQueries = xml_intervalCursors = xml_intervalQueries = 0;
    XmlTest::TearDown();
  }
};

TEST_F(XmlSqlBuiltins, ObjectsOutsideTheGateGetMinus13AndTouchNothing) {
  struct Case {
    const char *prefix;
    const char *zero, *request;  // results for a node of 0 and for a node without a parent
  } cases[] = {{"ottxs", "-1|1", "-1"}, {"otmxs", "-1|1", "-1"}, {"oxtxs", "-13|1", "-13"}, {"otxxs", "-13|1", "-13"}};
  for (const Case &c : cases) {
    xmlsql_release_caches();
    auto lines = Lines("", R"(
      a = xmlreadfromstring("<dataset><request/></dataset>", a)
      r = xmlexecutesql(0, 100)
      k = xmlgetnumchilds(a)
      rec(r, k)
      q = xmlexecutesql(a, 100)
      rec(q)
    )", c.prefix);
    ASSERT_EQ(lines.size(), 2u) << c.prefix << AllMessages();
    EXPECT_EQ(lines[0], c.zero) << c.prefix;
    EXPECT_EQ(lines[1], c.request) << c.prefix;
    // Refused: not even the caches were set up.
    if (std::string(c.request) == "-13") EXPECT_FALSE(xs_caches_set_up()) << c.prefix;
  }
}

TEST_F(XmlSqlBuiltins, InitOnceRefreshAndCounters) {
  auto lines = Lines(R"(
      two LONG|ARRAY 2
      four LONG|ARRAY 4
      l LONG
  )", R"(
    a = xmlinitsql(30, 20, 0, 0)
    b = xmlinitsql(5, 5, 5, 5)
    c = xmlrefreshsqlcache()
    d = xmlstatisticssqlcache(two)
    e = xmlstatisticssqlcache(four)
    f = xmlstatisticssqlcache(l)
    rec(a, b, c, d, e, f)
  )", "ottxs");
  ASSERT_EQ(lines.size(), 1u) << AllMessages();
  EXPECT_EQ(lines[0], "0|-1|0|0|0|-1");
  // The cursor pool never exceeds the query pool; the second call changed nothing.
  EXPECT_EQ(xs_cursor_pool_size(), 20);
  EXPECT_EQ(xs_query_pool_size(), 20);
}

}  // namespace
