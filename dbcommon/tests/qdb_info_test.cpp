// The driver's information files: the parameter lines (user sets, table patterns and prefixes,
// companies, types, continued lines), the choice of the older file, the logon mapping of the users
// and groups files with their format problems, and the locked maintenance (modes 1 to 3, the lock
// against flock(1) and a second process, paths outside the installation, the modes given).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/al_scramble.h"
#include "base/al_scramble_int.h"
#include "dbcommon/driver_params.h"
#include "dbcommon/qdb_info.h"
#include "tests/test_util.h"

namespace {

// What the sink received: "category: text" per message, "trace: text" per trace line.
std::vector<std::string> g_reports;
std::string g_category, g_text;
int g_errno = 0;
uint32_t g_flags = 0;
std::string g_user = "u1";

const qdb_info_sink kSink = {
    [](const char *category, const char *, int) { g_category = category, g_text.clear(); },
    [](const char *text) { g_text += text; },
    [](const char *, int) { g_reports.push_back(g_category + ": " + g_text); },
    [](int code) { g_errno = code; },
    [](const char *text) { g_reports.push_back(std::string("trace: ") + text); },
};

std::string Scrambled(const char *plain) {
  char out[AL_SCRAMBLED_LEN + 1];
  EXPECT_EQ(al_scramble(out, plain), 0);
  return out;
}

class QdbInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports.clear();
    g_errno = 0;
    g_flags = 0;
    g_user = "u1";
    Configure();
  }
  void TearDown() override { qdb_info_configure(nullptr, nullptr); }
  void Configure(const char *obsolete = "lib/x/x_param") {
    qdb_info_config c = {vse_.path().c_str(),
                         "lib/x/x_users",
                         "lib/x/x_groups",
                         obsolete,
                         "lib/x/x_storage_param",
                         "lib/x/x_driver_param",
                         [] { return g_user.c_str(); },
                         [] { return g_flags; }};
    qdb_info_configure(&c, &kSink);
  }
  void Write(const std::string &relative, const std::string &text) {
    ntv_test::WriteFile(vse_.file(relative), text);
  }
  // The driver parameter of a lookup: its value in octal, "-" when no line gave one.
  std::string Driver(const char *type, const char *table, int company) {
    uint32_t word = 0;
    bool found = false;
    int r = qdb_read_driver_params(type, table, company, &word, &found);
    if (r != 0) return "error";
    char text[16];
    std::snprintf(text, sizeof text, "%o", word);
    return found ? text : "-";
  }
  std::string Storage(const char *type, const char *table, int company) {
    char location[256] = "?";
    return qdb_read_storage_params(type, table, company, location, sizeof location) == 0 ? location : "error";
  }
  ntv_test::ScratchVse vse_;
};

TEST_F(QdbInfo, DriverParameterLinesMatchByUserTablesCompaniesAndTypes) {
  Write("lib/x/x_driver_param",
        "# tables:companies:types:group:index optimisation\n"
        "\n"
        "{u2,u3}*:*:*:g:0777\n"
        "ttadv100:0,100:T,I2:g:0401\n"
        "ttad:*:*:g:0402\n"
        "tt:*:T:g:0403\n"
        "tcmcs:*:I:g:0404\n"
        "{u1}ab:*:*:g:0405\n"
        "  qq , ttxyz123:\t*:T:g:0406\n");
  struct Case {
    const char *type, *table;
    int company;
    const char *want;
  } cases[] = {
      {"T", "ttadv100", 0, "401"},    {"T", "ttadv100", 100, "401"},
      {"I2", "ttadv100", 100, "401"}, {"I1", "ttadv100", 100, "-"},  // "tt:*:T" is the table only
      {"T", "ttadv100", 200, "403"},  // another company: the 2-character prefix "tt"
      {"T", "ttad", 5, "402"},        {"T", "ttadx100", 5, "403"},  // a 4-character pattern is the whole name
      {"I7", "tcmcs120", 1, "404"},   {"T", "tcmcs120", 1, "-"},    // "I" is every index, not the table
      {"T", "Ttadv100", 0, "401"},                                  // the first letter lowered
      {"T", "ab", 0, "405"},          {"T", "abcd", 0, "405"},      // user u1 is in the set; 2-char prefix
      {"T", "ttxyz123", 9, "403"},  // the earlier "tt" line wins over the later exact one
      {"T", "qq", 1, "406"},          {"T", "zz", 1, "-"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.table + " " + std::to_string(c.company));
    EXPECT_EQ(Driver(c.type, c.table, c.company), c.want);
  }
  g_user = "u2";  // now the user set's first line takes everything
  EXPECT_EQ(Driver("T", "zz", 1), "777");
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(QdbInfo, FormatErrorsAndTheSeam) {
  Write("lib/x/x_driver_param", "a1:*:T:g:\nb1:*:T:g:08\nc1:*:T:g:0400:5\n");
  EXPECT_EQ(Driver("T", "a1", 0), "-");  // an empty field leaves the answer
  EXPECT_EQ(Driver("T", "b1", 0), "error");
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "Format: Invalid index optimization specified.");
  uint32_t word = 7;
  EXPECT_EQ(qdb_read_driver_params("c1", 0, "T", &word), 1);
  EXPECT_EQ(word, 0400u);
  word = 7;
  EXPECT_EQ(qdb_read_driver_params("b1", 0, "T", &word), 0);  // reported, the default kept
  EXPECT_EQ(word, 7u);
}

