// Crash handlers and signals: the 8-slot table, the fault filter on a real SIGSEGV (handlers,
// stack trace block, dump, exit -1), core_dumped on SIGTERM (outside the handler, served by the
// input multiplexer; a second SIGTERM before that ends the process), a second fault inside the filter,
// MINIDUMP_TYPE, the exception names and the 100-frame limit of the stack trace.
#include "base/al_crash.h"
#include "base/al_perf.h"
#include "base/al_perf_int.h"
#include "base/os/os_shm.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_path.h"
#include "base/al_user.h"
#include "base/al_crash_dump.h"
#include "base/ipc_input.h"
#include "tests/test_util.h"

namespace {

// Drives the crash path mostly in child processes that fault or signal themselves, while the
// parent judges the exit status, a marker file and the child's log. The children cannot hand back
// variables, so everything they prove goes through files under this directory or through the
// status. The suite creates the directory and points the environment at it before the first case,
// and each case starts without a marker. The last tests need no child and check exception names
// and the stack trace in the test process itself.
ntv_test::TempDir *dir = nullptr;
std::string Marker() { return dir->file("marker"); }

// Appending makes repeated runs visible: a second call would leave two lines, so comparing the
// file with one "ran" line proves a single run.
void AppendMarker(void *) {
  int fd = open(Marker().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  write(fd, "ran\n", 4);
  close(fd);
}
int calls = 0;
void Count(void *) { ++calls; }
// Adds 10 where Count adds 1, so the sum shows how often each of them ran.
void Count2(void *) { calls += 10; }

class CrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new ntv_test::TempDir;
    mkdir(dir->file("log").c_str(), 0755);
    mkdir(dir->file("tmp").c_str(), 0755);
    setenv("VSE", dir->path().c_str(), 1);
    setenv("VSE_TMP", dir->file("tmp").c_str(), 1);
    unsetenv("VSE_LOG");
    setenv("VSE_USER", "tester", 1);
    setenv("USE_LOGFILE", "1", 1);  // the cases read log files, not this platform's event log
    al_set_vse_dir(dir->path().c_str());
    al_init_user(0);
    // The process id keeps test runs at the same time from counting in each other's mapping.
    perf_name = "Global\\VESK_PERFORMANCE_DATA.crash." + std::to_string(getpid());
    al_perf::use_mapping(perf_name.c_str());  // the crash path counts in a mapping of this run
  }
  static void TearDownTestSuite() {
    os_shm_unlink(perf_name.c_str());
    delete dir;
  }
  static inline std::string perf_name;
  void SetUp() override { unlink(Marker().c_str()); }
  // Runs fn in a child whose log is "<dir>/log/<prog>.log"; returns the exit status.
  static int Child(const char *prog, int (*fn)(void *)) {
    return ntv_test::RunInChild(fn, const_cast<char *>(prog));
  }
  static std::string Log(const char *prog) { return ntv_test::ReadFile(dir->file("log/") + prog + ".log"); }
};

TEST_F(CrashTest, TableHoldsEightAndRemovalFreesASlot) {
  AlCrashHandler fns[8];
  for (int i = 0; i < 8; ++i) {
    // The same function may fill several slots: four of each are registered here, so one pass over
    // the table adds 4 + 40 = 44.
    fns[i] = i % 2 ? Count : Count2;
    ASSERT_EQ(al_add_crash_handler(fns[i]), 0);
  }
  EXPECT_EQ(al_add_crash_handler(AppendMarker), 1);
  calls = 0;
  al_run_crash_handlers();
  EXPECT_EQ(calls, 4 * 1 + 4 * 10);
  EXPECT_EQ(al_remove_crash_handler(AppendMarker), 1);
  // One removal must make room for the handler that was refused above.
  EXPECT_EQ(al_remove_crash_handler(Count), 0);
  EXPECT_EQ(al_add_crash_handler(AppendMarker), 0);
  // Results are not checked here, because one Count has already been removed.
  for (int i = 0; i < 8; ++i) al_remove_crash_handler(fns[i]);
  al_remove_crash_handler(AppendMarker);
  calls = 0;
  al_run_crash_handlers();
  EXPECT_EQ(calls, 0);
}

// A real access violation: a store into a page without access.
void Fault() {
  void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int *>(page) = 1;
}

void FaultAgain(void *) { Fault(); }

int SegvChild(void *prog) {
  log_set_progname(static_cast<const char *>(prog), LOG_FILE, 1, 1);
  // With a core size limit of zero no core file can be written, which leads to the "Can't write
  // Minidump" line the test looks for.
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  al_add_crash_handler(AppendMarker);
  al_install_fault_filter();
  Fault();
  // Reached only if the fault did not end the process; status 0 then fails the test.
  return 0;
}

