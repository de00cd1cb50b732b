// Logging: block frames and line prefixes, destinations and kinds, suppression, the trigger
// command, TSS texts in the log, and blocks of several processes sharing one log file.
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_path.h"
#include "base/al_tz.h"
#include "base/al_user.h"
#include "base/os/os.h"
#include "base/os/os_eventlog.h"
#include "tests/test_util.h"

using ntv_test::ReadFile;
using ntv_test::SplitLines;
using ntv_test::TempDir;

namespace {

// Unanchored regular expression for the date, time and UTC offset that begin a prefixed line. It
// checks the shape alone, so the tests add their own anchors and compare the date or offset
// separately.
const std::string kPrefix = R"(\d{4}-\d\d-\d\d\[\d\d:\d\d:\d\d\(UTC[+-]\d\d:\d\d\)\]:)";

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start returns paths under log/, so this directory has to exist before a test opens its log.
    mkdir(dir_.file("log").c_str(), 0755);
    setenv("VSE", dir_.path().c_str(), 1);
    // An inherited VSE_LOG would send the log somewhere other than the path Start returns.
    // UnopenableLogDropsFileDestination sets it for exactly that effect.
    unsetenv("VSE_LOG");
    setenv("VSE_USER", "tester", 1);
    setenv("USE_LOGFILE", "1", 1);  // log files, not this platform's default, the event log
    al_set_vse_dir(dir_.path().c_str());
    al_init_user(0);
    // Puts the retry time back for each test, because BusyLockIsRetriedThenReported lowers it to
    // 20 and then 200 for the whole process.
    log_set_lock_retry_ms_for_test(1000);
  }
  void TearDown() override {
    // The hook and the suppression belong to the process, not to the fixture. They are undone here
    // so that a test that stops at a failed assertion does not pass them on to the next one.
    log_set_message_hook(nullptr);
    log_resume();
  }
  // Sets logging up for a program of its own, so that each test has its own log file.
  std::string Start(const char *prog, uint32_t mask = LOG_FILE) {
    // The program name decides the file name: Start("two") makes the log <dir>/log/two.log.
    // Calling it again with another name moves the logging to another file.
    log_set_progname(prog, mask, 1, 1);
    return dir_.file("log/") + prog + ".log";
  }
  TempDir dir_;
};

TEST_F(LogTest, ErrorBlockIsFramedAndEveryLinePrefixed) {
  std::string path = Start("frame");
  log_first_block_reset_for_test();  // the process's first block, though other cases logged before
  // The block reports errno as it was at the call, so it is cleared here for the "Errno 0" line
  // expected below.
  errno = 0;
  ASSERT_EQ(Log_mesg("src.c", 12, "kw", 0, "hello %d\n", 5), LOG_WRITTEN);
  auto lines = SplitLines(ReadFile(path));
  ASSERT_EQ(lines.size(), 9u) << ReadFile(path);
  // The first block of a process opens with a truly empty line, without a prefix. That is why the
  // loop starts at 1 and lines[i] ends up in bodies[i - 1].
  EXPECT_EQ(lines[0], "");
  std::regex e("^" + kPrefix + "E:tester: (.*)$");
  std::vector<std::string> bodies;
  for (size_t i = 1; i < lines.size(); i++) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, e)) << lines[i];
    bodies.push_back(m[1]);
  }
  EXPECT_EQ(bodies[0], "******* S T A R T of Error message *******");
  EXPECT_EQ(bodies[1], "Log message called from src.c: #12 keyword: kw");
  // The pid is known exactly. Pset, host and port depend on the machine, so they are matched by
  // shape.
  EXPECT_TRUE(std::regex_match(bodies[2], std::regex("Pid " + std::to_string(getpid()) + " Pset .*@.*:\\d+")));
  EXPECT_EQ(bodies[3], "user_type S language 2 user_name tester tty CON:s");
  EXPECT_EQ(bodies[4], "Errno 0 vdb_errno 0");
  EXPECT_EQ(bodies[5], "Windows error 0 (Success)");
  EXPECT_EQ(bodies[6], "Log_mesg: hello 5");  // the trailing newline is dropped, so the end line follows
  EXPECT_EQ(bodies[7], "******* E N D of Error message *******");
}

