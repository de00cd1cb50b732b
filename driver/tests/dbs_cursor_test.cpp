// Cursors of a session: created for a table definition, parked while the transaction has used
// them and handed out again, the dedicated cursor shared by its two kinds, closed with the session.
#include <gtest/gtest.h>

#include "driver/dbs_error.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "driver/tests/dbs_fake_layer.h"
#include "tests/captured_log.h"

using namespace dbs_test;

namespace {

// Runs the driver's cursor calls against a fake DBMS layer whose attach, detach and close slots
// only record the cursor id and return 0. Setup attaches the server, then a session, then sends
// one table definition under that session, an order the later steps build on. Tests attach cursors
// by table name, set flag bits by hand in place of real statements, and read the outcome from the
// ids, the flags and the recorded calls.
class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = &FreshServer();
    server_->caps.max_char_length = 40;
    server_->caps.max_binary_length = 2000;
    server_->caps.array_mode = 2;
    server_->caps.array_separator = '_';
    server_->caps.split_separator = '#';
    server_->caps.internal_prefix = '_';
    server_->caps.column_prefix = "";
    server_->slots.column_mapping = dd_test::MapColumn;
    server_->slots.dd_post_build = dd_test::PostBuild;
    server_->slots.dd_duplicate = dd_test::Duplicate;
    server_->slots.attach_cursor = [](dbs_cursor *c) { Calls().push_back("attach_cursor " + std::to_string(c->id)); return 0; };
    server_->slots.detach_cursor = [](dbs_cursor *c) { Calls().push_back("detach_cursor " + std::to_string(c->id)); return 0; };
    server_->slots.close_cursor = [](dbs_cursor *c) { Calls().push_back("close_cursor " + std::to_string(c->id)); return 0; };
    ASSERT_EQ(Exchange(SendCompnr()).code.code, 0);
    ASSERT_EQ(Exchange(AttServer()).att_server.code, 0);
    session_ = Exchange(AttSession("cursors")).att_session.session;
    DbpRequest dd;
    dd.type = DBP_DD_INFO_TABLE;
    dd.dd_info = dd_test::Info("ttadv304", 1);
    dd.dd_info.session = session_;
    ASSERT_EQ(Exchange(dd).code.code, 0);
    // Drops whatever the setup recorded, so that Joined() holds just the calls a test causes
    // itself.
    Calls().clear();
  }
  void TearDown() override { dbs_detach_server(dbs_server); }
  // Uses EXPECT because ASSERT cannot return from a non-void function; after a failed attach the
  // test therefore runs on.
  int32_t Attach(int kind = DBS_CURSOR_NORMAL) {
    int32_t id = 0;
    EXPECT_EQ(dbs_attach_cursor(session_, &id, "ttadv304", 1, kind), 0) << dbs_errno;
    return id;
  }
  dbms_operations *server_;
  int32_t session_ = 0;
};

TEST_F(CursorTest, UsedCursorIsParkedAndHandedOutAgain) {
  int32_t id = Attach();
  dbs_cursor *c = dbs_find_cursor(id);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->table->dd->row_len > 0, true);
  // No statement runs here, so the bit is set by hand; it is what makes the next detach park the
  // cursor.
  c->flags |= DBS_CURSOR_USED;
  EXPECT_EQ(dbs_detach_cursor(id), 0);
  EXPECT_TRUE(c->flags & DBS_CURSOR_PARKED);
  EXPECT_EQ(Attach(), id);  // the parked one
  EXPECT_FALSE(c->flags & DBS_CURSOR_PARKED);
  int32_t second = Attach();  // the first is active: a new one
  EXPECT_NE(second, id);
  c->flags &= uint8_t(~DBS_CURSOR_USED);
  EXPECT_EQ(dbs_detach_cursor(id), 0);  // unused: detached onto the free list
  // The same id comes back as after parking, but this time through a new attach_cursor call.
  EXPECT_EQ(Attach(), id);
  // Four attaches and two detaches leave four records: parking and taking the parked cursor back
  // never reach the layer.
  EXPECT_EQ(Joined(), "attach_cursor " + std::to_string(id) + " attach_cursor " + std::to_string(second) +
                          " detach_cursor " + std::to_string(id) + " attach_cursor " + std::to_string(id));
}

TEST_F(CursorTest, DedicatedCursorIsSharedAndStaysAttached) {
  int32_t dub = Attach(DBS_CURSOR_DUB);
  EXPECT_EQ(Attach(DBS_CURSOR_DEDICATED), dub);
  // Detaching succeeds, yet the cursor keeps its attached bit.
  EXPECT_EQ(dbs_detach_cursor(dub), 0);
  EXPECT_TRUE(dbs_find_cursor(dub)->flags & DBS_CURSOR_ATTACHED);
  ntv_test::CapturedLog log;
  EXPECT_EQ(dbs_detach_cursor(4242), -1);
  EXPECT_TRUE(log.holds("Detach cursor id 4242 not found."));
}

TEST_F(CursorTest, ClosingTheSessionEndsItsCursors) {
  int32_t opened = Attach();
  int32_t plain = Attach();
  // Only this cursor counts as opened, which decides whether the layer is asked to close it.
  dbs_find_cursor(opened)->flags |= DBS_CURSOR_OPENED;
  Calls().clear();
  EXPECT_EQ(Exchange(DetSession(session_, 2)).code.code, 0);
  std::string calls = Joined();
  EXPECT_NE(calls.find("close_cursor " + std::to_string(opened)), std::string::npos) << calls;
  EXPECT_EQ(calls.find("close_cursor " + std::to_string(plain)), std::string::npos) << calls;  // never opened
  EXPECT_EQ(dbs_find_cursor(opened), nullptr);
  EXPECT_EQ(dbs_find_cursor(plain), nullptr);
}

TEST_F(CursorTest, MissingDefinitionAndUnknownSession) {
  int32_t id = 0;
  EXPECT_EQ(dbs_attach_cursor(session_, &id, "ttnone", 1, DBS_CURSOR_NORMAL), -1);
  EXPECT_EQ(dbs_errno, DBS_E_DD_MISSING);
  // The table is known this time, so the error can only come from the session id.
  EXPECT_EQ(dbs_attach_cursor(999, &id, "ttadv304", 1, DBS_CURSOR_NORMAL), -1);
  EXPECT_EQ(dbs_errno, DBS_E_SESSION_ID);
}

}  // namespace
