// Synchronisation objects: the kinds and their misuse, a semaphore created locked that holds a
// second thread until one release, the largest count, and a mutex held by its creator.
#include <atomic>
#include <chrono>
#include <thread>

#include "builtins/bi_sync.h"
#include "tests/captured_log.h"

namespace {

// Waits (with a wide margin) until the flag is set.
bool Eventually(const std::atomic<bool> &flag) {
  for (int i = 0; i < 3000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag;
}

// A second thread's wait on the object is held until this thread releases it once (a mutex's
// waiter then releases it again).
void ExpectHeldUntilRelease(al_sync_object *so, bool release_after) {
  std::atomic<bool> waiting{false}, passed{false};
  std::thread other([&] {
    waiting = true;
    EXPECT_EQ(al_so_get(so), 0);
    passed = true;
    if (release_after) EXPECT_EQ(al_so_release(so), 0);
  });
  ASSERT_TRUE(Eventually(waiting));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(passed);
  EXPECT_EQ(al_so_release(so), 0);
  EXPECT_TRUE(Eventually(passed));
  other.join();
}

TEST(SyncObjects, KindsAndMisuse) {
  al_sync_object *so = reinterpret_cast<al_sync_object *>(1);
  ntv_test::CaptureLog();
  EXPECT_EQ(al_so_create(3, &so), -1);
  ntv_test::StopCapturingLog();
  EXPECT_EQ(so, nullptr);
  EXPECT_TRUE(ntv_test::LogHolds("Error in al_so_create(Wrong type) locked? 0")) << ntv_test::CapturedText();
  EXPECT_EQ(al_so_create(0 | AL_SO_LOCKED, &so), -1);
  EXPECT_EQ(so, nullptr);
  EXPECT_EQ(al_so_get(nullptr), -2);
  EXPECT_EQ(al_so_release(nullptr), -2);
  EXPECT_EQ(al_so_destroy(nullptr), -2);
  EXPECT_EQ(al_so_type(nullptr), 0);
  for (int32_t kind : {AL_SO_SEMAPHORE, AL_SO_MUTEX}) {
    ASSERT_EQ(al_so_create(kind, &so), 0);
    EXPECT_EQ(al_so_type(so), kind);
    EXPECT_EQ(al_so_handle(so) >= 0, kind == AL_SO_SEMAPHORE);
    EXPECT_EQ(al_so_get(so), 0);  // unlocked: the first wait passes
    EXPECT_EQ(al_so_release(so), 0);
    EXPECT_EQ(al_so_destroy(so), 0);
  }
}

TEST(SyncObjects, ALockedSemaphoreHoldsTheFirstWaitUntilOneRelease) {
  al_sync_object *so = nullptr;
  ASSERT_EQ(al_so_create(AL_SO_SEMAPHORE | AL_SO_LOCKED, &so), 0);
  EXPECT_EQ(al_so_try_get(so), 1);  // nothing to take, nothing waits
  ExpectHeldUntilRelease(so, false);
  EXPECT_EQ(al_so_try_get(so), 1);  // the one count went to the waiter
  // Counts add up to the largest; one more is refused and logged.
  for (int i = 0; i < AL_SO_MAX_COUNT; ++i) ASSERT_EQ(al_so_release(so), 0) << i;
  ntv_test::CaptureLog();
  EXPECT_EQ(al_so_release(so), -1);
  ntv_test::StopCapturingLog();
  EXPECT_TRUE(ntv_test::LogHolds("Error in releaseSync()")) << ntv_test::CapturedText();
  EXPECT_EQ(al_so_try_get(so), 0);
  EXPECT_EQ(al_so_release(so), 0);
  EXPECT_EQ(al_so_destroy(so), 0);
}

TEST(SyncObjects, AMutexCreatedLockedIsHeldByItsCreator) {
  al_sync_object *so = nullptr;
  ASSERT_EQ(al_so_create(AL_SO_MUTEX | AL_SO_LOCKED, &so), 0);
  EXPECT_EQ(al_so_get(so), 0);  // the holder takes it again
  EXPECT_EQ(al_so_release(so), 0);
  ExpectHeldUntilRelease(so, true);
  EXPECT_EQ(al_so_destroy(so), 0);
}

}  // namespace
