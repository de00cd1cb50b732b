// The database layer's tests against drivers: a scratch installation whose lib/ipc_info names
// the SQLite driver as a child ("sqlite", over a socket) and in-process ("sqlitelib"), and the
// scripted driver ("scripted"); its lib/tabledef; the transcript of the exchanges; the layer and
// its configuration as in a new process.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/al_log_setup.h"
#include "base/al_path.h"
#include "base/al_socket.h"
#include "base/ipc_info.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/tests/dd_fixture.h"
#include "dbc/vdb.h"
#include "dbc/vdb_config.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_tabledef.h"
#include "dbcommon/audit_cols.h"
#include "rds/rds.h"
#include "rds/rds_layout.h"
#include "tests/captured_log.h"
#include "tests/pg_cluster.h"
#include "tests/test_util.h"

namespace layer_test {

inline std::vector<std::string> &Transcript() {
  static std::vector<std::string> lines;
  return lines;
}

// Bytes of a message as text: printable ones as they are, others as \xNN.
inline std::string Shown(const std::string &bytes) {
  std::string out;
  char hex[8];
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) out += char(c);
    else std::snprintf(hex, sizeof hex, "\\x%02x", c), out += hex;
  }
  return out;
}

// One line per exchange: the request, what identifies it, and the reply code.
inline void Record(const dbc_message &m) {
  const DbpRequest &r = m.request;
  std::string line = dbp_type_name(r.type);
  switch (r.type) {
    case DBP_EXE_SYSTEM: line += " " + std::to_string(r.exe_system.code) + " '" + Shown(r.exe_system.message) + "'"; break;
    case DBP_ATT_SERVER:
      line += " server " + std::to_string(r.att_server.server_number) + " user '" + r.att_server.user + "' refs " +
              (r.att_server.no_refs ? "off" : "on") + " id '" + r.att_server.client_id + "' languages " +
              std::to_string(r.att_server.languages.size());
      break;
    case DBP_ATT_SESSION: line += std::string(" '") + r.att_session.transaction + "'"; break;
    case DBP_DET_SESSION: line += " s_id " + std::to_string(r.det_session.session); break;
    case DBP_EXE_SESSION: line += " " + std::to_string(r.exe_session.code) + " '" + r.exe_session.message + "'"; break;
    case DBP_EXE_DB_CNTR: line += " command " + std::to_string(r.db_cntr.command); break;
    case DBP_SEND_COMPNR: line += " key '" + r.send_compnr.key + "'"; break;
    case DBP_DD_INFO_TABLE: line += std::string(" ") + r.dd_info.table + " " + std::to_string(r.dd_info.company); break;
    case DBP_EXE_TBL_CNTR:
      line += std::string(" ") + r.tbl_cntr.table + " " + std::to_string(r.tbl_cntr.company);
      break;
    default: break;
  }
  // The PERMISSION answer is the driver's own business (its roles are a later step of it).
  if (r.type != DBP_PERMISSION) line += " -> " + std::to_string(m.code);
  Transcript().push_back(line);
}

// The buffered records of an EXE_UPDATE entry as its driver reads them, through a store of the
// table's layout: each record's u32 sequence, kind and options, then the row image, in turn.
inline void ForEachRecord(const DbpUpdateEntry &e, const std::function<void(const dd_table *, const unsigned char *)> &fn) {
  const dd_table *t = get_dd_table(e.table);
  if (!t) return;
  std::vector<RdsDdColumn> columns;
  for (const dd_column *c : sorted_dd_columns(t)) columns.push_back(RdsDdColumn{c->type, c->size, 1, c->flags, c});
  RDS *r = rds_create_for_table(columns.data(), int32_t(columns.size()), nullptr, nullptr, nullptr);
  // The layer's entries name the store that writes their image; its bytes are read from there.
  std::vector<unsigned char> bytes = e.actions.bytes;
  if (e.actions.write) {
    bytes.resize(e.actions.size);
    auto *store = const_cast<RDS *>(static_cast<const RDS *>(e.actions.store));
    if (rds_read(store, 0, bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size())) bytes.clear();
  }
  if (rds_unpack_counted(r, e.actions.rows, bytes.data(), uint32_t(bytes.size())) >= 0) {
    std::vector<unsigned char> row(size_t(r->row_size));
    while (rds_next_row(r, row.data()) == 0) fn(t, row.data());
  }
  rds_free(r);
}

// How many exchanges of the transcript begin with a prefix ("EXE_UPDATE", "ATT_SESSION 'main'").
inline int TranscriptLines(const std::string &prefix) {
  int n = 0;
  for (const std::string &line : Transcript()) n += line.rfind(prefix, 0) == 0;
  return n;
}

// The item table of the action tests (company-number mapping and references aside): its
// dictionary, and one row's variables as a handle requests them.
inline constexpr char kItemDict[] =
    "domain tcname s clen=8\n"
    "domain tcnum l\n"
    "table tcitm001\n"
    "  column name domain=tcname\n"
    "  column num domain=tcnum\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=name\n";
struct ItemRow {
  char name[8] = {}, num[4] = {};
  vdb_column_request requests[2] = {{name, sizeof name, 1, "tcitm001.name", DD_STRING},
                                    {num, sizeof num, 1, "tcitm001.num", DD_LONG}};
  ItemRow() = default;
  ItemRow(const ItemRow &) = delete;  // the requests point into this record
  void Set(const char *n, int32_t v) {
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, n, std::strlen(n));
    std::memcpy(num, &v, 4);
  }
};

