// The shell-server codec: requests and replies written by one end read back by the other, the
// ready text compared whole, over-long strings read past without losing step, and every cut of
// a message reported as its end.
#include <gtest/gtest.h>

#include <string>

#include "base/strm.h"
#include "proto/shsrv_wire.h"

namespace {

// A growable memory stream written by a test, then read back from its bytes.
struct Wire {
  STRM *out = smemopen_grow("w", 0, 256);
  std::string bytes() {
    sflush(out);
    unsigned char *base = nullptr;
    int32_t n = 0;
    smemgetbuf(out, &base, &n);
    return std::string(reinterpret_cast<char *>(base), size_t(n));
  }
  ~Wire() { sclose(out); }
};

struct Reader {
  std::string data;
  STRM *in;
  explicit Reader(std::string d) : data(std::move(d)), in(smemopen(data.data(), int32_t(data.size()), "r")) {}
  ~Reader() { sclose(in); }
};

TEST(ShellServerWire, RequestRoundTripsWithItsExactBytes) {
  Wire w;
  ASSERT_EQ(shsrv_write_request(w.out, ":vic_explode", "-a b", -5, 2, "in", nullptr, "err"), 0);
  std::string b = w.bytes();
  std::string expect = std::string(":vic_explode\0-a b\0", 18) + std::string("\xff\xff\xff\xfb\0\0\0\2", 8) +
                       std::string("in\0\0err\0", 8);
  EXPECT_EQ(b, expect);
  Reader r(b);
  ShellServerRequest req;
  ASSERT_EQ(shsrv_read_request(r.in, &req), SHSRV_OK);
  EXPECT_STREQ(req.command, ":vic_explode");
  EXPECT_STREQ(req.args, "-a b");
  EXPECT_EQ(req.clientId, -5);
  EXPECT_EQ(req.blocking, 2);
  EXPECT_STREQ(req.stdin_name, "in");
  EXPECT_STREQ(req.stdout_name, "");
  EXPECT_STREQ(req.stderr_name, "err");
  EXPECT_EQ(shsrv_read_request(r.in, &req), SHSRV_END);
}

TEST(ShellServerWire, OverlongFieldIsReadPastAndTheNextRequestStaysInStep) {
  Wire w;
  shsrv_write_request(w.out, std::string(SH_COMMAND_SIZE, 'x').c_str(), "a", 1, 1, "", "", "");
  shsrv_write_request(w.out, std::string(SH_COMMAND_SIZE - 1, 'y').c_str(), std::string(SH_ARGS_SIZE - 1, 'z').c_str(), 2,
                      0, std::string(SH_FILE_SIZE - 1, 'f').c_str(), "", "");
  Reader r(w.bytes());
  ShellServerRequest req;
  ASSERT_EQ(shsrv_read_request(r.in, &req), SHSRV_TOO_LONG);
  EXPECT_STREQ(req.command, "");
  EXPECT_STREQ(req.args, "a");
  EXPECT_EQ(req.clientId, 1);
  ASSERT_EQ(shsrv_read_request(r.in, &req), SHSRV_OK);  // the largest fields that fit
  EXPECT_EQ(std::string(req.command), std::string(SH_COMMAND_SIZE - 1, 'y'));
  EXPECT_EQ(std::string(req.args).size(), size_t(SH_ARGS_SIZE - 1));
  EXPECT_EQ(std::string(req.stdin_name).size(), size_t(SH_FILE_SIZE - 1));
  EXPECT_EQ(req.clientId, 2);
}

TEST(ShellServerWire, RepliesRoundTrip) {
  Wire w;
  shsrv_write_started(w.out);
  shsrv_write_error(w.out, 2, "Open of stdin failed. Error: 2");
  shsrv_write_exitstatus(w.out, -127, 255);
  sput32(w.out, 9);  // an unknown kind carries nothing
  Reader r(w.bytes());
  ShellServerReply rep;
  ASSERT_EQ(shsrv_read_reply(r.in, &rep), SHSRV_OK);
  EXPECT_EQ(rep.kind, SH_STARTED);
  ASSERT_EQ(shsrv_read_reply(r.in, &rep), SHSRV_OK);
  EXPECT_EQ(rep.kind, SH_ERROR);
  EXPECT_EQ(rep.number, 2);
  EXPECT_STREQ(rep.message, "Open of stdin failed. Error: 2");
  ASSERT_EQ(shsrv_read_reply(r.in, &rep), SHSRV_OK);
  EXPECT_EQ(rep.kind, SH_EXITSTATUS);
  EXPECT_EQ(rep.clientId, -127);
  EXPECT_EQ(rep.exit_code, 255);  // the codec keeps the wire value
  ASSERT_EQ(shsrv_read_reply(r.in, &rep), SHSRV_OK);
  EXPECT_EQ(rep.kind, 9);
  EXPECT_EQ(shsrv_read_reply(r.in, &rep), SHSRV_END);
}

// Every proper prefix of a message is an incomplete message, never a message read wrongly.
TEST(ShellServerWire, EveryCutMessageIsItsEnd) {
  Wire req, rep;
  shsrv_write_request(req.out, "prog", "args", 7, 1, "i", "o", "e");
  shsrv_write_error(rep.out, 5, "message");
  std::string rb = req.bytes(), pb = rep.bytes();
  shsrv_write_exitstatus(rep.out, 3, 4);
  std::string eb = rep.bytes().substr(pb.size());
  for (size_t n = 0; n < rb.size(); ++n) {
    Reader r(rb.substr(0, n));
    ShellServerRequest q;
    EXPECT_EQ(shsrv_read_request(r.in, &q), SHSRV_END) << n;
  }
  for (const std::string &msg : {pb, eb})
    for (size_t n = 0; n < msg.size(); ++n) {
      Reader r(msg.substr(0, n));
      ShellServerReply p;
      EXPECT_EQ(shsrv_read_reply(r.in, &p), SHSRV_END) << n;
    }
}

TEST(ShellServerWire, ReadyTextIsComparedWhole) {
  struct Case {
    std::string bytes;
    bool ready;
  } cases[] = {
      {std::string("cmdhost ready\0", 14), true},
      {std::string("cmdhost ready\0more", 18), true},  // what follows is the next message
      {"cmdhost ready", false},                         // no zero
      {std::string("cmdhost readyX\0", 15), false},
      {std::string("cmdhost\0", 8), false},
      {"", false},
  };
  for (const Case &c : cases) {
    Reader r(c.bytes);
    EXPECT_EQ(shsrv_read_ready(r.in), c.ready) << c.bytes;
  }
  Wire w;
  shsrv_write_ready(w.out);
  EXPECT_EQ(w.bytes(), std::string("cmdhost ready\0", 14));
}

}  // namespace
