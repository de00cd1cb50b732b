// ntvdbvwrite [-c company] [-q qid] [-h name=number]... [-r] description statement: parses and
// plans a SELECT of the older query processor over the dictionary of a description, every table on
// one driver, and prints the DBV request message of its first db_view (the body of the view form
// of SQL_MESSAGE) as one line of hexadecimal; with -r a second line, the message of the next
// execution. Host variables are bound after the planning. Errors go to standard error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/strm.h"
#include "dbc/vdb_qp.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "queryproc/qp_views.h"
#include "tools/ddasm.h"

namespace {

vdb_server_spec g_spec{16, "sqlite", "", nullptr};
vdb_server_node g_driver{&g_spec, nullptr, nullptr};
char g_connection;  // stands for the layer's connection to the one driver

vdb_server_node *read_driver(const char *, int) { return &g_driver; }
int find_view(int32_t, vdb_session **session, vdb_server **server, const vdb_server_node *) {
  *session = reinterpret_cast<vdb_session *>(&g_connection);
  *server = reinterpret_cast<vdb_server *>(&g_connection);
  return 0;
}
int flush_updates(vdb_session *) { return 0; }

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
  sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(report));
  vdb_qp_stand_in = VdbQpStandIn{read_driver, nullptr, find_view, nullptr, nullptr, flush_updates};
  std::string text = argv[optind + 1];
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  SqlHandle h = SqlParse(buffer.data(), 0, 0);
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
