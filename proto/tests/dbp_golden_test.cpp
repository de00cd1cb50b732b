// Golden bytes of the driver protocol: every request and reply type written by the codec and
// compared with the same message from an independent writer in Python (dbp_golden.py, built
// with struct from the message layouts); each message is then read back to the same record.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <sstream>
#include <string>
#include <unistd.h>

#include "proto/dbp_wire.h"
#include "proto/tests/wire_test_util.h"
#include "tests/test_util.h"

using wire_test::hex;
using wire_test::In;
using wire_test::Out;
using wire_test::set;

namespace {

// Runs the Python writer and returns its cases as name to hex text. Each output line is a case
// name, a space and the hex of the message. If the script prints nothing the map stays empty,
// which the golden test checks before it compares.
std::map<std::string, std::string> PythonCases() {
  // The fixed path is tried first; only when it is not executable does the shell look python3 up
  // in PATH.
  const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3 " : "python3 ";
  std::string out =
      ntv_test::CommandOutput(std::string(python) + NTV_SOURCE_DIR "/proto/tests/dbp_golden.py");
  std::map<std::string, std::string> cases;
  std::istringstream lines(out);
  std::string name, bytes;
  while (lines >> name) {
    // An empty message has no hex word: the next word is the next case's name.
    std::getline(lines, bytes);
    // Extraction of the name stops at the space, so the rest of the line still starts with it.
    // Left in place, it would make each comparison with hex() fail.
    if (!bytes.empty() && bytes[0] == ' ') bytes.erase(0, 1);
    cases[name] = bytes;
  }
  return cases;
}

// A fixed record whose two switches cover the mark and the language list independently. The
// language test uses the same three languages, so a change here must also be made in its expected
// lines and in the Python script.
DbpAttServerRequest AttServer(bool no_refs, bool languages) {
  DbpAttServerRequest r{};
  r.server_number = 3;
  r.file_format = 2;
  r.format_extra = 2;
  r.sql_protocol = DBP_SQL_PROTOCOL;
  set(r.user, "bsp");
  set(r.tools_version, "7.6a");
  set(r.company_key, "compnr_61_1234");
  r.no_refs = no_refs;
  set(r.client_id, "ntvshell sqlite -v");
  if (languages)
    for (auto [code, flag] : {std::pair{"en", 'b'}, {"nl", 'a'}, {"de", '+'}}) {
      DbpLanguage l{};
      set(l.code, code);
      l.flag = uint8_t(flag);
      r.languages.push_back(l);
    }
  return r;
}

DbpMissingTable Missing(const char *name, uint16_t company) {
  DbpMissingTable m{};
  set(m.name, name);
  m.company = company;
  return m;
}

// Without full the record has two columns and empty lists for the rest, and ref_flags stays 0.
// With full each list has at least one entry.
DbpDdInfoTable DdInfo(bool full) {
  DbpDdInfoTable d{};
  d.session = 7;
  set(d.table, "ttadv304");
  d.company = 100;
  auto column = [&](const char *name, uint16_t size, uint16_t offset, uint8_t type, uint16_t flags,
                    uint8_t depth, uint8_t digv) {
    DbpDdColumn c{};
    set(c.name, name);
    c.size = size;
    c.offset = offset;
    c.type = type;
    c.flags = flags;
    c.depth = depth;
    c.digv = digv;
    d.columns.push_back(c);
  };
  // The offsets follow from the sizes: comp takes bytes 0 to 1, desc starts at 2 and takes 30, so
  // mdesc starts at 32.
  column("comp", 2, 0, 2, 0, 0, 4);
  column("desc", 30, 2, 6, 0, 0, 0);
  if (!full) return d;
  // Flag 0x200 marks a multi-language column, which the writer refuses at depth 0, so this one
  // needs a depth of at least 1.
  column("mdesc", 93, 32, 6, 0x200, 3, 0);
  DbpDdCombined cc{};
  set(cc.name, "ckey");
  // Children, keys and groups refer to columns by position, counted from 0 in the order of the
  // calls above: 0 is comp, 1 is desc, 2 is mdesc.
  cc.children = {0, 1};
  d.combined.push_back(cc);
  d.keys.push_back({1, 0, 1, {0}});
  d.keys.push_back({2, 1, 1, {1, 0}});
  // Two groups of unequal length, so a codec that loses the border between them cannot give the
  // same bytes.
  d.groups = {{0, 1}, {2}};
  DbpDdReferrer f{};
  set(f.name, "tcmcs010.item");
  f.mode = 0x24;
  d.referrers.push_back(f);
  DbpDdReference g{};
  set(g.from, "ttadv304.comp");
  set(g.to, "tcmcs003.comp");
  g.mode = 0x12;
  d.references.push_back(g);
  d.ref_flags = 3;
  return d;
}

// Everything but the code starts zero or empty; the 513 and 520 cases then fill in the parts that
// belong to their code.
DbpExeUpdateReply UpdateReply(int32_t code) {
  DbpExeUpdateReply r{};
  r.code = code;
  return r;
}

// Copies by the string's length, so zero bytes inside survive. A caller whose literal holds a zero
// must pass the length itself, or the string ends at that zero.
std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Stands in for the query processor's writer: it puts two body bytes and returns 0, or -1 when the
// stream takes fewer than two. The context pointer is not used.
int WriteViewBody(STRM *out, void *) { return swrite(out, "\xc8\xce", 2) == 2 ? 0 : -1; }

// One case: its writer, and the reader that must give back the record written (both in one
// function that returns whether the record came back equal).
struct Case {
  // Must match the name printed by the Python script exactly, since the test looks the expected
  // bytes up by it.
  std::string name;
  std::function<int(STRM *)> put;
  std::function<bool(STRM *)> get_equal;
};

// A request case: written with its typed writer, read back by the driver's dispatching reader.
Case RequestCase(const std::string &name, const DbpRequest &request) {
  return {name, [request](STRM *out) { return dbp_put_request(out, request); },
          [request](STRM *in) {
            DbpRequest back;
            // The type is compared first because the writer used below is chosen by the type of
            // the request sent and would write the wrong part of a record of another type.
            if (dbp_get_request(in, &back) != DBP_OK || back.type != request.type) return false;
            const DbpMessage *m = dbp_message(request.type);
            // Compare through the writer: the same record writes the same bytes.
            Out a, b;
            // This comparison cannot see a field that the writer leaves out; the round-trip tests
            // compare the records themselves.
            m->put_request(a.s, request);
            m->put_request(b.s, back);
            return a.bytes() == b.bytes();
          }};
}

template <class Record>
Case ReplyCase(const std::string &name, const DbpRequest &request, Record DbpReply::*member,
               const Record &record) {
  // The member pointer selects the one part of the reply that the request's type uses. A reply
  // does not name its own type, so writer and reader both get the request to choose the layout.
  // The lambdas capture copies, so the caller may change its request afterwards.
  DbpReply reply;
  reply.*member = record;
  return {name, [request, reply](STRM *out) { return dbp_put_reply(out, request, reply); },
          [request, member, record](STRM *in) {
            DbpReply back;
            return dbp_get_reply(in, request, &back) == DBP_OK && back.*member == record;
          }};
}

DbpRequest Of(int type) {
  DbpRequest r;
  r.type = type;
  return r;
}

// One request variable is reused throughout. Each case copies it when it is built, so a field must
// be set before the push that depends on it, and a value left from an earlier case stays until it
// is overwritten.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  DbpRequest q = Of(DBP_ATT_SERVER);
  // The four requests cover each combination of the no-references mark and the language list, so
  // neither can hide an error in the place of the other.
  q.att_server = AttServer(false, false);
  cases.push_back(RequestCase("att_server_plain", q));
  q.att_server = AttServer(true, true);
  cases.push_back(RequestCase("att_server_norefs_3_languages", q));
  q.att_server = AttServer(true, false);
  cases.push_back(RequestCase("att_server_norefs", q));
  q.att_server = AttServer(false, true);
  cases.push_back(RequestCase("att_server_3_languages", q));
  cases.push_back(ReplyCase("att_server_reply", q, &DbpReply::att_server,
                            DbpAttServerReply{64, 4711, 0x200, 10, 5, 519}));

