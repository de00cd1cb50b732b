// Process groups and what the display server starts: the group records (references, the key-map
// flag, unknown groups reported), the graphic-part numbers of a process, a reply asked for an
// unknown process, programs started by key bindings of kinds 2 and 3 and by signals 6 and 10 only
// when the user may start programs, and the session time-out's warning and its end.
#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/ds_peer.h"
#include "ui/ds_client.h"
#include "ui/ds_dispatch.h"
#include "ui/ds_groups.h"
#include "ui/ds_proc_ui.h"
#include "ui/ds_input.h"
#include "ui/ds_mwindow.h"
#include "ui/ds_session.h"
#include "ui/ds_tables.h"
#include "ui/tests/ds_socket_pair.h"
#include "vm/bi_event.h"
#include "vm/bi_process.h"
#include "vm/bi_procsym.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_sched.h"

namespace {

std::string Be(std::initializer_list<std::pair<int, uint32_t>> items) {
  std::string out;
  for (auto [width, v] : items)
    for (int i = width - 1; i >= 0; --i) out.push_back(char((v >> (8 * i)) & 0xFF));
  return out;
}
const std::string kMarker = Be({{2, 0x9AEA}});

std::string KeyPress(int32_t group, uint32_t key) {
  return kMarker + Be({{2, 4}, {2, 4}, {4, uint32_t(group)}, {4, 0}, {4, key}, {2, 0}});
}
std::string Signal(int n, int32_t a, int32_t b) {
  return kMarker + Be({{2, 6}, {2, uint32_t(n)}, {4, uint32_t(a)}, {4, uint32_t(b)}});
}

bool allowed = true;
bool session_ended = false;

class Groups : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    DsSetReportHooks([](const char *, int, const char *, const char *text) { Logged() += text; },
                     [](int, const char *, const char *) {});
    Logged().clear();
    peer_ = ds_pair::ConnectOverSocketPair(0);
    ASSERT_GE(peer_, 0);
    vm_ui.create_process_group = ds_create_process_group;
    vm_ui.destroy_process_group = ds_destroy_process_group;
    vm_ui.event_attributes = ds_event_attributes;
    allowed = true;
    ds_set_program_start_check([] { return allowed; });
    a_ = Start("event_keypress", "otsgrp0101");
    ASSERT_TRUE(a_);
  }
  void TearDown() override {
    ds_set_program_start_check(nullptr);
    ds_set_session_waits(nullptr, nullptr, nullptr);
    ds_close_server();
    close(peer_);
    DsSetReportHooks(nullptr, nullptr);
    RunTest::TearDown();
  }
  static std::string &Logged() {
    static std::string s;
    return s;
  }
  void Feed(const std::string &bytes) {
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    DsReadInput();
  }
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
  // An object of the installation that a binding or a signal starts.
  void Install(const std::string &name) {
    std::string error;
    std::string text = "object relno=72 flags=NAMES\ncode\n  NOP\n  JSR_0P \"exit\"\nend\n";
    ASSERT_TRUE(objasm_write_file(text, vm_test::RunInst().ObjectFile(name), &error)) << error;
  }
  static int Processes() {
    int n = 0;
    for (proc_header *p = first_process(); p; p = next_process(p)) ++n;
    return n;
  }
  static proc_header *Named(const char *program) {
    for (proc_header *p = first_process(); p; p = next_process(p))
      if (std::string(p->program) == program) return p;
    return nullptr;
  }
  int peer_ = -1;
  proc_header *a_ = nullptr;
  ntv_test::TempDir dir_;
};

// A leader's record is made once and joined; the last reference takes the group's queue with it.
// Unknown groups are reported and yield nothing.
TEST_F(Groups, RecordsCountReferencesAndReportUnknownGroups) {
  int32_t g = a_->pgrp;
  ds_process_group *first = ds_create_process_group(g);
  ds_process_group *again = ds_create_process_group(g);
  ASSERT_EQ(first, again);
  ASSERT_NE(ds_find_process_group(g), nullptr);
  EXPECT_EQ(ds_find_process_group(g)->refs, 2);
  EXPECT_EQ(ds_group_key_map(g), 1);
  ds_set_group_key_map(g, 0);
  EXPECT_EQ(ds_group_key_map(g), 0);
  DsEvent ev{DsNfieldSelect, g, {9}};
  ASSERT_EQ(post_group_event(g, &ev), 1);
  ds_destroy_process_group(first);
  EXPECT_EQ(reinterpret_cast<ds_process_group *>(ds_find_process_group(g)), again);
  EXPECT_EQ(pgrp_pending_events(a_), 1);
  ds_destroy_process_group(again);
  EXPECT_EQ(ds_find_process_group(g), nullptr);
  EXPECT_EQ(pgrp_pending_events(a_), 0);
  EXPECT_EQ(ds_group_key_map(g), 1);
  EXPECT_EQ(Logged(), "");

  ds_process_group stranger{777, 1, nullptr};
  ds_destroy_process_group(&stranger);
  EXPECT_EQ(DsClearProcessEventQueue(778), -1);
  ds_set_group_key_map(779, 0);
  // A record that is not one of the groups is not looked into: reported without its id.
  EXPECT_EQ(Logged(), "Unknown process group 0\nUnknown process group 778\nUnknown process group 779\n");
}