TEST_F(CrashTest, SegvRunsHandlersWritesTheTraceAndExitsMinusOne) {
  // An exit status keeps 8 bits, so exit(-1) arrives as 255.
  EXPECT_EQ(Child("segv", SegvChild), 255);
  EXPECT_EQ(ntv_test::ReadFile(Marker()), "ran\n");
  std::string log = Log("segv");
  EXPECT_NE(log.find("Stack trace"), std::string::npos) << log;
  EXPECT_NE(log.find("Exception C0000005 (Access violation)"), std::string::npos) << log;
  EXPECT_NE(log.find("Can't write Minidump " + dir->file("tmp/segv.")), std::string::npos) << log;
  EXPECT_NE(log.find("0x"), std::string::npos);
}

int TermChild(void *prog) {
  log_set_progname(static_cast<const char *>(prog), LOG_FILE, 1, 1);
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  al_add_crash_handler(AppendMarker);
  al_install_fault_filter();
  al_catch_signal(SIGTERM);
  // The test still expects the core_dumped line in the log after this call.
  log_suppress();
  // The logged line names the working directory, so it is set to a known one. Statuses 3 and 4
  // tell a failed setup and a handler that ran too early from the expected 255.
  if (chdir(dir->path().c_str()) != 0) return 3;
  kill(getpid(), SIGTERM);
  // The handler only noted the signal: nothing of the last words ran inside it.
  if (access(Marker().c_str(), F_OK) == 0) return 4;
  // The noted signal is served in here and ends the process, so the return below means failure.
  IpcHandleInput(5 * 1000000);
  return 0;
}

int TermTwiceChild(void *prog) {
  log_set_progname(static_cast<const char *>(prog), LOG_FILE, 1, 1);
  al_add_crash_handler(AppendMarker);
  al_catch_signal(SIGTERM);
  kill(getpid(), SIGTERM);
  // The first signal is still unserved, as nothing has handled input in between; this one must end
  // the process at once.
  kill(getpid(), SIGTERM);
  return 0;
}

TEST_F(CrashTest, TermIsLoggedWithTheDirectoryAndEndsThroughTheFilter) {
  EXPECT_EQ(Child("term", TermChild), 255);
  EXPECT_EQ(ntv_test::ReadFile(Marker()), "ran\n");  // once, although both paths run them
  std::string log = Log("term");
  EXPECT_NE(log.find("core_dumped() signal 15 cwd: '" + dir->path() + "'"), std::string::npos) << log;
  EXPECT_NE(log.find("CORE DUMPED"), std::string::npos);
  EXPECT_NE(log.find("Stack trace"), std::string::npos);
}

TEST_F(CrashTest, TermAgainBeforeItIsServedEndsTheProcess) {
  // 128 plus the signal number stands for death by that signal, here 143, as opposed to an exit
  // through the filter. The missing marker shows that no handler ran.
  EXPECT_EQ(Child("term2", TermTwiceChild), 128 + SIGTERM);
  EXPECT_NE(access(Marker().c_str(), F_OK), 0);
}

int SecondFaultChild(void *prog) {
  log_set_progname(static_cast<const char *>(prog), LOG_FILE, 1, 1);
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  // The handler itself faults, so the second fault happens while the filter is at work on the
  // first.
  al_add_crash_handler(FaultAgain);
  al_install_fault_filter();
  raise(SIGSEGV);
  return 0;
}

TEST_F(CrashTest, SecondFaultInsideTheFilterIsNotHandledAgain) {
  EXPECT_EQ(Child("again", SecondFaultChild), 128 + SIGSEGV);
  // The handler faulted before the exception line was written, so the log must not contain one.
  EXPECT_EQ(Log("again").find("Exception"), std::string::npos);
}

int CoreChild(void *prog) {
  log_set_progname(static_cast<const char *>(prog), LOG_FILE, 1, 1);
  // 64 MiB for both limits. The test checks first that the hard limit allows this much, since
  // raising it would need privileges.
  struct rlimit some = {64 << 20, 64 << 20};
  if (setrlimit(RLIMIT_CORE, &some) != 0) return 3;
  al_install_fault_filter();
  raise(SIGBUS);
  return 0;
}

