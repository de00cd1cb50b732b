// What the display server sends, carried out in a shell whose processes are made but not run:
// events by type to the process or its group (unknown targets dropped), the key map on key
// presses (a key run, a group with the key map off), the bridge's requests answered as "not
// running", the DLL event answered at once, replies waking only blocked processes, DsNextReply
// once per reply, the signals and the fatal error for a process inside and outside synchronous
// mode, the signals whose second word is 0, DLL answers as the process's vms messages; the group
// of a debugger context; run-time messages with their '%' doubled (not inside an extended
// character) and cut at a character boundary.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "base/al_path.h"
#include "base/al_res.h"
#include "tests/ds_peer.h"
#include "tests/test_util.h"
#include "ui/ds_client.h"
#include "ui/ds_dispatch.h"
#include "ui/ds_groups.h"
#include "ui/ds_input.h"
#include "ui/ds_session.h"
#include "ui/ds_tables.h"
#include "ui/frm_builtins.h"
#include "ui/tests/ds_socket_pair.h"
#include "vm/bi_event.h"
#include "vm/bi_vms.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_resources.h"
#include "vm/vm_sched.h"

namespace {

std::string Be(std::initializer_list<std::pair<int, uint32_t>> items) {
  std::string out;
  for (auto [width, v] : items)
    for (int i = width - 1; i >= 0; --i) out.push_back(char((v >> (8 * i)) & 0xFF));
  return out;
}
const std::string kMarker = Be({{2, 0x9AEA}});

// Class 4 frames of the layouts used here.
std::string KeyPress(int32_t group, uint32_t key) {
  return kMarker + Be({{2, 4}, {2, 4}, {4, uint32_t(group)}, {4, 0}, {4, key}, {2, 0}});
}
std::string OneWordEvent(int type, int32_t target, uint32_t w2) {
  return kMarker + Be({{2, 4}, {2, uint32_t(type)}, {4, uint32_t(target)}, {4, w2}});
}
std::string Reply(int32_t process) { return kMarker + Be({{2, 3}, {2, 27}, {4, uint32_t(process)}, {4, 0}, {4, 0}}); }
std::string Signal(int n, int32_t a, int32_t b) {
  return kMarker + Be({{2, 6}, {2, uint32_t(n)}, {4, uint32_t(a)}, {4, uint32_t(b)}});
}

class Dispatch : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    DsSetReportHooks([](const char *, int, const char *, const char *text) { Logged() += text; },
                     [](int, const char *, const char *) {});
    peer_ = ds_pair::ConnectOverSocketPair(0);
    ASSERT_GE(peer_, 0);
    a_ = Start("event_keypress", "otsdsp0101");
    b_ = Start("event_keypress", "otsdsp0102");
    ASSERT_TRUE(a_ && b_);
  }
  void TearDown() override {
    ds_set_sync_mode(0);
    ds_close_server();
    close(peer_);
    DsSetReportHooks(nullptr, nullptr);
    RunTest::TearDown();
  }
  static std::string &Logged() {
    static std::string s;
    return s;
  }
  // Sends the frames and lets the client read them.
  void Feed(const std::string &bytes) {
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    DsReadInput();
  }
  // The requests the client wrote since the last call, as the peer decodes them.
  std::vector<std::string> Requests() {
    std::string out;
    char buf[65536];
    struct pollfd p = {peer_, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
      ssize_t n = read(peer_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    if (out.empty()) return {};
    return ds_peer::Lines(ds_peer::Decode(out, dir_.path()), "> request");
  }
  int Own(proc_header *p) { return pending_events(p) - pgrp_pending_events(p); }
  int peer_ = -1;
  proc_header *a_ = nullptr, *b_ = nullptr;
  ntv_test::TempDir dir_;
};

// Per-process types reach the process's own queue, the others the group's; an unknown process or
// group drops the event (logged). Two processes of one group each see the group's events.
TEST_F(Dispatch, EventsReachTheirTargets) {
  sched_set_pgrp(b_, a_->pgrp);
  Feed(OneWordEvent(DsNtimerEvent, b_->pid, 7) + OneWordEvent(DsNfieldSelect, a_->pgrp, 9));
  EXPECT_EQ(Own(b_), 1);
  EXPECT_EQ(Own(a_), 0);
  EXPECT_EQ(pgrp_pending_events(a_), 1);
  EXPECT_EQ(pgrp_pending_events(b_), 1);
  Logged().clear();
  Feed(OneWordEvent(DsNtimerEvent, 999, 1) + OneWordEvent(DsNfieldSelect, 998, 1));
  EXPECT_EQ(Own(a_) + Own(b_), 1);
  EXPECT_EQ(pgrp_pending_events(a_), 1);
  // The group's queue emptied (signal 3's clearing); the process's own queue keeps its event.
  EXPECT_EQ(clear_group_events(a_->pgrp), 1);
  EXPECT_EQ(pgrp_pending_events(b_), 0);
  EXPECT_EQ(Own(b_), 1);
}

// A key bound to a run of three characters queues three key presses; with the group's key-map
// flag 0 the key is queued as it came.
TEST_F(Dispatch, KeyRunsAndTheKeyMapFlag) {
  ds_key_map_reset();
  ds_key_map_text("a : string xyz\n");
  ASSERT_NE(ds_key_binding('a'), nullptr);
  Feed(KeyPress(a_->pgrp, 'a'));
  ASSERT_EQ(pgrp_pending_events(a_), 3);
  std::string keys;
  DsEvent ev{};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(next_event(a_, &ev), 1);
    EXPECT_EQ(ev.type, DsNkeyPress);
    keys += char(ev.data[1]);
  }
  EXPECT_EQ(keys, "xyz");
  ds_process_group *g = ds_create_process_group(a_->pgrp);
  ds_set_group_key_map(a_->pgrp, 0);
  Feed(KeyPress(a_->pgrp, 'a'));
  ASSERT_EQ(next_event(a_, &ev), 1);
  EXPECT_EQ(ev.data[1], 'a');
  EXPECT_EQ(pgrp_pending_events(a_), 0);
  ds_destroy_process_group(g);
  ds_key_map_reset();
}

