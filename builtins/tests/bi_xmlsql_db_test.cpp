// XML-SQL requests on fixture tables (SQLite as a child and in-process, PostgreSQL): the rows of
// each query against the engine's own client, continued cursors, the 5000 rows of a request
// without one, companies, nesting to its limit, parameters, failures that leave the error element
// and no rows, the call-backs given back on every path, and the caches' pools and counters. Every
// result document is checked by xmllint.
#include <gtest/gtest.h>

// Before the older processor's codes: the engine's tree has a class of one of their names.
#include "sql/stmt/sql_roles_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/al_user.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "builtins/bi_db_trans.h"
#include "builtins/bi_java_vm.h"
#include "builtins/bi_xmlsql.h"
#include "builtins/bi_xmlsql_cache.h"
#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_ssts.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "sql/net/sql_net_client.h"
#include "sql/net/sql_schema.h"
#include "sql/sql_classic.h"
#include "sql/sql_install.h"
#include "sql/stmt/sql_stmt_cache.h"
#include "tests/pg_cluster.h"
#include "vm/vm.h"
#include "xml/xml.h"

namespace {

const char kDict[] =
    "domain xsname s clen=8\n"
    "domain xsnum l\n"
    "table xsitm100\n"
    "  column name domain=xsname\n"
    "  column num domain=xsnum\n"
    "  column grp domain=xsname\n"
    "  column Refcntd domain=xsnum\n"
    "  column Refcntu domain=xsnum\n"
    "  key 1 parts=name\n"
    "table xsgrp100\n"
    "  column grp domain=xsname\n"
    "  column title domain=xsname\n"
    "  column Refcntd domain=xsnum\n"
    "  column Refcntu domain=xsnum\n"
    "  key 1 parts=grp\n"
    "domain xsamt f digv=9 diga=2\n"
    "domain xsbig d digv=12 diga=4\n"
    "table xsflt100\n"
    "  column name domain=xsname\n"
    "  column amt domain=xsamt\n"
    "  column big domain=xsbig\n"
    "  column Refcntd domain=xsnum\n"
    "  column Refcntu domain=xsnum\n"
    "  key 1 parts=name\n"
    "table xsarr100\n"
    "  column name domain=xsname\n"
    "  column arr domain=xsnum depth=3\n"
    "  column Refcntd domain=xsnum\n"
    "  column Refcntu domain=xsnum\n"
    "  key 1 parts=name\n";

std::string Lint(const std::string &doc) {
  char path[] = "/tmp/xsdbXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "no temp file";
  FILE *f = fdopen(fd, "w");
  std::fputs(doc.c_str(), f);
  std::fclose(f);
  std::string out = ntv_test::CommandOutput(std::string("xmllint --noout ") + path + " 2>&1");
  std::remove(path);
  return out;
}

class XmlSql : public layer_test::EngineLayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    ForgetEngineState();
    // "engine:<driver>": the requests run on the SQL engine (flags 0x120), else on the older
    // query processor.
    std::string param = GetParam();
    engine_ = param.rfind("engine:", 0) == 0;
    driver_ = engine_ ? param.substr(7) : param;
    UseEngine("x", driver_.c_str());
    if (HasFatalFailure()) return;
    dd_test::Describe(kDict);
    Tabledef("*::" + driver_ + "\n");
    queryproc_install_services();
    sql_install_services();
    ASSERT_EQ(vdb_logon("tester"), 0) << ntv_test::CapturedText();
    for (const char *table : {"xsitm100", "xsgrp100", "xsarr100"}) {
      CreateTable(table, 100);
      if (HasFatalFailure()) return;
    }
    std::string rows = "INSERT INTO xsitm100_100 VALUES ";
    for (int k = 1; k <= 12; ++k) {
      char line[96];
      std::snprintf(line, sizeof line, "%s('item%02d  ',%d,'g%d      ',0,0)", k > 1 ? "," : "", k, k * 3, k % 3);
      rows += line;
    }
    ASSERT_EQ(Engine(rows), "");
    ASSERT_EQ(Engine("INSERT INTO xsgrp100_100 VALUES ('g0      ','zero    ',0,0),('g1      ','one     ',0,0),"
                     "('g2      ','two     ',0,0)"),
              "");
    ctx_ = CreateContext(0);
    xml_text_converter = nullptr;
  }
  void TearDown() override {
    for (XmlNode *d : docs_) xmlDeleteList(ctx_, nullptr, d);
    if (ctx_) DeleteContext(ctx_);
    xmlsql_release_caches();
    xml_numCursors = xml_numQueries = xml_intervalCursors = xml_intervalQueries = 0;
    vdb_classic_sql_reset();
    db_trans_reset_for_test();
    EngineLayerTest::TearDown();
    ForgetEngineState();
  }
  // The table in the company, empty.
  void CreateTable(const char *table, int16_t company) {
    int32_t trans = vdb_start_session("xsfill");
    ASSERT_GT(trans, 0);
    vdb_table *h = nullptr;
    ASSERT_EQ(vdb_open(nullptr, &h, table, company, 0, trans), 0) << table << " " << vdb_errno;
    int32_t a = 0;
    ASSERT_EQ(vdb_table_action(&a, company, h, TBL_CREATE_TABLE), 0) << table << " " << vdb_errno;
    vdb_close(h);
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, trans), 0) << vdb_errno;
    vdb_end_session(trans);
  }
  // The engine's statement cache, schemas and client hold the dictionary of the test before.
  static void ForgetEngineState() {
    SQLStmtCacheResetForTest();
    SQLNetAgentClient::DestroyInstance();
    SQLSchema::ForgetAllForTest();
  }
  // A request document; its request node.
  XmlNode *Request(const std::string &inner) {
    std::string text = "<dataset><request>" + inner + "</request></dataset>";
    char message[XML_MESSAGE_SIZE] = "";
    XmlNode *d = xmlParseBuffer(message, 1, text.data(), int32_t(text.size()), ctx_);
    EXPECT_TRUE(d) << message;
    if (!d) return nullptr;
    docs_.push_back(d);
    return xmlFindFirst("request", d);
  }
  int Run(XmlNode *request, int16_t company = 100) {
    if (!xs_caches_set_up()) xs_init_caches();
    xs_set_parse_flags(engine_ ? 0x120 : SQL_OLDER_PROCESSOR);
    XsErrors errors{ctx_};
    return xs_execute_sql(request, company, ctx_, &errors);
  }
  std::string Text(XmlNode *n) {
    std::vector<char> area(1 << 20);
    int32_t len = xmlWriteToArea(area.data(), uint32_t(area.size()), n, n, 0, nullptr);
    return len > 0 ? std::string(area.data(), size_t(len)) : "";
  }
  static std::string Data(XmlNode *parent, const char *name) {
    XmlNode *e = nullptr;
    for (XmlNode *c = parent ? xmlGetFChild(parent) : nullptr; c && !e; c = xmlGetRSib(c))
      if (xmlGetType(c) == 2 && std::strcmp(xmlGetNameValue(c), name) == 0) e = c;
    if (!e) return "";
    char area[256] = "";
    xmlGetData(sizeof area, area, e);
    return area;
  }
  // The rows of the dataset: the named fields of the element `table` of each tuple, by '|'; a
  // field "t.c" is the field c of the element t.
  std::string Rows(XmlNode *request, const char *table, std::vector<std::string> fields) {
    std::string out;
    for (XmlNode *t = xmlGetRSib(request); t; t = xmlGetRSib(t)) {
      if (std::strcmp(xmlGetNameValue(t), "tuple") != 0) continue;
      XmlNode *old = xmlGetFChild(t);
      std::string line;
      for (size_t i = 0; i < fields.size(); ++i) {
        size_t dot = fields[i].find('.');
        std::string in = dot == std::string::npos ? table : fields[i].substr(0, dot);
        XmlNode *e = old ? xmlFindFirst(in.c_str(), old) : nullptr;
        line += (i ? "|" : "") + Data(e, fields[i].substr(dot + 1).c_str());
      }
      out += line + "\n";
    }
    return out;
  }
  static std::string Sorted(const std::string &lines) {
    std::vector<std::string> v;
    for (size_t a = 0, b; (b = lines.find('\n', a)) != std::string::npos; a = b + 1) v.push_back(lines.substr(a, b - a));
    std::sort(v.begin(), v.end());
    std::string out;
    for (const std::string &l : v) out += l + "\n";
    return out;
  }
  std::string Errors(XmlNode *request) {
    XmlNode *e = xmlGetRSib(request);
    if (!e || std::strcmp(xmlGetNameValue(e), "error") != 0) return "";
    std::string out;
    for (XmlNode *c = xmlGetFChild(e); c; c = xmlGetRSib(c)) {
      char area[1024] = "";
      xmlGetData(sizeof area, area, c);
      out += std::string(area) + "\n";
    }
    return out;
  }
  std::string Doc(XmlNode *request) { return Text(xmlGetParent(request)); }
  std::string Peer(const std::string &sql) {
    std::string out = Engine(sql);
    // trailing blanks of char columns go, as the document drops them
    std::string clean;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == ' ' && (i + 1 == out.size() || out[i + 1] == ' ' || out[i + 1] == '|' || out[i + 1] == '\n')) continue;
      clean += out[i];
    }
    return clean;
  }

  XmlContext *ctx_ = nullptr;
  std::vector<XmlNode *> docs_;
  bool engine_ = false;
  std::string driver_;
};

