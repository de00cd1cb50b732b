// Multi-language rows on SQLite and PostgreSQL: the shadow rows of ttmlf100 (two MLF columns, one
// of them split) as inserts, updates and deletes write them, the row read back with its languages,
// and the repair of the shadow table after the data languages changed, as the engine's own
// client shows the tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "base/al_res.h"
#include "driver/dbs_log.h"
#include "driver/dbs_mlf.h"
#include "driver/dbs_rowact.h"
#include "driver/tests/dbs_engine_fixture.h"
#include "driver/tests/dbs_rows_fixture.h"

using namespace engine_test;
using rows_test::Row;

namespace {

constexpr int32_t kCreateTable = 0xc004;
enum : int32_t { INSERT = 1, DELETE = 2, LOAD = 3, UPDATE = 4, REPAIR = 11 };
constexpr uint8_t kLang = 0x40, kFallback = 0x80;

std::vector<int> sleeps;

class MlfEngine : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    rows_test::ShellRow("ttmlf100");  // the shell's dictionary, before the languages of the test
    Languages("eng:b\nger:a\nfre:+\ndut:-\n");
    ASSERT_EQ(Define("ttmlf100"), 0);
    ASSERT_EQ(Table(kCreateTable, "ttmlf100").code, 0);
    dd_ = Dd("ttmlf100");
    ASSERT_NE(dd_, nullptr);
    log_ = dir_.file("dbs.log");
    Set("dbslog_name", log_);
    Set("dbslog", "01400");  // DEBUG and SQL
    sleeps.clear();
    dbs_retry_set_sleep_for_test([](int ms) { sleeps.push_back(ms); });
  }
  void TearDown() override {
    dbs_retry_set_sleep_for_test(nullptr);
    Set("dbslog", "0");
    dbs_log_close();
    EngineTest::TearDown();
    Languages("eng:b\nger:a\nfre:a\n");
  }
  static void Languages(const char *text) {
    al_data_langs_reset_for_test();
    al_parse_data_langs(text);
  }
  void Set(const char *name, const std::string &value) {
    AlResource *r = al_find_resource(name, 0);
    ASSERT_NE(r, nullptr) << name;
    ASSERT_EQ(al_set_resource_value(r, value.c_str(), 1), 0);
    if (r->on_change) r->on_change();
  }
  // What the driver logged since the last call.
  std::string Log() {
    std::string text = ntv_test::ReadFile(log_);
    std::string fresh = text.substr(std::min(read_, text.size()));
    read_ = text.size();
    return fresh;
  }

  // A row of ttmlf100: code and qty, and per language slot the texts of descr and note with the
  // slot's status byte.
  struct Slot {
    std::string descr, note;
    uint8_t status;
  };
  std::vector<uint8_t> R(const std::string &code, const std::vector<Slot> &slots, int qty = 0) const {
    std::vector<uint8_t> bytes = Row(dd_).text("code", code).number("qty", qty).bytes();
    for (size_t i = 0; i < slots.size(); i++) {
      Put(&bytes, "descr", int(i), slots[i].descr, slots[i].status);
      Put(&bytes, "note", int(i), slots[i].note, slots[i].status);
    }
    return bytes;
  }
  std::vector<uint8_t> Key(const std::string &code) const { return Row(dd_).text("code", code).key(); }
  void Put(std::vector<uint8_t> *row, const char *column, int slot, const std::string &text, uint8_t status) const {
    const dbs_column *c = dbs_dict_find_column(dd_, column);
    uint8_t *at = row->data() + c->offset + slot * (c->elem + 1);
    std::memset(at, ' ', size_t(c->elem));
    std::memcpy(at, text.data(), std::min(text.size(), size_t(c->elem)));
    at[c->elem] = status;
  }
  // The language slots of the data languages (two) of both MLF columns in a row.
  std::vector<uint8_t> Slots(const std::vector<uint8_t> &row) const {
    std::vector<uint8_t> out;
    for (const char *column : {"descr", "note"}) {
      const dbs_column *c = dbs_dict_find_column(dd_, column);
      out.insert(out.end(), row.begin() + c->offset, row.begin() + c->offset + 2 * (c->elem + 1));
    }
    return out;
  }
  DbpExeUpdateReply Run(const std::vector<rows_test::Entry> &entries, int32_t session = 0) {
    return Update({rows_test::Block("ttmlf100", 100, entries)}, session);
  }
  std::string Base() {
    return Cli("SELECT code, rtrim(descr), rtrim(_descr), rtrim(note), rtrim(_note), length(_uuid) FROM ttmlf100_100 "
               "ORDER BY code");
  }
  std::string Shadow() {
    return Cli("SELECT b.code, s._lang, rtrim(s.descr), rtrim(s._descr), rtrim(s.note), rtrim(s._note) FROM "
               "ttmlf100_100_s s LEFT JOIN ttmlf100_100 b ON b._uuid = s._uuid ORDER BY b.code, s._lang");
  }
  // Rows a and b under the data languages eng and ger, committed.
  void InsertTwoRows() {
    Languages("eng:b\nger:a\n");
    ASSERT_EQ(Run({{1, INSERT, 0, R("a", {{"a", "n", kLang}, {"a-ger", "n", kLang | 1}})},
                   {2, INSERT, 0, R("b", {{"b", "n", kLang}, {"b-ger", "n", kLang | 1}})}})
                  .code,
              0);
    ASSERT_EQ(Db(1), 0);
  }
  // A repair call: the report of the 520 reply as "code|text".
  std::string Repair(uint32_t mode, int group, int32_t session = 0) {
    DbpExeUpdateReply r = Run({{1, REPAIR, uint32_t(group) << 16 | mode, R("x", {})}}, session);
    EXPECT_EQ(r.code, 520);
    return std::to_string(r.error) + "|" + r.extra;
  }
  std::string Uuid(const std::string &code) {
    std::string out = Cli("SELECT _uuid FROM ttmlf100_100 WHERE rtrim(code) = '" + code + "'");
    if (postgres_) out = Cli("SELECT convert_from(_uuid, 'SQL_ASCII') FROM ttmlf100_100 WHERE rtrim(code) = '" + code + "'");
    return out.substr(0, 22);
  }

  dbs_dd *dd_ = nullptr;
  ntv_test::TempDir dir_;
  std::string log_;
  size_t read_ = 0;
};

