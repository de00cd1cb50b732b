// Shared-memory object store: the type from the environment, the node form (static and dynamic
// type, 't'-shaped names, package combinations, the stamp), the directory form (replacement, the
// block relief, inode order), and the store shared by processes: a second process that attaches
// at another address finds what the first loaded, and a reader running while a writer adds never
// sees a torn entry or misses a completed one.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "base/al_clock.h"
#include "base/al_path.h"
#include "base/al_perf.h"
#include "base/al_perf_int.h"
#include "base/al_shm.h"
#include "base/al_shm_store.h"
#include "base/os/os_shm.h"
#include "base/strm.h"
#include "base/tests/shm_service_fixture.h"
#include "tests/test_util.h"

namespace {

constexpr int32_t kPieceSize = 8 * 1024 * 1024;

enum Form { kNodes, kDirectory };
enum Type { kStatic, kDynamic };

struct stat St(uint64_t inode, uint32_t mtime, uint32_t device = 7) {
  struct stat st;
  std::memset(&st, 0, sizeof st);
  st.st_ino = ino_t(inode);
  st.st_mtime = time_t(mtime);
  st.st_dev = dev_t(device);
  return st;
}

// Binds this process to the store as a loader or as a reader of the given form and type.
bool Bind(Form form, Type type, bool loading) {
  if (form == kDirectory)
    setenv("SHMSDS", "1", 1);
  else
    unsetenv("SHMSDS");
  if (type == kStatic)
    setenv("SHMTYPE", "static", 1);
  else
    unsetenv("SHMTYPE");
  shm_store_reset();
  if (loading) (form == kDirectory ? sds_set_alloc : shm_set_alloc)(shm_brk);
  if (ShmInitGlobals() != 0) return false;
  return !loading || form != kNodes || srddInitNodeArrays(3000) == 0;
}

void SetMtime(const std::string &path, time_t t) {
  struct utimbuf times = {t, t};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// Detaches and attaches again at another address (the old place is kept taken), as a process
// of its own would; then binds as a reader.
bool Reattach(Form form, Type type) {
  void *old = shm_address();
  size_t size = static_cast<ShmSegmentHeader *>(old)->piece_size;
  while (shm_attached_count() > 0) unlink_shm();
  void *hold = mmap(old, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (hold == MAP_FAILED || link_shm() != 0 || shm_address() == old) return false;
  return Bind(form, type, false);
}

// The inodes of the (only) device's blocks, block by block; the links checked on the way.
std::vector<std::vector<uint16_t>> Layout() {
  std::vector<std::vector<uint16_t>> blocks;
  auto *d = static_cast<SdsDevice *>(shm_store_at(*shm_store_anchor(0)));
  if (!d) return blocks;
  uint32_t prev = 0;
  for (uint32_t off = d->first_block; off;) {
    auto *b = static_cast<SdsBlock *>(shm_store_at(off));
    EXPECT_EQ(b->prev, prev);
    EXPECT_EQ(b->seq % 2, 0u);
    blocks.emplace_back();
    for (int i = 0; i < b->count; ++i) blocks.back().push_back(b->entries[i].inode);
    EXPECT_EQ(b->highest, b->count ? blocks.back().back() : 0);
    prev = off;
    off = b->next;
  }
  return blocks;
}

std::vector<size_t> Counts(const std::vector<std::vector<uint16_t>> &layout) {
  std::vector<size_t> counts;
  for (const auto &b : layout) counts.push_back(b.size());
  return counts;
}

std::vector<uint16_t> Flat(const std::vector<std::vector<uint16_t>> &layout) {
  std::vector<uint16_t> all;
  for (const auto &b : layout) all.insert(all.end(), b.begin(), b.end());
  return all;
}

std::string Name(unsigned inode) { return "/vse/obj/f" + std::to_string(inode); }

// Each test program gets an installation root of its own, so its segment's names are its own.
constexpr char kStoreName[] = "shmstore";
class ShmStoreTest : public ntv_test::ShmServiceTest<kStoreName, kPieceSize, 0> {
 protected:
  void SetUp() override {
    ShmServiceTest::SetUp();
    ASSERT_EQ(link_shm(), 0);
  }
  void TearDown() override {
    shm_store_reset();
    unsetenv("SHMSDS");
    unsetenv("SHMTYPE");
    unsetenv("SHMTRACE");
    ShmServiceTest::TearDown();
  }

  // A real file (the node form takes the last-write time from the file).
  std::string File(const std::string &name, time_t mtime = 1000000) {
    std::string path = root_->file(name);
    ntv_test::WriteFile(path, name);
    SetMtime(path, mtime);
    return path;
  }
};

TEST_F(ShmStoreTest, TypeFollowsTheEnvironment) {
  struct Row {
    const char *shmtype, *shmsds;
    int type;
  } rows[] = {
      {nullptr, nullptr, SHM_TYPE_DYNAMIC | SHM_TYPE_NODES},
      {"static", nullptr, SHM_TYPE_STATIC | SHM_TYPE_NODES},
      {"dynamic", "1", SHM_TYPE_DYNAMIC | SHM_TYPE_SDS},
      {"static", "1", SHM_TYPE_STATIC | SHM_TYPE_SDS},
      {"Static", "yes", SHM_TYPE_DYNAMIC | SHM_TYPE_NODES},
  };
  for (const Row &r : rows) {
    r.shmtype ? setenv("SHMTYPE", r.shmtype, 1) : unsetenv("SHMTYPE");
    r.shmsds ? setenv("SHMSDS", r.shmsds, 1) : unsetenv("SHMSDS");
    shm_store_reset();
    EXPECT_EQ(ShmGetType(), r.type) << (r.shmtype ? r.shmtype : "-") << " " << (r.shmsds ? r.shmsds : "-");
    EXPECT_EQ(ShmIsStatic(), (r.type & 1) != 0);
    EXPECT_EQ(ShmIsDynamic(), (r.type & 2) != 0);
    EXPECT_EQ(ShmIsSds(), (r.type & 4) != 0);
    EXPECT_EQ(ShmIsNodes(), (r.type & 8) != 0);
    setenv("SHMSDS", "1", 1);  // cached: a change now does not count
    EXPECT_EQ(ShmGetType(), r.type);
  }
}

TEST_F(ShmStoreTest, NodeFormStaticServesAChangedFileDynamicDoesNot) {
  std::string f = File("prog.o");
  ASSERT_TRUE(Bind(kNodes, kStatic, true));
  EXPECT_EQ(ShmLoadPossible(), 1);
  ShmSetPacComb("P1");
  EXPECT_STREQ(ShmGetPacComb(), "P1");
  ASSERT_EQ(ShmAddObject(100, f.c_str(), "prog", "P1", 1, nullptr), 0);
  ShmSetAlloc();  // loading ends
  EXPECT_EQ(ShmAddObject(101, f.c_str(), "prog", "P2", 1, nullptr), -1);
  SetMtime(f, 2000000);

  // Static, not loading: the changed file is still served.
  ASSERT_TRUE(Bind(kNodes, kStatic, false));
  EXPECT_EQ(shmGetObjectByFN(f.c_str()), 100u);
  EXPECT_EQ(ShmGetObjectbyFN(f.c_str(), nullptr), 100u);
  EXPECT_EQ(shm_get_by_object("prog", "P1"), 100u);

  // Dynamic: the file time must match.
  ASSERT_TRUE(Bind(kNodes, kDynamic, false));
  EXPECT_EQ(shmGetObjectByFN(f.c_str()), 0u);
  EXPECT_EQ(shm_get_by_object("prog", "P1"), 0u);
  SetMtime(f, 1000000);
  EXPECT_EQ(shmGetObjectByFN(f.c_str()), 100u);
  EXPECT_EQ(shm_get_by_object("prog", "P1"), 100u);
  // A file that is gone fails too.
  std::remove(f.c_str());
  EXPECT_EQ(shmGetObjectByFN(f.c_str()), 0u);

  // A loader in the dynamic type records a changed file again, in front of the old node.
  std::string g = File("lib.o");
  ASSERT_TRUE(Bind(kNodes, kDynamic, true));
  ASSERT_EQ(shmAddObjectToShm("P1", g.c_str(), "lib", 1, 7), 0);
  SetMtime(g, 3000000);
  EXPECT_EQ(shmGetObjectByFN(g.c_str()), 0u);
  EXPECT_EQ(shmAddObjectToShm("P1", g.c_str(), "lib", 1, 8), 0);
  EXPECT_EQ(shmGetObjectByFN(g.c_str()), 8u);
  EXPECT_EQ(shm_walk_nodes(nullptr), 3);
}

TEST_F(ShmStoreTest, InitNodesSizesTheArraysAfterSrddtab) {
  std::string srddtab = root_->file("srddtab");
  ntv_test::WriteFile(srddtab, std::string(3000, 'x'));
  unsetenv("SHMSDS");
  shm_store_reset();
  shm_set_alloc(shm_brk);
  ASSERT_EQ(ShmInitGlobals(), 0);
  char buf[4];
  STRM *mem = smemopen(buf, sizeof buf, "r");
  EXPECT_EQ(ShmInitNodes(mem), -1);  // no file status
  sclose(mem);
  STRM *s = sopen(srddtab.c_str(), -1, "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ShmInitNodes(s), 0);
  sclose(s);
  auto *root = static_cast<ShmStoreRoot *>(shm_store_at(*shm_store_anchor(1)));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->stamp, SHM_STORE_STAMP);
  EXPECT_EQ(root->buckets, 1009u);    // the smallest prime above 3000 / 3
  EXPECT_EQ(root->multiplier, 509u);  // the smallest prime above 1009 / 2
  EXPECT_EQ(srddInitNodeArrays(99999), 0);  // buckets already: nothing
  EXPECT_EQ(root->buckets, 1009u);
  setenv("SHMSDS", "1", 1);
  shm_store_reset();
  EXPECT_EQ(ShmInitNodes(nullptr), 0);  // the directory form: nothing to do
}

TEST_F(ShmStoreTest, TShapedNamesAreFoundWhateverThePackageCombination) {
  struct Row {
    const char *object, *lookup_pacc;
    bool found;
  } rows[] = {
      {"ttx", "P1", true},    {"ttx", "OTHER", true}, {"ttx", "", true},
      {"ttab.x", "Q", true},  {"xtt", "Q", true},     {"tt", "Q", true},
      {"prog", "P1", true},   {"prog", "OTHER", false}, {"atb", "Q", false},
  };
  ASSERT_TRUE(Bind(kNodes, kDynamic, true));
  for (const Row &r : rows) {
    std::string f = File(std::string(r.object) + ".o");
    int added = shmAddObjectToShm("P1", f.c_str(), r.object, 2, 1);
    ASSERT_TRUE(added == 0 || added == 2) << r.object;  // a second row of the same object: 2
  }
  for (const Row &r : rows)
    EXPECT_EQ(shm_get_by_object(r.object, r.lookup_pacc) != 0, r.found) << r.object << " " << r.lookup_pacc;
  EXPECT_TRUE(shm_is_t_name("ttab.x"));
  EXPECT_FALSE(shm_is_t_name("atb"));
}

TEST_F(ShmStoreTest, SameFileTwiceAndWithAnotherPackageCombination) {
  std::string f = File("menu.o");
  ASSERT_TRUE(Bind(kNodes, kDynamic, true));
  EXPECT_EQ(ShmAddObject(11, f.c_str(), "menu", "A", 1, nullptr), 0);
  EXPECT_EQ(ShmAddObject(12, f.c_str(), "menu", "A", 1, nullptr), 2);
  EXPECT_EQ(ShmAddObject(13, f.c_str(), "menu", "B", 1, nullptr), 1);
  EXPECT_EQ(shm_get_by_object("menu", "A"), 11u);
  EXPECT_EQ(shm_get_by_object("menu", "B"), 13u);
  EXPECT_EQ(shm_get_by_object("menu", "C"), 0u);
  EXPECT_EQ(shmGetObjectByFN(f.c_str()), 13u);  // the newest node first
  // Kind 6: by file name only; a second addition gives 2 whatever the combination.
  std::string t = File("texts.tss");
  EXPECT_EQ(ShmAddObject(20, t.c_str(), "texts", nullptr, 6, nullptr), 0);
  EXPECT_EQ(ShmAddObject(21, t.c_str(), "texts", "Z", 6, nullptr), 2);
  EXPECT_EQ(ShmGetTssObject("texts.tss"), 20u);
  EXPECT_EQ(shm_get_by_object("texts", ""), 0u);
  // Failures: negative kind, no combination, no names, no file.
  EXPECT_EQ(ShmAddObject(1, f.c_str(), "menu", "A", -1, nullptr), -1);
  EXPECT_EQ(ShmAddObject(1, f.c_str(), "menu", nullptr, 1, nullptr), -1);
  EXPECT_EQ(shmAddObjectToShm("A", f.c_str(), nullptr, 1, 1), -1);
  EXPECT_EQ(shmAddObjectToShm("A", root_->file("none").c_str(), "none", 1, 1), -1);
  // Removal unlinks the object's nodes from both arrays.
  EXPECT_EQ(shm_remove_object("A", "menu", f.c_str()), 2);
  EXPECT_EQ(shm_get_by_object("menu", "A"), 0u);
  EXPECT_EQ(shm_get_by_object("menu", "B"), 13u);
}

TEST_F(ShmStoreTest, WrongStampOrFailingSegmentCheckFailsEveryAccess) {
  std::string f = File("prog.o");
  std::string t = File("texts.tss");
  ASSERT_TRUE(Bind(kNodes, kDynamic, true));
  ShmSetPacComb("P");
  ASSERT_EQ(ShmAddObject(5, f.c_str(), "prog", "P", 1, nullptr), 0);
  ASSERT_EQ(ShmAddObject(6, t.c_str(), "texts", "P", 6, nullptr), 0);
  auto *root = static_cast<ShmStoreRoot *>(shm_store_at(*shm_store_anchor(1)));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(ShmGetVersion(*shm_store_anchor(1)), SHM_STORE_STAMP);

  struct Row {
    const char *what;
    void (*spoil)(ShmStoreRoot *);
    void (*mend)(ShmStoreRoot *);
  } rows[] = {
      {"wrong stamp", [](ShmStoreRoot *r) { r->stamp = 0x8040101; },
       [](ShmStoreRoot *r) { r->stamp = SHM_STORE_STAMP; }},
      {"segment check", [](ShmStoreRoot *) { shm_store_set_check([] { return 1; }); },
       [](ShmStoreRoot *) { shm_store_set_check(nullptr); }},
  };
  for (const Row &r : rows) {
    r.spoil(root);
    EXPECT_EQ(shmGetObjectByFN(f.c_str()), 0u) << r.what;
    EXPECT_EQ(shm_get_by_object("prog", "P"), 0u) << r.what;
    EXPECT_EQ(ShmGetTssObject("texts.tss"), 0u) << r.what;
    EXPECT_EQ(ShmOpenAndGetObject(nullptr, "prog", nullptr), 0u) << r.what;
    EXPECT_EQ(ShmOpenAndGetObjectByFN(nullptr, f.c_str()), 0u) << r.what;
    EXPECT_EQ(shm_resolve_and_get(f.c_str()), 0u) << r.what;
    EXPECT_EQ(ShmAddObject(7, File("other.o").c_str(), "other", "P", 1, nullptr), -1) << r.what;
    r.mend(root);
    EXPECT_EQ(shmGetObjectByFN(f.c_str()), 5u) << r.what;
    EXPECT_EQ(ShmOpenAndGetObject(nullptr, "prog", nullptr), 5u) << r.what;
    EXPECT_EQ(shm_resolve_and_get(f.c_str()), 5u) << r.what;
  }

  // The directory form: a device with another stamp is not used.
  *shm_store_anchor(0) = *shm_store_anchor(1) = 0;
  ASSERT_TRUE(Bind(kDirectory, kDynamic, true));
  struct stat st = St(42, 9);
  ASSERT_EQ(sds_add("/x/prog.o", &st, 77), 0);
  EXPECT_EQ(sds_search(&st, "/x/prog.o"), 77u);
  auto *d = static_cast<SdsDevice *>(shm_store_at(*shm_store_anchor(0)));
  d->stamp = 1;
  EXPECT_EQ(sds_search(&st, "/x/prog.o"), 0u);
  struct stat other = St(43, 9);
  EXPECT_EQ(sds_add("/x/other.o", &other, 1), -1);
  d->stamp = SHM_STORE_STAMP;
  EXPECT_EQ(sds_search(&st, "/x/prog.o"), 77u);
}

TEST_F(ShmStoreTest, DirectoryFormReplacesAChangedFileOnlyInTheDynamicType) {
  struct Row {
    Type type;
    int replace_result;
    uint32_t old_status, new_status;  // what a lookup with the old and the new status finds
  } rows[] = {
      {kStatic, 3, 50, 0},
      {kDynamic, 1, 0, 51},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type == kStatic ? "static" : "dynamic");
    shm_reset();  // an empty segment for each row
    ASSERT_EQ(link_shm(), 0);
    *shm_store_anchor(0) = *shm_store_anchor(1) = 0;
    ASSERT_TRUE(Bind(kDirectory, r.type, true));
    struct stat old_st = St(1234, 100), new_st = St(1234, 200);
    EXPECT_EQ(ShmAddObject(50, "/vse/obj/prog.o", "prog", "P", 1, &old_st), 0);
    EXPECT_EQ(ShmAddObject(50, "/vse/obj/prog.o", "prog", "P", 1, &old_st), 3);
    EXPECT_EQ(ShmAddOrReplaceObject(51, "/vse/obj/prog.o", "prog", "P", 1, &new_st), r.replace_result);
    EXPECT_EQ(ShmGetObject(&old_st, "/vse/obj/prog.o", nullptr, "prog"), r.old_status);
    EXPECT_EQ(ShmGetObject(&new_st, "/vse/obj/prog.o", nullptr, "prog"), r.new_status);
    // The base name must match; another device or host is another file.
    EXPECT_EQ(sds_search(&old_st, "/vse/obj/other.o"), 0u);
    struct stat other_dev = St(1234, 100, 8);
    EXPECT_EQ(sds_search(&other_dev, "/vse/obj/prog.o"), 0u);
    EXPECT_EQ(sds_search(&old_st, "host!/vse/obj/prog.o"), 0u);
  }
  // A status without an inode is refused; sds_change of an unknown file fails.
  struct stat none = St(0, 1);
  EXPECT_EQ(sds_add("/vse/obj/x.o", &none, 1), -1);
  struct stat unknown = St(999, 1);
  EXPECT_EQ(sds_change(1, &unknown, "/vse/obj/x.o"), -1);
}

TEST_F(ShmStoreTest, DirectoryFormFillsTheStatusFromTheStream) {
  std::string f = File("form.o", 5000);
  ASSERT_TRUE(Bind(kDirectory, kDynamic, true));
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  ASSERT_EQ(ShmAddObject(33, f.c_str(), "form", "P", 1, &st), 0);
  struct stat empty;
  std::memset(&empty, 0, sizeof empty);
  EXPECT_EQ(ShmGetObject(&empty, f.c_str(), nullptr, nullptr), 0u);  // no stream, no status
  STRM *s = nullptr;
  EXPECT_EQ(ShmOpenAndGetObject(&s, f.c_str(), &empty), 33u);
  ASSERT_NE(s, nullptr);
  std::memset(&empty, 0, sizeof empty);
  EXPECT_EQ(ShmSearchTssObject(&empty, f.c_str(), &s), 33u);
  sclose(s);
  EXPECT_EQ(ShmOpenAndGetObjectByFN(nullptr, f.c_str()), 33u);
  EXPECT_EQ(ShmOpenAndGetObjectByFN(nullptr, root_->file("missing").c_str()), 0u);
  EXPECT_EQ(ShmGetObjectbyFN(f.c_str(), &st), 33u);
}

// A full block next to a block of 100: the next addition shares their entries, the block that
// receives them taking the larger half, and the order of inodes holds across the blocks.
TEST_F(ShmStoreTest, FullBlockSharesWithItsNeighbourOfHundred) {
  struct Row {
    const char *what;
    std::vector<unsigned> inodes;  // added in this order
    std::vector<size_t> before;
    unsigned added;
    std::vector<size_t> after;
  };
  std::vector<unsigned> next_case, prev_case;
  for (unsigned i = 1; i <= 256; ++i) next_case.push_back(10 * i);  // 10 .. 2560
  for (unsigned i = 0; i < 100; ++i) next_case.push_back(3000 + i);
  for (unsigned i = 0; i < 256; ++i) prev_case.push_back(1000 + 2 * i);  // 1000 .. 1510
  for (unsigned i = 500; i < 600; ++i) prev_case.push_back(i);  // in front: a new first block
  Row rows[] = {
      {"next block holds 100", next_case, {256, 100}, 15, {179, 178}},
      {"previous block holds 100", prev_case, {100, 256}, 1101, {179, 178}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    shm_reset();
    ASSERT_EQ(link_shm(), 0);
    *shm_store_anchor(0) = *shm_store_anchor(1) = 0;
    ASSERT_TRUE(Bind(kDirectory, kDynamic, true));
    std::vector<uint16_t> all;
    for (unsigned ino : r.inodes) {
      struct stat st = St(ino, 1);
      ASSERT_EQ(sds_add(Name(ino).c_str(), &st, ino), 0) << ino;
      all.push_back(uint16_t(ino));
    }
    EXPECT_EQ(Counts(Layout()), r.before);
    struct stat st = St(r.added, 1);
    ASSERT_EQ(sds_add(Name(r.added).c_str(), &st, r.added), 0);
    all.push_back(uint16_t(r.added));
    std::sort(all.begin(), all.end());
    auto layout = Layout();
    EXPECT_EQ(Counts(layout), r.after);
    EXPECT_EQ(Flat(layout), all);
    for (unsigned ino : all) {
      struct stat q = St(ino, 1);
      EXPECT_EQ(sds_search(&q, Name(ino).c_str()), ino);
    }
  }
}

TEST_F(ShmStoreTest, RandomAdditionsKeepTheInodeOrder) {
  ASSERT_TRUE(Bind(kDirectory, kDynamic, true));
  std::mt19937 rng(12345);
  std::uniform_int_distribution<unsigned> pick(1, 65535);
  std::map<uint16_t, uint32_t> expected;
  for (int i = 0; i < 6000; ++i) {
    unsigned ino = pick(rng);
    struct stat st = St(ino, 77);
    int r = sds_add(Name(ino).c_str(), &st, ino * 3 + 1);
    ASSERT_EQ(r, expected.count(uint16_t(ino)) ? 3 : 0) << ino;
    expected.emplace(uint16_t(ino), ino * 3 + 1);
  }
  auto layout = Layout();
  std::vector<uint16_t> keys;
  for (const auto &[k, v] : expected) keys.push_back(k);
  EXPECT_EQ(Flat(layout), keys);
  for (const auto &b : layout) {
    EXPECT_LE(b.size(), 256u);
    EXPECT_GT(b.size(), 0u);
  }
  for (const auto &[k, v] : expected) {
    struct stat st = St(k, 77);
    ASSERT_EQ(sds_search(&st, Name(k).c_str()), v) << k;
  }
  // Inodes that share the low 16 bits stay apart.
  struct stat high = St(0x10000u + keys[0], 77);
  EXPECT_EQ(sds_search(&high, Name(keys[0]).c_str()), 0u);
  EXPECT_EQ(sds_add(Name(keys[0]).c_str(), &high, 5), 0);
  EXPECT_EQ(sds_search(&high, Name(keys[0]).c_str()), 5u);
  struct stat low = St(keys[0], 77);
  EXPECT_EQ(sds_search(&low, Name(keys[0]).c_str()), expected[keys[0]]);
  EXPECT_EQ(sds_walk(nullptr, nullptr), int(expected.size()) + 1);
}

TEST_F(ShmStoreTest, TraceFollowsShmtrace) {
  setenv("SHMTRACE", "1", 1);
  ASSERT_TRUE(Bind(kDirectory, kDynamic, true));
  struct stat st = St(5, 5);
  ::testing::internal::CaptureStderr();
  ShmAddObject(9, "/a/b.o", "b", "P", 1, &st);
  ShmGetObject(&st, "/a/b.o", nullptr, nullptr);
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("shm: ShmAddObject\nshm: \tsds_add(/a/b.o) returns 0\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("StatBuffer"), std::string::npos) << out;  // level 2
}

// ---- Processes --------------------------------------------------------------------------------

struct Shared {
  Form form;
  std::string dir;
};

// The time override is a record in the segment whose offset the user area holds: a process
// bound to the store takes its time as the 4GL's current time while it is active, also when it
// maps the segment at another address; without a record, or with an offset outside the
// segment, the clock is the system's.
TEST_F(ShmStoreTest, TimeOverrideIsFoundThroughTheStore) {
  auto *header = static_cast<ShmSegmentHeader *>(shm_address());
  auto *word = reinterpret_cast<uint32_t *>(header->user_area + SHM_STORE_TIME_OVERRIDE_AT);
  auto *record = static_cast<AlTimeOverride *>(shm_brk(sizeof(AlTimeOverride)));
  ASSERT_NE(record, nullptr);
  *record = {0, 1};
  *word = uint32_t(reinterpret_cast<char *>(record) - reinterpret_cast<char *>(header));
  ASSERT_TRUE(Bind(kNodes, kDynamic, false));
  EXPECT_EQ(al_time_now(), 0);
  EXPECT_EQ(shm_store_time_override(), record);
  record->time = 86400;
  EXPECT_EQ(al_time_now(), 86400);
  record->active = 0;
  EXPECT_GT(al_time_now(), 1000000000);
  record->active = 1;
  EXPECT_EQ(ntv_test::RunInChild([](void *) { return Reattach(kNodes, kDynamic) && al_time_now() == 86400 ? 0 : 1; },
                                 nullptr),
            0);
  const uint32_t none[] = {0, header->piece_size, header->piece_size - 4, 6};
  for (uint32_t at : none) {
    SCOPED_TRACE(at);
    *word = at;
    ASSERT_TRUE(Bind(kDirectory, kDynamic, false));
    EXPECT_EQ(shm_store_time_override(), nullptr);
    EXPECT_GT(al_time_now(), 1000000000);
  }
  *word = 0;
}

TEST_F(ShmStoreTest, SecondProcessAttachesAndFinds) {
  for (Form form : {kNodes, kDirectory}) {
    SCOPED_TRACE(form == kNodes ? "nodes" : "directory");
    shm_reset();
    ASSERT_EQ(link_shm(), 0);
    *shm_store_anchor(0) = *shm_store_anchor(1) = 0;
    std::string f = File("shared.o", 4000), t = File("shared.tss", 4000);
    ASSERT_TRUE(Bind(form, kDynamic, true));
    struct stat fs, ts;
    ASSERT_EQ(stat(f.c_str(), &fs), 0);
    ASSERT_EQ(stat(t.c_str(), &ts), 0);
    ASSERT_EQ(ShmAddObject(61, f.c_str(), "shared", "PK", 1, &fs), 0);
    ASSERT_EQ(ShmAddObject(62, t.c_str(), "shared.tss", nullptr, 6, &ts), 0);
    Shared arg{form, f};
    int failures = ntv_test::RunInChild(
        [](void *p) {
          auto *a = static_cast<Shared *>(p);
          if (!Reattach(a->form, kDynamic)) return 100;
          int bad = 0;
          std::string tss = a->dir.substr(0, a->dir.size() - 2) + ".tss";
          if (a->form == kNodes) {
            setenv("PACKAGE_COMB", "PK", 1);
            bad += shmGetObjectByFN(a->dir.c_str()) != 61;
            bad += ShmGetObject(nullptr, nullptr, nullptr, "shared") != 61;
            bad += ShmGetTssObject("shared.tss") != 62;
          } else {
            STRM *s = nullptr;
            struct stat st;
            std::memset(&st, 0, sizeof st);
            bad += ShmOpenAndGetObject(&s, a->dir.c_str(), &st) != 61;
            if (s) sclose(s);
            bad += ShmOpenAndGetObjectByFN(nullptr, tss.c_str()) != 62;
          }
          bad += ShmAddObject(1, a->dir.c_str(), "x", "PK", 1, nullptr) != -1;  // a reader cannot add
          return bad;
        },
        &arg);
    EXPECT_EQ(failures, 0);
  }
}

// A reader in another process (attached at another address) runs while the loader adds and
// changes entries: every completed addition is found, and no entry is ever seen half-written.
struct Progress {
  uint32_t done;      // completed additions (release)
  uint32_t finished;  // the writer is done
  uint32_t lookups, misses, torn, retries;
  uint32_t inodes[8000];
};

int ReadConcurrently(Form form, uint32_t progress, int ready_fd, const std::string &dir) {
  if (!Reattach(form, kStatic)) return 100;
  auto *p = static_cast<Progress *>(shm_store_at(progress));
  if (!p) return 102;
  if (write(ready_fd, "r", 1) != 1) return 101;
  std::mt19937 rng(7);
  uint32_t lookups = 0, misses = 0, torn = 0;
  auto check = [&](uint32_t i) {
    uint32_t ino = p->inodes[i];
    ++lookups;
    if (form == kNodes) {
      std::string f = dir + "/n" + std::to_string(ino);
      if (shmGetObjectByFN(f.c_str()) != ino * 8 + 1) ++misses;
      if (shm_get_by_object(("o" + std::to_string(ino)).c_str(), "P") != ino * 8 + 1) ++misses;
      return;
    }
    struct stat st = St(ino, 0);
    SdsEntry e;
    if (!sds_lookup(&st, Name(ino).c_str(), &e)) {
      ++misses;
      return;
    }
    bool ok = e.inode == uint16_t(ino) && std::string(e.name) == "f" + std::to_string(ino) && e.mtime >= 1000 &&
              e.mtime < 1100 && e.data == ino * 128 + (e.mtime - 1000);
    torn += !ok;
  };
  for (;;) {
    bool finished = __atomic_load_n(&p->finished, __ATOMIC_ACQUIRE);
    uint32_t done = __atomic_load_n(&p->done, __ATOMIC_ACQUIRE);
    if (done) check(uint32_t(rng() % done));
    if (finished) break;
  }
  for (uint32_t i = 0; i < p->done; ++i) check(i);
  p->lookups = lookups, p->misses = misses, p->torn = torn, p->retries = uint32_t(sds_retry_count());
  return 0;
}

TEST_F(ShmStoreTest, ReaderRunningWithAWriterNeverSeesATornEntry) {
  for (Form form : {kDirectory, kNodes}) {
    SCOPED_TRACE(form == kNodes ? "nodes" : "directory");
    shm_reset();
    ASSERT_EQ(link_shm(), 0);
    *shm_store_anchor(0) = *shm_store_anchor(1) = 0;
    ASSERT_TRUE(Bind(form, kDynamic, true));
    const uint32_t n = form == kDirectory ? 6000 : 600;
    std::vector<uint32_t> order;
    for (uint32_t i = 1; i <= n; ++i) order.push_back(i * 10);
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    std::string dir = root_->path();
    if (form == kNodes)
      for (uint32_t ino : order) File("n" + std::to_string(ino));
    auto *p = static_cast<Progress *>(shm_brk(sizeof(Progress)));
    ASSERT_NE(p, nullptr);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t reader = fork();
    if (reader == 0) _exit(ReadConcurrently(form, shm_store_offset(p), ready[1], dir));
    close(ready[1]);  // a reader that ends early gives end of file here
    char c;
    bool started = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!started) {
      int status = 0;
      waitpid(reader, &status, 0);
      FAIL() << "the reader did not start: status " << status;
    }
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t ino = order[i];
      if (form == kDirectory) {
        struct stat st = St(ino, 1000);
        ASSERT_EQ(sds_add(Name(ino).c_str(), &st, ino * 128), 0);
      } else {
        std::string f = dir + "/n" + std::to_string(ino);
        ASSERT_EQ(shmAddObjectToShm("P", f.c_str(), ("o" + std::to_string(ino)).c_str(), 1, ino * 8 + 1), 0);
      }
      p->inodes[i] = ino;
      __atomic_store_n(&p->done, i + 1, __ATOMIC_RELEASE);
    }
    if (form == kDirectory) {
      std::mt19937 rng(5);
      for (uint32_t round = 1; round < 20; ++round)
        for (int k = 0; k < 300; ++k) {
          uint32_t ino = order[rng() % n];
          struct stat now = St(ino, 1000 + round);
          SdsEntry e;
          ASSERT_TRUE(sds_lookup(&now, Name(ino).c_str(), &e));
          if (e.mtime >= 1000 + round) continue;
          ASSERT_EQ(sds_change(ino * 128 + round, &now, Name(ino).c_str()), 0);
        }
    }
    __atomic_store_n(&p->finished, 1u, __ATOMIC_RELEASE);
    int status = 0;
    waitpid(reader, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GE(p->lookups, n);
    EXPECT_EQ(p->misses, 0u);
    EXPECT_EQ(p->torn, 0u);
    std::printf("%s: %u lookups, %u retries after overlapping a change\n", form == kNodes ? "nodes" : "directory",
                p->lookups, p->retries);
  }
}

}  // namespace
