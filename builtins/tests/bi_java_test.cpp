// The Java bridge with a real JVM (openjdk) and our vjvmi.jar and jvm2vvm: the options of the
// start, static method calls (long, double and string arguments, a method that threw, results of
// several processes at once), the queues and their errors, channel events of a shell-side
// listener (buckets put before the install and by a JVM thread), a Java-side listener, the
// queue-size limit against a putting thread, the end of a listening process, and the stop. Without
// a JDK at build time the tests are skipped.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/debug_bits.h"
#include "base/services.h"
#include "builtins/bi_java.h"
#include "builtins/bi_java_vm.h"
#include "builtins/tests/core_fixture.h"
#include "builtins/tests/java_env.h"
#include "tests/captured_log.h"
#include "vm/bi_event.h"
#include "vm/vm_resources.h"

namespace {

using text_test::Call;

std::string &Traced() {
  static std::string t;
  return t;
}

constexpr const char *kCalls = "\"com.vesk.test.Calls\"";
// The queues: the bridge's call queue is 1, its return queue 2, a program's first queue 3.
constexpr int kFirst = 3;

class JavaTest : public core_test::CoreTest {
 protected:
  void SetUp() override {
#ifndef JVM2VVM
    GTEST_SKIP() << "no JDK (javac and jni.h) when the tests were built: the JVM's tests are skipped";
#else
    CoreTest::SetUp();
    vm_event_builtins_install();
    bi_java_install();
    java_test::SetJavaEnvironment();
    unsetenv("JVM_OPTIONS_FILE");
    unsetenv("VSE_CLASSPATH");
    saved_flags_ = vsh_debug_flags;
    vsh_debug_flags |= DBG_JVMI;
    Traced().clear();
    java_trace_writer = [](const char *text) { Traced() += text; };
    saved_off_ = vm_debugger.sys_s_auto_off;
    java_vm_reset_for_test();
#endif
  }
  void TearDown() override {
#ifdef JVM2VVM
    vsh_debug_flags = saved_flags_;
    vm_debugger.sys_s_auto_off = saved_off_;
    CoreTest::TearDown();
#endif
  }
  // Programs of several processes, created in order and run together: every recorded line.
  std::vector<std::string> RunTogether(const std::vector<std::vector<Call>> &programs, const std::string &extras = "") {
    text_test::Lines().clear();
    vm_test::Messages().clear();
    vm_test::AllEnded() = false;
    for (const auto &calls : programs) {
      std::string name = NextName(), error;
      EXPECT_TRUE(objasm_write_file(text_test::Program(calls, extras, core_test::kRecord), vm_test::RunInst().ObjectFile(name),
                                    &error))
          << error;
      EXPECT_NE(create_process(name.c_str(), 1, nullptr, nullptr), nullptr);
    }
    Run(false, 100000);
    return text_test::Lines();
  }
  uint32_t saved_flags_ = 0;
  void (*saved_off_)(const char *, const char *, int, const char *) = nullptr;
};

std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

TEST_F(JavaTest, OptionsOfTheStart) {
  ntv_test::TempDir dir;
  std::string file = dir.file("opts");
  ntv_test::WriteFile(file, "# comment\n\n-Xmx256m\n-Dx=1\n-Dx=1\n-Djava.class.path=/front\n");
  setenv("JVM_OPTIONS_FILE", file.c_str(), 1);
  java_jit_compiler_on = 0;
  java_max_heap_size = 64000000;
  ASSERT_EQ(java_build_options_for_test(), 0);
  std::vector<std::string> o = java_vm_options();
  ASSERT_EQ(o.size(), 5u) << ::testing::PrintToString(o);
  EXPECT_EQ(o[0].rfind("-Djava.library.path=", 0), 0u);
  EXPECT_NE(o[0].find(std::string(al_vse_dir()) + "/shlib"), std::string::npos) << o[0];
  EXPECT_EQ(o[1], std::string("-Djava.class.path=/front:") + VJVMI_JARS);
  EXPECT_EQ(o[2], "-Djava.compiler=NONE");  // the third option
  EXPECT_EQ(o[3], "-Xmx256m");              // the file's heap wins
  EXPECT_EQ(o[4], "-Dx=1");                 // a doubled line passes once
  EXPECT_EQ(java_max_heap_size, 0);
  java_jit_compiler_on = 1;
  java_max_heap_size = 64000000;
  // Without a file: the resources' options; a class path that would pass 8192 bytes is left out.
  java_vm_reset_for_test();
  unsetenv("JVM_OPTIONS_FILE");
  setenv("CLASSPATH", std::string(8200, 'c').c_str(), 1);
  ntv_test::CaptureLog();
  ASSERT_EQ(java_build_options_for_test(), 0);
  ntv_test::StopCapturingLog();
  o = java_vm_options();
  ASSERT_EQ(o.size(), 3u) << ::testing::PrintToString(o);
  EXPECT_EQ(o[1].rfind("-Djava.class.path=", 0), 0u);
  EXPECT_LT(o[1].size(), 8192u);
  EXPECT_EQ(o[2], "-Xmx64000000");
  // The file's class path and a built one that together would pass 8192 bytes: the built one is
  // left out and named in the error.
  java_vm_reset_for_test();
  ntv_test::WriteFile(file, "-Djava.class.path=/front\n");
  setenv("JVM_OPTIONS_FILE", file.c_str(), 1);
  std::string long_path = "/" + std::string(8179, 'c');
  setenv("CLASSPATH", long_path.c_str(), 1);
  ntv_test::CaptureLog();
  ASSERT_EQ(java_build_options_for_test(), 0);
  ntv_test::StopCapturingLog();
  EXPECT_TRUE(ntv_test::LogHolds("Unable to append constructed classpath to /cccc"));
  ASSERT_EQ(java_vm_options().size(), 3u) << ::testing::PrintToString(java_vm_options());
  EXPECT_EQ(java_vm_options()[1], "-Djava.class.path=/front:");
  // A line longer than 8191 characters is left out whole, with the error; the next one passes.
  java_vm_reset_for_test();
  unsetenv("CLASSPATH");
  ntv_test::WriteFile(file, "-Dy=" + std::string(8188, 'y') + "\n-Dz=1\n");
  ntv_test::CaptureLog();
  ASSERT_EQ(java_build_options_for_test(), 0);
  ntv_test::StopCapturingLog();
  EXPECT_TRUE(ntv_test::LogHolds("Line of 8192 characters in " + file + " left out (at most 8191)"))
      << ntv_test::CapturedText();
  EXPECT_EQ(java_vm_options().back(), "-Dz=1");
  EXPECT_EQ(java_vm_options().size(), 4u);
  // A missing options file named by JVM_OPTIONS_FILE: -7, the file named.
  java_vm_reset_for_test();
  setenv("JVM_OPTIONS_FILE", dir.file("none").c_str(), 1);
  ntv_test::CaptureLog();
  EXPECT_EQ(java_build_options_for_test(), -7);
  ntv_test::StopCapturingLog();
  EXPECT_TRUE(ntv_test::LogHolds("JVM_OPTIONS_FILE specified, but can not find " + dir.file("none")))
      << ntv_test::CapturedText();
}

TEST_F(JavaTest, VersionsCompareByThreeNumbers) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {{"1.3.1", "1.4.2", -1}, {"1.4.2_05", "1.4.2", 0}, {"1.4.2-b28", "1.4.2", 0}, {"1.5.0", "1.4.2", 1},
               {"1.4", "1.4.2", -1},   {"17.0.15", "1.4.2", 1},   {"11.0.2", "1.4.2", -1}};
  for (const Case &c : cases) {
    int got = java_version_compare(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " " << c.b;
  }
  // An old version is only a warning; the text ends at a '"'.
  java_report_version("1.3.1");
  java_report_version("17.0.2\"x");
  EXPECT_NE(Traced().find("Warning: got Java version 1.3.1, recommended 1.4.2 or higher\n"), std::string::npos) << Traced();
  EXPECT_NE(Traced().find("\nGot Java version 17.0.2, recommended 1.4.2 or higher\n"), std::string::npos) << Traced();
  ntv_test::CaptureLog();
  EXPECT_EQ(executeStaticJavaMethod(nullptr, "m", "(I)I", 1), -1);
  ntv_test::StopCapturingLog();
  EXPECT_TRUE(ntv_test::LogHolds("Only static void method calls are supported")) << ntv_test::CapturedText();
}

void ShellSignal(int) {}
volatile sig_atomic_t shell_fpe = 0;
void ShellFpe(int) { shell_fpe = 1; }

TEST_F(JavaTest, StaticMethodsRunAndTheStopEndsTheBridge) {
  // The shell's SIGINT handler comes back after the start; SIGSEGV stays the JVM's.
  struct sigaction shell {};
  shell.sa_handler = ShellSignal;
  sigemptyset(&shell.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &shell, nullptr), 0);
  struct sigaction fpe = shell;
  fpe.sa_handler = ShellFpe;
  ASSERT_EQ(sigaction(SIGFPE, &fpe, nullptr), 0);
  ntv_test::TempDir dir;
  ntv_test::WriteFile(dir.file("opts"), "-Dntv.test.value=abcdefghij\n");
  setenv("JVM_OPTIONS_FILE", dir.file("opts").c_str(), 1);
  static std::vector<std::string> booked;
  booked.clear();
  vm_debugger.sys_s_auto_off = [](const char *labels, const char *, int section, const char *text) {
    booked.push_back(std::string(labels) + "|" + std::to_string(section) + "|" + text);
  };
  RunRows({
      {"!times.total", {"[arr]", Quoted(core_test::Words({1, 2, 3}))}},
      {"java.execute.static.method.sync", {kCalls, "\"add\"", "2", "3"}, "5"},
      {"java.execute.static.method.sync", {kCalls, "\"mix\"", "4", "2.5", "\"abc\""}, "304032"},
      {"java.execute.static.method.async", {kCalls, "\"add\"", "-10", "20"}, "10"},
      {"java.execute.static.method.sync", {"\"com/vesk/test/Calls\"", "\"one\""}, "1"},  // a 1 is a result too
      {"java.execute.static.method.sync", {kCalls, "\"boom\""}, "-4"},                   // it threw
      {"java.execute.static.method.sync", {kCalls, "\"missing\""}, "-4"},
      {"java.execute.static.method.sync", {kCalls, "\"sum\"", "[arr]"}, "6"},
      {"java.execute.static.method", {kCalls, "\"nothing\""}, "0"},
      {"java.execute.static.method.sync", {kCalls, "\"add\"", "1", "[flag]"}, "-4"},  // no long, double or string
  }, "symbol arr LONG|ARRAY|EXTERN 3\nsymbol flag BOOLEAN|EXTERN\n");
  EXPECT_EQ(booked.size(), 7u);
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, ShellSignal);
  ASSERT_EQ(sigaction(SIGSEGV, nullptr, &now), 0);
  EXPECT_TRUE((now.sa_flags & SA_SIGINFO) && now.sa_sigaction != nullptr);
  // The shell's SIGFPE handler stays behind the JVM's, which hands it what is not its own.
  ASSERT_EQ(sigaction(SIGFPE, nullptr, &now), 0);
  EXPECT_NE(now.sa_handler, ShellFpe);
  raise(SIGFPE);
  EXPECT_EQ(shell_fpe, 1);
  if (!booked.empty()) EXPECT_EQ(booked[0], "java.execute.static.method|8|java calls");
  EXPECT_NE(Traced().find("JavaVM succesfully started"), std::string::npos) << Traced();
  EXPECT_NE(Traced().find("Got jvm2vvm version 4, suffices!"), std::string::npos);
  // Properties: one not set is the empty text; a value is cut to the buffer.
  char value[8] = "x";
  EXPECT_EQ(getJavaSystemProperty(value, sizeof value, "ntv.never.set"), 0);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(getJavaSystemProperty(value, sizeof value, "ntv.test.value"), 0);  // from the options file
  EXPECT_STREQ(value, "abcdefg");
  java_stop();
  EXPECT_NE(Traced().find("Stop of JavaVM succeeded"), std::string::npos);
  RunRows({{"java.new.queue", {}, "-2"}, {"java.execute.static.method.sync", {kCalls, "\"one\""}, "-2"}});
}

