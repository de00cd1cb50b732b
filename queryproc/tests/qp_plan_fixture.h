// The planning tests' fixture: a dictionary of tables on two drivers, and a stand-in for the
// database layer's side (the sessions and row actions are not built yet): read drivers as two
// table-definition lines would give them, driver connections, and a scripted driver peer that
// takes the view form of SQL_MESSAGE through the driver-protocol codec and answers with queued
// replies.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/services.h"
#include "base/strm.h"
#include "dbc/tests/dd_fixture.h"
#include "dbc/vdb_qp.h"
#include "proto/dbp_wire.h"
#include "proto/tests/wire_test_util.h"
#include "queryproc/qp_parse.h"
#include "queryproc/qp_plan.h"
#include "queryproc/qp_views.h"
#include "queryproc/tests/qp_fixture.h"
#include "tests/test_util.h"

namespace qp_plan_test {

// qpttt100 and qpuuu100 are on driver A, qpvvv100 on driver B; qpwww100 is on A for its companies
// 1 and 100 and on B for company 2; qprrr100 and qpsss100 refer to each other; qpfff100 refers to
// qpttt100.
inline const char *kPlanDictionary = R"(
domain qpkey l
domain qpnum l
domain qpsmall b
domain qpcode s clen=4
domain qpamt d
table qpttt100
  column k domain=qpkey
  column a domain=qpnum
  column b domain=qpsmall
  column s domain=qpcode
  column f domain=qpamt
  key 1 parts=k
  key 2 parts=a dup
table qpuuu100
  column k domain=qpkey
  column c domain=qpnum
  key 1 parts=k
table qpvvv100
  column k domain=qpkey
  column x domain=qpnum
  key 1 parts=k
table qpwww100
  column k domain=qpkey
  column y domain=qpnum
  key 1 parts=k
table qprrr100
  column k domain=qpkey
  column rs domain=qpkey ref=qpsss100.k mode=0rr10 err=qprr0001
  key 1 parts=k
  referrer qpsss100.rr 0rr10
table qpsss100
  column k domain=qpkey
  column rr domain=qpkey ref=qprrr100.k mode=0rr10 err=qpss0001
  key 1 parts=k
  referrer qprrr100.rs 0rr10
table qpfff100
  column k domain=qpkey
  column rt domain=qpkey ref=qpttt100.k mode=0rr10 err=qpff0001
  key 1 parts=k
)";

// The messages of the independent Python writer (dbv_golden.py): case name to hexadecimal bytes.
inline std::map<std::string, std::string> PythonCases() {
  const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3 " : "python3 ";
  std::string out = ntv_test::CommandOutput(std::string(python) + NTV_SOURCE_DIR "/queryproc/tests/dbv_golden.py");
  std::map<std::string, std::string> cases;
  std::istringstream lines(out);
  std::string name, bytes;
  while (lines >> name >> bytes) cases[name] = bytes;
  return cases;
}

// One exchange the peer saw: the connection and the whole request (type byte, header, body).
struct Exchange {
  vdb_session *connection;
  std::string request;
};

// The drivers and connections live as long as the process, as the layer's records do.
inline vdb_server_spec spec_a{16, "sqlite", "", nullptr}, spec_b{16, "postgres", "", nullptr};
inline vdb_server_node driver_a{&spec_a, nullptr, nullptr}, driver_b{&spec_b, nullptr, nullptr};
inline char connection_a = 'a', connection_b = 'b';  // stand for the layer's connections

struct Peer {
  std::vector<Exchange> exchanges;
  std::deque<std::string> replies;  // each after its header; none: 222 with an empty store, 223
                                    // for an UPDATE or DELETE
  int32_t next_view_id = 41;
  int fail_exchanges = 0;  // the next so many exchanges fail
  bool fail_find = false;
  struct SentDd {
    std::string entries;
    int count, company;
  };
  std::vector<SentDd> sent_dd;
  int flushes = 0;

  static vdb_session *connection_of(const vdb_server_node *node) {
    return reinterpret_cast<vdb_session *>(node == &driver_b ? &connection_b : &connection_a);
  }
};
inline Peer *peer = nullptr;

struct BodyContext {
  void *requests;
  QpDbView *view;
  void *reply;
};
inline int write_body(STRM *s, void *context) {
  auto *c = static_cast<BodyContext *>(context);
  return vdb_qp_services.write_dbv_requests(s, c->requests, c->view);
}
inline int read_body(STRM *s, void *context) {
  auto *c = static_cast<BodyContext *>(context);
  return vdb_qp_services.read_dbv_reply(s, c->view, c->reply);
}

