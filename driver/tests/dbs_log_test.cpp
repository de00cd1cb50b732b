// The driver log: its file name, header and sections, the value formatters, and writers of
// several processes that never mix their output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "driver/dbs_log.h"
#include "driver/dbs_server.h"
#include "tests/test_util.h"

namespace {

// Reads bytes, not lines, so a NUL in the log survives. A file that cannot be opened gives the
// same empty text as an empty file, so a check that some text is absent also passes when there is
// no file.
std::string ReadFile(const std::string &path) {
  std::string text;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// A server record whose log resources name a file in a scratch directory.
class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dbs_log_reset_for_test();
    name_ = dir_.file("dbs$$.log");
    // The resource is given a pointer into name_, so name_ must keep its storage unchanged while
    // the server record is in use.
    server_.res.dbslog_name = name_.data();
    dbs_server = &server_;
  }
  // The log is reset while the server record is still installed. The global pointer goes next,
  // before the fixture's members, which it points into, are destroyed.
  void TearDown() override {
    dbs_log_reset_for_test();
    dbs_server = nullptr;
  }
  // Opens the log with the given mode and returns the path the driver should have made of
  // "dbs$$.log". The path is put together here from getpid(), so a wrong substitution shows up as
  // a file that ReadFile does not find.
  std::string OpenLog(int32_t mode) {
    server_.res.dbslog = mode;
    EXPECT_EQ(dbs_log_open(), 0);
    return dir_.file("dbs" + std::to_string(getpid()) + ".log");
  }
  ntv_test::TempDir dir_;
  std::string name_;
  dbms_operations server_ = {};
};

TEST(DbsLogName, DollarsAreTheProcessId) {
  char out[300];
  ASSERT_TRUE(dbs_log_file_name("dbs$$.log", 4711, out, sizeof out));
  EXPECT_STREQ(out, "dbs4711.log");
  ASSERT_TRUE(dbs_log_file_name("/var/log/dbs.log", 4711, out, sizeof out));
  EXPECT_STREQ(out, "/var/log/dbs.log");
  // 259 characters and the four digits of 4711 make 263. That would still fit the 300 bytes of
  // out, so the refusal comes from the limit on the name and not from the buffer.
  std::string long_name(259, 'a');
  EXPECT_FALSE(dbs_log_file_name((long_name + "$$").c_str(), 4711, out, sizeof out));  // past 260 characters
}

