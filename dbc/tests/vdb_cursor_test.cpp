// Table handles and cursors: the open's refusals and column checks, default and mapped
// companies, a table on three servers (primary, two mirrors, the read cursor), pending cursors
// and their three refusals, the cursor check, the open and close traces; and the definitions a
// driver asks for with 513 (the scripted driver), sent in each entry's company and dictionary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbc/tests/layer_fixture.h"
#include "rds/rds.h"

namespace {

using layer_test::LayerTest;

// One column of each class the column checks need: text of 8, long, float and short. ttaad100
// matches neither the tccom nor the ttadv entry in the server tables below, so it falls to their *
// entry.
const char kDict[] =
    "domain tcname s clen=8\n"
    "domain tcnum l\n"
    "domain tcamt f digv=9 diga=2\n"
    "domain tcsht i\n"
    "table tccom001\n"
    "  column name domain=tcname\n"
    "  column num domain=tcnum\n"
    "  column amt domain=tcamt\n"
    "  column sht domain=tcsht\n"
    "  key 1 parts=name\n"
    "table ttaad100\n"
    "  column name domain=tcname\n"
    "  key 1 parts=name\n";

class Cursors : public LayerTest {
 protected:
  // The base fixture is set up first, then the dictionary is described. No logon happens here,
  // because each test first has to choose its own server table through Logon.
  void SetUp() override {
    LayerTest::SetUp();
    dd_test::Describe(kDict);
    // Described by a call of its own with the flag set, unlike kDict. The Missing tests ask for
    // this table as Ttadv300, with a capital T.
    dd_test::Describe("domain ttname s clen=4\ntable ttadv300\n  column code domain=ttname\n  key 1 parts=code\n", true);
    Scripted("513", "");
  }
  // The server table is written before the logon. The session must come out as transaction 1,
  // since Open and the tests pass that number literally. A failed ASSERT here leaves only this
  // helper, not the calling test.
  void Logon(const std::string &tabledef) {
    Tabledef(tabledef);
    ASSERT_EQ(vdb_logon("tester"), 0);
    ASSERT_EQ(vdb_start_session("main"), 1);
  }
  // Hands back vdb_open's own result. The 2 is the number of entries in requests_ and the 1 is the
  // transaction Logon started.
  int Open(vdb_table **h, const char *table = "tccom001", int company = 100) {
    return vdb_open(requests_, h, table, company, 2, 1);
  }
  char name_[20] = {}, num_[4] = {};
  // An open handle keeps the caller's buffer pointers in its slots, so the buffers are fixture
  // members and outlast every handle a test opens. The 20 bytes for the name exceed the column's 8
  // on purpose.
  vdb_column_request requests_[2] = {{name_, sizeof name_, 1, "tccom001.name", DD_STRING},
                                     {num_, sizeof num_, 1, "tccom001.num", DD_LONG}};
};

TEST_F(Cursors, OpenRefusals) {
  Logon("*::sqlite\n");
  vdb_table *h = nullptr;
  EXPECT_EQ(vdb_open(requests_, &h, "", 100, 2, 1), -1);
  EXPECT_EQ(vdb_errno, 215);
  EXPECT_TRUE(ntv_test::LogHolds("No table-name specified"));
  // A null name is refused just like an empty one, with the same error number.
  EXPECT_EQ(vdb_open(requests_, &h, nullptr, 100, 2, 1), -1);
  EXPECT_EQ(vdb_errno, 215);
  EXPECT_EQ(vdb_open(requests_, &h, "tzzzz999", 100, 2, 1), -1);
  EXPECT_EQ(vdb_errno, 513);
  EXPECT_TRUE(ntv_test::LogHolds("No DD found for tzzzz999"));
  // Logon started only transaction 1, so transaction 7 does not exist; the table and the columns
  // are valid here.
  EXPECT_EQ(vdb_open(requests_, &h, "tccom001", 100, 2, 7), -1);
  EXPECT_EQ(vdb_errno, 518);
  // A refused open neither sets the caller's handle nor leaves anything in the transaction's list
  // of tables.
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(vdb_get_transaction(1)->tables, nullptr);
}

// Each row of the table asks for one column with a given type and length, and tells either the
// error or the length the slot ends up with.
TEST_F(Cursors, ColumnChecks) {
  Logon("*::sqlite\n");
  char buf[40];
  struct Case {
    const char *column;
    uint16_t type, length, elements;
    bool buffer;
    int error;  // 0: accepted
    uint16_t slot_length;
  } cases[] = {
      {"tccom001.name", DD_STRING, 20, 1, true, 0, 8},   // a longer text buffer is cut to the column
      {"tccom001.name", DD_STRING, 5, 1, true, 0, 5},
      {"tccom001.num", DD_SHORT, 2, 1, true, 0, 2},      // integer classes meet
      {"tccom001.num", DD_DATE, 4, 1, true, 0, 4},       // a date counts as a long
      {"tccom001.amt", DD_DOUBLE, 8, 1, true, 0, 8},     // float into double
      {"tccom001.amt", DD_SHORT, 2, 1, true, 504, 0},    // class 4 into class 2
      {"tccom001.sht", DD_FLOAT, 4, 1, true, 504, 0},
      {"tccom001.name", DD_LONG, 4, 1, true, 504, 0},
      {"tccom001.nosuch", DD_LONG, 4, 1, true, 504, 0},
      {"tccom001.name", DD_STRING, 8, 1, false, 503, 0},
  };
  for (const Case &c : cases) {
    // The row without a buffer passes a null pointer, which is refused with 503 although its type
    // and length fit.
    vdb_column_request r{c.buffer ? buf : nullptr, c.length, c.elements, c.column, c.type};
    vdb_table *h = nullptr;
    EXPECT_EQ(vdb_open(&r, &h, "tccom001", 100, 1, 1), c.error ? -1 : 0) << c.column << " " << c.type;
    if (c.error) {
      EXPECT_EQ(vdb_errno, c.error) << c.column;
      // There is no handle to look at or to close after a refusal.
      continue;
    }
    // For text this is the smaller of buffer and column: 20 against 8 gives 8, 5 against 8 gives
    // 5. Numeric slots keep the requested length, so a short asked from the long column has 2.
    EXPECT_EQ(h->slots[0].length, c.slot_length) << c.column;
    EXPECT_EQ(h->slots[0].buffer, buf);
    // -1 means that no request names the company column; otherwise this is the index of the
    // request that does.
    EXPECT_EQ(h->company_slot, -1);
    EXPECT_EQ(vdb_close(h), 0);
  }
  EXPECT_TRUE(ntv_test::LogHolds("Invalid column 'tccom001.nosuch'"));
  // The company column every row carries.
  vdb_column_request company{buf, 2, 1, "tccom001._compnr", DD_SHORT};
  vdb_table *h = nullptr;
  ASSERT_EQ(vdb_open(&company, &h, "tccom001", 100, 1, 1), 0);
  EXPECT_EQ(h->company_slot, 0);
  const dd_column *amt = get_dd_column("tccom001.amt");
  vdb_column_slot slot{};
  vdb_column_request real{buf, 8, 1, "tccom001.amt", DD_DOUBLE};
  // The check can be called without a handle: it fills the slot from the request and the
  // dictionary alone.
  ASSERT_EQ(vdb_check_column(&real, &slot), 0);
  EXPECT_EQ(slot.diga, amt->u.domain->diga);
  // The slot keeps both classes, the column's own and the caller's, which differ here: a float
  // column asked for as double.
  EXPECT_EQ(slot.column_class, DD_FLOAT);
  EXPECT_EQ(slot.request_class, DD_DOUBLE);
}

TEST_F(Cursors, CompaniesDefaultMappedAndRefused) {
  // The line maps company 101 of the tccom tables to 100. Company 102 is not listed and therefore
  // stays 102 below.
  ntv_test::WriteFile(root_ + "/lib/compnr" + al_release_text(), "tccom:100:101\n");
  Logon("*::sqlite\n");
  vdb_table *h = nullptr;
  ASSERT_EQ(Open(&h), 0);
  EXPECT_EQ(vdb_set_default_company(h, 999), 0);
  EXPECT_EQ(h->company, 999);
  // 999 is the highest company accepted. This refused call must not disturb the 999 set before,
  // which the lookup with 65535 relies on further down.
  EXPECT_EQ(vdb_set_default_company(h, 1000), -1);
  EXPECT_EQ(vdb_set_default_company(nullptr, 5), -1);
  EXPECT_EQ(vdb_mapped_company("tccom001", 101), 100);
  EXPECT_EQ(vdb_mapped_company("tccom001", 102), 102);
  // 65535 is the failure result here. A name one digit short gives error 102, while a good name
  // with a company above 999 gives 519.
  EXPECT_EQ(vdb_mapped_company("tccom01", 101), 65535);
  EXPECT_EQ(vdb_errno, 102);
  EXPECT_EQ(vdb_mapped_company("tccom001", 1000), 65535);
  EXPECT_EQ(vdb_errno, 519);

  vdb_debug_word = 1;
  // The warning is printed when the cursor for company 101 is first made, so the capture has to
  // surround this first call.
  testing::internal::CaptureStderr();
  vdb_cursor *c = vdb_handle_cursor(h, 101);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(c, nullptr) << ntv_test::CapturedText();
  // The cursor remembers both numbers, the company asked for and the one it was mapped to.
  EXPECT_EQ(c->company, 101);
  EXPECT_EQ(c->mapped, 100);
  // 47 is the length of the warning with its newline; whatever else the debug word prints after it
  // is not compared.
  EXPECT_EQ(err.substr(0, 47), "Warning: compnr 101 mapped to 100 for tccom001\n");
  EXPECT_EQ(vdb_handle_cursor(h, 101), c);  // one cursor per company
  EXPECT_EQ(vdb_handle_cursor(h, 65535), vdb_handle_cursor(h, 999));  // the handle's own company
  // 65534 has no special meaning like 65535 and is beyond 999, so no cursor is made.
  EXPECT_EQ(vdb_handle_cursor(h, 65534), nullptr);
  EXPECT_EQ(vdb_check_cursor(c), 0);
  EXPECT_EQ(vdb_close(h), 0);
}

// A table on three servers: a server cursor on each, the primary first; the read cursor is the one
// whose server is marked '+', else the primary (company 200, on two servers).
TEST_F(Cursors, TableOnThreeServers) {
  // Servers joined by & hold the same table, and the first one named is the primary. Company 200
  // names them in another order and marks none with +, so its read cursor must be the primary.
  Logon("tccom:100:sqlite&sqlitelib+&sqlitescript\ntccom:200:sqlitescript&sqlite\n*::sqlite\n");
  vdb_table *h = nullptr;
  ASSERT_EQ(Open(&h), 0);
  for (int company : {100, 200}) {
    vdb_cursor *c = vdb_handle_cursor(h, company);
    ASSERT_NE(c, nullptr) << ntv_test::CapturedText();
    std::string names;
    std::string flags;
    // The chain starts at the primary and follows the mirrors in the order of the server table.
    // The flags are 0 for the primary and 1 for each mirror, hence 011 and 01.
    for (vdb_server_cursor *s = c->primary; s; s = s->mirror) {
      names += std::string(s->entry->session->server->spec->name) + " ";
      flags += std::to_string(s->mirror_flag);
      EXPECT_EQ(s->open_mark, VDB_CURSOR_OPEN);
      EXPECT_EQ(s->shared, c);
    }
    EXPECT_EQ(names, company == 100 ? "sqlite sqlitelib sqlitescript " : "sqlitescript sqlite ");
    EXPECT_EQ(flags, company == 100 ? "011" : "01");
    EXPECT_STREQ(c->read->entry->session->server->spec->name, company == 100 ? "sqlitelib" : "sqlitescript");
    // The buffered-change record is shared by the server cursors of one cursor, with one reference
    // for each server.
    EXPECT_EQ(c->dubinfo->refs, company == 100 ? 3 : 2);
  }
  // Both companies share the three driver sessions of the transaction.
  int sessions = 0;
  // Five server cursors now exist, three for company 100 and two for 200, yet each driver has a
  // single session in the transaction.
  for (vdb_session *s = vdb_get_transaction(1)->sessions; s; s = s->next_in_trans) sessions++;
  EXPECT_EQ(sessions, 3);
  vdb_cursor *c = vdb_handle_cursor(h, 100);
  // Only a mirror is spoiled, which shows that the check follows the whole chain. The mark is put
  // back before the close.
  c->primary->mirror->open_mark = 0;
  EXPECT_EQ(vdb_check_cursor(c), -1);
  EXPECT_EQ(vdb_errno, 509);
  c->primary->mirror->open_mark = VDB_CURSOR_OPEN;
  EXPECT_EQ(vdb_close(h), 0);
  EXPECT_EQ(vdb_get_transaction(1)->tables, nullptr);
}

// Puts one buffered change into the cursor's store, as a row action would.
void Buffer(vdb_cursor *c) {
  // A single column of 4 bytes, which matches the int32_t row appended below.
  rds_col col{DD_LONG, 0, 0, 4, 0, 1};
  RDS *r = rds_create(RDS_FIXED, 0, 4, 4, 1, &col);
  int32_t row = 7;
  rds_append_row(r, &row);
  // The row set stays attached to the cursor; a non-empty store is what makes vdb_close park the
  // cursors instead of closing them.
  c->dubinfo->stores[0] = r;
}

TEST_F(Cursors, PendingCursorsAreTakenBack) {
  Logon("tccom::sqlite&sqlitelib&sqlitescript\n*::sqlite\n");
  vdb_table *h = nullptr;
  ASSERT_EQ(Open(&h), 0);
  vdb_cursor *c = vdb_handle_cursor(h, 100);
  ASSERT_NE(c, nullptr);
  // Kept because the handle is gone after the close, while the parked server cursors live on and
  // are inspected through this pointer.
  vdb_server_cursor *primary = c->primary;
  Buffer(c);
  ASSERT_EQ(vdb_close(h), 0);
  for (vdb_server_cursor *s = primary; s; s = s->mirror) {
    // Parking moves the server cursor from the entry's open place to its pending place, on the
    // primary and on both mirrors.
    EXPECT_EQ(s->entry->open, nullptr);
    EXPECT_EQ(s->entry->pending, s);
  }
  vdb_table *again = nullptr;
  ASSERT_EQ(Open(&again), 0);
  vdb_cursor *back = vdb_handle_cursor(again, 100);
  ASSERT_NE(back, nullptr);
  // The very same objects must come back, not new ones, or the change buffered in them would be
  // lost to the new handle.
  EXPECT_EQ(back, c);
  EXPECT_EQ(back->primary, primary);
  for (vdb_server_cursor *s = primary; s; s = s->mirror) {
    EXPECT_EQ(s->entry->open, s);
    EXPECT_EQ(s->entry->pending, nullptr);
  }
  // Ending the session discards the buffered change: closing then closes.
  ASSERT_EQ(vdb_end_session(1), 0);
  // The store itself remains and is only emptied.
  EXPECT_EQ(c->dubinfo->stores[0]->tot_entry, 0);
}

TEST_F(Cursors, PendingCursorsThatDoNotMatchAreRefused) {
  Logon("tccom::sqlite&sqlitelib&sqlitescript\n*::sqlite\n");
  // Each case spoils the pending cursors of one transaction and mends them afterwards, so that the
  // logoff finds them whole.
  auto reopen = [](vdb_server_cursor *c) {
    // Makes one entry look as if its server cursor were in use while the others of the chain are
    // still pending.
    c->entry->pending = nullptr;
    c->entry->open = c;
  };
  auto park = [](vdb_server_cursor *c) {
    c->entry->open = nullptr;
    c->entry->pending = c;
  };
  struct Case {
    const char *message;
  } cases[] = {
      {"Copy cursor of server 2 is pending but cursor of server 0 is not pending"},
      {"Copy cursor of server 2 is pending but cursor of server 1 is not pending"},
      {"Number of copy cursors (2) does not equal number of servers (3)"},
  };
  for (int i = 0; i < 3; i++) {
    // A session of its own for each case, so the cursors parked by one case are not met by the
    // next.
    int32_t id = vdb_start_session(("case" + std::to_string(i)).c_str());
    vdb_table *h = nullptr;
    ASSERT_EQ(vdb_open(requests_, &h, "tccom001", 100, 2, id), 0);
    vdb_cursor *c = vdb_handle_cursor(h, 100);
    ASSERT_NE(c, nullptr) << ntv_test::CapturedText();
    // All three are saved now: the handle is closed before the spoiling, and case 2 cuts the last
    // one out of the chain, so it could not be found again for the mending.
    vdb_server_cursor *primary = c->primary, *mirror = primary->mirror, *last = mirror->mirror;
    Buffer(c);
    ASSERT_EQ(vdb_close(h), 0);
    if (i == 0) reopen(primary);
    if (i == 1) reopen(mirror);
    // All three entries are still pending, but the chain now counts two cursors, which gives the 2
    // against 3 in the message.
    if (i == 2) mirror->mirror = nullptr;  // the last one leaves the chain
    // The open itself succeeds. The pending cursors are only matched when the cursor for the
    // company is asked for, so the refusal shows up there.
    ASSERT_EQ(vdb_open(requests_, &h, "tccom001", 100, 2, id), 0);
    EXPECT_EQ(vdb_handle_cursor(h, 100), nullptr) << cases[i].message;
    EXPECT_EQ(vdb_errno, 509);
    EXPECT_TRUE(ntv_test::LogHolds(cases[i].message)) << ntv_test::CapturedText();
    if (i == 0) park(primary);
    if (i == 1) park(mirror);
    if (i == 2) mirror->mirror = last;
  }
}

TEST_F(Cursors, OpenAndCloseTraces) {
  Logon("*::sqlite\n");
  vdb_debug_word = 0x80;
  testing::internal::CaptureStderr();
  vdb_table *h = nullptr;
  ASSERT_EQ(Open(&h), 0);
  vdb_cursor *c = vdb_handle_cursor(h, 100);
  ASSERT_NE(c, nullptr);
  // Saved before the close because the last trace line prints the address of the server cursor,
  // not that of the handle.
  vdb_server_cursor *primary = c->primary;
  ASSERT_EQ(vdb_close(h), 0);
  std::string err = testing::internal::GetCapturedStderr();
  char expect[400];
  // The handle's address appears in the open line and the outer close line. The whole text is
  // compared, so an additional trace line fails the test.
  std::snprintf(expect, sizeof expect,
                "vdb_open       on tccom001 company 100 (cursor %p)\nvdb_open on tccom001 company 100\n"
                "vdb_close      on tccom001             (cursor %p)\n"
                "vdb_close(int) on tccom001 company 100 (cursor %p)\n",
                static_cast<void *>(h), static_cast<void *>(h), static_cast<void *>(primary));
  EXPECT_EQ(err, expect);
}

// EXE_TBL_CNTR on the scripted driver, answered 513 with SCRIPTED_MISSING until each of those
// definitions arrived.
class Missing : public Cursors {
 protected:
  // Returns the result of dbc_request_dd, or -2 when no session could be had, so that a setup
  // failure is not taken for a refused request.
  int Ask(const char *missing) {
    Scripted("513", missing);
    Logon("tccom::sqlitescript\nttadv::sqlitescript\n*::sqlite\n");
    vdb_session *s = nullptr;
    vdb_server *srv = nullptr;
    if (vdb_find_view(1, &s, &srv, get_read_driver("tccom001", 100)) != 0) return -2;
    // Drops what logon and attaching sent, so the transcript starts with the request under test.
    layer_test::Transcript().clear();
    dbc_message m;
    m.request.type = DBP_EXE_TBL_CNTR;
    m.request.tbl_cntr = DbpTblCntrRequest{s->id, "tccom001", 100, 4, 0, 1};
    return dbc_request_dd(srv, s, &m);
  }
};

TEST_F(Missing, DefinitionsAreSentInTheirCompanyAndDictionaryAndTheRequestRepeated) {
  vdb_debug_word = 2;
  testing::internal::CaptureStderr();
  int rc = Ask("tccom001:100,Ttadv300:7");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 0) << ntv_test::CapturedText();
  // Both definitions follow a single refusal, each with its own company, and only then is the
  // request repeated.
  EXPECT_EQ(Text(),
            "EXE_TBL_CNTR tccom001 100 -> 513\nDD_INFO_TABLE tccom001 100 -> 0\nDD_INFO_TABLE Ttadv300 7 -> 0\n"
            "EXE_TBL_CNTR tccom001 100 -> 0\n");
  EXPECT_NE(ScriptedLog().find("DD_INFO_TABLE Ttadv300 company 7 columns 1 s_id 1\n"), std::string::npos)
      << ScriptedLog();
  // An entry is printed as the table name followed directly by the company in three digits, so
  // company 7 appears as 007.
  EXPECT_NE(err.find("EXE_TBL_CNTR: Some DD missing: 2:\ntccom001100 Ttadv300007 \n"), std::string::npos) << err;
  EXPECT_NE(err.find("-> DD_INFO_TABLE: send DD of Ttadv300 compnr 007 to server "), std::string::npos) << err;
  EXPECT_EQ(dd_mode_bits() & (DDM_NEW | DDM_NORMAL), DDM_NORMAL);  // the mode word as it was
}

