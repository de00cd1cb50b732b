// Shared-memory segments: linking through the manager stand-in, allocation with shm_brk,
// processes that allocate at the same time and see each other's data, a mutex holder that dies,
// the service commands, the full segment, reset, and the objects' names and modes.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/al_msg.h"
#include "base/al_path.h"
#include "base/al_perf.h"
#include "base/al_perf_int.h"
#include "base/al_shm.h"
#include "base/os/os_mutex.h"
#include "base/os/os_shm.h"
#include "base/tests/shm_service_fixture.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

namespace {

constexpr int32_t kPieceSize = 256 * 1024;

ShmSegmentHeader *Header() { return static_cast<ShmSegmentHeader *>(shm_address()); }

void ReadByte(int fd) {
  char c;
  ASSERT_EQ(read(fd, &c, 1), 1);
}
void WriteByte(int fd) { ASSERT_EQ(write(fd, "x", 1), 1); }

// Each test program gets an installation root of its own, so its segment names are its own.
constexpr char kShmName[] = "shm";
class ShmTest : public ntv_test::ShmServiceTest<kShmName, kPieceSize, 77> {
 protected:
  // A round trip through the command slot: every earlier command has been carried out.
  static void Sync() { ASSERT_EQ(shm_send_command(0, 0), 0); }
};

TEST_F(ShmTest, BrkRoundsUpZeroesAndRefusesOversizeRequests) {
  ASSERT_EQ(link_shm(), 0);
  ShmSegmentHeader *h = Header();
  EXPECT_EQ(h->piece_size, uint32_t(kPieceSize));
  EXPECT_EQ(h->piece_count, 2u);
  EXPECT_EQ(h->creator_value, 77u);
  uint32_t free_before = h->pieces[0].free_bytes;
  EXPECT_EQ(free_before, uint32_t(kPieceSize) - 144);

  auto *p = static_cast<unsigned char *>(shm_brk(13));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, reinterpret_cast<unsigned char *>(h) + 144);
  EXPECT_EQ(h->pieces[0].free_bytes, free_before - 16);
  std::memset(p, 0xFF, 16);
  // Size and use are published as counters 11 and 12.
  AlPerfCounter *total = al_perf_counter(11, 1), *used = al_perf_counter(12, 1);
  ASSERT_TRUE(total && used);
  EXPECT_EQ(*total->value, 2 * kPieceSize);
  EXPECT_EQ(*used->value, 2 * kPieceSize - int32_t(free_before) + 16);
  al_perf_release(total);
  al_perf_release(used);

  errno = 0;
  EXPECT_EQ(shm_brk(kPieceSize + 1), nullptr);
  EXPECT_EQ(errno, 33);
  EXPECT_EQ(h->pieces[0].free_bytes, free_before - 16);

  // After a reset the same memory comes back zeroed.
  ASSERT_EQ(link_shm(), 0);  // shm_reset detaches once
  shm_reset();
  ASSERT_EQ(shm_attached_count(), 1);
  EXPECT_EQ(Header()->pieces[0].free_bytes, free_before);
  auto *q = static_cast<unsigned char *>(shm_brk(16));
  ASSERT_EQ(q, p);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(q[i], 0) << i;
}

TEST_F(ShmTest, LinksAreCountedAndTheServiceIsTold) {
  ASSERT_EQ(link_shm(), 0);
  ASSERT_EQ(link_shm(), 0);
  EXPECT_EQ(shm_attached_count(), 2);
  Sync();
  EXPECT_EQ(Header()->attach_count, 1u);  // one attach command per process
  EXPECT_EQ(shm_remove(0), 1);             // still attached: not removed

  EXPECT_EQ(unlink_shm(), 1);  // still linked
  ASSERT_NE(shm_address(), nullptr);
  EXPECT_EQ(unlink_shm(), 0);
  EXPECT_EQ(shm_address(), nullptr);
  EXPECT_EQ(unlink_shm(), 1);  // not attached

  ASSERT_EQ(link_shm(), 0);
  Sync();
  EXPECT_EQ(Header()->attach_count, 1u);  // the detach command was carried out before
}

