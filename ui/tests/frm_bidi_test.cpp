// The direction of a language from the languages table ttaad110 on the SQLite driver: a row with
// the flag 1 is right to left, another row or a missing one left to right, no table -1.
#include <cstring>
#include <string>

#include "builtins/tests/db_fixture.h"
#include "dbc/dd.h"
#include "dbc/vdb_actions.h"
#include "ui/frm_menu.h"

namespace {

const char kLanguages[] =
    "domain ttclan s clen=3\n"
    "domain ttbidi l\n"
    "domain ttcount l\n"
    "table ttaad110\n"
    "  column clan domain=ttclan\n"
    "  column bidi domain=ttbidi\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=clan\n";

class LanguageDirection : public db_test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    SetUpLayer();
    lang_set_direction_reader(nullptr);
  }
  void Rows(const std::vector<std::pair<std::string, int32_t>> &rows) {
    dd_test::Describe(kLanguages);
    int32_t t = vdb_start_session("fill");
    ASSERT_GT(t, 0);
    vdb_table *h = nullptr;
    ASSERT_EQ(vdb_open(nullptr, &h, "ttaad110", 0, 0, t), 0) << vdb_errno;
    int32_t none = 0;
    vdb_table_action(&none, 0, h, TBL_CREATE_TABLE);
    const dd_column *code = get_dd_column("ttaad110.clan"), *flag = get_dd_column("ttaad110.bidi");
    ASSERT_TRUE(code && flag);
    for (const auto &[language, direction] : rows) {
      unsigned char *row = vdb_row_buffer(h, 0);
      ASSERT_NE(row, nullptr);
      std::memset(row, 0, size_t(get_dd_table("ttaad110")->int_len));
      std::memset(row + code->offset, ' ', code->size);
      std::memcpy(row + code->offset, language.data(), language.size());
      std::memcpy(row + flag->offset, &direction, sizeof direction);
      ASSERT_EQ(vdb_row_action(h, 0, 0, DB_INSERT), 0) << vdb_errno;
    }
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, t), 0) << vdb_errno;
    vdb_close(h);
  }
};

TEST_F(LanguageDirection, FromTheLanguagesTable) {
  EXPECT_EQ(lang_is_bidi("h"), -1);  // no dictionary of the table
  Rows({{"h", 1}, {"2", 0}, {"e", 2}});
  EXPECT_EQ(lang_is_bidi("h"), 1);  // a failed read is not kept
  EXPECT_EQ(lang_is_bidi("2"), 0);
  EXPECT_EQ(lang_is_bidi("h"), 1);
  EXPECT_EQ(lang_is_bidi("e"), 0);  // only 1 is right to left
  EXPECT_EQ(lang_is_bidi("x"), 0);  // no row
}

}  // namespace