const char kAll[] = "select xsitm100.name, xsitm100.num from xsitm100";

TEST_P(XmlSql, RowsOfQueriesAgreeWithTheEngine) {
  struct Case {
    std::string query, peer;
    std::vector<std::string> fields = {"name", "num"};
    bool ordered = true;  // else the rows compare as a multiset
  } cases[] = {
      {"select xsitm100.name, xsgrp100.title from xsitm100, xsgrp100 where xsitm100.grp = xsgrp100.grp",
       "select i.name, g.title from xsitm100_100 i, xsgrp100_100 g where i.grp = g.grp;",
       {"name", "xsgrp100.title"},
       false},
      {"select xsitm100.name, xsitm100.num from xsitm100 order by xsitm100.num desc",
       "select name, num from xsitm100_100 order by num desc;"},
      {"select xsitm100.name, xsitm100.num from xsitm100 where xsitm100.name alike 'item1%'",
       "select name, num from xsitm100_100 where name like 'item1%' order by name;"},
      {"select xsitm100.grp, count(*):n from xsitm100 group by xsitm100.grp",
       "select grp, count(*) from xsitm100_100 group by grp;",
       {"grp", "n"},
       false},  // grouping gives no order of its own (PostgreSQL hashes)
      {kAll, "select name, num from xsitm100_100 order by name;"},
      {"SELECT xsitm100.name, xsitm100.num FROM xsitm100 WHERE xsitm100.num > 20",
       "select name, num from xsitm100_100 where num > 20 order by name;"},
      {"select xsitm100.name, xsitm100.num from xsitm100 where xsitm100.name >= 'item05' and xsitm100.name &lt; 'item08'",
       "select name, num from xsitm100_100 where name >= 'item05' and name < 'item08' order by name;"},
  };
  for (const Case &c : cases) {
    XmlNode *r = Request("<constructor language='VeskSQL'><query>" + c.query + "</query></constructor>");
    ASSERT_EQ(Run(r), 0) << c.query << "\n" << Errors(r) << ntv_test::CapturedText();
    std::string rows = Rows(r, "xsitm100", c.fields), peer = Peer(c.peer);
    EXPECT_EQ(c.ordered ? rows : Sorted(rows), c.ordered ? peer : Sorted(peer)) << c.query << "\n" << Doc(r);
    EXPECT_EQ(Lint(Doc(r)), "");
  }
}