TEST_F(QdbInfo, StorageLocationsContinuedLinesAndTheDefault) {
  Write("lib/x/x_storage_param",
        "zz:*:I:/index/zz\n"
        "ab:*:T:/data/\\\n"
        "more\n"
        "ab:*:I:c:/with:colons\n"
        "*:*:T:/data/default\n");
  EXPECT_EQ(Storage("T", "ab", 1), "/data/  more");
  EXPECT_EQ(Storage("I3", "ab", 1), "c:/with:colons");
  EXPECT_EQ(Storage("T", "cd", 1), "/data/default");
  EXPECT_EQ(Storage("I1", "cd", 1), "");
  char location[8];
  EXPECT_EQ(qdb_read_storage_params("I1", "zz", 1, location, sizeof location), -1);  // never cut
  char first[64];
  EXPECT_EQ(qdb_default_table_location(first, sizeof first), 0);
  EXPECT_STREQ(first, "/data/  more");
}

TEST_F(QdbInfo, WithoutItsOwnFileAKindReadsTheObsoleteFile) {
  g_flags = QDB_TRACE_PARAMS;
  Write("lib/x/x_param", "ab:*:T:g:0410:/older/location\n");
  EXPECT_EQ(Driver("T", "ab", 1), "410");
  EXPECT_EQ(Storage("T", "ab", 1), "/older/location");
  std::string path = vse_.path() + "/lib/x/x_param";
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[0], "trace: \nReading driver parameters from '" + path + "' (obsolete)");
  EXPECT_EQ(g_reports[1], "trace: \nReading storage parameters from '" + path + "' (obsolete)");
  // Without an older file configured there are no parameters, and nothing to report.
  g_reports.clear();
  g_flags = 0;
  Configure(nullptr);
  EXPECT_EQ(Driver("T", "ab", 1), "-");
  EXPECT_TRUE(g_reports.empty());
  // With one configured that does not exist: the read error.
  Configure("lib/x/none");
  EXPECT_EQ(Driver("T", "ab", 1), "error");
  EXPECT_EQ(g_errno, QDB_E_INFO_FILE);
}

