// The name tables of the database commands and of the driver log, and the error texts of the
// reply codes, which stay the base library's one table.
#include <gtest/gtest.h>

#include <string>

#include "base/al_msg.h"
#include "proto/dbp_names.h"
#include "proto/dbp_wire.h"

namespace {

TEST(DriverProtocolNames, CommandNamesAndPropertyWords) {
  struct Row {
    int code;
    const char *name;
    int32_t flags;
  };
  // Each row ties a name and a property word to one code, so an entry that slips by one place in
  // either table shows up. The locked, delayed and (51) variants are codes of their own.
  const Row rows[] = {
      {1, "db_first", 0x900},           {6, "db_next(locked)", 0x107900},
      {15, "db_curr", 0xd00},           {21, "db_delete", 0x86400},
      {22, "db_insert", 0x36200},       {23, "db_update", 0x57e00},
      {24, "db_lock_ref", 0x6b00},      {25, "db_repair_mlf", 0x300},
      {38, "db_curr(delayed)", 0x6500}, {43, "db_check_row_changed", 0x6e00},
      {58, "db_curr(51)", 0x7500},      {64, "db_refcnt(51)", 0x46200},
  };
  for (const Row &r : rows) {
    EXPECT_STREQ(command_name(r.code), r.name) << r.code;
    EXPECT_EQ(command_flags(r.code), r.flags) << r.code;
  }
  // The buffered actions have names in the row command table, though the next test shows that they
  // have no properties.
  EXPECT_STREQ(command_name(101), "insert(bfrd)");
  EXPECT_STREQ(command_name(109), "repair(unbfrd)");
  EXPECT_STREQ(table_command_name(7), "lock_table");
  EXPECT_EQ(table_command_flags(9), 0xe000);
  EXPECT_STREQ(table_command_name(13), "upd_statistics");
  EXPECT_STREQ(db_command_name(7), "audit_commit_table_action");
  EXPECT_EQ(db_command_flags(5), 0x8000);
  EXPECT_STREQ(db_command_name(9), "db_flush");
  EXPECT_STREQ(command_name(99), "???");
}

TEST(DriverProtocolNames, AnUnknownCommandIsReportedAndHasNoProperties) {
  // The three functions share one signature, so one loop covers them. Capture starts anew for
  // each, so each must write the report itself.
  for (auto flags : {command_flags, table_command_flags, db_command_flags}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(flags(99), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the start, so this demands that the report begins with
    // the text and nothing comes before it.
    EXPECT_EQ(err.rfind("Wrong command in c_flags.c: ", 0), 0u) << err;
    EXPECT_NE(err.find(" command 99\n"), std::string::npos) << err;
  }
  // The buffered actions and db_flush have names only.
  testing::internal::CaptureStderr();
  // Both calls run under one capture, but only the report for 101 is checked afterwards.
  EXPECT_EQ(command_flags(101), 0);
  EXPECT_EQ(db_command_flags(9), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("command 101\n"), std::string::npos);
}

TEST(DriverProtocolNames, DriverLogNames) {
  EXPECT_STREQ(dbs_row_command_name(1), "R_FIRST");
  EXPECT_STREQ(dbs_row_command_name(14), "R_EQUAL*");
  EXPECT_STREQ(dbs_row_command_name(24), "R_REF*");
  // One past the last name checked gives the placeholder, as does 0 in the database table below,
  // whose codes start at 1. The lock levels start at 0.
  EXPECT_STREQ(dbs_row_command_name(25), "???");
  EXPECT_STREQ(dbs_table_command_name(1), "T_CRIDX");
  EXPECT_STREQ(dbs_table_command_name(13), "T_STATS");
  EXPECT_STREQ(dbs_db_command_name(8), "D_AUDIT_ABORT_TABLE_ACTION");
  EXPECT_STREQ(dbs_db_command_name(0), "???");
  EXPECT_STREQ(dbs_column_type_name(9), "Tstring");
  EXPECT_STREQ(dbs_column_type_name(12), "time");
  EXPECT_STREQ(dbs_lock_level_name(0), "RECORD");
  EXPECT_STREQ(dbs_lock_level_name(2), "HIGH");
  EXPECT_STREQ(dbs_lock_level_name(3), "???");
  char buf[32];
  // A code with a short name gives number and name; one without, such as 513, gives the number
  // alone.
  EXPECT_STREQ(dbs_error_text(buf, sizeof buf, 100), "100 DUPL");
  EXPECT_STREQ(dbs_error_text(buf, sizeof buf, 203), "203 TRANSACTION_IS_ON");
  EXPECT_STREQ(dbs_error_text(buf, sizeof buf, 510), "510 DB_NOT_ON");
  EXPECT_STREQ(dbs_error_text(buf, sizeof buf, 513), "513");
  // The short name itself is null for a code that has none, so a caller must test it before
  // printing.
  EXPECT_EQ(dbs_error_short_name(101), nullptr);
}

// The codec names reply codes by number only; their texts are the base library's table.
TEST(DriverProtocolNames, ReplyCodesHaveTheirTextsInTheBaseTable) {
  // The codec's own results are turned into reply codes first: DBP_TOO_LONG becomes 102 and
  // DBP_CORRUPT becomes 512.
  EXPECT_STREQ(al_db_errtext_default(dbp_refusal_code(DBP_TOO_LONG)), "Illegal argument");
  EXPECT_STREQ(al_db_errtext_default(dbp_refusal_code(DBP_CORRUPT)), "Corrupted data dictionary");
  EXPECT_STREQ(al_db_errtext_default(DBP_E_NO_DD), "Data dictionary not found");
  EXPECT_STREQ(al_db_errtext_default(DBP_E_BUFUPD), "Error during buffered updates");
  EXPECT_STREQ(al_db_errtext_default(600), "General reference error");  // not the range's marker
  // Code 0 has an empty text, not a null pointer.
  EXPECT_STREQ(al_db_errtext_default(0), "");
}

}  // namespace