// A floating column's value has its domain's decimals on both roads (the engine's put record
// carries none of its own), as the clients round it.
TEST_P(XmlSql, FloatingColumnsTakeTheirDomainsDecimals) {
  CreateTable("xsflt100", 100);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Engine("INSERT INTO xsflt100_100 VALUES ('a       ',3.14159,1234.56789,0,0),('b       ',-2.5,0.1,0,0),"
                   "('c       ',1234.5678,-7,0,0)"),
            "");
  XmlNode *r = Request("<constructor language='VeskSQL'><query>select xsflt100.name, xsflt100.amt, xsflt100.big "
                       "from xsflt100 order by xsflt100.name</query></constructor>");
  ASSERT_EQ(Run(r), 0) << Errors(r) << ntv_test::CapturedText();
  const char *peer = driver_ == "postgres"
                         ? "select name, round(amt::numeric, 2), round(big::numeric, 4) from xsflt100_100 order by name;"
                         : "select name, printf('%.2f', amt), printf('%.4f', big) from xsflt100_100 order by name;";
  EXPECT_EQ(Rows(r, "xsflt100", {"name", "amt", "big"}), Peer(peer)) << Doc(r);
  EXPECT_EQ(Lint(Doc(r)), "");
}

TEST_P(XmlSql, ALayoutShapesEachRow) {
  XmlNode *r = Request("<constructor language='VeskSQL'><query>" + std::string(kAll) +
                       " where xsitm100.num &lt; 7</query><layout><item><xsitm100/></item></layout>"
                       "<metadata/></constructor>");
  ASSERT_EQ(Run(r), 0) << Errors(r);
  std::string doc = Doc(r);
  EXPECT_NE(doc.find("<metadata><group name=\"item\"><group name=\"xsitm100\" occurs=\"ZeroOrMore\">"
                     "<element name=\"name\" type=\"string\" length=\"8\"/><element name=\"num\" type=\"i4\"/>"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("<tuple><old><item><xsitm100><name>item01</name><num>3</num></xsitm100></item></old></tuple>"
                     "<tuple><old><item><xsitm100><name>item02</name><num>6</num></xsitm100></item></old></tuple>"
                     "</dataset>"),
            std::string::npos)
      << doc;
  EXPECT_EQ(Lint(doc), "");
}

TEST_P(XmlSql, CursorsContinueWhereTheyStopped) {
  std::string all = Peer("select name, num from xsitm100_100 order by name;");
  std::vector<std::string> lines;
  for (size_t a = 0, b; (b = all.find('\n', a)) != std::string::npos; a = b + 1) lines.push_back(all.substr(a, b - a + 1));
  ASSERT_EQ(lines.size(), 12u);
  XmlNode *r1 = Request("<constructor language='VeskSQL'><query>" + std::string(kAll) +
                        "</query><cursor numRows='5'/></constructor>");
  ASSERT_EQ(Run(r1), 0) << Errors(r1);
  EXPECT_EQ(Rows(r1, "xsitm100", {"name", "num"}), lines[0] + lines[1] + lines[2] + lines[3] + lines[4]);
  XmlNode *c1 = xmlFindFirst("cursor", r1);
  ASSERT_TRUE(xmlGetAttributeValue(c1, "id"));
  std::string id = xmlGetAttributeValue(c1, "id");
  EXPECT_STREQ(xmlGetAttributeValue(c1, "position"), "5");
  // The next page continues; the last one ends the cursor and drops its attributes.
  XmlNode *r2 = Request("<constructor language='VeskSQL'><query>" + std::string(kAll) +
                        "</query><cursor numRows='5' position='5' id='" + id + "'/></constructor>");
  ASSERT_EQ(Run(r2), 0) << Errors(r2);
  EXPECT_EQ(Rows(r2, "xsitm100", {"name", "num"}), lines[5] + lines[6] + lines[7] + lines[8] + lines[9]);
  XmlNode *c2 = xmlFindFirst("cursor", r2);
  ASSERT_TRUE(xmlGetAttributeValue(c2, "id"));  // not a new cursor: the id stays as given
  EXPECT_EQ(std::string(xmlGetAttributeValue(c2, "id")), id);
  EXPECT_STREQ(xmlGetAttributeValue(c2, "position"), "10");
  int32_t stats[4];
  xs_statistics(stats);
  EXPECT_EQ(stats[0], 1);
  EXPECT_EQ(stats[1], 1);
  XmlNode *r3 = Request("<constructor language='VeskSQL'><query>" + std::string(kAll) +
                        "</query><cursor numRows='5' position='10' id='" + id + "'/></constructor>");
  ASSERT_EQ(Run(r3), 0) << Errors(r3);
  EXPECT_EQ(Rows(r3, "xsitm100", {"name", "num"}), lines[10] + lines[11]);
  XmlNode *c3 = xmlFindFirst("cursor", r3);
  EXPECT_EQ(xmlGetAttributeValue(c3, "id"), nullptr);
  EXPECT_EQ(xmlGetAttributeValue(c3, "position"), nullptr);
  // A smaller position, another company or a number out of range start anew and skip.
  for (const std::string &cursor : {"<cursor numRows='2' position='3' id='" + id + "'/>",
                                    std::string("<cursor numRows='2' position='3' id='0'/>"),
                                    std::string("<cursor numRows='2' position='3' id='-4'/>"),
                                    std::string("<cursor numRows='2' position='3' id='99999'/>")}) {
    XmlNode *r = Request("<constructor language='VeskSQL'><query>" + std::string(kAll) + "</query>" + cursor +
                         "</constructor>");
    ASSERT_EQ(Run(r), 0) << Errors(r);
    EXPECT_EQ(Rows(r, "xsitm100", {"name", "num"}), lines[3] + lines[4]) << cursor;
  }
  xs_statistics(stats);
  EXPECT_EQ(stats[0], 5);
  // One text: parsed again for each cursor that runs beside a kept one, taken from the cache
  // once its cursor had ended.
  EXPECT_EQ(stats[2], 4);
  EXPECT_EQ(stats[3], 1);
}

// Without a cursor element a request writes at most 5000 rows. The unfinished result is kept (it
// holds its query, so the same text is parsed again for the next request), but no number was
// handed out: the next request starts at the first row again.
TEST_P(XmlSql, WithoutACursorAtMostFiveThousandRows) {
  CreateTable("xsitm100", 300);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Engine("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 5001) "
                   "INSERT INTO xsitm100_300 SELECT 'r' || (1000000 + k), k, 'g0      ', 0, 0 FROM n;"),
            "");
  ASSERT_EQ(Peer("select count(*) from xsitm100_300;"), "5001\n");
  auto tuples = [](XmlNode *request) {
    int n = 0;
    for (XmlNode *t = xmlGetRSib(request); t; t = xmlGetRSib(t)) n += std::strcmp(xmlGetNameValue(t), "tuple") == 0;
    return n;
  };
  std::string first;
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    XmlNode *r = Request("<constructor language='VeskSQL'><query>" + std::string(kAll) + "</query></constructor>");
    ASSERT_EQ(Run(r, 300), 0) << Errors(r);
    EXPECT_EQ(tuples(r), 5000);
    EXPECT_EQ(xmlFindFirst("cursor", xmlGetParent(r)), nullptr);
    std::string rows = Rows(r, "xsitm100", {"name", "num"});
    if (call == 1) {
      first = rows;
      EXPECT_EQ(Lint(Doc(r)), "");
    } else {
      EXPECT_EQ(rows, first);
    }
    int32_t stats[4];
    xs_statistics(stats);
    EXPECT_EQ(stats[0], call);  // opened
    EXPECT_EQ(stats[1], 0);     // none continued
    EXPECT_EQ(stats[2], call);  // the kept cursor's query is busy: parsed again
    EXPECT_EQ(stats[3], 0);
  }
  EXPECT_EQ(Sorted(first), Peer("select name, num from xsitm100_300 order by name limit 5000;"));
}