// Slot 1 a translation, slot 2 unused: the data languages are eng (base) and ger; fre is being
// added (its shadow row takes the base values), dut being deleted (no shadow row).
TEST_P(MlfEngine, ShadowRowsFollowInsertsUpdatesAndDeletes) {
  std::vector<uint8_t> a = R("a", {{"apple", "a note", kLang | 0}, {"Apfel", "eine Notiz", kFallback | kLang | 1}}, 1);
  ASSERT_EQ(Run({{1, INSERT, 0, a}}).code, 0);
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Base(), "a     |apple|eng|a note|eng|22\n");
  // A status with bit 7 is no translation: three blanks.
  EXPECT_EQ(Shadow(), "a     |fre|apple|eng|a note|eng\na     |ger|Apfel||eine Notiz|\n");
  std::string log = Log();
  EXPECT_NE(log.find("Insert into the shadow table for language [dut] ('-') -- skip being deleted"), std::string::npos);
  EXPECT_NE(log.find("Insert into the shadow table for language [eng] ('b') -- skip base language"), std::string::npos);

  // Read back with its languages: the slots the shell sent.
  DbpRowCntrReply read = Read(0, "ttmlf100", Key("a"));
  ASSERT_EQ(read.code, 0);
  EXPECT_EQ(Slots(read.row), Slots(a));
  log = Log();
  EXPECT_NE(log.find("a.\"descr\",a.\"_descr\",s_ger_a.\"descr\",s_ger_a.\"_descr\",a.\"note\",a.\"_note\",s_ger_a.\"note\",s_ger_a.\"_note\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" FROM \"ttmlf100_100\" a INNER JOIN \"ttmlf100_100_s\" s_ger_a ON s_ger_a.\"_uuid\" = a.\"_uuid\" "
                     "AND s_ger_a.\"_lang\" = 'ger' WHERE a.\"code\"="),
            std::string::npos);

  // Only the second language changes: only its shadow row is written.
  std::vector<uint8_t> b = R("a", {{"apple", "a note", kLang | 0}, {"Apfelbaum", "eine Notiz", kLang | 1}}, 1);
  ASSERT_EQ(Run({{1, LOAD, 0, a}, {2, UPDATE, 0, b}}).code, 0);
  ASSERT_EQ(Db(1), 0);
  log = Log();
  EXPECT_NE(log.find("do_act_sql_update: update in language 0 (eng) no_upd_cols=0 no_shadow_upd_cols=4 SKIPPED"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("do_act_sql_update: update in language 1 (ger)"), std::string::npos);
  EXPECT_EQ(log.find("BEING ADDED"), std::string::npos);
  EXPECT_NE(log.find("SQL: UPDATE \"ttmlf100_100_s\""), std::string::npos);
  EXPECT_EQ(log.find("SQL: UPDATE \"ttmlf100_100\" "), std::string::npos) << "no update of the base row";
  EXPECT_EQ(Base(), "a     |apple|eng|a note|eng|22\n");
  EXPECT_EQ(Shadow(), "a     |fre|apple|eng|a note|eng\na     |ger|Apfelbaum|ger|eine Notiz|ger\n");
  read = Read(0, "ttmlf100", Key("a"));
  EXPECT_EQ(Slots(read.row), Slots(b));

  // The base language changes: the base row, and the row of the language being added.
  std::vector<uint8_t> c = R("a", {{"pear", "a note", kLang | 0}, {"Apfelbaum", "eine Notiz", kLang | 1}}, 1);
  ASSERT_EQ(Run({{1, LOAD, 0, b}, {2, UPDATE, 0, c}}).code, 0);
  ASSERT_EQ(Db(1), 0);
  log = Log();
  EXPECT_NE(log.find("update in language 1 (ger) SKIPPED (no net change)"), std::string::npos) << log;
  EXPECT_NE(log.find("update in language 2 (fre) BEING ADDED"), std::string::npos);
  EXPECT_EQ(Shadow(), "a     |fre|pear|eng|a note|eng\na     |ger|Apfelbaum|ger|eine Notiz|ger\n");

  // A delete takes the shadow rows with it.
  ASSERT_EQ(Run({{1, DELETE, 0, c}}).code, 0);
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Base() + Shadow(), "");
}

