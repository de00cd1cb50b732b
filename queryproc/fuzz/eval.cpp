// The evaluation over parsed statements: any text that parses (quietly, over the small test
// dictionary) has the WHERE and HAVING trees of each of its queries evaluated, and is then
// executed and fetched against a stand-in driver that answers every request for rows with one
// row of zero bytes and an UPDATE or DELETE with success; nothing may crash, hang or leak. The
// driver session is a record of the layer that no driver process backs, on a scratch installation
// whose table definitions put every table on "sqlite".
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/al_path.h"
#include "base/strm.h"
#include "dbc/vdb.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_tabledef.h"
#include "tools/unbacked_session.h"
#include "qpcore/qp_eval.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "queryproc/qp_views.h"
#include "queryproc/tests/qp_dictionary.h"
#include "rds/rds.h"
#include "text/codeweave_binding.h"
#include "text/tss_locale.h"
#include "tools/ddasm.h"

namespace {

int32_t one = 1;
int32_t g_trans = 0;

int quiet_error(int, const char *) { return 0; }
void *create(const char *, int *, const char *, int32_t *, int32_t) { return &one; }
int get(void *, const void **value, int *type, int32_t *length) {
  *value = &one;
  *type = 3;
  *length = 4;
  return 0;
}
void put(void *, const void *, int, int32_t, const int32_t *) {}
int flush(vdb_session *) { return 0; }

// The transaction whose driver session on "sqlite" serves every table; 0 when it cannot be made.
int32_t driver_session() {
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzzevalXXXXXX";
  if (!mkdtemp(dir.data())) return 0;
  if (mkdir((dir + "/lib").c_str(), 0700) != 0) return 0;
  std::ofstream td(dir + "/lib/tabledef" + al_release_text());
  td << "*::sqlite\n";
  td.close();
  if (!td) return 0;
  al_set_vse_dir(dir.c_str());
  return unbacked_driver_session("fuzzeval", "qtaaa100", 0);
}

// One exchange: the request written (and dropped), then the reply read by the processor.
int view_message(QpDbView *view, int32_t *view_id, vdb_session *, void *requests,
                 std::vector<DbpMissingTable> *missing) {
  STRM *out = smemopen_grow("w", 0, 256);
  if (!out) return -1;
  int written = vdb_sql_services.write_dbv_requests(out, requests, view);
  sclose(out);
  if (written != 0) return -1;
  if (!*view_id) *view_id = 1;
  if (!view) return 0;
  std::string bytes;
  if (view->flags & (QPDV_UPDATE | QPDV_DELETE)) {
    bytes = std::string(1, char(223));
  } else {
    RDS *rows = view->rds_out;
    std::vector<unsigned char> row(size_t(rows->row_size > 0 ? rows->row_size : 1), 0);
    rds_reset(rows, 1);
    for (int c = 0; c < rows->nr_cols; ++c) rds_set_col_state(&rows->cols[c], RDS_VALUE);
    rds_append_row(rows, row.data());
    STRM *image = smemopen_grow("w", 0, 256);
    if (!image) return -1;
    rds_dump_items(image, rows);
    sflush(image);
    unsigned char *base = nullptr;
    int32_t n = 0;
    smemgetbuf(image, &base, &n);
    bytes = std::string(1, char(222)) + std::string(reinterpret_cast<char *>(base), size_t(n));
    sclose(image);
    rds_reset(rows, 1);
  }
  STRM *in = smemopen(bytes.data(), int32_t(bytes.size()), "r");
  if (!in) return -1;
  int r = vdb_sql_services.read_dbv_reply(in, view, missing);
  sclose(in);
  return r == 0 ? 0 : -1;
}

bool init() {
  std::string error;
  if (!ddasm_use(qp_test::kDictionary, &error)) return false;
  qp_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(quiet_error));
  qp_init_func(SQL_CRT_EXTVAR, reinterpret_cast<QpFunction>(create));
  qp_init_func(SQL_GET_EXTVAR, reinterpret_cast<QpFunction>(get));
  qp_init_func(SQL_PUT_EXTVAR, reinterpret_cast<QpFunction>(put));
  queryproc_install_services();
  dbc_update_seams = DbcUpdateSeams{view_message, flush};
  setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
  unsetenv("VSE_LIB_PATH");
  CodeweaveInitialize();
  TSSuse_default_locale();
  g_trans = driver_session();
  return g_trans != 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = init();
  if (!ready) return 0;
  std::vector<char> text(reinterpret_cast<const char *>(data), reinterpret_cast<const char *>(data) + size);
  text.push_back(0);
  SqlHandle h = SqlParse(text.data(), g_trans, QP_PARSE_QUIET, int32_t(text.size()));
  if (!h) return 0;
  SqlId *id = qp_select_query(h, true);
  for (QpQuery *q = id->query; q; q = q->next) {
    qp_eval_cond_tree(qp_shell_context(), q->where);
    qp_eval_cond_tree(qp_shell_context(), q->having);
  }
  if (SqlExec(h, 1) == 0 && (id->query->flags & QPQ_SELECT))
    for (int i = 0; i < 16 && SqlFetch(h) == 0; ++i) {
    }
  SqlClose(h);
  return 0;
}