TEST_F(JavaTest, WithoutTheBridgeLibraryEveryJavaUseFails) {
  ntv_test::TempDir empty;
  setenv("VSE_SHLIB", empty.path().c_str(), 1);
  ntv_test::CaptureLog();
  RunRows({
      {"java.new.queue", {}, "-2"},
      {"java.execute.static.method.sync", {kCalls, "\"one\""}, "-2"},
      {"java.lookup.queue", {"1"}, "-1"},
  });
  ntv_test::StopCapturingLog();
  EXPECT_TRUE(ntv_test::LogHolds("Unable to open shared library: jvm2vvm (no execute permissions?)"))
      << ntv_test::CapturedText();
  EXPECT_EQ(Traced().find("Trying to start JavaVM"), Traced().rfind("Trying to start JavaVM"));  // one attempt
}

TEST_F(JavaTest, WithoutTheInterfaceArchiveTheStartFailsOnce) {
  setenv("CLASSPATH", "/nonexistent/vjvmi.jar", 1);
  ntv_test::CaptureLog();
  RunRows({
      {"java.new.queue", {}, "-3"},
      {"java.execute.static.method.sync", {kCalls, "\"one\""}, "-3"},
  });
  ntv_test::StopCapturingLog();
  EXPECT_TRUE(ntv_test::LogHolds("Unable to load class: com.vesk.veskvm.DispatchMethodListener")) << ntv_test::CapturedText();
  EXPECT_TRUE(ntv_test::LogHolds("Unable to start the JavaVM - JVMI not available!")) << ntv_test::CapturedText();
  EXPECT_EQ(Traced().find("Trying to start JavaVM"), Traced().rfind("Trying to start JavaVM"));  // one attempt
  java_stop();  // nothing left to stop
}