TEST_F(Missing, TablesTheServerDoesNotHoldAreSkipped) {
  vdb_debug_word = 2;
  testing::internal::CaptureStderr();
  // tccom001 lives on the scripted server, but ttaad100 falls to the * entry and so belongs to
  // sqlite.
  int rc = Ask("tccom001:100,ttaad100:5");
  std::string err = testing::internal::GetCapturedStderr();
  // The first answer gets tccom001; what is left belongs to another server, so the request ends.
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(vdb_errno, 513);
  // The second 513 leaves nothing that could be sent, so there is no third request; repeating it
  // would never end.
  EXPECT_EQ(Text(),
            "EXE_TBL_CNTR tccom001 100 -> 513\nDD_INFO_TABLE tccom001 100 -> 0\nEXE_TBL_CNTR tccom001 100 -> 513\n");
  EXPECT_NE(err.find("-- DD_INFO_TABLE: no send DD of ttaad100 to server "), std::string::npos) << err;
}

TEST_F(Missing, AnUnknownTableEndsTheRequest) {
  EXPECT_EQ(Ask("tzzzz999:1"), -1);
  EXPECT_EQ(vdb_errno, 513);
  EXPECT_TRUE(ntv_test::LogHolds("Tname 'tzzzz999' not found")) << ntv_test::CapturedText();
  // The table is in no dictionary, so no definition is sent and the request is not repeated.
  EXPECT_EQ(Text(), "EXE_TBL_CNTR tccom001 100 -> 513\n");
}

}  // namespace