// The bridge's requests: without DsNmode operation 4 (DsNerror 2, no DsNmode), 0 with its
// context, 7 none at all; the DLL event gets an empty SendDLL; none is queued.
TEST_F(Dispatch, BridgeAndDllEventsAnsweredNotQueued) {
  auto ext = [&](int32_t mode) {
    std::string attrs = Be({{2, 12}, {4, 5}});
    uint32_t count = 1;
    if (mode >= 0) attrs += Be({{2, 38}, {4, uint32_t(mode)}}), count = 2;
    return kMarker + Be({{2, 10}, {2, 36}, {4, uint32_t(a_->pgrp)}, {4, 0}, {4, count}}) + attrs;
  };
  Feed(ext(-1) + ext(0) + ext(7) + OneWordEvent(DsNDLLEvent, a_->pgrp, 0));
  std::vector<std::string> want = {
      R"(> request XmaReply process=0 object=0 DsNcontext=5 DsNerror=2 DsNstring="DS Bridge is not running")",
      R"(> request XmaReply process=0 object=0 DsNcontext=5 DsNmode=0 DsNerror=1 DsNstring="DS Bridge is not running")",
      "> request SendDLL process=0 object=0",
  };
  EXPECT_EQ(Requests(), want);
  EXPECT_EQ(pgrp_pending_events(a_), 0);
  // The shell's answer of a DLL request.
  ds_send_dll_result("f(1,2)", "7", -2);
  EXPECT_EQ(Requests(), std::vector<std::string>{
            R"r(> request RecvDLL process=0 object=0 DsNstring="f(1,2)" DsNreturnString="7" DsNmode=-2)r"});
}

// A reply wakes a blocked process and leaves a running one as it is; DsNextReply gives 1 once.
TEST_F(Dispatch, RepliesWakeOnlyBlockedProcesses) {
  make_blocking(a_);
  Feed(Reply(a_->pid) + Reply(b_->pid));
  EXPECT_EQ(a_->state, PS_RUNNING);
  EXPECT_EQ(b_->state, PS_RUNNING);
  EXPECT_EQ(DsNextReply(b_->pid), 1);
  EXPECT_EQ(DsNextReply(b_->pid), 0);
}

// Signals: 1 ends a process, 2 a group, 4 synchronous mode (class 8 then ends nothing), class 8
// outside it ends the process; an unknown signal is reported.
TEST_F(Dispatch, SignalsAndTheFatalErrorForAProcess) {
  proc_header *c = Start("event_keypress", "otsdsp0103");
  proc_header *d = Start("event_keypress", "otsdsp0104");
  ASSERT_TRUE(c && d);
  sched_set_pgrp(d, c->pgrp);
  Feed(Signal(4, 0, 1) + kMarker + Be({{2, 8}, {4, uint32_t(a_->pid)}, {4, 0}}));
  EXPECT_EQ(ds_sync_mode(), 1);
  EXPECT_EQ(a_->state, PS_RUNNING);
  testing::internal::CaptureStderr();
  Feed(Signal(4, 0, 0) + kMarker + Be({{2, 8}, {4, uint32_t(a_->pid)}, {4, 0}}) + Signal(1, b_->pid, 0) +
       Signal(2, c->pgrp, 0));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("process terminated by display server"), std::string::npos) << err;
  for (proc_header *p : {a_, b_, c, d}) EXPECT_EQ(p->state, PS_TERMINATING) << p->pid;
  Logged().clear();
  Feed(Signal(42, 0, 0));
  EXPECT_NE(Logged().find("Unknown signal type 42"), std::string::npos) << Logged();
}

