// The Oracle layer in process over the fake client library: the binding's tables and client
// releases, the time-out string, the settings and column limits, the error mapping, logons with
// their warnings and refusals, and the character-set check.
#include <string>
#include <vector>

#include "setup/tests/ora_layer.h"
#include "tests/captured_log.h"

namespace {

using ora_test::OraLayer;

// Walks the table up to the entry with a null name, which ends it. Each name gets a trailing
// space, so the expected strings end in a space too.
std::string Names(const OciEntry *table, bool required_only = false) {
  std::string out;
  for (const OciEntry *e = table; e->name; e++)
    if (!required_only || e->required) out += std::string(e->name) + " ";
  return out;
}

// The names are compared as one joined string, so a row added, removed or moved in the first table
// fails the test. Of the second table only the required rows are compared, in their order; a
// change to its optional rows passes unnoticed here.
TEST(OciTables, KeepTheirRowsOrderAndRequiredFlags) {
  EXPECT_EQ(Names(oci_entry_table()),
            "OCIEnvNlsCreate OCINlsEnvironmentVariableGet OCITerminate OCIEnvCreate OCIHandleAlloc OCIHandleFree "
            "OCIServerAttach OCIServerDetach OCISessionBegin OCISessionEnd OCIStmtPrepare OCIBindByName "
            "OCIStmtExecute OCIDefineByPos OCIDescriptorAlloc OCIDescriptorFree OCIIntervalGetDaySecond "
            "OCIIntervalSetDaySecond OCIStmtFetch OCITransStart OCITransCommit OCITransRollback OCIErrorGet "
            "OCIBreak OCIServerVersion OCIAttrGet OCIAttrSet vsnnum OCIConnectionPoolCreate OCIPing "
            "OCIClientVersion ");
  std::string optional;
  for (const OciEntry *e = oci_entry_table(); e->name; e++)
    if (!e->required) optional += std::string(e->name) + " ";
  EXPECT_EQ(optional, "OCIEnvNlsCreate OCINlsEnvironmentVariableGet vsnnum OCIConnectionPoolCreate OCIPing "
                      "OCIClientVersion ");
  EXPECT_EQ(Names(oci7_entry_table(), true),
            "ocom obreak oclose oexn oopen oerhms ofen obndrn obndrv ologof olog oparse orol ocan odefin ");
}

TEST_F(OraLayer, TheLibraryLoadsByAbsolutePathAndTellsItsRelease) {
  struct Case {
    std::string library;
    int result;
    std::string version, message;
  } cases[] = {
      {FAKE_OCI_FULL, 0, "10.2.0.1.0", ""},
      {FAKE_OCI_92, 0, "9.2.0.0.0", ""},
      {FAKE_OCI_NOBREAK, -1, "", "\nMissing symbols in Shared Oracle library"},
      {dir_.file("none/libclntsh.so"), -1, "", "\nCould not load shared Oracle library\npath = " + dir_.file("none") +
                                                   "\nlibrary = libclntsh.so"},
      {"libclntsh.so", -1, "", "\nCould not load shared Oracle library"},  // no search path
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.library);
    ntv_test::CapturedLogBlocks log;
    Set("oci_library", c.library);
    // Cleared for each case because failing cases follow one another: a 510 left by the previous
    // one would otherwise satisfy the check below.
    dbs_errno = 0;
    EXPECT_EQ(oci_load_library(), c.result);
    if (c.result == 0) {
      // The release is held as five integers, so 10, 2, 0, 1, 0 is joined to 10.2.0.1.0 for the
      // comparison.
      const int *v = oci_client_version;
      EXPECT_EQ(std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                    std::to_string(v[3]) + "." + std::to_string(v[4]),
                c.version);
    } else {
      EXPECT_EQ(dbs_errno, 510);
      // The expected message is only a part of the block's text, and other blocks may be logged as
      // well, so any block with the right keyword that contains it will do.
      bool found = false;
      for (const ntv_test::CapturedBlock &b : log.blocks())
        if (b.keyword == "OCI error" && b.text.find(c.message) != std::string::npos) found = true;
      EXPECT_TRUE(found) << c.message;
      // OCIBreak is not among the optional names listed in the table test, so its absence makes
      // the whole load fail. The log must also name the library and the symbol.
      if (c.library == FAKE_OCI_NOBREAK) {
        found = false;
        for (const ntv_test::CapturedBlock &b : log.blocks())
          if (b.text.find(", library = libfake_oci_nobreak.so\nMissing symbol: OCIBreak") != std::string::npos) found = true;
        EXPECT_TRUE(found);
      }
    }
    // Drops the loaded library and its state, so that the next case really loads its own.
    oci_reset_for_test();
  }
}

