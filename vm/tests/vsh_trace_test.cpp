// The shell's trace output: the exact trace-line format with and without log tag, time stamps
// and a current process; the 'J' lines; the line hooks; vsh_logf's cut at 16384 bytes; the log's
// error context; the version output and the version items.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <unistd.h>

#include "base/services.h"
#include "tests/test_util.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_seams.h"
#include "vm/vsh_exit.h"
#include "vm/vsh_state.h"
#include "vm/vsh_trace.h"

namespace {

// Standard error into a file while the function runs; returns what was written.
template <typename F>
std::string CaptureStderr(F fn) {
  ntv_test::TempDir dir;
  std::string path = dir.file("err");
  // Text still buffered for the real standard error has to leave before descriptor 2 is
  // redirected, or it would end up in the captured file.
  std::fflush(stderr);
  int saved = dup(2);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  // Descriptor 2 keeps the file open on its own after dup2, so the extra descriptor can go.
  close(fd);
  fn();
  // Flushed while descriptor 2 still points at the file; after the restore, buffered text would
  // miss the capture.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return ntv_test::ReadFile(path);
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole table is copied, so a test may replace single entries and TearDown puts them all
    // back.
    saved_ = vm_process_services;
    log_tag[0] = 0;
    option_flags = 0;
  }
  void TearDown() override {
    vm_process_services = saved_;
    log_tag[0] = 0;
    option_flags = 0;
    // The hooks and the query function are global and outlive a test, so they are reset here to
    // keep one case from affecting the next.
    set_log_line_hooks(nullptr, nullptr);
    vm_sql.query_text = [] { return static_cast<const char *>(nullptr); };
  }
  // The line counter as a trace line shows it, padded with zeros to seven digits: 42 gives
  // "0000042".
  static std::string Counter(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%07d", n);
    return b;
  }
  VmProcessServices saved_;
};

TEST_F(TraceTest, LineFormat) {
  // The count read beforehand is the number the next line carries; the lines after it carry n + 1
  // and n + 2.
  int n = vsh_trace_line_count();
  // Without a log tag both the tag and the process id field stay empty, which leaves the three
  // colons; with no current 4GL process the last field is -1 in five places.
  EXPECT_EQ(CaptureStderr([] { vsh_trace_line("vsh", "hello\n"); }), "vsh:" + Counter(n) + ":::(-0001):hello\n");

  std::strcpy(log_tag, "tag1");
  char pid[16];
  std::snprintf(pid, sizeof pid, "%05d", int(getpid()));
  vm_process_services.current_pid = [] { return int32_t(7); };
  EXPECT_EQ(CaptureStderr([] { vsh_trace_line("X", "text"); }),
            "X:" + Counter(n + 1) + ":tag1:" + pid + ":(00007):text");
  // Lines of the Java bridge carry no 4GL pid.
  EXPECT_EQ(CaptureStderr([] { vsh_trace_line("JVM", "j"); }), "JVM:" + Counter(n + 2) + ":tag1:" + pid + ":(-0001):j");

  log_tag[0] = 0;
  // The time stamp gets a field of its own right after the counter. The 4GL pid is still 7 from
  // the function set above.
  option_flags = VSH_OPT_LOGTIME;
  std::string line = CaptureStderr([] { vsh_trace_line("T", "t\n"); });
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(T:\d{7}:\d{4}-\d\d-\d\d\[\d\d:\d\d:\d\d\.\d{3}\]:::\(00007\):t\n)")))
      << line;
}

int before_calls = 0, after_calls = 0, errno_seen_after = 0;

TEST_F(TraceTest, HooksAndErrnoAroundEveryLine) {
  before_calls = after_calls = errno_seen_after = 0;  // counted afresh when the case runs again
  // The before-hook spoils errno on purpose: an after-hook that sees 42 and not 99 shows that the
  // caller's value was put back in between.
  set_log_line_hooks([] { before_calls++; errno = 99; }, [] { after_calls++; errno_seen_after = errno; });
  CaptureStderr([] {
    errno = 42;
    vsh_trace_line("a", "1\n");
    vsh_logf("%d\n", 2);
  });
  EXPECT_EQ(before_calls, 2);
  EXPECT_EQ(after_calls, 2);
  EXPECT_EQ(errno_seen_after, 42);  // restored before the after-hook
}