TEST_F(JavaTest, QueuesPutTakeAndPeek) {
  std::string q = std::to_string(kFirst), h1023(1023, 'h'), h1024(1024, 'h');
  RunRows({
      {"java.new.queue", {}, q},
      {"java.put.bucket", {q, "\"hello\"", "0", "\"hd\""}, "0"},  // a header alone: an empty body
      {"java.put.bucket", {q, "\"x\"", "0"}, "-6"},               // nothing at all
      {"java.put.bucket", {q, "\"abcdefgh\"", "20", "\"h2\""}, "0"},  // the size cut to the data
      {"java.put.bucket", {q, "\"x\"", "1", Quoted(h1024)}, "-7"},
      {"java.put.bucket", {"99", "\"x\"", "1"}, "-4"},
      {"java.lookup.queue", {q, "@h:S20"}, "0|hd"},
      {"java.get.bucket", {q, "@b:S10", "10", "@h"}, "0||hd"},
      {"java.lookup.queue", {q}, "8"},
      {"java.get.bucket", {q, "@b", "3", "@h"}, "3|abc|h2"},  // the rest of the bucket is gone
      {"java.get.bucket", {q, "@b", "10"}, "-4|abc"},
      {"java.lookup.queue", {q}, "-4"},
      {"java.get.bucket", {"99", "@b", "10"}, "-1|abc"},
      {"java.lookup.queue", {"99"}, "-1"},
      {"java.get.bucket", {q, "@n", "4"}, "-2|0"},  // the buffer is no string
      // Through the bridge from a JVM thread: 1023 characters of header pass, 1024 do not.
      {"java.execute.static.method.sync", {kCalls, "\"headers\"", q}, "-4"},
      {"java.lookup.queue", {q, "@g:S1100"}, "1|" + h1023},
      {"java.destroy.queue", {"99"}, "-4"},
      {"java.destroy.queue", {"1"}, "-5"},  // the bridge's own call queue
      {"java.destroy.queue", {q}, "0"},
      {"java.lookup.queue", {q}, "-1"},
      {"java.install.listener", {q}, "-4"},
      {"java.uninstall.listener", {q}, "-4"},
  });
}