// Two processes allocate at the same time; each sees the other's blocks, none overlaps.
TEST_F(ShmTest, TwoProcessesAllocateConcurrentlyAndSeeEachOthersData) {
  constexpr int kBlocks = 2000;
  // Each block holds its owner and index; the directory holds each block's offset.
  auto allocate = [](int who, uint32_t dir_offset) {
    char *base = static_cast<char *>(shm_address());
    auto *dir = reinterpret_cast<uint32_t *>(base + dir_offset);
    for (int i = 0; i < kBlocks; ++i) {
      auto *block = static_cast<uint32_t *>(shm_brk(24));
      if (!block) return false;
      block[0] = uint32_t(who), block[1] = uint32_t(i), block[2] = 0xC0FFEE;
      dir[who * kBlocks + i] = uint32_t(reinterpret_cast<char *>(block) - base);
    }
    return true;
  };
  auto check = [](int who, uint32_t dir_offset) {
    char *base = static_cast<char *>(shm_address());
    auto *dir = reinterpret_cast<uint32_t *>(base + dir_offset);
    for (int i = 0; i < kBlocks; ++i) {
      auto *block = reinterpret_cast<uint32_t *>(base + dir[who * kBlocks + i]);
      if (block[0] != uint32_t(who) || block[1] != uint32_t(i) || block[2] != 0xC0FFEE) return false;
    }
    return true;
  };

  int go[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  if (child == 0) {
    // An attachment of its own, at whatever address the system gives this process.
    uint32_t dir_offset = 0;
    char c;
    if (link_shm() != 0) _exit(1);
    if (read(go[0], &dir_offset, sizeof dir_offset) != sizeof dir_offset || !allocate(1, dir_offset)) _exit(2);
    if (read(done[0], &c, 1) != 1 || !check(0, dir_offset)) _exit(3);
    _exit(unlink_shm() == 0 ? 0 : 4);
  }
  ASSERT_EQ(link_shm(), 0);
  auto *directory = static_cast<uint32_t *>(shm_brk(2 * kBlocks * sizeof(uint32_t)));
  ASSERT_NE(directory, nullptr);
  uint32_t directory_offset = uint32_t(reinterpret_cast<char *>(directory) - static_cast<char *>(shm_address()));
  uint32_t free_before = Header()->pieces[0].free_bytes;
  ASSERT_EQ(write(go[1], &directory_offset, sizeof directory_offset), ssize_t(sizeof directory_offset));
  EXPECT_TRUE(allocate(0, directory_offset));
  WriteByte(done[1]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(check(1, directory_offset));
  EXPECT_EQ(Header()->pieces[0].free_bytes, free_before - 2 * kBlocks * 24);
  std::vector<uint32_t> offsets(directory, directory + 2 * kBlocks);
  std::sort(offsets.begin(), offsets.end());
  for (size_t i = 1; i < offsets.size(); ++i) ASSERT_GE(offsets[i] - offsets[i - 1], 24u) << i;
  for (int fd : {go[0], go[1], done[0], done[1]}) close(fd);
}

TEST_F(ShmTest, HolderThatDiesDoesNotHangTheNext) {
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  pid_t child = fork();
  if (child == 0) {
    if (link_shm() != 0) _exit(1);
    shm_lock();
    WriteByte(held[1]);
    pause();
    _exit(0);
  }
  ReadByte(held[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(link_shm(), 0);
  EXPECT_NE(shm_brk(64), nullptr);
  shm_lock();  // and the mutex works as before
  shm_unlock();
  close(held[0]);
  close(held[1]);
}

TEST_F(ShmTest, FullSegmentEndsTheProcessUnlessTheHookSaysOtherwise) {
  auto fill = [](void *hook) {
    shm_set_nomem_hook(reinterpret_cast<bool (*)()>(hook));
    if (link_shm() != 0) return 1;
    while (shm_brk(kPieceSize / 4)) {
    }
    return 0;  // reached only when the hook kept the process alive
  };
  EXPECT_EQ(ntv_test::RunInChild(fill, reinterpret_cast<void *>(+[] { return true; })), 0);
  EXPECT_EQ(ntv_test::RunInChild(fill, nullptr), 128 + SIGABRT);
}

TEST_F(ShmTest, ObjectNamesAndModes) {
  std::string config = std::string(al_vse_dir()) + "/lib/shm_config";
  std::string lowered = config;
  for (char &c : lowered) c = c == '/' ? '_' : char(std::tolower(c));
  char name[512];
  EXPECT_EQ(std::string(shm_object_name(0, name, sizeof name)), "Global\\" + lowered + ".0");
  EXPECT_EQ(std::string(shm_object_name(2, name, sizeof name)), "Global\\" + lowered + ".2");
  EXPECT_EQ(std::string(shm_object_name(3, name, sizeof name)),
            "Global\\" + std::to_string(al_name_key(config.c_str()) & 0xFFFF));

  char path[512];
  struct stat st;
  shm_object_name(3, name, sizeof name);
  ASSERT_EQ(stat((std::string("/dev/shm") + os_shm_name("ntv-shm", name, path, sizeof path)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  shm_object_name(1, name, sizeof name);
  ASSERT_EQ(stat((std::string("/dev/shm/sem.") + (os_shm_name("ntv-sem", name, path, sizeof path) + 1)).c_str(), &st),
            0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// The manager ended: a command waits for the slot no longer than the patience and reports the
// manager's absence; the process goes on.
TEST_F(ShmTest, ACommandToAManagerThatEndedGivesUp) {
  ASSERT_EQ(link_shm(), 0);
  Sync();
  kill(service_, SIGKILL);
  waitpid(service_, nullptr, 0);
  shm_set_command_patience(100);
  ntv_test::CapturedLogBlocks log;
  // The slot is taken by the first command at the latest (nobody takes it back): the next one
  // waits for it in vain.
  if (shm_send_command(0, 0) == 0) {
    EXPECT_EQ(shm_send_command(0, 0), -1);
  }
  EXPECT_EQ(log.with("Check whether Shared Memory Manager is running").size(), 1u);
  EXPECT_EQ(unlink_shm(), 0);  // the detach gives up the same way
  shm_set_command_patience(5000);
}

// An installation without the manager has no segment: its processes run without it, with one
// line in the log at most and no request to start the manager.
TEST(ShmWithoutManager, LinksFailQuietly) {
  ntv_test::TempDir root;
  al_set_vse_dir(root.path().c_str());
  ntv_test::CapturedLogBlocks log;
  EXPECT_EQ(link_shm(), -1);
  EXPECT_EQ(link_shm(), -1);
  EXPECT_LE(log.blocks().size(), 1u);
  EXPECT_TRUE(log.with("Shared Memory Manager is running").empty());
}

// Objects another local user planted under the installation's names (or any with permissions for
// others) are refused with a message naming them: the segment, a semaphore, the mutex file.
TEST(ShmPlanted, ObjectsOfOthersAreRefused) {
  struct Case {
    const char *name;
    int which;          // the object: 3 segment, 1 semaphore, 0 mutex
    bool other_user;    // planted by another user, else by this one but open to all
    const char *kind;
  } cases[] = {
      {"segment of another user", 3, true, "Shared memory"},
      {"segment open to all", 3, false, "Shared memory"},
      {"semaphore of another user", 1, true, "Semaphore"},
      {"mutex file of another user", 0, true, "Mutex file"},
  };
  for (const Case &c : cases) {
    ntv_test::TempDir root;
    chmod(root.path().c_str(), 0755);
    al_set_vse_dir(root.path().c_str());
    char name[512], path[512];
    shm_object_name(c.which, name, sizeof name);
    std::string file = c.which == 3   ? std::string("/dev/shm") + os_shm_name("ntv-shm", name, path, sizeof path)
                       : c.which == 1 ? std::string("/dev/shm/sem.") + (os_shm_name("ntv-sem", name, path, sizeof path) + 1)
                                      : os_mutex_path(name, path, sizeof path);
    if (c.which == 0) {
      ASSERT_EQ(create_shm(kPieceSize, 1, nullptr, 0), 1) << c.name;  // a segment of this user's
    }
    std::string plant = "head -c 4096 /dev/zero > '" + file + "' && chmod " + (c.other_user ? "660" : "666") + " '" + file + "'";
    if (c.other_user) {
      std::string why;
      int status = ntv_test::AsOtherUser(plant, &why);
      if (status < 0) {
        if (c.which == 0) shm_remove(1);
        GTEST_SKIP() << why;
      }
      ASSERT_EQ(status, 0) << c.name;
    } else {
      ASSERT_EQ(std::system(plant.c_str()), 0) << c.name;
    }
    ntv_test::CapturedLogBlocks log;
    if (c.which == 3) {
      EXPECT_NE(link_shm(), 0) << c.name;
    } else if (c.which == 1) {
      EXPECT_EQ(shm_send_command(0, 0), -1) << c.name;
    } else {
      shm_lock();
      shm_unlock();
    }
    std::string text = std::string(c.kind) + " '" + (c.which == 0 ? file : std::string(name)) +
                       "' is not owned by the installation's owner or is open to other users: refused";
    EXPECT_EQ(log.with(text).size(), 1u) << c.name;
    if (c.which == 0) shm_remove(1);
    unlink(file.c_str());
  }
}

}  // namespace
