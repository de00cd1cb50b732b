// The table definition for a driver, made from the fixture: columns by offset without combined
// and hidden ones, positions, keys, referrers by mode, the reference flags, case mode 3, the
// no-references mode and a position that cannot be found.
#include <gtest/gtest.h>

#include "base/services.h"
#include "dbc/dd_info.h"
#include "dbc/tests/dd_fixture.h"

namespace {

using dd_test::Describe;
using dd_test::DictTest;
using ntv_test::LogHolds;

std::vector<std::string> names(const DdInfoTable &i) {
  std::vector<std::string> out;
  for (const DdInfoColumn &c : i.columns) out.push_back(c.name);
  return out;
}

TEST_F(DictTest, TableDefinitionOfTheFixture) {
  Describe(dd_test::ReadFixture("fixture.ddl"));
  dd_table *t = get_dd_table("ttdct100");
  ASSERT_NE(get_dd_table("ttdct110"), nullptr);
  ASSERT_NE(t, nullptr);
  DdInfoTable info;
  ASSERT_EQ(dd_make_info(t, 7, false, nullptr, &info), 0);
  EXPECT_EQ(info.table, "ttdct100");
  EXPECT_EQ(info.company, 7);
  EXPECT_EQ(names(info), (std::vector<std::string>{"code", "name", "qty", "amount", "kind", "raw", "hist", "Refcntd",
                                                    "ref"}));
  EXPECT_EQ(info.columns[3].digv, 4);
  EXPECT_EQ(info.columns[3].diga, 2);
  EXPECT_EQ(info.columns[6].depth, 3);
  ASSERT_EQ(info.combined.size(), 3u);
  EXPECT_EQ(info.combined[0].name, "_index1");
  EXPECT_EQ(info.combined[1].children, (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_EQ(info.combined[2].name, "codename");
  EXPECT_EQ(info.combined[2].children, (std::vector<uint16_t>{0, 1}));
  ASSERT_EQ(info.keys.size(), 2u);
  EXPECT_EQ(info.keys[1].number, 2);
  EXPECT_EQ(info.keys[1].duplicates, 1);
  EXPECT_EQ(info.keys[1].parts, (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_TRUE(info.referrers.empty());  // 1rr00: neither field is 2, 3 or 4
  EXPECT_EQ(info.ref_flags, 3);        // 'r' in both fields of a reference to the primary column
  ASSERT_EQ(info.references.size(), 1u);
  EXPECT_EQ(info.references[0].from, "ttdct100.ref");
  EXPECT_EQ(info.references[0].to, "ttdct110.code");
  // The child: its referrer has 't' (4) in both fields and is sent.
  DdInfoTable child;
  ASSERT_EQ(dd_make_info(get_dd_table("ttdct110"), 7, false, nullptr, &child), 0);
  ASSERT_EQ(child.referrers.size(), 1u);
  EXPECT_EQ(child.referrers[0].name, "ttdct100.ref");
  EXPECT_EQ(child.ref_flags, 0);
  // No references.
  ASSERT_EQ(dd_make_info(t, 7, true, nullptr, &info), 0);
  EXPECT_TRUE(info.referrers.empty() && info.references.empty());
  EXPECT_EQ(info.ref_flags, 0);
  // Groups by offset; an offset no column has fails before anything is filled.
  std::vector<std::vector<uint16_t>> groups = {{6, 14}};
  ASSERT_EQ(dd_make_info(t, 7, false, &groups, &info), 0);
  EXPECT_EQ(info.groups, (std::vector<std::vector<uint16_t>>{{1, 2}}));
  groups = {{6, 3}};
  DdInfoTable untouched;
  untouched.company = 99;
  EXPECT_EQ(dd_make_info(t, 7, false, &groups, &untouched), -1);
  EXPECT_EQ(vdb_errno, 215);
  EXPECT_EQ(untouched.company, 99);
  EXPECT_TRUE(LogHolds("Cannot find column with offset 3"));
  EXPECT_TRUE(LogHolds("Search of column on offset failed"));
}

TEST_F(DictTest, TableDefinitionInCaseMode3) {
  Describe(dd_test::ReadFixture("fixture.ddl"), true);
  set_dd_mode(3);
  dd_table *t = get_dd_table("ttdct110");
  ASSERT_NE(t, nullptr);
  DdInfoTable info;
  ASSERT_EQ(dd_make_info(t, 1, false, nullptr, &info), 0);
  EXPECT_EQ(info.table, "Ttdct110");
  ASSERT_EQ(info.referrers.size(), 1u);
  EXPECT_EQ(info.referrers[0].name, "Ttdct100.ref");
  ASSERT_EQ(info.references.size(), 1u);
  EXPECT_EQ(info.references[0].from, "Ttdct110.parent");
  EXPECT_EQ(info.references[0].to, "Ttdct100.code");
  set_dd_mode(1);
}

}  // namespace