TEST_F(JavaTest, AListenerGetsAChannelEventPerBucketInOrder) {
  std::string q = std::to_string(kFirst), r = std::to_string(kFirst + 1);
  RunRows({
      {"java.new.queue", {}, q},
      {"java.put.bucket", {q, "\"abc\"", "3"}, "0"},
      {"java.put.bucket", {q, "\"abcde\"", "5"}, "0"},
      {"java.put.bucket", {q, "\"abcdefg\"", "7"}, "0"},
      {"java.install.listener", {q}, "0"},
      {"java.install.listener", {q, "0"}, "0"},  // a second install changes nothing
      {"next.event", {"[ev]"}, "37"},
      {"!times.on", {"[ev]"}, "[37,0,3,3,0]"},
      {"next.event", {"[ev]"}, "37"},
      {"!times.on", {"[ev]"}, "[37,0,3,5,0]"},
      {"next.event", {"[ev]"}, "37"},
      {"!times.on", {"[ev]"}, "[37,0,3,7,0]"},
      // A JVM thread's buckets, announced as they come.
      {"java.execute.static.method", {kCalls, "\"putFromThread\"", q, "\"21\""}, "0"},
      {"next.event", {"[ev]"}, "37"},
      {"!times.on", {"[ev]"}, "[37,0,3,2,0]"},
      {"next.event", {"[ev]"}, "37"},
      {"!times.on", {"[ev]"}, "[37,0,3,1,0]"},
      // A Java-side listener: what it takes comes back on a second queue.
      {"java.new.queue", {}, r},
      {"java.execute.static.method.sync", {kCalls, "\"echo\"", r, q}, "0"},
      {"java.install.listener", {r}, "-5"},  // it has a listener in Java
      {"java.put.bucket", {r, "\"ping\"", "4", "\"p1\""}, "0"},
      {"next.event", {"[ev]"}, "37"},
      {"!times.on", {"[ev]"}, "[37,0,3,4,0]"},
      {"java.uninstall.listener", {r}, "-5"},
      {"java.uninstall.listener", {q}, "0"},
      {"java.uninstall.listener", {q}, "-5"},
      // The buckets were announced and are still there: 3 + 5 + 7, 2 + 1 and the echo.
      {"java.get.bucket", {q, "@b:S10", "10"}, "3|abc"},
      {"java.get.bucket", {q, "@b", "10"}, "5|abcde"},
      {"java.get.bucket", {q, "@b", "10"}, "7|abcdefg"},
      {"java.get.bucket", {q, "@c:S10", "10", "@h:S10"}, "2|aa|t0"},
      {"java.get.bucket", {q, "@d:S10", "10", "@h"}, "1|b|t1"},
      {"java.get.bucket", {q, "@f:S10", "10", "@h"}, "4|ping|echo:p1"},
  }, "symbol ev LONG|ARRAY|EXTERN 5\n");
}