  q = Of(DBP_DET_SERVER);
  cases.push_back(RequestCase("det_server", q));
  // One bare code stands for the other types that answer with nothing else, such as
  // DBP_DET_SESSION and DBP_DD_INFO_TABLE; their requests below therefore have no reply case.
  cases.push_back(ReplyCase("code_reply", q, &DbpReply::code, DbpCodeReply{0}));

  q = Of(DBP_ATT_SESSION);
  set(q.att_session.transaction, "trans_0001");
  cases.push_back(RequestCase("att_session", q));
  cases.push_back(ReplyCase("att_session_reply", q, &DbpReply::att_session, DbpAttSessionReply{7, 0}));
  q = Of(DBP_DET_SESSION);
  q.det_session = {7, 2};
  cases.push_back(RequestCase("det_session", q));

  q = Of(DBP_EXE_TBL_CNTR);
  // The name is a char array, left empty in the braces and filled by set() on the next line.
  q.tbl_cntr = {7, {}, 100, 0x6007, 2, 1};
  set(q.tbl_cntr.table, "ttadv304");
  cases.push_back(RequestCase("tbl_cntr", q));
  cases.push_back(ReplyCase("tbl_cntr_reply_ok", q, &DbpReply::tbl_cntr, DbpTblCntrReply{2, 0, {}}));
  cases.push_back(ReplyCase("tbl_cntr_reply_513", q, &DbpReply::tbl_cntr,
                            DbpTblCntrReply{2, 513, {Missing("ttadv304", 100), Missing("Ttdsc100", 0)}}));

