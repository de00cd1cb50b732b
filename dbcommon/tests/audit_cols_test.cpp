// The audit-columns table: the keys of the ten levels, the keys a line gives, the warnings, the
// lookups of the shell and of the drivers, and a table rebuilt from its AUDITCOLS body.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/strm.h"
#include "dbcommon/audit_cols.h"
#include "proto/dbp_wire.h"
#include "proto/tests/wire_test_util.h"
#include "tests/captured_log.h"

namespace {

// Replaces the table with the one that text gives and marks it loaded. The assertions return from
// this helper only, so after a failure the calling test goes on with a partly filled table that
// was not marked.
void Load(const char *text) {
  audit_cols_reset();
  const char *cursor = text;
  AuditLine line;
  // Each call moves the cursor past the line it took; -1 is the end of the text, while 0 is a
  // syntax error and fails the assertion below.
  for (int rc; (rc = dbs_audit_parse_line(&cursor, &line)) != -1;) {
    ASSERT_EQ(rc, 1) << line.text;
    ASSERT_EQ(audit_cols_apply_line(line), 0);
  }
  audit_cols_set_loaded(0x01020304);
}

// The current table in its wire form, used both as input for a receive and to compare two tables
// byte for byte.
std::string Body() {
  wire_test::Out out;
  EXPECT_EQ(audit_cols_send(out.s), DBP_OK);
  return out.bytes();
}

TEST(AuditKeys, TenLevels) {
  struct Case {
    int level;
    const char *key;
  } cases[] = {
      {1, "xyabc001:007:col1"}, {2, "xyabc001:*:col1"}, {3, "xyabc001:007"}, {4, "xyabc001:*"},
      {5, "xyabc:007"},         {6, "xyabc:*"},         {7, "xy:007"},       {8, "xy:*"},
      {9, "*:007"},             {10, "*:*"},
  };
  // The capital first letter is lowered and company 7 is padded to 007. Going up the levels the
  // key widens: column, table, first five characters, first two, then any table, each with the
  // company before "*".
  for (const Case &c : cases) EXPECT_EQ(audit_key(c.level, "Xyabc001", 7, "col1"), c.key) << c.level;
  ntv_test::CapturedLog log;
  EXPECT_EQ(audit_key(11, "xyabc001", 7, "col1"), "");
  EXPECT_TRUE(log.holds("Wrong level ('11') specified\n table xyabc001, compnr 007, column col1"));
}

TEST(AuditLines, KeysModesAndLookups) {
  // Two companies, each with one table key and two column keys, make the six entries. The table
  // key holds 1, which marks the table as logged without auditing unlisted columns such as col3.
  Load("# audited\n\nxyabc001:100,200:C:col1,col2\n");
  struct Case {
    const char *key;
    int32_t value;
  } keys[] = {
      {"xyabc001:100", 1},      {"xyabc001:200", 1},      {"xyabc001:100:col1", 2},
      {"xyabc001:100:col2", 2}, {"xyabc001:200:col1", 2}, {"xyabc001:200:col2", 2},
  };
  for (const Case &c : keys) EXPECT_EQ(audit_cols_get(c.key), c.value) << c.key;
  EXPECT_EQ(audit_cols_body().entries.size(), 6u);
  EXPECT_EQ(audit_column_mode("xyabc001", "col1", 100), 1);
  EXPECT_EQ(audit_column_mode("xyabc001", "col3", 100), 0);
  EXPECT_EQ(audit_column_mode("xyabc001", "col1", 300), 0);
  EXPECT_EQ(audit_table_logged("xyabc001", 200), 1);
  EXPECT_EQ(audit_table_logged("xyabc001", 300), 0);

  // A module line audits every table of the module in every company, always; a key keeps the
  // higher value.
  Load("xyabc:*:A\nxyabc001:100:C:col1\n*:005:C\n");
  EXPECT_EQ(audit_column_mode("xyabc777", "any", 42), 2);
  // The line for col1 itself says C, yet the answer is 2: the highest mode among the matching
  // levels wins, not the most specific key.
  EXPECT_EQ(audit_column_mode("xyabc001", "col1", 100), 2);
  EXPECT_EQ(audit_column_mode("zzzzz001", "any", 5), 1);
  EXPECT_EQ(audit_table_logged("zzzzz001", 6), 0);
  // A stores 3 and C stores 2, so the last C must not lower the entry.
  Load("xyabc001:100:C\nxyabc001:100:A\nxyabc001:100:C\n");
  EXPECT_EQ(audit_cols_get("xyabc001:100"), 3);
  // A column list of "*" counts as the whole table, so the table key gets 2 and not 1.
  Load("xyabc001:100:C:*\n");
  EXPECT_EQ(audit_cols_get("xyabc001:100"), 2);
}

TEST(AuditLines, SyntaxErrorsAndWarnings) {
  for (const char *bad : {"xyabc001:100:B", "xyabc001:100:X", "xyabc001:100", "xyabc001::A", "xyabc001:100:AC",
                          "xyabc001:100:A:", "xyabc001:100:A:c:d"}) {
    const char *cursor = bad;
    AuditLine line;
    // The text and number are filled in for a rejected line too, so a caller can report it.
    EXPECT_EQ(dbs_audit_parse_line(&cursor, &line), 0) << bad;
    EXPECT_EQ(line.text, bad);
    EXPECT_EQ(line.number, 1);
  }
  const char *cursor = "\n#x\n";
  AuditLine line;
  // Blank and comment lines are passed over inside the parser, so this text ends without giving a
  // line.
  EXPECT_EQ(dbs_audit_parse_line(&cursor, &line), -1);

  struct Case {
    const char *line, *warning;
  } cases[] = {
      {"xyabc0012:100:A", "Warning tablename 'xyabc0012' invalid"},
      {"xyabc001:10:A", "Warning company number '10' invalid"},
      {"xyabc001:1000:A", "Warning company number '1000' invalid"},
      {"xyabc001:100:A:column123", "Warning columnname 'column123' invalid"},
      {"xyabc:100:A:col1", "Warning no columns allowed with partial table specification"},
  };
  for (const Case &c : cases) {
    ntv_test::CapturedLog log;
    // These lines are well formed, so parsing and applying both succeed inside Load; the bad item
    // only gives a warning and leaves no key, not even the table's.
    Load(c.line);
    EXPECT_TRUE(log.holds(c.warning)) << c.line;
    EXPECT_EQ(audit_cols_body().entries.size(), 0u) << c.line;
  }
  // Only the bad item is skipped.
  Load("xyabc001:1,100:A\n");
  EXPECT_EQ(audit_cols_get("xyabc001:100"), 3);
}

// A driver rebuilds the same table from the body, and its lookups answer as the shell's do.
TEST(AuditReceive, RebuildsTheSameTable) {
  Load("xyabc001:100,200:C:col1,col2\nxyabc:*:A\nxy:007:C\n*:009:A\nttadv300:*:C:code\n");
  std::string body = Body();
  std::vector<std::pair<std::string, int>> tables = {
      {"xyabc001", 100}, {"xyabc001", 300}, {"xyabc555", 1}, {"xyzzz001", 7}, {"xyzzz001", 8},
      {"aaaaa001", 9},   {"ttadv300", 4},   {"ttadv301", 4}};
  std::vector<const char *> columns = {"col1", "col2", "col3", "code"};
  // Both vectors take the table answer and then the four columns, table by table; the order must
  // stay the same for the comparison to hold.
  std::vector<int> shell;
  for (auto &[t, c] : tables) {
    shell.push_back(audit_table_logged(t.c_str(), c));
    for (const char *col : columns) shell.push_back(audit_column_mode(t.c_str(), col, c) > 0);
  }
  // Emptying the table first ensures that the later answers come from the received body alone.
  audit_cols_reset();
  EXPECT_EQ(audit_cols_loaded(), 0);
  STRM *in = smemopen(body.data(), int32_t(body.size()), "r");
  ASSERT_EQ(audit_cols_receive(in), 0);
  sclose(in);
  EXPECT_EQ(audit_cols_loaded(), 1);
  EXPECT_EQ(Body(), body);
  std::vector<int> driver;
  for (auto &[t, c] : tables) {
    driver.push_back(dbs_audit_table_mode(t.c_str(), c) > 0);
    for (const char *col : columns) driver.push_back(dbs_audit_column((t + "." + col).c_str(), c));
  }
  EXPECT_EQ(driver, shell);
  EXPECT_EQ(dbs_audit_table_mode("xyabc001", 100), 2);  // xyabc:*:A
  // The line names only the column code, but that is enough to give the table mode 1, in every
  // company.
  EXPECT_EQ(dbs_audit_table_mode("ttadv300", 1), 1);
  EXPECT_EQ(dbs_audit_table_mode("ttadv301", 1), 0);
  EXPECT_NE(audit_cols_dump_text().find("  Key: ttadv300:*:code       log when changed\n"), std::string::npos);
  EXPECT_EQ(audit_cols_dump_text().rfind("Auditcols entries:\n", 0), 0u);

  // A body cut short is refused and logged.
  audit_cols_reset();
  ntv_test::CapturedLog log;
  in = smemopen(body.data(), 6, "r");
  // Six bytes cannot hold the body; after the failure the table must still count as not loaded.
  EXPECT_EQ(audit_cols_receive(in), -1);
  sclose(in);
  EXPECT_EQ(audit_cols_loaded(), 0);
}

}  // namespace