TEST_F(JavaTest, ResultsOfSeveralProcessesWakeEachOfThem) {
  // Both results arrive while both processes sleep; a third keeps running meanwhile.
  std::vector<std::string> lines = RunTogether({
      {{"java.execute.static.method.async", {kCalls, "\"later\"", "500", "11"}, ""}},
      {{"java.execute.static.method.sync", {kCalls, "\"later\"", "500", "22"}, ""}},
      {{"java.execute.static.method.async", {kCalls, "\"later\"", "100", "33"}, ""},
       {"java.execute.static.method.async", {kCalls, "\"add\"", "40", "4"}, ""}},
  });
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"11", "22", "33", "44"})) << AllMessages();
}

TEST_F(JavaTest, AWaitingProcessDoesNotHoldTheOthers) {
  // Two processes wait at a gate in Java that only a third one opens: the shell runs the third
  // while they sleep, and the two results that then come together wake both.
  std::vector<std::string> lines = RunTogether({
      {{"java.execute.static.method.sync", {kCalls, "\"waitAtGate\""}, ""}},
      {{"java.execute.static.method.async", {kCalls, "\"waitAtGate\""}, ""}},
      {{"java.execute.static.method.async", {kCalls, "\"add\"", "40", "4"}, ""},
       {"java.execute.static.method", {kCalls, "\"open\""}, ""}},
  });
  ASSERT_EQ(lines.size(), 4u) << AllMessages();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), (std::vector<std::string>{"44", "0"}));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), (std::vector<std::string>{"7", "7"}));
}

