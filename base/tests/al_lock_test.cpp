// Record-lock emulation: region split and merge, unlocks in part, rollback when another process
// holds part of a request, and what a second process (a Python fcntl peer) sees.
#include "base/al_lock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/test_util.h"

namespace {

// The probes must come from another process. Record locks never conflict within the process that
// owns them, so a check made here would find each region free.
const std::string kPeer = std::string(NTV_SOURCE_DIR) + "/base/tests/lock_peer.py";

// What the peer process sees for each probe: "free" or "held".
std::vector<std::string> Probe(const std::string &path, const std::vector<std::string> &probes) {
  std::string cmd = "python3 " + kPeer + " " + path + " probe";
  for (const auto &p : probes) cmd += " " + p;
  FILE *f = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (f && fgets(buf, sizeof buf, f)) out += buf;
  if (f) pclose(f);
  return ntv_test::SplitLines(out);
}

// The descriptor's held regions as "type:start:len".
std::vector<std::string> Regions(int fd) {
  std::vector<std::string> out;
  // A descriptor without a lock record gives a null pointer, which turns into an empty list.
  FdLocks *e = al_fdlocks_get(fd, 0);
  for (LockRec *r = e ? e->first : nullptr; r; r = r->next)
    out.push_back(std::to_string(r->type) + ":" + std::to_string(r->start) + ":" + std::to_string(r->len));
  return out;
}

// As in fcntl, whence 0 counts from the start of the file, 1 from the current offset and 2 from
// the end. A length of 0 means without an upper end.
int Lock(int fd, int type, int start, int len, int whence = 0) {
  FlockReq req = {int16_t(type), int16_t(whence), start, len};
  return al_fcntl(fd, AL_F_SETLK, &req);
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("data");
    // The length of 100 bytes matters: starts counted from the end of the file are worked out from
    // it.
    ntv_test::WriteFile(path_, std::string(100, 'x'));
    fd_ = open(path_.c_str(), O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    // al_close also drops the record kept for the descriptor, which a plain close would leave
    // behind. A test that has closed the file itself sets fd_ to -1.
    if (fd_ >= 0) al_close(fd_);
  }
  ntv_test::TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

TEST_F(LockTest, SharedInsideExclusiveSplitsIntoThree) {
  ASSERT_EQ(Lock(fd_, AL_F_WRLCK, 0, 100), 0);
  // The shared lock takes over bytes 50 to 59 and leaves 0 to 49 and 60 to 99 exclusive. The peer
  // may then share the middle but not write there, and bytes 49 and 60 check the two edges.
  ASSERT_EQ(Lock(fd_, AL_F_RDLCK, 50, 10), 0);
  EXPECT_EQ(Regions(fd_), (std::vector<std::string>{"2:0:50", "1:50:10", "2:60:40"}));
  EXPECT_EQ(Probe(path_, {"r:50:10", "w:50:10", "r:0:50", "r:60:40", "r:49:1", "r:60:1"}),
            (std::vector<std::string>{"free", "held", "held", "held", "held", "held"}));
}

TEST_F(LockTest, UnlockInPartLeavesTwoRegions) {
  ASSERT_EQ(Lock(fd_, AL_F_WRLCK, 0, 100), 0);
  // Bytes 10 to 19 are freed from the middle of 0 to 99. The second region then starts at 20 and
  // keeps 100 - 20 = 80 bytes.
  ASSERT_EQ(Lock(fd_, AL_F_UNLCK, 10, 10), 0);
  EXPECT_EQ(Regions(fd_), (std::vector<std::string>{"2:0:10", "2:20:80"}));
  EXPECT_EQ(Probe(path_, {"w:10:10", "w:9:1", "w:20:1"}), (std::vector<std::string>{"free", "held", "held"}));
}

TEST_F(LockTest, SameTypeAgainAndInsideUnboundedChangeNothing) {
  ASSERT_EQ(Lock(fd_, AL_F_RDLCK, 10, 20), 0);
  ASSERT_EQ(Lock(fd_, AL_F_RDLCK, 10, 20), 0);
  ASSERT_EQ(Lock(fd_, AL_F_RDLCK, 15, 5), 0);
  EXPECT_EQ(Regions(fd_), (std::vector<std::string>{"1:10:20"}));

  // Length 0 covers everything from 200 on, even beyond the end of the file. The request at 5000
  // is thus already inside it and must add no region.
  ASSERT_EQ(Lock(fd_, AL_F_WRLCK, 200, 0), 0);
  ASSERT_EQ(Lock(fd_, AL_F_WRLCK, 5000, 10), 0);
  EXPECT_EQ(Regions(fd_), (std::vector<std::string>{"1:10:20", "2:200:0"}));
  EXPECT_EQ(Probe(path_, {"r:1000000:1", "r:199:1"}), (std::vector<std::string>{"held", "free"}));
}

TEST_F(LockTest, RequestSpanningRegionsAndGaps) {
  ASSERT_EQ(Lock(fd_, AL_F_RDLCK, 10, 10), 0);
  ASSERT_EQ(Lock(fd_, AL_F_RDLCK, 40, 10), 0);
  // An exclusive lock over both regions and the gaps around them replaces them piece by piece.
  ASSERT_EQ(Lock(fd_, AL_F_WRLCK, 0, 60), 0);
  // Adjacent regions of the same type stay separate here. The pieces are the gap before 10, the
  // old region at 10, the gap from 20 to 39, the old region at 40 and the gap up to 59.
  EXPECT_EQ(Regions(fd_), (std::vector<std::string>{"2:0:10", "2:10:10", "2:20:20", "2:40:10", "2:50:10"}));
  EXPECT_EQ(Probe(path_, {"r:0:60", "r:60:1"}), (std::vector<std::string>{"held", "free"}));
  // Unlocking everything from 5 on leaves only the head.
  ASSERT_EQ(Lock(fd_, AL_F_UNLCK, 5, 0), 0);
  EXPECT_EQ(Regions(fd_), (std::vector<std::string>{"2:0:5"}));
  EXPECT_EQ(Probe(path_, {"w:5:100", "w:4:1"}), (std::vector<std::string>{"free", "held"}));
}

TEST_F(LockTest, RelativeStartsAndNegativeLength) {
  ASSERT_EQ(lseek(fd_, 30, SEEK_SET), 30);
  ASSERT_EQ(Lock(fd_, AL_F_WRLCK, 5, 5, 1), 0);    // 35..39
  ASSERT_EQ(Lock(fd_, AL_F_WRLCK, -10, 5, 2), 0);  // 90..94
  // A negative length covers the bytes before the start: 60 - 10 gives 50 to 59. The regions are
  // listed by their start, not in the order of the requests.
  ASSERT_EQ(Lock(fd_, AL_F_WRLCK, 60, -10), 0);    // 50..59
  EXPECT_EQ(Regions(fd_), (std::vector<std::string>{"2:35:5", "2:50:10", "2:90:5"}));
  // Working out relative starts must not move the file offset that the caller sees.
  EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 30);
}

TEST_F(LockTest, RegionHeldByAnotherProcessRollsBackTheWholeRequest) {
  ASSERT_EQ(Lock(fd_, AL_F_RDLCK, 0, 100), 0);
  std::string cmd = "python3 " + kPeer + " " + path_ + " hold r:200:10";
  // One pipe carries the peer's "ready", which tells that its lock is in place. The other is its
  // standard input and is closed when the peer may finish.
  int to_peer[2], from_peer[2];
  ASSERT_EQ(pipe(to_peer), 0);
  ASSERT_EQ(pipe(from_peer), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_peer[0], 0);
    dup2(from_peer[1], 1);
    // The child drops its copy of the write end. While it held one, closing the parent's end would
    // not give the peer an end of input.
    close(to_peer[1]);
    close(from_peer[0]);
    execlp("sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
    // Reached only when the exec fails. _exit ends the child without running the test program's
    // own exit handlers.
    _exit(127);
  }
  close(to_peer[0]);
  close(from_peer[1]);
  // "ready\n" may come in more than one read.
  char ready[8] = {};
  ssize_t got = 0;
  for (ssize_t n; got < 6 && (n = read(from_peer[0], ready + got, size_t(6 - got))) > 0;) got += n;
  ASSERT_EQ(got, 6);

  errno = 0;
  // The request covers 0 to 299 and meets the peer's lock at 200 to 209. The part over 0 to 99
  // must not stay exclusive, so the region list has to be the old one again.
  EXPECT_EQ(Lock(fd_, AL_F_WRLCK, 0, 300), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(Regions(fd_), (std::vector<std::string>{"1:0:100"}));

  close(to_peer[1]);
  close(from_peer[0]);
  int status;
  // The peer's own lock lasts until it has ended, so the probe of 100 to 299 has to wait for that.
  waitpid(pid, &status, 0);
  EXPECT_EQ(Probe(path_, {"r:0:100", "w:50:1", "w:100:200"}), (std::vector<std::string>{"free", "held", "free"}));
}

TEST_F(LockTest, CloseFreesEveryRegion) {
  ASSERT_EQ(Lock(fd_, AL_F_WRLCK, 0, 10), 0);
  ASSERT_EQ(Lock(fd_, AL_F_WRLCK, 50, 0), 0);
  int dup_fd = dup(fd_);  // a second descriptor keeps the file open after the close
  EXPECT_EQ(al_close(fd_), 0);
  EXPECT_EQ(al_fdlocks_get(fd_, 0), nullptr);
  // Keeps TearDown from closing the same number again.
  fd_ = -1;
  EXPECT_EQ(Probe(path_, {"w:0:10", "w:50:0"}), (std::vector<std::string>{"free", "free"}));
  close(dup_fd);
}

TEST_F(LockTest, RefusedRequests) {
  FlockReq req = {AL_F_WRLCK, 0, 0, 10};
  errno = 0;
  EXPECT_EQ(al_fcntl(fd_, 7, &req), -1);
  EXPECT_EQ(errno, EINVAL);
  // The command is valid this time, so the unknown lock type alone must cause the refusal. Neither
  // request may leave a region behind.
  req.l_type = 3;
  errno = 0;
  EXPECT_EQ(al_fcntl(fd_, AL_F_SETLK, &req), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(Regions(fd_).empty());
}

TEST_F(LockTest, DescriptorReusedForAnotherFileIsRefused) {
  ASSERT_EQ(Lock(fd_, AL_F_WRLCK, 0, 10), 0);
  close(fd_);  // behind the emulation's back
  ntv_test::WriteFile(dir_.file("other"), "y");
  int fd = open(dir_.file("other").c_str(), O_RDWR);
  // open returns the lowest free number, so the new file gets the one just closed. The record kept
  // for that number still describes the first file, and the next lock request must notice the
  // difference.
  ASSERT_EQ(fd, fd_);
  errno = 0;
  EXPECT_EQ(Lock(fd, AL_F_WRLCK, 0, 1), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
