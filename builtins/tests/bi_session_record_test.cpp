// Session records from ttadv999 on the SQLite driver: the reader, rows joined, the variants of
// configuration groups, the "|" fields and their faults, the default of objects and reports, and
// the rdi.session built-ins of a process that started its session.
#include <memory>
#include <string>
#include <vector>

#include "base/al_user.h"
#include "builtins/bi_roles.h"
#include "builtins/bi_session_record.h"
#include "builtins/tests/db_fixture.h"
#include "builtins/tests/text_fixture.h"
#include "dbc/dd.h"
#include "dbc/vdb_actions.h"
#include "builtins/tests/log_blocks.h"

namespace {

using text_test::Call;

const char kAdv999[] =
    "domain ttkey30 s clen=30\n"
    "domain ttrest s clen=200\n"
    "domain ttcount l\n"
    "table ttadv999\n"
    "  column key domain=ttkey30\n"
    "  column rest domain=ttrest\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=key\n";

class SessionRecordTest : public db_test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    SetUpLayer();
    forget_session_records();
    log_ = std::make_unique<bi_test::LogBlocks>();
  }
  void TearDown() override {
    log_.reset();
    forget_session_records();
    DbTest::TearDown();
  }
  // Writes the rows (key, mark, text) into ttadv999.
  void Rows(const std::vector<std::vector<std::string>> &rows) {
    dd_test::Describe(kAdv999);
    int32_t t = vdb_start_session("fill");
    ASSERT_GT(t, 0);
    vdb_table *h = nullptr;
    ASSERT_EQ(vdb_open(nullptr, &h, "ttadv999", 0, 0, t), 0) << vdb_errno;
    int32_t none = 0;
    vdb_table_action(&none, 0, h, TBL_CREATE_TABLE);
    for (const auto &r : rows) {
      unsigned char *row = vdb_row_buffer(h, 0);
      ASSERT_NE(row, nullptr);
      std::memset(row, 0, size_t(get_dd_table("ttadv999")->int_len));
      char text[231];
      std::snprintf(text, sizeof text, "%-30.30s%-1.1s%-199.199s", r[0].c_str(), r[1].c_str(), r[2].c_str());
      std::memcpy(row, text, 230);
      ASSERT_EQ(vdb_row_action(h, 0, 0, DB_INSERT), 0) << vdb_errno << log_->text();
    }
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, t), 0) << vdb_errno;
    vdb_close(h);
  }
  // The blocks meant for the log file (their flags name the file alone).
  std::unique_ptr<bi_test::LogBlocks> log_;

  static std::string ProgramKey(const char *code) {
    char k[40];
    std::snprintf(k, sizeof k, "%-8.8sprog%-13.13s   ", al_package_comb(), code);
    return k;
  }
};

TEST_F(SessionRecordTest, WithoutTheTablesDictionaryTheReaderGives513) {
  const char *rest = nullptr;
  int32_t n = 0;
  EXPECT_EQ(dev_table_read(TTADV999_FIND, &rest, &n, "%s", "x"), 513);
  EXPECT_TRUE(vm_test::Said("Can't open dd_table of ttadv999")) << ::testing::PrintToString(vm_test::Messages());
  EXPECT_EQ(rest, nullptr);
}

TEST_F(SessionRecordTest, RowsJoinedVariantsByGroupAndFields) {
  std::string record1 = "otdsls0101:otdsls0102|12|tdsls040|7|9|0102|fdsls0101m000  10";
  std::string record2 = "00fdsls0102m000  20||01a+02bcdefghijklmnopq|03x|tdsls040.item    1";
  Rows({{"        modutdsls", "0", "module"},
        {ProgramKey("tdsls0101m000") + "01", "1", "otdsls0100|10|t|||||||{grp1}" + record1},
        {ProgramKey("tdsls0101m000") + "02", "1", record2.substr(0, 10)},
        {ProgramKey("tdsls0101m000") + "03", "0", record2.substr(10) + "{grp2}ogrp2||||||||||"},
        {ProgramKey("tdsls0101m001") + "01", "0", "one|two|three"}});
  std::string text;
  ASSERT_TRUE(session_record_text("tdsls0101m000", &text)) << log_->text();
  EXPECT_EQ(text, "otdsls0100|10|t|||||||{grp1}" + record1 + record2 + "{grp2}ogrp2||||||||||");
  EXPECT_EQ(session_record_variant(text, "other:grp2"), "ogrp2||||||||||");
  EXPECT_EQ(session_record_variant(text, "grp1"), record1 + record2);
  {
    ntv_test::SavedEnv group("VESK_SCM_GRP", "grp2");
    EXPECT_EQ(session_record_variant(text, nullptr), "ogrp2||||||||||");
  }
  EXPECT_EQ(session_record_variant(text, "nothing"), "otdsls0100|10|t|||||||");
  SessionRecord r;
  ASSERT_EQ(split_session_record(session_record_variant(text, "grp1"), &r), 0);
  EXPECT_EQ(r.object, "otdsls0101");
  EXPECT_EQ(r.start_kind, '1');
  EXPECT_EQ(r.start_number, 2);
  EXPECT_EQ(r.field[2], "tdsls040");
  EXPECT_EQ(r.number4, 7);
  EXPECT_EQ(r.number5, 9);
  EXPECT_EQ(r.field[6], "fdsls0101m000  1000fdsls0102m000  20");
  // No program record: the default; a record with fewer than ten fields is corrupt.
  EXPECT_TRUE(session_record_text("tdsls0101m999", &text));
  EXPECT_EQ(text, "");
  EXPECT_EQ(load_session_record(nullptr, "tdsls0101m999"), 0);
  EXPECT_EQ(load_session_record(nullptr, "tdsls0101m001"), 1);
  EXPECT_TRUE(log_->holds("Corrupted session record[4] in table adv999:\nstart_buf:one|two|three"))
      << log_->text();
  std::string many(31, '|');
  EXPECT_EQ(split_session_record(many, &r), 1);
  EXPECT_TRUE(log_->holds("Corrupted session record in table adv999:\n"));
  EXPECT_EQ(split_session_record("||||||f12345|||", &r), 1);
  EXPECT_TRUE(log_->holds("Formname is to short; [f12345]"));
}