TEST_F(QdbInfo, LogonMapsTheUserThroughBothFiles) {
  g_flags = QDB_TRACE_LOGON;
  std::string pu = Scrambled("user:secret"), pg = Scrambled("group\\pw");
  Write("lib/x/x_users",
        "# user:login:password:group\nu0:other:" + Scrambled("x") + ":g0\nu1:dblogin:" + pu + ":staff\n");
  Write("lib/x/x_groups", "staff:" + pg + "\n");
  EXPECT_TRUE(qdb_users_file_present());
  qdb_session_info s{};
  ASSERT_EQ(qdb_logon_user(&s), 0) << (g_reports.empty() ? "" : g_reports.back());
  EXPECT_STREQ(s.user->name, "dblogin");
  EXPECT_STREQ(s.user->password, "user:secret");
  EXPECT_STREQ(s.group->name, "staff");
  EXPECT_STREQ(s.group->password, "group\\pw");
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "trace: \nUser 'u1' logs on as 'dblogin' and belongs to group staff.");
  char name[32];
  EXPECT_EQ(qdb_next_name(QDB_USERS, 1, name, sizeof name), 1);
  EXPECT_STREQ(name, "u0");
  EXPECT_EQ(qdb_next_name(QDB_USERS, 0, name, sizeof name), 1);
  EXPECT_STREQ(name, "u1");
  EXPECT_EQ(qdb_next_name(QDB_USERS, 0, name, sizeof name), 2);
  qdb_free_info(&s);
  EXPECT_EQ(s.user, nullptr);
  EXPECT_EQ(s.group, nullptr);
}

// Under some seeds the scrambled form ends with a backslash; at the end of a groups line that is
// the password's last character, not a continued line.
TEST_F(QdbInfo, AGroupPasswordEndingInABackslashIsKept) {
  char pg[AL_SCRAMBLED_LEN + 1];
  int seed = 0;
  while (seed < 91 &&
         (al_scramble_seeded(pg, "group-pw", seed) != 0 || pg[AL_SCRAMBLED_LEN - 1] != '\\'))
    seed++;
  ASSERT_LT(seed, 91);
  Write("lib/x/x_users", "u1:dblogin:" + Scrambled("pw") + ":staff\n");
  Write("lib/x/x_groups", std::string("staff:") + pg + "\nother:" + Scrambled("x") + "\n");
  qdb_session_info s{};
  ASSERT_EQ(qdb_logon_user(&s), 0) << (g_reports.empty() ? "" : g_reports.back());
  EXPECT_STREQ(s.group->password, "group-pw");
  char name[32];
  EXPECT_EQ(qdb_next_name(QDB_GROUPS, 1, name, sizeof name), 1);
  EXPECT_EQ(qdb_next_name(QDB_GROUPS, 0, name, sizeof name), 1);
  EXPECT_STREQ(name, "other");
  qdb_free_info(&s);
}

TEST_F(QdbInfo, LogonFailuresNameTheFile) {
  std::string users = vse_.path() + "/lib/x/x_users", groups = vse_.path() + "/lib/x/x_groups";
  std::string good = Scrambled("pw");
  struct Case {
    std::string users, groups, want;
  } cases[] = {
      {"u1:login:short:staff\n", "staff:" + good + "\n",
       "Format User: Format problem in users file '" + users + "'."},
      {"u1:login:" + good + "staff\n", "staff:" + good + "\n",
       "Format User: Format problem in users file '" + users + "'."},  // not followed by ':'
      {"u9:login:" + good + ":staff\n", "", "Security: User 'u1' not specified in file '" + users + "'."},
      {"u1:login:" + good + ":staff\n", "other:" + good + "\n",
       "Security: Group 'staff' not specified in file '" + groups + "'."},
      {"u1:login:" + good + ":staff\n", "staff:abc\n",
       "Format Group: Format problem in groups file '" + groups + "'."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    Write("lib/x/x_users", c.users);
    Write("lib/x/x_groups", c.groups);
    Configure();
    g_reports.clear();
    g_errno = 0;
    qdb_session_info s{};
    EXPECT_EQ(qdb_logon_user(&s), -1);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], c.want);
    EXPECT_EQ(g_errno, QDB_E_INFO_FILE);
    EXPECT_EQ(s.user, nullptr);  // nothing half-filled stays
  }
}

// ---- Maintenance -------------------------------------------------------------------------------------

std::string Mode(const std::string &path) {
  struct stat st {};
  stat(path.c_str(), &st);
  char text[8];
  std::snprintf(text, sizeof text, "%o", st.st_mode & 0777);
  return text;
}

