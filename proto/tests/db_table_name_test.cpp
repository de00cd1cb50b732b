// The forms of a table name: the code, the key of the definition stores and the physical table,
// for names at and beyond the bound, a new-dictionary capital and companies outside three digits.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "proto/db_table_name.h"

namespace {

TEST(TableName, CodeKeyAndPhysicalForms) {
  struct Case {
    const char *table;
    int32_t company;
    const char *name, *code, *key, *physical, *shadow;
  };
  const Case cases[] = {
      {"ttadv304", 100, "ttadv304", "ttadv304", "ttadv304100", "ttadv304_100", "ttadv304_100_s"},
      {"Ttadv304", 7, "Ttadv304", "ttadv304", "Ttadv304007", "ttadv304_007", "ttadv304_007_s"},  // new dictionary
      {"ttadv3041x", 0, "ttadv304", "ttadv304", "ttadv304000", "ttadv304_000", "ttadv304_000_s"},  // cut at 8
      {"tc", 999, "tc", "tc", "tc999", "tc_999", "tc_999_s"},
      {"tc", 1001, "tc", "tc", "tc001", "tc_001", "tc_001_s"},  // three digits: modulo 1000
      {"", 5, "", "", "005", "_005", "_005_s"},
      {nullptr, 5, "", "", "005", "_005", "_005_s"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.table ? c.table : "(null)");
    DbTableName t(c.table, c.company);
    EXPECT_STREQ(t.name, c.name);
    EXPECT_EQ(t.company, c.company);
    char code[DBP_TABLE_MAX + 1], key[DbTableName::kKeyMax + 1], physical[DbTableName::kPhysicalMax + 1];
    t.Code(code);
    t.Key(key);
    EXPECT_STREQ(code, c.code);
    EXPECT_STREQ(key, c.key);
    t.Physical(physical);
    EXPECT_STREQ(physical, c.physical);
    t.Physical(physical, true);
    EXPECT_STREQ(physical, c.shadow);
  }
}

// Within three digits the key is the "%.8s%03d" the stores were keyed by, and the physical form
// the "<code>_%03d" of the layers' tables.
TEST(TableName, FormsAgreeWithTheFormattedTexts) {
  for (int company : {0, 1, 42, 100, 999}) {
    DbTableName t("Tccom001", company);
    char key[DbTableName::kKeyMax + 1], physical[DbTableName::kPhysicalMax + 1], want[32];
    t.Key(key);
    std::snprintf(want, sizeof want, "%.8s%03d", "Tccom001", company);
    EXPECT_STREQ(key, want);
    t.Physical(physical);
    std::snprintf(want, sizeof want, "%s_%03d", "tccom001", company);
    EXPECT_STREQ(physical, want);
  }
}

}  // namespace
