// The planning tests' fixture: a dictionary of tables on two drivers of a scratch installation
// whose lib/tabledef gives the read drivers: driver A is the SQLite driver as a child ("sqlite"),
// driver B the SQLite driver in-process ("sqlitelib"). The database layer finds and attaches the
// driver sessions itself; only the view form of SQL_MESSAGE and the flush of buffered updates go
// to a scripted peer instead of the drivers: it takes the view messages through the
// driver-protocol codec and answers with queued replies.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/services.h"
#include "base/strm.h"
#include "dbc/tests/layer_fixture.h"
#include "proto/dbp_wire.h"
#include "proto/tests/wire_test_util.h"
#include "queryproc/qp.h"
#include "queryproc/qp_parse.h"
#include "queryproc/qp_plan.h"
#include "queryproc/qp_views.h"
#include "queryproc/tests/qp_fixture.h"
#include "tests/test_util.h"

namespace qp_plan_test {

// qpttt100 and qpuuu100 are on driver A, qpvvv100 on driver B; qpwww100 is on A for its companies
// 1 and 100 and on B for company 2; qprrr100 and qpsss100 refer to each other; qpfff100 refers to
// qpttt100; qpqqq100's q has a range of 0 to 10. Every table carries the reference counters
// Refcntu and Refcntd, as drivers expect.
inline const char *kPlanDictionary = R"(
domain qpkey l
domain qpnum l
domain qpsmall b
domain qpcode s clen=4
domain qpamt d
domain qpqty l rang="$$ >= 0 and $$ <= 10"
table qpttt100
  column k domain=qpkey
  column a domain=qpnum
  column b domain=qpsmall
  column s domain=qpcode
  column f domain=qpamt
  column Refcntu domain=qpkey
  column Refcntd domain=qpkey
  key 1 parts=k
  key 2 parts=a dup
table qpuuu100
  column k domain=qpkey
  column c domain=qpnum
  column Refcntu domain=qpkey
  column Refcntd domain=qpkey
  key 1 parts=k
table qpvvv100
  column k domain=qpkey
  column x domain=qpnum
  column Refcntu domain=qpkey
  column Refcntd domain=qpkey
  key 1 parts=k
table qpwww100
  column k domain=qpkey
  column y domain=qpnum
  column Refcntu domain=qpkey
  column Refcntd domain=qpkey
  key 1 parts=k
table qprrr100
  column k domain=qpkey
  column rs domain=qpkey ref=qpsss100.k mode=0rr10 err=qprr0001
  column Refcntu domain=qpkey
  column Refcntd domain=qpkey
  key 1 parts=k
  referrer qpsss100.rr 0rr10
table qpsss100
  column k domain=qpkey
  column rr domain=qpkey ref=qprrr100.k mode=0rr10 err=qpss0001
  column Refcntu domain=qpkey
  column Refcntd domain=qpkey
  key 1 parts=k
  referrer qprrr100.rs 0rr10
table qpfff100
  column k domain=qpkey
  column rt domain=qpkey ref=qpttt100.k mode=0rr10 err=qpff0001
  column Refcntu domain=qpkey
  column Refcntd domain=qpkey
  key 1 parts=k
table qpqqq100
  column k domain=qpkey
  column q domain=qpqty
  column Refcntu domain=qpkey
  column Refcntd domain=qpkey
  key 1 parts=k
)";

// The table definitions of the dictionary above; company 3 of qpttt100 is kept by a driver that
// cannot be started, company 999 by none.
inline const char *kPlanTabledef =
    "qpttt100,qpuuu100,qprrr100,qpsss100,qpfff100,qprfs100,qprft100:001,002,100:sqlite\n"
    "qpttt100:003:sqlitegone\n"
    "qpvvv100::sqlitelib\n"
    "qpwww100:001,100:sqlite\n"
    "qpwww100:002:sqlitelib\n";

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

// One exchange the peer saw: the driver session and the whole request (type byte, header, body).
struct Exchange {
  vdb_session *connection;
  std::string request;
};

