// Running a parsed statement over its db_views (see qp_run.h): the reset between executions,
// and the steps that wait for the db_view planning, which fail with 215 and a logged text.
#include "queryproc/qp_run.h"

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/services.h"
#include "queryproc/qp_parse.h"
#include "rds/rds.h"

namespace {

// A step of the execution that needs the db_view planning.
int needs_planning(const char *step) {
  Log_mesg("qc_iface", __LINE__, "planning", 0, "%s needs the db_view planning, which this build does not have", step);
  qp_record_errno(215);
  qp_error("%s needs the db_view planning, which this build does not have", step);
  vdb_errno = 215;
  return -1;
}

}  // namespace

int qp_run_exec(SqlId *, int16_t) { return needs_planning("Query execution"); }

int qp_run_fetch(SqlId *) { return needs_planning("Fetching"); }

void qp_run_break(SqlId *) {}  // no views without the planning

int qp_run_replan(SqlId *, bool) { return needs_planning("Query retry"); }

const unsigned char *qp_run_current_row(const QpTable *) { return nullptr; }

void qp_clear_subquery_flags(SqlId *id) {
  for (QpQuery *q = id->query; q; q = q->next)
    if (q->flags & QPQ_FOUND_HERE) q->flags &= ~QPQ_FOUND_OUTER;
}

void qp_reset_query(SqlId *id) {
  rds_reset_list(id->rds_chain);
  rds_free_list_unkept(&id->rds_chain);
  id->eval_views = nullptr;
  id->views = nullptr;
  for (QpQuery *q = id->query; q; q = q->next) {
    q->result = nullptr;
    qp_clear_table_states(q);
  }
  if (id->eval_pool == id->pool) {
    int32_t fresh = al_group_create(1024, 0);
    if (fresh) id->eval_pool = fresh;
  } else {
    al_group_reset(id->eval_pool);
  }
}