// The line must begin with Oracle, not just contain it: "Personal Oracle9i Release 9.2.0.1.0" is
// passed over and the second line gives 9.2.0.7.0. The number may follow Release or Version, and
// parts after the fifth are dropped, so 11.2.0.4.0.1.2 becomes 11.2.0.4.0.
TEST(ServerVersion, IsReadFromTheLineThatBeginsWithOracle) {
  struct Case {
    const char *text, *version;
  } cases[] = {
      {"Oracle Database 10g Release 10.2.0.1.0 - Production\nWith the Partitioning option", "10.2.0.1.0"},
      {"Personal Oracle9i Release 9.2.0.1.0\nOracle9i Enterprise Edition Release 9.2.0.7.0 - Production",
       "9.2.0.7.0"},
      {"Oracle7 Server Version 7.3.4.0.0 - Production", "7.3.4.0.0"},
      {"Oracle Database 11g Release 11.2.0.4.0.1.2 - 64bit", "11.2.0.4.0"},
      {"PostgreSQL 15", "1.2.3.4.5"},  // unchanged
  };
  for (const Case &c : cases) {
    // Five distinct non-zero values, so that a text without a matching line can be seen to leave
    // the array untouched rather than zeroed.
    int v[5] = {1, 2, 3, 4, 5};
    oci_read_server_version(c.text, v);
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d.%d", v[0], v[1], v[2], v[3], v[4]);
    EXPECT_STREQ(text, c.version) << c.text;
  }
}