// The request runs in its company: another company's table gives its own rows. A kept number
// presented in another company or with another text starts a new cursor there that skips
// `position` rows; the kept cursor still continues in its own company and text.
TEST_P(XmlSql, AnotherCompanyOrTextStartsANewCursor) {
  CreateTable("xsitm100", 200);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Engine("INSERT INTO xsitm100_200 VALUES ('other01 ',101,'g1      ',0,0),('other02 ',102,'g1      ',0,0),"
                   "('other03 ',103,'g1      ',0,0),('other04 ',104,'g1      ',0,0),('other05 ',105,'g1      ',0,0)"),
            "");
  auto request = [&](const std::string &where, const std::string &cursor) {
    return Request("<constructor language='VeskSQL'><query>" + std::string(kAll) + where + "</query>" + cursor +
                   "</constructor>");
  };
  XmlNode *kept = request("", "<cursor numRows='2'/>");
  ASSERT_EQ(Run(kept, 100), 0) << Errors(kept);
  EXPECT_EQ(Rows(kept, "xsitm100", {"name", "num"}), Peer("select name, num from xsitm100_100 order by name limit 2;"));
  std::string id = xmlGetAttributeValue(xmlFindFirst("cursor", kept), "id");
  const std::string again = "<cursor numRows='2' position='2' id='" + id + "'/>";
  XmlNode *other = request("", again);
  ASSERT_EQ(Run(other, 200), 0) << Errors(other);
  EXPECT_EQ(Rows(other, "xsitm100", {"name", "num"}),
            Peer("select name, num from xsitm100_200 order by name limit 2 offset 2;"));
  const char *other_id = xmlGetAttributeValue(xmlFindFirst("cursor", other), "id");
  ASSERT_TRUE(other_id);
  EXPECT_NE(std::string(other_id), id);  // a new cursor: its own number
  XmlNode *text = request(" where xsitm100.num &gt; 10", again);
  ASSERT_EQ(Run(text, 100), 0) << Errors(text);
  EXPECT_EQ(Rows(text, "xsitm100", {"name", "num"}),
            Peer("select name, num from xsitm100_100 where num > 10 order by name limit 2 offset 2;"));
  int32_t stats[4];
  xs_statistics(stats);
  EXPECT_EQ(stats[0], 3);
  EXPECT_EQ(stats[1], 0);
  XmlNode *on = request("", again);
  ASSERT_EQ(Run(on, 100), 0) << Errors(on);
  EXPECT_EQ(Rows(on, "xsitm100", {"name", "num"}),
            Peer("select name, num from xsitm100_100 order by name limit 2 offset 2;"));
  xs_statistics(stats);
  EXPECT_EQ(stats[0], 3);
  EXPECT_EQ(stats[1], 1);
}