  q = Of(DBP_EXE_DB_CNTR);
  q.db_cntr = {7, 1, {0, 0, 0}};
  cases.push_back(RequestCase("db_cntr", q));
  cases.push_back(
      ReplyCase("db_cntr_reply_no_audit", q, &DbpReply::db_cntr, DbpDbCntrReply{0, {-1, 0, 0}, {}}));
  DbpDbCntrReply audit{0, {5, 6, 7}, {}};
  // The two notes differ in each field, and the value -1 checks that a negative number keeps its
  // sign.
  for (auto [name, company, second, value] :
       {std::tuple{"ttadv304", 100, 1, 42}, std::tuple{"tcmcs010", 0, 2, -1}}) {
    DbpAuditNote n{};
    set(n.table, name);
    n.company = uint16_t(company);
    n.second = uint16_t(second);
    n.value = value;
    audit.notes.push_back(n);
  }
  // The reply's layout depends on the command in the request, so the command has to be changed
  // before the case copies the request.
  q.db_cntr.command = 7;
  cases.push_back(ReplyCase("db_cntr_reply_audit", q, &DbpReply::db_cntr, audit));
  q.db_cntr.command = 3;
  cases.push_back(ReplyCase("db_cntr_reply_abort", q, &DbpReply::db_cntr, DbpDbCntrReply{0, {0, 0, 0}, {}}));

  q = Of(DBP_EXE_SESSION);
  q.exe_session = {7, 2, "new name"};
  cases.push_back(RequestCase("exe_session", q));
  cases.push_back(ReplyCase("exe_session_reply", q, &DbpReply::answer, DbpAnswerReply{"ok", 0}));
  q = Of(DBP_EXE_SYSTEM);
  q.exe_system = {5, "VLAT='x'"};
  cases.push_back(RequestCase("exe_system", q));
  cases.push_back(ReplyCase("exe_system_reply", q, &DbpReply::answer, DbpAnswerReply{"", 0}));

  q = Of(DBP_DD_INFO_TABLE);
  q.dd_info = DdInfo(false);
  cases.push_back(RequestCase("dd_info_columns_only", q));
  q.dd_info = DdInfo(true);
  cases.push_back(RequestCase("dd_info_full", q));

  q = Of(DBP_PERMISSION);
  // Covers the nesting at unequal depths: clerk has two keys, the first with a chain of two
  // entries and the second with one, while the role named empty has no keys at all.
  q.permission.roles = {
      {"clerk", {{{"ttadv304:100", 2, ""}, {"ttadv304:100", 8, "comp = 2"}}, {{"tt:*", 16, ""}}}},
      {"empty", {}}};
  cases.push_back(RequestCase("permission", q));
  q.permission.roles.clear();
  cases.push_back(RequestCase("permission_none", q));

