// The display server's events: the wire form of the record (its twelve little-endian words and
// what the decoder refuses), and key presses that the null display server sends, read by the
// client while the shell's loop waits and taken by an assembled program with next.event; and the
// session time-out, which ends only an idle shell.
#include <ctime>
#include <string>
#include <vector>

#include "base/al_timer.h"
#include "ui/ds_client.h"
#include "ui/ds_events.h"
#include "ui/ds_session.h"
#include "ui/ui_install.h"
#include "vm/tests/record_builtins.h"
#include "vm/tests/saved_seams.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_interp.h"
#include "vm/vm_sched.h"
#include "vm/vm_seams.h"
#include "vm/vm_symbol.h"

namespace {

using vm_test::Seen;

DsEvent KeyPress(int32_t target) {
  DsEvent ev{};
  ev.type = DsNkeyPress;
  ev.target = target;
  for (int i = 0; i < 10; ++i) ev.data[i] = 100 + i;
  return ev;
}

TEST(DsEventWire, EncodeIsLittleEndianAndDecodesBack) {
  DsEvent ev = KeyPress(7);
  ev.data[9] = -2;
  uint8_t wire[DS_EVENT_WIRE_SIZE];
  ds_event_encode(&ev, wire);
  const uint8_t head[] = {4, 0, 0, 0, 7, 0, 0, 0, 100, 0, 0, 0};
  EXPECT_EQ(std::memcmp(wire, head, sizeof head), 0);
  const uint8_t tail[] = {0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(wire + 44, tail, 4), 0);
  DsEvent back{};
  ASSERT_EQ(ds_event_decode(wire, sizeof wire, &back), 0);
  EXPECT_EQ(std::memcmp(&back, &ev, sizeof ev), 0);
}

TEST(DsEventWire, DecoderRefuses) {
  struct Case {
    const char *what;
    size_t size;
    int32_t type, target;
  } cases[] = {
      {"short", 47, 4, 1},        {"long", 49, 4, 1},        {"no event", 48, 0, 1}, {"type 38", 48, 38, 1},
      {"negative type", 48, -4, 1}, {"group target", 48, 4, 0}, {"negative target", 48, 4, -3},
  };
  for (const Case &c : cases) {
    uint8_t wire[64] = {};
    DsEvent ev = KeyPress(c.target);
    ev.type = c.type;
    ds_event_encode(&ev, wire);
    DsEvent out{};
    out.type = 99;
    EXPECT_EQ(ds_event_decode(wire, c.size, &out), -1) << c.what;
    EXPECT_EQ(out.type, 99) << c.what;
  }
  // Types without a long form are events all the same.
  DsEvent ev = KeyPress(2);
  ev.type = DsNoptionSelect;
  uint8_t wire[DS_EVENT_WIRE_SIZE];
  ds_event_encode(&ev, wire);
  DsEvent out{};
  EXPECT_EQ(ds_event_decode(wire, sizeof wire, &out), 0);
}

class NullServerTest : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    saved_seams_.save();
    builtin_install("abs", vm_test::RecordValues);
    builtin_install("max", vm_test::CallerPid);
    Seen().clear();
    ASSERT_EQ(DsConnect(4, 5, 0, nullptr, 0), 1);
  }
  void TearDown() override {
    ds_close_server();
    saved_seams_.restore();
    RunTest::TearDown();
  }
  vm_test::SavedSeams saved_seams_;
};

// The key press arrives while the program waits in next.event: the loop finds no process to
// run, waits in the input multiplexer and the client reads the null server's pipe.
TEST_F(NullServerTest, KeyPressRoundTrip) {
  proc_header *p = Start("event_keypress", "otsevt0101");
  ASSERT_NE(p, nullptr);
  DsEvent ev = KeyPress(p->pid);
  uint8_t wire[DS_EVENT_WIRE_SIZE];
  ds_event_encode(&ev, wire);
  ASSERT_EQ(ds_null_server_send(wire, sizeof wire), 0);
  EXPECT_EQ(pending_events(p), 0);  // not read before the loop waits
  Run();
  ASSERT_EQ(Seen().size(), 2u);
  // {type, 8, 12, 16, 20, 28, 32, 24}: the data words 0, 1, 2, 3, 5, 6 and 4.
  const std::string longs = "4 100 101 102 103 105 106 104 0 0 0 0";
  EXPECT_EQ(Seen()[0], "4 | " + longs);
  EXPECT_EQ(Seen()[1], longs);
}

