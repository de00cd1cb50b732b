// The in-process buffer: the limit of 1024 pages gives an error, reads never give more than
// asked or than is there, and the pending source is moved in before the next write. The server
// end of the in-process channel is made under the caller's file-creation mask and goes with its
// streams.
#include "base/ipc_dir.h"

#include <sys/stat.h>

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "base/ipc_chan.h"
#include "base/strm.h"

namespace {

TEST(IpcDir, LimitGivesAnError) {
  ipc_dir_reset();
  std::vector<char> block(IPC_DIR_PAGE, 'x');
  for (int i = 0; i < IPC_DIR_PAGES - 1; ++i) ASSERT_EQ(dir_fd_write(0, block.data(), IPC_DIR_PAGE), IPC_DIR_PAGE);
  ASSERT_EQ(dir_fd_write(0, block.data(), IPC_DIR_PAGE - 1), IPC_DIR_PAGE - 1);
  EXPECT_EQ(ipc_dir_unread(), 4194303);
  EXPECT_EQ(dir_fd_write(0, "y", 1), -1);
  ipc_dir_reset();
}

TEST(IpcDir, ReadsAreCut) {
  ipc_dir_reset();
  struct Case {
    int32_t ask, got;
  } cases[] = {{0, 0}, {3, 3}, {4, 4}, {100, 3}, {5, 0}};
  ASSERT_EQ(dir_fd_write(0, "abcdefghij", 10), 10);
  char buf[128];
  for (const Case &c : cases) EXPECT_EQ(dir_fd_read(0, buf, c.ask), c.got) << c.ask;
}

int32_t source(intptr_t handle, int64_t offset, void *buf, int32_t count) {
  const char *text = reinterpret_cast<const char *>(handle);
  memcpy(buf, text + offset, size_t(count));
  return count;
}

TEST(IpcDir, PendingSourceComesFirst) {
  ipc_dir_reset();
  static const char text[] = "0123456789";
  ipc_dir_set_pending(source, intptr_t(text), 2, 5);
  EXPECT_EQ(ipc_dir_unread(), 5);
  char buf[32] = {};
  EXPECT_EQ(dir_fd_read(0, buf, 3), 3);
  EXPECT_STREQ(buf, "234");
  ASSERT_EQ(dir_fd_write(0, "ab", 2), 2);
  memset(buf, 0, sizeof buf);
  EXPECT_EQ(dir_fd_read(0, buf, 31), 4);
  EXPECT_STREQ(buf, "56ab");
  EXPECT_EQ(ipc_dir_unread(), 0);
}

TEST(IpcDir, ServerEndKeepsTheMaskAndGoesWithItsStreams) {
  IpcDirSetCombo(dir_fd_read, dir_fd_write, dir_fd_close, dir_fd_close2);
  mode_t old = umask(027);
  char name[] = "server";
  char *argv[] = {name, nullptr};
  STRM *pair[2] = {};
  ASSERT_EQ(IpcConnectToParent(argv, pair, 0), 0);
  EXPECT_EQ(umask(old), mode_t(027));
  ASSERT_TRUE(pair[0] && pair[1]);
  EXPECT_EQ(sclose(pair[1]), 0);
  EXPECT_EQ(sclose(pair[0]), 0);  // the channel is freed: nothing for the leak check at exit
}

}  // namespace
