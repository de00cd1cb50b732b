// Input multiplexer and timers: one loop over a socket stream, an event object, a polled object
// and timers in row order; buffered streams first; IpcInputPending; the IO table's
// reuse, overflow and the 64-input limit; timers in due order, repeating and alarm, kills, the
// clock set back and the refused interval 0.
#include "base/ipc_input.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/al_crash.h"
#include "base/al_list.h"
#include "base/al_log.h"
#include "base/al_perf_int.h"
#include "base/al_timer.h"
#include "base/os/os_event.h"
#include "base/os/os_shm.h"
#include "base/services.h"
#include "base/strm.h"
#include "tests/test_util.h"

namespace {

std::vector<std::string> events;

int32_t fd_read(intptr_t h, void *buf, int32_t n) { return int32_t(read(int(h), buf, size_t(n))); }
int32_t fd_close(intptr_t h) { return close(int(h)); }

// An IPC stream over one end of a socket pair.
STRM *SocketStream(int fd) { return snew(64, fd, "r", STRM_IPC, fd_read, nullptr, nullptr, fd_close, nullptr); }

void ReadOneByte(intptr_t handle, intptr_t arg) {
  int c = sgetc(reinterpret_cast<STRM *>(handle));
  events.push_back("stream:" + std::string(1, char(c)));
}
void EventFired(intptr_t handle, intptr_t arg) { events.push_back("event:" + std::to_string(arg)); }
int poll_answer = 0;
int PollIt(intptr_t, intptr_t) { return poll_answer; }
void TimerFired(AlTimer *t) { events.push_back("timer:" + std::to_string(t->process)); }

class MultiplexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    al_timer_init();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    stream_ = SocketStream(sv_[0]);
    event_ = os_event_create(0, 0);
    ASSERT_GE(event_, 0);
  }
  void TearDown() override {
    IpcRemoveInputStream(stream_);
    IpcRemoveObject(event_);
    sclose(stream_);
    close(sv_[1]);
    os_event_close(event_);
    al_timer_kill_all(1);
    al_timer_kill_all(2);
    DsInputStream = nullptr;
  }
  void Send(const char *text) { ASSERT_EQ(write(sv_[1], text, strlen(text)), ssize_t(strlen(text))); }
  int sv_[2];
  STRM *stream_ = nullptr;
  int event_ = -1;
};

TEST_F(MultiplexTest, OneLoopServesStreamEventAndTimersInRowOrder) {
  IpcAddInputStream(stream_, ReadOneByte, 0);
  IpcAddObject(event_, nullptr, EventFired, 7);
  al_timer_create(1, AL_TIMER_ALARM, TimerFired, 1000);

  Send("a");
  os_event_set(event_);
  EXPECT_EQ(IpcHandleInput(-1), 1);  // the lowest ready row first
  EXPECT_EQ(IpcHandleInput(-1), 1);  // then the event, reset by the wait
  EXPECT_EQ(IpcHandleInput(0), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"stream:a", "event:7"}));

  al_timer_shift_clock_for_test(2);  // the timer is now due: -1 waits no longer than that
  EXPECT_EQ(IpcHandleInput(-1), 0);
  EXPECT_EQ(events.back(), "timer:1");
  EXPECT_EQ(al_timer_list_count(), 0);
}

TEST_F(MultiplexTest, BufferedBytesAreServedWithoutWaitingOrRunningTimers) {
  IpcAddInputStream(stream_, ReadOneByte, 0);
  al_timer_create(1, AL_TIMER_ALARM, TimerFired, 1000);
  Send("xy");
  EXPECT_EQ(IpcHandleInput(-1), 1);  // reads "x"; "y" stays in the stream's buffer
  al_timer_shift_clock_for_test(2);  // the timer is due
  EXPECT_EQ(IpcHandleInput(-1), 1);  // served from the buffer: no wait, no timer
  EXPECT_EQ(events, (std::vector<std::string>{"stream:x", "stream:y"}));
  EXPECT_EQ(IpcHandleInput(-1), 0);
  EXPECT_EQ(events.back(), "timer:1");
}