// Blocked members are the group's waiters; set.pgrp's path moves a process to another record.
TEST_F(Groups, WaitersAndQueueClearing) {
  ds_process_group *g = ds_create_process_group(a_->pgrp);
  EXPECT_EQ(ds_process_group_waiters(a_->pgrp), nullptr);
  make_blocking(a_);
  EXPECT_EQ(ds_process_group_waiters(a_->pgrp), a_);
  DsEvent ev{DsNfieldSelect, a_->pgrp, {1}};
  ASSERT_EQ(post_group_event(a_->pgrp, &ev), 1);
  EXPECT_EQ(a_->state, PS_RUNNING);
  ASSERT_EQ(post_group_event(a_->pgrp, &ev), 1);
  EXPECT_EQ(DsClearProcessEventQueue(a_->pgrp), 2);
  EXPECT_EQ(pgrp_pending_events(a_), 0);
  ds_destroy_process_group(g);
}

// Graphic parts are numbered per process from 1; an unknown process takes the shell-wide ids
// (reported); a reply asked for an unknown process is -1 (reported).
TEST_F(Groups, PartNumbersAndUnknownProcesses) {
  proc_header *b = Start("event_keypress", "otsgrp0102");
  ASSERT_TRUE(b);
  EXPECT_EQ(DsAllocPID(a_->pid), 1);
  EXPECT_EQ(DsAllocPID(a_->pid), 2);
  EXPECT_EQ(DsAllocPID(b->pid), 1);
  int32_t shell_wide = DsAllocPID(9999);
  EXPECT_GE(shell_wide, 11);
  EXPECT_EQ(DsNextReply(9998), -1);
  EXPECT_EQ(Logged(), "Unknown process 9999\nUnknown process 9998\n");
  ds_proc_ui_forget(a_->pid);  // as at its end
  EXPECT_EQ(DsAllocPID(a_->pid), 1);
}

// Kind 2 starts the program with a main window and a group of its own; kind 3 as a child of a
// waiting process of the event's group, with flag 2 cleared; signals 6 and 10 start theirs. A
// user who may not start programs starts none, and the key press is not queued either way.
TEST_F(Groups, BindingsAndSignalsStartPrograms) {
  for (const char *name : {"otsgrpown", "otsgrpsub", "ottstpshell", "ottgbfprocess"}) Install(name);
  ds_key_map_reset();
  ds_key_map_text("a : process otsgrpown\nb : subprocess otsgrpsub\n");
  ASSERT_NE(ds_key_binding('a'), nullptr);
  ASSERT_EQ(ds_key_binding('a')->kind, 2);
  make_blocking(a_);
  a_->flags |= 2;
  int before = Processes();
  Feed(KeyPress(a_->pgrp, 'a') + KeyPress(a_->pgrp, 'b') + Signal(6, 0, 0) + Signal(10, 0, 3));
  EXPECT_EQ(Processes(), before + 4);
  EXPECT_EQ(pgrp_pending_events(a_), 0);
  proc_header *own = Named("otsgrpown");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->pgrp, own->pid);
  ASSERT_NE(ds_find_process_group(own->pid), nullptr);
  proc_header *sub = Named("otsgrpsub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->ppid, a_->pid);
  EXPECT_EQ(sub->flags & 2, 0u);
  EXPECT_TRUE(Named("ottstpshell"));
  EXPECT_TRUE(Named("ottgbfprocess"));
  std::vector<std::string> requests = Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].find("otsgrpown"), std::string::npos) << requests[0];

  allowed = false;
  before = Processes();
  Feed(KeyPress(a_->pgrp, 'a') + Signal(6, 0, 0));
  EXPECT_EQ(Processes(), before);
  EXPECT_EQ(pgrp_pending_events(a_), 0);
  ds_key_map_reset();
}

