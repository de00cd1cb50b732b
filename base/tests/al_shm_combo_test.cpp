// The client's shared-memory table for in-process servers: ipc_dir_start hands this process's
// table of 15 entry points to the library, and a copy of the module that received a table
// forwards every operation to it and checks the object store through its fifteenth entry.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/al_shm.h"
#include "base/al_shm_store.h"
#include "base/ipc_chan.h"
#include "base/ipc_info.h"
#include "base/strm.h"
#include "base/tests/shm_service_fixture.h"
#include "tests/test_util.h"

namespace {

constexpr int32_t kPieceSize = 64 * 1024;
constexpr char kShmName[] = "shmcombo";
class ShmComboTest : public ntv_test::ShmServiceTest<kShmName, kPieceSize, 5> {};

std::vector<std::string> &Calls() {
  static std::vector<std::string> c;
  return c;
}
int check_result = 0;
char fake_segment[256];

// A client's table that records what was forwarded.
const ShmCombo kRecorder = {
    [](int32_t, int32_t, void *, int32_t) { return Calls().push_back("create_shm"), 1; },
    [] { return Calls().push_back("link_shm"), 0; },
    [] { return Calls().push_back("unlink_shm"), 0; },
    [](int32_t n) -> void * { return Calls().push_back("shm_brk " + std::to_string(n)), fake_segment + 144; },
    [] { Calls().push_back("shm_lock"); },
    [] { Calls().push_back("shm_unlock"); },
    [] { return Calls().push_back("shm_attached_count"), 7; },
    [] { Calls().push_back("shm_reset"); },
    [](int force) { return Calls().push_back("shm_remove " + std::to_string(force)), 0; },
    [] { Calls().push_back("shm_print_info"); },
    [](int32_t c, int32_t a) { return Calls().push_back("shm_send_command " + std::to_string(c) + " " + std::to_string(a)), 0; },
    []() -> void * { return Calls().push_back("shm_address"), fake_segment; },
    [] { return Calls().push_back("shm_error"), 0; },
    [](bool (*)()) { Calls().push_back("shm_set_nomem_hook"); },
    [] { return check_result; },
    []() -> size_t { return Calls().push_back("shm_size"), sizeof fake_segment; },
};

TEST_F(ShmComboTest, EveryOperationForwardsToTheReceivedTable) {
  ASSERT_EQ(link_shm(), 0);  // this process's own attachment
  void *own = shm_address();
  ASSERT_NE(own, nullptr);
  AlShmSetCombo(&kRecorder);
  Calls().clear();
  EXPECT_EQ(create_shm(kPieceSize, 2, nullptr, 0), 1);
  EXPECT_EQ(link_shm(), 0);
  EXPECT_EQ(shm_brk(16), fake_segment + 144);
  shm_lock();
  shm_unlock();
  EXPECT_EQ(shm_attached_count(), 7);
  EXPECT_EQ(shm_send_command(1, 42), 0);
  EXPECT_EQ(shm_address(), fake_segment);
  EXPECT_EQ(shm_error(), 0);
  shm_set_nomem_hook(nullptr);
  shm_print_info();
  EXPECT_EQ(unlink_shm(), 0);
  shm_reset();
  EXPECT_EQ(shm_remove(1), 0);
  std::vector<std::string> want = {"create_shm", "link_shm", "shm_brk 16", "shm_lock", "shm_unlock",
                                   "shm_attached_count", "shm_send_command 1 42", "shm_address", "shm_error",
                                   "shm_set_nomem_hook", "shm_print_info", "unlink_shm", "shm_reset", "shm_remove 1"};
  EXPECT_EQ(Calls(), want);

  // The object store checks the segment through the fifteenth entry: non-zero refuses.
  uint32_t anchor = 0;
  check_result = 1;
  EXPECT_EQ(shm_init_root(&anchor), -1);
  check_result = 0;
  EXPECT_NE(shm_init_root(&anchor), -1);

  AlShmSetCombo(nullptr);  // back to this process's own state
  EXPECT_EQ(shm_address(), own);
  AlShmSetCombo(shm_combo_table());  // its own table: nothing to forward to
  EXPECT_EQ(shm_address(), own);
  shm_store_reset();
}

TEST_F(ShmComboTest, IpcDirStartHandsTheClientsTableToTheLibrary) {
  mkdir((root_->path() + "/lib").c_str(), 0755);
  ntv_test::WriteFile(root_->path() + "/lib/ipc_info", std::string("tcombo d ") + IPC_TEST_LIB + "\n");
  ipc_info_forget();
  STRM *pair[2];
  uint32_t flags = 0;
  ASSERT_EQ(IpcStartServer("tcombo", &flags, pair, nullptr, 0, 0), 0);
  void *lib = dlopen(IPC_TEST_LIB, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto table_of = reinterpret_cast<const void *(*)()>(dlsym(lib, "lib_shm_table"));
  ASSERT_NE(table_of, nullptr);
  const auto *t = static_cast<const ShmCombo *>(table_of());
  ASSERT_EQ(t, shm_combo_table());
  EXPECT_EQ(t->shm_address, &shm_address);
  EXPECT_EQ(t->shm_brk, &shm_brk);
  EXPECT_EQ(t->create_shm, &create_shm);
  EXPECT_EQ(t->check(), 0);  // this system's segment check
  dlclose(lib);
  sclose(pair[0]);
  sclose(pair[1]);
  unlink((root_->path() + "/lib/ipc_info").c_str());
  ipc_info_forget();
}

}  // namespace