class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = vse_.path();
    for (const char *d : {"/lib", "/db", "/tmp", "/log"}) mkdir((root_ + d).c_str(), 0700);
    log_.emplace("VSE_LOG", (root_ + "/log").c_str());
    log_set_progname("dbclayer", 0, 0, 1);  // resource files are read for a named program
    tmp_.emplace("VSE_TMP", (root_ + "/tmp").c_str());
    al_set_vse_dir(root_.c_str());
    // The logon needs the development tools: they are in the package combination "lt".
    ntv_test::WriteFile(root_ + "/lib/fd" + al_release_text() + ".lt", ntv_test::InstallTools(root_));
    ntv_test::WriteFile(root_ + "/lib/ipc_info", std::string("sqlite s ") + DRIVER_SQLITE + "\n" +
                                                     "sqlitelib d " + DRIVER_SQLITE_DLL + "\n" +
                                                     "sqlitescript s " + SCRIPTED_DRIVER + "\n" +
                                                     "postgres s " + DRIVER_PG + "\n");
    ipc_info_forget();
    vdb_reset_for_test();
    audit_cols_reset();
    compnr_reset_for_test();
    db_roles_reset_for_test();
    Transcript().clear();
    dbc_exchange_hook = Record;
    dd_test::Objects().clear();
    dd_set_object_reader(dd_test::Reader);
    dd_init();
    ntv_test::CaptureLog();
  }
  void TearDown() override {
    if (vdb_logged_on()) vdb_logoff();
    dbc_exchange_hook = nullptr;
    ntv_test::StopCapturingLog();
    dd_set_object_reader(nullptr);
    vdb_reset_for_test();
    vdb_debug_word = 0;
    ipc_info_forget();
  }
  void Tabledef(const std::string &text) {
    ntv_test::WriteFile(root_ + "/lib/tabledef" + al_release_text(), text);
  }
  // The transcript with the installation root as $VSE, the host as $HOST.
  std::string Text() {
    char host[128] = "";
    al_gethostname(host);
    std::string h = host, r = root_;
    for (char &c : h) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char &c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string out;
    for (std::string line : Transcript()) {
      for (const auto &[from, to] : {std::pair{r, std::string("$VSE")}, std::pair{root_, std::string("$VSE")},
                                     std::pair{h, std::string("$HOST")}})
        for (size_t p; !from.empty() && (p = line.find(from)) != std::string::npos;) line.replace(p, from.size(), to);
      out += line + "\n";
    }
    return out;
  }
  std::string ScriptedLog() { return ntv_test::ReadFile(root_ + "/tmp/scripted.log"); }
  void Scripted(const char *mode, const char *missing = "") {
    mode_.emplace("SCRIPTED_MODE", mode);
    missing_.emplace("SCRIPTED_MISSING", missing);
    scripted_log_.emplace("SCRIPTED_LOG", (root_ + "/tmp/scripted.log").c_str());
  }

  ntv_test::ScratchVse vse_;
  std::string root_;
  ntv_test::SavedEnv comb_{"PACKAGE_COMB", "lt"};
  ntv_test::SavedEnv shlib_{"VSE_SHLIB", CODEWEAVE_DIR};   // the drivers load the conversion library
  std::optional<ntv_test::SavedEnv> tmp_, mode_, missing_, log_, scripted_log_;
};

// The same against the driver its parameter names ("sqlite", "postgres" ...): for PostgreSQL the
// test run's cluster with a schema of its own (prefix and process id), dropped at the end; the
// engine's own client (sqlite3, psql) answers with rows as lines, fields joined by '|'.
class EngineLayerTest : public LayerTest, public ::testing::WithParamInterface<const char *> {
 protected:
  // The driver the parameter names: its text before a '/' (a test may name more after it).
  std::string Driver() const {
    std::string p = GetParam();
    return p.substr(0, p.find('/'));
  }
  // `driver`: the driver's name where the parameter carries more than it in another form.
  void UseEngine(const char *schema_prefix, const char *driver = nullptr) {
    postgres_ = (driver ? std::string(driver) : Driver()) == "postgres";
    if (postgres_) {
      std::string why, host = ntv_test::PgClusterHost(&why);
      ASSERT_FALSE(host.empty()) << why;
      pghost_.emplace("PGHOST", host.c_str());
      schema_ = ntv_test::PgTestSchema(schema_prefix);
      ASSERT_EQ(ntv_test::Psql("CREATE SCHEMA " + schema_), "");
      conninfo_.emplace("PG_CONNINFO", ("options='-csearch_path=" + schema_ + "'").c_str());
    }
  }
  void TearDown() override {
    LayerTest::TearDown();
    if (!schema_.empty()) ntv_test::Psql("DROP SCHEMA " + schema_ + " CASCADE");
  }
  std::string Engine(const std::string &sql) {
    if (postgres_) return ntv_test::Psql("SET search_path TO " + schema_ + "; " + sql);
    return ntv_test::CommandOutput("sqlite3 '" + root_ + "/db/ntv.sqlite' \"" + sql + "\" 2>&1");
  }

  bool postgres_ = false;
  std::string schema_;
  std::optional<ntv_test::SavedEnv> pghost_, conninfo_;
};

// Waits for a child that a closed channel ends: its exit status, or -1.
inline int WaitFor(int pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace layer_test