TEST_P(XmlSql, ParametersBindByName) {
  XmlNode *r = Request("<constructor language='VeskSQL'><query>" + std::string(kAll) +
                       " where xsitm100.num &gt;= :Low and xsitm100.grp = :g</query>"
                       "<parameters><Low dt='i4'>10</Low><g>g1</g></parameters></constructor>");
  ASSERT_EQ(Run(r), 0) << Errors(r);
  EXPECT_EQ(Rows(r, "xsitm100", {"name", "num"}),
            Peer("select name, num from xsitm100_100 where num >= 10 and rtrim(grp) = 'g1' order by name;"));
  // Same values continue the cursor; other values start a new one that skips `position` rows.
  auto page = [&](int low, const std::string &cursor) {
    return Request("<constructor language='VeskSQL'><query>" + std::string(kAll) +
                   " where xsitm100.num &gt;= :low</query><parameters><low dt='i4'>" + std::to_string(low) +
                   "</low></parameters>" + cursor + "</constructor>");
  };
  XmlNode *p1 = page(10, "<cursor numRows='2'/>");
  ASSERT_EQ(Run(p1), 0) << Errors(p1);
  std::string id = xmlGetAttributeValue(xmlFindFirst("cursor", p1), "id");
  XmlNode *p2 = page(10, "<cursor numRows='2' position='2' id='" + id + "'/>");
  ASSERT_EQ(Run(p2), 0) << Errors(p2);
  EXPECT_EQ(Rows(p2, "xsitm100", {"num"}), "18\n21\n");
  XmlNode *p3 = page(20, "<cursor numRows='2' position='4' id='" + id + "'/>");
  ASSERT_EQ(Run(p3), 0) << Errors(p3);
  EXPECT_EQ(Rows(p3, "xsitm100", {"num"}), Peer("select num from xsitm100_100 where num >= 20 order by name "
                                                "limit 2 offset 4;"));
  int32_t stats[4];
  xs_statistics(stats);
  EXPECT_EQ(stats[1], 1);
  EXPECT_EQ(stats[0], 3);

  XmlNode *u = Request("<constructor language='VeskSQL'><query>" + std::string(kAll) +
                       " where xsitm100.num &gt;= :low</query><parameters><low dt='bogus'>1</low></parameters>"
                       "</constructor>");
  EXPECT_EQ(Run(u), -1);
  EXPECT_EQ(Errors(u), "Error: in setting parameters (-2)\n");
}

TEST_P(XmlSql, FailuresLeaveTheErrorAndNoRows) {
  struct Case {
    std::string inner, error;  // the first line of the error element
  } cases[] = {
      {"<constructor language='VeskSQL'><query>select xsitm100.name from xsitm100 where</query></constructor>",
       "Error on line"},
      {"<constructor language='VeskSQL'><query>select xsnone99.name from xsnone99</query></constructor>", ""},
      {"<constructor language='VeskSQL'><query>" + std::string(kAll) + " for update</query></constructor>",
       "FOR UPDATE on xsitm100.name not allowed"},
      {"<constructor language='VeskSQL'><query>" + std::string(kAll) +
           "</query><parameterlist><p/></parameterlist><cursor parameterIndex='1'/></constructor>",
       "ParameterIndex out of parameterList"},
      {"<constructor language='VeskSQL'><query>" + std::string(kAll) + "</query><cursor position='40' numRows='1'/>"
       "</constructor>",
       "End Of Set encountered before cursor start location found"},
  };
  for (const Case &c : cases) {
    QpFunction before[4];
    int codes[4] = {SQL_FUNC_ERROR, SQL_CRT_EXTVAR, SQL_GET_EXTVAR, SQL_PUT_EXTVAR};
    for (int i = 0; i < 4; ++i) before[i] = sql_init_func(codes[i], nullptr), sql_init_func(codes[i], before[i]);
    XmlNode *r = Request(c.inner);
    EXPECT_EQ(Run(r), -1) << c.inner;
    std::string errors = Errors(r);
    EXPECT_EQ(errors.rfind(c.error, 0), 0u) << errors;
    EXPECT_FALSE(errors.empty()) << c.inner;
    std::string doc = Doc(r);
    EXPECT_EQ(doc.find("<tuple"), std::string::npos) << doc;
    EXPECT_EQ(Lint(doc), "");
    for (int i = 0; i < 4; ++i) {
      QpFunction now = sql_init_func(codes[i], nullptr);
      sql_init_func(codes[i], now);
      EXPECT_EQ(reinterpret_cast<void *>(now), reinterpret_cast<void *>(before[i])) << c.inner << " code " << codes[i];
    }
  }
}

