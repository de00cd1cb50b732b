// The least bodies of the view form of SQL_MESSAGE and of the flush of buffered updates, until the
// buffered updates and transaction commands replace them: the view message fails with 215 and
// nothing is buffered to flush. Tests put their own in place (dbc_update_seams).
#include "base/services.h"
#include "dbc/vdb_layer.h"

#ifdef NTV_TEST_SEAMS
DbcUpdateSeams dbc_update_seams{};
#endif

int dbc_view_message(QpDbView *view, int32_t *view_id, vdb_session *session, void *requests,
                     std::vector<DbpMissingTable> *missing) {
#ifdef NTV_TEST_SEAMS
  if (dbc_update_seams.view_message) return dbc_update_seams.view_message(view, view_id, session, requests, missing);
#endif
  (void)view, (void)view_id, (void)session, (void)requests, (void)missing;
  vdb_errno = 215;
  return -1;
}

int dbc_flush_updates(vdb_session *session) {
#ifdef NTV_TEST_SEAMS
  if (dbc_update_seams.flush_updates) return dbc_update_seams.flush_updates(session);
#endif
  (void)session;
  return 0;  // no row action is buffered before the row actions exist
}
