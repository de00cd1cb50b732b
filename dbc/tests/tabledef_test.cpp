// Driver selection: lines of lib/tabledef (conditions, patterns, companies, specifications and
// the audit part), the server groups and read driver of a table, the audit server with
// lib/audit_hosts, the specified server of vdb_driver and the client identity.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "base/al_path.h"
#include "base/al_socket.h"
#include "base/services.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_tabledef.h"
#include "dbcommon/audit_cols.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

namespace {

// All tests work on process-wide state: the tabledef entries, the audit columns, the resolver, the
// debug word. Setup and teardown therefore both clear it, so no test sees the servers of the one
// before. A test writes its configuration into the scratch directory, asks a lookup and compares
// names, error numbers or logged lines.
class Tabledef : public ::testing::Test {
 protected:
  void SetUp() override {
    td_reset_for_test();
    td_set_resolver_for_test(
        [](const char *name) -> uint32_t { return std::string(name) == "thishost" ? htonl(0x7f000001) : 0; });
    audit_cols_reset();
    al_set_vse_dir(vse_.path().c_str());
    ntv_test::CaptureLog();
  }
  void TearDown() override {
    ntv_test::StopCapturingLog();
    td_reset_for_test();
    td_set_resolver_for_test(nullptr);
    audit_cols_reset();
    // DebugOptionPrintsTheLookup sets this word. Clearing it here also covers a test that stopped
    // at a failed ASSERT, since teardown still runs then.
    vsh_debug_flags = 0;
  }
  // The file name ends in the release text, the same suffix that MissingFileFailsEveryLookup
  // expects in the open error.
  void Write(const std::string &text) {
    ntv_test::WriteFile(vse_.file(std::string("lib/tabledef") + al_release_text()), text);
  }
  // The groups of a table as "name|alt&name...", or "fail <vdb_errno>".
  std::string Groups(const char *table, int company) {
    TdServerList list;
    // Cleared first, so that the number in a "fail" answer comes from this lookup and not from an
    // earlier one.
    vdb_errno = 0;
    if (get_table_servers(table, company, &list) != 0) return "fail " + std::to_string(vdb_errno);
    std::string out;
    for (int i = 0; i < list.count; i++) {
      if (i) out += '&';
      // The outer loop steps through the groups, this one through the alternatives of a group by
      // next_alt. Only names are printed: a server given as "sqlite(x)" shows as "sqlite".
      for (const TdNode *n = list.groups[i]; n; n = n->next_alt) {
        if (n != list.groups[i]) out += '|';
        out += n->server->name;
      }
    }
    return out;
  }
  ntv_test::ScratchVse vse_;
};

// Each text parses into the entries shown ("patterns:companies:groups" per entry).
TEST_F(Tabledef, LinesParseIntoEntries) {
  // A prefix in braces limits a line: {other} drops its line, {foo, vesk} keeps it. Colons and
  // ampersands inside parentheses separate nothing, as in path=a:b&c. The optional fourth field is
  // about auditing: N adds nothing, Y adds the group "audit", and another word is taken as a host,
  // so auhost(x) becomes auhost!audit(x).
  struct Case {
    const char *text, *entries;
  } cases[] = {
      {"# comment\n\n*::sqlite\n", "*::sqlite\n"},
      {"{vesk}ttadv::sqlite\n{other}ttaad::postgres\n{foo, vesk}tccom::pg\n", "ttadv::sqlite\ntccom::pg\n"},
      {"*::dbhost!sqlite\n", "*::dbhost!sqlite\n"},
      {"*::thishost!sqlite\n", "*::sqlite\n"},  // this machine, not named in the remote-login settings
      {"*::sqlite + (a=1,b='x,y','c')\n", "*::sqlite+(a=1,b=x,y,c)\n"},
      {"*::sqlite(a)|postgres & sqlite(b)\n", "*::sqlite(a)|postgres&sqlite(b)\n"},
      {"*::sqlite(path=a:b&c)\n", "*::sqlite(path=a:b&c)\n"},
      {"ttadv:000,100:postgres:N\n", "ttadv:000,100:postgres\n"},
      {"ttadv::postgres:Y\n", "ttadv::postgres&audit\n"},
      {"ttadv::postgres:auhost(x)\n", "ttadv::postgres&auhost!audit(x)\n"},
      {"*::sqlite & audit\n", "*::sqlite&audit\n"},
  };
  for (const Case &c : cases) {
    // Each case starts from an empty state, so the expected entries are those of its own text
    // alone.
    td_reset_for_test();
    EXPECT_EQ(td_parse_for_test(c.text), c.entries) << c.text;
  }
  // The arguments are kept with 0x01 between them.
  td_reset_for_test();
  td_parse_for_test("*::sqlite(a=1,b='x,y')\n");
  EXPECT_NE(td_server_list_dump().find("server 'sqlite' specs 'a=1,b=x,y'"), std::string::npos);
}

TEST_F(Tabledef, ShortLineIsReportedAndLaterLinesStillCount) {
  // "ttaad:postgres" has only two fields. It costs just its own entry, and the message counts
  // lines from 1.
  EXPECT_EQ(td_parse_for_test("ttadv::sqlite\nttaad:postgres\ntccom::postgres\n"), "ttadv::sqlite\ntccom::postgres\n");
  EXPECT_TRUE(ntv_test::LogHolds("test line 2: fewer than three fields; line skipped")) << ntv_test::CapturedText();
}

TEST_F(Tabledef, SameSpecificationOnTwoLinesIsOneRecord) {
  // Four servers are written here, but sqlite(x) appears twice without a mark and shares one
  // record. The "+" of the last line makes a record of its own, although name and argument are the
  // same.
  td_parse_for_test("ttadv::sqlite(x)\ntccom::sqlite(x)|sqlite(y)\nttaad::sqlite+(x)\n");
  std::string dump = td_server_list_dump();
  int records = 0;
  // Stepping one past each match lets the next search find the following record instead of the
  // same one again.
  for (size_t p = 0; (p = dump.find("server 'sqlite'", p)) != std::string::npos; p++) records++;
  EXPECT_EQ(records, 3) << dump;  // (x), (y) and the read driver (x)+
}

TEST_F(Tabledef, TablesAndCompaniesSelectTheEntry) {
  // The company list must fit as well as the table: ttadv304 in company 10 falls through both
  // ttadv lines to the last one. It also passes "ttad:*", so a four-letter pattern does not act as
  // a prefix of ttadv304. Company -1 fits a line whatever companies it lists, which is why
  // ttadv304 gets postgres304 although that line names 100 only.
  Write("ttadv304:100:postgres304\n"
        "ttadv:000,100:postgresadv\n"
        "ttad:*:postgresshort\n"
        "tccom::postgresall\n"
        "xx*::nothing\n"
        "*:*:postgresrest\n");
  struct Case {
    const char *table;
    int company;
    const char *groups;
  } cases[] = {
      {"ttadv304", 100, "postgres304"},  {"ttadv304", 0, "postgresadv"},  {"ttadv999", 100, "postgresadv"},
      {"ttadv304", 10, "postgresrest"},  {"ttaad100", 0, "postgresrest"},  {"tccom001", 555, "postgresall"},
      {"tccom001", -1, "postgresall"},   {"ttadv304", -1, "postgres304"},
  };
  for (const Case &c : cases) EXPECT_EQ(Groups(c.table, c.company), c.groups) << c.table << " " << c.company;
}

TEST_F(Tabledef, GroupsAlternativesAndLimits) {
  // The limit is tried from both sides: tcmcs has ten groups, sqlite0 to sqlite9, and is accepted,
  // while tccom has eleven and fails. Alternatives stay within their group, so the ttadv line
  // makes two groups of three servers.
  Write("ttadv::sqlite_a|sqlite_b&sqlite_c\n"
        "tccom::sqlite0&sqlite1&sqlite2&sqlite3&sqlite4&sqlite5&sqlite6&sqlite7&sqlite8&sqlite9&sqlite10\n"
        "tcmcs::sqlite0&sqlite1&sqlite2&sqlite3&sqlite4&sqlite5&sqlite6&sqlite7&sqlite8&sqlite9\n");
  EXPECT_EQ(Groups("ttadv001", 1), "sqlite_a|sqlite_b&sqlite_c");
  EXPECT_EQ(Groups("tcmcs001", 1), "sqlite0&sqlite1&sqlite2&sqlite3&sqlite4&sqlite5&sqlite6&sqlite7&sqlite8&sqlite9");
  EXPECT_EQ(Groups("tccom001", 1), "fail 505");
  EXPECT_TRUE(ntv_test::LogHolds("More than 10 servers defined for table tccom001 compnr 1"));
  EXPECT_TRUE(ntv_test::LogHolds("could not read tabledef for ttccom001001"));
  // No line fits tfgld, and there is no catch-all line. The error number is again 505, so only the
  // log tells this case from too many servers.
  EXPECT_EQ(Groups("tfgld001", 7), "fail 505");
  EXPECT_TRUE(ntv_test::LogHolds("no server defined for 'tfgld001007', cannot start driver"));
}

TEST_F(Tabledef, MissingFileFailsEveryLookup) {
  EXPECT_EQ(Groups("ttadv001", 1), "fail 505");
  EXPECT_TRUE(ntv_test::LogHolds("lib/tabledef" + std::string(al_release_text()) + " open error"));
}

TEST_F(Tabledef, ReadDriverIsTheLastMarkedGroupElseTheFirstNonAudit) {
  // The mark "+" wins over position: ttadv reads from its second group. Without a mark the first
  // group that is no audit server is taken, so tccom skips its leading audit. A table with nothing
  // but an audit server has no read driver, and the lookup returns null.
  Write("ttadv::sqlitefirst&sqlitesecond+&sqlitethird\n"
        "tccom::audit&sqlitefirst&sqlitesecond\n"
        "tcmcs::audit\n");
  EXPECT_STREQ(get_read_server("ttadv001", 1)->name, "sqlitesecond");
  EXPECT_STREQ(get_read_server("tccom001", 1)->name, "sqlitefirst");
  EXPECT_EQ(get_read_server("tcmcs001", 1), nullptr);
  EXPECT_TRUE(ntv_test::LogHolds("No ReadDriver defined for 'tcmcs001001'"));
  EXPECT_STREQ(get_read_server_all_companies("ttadv001")->name, "sqlitesecond");
}

TEST_F(Tabledef, ReadServerForAllCompaniesNeedsOneAnswer) {
  // Both ttadv lines are unmarked and lead to different servers, so there is no common answer and
  // the result is null. For tccom the marks lead to postgresa in both companies, although it
  // stands first in one line and second in the other.
  Write("ttadv:100:postgresa\n"
        "ttadv:200:postgresb\n"
        "tccom:100:postgresa+&postgresb\n"
        "tccom:200:postgresc&postgresa+\n");
  EXPECT_EQ(get_read_server_all_companies("ttadv001"), nullptr);
  EXPECT_STREQ(get_read_server_all_companies("tccom001")->name, "postgresa");
}

TEST_F(Tabledef, ServerListsDiffer) {
  Write("ttadv::postgresa|postgresb\n"
        "tccom::postgresa|postgresb\n"
        "tcmcs::postgresa\n"
        "tfgld::postgresa|postgresb+\n"
        "tdsls::postgresa(x)|postgresb\n");
  // The lists compared are the read groups with their alternatives. Equal names in equal order
  // give 0; a missing alternative, a "+" on one of them or an argument such as (x) each give 1.
  auto read = [](const char *t) { return get_read_driver(t, 1); };
  EXPECT_EQ(server_lists_differ(read("ttadv001"), read("tccom001")), 0);
  EXPECT_EQ(server_lists_differ(read("ttadv001"), read("tcmcs001")), 1);
  EXPECT_EQ(server_lists_differ(read("ttadv001"), read("tfgld001")), 1);
  EXPECT_EQ(server_lists_differ(read("ttadv001"), read("tdsls001")), 1);
}

TEST_F(Tabledef, UnknownTypeWithHostIsDroppedWithItsMessage) {
  // Only the unknown alternative goes. The group survives with postgres, so the lookup still
  // succeeds.
  Write("ttadv::somehost!mystery|postgres\n");
  EXPECT_EQ(Groups("ttadv001", 1), "postgres");
  EXPECT_TRUE(ntv_test::LogHolds("Unknown driver type: somehost!mystery"));
}

TEST_F(Tabledef, AuditServerFromTheLineOrPerTable) {
  Write("ttadv::postgres:Y\n"
        "tccom::postgres:auhost\n"
        "ttaud::postgres:Y\n"
        "tcmcs::postgres&audit:N\n");
  // The fourth field only adds: the N of tcmcs does not take away the audit group written out in
  // its line.
  EXPECT_EQ(Groups("ttadv001", 1), "postgres&audit");
  EXPECT_EQ(Groups("tccom001", 1), "postgres&auhost!audit");
  EXPECT_EQ(Groups("ttaud110", 1), "postgres");  // an audit table has no audit server
  EXPECT_EQ(Groups("tcmcs001", 1), "postgres&audit");
  std::string hosts;
  ASSERT_EQ(get_audit_hosts(1, "tccom001", &hosts), 0);
  EXPECT_EQ(hosts, "auhost");
  ASSERT_EQ(get_audit_hosts(1, "ttadv001", &hosts), 0);
  // An audit server without a host is reported as "localhost".
  EXPECT_EQ(hosts, "localhost");

  // With column auditing in force the line's audit parts are ignored and the audit server of the
  // company's host is added to the tables audited for that company.
  td_reset_for_test();
  ntv_test::WriteFile(vse_.file("lib/audit_cols"), "ttadv:100:A\n");
  ntv_test::WriteFile(vse_.file("lib/audit_hosts"), "*:defhost\n100,101:host100\n");
  ASSERT_EQ(audit_cols_load(), 0);
  // Company 100 is both audited for ttadv and mapped to host100. Company 200 would have defhost
  // but is not audited, so it gets no audit server, and tcmcs loses even the group written in its
  // line.
  EXPECT_EQ(Groups("ttadv001", 100), "postgres&host100!audit");
  EXPECT_EQ(Groups("ttadv001", 200), "postgres");
  EXPECT_EQ(Groups("tcmcs001", 100), "postgres");
  vdb_disable_audit();
  // The same question as before the switch now gets another answer, so switching auditing off also
  // counts for tables already looked up.
  EXPECT_EQ(Groups("ttadv001", 100), "postgres");
}

TEST_F(Tabledef, AuditHostsFile) {
  // A company may be listed twice if the host is the same, as in the last case. Two different
  // hosts for one company make the whole file fail, as do a missing colon, 1000 and 1x.
  struct Case {
    const char *text;
    int company;
    const char *host;  // null: none; "fail": the reading fails
    const char *message;
  } cases[] = {
      {"*:defhost\n100,101:host100\n", 100, "host100", nullptr},
      {"*:defhost\n100,101:host100\n", 5, "defhost", nullptr},
      {"100:host100\n", 5, nullptr, nullptr},
      {"100 host100\n", 100, "fail", "Colon missing; format must be <compnrs>:<hostname>"},
      {"1000:h\n", 100, "fail", "Invalid compnr 1000; format must be <compnrs>:<hostname>"},
      {"1x:h\n", 100, "fail", "Invalid compnr 1x; format must be <compnrs>:<hostname>"},
      {"100:ha\n5,100:hb\n", 100, "fail", "Conflicting hostnames for compnr 100 (ha and hb)"},
      {"100:ha\n100:ha\n", 100, "ha", nullptr},
  };
  for (const Case &c : cases) {
    td_reset_for_test();
    ntv_test::CaptureLog();
    ntv_test::WriteFile(vse_.file("lib/audit_hosts"), c.text);
    const char *host = nullptr;
    int rc = audit_host(c.company, &host);
    // A null host is turned into empty text first, because a std::string must not be built from a
    // null pointer.
    if (std::string(c.host ? c.host : "") == "fail") {
      EXPECT_EQ(rc, -1) << c.text;
      // The failure is lasting: a second call must not return a host from a file that was refused.
      EXPECT_EQ(audit_host(c.company, &host), -1) << "asked again";
    } else {
      ASSERT_EQ(rc, 0) << c.text;
      // EXPECT_STREQ takes two null pointers as equal, which covers the company without a host.
      EXPECT_STREQ(host, c.host) << c.text;
    }
    if (c.message) {
      EXPECT_TRUE(ntv_test::LogHolds(c.message)) << c.text << ntv_test::CapturedText();
    }
  }
}

TEST_F(Tabledef, SpecifiedServerServesEveryTable) {
  Write("ttadv::postgres\n");
  // The specification replaces the file's lines: ttadv no longer gets postgres, and zzzzz999,
  // which no line names, is served too. A second specification is refused and leaves the first in
  // force.
  ASSERT_EQ(server_spec("sqlite(x)|postgres"), 0);
  EXPECT_EQ(Groups("ttadv001", 1), "sqlite|postgres");
  EXPECT_EQ(Groups("zzzzz999", 999), "sqlite|postgres");
  EXPECT_EQ(server_spec("postgres"), -1);
  EXPECT_TRUE(ntv_test::LogHolds("Can't redefine server ('postgres' ignored)"));
  EXPECT_EQ(Groups("ttadv001", 1), "sqlite|postgres");
}

TEST_F(Tabledef, DebugOptionPrintsTheLookup) {
  Write("ttadv::sqlite(a,b)\n");
  vsh_debug_flags = 0x20;
  testing::internal::CaptureStderr();
  ASSERT_EQ(Groups("ttadv001", 7), "sqlite");
  std::string err = testing::internal::GetCapturedStderr();
  // The compared text ends at "0x" because the addresses after it differ from run to run. The
  // table is shown with its company in three digits, 001 followed by 007.
  EXPECT_NE(err.find("Driver(s) for ttadv001007, total 1:\n[0] dr_type 'sqlite' specs 'a,b' (type 020 addr 0x"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("---------- start global server list -------------\nserver 'sqlite' specs 'a,b' server 0x"),
            std::string::npos);
  EXPECT_NE(err.find("--------------- end server list -----------------\n"), std::string::npos);
}

TEST_F(Tabledef, ClientIdentity) {
  {
    ntv_test::SavedEnv rem("VSE_REM");
    unsetenv("VSE_REM");
    char host[128] = "";
    al_gethostname(host);
    std::string expected = std::string(al_vse_dir()) + "@" + host + " ";
    // The cast matters: tolower is undefined for a negative char, which a path or host name could
    // hold where char is signed.
    for (char &c : expected) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string(client_identity()).substr(0, expected.size()), expected);
  }
  td_reset_for_test();
  // VSE_REM is used as given, with the capital of "Vse" kept, where the identity made from
  // directory and host is in lower case. The 19 characters are the value and the blank after it;
  // the rest is not compared.
  ntv_test::SavedEnv rem("VSE_REM", "otherhost!/opt/Vse");
  EXPECT_EQ(std::string(client_identity()).substr(0, 19), "otherhost!/opt/Vse ");
}

}  // namespace