// The command console's start: the object runs in a main window and a group of its own, its one
// argument the formatted text; the window is asked for as the initial process's and handed to the
// new group, the shell's own destroyed; the current process is what it was. An object that
// cannot be loaded gives -1.
TEST_F(Groups, StartWindowProcessGivesTheObjectAWindowAndOneArgument) {
  Install("otsgrpwin");
  const auto grab = vm_ui.grab_mwindow;
  vm_ui.grab_mwindow = ds_grab_main_window;
  cur_proc = a_;
  const int before = Processes();
  ASSERT_EQ(start_window_process("otsgrpwin", "%s %d", "order", 42), 0);
  EXPECT_EQ(cur_proc, a_);
  EXPECT_EQ(Processes(), before + 1);
  proc_header *p = Named("otsgrpwin");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->pgrp, p->pid);
  EXPECT_NE(ds_find_process_group(p->pid), nullptr);
  ASSERT_TRUE(p->args && p->args[0]);
  EXPECT_EQ(arg_entry_index(p->args[0]), 1);
  EXPECT_STREQ(arg_entry_text(p->args[0]), "order 42");
  EXPECT_EQ(p->args[1], nullptr);
  const int32_t initial = initial_process ? initial_process->pid : 0;
  const std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].find("CreateObject process=" + std::to_string(initial) + " object="), std::string::npos)
      << requests[0];
  EXPECT_NE(requests[0].find("DsNtitle=\"otsgrpwin\""), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find("DsNprocessGroup=" + std::to_string(p->pid)), std::string::npos) << requests[1];
  EXPECT_EQ(requests[2].find("> request DestroyObject process=" + std::to_string(initial)), 0u) << requests[2];

  EXPECT_EQ(start_window_process("otsgrpnone", "%s", ""), -1);
  EXPECT_EQ(cur_proc, a_);
  EXPECT_EQ(Processes(), before + 1);
  vm_ui.grab_mwindow = grab;
}

// The session time-out: nothing while the shell is busy or the time-out suspended; once idle
// past the time, the warning goes to the first process's display server and the log, and the
// alarm's end ends the session and calls the handler.
TEST_F(Groups, SessionTimeoutWarnsThenEnds) {
  static time_t now = 0;
  now = time(nullptr) + 1000;
  ds_set_session_waits(nullptr, nullptr, [] { return now; });
  session_ended = false;
  ds_set_timeout_handlers(nullptr, [] { session_ended = true; }, nullptr);
  ds_arm_session_timer(120);
  vm_set_last_activity_for_test(now - 500);
  ds_set_waiting(false);
  EXPECT_EQ(ds_check_session_timeout(), 120);
  ds_set_waiting(true);
  ds_suspend_session_timeout(1);
  EXPECT_EQ(ds_check_session_timeout(), 120);
  ds_suspend_session_timeout(2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ds_check_session_timeout(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Vshell stopped by Session Timeout Timer (after 2 minutes)"), std::string::npos) << err;
  EXPECT_FALSE(session_ended);
  ds_session_timeout_expired();
  EXPECT_TRUE(session_ended);
  EXPECT_NE(ds_session_state(), 1);
  EXPECT_EQ(ds_input_stream(), nullptr);
  ds_set_waiting(false);
  ds_arm_session_timer(0);
  ds_set_timeout_handlers(nullptr, nullptr, nullptr);
}

// An extended event's attributes go with it: the process that takes it has them until its next
// extended event; a queue cleared frees them. The queue's nodes come from the pool of 100 first
// and go back to it; nodes beyond it are allocated and freed.
TEST_F(Groups, ExtendedEventAttributesAndTheNodePool) {
  auto ext = [&](int32_t context) {
    return kMarker + Be({{2, 10}, {2, DsNfieldSelect}, {4, uint32_t(a_->pgrp)}, {4, 0}, {4, 1}}) +
           Be({{2, uint32_t(DsAttr::DsNcontext)}, {4, uint32_t(context)}});
  };
  int pool = event_pool_free_count();
  Feed(ext(5) + ext(6) + ext(7));
  EXPECT_EQ(pgrp_pending_events(a_), 3);
  EXPECT_EQ(event_pool_free_count(), pool - 3);
  EXPECT_EQ(DsGetProcEventAttributes(a_->pid), nullptr);
  DsEvent ev{};
  int32_t context = 0;
  for (int32_t want : {5, 6}) {
    ASSERT_EQ(next_event(a_, &ev), 1);
    const DsAttrList *list = DsGetProcEventAttributes(a_->pid);
    ASSERT_NE(list, nullptr);
    DsGetAttribute(list, int(DsAttr::DsNcontext), &context, nullptr);
    EXPECT_EQ(context, want);
  }
  EXPECT_EQ(clear_group_events(a_->pgrp), 1);  // the third one's list freed with it
  EXPECT_EQ(event_pool_free_count(), pool);

  DsEvent plain{DsNfieldSelect, a_->pgrp, {1}};
  for (int i = 0; i < 150; ++i) ASSERT_EQ(post_group_event(a_->pgrp, &plain), 1);
  EXPECT_EQ(event_pool_free_count(), 0);
  while (next_event(a_, &ev)) {
  }
  EXPECT_EQ(event_pool_free_count(), 100);
}

}  // namespace
