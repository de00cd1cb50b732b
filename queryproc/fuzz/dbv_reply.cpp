// The reader of a driver's DBV replies over any bytes: a planned db_view of two long columns reads
// reply after reply (row batches into its store, the end, success, missing dictionaries, errors)
// until the bytes end or a reply cannot be followed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/strm.h"
#include "dbc/dd.h"
#include "dbc/vdb_qp.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "queryproc/qp_views.h"
#include "queryproc/tests/qp_dictionary.h"
#include "rds/rds.h"
#include "tools/ddasm.h"

namespace {

vdb_server_spec spec{16, "sqlite", "", nullptr};
vdb_server_node driver{&spec, nullptr, nullptr};
char connection = 'c';

int quiet_error(int, const char *) { return 0; }
vdb_server_node *read_driver(const char *, int) { return &driver; }
int find_view(int32_t, vdb_session **session, vdb_server **server, const vdb_server_node *) {
  *session = reinterpret_cast<vdb_session *>(&connection);
  *server = reinterpret_cast<vdb_server *>(&connection);
  return 0;
}
int flush(vdb_session *) { return 0; }

QpDbView *planned_view() {
  std::string error;
  if (!ddasm_use(qp_test::kDictionary, &error)) return nullptr;
  qp_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(quiet_error));
  vdb_qp_stand_in.read_driver = read_driver;
  vdb_qp_stand_in.find_view = find_view;
  vdb_qp_stand_in.flush_updates = flush;
  char text[] = "select a, b from qtaaa100";
  SqlHandle h = SqlParse(text, 0, 0);
  SqlId *id = h ? qp_select_query(h, true) : nullptr;
  if (!id || qp_exec_plan(id, 1) != 0) return nullptr;
  return id->views;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static QpDbView *view = planned_view();
  if (!view) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  std::vector<uint8_t> missing(VDB_MISSING_DD_BYTES);
  STRM *s = smemopen(bytes.data(), int32_t(bytes.size()), "r");
  if (!s) return 0;
  for (int i = 0; i < 64; ++i) {
    view->request_state = QPRQ_READY;
    if (qp_read_dbv_reply(view, s, missing.data()) != 0) break;
  }
  sclose(s);
  rds_reset(view->rds_out, 1);
  return 0;
}
