// The query cursors of kinds 3 (update) and 4 (delete) that the database layers open for a
// statement over a condition tree: its text and binds written, then the setup every cursor needs
// (the layer's alignment slot, the SQL trace line).
#include "driver/dbs_error.h"
#include "driver/dbs_log.h"
#include "driver/dbs_server.h"
#include "driver/dbs_stmt.h"
#include "driver/qdb.h"

namespace {
constexpr const char *kSource = "qdb_cursor";

int setup(dbs_statement *st) {
  if (!dbs_server || !dbs_server->slots.db_align)
    return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT,
                                  "db_align");
  dbs_log_level_printf(DBS_LOG_SQL, "\nSQL> %s", st->text.c_str());
  return 0;
}

int open(dbs_statement *st, int kind, const char *name) {
  dbs_log_level_printf(DBS_LOG_SQL, "\n%s", name);
  auto *record = st ? static_cast<qdb_statement *>(st->query) : nullptr;
  if (!record || !record->dd)
    return dbs_internal_exception(kSource, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT,
                                  "a query cursor without its statement");
  int rc =
      kind == DBS_STMT_DELETE ? qdb_build_delete_text(record, st) : qdb_build_update_text(record, st);
  if (rc < 0 || setup(st) < 0) return -1;
  dbs_log_level_printf(DBS_LOG_SQL, "\n%s done.", name);
  return 0;
}

}  // namespace

int qdb_open_update_cursor(dbs_statement *st) { return open(st, DBS_STMT_UPDATE, "qdb_open_update_cursor"); }
int qdb_open_delete_cursor(dbs_statement *st) { return open(st, DBS_STMT_DELETE, "qdb_open_delete_cursor"); }

int qdb_statement::open_text(dbs_statement *st, int kind) {
  return kind == DBS_STMT_UPDATE ? qdb_open_update_cursor(st) : qdb_open_delete_cursor(st);
}
