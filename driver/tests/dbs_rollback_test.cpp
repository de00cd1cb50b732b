// Rollback images: ten chunks of ten per session table, the 101st image writing the first 100 to
// the session's overflow file "rb<pid>.<session>" in the driver's private directory, commit
// emptying it, one file per session, a file error leaving the images in memory for the next try.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/dbs_error.h"
#include "driver/dbs_rollback.h"
#include "driver/dbs_session.h"
#include "driver/tests/dbs_fake_layer.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

namespace {

constexpr int kLength = 8;

DbpRequest DbCntr(int32_t session, int32_t command) {
  DbpRequest r;
  r.type = DBP_EXE_DB_CNTR;
  r.db_cntr.session = session;
  r.db_cntr.command = command;
  return r;
}

// Image n of a test: the action byte (when given) then bytes of n.
std::vector<uint8_t> Image(int n) {
  std::vector<uint8_t> image(kLength);
  for (int i = 0; i < kLength; i++) image[size_t(i)] = uint8_t(n + i);
  return image;
}

class Rollback : public ::testing::Test {
 protected:
  void SetUp() override {
    TmpDir();
    dbs_test::FreshServer();
    ASSERT_EQ(dbs_test::Exchange(dbs_test::SendCompnr()).code.code, 0);
    ASSERT_EQ(dbs_test::Exchange(dbs_test::AttServer()).att_server.code, 0);
  }
  void TearDown() override {
    for (Session &s : sessions_)
      if (s.record) s.record->tables = nullptr;
    dbs_detach_server(dbs_server);
  }

  struct Session {
    dbs_session *record;
    dbs_session_table table;
  };
  // A session with one table record of its own.
  Session &Open(const char *name) {
    int32_t id = dbs_test::Exchange(dbs_test::AttSession(name)).att_session.session;
    Session &s = sessions_.emplace_back();
    s.record = dbs_find_session(id);
    s.table = dbs_session_table{};
    s.table.session = s.record;
    s.record->tables = &s.table;
    return s;
  }
  std::string FileName(const Session &s) const {
    char name[64];
    std::snprintf(name, sizeof name, "/rb%06d.%04d", int(getpid()), int(s.record->id));
    return TmpDir() + name;
  }
  std::string Bytes(int first, int count) const {
    std::string bytes;
    for (int n = first; n < first + count; n++) {
      std::vector<uint8_t> image = Image(n);
      bytes.append(image.begin(), image.end());
    }
    return bytes;
  }

