// The company-number mapping: reading lib/compnr (pairs, rejections, folding), the lookups, two
// shell processes sharing one parsed copy in shared memory, holders of the marker or the busy
// flag that die or keep it, the dump and the SEND_COMPNR body.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "base/al_path.h"
#include "base/al_shm.h"
#include "base/services.h"
#include "base/tests/shm_service_fixture.h"
#include "dbc/vdb_config.h"
#include "dbcommon/compnr_map.h"
#include "proto/dbp_wire.h"
#include "proto/tests/wire_test_util.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

namespace {

std::vector<char> arena;
void *arena_alloc(int32_t size) {
  arena.assign(size_t(size), 0);
  return arena.data();
}

// Parses a text and lays it out privately: the spec list, or null when the file was ignored.
const compnr_spec *Parse(const std::string &text) {
  std::vector<CompnrSpecData> specs;
  if (compnr_parse(text, &specs) != 0) return nullptr;
  return compnr_at<compnr_spec>(compnr_build("k", specs, arena_alloc)->specs);
}

int Map(const compnr_spec *specs, const char *table, int company) {
  return map_compnr(company, compnr_find_in(specs, table));
}

TEST(CompnrFile, PairsEntriesAndTheLastPairWins) {
  const compnr_spec *s = Parse("# comment\n\nxyabc:100:101,102\nxyabc:100:101\n");
  ASSERT_TRUE(s);
  const compnr_map *m = compnr_find_in(s, "xyabc001");
  EXPECT_EQ(m->tag, COMPNR_MAP_TAG);
  EXPECT_EQ(m->count, 2);  // the repeated pair is there once
  EXPECT_EQ(map_compnr(101, m), 100);
  EXPECT_EQ(map_compnr(102, m), 100);
  EXPECT_EQ(map_compnr(103, m), 103);
  EXPECT_EQ(compnr_is_identity(m, 101), 0);
  EXPECT_EQ(compnr_is_identity(m, 100), 1);
  const uint16_t *logicals = nullptr;
  ASSERT_EQ(compnr_logicals_of(m, 100, &logicals), 2);
  EXPECT_EQ(logicals[0], 101);
  EXPECT_EQ(logicals[1], 102);
  EXPECT_EQ(compnr_logicals_of(m, 101, &logicals), 0);
  EXPECT_EQ(Map(s, "zz000001", 101), 101);  // the default map has no pairs

  // A company mapped onto itself is a pair without a physical entry.
  s = Parse("xy:5:5\n");
  m = compnr_find_in(s, "xy");
  EXPECT_EQ(m->count, 1);
  EXPECT_EQ(m->phys, 0);
  EXPECT_EQ(map_compnr(5, m), 5);

  // Records that hold two pairs for one company (only made directly): the last one counts.
  CompnrSpecData d{"tt", {{7, 100}, {7, 200}}, {}};
  const compnr_env *env = compnr_build("k", {d}, arena_alloc);
  EXPECT_EQ(map_compnr(7, compnr_find_in(compnr_at<compnr_spec>(env->specs), "ttadv100")), 200);
}

TEST(CompnrFile, RejectedPairsIgnoreTheWholeFile) {
  struct Case {
    const char *text, *line, *reason;
    int phys, log;
  } cases[] = {
      {"xyabc:100:101\nxyabc:200:101\n", "xyabc:200:101", "logical company number already mapped to another physical company", 200, 101},
      {"xyabc:100:101\nxyabc:200:100\n", "xyabc:200:100", "logical company number already used as a physical company", 200, 100},
      {"xyabc:100:101\nxyabc:101:300\n", "xyabc:101:300", "physical company number already used as a logical company", 101, 300},
      {"xyabc:100:1000\n", "xyabc:100:1000", "company number outside 0 to 999", 100, 0},
      {"xyabc:100\n", "xyabc:100", "line is not of the form name:physical:logical,...", 0, 0},
      {"xyabc:1x:101\n", "xyabc:1x:101", "line is not of the form name:physical:logical,...", 0, 0},
  };
  for (const Case &c : cases) {
    ntv_test::CapturedLog log;
    vdb_errno = 0;
    std::vector<CompnrSpecData> specs;
    EXPECT_EQ(compnr_parse(c.text, &specs), -1) << c.text;
    EXPECT_TRUE(specs.empty());
    EXPECT_EQ(vdb_errno, 401);
    char head[300];
    std::snprintf(head, sizeof head, "\nCompany mapping $VSE/lib/compnr%s will be ignored.\n", al_release_text());
    char pair[300];
    std::snprintf(pair, sizeof pair, "\n%s (phys = %03d, log = %03d):\n%s.", c.line, c.phys, c.log, c.reason);
    EXPECT_TRUE(log.holds(head)) << c.text;
    EXPECT_TRUE(log.holds(pair)) << c.text << ntv_test::CapturedText();
  }
  // Every rejected pair is listed in the one message.
  ntv_test::CapturedLog log;
  std::vector<CompnrSpecData> specs;
  EXPECT_EQ(compnr_parse("a:1:2\na:3:2\na:4:2\n", &specs), -1);
  EXPECT_TRUE(log.holds("\na:3:2 (phys = 003, log = 002):") && log.holds("\na:4:2 (phys = 004, log = 002):"));
}

TEST(CompnrFile, WiderSpecsFoldIntoNarrowerOnes) {
  // A table spec takes nothing from the package spec when there is no module spec.
  const compnr_spec *s = Parse("xy:100:101\nxyabc001:300:302\n");
  EXPECT_EQ(Map(s, "xyabc001", 302), 300);
  EXPECT_EQ(Map(s, "xyabc001", 101), 101);
  EXPECT_EQ(Map(s, "xyabc002", 101), 100);
  // A module spec takes the package's pairs.
  s = Parse("xy:100:101\nxyabc:200:201\n");
  const compnr_map *m = compnr_find_in(s, "xyabc");
  EXPECT_EQ(m->count, 2);
  EXPECT_EQ(map_compnr(201, m), 200);
  EXPECT_EQ(map_compnr(101, m), 100);
  // ... but not a pair whose logical company is a physical one there.
  s = Parse("xy:100:101\nxyabc:101:105\n");
  m = compnr_find_in(s, "xyabc999");
  EXPECT_EQ(m->count, 1);
  EXPECT_EQ(map_compnr(101, m), 101);
  EXPECT_EQ(map_compnr(105, m), 101);
  // The table spec takes the module's pairs, which hold the package's by then.
  s = Parse("xy:100:101\nxyabc:200:201\nxyabc001:300:302\n");
  EXPECT_EQ(Map(s, "xyabc001", 101), 100);
  EXPECT_EQ(Map(s, "xyabc001", 201), 200);
  EXPECT_EQ(Map(s, "xyabc001", 302), 300);
}

// The body sent to a driver lists the specs newest first and their physical entries.
TEST(CompnrFile, SendBodyFollowsTheList) {
  std::vector<CompnrSpecData> specs;
  ASSERT_EQ(compnr_parse("xy:100:101,102\nxy:200:201\nab:7:7\n", &specs), 0);
  DbpCompnrMap body = compnr_body_of(compnr_build("root@host 010203 04:05:06", specs, arena_alloc));
  DbpCompnrMap want{"root@host 010203 04:05:06", {{"ab", {}}, {"xy", {{200, {201}}, {100, {101, 102}}}}}};
  EXPECT_EQ(body, want);
}

// ---- Shared memory ---------------------------------------------------------------------------

constexpr char kShmName[] = "compnr";
class CompnrShm : public ntv_test::ShmServiceTest<kShmName, 256 * 1024, 1> {
 protected:
  void SetUp() override {
    ShmServiceTest::SetUp();
    ASSERT_EQ(link_shm(), 0);
    compnr_reset_for_test();
    use_shm_info = 1;
    compnr_shm_set_patience(5000);
    std::filesystem::create_directories(std::string(al_vse_dir()) + "/lib");
    path_ = std::string(al_vse_dir()) + "/lib/compnr" + al_release_text();
    WriteMapping("xyabc:100:101,102\n", 1000000000);
  }
  void TearDown() override {
    compnr_reset_for_test();
    ShmServiceTest::TearDown();
  }
  void WriteMapping(const std::string &text, time_t when) {
    ntv_test::WriteFile(path_, text);
    struct utimbuf t{when, when};
    utime(path_.c_str(), &t);
  }
  // Runs fn in a child process that starts as a new shell would: its exit status.
  static int Shell(int (*fn)()) {
    pid_t pid = fork();
    if (pid == 0) {
      compnr_reset_for_test();
      _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
  }
  std::string path_;
};

int LoadsShared() {
  if (compnr_load() != 0) return 1;
  if (!compnr_in_use_is_shared()) return 2;
  return map_compnr(101, find_compnr_spec("xyabc001")) == 100 ? 0 : 3;
}
int LoadsPrivate() {
  if (compnr_load() != 0) return 1;
  if (compnr_in_use_is_shared()) return 2;
  return map_compnr(101, find_compnr_spec("xyabc001")) == 100 ? 0 : 3;
}

TEST_F(CompnrShm, SecondShellFindsTheFirstOnesMap) {
  char host[256] = "";
  gethostname(host, sizeof host);
  EXPECT_EQ(compnr_make_key(path_), std::string(al_vse_dir()) + "@" + host + " 010909 01:46:40");
  EXPECT_EQ(compnr_make_key(path_ + ".none"), std::string(al_vse_dir()) + "@" + host + " no-time");
  EXPECT_EQ(Shell(LoadsPrivate), 0);  // the first parses, stores and uses its own result
  EXPECT_EQ(Shell(LoadsShared), 0);   // the second finds it by the key
  EXPECT_EQ(compnr_shm_envs().size(), 1u);
  // A changed file gives a new key: the next shell parses again and stores a second environment.
  WriteMapping("xyabc:100:101,102\nxy:5:6\n", 1000000060);
  EXPECT_EQ(Shell(LoadsPrivate), 0);
  EXPECT_EQ(Shell(LoadsShared), 0);
  ASSERT_EQ(compnr_shm_envs().size(), 2u);
  EXPECT_EQ(std::string(compnr_at<char>(compnr_shm_envs()[0]->key)).substr(std::string(al_vse_dir()).size()),
            std::string("@") + host + " 010909 01:47:40");

  // This process uses the newer one; the dump marks it.
  ASSERT_EQ(compnr_load(), 0);
  std::string key0 = compnr_at<char>(compnr_shm_envs()[0]->key), key1 = compnr_at<char>(compnr_shm_envs()[1]->key);
  std::string want = "\n==== company numbers: internal data ====\n** SHARED MEMORY **"
                     "\n-- compnr environment = '" + key0 + "'\n\t<<< USED BY THIS PROCESS >>>\n"
                     "\n\t-- spec: 'xy'\n\t   Logic to Physic:\n\t\t006 --> 005\n\t   Physic to Logic:\n\t\t005 <-- 006"
                     "\n\t-- spec: 'xyabc'\n\t   Logic to Physic:\n\t\t101 --> 100\n\t\t102 --> 100\n\t\t006 --> 005"
                     "\n\t   Physic to Logic:\n\t\t005 <-- 006\n\t   Physic to Logic:\n\t\t100 <-- 101 102"
                     "\n-- compnr environment = '" + key1 + "'"
                     "\n\t-- spec: 'xyabc'\n\t   Logic to Physic:\n\t\t101 --> 100\n\t\t102 --> 100"
                     "\n\t   Physic to Logic:\n\t\t100 <-- 101 102\n";
  EXPECT_EQ(compnr_dump_string(), want);
}

TEST_F(CompnrShm, WithoutSharedMemoryTheShellKeepsAPrivateCopy) {
  use_shm_info = 0;
  ASSERT_EQ(compnr_load(), 0);
  EXPECT_FALSE(compnr_in_use_is_shared());
  EXPECT_TRUE(compnr_shm_envs().empty());  // nothing was stored
  EXPECT_EQ(map_compnr(102, find_compnr_spec("xyabc001")), 100);
  std::string dump = compnr_dump_string();
  EXPECT_NE(dump.find("\n** SHARED MEMORY **\n** PROCESS USES LOCAL DATA  **\n-- compnr environment = '"), std::string::npos);
  EXPECT_NE(dump.find("\n\t\t102 --> 100"), std::string::npos);
  // The body sent to the drivers is the map in use.
  wire_test::Out out;
  ASSERT_EQ(compnr_send(out.s), DBP_OK);
  wire_test::In in(out.bytes());
  DbpCompnrMap sent;
  ASSERT_EQ(dbp_get_compnr_body(in.s, &sent), DBP_OK);
  EXPECT_EQ(sent, compnr_body_of(compnr_in_use()));
  EXPECT_EQ(sent.specs.size(), 1u);
  // Without a file nothing is mapped.
  compnr_reset_for_test();
  unlink(path_.c_str());
  ASSERT_EQ(compnr_load(), 0);
  EXPECT_EQ(compnr_in_use(), nullptr);
  EXPECT_EQ(map_compnr(102, find_compnr_spec("xyabc001")), 102);
}

// A holder that dies: a process killed while it holds the root's marker or the busy flag leaves
// it set; the next shell takes it back and shares the map all the same.
TEST_F(CompnrShm, HoldersKilledWhileHoldingAreRecovered) {
  for (int which : {0, 1}) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
      auto *h = static_cast<ShmSegmentHeader *>(shm_address());
      auto *slot = reinterpret_cast<uint32_t *>(h->user_area + COMPNR_ROOT_SLOT_AT);
      auto *maker = reinterpret_cast<uint32_t *>(h->user_area + COMPNR_ROOT_MAKER_AT);
      shm_lock();
      if (which == 0) {
        *slot = 0xFFFFFFFFu, *maker = uint32_t(getpid());
      } else {
        shm_unlock();
        if (compnr_shm_init() != 0) _exit(1);
        shm_lock();
        auto *root = reinterpret_cast<compnr_root *>(reinterpret_cast<char *>(h) + *slot);
        root->busy = 1, root->owner = getpid();
      }
      shm_unlock();
      if (write(ready[1], "x", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ntv_test::CapturedLog log;
    EXPECT_EQ(Shell(LoadsPrivate), 0) << which;
    EXPECT_EQ(Shell(LoadsShared), 0) << which;
    compnr_reset_for_test();
    ASSERT_EQ(compnr_load(), 0);
    EXPECT_TRUE(compnr_in_use_is_shared());
    compnr_reset_for_test();
    if (which == 1) {
      // The map was stored by the first shell; the next round makes a fresh segment state.
      EXPECT_EQ(compnr_shm_envs().size(), 1u);
      break;
    }
    // Start the second round on a segment without a root.
    auto *h = static_cast<ShmSegmentHeader *>(shm_address());
    *reinterpret_cast<uint32_t *>(h->user_area + COMPNR_ROOT_SLOT_AT) = 0;
  }
}

// A holder that lives on but never lets go: after the wait the shell logs it and uses its own copy.
TEST_F(CompnrShm, AHolderThatKeepsTheFlagIsWaitedForThenPassedBy) {
  ASSERT_EQ(compnr_shm_init(), 0);
  auto *h = static_cast<ShmSegmentHeader *>(shm_address());
  uint32_t at = *reinterpret_cast<uint32_t *>(h->user_area + COMPNR_ROOT_SLOT_AT);
  auto *root = reinterpret_cast<compnr_root *>(reinterpret_cast<char *>(h) + at);
  pid_t holder = fork();
  if (holder == 0) {
    for (;;) pause();
  }
  root->busy = 1;
  root->owner = holder;
  compnr_shm_set_patience(40);
  ntv_test::CapturedLog log;
  ASSERT_EQ(compnr_load(), 0);
  EXPECT_FALSE(compnr_in_use_is_shared());
  EXPECT_EQ(map_compnr(101, find_compnr_spec("xyabc001")), 100);
  EXPECT_TRUE(log.holds("keeps the company-number map busy; the private copy is used"));
  root->busy = 0;

  // The same for the marker of a root being made.
  compnr_reset_for_test();
  auto *slot = reinterpret_cast<uint32_t *>(h->user_area + COMPNR_ROOT_SLOT_AT);
  *slot = 0xFFFFFFFFu;
  *reinterpret_cast<uint32_t *>(h->user_area + COMPNR_ROOT_MAKER_AT) = uint32_t(holder);
  EXPECT_EQ(compnr_shm_init(), -1);
  EXPECT_TRUE(log.holds("keeps making the company-number root; the private copy is used"));
  ASSERT_EQ(compnr_load(), 0);
  EXPECT_FALSE(compnr_in_use_is_shared());
  EXPECT_EQ(map_compnr(102, find_compnr_spec("xyabc001")), 100);
  *slot = at;
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

// Any process of the group can write the segment: a damaged link, count or list of a stored map is
// refused with a logged message (no list followed round for ever, nothing read outside the
// segment) and the shell reads the file.
void Link(int32_t &field, const void *to) {
  field = int32_t(static_cast<const char *>(to) - reinterpret_cast<const char *>(&field));
}
int LoadsAfterARefusal() {
  ntv_test::CapturedLog log;
  if (compnr_load() != 0) return 1;
  if (map_compnr(101, find_compnr_spec("xyabc001")) != 100) return 2;
  return log.holds("of shared memory refused; the file is read instead") ? 0 : 3;
}
TEST_F(CompnrShm, ADamagedMapIsRefusedAndTheFileRead) {
  ASSERT_EQ(Shell(LoadsPrivate), 0);  // stored
  ASSERT_EQ(compnr_shm_envs().size(), 1u);
  auto *env = const_cast<compnr_env *>(compnr_shm_envs()[0]);
  auto *spec = const_cast<compnr_spec *>(compnr_at<compnr_spec>(env->specs));
  auto *map = const_cast<compnr_map *>(compnr_at<compnr_map>(spec->map));
  auto *phys = const_cast<compnr_phys *>(compnr_at<compnr_phys>(map->phys));
  ASSERT_NE(phys, nullptr);
  char *segment = static_cast<char *>(shm_address());
  const std::vector<char> saved(segment, segment + shm_size());
  struct Case {
    const char *name;
    void (*damage)(compnr_env *, compnr_spec *, compnr_map *, compnr_phys *);
  } cases[] = {
      {"a spec linked to itself", [](compnr_env *, compnr_spec *s, compnr_map *, compnr_phys *) { Link(s->next, s); }},
      {"a spec beyond the segment", [](compnr_env *, compnr_spec *s, compnr_map *, compnr_phys *) { s->next = 1 << 30; }},
      {"a key before the segment", [](compnr_env *e, compnr_spec *, compnr_map *, compnr_phys *) { e->key = -(1 << 30); }},
      {"more pairs than the segment holds", [](compnr_env *, compnr_spec *, compnr_map *m, compnr_phys *) { m->count = 0xffff; }},
      {"a map of another kind", [](compnr_env *, compnr_spec *, compnr_map *m, compnr_phys *) { m->tag = 0; }},
      {"an entry linked back to its spec", [](compnr_env *, compnr_spec *s, compnr_map *, compnr_phys *p) { Link(p->next, s); }},
      {"an environment linked to itself", [](compnr_env *e, compnr_spec *, compnr_map *, compnr_phys *) { Link(e->next, e); }},
  };
  for (const Case &c : cases) {
    std::memcpy(segment, saved.data(), saved.size());
    c.damage(env, spec, map, phys);
    EXPECT_EQ(Shell(LoadsAfterARefusal), 0) << c.name;
  }
  std::memcpy(segment, saved.data(), saved.size());
}

}  // namespace
