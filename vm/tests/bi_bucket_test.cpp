// Buckets and vms messages between 4GL processes run by the shell's loop: send.bucket,
// receive.bucket$ and send.wait waiting and waking through the scheduler, unknown pids, vms
// type filters, masks and broadcasts, the mask file and the processes it starts, the shell's
// own start and end messages, receive.buffer, the profiler's section 5, and the argument
// counts that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/al_mem.h"
#include "base/strm.h"
#include "vm/bi_bucket.h"
#include "vm/bi_vms.h"
#include "vm/tests/saved_seams.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_seams.h"
#include "vm/vm_interp.h"
#include "vm/vm_symbol.h"

namespace {

using vm_test::Messages;
using vm_test::Said;
using vm_test::Trace;

std::vector<std::string> &Log() {
  static std::vector<std::string> l;
  return l;
}
std::vector<std::string> &Prof() {
  static std::vector<std::string> p;
  return p;
}
std::vector<std::vector<int32_t>> &Events() {
  static std::vector<std::vector<int32_t>> e;
  return e;
}

vm_symbol *Arg(int i) { return vm_regs.s_stack_top[i - 1].sym; }
std::string ArgText(int i) {
  char buf[256];
  if (_get_sval(Arg(i), buf, sizeof buf, 0x2) < 0) return "?";
  return buf;
}

// "abs": records "pid:" and its arguments as texts, joined by '|'.
int Record(int argc) {
  std::string line = std::to_string(cur_proc->pid) + ":";
  for (int i = 1; i <= argc; ++i) line += (i > 1 ? "|" : "") + ArgText(i);
  // FIXED texts keep their blanks; the log shows the end of each text with ']'.
  Log().push_back(line);
  return 0;
}
// "exp": records the bytes in use in the memory groups of every process.
int RecordMemory(int) {
  int64_t used = 0;
  for (proc_header *p = first_process(); p; p = next_process(p)) used += al_group_used_bytes(p->mem_group);
  Log().push_back("mem " + std::to_string(used));
  return 0;
}
// "cos": records the state letter of the process whose pid is the argument.
int RecordState(int) {
  proc_header *p = find_process(get_lval(Arg(1)));
  Log().push_back(std::string("state ") + (p ? process_state_letter(p->state) : '-'));
  return 0;
}
// "sin": fills a LONG array with 1, 2, 3 ...
int Fill(int) {
  void *contents = nullptr;
  int32_t sizes[4] = {0};
  if (check_array_dims(Arg(1), 1, &contents, SYM_LONG, sizes) != 0) return 0;
  for (int32_t i = 0; i < sizes[0]; ++i) static_cast<int32_t *>(contents)[i] = i + 1;
  return 0;
}

class BucketTest : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    builtin_install("abs", Record);
    builtin_install("exp", RecordMemory);
    builtin_install("cos", RecordState);
    builtin_install("sin", Fill);
    Log().clear();
    Prof().clear();
    Events().clear();
    saved_seams_.save();
    vm_debugger.sys_s_auto_on = [](int section) { Prof().push_back("on " + std::to_string(section)); };
    vm_debugger.sys_s_auto_off = [](const char *labels, const char *, int section, const char *text) {
      Prof().push_back("off " + std::to_string(section) + " " + labels + " / " + text);
    };
    vm_debugger.sys_s_auto_off_session = [](int32_t pid, const char *text, int section, const char *label) {
      Prof().push_back("off " + std::to_string(section) + " session " + std::to_string(pid) + " " + text + " / " +
                       label);
    };
    vms_set_post_event_for_test([](const int32_t *longs, int32_t target) {
      std::vector<int32_t> e(longs, longs + VMS_EVENT_LONGS);
      e.push_back(target);
      Events().push_back(e);
      return 1;
    });
    vms_reset_for_test();  // no table read and vms.init not run yet, as in a new shell
  }
  void TearDown() override {
    saved_seams_.restore();
    vms_set_post_event_for_test(nullptr);
    unsetenv("VMS_MASK_FILE");
    vms_reset_for_test();
    RunTest::TearDown();
  }
  // Starts a program of vm/tests/programs with its @NAME@ words replaced.
  proc_header *StartWith(const std::string &program, const std::string &name,
                         const std::map<std::string, std::string> &words) {
    std::string path = std::string(NTV_SOURCE_DIR) + "/vm/tests/programs/" + program + ".s";
    std::string text = ntv_test::ReadFile(path);
    for (const auto &[key, value] : words)
      for (size_t at; (at = text.find("@" + key + "@")) != std::string::npos;) text.replace(at, key.size() + 2, value);
    std::string error;
    EXPECT_TRUE(objasm_write_file(text, vm_test::RunInst().ObjectFile(name), &error)) << program << ": " << error;
    proc_header *p = create_process(name.c_str(), 1, nullptr, nullptr);
    EXPECT_NE(p, nullptr) << program;
    return p;
  }
  // Assembles a program as an object without starting it (started later by a process).
  void Assemble(const std::string &program, const std::string &name, const std::map<std::string, std::string> &words) {
    std::string text = ntv_test::ReadFile(std::string(NTV_SOURCE_DIR) + "/vm/tests/programs/" + program + ".s");
    for (const auto &[key, value] : words)
      for (size_t at; (at = text.find("@" + key + "@")) != std::string::npos;) text.replace(at, key.size() + 2, value);
    std::string error;
    EXPECT_TRUE(objasm_write_file(text, vm_test::RunInst().ObjectFile(name), &error)) << program << ": " << error;
  }
  static std::string Pid(const proc_header *p) { return std::to_string(p->pid); }

 private:
  vm_test::SavedSeams saved_seams_;
};

