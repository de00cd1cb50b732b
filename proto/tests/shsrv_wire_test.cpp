// The shell-server codec: requests and replies written by one end read back by the other, the
// ready text compared whole, over-long strings read past without losing step, and every cut of
// a message reported as its end.
#include <gtest/gtest.h>

#include <string>

#include "base/strm.h"
#include "proto/shsrv_wire.h"
#include "proto/tests/wire_test_util.h"

using In = wire_test::In;
using Out = wire_test::Out;

namespace {

// A round trip alone would miss an error made the same way by writer and reader, so the bytes are
// checked against a hand-written text before they are read back.
TEST(ShellServerWire, RequestRoundTripsWithItsExactBytes) {
  Out w;
  // The null stdout name goes out as an empty text: one zero byte between "in" and "err", read
  // back as "".
  ASSERT_EQ(shsrv_write_request(w.s, ":vic_explode", "-a b", -5, 2, "in", nullptr, "err"), 0);
  std::string b = w.bytes();
  // The lengths are given because the literals hold zeros, at which a plain C string would end: 12
  // + 1 + 4 + 1 = 18 bytes of text. The numbers follow with the high byte first, -5 as ff ff ff
  // fb.
  std::string expect = std::string(":vic_explode\0-a b\0", 18) + std::string("\xff\xff\xff\xfb\0\0\0\2", 8) +
                       std::string("in\0\0err\0", 8);
  EXPECT_EQ(b, expect);
  In r(b);
  ShellServerRequest req;
  ASSERT_EQ(shsrv_read_request(r.s, &req), SHSRV_OK);
  EXPECT_STREQ(req.command, ":vic_explode");
  EXPECT_STREQ(req.args, "-a b");
  EXPECT_EQ(req.clientId, -5);
  EXPECT_EQ(req.blocking, 2);
  EXPECT_STREQ(req.stdin_name, "in");
  EXPECT_STREQ(req.stdout_name, "");
  EXPECT_STREQ(req.stderr_name, "err");
  EXPECT_EQ(shsrv_read_request(r.s, &req), SHSRV_END);
}

TEST(ShellServerWire, OverlongFieldIsReadPastAndTheNextRequestStaysInStep) {
  Out w;
  // One character too many: the ending zero needs a place too, so SH_COMMAND_SIZE - 1 is the
  // longest command that fits.
  shsrv_write_request(w.s, std::string(SH_COMMAND_SIZE, 'x').c_str(), "a", 1, 1, "", "", "");
  shsrv_write_request(w.s, std::string(SH_COMMAND_SIZE - 1, 'y').c_str(),
                      std::string(SH_ARGS_SIZE - 1, 'z').c_str(), 2, 0,
                      std::string(SH_FILE_SIZE - 1, 'f').c_str(), "", "");
  In r(w.bytes());
  ShellServerRequest req;
  ASSERT_EQ(shsrv_read_request(r.s, &req), SHSRV_TOO_LONG);
  // The over-long field comes back empty, while the fields after it are still filled from their
  // own bytes.
  EXPECT_STREQ(req.command, "");
  EXPECT_STREQ(req.args, "a");
  EXPECT_EQ(req.clientId, 1);
  ASSERT_EQ(shsrv_read_request(r.s, &req), SHSRV_OK);  // the largest fields that fit
  EXPECT_EQ(std::string(req.command), std::string(SH_COMMAND_SIZE - 1, 'y'));
  EXPECT_EQ(std::string(req.args).size(), size_t(SH_ARGS_SIZE - 1));
  EXPECT_EQ(std::string(req.stdin_name).size(), size_t(SH_FILE_SIZE - 1));
  EXPECT_EQ(req.clientId, 2);
}

TEST(ShellServerWire, RepliesRoundTrip) {
  Out w;
  shsrv_write_started(w.s);
  shsrv_write_error(w.s, 2, "Open of stdin failed. Error: 2");
  shsrv_write_exitstatus(w.s, -127, 255);
  sput32(w.s, 9);  // an unknown kind carries nothing
  In r(w.bytes());
  ShellServerReply rep;
  ASSERT_EQ(shsrv_read_reply(r.s, &rep), SHSRV_OK);
  EXPECT_EQ(rep.kind, SH_STARTED);
  ASSERT_EQ(shsrv_read_reply(r.s, &rep), SHSRV_OK);
  EXPECT_EQ(rep.kind, SH_ERROR);
  EXPECT_EQ(rep.number, 2);
  EXPECT_STREQ(rep.message, "Open of stdin failed. Error: 2");
  ASSERT_EQ(shsrv_read_reply(r.s, &rep), SHSRV_OK);
  EXPECT_EQ(rep.kind, SH_EXITSTATUS);
  EXPECT_EQ(rep.clientId, -127);
  EXPECT_EQ(rep.exit_code, 255);  // the codec keeps the wire value
  ASSERT_EQ(shsrv_read_reply(r.s, &rep), SHSRV_OK);
  // An unknown kind is no codec error: it comes back as SHSRV_OK with its raw number, so the
  // caller has to check the kind.
  EXPECT_EQ(rep.kind, 9);
  EXPECT_EQ(shsrv_read_reply(r.s, &rep), SHSRV_END);
}

// Every proper prefix of a message is an incomplete message, never a message read wrongly.
TEST(ShellServerWire, EveryCutMessageIsItsEnd) {
  Out req, rep;
  shsrv_write_request(req.s, "prog", "args", 7, 1, "i", "o", "e");
  shsrv_write_error(rep.s, 5, "message");
  std::string rb = req.bytes(), pb = rep.bytes();
  // This goes into the same stream as the error reply, so bytes() now gives both messages; cutting
  // off the first pb.size() bytes leaves the exit status alone.
  shsrv_write_exitstatus(rep.s, 3, 4);
  std::string eb = rep.bytes().substr(pb.size());
  // The cuts start at 0, the empty stream, and stop one byte short of the whole message, which
  // would read as SHSRV_OK.
  for (size_t n = 0; n < rb.size(); ++n) {
    In r(rb.substr(0, n));
    ShellServerRequest q;
    EXPECT_EQ(shsrv_read_request(r.s, &q), SHSRV_END) << n;
  }
  for (const std::string &msg : {pb, eb})
    for (size_t n = 0; n < msg.size(); ++n) {
      In r(msg.substr(0, n));
      ShellServerReply p;
      EXPECT_EQ(shsrv_read_reply(r.s, &p), SHSRV_END) << n;
    }
}

TEST(ShellServerWire, ReadyTextIsComparedWhole) {
  struct Case {
    std::string bytes;
    bool ready;
  } cases[] = {
      {std::string("cmdhost ready\0", 14), true},
      {std::string("cmdhost ready\0more", 18), true},  // what follows is the next message
      {"cmdhost ready", false},                        // no zero
      {std::string("cmdhost readyX\0", 15), false},
      {std::string("cmdhost\0", 8), false},
      {"", false},
  };
  // The stream gets the full length of each case, zeros included, so a missing zero and a wrong
  // letter before it are told apart.
  for (const Case &c : cases) {
    In r(c.bytes);
    EXPECT_EQ(shsrv_read_ready(r.s), c.ready) << c.bytes;
  }
  Out w;
  shsrv_write_ready(w.s);
  EXPECT_EQ(w.bytes(), std::string("cmdhost ready\0", 14));
}

}  // namespace
