// Company-number mapping in the driver: pairs checked as they are added, the growth of the lists,
// SEND_COMPNR from the shell's encoder, the installation's own lib/compnr under its key,
// publishing in shared memory and the lookups of a table's data company and of the companies
// sharing it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "base/al_path.h"
#include "base/al_shm.h"
#include "base/tests/shm_service_fixture.h"
#include "dbcommon/compnr_map.h"
#include "driver/dbs_compnr.h"
#include "driver/dbs_server.h"
#include "proto/dbp_wire.h"
#include "proto/tests/wire_test_util.h"
#include "tests/test_util.h"

namespace {

const char kKey[] = "/opt/vse@host 20260101 10:00:00";

// The body the shell's encoder writes, as the driver's reader gets it.
DbpCompnrMap OverTheWire(const DbpCompnrMap &map) {
  wire_test::Out out;
  EXPECT_EQ(dbp_put_send_compnr_request(out.s, map), DBP_OK);
  wire_test::In in(out.bytes().substr(1));  // after the type byte
  DbpCompnrMap got;
  EXPECT_EQ(dbp_get_send_compnr_request(in.s, &got), DBP_OK);
  return got;
}

struct Server {
  dbms_operations ops{};
  Server() {
    dbs_server = &ops;
    dbs_compnr_reset();
  }
  ~Server() {
    std::free(ops.compnr_text);
    dbs_compnr_reset();
    dbs_server = nullptr;
  }
};

TEST(DbsCompnr, PairsAreCheckedAsTheyAreAdded) {
  struct Case {
    int physical, logical, rc;
    const char *message;
  } cases[] = {
      {100, 200, 0, ""},
      {100, 200, 0, ""},  // already there: ignored
      {300, 200, -1, "logical company number already mapped to another physical company"},
      {500, 100, -1, "logical company number already used as a physical company"},
      {200, 201, -1, "physical company number already used as a logical company"},
      {100, 100, -1, "logical company number already used as a physical company"},
      {7, 7, 0, ""},
      {100, 1000, -1, "company number outside 0 to 999"},
  };
  dbs_compnr_spec list{};
  for (const Case &c : cases) {
    dbs_compnr_errno = 0;
    EXPECT_EQ(dbs_compnr_add(&list.map, c.physical, c.logical), c.rc) << c.physical << " " << c.logical;
    if (c.rc) {
      EXPECT_EQ(dbs_compnr_errno, 401);
      EXPECT_STREQ(dbs_compnr_message(), c.message);
    }
  }
  EXPECT_EQ(list.map.magic, DBS_COMPNR_MAGIC);
  EXPECT_EQ(list.map.count, 2);  // (200, 100) and (7, 7)
  ASSERT_NE(list.map.phys, nullptr);
  EXPECT_EQ(list.map.phys->next, nullptr);  // a company mapped onto itself has no entry
  list.name = nullptr;
  dbs_compnr_spec *heap = static_cast<dbs_compnr_spec *>(std::malloc(sizeof list));
  *heap = list;
  dbs_compnr_free_specs(heap);
}

TEST(DbsCompnr, ListsGrowAsTheRecordSays) {
  dbs_compnr_record m{};
  std::vector<int> phys_capacities, pair_capacities;
  for (int logical = 1; logical <= 7; logical++) {
    ASSERT_EQ(dbs_compnr_add(&m, 100, logical), 0);
    phys_capacities.push_back(m.phys->capacity);
    pair_capacities.push_back(m.capacity);
  }
  EXPECT_EQ(phys_capacities, (std::vector<int>{2, 2, 6, 6, 6, 6, 14}));
  EXPECT_EQ(pair_capacities, (std::vector<int>{1, 5, 5, 5, 5, 13, 13}));
  dbs_compnr_spec *s = static_cast<dbs_compnr_spec *>(std::calloc(1, sizeof(dbs_compnr_spec)));
  s->map = m;
  s->name = strdup("xy");
  EXPECT_EQ(dbs_compnr_dump_specs(s),
            "\n\t-- spec: 'xy'\n\t   Logic to Physic:\n\t\t001 --> 100\n\t\t002 --> 100\n\t\t003 --> 100\n\t\t004 --> 100"
            "\n\t\t005 --> 100\n\t\t006 --> 100\n\t\t007 --> 100\n\t   Physic to Logic:\n\t\t100 <-- 001 002 003 004 005 006 007");
  dbs_compnr_free_specs(s);
}

TEST(DbsCompnr, SendCompnrMakesTheMappingCurrent) {
  Server server;
  DbpCompnrMap body = OverTheWire({kKey, {{"xyabc", {{100, {101, 102}}}}, {"xy", {{200, {201}}}}}});
  ASSERT_EQ(dbs_handle_send_compnr(&server.ops, body), 0);
  ASSERT_NE(dbs_compnr_current(), nullptr);
  EXPECT_STREQ(server.ops.compnr_text, kKey);
  EXPECT_EQ(dbs_data_compnr("xyabc001", 101), 100);
  EXPECT_EQ(dbs_data_compnr("xyabc001", 201), 201);  // the module's spec holds
  EXPECT_EQ(dbs_data_compnr("xyzzz001", 201), 200);  // the package's
  EXPECT_EQ(dbs_data_compnr("ttadv304", 101), 101);  // none
  const uint16_t *shared = nullptr;
  ASSERT_EQ(dbs_shared_compnrs("xyabc001", 100, &shared), 2);
  EXPECT_EQ(shared[0], 101);
  EXPECT_EQ(shared[1], 102);
  // A later list is published but does not replace the mapping in use.
  ASSERT_EQ(dbs_handle_send_compnr(&server.ops, OverTheWire({"other", {}})), 0);
  EXPECT_STREQ(server.ops.compnr_text, kKey);
  EXPECT_EQ(dbs_data_compnr("xyabc001", 102), 100);
}

TEST(DbsCompnr, AListWithARefusedPairIsNotUsed) {
  Server server;
  // 101 maps to 100 and, later in the same spec, to 300.
  DbpCompnrMap body = OverTheWire({kKey, {{"xyabc", {{300, {101}}, {100, {101, 102}}}}}});
  dbs_errno = 0;
  EXPECT_EQ(dbs_handle_send_compnr(&server.ops, body), -1);
  EXPECT_EQ(dbs_errno, 401);
  EXPECT_STREQ(dbs_compnr_message(), "logical company number already mapped to another physical company");
  EXPECT_EQ(dbs_compnr_current(), nullptr);
  EXPECT_EQ(server.ops.compnr_text, nullptr);
  EXPECT_EQ(dbs_compnr_build(&server.ops, kKey), -1);  // no segment: none to be had
}

// The shell's side of SEND_COMPNR: lib/compnr parsed, laid out and written as its body.
DbpCompnrMap ShellBody(const std::string &key, const std::string &file) {
  std::vector<CompnrSpecData> specs;
  std::string rejected;
  EXPECT_EQ(compnr_parse_lines(file, &specs, &rejected), 0) << rejected;
  const compnr_env *env = compnr_build(key, specs, [](int32_t n) { return std::calloc(1, size_t(n)); });
  DbpCompnrMap body = compnr_body_of(env);
  std::free(const_cast<compnr_env *>(env));
  return OverTheWire(body);
}

// The data companies of a few tables and companies, one after the other.
std::string Lookups() {
  std::string out;
  for (const char *table : {"xyabc001", "xyzzz001", "xyabcdef", "ttadv304"})
    for (int company : {100, 101, 102, 200, 201, 202, 7})
      out += std::to_string(dbs_data_compnr(table, company)) + " ";
  return out;
}

const char kFile[] = "# mappings\nxyabc:100:101,102\nxy:200:201\nxyabcdef:100:202\nab:7:7\n";

// The mapping a driver keeps of SEND_COMPNR is the shell's: the body its parse of lib/compnr
// gives, read pair by pair; the driver reading the same file under its key has the same mapping.
TEST(DbsCompnr, TheShellsBodyAndTheFileGiveOneMapping) {
  ntv_test::ScratchVse vse;
  al_set_vse_dir(vse.path().c_str());
  std::string path = vse.file(std::string("lib/compnr") + al_release_text());
  ASSERT_EQ(path, compnr_file_path());
  ntv_test::WriteFile(path, kFile);
  std::string key = compnr_make_key(path);
  ASSERT_NE(key.find("@"), std::string::npos);
  std::string sent;
  {
    Server server;
    ASSERT_EQ(dbs_handle_send_compnr(&server.ops, ShellBody(key, kFile)), 0);
    sent = Lookups();
    EXPECT_EQ(sent, "100 100 100 200 200 202 7 100 101 102 200 200 202 7 100 100 100 200 200 100 7 "
                    "100 101 102 200 201 202 7 ");
  }
  Server server;
  EXPECT_EQ(dbs_compnr_build(&server.ops, "/elsewhere@host 260101 10:00:00"), -1);
  EXPECT_EQ(dbs_compnr_build(&server.ops, (key + "1").c_str()), -1);  // another time of the file
  ASSERT_EQ(dbs_compnr_build(&server.ops, key.c_str()), 0);
  EXPECT_EQ(Lookups(), sent);
}

// Without the file its key ends in "no-time" and maps nothing; a file with a refused line is not
// used by the driver either (the shell ignores it too and sends its SEND_COMPNR).
TEST(DbsCompnr, NoFileMapsNothingARefusedFileGivesNoMapping) {
  ntv_test::ScratchVse vse;
  al_set_vse_dir(vse.path().c_str());
  std::string path = vse.file(std::string("lib/compnr") + al_release_text());
  ASSERT_EQ(path, compnr_file_path());
  {
    Server server;
    std::string key = compnr_make_key(path);
    ASSERT_NE(key.find(" no-time"), std::string::npos);
    ASSERT_EQ(dbs_compnr_build(&server.ops, key.c_str()), 0);
    EXPECT_EQ(dbs_data_compnr("xyabc001", 101), 101);
  }
  ntv_test::WriteFile(path, "xyabc:100:101\nxyabc:300:101\n");
  Server server;
  EXPECT_EQ(dbs_compnr_build(&server.ops, compnr_make_key(path).c_str()), -1);
  EXPECT_EQ(dbs_compnr_current(), nullptr);
}

constexpr char kShmName[] = "dbs_compnr";
class DbsCompnrShm : public ntv_test::ShmServiceTest<kShmName, 256 * 1024, 1> {
 protected:
  void SetUp() override {
    ShmServiceTest::SetUp();
    ASSERT_EQ(link_shm(), 0);
    compnr_shm_set_patience(5000);
  }
};

// One process publishes; another one attaching with the same text takes the published mapping.
TEST_F(DbsCompnrShm, PublishedMappingsServeOtherProcesses) {
  Server server;
  server.ops.res.use_shm_info = 1;
  ASSERT_EQ(dbs_handle_send_compnr(&server.ops, OverTheWire({kKey, {{"xyabc", {{100, {101, 102}}}}}})), 0);
  const compnr_env *shared = compnr_shm_find(kKey);
  ASSERT_NE(shared, nullptr);
  EXPECT_NE(dbs_compnr_current(), shared);  // this process keeps its own copy
  pid_t child = fork();
  if (child == 0) {
    dbs_compnr_reset();
    if (dbs_compnr_build(&server.ops, "another text") != -1) _exit(1);
    if (dbs_compnr_build(&server.ops, kKey) != 0) _exit(2);
    if (dbs_compnr_current() != compnr_shm_find(kKey)) _exit(3);
    _exit(dbs_data_compnr("xyabc001", 102) == 100 ? 0 : 4);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
}

TEST_F(DbsCompnrShm, NothingIsPublishedWithoutTheResource) {
  Server server;
  server.ops.res.use_shm_info = 0;
  ASSERT_EQ(dbs_handle_send_compnr(&server.ops, OverTheWire({kKey, {{"xyabc", {{100, {101}}}}}})), 0);
  EXPECT_EQ(compnr_shm_find(kKey), nullptr);
  EXPECT_EQ(dbs_data_compnr("xyabc001", 101), 100);
}

// A publisher that keeps the busy flag: the wait ends, the failure is counted and publishing is
// not tried again; the request itself succeeds.
TEST_F(DbsCompnrShm, APublisherThatKeepsTheBusyFlagIsPassedBy) {
  Server server;
  server.ops.res.use_shm_info = 1;
  ASSERT_EQ(compnr_shm_init(), 0);
  auto *h = static_cast<ShmSegmentHeader *>(shm_address());
  uint32_t at = *reinterpret_cast<uint32_t *>(h->user_area + COMPNR_ROOT_SLOT_AT);
  auto *root = reinterpret_cast<compnr_root *>(reinterpret_cast<char *>(h) + at);
  pid_t holder = fork();
  if (holder == 0)
    for (;;) pause();
  root->busy = 1;
  root->owner = holder;
  compnr_shm_set_patience(40);
  dbs_compnr_spec *list = nullptr;
  ASSERT_EQ(dbs_read_compnr_specs(OverTheWire({kKey, {{"xyabc", {{100, {101}}}}}}), &list), 0);
  EXPECT_EQ(dbs_compnr_publish(list, kKey), -1);
  root->busy = 0;
  EXPECT_EQ(dbs_compnr_publish(list, kKey), -2);
  EXPECT_EQ(compnr_shm_find(kKey), nullptr);
  ASSERT_EQ(dbs_handle_send_compnr(&server.ops, OverTheWire({kKey, {{"xyabc", {{100, {101}}}}}})), 0);
  EXPECT_EQ(dbs_data_compnr("xyabc001", 101), 100);
  dbs_compnr_free_specs(list);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

}  // namespace