// Checks that the flags choose both the word in the frame and the letter after the prefix, and
// that a warning wins when the warning and information flags are both set.
TEST_F(LogTest, KindsChooseFrameAndLetter) {
  struct Case {
    uint32_t flags;
    const char *word;
    char letter;
  } cases[] = {{0, "Error", 'E'}, {LOG_WARNING, "Warning", 'W'}, {LOG_INFO, "Information", 'I'},
               {LOG_WARNING | LOG_INFO, "Warning", 'W'}};
  for (const Case &c : cases) {
    // The flag value becomes part of the program name, so each case reads a file that holds just
    // its own block.
    std::string path = Start(("kind" + std::to_string(c.flags)).c_str());
    Log_mesg("s", 1, "k", c.flags, "x");
    std::string text = ReadFile(path);
    EXPECT_NE(text.find(std::string(":") + c.letter + ":tester: ******* S T A R T of " + c.word + " message"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("******* E N D of ") + c.word + " message *******\n"), std::string::npos);
  }
}

TEST_F(LogTest, SecondBlockStartsWithPrefixOnlyLineAndInnerNewlineSplits) {
  std::string path = Start("two");
  Log_mesg("s", 1, "k", 0, "first");
  Log_mesg("s", 2, "k", 0, "a\nb");
  auto lines = SplitLines(ReadFile(path));
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_TRUE(std::regex_match(lines[9], std::regex("^" + kPrefix + "E:tester: $")));
  EXPECT_TRUE(std::regex_match(lines[16], std::regex("^" + kPrefix + "E:tester: Log_mesg: a$")));
  EXPECT_TRUE(std::regex_match(lines[17], std::regex("^" + kPrefix + "E:tester: b$")));
}

// The offset is shown with the sign of a POSIX TZ string, positive to the west: EST5 lies five
// hours behind UTC and gives +05:00, while a zone five and a half hours ahead gives -05:30.
TEST_F(LogTest, PrefixShowsOffsetWestOfUtc) {
  struct Case {
    const char *tz;
    const char *shown;
  } cases[] = {{"EST5", "(UTC+05:00)"}, {"<+0530>-5:30", "(UTC-05:30)"}, {"UTC0", "(UTC+00:00)"}};
  for (const Case &c : cases) {
    al_settz(c.tz);
    std::string path = Start("tz");
    Log_mesg("s", 1, "k", 0, "x");
    EXPECT_NE(ReadFile(path).find(c.shown), std::string::npos) << c.tz;
    // The cases share the program name "tz". Removing the file keeps an earlier case's offset out
    // of the next search.
    unlink(path.c_str());
  }
  // The time zone holds for the whole process, so later tests get UTC back.
  al_settz("UTC0");
}

TEST_F(LogTest, PrefixShowsTodaysDate) {
  al_settz("UTC0");
  std::string path = Start("date");
  std::time_t now = std::time(nullptr);
  Log_mesg("s", 1, "k", 0, "x");
  char today[16];
  // The opening bracket ties the match to the line prefix, where the date is followed directly by
  // the time. The 10 characters of the date, the bracket and the zero fit into the 16 bytes.
  std::strftime(today, sizeof today, "%Y-%m-%d[", std::gmtime(&now));
  EXPECT_NE(ReadFile(path).find(today), std::string::npos) << ReadFile(path);
  unlink(path.c_str());
}

// Holds the last message given to Hook. It is global because the hook is a plain function that
// gets nothing but the text.
std::string hooked;
void Hook(const char *m) { hooked = m; }

TEST_F(LogTest, DestinationsFollowTheMask) {
  std::string path = Start("dest");
  testing::internal::CaptureStderr();
  Log_mesg("s", 1, "k", LOG_STDERR, "to stderr");  // not in the mask: nowhere
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadFile(path), "");

  log_set_message_hook(Hook);
  Log_mesg("s", 1, "k", LOG_HOOK, "via hook");  // no destination bits: the whole mask
  EXPECT_EQ(hooked, "via hook");
  EXPECT_NE(ReadFile(path).find("Log_mesg: via hook"), std::string::npos);

  // The same LOG_STDERR flag that went nowhere above now has its bit in the mask, so the message
  // comes out.
  log_set_mask(LOG_FILE | LOG_STDERR);
  testing::internal::CaptureStderr();
  errno = 2;
  Log_mesg("s", 1, "k", LOG_STDERR | LOG_ERRNO, "with errno");
  EXPECT_EQ(errno, 2);  // kept for the caller
  errno = 0;
  Log_mesg("s", 1, "k", LOG_STDERR | LOG_ERRNO, "without");
  // LOG_ERRNO adds the error number and its text when errno is not zero. With errno 0 the line
  // ends after the message.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dest: with errno - error 2 (No such file or directory)\ndest: without\n");
}