// ---------------------------------------------------------------------------------------------
// Buckets

TEST_F(BucketTest, ReceiverWaitsAndGetsBucketsInOrderWithTheirSenders) {
  proc_header *r = StartWith("bucket_recv", "otsbkt0001", {{"N", "4"}});
  ASSERT_NE(r, nullptr);
  std::string rp = Pid(r);
  proc_header *a = StartWith("bucket_send", "otsbkt0002", {{"R", rp}, {"T", "a"}});
  proc_header *b = StartWith("bucket_send", "otsbkt0003", {{"R", rp}, {"T", "b"}});
  ASSERT_TRUE(a && b);
  std::string ap = Pid(a), bp = Pid(b);
  vm_trace_word = 0x80;
  Run();
  // The receiver's lines in the order received; each sender's own line holds both results.
  std::vector<std::string> mine, want = {rp + ":" + ap + "|a1", rp + ":" + ap + "|a2", rp + ":" + bp + "|b1",
                                         rp + ":" + bp + "|b2"};
  for (const std::string &l : Log())
    if (l.rfind(rp + ":", 0) == 0) mine.push_back(l);
  EXPECT_EQ(mine, want);
  EXPECT_NE(std::find(Log().begin(), Log().end(), ap + ":" + rp + "|" + rp), Log().end());
  EXPECT_NE(std::find(Log().begin(), Log().end(), bp + ":" + rp + "|" + rp), Log().end());
  // The receiver slept in section 5 before the first bucket came, and each receive closed it
  // naming the sender.
  ASSERT_FALSE(Prof().empty());
  EXPECT_EQ(Prof()[0], "on 5");
  EXPECT_EQ(std::count(Prof().begin(), Prof().end(), "off 5 session " + ap + " 3GL bucket/wait / receive.bucket$"), 2);
  EXPECT_NE(Trace().find("send_bucket " + ap + " to " + rp + "\n"), std::string::npos);
  EXPECT_NE(Trace().find("receive_bucket " + rp + " from " + bp + "\n"), std::string::npos);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(BucketTest, SendWaitSendsThenSleepsUntilTheAnswerComes) {
  proc_header *pong = StartWith("bucket_pong", "otsbkt0004", {});
  ASSERT_NE(pong, nullptr);
  proc_header *ping = StartWith("bucket_ping", "otsbkt0005", {{"PEER", Pid(pong)}});
  ASSERT_NE(ping, nullptr);
  std::string pp = Pid(ping), qp = Pid(pong);
  vm_trace_word = 0x80;
  Run();
  std::vector<std::string> want = {qp + ":" + pp + "|ping", pp + ":0|" + qp};
  EXPECT_EQ(Log(), want);
  EXPECT_NE(Trace().find("send_wait send " + pp + " to " + qp + "\n"), std::string::npos);
  EXPECT_NE(Trace().find("send_wait receive " + pp + " from " + qp + "\n"), std::string::npos);
  // Both waited in section 5; send.wait closes it with the text it received.
  EXPECT_EQ(std::count(Prof().begin(), Prof().end(), "on 5"), 2);
  EXPECT_NE(std::find(Prof().begin(), Prof().end(), "off 5 pong / 3GL bucket/wait"), Prof().end());
  EXPECT_EQ(bucket_count(initial_process), 0);
}

TEST_F(BucketTest, UnknownPidGivesMinusOneAndAllocatesNothing) {
  StartWith("bucket_unknown", "otsbkt0006", {});
  Run();
  ASSERT_EQ(Log().size(), 5u);
  EXPECT_EQ(Log()[0], Log()[1]);  // send.bucket
  EXPECT_EQ(Log()[1], Log()[2]);  // send.wait
  EXPECT_EQ(Log()[2], Log()[3]);  // vms.send
  // send.bucket and send.wait give -1 (and send.wait does not wait); vms.send reaches nobody.
  EXPECT_EQ(Log()[4].substr(Log()[4].find(':')), ":-1|-1|0|99");
  EXPECT_TRUE(Prof().empty());
}

TEST_F(BucketTest, ABucketToAnEndedProcessIsRefused) {
  proc_header *a = StartWith("bucket_vboot", "otsbkt0007", {});
  Run();
  // The process has ended (phase 3, still in the terminating queue): nothing is queued for it.
  EXPECT_FALSE(bucket_send(initial_process, a->pid, "late", -1));
  EXPECT_EQ(a->bucket_head, nullptr);
  EXPECT_FALSE(bucket_send(initial_process, 4711, "x", -1));
}

// ---------------------------------------------------------------------------------------------
// vms messages

TEST_F(BucketTest, TypeFilterWakesOnlyForItsTypeAndNegativeFilterTakesTypesUpToIt) {
  proc_header *r = StartWith("bucket_vfilter_recv", "otsbkt0010", {});
  ASSERT_NE(r, nullptr);
  std::string rp = Pid(r);
  proc_header *s = StartWith("bucket_vfilter_send", "otsbkt0011", {{"R", rp}});
  ASSERT_NE(s, nullptr);
  std::string sp = Pid(s);
  Run();
  std::vector<std::string> want = {
      "state S",                // type 3 does not wake a receiver that waits for 5
      sp + ":" + rp,            // but it was queued: the result names the receiver
      "state R",                // type 5 does
      sp + ":" + rp,
      rp + ":" + sp + "|five",  // filter 5
      rp + ":" + sp + "|three", // filter -5 takes type 3
      rp + ":-1|",              // nothing left, no wait: sender -1, empty text
  };
  EXPECT_EQ(Log(), want);
  EXPECT_EQ(std::count(Prof().begin(), Prof().end(), "on 5"), 1);
}

TEST_F(BucketTest, FilterTable) {
  struct Case {
    int32_t filter, type;
    bool passes;
  } cases[] = {{0, 3, true}, {0, -2, true}, {5, 5, true}, {5, 3, false}, {-5, 3, true},
               {-5, 5, true}, {-5, 6, false}, {-5, -9, true}, {1, 0, false}};
  for (const Case &c : cases) EXPECT_EQ(vms_type_passes(c.filter, c.type), c.passes) << c.filter << " " << c.type;
}

TEST_F(BucketTest, MaskBroadcastReachesEveryListenerAndAnEmptyMaskNobody) {
  // Names of more than 31 characters are cut to 31; trailing blanks do not count.
  const std::string longname = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const std::string cut = longname.substr(0, 31);
  proc_header *l1 = StartWith("bucket_vlisten", "otsbkt0012", {{"M", "news"}, {"M2", "x"}, {"N", "1"}});
  proc_header *l2 = StartWith("bucket_vlisten", "otsbkt0013", {{"M", longname}, {"M2", "news"}, {"N", "2"}});
  proc_header *l3 = StartWith("bucket_vlisten", "otsbkt0014", {{"M", "other"}, {"M2", cut}, {"N", "1"}});
  ASSERT_TRUE(l1 && l2 && l3);
  proc_header *s1 = StartWith("bucket_vbcast", "otsbkt0015", {{"M", "news"}, {"T", "hello"}});
  proc_header *s2 = StartWith("bucket_vbcast", "otsbkt0016", {{"M", cut + "  "}, {"T", "long"}});
  ASSERT_TRUE(s1 && s2);
  std::string p1 = Pid(l1), p2 = Pid(l2), p3 = Pid(l3), q1 = Pid(s1), q2 = Pid(s2);
  vm_trace_word = 0x80;
  Run();
  std::vector<std::string> want = {
      p1 + ":" + q1 + "|hello|news",
      p2 + ":" + q1 + "|hello|news",
      q1 + ":" + p2 + "|0",  // the last receiver; pid 0 with an empty mask sends nothing
      p2 + ":" + q2 + "|long|" + cut,
      p3 + ":" + q2 + "|long|" + cut,
  };
  std::vector<std::string> got = Log();
  // The last receiver of the second broadcast depends on the queue order of the moment.
  auto last = std::find_if(got.begin(), got.end(), [&](const std::string &l) { return l.rfind(q2 + ":", 0) == 0; });
  ASSERT_NE(last, got.end());
  EXPECT_TRUE(*last == q2 + ":" + p2 + "|0" || *last == q2 + ":" + p3 + "|0") << *last;
  got.erase(last);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_NE(Trace().find("vms_add_mask '" + cut + "' for process " + p2 + "\n"), std::string::npos);
  EXPECT_NE(Trace().find("send_vms " + q1 + " to " + p1 + "  'hello' mask 'news'\n"), std::string::npos);
  EXPECT_NE(Trace().find("receive_vms " + p1 + " from " + q1 + " 'hello' mask 'news'\n"), std::string::npos);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(BucketTest, MaskListsAddOnceAndDeleteTheFirstEqualName) {
  proc_header *p = initial_process;
  vms_add_mask(p, "a");
  vms_add_mask(p, "b");
  vms_add_mask(p, "a");
  vms_add_mask(p, "");
  int n = 0;
  for (vms_mask_node *m = p->vms_masks; m; m = m->next) ++n;
  EXPECT_EQ(n, 2);
  vms_delete_mask(p, "a");
  EXPECT_FALSE(vms_has_mask(p, "a"));
  EXPECT_TRUE(vms_has_mask(p, "b"));
  vms_delete_mask(p, "zz");
  EXPECT_TRUE(vms_has_mask(p, "b"));
}

TEST_F(BucketTest, EventsLengthLimitReceiveBufferAndRefusedArgumentCounts) {
  // Pid of the process to come: the next one created.
  proc_header *probe = StartWith("bucket_vboot", "otsbkt0020", {});
  ASSERT_NE(probe, nullptr);
  std::string self = std::to_string(probe->pid + 1);
  proc_header *p = StartWith("bucket_vself", "otsbkt0021", {{"SELF", self}});
  ASSERT_NE(p, nullptr);
  int32_t pid = p->pid;
  std::string booted = Pid(probe) + ":booted";
  Run();
  // The event: type 18 and the sender's pid replace values 1 and 2; values 3 and 4 stay; the
  // message itself has type 0.
  ASSERT_EQ(Events().size(), 1u);
  std::vector<int32_t> ev = {18, pid, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, pid};
  EXPECT_EQ(Events()[0], ev);
  std::vector<std::string> want = {
      booted,
      self + ":" + self,                    // the event message reached it
      self + ":0",                          // a DOUBLE kind sends nothing
      self + ":" + self + "|e",             // received (type-and-sender now the sender)
      self + ":" + self + "|abc     |3",    // three bytes, the FIXED rest blank
      self + ":" + self + "|wxyz0123|8|mk", // cut to the buffer, the mask
      self + ":-1|",                        // the refused calls
  };
  EXPECT_EQ(Log(), want);
  EXPECT_TRUE(Said("3:vms.receive.buffer: 1 arguments (2 to 5)"));
  EXPECT_TRUE(Said("3:vms.peek$: 3 arguments (at most 2)"));
}

// ---------------------------------------------------------------------------------------------
// The mask file

TEST_F(BucketTest, MaskLineFields) {
  struct Case {
    const char *line;
    bool ok;
    const char *mask, *object;
    bool auto_mask, boot;
  } cases[] = {
      {"svc:otsvc0001:n", true, "svc", "otsvc0001", false, false},
      {" 'svc' , \"obj\" , yes , boot", true, "svc", "obj", true, true},
      {"svc,obj,y,boots", true, "svc", "obj", true, false},
      {"svc,obj,Y", true, "svc", "obj", false, false},
      {"# svc,obj,y", false, "", "", false, false},
      {"#", false, "", "", false, false},
      {"svc:obj", false, "", "", false, false},
      {"", false, "", "", false, false},
      {":obj:y", false, "", "", false, false},
      {"svc::y", false, "", "", false, false},
      {"a,b,c,d,e,f,g", true, "a", "b", false, false},
      {"a,b,c,d,e,f,g,h", false, "", "", false, false},
      {"a,b,c,d,e,f,g,h,i,j", false, "", "", false, false},
      {"svc,obj,n,boot\r", true, "svc", "obj", false, true},
  };
  for (const Case &c : cases) {
    std::string mask, object;
    bool a = false, b = false;
    ASSERT_EQ(vms_parse_mask_line(c.line, &mask, &object, &a, &b), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(mask, c.mask) << c.line;
    EXPECT_EQ(object, c.object) << c.line;
    EXPECT_EQ(a, c.auto_mask) << c.line;
    EXPECT_EQ(b, c.boot) << c.line;
  }
}

TEST_F(BucketTest, OverlongLinesAreSkippedWholeAndTheFirstLineOfANameHolds) {
  std::string text = "one,o1,y\n" + std::string(300, 'x') + ",o2,y\ntwo,o3,n,boot\none,o4,n\nlast,o5,n";
  STRM *s = smemopen(text.data(), int32_t(text.size()), "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(vms_read_mask_stream(s), 3);
  sclose(s);
  ASSERT_NE(vms_read_masks("one"), nullptr);
  EXPECT_STREQ(vms_read_masks("one")->object, "o1");
  EXPECT_EQ(vms_read_masks("one")->auto_mask, 1);
  EXPECT_EQ(vms_read_masks("two")->boot, 1);
  EXPECT_NE(vms_read_masks("last"), nullptr);  // the last line needs no newline
  int32_t index = 0;
  int n = 0;
  for (vms_mask_record *r = vms_mask_next(nullptr, &index); r; r = vms_mask_next(r, &index)) ++n;
  EXPECT_EQ(n, 3);
}

TEST_F(BucketTest, MaskFileStartsTheProcessForAMaskNobodyListensTo) {
  ntv_test::TempDir dir;
  std::string file = dir.file("masks");
  ntv_test::WriteFile(file,
                      "# svc,otsbkt0099,y\n"
                      "only:otsbkt0098\n"
                      "svc : \"otsbkt0031\" , 'n'\n"
                      "auto, otsbkt0032, yes\n"
                      "boot1, otsbkt0033, n, boot\n"
                      "poll, ottstpoledaem1, n, boot\n");
  setenv("VMS_MASK_FILE", file.c_str(), 1);
  Assemble("bucket_vlisten", "otsbkt0031", {{"M", "x"}, {"M2", "y"}, {"N", "1"}});
  Assemble("bucket_vlisten", "otsbkt0032", {{"M", "x"}, {"M2", "y"}, {"N", "1"}});
  Assemble("bucket_vboot", "otsbkt0033", {});
  proc_header *s = StartWith("bucket_vmaskfile", "otsbkt0030", {});
  ASSERT_NE(s, nullptr);
  int sp = s->pid;
  Run();
  std::string q = std::to_string(sp), a = std::to_string(sp + 1), b = std::to_string(sp + 2),
              c = std::to_string(sp + 3);
  std::vector<std::string> want = {
      q + ":" + a + "|" + b + "|0",  // the started processes received; "only" is no record
      a + ":" + q + "|job|",         // without the auto mask: sent once more without the mask
      b + ":" + q + "|job2|auto",    // with it: the started process listens to "auto"
      c + ":booted",                 // vms.init started the boot record (not the poll daemon), once
  };
  std::sort(want.begin() + 1, want.end());
  std::vector<std::string> got = Log();
  ASSERT_EQ(got.size(), want.size());
  std::sort(got.begin() + 1, got.end());
  EXPECT_EQ(got, want);
  vms_mask_record *svc = vms_read_masks("svc");
  ASSERT_NE(svc, nullptr);
  EXPECT_EQ(svc->started, 1);
  EXPECT_EQ(vms_read_masks("poll")->started, 0);
  EXPECT_EQ(vms_read_masks("# svc"), nullptr);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(BucketTest, MissingMaskFileIsReportedOnceAndKnowsNoMask) {
  setenv("VMS_MASK_FILE", "/nonexistent/vms_mask", 1);
  EXPECT_EQ(vms_read_masks("svc"), nullptr);
  EXPECT_EQ(vms_read_masks("svc"), nullptr);
  EXPECT_EQ(std::count(Messages().begin(), Messages().end(), "4:Can't open vms_mask\n\r"), 1);
}

// ---------------------------------------------------------------------------------------------
// The shell's own messages

TEST_F(BucketTest, ParentHearsItsChildStartAndEnd) {
  Assemble("bucket_vboot", "otsbkt0041", {});
  proc_header *w = StartWith("bucket_vlisten", "otsbkt0042", {{"M", "vms.startup"}, {"M2", "vms.exit"}, {"N", "3"}});
  proc_header *p = StartWith("bucket_vparent", "otsbkt0040", {{"CHILD", "otsbkt0041"}});
  ASSERT_TRUE(w && p);
  std::string wp = Pid(w), pp = Pid(p), cp = std::to_string(p->pid + 1);
  Run();
  std::vector<std::string> want = {
      wp + ":" + cp + "|startup|vms.startup",        // every listener hears the start
      cp + ":booted",
      pp + ":" + cp + "|startup.child|vms.startup.child",  // the parent hears it as its child's
      pp + ":" + cp + "|exit.child|vms.exit.child",
      wp + ":" + cp + "|exit|vms.exit",
      pp + ":" + cp,
      wp + ":" + pp + "|exit|vms.exit",
  };
  std::vector<std::string> got = Log(), sorted_want = want;
  std::sort(got.begin(), got.end());
  std::sort(sorted_want.begin(), sorted_want.end());
  EXPECT_EQ(got, sorted_want) << ::testing::PrintToString(Log());
  // Each carried the event {18, pid of the process concerned} to its receiver.
  ASSERT_FALSE(Events().empty());
  for (const auto &e : Events()) EXPECT_EQ(e[0], 18);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(BucketTest, ShutdownGoesOutWhenOnlyItsListenersAreLeft) {
  proc_header *d = StartWith("bucket_vlisten", "otsbkt0050", {{"M", "vms.shutdown"}, {"M2", "x"}, {"N", "1"}});
  proc_header *n = StartWith("bucket_vboot", "otsbkt0051", {});
  ASSERT_TRUE(d && n);
  std::vector<std::string> want = {Pid(n) + ":booted", Pid(d) + ":" + Pid(n) + "|vms.shutdown|"};
  Run();
  EXPECT_EQ(Log(), want);
}

TEST_F(BucketTest, UserMessagesAndDllRequestsGoToTheirListeners) {
  proc_header *p = initial_process;
  vms_add_mask(p, "vshell.message");
  // The initial process (pid 0 in a shell) takes no message that carries an event.
  vms_send_user_message("a", "b");
  if (p->pid == 0) {
    EXPECT_EQ(p->vms_head, nullptr);
  }
  proc_header *l = StartWith("bucket_vlisten", "otsbkt0060", {{"M", "vshell.message"}, {"M2", "vms.exec.dll"}, {"N", "2"}});
  ASSERT_NE(l, nullptr);
  vms_add_mask(l, "vshell.message");
  vms_add_mask(l, "vms.exec.dll");
  vms_send_user_message("warning", "disk full");
  vms_send_exec_dll("dll request", 4711);  // no such registered process: to every listener
  // Sent by the current process, here the initial one.
  std::vector<std::string> want = {Pid(l) + ":" + Pid(p) + "|warning:disk full|vshell.message",
                                   Pid(l) + ":" + Pid(p) + "|dll request|vms.exec.dll"};
  Run();
  EXPECT_EQ(Log(), want);
}

}  // namespace

namespace {

TEST_F(BucketTest, AMaskProcessLeadsAGroupOfItsOwnAndHasItsMaskWhenAsked) {
  Assemble("bucket_vboot", "otsbkt0070", {});
  std::string text = "svc, otsbkt0070, y\nbad, otsbkt0079, y\n";
  STRM *s = smemopen(text.data(), int32_t(text.size()), "r");
  ASSERT_NE(s, nullptr);
  vms_read_masks(nullptr);  // the installation's (empty) file first
  vms_read_mask_stream(s);
  sclose(s);
  initial_process->window = 7;
  proc_header *np = vms_start_mask_process(vms_read_masks("svc"));
  ASSERT_NE(np, nullptr);
  EXPECT_EQ(initial_process->window, 7);  // cleared only while the process was made
  EXPECT_EQ(np->window, 0);
  EXPECT_EQ(np->pgrp, np->pid);
  EXPECT_NE(np->pgrp_record, nullptr);
  EXPECT_TRUE(vms_has_mask(np, "svc"));
  EXPECT_EQ(vms_read_masks("svc")->started, 1);
  // An object that cannot be loaded starts nothing and leaves the record unstarted.
  EXPECT_EQ(vms_start_mask_process(vms_read_masks("bad")), nullptr);
  EXPECT_EQ(vms_read_masks("bad")->started, 0);
  Run();
  initial_process->window = 0;
}

}  // namespace