TEST_F(TraceTest, LogfCutsTextsOf16384BytesOrMore) {
  // One byte too many: with its terminating zero, a text of 16384 bytes needs 16385. The notice
  // comes first on a line of its own, then the first 16383 bytes.
  std::string exact(16384, 'a');
  std::string out = CaptureStderr([&] { vsh_logf("%s", exact.c_str()); });
  auto lines = ntv_test::SplitLines(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(":(-0001):The next message is truncated"), std::string::npos);
  // The prefix ends with the bracketed 4GL pid and a colon, so the message starts two characters
  // after the ")".
  std::string tail = lines[1].substr(lines[1].find("):") + 2);
  EXPECT_EQ(tail, std::string(16383, 'a'));

  // The longest text that still passes whole, without the notice.
  std::string fits(16383, 'b');
  out = CaptureStderr([&] { vsh_logf("%s", fits.c_str()); });
  EXPECT_EQ(out.find("truncated"), std::string::npos);
  EXPECT_NE(out.find(fits), std::string::npos);
}

TEST_F(TraceTest, BaseHookWritesTraceLines) {
  vsh_install_trace_hooks();
  ASSERT_NE(vsh_log_line, nullptr);
  std::string out = CaptureStderr([] { vsh_log_line("from base\n"); });
  EXPECT_TRUE(out.rfind("al:", 0) == 0) << out;
  EXPECT_NE(out.find(":(-0001):from base\n"), std::string::npos);
}

VmProcessInfo fake;
bool fake_current(VmProcessInfo *out) {
  *out = fake;
  return true;
}

TEST_F(TraceTest, ErrorContext) {
  char buf[512];
  error_context(buf, sizeof buf);
  EXPECT_STREQ(buf, "");  // no process but the initial one

  vm_process_services.current = fake_current;
  // An empty name and a null one both read as "unknown", and the query line appears only when
  // there is a query text.
  struct Case {
    const char *session, *object;
    int company;
    const char *query, *want;
  } cases[] = {
      {"tccom1100m000", "otccom1100", 812, nullptr,
       "session: \"tccom1100m000\";object: \"otccom1100\"; company number: 812\n"},
      {"", "", 0, nullptr, "session: \"unknown\";object: \"unknown\"; company number: 0\n"},
      {"s", nullptr, 1, "select x from y",
       "session: \"s\";object: \"unknown\"; company number: 1\nquery: \"select x from y\"\n"},
  };
  for (const Case &c : cases) {
    fake = {};
    fake.session = c.session;
    fake.object = c.object;
    fake.company = c.company;
    // Static, so that the lambda below can read it without a capture.
    static const char *query;
    query = c.query;
    vm_sql.query_text = [] { return query; };
    error_context(buf, sizeof buf);
    EXPECT_STREQ(buf, c.want);
  }
  // A small buffer holds a cut text, never more.
  char small[10];
  // Ten bytes hold the nine characters of "session: " and the terminating zero.
  error_context(small, sizeof small);
  EXPECT_STREQ(small, "session: ");
}

TEST_F(TraceTest, VersionItems) {
  struct Case {
    int item;
    const char *want;  // null: no text
  } cases[] = {{0, "QX.620"}, {1, nullptr}, {2, nullptr}, {3, "Intel"}, {4, "Win32"}, {5, nullptr}, {6, nullptr},
               {7, nullptr}, {8, "6.2a"},   {12, "6.2.0.0"}, {13, "6.2.0.0"}, {15, nullptr}, {-1, nullptr}};
  for (const Case &c : cases) {
    const char *t = vsh_port_version_item(c.item);
    if (c.want)
      EXPECT_STREQ(t, c.want) << c.item;
    else
      EXPECT_EQ(t, nullptr) << c.item;
  }
  // For items 9, 10, 11 and 14 only the form or the presence of a text is checked, not an exact
  // value.
  EXPECT_TRUE(std::regex_match(vsh_port_version_item(9), std::regex(R"(\d\.\d)")));
  EXPECT_STRNE(vsh_port_version_item(10), "");
  EXPECT_STRNE(vsh_port_version_item(11), "");
  EXPECT_EQ(std::string(vsh_port_version_item(14)).rfind("release build: ", 0), 0u);
  vsh_install_trace_hooks();
  // Once the hooks are installed, the base function gets its texts from the shell: item 1 has none
  // and falls back to the caller's default, item 3 does not.
  EXPECT_STREQ(port_version_item(1, "unknown"), "unknown");
  EXPECT_STREQ(port_version_item(3, "unknown"), "Intel");
}