TEST_F(LogFixture, HeaderSectionsAndPrivateFile) {
  // 0x10209 is octal 0201011, the sum of 01, 010, 01000 and 0200000. The header shows the mode in
  // octal and then gives each of these four bits a section line of its own, lowest bit first.
  std::string path = OpenLog(0x10209);
  ASSERT_TRUE(dbs_log_is_open());
  EXPECT_EQ(dbs_log_mode(), 0x10209);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  dbs_log_debug_printf("debug %d\n", 1);
  // One common bit is enough for a line to be written. The mode has the ROW bit but neither TABLE
  // nor DB, so TABLE | DB is dropped while TABLE | ROW goes in.
  dbs_log_level_printf(DBS_LOG_TABLE | DBS_LOG_DB, "not written\n");
  dbs_log_level_printf(DBS_LOG_TABLE | DBS_LOG_ROW, "written\n");
  std::string text = ReadFile(path);
  std::string head = "\n<" + std::to_string(getpid()) + "> ";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  // The header's start is compared up to the process id and the search resumes at "]: ", so what
  // stands between them is left unchecked. From there the text must be unbroken, with the two
  // written lines directly after the sections.
  EXPECT_NE(text.find("]: Logging started mode 0201011\n"
                      "\t---- LOG DICT  INFO [0000001] ----\n"
                      "\t---- LOG ROW   INFO [0000010] ----\n"
                      "\t---- LOG DEBUG INFO [0001000] ----\n"
                      "\t---- LOG LOCKS INFO [0200000] ----\n"
                      "debug 1\nwritten\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("not written"), std::string::npos);

  // Switched off: nothing more goes in.
  server_.res.dbslog = 0;
  // Opening with mode 0 counts as success, unlike the failed open in OpenFailureTurnsLoggingOff,
  // which returns -1. It also ends the log that was open.
  EXPECT_EQ(dbs_log_open(), 0);
  EXPECT_FALSE(dbs_log_is_open());
  dbs_log_printf("after\n");
  EXPECT_EQ(ReadFile(path).find("after"), std::string::npos);
}

TEST_F(LogFixture, OpenFailureTurnsLoggingOff) {
  // The directory "missing" is never created, so the file cannot be created either.
  std::string bad = dir_.file("missing/dbs.log");
  server_.res.dbslog_name = bad.data();
  server_.res.dbslog = 8;
  EXPECT_EQ(dbs_log_open(), -1);
  // The failure is written back into the resource itself, so the mode that was asked for is gone
  // and not merely ignored.
  EXPECT_EQ(server_.res.dbslog, 0);
  EXPECT_EQ(dbs_log_mode(), 0);
  EXPECT_FALSE(dbs_log_is_open());
}

// Another local user plants the log's name in a directory both can write: a link to a file of
// the driver's user, or a file of the other user's. The driver writes into neither and logs off.
TEST_F(LogFixture, APlantedLogIsRefused) {
  // The other user needs search permission on the scratch directory to reach "shared" below it.
  chmod(dir_.path().c_str(), 0755);
  std::string shared = dir_.file("shared"), victim = dir_.file("victim");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask, so the full mode is set again here. The sticky bit lets
  // every user create names in the directory but remove only their own, as in /tmp.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ntv_test::WriteFile(victim, "kept\n");
  std::string planted = shared + "/dbs" + std::to_string(getpid()) + ".log";
  for (const std::string &plant : {"ln -s '" + victim + "' '" + planted + "'", "echo theirs > '" + planted + "'"}) {
    std::string why;
    int status = ntv_test::AsOtherUser(plant, &why);
    // A negative status means the command could not be tried as another user; the test is then
    // skipped with the reason. Any other non-zero status is a failure of the plant itself.
    if (status < 0) GTEST_SKIP() << why;
    ASSERT_EQ(status, 0) << plant;
    std::string pattern = shared + "/dbs$$.log";
    server_.res.dbslog_name = pattern.data();
    server_.res.dbslog = 8;
    EXPECT_EQ(dbs_log_open(), -1) << plant;
    EXPECT_FALSE(dbs_log_is_open()) << plant;
    EXPECT_EQ(ReadFile(victim), "kept\n");
    // Only the "echo" plant is a file with content of its own; the "ln" plant would read as the
    // victim, which is checked above.
    if (plant[0] == 'e') {
      EXPECT_EQ(ReadFile(planted), "theirs\n");
    }
    // Frees the name for the next plant. The sticky bit does not prevent it, because this process
    // owns the directory.
    unlink(planted.c_str());
  }
}

TEST_F(LogFixture, ActionLines) {
  std::string path = OpenLog(DBS_LOG_ROW | DBS_LOG_TABLE | DBS_LOG_DB);
  // A fixed name for every cursor lets the calls below pass nullptr, since the lambda never looks
  // at its argument.
  dbs_log_dd.table_name = [](const dbs_cursor *) -> const char * { return "gnbaa001"; };
  dbs_log_row_action(14, 3, nullptr);
  dbs_log_table_action(4, 3, nullptr, 7);
  // The table number is padded to three digits: "gnbaa" and 1 appear as gnbaa001.
  dbs_log_alter_table(3, "gnbaa", 1, 1);
  dbs_log_transaction(3, 1);
  dbs_log_row(nullptr, "Row read", 110);
  // With no error set, dbs_log_table_error adds nothing: the expected text runs from "Row read"
  // straight to the line for 507.
  dbs_errno = 0;
  dbs_log_table_error();
  dbs_errno = 507;
  dbs_log_transaction_error();
  dbs_errno = 0;
  std::string p = "<" + std::to_string(getpid()) + "> " + dbs_product_name() + " [3]--------- ";
  std::string text = ReadFile(path);
  EXPECT_NE(text.find("\n\n" + p + "R_EQUAL* on gnbaa001 ------------\n"
                      "\n\n" + p + "T_CRTBL 7 on gnbaa001 ------------\n"
                      "\n\n" + p + "ALTER TABLE DBSAlterTableModeAtomic on gnbaa001 ------------\n"
                      "\n\n" + p + "D_COMMIT on session ------------\n"
                      "\nError 110 ENDFILE.\nRow read"
                      "\nError 507 TABLE_EXIST."),
            std::string::npos)
      << text;
}

// Stores the value high byte first. The cast to unsigned keeps the shifts on the plain bit
// pattern, so -5 becomes ff ff ff fb. Returning b lets a call stand directly in a table of cases.
uint8_t *Be32(uint8_t *b, int32_t v) {
  for (int i = 0; i < 4; i++) b[i] = uint8_t(uint32_t(v) >> (24 - 8 * i));
  return b;
}

TEST(DbsLogValue, Formats) {
  uint8_t b[8];
  float f = 1.5f;
  double d = 0.1;
  uint8_t fb[4], db[8];
  // Floats and doubles are handed over in the machine's own byte order, unlike the integers, which
  // Be32 and s16 lay out high byte first.
  std::memcpy(fb, &f, 4);
  std::memcpy(db, &d, 8);
  const uint8_t raw[] = {0x00, 0xab, 0x10, 0xff};
  const uint8_t text[] = {'a', 0, 'b'};
  // Byte 155 (0x9b) opens a sequence of four bytes, so the 0 after it belongs to the sequence and
  // is copied as it is. The lone 0 in text above comes out as a backslash and a zero.
  const uint8_t mb[] = {'x', 155, 0, 1, 2, 'y'};
  const uint8_t s16[] = {0xff, 0xfe};
  struct Case {
    int type;
    const uint8_t *data;
    int32_t length;
    uint32_t mode;
    std::string want;
  } cases[] = {
      {3, Be32(b, -5), 4, 0, "<-5>"},
      {2, s16, 2, 0, "<-2>"},
      {1, raw + 3, 1, 0, "<255>"},
      {3, raw, 3, 0, "Conversion Error"},
      {4, fb, 4, 0, "<1.5>"},
      {4, fb, 4, DBS_VALUE_BIND, "<1.500000>"},
      {5, db, 8, 0, "<0.10000000000000001>"},
      {5, db, 8, DBS_VALUE_BIND, "<       0.10000000>"},
      {6, text, 3, 0, "'a\\0b'"},
      {6, text, 0, 0, "''"},
      {9, mb, 6, 0, std::string("'x\x9b\0\x01\x02y'", 8)},
      {8, raw, 4, 0, "0x00ab10ff"},
      {8, raw, 4, DBS_VALUE_RAW_KEY, "[0x00ab10ff]"},
      {8, text, 1, DBS_VALUE_RAW_TEXT, "a"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(dbs_log_value_text(c.type, c.data, c.length, c.mode), c.want) << c.type << " " << c.want;

  // Type 7 counts days with 1 as 1/1/0001, so 738885 is 31/12/2023 and 3652059 is 31/12/9999. Type
  // 12 counts seconds from 1/1/1970: 90061 is one day (86400) plus 3661 seconds, which gives
  // 01:01:01 on 2/1/1970.
  struct DateCase {
    int type;
    int32_t value;
    uint32_t mode;
    const char *want;
  } dates[] = {
      {7, 738885, 0, "<738885> : 31/12/2023"},
      {7, 738885, DBS_VALUE_BIND, "<738885> : '31/12/2023'"},
      {7, 3652060, 0, "<3652060> : > MAX_DATE (3652059)"},
      {7, 0, 0, "<0> : < MIN_DATE (1)"},
      {12, 86400 + 3661, 0, "<90061> : [01:01:01 2/1/1970]"},
      {12, -1, 0, "<-1> : UTC conversion Error"},
  };
  // b is filled again for every case, so each value must be formatted before the next one is
  // stored.
  for (const DateCase &c : dates)
    EXPECT_EQ(dbs_log_value_text(c.type, Be32(b, c.value), 4, c.mode), c.want) << c.value;
}

TEST(DbsLogValue, LongTextsAreCut) {
  std::string s(2000, 'q');
  std::string want = "'" + std::string(1024, 'q') + "' > 1024";
  EXPECT_EQ(dbs_log_value_text(6, reinterpret_cast<const uint8_t *>(s.data()), 2000), want);
  std::string exact(1024, 'q');
  EXPECT_EQ(dbs_log_value_text(6, reinterpret_cast<const uint8_t *>(exact.data()), 1024), "'" + exact + "'");
  // An escape sequence counts as one character and is never split.
  std::string mb = std::string(1023, 'm') + "\x9b\x01\x02\x03" + "tail";
  // The 1023 letters and the sequence make 1024 characters in 1027 bytes. The sequence therefore
  // stays whole and only "tail" is cut.
  EXPECT_EQ(dbs_log_value_text(9, reinterpret_cast<const uint8_t *>(mb.data()), int32_t(mb.size())),
            "'" + std::string(1023, 'm') + "\x9b\x01\x02\x03' > 1024");
  std::string raw(600, '\x01');
  std::string hex = dbs_log_value_text(8, reinterpret_cast<const uint8_t *>(raw.data()), 600);
  // Raw data is cut after 512 bytes: two digits for each byte and the leading "0x" make 1026
  // characters, with no mark for the cut.
  EXPECT_EQ(hex.size(), 2u + 2 * 512);
}

TEST_F(LogFixture, BindAndColumnLines) {
  std::string path = OpenLog(DBS_LOG_ROW);
  uint8_t b[4];
  const uint8_t t[] = {'a', 'b'};
  dbs_log_bind_item binds[] = {
      {3, DBS_BIND_VALUE, 0, false, Be32(b, 42), 4},
      {6, DBS_BIND_NULL, 0, false, nullptr, 0},
  };
  dbs_log_binds(binds, 2, "Binds");
  dbs_log_bind_item more[] = {
      {6, DBS_BIND_VALUE, 0, true, t, 2},
      {3, DBS_BIND_ERROR, 205, false, nullptr, 0},
      {3, DBS_BIND_UNREF, 0, false, nullptr, 0},
  };
  dbs_log_binds2(more, 3, "Binds2");
  dbs_log_column("name", 6, t, 2, DBS_LOG_COL_SPLIT | DBS_LOG_COL_MLF);
  std::string text = ReadFile(path);
  EXPECT_NE(text.find("\n------ Binds -------"
                      "\nBind :1   : long    : <42>"
                      "\nBind :2   : [NULL]"
                      "\n------ Binds2 -------"
                      "\nBind 1   : string  : Special : 'ab'"
                      "\nBind 2   : long    :         : [ERROR 205]"
                      "\nBind 3   : long    :         : [UNREF]"
                      "\nCol  name       : string  : (Split: non-base) (MLF) 'ab'"),
            std::string::npos)
      << text;
}

// Three processes write blocks of many lines each (every line its own write); every block must
// stand whole in the file.
TEST_F(LogFixture, ProcessesNeverInterleave) {
  // The log is opened before the forks, so all the children write through the log they inherit.
  std::string path = OpenLog(DBS_LOG_ROW);
  constexpr int kProcs = 3, kBlocks = 150, kLines = 20;
  pid_t kids[kProcs];
  for (int p = 0; p < kProcs; p++) {
    kids[p] = fork();
    ASSERT_GE(kids[p], 0);
    if (kids[p] == 0) {
      uint8_t b[4];
      dbs_log_bind_item binds[kLines];
      for (auto &x : binds) x = {3, DBS_BIND_VALUE, 0, false, Be32(b, p), 4};
      for (int k = 0; k < kBlocks; k++) dbs_log_binds(binds, kLines, ("P" + std::to_string(p)).c_str());
      // _exit keeps a child from running the rest of the test program and its exit handlers.
      // Nothing is flushed on the way out, so the blocks must already be in the file.
      _exit(0);
    }
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(k, &status, 0), k);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = ReadFile(path);
  std::map<int, int> blocks;
  for (size_t at = text.find("\n------ P"); at != std::string::npos; at = text.find("\n------ P", at + 1)) {
    // The searched text is 9 characters long, so the process digit stands at offset 9. This holds
    // for numbers of one digit only.
    int p = text[at + 9] - '0';
    std::string want = "\n------ P" + std::to_string(p) + " -------";
    for (int i = 1; i <= kLines; i++) {
      char line[64];
      std::snprintf(line, sizeof line, "\nBind :%-3d : long    : <%d>", i, p);
      want += line;
    }
    // Title and values both carry the process number, so a foreign line anywhere in the block
    // breaks the comparison.
    ASSERT_EQ(text.compare(at, want.size(), want), 0) << "block of process " << p << " broken at " << at;
    blocks[p]++;
  }
  // A block whose title was torn is not found by the search at all; the count of 150 for each
  // process catches that.
  for (int p = 0; p < kProcs; p++) EXPECT_EQ(blocks[p], kBlocks) << p;
}

// A writer that dies inside its bracket does not keep the others out.
TEST_F(LogFixture, DeadHolderReleasesTheLog) {
  std::string path = OpenLog(DBS_LOG_ROW);
  pid_t kid = fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    dbs_log_lock(2);
    dbs_log_printf("child holds\n");
    _exit(0);  // never leaves
  }
  int status = 0;
  // The parent waits first, so the child has written and died inside its bracket before the next
  // line asks for the log.
  ASSERT_EQ(waitpid(kid, &status, 0), kid);
  dbs_log_printf("parent after\n");
  EXPECT_NE(ReadFile(path).find("child holds\nparent after\n"), std::string::npos);
}

TEST(DbsLogSql, AppendsToLogSql) {
  ntv_test::TempDir dir;
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  // dbs_log_sql_file takes no path and writes to the current directory, so the test moves into its
  // scratch directory.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  dbs_log_sql_file("SELECT 1");
  dbs_log_sql_file("SELECT 2");
  std::string text = ReadFile("log.sql");
  // Goes back before the last check and before the scratch directory is removed, since the working
  // directory belongs to the whole process.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(text, "SQL> SELECT 1\nSQL> SELECT 2\n");
}

}  // namespace
