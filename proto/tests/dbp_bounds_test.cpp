// Bounds of the driver protocol: an over-long field is refused by the writer and read past by
// the reader (which stays in step), counts and lengths beyond their ceilings stop the reader,
// audit names are cut, and a multi-language column of depth 0 is refused with 512.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "proto/dbp_wire.h"
#include "proto/tests/wire_test_util.h"

using wire_test::In;
using wire_test::Out;
using wire_test::set;

namespace {

struct FieldCase {
  const char *field;
  int max;
  // Makes a request whose field holds the given text.
  std::function<DbpRequest(const std::string &)> make;
  // The field of a request read back.
  std::function<std::string(const DbpRequest &)> read;
};

DbpRequest Att(const std::string &user, const std::string &tools, const std::string &key,
               const std::string &client, const std::string &language) {
  DbpRequest q;
  q.type = DBP_ATT_SERVER;
  q.att_server = {};
  set(q.att_server.user, user);
  set(q.att_server.tools_version, tools);
  set(q.att_server.company_key, key);
  set(q.att_server.client_id, client);
  DbpLanguage l{};
  set(l.code, language);
  q.att_server.languages = {l};
  return q;
}

DbpRequest Dd(const std::string &column, const std::string &referrer) {
  DbpRequest q;
  q.type = DBP_DD_INFO_TABLE;
  q.dd_info = {};
  set(q.dd_info.table, "ttadv304");
  DbpDdColumn c{};
  set(c.name, column);
  q.dd_info.columns = {c};
  DbpDdReferrer f{};
  set(f.name, referrer);
  q.dd_info.referrers = {f};
  return q;
}

const FieldCase kFields[] = {
    {"user", DBP_USER_MAX, [](const std::string &t) { return Att(t, "v", "k", "c", "en"); },
     [](const DbpRequest &q) { return std::string(q.att_server.user); }},
    {"tools version", DBP_TOOLS_VERSION_MAX, [](const std::string &t) { return Att("u", t, "k", "c", "en"); },
     [](const DbpRequest &q) { return std::string(q.att_server.tools_version); }},
    {"company key", DBP_COMPANY_KEY_MAX, [](const std::string &t) { return Att("u", "v", t, "c", "en"); },
     [](const DbpRequest &q) { return std::string(q.att_server.company_key); }},
    {"client id", DBP_CLIENT_ID_MAX, [](const std::string &t) { return Att("u", "v", "k", t, "en"); },
     [](const DbpRequest &q) { return std::string(q.att_server.client_id); }},
    {"language", DBP_LANGUAGE_MAX, [](const std::string &t) { return Att("u", "v", "k", "c", t); },
     [](const DbpRequest &q) { return std::string(q.att_server.languages.at(0).code); }},
    {"transaction name", DBP_TRANSACTION_MAX,
     [](const std::string &t) {
       DbpRequest q;
       q.type = DBP_ATT_SESSION;
       set(q.att_session.transaction, t);
       return q;
     },
     [](const DbpRequest &q) { return std::string(q.att_session.transaction); }},
    {"table name", DBP_TABLE_MAX,
     [](const std::string &t) {
       DbpRequest q;
       q.type = DBP_EXE_ROW_CNTR;
       q.row_cntr = {1, {}, 100, 0, {1, 2}};
       set(q.row_cntr.table, t);
       return q;
     },
     [](const DbpRequest &q) { return std::string(q.row_cntr.table); }},
    {"column name", DBP_COLUMN_MAX, [](const std::string &t) { return Dd(t, "a.b"); },
     [](const DbpRequest &q) { return std::string(q.dd_info.columns.at(0).name); }},
    {"referrer name", DBP_FULL_COLUMN_MAX, [](const std::string &t) { return Dd("comp", t); },
     [](const DbpRequest &q) { return std::string(q.dd_info.referrers.at(0).name); }},
};

std::string Put(const DbpRequest &q) {
  Out out;
  EXPECT_EQ(dbp_put_request(out.s, q), DBP_OK);
  return out.bytes();
}

TEST(DriverProtocolBounds, AnOverlongFieldIsRefusedByTheWriterAndReadPastByTheReader) {
  for (const FieldCase &c : kFields) {
    SCOPED_TRACE(c.field);
    std::string full(size_t(c.max), 'x');
    // The field at its bound travels.
    std::string bytes = Put(c.make(full));
    {
      In in(bytes);
      DbpRequest q;
      ASSERT_EQ(dbp_get_request(in.s, &q), DBP_OK);
      EXPECT_EQ(c.read(q), full);
    }
    // One more character: the writer writes nothing.
    std::string longer = full + "x";
    Out out;
    {
      // The record's field cannot hold more than its bound and a zero: fill the zero too.
      DbpRequest filled = c.make(longer);
      EXPECT_EQ(dbp_put_request(out.s, filled), DBP_TOO_LONG);
      EXPECT_EQ(out.bytes(), "");
    }
    // A peer that sends it anyway: the reader reads the whole message, leaves the field empty,
    // and the request after it reads whole.
    size_t at = bytes.find(full);
    ASSERT_NE(at, std::string::npos);
    std::string wire = bytes.substr(0, at) + longer + bytes.substr(at + full.size()) + bytes;
    In in(wire);
    DbpRequest q;
    ASSERT_EQ(dbp_get_request(in.s, &q), DBP_TOO_LONG);
    EXPECT_EQ(c.read(q), "");
    EXPECT_EQ(dbp_refusal_code(DBP_TOO_LONG), 102);
    ASSERT_EQ(dbp_get_request(in.s, &q), DBP_OK);
    EXPECT_EQ(c.read(q), full);
    EXPECT_TRUE(in.at_end());
  }
}

// Without the no-references mark a client identification reading "NO REFS" would be taken for
// the mark; the writer refuses it.
TEST(DriverProtocolBounds, AClientIdThatReadsAsTheNoReferencesMarkIsRefused) {
  DbpRequest q = Att("u", "v", "k", DBP_NO_REFS, "en");
  Out out;
  EXPECT_EQ(dbp_put_request(out.s, q), DBP_BAD);
  EXPECT_EQ(out.bytes(), "");
  q.att_server.no_refs = true;
  In in(Put(q));
  DbpRequest back;
  ASSERT_EQ(dbp_get_request(in.s, &back), DBP_OK);
  EXPECT_TRUE(back.att_server.no_refs);
  EXPECT_STREQ(back.att_server.client_id, DBP_NO_REFS);
}

std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string Be16(uint16_t v) { return {char(v >> 8), char(v)}; }

TEST(DriverProtocolBounds, TheMissingTableListHoldsAtMost256Entries) {
  DbpRequest q;
  q.type = DBP_EXE_TBL_CNTR;
  DbpReply p;
  p.tbl_cntr = {0, 513, std::vector<DbpMissingTable>(DBP_MISSING_MAX, DbpMissingTable{"ttadv304", 1})};
  Out out;
  ASSERT_EQ(dbp_put_reply(out.s, q, p), DBP_OK);
  std::string bytes = out.bytes();
  EXPECT_EQ(bytes.size(), 12u + 2560u);
  {
    In in(bytes);
    DbpReply back;
    ASSERT_EQ(dbp_get_reply(in.s, q, &back), DBP_OK);
    EXPECT_EQ(back.tbl_cntr.missing.size(), 256u);
  }
  p.tbl_cntr.missing.push_back(DbpMissingTable{"ttadv305", 1});
  Out refused;
  EXPECT_EQ(dbp_put_reply(refused.s, q, p), DBP_BAD);
  EXPECT_EQ(refused.bytes(), "");
  // A count above 256, or below 0, cannot be followed.
  for (uint32_t n : {257u, 0x80000000u, 0xFFFFFFFFu}) {
    In in(Be32(0) + Be32(513) + Be32(n) + std::string(2570, 'a'));
    DbpReply back;
    EXPECT_EQ(dbp_get_reply(in.s, q, &back), DBP_BAD) << n;
    EXPECT_TRUE(back.tbl_cntr.missing.empty());
  }
  // ALTER_TABLE carries two entries and a count of 0 to 2.
  q.type = DBP_ALTER_TABLE;
  In in(Be32(513) + Be32(3) + std::string(20, 'a') + Be32(0));
  DbpReply back;
  EXPECT_EQ(dbp_get_reply(in.s, q, &back), DBP_BAD);
}

TEST(DriverProtocolBounds, AuditNamesAreCutAtElevenCharacters) {
  DbpRequest q;
  q.type = DBP_EXE_DB_CNTR;
  q.db_cntr.command = 1;
  std::string wire = Be32(0) + Be32(1) + Be32(2) + Be32(3) + std::string("abcdefghijklmnopq", 18) +
                     Be16(100) + Be16(7) + Be32(9) + std::string("x\0", 2) + Be16(1) + Be16(2) + Be32(3) +
                     std::string(1, '\0');
  In in(wire);
  DbpReply p;
  ASSERT_EQ(dbp_get_reply(in.s, q, &p), DBP_OK);
  ASSERT_EQ(p.db_cntr.notes.size(), 2u);
  EXPECT_STREQ(p.db_cntr.notes[0].table, "abcdefghijk");
  EXPECT_EQ(p.db_cntr.notes[0].company, 100);
  EXPECT_EQ(p.db_cntr.notes[0].value, 9);
  EXPECT_STREQ(p.db_cntr.notes[1].table, "x");
  EXPECT_TRUE(in.at_end());
}

TEST(DriverProtocolBounds, AMultiLanguageColumnOfDepthZeroIsRefusedWith512) {
  DbpRequest q = Dd("mdesc", "a.b");
  q.dd_info.columns[0].flags = 0x200;
  q.dd_info.columns[0].depth = 0;
  Out refused;
  EXPECT_EQ(dbp_put_request(refused.s, q), DBP_CORRUPT);
  EXPECT_EQ(refused.bytes(), "");
  // Sent anyway: read whole, refused, and the next request is in step.
  q.dd_info.columns[0].depth = 1;
  std::string ok = Put(q);
  std::string bad = ok;
  size_t at = ok.find("mdesc");
  ASSERT_NE(at, std::string::npos);
  bad[at + 6 + 2 + 2 + 1 + 2] = 0;  // name, size, offset, type, flags: the depth
  In in(bad + ok);
  DbpRequest back;
  int r = dbp_get_request(in.s, &back);
  EXPECT_EQ(r, DBP_CORRUPT);
  EXPECT_EQ(dbp_refusal_code(r), 512);
  ASSERT_EQ(dbp_get_request(in.s, &back), DBP_OK);
  EXPECT_EQ(back.dd_info.columns[0].depth, 1);
  EXPECT_TRUE(in.at_end());
}

// Messages that cannot be followed: the reader stops with DBP_BAD and the connection ends.
TEST(DriverProtocolBounds, LengthsAndCountsBeyondTheirCeilingsStopTheReader) {
  struct Case {
    const char *what;
    std::string bytes;
  };
  const Case cases[] = {
      {"SQL_MESSAGE of 2^31 bytes", std::string(1, char(DBP_SQL_MESSAGE)) + Be32(0x80000000u) + "abc"},
      {"SQL_MESSAGE one above the ceiling",
       std::string(1, char(DBP_SQL_MESSAGE)) + Be32(DBP_SQL_MESSAGE_MAX + 1)},
      {"ALTER_TABLE row above the ceiling", std::string(1, char(DBP_ALTER_TABLE)) + std::string("t\0", 2) +
                                                Be32(1) + Be32(1) + Be32(1) + Be32(DBP_ROW_MAX + 1)},
      {"store image above the ceiling", std::string(1, char(DBP_EXE_UPDATE)) + Be32(1) + Be16(1) +
                                            "ttadv304" + Be16(1) + Be32(DBP_IMAGE_MAX + 1)},
      {"257 data languages", std::string(1, char(DBP_ATT_SERVER)) + Be32(1) + Be16(2) + Be16(2) + Be32(10) +
                                 std::string("u\0v\0k\0c\0", 8) + Be32(257)},
      {"group table longer than its word count",
       std::string(1, char(DBP_DD_INFO_TABLE)) + Be32(1) + std::string("ttadv304\0", 9) + Be16(0) + Be16(0) +
           Be16(0) + Be16(3) + Be16(0) + Be16(0) + Be16(0) + Be16(0) + Be16(1) + Be16(2) + Be16(0) + Be16(1)},
      {"group table shorter than its word count",
       std::string(1, char(DBP_DD_INFO_TABLE)) + Be32(1) + std::string("ttadv304\0", 9) + Be16(0) + Be16(0) +
           Be16(0) + Be16(5) + Be16(0) + Be16(0) + Be16(0) + Be16(0) + Be16(1) + Be16(1) + Be16(0)},
      {"type 16", std::string(1, char(16)) + Be32(0)},
      {"type 200", std::string(1, char(200))},
  };
  for (const Case &c : cases) {
    In in(c.bytes);
    DbpRequest q;
    EXPECT_EQ(dbp_get_request(in.s, &q), DBP_BAD) << c.what;
  }
  // A 520 reply's extra text has its ceiling too.
  DbpRequest q;
  q.type = DBP_EXE_UPDATE;
  In in(Be32(520) + Be32(606) + "ttadv304" + Be16(1) + Be32(DBP_ERROR_TEXT_MAX + 1) + "abc");
  DbpReply p;
  EXPECT_EQ(dbp_get_reply(in.s, q, &p), DBP_BAD);
}

TEST(DriverProtocolBounds, AWriteThatFailsIsReported) {
  std::string buf(64, '\0');
  STRM *ro = smemopen(buf.data(), int32_t(buf.size()), "r");
  DbpRequest q;
  q.type = DBP_ATT_SESSION;
  set(q.att_session.transaction, "trans");
  EXPECT_EQ(dbp_put_request(ro, q), DBP_END);
  sclose(ro);
}

TEST(DriverProtocolBounds, AnEndedStreamIsNeverData) {
  // A lost driver: no byte of the reply. Every reader reports the end, none decodes values.
  for (int type = 0; type < DBP_TYPE_LIMIT; ++type) {
    if (!dbp_message(type)) continue;
    DbpRequest q;
    q.type = type;
    q.db_cntr.command = 1;
    In in("");
    DbpReply p;
    EXPECT_EQ(dbp_get_reply(in.s, q, &p), DBP_END) << dbp_type_name(type);
  }
  In in("");
  DbpRequest q;
  EXPECT_EQ(dbp_get_request(in.s, &q), DBP_END);
  // A string that never ends is the end of the stream, however long it runs.
  In endless(std::string(1, char(DBP_ATT_SESSION)) + std::string(100000, 'a'));
  EXPECT_EQ(dbp_get_request(endless.s, &q), DBP_END);
  EXPECT_STREQ(q.att_session.transaction, "");
}

}  // namespace
