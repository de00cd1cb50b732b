// The reader of a driver's DBV replies over any bytes: a planned db_view of two long columns reads
// reply after reply (row batches into its store, the end, success, missing dictionaries, errors)
// until the bytes end or a reply cannot be followed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/strm.h"
#include "dbc/dd.h"
#include "dbc/vdb_tabledef.h"
#include "proto/dbp_wire.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "queryproc/qp_plan.h"
#include "queryproc/qp_views.h"
#include "queryproc/tests/qp_dictionary.h"
#include "rds/rds.h"
#include "tools/ddasm.h"

namespace {

int quiet_error(int, const char *) { return 0; }

// The view of a statement planned as SqlExec plans it, up to the driver connection, which the
// reader does not need: the specified server serves every table.
QpDbView *planned_view() {
  std::string error;
  if (!ddasm_use(qp_test::kDictionary, &error)) return nullptr;
  qp_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(quiet_error));
  if (server_spec("sqlite") != 0) return nullptr;
  char text[] = "select a, b from qtaaa100";
  SqlHandle h = SqlParse(text, 0, 0);
  SqlId *id = h ? qp_select_query(h, true) : nullptr;
  if (!id) return nullptr;
  id->compnr = 1;
  if (qp_plan_order(id, id->plan) < 0 || qp_plan_views(id) != 0) return nullptr;
  return id->views;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static QpDbView *view = planned_view();
  if (!view) return 0;
  // Each input is a fetch of its own: the query's error text starts empty, as each fetch starts it,
  // instead of gathering the error replies of every input before.
  qp_set_current_query(qp_current());
  std::vector<uint8_t> bytes(data, data + size);
  std::vector<DbpMissingTable> missing;
  STRM *s = smemopen(bytes.data(), int32_t(bytes.size()), "r");
  if (!s) return 0;
  for (int i = 0; i < 64; ++i) {
    view->request_state = QPRQ_READY;
    if (qp_read_dbv_reply(view, s, &missing) != 0) break;
  }
  sclose(s);
  rds_reset(view->rds_out, 1);
  return 0;
}
