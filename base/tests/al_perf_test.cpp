// Performance counters: creating and linking the mapping, references to plain and instanced
// counters, the three counter types, instances shared and freed by their references, and
// counts that two processes add at the same time.
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/al_perf.h"
#include "base/al_perf_int.h"
#include "base/os/os_shm.h"
#include "base/tests/al_settings_fixture.h"

namespace {

using settings_test::CaptureMessages;
using settings_test::Logged;
using settings_test::Messages;

class PerfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "Global\\VESK_PERFORMANCE_DATA." + std::to_string(getpid());
    al_perf::use_mapping(name_.c_str());
    CaptureMessages();
  }
  void TearDown() override {
    os_shm_unlink(name_.c_str());
    log_set_message_hook(nullptr);
  }
  std::string name_;
};

TEST_F(PerfTest, CreatesTheMappingOnFirstUseOwnerAndGroupOnly) {
  EXPECT_EQ(al_perf_counter_count(0), 11);
  EXPECT_EQ(al_perf_counter_count(1), 4);
  EXPECT_EQ(al_perf_counter_count(7), 0);
  char path[256];
  struct stat st;
  ASSERT_EQ(stat((std::string("/dev/shm") + os_shm_name("ntv-shm", name_.c_str(), path, sizeof path)).c_str(), &st),
            0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(PerfTest, RefusesCountersNotListedForTheObject) {
  struct {
    int counter, object;
  } rows[] = {{11, 0}, {10, 1}, {15, 1}, {0, 2}, {-1, 0}};
  for (const auto &r : rows) {
    Messages().clear();
    EXPECT_EQ(al_perf_counter(r.counter, r.object), nullptr) << r.counter << "/" << r.object;
    EXPECT_TRUE(Logged("Unable to initialize counter " + std::to_string(r.counter) + " in object " +
                       std::to_string(r.object)));
  }
}

TEST_F(PerfTest, UpdatesByType) {
  AlPerfCounter *count = al_perf_counter(3, 0), *value = al_perf_counter(8, 0), *when = al_perf_counter(10, 0);
  ASSERT_TRUE(count && value && when);
  al_perf_update(count, 5);
  al_perf_update(count, -2);
  EXPECT_EQ(*count->value, 3);
  al_perf_update(value, 42);
  al_perf_update(value, 7);
  EXPECT_EQ(*value->value, 7);
  int32_t before = int32_t(std::time(nullptr));
  al_perf_update(when, 1);
  EXPECT_GE(*when->value, before);
  al_perf_update(when, 5);  // ignored
  EXPECT_GE(*when->value, before);
  al_perf_update(when, 0);
  EXPECT_EQ(*when->value, 0);
  al_perf_update(nullptr, 1);

  AlPerfCounter odd = *value;
  odd.type = 3;
  al_perf_update(&odd, 1);
  EXPECT_TRUE(Logged("Unknown counter type 3 for counter 8"));

  int32_t *value_word = value->value, *count_word = count->value;
  al_perf_release(value);  // a value counter goes back to 0, a count keeps its total
  al_perf_release(count);
  al_perf_release(when);
  al_perf_release(nullptr);
  EXPECT_EQ(*value_word, 0);
  EXPECT_EQ(*count_word, 3);
}

TEST_F(PerfTest, InstanceIsSharedByItsReferencesAndFreedByTheLast) {
  AlPerfCounter *a = al_perf_counter(12, 1), *b = al_perf_counter(12, 1), *c = al_perf_counter(13, 1);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->value, b->value);
  EXPECT_EQ(a->instance_id, c->instance_id);
  al_perf_update(a, 99);
  EXPECT_EQ(*b->value, 99);
  al_perf_release(a);
  al_perf_release(c);
  al_perf_update(b, 5);
  AlPerfCounter *again = al_perf_counter(12, 1);  // the instance is still in use
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->value, b->value);
  al_perf_release(again);
  al_perf_release(b);
  // All references gone: a new reference takes a fresh instance with cleared values.
  AlPerfCounter *fresh = al_perf_counter(11, 1);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(*fresh->value, 0);
  al_perf_release(fresh);
}

TEST_F(PerfTest, LinkFailureIsReportedOnce) {
  // A mapping that its creator never finished cannot be linked.
  int fd = os_shm_open(name_.c_str(), 1, 4096);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(al_perf_counter(1, 0), nullptr);
  EXPECT_TRUE(Logged("could not link to Vesk Performance Data structure"));
  Messages().clear();
  EXPECT_EQ(al_perf_counter(1, 0), nullptr);
  EXPECT_FALSE(Logged("could not link"));
}

// Counts of several processes are added, none lost.
TEST_F(PerfTest, ConcurrentCountsAreNotLost) {
  AlPerfCounter *mine = al_perf_counter(0, 0);
  ASSERT_NE(mine, nullptr);
  constexpr int kAdds = 200000;
  pid_t child = fork();
  if (child == 0) {
    al_perf::use_mapping(name_.c_str());
    AlPerfCounter *ref = al_perf_counter(0, 0);
    for (int i = 0; i < kAdds; ++i) al_perf_update(ref, 1);
    _exit(ref ? 0 : 1);
  }
  for (int i = 0; i < kAdds; ++i) al_perf_update(mine, 1);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(*mine->value, 2 * kAdds);
  al_perf_release(mine);
}