// A user whose roles give no read of xsitm100: its request finds no rows (the driver adds the
// roles' permission expression to every read), the table the roles let it read gives its rows.
// The roles reach the drivers when they attach, so the layer lets its servers go first.
TEST_P(XmlSql, ATableTheRolesRefuseGivesNoRows) {
  std::string dir = root_ + "/lib/roles/db/r";
  ASSERT_TRUE(std::filesystem::create_directories(dir));
  ntv_test::WriteFile(dir + "/reader", "reader\nxsgrp100:*:R\n");
  struct AsUser {
    char *roles = al_user_env().roles;
    // The engine keeps the roles' conditions for the life of the process: the user changes here.
    AsUser() {
      al_user_env().usertype = 'U';
      al_user_env().roles = const_cast<char *>("reader");
      SQLRolesCacheInstance().Clear();
    }
    ~AsUser() {
      al_user_env().usertype = 'S';
      al_user_env().roles = roles;
      db_roles_reset_for_test();
      SQLRolesCacheInstance().Clear();
    }
  } as_user;
  xmlsql_release_caches();
  vdb_classic_sql_reset();
  ASSERT_EQ(vdb_logoff(), 0) << vdb_errno;  // the servers go; the next request attaches them again
  ASSERT_EQ(load_db_roles(), 0) << ntv_test::CapturedText();
  XmlNode *refused = Request("<constructor language='VeskSQL'><query>" + std::string(kAll) + "</query></constructor>");
  ASSERT_EQ(Run(refused), 0) << Errors(refused) << ntv_test::CapturedText();
  std::string doc = Doc(refused);
  EXPECT_EQ(doc.find("<tuple"), std::string::npos) << doc;
  EXPECT_EQ(Lint(doc), "");
  XmlNode *allowed = Request(
      "<constructor language='VeskSQL'><query>select xsgrp100.grp, xsgrp100.title from xsgrp100</query></constructor>");
  ASSERT_EQ(Run(allowed), 0) << Errors(allowed) << ntv_test::CapturedText();
  EXPECT_EQ(Rows(allowed, "xsgrp100", {"grp", "title"}), Peer("select grp, title from xsgrp100_100 order by grp;"));
}

TEST_P(XmlSql, PoolsAndTheirReclaim) {
  xml_numCursors = 3;
  xml_numQueries = 2;
  ASSERT_EQ(xs_init_caches(), 0);
  EXPECT_EQ(xs_cursor_pool_size(), 2);
  EXPECT_EQ(xs_query_pool_size(), 2);
  // Two kept cursors fill the pool; a third request reclaims the older, whose number then
  // starts anew.
  std::vector<std::string> ids;
  for (const char *where : {" where xsitm100.num > 1", " where xsitm100.num > 2", " where xsitm100.num > 4"}) {
    XmlNode *r = Request("<constructor language='VeskSQL'><query>" + std::string(kAll) + where +
                         "</query><cursor numRows='1'/></constructor>");
    ASSERT_EQ(Run(r), 0) << Errors(r);
    ids.push_back(xmlGetAttributeValue(xmlFindFirst("cursor", r), "id"));
  }
  EXPECT_EQ(ids[2], ids[0]);
  XmlNode *r = Request("<constructor language='VeskSQL'><query>" + std::string(kAll) +
                       " where xsitm100.num > 1</query><cursor numRows='1' position='1' id='" + ids[0] +
                       "'/></constructor>");
  ASSERT_EQ(Run(r), 0) << Errors(r);
  EXPECT_EQ(Rows(r, "xsitm100", {"name"}), "item02\n");
  int32_t stats[4];
  xs_statistics(stats);
  EXPECT_EQ(stats[1], 0);  // the reclaimed number did not continue
  // A sweep right after the set-up frees nothing: the kept cursor still continues. One past the
  // interval frees it: its number starts anew.
  xs_sweep_caches();
  XmlNode *kept = Request("<constructor language='VeskSQL'><query>" + std::string(kAll) +
                          " where xsitm100.num > 4</query><cursor numRows='1' position='1' id='" + ids[2] +
                          "'/></constructor>");
  ASSERT_EQ(Run(kept), 0) << Errors(kept);
  xs_statistics(stats);
  EXPECT_EQ(stats[1], 1);
  xs_set_now(int64_t(std::time(nullptr)) + 4000);
  xs_sweep_caches();
  XmlNode *again = Request("<constructor language='VeskSQL'><query>" + std::string(kAll) +
                           " where xsitm100.num > 4</query><cursor numRows='1' position='2' id='" + ids[2] +
                           "'/></constructor>");
  ASSERT_EQ(Run(again), 0) << Errors(again);
  xs_statistics(stats);
  EXPECT_EQ(stats[1], 1);
  EXPECT_EQ(Rows(again, "xsitm100", {"num"}), Peer("select num from xsitm100_100 where num > 4 order by name "
                                                   "limit 1 offset 2;"));
}