// Three outcomes are told apart. A malformed string such as {1,x} changes nothing, not even the
// entry for its valid 1. A well-formed string with a value out of range warns about that index,
// here [1], while the 5s at indexes 2 and 3 still arrive. Text without an opening brace, such as
// 10, is ignored without a warning.
TEST_F(OraLayer, TimeoutStringsSetTheValuesOrKeepTheDefaults) {
  struct Case {
    const char *text;
    std::vector<int> values;
    const char *message;
  } cases[] = {
      {"{0,5,5,5,0}", {0, 5, 5, 5, 0}, nullptr},
      {"{,10}", {0, 10, 0, 0, 0}, nullptr},
      {"{ 3 ,\t4 }", {3, 4, 0, 0, 0}, nullptr},
      {"{1,2,3,4,5,6}", {0, 0, 0, 0, 0}, "Warning: illegal timeout string specified: '{1,2,3,4,5,6}'.\nDefault values taken."},
      {"{1,x}", {0, 0, 0, 0, 0}, "Warning: illegal timeout string specified: '{1,x}'."},
      {"{1,2", {0, 0, 0, 0, 0}, "Warning: illegal timeout string specified: '{1,2'."},
      {"{0,0,5,5,0}", {0, 0, 5, 5, 0},
       "Illegal value in timeout string: '{0,0,5,5,0}'.\nTimeout [1] (0) should be >= 1.\nDefault values taken."},
      {"10", {0, 0, 0, 0, 0}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ntv_test::CapturedLogBlocks log;
    // ora_timeouts is global and survives from case to case, so it is zeroed first; a rejected
    // string must then leave five zeros.
    for (int &t : ora_timeouts) t = 0;
    ora_parse_timeout(c.text);
    EXPECT_EQ(std::vector<int>(ora_timeouts, ora_timeouts + 5), c.values);
    if (c.message) {
      ASSERT_EQ(log.blocks().size(), 1u);
      EXPECT_EQ(log.blocks()[0].keyword, "Timeout Warning");
      EXPECT_NE(log.blocks()[0].text.find(c.message), std::string::npos) << log.blocks()[0].text;
    } else {
      EXPECT_TRUE(log.blocks().empty());
    }
  }
}

// Covers the way from resources to environment variables, then from ora_res to the limits in a
// driver description. The fixture has unset the related environment variables beforehand, so the
// values seen here do not come from the shell that runs the tests.
TEST_F(OraLayer, SettingsPrepareTheEnvironmentAndTheLimits) {
  Set("two_task", "PROD");
  Set("ora_sqlnet_compression", "0");
  ora_init_settings();
  EXPECT_STREQ(getenv("LOCAL"), "PROD");
  EXPECT_STREQ(getenv("ORA_OCI_NO_OPTIMIZED_FETCH"), "1");
  // 4608 is 0x1200, so the 0x200 bit that lowers the column limits in the cases below is set when
  // nothing else is configured.
  EXPECT_EQ(ora_res.ora_init, 4608);
  EXPECT_NE(ora_sql_buffer, nullptr);
  setenv("LOCAL", "TEST", 1);
  ora_init_settings();
  EXPECT_STREQ(getenv("LOCAL"), "TEST");  // a LOCAL of the environment wins

  // In each row the fourth limit is the third minus 3, as in 4000 and 3997. The 0x200 bit lowers
  // just these two: for format 7 from 2000 to 255, for format 8 from 4000 to 2000. The first two
  // depend on the format alone.
  struct Case {
    int format, init;
    std::vector<int> limits;
  } cases[] = {
      {7, 0, {255, 254, 2000, 1997}},  {7, 0x200, {255, 254, 255, 252}}, {8, 0, {2000, 1000, 4000, 3997}},
      {8, 0x200, {2000, 1000, 2000, 1997}}, {9, 0x200, {2000, 1000, 2000, 1997}},  // reported, 8 taken
  };
  for (const Case &c : cases) {
    // Written straight into ora_res, which ora_apply_column_settings reads, so no resource has to
    // be set for each combination.
    ora_res.ora_column_format = c.format;
    ora_res.ora_init = c.init;
    OraDescription d{};
    ora_apply_column_settings(&d);
    EXPECT_EQ(std::vector<int>(d.limits, d.limits + 4), c.limits) << c.format << " " << c.init;
    EXPECT_EQ(d.array_fetch_size, 1);
  }
  // None of the cases above has the 0x8000 bit, and their array fetch size is 1. With it, the
  // requested 5000 comes out as 1000, and the negative prefetch as 0.
  ora_res.ora_init = 0x8000;
  ora_res.ora_max_array_fetch = 5000;
  ora_res.vesk_oracle_prefetch = -4;
  OraDescription d{};
  ora_apply_column_settings(&d);
  EXPECT_EQ(d.array_fetch_size, 1000);
  EXPECT_EQ(d.array_insert_size, 5);
  EXPECT_EQ(d.prefetch, 0);
  EXPECT_EQ(ora_set_driver_description(&d), 2);
  EXPECT_STREQ(d.temp_prefix, "t$");
  EXPECT_STREQ(d.driver_param, "lib/ora/ora_driver_param");

  // The fixture unsets OS_AUTHENT_PREFIX, so OPS$ is recognised here without being configured.
  EXPECT_TRUE(ora_is_external_user("OPS$joe"));
  EXPECT_FALSE(ora_is_external_user("joe"));
}

// The logon and other columns differ for the lost or unreachable server codes: 510 during a logon,
// 522 otherwise. A code without a mapping of its own becomes 1000 plus the code, so 1920 gives
// 2920. 28002 maps to 0 because an expiring password does not stop a logon.
TEST(OraErrors, MapRowByRow) {
  struct Row {
    std::vector<int> ora;
    int logon, other;
    bool serious;
  } rows[] = {
      {{1}, 100, 100, false},
      {{54, 60, 2049, 30006}, 107, 107, false},
      {{56}, 113, 113, false},
      {{942}, 506, 506, false},
      {{955}, 507, 507, false},
      {{1403, 8005}, 110, 110, false},
      {{1408}, 108, 108, false},
      {{1418}, 109, 109, false},
      {{1424}, 325, 325, false},
      {{1425}, 319, 319, false},
      {{1427}, 310, 310, false},
      {{1453}, 203, 203, false},
      {{1476}, 306, 306, false},
      {{1489}, 307, 307, false},
      {{30001}, 317, 317, false},
      {{904, 932, 1400, 1401, 1430, 1722, 1858, 12899, 24345}, 512, 512, true},
      {{1012, 1033, 1034, 1041, 1089, 1090, 1092, 3110, 3113, 3114, 6401, 12154, 12162, 12203, 12545, 12571, 12574},
       510, 522, true},
      {{1017, 28000, 28001}, 540, 540, true},
      {{1652, 1653, 1654, 1655, 1658, 1659}, 523, 523, true},
      {{28002}, 0, 0, false},
      {{0}, 1000, 1000, false},
      {{1920, 1013}, 2920, 2013, false},
  };
  for (const Row &r : rows)
    for (int ora : r.ora) {
      // Starts as the opposite of the expected flag, so the check passes only if ora_map_error
      // writes it, for false as well as for true.
      bool serious = !r.serious;
      // The last row puts two unmapped codes together, 1920 with 2920 and 1013 with 2013, so one
      // column cannot serve both; the conditions here and in the execute check pick the right
      // number for each.
      EXPECT_EQ(ora_map_error(ora, ORA_OP_LOGON, &serious), ora == 1013 ? 2013 : r.logon) << ora;
      EXPECT_EQ(serious, r.serious) << ora;
      EXPECT_EQ(ora_map_error(ora, ORA_OP_EXECUTE, &serious), ora == 1920 ? 2920 : r.other) << ora;
    }
}

TEST_F(OraLayer, LogonsWarnOnceOnAnExpiringPasswordAndCheckTheCharacterSets) {
  Start("[logon]\nsystem manager 28002\n[sql]\nNLS_CHARACTERSET rows WE8ISO8859P1\n"
        "\"FROM bad\" error 604 \"ORA-00604: error occurred at recursive SQL level 1\\nORA-00942: table or view "
        "does not exist\"\n");
  // The character set is in lower case here, while the fake server answers WE8ISO8859P1. The check
  // for a single log block below shows that the comparison ignores case.
  Set("nls_lang", "AMERICAN_AMERICA.we8iso8859p1");
  OraServerState *st = ora_state();
  ASSERT_EQ(ora_initialize(st), 0);
  ntv_test::CapturedLogBlocks log;
  OraSession a, b;
  // The script answers this account with 28002, yet both logons return 0; the warning is logged
  // for the first and not repeated for the second.
  EXPECT_EQ(ora_logon(&a, "system", "manager"), 0);
  EXPECT_EQ(ora_logon(&b, "system", "manager"), 0);
  int warnings = 0;
  for (const ntv_test::CapturedBlock &k : log.blocks())
    if (k.text.find("\nError ORA-28002 occurred during logon.\nORA-28002: the password will expire") != std::string::npos)
      warnings++;
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(log.blocks().size() == 1) << log.blocks().back().text;  // the character sets agree
  // ORA-00604 answers with the inner error.
  EXPECT_EQ(ora_exec(&a, "SELECT x FROM bad"), 506);
  // 942 stands in the second line of the scripted message, behind the 604 that Oracle wraps around
  // it, and the 506 above is what the mapping table gives for 942.
  EXPECT_EQ(ora_last_error(), 942);
  EXPECT_EQ(ora_logoff(&b), 0);
  EXPECT_EQ(ora_logoff(&a), 0);
  // The server is detached with the last session only.
  std::string j = Journal();
  // The first and last occurrence coincide only if the name is not repeated, so the two sessions
  // shared one server attachment.
  EXPECT_EQ(j.find("OCIServerAttach"), j.rfind("OCIServerAttach"));
  EXPECT_NE(j.find("OCIServerDetach(0) -> 0"), std::string::npos);
}

TEST_F(OraLayer, AnotherCharacterSetIsRefusedWith402) {
  Start("[logon]\nsystem manager\n[sql]\nNLS_CHARACTERSET rows WE8ISO8859P1\n");
  // Set after Start has already run ora_init_settings, and still effective: the character set is
  // taken from the resource at a later step, so tests may choose it here.
  Set("nls_lang", "AMERICAN_AMERICA.UTF8");
  ASSERT_EQ(ora_initialize(ora_state()), 0);
  ntv_test::CapturedLogBlocks log;
  OraSession s;
  EXPECT_EQ(ora_logon(&s, "system", "manager"), 402);
  ASSERT_FALSE(log.blocks().empty());
  EXPECT_EQ(log.blocks().back().keyword, "Oracle NLS configuration");
  EXPECT_NE(log.blocks().back().text.find("\nIncompatible NLS Characterset settings:\nClient: NLS_LANG = "
                                          "'AMERICAN_AMERICA.UTF8' --> characterset 'UTF8'\nServer: "
                                          "NLS_CHARACTERSET = 'WE8ISO8859P1'"),
            std::string::npos);
  // 402 counts as a logon that works.
  EXPECT_EQ(ora_test_logon("system", "manager"), 1);
  // The session is logged off despite the 402. In the test of the old server below, the same
  // number comes with the service handle already released.
  ora_logoff(&s);
}

// Follows one cursor through its required order: open, parse, bind and define, execute, fetch,
// cancel, close. No nls_lang is set, so the client counts as US7ASCII and the scripted server set
// agrees with it.
TEST_F(OraLayer, CursorsBindFetchToTheEndAndCancel) {
  Start("[logon]\nsystem manager\n[sql]\nNLS_CHARACTERSET rows US7ASCII\n\"FROM t\" rows a b c\n");
  ASSERT_EQ(ora_initialize(ora_state()), 0);
  OraSession s;
  ASSERT_EQ(ora_logon(&s, "system", "manager"), 0);
  OraCursor c;
  ASSERT_EQ(ora_open_cursor(&s, &c), 0);
  // ora_bind is given positions, but the journal shows the names :1 and :b2. They come from this
  // text, so the parse has to precede the binds.
  ASSERT_EQ(ora_parse("SELECT x FROM t WHERE y = :1 AND z = :b2", &c, &s), 0);
  int32_t y = 7;
  char z[8] = "zz";
  EXPECT_EQ(ora_bind(&c, 1, &y, 4, 3, 0, nullptr, nullptr), 0);
  // The 0x1000 bit is a flag of this layer, not part of the type: the journal shows the bind with
  // plain type 5, followed by two attribute settings.
  EXPECT_EQ(ora_bind(&c, 2, z, sizeof z, 5 | 0x1000, 1, nullptr, nullptr), 0);  // national characters
  char x[8] = "";
  ASSERT_EQ(ora_define(5, x, sizeof x, &c, &s, 1), 0);
  int rows = 0;
  ASSERT_EQ(ora_multi_execute(0, &c, &s, 0, 215, &rows), 0);
  // The count goes in as the rows wanted and comes back as the rows delivered, so it must be set
  // again before each fetch. Of the three scripted rows the first call takes a and b, which leaves
  // c for the second.
  rows = 2;
  EXPECT_EQ(ora_multi_fetch(&rows, &c, &s), 0);
  EXPECT_EQ(rows, 2);
  // Fewer rows than asked at the end: 110 with the rows of this call.
  rows = 2;
  EXPECT_EQ(ora_multi_fetch(&rows, &c, &s), 110);
  EXPECT_EQ(rows, 1);
  EXPECT_STREQ(x, "c");
  // Cancelling is a fetch of zero rows, the last OCIStmtFetch in the journal. It answers 100,
  // which comes back as 110 just as at the end of the rows.
  EXPECT_EQ(ora_cancel_cursor(&c, &s), 110);
  EXPECT_EQ(ora_close_cursor(&c, &s), 0);
  EXPECT_EQ(s.open_cursors, 0);
  std::string j = Journal();
  EXPECT_NE(j.find("OCIBindByName(:1, 4, 3, 0) -> 0"), std::string::npos) << j;
  EXPECT_NE(j.find("OCIBindByName(:b2, 8, 5, 0) -> 0\nOCIAttrSet(5, 32) -> 0\nOCIAttrSet(5, 31) -> 0"),
            std::string::npos);
  // The three lines are matched as one string, so no other call may come between the fetches and
  // the cancel.
  EXPECT_NE(j.find("OCIStmtFetch(2, 2, 0) -> 0\nOCIStmtFetch(2, 2, 0) -> 100\nOCIStmtFetch(0, 2, 0) -> 100"),
            std::string::npos);
  ora_logoff(&s);
}

TEST_F(OraLayer, AServerBelowRelease81OrTheOlderCallsAreRefused) {
  // The script is written directly because Start would announce a 10g server ahead of it.
  ntv_test::WriteFile(dir_.file("script"), "[server]\n\"Oracle8 Enterprise Edition Release 8.0.5.0.0 - Production\"\n"
                                           "[logon]\nsystem manager\n");
  Set("oci_library", FAKE_OCI_FULL);
  ora_init_settings();
  ASSERT_EQ(ora_initialize(ora_state()), 0);
  ntv_test::CapturedLogBlocks log;
  OraSession s;
  EXPECT_EQ(ora_logon(&s, "system", "manager"), 402);
  ASSERT_FALSE(log.blocks().empty());
  EXPECT_EQ(log.blocks().back().keyword, "Configuration");
  EXPECT_NE(log.blocks().back().text.find("Support for Oracle 8.0 has been withdrawn\n"), std::string::npos);
  EXPECT_EQ(s.service, nullptr);  // handles freed, server detached
  EXPECT_NE(Journal().find("OCIServerDetach(0) -> 0"), std::string::npos);
  // The server is still release 8.0 for this second logon, but the block logged last names the
  // resource instead.
  Set("use_oci7_interface", "1");
  EXPECT_EQ(ora_logon(&s, "system", "manager"), 402);
  EXPECT_NE(log.blocks().back().text.find("Resource use_oci7_interface:1 can not be used.\n"), std::string::npos);
}

// The scripted attach failure 12154 maps to 510 because it happens during a logon. The log must
// then show the settings that went into the connection, so that a wrong one can be spotted.
TEST_F(OraLayer, AServerThatCannotBeReachedShowsTheSettings) {
  Start("[attach]\n12154\n");
  ASSERT_EQ(ora_initialize(ora_state()), 0);
  ntv_test::CapturedLogBlocks log;
  OraSession s;
  EXPECT_EQ(ora_logon(&s, "system", "manager"), 510);
  ASSERT_FALSE(log.blocks().empty());
  const std::string &t = log.blocks().back().text;
  EXPECT_NE(t.find("\nError ORA-12154 occurred during logon."), std::string::npos) << t;
  // The outer elements are spelled as std::string because a braced list in a range loop needs one
  // common type, and the middle element is already a std::string.
  for (const std::string &part :
       {std::string("\nCheck the Oracle settings:\nNLS_LANG = '' (default US7ASCII)\n"),
        "\nORACLE_HOME = '" + dir_.path() + "'\n",
        std::string("\nOracle Service Name = '' (resource oracle_service_name --> LOCAL)\nORACLE_SID = 'orcl'\n"
                    "Connection used oracle_local_template ( ? = oracle_home, @ = oracle_sid ):\n(DESCRIPTION=")})
    EXPECT_NE(t.find(part), std::string::npos) << part << t;
  // The sid orcl set by Start must replace the @ of the template in both places, the ENVS part and
  // the CONNECT_DATA part.
  EXPECT_NE(t.find("(ENVS='ORACLE_SID=orcl'))(CONNECT_DATA=(SID=orcl)))\n"), std::string::npos) << t;
}

TEST(OraText, PasswordsAreHiddenAndNamesChecked) {
  // Everything after IDENTIFIED BY is cut, whatever its case and spacing, so "account unlock"
  // disappears together with the password in the next example.
  EXPECT_EQ(ora_shown_sql("CREATE USER vesk IDENTIFIED BY \"pw\""), "CREATE USER vesk IDENTIFIED BY <<HIDDEN>>");
  EXPECT_EQ(ora_shown_sql("alter user x identified\tby secret account unlock"), "alter user x identified\tby <<HIDDEN>>");
  EXPECT_EQ(ora_shown_sql("GRANT connect TO vesk"), "GRANT connect TO vesk");
  // A name starts with a letter and goes on with letters, digits, _, $ or #. The last good name
  // has 30 characters, the longest allowed; the same name with a k added has 31 and is refused.
  for (const char *good : {"vesk", "R_vesk", "a$b#c_1", "abcdefghijabcdefghijabcdefghij"}) EXPECT_TRUE(ora_valid_name(good)) << good;
  for (const char *bad : {"", "1abc", "_x", "a b", "a;drop", "a\"b", "abcdefghijabcdefghijabcdefghijk", "é"})
    EXPECT_FALSE(ora_valid_name(bad)) << bad;
  EXPECT_TRUE(ora_valid_password("Vesk-pw 1!'"));
  // A password is placed between double quotes in the SQL, so a double quote inside would end it
  // early. Control characters are refused too, while the single quote and the space above are
  // accepted.
  for (const char *bad : {"", "a\"b", "a\nb", "a\x7f"}) EXPECT_FALSE(ora_valid_password(bad)) << bad;
  // Inside an SQL literal a single quote is written twice.
  EXPECT_EQ(ora_quote_literal("/u01/it's.dbf"), "'/u01/it''s.dbf'");
}

}  // namespace
