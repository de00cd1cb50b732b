// The compress program: options, help and version texts, exit codes, the .Z file rules, the
// overwrite question on a terminal, bad input, and removal of the output on SIGINT and SIGSEGV.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>

#include <cstring>
#include <fstream>

#include "compress/tests/compress_util.h"

namespace {

using namespace compress_test;
using ::testing::HasSubstr;
using ntv_test::ReadFile;
using ntv_test::WriteFile;

// Runs the built compress program as a child process in temporary directories and checks its exit
// status, its messages and the files it leaves behind. Plain runs go through Compress;
// RunOnTerminal puts the child on a pseudo-terminal and answers its questions; Interrupt holds the
// child on a FIFO so that a signal arrives at a known point. Test cases mostly sit in tables, each
// row giving arguments or input bytes and the expected result. The usage text is repeated from the
// program and compared exactly, so a change there must be made here too.
constexpr const char *kUsage = "Usage: compress [-b maxbits] [-cCdDfhuvV] [file ...]\n";

// Leaves "src" behind in `dir`, since -c keeps its input; a second call with the same directory
// overwrites it.
std::string CompressedText(const ntv_test::TempDir &dir, const std::string &data) {
  WriteFile(dir.file("src"), data);
  return Compress({"-c", "src"}, dir.path()).out;
}

TEST(CompressCli, HelpAndVersion) {
  ntv_test::TempDir dir;
  Result help = Compress({"-h"}, dir.path());
  EXPECT_EQ(help.status, 0);
  auto lines = ntv_test::SplitLines(help.err);
  // Guards against a run that prints the usage line alone, which would pass the prefix check
  // below.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(help.err.substr(0, std::strlen(kUsage)), kUsage);
  // The start, two section joins and the last line are compared rather than the whole text, so the
  // wording of the options in between is not pinned.
  EXPECT_THAT(help.err, HasSubstr("\nInputs:\n-b:\t\tParameter limits the max number of bits/code.\n"));
  EXPECT_THAT(help.err, HasSubstr("-vV:\t\tVersion information\n\nfile ...:\tFiles to be compressed. If none "
                                  "specified, stdin is used.\n\nOutputs:\n"));
  EXPECT_TRUE(help.err.ends_with("\t\tor stdout if stdin used as input or -c flag specified\n"));

  // The version ends the parsing: the named file is left alone.
  WriteFile(dir.file("f"), "data");
  Result version = Compress({"-V", "f"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.err, HasSubstr("Product version "));
  EXPECT_THAT(version.err, HasSubstr("Port number     "));
  EXPECT_FALSE(Exists(dir.file("f.Z")));
}

// An unknown letter fails the run even after a valid one in the same group, as in -cx. The program
// prints its error text, a newline and the usage; "Missing maxbits" has two newlines because its
// text already ends in one.
TEST(CompressCli, OptionErrors) {
  ntv_test::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"-x"}, "Unknown flag: 'x'; \n"},
      {{"-cx", "f"}, "Unknown flag: 'x'; \n"},
      {{"-b"}, "Missing maxbits\n\n"},
  };
  for (const auto &c : cases) {
    Result r = Compress(c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    // Equality, not a substring, so further output on standard error fails the test.
    EXPECT_EQ(r.err, std::string(c.message) + kUsage);
  }
}