// The signals whose second word is 0, each with what it leaves behind: 0 switches the protocol
// trace; 5 with a first word 0 ends the shell with 0 after marking the session lost, with another
// first word it is an internal error; 7 reloads the key map of the resource keymap (bindings made
// since are gone); 8 wakes a sleeping process that takes the interrupt and marks it, leaves one
// that does not sleeping; 10 writes the allocator's statistics to standard error.
TEST_F(Dispatch, SignalsWithASecondWordOfZero) {
  struct Case {
    const char *name;
    std::function<void()> run;
  };
  const std::string map_name = "otsdspkeys";
  const std::string user_dir = std::string(al_vse_dir()) + "/lib/user";
  std::filesystem::create_directories(user_dir);
  ntv_test::WriteFile(user_dir + "/" + map_name, "b : string q\n");
  const Case cases[] = {
      {"0 switches the protocol trace",
       [&] {
         int was = DsGetTrace();
         Feed(Signal(0, 0, 0));
         EXPECT_EQ(DsGetTrace(), was ? 0 : 1);
         Feed(Signal(0, 0, 0));
         EXPECT_EQ(DsGetTrace(), was);
       }},
      // In a child that runs the test again from its start: the end's exit runs the static
      // destructors, which in a forked child would remove the parent's installation.
      {"5 ends the shell",
       [&] {
         const std::string style = GTEST_FLAG_GET(death_test_style);
         GTEST_FLAG_SET(death_test_style, "threadsafe");
         EXPECT_EXIT(Feed(Signal(5, 0, 0)), testing::ExitedWithCode(0), "");
         GTEST_FLAG_SET(death_test_style, style);
       }},
      {"5 with a first word is an internal error",
       [&] {
         Logged().clear();
         Feed(Signal(5, 3, 0));
         EXPECT_NE(Logged().find("Internal error"), std::string::npos) << Logged();
         EXPECT_EQ(ds_session_state(), 0);
       }},
      {"7 reloads the key map",
       [&] {
         load_shell_resources();
         ASSERT_EQ(al_set_resource("keymap", map_name.c_str(), 1), 0);
         ds_key_map_text("a : string xyz\n");
         ASSERT_NE(ds_key_binding('a'), nullptr);
         Feed(Signal(7, 0, 0));
         EXPECT_EQ(ds_key_binding('a'), nullptr);
         ASSERT_NE(ds_key_binding('b'), nullptr);
         EXPECT_EQ(ds_key_binding('b')->value, "q");
         al_set_resource("keymap", "", 1);
         ds_key_map_reset();
       }},
      {"8 interrupts a sleeping process that takes it",
       [&] {
         make_sleeping(a_);
         make_sleeping(b_);
         a_->sig_mask |= 1u << 2;
         Feed(Signal(8, a_->pid, 0) + Signal(8, b_->pid, 0));
         EXPECT_EQ(a_->state, PS_RUNNING);
         EXPECT_NE(a_->sig_pending & (1u << 2), 0u);
         EXPECT_EQ(b_->state, PS_SLEEPING);
         EXPECT_EQ(b_->sig_pending & (1u << 2), 0u);
         a_->sig_mask = a_->sig_pending = 0;
         make_running(b_);
       }},
      {"10 dumps the allocator",
       [&] {
         testing::internal::CaptureStderr();
         Feed(Signal(10, 0, 0));
         std::string err = testing::internal::GetCapturedStderr();
         EXPECT_NE(err.find("********** start m_help vshell ***********\nmemory: current "), std::string::npos) << err;
         EXPECT_NE(err.find("************* end m_help *****************\n"), std::string::npos) << err;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// A DLL answer (class 9) goes to the process it names as the 4GL message "vms.exec.dll": codes 1
// and 2 with the DLL's name and the call, 3 as "vms.exit"; another code sends nothing.
TEST_F(Dispatch, DllAnswersBecomeMessagesOfTheProcess) {
  vms_add_mask(a_, "vms.exec.dll");
  auto answer = [&](int32_t code) {
    std::string attrs = Be({{2, uint32_t(DsAttr::DsNdllName)}}) + std::string("otsdll", 7) +
                        Be({{2, uint32_t(DsAttr::DsNfunctionCall)}}) + std::string("f(1,\"x\")", 9);
    return kMarker + Be({{2, 9}, {2, uint32_t(DsMessageType::SendDLL)}, {4, uint32_t(a_->pid)}, {4, uint32_t(code)},
                         {4, 2}}) +
           attrs;
  };
  for (int32_t code : {1, 2, 3, 4}) Feed(answer(code));
  std::vector<std::string> got;
  for (vms_node *n = a_->vms_head; n; n = n->next) got.push_back(std::string(n->mask ? n->mask : "") + "|" + n->text);
  EXPECT_EQ(got, (std::vector<std::string>{"vms.exec.dll|otsdll f(1,\"x\")", "vms.exec.dll|otsdll f(1,\"x\")",
                                           "vms.exec.dll|vms.exit"}));
}

// A process whose debugger context has a group of its own (its windows'): events for that group
// are kept for it; inside the debugger (VM flag 0x200) it counts, waits on and is woken by that
// group alone, outside it by its own; signal 3 empties the debugger's group and leaves the own
// group's events; signal 2 for the debugger's group ends the process. The group takes the next
// number of the pid counter: the Break button (0x864) walks down from it through b to a, the
// first with a debugger context, and cancels its step while it runs outside the debugger.
TEST_F(Dispatch, TheDebuggerContextsGroup) {
  static int record;
  static int32_t debugger_group;
  static proc_header *stepped;
  ASSERT_EQ(b_->pid, a_->pid + 1);
  debugger_group = ds_new_group_id();
  EXPECT_EQ(debugger_group, b_->pid + 1);
  ds_process_group *g = ds_create_process_group(debugger_group);
  auto saved_group_of = vm_ui.group_of;
  auto saved_debugged = vm_debugger.debugged_pgrp;
  auto saved_clear_step = vm_debugger.clear_step;
  vm_ui.group_of = frm_group_of;
  vm_debugger.debugged_pgrp = [](proc_header *p) { return p->dbg_state ? debugger_group : p->pid; };
  vm_debugger.clear_step = [](proc_header *p) { stepped = p; };
  stepped = nullptr;
  a_->dbg_state = &record;
  const std::string break_button =
      kMarker + Be({{2, 4}, {2, DsNbuttonSelect}, {4, uint32_t(debugger_group)}, {4, 0}, {2, 0x864}, {2, 0}, {2, 0}});
  Feed(break_button + KeyPress(a_->pgrp, 'a'));
  EXPECT_EQ(stepped, a_);
  EXPECT_EQ(pgrp_pending_events(a_), 1);  // outside the debugger: its own group
  a_->regs.vm_flags |= 0x200;
  EXPECT_EQ(vm_ui.group_of(a_), debugger_group);
  EXPECT_EQ(pgrp_pending_events(a_), 1);
  EXPECT_EQ(pending_events(a_), 1);
  DsEvent ev{};
  ASSERT_EQ(next_group_event(a_, &ev), 1);
  EXPECT_EQ(ev.type, DsNbuttonSelect);
  EXPECT_EQ(ev.data[1], 0x864);
  // Blocked inside the debugger: the own group's key leaves it waiting, the debugger's wakes it.
  make_blocking(a_);
  EXPECT_EQ(ds_process_group_waiters(debugger_group), a_);
  Feed(KeyPress(a_->pgrp, 'b'));
  EXPECT_EQ(a_->state, PS_BLOCKING);
  Feed(KeyPress(debugger_group, 'y'));
  EXPECT_EQ(a_->state, PS_RUNNING);
  a_->regs.vm_flags &= ~0x200u;
  EXPECT_EQ(pgrp_pending_events(a_), 2);
  Feed(Signal(3, a_->pid, 0));
  EXPECT_EQ(pgrp_pending_events(a_), 2);
  a_->regs.vm_flags |= 0x200;
  EXPECT_EQ(pgrp_pending_events(a_), 0);
  a_->regs.vm_flags &= ~0x200u;
  Feed(Signal(2, debugger_group, 0));
  EXPECT_EQ(a_->state, PS_TERMINATING);
  EXPECT_EQ(b_->state, PS_RUNNING);
  a_->dbg_state = nullptr;
  vm_ui.group_of = saved_group_of;
  vm_debugger.debugged_pgrp = saved_debugged;
  vm_debugger.clear_step = saved_clear_step;
  ds_destroy_process_group(g);
}

// Without a display server the message goes to standard error: '%' doubled except inside an
// extended character, a text over 4095 bytes cut before an extended character it would split.
TEST_F(Dispatch, MessagesDoublePercentAndCutAtACharacter) {
  testing::internal::CaptureStderr();
  const std::string format = "%d%% done \x9B" "a%b";  // '%' inside the extended character
  ds_send_message(0, 1, format.c_str(), 50);
  std::string long_text(4094, 'x');
  long_text += "\x9B" "abc";
  ds_send_message(0, 1, "%s", long_text.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("50%% done \x9B" "a%b\n"), std::string::npos) << err;
  EXPECT_NE(err.find(std::string(4094, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(err.find("\x9B" "abc"), std::string::npos);
}

}  // namespace