  q = Of(DBP_SQL_MESSAGE);
  cases.push_back(RequestCase("sql_message_empty", q));
  cases.push_back(ReplyCase("sql_message_reply_empty", q, &DbpReply::sql_message, DbpSqlMessage{}));
  q.sql_message.packets = {1, 2, 3};
  cases.push_back(RequestCase("sql_message", q));

  q = Of(DBP_EXE_UPDATE);
  q.exe_update.session = 7;
  DbpUpdateEntry e1{}, e2{};
  set(e1.table, "ttadv304");
  e1.company = 100;
  e1.actions.rows = 2;
  // Twelve distinct bytes, 1 to 12, so a lost or swapped byte shows in the hex. The second entry
  // keeps zero rows and no bytes.
  for (uint8_t b = 1; b <= 12; ++b) e1.actions.bytes.push_back(b);
  set(e2.table, "Tcmcs010");
  q.exe_update.entries = {e1, e2};
  cases.push_back(RequestCase("exe_update", q));
  q.exe_update.entries.clear();
  cases.push_back(RequestCase("exe_update2", q));
  cases.push_back(ReplyCase("exe_update_reply_ok", q, &DbpReply::exe_update, UpdateReply(0)));
  DbpExeUpdateReply u = UpdateReply(513);
  u.missing = {Missing("tcmcs003", 100)};
  cases.push_back(ReplyCase("exe_update_reply_513", q, &DbpReply::exe_update, u));
  u = UpdateReply(520);
  u.error = 606;
  set(u.table, "ttadv304");
  u.company = 100;
  u.extra = "ref missing";
  cases.push_back(ReplyCase("exe_update_reply_520", q, &DbpReply::exe_update, u));
  // The table and company stay from the case above; only the error changes and the text becomes
  // empty, which must still be read back in step.
  u.error = 100;
  u.extra.clear();
  cases.push_back(ReplyCase("exe_update_reply_520_no_text", q, &DbpReply::exe_update, u));

  q = Of(DBP_EXE_ROW_CNTR);
  // The literal is split because a hex escape takes every hex digit after it: "\x64AB" would be
  // one escape, not 0x64 followed by A and B. The length 4 is needed because the first byte is
  // zero. The bytes are 00 64 41 42.
  q.row_cntr = {7,
                {},
                100,
                1,
                Bytes(std::string("\x00\x64"
                                  "AB",
                                  4))};
  set(q.row_cntr.table, "ttadv304");
  cases.push_back(RequestCase("row_cntr", q));
  cases.push_back(ReplyCase("row_cntr_reply_ok", q, &DbpReply::row_cntr,
                            DbpRowCntrReply{Bytes(std::string("\x00\x64"
                                                              "ABCD",
                                                              6)),
                                            0,
                                            {}}));
  cases.push_back(ReplyCase("row_cntr_reply_513", q, &DbpReply::row_cntr,
                            DbpRowCntrReply{{}, 513, {Missing("ttadv304", 100)}}));
  // With a code other than 0 and 513 the reply has neither a row nor a list of missing tables.
  cases.push_back(ReplyCase("row_cntr_reply_111", q, &DbpReply::row_cntr, DbpRowCntrReply{{}, 111, {}}));

  q = Of(DBP_SEND_COMPNR);
  // Again unequal nesting: tt has a company with two numbers and one with none, and ttadv has no
  // entries.
  q.send_compnr = {"compnr:1234", {{"tt", {{100, {101, 102}}, {200, {}}}}, {"ttadv", {}}}};
  cases.push_back(RequestCase("send_compnr", q));

  q = Of(DBP_AUDITCOLS);
  q.auditcols = {1700000000, {{"ttadv304:100", 1}, {"ttadv304:100:comp", 2}}};
  cases.push_back(RequestCase("auditcols", q));
  q.auditcols = {5, {}};
  cases.push_back(RequestCase("auditcols_empty", q));