TEST_F(QdbInfo, MaintenanceModesAppendDropAndReplace) {
  std::string file = vse_.file("lib/x/x_groups");
  struct Case {
    int mode;
    const char *key, *line;
    int answer;
    const char *after;
  } cases[] = {
      {1, nullptr, "c:3\n", 1, "a:1\nb:2\nab:9\nc:3\n"},
      {2, "a", "", 1, "b:2\n"},
      {2, "z", "", 0, "a:1\nb:2\nab:9\n"},  // nothing changed: the file stays
      {3, "ab:", "ab:10\n", 1, "a:1\nb:2\nab:10\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    ntv_test::WriteFile(file, "a:1\r\nb:2\nab:9");
    chmod(file.c_str(), 0644);
    ASSERT_EQ(qdb_file_begin(file.c_str()), 0) << (g_reports.empty() ? "" : g_reports.back());
    int r = qdb_file_edit(file.c_str(), c.mode, c.key, c.line);
    EXPECT_EQ(r, c.answer);
    EXPECT_EQ(r == 1 ? qdb_file_commit(file.c_str()) : qdb_file_rollback(file.c_str()), 0);
    if (r == 1) {
      EXPECT_EQ(ntv_test::ReadFile(file), c.after);
      EXPECT_EQ(Mode(file), "600");  // a groups file holds passwords
    } else {
      EXPECT_EQ(ntv_test::ReadFile(file), "a:1\r\nb:2\nab:9");
    }
    EXPECT_NE(access((file + "-").c_str(), F_OK), 0);
  }
  // A parameter file gets 0664; a relative name is taken below the root.
  Write("lib/x/x_driver_param", "");
  ASSERT_EQ(qdb_file_begin("lib/x/x_driver_param"), 0);
  EXPECT_EQ(qdb_file_edit("lib/x/x_driver_param", 1, nullptr, "*:*:T:g:0400\n"), 1);
  EXPECT_EQ(qdb_file_commit("lib/x/x_driver_param"), 0);
  EXPECT_EQ(Mode(vse_.file("lib/x/x_driver_param")), "664");
}

TEST_F(QdbInfo, MaintenanceRefusesPathsOutsideTheInstallation) {
  Write("lib/x/x_users", "");
  for (const std::string &bad :
       {vse_.path() + "/lib/../../etc", std::string("../outside"), std::string("")}) {
    g_reports.clear();
    EXPECT_EQ(qdb_file_begin(bad.c_str()), -1) << bad;
    ASSERT_EQ(g_reports.size(), 1u) << bad;
    EXPECT_EQ(g_reports[0].rfind("File access: File '", 0), 0u) << g_reports[0];
  }
  // An absolute name outside the root is taken below it, where it does not exist.
  g_reports.clear();
  EXPECT_EQ(qdb_file_begin("/etc/passwd"), -1);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_NE(g_reports[0].find(vse_.path() + "//etc/passwd' not accessible for write"), std::string::npos)
      << g_reports[0];
}

// Whether another process's flock(1) gets the file at once.
bool FlockGets(const std::string &file) { return system(("flock -n " + file + " true").c_str()) == 0; }

TEST_F(QdbInfo, OneMaintenanceAtATime) {
  std::string file = vse_.file("lib/x/x_users");
  ntv_test::WriteFile(file, "u1:x\n");
  // flock(1) of another process holds the file.
  pid_t holder = fork();
  if (holder == 0) {
    setpgid(0, 0);  // its own group: the kill below ends the sleep too, which holds our output
    execlp("flock", "flock", "-o", file.c_str(), "sleep", "30", static_cast<char *>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 200 && FlockGets(file); i++) usleep(10000);
  EXPECT_EQ(qdb_file_begin(file.c_str()), -1);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0],
            "Lock file: File '" + file + "' is locked by another process.\nMaintenance already in progress.");
  kill(-holder, SIGTERM);
  waitpid(holder, nullptr, 0);
  // The group's other members end on their own time: the lock is free once the last one has.
  for (int i = 0; i < 200 && !FlockGets(file); i++) usleep(10000);
  // This process's maintenance keeps another process out, until it ends.
  ASSERT_EQ(qdb_file_begin(file.c_str()), 0);
  EXPECT_FALSE(FlockGets(file));
  EXPECT_EQ(qdb_file_rollback(file.c_str()), 0);
  EXPECT_TRUE(FlockGets(file));
}

}  // namespace