  // One directory for the whole program: the temporary directory is read once per process.
  static const std::string &TmpDir() {
    static ntv_test::TempDir dir;
    static ntv_test::SavedEnv env{"VSE_TMP", dir.path().c_str()};
    return dir.path();
  }
  std::vector<Session> sessions_ = [] {
    std::vector<Session> v;
    v.reserve(4);  // the table records are linked by address
    return v;
  }();
};

TEST_F(Rollback, TheHundredAndFirstImageOverflowsAndBecomesImageZero) {
  Session &s = Open("one");
  for (int n = 0; n < 100; n++) ASSERT_EQ(dbs_rollback_add(&s.table, Image(n).data(), 0, kLength), 0);
  EXPECT_EQ(access(FileName(s).c_str(), F_OK), -1) << "no file before the 101st image";
  ASSERT_EQ(dbs_rollback_add(&s.table, Image(100).data(), 0, kLength), 0);
  EXPECT_EQ(ntv_test::ReadFile(FileName(s)), Bytes(0, 100));
  struct stat st{};
  ASSERT_EQ(stat(FileName(s).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  dbs_rollback_images *b = dbs_rollback_of(&s.table);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->count, 1);
  EXPECT_EQ(std::string(b->chunks[0], b->chunks[0] + kLength), Bytes(100, 1));
  ASSERT_NE(b->index, nullptr);
  EXPECT_EQ(b->index->count, 1);
  EXPECT_EQ(b->index->offsets[0], 0);
  // The next hundred go behind the first in the file, their offset in the same index record.
  for (int n = 101; n < 201; n++) ASSERT_EQ(dbs_rollback_add(&s.table, Image(n).data(), 0, kLength), 0);
  EXPECT_EQ(ntv_test::ReadFile(FileName(s)), Bytes(0, 200));
  EXPECT_EQ(b->index->count, 2);
  EXPECT_EQ(b->index->offsets[1], 100 * kLength);
}

TEST_F(Rollback, AnActionByteComesFirstAndTheImageLengthIsTheTables) {
  Session &s = Open("one");
  std::vector<uint8_t> image = Image(7);
  ASSERT_EQ(dbs_rollback_add(&s.table, image.data(), 'U', kLength), 0);
  uint8_t *stored = dbs_rollback_of(&s.table)->chunks[0];
  EXPECT_EQ(stored[0], 'U');
  EXPECT_EQ(std::string(stored + 1, stored + kLength), std::string(image.begin(), image.end() - 1));
  ntv_test::CapturedLog log;
  EXPECT_EQ(dbs_rollback_add(&s.table, image.data(), 0, kLength + 1), -1);
  EXPECT_EQ(dbs_errno, DBS_E_ILLEGAL_STATE);
  EXPECT_EQ(dbs_rollback_of(&s.table)->count, 1);
}

TEST_F(Rollback, CommitEmptiesTheFileAndTheNextOverflowStartsAtZero) {
  Session &s = Open("one");
  for (int n = 0; n < 101; n++) ASSERT_EQ(dbs_rollback_add(&s.table, Image(n).data(), 0, kLength), 0);
  ASSERT_EQ(dbs_test::Exchange(DbCntr(s.record->id, 6)).db_cntr.code, 0);
  ASSERT_EQ(dbs_test::Exchange(DbCntr(s.record->id, 1)).db_cntr.code, 0);
  EXPECT_EQ(dbs_rollback_of(&s.table), nullptr);
  EXPECT_EQ(s.record->rollback_group, -1);
  EXPECT_EQ(ntv_test::ReadFile(FileName(s)), "");
  for (int n = 500; n < 601; n++) ASSERT_EQ(dbs_rollback_add(&s.table, Image(n).data(), 0, kLength), 0);
  EXPECT_EQ(ntv_test::ReadFile(FileName(s)), Bytes(500, 100));
  EXPECT_EQ(dbs_rollback_of(&s.table)->index->offsets[0], 0);
}

TEST_F(Rollback, TwoSessionsUseTwoFilesThatTheirCloseRemoves) {
  Session &a = Open("a");
  Session &b = Open("b");
  for (int n = 0; n < 101; n++) {
    ASSERT_EQ(dbs_rollback_add(&a.table, Image(n).data(), 0, kLength), 0);
    ASSERT_EQ(dbs_rollback_add(&b.table, Image(n + 1).data(), 0, kLength), 0);
  }
  EXPECT_NE(FileName(a), FileName(b));
  EXPECT_EQ(ntv_test::ReadFile(FileName(a)), Bytes(0, 100));
  EXPECT_EQ(ntv_test::ReadFile(FileName(b)), Bytes(1, 100));
  std::string file_a = FileName(a);
  a.record->tables = nullptr;
  int32_t id = a.record->id;
  a.record = nullptr;  // the close frees it
  ASSERT_EQ(dbs_test::Exchange(dbs_test::DetSession(id, 2)).code.code, 0);
  EXPECT_EQ(access(file_a.c_str(), F_OK), -1);
  EXPECT_EQ(access(FileName(b).c_str(), F_OK), 0);
}

// The name is never opened when something is there already: the overflow fails with 516, the
// images stay, and the next image (the name free again) writes them.
TEST_F(Rollback, AFileErrorKeepsTheImagesForTheNextTry) {
  Session &s = Open("one");
  for (int n = 0; n < 100; n++) ASSERT_EQ(dbs_rollback_add(&s.table, Image(n).data(), 0, kLength), 0);
  ASSERT_EQ(mkdir(FileName(s).c_str(), 0700), 0);
  {
    ntv_test::CapturedLogBlocks log;
    EXPECT_EQ(dbs_rollback_add(&s.table, Image(100).data(), 0, kLength), -1);
    EXPECT_EQ(dbs_errno, DBS_E_ROLLBACK);
    std::vector<ntv_test::CapturedBlock> blocks = log.with("Cannot open " + FileName(s) + " errno");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].keyword, "overflow");
  }
  EXPECT_EQ(dbs_rollback_of(&s.table)->count, 100);
  ASSERT_EQ(rmdir(FileName(s).c_str()), 0);
  ASSERT_EQ(dbs_rollback_add(&s.table, Image(100).data(), 0, kLength), 0);
  EXPECT_EQ(ntv_test::ReadFile(FileName(s)), Bytes(0, 100));
  EXPECT_EQ(dbs_rollback_of(&s.table)->count, 1);
}

}  // namespace
