// The real administration layer and mssetup where no SQL Server is needed: FreeTDS against a
// closed port and a listener that hangs up (the diagnostic becomes the last error, the password
// shows nowhere), refusals before any statement, and the server list from a UDP peer on
// 127.0.0.1 that answers as a server's browser does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "setup/msql/msql_admin.h"
#include "setup/tests/dbadm_run.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

namespace {

// A text distinctive enough that finding it in the captured log can only mean the password was
// written there.
constexpr const char *kSecret = "Secret-pw-9";

// A TCP listener on 127.0.0.1 that accepts and at once closes every connection.
class HangUp {
 public:
  HangUp() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // The port was left at 0, so the kernel picks a free one and getsockname reads it back. If any
    // step fails, port_ stays 0 and no thread starts, which the test checks before going on.
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        // A failed accept ends the thread, and so does a connection that arrives while stopping;
        // that one is still closed.
        if (c < 0 || stop_) {
          if (c >= 0) close(c);
          return;
        }
        accepted_++;
        close(c);
      }
    });
  }
  ~HangUp() {
    // The order matters: the flag is set before shutdown wakes the blocked accept, and the
    // descriptor is closed only after the join, so the thread cannot call accept on a number
    // already reused. The thread is not joinable when the constructor gave up early.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A port of 127.0.0.1 where nothing listens.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  // The socket was bound but never listened. Once it is closed, the port refuses connections
  // unless another process takes it in the meantime.
  close(fd);
  return ntohs(a.sin_port);
}

struct LastError {
  std::string source, description, number;
};
LastError Last() {
  // The sizes are those msqlLastError writes into: 1025 for the two texts and 32 for the number.
  char s[1025] = "", d[1025] = "", n[32] = "";
  msqlLastError(s, d, n);
  return {s, d, n};
}

TEST(MsqlAdmin, FailedConnectionsLeaveTheDriversDiagnostic) {
  HangUp hang_up;
  ASSERT_NE(hang_up.port(), 0);
  // Two different failures must end alike: a connection refused outright, and one accepted and
  // then dropped before the login completes.
  for (int port : {ClosedPort(), hang_up.port()}) {
    SCOPED_TRACE(port);
    ntv_test::CapturedLog log;
    // SQL Server addresses put a comma between host and port.
    std::string server = "127.0.0.1," + std::to_string(port);
    EXPECT_EQ(msqlServerConnect(server.c_str(), "sa", kSecret), 1);
    LastError e = Last();
    EXPECT_EQ(e.source.rfind("SQLSTATE ", 0), 0u) << e.source;
    EXPECT_NE(e.description.find("[FreeTDS]"), std::string::npos) << e.description;
    // The log line is rebuilt from the three parts of the last error, so the log and msqlLastError
    // must tell the same story.
    EXPECT_TRUE(ntv_test::LogHolds(e.source + " returned error " + e.number + ": " + e.description))
        << ntv_test::CapturedText();
    EXPECT_FALSE(ntv_test::LogHolds(kSecret));
    char digits[16] = "";
    // A failed connect must leave no usable connection behind, so the calls that need one return
    // 1.
    EXPECT_EQ(msqlVersionDigits(digits), 1);
    EXPECT_EQ(msqlIsBinarySort(), 1);
  }
  // Shows that the second case really reached the listener; the driver may connect more than once,
  // so only a minimum is checked.
  EXPECT_GE(hang_up.accepted(), 1);
}

TEST(MsqlAdmin, RefusalsBeforeAnyStatement) {
  // The elements of a braced list are evaluated in order, so msqlTruncateLogSet runs last and its
  // message is the last error checked below. The first two calls are refused for the name even
  // though nothing is connected, which shows that the name is checked first. In msqlGroupAdd it is
  // the database, the second argument, that is bad.
  const std::pair<int, std::string> kCases[] = {
      {msqlDatabaseDrop("a]b"), "msqlDatabaseDrop: the name 'a]b' is not allowed"},
      {msqlGroupAdd("g", "x'; drop"), "msqlGroupAdd: the name 'x'; drop' is not allowed"},
      {msqlLoginDrop("proddb"), "msqlLoginDrop: not connected"},
      {msqlTruncateLogSet("proddb", 1), "msqlTruncateLogSet: not connected"},
  };
  for (const auto &[result, text] : kCases) EXPECT_EQ(result, 1) << text;
  EXPECT_EQ(Last().source, "msqlTruncateLogSet: not connected");
  EXPECT_EQ(Last().number, "0");
  EXPECT_EQ(msqlLoginExists("proddb"), 1);
  EXPECT_EQ(msqlListInstances(), nullptr);
  ntv_test::CapturedLogBlocks blocks;
  EXPECT_EQ(msqlReport("%s", "reported here"), 1);
  EXPECT_EQ(Last().source, "reported here");
  auto found = blocks.with("reported here");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].source, "..\\MSQL\\msqladm.cpp");
}

class Mssetup : public ::testing::Test {
 protected:
  // The VSE directory must exist before the program runs, while file_ is only a path that the -x
  // run fills.
  void SetUp() override {
    vse_ = dir_.file("vse");
    mkdir(vse_.c_str(), 0755);
    file_ = dir_.file("f.xml");
  }
  dbadm_test::Outcome Run(const std::vector<std::string> &args, const std::string &browse) {
    // The browse address sends the request to a peer on this machine instead of broadcasting it on
    // the network.
    return dbadm_test::RunProgram(MSSETUP, args, {"VSE=" + vse_, "MSQL_BROWSE_ADDRESS=" + browse});
  }
  // The code given runs with t as the tree, r as its root and s as option set 11. Standard error
  // is merged into the result, so a Python exception shows up as a mismatch.
  std::string Py(const std::string &code) {
    ntv_test::WriteFile(dir_.file("check.py"), "import sys, xml.etree.ElementTree as ET\nt = ET.parse(sys.argv[1])\n"
                                               "r = t.getroot()\ns = r.find(\"OPTION_SET[@ID='11']\")\n" + code);
    return ntv_test::CommandOutput("python3 " + dir_.file("check.py") + " " + file_ + " 2>&1");
  }
  ntv_test::TempDir dir_;
  std::string vse_, file_;
};