// A block built of pieces (a driver's message) ends its line on the consoles too: the next line
// the process writes there is a line of its own.
TEST_F(LogTest, APieceByPieceBlockEndsItsLineOnTheConsole) {
  std::string path = Start("pieces", LOG_FILE | LOG_STDERR);
  testing::internal::CaptureStderr();
  Log_mesg_header("Message", 0, "s", 1);
  Log_mesg_cont("\ndbs_errno = %d, ", 606);
  Log_mesg_cont("Flushed at %s : #%d.", "dbs_refint", 170);
  Log_mesg_trailer();
  Log_mesg("s", 2, "k", LOG_STDERR, "next");
  Log_mesg_header("Message", 0, "s", 3);
  Log_mesg_cont("ended\n");
  Log_mesg_trailer();
  // Pieces reach the console as they are, without the program name. The trailer adds a newline
  // after "#170." because that piece has none, and adds no second one after "ended\n".
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\ndbs_errno = 606, Flushed at dbs_refint : #170.\npieces: next\nended\n");
  EXPECT_NE(ReadFile(path).find("Flushed at dbs_refint : #170."), std::string::npos);
}

// The log is created readable by the group at most: another local user cannot append a forged
// entry (a user of the installation's group can read it).
TEST_F(LogTest, ANewLogIsWritableByItsOwnerOnly) {
  std::string path = Start("modes");
  Log_mesg("s", 1, "k", 0, "first");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The octal mask 0137 covers the owner's execute bit, the group's write and execute bits and all
  // bits of others. Modes up to 0640 therefore pass.
  EXPECT_EQ(st.st_mode & 0137, 0u) << std::oct << (st.st_mode & 0777);
  std::string why;
  // Opens the temporary directory to other users, so that a refusal below comes from the mode of
  // the log file and not from a directory on the way to it.
  chmod(dir_.path().c_str(), 0755);
  int status = ntv_test::AsOtherUser("echo forged >> '" + path + "'", &why);
  // A negative status means the command could not be run as another user at all, which says
  // nothing about the log, so the test is skipped with the reason.
  if (status < 0) GTEST_SKIP() << why;
  EXPECT_NE(status, 0);
  EXPECT_EQ(ReadFile(path).find("forged"), std::string::npos);
}

TEST_F(LogTest, SuppressedLogWritesNothingUnlessAllLogsEnabled) {
  std::string path = Start("supp", LOG_FILE | LOG_STDERR);
  log_suppress();
  testing::internal::CaptureStderr();
  // Flags of 0 address the whole mask, here the file and stderr, so the two checks below cover
  // both destinations.
  Log_mesg("s", 1, "k", 0, "hidden");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadFile(path), "");
  log_resume();
  Log_mesg("s", 1, "k", LOG_FILE, "shown");
  EXPECT_NE(ReadFile(path).find("Log_mesg: shown"), std::string::npos);
}

TEST_F(LogTest, EnableAllLogsLocksSuppressionOff) {
  // Final for the process, so in a child of its own.
  std::string path = Start("alllogs");
  EXPECT_EQ(ntv_test::RunInChild(
                [](void *) {
                  // The order matters: the setting comes first, and the log_suppress after it must
                  // then have no effect.
                  log_set_enable_all_logs(1);
                  log_suppress();
                  Log_mesg("s", 1, "k", 0, "still shown");
                  return 0;
                },
                nullptr),
            0);
  // The child wrote to the log that Start opened before it was created, so the parent finds the
  // block in the same file.
  EXPECT_NE(ReadFile(path).find("Log_mesg: still shown"), std::string::npos);
}

TEST_F(LogTest, ExtendedCharacterThatCannotBeShownIsWrittenInHex) {
  std::string path = Start("tss");
  // The byte 9b and the three bytes after it form one group, written as a single hex number. The
  // lone e9 at the end starts no group and passes through unchanged.
  Log_mesg("s", 1, "k", 0, "a\x9b\x81\x82\x83z \xe9");
  EXPECT_NE(ReadFile(path).find("Log_mesg: a[0x9b818283]z \xe9"), std::string::npos) << ReadFile(path);
  char out[LOG_TEXT_MAX];
  // Here the text ends inside a group: after 9b and 81 comes the terminating zero, which is
  // written as 00 and ends the group early.
  ConvertTssLogString(out, "x\x9b\x81");
  EXPECT_STREQ(out, "x[0x9b8100]");
}

