// Dictionary entries from the installation's shared object store: a table's object and a
// package's domain dump are built from their stored texts, a stored table is taken only with
// the domain lists it was built against, the loading process builds no entries, and the
// debug word tells where each entry came from.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/al_shm.h"
#include "base/al_shm_store.h"
#include "base/services.h"
#include "base/tests/shm_service_fixture.h"
#include "dbc/dd.h"
#include "dbc/dd_store.h"
#include "tests/test_util.h"
#include "tools/ddasm.h"

namespace {

constexpr char kStoreName[] = "ddstore";

std::string &Dir() {
  static std::string dir;
  return dir;
}

// Objects are files under the test's directory, found by their last candidate name.
bool FileReader(const char *candidates, std::string *text, std::string *resolved) {
  for (const std::string &name : dd_candidate_names(candidates)) {
    std::string path = Dir() + "/" + name.substr(name.find(':') + 1);
    if (std::filesystem::exists(path)) {
      *text = ntv_test::ReadFile(path);
      *resolved = path;
      return true;
    }
  }
  return false;
}

// The texts of a description's objects by name.
std::string ObjectText(const std::string &description, const std::string &name) {
  std::vector<DdasmObject> objects;
  std::string error;
  EXPECT_TRUE(ddasm_translate(description, false, &objects, &error)) << error;
  for (const DdasmObject &o : objects)
    if (o.name == name) return o.text;
  ADD_FAILURE() << name;
  return "";
}

const char kDisk[] = "domain xyname s clen=4\ntable xytab100\n  column name domain=xyname\n";
const char kShared[] =
    "domain xyname s clen=6\ntable xytab100\n  column name domain=xyname\n  column note domain=xyname\n";

class StoreTest : public ntv_test::ShmServiceTest<kStoreName, 8 * 1024 * 1024, 0> {
 protected:
  void SetUp() override {
    ShmServiceTest::SetUp();
    ASSERT_EQ(link_shm(), 0);
    unsetenv("SHMSDS");
    unsetenv("SHMTYPE");
    setenv("PACKAGE_COMB", "tp", 1);
    shm_store_reset();
    shm_set_alloc(shm_brk);
    ASSERT_EQ(ShmInitGlobals(), 0);
    ASSERT_EQ(srddInitNodeArrays(3000), 0);
    ShmSetPacComb("tp");
    Dir() = root_->file("dd");
    std::filesystem::create_directories(Dir());
    dd_set_object_reader(FileReader);
    dd_init();
  }
  void TearDown() override {
    vsh_debug_flags = 0;
    unsetenv("SHMTYPE");
    dd_set_object_reader(nullptr);
    dd_init();
    shm_store_reset();
    ShmServiceTest::TearDown();
  }

  // A stored object: its text and the package lists it was built against.
  uint32_t Store(const std::string &text, std::vector<dd_stored_package> packages, uint32_t next = 0) {
    auto *bytes = static_cast<char *>(shm_brk(int32_t(text.size())));
    std::memcpy(bytes, text.data(), text.size());
    uint32_t list = 0;
    if (!packages.empty()) {
      auto *p = static_cast<dd_stored_package *>(shm_brk(int32_t(packages.size() * sizeof(dd_stored_package))));
      std::memcpy(p, packages.data(), packages.size() * sizeof(dd_stored_package));
      list = shm_store_offset(p);
    }
    auto *so = static_cast<dd_stored_object *>(shm_brk(sizeof(dd_stored_object)));
    *so = {DD_STORED_OBJECT_STAMP, shm_store_offset(bytes), uint32_t(text.size()), uint32_t(packages.size()), list, next};
    return shm_store_offset(so);
  }

  // The disk objects of kDisk; the store's copies of kShared's (the table stored twice: first
  // against a domain dump this process does not have, then against the stored one).
  void Install() {
    ntv_test::WriteFile(Dir() + "/dxytab100", ObjectText(kDisk, "dxytab100"));
    ntv_test::WriteFile(Dir() + "/dxy.pd", ObjectText(kDisk, "dxy.pd"));
    dump_ = Store(ObjectText(kShared, "dxy.pd"), {});
    uint32_t good = Store(ObjectText(kShared, "dxytab100"), {{"xy", dump_}});
    uint32_t other = Store(ObjectText(kDisk, "dxytab100"), {{"xy", dump_ + 1}}, good);
    ASSERT_EQ(shmAddObjectToShm("tp", (Dir() + "/dxy.pd").c_str(), "xy", 0, dump_), 0);
    ASSERT_EQ(shmAddObjectToShm("tp", (Dir() + "/dxytab100").c_str(), "dxytab100", 0, other), 0);
  }

  // This process becomes a reader of the store.
  void Reader() {
    shm_store_reset();
    ASSERT_EQ(ShmInitGlobals(), 0);
    ASSERT_EQ(ShmLoadPossible(), 0);
  }
  uint32_t dump_ = 0;
};

TEST_F(StoreTest, EntriesFromTheStoredTexts) {
  Install();
  // The loading process reads no objects of its own.
  EXPECT_EQ(get_dd_table("xytab100"), nullptr);
  EXPECT_EQ(load_package_domains("xy"), nullptr);
  Reader();
  dd_init();
  vsh_debug_flags = 0x8000;
  testing::internal::CaptureStderr();
  dd_table *t = get_dd_table("xytab100");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(t, nullptr);
  ASSERT_NE(find_dd_column(t, "note"), nullptr);
  EXPECT_EQ(find_dd_column(t, "name")->size, 6);
  EXPECT_EQ(dd_package_store_source("xy"), dump_);
  EXPECT_EQ(err, "Domain dump " + Dir() + "/dxy.pd load from srdd\nTable dump " + Dir() +
                     "/dxytab100 load from srdd\n");
}

TEST_F(StoreTest, StaticStoreAndChangedFiles) {
  Install();
  setenv("SHMTYPE", "static", 1);
  Reader();
  vsh_debug_flags = 0x8000;
  testing::internal::CaptureStderr();
  ASSERT_NE(get_dd_table("xytab100"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Table dump " + Dir() + "/dxytab100 load from srdd (no disk check done)\n"),
            std::string::npos);
  // Files changed since they were stored: the objects on disk.
  unsetenv("SHMTYPE");
  Reader();
  dd_init();
  for (const char *name : {"/dxytab100", "/dxy.pd"})
    std::filesystem::last_write_time(Dir() + name,
                                     std::filesystem::last_write_time(Dir() + name) + std::chrono::seconds(5));
  testing::internal::CaptureStderr();
  dd_table *t = get_dd_table("xytab100");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(find_dd_column(t, "note"), nullptr);
  EXPECT_EQ(find_dd_column(t, "name")->size, 4);
  EXPECT_EQ(dd_package_store_source("xy"), 0u);
  EXPECT_EQ(err, "Domain dump " + Dir() + "/dxy.pd load from disk\nTable dump " + Dir() +
                     "/dxytab100 load from disk\n");
}

}  // namespace
