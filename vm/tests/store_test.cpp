// Objects from the installation's shared object store: a stored object is used in place (no
// disk read of its sections), refused when one of its domains changed since it was stored, and
// shared by two processes like an object from disk.
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "base/al_hash.h"
#include "base/al_path.h"
#include "base/al_shm.h"
#include "base/al_shm_store.h"
#include "base/tests/shm_service_fixture.h"
#include "vm/tests/vm_test_env.h"
#include "vm/vm_seams.h"

namespace {

using vm_test::Trace;

constexpr char kStoreName[] = "vmstore";
vm_domain g_domain = {40, 1};

// The object directory, one for the program's life: the base library keeps the package
// definitions it read (the "o:" line of lib/fd<release>.tp) for the life of the process, while
// the installation root is new each time the suite runs again.
const std::string &ObjectDir() {
  static ntv_test::TempDir dir;
  return dir.path();
}

class StoreTest : public ntv_test::ShmServiceTest<kStoreName, 8 * 1024 * 1024, 0> {
 protected:
  void SetUp() override {
    ShmServiceTest::SetUp();
    ASSERT_EQ(link_shm(), 0);
    unsetenv("SHMSDS");
    unsetenv("SHMTYPE");
    shm_store_reset();
    shm_set_alloc(shm_brk);
    ASSERT_EQ(ShmInitGlobals(), 0);
    ASSERT_EQ(srddInitNodeArrays(3000), 0);
    ShmSetPacComb("tp");
    setenv("PACKAGE_COMB", "tp", 1);
    std::filesystem::create_directories(root_->file("lib"));
    ntv_test::WriteFile(root_->file(std::string("lib/fd") + al_release_text() + ".tp"), "o:" + ObjectDir() + "\n");
    vm_loader_init();
    vm_ui.send_message = [](int32_t, int severity, const char *text) {
      vm_test::Messages().push_back(std::to_string(severity) + ":" + text);
    };
    vm_trace_writer = [](const char *text) { Trace() += text; };
    vm_dbc.find_domain = [](const char *name) -> const vm_domain * {
      return std::string(name) == "tcmcs.str40" ? &g_domain : nullptr;
    };
    Trace().clear();
    vm_test::Messages().clear();
  }
  void TearDown() override {
    vm_trace_word = 0;
    cur_proc = nullptr;
    shm_store_reset();
    ShmServiceTest::TearDown();
  }

  // Writes the object to its file and stores a copy of the file with its one domain.
  void Store(const std::string &name, const std::string &text) {
    std::string dir = ObjectDir() + "/" + name.substr(0, 6);
    std::filesystem::create_directories(dir);
    std::string path = dir + "/o" + name.substr(3);
    ObjAsmResult r = objasm_assemble(text, path);
    ASSERT_TRUE(r.ok) << r.error;
    ntv_test::WriteFile(path, std::string(r.bytes.begin(), r.bytes.end()));
    auto *bytes = static_cast<uint8_t *>(shm_brk(int32_t(r.bytes.size())));
    std::memcpy(bytes, r.bytes.data(), r.bytes.size());
    auto *dname = static_cast<char *>(shm_brk(16));
    std::strcpy(dname, "tcmcs.str40");
    auto *dom = static_cast<vm_stored_domain *>(shm_brk(sizeof(vm_stored_domain)));
    *dom = {shm_store_offset(dname), 40, 1, 0};
    auto *so = static_cast<vm_stored_object *>(shm_brk(sizeof(vm_stored_object)));
    *so = {VM_STORED_OBJECT_STAMP, shm_store_offset(bytes), uint32_t(r.bytes.size()), 1, shm_store_offset(dom), 1234, 0};
    ASSERT_EQ(shmAddObjectToShm("tp", path.c_str(), ("F_OBJ:" + name).c_str(), 0, shm_store_offset(so)), 0);
    stored_ = bytes;
  }
  const uint8_t *stored_ = nullptr;
};

const char kObject[] = R"(
object relno=72 flags=NAMES
symbol title STRING 40
symbol n LONG|EXTERN
function main entry=m
domain tcmcs.str40 title
code
  NOP
m:
  RET
)";

TEST_F(StoreTest, SharedCopyUsedInPlace) {
  Store("otsstr0001", kObject);
  vm_trace_word = 0x8000;
  proc_header *a = vm_test::NewProcess(200);
  cur_proc = a;
  ASSERT_EQ(start_process_object("otsstr0001", nullptr, 0), 0) << vm_test::Messages()[0];
  core_object *core = vm_regs.cur_object->core;
  EXPECT_TRUE(core->shared);
  EXPECT_EQ(core->mtime, 1234);
  EXPECT_EQ(core->image, stored_ + core->header->sect[1].offset);
  EXPECT_NE(Trace().find("Object F_OBJ:otsstr0001 load from srdd  \n"), std::string::npos) << Trace();
  EXPECT_STREQ(vm_regs.cur_object->functions[0].name, "main");
  // A second process shares it; both give it back.
  proc_header *b = vm_test::NewProcess(201);
  cur_proc = b;
  ASSERT_EQ(start_process_object("otsstr0001", nullptr, 0), 0);
  EXPECT_EQ(vm_regs.cur_object->core, core);
  EXPECT_EQ(core->refcount, 2);
  vm_test::EndProcess(b);
  EXPECT_EQ(core->refcount, 1);
  vm_test::EndProcess(a);
  EXPECT_EQ(al_hash_lookup(objects_in_core(), "otsstr0001", 0), nullptr);
}

TEST_F(StoreTest, ChangedDomainLoadsFromDisk) {
  Store("otsstr0002", kObject);
  g_domain.length = 41;
  vm_trace_word = 0x8000;
  proc_header *a = vm_test::NewProcess(202);
  cur_proc = a;
  ASSERT_EQ(start_process_object("otsstr0002", nullptr, 0), 0) << vm_test::Messages()[0];
  EXPECT_FALSE(vm_regs.cur_object->core->shared);
  EXPECT_NE(Trace().find("Object F_OBJ:otsstr0002 load from disk  (domains not equal)\n"), std::string::npos) << Trace();
  vm_test::EndProcess(a);
  g_domain.length = 40;
}

}  // namespace
