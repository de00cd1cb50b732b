// Database instances from the table definitions.
#include "sql/net/sql_db_instance.h"

#include "dbc/vdb_tabledef.h"
#include "sql/core/sql_exception.h"

SQLDBInstance SQLDBInstanceOf(const char *table, int company) {
  const TdNode *group = get_read_driver(table, company);
  if (!group) throw SQLExVDBError(505);
  // The alternatives in order, each its name, specifications and read flag: what
  // server_lists_differ compares (names and specifications hold no NUL).
  SQLString identity;
  for (const TdNode *n = group; n; n = n->next_alt) {
    const TdServer *s = n->server;
    identity += s->name ? s->name : "";
    identity += '\0';
    identity += s->specs ? s->specs : "";
    identity += '\0';
    identity += (s->flags & TD_READ) ? '+' : '-';
  }
  return SQLDBInstance(identity, group);
}
