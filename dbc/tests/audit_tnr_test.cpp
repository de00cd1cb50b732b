// Transaction notifications: the rows written into ttaud110 per notified table, the company of
// each insert, the failures with their texts and 254, and the tools level that writes none.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/al_devtools.h"
#include "base/services.h"
#include "dbc/tests/dd_fixture.h"
#include "dbc/vdb_config.h"

namespace {

// Runs audit_write_tnr against replaced open, insert and close services, so rows are kept in
// memory instead of reaching a table. The fixture describes ttaud110 in a test dictionary and
// installs callbacks that capture nothing; they share the namespace-level counters and row list
// with the tests. Text and Int then decode the kept rows through the same dictionary's column
// offsets.
struct Inserted {
  std::vector<unsigned char> row;
  int company;
};
std::vector<Inserted> inserted;
// fail_at is the zero-based insert that fails, compared with the rows kept so far; -1 matches no
// count, so every insert succeeds.
int opened = 0, closed = 0, fail_at = -1;
size_t row_length = 0;

class Notifications : public dd_test::DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    dd_test::Describe(
        "domain ttkey s clen=20\n"
        "domain ttseq i\n"
        "domain ttnam s clen=13\n"
        "domain ttusr s clen=8\n"
        "domain ttlng l\n"
        "table ttaud110\n"
        "  column akey domain=ttkey\n"
        "  column bseq domain=ttseq\n"
        "  column cnam domain=ttnam\n"
        "  column dusr domain=ttusr\n"
        "  column eval domain=ttlng\n"
        "  column ftab domain=ttusr\n"
        "  column gcmp domain=ttseq\n"
        "  column hshr domain=ttseq\n"
        "  column ilng domain=ttlng\n"
        "  key 1 parts=akey,bseq\n");
    // Taken before the callbacks are replaced, since TearDown puts this copy back.
    saved_ = audit_tnr_services;
    inserted.clear();
    opened = closed = 0;
    fail_at = -1;
    // The insert callback gets a bare pointer, so the row length must come from the dictionary,
    // after the table is described.
    row_length = size_t(get_dd_table("ttaud110")->int_len);
    audit_tnr_services.open = [](const char *table, const AuditTransaction &) -> void * {
      opened++;
      // The address serves only as a non-null handle; another table name gets null, which counts
      // as a failed open.
      return std::strcmp(table, "ttaud110") == 0 ? &opened : nullptr;
    };
    audit_tnr_services.insert = [](void *, const unsigned char *row, int company) {
      if (int(inserted.size()) == fail_at) return -1;
      inserted.push_back({std::vector<unsigned char>(row, row + row_length), company});
      return 0;
    };
    audit_tnr_services.close = [](void *) { closed++; };
    dt_set_flags("DT_07.00");
    audit_per_compnr = 0;
  }
  void TearDown() override {
    audit_tnr_services = saved_;
    dt_set_flags("Install");
    audit_per_compnr = 0;
    DictTest::TearDown();
  }
  AuditTransaction Transaction() {
    // The capital T tests the lower-casing of the table name, and the negative numbers test the
    // sign in two- and four-byte columns.
    return AuditTransaction{{12, 345}, "commit.order", "jdoe", 77,
                            {{"Ttadv300", 100, 3, 70000}, {"tccom001", 200, -1, -2}}};
  }
  AuditTnrServices saved_{};
};

std::string Text(const std::vector<unsigned char> &row, const char *column) {
  const dd_column *c = get_dd_column((std::string("ttaud110.") + column).c_str());
  return std::string(row.begin() + c->offset, row.begin() + c->offset + c->size);
}
int32_t Int(const std::vector<unsigned char> &row, const char *column) {
  const dd_column *c = get_dd_column((std::string("ttaud110.") + column).c_str());
  // Bytes are read high one first. For -2, stored as FF FF FF FE, v starts at -1, stays -1 through
  // the next two bytes (-256 + 255), and ends at -256 + 254 = -2.
  int32_t v = int8_t(row[c->offset]);  // sign of the first byte
  for (int i = 1; i < dd_type_width(c->type); i++) v = v * 256 + row[c->offset + i];
  return v;
}

TEST_F(Notifications, OneRowPerTableInListOrder) {
  ASSERT_EQ(audit_write_tnr(Transaction()), 1);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(closed, 1);
  ASSERT_EQ(inserted.size(), 2u);
  const std::vector<unsigned char> &r = inserted[0].row;
  // Fills the 20-character column: eight blanks, 12, then 345 with leading zeros to ten digits.
  EXPECT_EQ(Text(r, "akey"), "        120000000345");
  EXPECT_EQ(Int(r, "bseq"), 1);
  EXPECT_EQ(Text(r, "cnam"), "commit.order ");
  EXPECT_EQ(Text(r, "dusr"), "jdoe    ");
  EXPECT_EQ(Int(r, "eval"), 77);
  EXPECT_EQ(Text(r, "ftab"), "ttadv300");  // first character in lower case
  EXPECT_EQ(Int(r, "gcmp"), 100);
  EXPECT_EQ(Int(r, "hshr"), 3);
  EXPECT_EQ(Int(r, "ilng"), 70000);
  EXPECT_EQ(Int(inserted[1].row, "bseq"), 2);
  EXPECT_EQ(Int(inserted[1].row, "hshr"), -1);
  EXPECT_EQ(Int(inserted[1].row, "ilng"), -2);
  EXPECT_EQ(inserted[0].company, 0);  // audit_per_compnr 0: company 0
  inserted.clear();
  audit_per_compnr = 1;
  ASSERT_EQ(audit_write_tnr(Transaction()), 1);
  EXPECT_EQ(inserted[0].company, 100);
  EXPECT_EQ(inserted[1].company, 200);
}

TEST_F(Notifications, FailuresAndTheNewerTools) {
  // The first row goes in and the second, for company 200, is refused.
  fail_at = 1;
  audit_per_compnr = 1;
  ntv_test::CapturedLog log;
  vdb_errno = 0;
  EXPECT_EQ(audit_write_tnr(Transaction()), -1);
  EXPECT_EQ(vdb_errno, 254);
  EXPECT_TRUE(log.holds("Insert into ttaud110 compnr 200 failed\nCan't create transaction notification; ABORT"));
  // The table is closed even though an insert failed.
  EXPECT_EQ(closed, 1);

  audit_tnr_services.open = [](const char *, const AuditTransaction &) -> void * { return nullptr; };
  EXPECT_EQ(audit_write_tnr(Transaction()), -1);
  EXPECT_TRUE(log.holds("Open ttaud110 failed\nCan't create transaction notification; ABORT"));

  // The open callback still returns null here, so the different message shows that the dictionary
  // is consulted before the open.
  dd_init();  // no ttaud110 in the dictionary
  dd_test::Objects().clear();
  EXPECT_EQ(audit_write_tnr(Transaction()), -1);
  EXPECT_TRUE(log.holds("DD of ttaud110 not found;\nCan't create transaction notification; ABORT"));

  // Tools of release 7.1 and later keep no notifications: nothing is written, and that succeeds.
  dt_set_flags("DT_07.10");
  // The row accepted before the failed insert is still in the list and would spoil the check for
  // emptiness.
  inserted.clear();
  EXPECT_EQ(audit_write_tnr(Transaction()), 1);
  EXPECT_TRUE(inserted.empty());
}

}  // namespace