// A nested constructor runs once per outer row, bound from the row by dd; its rows go into the
// element of the reference's parent.
TEST_P(XmlSql, NestedConstructorsRunPerRow) {
  XmlNode *r = Request(
      "<constructor language='VeskSQL'><query>select xsgrp100.grp, xsgrp100.title from xsgrp100</query>"
      "<layout><xsgrp100><items type='constructor' href='#items'/></xsgrp100></layout>"
      "<constructor language='VeskSQL' id='items'><query>select xsitm100.name from xsitm100 where xsitm100.grp = :g"
      "</query><layout><xsitm100/></layout><parameters><g dd='xsgrp100.grp'/></parameters></constructor>"
      "</constructor>");
  ASSERT_EQ(Run(r), 0) << Errors(r);
  std::string doc = Doc(r);
  EXPECT_EQ(Lint(doc), "");
  // Per group: its items, as the engine gives them.
  for (const char *g : {"g0", "g1", "g2"}) {
    std::string names = Peer(std::string("select name from xsitm100_100 where rtrim(grp) = '") + g + "' order by name;");
    std::string want;
    for (size_t a = 0, b; (b = names.find('\n', a)) != std::string::npos; a = b + 1)
      want += "<xsitm100><name>" + names.substr(a, b - a) + "</name></xsitm100>";
    size_t at = doc.find("<grp>" + std::string(g) + "</grp>");
    ASSERT_NE(at, std::string::npos) << doc;
    size_t after = doc.find("</title>", at) + 8;
    EXPECT_EQ(doc.substr(after, want.size() + 11), want + "</xsgrp100>") << g << "\n" << doc;
  }
  // With metadata the nested cursor is made before the first row and described in its place.
  XmlNode *m = Request(
      "<constructor language='VeskSQL'><query>select xsgrp100.grp, xsgrp100.title from xsgrp100</query>"
      "<layout><xsgrp100><items type='constructor' href='#items'/></xsgrp100></layout><metadata/>"
      "<constructor language='VeskSQL' id='items'><query>select xsitm100.name from xsitm100 where xsitm100.grp = :g"
      "</query><layout><xsitm100/></layout><parameters><g dd='xsgrp100.grp'/></parameters></constructor>"
      "</constructor>");
  ASSERT_EQ(Run(m), 0) << Errors(m);
  std::string described = Doc(m);
  EXPECT_NE(described.find("<metadata><group name=\"xsgrp100\"><group name=\"xsitm100\" occurs=\"ZeroOrMore\">"
                           "<element name=\"name\" type=\"string\" length=\"8\"/></group>"
                           "<element name=\"grp\" type=\"string\" length=\"8\"/>"
                           "<element name=\"title\" type=\"string\" length=\"8\"/></group></metadata>"),
            std::string::npos)
      << described;
  EXPECT_EQ(described.substr(described.find("<tuple>")), doc.substr(doc.find("<tuple>")));
  // A reference to no constructor fails the request.
  XmlNode *bad = Request("<constructor language='VeskSQL'><query>select xsgrp100.grp from xsgrp100</query>"
                         "<layout><xsgrp100><items type='constructor' href='#none'/></xsgrp100></layout></constructor>");
  EXPECT_EQ(Run(bad), -1);
  EXPECT_EQ(Errors(bad), "Can't find constructor with href 'none'\n");
}

// A request whose constructors nest `levels` deep below the main one: each level one row (the
// group g1's title) and a reference to the next level.
std::string NestedRequest(int levels) {
  auto reference = [](int level) { return "<n type='constructor' href='#c" + std::to_string(level) + "'/>"; };
  std::string text = "<constructor language='VeskSQL'><query>select xsgrp100.grp from xsgrp100 where xsgrp100.grp = "
                     "'g1'</query><layout><xsgrp100>" + reference(1) + "</xsgrp100></layout>";
  for (int level = 1; level <= levels; ++level)
    text += "<constructor language='VeskSQL' id='c" + std::to_string(level) +
            "'><query>select xsgrp100.title from xsgrp100 where xsgrp100.grp = 'g1'</query><layout><xsgrp100>" +
            (level < levels ? reference(level + 1) : "") + "</xsgrp100></layout></constructor>";
  return text + "</constructor>";
}

// Constructors nest to 16 levels below the main one, each level a cursor of the pool of its own;
// a 17th level fails the request. A pool too small for the levels fails it too, and every cursor
// the request took is back in the pool afterwards.
TEST_P(XmlSql, NestingToSixteenLevels) {
  XmlNode *deepest = Request(NestedRequest(16));
  ASSERT_EQ(Run(deepest), 0) << Errors(deepest);
  std::string want = "<tuple><old><xsgrp100><grp>g1</grp>";
  for (int level = 1; level <= 16; ++level) want += "<xsgrp100><title>one</title>";
  for (int level = 0; level <= 16; ++level) want += "</xsgrp100>";
  want += "</old></tuple></dataset>";
  std::string doc = Doc(deepest);
  EXPECT_NE(doc.find(want), std::string::npos) << doc;
  EXPECT_EQ(Lint(doc), "");
  XmlNode *beyond = Request(NestedRequest(17));
  EXPECT_EQ(Run(beyond), -1);
  EXPECT_EQ(Errors(beyond), "Exceed nesting limit of 16\n");
  EXPECT_EQ(Doc(beyond).find("<tuple"), std::string::npos) << Doc(beyond);

  xmlsql_release_caches();
  xml_numCursors = 8;
  xml_numQueries = 40;
  ASSERT_EQ(xs_init_caches(), 0);
  XmlNode *crowded = Request(NestedRequest(16));
  EXPECT_EQ(Run(crowded), -1);
  EXPECT_EQ(Errors(crowded).rfind("NewCursor() failed\n", 0), 0u) << Errors(crowded);
  EXPECT_EQ(Doc(crowded).find("<tuple"), std::string::npos) << Doc(crowded);
  XmlNode *fits = Request(NestedRequest(7));
  ASSERT_EQ(Run(fits), 0) << Errors(fits);
  EXPECT_EQ(Rows(fits, "xsgrp100", {"grp"}), "g1\n");
}

std::vector<std::string> &TraceLines() {
  static std::vector<std::string> lines;
  return lines;
}