// A status the language table cannot have fails the insert with 215 (after the base row, which
// the abort takes back).
TEST_P(MlfEngine, AnIllegalLanguageStatusFails) {
  auto *table = const_cast<AlDataLang *>(al_data_lang_table());
  table[2].status = 'x';
  DbpExeUpdateReply r = Run({{1, INSERT, 0, R("a", {{"apple", "n", kLang}, {"Apfel", "n", kLang | 1}})}});
  EXPECT_EQ(r.code, 520);
  EXPECT_EQ(r.error, DBS_E_ILLEGAL_STATE);
  EXPECT_NE(Log().find("Illegal status [x] encountered for data language [fre]"), std::string::npos);
  ASSERT_EQ(Db(3), 0);
  EXPECT_EQ(Base() + Shadow(), "");
}

// Rows written while dut was a data language; then fre is being added and dut deleted. The first
// call deletes dut's rows and returns at once; the continuations add fre's rows a group at a
// time; the end of the rows ends the repair; a continuation after the end is refused.
TEST_P(MlfEngine, RepairAddsAndDeletesLanguagesInGroups) {
  Languages("eng:b\nger:a\ndut:a\n");
  std::vector<rows_test::Entry> rows;
  for (const char *code : {"a", "b", "c"})
    rows.push_back({int32_t(rows.size() + 1), INSERT, 0,
                    R(code, {{std::string(code) + "-eng", "n", kLang}, {std::string(code) + "-ger", "n", kLang | 1},
                             {std::string(code) + "-dut", "n", kLang | 2}})
                        });
  ASSERT_EQ(Run(rows).code, 0);
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Cli("SELECT _lang, count(*) FROM ttmlf100_100_s GROUP BY _lang ORDER BY _lang"), "dut|3\nger|3\n");
  Languages("eng:b\nger:a\nfre:+\ndut:-\n");
  std::string blank(22, ' ');
  EXPECT_EQ(Repair(0xd, 2), "600|0          " + blank + " - delete data language [dut] add data language [fre]");
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Cli("SELECT _lang, count(*) FROM ttmlf100_100_s GROUP BY _lang ORDER BY _lang"), "ger|3\n");
  EXPECT_EQ(Repair(0x1d, 2), "600|2          " + Uuid("b") + " -");
  EXPECT_EQ(Repair(0x1d, 2), "110|3          " + Uuid("c") + " -");
  EXPECT_EQ(Repair(0x1d, 2), "215|3          " + Uuid("c") + " -") << "the count and uuid of the last walk";
  EXPECT_NE(Log().find("MLF repair: ILLEGAL STATE: continuation requested, but no statement open"), std::string::npos);
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Shadow(), "a     |fre|a-eng|eng|n|eng\na     |ger|a-ger|ger|n|ger\n"
                      "b     |fre|b-eng|eng|n|eng\nb     |ger|b-ger|ger|n|ger\n"
                      "c     |fre|c-eng|eng|n|eng\nc     |ger|c-ger|ger|n|ger\n");
}