// The UDP peer: answers a request byte 2 with two instances of one host, prints its port first.
constexpr const char *kPeer = R"(import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', 0))
print(s.getsockname()[1], flush=True)
s.settimeout(120)
data, peer = s.recvfrom(16)
text = b'ServerName;DBHOST;InstanceName;MSSQLSERVER;IsClustered;No;Version;8.00.194;tcp;1433;;' \
       b'ServerName;DBHOST;InstanceName;SALES;IsClustered;No;Version;8.00.194;tcp;1435;;'
if data == b'\x02':
    s.sendto(b'\x05' + struct.pack('<H', len(text)) + text, peer)
print(data.hex(), flush=True)
)";

TEST_F(Mssetup, DiscoveryOffersTheServersThatAnswerTheBroadcast) {
  ntv_test::WriteFile(dir_.file("peer.py"), kPeer);
  FILE *peer = popen(("python3 " + dir_.file("peer.py")).c_str(), "r");
  ASSERT_NE(peer, nullptr);
  char line[64] = "";
  // The peer prints its port only after binding, so this read also waits until it can receive.
  ASSERT_NE(fgets(line, sizeof line, peer), nullptr);
  int port = std::atoi(line);
  dbadm_test::Outcome r = Run({"-x", file_, "prod"}, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(r.code, 0) << r.out;
  ASSERT_NE(fgets(line, sizeof line, peer), nullptr);
  // The peer's second line is the request in hex: the program sent the single byte 02.
  EXPECT_STREQ(line, "02\n");
  pclose(peer);
  // MSSQLSERVER is the default instance and appears as the bare host, the first name also becoming
  // the value. The backslash is doubled once for C++ and once more because Python prints list
  // items in quoted form. Option set 10 gets no dropdowns.
  EXPECT_EQ(Py("c = s.find('CONNECT_PARAMETER')\nprint(c.get('VALUE'), [d.get('VALUE') for d in c.findall('DROPDOWN')])\n"
               "print(len(r.find(\"OPTION_SET[@ID='10']\").find('CONNECT_PARAMETER').findall('DROPDOWN')))"),
            "DBHOST ['DBHOST', 'DBHOST\\\\SALES']\n0\n");

  // Nobody answers: number 5012.
  file_ = dir_.file("g.xml");
  r = Run({"-x", file_, "prod"}, "127.0.0.1:" + std::to_string(ClosedPort()));
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Py("e = r.find('DB_ERROR')\nprint(e.get('ERROR_CODE'), e.get('ERROR_MESSAGE'))"), "1300 5012\n");
}

TEST_F(Mssetup, ValidateConnectAgainstAClosedPort) {
  ntv_test::WriteFile(dir_.file("peer.py"), kPeer);
  FILE *peer = popen(("python3 " + dir_.file("peer.py")).c_str(), "r");
  ASSERT_NE(peer, nullptr);
  char line[64] = "";
  ASSERT_NE(fgets(line, sizeof line, peer), nullptr);
  // This first run only produces the action file that is edited below; it needs an answering peer,
  // since discovery fails without one.
  ASSERT_EQ(Run({"-x", file_, "prod"}, "127.0.0.1:" + std::to_string(std::atoi(line))).code, 0);
  pclose(peer);
  std::string server = "127.0.0.1," + std::to_string(ClosedPort());
  std::string code = "r.set('VSE', '" + vse_ + "')\n";
  code += "for o in r.findall('OPTION_SET'): o.set('CURRENT', 'TRUE' if o.get('ID') == '11' else 'FALSE')\n";
  code += "s.find(\"AUTHENTICATION_PARAMETER[@NAME='ttvsi.msql.user']\").set('VALUE', 'bob')\n";
  code += "s.find('CONNECT_PARAMETER').set('VALUE', '" + server + "')\n";
  // The edits make option set 11 the only current one, fill in the user and the closed port, and
  // request the check by adding its attribute to ACTION. The script prints nothing when every
  // element was found.
  code += "r.find('ACTION').set('DBADM_DATABASE_CHECK', '')\nt.write(sys.argv[1])\n";
  ASSERT_EQ(Py(code), "");
  dbadm_test::Outcome r = Run({"-C", file_}, "127.0.0.1:1");
  EXPECT_NE(r.code, 0);
  std::string error = Py("e = r.find('DB_ERROR')\nprint(e.get('ERROR_CODE'), e.get('ERROR_MESSAGE'))\n"
                         "x = [e.text for e in e.findall('ERROR_LOG_RECORD')]\nprint(len(x), x[0][:11])\n"
                         "print(s.find(\"AUTHENTICATION_PARAMETER[@NAME='ttvsi.msql.sa']\").get('VALID'),"
                         " s.find('CONNECT_PARAMETER').get('VALID'))");
  // The first eleven characters of the first log record are compared, "SQLSTATE 08", as class 08
  // is the standard's group of connection errors. Both the sa login and the server are marked
  // invalid.
  EXPECT_EQ(error, "5012 Connect to database server " + server + " failed\n3 SQLSTATE 08\nFALSE FALSE\n");
}

}  // namespace