// A refused record is dropped; an event the stream delivers in two parts is posted once it is
// whole, when the rest arrives later (here from a timer of the shell).
TEST_F(NullServerTest, RefusedRecordsAndEventsCutByTheStream) {
  proc_header *p = Start("event_keypress", "otsevt0102");
  ASSERT_NE(p, nullptr);
  static uint8_t wire[DS_EVENT_WIRE_SIZE];
  DsEvent bad = KeyPress(p->pid);
  bad.type = 0;
  ds_event_encode(&bad, wire);
  ASSERT_EQ(ds_null_server_send(wire, sizeof wire), 0);
  DsEvent nobody = KeyPress(p->pid + 50);  // no such process
  ds_event_encode(&nobody, wire);
  ASSERT_EQ(ds_null_server_send(wire, sizeof wire), 0);
  DsEvent ev = KeyPress(p->pid);
  ev.data[0] = 555;
  ds_event_encode(&ev, wire);
  ASSERT_EQ(ds_null_server_send(wire, 20), 0);
  ASSERT_GT(al_timer_create(0, AL_TIMER_ALARM, [](AlTimer *) { ds_null_server_send(wire + 20, 28); }, 20), 0);
  Run();
  ASSERT_EQ(Seen().size(), 2u);
  EXPECT_EQ(Seen()[0], "4 | 4 555 101 102 103 105 106 104 0 0 0 0");
}

TEST_F(NullServerTest, InstallFillsTheClientsMembers) {
  ui_install_services();
  EXPECT_EQ(vm_ui.send_message, ds_send_text);
  EXPECT_EQ(vm_ui.select_input, ds_select_input);
  EXPECT_EQ(vm_ui.read_signal, DsReadSignal);
  EXPECT_EQ(ds_poll_input(), 0);
  uint8_t byte = 1;
  ASSERT_EQ(ds_null_server_send(&byte, 1), 0);
  EXPECT_NE(ds_poll_input(), 0);
  EXPECT_TRUE(vm_ui.poll_input());  // read: one byte waits for the rest of its event
  EXPECT_EQ(ds_poll_input(), 0);
}

// The session time-out is an idle time-out: a check that finds the scheduler has just run moves on
// by the time-out from that pass; one that finds the shell idle for the whole time warns and ends
// the session five seconds later.
TEST(DsSessionTimeout, OnlyAnIdleShellTimesOut) {
  static int ended = 0;
  static time_t now = 0;
  ended = 0;
  now = time(nullptr);
  ds_set_session_waits(nullptr, nullptr, [] { return now; });
  ds_set_timeout_handlers(nullptr, [] { ended++; }, nullptr);
  ds_set_waiting(true);
  ds_arm_session_timer(60);
  now += 61;
  vm_set_last_activity_for_test(now);  // the scheduler has just run
  al_timer_shift_clock_for_test(61);
  al_timer_run();
  EXPECT_EQ(ended, 0);
  now += 120;
  vm_set_last_activity_for_test(now - 120);  // nothing for two minutes
  testing::internal::CaptureStderr();
  al_timer_shift_clock_for_test(61);
  al_timer_run();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Vshell stopped by Session Timeout Timer (after 1 minutes)"), std::string::npos) << err;
  EXPECT_EQ(ended, 0);
  al_timer_shift_clock_for_test(6);
  al_timer_run();
  EXPECT_EQ(ended, 1);
  al_timer_shift_clock_for_test(3600);
  al_timer_run();
  EXPECT_EQ(ended, 1);  // ended once, no check left
  ds_set_waiting(false);
  ds_set_session_waits(nullptr, nullptr, nullptr);
  ds_set_timeout_handlers(nullptr, nullptr, nullptr);
}

}  // namespace
