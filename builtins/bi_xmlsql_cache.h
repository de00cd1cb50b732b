// The XML-SQL caches and the request as the built-in runs it (bi_xmlsql_cache.cpp).
#pragma once
#include <cstdint>

struct XmlContext;
struct XmlNode;
struct XsErrors;

// Sets the pools up once from the xml_* resources: 0, or -2.
int xs_init_caches();
bool xs_caches_set_up();
// Frees kept cursors and idle queries idle longer than their intervals, once per interval.
void xs_sweep_caches();
// The four counters: cursors opened, cursors reused, queries parsed, queries from the cache.
void xs_statistics(int32_t out[4]);
// The caches' clock (taken at every request and refresh; tests move it forward).
void xs_set_now(int64_t now);
// The parse flags (0x40 the older processor, 0x120 the engine); by default from the
// installation's development-tools version.
void xs_set_parse_flags(int flags);
int32_t xs_cursor_pool_size();
int32_t xs_query_pool_size();

// One request in `company`, nodes made in `context`: 0, or -1 with the error element placed
// right after the request node and the rows written for it removed.
int xs_execute_sql(XmlNode *request, int16_t company, XmlContext *context, XsErrors *errors);
