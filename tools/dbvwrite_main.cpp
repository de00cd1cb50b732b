// ntvdbvwrite [-c company] [-q qid] [-h name=number]... [-r] description statement: parses and
// plans a SELECT of the older query processor over the dictionary of a description, every table on
// one driver, and prints the DBV request message of its first db_view (the body of the view form
// of SQL_MESSAGE) as one line of hexadecimal; with -r a second line, the message of the next
// execution. Host variables are bound after the planning. Errors go to standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/al_path.h"
#include "base/services.h"
#include "base/strm.h"
#include "dbc/vdb.h"
#include "dbc/vdb_layer.h"
#include "dbc/vdb_tabledef.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "queryproc/qp_views.h"
#include "tools/ddasm.h"
#include "tools/unbacked_session.h"

namespace {

// The scratch installation whose table definitions put every table of the given company on the
// driver "sqlite" and the other companies on a second one, so that the tables are company-dependent
// as in an installation of several drivers; the transaction's driver session on "sqlite" is a
// record of the layer that no driver process backs (the tool writes messages, it sends none).
std::string g_root;

void remove_installation() {
  if (g_root.empty()) return;
  std::remove((g_root + "/lib/tabledef" + al_release_text()).c_str());
  rmdir((g_root + "/lib").c_str());
  rmdir(g_root.c_str());
}

// The transaction of the statement, holding the driver session; 0 when it cannot be made.
int32_t one_driver_session(int company) {
  const char *tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/ntvdbvwriteXXXXXX";
  if (!mkdtemp(dir.data())) return 0;
  g_root = dir;
  std::atexit(remove_installation);
  if (mkdir((dir + "/lib").c_str(), 0700) != 0) return 0;
  std::ofstream td(dir + "/lib/tabledef" + al_release_text());
  td << "*:" << company << ":sqlite\n*::sqlite(OTHER=1)\n";
  td.close();
  if (!td) return 0;
  al_set_vse_dir(dir.c_str());
  return unbacked_driver_session("ntvdbvwrite", "ntvdbvwr", company);
}

int report(int line, const char *message) {
  std::fprintf(stderr, "line %d: %s\n", line, message);
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: ntvdbvwrite [-c company] [-q qid] [-h name=number]... [-r] description statement\n");
  return 2;
}

// One message of the view as a line of hexadecimal; false when it cannot be written.
bool print_message(QpDbView *view) {
  if ((view->flags & QPDV_ALLOWED_COMPNRS) && qp_eval_compnr_set(view) < 0) return false;
  STRM *out = smemopen_grow("w", 0, 256);
  unsigned char *bytes = nullptr;
  int32_t n = 0;
  if (!out || qp_write_dbv_requests(nullptr, view, out) != 0 || sflush(out) != 0 || smemgetbuf(out, &bytes, &n) != 0)
    return false;
  for (int32_t i = 0; i < n; ++i) std::printf("%02x", bytes[i]);
  std::printf("\n");
  sclose(out);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int company = 100;
  int32_t qid = 1;
  bool again = false;
  std::vector<std::pair<std::string, int32_t>> binds;
  int opt;
  while ((opt = getopt(argc, argv, "c:q:h:r")) != -1) {
    if (opt == 'c') {
      company = std::atoi(optarg);
    } else if (opt == 'q') {
      qid = std::atoi(optarg);
    } else if (opt == 'h') {
      const char *eq = std::strchr(optarg, '=');
      if (!eq) return usage();
      binds.emplace_back(std::string(optarg, size_t(eq - optarg)), std::atoi(eq + 1));
    } else if (opt == 'r') {
      again = true;
    } else {
      return usage();
    }
  }
  if (argc - optind != 2) return usage();
  std::ifstream in(argv[optind], std::ios::binary);
  std::stringstream description;
  description << in.rdbuf();
  std::string error;
  if (!in || !ddasm_use(description.str(), &error)) {
    std::fprintf(stderr, "ntvdbvwrite: %s: %s\n", argv[optind], in ? error.c_str() : "cannot read");
    return 2;
  }
  qp_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(report));
  queryproc_install_services();
  int32_t trans = one_driver_session(company);
  if (!trans) {
    std::fprintf(stderr, "ntvdbvwrite: no driver session (error %d)\n", int(vdb_errno));
    return 1;
  }
  std::string text = argv[optind + 1];
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  SqlHandle h = SqlParse(buffer.data(), trans, 0);
  SqlId *id = h ? qp_select_query(h, true) : nullptr;
  if (!id) return 1;
  id->qid = qid;
  qp_reset_error_count();
  if (qp_exec_plan(id, company) != 0 || !id->views) {
    std::fprintf(stderr, "ntvdbvwrite: the statement is not planned\n");
    return 1;
  }
  QpDbView *view = id->views;
  while (view->stmt_next) view = view->stmt_next;  // the first made
  for (const auto &[name, value] : binds)
    for (QpHostVar *v = id->host_vars; v; v = v->next)
      if (name == v->name) {
        v->value.kind = QpLong;
        v->value.value.number = value;
        v->type = 3;
        v->flags |= 1;
      }
  if (!print_message(view)) return 1;
  if (again) {
    qp_views_reexec(id, company);
    if (!print_message(view)) return 1;
  }
  return 0;
}
