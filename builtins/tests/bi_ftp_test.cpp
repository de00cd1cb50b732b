// The ftp. built-ins run by assembled programs against vsftpd (anonymous, a throw-away root) and
// a scripted pyftpdlib server (SITE CHMOD or only SITE EXEC, every command line journalled); mode
// '3' is checked against iconv's IBM1047.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <random>

#include "base/al_scramble.h"
#include "builtins/bi_ftp.h"
#include "builtins/tests/files_fixture.h"
#include "tests/net_peers.h"
#include "tests/captured_log.h"

namespace {

using net_peers::ScriptedFtp;
using net_peers::Vsftpd;
using text_test::Call;

// A text as a string constant of the assembler.
std::string Quote(const std::string &t) {
  std::string q = "\"";
  for (char c : t) q += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  return q + "\"";
}

class FtpTest : public files_test::FilesTest {
 protected:
  // Runs the table; each row with a want is compared ("*" takes any line); the lines come back.
  std::vector<std::string> Check(const std::vector<Call> &calls) {
    std::vector<std::string> got = RunLines(calls);
    size_t k = 0;
    for (const Call &c : calls) {
      if (c.want.empty()) continue;
      std::string line = k < got.size() ? got[k] : "(nothing recorded)";
      if (c.want != "*") EXPECT_EQ(line, c.want) << c.fn << " " << (c.args.empty() ? "" : c.args[0]);
      ++k;
    }
    EXPECT_EQ(k, got.size()) << AllMessages();
    return got;
  }
  static std::string Bytes(size_t n, bool text) {
    std::mt19937 gen{uint32_t(n)};
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = text ? (i % 61 == 60 ? '\n' : char('a' + gen() % 26)) : char(gen());
    return s;
  }
};

// A session against vsftpd: login, mkdir, chdir, put and get of 0, 1 and 1,000,000 bytes in the
// modes 'A', 'I' and '3', listings, rename, delete, a refused chmod, commands, the refusals
// that send nothing, and quit twice.
TEST_F(FtpTest, SessionAgainstVsftpd) {
  ntv_test::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  Vsftpd server(dir.path());
  ASSERT_TRUE(server.up()) << "vsftpd did not start";
  std::vector<Call> calls = {
      {"ftp.init", {}, "0"},
      {"ftp.init", {}, "0"},
      {"ftp.connect", {Quote(server.host()), "@c"}, "0|0"},
      {"ftp.login", {"\"anonymous\"", "\"guest\"", "@c"}, "0|0"},
      {"ftp.mkdir", {"\"pub/d\"", "@c"}, "0|0"},
      {"ftp.chdir", {"\"pub/d\"", "@c"}, "0|0"},
  };
  const char *modes[] = {"A", "I", "3"};
  const size_t sizes[] = {0, 1, 1000000};
  for (const char *m : modes)
    for (size_t n : sizes) {
      std::string name = std::string(m) + std::to_string(n);
      Write(name, Bytes(n, m[0] == 'A'));
      calls.push_back({"ftp.put", {Arg(name), Quote(name), Quote(m), "@c"}, "0|0"});
      calls.push_back({"ftp.get", {Arg(name + ".back"), Quote(name), Quote(m), "@c"}, "0|0"});
    }
  std::vector<Call> rest = {
      {"ftp.nlst", {Arg("names"), "\"\"", "@c"}, "0|0"},
      {"ftp.dir", {Arg("long"), "\"\"", "@c"}, "0|0"},
      {"ftp.rename", {"\"A0\"", "\"moved\"", "@c"}, "0|0"},
      {"ftp.del", {"\"moved\"", "@c"}, "0|0"},
      {"ftp.del", {"\"moved\"", "@c"}, "14|0"},
      {"ftp.get", {Arg("none"), "\"moved\"", "\"I\"", "@c"}, "12|0"},
      {"ftp.chmod", {"420", "\"A1\"", "@c"}, "6|0"},  // anonymous users may not
      {"ftp.command", {"\"NOOP\"", "@c"}, "0|0"},
      {"ftp.last.response", {"@c", "@r:S60"}, "*"},
      {"ftp.command", {"\"XYZZY\"", "@c"}, "4|0"},
      {"ftp.site", {"\"HELP\"", "@c"}, "*"},
      {"ftp.mkdir", {"\"x\\x0d\\nDELE A1\"", "@c"}, "-1|0"},
      {"ftp.get", {"\"\"", "\"A1\"", "\"I\"", "@c"}, "-3|0"},
      {"ftp.get", {"\"\"", "\"A1\"", "\"I\"", "4"}, "-3"},  // nobody asked
      {"=", {"@u:S12", "\"untouched\""}},
      {"ftp.last.response", {"7", "@u:S12"}, "-1|untouched"},
      {"ftp.rmdir", {"\"../d\"", "@c"}, "8|0"},  // not empty
      {"ftp.quit", {"@c"}, "0|0"},
      {"ftp.quit", {"@c"}, "-1|0"},
      {"ftp.mkdir", {"\"e\"", "@c"}, "-1|0"},
      {"ftp.close", {"0"}, "0"},
  };
  calls.insert(calls.end(), rest.begin(), rest.end());
  std::vector<std::string> got = Check(calls);
  EXPECT_EQ(got[6 + 18 + 8].rfind("0|0|x:323030204e4f4f50", 0), 0u) << got[6 + 18 + 8];  // "200 NOOP"
  for (const char *m : modes)
    for (size_t n : sizes) {
      std::string name = std::string(m) + std::to_string(n), local = Read(name);
      std::string remote = net_peers::FileText(server.file("d/" + name));
      EXPECT_TRUE(Read(name + ".back") == local) << name << " back";
      if (m[0] == 'I') EXPECT_TRUE(remote == local) << name << " remote";
      if (m[0] == '3') {
        std::string ebcdic;
        ASSERT_EQ(files_test::Command("iconv -f ISO-8859-1 -t IBM1047 < '" + Path(name) + "'", &ebcdic), 0);
        EXPECT_TRUE(remote == ebcdic) << name;
      }
      if (m[0] == 'A') EXPECT_EQ(remote.size(), local.size() + size_t(std::count(local.begin(), local.end(), '\n')));
    }
  EXPECT_NE(Read("names").find("A1000000"), std::string::npos);
  EXPECT_NE(Read("long").find("31000000"), std::string::npos);
  EXPECT_FALSE(files_test::Command("test -e '" + Path("none") + "'", nullptr) == 0);  // no half file
  EXPECT_TRUE(files_test::Command("test -e '" + server.file("d/A1") + "'", nullptr) == 0);
}

// chmod through "SITE chmod", and through "SITE EXEC chmod" against the server that knows only
// that, for plain paths alone; a scrambled password.
TEST_F(FtpTest, ChmodThroughSiteAndTheExecFallback) {
  ntv_test::TempDir dir;
  ScriptedFtp chmod_server(dir.path(), "chmod"), exec_server(dir.path(), "exec");
  ASSERT_TRUE(chmod_server.up() && exec_server.up()) << "the pyftpdlib peer did not start";
  char scrambled[AL_SCRAMBLED_LEN + 1];
  ASSERT_EQ(al_scramble(scrambled, "secret"), 0);
  for (const std::string &name : {"f", "a b"}) {
    ntv_test::WriteFile(chmod_server.file(name), "x");
    ntv_test::WriteFile(exec_server.file(name), "x");
  }
  Check({
      {"ftp.connect", {Quote(chmod_server.host()), "@c"}, "0|0"},
      {"ftp.login", {"\"user\"", "\"wrong\"", "@c"}, "2|0"},
      {"ftp.login", {"\"user\"", Quote(scrambled), "@c", "1"}, "0|0"},
      {"ftp.chmod", {"416", "\"f\"", "@c"}, "0|0"},
      {"ftp.connect", {Quote(exec_server.host()), "@x"}, "0|1"},
      {"ftp.login", {"\"user\"", "\"secret\"", "@x"}, "0|1"},
      {"ftp.chmod", {"416", "\"f\"", "@x"}, "0|1"},
      {"ftp.chmod", {"416", "\"a b\"", "@x"}, "-1|1"},  // not put into a remote command
      {"ftp.chmod", {"416", "\"\"", "@x"}, "-1|1"},
      {"ftp.site", {"\"EXEC chmod 600 nothing\"", "@x"}, "5|1"},
  });
  struct stat st;
  ASSERT_EQ(stat(chmod_server.file("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(stat(exec_server.file("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(stat(exec_server.file("a b").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0777, 0640u);
  std::string journal = exec_server.journal();
  EXPECT_NE(journal.find("SITE EXEC chmod 640 f\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find("SITE chmod 640 a b\n"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("SITE EXEC chmod 640 a b"), std::string::npos) << journal;
}

// Five connections per process; a refused argument sends nothing.
TEST_F(FtpTest, FiveConnectionsPerProcessAndRefusedArguments) {
  ntv_test::TempDir dir;
  ScriptedFtp server(dir.path(), "chmod");
  ASSERT_TRUE(server.up()) << "the pyftpdlib peer did not start";
  ntv_test::CapturedLog log;
  std::vector<Call> calls;
  for (int i = 0; i < 5; ++i) calls.push_back({"ftp.connect", {Quote(server.host()), "@c"}, "0|" + std::to_string(i)});
  calls.push_back({"ftp.connect", {Quote(server.host()), "@c"}, "3|4"});
  calls.push_back({"ftp.login", {"\"user\"", "\"secret\"", "2"}, "0"});
  calls.push_back({"ftp.command", {"\"NOOP\\nDELE f\"", "2"}, "-1"});
  calls.push_back({"ftp.rename", {"\"f\"", "\"g\\x0dh\"", "2"}, "-1"});
  calls.push_back({"ftp.quit", {"2"}, "0"});
  calls.push_back({"ftp.connect", {Quote(server.host()), "@c"}, "0|2"});  // the free number again
  Check(calls);
  EXPECT_TRUE(log.holds("Maximum number (5) of ftp connections per process"));
  EXPECT_EQ(server.journal().find("DELE"), std::string::npos);
  EXPECT_EQ(server.journal().find("RNTO"), std::string::npos);
}

// With 24 nodes taken elsewhere, one connection more, then the shell's limit; a connection that
// fails leaves its node free.
TEST_F(FtpTest, TheShellsLimit) {
  ntv_test::TempDir dir;
  ScriptedFtp server(dir.path(), "chmod");
  ASSERT_TRUE(server.up()) << "the pyftpdlib peer did not start";
  ntv_test::CapturedLog log;
  ftp_hold_nodes_for_test(1);
  Check({
      {"ftp.connect", {Quote(server.host()), "@c"}, "0|0"},
      {"ftp.connect", {Quote(server.host()), "@c"}, "3|0"},
      {"ftp.quit", {"0"}, "0"},
      {"ftp.connect", {"\"127.0.0.1:1\"", "@c"}, "3|0"},  // nobody there: the node stays free
      {"ftp.connect", {Quote(server.host()), "@c"}, "0|0"},
  });
  ftp_release_held_nodes_for_test();
  EXPECT_TRUE(log.holds("Maximum number (25) of ftp connections exceeded"));
}

// The command exchange's reply reader: whole replies of one and of several lines.
TEST(FtpReply, Lengths) {
  struct Case {
    std::string bytes;
    long want;
  } cases[] = {
      {"", 0},
      {"20", 0},
      {"200 ok\r\n", 8},
      {"200 ok\r\nnext", 8},
      {"200\r\n", 5},
      {"200-one\r\n", 0},
      {"200-one\r\n 200 inside\r\n", 0},
      {"200-one\r\n201 other\r\n200 end\r\n", 29},
      {"200-one\r\n200-more\r\n200 end\r\nx", 28},
      {"abc ok\r\n", -1},
      {"2000 ok\r\n", -1},
      {"\n", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(ftp_reply_length(c.bytes.data(), c.bytes.size()), c.want) << c.bytes;
}

// Mode '3' is the code page of iconv's IBM1047, and each table undoes the other.
TEST(FtpReply, TranslationTablesAreIconvs) {
  std::string all(256, '\0'), ebcdic;
  for (int i = 0; i < 256; ++i) all[size_t(i)] = char(i);
  ntv_test::TempDir dir;
  ntv_test::WriteFile(dir.file("all"), all);
  ASSERT_EQ(files_test::Command("iconv -f ISO-8859-1 -t IBM1047 < '" + dir.file("all") + "'", &ebcdic), 0);
  ASSERT_EQ(ebcdic.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(ftp_latin1_to_ebcdic[i], uint8_t(ebcdic[size_t(i)])) << i;
    EXPECT_EQ(ftp_ebcdic_to_latin1[ftp_latin1_to_ebcdic[i]], i);
  }
}

}  // namespace
