// A test fixture with a shared-memory segment of its own: an installation root and performance
// mapping per test program, and the segment manager stand-in in a child process per test.
#pragma once
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "base/al_path.h"
#include "base/al_perf_int.h"
#include "base/al_shm.h"
#include "base/os/os_shm.h"
#include "tests/test_util.h"

namespace ntv_test {

// Name: the program's own part of the mapping name; PieceSize, Value: the segment's pieces and
// creator value.
template <const char *Name, int32_t PieceSize, int32_t Value>
class ShmServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    setenv("VSE", root_->path().c_str(), 1);
    al_set_vse_dir(root_->path().c_str());
    // One mapping for the program's life: taking a new one when the suite runs again would leave
    // the counters that the store already holds pointing into the old one.
    if (perf_name_.empty()) {
      perf_name_ = std::string("Global\\VESK_PERFORMANCE_DATA.") + Name + "." + std::to_string(getpid());
      al_perf::use_mapping(perf_name_.c_str());
    }
  }
  static void TearDownTestSuite() {
    os_shm_unlink(perf_name_.c_str());
    delete root_;
  }

  // The manager stand-in; ready once the segment exists.
  void SetUp() override {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    service_ = fork();
    if (service_ == 0) {
      if (!shmserv_start(PieceSize, 2, Value)) _exit(1);
      if (write(ready[1], "x", 1) != 1) _exit(1);
      for (;;) shmserv_next();
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
  }
  void TearDown() override {
    while (shm_attached_count() > 0) unlink_shm();  // while the service still answers
    kill(service_, SIGKILL);
    waitpid(service_, nullptr, 0);
    shm_remove(1);
  }

  static inline TempDir *root_ = nullptr;
  static inline std::string perf_name_;
  pid_t service_ = -1;
};

}  // namespace ntv_test