TEST_F(TraceTest, ConfigSpecOnlyForPrint) {
  const char *records[] = {"@(#)vers: first", "@(#)vers: #hidden", "short", "@(#)vers: last", nullptr};
  ntv_test::TempDir dir;
  // Runs once with the given CONFIGSPEC, or with it unset for null. Opening with "w" empties the
  // file of the previous run, and closing it before the read writes out the buffered text.
  auto run = [&](const char *value) {
    if (value)
      setenv("CONFIGSPEC", value, 1);
    else
      unsetenv("CONFIGSPEC");
    FILE *f = std::fopen(dir.file("out").c_str(), "w");
    print_configspec(records, f);
    std::fclose(f);
    return ntv_test::ReadFile(dir.file("out"));
  };
  std::string dashes(55, '-');
  // The ten characters "@(#)vers: " are dropped from a record. The two middle records show no text
  // and leave a single empty line between "first" and "last".
  EXPECT_EQ(run("PRINT"), "Config spec: \n" + dashes + "\nfirst\n\nlast\n" + dashes + "\n");
  // The value is compared with case, so "print" writes nothing, just like an unset variable.
  EXPECT_EQ(run("print"), "");
  EXPECT_EQ(run(nullptr), "");
  unsetenv("CONFIGSPEC");
}

TEST_F(TraceTest, VersionWithAndWithoutRecords) {
  std::string shortform = CaptureStderr([] { print_version(nullptr, 1); });
  auto lines = ntv_test::SplitLines(shortform);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Product version 6.2a");
  EXPECT_EQ(lines[2], "Port number     QX.620");
  EXPECT_EQ(CaptureStderr([] { print_version(nullptr, 2); }), "");

  // The first ten characters of each record are not printed. Part 1 shows r1 to r7 and part 2 only
  // r8; r9 appears in neither.
  static const char *records[] = {"0123456789r1", "0123456789r2", "0123456789r3", "0123456789r4", "0123456789r5",
                                  "0123456789r6", "0123456789r7", "0123456789r8", "0123456789r9", nullptr};
  std::string dashes(55, '-');
  // The first line of the short form has no fixed text here; it is reused as the expected closing
  // line of the long form.
  std::string owner = lines[0];
  EXPECT_EQ(CaptureStderr([] { print_version(records, 1); }),
            dashes + "\nProduct ver.: 6.2a\nr1\nr2\nr3\nr4\nr5\nr6\nr7\n" + dashes + "\n" + owner + "\n");
  EXPECT_EQ(CaptureStderr([] { print_version(records, 2); }), dashes + "\nr8\n" + dashes + "\n" + owner + "\n");
}

std::string g_ds_line;

TEST_F(TraceTest, LineToTheDisplayServerHasNoCounter) {
  vm_ui.trace_line = [](const char *line) { g_ds_line = line; };
  std::strcpy(log_tag, "tg");
  char pid[16];
  std::snprintf(pid, sizeof pid, "%05d", int(getpid()));
  vm_process_services.current_pid = [] { return int32_t(12); };
  int n = vsh_trace_line_count();
  EXPECT_EQ(CaptureStderr([] { vsh_trace_line("vsh", "to ds\n"); }), "vsh:" + Counter(n) + ":tg:" + pid + ":(00012):to ds\n");
  // The display server's copy has the same fields as the line on standard error except the
  // counter.
  EXPECT_EQ(g_ds_line, std::string("vsh:tg:") + pid + ":(00012):to ds\n");
  // TearDown does not restore vm_ui, so the function is removed here; otherwise lines of later
  // tests would still reach it.
  vm_ui.trace_line = nullptr;
}

TEST_F(TraceTest, XmlTraceWriterCutsAt8192Bytes) {
  // "%8x" pads 1234 to eight places, hence the five blanks after "id" in the pattern.
  std::string out = CaptureStderr([] { vsh_xml_trace(0, "action %s id %8x\n", "create", 0x1234u); });
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(xml:\d{7}:::\(-0001\):action create id     1234\n)"))) << out;
  // Here the limit is 8192 bytes including the terminating zero, so 8191 characters remain after
  // the notice.
  std::string exact(8192, 'x');
  out = CaptureStderr([&] { vsh_xml_trace(0, "%s", exact.c_str()); });
  auto lines = ntv_test::SplitLines(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("):The next message is truncated"), std::string::npos);
  EXPECT_EQ(lines[1].substr(lines[1].find("):") + 2), std::string(8191, 'x'));
}

}  // namespace