TEST_F(SessionRecordTest, ObjectsAndReportsTakeTheDefaultAndARefusedSessionGivesOne) {
  SessionRecord r;
  ASSERT_EQ(split_session_record("||||||||||||||||||", &r), 0);
  for (const std::string &f : r.field) EXPECT_EQ(f, "");
  EXPECT_EQ(load_session_record(nullptr, ""), -1);
  EXPECT_EQ(load_session_record(nullptr, "otdsls0101"), 0);  // no table needed
  EXPECT_EQ(load_session_record(nullptr, "rtdsls0101"), 0);
  char saved = al_user_env().usertype;
  al_user_env().usertype = 'U';
  session_roles_reset_for_test();
  EXPECT_EQ(load_session_record(nullptr, "tdsls0101m000"), 1);  // no role gives the session
  al_user_env().usertype = saved;
}

TEST_F(SessionRecordTest, TheRdiSessionBuiltinsReadTheProcesssRecord) {
  Rows({{ProgramKey("tdsls0101m000") + "01", "0",
         "otdsls0101:otdsls0102 |12|dsls040|7|9|01020304|dsls0101m000  1000dsls0102m000  2000|"
         "01abcdefghijklmnopqrstuvwxyzAB+02xyz|03x|tdsls040.item    1tdsls040.qty     2"}});
  bi_session_record_install();
  builtin_install(text_test::kRecord, text_test::Record);
  // The stand-in of the VM's session start: the record of the session for the running process.
  builtin_install(text_test::kFeed, [](int) {
    result_lval(load_session_record(cur_proc, "tdsls0101m000"));
    return BI_DONE;
  });
  text_test::Lines().clear();
  std::vector<Call> calls = {
      {text_test::kFeed, {}, "0"},
      {"rdi.session.info", {"@t:S10", "@n4", "@keys", "@forms", "@texts", "@dlls", "@main", "@kind:S2", "@num"},
       "1|tdsls040|7|2|2|2|2|1|1|2"},
      {"rdi.session.subject.info", {"1", "1", "@c"}, "1|2"},
      {"rdi.session.subject.info", {"1", "3", "@c"}, "0|2"},
      {"rdi.session.subject", {"1", "1", "2", "@s:S20"}, "1|opqrstuvwxyzAB"},
      {"rdi.session.subject", {"1", "1", "3", "@s:S20"}, "0|opqrstuvwxyzAB"},
      {"rdi.session.key", {"2", "@a", "@b"}, "1|3|4"},
      {"rdi.session.key", {"3", "@a", "@b"}, "0|3|4"},
      {"rdi.session.form", {"2", "@f:S20", "@x:S20"}, "1|fdsls0102m000|"},
      {"rdi.session.dlls", {"2", "@d:S20"}, "1|otdsls0102"},
      {"rdi.session.dlls", {"3", "@d:S20"}, "0|otdsls0102"},
      {"rdi.session.textfield", {"2", "@tf:S20", "@tk"}, "1|tdsls040.qty|2"},
  };
  RunText(text_test::Program(calls), "otsses0001");
  ASSERT_EQ(text_test::Lines().size(), calls.size()) << log_->text();
  for (size_t i = 0; i < calls.size(); i++) EXPECT_EQ(text_test::Lines()[i], calls[i].want) << calls[i].fn;
}

}  // namespace
