// The service manager's client against a scripted Python manager: the exact request, the
// manager's status, a response of an older version, a body that does not hold its strings, no
// manager at all; asm.put.instance.id run by a program.
#include <fstream>
#include <sstream>

#include "builtins/bi_asm.h"
#include "builtins/tests/core_fixture.h"
#include "tests/net_peers.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

namespace {

using net_peers::AsmPeer;

TEST(AsmClient, RequestStatusesAndRefusals) {
  ntv_test::TempDir dir;
  AsmPeer peer(dir.path());
  ASSERT_GT(peer.port(), 0) << "the ASM peer did not start";
  ntv_test::CapturedLog log;
  EXPECT_EQ(asm_put_instance_id("abc", peer.port()), 0);
  ASSERT_EQ(peer.Requests().size(), 1u);
  // "ASMRequest" 0, version 3, length 8, code 8, one string "abc" 0.
  EXPECT_EQ(peer.Requests()[0], "41534d5265717565737400" "0003" "00000008" "0008" "0001" "61626300");
  struct Case {
    const char *answer;
    int want;
  } cases[] = {
      {"0003" "00000004" "fffc" "0000", -4},                       // the manager's status
      {"0003" "00000008" "0000" "0002" "7800" "7900", 0},          // with strings
      {"0002" "0005" "0000000000", ASM_VERSION_MISMATCH},          // an older block, skipped
      {"0003" "00000007" "0000" "0001" "787878", ASM_INVALID_DATA},  // a string past the block
      {"0003" "00000002" "0000", ASM_INVALID_DATA},                  // no room for the status
      {"0003" "00000010" "0000" "0000", ASM_COMMUNICATION_FAILED},   // shorter than it says
      {"00", ASM_COMMUNICATION_FAILED},
  };
  for (const Case &c : cases) {
    peer.Answer(c.answer);
    EXPECT_EQ(asm_put_instance_id("abc", peer.port()), c.want) << c.answer;
  }
  EXPECT_TRUE(log.holds("ASM client-server version mismatch, client 3 server 2"));
  size_t sent = peer.Requests().size();
  EXPECT_EQ(asm_put_instance_id("abc", net_peers::FreePort()), ASM_INVALID_SOCKET);
  EXPECT_EQ(peer.Requests().size(), sent);
}

class AsmBuiltin : public core_test::CoreTest {};

TEST_F(AsmBuiltin, PutInstanceIdGivesOneOnSuccess) {
  ntv_test::TempDir dir;
  AsmPeer peer(dir.path());
  ASSERT_GT(peer.port(), 0) << "the ASM peer did not start";
  std::string port = std::to_string(peer.port());
  RunRows({{"asm.put.instance.id", {"\"inst-7\"", port}, "1"}});
  peer.Answer("0003" "00000004" "fffc" "0000");
  RunRows({{"asm.put.instance.id", {"\"inst-7\"", port}, "0"}});
  ASSERT_EQ(peer.Requests().size(), 2u);
  EXPECT_NE(peer.Requests()[0].find("696e73742d3700"), std::string::npos);
}

}  // namespace