// Mode 0x4 checks each row's translations and only reports; with 0x8 the same run changes them.
// A summary that outgrows its buffer ends in "...[truncated]".
TEST_P(MlfEngine, RepairChecksTranslationsAndReportsThem) {
  InsertTwoRows();
  Cli("DELETE FROM ttmlf100_100_s WHERE _uuid = (SELECT _uuid FROM ttmlf100_100 WHERE rtrim(code) = 'a')");
  Cli("UPDATE ttmlf100_100_s SET _lang = 'xxx' WHERE _uuid = (SELECT _uuid FROM ttmlf100_100 WHERE rtrim(code) = 'b')");
  std::string before = Shadow();
  EXPECT_EQ(Repair(0x4, 0), "110|2          " + Uuid("b") + " - add missing [ger] del unknown [xxx] add missing [ger]");
  EXPECT_EQ(Shadow(), before) << "a report only";
  EXPECT_EQ(Repair(0xc, 0), "110|2          " + Uuid("b") + " - add missing [ger] del unknown [xxx] add missing [ger]");
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Shadow(), "a     |ger|a|eng|n|eng\nb     |ger|b|eng|n|eng\n") << "added rows take the base values";

  // 120 rows without their translation: 18 characters each.
  std::vector<rows_test::Entry> rows;
  for (int i = 0; i < 120; i++)
    rows.push_back({i + 1, INSERT, 0, R("r" + std::to_string(i), {{"r", "n", kLang}, {"r", "n", kLang | 1}})});
  ASSERT_EQ(Run(rows).code, 0);
  ASSERT_EQ(Db(1), 0);
  Cli("DELETE FROM ttmlf100_100_s");
  std::string report = Repair(0x4, 0);
  ASSERT_GT(report.size(), 1920u);
  EXPECT_EQ(report.size(), std::string("110|").size() + 10 + 1 + 22 + 2 + 1920 + std::string("...[truncated]").size());
  EXPECT_EQ(report.substr(report.size() - 14), "...[truncated]");
}

// The first repair call after a language was added: the record's report on either engine.
TEST_P(MlfEngine, RepairAddsTheNewLanguage) {
  InsertTwoRows();
  Languages("eng:b\nger:a\nfre:+\n");
  EXPECT_EQ(Repair(0xd, 1), "600|0          " + std::string(22, ' ') + " - add data language [fre]");
  ASSERT_EQ(Db(1), 0);
}

// A record another session holds locked is skipped and ends the call. PostgreSQL only: SQLite
// meets the other writer at the start of the transaction, so no single record is ever locked.
class MlfLockedRecord : public MlfEngine {};

TEST_P(MlfLockedRecord, RepairSkipsALockedRecord) {
  InsertTwoRows();
  Languages("eng:b\nger:a\nfre:+\n");
  EXPECT_EQ(Repair(0xd, 1), "600|0          " + std::string(22, ' ') + " - add data language [fre]");
  ASSERT_EQ(Db(1), 0);
  int32_t other = Session("other");
  ASSERT_EQ(Read(1, "ttmlf100", Key("a"), 100, other).code, 0);
  EXPECT_EQ(Repair(0x1d, 1), "600|1          " + Uuid("a") + " - skip record because LOCKED");
  EXPECT_FALSE(sleeps.empty());
  EXPECT_NE(Log().find("MLF repair: skip record because LOCKED (uuid=" + Uuid("a") + ")"), std::string::npos);
  EXPECT_EQ(Repair(0x1d, 1), "600|2          " + Uuid("b") + " -");
  EXPECT_EQ(Db(3, other), 0);
  ASSERT_EQ(Db(1), 0);
  EXPECT_EQ(Cli("SELECT _lang, count(*) FROM ttmlf100_100_s GROUP BY _lang ORDER BY _lang"), "fre|1\nger|2\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, MlfEngine, kEngines, EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, MlfLockedRecord, ::testing::Values(kPostgres), EngineName);

}  // namespace