  q = Of(DBP_ALTER_TABLE);
  q.alter_table = {{}, 100, 2, 7, Bytes(std::string("\0\0  ", 4))};
  set(q.alter_table.table, "Ttadv304");
  cases.push_back(RequestCase("alter_table", q));
  // Only one of the message's two entry slots is filled, so the count, not the slots, must decide
  // how many come back.
  cases.push_back(ReplyCase("alter_table_reply_513", q, &DbpReply::alter_table,
                            DbpAlterTableReply{513, {Missing("ttadv305", 100)}, -1}));
  cases.push_back(ReplyCase("alter_table_reply_ok", q, &DbpReply::alter_table, DbpAlterTableReply{0, {}, 1}));

  q = Of(DBP_VIEW_MESSAGE);
  // This is the header alone. The case with a body goes through dbp_put_view_request and is built
  // in the test below.
  q.view = {0, 7};
  cases.push_back(RequestCase("view", q));
  cases.push_back(ReplyCase("view_reply", q, &DbpReply::view, DbpViewReply{12}));
  return cases;
}

TEST(DriverProtocolGolden, EveryTypeWritesThePythonBytesAndReadsBack) {
  std::map<std::string, std::string> python = PythonCases();
  ASSERT_FALSE(python.empty()) << "dbp_golden.py gave no cases";
  std::vector<Case> cases = Cases();
  std::set<int> types;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Checked before the lookup with [], which would add an empty entry for an unknown name and
    // report a difference in bytes instead of a missing case.
    ASSERT_TRUE(python.count(c.name)) << "no Python case";
    Out out;
    ASSERT_EQ(c.put(out.s), DBP_OK);
    std::string bytes = out.bytes();
    EXPECT_EQ(hex(bytes), python[c.name]);
    In in(bytes);
    EXPECT_TRUE(c.get_equal(in.s));
    EXPECT_TRUE(in.at_end()) << "the reader left bytes of the message";
    // Each case compared is removed, so what remains at the end are cases that only the Python
    // script knows.
    python.erase(c.name);
  }
  // The view case with a body: the header, then what the query processor's writer wrote.
  DbpViewRequest view{12, 7, WriteViewBody, nullptr};
  Out out;
  ASSERT_EQ(dbp_put_view_request(out.s, view), DBP_OK);
  EXPECT_EQ(hex(out.bytes()), python["view_with_body"]);
  python.erase("view_with_body");
  // Makes the check work both ways: a case added to the script alone fails here, as one added to
  // Cases() alone fails at the lookup.
  for (const auto &[name, bytes] : python) ADD_FAILURE() << "case " << name << " is not built here";
}

// Each language gives one line of code, colon and flag, in list order; an empty list gives an
// empty string and not a lone line end.
TEST(DriverProtocolGolden, TheDataLanguagesBecomeTheLinesOfTheLanguageSetting) {
  EXPECT_EQ(dbp_language_lines(AttServer(true, true).languages), "en:b\nnl:a\nde:+\n");
  EXPECT_EQ(dbp_language_lines({}), "");
}

TEST(DriverProtocolGolden, TheTableHasEveryTypeButSixteen) {
  // The range goes beyond both ends, so a negative number and the first ones past the limit must
  // give null and not a neighbouring row.
  for (int t = -1; t < 20; ++t) {
    const DbpMessage *m = dbp_message(t);
    if (t < 0 || t == 16 || t >= DBP_TYPE_LIMIT) {
      EXPECT_EQ(m, nullptr) << t;
      continue;
    }
    ASSERT_NE(m, nullptr) << t;
    // Catches a row put at the wrong place in the table, which would still be found but would read
    // and write another type's message.
    EXPECT_EQ(m->type, t);
  }
  EXPECT_STREQ(dbp_type_name(DBP_EXE_ROW_CNTR), "EXE_ROW_CNTR");
  EXPECT_STREQ(dbp_type_name(DBP_VIEW_MESSAGE), "SQL_MESSAGE(view)");
  // An unknown type has a printable name, not null, so it can go straight into a log line.
  EXPECT_STREQ(dbp_type_name(16), "???");
}

}  // namespace