TEST_F(MultiplexTest, PollFunctionMakesAnObjectReadyInThePrePass) {
  IpcAddObject(event_, PollIt, EventFired, 3);
  poll_answer = 1;
  EXPECT_EQ(IpcHandleInput(-1), 1);
  poll_answer = 0;
  EXPECT_EQ(IpcHandleInput(0), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"event:3"}));
}

TEST_F(MultiplexTest, ManualResetEventStaysSignalledUntilReset) {
  int manual = os_event_create(1, 1);
  IpcAddObject(manual, nullptr, EventFired, 9);
  EXPECT_EQ(IpcHandleInput(0), 1);
  EXPECT_EQ(IpcHandleInput(0), 1);
  EXPECT_EQ(os_event_is_set(manual), 1);
  os_event_reset(manual);
  EXPECT_EQ(IpcHandleInput(0), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"event:9", "event:9"}));
  IpcRemoveObject(manual);
  os_event_close(manual);
}

TEST_F(MultiplexTest, InputPendingSeesBufferAndLastSignalledStream) {
  DsInputStream = stream_;
  IpcAddInputStream(stream_, nullptr, 0);  // no callback: the bytes stay unread
  EXPECT_FALSE(IpcInputPending());
  Send("z");
  EXPECT_EQ(IpcHandleInput(-1), 1);
  EXPECT_TRUE(IpcInputPending());   // the stream ended the wait
  EXPECT_FALSE(IpcInputPending());  // that mark is used once
  EXPECT_EQ(sgetc(stream_), 'z');
  Send("12");
  EXPECT_EQ(sgetc(stream_), '1');
  EXPECT_TRUE(IpcInputPending());  // "2" is buffered
}

TEST_F(MultiplexTest, RegistrationUpdatesInPlaceAndReusesFreedRows) {
  IpcAddObject(event_, nullptr, EventFired, 1);
  int rows = ipc_io_rows();
  int row = 0;
  while (ipc_io_entry(row)->handle != event_) ++row;  // the first free row, or a new one
  IpcAddObject(event_, nullptr, EventFired, 2);
  EXPECT_EQ(ipc_io_rows(), rows);
  EXPECT_EQ(ipc_io_entry(row)->argument, 2);
  IpcRemoveObject(event_);
  IpcAddInputStream(stream_, ReadOneByte, 0);
  EXPECT_EQ(ipc_io_rows(), rows);
  EXPECT_EQ(ipc_io_entry(row)->kind, IPC_IO_STREAM);
  STRM *plain = smemopen(nullptr, 0, "w");
  IpcAddInputStream(plain, ReadOneByte, 0);  // not an IPC stream: refused
  EXPECT_EQ(ipc_io_rows(), rows);
  sclose(plain);
}

TEST_F(MultiplexTest, MoreThanSixtyFourInputsFailTheWait) {
  std::vector<int> evs;
  for (int i = 0; i < 65; ++i) {
    evs.push_back(os_event_create(1, 0));
    IpcAddObject(evs.back(), nullptr, EventFired, i);
  }
  int rows = ipc_io_rows();
  EXPECT_EQ(IpcHandleInput(0), -1);
  EXPECT_EQ(ipc_io_rows(), rows);
  IpcRemoveObject(evs.back());
  os_event_set(evs[10]);
  EXPECT_EQ(IpcHandleInput(0), 1);
  EXPECT_EQ(events, (std::vector<std::string>{"event:10"}));
  for (int fd : evs) {
    IpcRemoveObject(fd);
    os_event_close(fd);
  }
}

// A channel layer stand-in: one stream with read-ahead bytes, one whose connection is lost.
STRM *ahead_stream = nullptr;
int32_t FakeReadahead(STRM *s) { return s == ahead_stream ? 1 : 0; }
int FakeOutstanding(STRM *) { return 0; }
int32_t FakeStartRead(STRM *) { return -1; }
void FakeLost(STRM *s) { events.push_back("lost"); }

