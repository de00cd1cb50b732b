// Named mutexes between processes: a second process waits while the first holds the mutex, and
// no lock file stays behind after the release.
#include "base/os/os_mutex.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(OsMutexTest, SecondProcessWaitsForTheRelease) {
  std::string name = "Global\\ntv-test." + std::to_string(getpid());
  char path[512];
  os_mutex_path(name.c_str(), path, sizeof path);
  int m = os_mutex_create(name.c_str(), nullptr);
  ASSERT_GE(m, 0);
  ASSERT_EQ(os_mutex_wait(m), 0);
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int h = os_mutex_create(name.c_str(), nullptr);
    if (write(from_child[1], "w", 1) != 1 || h < 0 || os_mutex_wait(h) != 0) _exit(1);
    char c = 0;
    // The parent wrote its byte before it released: it must be there once the child owns the mutex.
    _exit(read(to_child[0], &c, 1) == 1 && c == 'r' && os_mutex_release(h) == 0 ? 0 : 2);
  }
  char c;
  ASSERT_EQ(read(from_child[0], &c, 1), 1);
  usleep(50000);  // give the child time to block in its wait (the outcome holds either way)
  ASSERT_EQ(write(to_child[1], "r", 1), 1);
  ASSERT_EQ(os_mutex_release(m), 0);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(access(path, F_OK), 0);  // the last release removed the file
  EXPECT_EQ(os_mutex_close(m), 0);
  EXPECT_EQ(os_mutex_wait(m), -1);  // a closed handle
}

}  // namespace
