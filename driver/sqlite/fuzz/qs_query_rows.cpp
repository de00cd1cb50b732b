// Fuzz target of a query message carried out on SQLite: the input is one request stream of the
// db view protocol (as driver/tests/dbv_writer.py writes them) for a session of a server on a
// scratch database whose table ttadv304 holds rows of awkward values (the extremes of each type,
// NaN stored as NULL, text with blanks and high bytes). The query is read, executed and every
// reply written, fetching up to the end of its rows, once read by key searches and once by DB
// expressions (driver resource db_expr_mode 1). Nothing crashes; an output row is never written
// past its end (the sanitizers see the row buffers).
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "base/al_path.h"
#include "base/strm.h"
#include "driver/dbs_compnr.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/qs_query.h"
#include "driver/sqlite/sqlite_layer.h"
#include "proto/dbp_wire.h"
#include "tests/fuzz_util.h"
#include "text/codeweave_binding.h"
#include "text/tss_locale.h"

namespace {

// The definition the shell sends for ttadv304 of company 100 (driver/tests/dict/tables.ddl, as
// the dictionary writer and ntvddinfo make it), read from the file beside this one.
DbpDdInfoTable Definition() {
  std::string bytes;
  std::FILE *f = std::fopen(NTV_TEST_DATA "/../../driver/sqlite/fuzz/ttadv304.ddinfo", "rb");
  if (!f) __builtin_trap();
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  STRM *in = smemopen(bytes.data(), int32_t(bytes.size()), "r");
  DbpDdInfoTable info{};
  if (sgetc(in) != DBP_DD_INFO_TABLE || dbp_get_dd_info_request(in, &info) != DBP_OK) __builtin_trap();
  sclose(in);
  return info;
}

// The table and its rows, made with SQLite's own interface before the driver opens the file.
void MakeRows(const std::string &file) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) __builtin_trap();
  // The columns as the layer makes them (hist an array of 5 shorts), with rows at the edges of
  // each type, a NULL and a text with a high byte.
  const char *sql =
      "CREATE TABLE ttadv304_100 (code TEXT NOT NULL PRIMARY KEY, \"desc\" TEXT NOT NULL, qty INTEGER NOT NULL, "
      "amount REAL, hist_1 INTEGER NOT NULL, hist_2 INTEGER NOT NULL, hist_3 INTEGER NOT NULL, "
      "hist_4 INTEGER NOT NULL, hist_5 INTEGER NOT NULL, rate REAL NOT NULL, Refcntd INTEGER NOT NULL, "
      "Refcntu INTEGER NOT NULL);"
      "INSERT INTO ttadv304_100 VALUES ('a     ', 'first', 1, 12.75, 1, 2, 3, 4, 5, 1.5, 0, 0);"
      "INSERT INTO ttadv304_100 VALUES ('b     ', 'max', 32767, 1e19, 32767, 0, 0, 0, 0, 3.4e38, 2147483647, 0);"
      "INSERT INTO ttadv304_100 VALUES ('c     ', 'min', -32768, -1e300, -32768, 0, 0, 0, 0, -3.4e38, 0, -1);"
      "INSERT INTO ttadv304_100 VALUES ('d\xe9 x  ', '', 0, NULL, 0, 0, 0, 0, 0, 0, 0, 0);"
      "INSERT INTO ttadv304_100 VALUES ('      ', '  ', 7, 9.2233720368547758e18, 0, 0, 0, 0, 0, 1e-40, 0, 0);";
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) __builtin_trap();
  sqlite3_close(db);
}

int32_t Session() {
  static dbms_operations server{};
  static int32_t id = 0;
  if (id) return id;
  // Texts compare and convert as in a running driver: the build's conversion library, the default locale.
  setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
  unsetenv("VSE_LIB_PATH");
  CodeweaveInitialize();
  TSSuse_default_locale();
  const ntv_test::ScratchVse &vse = ntv_fuzz::Installation();
  al_set_vse_dir(vse.path().c_str());
  mkdir((vse.path() + "/db").c_str(), 0700);
  MakeRows(vse.path() + "/db/ntv.sqlite");
  sqlite_layer_install(&server);
  server.dd_store = dbs_dd_store_create();
  dbs_server = &server;
  // The company-number mapping the shell sends first (one company mapped to itself), the layer
  // attached, one session in a transaction with the table's definition.
  if (dbs_handle_send_compnr(&server, {"default", {{"default", {{1, {1}}}}}}) != 0) __builtin_trap();
  if (server.slots.attach_server(&server) != 0) __builtin_trap();
  id = dbs_attach_session(&server, "fuzz");
  dbs_session *session = dbs_find_session(id);
  if (id <= 0 || !session) __builtin_trap();
  session->status |= DBS_TRANS_STARTED;
  if (!dbs_handle_ddinfo(session, Definition())) __builtin_trap();
  qp_token_names_init();
  // The session's statements go with it when the run ends (a leak check follows).
  std::atexit([] { dbs_det_session(id, 2); });
  return id;
}

void Run(int32_t session, const uint8_t *data, size_t size) {
  STRM *in = smemopen(const_cast<uint8_t *>(data), int32_t(size), "r");
  int32_t handle = 0;
  dbs_errno = 0;
  qs_protocol_reset();
  if (qs_read_requests(session, in, &handle) != 0) __builtin_trap();
  sclose(in);
  QsQuery *q = qs_find_query(handle);
  // Fetch after fetch up to the end of the rows (a bounded number of replies).
  for (int replies = 0; q && replies < 50; ++replies) {
    STRM *out = smemopen_grow("w", 0, 256);
    qs_send_reply(out);
    sclose(out);
    if (q->state != QPS_STATUS_EVAL) break;
    static const uint8_t fetch[] = {203, 206};  // DBV_SEND_FETCH, DBV_SEND_END_MSG
    STRM *more = smemopen(const_cast<uint8_t *>(fetch), int32_t(sizeof fetch), "r");
    qs_read_requests(session, more, &handle);
    sclose(more);
  }
  if (q) qs_close_query(q, handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  int32_t session = Session();
  // Read by key searches, then by DB expressions (driver resource db_expr_mode 1).
  for (int mode : {0, 1}) {
    dbs_server->res.db_expr_mode = mode;
    Run(session, data, size);
  }
  dbs_server->res.db_expr_mode = 0;
  return 0;
}