// References taken and released by two processes at once leave no instance behind.
TEST_F(PerfTest, ConcurrentInstanceUseKeepsTheChainsWhole) {
  constexpr int kRounds = 3000;
  auto churn = [] {
    for (int i = 0; i < kRounds; ++i) {
      AlPerfCounter *ref = al_perf_counter(11 + i % 4, 1);
      if (!ref) return false;
      al_perf_release(ref);
    }
    return true;
  };
  ASSERT_EQ(al_perf_counter_count(1), 4);  // linked: the mapping exists before the fork
  pid_t child = fork();
  if (child == 0) _exit(churn() ? 0 : 1);
  EXPECT_TRUE(churn());
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  int fd = os_shm_open(name_.c_str(), 0, 0);
  ASSERT_GE(fd, 0);
  size_t size = 0;
  char *view = static_cast<char *>(os_shm_map(fd, &size));
  close(fd);
  ASSERT_NE(view, nullptr);
  auto *seg = reinterpret_cast<al_perf::SegmentHeader *>(view);
  auto *object0 = reinterpret_cast<al_perf::ObjectHeader *>(view + seg->first_object);
  size_t object0_size = sizeof(al_perf::ObjectHeader) +
                        size_t(object0->counter_count) * (sizeof(al_perf::CounterDefinition) + sizeof(al_perf::CounterSlot));
  auto *object1 = reinterpret_cast<al_perf::ObjectHeader *>(view + seg->first_object + object0_size);
  ASSERT_EQ(object1->object_id, 1);
  EXPECT_EQ(object1->instances_in_use, 0);
  EXPECT_EQ(object1->in_use_head, -1);
  int free_count = 0;
  size_t stride = sizeof(al_perf::InstanceDefinition) + size_t(object1->counter_count) * sizeof(al_perf::CounterSlot);
  char *instances = reinterpret_cast<char *>(object1) + sizeof(al_perf::ObjectHeader) +
                    size_t(object1->counter_count) * sizeof(al_perf::CounterDefinition);
  for (int32_t pos = object1->free_head; pos >= 0 && free_count <= object1->max_instances; ++free_count)
    pos = reinterpret_cast<al_perf::InstanceDefinition *>(instances + size_t(pos) * stride)->next;
  EXPECT_EQ(free_count, object1->max_instances);
  munmap(view, size);
}

}  // namespace

namespace {

// The segment's header and its objects, mapped for a test to change them.
struct Segment {
  char *view = nullptr;
  size_t size = 0;
  explicit Segment(const std::string &name) {
    int fd = os_shm_open(name.c_str(), 0, 0);
    if (fd < 0) return;
    view = static_cast<char *>(os_shm_map(fd, &size));
    close(fd);
  }
  ~Segment() {
    if (view) munmap(view, size);
  }
  al_perf::SegmentHeader *header() { return reinterpret_cast<al_perf::SegmentHeader *>(view); }
  al_perf::ObjectHeader *object(int k) {
    auto *o = reinterpret_cast<al_perf::ObjectHeader *>(view + header()->first_object);
    if (k == 0) return o;
    size_t size0 = sizeof(al_perf::ObjectHeader) +
                   size_t(o->counter_count) * (sizeof(al_perf::CounterDefinition) + sizeof(al_perf::CounterSlot));
    return reinterpret_cast<al_perf::ObjectHeader *>(reinterpret_cast<char *>(o) + size0);
  }
};

// A segment of an old layout must hold the object; from layout 2 on a missing instanced
// object is logged as "Incorrect object specification" and a missing plain one has no counter.
TEST_F(PerfTest, ObjectsMissingFromTheSegment) {
  ASSERT_EQ(al_perf_counter_count(1), 4);  // created and linked
  Segment seg(name_);
  ASSERT_NE(seg.view, nullptr);
  seg.object(1)->object_id = 9;
  seg.object(0)->object_id = 8;
  Messages().clear();
  EXPECT_EQ(al_perf_counter(12, 1), nullptr);
  EXPECT_TRUE(Logged("Incorrect object specification"));
  EXPECT_TRUE(Logged("Out of instances for object 1"));
  EXPECT_FALSE(Logged("old version"));
  EXPECT_EQ(al_perf_counter(3, 0), nullptr);
  EXPECT_TRUE(Logged("Counter reference not initialized properly!"));
  // The same segment in an old layout: the objects are refused at once.
  seg.header()->version = 1;
  al_perf::use_mapping(name_.c_str());
  Messages().clear();
  EXPECT_EQ(al_perf_counter(12, 1), nullptr);
  EXPECT_TRUE(Logged("Counter type not supported, old version of the performance DLL"));
  EXPECT_TRUE(Logged("Unable to initialize counter 12 in object 1"));
  EXPECT_FALSE(Logged("Incorrect object specification"));
  // An old layout that holds the object serves it.
  seg.object(0)->object_id = 0;
  AlPerfCounter *ref = al_perf_counter(3, 0);
  ASSERT_NE(ref, nullptr);
  al_perf_release(ref);
  // A segment object whose instances disagree with the local definition is not used.
  seg.header()->version = 2;
  seg.object(1)->object_id = 1;
  seg.object(0)->object_id = 1;
  al_perf::use_mapping(name_.c_str());
  Messages().clear();
  EXPECT_EQ(al_perf_counter(12, 1), nullptr);
  EXPECT_TRUE(Logged("Incorrect object specification"));
}

}  // namespace