TEST(CompressCli, CompressAndExpandInPlace) {
  ntv_test::TempDir dir;
  std::string data = Text(50000, 3);
  WriteFile(dir.file("f"), data);
  // The mode and times are set to fixed values, so matching ones on f.Z show that they were copied
  // from the input and not taken from the umask or the clock.
  chmod(dir.file("f").c_str(), 0640);
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  utimensat(AT_FDCWD, dir.file("f").c_str(), times, 0);

  // -u asks for the statistics line matched below.
  Result r = Compress({"-u", "f"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::MatchesRegex("f: Compression: [0-9]+\\.[0-9][0-9]% -- replaced with f\\.Z\n"));
  EXPECT_FALSE(Exists(dir.file("f")));
  struct stat st;
  ASSERT_EQ(stat(dir.file("f.Z").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);

  // Expanding "f" reads f.Z and writes f.
  r = Compress({"-d", "f"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.file("f")), data);
  EXPECT_FALSE(Exists(dir.file("f.Z")));

  // -c keeps the input and writes standard output; standard input alone works the same way.
  r = Compress({"-c", "f"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Exists(dir.file("f")));
  Result piped = Compress({}, dir.path(), dir.file("f"));
  EXPECT_EQ(piped.status, 0);
  // EXPECT_TRUE on the comparison keeps a failure from printing two binary streams.
  EXPECT_TRUE(piped.out == r.out);
  WriteFile(dir.file("g.Z"), r.out);
  EXPECT_EQ(Compress({"-dc", "g.Z"}, dir.path()).out, data);
  EXPECT_TRUE(Exists(dir.file("g.Z")));
}

// The third header byte holds the code width in its low bits, plus 0x80 for block compress. So
// 0x90 is 0x80 + 16 and -b12 gives 0x8C; a width of 20 is lowered to 16 and 4 is raised to 9
// (0x89). -C clears the top bit, leaving 0x10.
TEST(CompressCli, WidthsAndModesInTheHeader) {
  ntv_test::TempDir dir;
  WriteFile(dir.file("f"), Text(30000, 4));
  struct Case {
    std::vector<std::string> args;
    unsigned char flags;
  } cases[] = {
      {{"-c", "f"}, 0x90},        {{"-c", "-b12", "f"}, 0x8C}, {{"-c", "-b", "20", "f"}, 0x90},
      {{"-c", "-b4", "f"}, 0x89}, {{"-cC", "f"}, 0x10},
  };
  for (const auto &c : cases) {
    Result r = Compress(c.args, dir.path());
    // ASSERT, because out[2] is read below.
    ASSERT_GE(r.out.size(), 3u);
    EXPECT_EQ(r.out.substr(0, 2), "\x1F\x9D");
    EXPECT_EQ(uint8_t(r.out[2]), c.flags) << c.args[1];
    WriteFile(dir.file("h.Z"), r.out);
    EXPECT_EQ(Compress({"-dc", "h.Z"}, dir.path()).out, ReadFile(dir.file("f")));
  }
  // -n writes and reads a bare code stream.
  Result raw = Compress({"-cn", "-b13", "f"}, dir.path());
  WriteFile(dir.file("r.Z"), raw.out);
  // The header takes three bytes, so offset 3 of the bare stream lines up with offset 6 of the
  // full one. The first three bytes of the bare stream are left to the round trip below.
  EXPECT_EQ(raw.out.substr(3), Compress({"-c", "-b13", "f"}, dir.path()).out.substr(6));
  // -b13 has to be given again, as a bare stream has no header to carry the width.
  EXPECT_EQ(Compress({"-dcn", "-b13", "r.Z"}, dir.path()).out, ReadFile(dir.file("f")));
}

// Three bytes cannot shrink, since the .Z header alone takes three. Without -f the run ends with
// status 2 and keeps the file; with -f the larger output replaces it.
TEST(CompressCli, NotSmallerAndForce) {
  ntv_test::TempDir dir;
  WriteFile(dir.file("f"), RandomBytes(3, 1));
  Result r = Compress({"-u", "f"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr(" -- file unchanged\n"));
  EXPECT_TRUE(Exists(dir.file("f")));
  EXPECT_FALSE(Exists(dir.file("f.Z")));

  r = Compress({"-f", "f"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(Exists(dir.file("f")));
  EXPECT_GT(ReadFile(dir.file("f.Z")).size(), 3u);
}

TEST(CompressCli, FileRules) {
  ntv_test::TempDir dir;
  WriteFile(dir.file("a.z"), "already");
  WriteFile(dir.file("b"), "plain");
  // Gives the file a second name. Replacing one name by a .Z file would leave the other behind, so
  // the program refuses with status 13, even under -f.
  link(dir.file("b").c_str(), dir.file("b2").c_str());
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *message;
  } cases[] = {
      {{"a.z"}, 3, "a.z already has .Z suffix -- no change\n"},
      {{"-d", "missing"}, 5, "Could not open missing.Z\n"},
      {{"nofile"}, 5, "Could not open nofile\n"},
      {{"${NO_SUCH_VARIABLE_HERE}/x"}, 5, "Unable to expand ${NO_SUCH_VARIABLE_HERE}/x\n"},
      {{"-f", "b"}, 13, ""},
  };
  for (const auto &c : cases) {
    Result r = Compress(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  // The linked file keeps its name; no output is left.
  EXPECT_TRUE(Exists(dir.file("b")));
  EXPECT_FALSE(Exists(dir.file("b.Z")));
  // The quotes are part of the argument, and the program itself removes them, as the message
  // shows. The options come after the file name and still take effect.
  Result quoted = Compress({"\"b2\"", "-uf"}, dir.path());
  EXPECT_EQ(quoted.status, 13);
  EXPECT_THAT(quoted.err, HasSubstr("b2:  -- has 1 other links: unchanged\n"));

  // The list stops at the first file that fails.
  WriteFile(dir.file("c"), Text(20000, 1));
  WriteFile(dir.file("d"), Text(20000, 2));
  // "c" is done before "a.z" fails with 3, and "d" is not reached, so its source is still there.
  EXPECT_EQ(Compress({"c", "a.z", "d"}, dir.path()).status, 3);
  EXPECT_TRUE(Exists(dir.file("c.Z")));
  EXPECT_TRUE(Exists(dir.file("d")));
}

TEST(CompressCli, ExistingOutputWithoutTerminal) {
  ntv_test::TempDir dir;
  WriteFile(dir.file("f"), Text(20000, 5));
  WriteFile(dir.file("f.Z"), "old");
  // Standard input is not a terminal (here: closed input): notice, then overwrite.
  Result r = Compress({"f"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // The notice has no newline because on a terminal the question continues the same line.
  EXPECT_EQ(r.err, "f.Z already exists;");
  EXPECT_NE(ReadFile(dir.file("f.Z")), "old");
}

// Runs compress on a terminal, answering each question with the next of `answers`; an empty
// answer ends the input. Returns the exit status and the terminal's text.
std::pair<int, std::string> RunOnTerminal(const std::vector<std::string> &args, const std::string &cwd,
                                          std::vector<std::string> answers) {
  int master = -1;
  const std::string bin = COMPRESS_BIN;
  // Built before the fork, so the child has only to change directory and exec.
  auto argv = Argv(bin, args);
  ntv_test::TempDir logs;
  // The child gets the terminal as standard input, output and error, so isatty holds there and the
  // messages arrive on `master`.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    PrepareChildEnv(logs.path());
    // _exit keeps the child from running the test program's exit handlers; 126 and 127 tell a
    // failed chdir from a failed exec.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string text;
  size_t asked = 0;
  for (;;) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;  // safety net only: a hung child fails the test
    char buf[512];
    ssize_t n = read(master, buf, sizeof buf);
    // On Linux the read fails with EIO once the child has closed its side of the terminal, so an
    // error here also means the end.
    if (n <= 0) break;
    text.append(buf, size_t(n));
    size_t questions = 0;
    // The whole text is searched again after each read, because a question may arrive split over
    // two reads.
    for (size_t at = 0; (at = text.find("(y or n)? ", at)) != std::string::npos; at++) questions++;
    while (asked < questions && asked < answers.size()) {
      const std::string &a = answers[asked++];
      // Byte 4 is Ctrl-D, which at the start of a line makes the child's read return 0, the end of
      // input.
      std::string keys = a.empty() ? "\x04" : a + "\n";
      if (write(master, keys.data(), keys.size()) < 0) break;
    }
  }
  int status = 0;
  // A result of 0 means the child is still running, as after the poll timeout; it is killed and
  // reaped, and the status becomes 128 + 9 = 137.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

// The first letter decides, so "yes" counts as y and the rest of the line is dropped. Another
// letter brings the question again, hence two questions for "x", "y". A kept file gives status 10.
TEST(CompressCli, OverwriteQuestionOnTerminal) {
  struct Case {
    std::vector<std::string> answers;
    int status;
    bool overwritten;
    size_t questions;
  } cases[] = {
      {{"yes"}, 0, true, 1}, {{"Y"}, 0, true, 1}, {{"no"}, 10, false, 1},
      {{"N"}, 10, false, 1}, {{"x", "y"}, 0, true, 2}, {{""}, 10, false, 1},  // end of input: kept
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answers[0]);
    ntv_test::TempDir dir;
    WriteFile(dir.file("f"), Text(20000, 6));
    WriteFile(dir.file("f.Z"), "old");
    auto [status, text] = RunOnTerminal({"f"}, dir.path(), c.answers);
    EXPECT_EQ(status, c.status) << text;
    EXPECT_THAT(text, HasSubstr("f.Z already exists; do you wish to overwrite f.Z (y or n)? "));
    size_t questions = 0;
    for (size_t at = 0; (at = text.find("(y or n)? ", at)) != std::string::npos; at++) questions++;
    EXPECT_EQ(questions, c.questions);
    EXPECT_EQ(ReadFile(dir.file("f.Z")) != "old", c.overwritten);
    // The source goes away exactly when the output was written.
    EXPECT_EQ(Exists(dir.file("f")), !c.overwritten);
  }
  // -f, -c and -D ask nothing.
  for (std::string opt : {"-f", "-c", "-D"}) {
    ntv_test::TempDir dir;
    WriteFile(dir.file("f"), Text(20000, 6));
    WriteFile(dir.file("f.Z"), "old");
    auto [status, text] = RunOnTerminal({opt, "f"}, dir.path(), {});
    // Only the absence of the notice is checked, since the three options differ in what they do
    // with the files.
    EXPECT_EQ(text.find("already exists"), std::string::npos) << opt;
  }
}

TEST(CompressCli, BadInputLeavesNoOutput) {
  ntv_test::TempDir dir;
  std::string good = CompressedText(dir, Text(40000, 8));
  // A code that the table does not have yet: 'a' (97), then 300 while the next free code is 257.
  std::string beyond = "\x1F\x9D\x90";
  // Two nine-bit codes, the first in the low bits: 97 + 300 * 512 = 0x25861, stored low byte first
  // as 61 58 02.
  uint32_t bits = 97 | (300u << 9);
  for (int i = 0; i < 3; i++) beyond += char(bits >> (8 * i));
  // "narrow" and "wide" change only the width in the header, to 8 and 17, just outside the 9 to 16
  // that can be read. "cut" loses its last three bytes, so the fault shows only after output has
  // begun.
  struct Case {
    const char *name;
    std::string bytes;
    int status;
    std::string message;
  } cases[] = {
      {"magic", "\x1F\x8B\x08 not ours", 8, "magic.Z: not in compressed format\n"},
      {"empty", "", 8, "empty.Z: not in compressed format\n"},
      {"narrow", std::string("\x1F\x9D\x88", 3) + good.substr(3), 8, "narrow.Z: not in compressed format\n"},
      {"wide", std::string("\x1F\x9D\x91", 3) + good.substr(3), 9,
       "wide.Z: compressed with 17 bits, can only handle 16 bits\n"},
      {"cut", good.substr(0, good.size() - 3), 14, "cut.Z: corrupt input\n"},
      {"beyond", beyond, 14, "beyond.Z: corrupt input\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.file(std::string(c.name) + ".Z"), c.bytes);
    Result r = Compress({"-d", c.name}, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_FALSE(Exists(dir.file(c.name)));
    // The input must survive a failed expansion, or the user's only copy would be lost.
    EXPECT_TRUE(Exists(dir.file(std::string(c.name) + ".Z")));
  }
}

// True once process `pid` catches SIGINT (its handler is installed).
bool CatchesSigint(pid_t pid) {
  // The SigCgt line is a hexadecimal mask of caught signals in which signal n has bit n - 1;
  // SIGINT is 2, so its bit is 0x2.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1));
  // Also the result when the process is gone and the file cannot be read; callers check separately
  // that it is alive.
  return false;
}

// Starts compress on a FIFO "in" (or "in.Z" when expanding) in `dir`; feeds it `head`, waits
// for the output file to appear (when `output` is given), then sends `sig`.
Result Interrupt(const ntv_test::TempDir &dir, std::vector<std::string> args, const std::string &fifo,
                 const std::string &head, const char *output, int sig) {
  mkfifo(dir.file(fifo).c_str(), 0600);
  // The child's standard error goes to a directory apart from `dir`, which holds just the files
  // under test.
  ntv_test::TempDir io;
  const std::string bin = COMPRESS_BIN;
  auto argv = Argv(bin, args);
  pid_t pid = fork();
  if (pid == 0) {
    PrepareChildEnv(io.path());
    int e = open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(e, 2);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The child stays blocked on the FIFO, so these waits end unless it fails to start.
  int status = 0;
  bool reaped = false;
  // Once waitpid has returned the pid it must not be asked again, so `reaped` remembers it and
  // `status` keeps the result.
  auto alive = [&] { return !reaped && !(reaped = waitpid(pid, &status, WNOHANG) == pid); };
  while (!CatchesSigint(pid) && alive()) usleep(1000);
  int w = -1;
  if (output) {
    // Opening a FIFO for writing blocks until the child opens it for reading.
    w = open(dir.file(fifo).c_str(), O_WRONLY);
    if (w < 0 || write(w, head.data(), head.size()) < 0) ADD_FAILURE() << "cannot feed the FIFO";
    while (!Exists(dir.file(output)) && alive()) usleep(1000);
  }
  // A reaped pid may already belong to another process, so it gets no signal.
  if (!reaped) {
    kill(pid, sig);
    waitpid(pid, &status, 0);
  }
  // Closed only after the child has ended: an earlier close would be the end of input, and the
  // child could finish before the signal.
  if (w >= 0) close(w);
  // Death by an uncaught SIGINT would give 130, so a status of 11 shows that the handler ran.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "", ReadFile(io.file("err"))};
}

TEST(CompressCli, InterruptRemovesThePartialOutput) {
  {
    ntv_test::TempDir dir;
    Result r = Interrupt(dir, {"in"}, "in", Text(100000, 9), "in.Z", SIGINT);
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.err, "file in.Z will be removed\n");
    EXPECT_FALSE(Exists(dir.file("in.Z")));
  }
  {
    ntv_test::TempDir dir;
    std::string z = CompressedText(dir, Text(100000, 9));
    // Half of a valid stream lets the child create its output and then wait for more, so the
    // signal finds a partial file.
    Result r = Interrupt(dir, {"-d", "in"}, "in.Z", z.substr(0, z.size() / 2), "in", SIGINT);
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.err, "file in will be removed\n");
    EXPECT_FALSE(Exists(dir.file("in")));
  }
  {
    // Nothing open yet (the input FIFO has no writer): no message.
    ntv_test::TempDir dir;
    // With no output name given the FIFO is not opened for writing, so the child waits in its own
    // open and has no output to remove.
    Result r = Interrupt(dir, {"in"}, "in", "", nullptr, SIGINT);
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.err, "");
  }
  {
    ntv_test::TempDir dir;
    std::string z = CompressedText(dir, Text(100000, 9));
    // The crash handler names the input as corrupt only while expanding, hence -d here and a
    // different message from the SIGINT case.
    Result r = Interrupt(dir, {"-d", "in"}, "in.Z", z.substr(0, z.size() / 2), "in", SIGSEGV);
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.err, "uncompress: corrupt input, file in will be removed\n");
    EXPECT_FALSE(Exists(dir.file("in")));
  }
}

}  // namespace