TEST_F(LogTest, PercentInsideExtendedCharacterIsNotAFormat) {
  std::string path = Start("pct");
  // The group is 9b 25 25 73, taken from the format before it is expanded. Expanding first would
  // turn the two percent signs into one and change the group; the %s after the space still
  // receives "v".
  Log_mesg("s", 1, "k", 0, "\x9b%%s %s", "v");
  EXPECT_NE(ReadFile(path).find("Log_mesg: [0x9b252573] v"), std::string::npos) << ReadFile(path);
}

TEST_F(LogTest, TriggerCommandGetsElevenSeparateArguments) {
  std::string out = dir_.file("args");
  std::string script = dir_.file("hook.sh");
  // The script prints each argument in brackets on a line of its own, so an argument that had been
  // split at a space would show up as additional lines.
  ntv_test::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " + out + "\n");
  chmod(script.c_str(), 0755);
  Start("trig");
  log_set_errorhook(script.c_str());
  Log_mesg("my src", 7, "key word", 0, "msg; touch %s $(x)", dir_.file("pwned").c_str());
  // The trigger command stays set for the process, so it is removed before later tests log.
  // Reading the output straight away relies on the command having ended when Log_mesg returns.
  log_set_errorhook(nullptr);
  auto args = SplitLines(ReadFile(out));
  ASSERT_EQ(args.size(), 11u);
  EXPECT_EQ(args[0], "[trig]");
  EXPECT_EQ(args[1], "[my src]");
  EXPECT_EQ(args[2], "[7]");
  EXPECT_EQ(args[3], "[key word]");
  EXPECT_EQ(args[4], "[tester]");
  EXPECT_EQ(args[5], "[0]");
  EXPECT_EQ(args[6], "[" + std::to_string(getpid()) + "]");
  EXPECT_EQ(args[10], "[msg; touch " + dir_.file("pwned") + " $(x)]");
  // Had a shell parsed the message, the text after the semicolon would have run touch and created
  // this file.
  EXPECT_NE(access(dir_.file("pwned").c_str(), F_OK), 0);
}

// Blocks of several processes appended to one file stay whole.
TEST_F(LogTest, ConcurrentProcessesNeverInterleaveBlocks) {
  std::string path = Start("multi");
  constexpr int kProcs = 4, kBlocks = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; p++) {
    pid_t pid = fork();
    if (pid == 0) {
      log_set_progname("multi", LOG_FILE, 1, 1);  // a log file description of its own
      for (int b = 0; b < kBlocks; b++) {
        Log_mesg_header("k", 0, "s", b);
        for (int i = 0; i < 5; i++) Log_mesg_cont("proc %d block %d piece %d\n", p, b, i);
        Log_mesg_trailer();
      }
      // Leaves the child without running destructors or the rest of the test program, which belong
      // to the parent and its temporary directory.
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) waitpid(k, nullptr, 0);
  auto lines = SplitLines(ReadFile(path));
  // State of the scan: cur is -1 outside a block, -2 after a start line while no piece has been
  // seen, and otherwise the number of the process that owns the block. The first piece fixes cur
  // and curblock, and the later ones have to agree.
  int blocks = 0, cur = -1, curblock = -1, pieces = 0;
  std::regex piece("proc (\\d) block (\\d+) piece (\\d)$");
  for (const auto &l : lines) {
    if (l.find("S T A R T") != std::string::npos) {
      ASSERT_EQ(cur, -1) << "block started inside another";
      cur = -2;
      pieces = 0;
    } else if (l.find("E N D") != std::string::npos) {
      ASSERT_EQ(pieces, 5);
      cur = -1;
      blocks++;
    } else if (std::smatch m; std::regex_search(l, m, piece)) {
      int p = std::stoi(m[1]), b = std::stoi(m[2]);
      if (cur == -2) {
        cur = p;
        curblock = b;
      }
      ASSERT_EQ(p, cur);
      ASSERT_EQ(b, curblock);
      // Compares before it counts, so the pieces of a block must come as 0, 1, 2, 3, 4, and the
      // end line must then find a count of 5.
      ASSERT_EQ(std::stoi(m[3]), pieces++);
    }
  }
  EXPECT_EQ(blocks, kProcs * kBlocks);
}

