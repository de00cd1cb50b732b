// 10,000 rows of a two-table query through XML-SQL requests (the cursor continued in pages of
// 500, the result document built) beside the same query through SQLite's C API on the same
// database file, in the same run: once on the older query processor, once on the SQL engine. The
// database layer runs the SQLite driver in-process.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "builtins/bi_db_trans.h"
#include "builtins/bi_xmlsql.h"
#include "builtins/bi_xmlsql_cache.h"
#include "dbc/tests/layer_fixture.h"
#include "dbc/vdb_actions.h"
#include "queryproc/qp.h"
#include "sql/sql_classic.h"
#include "sql/sql_install.h"
#include "xml/xml.h"

namespace {

// Times one join of 10,000 items with 10 groups over three roads and prints seconds, microseconds
// per row and two ratios. The tables are created through the database layer, then filled over a
// separate SQLite connection to the same file, so each side must commit before the other reads.
// The lambda in main pages through the XML requests once per flag value, and a plain prepared
// statement then supplies the time both ratios divide by. The exit status is 0 only when all three
// roads delivered exactly 10,000 rows.
const char kDict[] =
    "domain xsname s clen=8\n"
    "domain xsnum l\n"
    "table xsitm100\n  column name domain=xsname\n  column num domain=xsnum\n  column grp domain=xsname\n"
    "  column Refcntd domain=xsnum\n  column Refcntu domain=xsnum\n  key 1 parts=name\n"
    "table xsgrp100\n  column grp domain=xsname\n  column title domain=xsname\n"
    "  column Refcntd domain=xsnum\n  column Refcntu domain=xsnum\n  key 1 parts=grp\n";

// Lets main use the test fixture without a test runner: the empty TestBody makes the type
// instantiable, and the using declarations make the fixture's steps callable from outside. SetUp
// must run before the database layer is used, and TearDown after logoff.
struct Bench : layer_test::LayerTest {
  void TestBody() override {}
  using LayerTest::SetUp;
  using LayerTest::TearDown;
  using LayerTest::Tabledef;
  std::string Root() const { return root_; }
};

// Measured on the steady clock, so an adjustment of the system time during a run cannot distort
// the result.
double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main() {
  constexpr int kRows = 10000, kPage = 500;
  Bench b;
  b.SetUp();
  dd_test::Describe(kDict);
  b.Tabledef("*::sqlitelib\n");
  queryproc_install_services();
  sql_install_services();
  // The comma expression prints the message and still returns 1.
  if (vdb_logon("bench") != 0) return std::fprintf(stderr, "logon failed\n"), 1;
  int32_t trans = vdb_start_session("xsfill");
  for (const char *table : {"xsitm100", "xsgrp100"}) {
    vdb_table *h = nullptr;
    int32_t a = 0;
    if (vdb_open(nullptr, &h, table, 100, 0, trans) != 0 || vdb_table_action(&a, 100, h, TBL_CREATE_TABLE) != 0)
      return std::fprintf(stderr, "create %s failed\n", table), 1;
    vdb_close(h);
  }
  // Commits the created tables before the second connection opens the file and inserts into them.
  vdb_transaction_action(TRANS_COMMIT, trans);
  std::string file = b.Root() + "/db/ntv.sqlite";
  sqlite3 *db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return 1;
  // One transaction around all the inserts spares SQLite a commit for each of the 10,010 rows.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int g = 0; g < 10; ++g) {
    char sql[128];
    // Group codes are padded to the domain's 8 characters, exactly as in the item rows below,
    // because the join compares these texts. A single digit keeps that width, so g must stay below
    // 10.
    std::snprintf(sql, sizeof sql, "INSERT INTO xsgrp100_100 VALUES ('g%d      ','title%d ',0,0)", g, g);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  }
  for (int k = 0; k < kRows; ++k) {
    char sql[160];
    // For k = 12 this gives name i0000012, num 13 and group g2, so each group owns 1,000 items and
    // each item matches exactly one group.
    std::snprintf(sql, sizeof sql, "INSERT INTO xsitm100_100 VALUES ('i%07d',%d,'g%d      ',0,0)", k, k + 1, k % 10);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

  XmlContext *ctx = CreateContext(0);
  xml_text_converter = nullptr;
  const std::string query =
      "select xsitm100.name, xsitm100.num, xsgrp100.title from xsitm100, xsgrp100 where xsitm100.grp = xsgrp100.grp";
  // The pages of one road (the classic interface's flags): seconds, or -1 when a request fails.
  auto pages = [&](int flags, int *written) -> double {
    // The caches are set up before the clock starts and released after it is read, so neither step
    // counts in the time.
    xs_init_caches();
    xs_set_parse_flags(flags);
    auto start = std::chrono::steady_clock::now();
    *written = 0;
    std::string id = "0";
    // Positions run 0, 500, up to 10000, at most 21 requests: twenty full pages cover the rows,
    // and one more leaves room for a request that only finds the end.
    for (int position = 0; position < kRows + kPage; position += kPage) {
      std::string text = "<dataset><request><constructor language='VeskSQL'><query>" + query +
                         "</query><cursor numRows='" + std::to_string(kPage) + "' position='" +
                         std::to_string(position) + "' id='" + id + "'/></constructor></request></dataset>";
      char message[XML_MESSAGE_SIZE];
      XmlNode *d = xmlParseBuffer(message, 1, text.data(), int32_t(text.size()), ctx);
      XmlNode *r = xmlFindFirst("request", d);
      XsErrors errors{ctx};
      if (xs_execute_sql(r, 100, ctx, &errors) != 0) {
        std::fprintf(stderr, "request failed at %d (flags %#x)\n", position, unsigned(flags));
        return -1;
      }
      // The result tuples are counted as the right siblings of the request node.
      for (XmlNode *t = xmlGetRSib(r); t; t = xmlGetRSib(t)) ++*written;
      // The identifier handed back goes into the next request to continue the same cursor. It is
      // copied into a string before the document holding it is deleted.
      if (const char *n = xmlGetAttributeValue(xmlFindFirst("cursor", r), "id")) id = n;
      // A cursor without a position attribute ends the paging.
      bool more = xmlGetAttributeValue(xmlFindFirst("cursor", r), "position") != nullptr;
      xmlDeleteList(ctx, nullptr, d);
      if (!more) break;
    }
    double seconds = Seconds(start);
    xmlsql_release_caches();
    return seconds;
  };
  int written = 0, written_engine = 0;
  double xs = pages(SQL_OLDER_PROCESSOR, &written);
  double engine = pages(0x120, &written_engine);
  if (xs < 0 || engine < 0) return 1;
  auto start = std::chrono::steady_clock::now();

  // Preparing and finalizing the statement fall inside the measured time, as parsing and deleting
  // the documents do for the XML roads.
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db,
                     "select i.name, i.num, g.title from xsitm100_100 i, xsgrp100_100 g where i.grp = g.grp order by "
                     "i.name",
                     -1, &st, nullptr);
  int peer = 0;
  long sum = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // Reads all three columns so that this side also fetches its values; printing the sum keeps
    // the reads in use.
    sum += long(sqlite3_column_bytes(st, 0)) + sqlite3_column_int(st, 1) + sqlite3_column_bytes(st, 2);
    ++peer;
  }
  sqlite3_finalize(st);
  double lite = Seconds(start);
  std::printf("xmlexecutesql, older processor: %d rows (%d tuples) in %.3f s, %.2f us/row\n", kRows, written, xs,
              xs * 1e6 / kRows);
  std::printf("xmlexecutesql, SQL engine:     %d rows (%d tuples) in %.3f s, %.2f us/row\n", kRows, written_engine,
              engine, engine * 1e6 / kRows);
  std::printf("sqlite3 C API: %d rows in %.3f s, %.2f us/row (checksum %ld)\n", peer, lite, lite * 1e6 / peer, sum);
  std::printf("ratio: older %.1fx, engine %.1fx\n", xs / lite, engine / lite);
  sqlite3_close(db);
  DeleteContext(ctx);
  vdb_logoff();
  b.TearDown();
  return written == kRows && written_engine == kRows && peer == kRows ? 0 : 1;
}