TEST_F(JavaTest, TheEndOfAListenerEndsItsQueuesByTheFlag) {
  // A makes queues 3, 4 and 5 and listens to 4; B, while A waits, listens to 3 (flag 1) and 5
  // (flag 0) and ends: 3 goes with it although A made it, 5 lives on without a listener.
  std::vector<std::string> lines = RunTogether({
      {{"java.new.queue", {}, ""},
       {"java.new.queue", {}, ""},
       {"java.new.queue", {}, ""},
       {"java.install.listener", {"4", "0"}, ""},
       {"java.execute.static.method.async", {kCalls, "\"later\"", "1500", "0"}, ""},
       {"java.lookup.queue", {"3"}, ""},
       {"java.lookup.queue", {"5"}, ""},
       {"java.install.listener", {"5"}, ""}},
      {{"java.execute.static.method.async", {kCalls, "\"later\"", "300", "0"}, ""},
       {"java.uninstall.listener", {"4"}, ""},
       {"java.install.listener", {"3"}, ""},
       {"java.install.listener", {"5", "0"}, ""},
       {"java.destroy.queue", {"4"}, ""}},
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"3", "4", "5", "0", "0", "-5", "0", "0", "-5", "0", "-1", "-4", "0"}))
      << AllMessages() << Traced();
  EXPECT_EQ(java_queue_count(), 2);  // A's end took 4 and 5
}

// The queue-size limit: a putting thread (as a JVM thread puts) waits at the third bucket of a
// queue of size 2 until the 4GL program takes one; the shell's own put finds the queue full.
int PutThreeFromAThread(int) {
  int32_t q = get_lval(bi_arg(1));
  std::atomic<int> done{0};
  std::thread putter([&] {
    for (int i = 0; i < 3; ++i) {
      char data[2] = {char('a' + i), 0};
      if (java_test_put(q, data, 1, nullptr) == 0) ++done;
    }
  });
  for (int i = 0; i < 3000 && done < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int before = done;
  char b[4];
  int got = java_test_get(q, b, sizeof b, nullptr);
  putter.join();
  EXPECT_EQ(java_test_put(q, "z", 1, nullptr), -6);  // full, on the shell's own thread: no wait
  result_lval(before * 100 + got * 10 + done);
  return BI_DONE;
}

TEST_F(JavaTest, AFullQueueHoldsAPuttingThreadUntilABucketIsTaken) {
  builtin_install("times.lines", PutThreeFromAThread);
  java_queue_size = 500;
  std::string q = std::to_string(kFirst);
  RunRows({{"java.new.queue", {}, q}});
  EXPECT_EQ(java_queue_size, 128);
  EXPECT_NE(Traced().find("Setting java_queue_size from 500 to maximum value of 128"), std::string::npos);
  java_queue_size = 2;
  RunRows({
      {"java.new.queue", {}, std::to_string(kFirst + 1)},
      {"times.lines", {std::to_string(kFirst + 1)}, "213"},  // two in, the third waits; one taken, three put
      {"java.put.bucket", {std::to_string(kFirst + 1), "\"z\"", "1"}, "-1"},  // full: the shell does not wait
      {"java.get.bucket", {std::to_string(kFirst + 1), "@b:S4", "4"}, "1|b"},
      {"java.put.bucket", {std::to_string(kFirst + 1), "\"z\"", "1"}, "0"},
  });
  java_queue_size = 0;
  RunRows({{"java.new.queue", {}, std::to_string(kFirst + 2)}});
  EXPECT_NE(Traced().find("No limitation on max messages for queue 5!"), std::string::npos);
  java_queue_size = -1;
}
}  // namespace