// A block written while another process keeps the lock is not reported as a clean success.
TEST_F(LogTest, BusyLockIsRetriedThenReported) {
  std::string path = Start("busy");
  log_set_lock_retry_ms_for_test(20);
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Mode 2 takes the lock and mode 0 further down releases it. The lock is held through a
  // descriptor of the test's own, so it stands in the logger's way even within one process.
  ASSERT_EQ(os_lock_range(fd, 2, 0, 0, false), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Log_mesg("s", 1, "k", 0, "unlocked"), LOG_WRITTEN_UNLOCKED);
  // The warning reaches stderr although the mask names just the log file.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: log file may be in disarray\n");
  EXPECT_NE(ReadFile(path).find("Log_mesg: unlocked"), std::string::npos);
  os_lock_range(fd, 0, 0, 0, false);

  close(fd);

  // A holder in another process that lets go within the retries: the block waits for it.
  log_set_lock_retry_ms_for_test(200);
  // The child writes to this pipe once it holds the lock. The parent's read blocks until then, so
  // its block cannot be written before the lock is taken.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int cfd = open(path.c_str(), O_RDWR);
    os_lock_range(cfd, 2, 0, 0, false);
    (void)!write(ready[1], "x", 1);
    // Holds the lock for 300 ms, longer than one retry pause of 200 ms, so the parent succeeds
    // only if it tries more than once.
    usleep(300000);
    _exit(0);  // the lock goes with the child's file description
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(Log_mesg("s", 1, "k", 0, "locked"), LOG_WRITTEN);
  waitpid(pid, nullptr, 0);
}

TEST_F(LogTest, FatalIsLoggedWithItsKeywordAndEndsWithOne) {
  std::string path = Start("fatal");
  // The call runs in a child process because it ends the program. The empty pattern accepts
  // whatever is printed on stderr, and the log file is checked afterwards from the parent.
  EXPECT_EXIT(al_fatal_exit("f.c", 3, "gone %s", "now"), ::testing::ExitedWithCode(1), "");
  std::string text = ReadFile(path);
  EXPECT_NE(text.find("Log message called from f.c: #3 keyword: Fatal"), std::string::npos);
  EXPECT_NE(text.find("Log_mesg: gone now"), std::string::npos);
}

TEST_F(LogTest, UnopenableLogDropsFileDestination) {
  setenv("VSE_LOG", dir_.file("missing/dir").c_str(), 1);
  log_set_progname("nolog", LOG_FILE, 1, 1);
  // When the file cannot be opened, its bit leaves the mask. The message below then has no
  // destination left, and that still counts as written.
  EXPECT_EQ(log_mask() & LOG_FILE, 0u);
  EXPECT_EQ(Log_mesg("s", 1, "k", 0, "nowhere"), LOG_WRITTEN);
  unsetenv("VSE_LOG");
}

// Collects the captured event texts. The capture callback has no captures of its own, so it
// reaches the list through this function.
std::vector<std::string> &Events() {
  static std::vector<std::string> e;
  return e;
}

// (Last: the blocks it writes would no longer be the program's first for the tests above.)
// The mode follows USE_LOGFILE: log files when it begins with '1', else the event log (syslog,
// here captured), this platform's default; a block goes to one of the two, never to both.
TEST_F(LogTest, UseLogfileChoosesLogFilesOrTheEventLog) {
  struct Case {
    const char *value;  // null: unset
    bool files;
  } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"", false}, {"1yes", true}, {" 1", false}};
  OsEventCapture saved = os_eventlog_set_capture(
      [](const char *, int, int, int, const char *text) { Events().push_back(text); });
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? std::string("USE_LOGFILE=\"") + c.value + "\"" : "USE_LOGFILE unset");
    if (c.value) setenv("USE_LOGFILE", c.value, 1);
    else unsetenv("USE_LOGFILE");
    Events().clear();
    // The name uses n before the increment and the message uses it after: the first case logs as
    // mode0 with the text "which way 1".
    std::string prog = "mode" + std::to_string(n++);
    std::string path = Start(prog.c_str());
    EXPECT_EQ(log_event_mode(), c.files ? 0 : 1);
    Log_mesg("src.c", 7, "kw", 0, "which way %d", n);
    std::string text = "which way " + std::to_string(n);
    EXPECT_EQ(ReadFile(path).find(text) != std::string::npos, c.files);
    bool evented = false;
    for (const std::string &e : Events()) evented = evented || e.find(text) != std::string::npos;
    EXPECT_EQ(evented, !c.files);
  }
  os_eventlog_set_capture(saved);
  setenv("USE_LOGFILE", "1", 1);
  log_set_event_mode(0);
}

}  // namespace