inline vdb_server_node *ReadDriver(const char *table, int company) {
  std::string t = table;
  if (company == 999) return nullptr;  // no line for this company
  if (t == "qpvvv100") return &driver_b;
  if (t == "qpwww100" && company == 2) return &driver_b;
  return &driver_a;
}
inline int FindView(int32_t, vdb_session **session, vdb_server **server, const vdb_server_node *node) {
  if (peer->fail_find) {
    vdb_errno = 505;
    return -1;
  }
  *session = peer->connection_of(node);
  *server = reinterpret_cast<vdb_server *>(*session);
  return 0;
}
// The layer's exchange: the request through the codec with the processor's writer as its body,
// then the peer's reply through the codec with the processor's reader.
inline int ViewMessage(QpDbView *view, int32_t *view_id, vdb_session *session, void *requests, void *reply) {
  BodyContext context{requests, view, reply};
  wire_test::Out out;
  DbpViewRequest request{*view_id, session == Peer::connection_of(&driver_b) ? 2 : 1, write_body, &context};
  if (dbp_put_view_request(out.s, request) != DBP_OK) {
    vdb_errno = 215;
    return -1;
  }
  peer->exchanges.push_back({session, out.bytes()});
  if (peer->fail_exchanges > 0) {
    --peer->fail_exchanges;
    vdb_errno = 215;
    return -1;
  }
  std::string body;
  if (!peer->replies.empty()) {
    body = peer->replies.front();
    peer->replies.pop_front();
  } else if (view && (view->flags & (QPDV_UPDATE | QPDV_DELETE))) {
    body = std::string(1, char(223));  // executed
  } else if (view) {
    body = std::string("\xde\0\0\0\0", 5);  // 222 and an empty store
  }
  int32_t id = *view_id ? *view_id : peer->next_view_id++;
  std::string bytes = std::string{char(id >> 24), char(id >> 16), char(id >> 8), char(id)} + body;
  wire_test::In in(bytes);
  DbpViewReply got{};
  got.body = read_body;
  got.context = &context;
  if (dbp_get_view_reply(in.s, &got) != DBP_OK) {
    vdb_errno = 215;
    return -1;
  }
  if (*view_id == 0) *view_id = got.view_id;
  return 0;
}
inline int SendDd(const uint8_t *entries, vdb_session *, int count, int company) {
  peer->sent_dd.push_back({std::string(reinterpret_cast<const char *>(entries), size_t(count) * 10), count, company});
  return 0;
}
inline int FlushUpdates(vdb_session *) {
  ++peer->flushes;
  return 0;
}

class PlanTest : public dd_test::DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    dd_test::Describe(kPlanDictionary);
    qp_test::Errors().clear();
    qp_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(qp_test::CollectError));
    peer = &peer_;
    vdb_qp_stand_in = VdbQpStandIn{ReadDriver, nullptr, FindView, ViewMessage, SendDd, FlushUpdates};
  }
  void TearDown() override {
    for (SqlHandle h : open_)
      if (qp_handle_record(h)) SqlClose(h);
    // The layer ends its driver sessions: what they still queue goes, their records with them.
    peer_.fail_exchanges = 0;
    qp_forget_session(Peer::connection_of(&driver_a));
    qp_forget_session(Peer::connection_of(&driver_b));
    vdb_qp_stand_in = VdbQpStandIn{};
    peer = nullptr;
    qp_init_func(SQL_FUNC_ERROR, nullptr);
    DictTest::TearDown();
  }
  SqlHandle Parse(const std::string &text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    SqlHandle h = SqlParse(buffer.data(), 0, 0);
    if (h) open_.push_back(h);
    return h;
  }
  SqlId *Id(SqlHandle h) { return qp_handle_record(h); }
  // SqlExec's planning steps for the statement (its error count as SqlExec starts it).
  int Plan(SqlHandle h, int compnr = 1) {
    SqlId *id = qp_select_query(h, true);
    qp_reset_error_count();
    return id ? qp_exec_plan(id, compnr) : -1;
  }
  // The db_views of a statement, oldest first.
  std::vector<QpDbView *> Views(SqlHandle h) {
    std::vector<QpDbView *> out;
    for (QpDbView *v = Id(h)->views; v; v = v->stmt_next) out.insert(out.begin(), v);
    return out;
  }
  QpTable *Table(SqlHandle h, const char *name) {
    for (QpQuery *q = Id(h)->query; q; q = q->next)
      for (QpTable *t = q->tables; t; t = t->next)
        if (std::string(t->name) == name) return t;
    return nullptr;
  }
  // One request message of a view (the pending lists of its connection first), as written.
  std::string Message(QpDbView *v, QpSessionRec *rec = nullptr) {
    wire_test::Out out;
    EXPECT_EQ(qp_write_dbv_requests(rec, v, out.s), 0);
    return out.bytes();
  }
  std::string AllErrors() {
    std::string all;
    for (const std::string &e : qp_test::Errors()) all += e + "\n";
    return all;
  }
  bool HasError(const std::string &text) {
    for (const std::string &e : qp_test::Errors())
      if (e == text) return true;
    return false;
  }
  Peer peer_;
  std::vector<SqlHandle> open_;
};

}  // namespace qp_plan_test
