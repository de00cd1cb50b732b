// The query road's tests: request streams written by driver/tests/dbv_writer.py (Python's struct
// module), a server with the tables of driver/tests/dict/ and a registered session, the driver
// log in a scratch directory (query-processor section on) and the reply of a message as bytes.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/strm.h"
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_session.h"
#include "driver/qs_query.h"
#include "driver/tests/dbs_dd_fixture.h"
#include "driver/tests/dbs_text_env.h"
#include "proto/tests/wire_test_util.h"
#include "rds/rds.h"
#include "tests/test_util.h"

namespace qs_test {

// The bytes of a case of the Python writer; `image` names a store image file the case embeds.
inline std::string Stream(const std::string &name, const std::string &image = "") {
  std::string command = "python3 " + std::string(NTV_SOURCE_DIR) + "/driver/tests/dbv_writer.py " + name + " " + image;
  std::string bytes;
  FILE *p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  char buf[4096];
  for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) bytes.append(buf, n);
  EXPECT_EQ(p ? pclose(p) : -1, 0) << command;
  return bytes;
}

// The request messages the shell's writer makes of a statement over the driver's test dictionary
// (ntvdbvwrite with its options: -r a second execution, -h name=number host variables).
inline std::vector<std::string> ShellMessages(const std::string &statement, const std::string &options) {
  std::string command = std::string(NTV_DBVWRITE_TOOL) + " " + options + " " + NTV_SOURCE_DIR +
                        "/driver/tests/dict/tables.ddl \"" + statement + "\"";
  std::string out = ntv_test::CommandOutput(command);
  std::vector<std::string> messages;
  for (const std::string &line : ntv_test::SplitLines(out)) {
    std::string bytes;
    for (size_t i = 0; i + 1 < line.size(); i += 2) bytes += char(std::stoi(line.substr(i, 2), nullptr, 16));
    if (!bytes.empty()) messages.push_back(bytes);
  }
  EXPECT_FALSE(messages.empty()) << command;
  return messages;
}

// The image of a one-column long store, or of the store given, in a file for the Python writer.
inline std::string ImageFile(ntv_test::TempDir &dir, RDS *rds, const std::string &name) {
  wire_test::Out out;
  rds_dump_items(out.s, rds);
  std::string path = dir.file(name);
  ntv_test::WriteFile(path, out.bytes());
  return path;
}
inline RDS *LongStore(const std::vector<int32_t> &values) {
  rds_col col{RDS_LNG, RDS_VALUE, 0, 4, 0, 1};
  RDS *rds = rds_create_packed(0, 0, rds_packed_bound(4, 1, &col), 4, 1, &col);
  for (int32_t v : values) {
    unsigned char row[4] = {uint8_t(uint32_t(v) >> 24), uint8_t(uint32_t(v) >> 16), uint8_t(uint32_t(v) >> 8),
                            uint8_t(v)};
    rds_append_row(rds, row);
  }
  return rds;
}

// Reads a message of a session for the handle (0: a new query) and answers it; the reply's bytes.
inline std::string Exchange(int32_t session, const std::string &stream, int32_t *handle) {
  wire_test::In in(stream);
  EXPECT_EQ(qs_read_requests(session, in.s, handle), 0);
  wire_test::Out out;
  qs_send_reply(out.s);
  return out.bytes();
}

class QsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dbs_log_reset_for_test();
    log_name_ = dir_.file("dbs$$.log");
    server_.ops.res.dbslog_name = log_name_.data();
    server_.ops.res.dbslog = DBS_LOG_QPS;
    server_.ops.res.tt_sql_trace = 0;
    ASSERT_EQ(dbs_log_open(), 0);
    log_path_ = dir_.file("dbs" + std::to_string(getpid()) + ".log");
    server_.session.status = DBS_TRANS_STARTED;
    session_ = dbs_id_alloc(&server_.session, DBS_ID_SESSION);
    server_.session.id = session_;
    qs_protocol_reset();
    qp_token_names_init();
    dbs_errno = 0;
  }
  void TearDown() override {
    qs_close_session_queries(session_);
    dbs_id_release(session_);
    qs_view_hooks = saved_hooks_;
    dbs_condition_check = nullptr;
    dbs_log_reset_for_test();
  }
  dbs_dd *Build(const std::string &table) { return server_.Build(dd_test::Info(table)); }
  // Reads a message for the handle (0: a new query) and answers it; the reply's bytes.
  std::string Send(const std::string &stream, int32_t *handle) { return Exchange(session_, stream, handle); }
  QsQuery *Query(int32_t handle) { return qs_find_query(handle); }
  // What the driver log got since the last call.
  std::string Log() {
    std::string all = ntv_test::ReadFile(log_path_);
    std::string tail = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return tail;
  }
  void Trace(int32_t mask) { server_.ops.res.tt_sql_trace = mask; }

  ntv_test::TempDir dir_;
  dd_test::TestServer server_;
  std::string log_name_, log_path_;
  size_t seen_ = 0;
  int32_t session_ = 0;
  QsViewHooks saved_hooks_ = qs_view_hooks;
};

inline std::string Be32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
inline std::string Be16(uint32_t v) { return std::string{char(v >> 8), char(v)}; }

}  // namespace qs_test