TEST_F(MultiplexTest, PrePassServesReadAheadAndCountsLostChannels) {
  IpcChannelOps saved = ipc_channel_ops;
  ipc_channel_ops.readahead = FakeReadahead;
  ipc_channel_ops.read_outstanding = FakeOutstanding;
  ipc_channel_ops.start_read = FakeStartRead;
  ipc_channel_ops.lost = FakeLost;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  STRM *other = SocketStream(sv[0]);
  ahead_stream = other;
  IpcAddInputStream(stream_, ReadOneByte, 0);   // lost: counted, callback not called
  IpcAddInputStream(other, EventFired, 5);      // read-ahead: served
  EXPECT_EQ(IpcHandleInput(-1), 2);
  EXPECT_EQ(events, (std::vector<std::string>{"lost", "event:5"}));
  ipc_channel_ops = saved;
  IpcRemoveInputStream(other);
  sclose(other);
  close(sv[1]);
}

void MarkCrash(void *) { std::fputs("crash handler ran\n", stderr); }

int FillTable(void *) {
  log_set_mask(LOG_STDERR);
  al_add_crash_handler(MarkCrash);
  for (int i = 0; i <= IPC_IO_TABLE_SIZE; ++i) IpcAddObject(1000 + i, nullptr, nullptr, 0);
  return 0;  // not reached
}

TEST(IoTableTest, OverflowEndsTheProcessWithAFailureCode) {
  // The crash path counts itself in the performance data: in a mapping of this run only.
  std::string perf = "Global\\VESK_PERFORMANCE_DATA.io." + std::to_string(getpid());
  al_perf::use_mapping(perf.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(ntv_test::RunInChild(FillTable, nullptr), 1);
  os_shm_unlink(perf.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("IpcAddObject() - IO table overflow, abort"), std::string::npos) << err;
  EXPECT_NE(err.find("crash handler ran"), std::string::npos);
}

TEST(IdleTest, NothingRegisteredAndNoTimerReturnsZero) {
  // (Runs in its own process: other tests leave rows behind.)
  EXPECT_EQ(ntv_test::RunInChild([](void *) { return IpcHandleInput(-1) == 0 ? 0 : 1; }, nullptr), 0);
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    al_timer_init();
  }
  void TearDown() override {
    al_timer_kill_all(1);
    al_timer_kill_all(2);
  }
  static AlTimer *Find(int32_t id) {
    for (AlListNode *n = al_timer_list->head; n; n = n->next)
      if (static_cast<AlTimer *>(n->data)->id == id) return static_cast<AlTimer *>(n->data);
    return nullptr;
  }
};

TEST_F(TimerTest, RepeatingMovesOnAlarmGoes) {
  int32_t rep = al_timer_create(1, AL_TIMER_REPEAT, TimerFired, 1000);
  int32_t alarm = al_timer_create(2, AL_TIMER_ALARM, TimerFired, 1500);
  uint32_t first_due = Find(rep)->due;
  for (int k = 1; k <= 3; ++k) {
    al_timer_shift_clock_for_test(1);
    al_timer_run();
    ASSERT_NE(Find(rep), nullptr);
    EXPECT_EQ(Find(rep)->due, first_due + 1000u * uint32_t(k));
  }
  EXPECT_EQ(Find(alarm), nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"timer:1", "timer:2", "timer:1", "timer:1"}));  // due order
  EXPECT_EQ(al_timer_list_count(), 1);
}