TEST_F(CrashTest, DumpIsTheCoreFileUnderTheDumpName) {
  std::string pattern = ntv_test::ReadFile("/proc/sys/kernel/core_pattern");
  // Goes on only if the kernel writes a plain file named core... into the working directory; a
  // pattern that pipes to a program starts with '|', and one with a slash puts the file elsewhere.
  if (pattern.rfind("core", 0) != 0 || pattern.find('/') != std::string::npos) GTEST_SKIP() << "core_pattern " << pattern;
  struct rlimit rl;
  if (getrlimit(RLIMIT_CORE, &rl) != 0 || rl.rlim_max < (64 << 20)) GTEST_SKIP() << "core files are not allowed here";
  EXPECT_EQ(Child("core", CoreChild), 255);
  std::string log = Log("core");
  size_t at = log.find("Minidump saved at " + dir->file("tmp/core."));
  ASSERT_NE(at, std::string::npos) << log;
  // "Minidump saved at " is 18 characters long; the name runs from there to the next blank or
  // newline.
  std::string name = log.substr(at + 18, log.find_first_of(" \n", at + 18) - at - 18);
  struct stat st;
  EXPECT_EQ(stat(name.c_str(), &st), 0) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".dmp");
  unlink(name.c_str());
}

int DumpTypeChild(void *text) {
  setenv("MINIDUMP_TYPE", static_cast<const char *>(text), 1);
  al_install_fault_filter();
  // The type travels back as the exit status, which has room for values up to 255; 0x12 arrives as
  // 18.
  return int(al_crash_dump_type());
}

TEST_F(CrashTest, MinidumpTypeFromTheEnvironment) {
  EXPECT_EQ(al_crash_dump_type(), 3u);
  EXPECT_EQ(ntv_test::RunInChild(DumpTypeChild, const_cast<char *>("0x12")), 0x12);
  // Text that is not a number gives 0, not the default of 3.
  EXPECT_EQ(ntv_test::RunInChild(DumpTypeChild, const_cast<char *>("twelve")), 0);
}

// The crash path counts itself in counters 8 and 9 of object 0 before the handlers run.
TEST_F(CrashTest, HandlersCountTheCrash) {
  AlPerfCounter *refs[2] = {al_perf_counter(8, 0), al_perf_counter(9, 0)};
  ASSERT_NE(refs[0], nullptr);
  ASSERT_NE(refs[1], nullptr);
  // The counters may already have counted something, so the test compares with the values before
  // the call.
  int32_t before[2] = {*refs[0]->value, *refs[1]->value};
  al_run_crash_handlers();
  for (int i = 0; i < 2; i++) {
    // A counter of another type is expected to stay at 0 rather than rise.
    if (refs[i]->type == 2)
      EXPECT_EQ(*refs[i]->value, before[i] + 1) << i;
    else
      EXPECT_EQ(*refs[i]->value, 0) << i;
    al_perf_release(refs[i]);
  }
}

TEST(ExceptionNameTest, TableThenSystemTextThenUnknown) {
  siginfo_t info = {};
  info.si_code = FPE_INTDIV;
  AlFaultRecord fpe = {SIGFPE, &info, nullptr};
  // Without signal details the code has to come from the signal number alone.
  AlFaultRecord segv = {SIGSEGV, nullptr, nullptr};
  AlFaultRecord term = {SIGTERM, nullptr, nullptr};
  EXPECT_STREQ(al_exception_name(al_exception_code(&segv)), "Access violation");
  EXPECT_STREQ(al_exception_name(al_exception_code(&fpe)), "Integer divide by zero");
  EXPECT_STREQ(al_exception_name(EXCEPTION_INVALID_HANDLE), "Invalid handle");
  EXPECT_STREQ(al_exception_name(al_exception_code(&term)), strsignal(SIGTERM));
  EXPECT_STREQ(al_exception_name(0x12345678), "Unknown error");
}

int Recurse(int depth) {
  if (depth == 0) {
    AlFaultRecord r = {0, nullptr, nullptr};
    al_write_stack_trace_and_dump(&r, 0);
    return 0;
  }
  // The addition after the call and the volatile variable keep this from becoming a tail call,
  // which could fold the frames into one. A depth of 150 gives 151 frames, well over the limit of
  // 100.
  volatile int keep = Recurse(depth - 1);
  return keep + 1;
}

TEST(StackTraceTest, DeepStackIsCutAfterOneHundredFrames) {
  // Sends the trace to standard output, where the test can capture it and count the lines starting
  // with "0x".
  setenv("Pelmo_Global_Trigger_StackTrace_To_Stdout", "1", 1);
  testing::internal::CaptureStdout();
  Recurse(150);
  std::string out = testing::internal::GetCapturedStdout();
  unsetenv("Pelmo_Global_Trigger_StackTrace_To_Stdout");
  int frames = 0;
  for (const std::string &line : ntv_test::SplitLines(out))
    if (line.rfind("0x", 0) == 0) ++frames;
  EXPECT_EQ(frames, 100);
  EXPECT_EQ(out.rfind("************* Stack Trace **************\n", 0), 0u);
  EXPECT_NE(out.find("********** End of Stack Trace **********\n\n"), std::string::npos);
}

}  // namespace
