// The exchange step over memory streams: the key read's request goes out as the message table
// writes it, and its replies (a row, a refusal, a 513 with its missing tables, a cut-off reply)
// come back as codes and records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/services.h"
#include "base/strm.h"
#include "dbc/vdb.h"
#include "dbc/vdb_layer.h"
#include "proto/dbp_wire.h"

namespace {

std::vector<uint8_t> Bytes(STRM *s) {
  unsigned char *base = nullptr;
  int32_t length = 0;
  smemgetbuf(s, &base, &length);
  return std::vector<uint8_t>(base, base + length);
}

DbpRowCntrRequest KeyRead() {
  DbpRowCntrRequest r{};
  r.session = 7;
  std::strcpy(r.table, "tcitm001");
  r.company = 100;
  r.read_mode = 1;
  r.key = {'a', ' ', ' ', 0, 0, 0, 42};
  return r;
}

struct Case {
  const char *id;
  DbpRowCntrReply reply;
  size_t cut;           // bytes of the reply the stream holds (0: all)
  int rc, error;        // of dbc_request, vdb_errno after it
  std::vector<uint8_t> row;
  size_t missing;
};

class KeyReadExchange : public ::testing::TestWithParam<Case> {};

TEST_P(KeyReadExchange, RequestAsTheTableWritesItAndTheReplyAsItsCode) {
  const Case &c = GetParam();
  // The reply as the driver writes it.
  STRM *written = smemopen_grow("w", 256, 256);
  ASSERT_NE(written, nullptr);
  ASSERT_EQ(dbp_put_row_cntr_reply(written, c.reply), DBP_OK);
  sflush(written);
  std::vector<uint8_t> reply = Bytes(written);
  sclose(written);
  if (c.cut) reply.resize(c.cut);

  STRM *out = smemopen_grow("w", 256, 256);
  STRM *in = smemopen(reply.data(), int32_t(reply.size()), "r");
  ASSERT_NE(out, nullptr);
  ASSERT_NE(in, nullptr);
  vdb_server server{};
  server.out = out;
  server.in = in;
  dbc_message m;
  m.request.type = DBP_EXE_ROW_CNTR;
  m.request.row_cntr = KeyRead();
  m.reply.row_cntr.row = {9, 9, 9, 9};  // what an earlier read left
  vdb_errno = -1;
  EXPECT_EQ(dbc_request(&server, &m), c.rc) << c.id;
  EXPECT_EQ(vdb_errno, c.error) << c.id;
  if (c.rc == 0 || c.error != 215) {
    EXPECT_EQ(m.reply.row_cntr.row, c.row) << c.id;
    EXPECT_EQ(m.reply.row_cntr.missing.size(), c.missing) << c.id;
  }

  // The bytes that went out are the message table's own for the request.
  STRM *table = smemopen_grow("w", 256, 256);
  DbpRequest same{};
  same.type = DBP_EXE_ROW_CNTR;
  same.row_cntr = KeyRead();
  ASSERT_EQ(dbp_put_request(table, same), DBP_OK);
  sflush(table);
  sflush(out);
  EXPECT_EQ(Bytes(out), Bytes(table)) << c.id;
  sclose(table);
  sclose(out);
  sclose(in);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, KeyReadExchange,
    ::testing::Values(Case{"row", DbpRowCntrReply{{'a', 1, 2}, 0, {}}, 0, 0, 0, {'a', 1, 2}, 0},
                      Case{"none", DbpRowCntrReply{{}, 111, {}}, 0, -1, 111, {}, 0},
                      Case{"nodd", DbpRowCntrReply{{}, DBP_E_NO_DD, {DbpMissingTable{"tcitm001", 100}}}, 0, -1,
                           DBP_E_NO_DD, {}, 1},
                      Case{"cut", DbpRowCntrReply{{'a', 1, 2}, 0, {}}, 3, -1, 215, {}, 0}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.id); });

}  // namespace