TEST_F(TimerTest, IdsCountFromElevenAndKillsMatchIdOrProcess) {
  int32_t a = al_timer_create(1, AL_TIMER_REPEAT_SIGNAL, nullptr, 100);
  int32_t b = al_timer_create(1, AL_TIMER_REPEAT, nullptr, 100);
  int32_t c = al_timer_create(1, AL_TIMER_ALARM_SIGNAL, nullptr, 100);
  int32_t d = al_timer_create(2, AL_TIMER_ALARM_SIGNAL, nullptr, 100);
  EXPECT_GE(a, 11);
  EXPECT_EQ(b, a + 1);
  al_timer_kill(999999);
  EXPECT_EQ(al_timer_list_count(), 4);
  al_timer_kill_signals(1);
  EXPECT_EQ(al_timer_list_count(), 2);
  EXPECT_NE(Find(b), nullptr);
  EXPECT_NE(Find(d), nullptr);
  EXPECT_EQ(Find(c), nullptr);
  al_timer_kill_all(2);
  al_timer_kill(b);
  EXPECT_EQ(al_timer_list_count(), 0);
}

TEST_F(TimerTest, IntervalZeroIsRefused) {
  EXPECT_EQ(al_timer_create(1, AL_TIMER_REPEAT, TimerFired, 0), -1);
  EXPECT_EQ(al_timer_create(1, AL_TIMER_ALARM, TimerFired, -5), -1);
  EXPECT_EQ(al_timer_create(1, 9, TimerFired, 10), -1);
  EXPECT_EQ(al_timer_list_count(), 0);
}

TEST_F(TimerTest, ClockSetBackKeepsTheDistanceToTheTimers) {
  uint32_t flags = vsh_debug_flags;
  vsh_debug_flags |= 0x80;
  testing::internal::CaptureStderr();
  int32_t id = al_timer_create(1, AL_TIMER_ALARM, TimerFired, 5000);
  uint32_t now = al_timer_now();
  al_timer_shift_clock_for_test(-3600);
  uint32_t after = al_timer_now();
  std::string err = testing::internal::GetCapturedStderr();
  vsh_debug_flags = flags;
  EXPECT_GE(after, now);
  EXPECT_LT(after - now, 1000u);  // not an hour back
  EXPECT_GT(al_timer_wait(), 3000u);
  EXPECT_NE(err.find("Timer, detected system time shift, adjusting startup time.\n"), std::string::npos);
  EXPECT_NE(err.find("Timer " + std::to_string(id) + ": created (type: Alarm Timer, interval: 5000, process 1)\n"),
            std::string::npos);
  al_timer_run();
  EXPECT_TRUE(events.empty());
}

TEST_F(TimerTest, LongRunningClockRebasesTheDueTimes) {
  uint32_t flags = vsh_debug_flags;
  vsh_debug_flags |= 0x80;
  int32_t id = al_timer_create(1, AL_TIMER_REPEAT, TimerFired, 1000);
  al_timer_shift_clock_for_test(4000001);
  testing::internal::CaptureStderr();
  al_timer_now();  // stores the reading far after the base
  al_timer_now();  // finds it and rebases
  std::string err = testing::internal::GetCapturedStderr();
  vsh_debug_flags = flags;
  EXPECT_NE(err.find("Timer " + std::to_string(id) + ": reset (type: Repeating Timer, interval: 1000, process 1)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(Find(id)->due, 0u);  // overdue, not in the far future
  EXPECT_LT(al_timer_now(), 60000u);  // counted from the new base (a slow machine may take seconds)
  al_timer_run();
  EXPECT_EQ(events, (std::vector<std::string>{"timer:1"}));
}

void KillSelfAndOther(AlTimer *t) {
  events.push_back("cb:" + std::to_string(t->id));
  al_timer_kill(t->id);
  al_timer_kill_all(2);
  IpcHandleInput(0);  // must not run timers again
}

TEST_F(TimerTest, CallbackMayKillTimersAndReenterTheWait) {
  al_timer_create(1, AL_TIMER_REPEAT, KillSelfAndOther, 100);
  al_timer_create(2, AL_TIMER_REPEAT, TimerFired, 100);
  al_timer_shift_clock_for_test(1);
  al_timer_run();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(al_timer_list_count(), 0);
}

}  // namespace