// The scripted peer of the view messages.
struct Peer {
  std::vector<Exchange> exchanges;
  std::deque<std::string> replies;  // each after its header; none: 222 with an empty store, 223
                                    // for an UPDATE or DELETE
  int32_t next_view_id = 41;
  int fail_exchanges = 0;  // the next so many exchanges fail
  int flushes = 0;
};
inline Peer *peer = nullptr;

struct BodyContext {
  void *requests;
  QpDbView *view;
  std::vector<DbpMissingTable> *missing;
};
inline int write_body(STRM *s, void *context) {
  auto *c = static_cast<BodyContext *>(context);
  return vdb_sql_services.write_dbv_requests(s, c->requests, c->view);
}
inline int read_body(STRM *s, void *context) {
  auto *c = static_cast<BodyContext *>(context);
  return vdb_sql_services.read_dbv_reply(s, c->view, c->missing);
}

// The layer's exchange: the request through the codec with the processor's writer as its body
// (the header names the driver session), then the peer's reply through the codec with the
// processor's reader.
inline int ViewMessage(QpDbView *view, int32_t *view_id, vdb_session *session, void *requests,
                       std::vector<DbpMissingTable> *missing) {
  BodyContext context{requests, view, missing};
  wire_test::Out out;
  DbpViewRequest request{*view_id, session->id, write_body, &context};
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
inline int FlushUpdates(vdb_session *) {
  ++peer->flushes;
  return 0;
}

class PlanTest : public layer_test::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    // The drivers of the table definitions; "sqlitegone" names a program that does not exist.
    ntv_test::WriteFile(root_ + "/lib/ipc_info", std::string("sqlite s ") + DRIVER_SQLITE + "\n" + "sqlitelib d " +
                                                     DRIVER_SQLITE_DLL + "\n" + "sqlitegone s " + root_ +
                                                     "/bin/no_such_driver\n");
    ipc_info_forget();
    Tabledef(kPlanTabledef);
    if (!resources_.empty()) {
      mkdir((root_ + "/lib/defaults").c_str(), 0700);
      ntv_test::WriteFile(root_ + "/lib/defaults/db_resource", resources_);
    }
    dd_test::Describe(kPlanDictionary);
    qp_test::Errors().clear();
    qp_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(qp_test::CollectError));
    peer = &peer_;
    dbc_update_seams = DbcUpdateSeams{ViewMessage, FlushUpdates};
    queryproc_install_services();
    ASSERT_EQ(vdb_logon("tester"), 0) << ntv_test::CapturedText();
    trans_ = vdb_start_session("qptest");
    ASSERT_GT(trans_, 0);
  }
  void TearDown() override {
    for (SqlHandle h : open_)
      if (qp_handle_record(h)) SqlClose(h);
    // The layer ends its driver sessions: what they still queue goes, their records with them.
    peer_.fail_exchanges = 0;
    if (vdb_logged_on()) vdb_logoff();
    dbc_update_seams = DbcUpdateSeams{};
    peer = nullptr;
    qp_init_func(SQL_FUNC_ERROR, nullptr);
    LayerTest::TearDown();
  }
  SqlHandle Parse(const std::string &text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    SqlHandle h = SqlParse(buffer.data(), trans_, 0);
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
  // The transaction's driver session of a table's read driver (attached on first use).
  vdb_session *Connection(const char *table, int company = 1) {
    vdb_session *session = nullptr;
    vdb_server *server = nullptr;
    const TdNode *group = get_read_driver(table, company);
    EXPECT_TRUE(group) << table;
    if (!group || vdb_find_view(trans_, &session, &server, group) != 0) return nullptr;
    return session;
  }
  // The driver name of a read group ("" for none and for the company-dependent marker).
  static std::string Driver(const TdNode *group) {
    return group && group->server && group->server->name ? group->server->name : "";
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
  int32_t trans_ = 0;
  std::string resources_;  // lib/defaults/db_resource, written before the logon when not empty
};

}  // namespace qp_plan_test