TEST_P(XmlSql, TraceLinesUnderTheJavaDebugOption) {
  TraceLines().clear();
  auto saved_writer = java_trace_writer;
  java_trace_writer = [](const char *text) { TraceLines().push_back(text); };
  vsh_debug_flags |= DBG_JVMI;
  XmlNode *r = Request("<constructor language='VeskSQL'><query>" + std::string(kAll) +
                       " where xsitm100.num &lt; :n</query><parameters><n dt='i4'>10</n></parameters></constructor>");
  int rc = Run(r, 100);
  vsh_debug_flags &= ~uint32_t(DBG_JVMI);
  java_trace_writer = saved_writer;
  ASSERT_EQ(rc, 0) << Errors(r);
  std::string all;
  for (const std::string &l : TraceLines()) all += l;
  for (const char *want : {"XML-SQL: Bound long variable n to: 10\n",
                           "XML-SQL: Query to execute is: select xsitm100.name, xsitm100.num from xsitm100 where "
                           "xsitm100.num < :n\n",
                           "XML-SQL: Query executed in company: 100\n", "XML-SQL: Retrieved 3 number of rows\n"})
    EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
}

// The metadata of arrays (dims), of an aliased select item (the column it is selected from) and of
// a subscripted column (its element's type and arrayIndex); the subscript is no part of the
// element the value goes into. The older processor's grammar has no subscripts.
TEST_P(XmlSql, MetadataOfArraysAliasesAndSubscripts) {
  ASSERT_EQ(Engine("INSERT INTO xsarr100_100 VALUES ('a1      ',1,5,3,0,0),('a2      ',0,0,0,0,0)"), "");
  struct Case {
    std::string query, metadata, rows;
  } cases[] = {
      {"select xsarr100.name, xsarr100.arr from xsarr100",
       "<group name=\"xsarr100\"><element name=\"name\" type=\"string\" length=\"8\"/>"
       "<element name=\"arr\" type=\"i4\" dims=\"3\"/></group>",
       "<tuple><old><xsarr100><name>a1</name><arr><e0>1</e0><e1>5</e1><e2>3</e2></arr></xsarr100></old></tuple>"
       "<tuple><old><xsarr100><name>a2</name><arr/></xsarr100></old></tuple>"},
      {"select xsitm100.name, xsitm100.num:total from xsitm100 where xsitm100.num &lt; 7",
       "<group name=\"xsitm100\"><element name=\"name\" type=\"string\" length=\"8\"/>"
       "<element name=\"total\" type=\"i4\"/></group>",
       "<tuple><old><xsitm100><total>3</total><name>item01</name></xsitm100></old></tuple>"
       "<tuple><old><xsitm100><total>6</total><name>item02</name></xsitm100></old></tuple>"},
      // A bare column is taken from the first table of the from-list.
      {"select xsitm100.name, num:total from xsitm100 where xsitm100.num &lt; 7",
       "<group name=\"xsitm100\"><element name=\"name\" type=\"string\" length=\"8\"/>"
       "<element name=\"total\" type=\"i4\"/></group>",
       "<tuple><old><xsitm100><total>3</total><name>item01</name></xsitm100></old></tuple>"
       "<tuple><old><xsitm100><total>6</total><name>item02</name></xsitm100></old></tuple>"},
      {"select xsarr100.name, xsarr100.arr(2) from xsarr100",
       engine_ ? "<group name=\"xsarr100\"><element name=\"name\" type=\"string\" length=\"8\"/>"
                 "<element name=\"xsarr100.arr\" type=\"i4\" arrayIndex=\"2\"/></group>"
               : "",
       "<tuple><old><xsarr100><xsarr100.arr>5</xsarr100.arr><name>a1</name></xsarr100></old></tuple>"
       "<tuple><old><xsarr100><xsarr100.arr/><name>a2</name></xsarr100></old></tuple>"},
  };
  for (const Case &c : cases) {
    std::string layout = c.query.find(" xsitm100") != std::string::npos ? "<xsitm100><total type='alias'/></xsitm100>"
                                                                        : "<xsarr100/>";
    XmlNode *r = Request("<constructor language='VeskSQL'><query>" + c.query + "</query><layout>" + layout +
                         "</layout><metadata/></constructor>");
    int rc = Run(r);
    std::string doc = Doc(r);
    EXPECT_EQ(Lint(doc), "");
    if (c.metadata.empty()) {
      EXPECT_EQ(rc, -1) << doc;
      EXPECT_EQ(Errors(r).rfind("Error on line 1: ", 0), 0u) << doc;
      continue;
    }
    ASSERT_EQ(rc, 0) << Errors(r);
    EXPECT_NE(doc.find("<metadata>" + c.metadata + "</metadata>" + c.rows + "</dataset>"), std::string::npos)
        << c.query << "\n" << doc;
    // The same request again takes the query from the cache: the rows are the same, and so is the
    // metadata (a subscript included).
    XmlNode *again = Request("<constructor language='VeskSQL'><query>" + c.query + "</query><layout>" + layout +
                             "</layout></constructor>");
    ASSERT_EQ(Run(again), 0) << Errors(again);
    EXPECT_NE(Doc(again).find("</request>" + c.rows + "</dataset>"), std::string::npos) << Doc(again);
    XmlNode *described = Request("<constructor language='VeskSQL'><query>" + c.query + "</query><layout>" + layout +
                                 "</layout><metadata/></constructor>");
    ASSERT_EQ(Run(described), 0) << Errors(described);
    EXPECT_NE(Doc(described).find("<metadata>" + c.metadata + "</metadata>" + c.rows + "</dataset>"),
              std::string::npos)
        << Doc(described);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, XmlSql,
                         ::testing::Values("sqlite", "sqlitelib", "postgres", "engine:sqlite", "engine:sqlitelib",
                                           "engine:postgres"));

}  // namespace
