// The query road's table for the framework (driver/dbs_road.h): linking the road fills it.
#include "driver/dbs_road.h"

#include "driver/qs_query.h"
#include "driver/qs_select.h"

namespace {
void trace(const char *text) { qs_trace("%s", text); }
}  // namespace

const dbs_query_road dbs_query_road_table = {
    qs_read_requests,     qs_send_reply,          qs_protocol_ended,    qs_close_session_queries,
    trace,                qs_select_find_cached,  qs_select_release,    qs_select_build,
    qs_select_define_output, qs_select_execute,   qs_select_fetch,      qs_select_close,
    qs_select_free,
};
